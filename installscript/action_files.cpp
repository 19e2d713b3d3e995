// "Copy Folders", "Copy Files", "Create Folders" and "Delete Files" sections:
// file and folder work on the local file system, once per application. Paths
// use %NAME% references to the script variables.
//
// Placeholder: touches nothing and reports success. It waits for the file and
// folder actions.

#include "installscript/actions.h"

bool CopyFoldersEntry(KeyValues*)
{
    return true;
}

bool CopyFilesEntry(KeyValues*)
{
    return true;
}

bool CreateFoldersEntry(KeyValues*)
{
    return true;
}

bool DeleteFilesEntry(KeyValues*)
{
    return true;
}
