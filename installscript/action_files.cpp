// "Copy Folders", "Copy Files", "Create Folders" and "Delete Files" sections:
// file and folder work on the local file system, once per application. Paths
// use %NAME% references to the script variables and any other environment
// variable of the process.
//
// Each value of an entry whose name holds the section's word is one unit of
// work: a folder tree or a file to copy (to the destination named by the same
// name with "Dst" in place of "Src"), a folder to create, a file to delete.
// The entry succeeds when one unit succeeded, and its run-once marker is
// recorded after every unit that succeeded. A copy entry with "IgnoreExitCode"
// succeeds and is recorded whatever its copies did.
//
// On uninstall the markers of the copies and deletions are removed, and the
// files that "Delete Files On Uninstall" names are deleted.
//
// A path is never used cut: a path whose expansion does not fit its buffer,
// or that grows too long when joined to a name, makes that unit fail without
// touching anything.
//
// A folder copy takes what lies inside the folder it copies and writes only
// inside the folder it copies into. The paths an entry names are taken as the
// system finds them, links on the way included, so an install folder or a
// library linked to another disk copies as any other. Below them the copy
// follows no link in the source and writes through none in the destination:
// that name is left out and reported, and the copy fails. A folder the copy
// is already in, known by its identity whatever path reaches it, is never
// entered again, so a copy ends whatever the source holds.

#include <string.h>

#include "cobrel/keyvalues.h"
#include "installscript/actions.h"
#include "installscript/variables.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// The paths the shared helpers build, in characters with the terminator.
enum
{
    FOLDER_PATH_CHARS = 260,
};

// Copies a path into a buffer of FOLDER_PATH_CHARS; false when it does not fit.
static bool CopyWholePath(const char* pchPath, char* pchOut)
{
    if (Q_strlen(pchPath) >= FOLDER_PATH_CHARS)
        return false;
    Q_strncpy(pchOut, pchPath, FOLDER_PATH_CHARS);
    return true;
}

// Joins a folder and a name into a buffer of FOLDER_PATH_CHARS; false when
// the joined path does not fit.
static bool ComposeWholePath(const char* pchFolder, const char* pchName, char* pchOut)
{
    char szJoined[2 * FOLDER_PATH_CHARS + 2];
    Q_ComposeFileName(pchFolder, pchName, szJoined, sizeof(szJoined));
    return CopyWholePath(szJoined, pchOut);
}

// Folder separators: the backslash, and on systems whose own separator is
// another character, that one too.
static bool IsFolderSeparator(char ch)
{
    return ch == '\\' || ch == os::PATH_SEPARATOR;
}

bool CreateFolderPath(const char* pchDir)
{
    Assert(pchDir);
    if (!pchDir)
        return false;

    char szPath[FOLDER_PATH_CHARS];
    if (!CopyWholePath(pchDir, szPath))
        return false;

    // Every folder above the last one, from the top down. Parts of three
    // characters or fewer (a drive such as C:, the start of a network path)
    // are never created.
    for (char* pch = szPath; *pch; ++pch)
    {
        if (!IsFolderSeparator(*pch))
            continue;
        const char chSeparator = *pch;
        *pch = '\0';
        if (Q_strlen(szPath) > 3)
            os::CreateDirectory(szPath);
        *pch = chSeparator;
    }

    // A file standing where the folder should be is not the folder.
    const long nResult = os::CreateDirectory(szPath);
    if (nResult == os::RESULT_SUCCESS)
        return true;
    if (nResult != os::RESULT_ALREADY_EXISTS)
        return false;
    const uint32_t dwAttributes = os::GetFileAttributes(szPath);
    return dwAttributes != os::INVALID_ATTRIBUTES && (dwAttributes & os::ATTRIBUTE_DIRECTORY) != 0;
}

// The folders a tree copy is in, from the top of the copy down to the folder
// it copies now: at each level the folder copied and the folder copied into,
// known by their identities, whatever path reaches them.
struct CopyLevel_t
{
    os::FileIdentity source;
    os::FileIdentity dest;
    bool bDestKnown;
    const CopyLevel_t* pAbove;
};

// Whether a folder is one the copy is in already, read from or written to.
static bool IsOnCopyPath(const os::FileIdentity& folder, const CopyLevel_t* pLevel)
{
    for (; pLevel; pLevel = pLevel->pAbove)
    {
        if (os::IsSameFile(folder, pLevel->source) || (pLevel->bDestKnown && os::IsSameFile(folder, pLevel->dest)))
            return true;
    }
    return false;
}

// Why a tree copy leaves a name out of the destination where a link stands.
static const char s_szLinkAtDestination[] =
    "a link stands in its place in the destination, and a copy writes through none";

// A name a tree copy leaves out, and why: no operation of the copy shows it.
static void ReportLeftOut(const char* pchPath, const char* pchWhy)
{
    char szMessage[FOLDER_PATH_CHARS + 160];
    Q_snprintf(szMessage, sizeof(szMessage), "Assertion Failed: Copy Folders left out \"%s\": %s", pchPath, pchWhy);
    AssertMsgReport(szMessage);
}

static bool CopyFolderLevel(const char* pchSrcFolder, const char* pchDstFolder, const CopyLevel_t* pAbove)
{
    const uint32_t dwAttributes = os::GetFileAttributes(pchSrcFolder);
    if (dwAttributes == os::INVALID_ATTRIBUTES || (dwAttributes & os::ATTRIBUTE_DIRECTORY) == 0)
        return false;
    // Without a destination the names would land in the current folder.
    if (!pchDstFolder[0])
        return false;

    bool bResult = true;
    char szSrcFolder[FOLDER_PATH_CHARS];
    char szDstFolder[FOLDER_PATH_CHARS];
    if (!CopyWholePath(pchSrcFolder, szSrcFolder) || !CopyWholePath(pchDstFolder, szDstFolder))
        return false;
    Q_StripTrailingSlash(szSrcFolder);
    Q_StripTrailingSlash(szDstFolder);

    // A folder the copy is in already would be copied into itself, again and
    // again, for as long as paths grow.
    CopyLevel_t level = {{0, 0}, {0, 0}, false, pAbove};
    if (!os::GetFileIdentity(szSrcFolder, &level.source))
        return false;
    if (IsOnCopyPath(level.source, pAbove))
    {
        ReportLeftOut(szSrcFolder, "it is a folder this copy already reads from or writes to, which would copy "
                                   "itself without end");
        return false;
    }

    char szPattern[FOLDER_PATH_CHARS];
    const int cchPattern = Q_snprintf(szPattern, sizeof(szPattern), "%s\\*.*", szSrcFolder);
    if (cchPattern < 0 || cchPattern >= static_cast<int>(sizeof(szPattern)))
        return false;

    // A folder that lists nothing has nothing to copy; a folder that cannot
    // be listed is a failed copy.
    os::Find* hFind = nullptr;
    os::FindData found;
    const long nFind = os::FindFirstFile(szPattern, &hFind, &found);
    if (nFind != os::RESULT_SUCCESS)
        return nFind == os::RESULT_FILE_NOT_FOUND;

    // Copying a folder into itself or into a folder it is copied from would
    // read what it writes.
    CreateFolderPath(szDstFolder);
    level.bDestKnown = os::GetFileIdentity(szDstFolder, &level.dest);
    if (level.bDestKnown && (os::IsSameFile(level.dest, level.source) || IsOnCopyPath(level.dest, pAbove)))
    {
        ReportLeftOut(szSrcFolder, "its destination is a folder the copy reads from");
        os::FindClose(hFind);
        return false;
    }

    do
    {
        // ".", ".." and every other name that begins with a full stop.
        if (found.szFileName[0] == '.')
            continue;

        char szSrcChild[FOLDER_PATH_CHARS];
        char szDstChild[FOLDER_PATH_CHARS];
        if (!ComposeWholePath(szSrcFolder, found.szFileName, szSrcChild) ||
            !ComposeWholePath(szDstFolder, found.szFileName, szDstChild))
        {
            bResult = false;
            continue;
        }

        // A copy takes what lies inside the folder it copies, and writes only
        // inside the folder it copies into: it follows no link below the
        // source and writes through none below the destination.
        if (found.bLink)
        {
            ReportLeftOut(szSrcChild, "it is a link, and a copy follows none inside the folder it copies");
            bResult = false;
        }
        else if (found.dwFileAttributes & os::ATTRIBUTE_DIRECTORY)
        {
            if (os::IsLink(szDstChild))
            {
                ReportLeftOut(szSrcChild, s_szLinkAtDestination);
                bResult = false;
            }
            else if (!CopyFolderLevel(szSrcChild, szDstChild, &level))
            {
                bResult = false;
            }
        }
        else if (!os::CopyFile(szSrcChild, szDstChild))
        {
            // The copy of a file refuses a link at its destination itself.
            if (os::IsLink(szDstChild))
                ReportLeftOut(szSrcChild, s_szLinkAtDestination);
            bResult = false;
        }
    } while (os::FindNextFile(hFind, &found));

    // A listing that broke off before its last name left names uncopied.
    if (os::GetFindNextResult(hFind) != os::RESULT_NO_MORE_FILES)
        bResult = false;
    os::FindClose(hFind);
    return bResult;
}

bool CopyFolderTree(const char* pchSrcFolder, const char* pchDstFolder)
{
    Assert(pchSrcFolder);
    Assert(pchDstFolder);
    if (!pchSrcFolder || !pchDstFolder)
        return false;
    return CopyFolderLevel(pchSrcFolder, pchDstFolder, nullptr);
}

// ------------------------------------------------------------ sections ---

// One unit of work: a path, and for copies its destination.
typedef bool (*FileUnit_t)(const char* pchPath, const char* pchDestPath);

// What sets the four sections apart.
struct FileSection_t
{
    const ScriptSection_t* pSection;
    const ScriptKey_t* pPathKey; // value names holding its name are paths
    const ScriptKey_t* pDestKey; // the paired destination: its name, then the rest of the path's; null: none
    uint32_t cchPath;            // expansion buffer of each path
    FileUnit_t pfnUnit;
    bool bIgnoreExitCode; // "IgnoreExitCode" is honoured
};

static bool CopyFolderUnit(const char* pchPath, const char* pchDestPath)
{
    return CopyFolderTree(pchPath, pchDestPath);
}

static bool CopyFileUnit(const char* pchPath, const char* pchDestPath)
{
    return os::CopyFile(pchPath, pchDestPath);
}

static bool CreateFolderUnit(const char* pchPath, const char*)
{
    return CreateFolderPath(pchPath);
}

// A read-only file is made normal first, so that it can be deleted.
static bool DeleteFileUnit(const char* pchPath, const char*)
{
    os::SetFileAttributes(pchPath, os::ATTRIBUTE_NORMAL);
    return os::DeleteFile(pchPath);
}

// The keys of each section's entries besides the run-once keys: the paths,
// and whether a copy may succeed whatever it did.
static const ScriptKey_t s_CopyFoldersKeys[] = {
    {"SrcFolder", KEY_MATCH_PART, KEY_PATH, nullptr},               // a folder to copy
    {"DstFolder", KEY_MATCH_PREFIX, KEY_DESTINATION_PATH, nullptr}, // where the folder of the same ending goes
    {"IgnoreExitCode", KEY_MATCH_NAME, KEY_NUMBER, nullptr},
    {},
};
static const ScriptKey_t s_CopyFilesKeys[] = {
    {"SrcFile", KEY_MATCH_PART, KEY_PATH, nullptr},               // a file to copy
    {"DstFile", KEY_MATCH_PREFIX, KEY_DESTINATION_PATH, nullptr}, // where the file of the same ending goes
    {"IgnoreExitCode", KEY_MATCH_NAME, KEY_NUMBER, nullptr},
    {},
};
static const ScriptKey_t s_CreateFoldersKeys[] = {
    {"Folder", KEY_MATCH_PART, KEY_PATH, nullptr}, // a folder to create
    {},
};
static const ScriptKey_t s_DeleteFilesKeys[] = {
    {"File", KEY_MATCH_PART, KEY_DELETE_PATH, nullptr}, // a file to delete
    {},
};

static const FileSection_t s_CopyFolders = {
    &g_CopyFoldersSection, &s_CopyFoldersKeys[0], &s_CopyFoldersKeys[1], 255, CopyFolderUnit, true};
static const FileSection_t s_CopyFiles = {
    &g_CopyFilesSection, &s_CopyFilesKeys[0], &s_CopyFilesKeys[1], 255, CopyFileUnit, true};
static const FileSection_t s_CreateFolders = {
    &g_CreateFoldersSection, &s_CreateFoldersKeys[0], nullptr, 255, CreateFolderUnit, false};
static const FileSection_t s_DeleteFiles = {
    &g_DeleteFilesSection, &s_DeleteFilesKeys[0], nullptr, 260, DeleteFileUnit, false};

// The expanded destination paired with a source value; false when its name or
// its path does not fit.
static bool GetDestinationPath(KeyValues* pEntry, const FileSection_t& section, const char* pchSuffix,
                               char* pchDestPath)
{
    char szDestKey[255];
    const int cchDestKey = Q_snprintf(szDestKey, sizeof(szDestKey), "%s%s", section.pDestKey->pchName, pchSuffix);
    if (cchDestKey < 0 || cchDestKey >= static_cast<int>(sizeof(szDestKey)))
        return false;
    return ExpandScriptValue(pEntry->GetStringValue(szDestKey, ""), pchDestPath, section.cchPath);
}

static bool RunFileEntry(KeyValues* pEntry, const FileSection_t& section)
{
    // A marker key too long for its buffer would be cut into another key:
    // the entry fails without touching anything.
    char szHasRunKey[MARKER_KEY_CHARS];
    if (!GetEntryHasRunKey(*section.pSection, pEntry, szHasRunKey, sizeof(szHasRunKey)))
        return false;
    const char* pchName = pEntry->GetKeyName();
    if (IsRunOnceSet(szHasRunKey, pchName, pEntry->GetIntValue("MinimumHasRunValue", 1)))
        return true;

    bool bResult = false;
    for (KeyValues* pValue = pEntry->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
    {
        const char* pchPathWord = section.pPathKey->pchName;
        const char* pchWord = Q_stristr(pValue->GetKeyName(), pchPathWord);
        if (!pchWord)
            continue;

        char szPath[260];
        if (!ExpandScriptValue(pValue->GetStringValue(), szPath, section.cchPath))
            continue;
        char szDestPath[260] = "";
        if (section.pDestKey && !GetDestinationPath(pEntry, section, pchWord + Q_strlen(pchPathWord), szDestPath))
            continue;

        if (section.pfnUnit(szPath, szDestPath))
        {
            SetRunOnce(szHasRunKey, pchName, pEntry->GetIntValue("MinimumHasRunValue", 1));
            bResult = true;
        }
    }

    if (section.bIgnoreExitCode && pEntry->GetIntValue("IgnoreExitCode", 0))
    {
        SetRunOnce(szHasRunKey, pchName, pEntry->GetIntValue("MinimumHasRunValue", 1));
        return true;
    }
    return bResult;
}

bool CopyFoldersEntry(KeyValues* pCopyFoldersKey)
{
    Assert(pCopyFoldersKey);
    if (!pCopyFoldersKey)
        return false;
    return RunFileEntry(pCopyFoldersKey, s_CopyFolders);
}

bool CopyFilesEntry(KeyValues* pCopyFilesKey)
{
    Assert(pCopyFilesKey);
    if (!pCopyFilesKey)
        return false;
    return RunFileEntry(pCopyFilesKey, s_CopyFiles);
}

bool CreateFoldersEntry(KeyValues* pCreateFoldersKey)
{
    Assert(pCreateFoldersKey);
    if (!pCreateFoldersKey)
        return false;
    return RunFileEntry(pCreateFoldersKey, s_CreateFolders);
}

bool DeleteFilesEntry(KeyValues* pDeleteFilesKey)
{
    Assert(pDeleteFilesKey);
    if (!pDeleteFilesKey)
        return false;
    return RunFileEntry(pDeleteFilesKey, s_DeleteFiles);
}

// ------------------------------------------------------------ uninstall ---

// Deletes one file named by a value of "Delete Files On Uninstall", read-only
// or not. A missing file, or one that cannot be deleted, is passed over; a
// path whose expansion does not fit is not touched at all.
static void DeleteFileOnUninstall(const char* pchPath)
{
    char szPath[260];
    memset(szPath, 0, sizeof(szPath));
    if (!ExpandScriptValue(pchPath, szPath, sizeof(szPath)))
        return;
    DeleteFileUnit(szPath, nullptr);
}

// The value's name is the file; its text plays no part. Nothing here counts
// toward the clean-up's result.
static bool DeleteFilesOnUninstall(const ScriptSection_t&, KeyValues* pSection, IHostFileSystem*)
{
    for (KeyValues* pValue = pSection->FirstValueKey(); pValue; pValue = pValue->NextValueKey())
        DeleteFileOnUninstall(pValue->GetKeyName());
    return true;
}

// ------------------------------------------------------------- sections ---

static bool CopyFoldersAction(KeyValues* pEntry, IHostFileSystem*)
{
    return CopyFoldersEntry(pEntry);
}

static bool CopyFilesAction(KeyValues* pEntry, IHostFileSystem*)
{
    return CopyFilesEntry(pEntry);
}

static bool CreateFoldersAction(KeyValues* pEntry, IHostFileSystem*)
{
    return CreateFoldersEntry(pEntry);
}

static bool DeleteFilesAction(KeyValues* pEntry, IHostFileSystem*)
{
    return DeleteFilesEntry(pEntry);
}

// What the install copied and created stays on uninstall; the markers of the
// copies and deletions go, so that a later install does them again, while
// those of "Create Folders" stay.
const ScriptSection_t g_CopyFoldersSection = {
    "Copy Folders",
    CopyFoldersAction,
    nullptr,
    "Failed on Copy Folders action (appID %d)",
    UndoRunOnceMarkers,
    SECTION_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_CURRENT_USER,
    s_CopyFoldersKeys,
    0,
};

const ScriptSection_t g_CopyFilesSection = {
    "Copy Files",
    CopyFilesAction,
    nullptr,
    "Failed on Copy Files action (appID %d)",
    UndoRunOnceMarkers,
    SECTION_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_CURRENT_USER,
    s_CopyFilesKeys,
    0,
};

const ScriptSection_t g_CreateFoldersSection = {
    "Create Folders",
    CreateFoldersAction,
    nullptr,
    "Failed on Create Folders action (appID %d)",
    nullptr,
    SECTION_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_CURRENT_USER,
    s_CreateFoldersKeys,
    0,
};

const ScriptSection_t g_DeleteFilesSection = {
    "Delete Files",
    DeleteFilesAction,
    nullptr,
    "Failed on Delete Files action (appID %d)",
    UndoRunOnceMarkers,
    SECTION_NEEDS_INSTALL_FOLDER,
    MARKER_ROOT_CURRENT_USER,
    s_DeleteFilesKeys,
    0,
};

// Read only on uninstall: each value's name is a file to delete.
const ScriptSection_t g_DeleteFilesOnUninstallSection = {
    "Delete Files On Uninstall",
    nullptr,
    nullptr,
    nullptr,
    DeleteFilesOnUninstall,
    SECTION_UNDO_NEEDS_INSTALL_FOLDER | SECTION_VALUE_ENTRIES,
    MARKER_ROOT_NONE,
    nullptr,
    0,
};
