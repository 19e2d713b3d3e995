// The test client library: an engine and a user that do what the client
// connection relies on and record every call, in the interfaces' layout.

#include "tests/testclient/testclient.h"

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "common/korva/client_interfaces.h"
#include "platform/platform.h"

// Fresh at every load of the library: the tests see whether it was unloaded.
static TestClientControl_t s_control = {0, 7, 3, 0, {}, 0, {}};

// Counts a call and logs it; the log entry, or null once the log is full.
static TestClientCall_t* Record(int eCall, HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion)
{
    // The count grows even when the log is full, so rgnCalls stays exact past the log's 64
    // entries.
    s_control.rgnCalls[eCall]++;
    // From the 65th call on there is no entry, and the caller gets null.
    if (s_control.nLog >= static_cast<int>(sizeof(s_control.rgLog) / sizeof(s_control.rgLog[0])))
        return nullptr;
    TestClientCall_t& call = s_control.rgLog[s_control.nLog++];
    // Zeroed, so the fields this call does not take read as 0 and szVersion ends in a terminator.
    memset(&call, 0, sizeof(call));
    call.eCall = eCall;
    call.hUser = hUser;
    call.hPipe = hPipe;
    call.bVersion = pchVersion != nullptr;
    if (pchVersion)
        strncpy(call.szVersion, pchVersion, sizeof(call.szVersion) - 1);
    return &call;
}

// The step of each kind of call that may be told to yield null.
static int StepOf(int eCall)
{
    // Steps follow the order of the control block's comment, not the enum's: Billing is 4 and
    // Utils 5 though Utils comes first in ETestClientCall. The callers pass only kinds that have a
    // step, so an nNullAtStep of 0 matches none of them.
    switch (eCall)
    {
        case TESTCLIENT_CREATE_INTERFACE:
            return 1;
        case TESTCLIENT_GET_USER:
            return 2;
        case TESTCLIENT_GET_FRIENDS:
            return 3;
        case TESTCLIENT_GET_BILLING:
            return 4;
        case TESTCLIENT_GET_UTILS:
            return 5;
        case TESTCLIENT_GET_MATCHMAKING:
            return 6;
        case TESTCLIENT_GET_APPS:
            return 7;
        case TESTCLIENT_GET_MATCHMAKING_SERVERS:
            return 8;
        case TESTCLIENT_GET_USER_STATS:
            return 9;
        case TESTCLIENT_GET_REMOTE_STORAGE:
            return 10;
        case TESTCLIENT_GET_USER_ITEMS:
            return 11;
        case TESTCLIENT_GET_GAME_SERVER_ITEMS:
            return 12;
        default:
            return 0;
    }
}

// Interfaces nobody calls: one distinct object per kind.
static char s_rgInterfaceObjects[TESTCLIENT_CALL_COUNT];

// Records the call before choosing the answer, so a step told to yield null still appears in the
// log and the counts. The answer is the address of this kind's own byte in s_rgInterfaceObjects,
// which nothing here reads through: it only gives each kind a distinct non-null pointer that tests
// can compare.
template <class T> static T* Interface(int eCall, HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion)
{
    Record(eCall, hUser, hPipe, pchVersion);
    if (s_control.nNullAtStep == StepOf(eCall))
        return nullptr;
    return reinterpret_cast<T*>(&s_rgInterfaceObjects[eCall]);
}

// Answers from the control block: the pipe handle and account ID the test set, and always logged
// on. GetHKorvaPipe and BLoggedOn are logged as reserved, so a test sees whether the connection
// calls them.
class CTestClientUser : public IClientUser
{
public:
    HKorvaPipe GetHKorvaPipe() override
    {
        Record(TESTCLIENT_RESERVED, 0, 0, nullptr);
        return s_control.hPipe;
    }
    bool BLoggedOn() override
    {
        Record(TESTCLIENT_RESERVED, 0, 0, nullptr);
        return true;
    }
    uint64_t GetAccountID() override
    {
        Record(TESTCLIENT_GET_ACCOUNT_ID, 0, 0, nullptr);
        return s_control.ulAccountID;
    }
};

class CTestClientEngine : public IClientEngine
{
public:
    // No pipe is really opened; every call gives the same handle from the control block.
    HKorvaPipe OpenPipe() override
    {
        Record(TESTCLIENT_OPEN_PIPE, 0, 0, nullptr);
        return s_control.hPipe;
    }
    bool ClosePipe(HKorvaPipe hPipe) override
    {
        Record(TESTCLIENT_CLOSE_PIPE, 0, hPipe, nullptr);
        // A client slow to close its pipe: the run's call returns this much
        // later, well after a service it launched may have ended. Steered by
        // the environment, for hosts that load the library in a process of
        // their own.
        const char* pchDelay = getenv("KORVA_TESTCLIENT_CLOSE_DELAY_MS");
        // Read at every close through atoi: "250" delays 250 ms, and text that is no number gives
        // 0, so no delay.
        if (pchDelay)
            std::this_thread::sleep_for(std::chrono::milliseconds(atoi(pchDelay)));
        return true;
    }
    bool Reserved_BReleasePipe(HKorvaPipe hPipe) override
    {
        Record(TESTCLIENT_RESERVED, 0, hPipe, nullptr);
        return true;
    }
    HKorvaUser AttachGlobalUser(HKorvaPipe hPipe) override
    {
        Record(TESTCLIENT_ATTACH_GLOBAL_USER, 0, hPipe, nullptr);
        return s_control.hUser;
    }
    HKorvaUser Reserved_CreateLocalUser(HKorvaPipe*) override
    {
        Record(TESTCLIENT_RESERVED, 0, 0, nullptr);
        return 0;
    }
    void DetachUser(HKorvaPipe hPipe, HKorvaUser hUser) override
    {
        Record(TESTCLIENT_DETACH_USER, hUser, hPipe, nullptr);
    }
    bool Reserved_IsValidHKorvaPipe(HKorvaPipe hPipe) override
    {
        Record(TESTCLIENT_RESERVED, 0, hPipe, nullptr);
        return true;
    }

    // Unlike the getters built on Interface, this one returns the engine's own m_user, a real
    // object whose calls are recorded in turn.
    IClientUser* GetIClientUser(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        Record(TESTCLIENT_GET_USER, hUser, hPipe, pchVersion);
        if (s_control.nNullAtStep == StepOf(TESTCLIENT_GET_USER))
            return nullptr;
        return &m_user;
    }
    IClientFriends* GetIClientFriends(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientFriends>(TESTCLIENT_GET_FRIENDS, hUser, hPipe, pchVersion);
    }
    IClientUtils* GetIClientUtils(HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientUtils>(TESTCLIENT_GET_UTILS, 0, hPipe, pchVersion);
    }
    IClientBilling* GetIClientBilling(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientBilling>(TESTCLIENT_GET_BILLING, hUser, hPipe, pchVersion);
    }
    IClientMatchmaking* GetIClientMatchmaking(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientMatchmaking>(TESTCLIENT_GET_MATCHMAKING, hUser, hPipe, pchVersion);
    }
    IClientApps* GetIClientApps(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientApps>(TESTCLIENT_GET_APPS, hUser, hPipe, pchVersion);
    }
    // Reserved getters log their arguments under the reserved kind and yield null whatever
    // nNullAtStep says.
    void* Reserved_GetIClientContentServer(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        Record(TESTCLIENT_RESERVED, hUser, hPipe, pchVersion);
        return nullptr;
    }
    IClientMatchmakingServers* GetIClientMatchmakingServers(HKorvaUser hUser, HKorvaPipe hPipe,
                                                            const char* pchVersion) override
    {
        return Interface<IClientMatchmakingServers>(TESTCLIENT_GET_MATCHMAKING_SERVERS, hUser, hPipe, pchVersion);
    }
    IClientUserStats* GetIClientUserStats(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientUserStats>(TESTCLIENT_GET_USER_STATS, hUser, hPipe, pchVersion);
    }
    IClientRemoteStorage* GetIClientRemoteStorage(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientRemoteStorage>(TESTCLIENT_GET_REMOTE_STORAGE, hUser, hPipe, pchVersion);
    }
    IClientUserItems* GetIClientUserItems(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        return Interface<IClientUserItems>(TESTCLIENT_GET_USER_ITEMS, hUser, hPipe, pchVersion);
    }
    void* Reserved_GetIClientNetworking(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) override
    {
        Record(TESTCLIENT_RESERVED, hUser, hPipe, pchVersion);
        return nullptr;
    }
    IClientGameServerItems* GetIClientGameServerItems(HKorvaUser hUser, HKorvaPipe hPipe,
                                                      const char* pchVersion) override
    {
        return Interface<IClientGameServerItems>(TESTCLIENT_GET_GAME_SERVER_ITEMS, hUser, hPipe, pchVersion);
    }

private:
    // Lives as long as the static engine, so the pointer GetIClientUser returns stays valid while
    // the library is loaded.
    CTestClientUser m_user;
};

// The one engine of the library; every CreateInterface that succeeds returns its address.
static CTestClientEngine s_engine;

extern "C" KORVA_DLL_EXPORT void* CreateInterface(const char* pchVersion, int* pReturnCode)
{
    // Recorded before any check, so rejected requests also show in the log.
    TestClientCall_t* pCall = Record(TESTCLIENT_CREATE_INTERFACE, 0, 0, pchVersion);
    // Null once the log is full; the presence of the return-code pointer then goes unrecorded.
    if (pCall)
        pCall->bReturnCode = pReturnCode != nullptr;
    // The forced null comes before the version check, so step 1 fails even a correct version.
    if (s_control.nNullAtStep == StepOf(TESTCLIENT_CREATE_INTERFACE))
        return nullptr;
    // A null version or any other version yields null; pReturnCode is left untouched in every
    // case.
    if (!pchVersion || strcmp(pchVersion, CLIENTENGINE_INTERFACE_VERSION) != 0)
        return nullptr;
    // Converted to the engine's interface first, so the void pointer converts back to
    // IClientEngine* on the caller's side.
    return static_cast<IClientEngine*>(&s_engine);
}

// The tests change and read s_control in place through this pointer; it is the very block the
// engine answers from.
extern "C" KORVA_DLL_EXPORT TestClientControl_t* TestClient_Control()
{
    return &s_control;
}
