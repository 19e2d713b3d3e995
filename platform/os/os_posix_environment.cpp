// The operating-system layer on POSIX: environment variables and known
// folders, behaving as the Windows calls do.
//
// Environment names compare without regard to case, as on Windows. Setting a
// variable removes every other spelling of its name first, so the process
// holds one variable per name whatever case the callers write it in.
//
// Known folders come from the XDG variables with their usual defaults below
// the home folder; the documents folder may also come from the desktop's
// user-dirs.dirs file. The folder shared by all users is
// $KORVA_COMMON_DOCUMENTS, else /usr/local/share/documents. A variable that is
// empty or holds a relative path is not used, as the XDG rules say. The
// folders need not exist.
#include "platform/os/os.h"
#include "platform/os/os_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/mortaz/strtools.h"

extern char** environ;

namespace os
{

// The "NAME=value" entry of the environment whose name equals the first cchName
// characters of pchName without regard to case, or null. An entry with exactly
// that spelling is preferred; else the first one found.
static const char* FindEnvironmentEntry(const char* pchName, int cchName)
{
    if (!environ)
        return nullptr;

    const char* pchFound = nullptr;
    for (char** ppEntry = environ; *ppEntry; ++ppEntry)
    {
        const char* pchEntry = *ppEntry;
        if (Q_strnicmp(pchEntry, pchName, cchName) != 0 || pchEntry[cchName] != '=')
            continue;
        if (Q_strncmp(pchEntry, pchName, cchName) == 0)
            return pchEntry;
        if (!pchFound)
            pchFound = pchEntry;
    }
    return pchFound;
}

// The value of a variable, found without regard to case, or null.
static const char* FindEnvironmentValue(const char* pchName, int cchName)
{
    const char* pchEntry = FindEnvironmentEntry(pchName, cchName);
    return pchEntry ? pchEntry + cchName + 1 : nullptr;
}

// Removes every variable whose name equals pchName without regard to case but
// is spelled differently.
static bool RemoveOtherSpellings(const char* pchName)
{
    const int cchName = Q_strlen(pchName);
    char szOther[1024];
    if (cchName >= static_cast<int>(sizeof(szOther)))
        return false;

    for (;;)
    {
        const char* pchOther = nullptr;
        for (char** ppEntry = environ; ppEntry && *ppEntry; ++ppEntry)
        {
            const char* pchEntry = *ppEntry;
            if (Q_strnicmp(pchEntry, pchName, cchName) == 0 && pchEntry[cchName] == '=' &&
                Q_strncmp(pchEntry, pchName, cchName) != 0)
            {
                pchOther = pchEntry;
                break;
            }
        }
        if (!pchOther)
            return true;

        // unsetenv changes the array under the loop: copy the name, then
        // look again from the start.
        memcpy(szOther, pchOther, cchName);
        szOther[cchName] = '\0';
        if (unsetenv(szOther) != 0)
            return false;
    }
}

bool sys::SetEnvironmentVariable(const char* pchName, const char* pchValue)
{
    // Windows takes no '=' after a name's first character; a name beginning
    // with '=' exists on Windows only, and POSIX cannot hold it.
    if (strchr(pchName, '=') != nullptr)
        return false;

    if (!RemoveOtherSpellings(pchName))
        return false;

    if (!pchValue)
        return unsetenv(pchName) == 0;
    return setenv(pchName, pchValue, 1) == 0;
}

bool sys::GetEnvironmentVariable(const char* pchName, char* pchOut, uint32_t cchOut)
{
    const char* pchValue = FindEnvironmentValue(pchName, Q_strlen(pchName));
    if (!pchValue)
        return false;
    CopyTextCut(pchOut, cchOut, pchValue);
    return true;
}

// Appends cch characters to the result: stores what still fits below the
// terminator's place and counts every character.
static void AppendExpanded(const char* pch, uint32_t cch, char* pchDest, uint32_t cchDest, uint32_t* pcchTotal)
{
    for (uint32_t i = 0; i < cch; ++i)
    {
        if (pchDest && *pcchTotal + 1 < cchDest)
            pchDest[*pcchTotal] = pch[i];
        ++*pcchTotal;
    }
}

uint32_t sys::ExpandEnvironmentStrings(const char* pchSrc, char* pchDest, uint32_t cchDest)
{
    uint32_t cchTotal = 0;
    const char* pch = pchSrc;
    while (*pch)
    {
        if (*pch != '%')
        {
            const char* pchPercent = strchr(pch, '%');
            const uint32_t cch =
                static_cast<uint32_t>(pchPercent ? pchPercent - pch : static_cast<ptrdiff_t>(strlen(pch)));
            AppendExpanded(pch, cch, pchDest, cchDest, &cchTotal);
            pch += cch;
            continue;
        }

        // A '%' without a closing one stays, with the rest of the text.
        const char* pchClose = strchr(pch + 1, '%');
        if (!pchClose)
        {
            AppendExpanded(pch, static_cast<uint32_t>(strlen(pch)), pchDest, cchDest, &cchTotal);
            break;
        }

        // The text between the two '%' names a variable. A name that is not
        // set (also the empty one of "%%") keeps its text with both '%'.
        const int cchName = static_cast<int>(pchClose - pch - 1);
        const char* pchValue = cchName > 0 ? FindEnvironmentValue(pch + 1, cchName) : nullptr;
        if (pchValue)
            AppendExpanded(pchValue, static_cast<uint32_t>(strlen(pchValue)), pchDest, cchDest, &cchTotal);
        else
            AppendExpanded(pch, static_cast<uint32_t>(cchName + 2), pchDest, cchDest, &cchTotal);
        pch = pchClose + 1;
    }

    // The terminator, at the end of what was stored.
    if (pchDest && cchDest > 0)
        pchDest[cchTotal < cchDest ? cchTotal : cchDest - 1] = '\0';
    return cchTotal + 1;
}

// ------------------------------------------------------- known folders ---

// The value of an environment variable when it is an absolute path, or null.
static const char* AbsolutePathFromEnvironment(const char* pchName)
{
    const char* pchValue = FindEnvironmentValue(pchName, Q_strlen(pchName));
    if (!pchValue || pchValue[0] != '/')
        return nullptr;
    return pchValue;
}

// The user's home folder: $HOME, else the password database.
static const char* HomeFolder()
{
    const char* pchHome = AbsolutePathFromEnvironment("HOME");
    if (pchHome)
        return pchHome;
    const struct passwd* pPasswd = getpwuid(getuid());
    if (pPasswd && pPasswd->pw_dir && pPasswd->pw_dir[0] == '/')
        return pPasswd->pw_dir;
    return nullptr;
}

// The documents folder that the desktop's user-dirs.dirs file names
// (XDG_DOCUMENTS_DIR="$HOME/Documents", in the config folder), into a buffer
// of cchOut bytes, cut to fit. False when there is no such file or line, or
// the line names neither an absolute path nor one below $HOME.
static bool DocumentsFromUserDirs(const char* pchHome, char* pchOut, int cchOut)
{
    // A file name too long for the buffer is not cut to another name.
    char szFile[MAX_PATH_CHARS + 2];
    const char* pchConfig = AbsolutePathFromEnvironment("XDG_CONFIG_HOME");
    if (pchConfig)
        Q_snprintf(szFile, sizeof(szFile), "%s/user-dirs.dirs", pchConfig);
    else if (pchHome)
        Q_snprintf(szFile, sizeof(szFile), "%s/.config/user-dirs.dirs", pchHome);
    else
        return false;
    if (Q_strlen(szFile) > MAX_PATH_CHARS)
        return false;

    // The file is a few lines; what lies beyond the buffer is not read.
    char szText[8192];
    const int fd = open(szFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t cbText = 0;
    while (cbText < static_cast<ssize_t>(sizeof(szText)) - 1)
    {
        const ssize_t cbRead = read(fd, szText + cbText, sizeof(szText) - 1 - cbText);
        if (cbRead < 0 && errno == EINTR)
            continue;
        if (cbRead <= 0)
            break;
        cbText += cbRead;
    }
    close(fd);
    szText[cbText] = '\0';

    // The last line that names the folder counts, as when the file is read
    // by a shell.
    static const char k_szKey[] = "XDG_DOCUMENTS_DIR=";
    bool bFound = false;
    for (char* pchLine = szText; pchLine && *pchLine;)
    {
        char* pchNext = strchr(pchLine, '\n');
        if (pchNext)
            *pchNext++ = '\0';
        while (*pchLine == ' ' || *pchLine == '\t')
            ++pchLine;

        if (Q_strncmp(pchLine, k_szKey, sizeof(k_szKey) - 1) == 0)
        {
            // The value, without its quotes.
            char* pchValue = pchLine + sizeof(k_szKey) - 1;
            if (*pchValue == '"')
            {
                ++pchValue;
                char* pchClose = strchr(pchValue, '"');
                if (pchClose)
                    *pchClose = '\0';
            }

            char szPath[MAX_PATH_CHARS + 2];
            szPath[0] = '\0';
            if (pchValue[0] == '/')
                Q_strncpy(szPath, pchValue, sizeof(szPath));
            else if (pchHome && Q_strncmp(pchValue, "$HOME", 5) == 0 && (pchValue[5] == '/' || pchValue[5] == '\0'))
                Q_snprintf(szPath, sizeof(szPath), "%s%s", pchHome, pchValue + 5);

            // Cut to the caller's buffer, which is one character longer than
            // a path may be: the caller refuses a path that long.
            if (szPath[0])
            {
                Q_strncpy(pchOut, szPath, cchOut);
                bFound = true;
            }
        }
        pchLine = pchNext;
    }
    return bFound;
}

long sys::GetKnownFolder(int nFolder, char* pchPath)
{
    const char* pchVariable = nullptr;
    const char* pchBelowHome = nullptr;
    const char* pchFixed = nullptr;
    switch (nFolder)
    {
        case FOLDER_PERSONAL:
            pchVariable = "XDG_DOCUMENTS_DIR";
            pchBelowHome = "/Documents";
            break;
        case FOLDER_APPDATA:
            pchVariable = "XDG_CONFIG_HOME";
            pchBelowHome = "/.config";
            break;
        case FOLDER_LOCAL_APPDATA:
            pchVariable = "XDG_DATA_HOME";
            pchBelowHome = "/.local/share";
            break;
        case FOLDER_COMMON_DOCUMENTS:
            pchVariable = "KORVA_COMMON_DOCUMENTS";
            pchFixed = "/usr/local/share/documents";
            break;
        default:
            return RESULT_E_INVALIDARG;
    }

    char szPath[MAX_PATH_CHARS + 2];
    const char* pchFromEnvironment = AbsolutePathFromEnvironment(pchVariable);
    if (pchFromEnvironment)
    {
        Q_strncpy(szPath, pchFromEnvironment, sizeof(szPath));
    }
    else if (nFolder == FOLDER_PERSONAL && DocumentsFromUserDirs(HomeFolder(), szPath, sizeof(szPath)))
    {
        // The desktop's own choice of documents folder.
    }
    else if (pchFixed)
    {
        Q_strncpy(szPath, pchFixed, sizeof(szPath));
    }
    else
    {
        const char* pchHome = HomeFolder();
        if (!pchHome)
            return RESULT_E_FAIL;
        Q_snprintf(szPath, sizeof(szPath), "%s%s", pchHome, pchBelowHome);
    }

    // The result fills a buffer of MAX_PATH_CHARS + 1; a longer path is a
    // failure, never cut. szPath holds one character more to tell.
    if (Q_strlen(szPath) > MAX_PATH_CHARS)
        return RESULT_E_FAIL;
    Q_strncpy(pchPath, szPath, MAX_PATH_CHARS + 1);
    return 0;
}

} // namespace os
