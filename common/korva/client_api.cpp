// The client connection.
//
// Placeholder: connects to nothing; there is no client user. It waits for the
// client connection (the registry values the running client publishes, its
// library and its engine interfaces).

#include "common/korva/client_api.h"

bool ClientAPI_Init()
{
    return true;
}

void ClientAPI_Shutdown()
{
}

IClientUser* GetClientUser()
{
    return nullptr;
}
