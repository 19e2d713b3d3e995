// Script loading: the script file is read whole and parsed into the tree that
// the entry point created for the run.
#pragma once

class KeyValues;

// A new, empty script tree: named "InstallScript", with backslash escapes in
// quoted text decoded.
KeyValues* CreateScriptTree();

// Reads the script file into the tree; false when the file cannot be read, in
// which case the tree stays empty. *pbUnreadable (when given) tells a script
// that is there but could not be read (locked, a read that failed, a folder)
// from one that does not exist: a missing script has nothing to do, an
// unreadable one is a run that could not do its work.
bool LoadInstallScript(const char* pchScriptPath, KeyValues* pScript, bool* pbUnreadable = nullptr);
