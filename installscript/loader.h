// Script loading: the script file is read whole and parsed into the tree that
// the entry point created for the run.
#pragma once

class KeyValues;

// A new, empty script tree: named "InstallScript", with backslash escapes in
// quoted text decoded.
KeyValues* CreateScriptTree();

// Reads the script file into the tree; false when the file cannot be read, in
// which case the tree stays empty.
bool LoadInstallScript(const char* pchScriptPath, KeyValues* pScript);
