// The test client library: a stand-in for the running client's library. It
// exports CreateInterface like the real one and answers with an engine and a
// user that record every call made to them. The tests steer it, and read what
// it recorded, through the control block that TestClient_Control returns.
#pragma once

#include <stdint.h>

// Everything the library can be called for. Reserved is any operation of an
// interface that the connection has no business calling.
enum ETestClientCall
{
    TESTCLIENT_CREATE_INTERFACE,
    TESTCLIENT_OPEN_PIPE,
    TESTCLIENT_CLOSE_PIPE,
    TESTCLIENT_ATTACH_GLOBAL_USER,
    TESTCLIENT_DETACH_USER,
    TESTCLIENT_GET_USER,
    TESTCLIENT_GET_FRIENDS,
    TESTCLIENT_GET_UTILS,
    TESTCLIENT_GET_BILLING,
    TESTCLIENT_GET_MATCHMAKING,
    TESTCLIENT_GET_APPS,
    TESTCLIENT_GET_MATCHMAKING_SERVERS,
    TESTCLIENT_GET_USER_STATS,
    TESTCLIENT_GET_REMOTE_STORAGE,
    TESTCLIENT_GET_USER_ITEMS,
    TESTCLIENT_GET_GAME_SERVER_ITEMS,
    TESTCLIENT_GET_ACCOUNT_ID,
    TESTCLIENT_RESERVED,
    TESTCLIENT_CALL_COUNT
};

// One recorded call with its arguments; fields an operation does not take
// stay 0 (bVersion false when the version text was null).
struct TestClientCall_t
{
    int eCall;
    int32_t hUser;
    int32_t hPipe;
    bool bVersion;
    char szVersion[64];
    bool bReturnCode; // CreateInterface: a return-code pointer was passed
};

struct TestClientControl_t
{
    // What the client answers. nNullAtStep makes one step yield null:
    // 1 CreateInterface, 2 GetIClientUser, 3 GetIClientFriends,
    // 4 GetIClientBilling, 5 GetIClientUtils, 6 GetIClientMatchmaking,
    // 7 GetIClientApps, 8 GetIClientMatchmakingServers,
    // 9 GetIClientUserStats, 10 GetIClientRemoteStorage,
    // 11 GetIClientUserItems, 12 GetIClientGameServerItems; 0 none.
    int nNullAtStep;
    int32_t hPipe;
    int32_t hUser;
    uint64_t ulAccountID;

    // What the client was asked: counts per kind and the calls in order.
    int rgnCalls[TESTCLIENT_CALL_COUNT];
    int nLog;
    TestClientCall_t rgLog[64];
};

// The exported control function.
typedef TestClientControl_t* (*TestClient_Control_t)();

// The library's base file name (see os::FormatModuleFileName).
#define TESTCLIENT_BASE_NAME "korvatestclient"
