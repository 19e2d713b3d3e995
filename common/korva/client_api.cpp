// The client connection.
//
// The running client publishes where its library lies and its process ID in
// the current user's registry. A run that works on a script loads that
// library, creates the client's engine, opens a pipe, attaches the signed-in
// user and obtains the user's interfaces; at the end of the run everything is
// let go again and the library is freed, so the next run finds the client
// anew. A connection that cannot be made is reported and the run goes on
// without it.

#include "common/korva/client_api.h"

#include <string.h>

#include "platform/brendo/dbg.h"
#include "platform/brendo/trace.h"
#include "platform/mortaz/strtools.h"
#include "platform/os/os.h"

// The connection, process-wide; empty at load and after every shutdown.
static os::Module* g_hClientModule = nullptr;
static IClientEngine* g_pClientEngine = nullptr;
static HKorvaPipe g_hPipe = 0;
static HKorvaUser g_hUser = 0;
static IClientUser* g_pClientUser = nullptr;
static IClientFriends* g_pClientFriends = nullptr;
static IClientBilling* g_pClientBilling = nullptr;
static IClientUtils* g_pClientUtils = nullptr;
static IClientMatchmaking* g_pClientMatchmaking = nullptr;
static IClientApps* g_pClientApps = nullptr;
static IClientMatchmakingServers* g_pClientMatchmakingServers = nullptr;
static IClientUserStats* g_pClientUserStats = nullptr;
static IClientRemoteStorage* g_pClientRemoteStorage = nullptr;
static IClientUserItems* g_pClientUserItems = nullptr;
static IClientGameServerItems* g_pClientGameServerItems = nullptr;

// Each step of ClientAPI_Init that can fail reports from a site of its own.
enum
{
    INIT_ENGINE,
    INIT_USER,
    INIT_FRIENDS,
    INIT_BILLING,
    INIT_UTILS,
    INIT_MATCHMAKING,
    INIT_APPS,
    INIT_MATCHMAKING_SERVERS,
    INIT_USER_STATS,
    INIT_REMOTE_STORAGE,
    INIT_USER_ITEMS,
    INIT_GAME_SERVER_ITEMS,
    INIT_STEP_COUNT
};
static unsigned char g_rgfInitAssertFlags[INIT_STEP_COUNT];

// Where the running client publishes itself.
static const char* const ACTIVE_PROCESS_KEY = "Software\\Nimbel\\Korva\\ActiveProcess";

// The two reads of the client's published values go straight to the
// registry, not through the registry interface; a host following the run
// sees them in its trace.
static void TraceActiveProcessRead(const char* pchValue, long nResult, const char* pchText)
{
    if (!IsTraceOn())
        return;
    char szKey[128];
    Q_snprintf(szKey, sizeof(szKey), "HKEY_CURRENT_USER\\%s", ACTIVE_PROCESS_KEY);
    if (nResult == os::RESULT_SUCCESS)
        TraceOperation(TRACE_REGISTRY, "RegQueryValueEx", szKey, pchValue, true, "%s", pchText);
    else
        TraceOperation(TRACE_REGISTRY, "RegQueryValueEx", szKey, pchValue, false, "failed: error %ld", nResult);
}

IClientEngine* InternalAPI_Init_Internal(os::Module** phModule)
{
    os::Module* hModule = nullptr;

    // The client library's full path, read without a type check into a
    // zeroed buffer.
    char szClientDll[260] = {};
    bool bRunning = false;
    os::RegKey* hKey = nullptr;
    const long nOpened = os::RegOpenKey(os::HIVE_CURRENT_USER, ACTIVE_PROCESS_KEY, &hKey);
    if (nOpened != os::RESULT_SUCCESS)
        TraceActiveProcessRead("KorvaClientDll", nOpened, "");
    if (nOpened == os::RESULT_SUCCESS)
    {
        uint32_t cbClientDll = sizeof(szClientDll);
        // A value that fills the whole buffer without a terminator of its own
        // names no path that fits; it is not read past the buffer, nor cut to
        // a shorter path that may name another library.
        const long nRead = os::RegQueryValueEx(hKey, "KorvaClientDll", nullptr, szClientDll, &cbClientDll);
        TraceActiveProcessRead("KorvaClientDll", nRead, szClientDll);
        if (nRead == os::RESULT_SUCCESS && szClientDll[sizeof(szClientDll) - 1] == '\0')
        {
            // The client's process ID; 0 when it cannot be read.
            uint32_t nProcessID = 0;
            uint32_t cbProcessID = sizeof(nProcessID);
            const long nReadID = os::RegQueryValueEx(hKey, "pid", nullptr, &nProcessID, &cbProcessID);
            if (nReadID != os::RESULT_SUCCESS)
                nProcessID = 0;
            char szProcessID[16];
            Q_snprintf(szProcessID, sizeof(szProcessID), "%u", nProcessID);
            TraceActiveProcessRead("pid", nReadID, szProcessID);

            // A library published by a client that has since exited is not
            // loaded.
            bRunning = os::IsProcessRunning(nProcessID);
        }
        os::RegCloseKey(hKey);
    }

    if (bRunning)
    {
        // The client library's own libraries lie beside it: its folder joins
        // the search path for the length of the load.
        const os::PFNSetDllDirectory pfnSetDllDirectory = os::GetSetDllDirectory();
        if (pfnSetDllDirectory)
        {
            char szClientFolder[260];
            Q_strncpy(szClientFolder, szClientDll, sizeof(szClientFolder));
            char* pchLastSlash = strrchr(szClientFolder, '\\');
            if (pchLastSlash)
            {
                *pchLastSlash = '\0';
                pfnSetDllDirectory(szClientFolder);
            }
        }

        hModule = os::LoadModule(szClientDll);

        if (pfnSetDllDirectory)
            pfnSetDllDirectory(nullptr);
    }

    // A library still held from an earlier attempt that was not shut down is
    // let go, so that its load is not lost. Loads are counted: a second load
    // of the same library gives the same handle, and each load is freed once.
    if (*phModule)
        os::FreeModule(*phModule);
    *phModule = hModule;

    if (!hModule)
        return nullptr;

    // A library without the entry point stays loaded; the shutdown frees it.
    const CreateInterfaceFn pfnCreateInterface =
        reinterpret_cast<CreateInterfaceFn>(os::GetModuleSymbol(hModule, "CreateInterface"));
    if (!pfnCreateInterface)
        return nullptr;
    return static_cast<IClientEngine*>(pfnCreateInterface(CLIENTENGINE_INTERFACE_VERSION, nullptr));
}

// Reports the first step of ClientAPI_Init that yielded nothing, from that
// step's own site, and returns false; true when the step's result is there.
static bool Obtained(const void* pResult, int iStep, const char* pchMessage, unsigned int nLine)
{
    if (pResult)
        return true;

    char szAssert[256];
    Q_snprintf(szAssert, sizeof(szAssert), "Assertion Failed: %s", pchMessage);
    AssertMsgImplementation(szAssert, false, __FILE__, nLine, &g_rgfInitAssertFlags[iStep], false);
    return false;
}

bool ClientAPI_Init()
{
    if (g_pClientEngine)
        return true;

    g_pClientEngine = InternalAPI_Init_Internal(&g_hClientModule);
    if (!Obtained(g_pClientEngine, INIT_ENGINE, "ClientAPI_Init: InternalAPI_Init_Internal returned NULL.\n", __LINE__))
        return false;

    // A pipe or user of 0 is not tested here; the shutdown does not let go of it.
    g_hPipe = g_pClientEngine->OpenPipe();
    g_hUser = g_pClientEngine->AttachGlobalUser(g_hPipe);

    g_pClientUser = g_pClientEngine->GetIClientUser(g_hUser, g_hPipe, nullptr);
    if (!Obtained(g_pClientUser, INIT_USER, "ClientAPI_Init: GetIClientUser returned NULL.\n", __LINE__))
        return false;

    g_pClientFriends = g_pClientEngine->GetIClientFriends(g_hUser, g_hPipe, nullptr);
    if (!Obtained(g_pClientFriends, INIT_FRIENDS, "ClientAPI_Init: GetIClientFriends returned NULL.\n", __LINE__))
        return false;

    g_pClientBilling = g_pClientEngine->GetIClientBilling(g_hUser, g_hPipe, nullptr);
    if (!Obtained(g_pClientBilling, INIT_BILLING, "ClientAPI_Init: GetIClientBilling returned NULL.\n", __LINE__))
        return false;

    g_pClientUtils = g_pClientEngine->GetIClientUtils(g_hPipe, nullptr);
    if (!Obtained(g_pClientUtils, INIT_UTILS, "ClientAPI_Init: GetIClientUtils returned NULL.\n", __LINE__))
        return false;

    g_pClientMatchmaking = g_pClientEngine->GetIClientMatchmaking(g_hUser, g_hPipe, nullptr);
    if (!Obtained(g_pClientMatchmaking, INIT_MATCHMAKING, "ClientAPI_Init: GetIClientMatchmaking returned NULL.\n",
                  __LINE__))
        return false;

    g_pClientApps = g_pClientEngine->GetIClientApps(g_hUser, g_hPipe, nullptr);
    if (!Obtained(g_pClientApps, INIT_APPS, "ClientAPI_Init: GetIClientApps returned NULL.\n", __LINE__))
        return false;

    g_pClientMatchmakingServers = g_pClientEngine->GetIClientMatchmakingServers(
        g_hUser, g_hPipe, "CLIENTMATCHMAKINGSERVERS_INTERFACE_VERSION001");
    if (!Obtained(g_pClientMatchmakingServers, INIT_MATCHMAKING_SERVERS,
                  "ClientAPI_Init: GetIClientMatchmakingServers returned NULL.\n", __LINE__))
        return false;

    g_pClientUserStats = g_pClientEngine->GetIClientUserStats(g_hUser, g_hPipe, "CLIENTUSERSTATS_INTERFACE_VERSION002");
    if (!Obtained(g_pClientUserStats, INIT_USER_STATS, "ClientAPI_Init: GetIClientUserStats returned NULL.\n",
                  __LINE__))
        return false;

    // The client expects the user statistics' version text here as well.
    g_pClientRemoteStorage =
        g_pClientEngine->GetIClientRemoteStorage(g_hUser, g_hPipe, "CLIENTUSERSTATS_INTERFACE_VERSION002");
    if (!Obtained(g_pClientRemoteStorage, INIT_REMOTE_STORAGE,
                  "ClientAPI_InitGlobalInstance: GetIClientRemoteStorage returned NULL.\n", __LINE__))
        return false;

    g_pClientUserItems = g_pClientEngine->GetIClientUserItems(g_hUser, g_hPipe, "CLIENTUSERITEMS_INTERFACE_VERSION001");
    if (!Obtained(g_pClientUserItems, INIT_USER_ITEMS, "ClientAPI_Init: GetIClientUserItems returned NULL.\n",
                  __LINE__))
        return false;

    g_pClientGameServerItems =
        g_pClientEngine->GetIClientGameServerItems(g_hUser, g_hPipe, "CLIENTGAMESERVERITEMS_INTERFACE_VERSION001");
    if (!Obtained(g_pClientGameServerItems, INIT_GAME_SERVER_ITEMS,
                  "ClientAPI_Init: GetIClientGameServerItems returned NULL.\n", __LINE__))
        return false;

    return true;
}

void ClientAPI_Shutdown()
{
    if (g_hPipe && g_hUser)
        g_pClientEngine->DetachUser(g_hPipe, g_hUser);

    g_hUser = 0;
    g_pClientUser = nullptr;

    if (g_hPipe)
        g_pClientEngine->ClosePipe(g_hPipe);

    g_hPipe = 0;
    g_pClientEngine = nullptr;
    g_pClientFriends = nullptr;
    g_pClientBilling = nullptr;
    g_pClientUtils = nullptr;
    g_pClientMatchmaking = nullptr;
    g_pClientApps = nullptr;
    g_pClientMatchmakingServers = nullptr;
    g_pClientUserStats = nullptr;
    g_pClientRemoteStorage = nullptr;
    g_pClientUserItems = nullptr;
    g_pClientGameServerItems = nullptr;

    if (g_hClientModule)
    {
        os::FreeModule(g_hClientModule);
        g_hClientModule = nullptr;
    }
}

IClientUser* GetClientUser()
{
    return g_pClientUser;
}
