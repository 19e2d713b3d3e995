// Requirement blocks of a "Run Process" entry: "Requirement_OS" (operating
// system name, 64-bit Windows, the Vista update) and "Requirement_CPU"
// (processor identification, physical processors). The entry's executables are
// put aside only when every block matches the machine.
//
// Placeholder: every entry meets its requirements. It waits for the
// requirements check.

#include "installscript/actions.h"

bool MeetsRequirements(KeyValues*)
{
    return true;
}
