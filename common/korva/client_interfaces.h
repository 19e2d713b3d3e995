// The running client's interfaces, as its library lays them out: the library
// enters it through the exported CreateInterface and calls the operations
// below through their virtual tables. The order of the operations in each
// interface is part of that agreement; the Reserved operations hold the
// places of operations this library never calls.
#pragma once

#include <stdint.h>

// A pipe the engine opened for this process, and a user attached through it.
// 0 is no handle.
typedef int32_t HKorvaPipe;
typedef int32_t HKorvaUser;

// The name CreateInterface is asked for.
#define CLIENTENGINE_INTERFACE_VERSION "CLIENTENGINE_INTERFACE_VERSION001"

// The client library's entry point: the interface of that version, or null.
// pReturnCode may be null.
typedef void* (*CreateInterfaceFn)(const char* pchVersion, int* pReturnCode);

// Interfaces that are obtained and held, and not called.
class IClientFriends;
class IClientUtils;
class IClientBilling;
class IClientMatchmaking;
class IClientApps;
class IClientMatchmakingServers;
class IClientUserStats;
class IClientRemoteStorage;
class IClientUserItems;
class IClientGameServerItems;

// The signed-in user.
class IClientUser
{
public:
    virtual HKorvaPipe GetHKorvaPipe() = 0;
    virtual bool BLoggedOn() = 0;
    // The signed-in user's 64-bit account ID.
    virtual uint64_t GetAccountID() = 0;
};

// The client's engine: pipes, users and the interfaces of a user.
class IClientEngine
{
public:
    // A new pipe for this process; 0 when none could be opened.
    virtual HKorvaPipe OpenPipe() = 0;
    // Closes a pipe that OpenPipe gave.
    virtual bool ClosePipe(HKorvaPipe hPipe) = 0;
    virtual bool Reserved_BReleasePipe(HKorvaPipe hPipe) = 0;
    // The signed-in user, attached through the pipe; 0 when nobody is.
    virtual HKorvaUser AttachGlobalUser(HKorvaPipe hPipe) = 0;
    virtual HKorvaUser Reserved_CreateLocalUser(HKorvaPipe* phPipe) = 0;
    // Lets go of a user that AttachGlobalUser gave.
    virtual void DetachUser(HKorvaPipe hPipe, HKorvaUser hUser) = 0;
    virtual bool Reserved_IsValidHKorvaPipe(HKorvaPipe hPipe) = 0;

    // The interfaces of a user on a pipe; pchVersion names the version asked for.
    virtual IClientUser* GetIClientUser(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientFriends* GetIClientFriends(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientUtils* GetIClientUtils(HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientBilling* GetIClientBilling(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientMatchmaking* GetIClientMatchmaking(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientApps* GetIClientApps(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual void* Reserved_GetIClientContentServer(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientMatchmakingServers* GetIClientMatchmakingServers(HKorvaUser hUser, HKorvaPipe hPipe,
                                                                    const char* pchVersion) = 0;
    virtual IClientUserStats* GetIClientUserStats(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientRemoteStorage* GetIClientRemoteStorage(HKorvaUser hUser, HKorvaPipe hPipe,
                                                          const char* pchVersion) = 0;
    virtual IClientUserItems* GetIClientUserItems(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual void* Reserved_GetIClientNetworking(HKorvaUser hUser, HKorvaPipe hPipe, const char* pchVersion) = 0;
    virtual IClientGameServerItems* GetIClientGameServerItems(HKorvaUser hUser, HKorvaPipe hPipe,
                                                              const char* pchVersion) = 0;
};
