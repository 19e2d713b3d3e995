// Where the tests find the built library: beside the test program, under the
// file name of the build's system (libinstallscript.so, installscript.dll).
#pragma once

#include <string>

#include "platform/os/os.h"

// The built library's full path; empty when the program's folder is unknown.
inline std::string BuiltLibraryPath()
{
    char szFolder[260];
    char szName[64];
    if (!os::GetExecutableFolder(szFolder, sizeof(szFolder)))
        return std::string();
    os::FormatModuleFileName("installscript", szName, sizeof(szName));
    return std::string(szFolder) + "/" + szName;
}
