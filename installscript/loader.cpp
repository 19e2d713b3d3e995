// Script loading. The file is read whole into a text buffer and parsed into
// the run's tree. The parser names the tree after the file's first top-level
// key and chains any further top-level keys after it; every body looks only
// at the first one.

#include "installscript/loader.h"

#include "cobrel/keyvalues.h"
#include "cobrel/utlbuffer.h"
#include "platform/os/os.h"

KeyValues* CreateScriptTree()
{
    KeyValues* pScript = new KeyValues("InstallScript");
    pScript->SetEscapeSequences(true);
    return pScript;
}

bool LoadInstallScript(const char* pchScriptPath, KeyValues* pScript, bool* pbUnreadable)
{
    if (pbUnreadable)
        *pbUnreadable = false;
    CUtlTextBuffer buf(0, 0, 0);
    if (!pchScriptPath || !ReadFileToBuffer(pchScriptPath, buf, true))
    {
        buf.Purge();
        if (pbUnreadable && pchScriptPath)
            *pbUnreadable = os::GetFileAttributes(pchScriptPath) != os::INVALID_ATTRIBUTES;
        return false;
    }

    // Parse problems name the tree ("InstallScript") as the file; an
    // "#include" loads nothing, since no file system is handed over.
    const bool bResult = pScript->LoadFromBuffer(pScript->GetKeyName(), buf, nullptr, nullptr);
    buf.Purge();
    return bResult;
}
