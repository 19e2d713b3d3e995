// installscript-host check: runs the script checker (checker/check.h) over a
// script file and prints its findings.
#pragma once

// How the findings are printed.
enum ECheckFormat
{
    CHECK_FORMAT_TEXT, // one line per finding, "<script>:<line>: error|warning: <text> [<code>]", then a summary
    CHECK_FORMAT_JSON, // one JSON array of objects: file, line, severity, code, message
};

// Checks the script and prints what was found. Returns 0 when no error was
// found (warnings allowed), 1 when one was, the file is no regular file or it
// cannot be read.
int RunScriptCheck(const char* pchScriptPath, ECheckFormat eFormat);
