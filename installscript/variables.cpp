// Script variables.
//
// Every script run starts by publishing the values a script may refer to as
// %NAME%: the install folder and its drive, the user's and the machine's
// standard folders, the client's own folder and the user's account ID. They
// are environment variables of the process, so the actions' environment
// expansion resolves them, and child processes inherit them. Nothing here is
// ever removed: a value whose source fails in a later run keeps what an
// earlier run gave it.

#include "installscript/variables.h"

#include <string.h>

#include <initializer_list>

#include "common/korva/client_api.h"
#include "installscript/runcontext.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// The known folders published, in the order they are asked for.
static const struct
{
    int nFolder;
    const char* pchVariable;
} s_KnownFolderVariables[] = {
    {os::FOLDER_PERSONAL, "USER_MYDOCS"},
    {os::FOLDER_COMMON_DOCUMENTS, "COMMON_MYDOCS"},
    {os::FOLDER_LOCAL_APPDATA, "LOCAL_APPDATA"},
    {os::FOLDER_APPDATA, "APPDATA"},
};

void SetupScriptVariables(const char* pchInstallPath)
{
    // The checks report and the run goes on with what it was given; a missing
    // path goes on as empty text.
    // clang-format off
    Assert( pchInstallPath );
    if ( !pchInstallPath )
        pchInstallPath = "";
    Assert( Q_strlen( pchInstallPath ) > 0 );
    Assert( Q_IsAbsolutePath( pchInstallPath ) );
    // clang-format on

    Q_strncpy(g_szInstallPath, pchInstallPath, sizeof(g_szInstallPath));

    // The whole argument, however long.
    os::SetEnvironmentVariable("INSTALLDIR", pchInstallPath);

    // The drive letter alone, upper-cased: C for C:\Games\Example.
    char szRootDrive[2] = {pchInstallPath[0], '\0'};
    if (szRootDrive[0] >= 'a' && szRootDrive[0] <= 'z')
        szRootDrive[0] = static_cast<char>(szRootDrive[0] - 'a' + 'A');
    os::SetEnvironmentVariable("ROOTDRIVE", szRootDrive);

    // One buffer serves every value below. A folder that cannot be found
    // leaves its variable as it was.
    char szBuffer[260];
    memset(szBuffer, 0, sizeof(szBuffer));
    for (const auto& known : s_KnownFolderVariables)
    {
        if (os::SHGetFolderPath(known.nFolder, szBuffer) >= 0)
            os::SetEnvironmentVariable(known.pchVariable, szBuffer);
    }

    if (g_pRegistry->ReadString(REGISTRY_ROOT_CURRENT_USER, "Software\\Nimbel\\Korva", "KorvaPath", szBuffer,
                                sizeof(szBuffer)))
    {
        os::SetEnvironmentVariable("KORVADIR", szBuffer);
    }

    // Without a client user there is no account to publish; KORVAID then
    // keeps what an earlier run gave it, or stays unset.
    memset(szBuffer, 0, sizeof(szBuffer));
    IClientUser* pClientUser = GetClientUser();
    if (pClientUser)
    {
        Q_snprintf(szBuffer, sizeof(szBuffer), "%I64u", pClientUser->GetAccountID());
        os::SetEnvironmentVariable("KORVAID", szBuffer);
    }
}

bool IsScriptVariableName(const char* pchName)
{
    for (const char* pchVariable : {"INSTALLDIR", "ROOTDRIVE", "KORVADIR", "KORVAID"})
    {
        if (Q_stricmp(pchName, pchVariable) == 0)
            return true;
    }
    for (const auto& known : s_KnownFolderVariables)
    {
        if (Q_stricmp(pchName, known.pchVariable) == 0)
            return true;
    }
    return false;
}

bool ExpandScriptValue(const char* pchValue, char* pchOut, uint32_t cchOut)
{
    const uint32_t cchNeeded = os::ExpandEnvironmentStrings(pchValue, pchOut, cchOut);
    if (cchNeeded == 0 || cchNeeded > cchOut)
    {
        if (cchOut != 0)
            pchOut[0] = '\0';
        return false;
    }
    return true;
}
