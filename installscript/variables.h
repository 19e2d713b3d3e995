// Script variables: %INSTALLDIR%, %ROOTDRIVE%, the known folders, %KORVADIR%
// and %KORVAID%, published as environment variables of the process at the
// start of every script run.
#pragma once

void SetupScriptVariables(const char* pchInstallPath);
