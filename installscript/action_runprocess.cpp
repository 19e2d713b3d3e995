// "Run Process" and "Run Process On Uninstall" sections: each entry names
// executables ("process 1", "command 1", ...) to run after install or on
// uninstall. The library never starts them; it puts one item per executable
// into the deferred-run list, which the client's service runs.
//
// Placeholder: puts nothing aside and reports success. It waits for the Run
// Process action.

#include "installscript/actions.h"

bool RunProcessEntry(KeyValues*, IHostFileSystem*, bool)
{
    return true;
}
