// The registry store's own calls beyond the registry's (POSIX only): a fold
// of its journal on demand, and the table of file calls through which it
// reads and changes its files, which a test replaces to record what a write
// does to the files and when each part of it reaches the disk.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace os
{

// The calls the store makes on its files: the store file, its journal, the
// new store written beside it and their folder (opened to flush it). Reads
// and writes name their offset. The lock file and the look-ups (the status
// of a file, a folder's listing, a link's target) call the system directly.
struct RegistryStoreFileCalls
{
    int (*pfnOpen)(const char* pchPath, int nFlags, mode_t nMode);
    ssize_t (*pfnRead)(int fd, void* pBuffer, size_t cub, off_t nOffset);
    ssize_t (*pfnWrite)(int fd, const void* pBuffer, size_t cub, off_t nOffset);
    int (*pfnTruncate)(int fd, off_t cub);
    int (*pfnSync)(int fd);
    int (*pfnClose)(int fd);
    int (*pfnRename)(const char* pchFrom, const char* pchTo);
    int (*pfnUnlink)(const char* pchPath);
};

// Routes the store's file calls through a table of the caller's (kept, not
// copied); null puts the system's calls back.
void SetRegistryStoreFileCalls(const RegistryStoreFileCalls* pCalls);

// Folds the journal into the store: the store file is written anew with
// every change, as a registry editor can import it alone, and the journal
// then holds nothing that the store lacks. Nothing is written when the store
// file holds everything already. A result of the registry calls
// (RESULT_SUCCESS, or why the store could not be read or written).
long FoldRegistryStore();

} // namespace os
