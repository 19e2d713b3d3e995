// The key-name system: interns the names of key-value keys as 32-bit symbols
// for the life of the process, and hands out the memory of key nodes.
//
// Every distinct spelling of a name has a symbol of its own, whose text is
// that spelling, so a key keeps the name it was given. Names still compare
// without regard to ASCII letter case: the spellings that differ only in case
// form a group, named by the symbol of the group's first spelling, and a
// lookup gives that group symbol. A key matches a looked-up name when the
// group of its own symbol is the symbol the lookup gave.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

typedef int HKeySymbol;
#define INVALID_KEY_SYMBOL (-1)

// Key nodes up to this size come from the pool, packed at this stride: a key
// is a 32-bit name beside three bytes of kind and flags, a pointer-sized value
// and two pointers, 32 bytes with 64-bit pointers and 20 with 32-bit ones. The
// key type asserts that it is exactly this size, so a new field cannot
// silently send every node to the general allocator.
const size_t KEYVALUES_NODE_SIZE = sizeof(void*) == 8 ? 32 : 20;

// Under AddressSanitizer every node is a block of its own from the general
// allocator, of the size asked for, so a use after release or past the end is
// caught.
#if defined(__SANITIZE_ADDRESS__)
#define KEYVALUES_NODES_ARE_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYVALUES_NODES_ARE_BLOCKS 1
#endif
#endif
#ifndef KEYVALUES_NODES_ARE_BLOCKS
#define KEYVALUES_NODES_ARE_BLOCKS 0
#endif

class IKeyValuesSystem
{
public:
    // Node memory for one key.
    virtual void* AllocKeyValuesMemory(int nSize) = 0;
    virtual void FreeKeyValuesMemory(void* pMem) = 0;

    // The symbol of a name, for lookups: the group symbol of the name in any
    // letter case. Enters nothing, and gives INVALID_KEY_SYMBOL for a name
    // never entered in any case (which matches no key).
    virtual HKeySymbol GetSymbolForString(const char* pchName) = 0;

    // The text of a symbol; valid for the life of the process. An invalid
    // symbol gives "".
    virtual const char* GetStringForSymbol(HKeySymbol symbol) = 0;

    // The symbol of a name for a new key: the symbol of this very spelling,
    // entered when it is new. *pnEntered (when not null) receives 1 when the
    // spelling was new, else 0.
    virtual HKeySymbol GetSymbolForNewKey(const char* pchName, int* pnEntered) = 0;
    // The same for a name already measured: the cchName bytes at pchName,
    // none of them NUL, need no terminator after them, so a reader can name a
    // key with text that lies inside a larger one. A negative cchName: the
    // name is a terminated text, measured here.
    virtual HKeySymbol GetSymbolForNewKey(const char* pchName, int cchName, int* pnEntered) = 0;

    // Number of distinct spellings entered so far.
    virtual int GetSymbolCount() = 0;

    // The group of a spelling's symbol: the symbol of the first spelling that
    // differs from it at most in ASCII letter case, which is what a lookup of
    // any of those spellings gives. INVALID_KEY_SYMBOL for an invalid symbol.
    // A group's symbol is never greater than the symbols of its spellings.
    // Cheap and taken without a lock, for lookups that ask it of every key.
    virtual HKeySymbol GetGroupForSymbol(HKeySymbol symbol) = 0;

    // Node memory for up to nCount keys at once, for a reader that makes many
    // keys in a row: fills ppNodes and returns how many it got (fewer only
    // when memory runs out). Each node goes back with FreeKeyValuesMemory.
    virtual int AllocKeyValuesMemoryBlock(int nSize, void** ppNodes, int nCount) = 0;

    // Gives back node memory whose nodes are all free, but for a little kept
    // for the next reader. Names, their symbols and their tables stay. Safe
    // while other threads take and free nodes. The library calls it when an
    // export returns, so that the nodes of a large tree do not stay with the
    // process.
    virtual void ReleaseFreeMemory() = 0;
};

MORTAZ_API IKeyValuesSystem* KeyValuesSystem();
