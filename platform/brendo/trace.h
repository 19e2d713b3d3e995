// The operation trace: a host may follow what a run does, one operation at a
// time. The operating-system layer reports each file and folder operation and
// each program or library it starts; the library reports each script entry it
// carried out or undid and what became of its deferred run. Nothing is
// reported, formatted or allocated unless a host has installed a hook: the
// reporters ask IsTraceOn first, which costs one load.
//
// The hook is called on the thread that made the operation, in the order the
// operations were made, with texts that live only for the call.
#pragma once

#include "platform/platform.h"

enum TraceKind_t
{
    TRACE_FILE = 0, // a file or folder operation of the operating-system layer
    TRACE_PROCESS,  // a program or library started, an environment variable set
    TRACE_REGISTRY, // a registry read the library makes outside the registry interface
    TRACE_ENTRY,    // a script entry carried out (install) or undone (uninstall)
    TRACE_DEFERRED, // what became of the deferred run of a call
};

struct TraceEvent_t
{
    TraceKind_t eKind;
    const char* pchOperation; // "CopyFile", "LaunchService", "install", "undo", ...
    const char* pchSubject;   // the first argument: a path, a program, a section
    const char* pchDetail;    // the second argument, or null: a destination, an entry's name
    bool bSucceeded;
    const char* pchResult; // what came back, in words; never null
};

typedef void (*TraceFunc_t)(const TraceEvent_t& event);

// Installs a hook and returns the one it replaces; null stops the trace.
BRENDO_API TraceFunc_t SetTraceFunc(TraceFunc_t pfnTrace);

// Whether a hook is installed; reporters build nothing when it is not.
BRENDO_API bool IsTraceOn();

// Reports one operation to the hook, if any. The result is printf-style; a
// null or empty format stands for "ok" or "failed" by bSucceeded.
BRENDO_API void TraceOperation(TraceKind_t eKind, const char* pchOperation, const char* pchSubject,
                               const char* pchDetail, bool bSucceeded, const char* pchResultFormat, ...);
