// The run context: the few process-wide values that the runs of the library
// share. There is no per-call object; the client must not overlap calls, so
// nothing here is locked.
#pragma once

#include <stdint.h>

#include "installscript/installscript_api.h"

class KeyValues;

// The application of the latest run; failure messages and the default
// run-once keys use it.
extern uint32_t g_nCurrentAppID;

// The install folder of the latest run, cut to 259 characters; the deferred
// run writes its file there.
extern char g_szInstallPath[260];

// Every registry access of a run goes through this interface. It points at the
// library's own default implementation until a host sets another.
extern IRegistryInterface* g_pRegistry;

// The library's own registry implementation, the one in force at load.
IRegistryInterface* GetDefaultRegistry();

// Executables put aside for the elevated run: a tree named "Run Process", or
// null. It lives until the deferred run writes it out.
extern KeyValues* g_pDeferredRunList;

// The run-once markers of the uninstall executables in that list, which the
// service records like any other: a tree named "Uninstall Markers" whose
// blocks each hold a "HasRunKey" and an "IsSet", or null. It travels with
// the list: it survives a declined or failed launch as the list does, goes
// with the service launched on the list, and its markers are removed once
// that service has ended, so an uninstall leaves no record of its own
// programs behind (deferred.cpp).
extern KeyValues* g_pUninstallMarkers;

// The client's language for the current application, as a short name.
extern char g_szAppLanguage[32];
