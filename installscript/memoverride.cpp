// The library's C++ heap goes to the process allocator g_pMemAlloc, like every
// other block of the library. Allocations are tagged with the library's own
// file name when the allocator asks for tags.

#include <exception>
#include <new>

#include "platform/brendo/memalloc.h"

#ifndef KORVA_MODULE_FILE_NAME
#define KORVA_MODULE_FILE_NAME "installscript"
#endif

static void* AllocObject(size_t nSize)
{
    if (nSize == 0)
        nSize = 1;
    if (g_pMemAlloc->ShouldTagAllocations())
        return g_pMemAlloc->Alloc(nSize, KORVA_MODULE_FILE_NAME, 0, MEMALLOC_KIND_OBJECT);
    return g_pMemAlloc->Alloc(nSize);
}

void* operator new(size_t nSize)
{
    void* pMem = AllocObject(nSize);
    if (!pMem)
        std::terminate(); // the library is built without exceptions
    return pMem;
}

void* operator new[](size_t nSize)
{
    return operator new(nSize);
}

void* operator new(size_t nSize, const std::nothrow_t&) noexcept
{
    return AllocObject(nSize);
}

void* operator new[](size_t nSize, const std::nothrow_t&) noexcept
{
    return AllocObject(nSize);
}

void operator delete(void* pMem) noexcept
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_OBJECT);
}

void operator delete[](void* pMem) noexcept
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_OBJECT);
}

void operator delete(void* pMem, size_t) noexcept
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_OBJECT);
}

void operator delete[](void* pMem, size_t) noexcept
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_OBJECT);
}

void operator delete(void* pMem, const std::nothrow_t&) noexcept
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_OBJECT);
}

void operator delete[](void* pMem, const std::nothrow_t&) noexcept
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_OBJECT);
}
