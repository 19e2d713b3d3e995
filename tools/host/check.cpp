// installscript-host check: the checker's findings as the script author reads
// them.

#include "tools/host/check.h"

#include <stdio.h>

#include <vector>

#include "checker/check.h"
#include "cobrel/utlbuffer.h"

int RunScriptCheck(const char* pchScriptPath)
{
    CUtlTextBuffer buf(0, 0, 0);
    if (!ReadFileToBuffer(pchScriptPath, buf, true))
    {
        printf("%s: error: cannot read the file\n", pchScriptPath);
        buf.Purge();
        return 1;
    }
    std::vector<ScriptFinding> findings;
    CheckScriptText(static_cast<const char*>(buf.Data()), buf.TellMaxPut(), &findings);
    buf.Purge();

    int nErrors = 0, nWarnings = 0;
    for (const ScriptFinding& finding : findings)
    {
        printf("%s:%d: %s: %s\n", pchScriptPath, finding.nLine, finding.bError ? "error" : "warning",
               finding.text.c_str());
        ++(finding.bError ? nErrors : nWarnings);
    }
    printf("%s: %d error%s, %d warning%s\n", pchScriptPath, nErrors, nErrors == 1 ? "" : "s", nWarnings,
           nWarnings == 1 ? "" : "s");
    return nErrors ? 1 : 0;
}
