// Run-once markers. Entries of the file, folder and process sections are
// carried out once per application: a REG_DWORD named after the entry, under
// the entry's "HasRunKey" (by default Software\Nimbel\Korva\Apps\<appID>),
// records that the entry has been done. A marker holding a smaller number than
// the entry's "MinimumHasRunValue" does not count.
//
// Placeholder: no marker is ever found, recording and removing report success.
// It waits for run-once tracking.

#include "installscript/actions.h"

bool IsRunOnceSet(const char*, const char*, int)
{
    return false;
}

bool SetRunOnce(const char*, const char*, int)
{
    return true;
}

bool ClearRunOnce(const char*, const char*)
{
    return true;
}
