// Script variables.
//
// Placeholder: publishes nothing and keeps no install folder copy. It waits for
// the script variables (and the registry layer and client connection they
// read).

#include "installscript/variables.h"

void SetupScriptVariables(const char*)
{
}
