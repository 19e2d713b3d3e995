// Script variables: %INSTALLDIR%, %ROOTDRIVE%, the known folders, %KORVADIR%
// and %KORVAID%, published as environment variables of the process at the
// start of every script run.
#pragma once

#include <stdint.h>

void SetupScriptVariables(const char* pchInstallPath);

// Whether a name (in any letter case) is one of the variables
// SetupScriptVariables publishes.
bool IsScriptVariableName(const char* pchName);

// Expands the %NAME% references of a script value into a buffer of cchOut
// characters. False, with the buffer empty, when the expansion fails or the
// whole result does not fit: a cut path, key or command names something else,
// so callers never act on one.
bool ExpandScriptValue(const char* pchValue, char* pchOut, uint32_t cchOut);
