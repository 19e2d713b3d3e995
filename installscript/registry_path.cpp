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
    {"HKEY_LOCAL_MACHINE", REGISTRY_ROOT_LOCAL_MACHINE},
    {"HKLM", REGISTRY_ROOT_LOCAL_MACHINE},
    {"HKEY_CURRENT_USER", REGISTRY_ROOT_CURRENT_USER},
    {"HKCU", REGISTRY_ROOT_CURRENT_USER},
    {"HKEY_CLASSES_ROOT", REGISTRY_ROOT_CLASSES_ROOT},
    {"HKCR", REGISTRY_ROOT_CLASSES_ROOT},
};

bool ParseRegistryPath(const char* pchRegPath, RegistryRoot* peRoot, char* pchKeyPath, uint32_t cubKeyPath,
                       char* pchValueName, uint32_t cubValueName)
{
    if (!pchRegPath)
    {
        Assert( pchRegPath );
        return false;
    }

    // At most 511 characters of the path count.
    char szPath[512];
    memset(szPath, 0, sizeof(szPath));
    Q_strncpy(szPath, pchRegPath, sizeof(szPath));

    // The root ends at the first backslash, and a key path must follow it.
    char* pchFirstSlash = strchr(szPath, '\\');
    if (!pchFirstSlash || pchFirstSlash[1] == '\0')
        return false;

    // The value name is the last component; the key path is what stands before it.
    if (pchValueName && cubValueName != 0)
    {
        char* pchLastSlash = strrchr(szPath, '\\');
        Q_strncpy(pchValueName, pchLastSlash + 1, (int)cubValueName);
        *pchLastSlash = '\0';
    }

    // A root followed by a single component leaves the root's own key.
    pchFirstSlash = strchr(szPath, '\\');
    if (pchKeyPath && cubKeyPath != 0)
        Q_strncpy(pchKeyPath, pchFirstSlash ? pchFirstSlash + 1 : "", (int)cubKeyPath);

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
