// The script checker: reads an install script with the library's own parser
// and reports, by line, what its author most likely got wrong. It changes
// nothing: no registry value is read or written and no file but the script is
// opened. A static library of its own, linked into installscript-host and the
// tests; the installscript library does not contain it.
#pragma once

#include <string>
#include <vector>

// One finding: an error is something that makes an install, an uninstall or a
// text lookup go wrong; a warning is something that is probably not meant but
// does no harm by itself. Each kind of finding has a stable code (its list is
// docs/checker.md).
struct ScriptFinding
{
    int nLine; // 1-based line of the script; 0 for the file as a whole
    bool bError;
    const char* pchCode; // stable, lower case with hyphens: "unknown-section"
    std::string text;
    bool bParse = false; // reported by the parser itself: the text does not parse cleanly
};

// Parses the script text and checks it; the findings come in line order.
void CheckScriptText(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings);

// Only parses the script text: the parser's own reports, in the order made
// (all of them bParse).
void CheckScriptParse(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings);

// Reads the script file and checks it. A path that is not a regular file (a
// folder, a pipe, a device) or that cannot be read gives one error for the
// file as a whole (line 0) and no text is checked.
void CheckScriptFile(const char* pchScriptPath, std::vector<ScriptFinding>* pFindings);
