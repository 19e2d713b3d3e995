// Registry paths in scripts: a root prefix, a backslash and a key path, for
// example HKLM\Software\Example. Callers that want a value name get the last
// component of the path as the value name and the rest as the key path.

#include <string.h>

#include "installscript/registry.h"
#include "platform/brendo/dbg.h"
#include "platform/mortaz/strtools.h"

struct RegistryRootName_t
{
    const char* pchName;
    RegistryRoot eRoot;
};

static const RegistryRootName_t s_RegistryRootNames[] = {
    {"HKEY_LOCAL_MACHINE", REGISTRY_ROOT_LOCAL_MACHINE}, {"HKLM", REGISTRY_ROOT_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", REGISTRY_ROOT_CURRENT_USER},   {"HKCU", REGISTRY_ROOT_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", REGISTRY_ROOT_CLASSES_ROOT},   {"HKCR", REGISTRY_ROOT_CLASSES_ROOT},
};

// Empties the outputs of a path that does not parse for its length, so that
// no caller acts on a cut key.
static void ClearOutputs(char* pchKeyPath, uint32_t cubKeyPath, char* pchValueName, uint32_t cubValueName)
{
    if (pchKeyPath && cubKeyPath != 0)
        pchKeyPath[0] = '\0';
    if (pchValueName && cubValueName != 0)
        pchValueName[0] = '\0';
}

bool ParseRegistryPath(const char* pchRegPath, RegistryRoot* peRoot, char* pchKeyPath, uint32_t cubKeyPath,
                       char* pchValueName, uint32_t cubValueName)
{
    if (!pchRegPath)
    {
        Assert(pchRegPath);
        return false;
    }

    // Paths are handled in a buffer of 512 bytes. A longer path is refused
    // rather than cut: a cut path names another key.
    char szPath[512];
    memset(szPath, 0, sizeof(szPath));
    if (strlen(pchRegPath) >= sizeof(szPath))
    {
        ClearOutputs(pchKeyPath, cubKeyPath, pchValueName, cubValueName);
        return false;
    }
    Q_strncpy(szPath, pchRegPath, sizeof(szPath));

    // The root ends at the first backslash, and a key path must follow it.
    char* pchFirstSlash = strchr(szPath, '\\');
    if (!pchFirstSlash || pchFirstSlash[1] == '\0')
        return false;

    // The value name is the last component; the key path is what stands
    // before it. Neither is cut to fit its buffer: a name that does not fit
    // makes the path fail.
    const char* pchValue = nullptr;
    if (pchValueName && cubValueName != 0)
    {
        char* pchLastSlash = strrchr(szPath, '\\');
        pchValue = pchLastSlash + 1;
        *pchLastSlash = '\0';
    }

    // A root followed by a single component leaves the root's own key.
    pchFirstSlash = strchr(szPath, '\\');
    const char* pchKey = pchFirstSlash ? pchFirstSlash + 1 : "";
    if ((pchKeyPath && cubKeyPath != 0 && strlen(pchKey) >= cubKeyPath) ||
        (pchValue && strlen(pchValue) >= cubValueName))
    {
        ClearOutputs(pchKeyPath, cubKeyPath, pchValueName, cubValueName);
        return false;
    }
    if (pchValue)
        Q_strncpy(pchValueName, pchValue, (int)cubValueName);
    if (pchKeyPath && cubKeyPath != 0)
        Q_strncpy(pchKeyPath, pchKey, (int)cubKeyPath);

    if (pchFirstSlash)
        *pchFirstSlash = '\0';
    for (const RegistryRootName_t& root : s_RegistryRootNames)
    {
        if (Q_stricmp(szPath, root.pchName) == 0)
        {
            *peRoot = root.eRoot;
            return true;
        }
    }
    return false;
}
