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
// does no harm by itself.
struct ScriptFinding
{
    int nLine; // 1-based line of the script
    bool bError;
    std::string text;
    bool bParse = false; // reported by the parser itself: the text does not parse cleanly
};

// Parses the script text and checks it; the findings come in line order.
void CheckScriptText(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings);

// Only parses the script text: the parser's own reports, in the order made
// (all of them bParse).
void CheckScriptParse(const char* pchText, int cchText, std::vector<ScriptFinding>* pFindings);
