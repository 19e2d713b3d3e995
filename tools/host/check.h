// installscript-host check: runs the script checker (checker/check.h) over a
// script file and prints its findings.
#pragma once

// Prints one line per finding, "<script>:<line>: error|warning: <text>", then
// a summary line. Returns 0 when no error was found (warnings allowed), 1 when
// one was or the file cannot be read.
int RunScriptCheck(const char* pchScriptPath);
