#include "installscript/runcontext.h"

#include "installscript/registry.h"

// The registry implementation in force until a host installs its own. It is
// never freed: it lives as long as the process.
static CRegistryDefault s_RegistryDefault;

uint32_t g_nCurrentAppID = 0;
char g_szInstallPath[260] = "";
IRegistryInterface* g_pRegistry = &s_RegistryDefault;

IRegistryInterface* GetDefaultRegistry()
{
    return &s_RegistryDefault;
}
KeyValues* g_pDeferredRunList = nullptr;
KeyValues* g_pUninstallMarkers = nullptr;
char g_szAppLanguage[32] = "";
