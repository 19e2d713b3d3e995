// The connection to the running client: opened at the start of every script
// run and closed at its end. The library uses one thing of it, the signed-in
// user's account ID.
#pragma once

#include <stdint.h>

class IClientUser
{
public:
    // The signed-in user's 64-bit account ID.
    virtual uint64_t GetAccountID() = 0;
};

// Opens the connection; callers go on whatever it returns.
bool ClientAPI_Init();
// Closes the connection and frees the client library.
void ClientAPI_Shutdown();
// The signed-in user, or null when the connection did not get that far.
IClientUser* GetClientUser();
