// The sections a script can hold, each described once. Every kind of section
// has one descriptor, kept in the action file that carries it out: its name,
// what an install does with each of its entries, what an uninstall undoes, the
// root of its entries' default run-once marker key, the keys an entry may
// hold, and the message an install reports once it has failed.
//
// One table (GetScriptSections) holds every descriptor in the order an install
// runs them: the install sections first, then the sections read only on
// uninstall. The runner walks the install sections; the uninstall clean-up
// walks the sections that have an undo step, in the same table order.
#pragma once

#include "installscript/installscript_api.h"

class KeyValues;

// How a key of an entry is found by its name; letter case never counts.
enum EKeyMatch
{
    KEY_MATCH_NAME,     // the key of this name
    KEY_MATCH_PREFIX,   // every key whose name begins with this text
    KEY_MATCH_PART,     // every key whose name holds this text
    KEY_MATCH_LANGUAGE, // every block named after a language (no name given)
    KEY_MATCH_OTHER,    // every key no other row of the list finds (no name given)
};

// What a key holds. A path row matched by name is a key the entry cannot do
// without; one matched by a part of names needs at least one key it finds.
enum EKeyType
{
    KEY_TEXT,              // a text
    KEY_NUMBER,            // an integer
    KEY_DWORD,             // an integer written to the registry as a 32-bit number
    KEY_PATH,              // a file or folder path, %NAME% references expanded
    KEY_DELETE_PATH,       // a path of a file to delete, taken literally (a wildcard too)
    KEY_DESTINATION_PATH,  // where the path of the row before it goes: the key named with this row's
                           // name and the rest of the source key's name
    KEY_REGISTRY_KEY,      // a registry key path: a root, a backslash, then the key
    KEY_REGISTRY_VALUE,    // a registry value path whose value the entry uses: a root, a key, then the name
    KEY_VARIABLE,          // a variable of the key's name, set to the registry value its text names
    KEY_PROCESS,           // an executable; its command line is the key of the command row's name and its suffix
    KEY_COMMAND,           // the command line of the executable of its suffix
    KEY_BLOCK,             // a block, whose own keys are listed
    KEY_REQUIREMENT_BLOCK, // a block matched against the machine, whose own keys are listed
};

// One row of a list of the keys an entry (or a block in it) may hold. A list
// ends with a row without a name and with KEY_MATCH_NAME.
struct ScriptKey_t
{
    const char* pchName;
    EKeyMatch eMatch;
    EKeyType eType;
    const ScriptKey_t* pKeys; // a block's own keys; null for a value
};

// The root of the default key of an entry's run-once marker.
enum EMarkerRoot
{
    MARKER_ROOT_NONE,          // the section's entries carry no marker
    MARKER_ROOT_CURRENT_USER,  // HKEY_CURRENT_USER
    MARKER_ROOT_LOCAL_MACHINE, // HKEY_LOCAL_MACHINE
};

struct ScriptSection_t;

// An uninstall's work on one section of the script: every entry is visited
// whatever happened before. False when a step that counts toward the
// clean-up's result failed.
typedef bool (*UndoSection_t)(const ScriptSection_t& section, KeyValues* pSection, IHostFileSystem* pFilesystem);

// What else sets a section apart.
enum
{
    // The registry action writes over a value that already exists.
    SECTION_OVERWRITE = 0x01,
    // The install action works on files, folders or programs: without an
    // install folder every entry fails without the action being called.
    SECTION_NEEDS_INSTALL_FOLDER = 0x02,
    // The undo deletes files or puts programs aside: without an install
    // folder each of the section's entries is a failed undo step instead.
    SECTION_UNDO_NEEDS_INSTALL_FOLDER = 0x04,
    // The section's entries are its value keys rather than its blocks.
    SECTION_VALUE_ENTRIES = 0x08,
};

struct ScriptSection_t
{
    // The section's name in the script.
    const char* pchName;

    // Install: the action each entry is handed to (both null: the section is
    // read only on uninstall). The two registry sections name the key of each
    // entry in the entry's name; their action gets that key, parsed, and
    // whether the section overwrites.
    bool (*pfnAction)(KeyValues* pEntry, IHostFileSystem* pFilesystem);
    bool (*pfnRegistryAction)(RegistryRoot eRoot, const char* pchKeyPath, KeyValues* pEntry, bool bOverwrite);
    // Reported once the install has failed, formatted with the application ID.
    const char* pchFailureFormat;

    // Uninstall: the section's undo (null: an uninstall leaves it alone).
    UndoSection_t pfnUndo;

    int fFlags; // SECTION_...

    // The root of the entries' default marker key. An entry of a section with
    // a marker may hold the run-once keys (g_RunOnceKeys) besides its own.
    EMarkerRoot eMarkerRoot;
    // The keys an entry may hold (null for value entries).
    const ScriptKey_t* pEntryKeys;

    unsigned char fReportSite; // the failure report site's own flag byte
};

// Every section, in install order.
ScriptSection_t* GetScriptSections(int* pnSections);

// The install sections in the order they run: the start of the table, each
// with an install action.
ScriptSection_t* GetInstallSections(int* pnSections);

// The sections an uninstall undoes, in the order it undoes them: those of the
// table with an undo step, in table order. Null after the last.
ScriptSection_t* FirstUninstallSection();
ScriptSection_t* NextUninstallSection(ScriptSection_t* pSection);

// The first entry of a section in the script (its first block, or its first
// value for a section of value entries), and the entry after one; null after
// the last.
KeyValues* FirstSectionEntry(const ScriptSection_t& section, KeyValues* pSection);
KeyValues* NextSectionEntry(const ScriptSection_t& section, KeyValues* pEntry);

// The descriptors, each in the file of its action.
extern const ScriptSection_t g_RegistrySection;               // action_registry.cpp
extern const ScriptSection_t g_RegistryIfNotPresentSection;   // action_registry.cpp
extern const ScriptSection_t g_FileTemplateSection;           // action_filetemplate.cpp
extern const ScriptSection_t g_RunProcessSection;             // action_runprocess.cpp
extern const ScriptSection_t g_CopyFoldersSection;            // action_files.cpp
extern const ScriptSection_t g_CopyFilesSection;              // action_files.cpp
extern const ScriptSection_t g_CreateFoldersSection;          // action_files.cpp
extern const ScriptSection_t g_DeleteFilesSection;            // action_files.cpp
extern const ScriptSection_t g_DeleteFilesOnUninstallSection; // action_files.cpp
extern const ScriptSection_t g_RunProcessOnUninstallSection;  // action_runprocess.cpp

// The keys of the run-once marker that an entry of any section with a marker
// may hold (action_runonce.cpp), and the keys of the two requirement blocks
// (action_requirements.cpp).
extern const ScriptKey_t g_RunOnceKeys[];
extern const ScriptKey_t g_RequirementOSKeys[];
extern const ScriptKey_t g_RequirementCPUKeys[];
