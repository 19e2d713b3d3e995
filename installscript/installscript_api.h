// The library's boundary with its hosts: the six exported functions and the
// two interfaces that cross it (declared in platform/hostinterfaces.h, which
// comes in with this header). A host loads the library at run time, looks
// the functions up by these names and calls them with the C calling
// convention; booleans are one byte.
#pragma once

#include <stdint.h>

// IHostFileSystem, IRegistryInterface and the types they take.
#include "platform/hostinterfaces.h"

// ---------------------------------------------------------------------------
// The exports.
// ---------------------------------------------------------------------------
extern "C"
{

    // Performs the install sections of the script for one application; true when
    // every section and the hand-over of deferred executables succeeded.
    bool RunInstallScript(IHostFileSystem* pFilesystem, uint32_t nAppID, const char* pchInstallPath,
                          const char* pchScriptPath);

    // Undoes what an install recorded; true when at least one undo step failed,
    // false when all succeeded or there was nothing to undo.
    bool RunInstallScriptCleanUp(IHostFileSystem* pFilesystem, uint32_t nAppID, const char* pchInstallPath,
                                 const char* pchScriptPath);

    // Copies a localized text of the script into pchOut; always true.
    bool GetInstallScriptString(IHostFileSystem* pFilesystem, uint32_t nAppID, const char* pchInstallPath,
                                const char* pchScriptPath, const char* pchSection, const char* pchKey, char* pchOut,
                                uint32_t cubOut);

    // The languages the script provides, as ELanguage values; the caller frees the
    // array with g_pMemAlloc. Null when pnCount is null.
    int32_t* GetInstallScriptSupportedLanguages(const char* pchScriptPath, int32_t* pnCount);

    // True when no elevated process launched by a run is still running.
    bool IsInstallScriptDone();

    // Makes pRegistry the registry of every later run; it must outlive them.
    void SetRegistryInterface(IRegistryInterface* pRegistry);

} // extern "C"

// Types of the exports, for hosts that look them up by name.
typedef bool (*RunInstallScript_t)(IHostFileSystem*, uint32_t, const char*, const char*);
typedef bool (*RunInstallScriptCleanUp_t)(IHostFileSystem*, uint32_t, const char*, const char*);
typedef bool (*GetInstallScriptString_t)(IHostFileSystem*, uint32_t, const char*, const char*, const char*, const char*,
                                         char*, uint32_t);
typedef int32_t* (*GetInstallScriptSupportedLanguages_t)(const char*, int32_t*);
typedef bool (*IsInstallScriptDone_t)();
typedef void (*SetRegistryInterface_t)(IRegistryInterface*);
