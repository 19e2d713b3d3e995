// The actions: one per kind of script section, each taking one entry of its
// section. They return true when the entry succeeded (or had nothing to do).
#pragma once

#include "installscript/installscript_api.h"

class KeyValues;

// "Registry" and "Registry If Not Present": writes the entry's values under the
// registry key its name gives; with bOverwrite false an existing value stays.
bool ProcessRegistryKey(RegistryRoot eRoot, const char* pchPath, KeyValues* pRegistryKey, bool bOverwrite);
// Uninstall: deletes the entry's values, and the key when nothing is left in it.
bool UndoRegistryKey(RegistryRoot eRoot, const char* pchPath, KeyValues* pRegistryKey);

// "File Template": generates a file from a template once per application.
bool FileTemplateEntry(KeyValues* pFileTemplateKey, IHostFileSystem* pFilesystem);

// "Run Process" and "Run Process On Uninstall": puts the entry's executables
// into the deferred-run list.
bool RunProcessEntry(KeyValues* pRunExeKey, IHostFileSystem* pFilesystem, bool bUninstall);

// "Copy Folders", "Copy Files", "Create Folders", "Delete Files".
bool CopyFoldersEntry(KeyValues* pCopyFoldersKey);
bool CopyFilesEntry(KeyValues* pCopyFilesKey);
bool CreateFoldersEntry(KeyValues* pCreateFoldersKey);
bool DeleteFilesEntry(KeyValues* pDeleteFilesKey);

// Run-once markers: a registry number named after the entry records that the
// entry has been done.
bool IsRunOnceSet(const char* pchCheckReg, const char* pchIsSet, int nMinimum);
bool SetRunOnce(const char* pchCheckReg, const char* pchIsSet, int nValue);
bool ClearRunOnce(const char* pchCheckReg, const char* pchIsSet);

// Requirement blocks of a Run Process entry, matched against the machine.
bool MeetsRequirements(KeyValues* pRunExeKey);
