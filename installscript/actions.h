// The actions: one per kind of script section, each taking one entry of its
// section. They return true when the entry succeeded (or had nothing to do).
#pragma once

#include "installscript/installscript_api.h"
#include "installscript/sections.h"

class KeyValues;

// "Registry" and "Registry If Not Present": writes the entry's values under the
// registry key its name gives; with bOverwrite false an existing value stays.
bool ProcessRegistryKey(RegistryRoot eRoot, const char* pchPath, KeyValues* pRegistryKey, bool bOverwrite);
// Uninstall: deletes the entry's values, and the key when nothing is left in it.
bool UndoRegistryKey(RegistryRoot eRoot, const char* pchPath, KeyValues* pRegistryKey);
// A Registry entry's name is the registry key it writes to: its root, and its
// key path in a buffer of REGISTRY_ENTRY_KEY_CHARS. False for a name that is
// no registry key path: install and uninstall skip such an entry, and it does
// not fail. g_pchNotARegistryKeyResult is what the operation trace says of it.
enum
{
    REGISTRY_ENTRY_KEY_CHARS = 512,
};
bool ParseRegistryEntryName(KeyValues* pEntry, RegistryRoot* peRoot, char* pchKeyPath);
extern const char* const g_pchNotARegistryKeyResult;

// "File Template": generates a file from a template once per application.
bool FileTemplateEntry(KeyValues* pFileTemplateKey, IHostFileSystem* pFilesystem);
// Reads a template through the host's file system and expands its %NAME%
// references: the whole text, terminated, in memory from g_pMemAlloc that the
// caller frees; null when the template cannot be read or memory runs out.
char* LoadExpandedTemplate(const char* pchTemplateFile, IHostFileSystem* pFilesystem);

// "Run Process" and "Run Process On Uninstall": puts the entry's executables
// into the deferred-run list.
bool RunProcessEntry(KeyValues* pRunExeKey, IHostFileSystem* pFilesystem, bool bUninstall);
// A value key of a Run Process entry names an executable when its name begins
// with "process" (any letter case). Its command line is the value "command %s"
// formed from the suffix: the name from the ninth character on ("process" and
// one separator character), empty for a name too short to have one.
bool IsProcessKeyName(const char* pchValueName);
const char* GetProcessSuffix(const char* pchValueName);

// "Copy Folders", "Copy Files", "Create Folders", "Delete Files".
bool CopyFoldersEntry(KeyValues* pCopyFoldersKey);
bool CopyFilesEntry(KeyValues* pCopyFilesKey);
bool CreateFoldersEntry(KeyValues* pCreateFoldersKey);
bool DeleteFilesEntry(KeyValues* pDeleteFilesKey);

// Creates a folder and every missing folder above it; true when it exists
// afterwards. False, creating nothing, for a path of 260 characters or more.
bool CreateFolderPath(const char* pchDir);
// Copies every file and sub folder of a folder into another, leaving out names
// that begin with a full stop and replacing existing files; true when
// everything was copied.
bool CopyFolderTree(const char* pchSrcFolder, const char* pchDstFolder);

// Run-once markers: a registry number named after the entry records that the
// entry has been done. A marker's key path, with its terminator, fits in
// MARKER_KEY_CHARS characters; an entry whose key is longer keeps no marker.
enum
{
    MARKER_KEY_CHARS = 255,
};
// The entry's marker key: its "HasRunKey", else the default key under
// HKEY_LOCAL_MACHINE (bMachineWide) or HKEY_CURRENT_USER. False, leaving the
// buffer empty, when the key does not fit in cchOut characters.
bool GetHasRunKey(KeyValues* pEntry, bool bMachineWide, char* pchOut, int cchOut);
// The same with the default key under the root of the entry's section.
bool GetEntryHasRunKey(const ScriptSection_t& section, KeyValues* pEntry, char* pchOut, int cchOut);
// Uninstall of a section whose entries carry a marker: each entry's marker is
// removed, unless the entry's "NoCleanUp" keeps it, so that a later install
// does the entry again. False when a removal failed.
bool UndoRunOnceMarkers(const ScriptSection_t& section, KeyValues* pSection, IHostFileSystem* pFilesystem);
bool IsRunOnceSet(const char* pchCheckReg, const char* pchIsSet, int nMinimum);
// The number a marker holds; false, with 0, when the key is no registry path
// or the value cannot be read as a number.
bool ReadRunOnceMarker(const char* pchCheckReg, const char* pchIsSet, uint32_t* pdwValue);
// Whether two (key, name) pairs are one marker: the same root by any of its
// names, the same key path and the same value name, compared without regard
// to ASCII case as the registry compares them. Every place that asks whether
// two items share a marker asks this.
bool IsSameRunOnceMarker(const char* pchCheckRegA, const char* pchIsSetA, const char* pchCheckRegB,
                         const char* pchIsSetB);
bool SetRunOnce(const char* pchCheckReg, const char* pchIsSet, int nValue);
bool ClearRunOnce(const char* pchCheckReg, const char* pchIsSet);

// Requirement blocks of a Run Process entry, matched against the machine.
bool MeetsRequirements(KeyValues* pRunExeKey);
// True on the first release of Windows Vista whose display driver predates the
// update that requirement blocks name "VistaKB940105"; false everywhere else.
bool NeedsVistaKB940105();
