// The hold that the registry calls take on the store (POSIX only). Each open
// key holds the store: the first hold of the process takes the store's lock
// and reads its files into the tree, unless the tree already holds what they
// hold; the last one given back writes what changed under the holds and lets
// go of the lock. Holds nest within a thread; other threads wait for them.
#pragma once

#include "platform/os/os_posix_registry_format.h"

namespace os
{
namespace regstore
{

// Takes one hold on the store: a result of the registry calls
// (RESULT_SUCCESS, or why the store could not be found, locked or read; no
// hold is kept then). When the store's folder does not exist, there is
// nothing to lock or read, and the store is empty until something is
// written.
long AcquireStore();

// Gives back one hold; the last one writes what changed and releases the
// lock. False when that write failed: the changes are then lost.
bool ReleaseStore();

// Before the first change under a hold: a store read without the writers'
// lock (its folder did not exist, or its lock file could not be written)
// takes that lock now, creating the folder, and is read again.
long MakeStoreWritable();

// The tree of the held store, its root keys below the top; null when a
// store read again could not be read.
Key* HeldTree();

// The change being made under the holds, for the registry calls to note what
// they change; the last hold given back writes it.
Change* ChangeHeldStore();

} // namespace regstore
} // namespace os
