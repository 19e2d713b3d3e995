// The connection to the running client: opened at the start of every script
// run and closed at its end. The library uses one thing of it, the signed-in
// user's account ID.
#pragma once

#include "common/korva/client_interfaces.h"

namespace os
{
struct Module;
}

// Opens the connection: finds the running client's library through the
// registry, loads it, creates its engine and obtains the user's interfaces.
// True when every interface was obtained or the connection was already open;
// a failure is reported and what was obtained before it stays. Callers go on
// whatever it returns.
bool ClientAPI_Init();

// Closes the connection, lets go of the user and the pipe and frees the
// client library. Without a connection it calls nothing.
void ClientAPI_Shutdown();

// The signed-in user, or null when the connection did not get that far.
IClientUser* GetClientUser();

// Loads the client library that the running client published and creates its
// engine. *phModule gets the loaded library, which stays loaded (until the
// shutdown) even when it yields no engine; null when the client does not run
// or its library cannot be loaded.
IClientEngine* InternalAPI_Init_Internal(os::Module** phModule);
