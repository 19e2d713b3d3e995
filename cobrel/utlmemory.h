// Memory of growable arrays and buffers. Every block comes from g_pMemAlloc,
// tagged with this header's path and the line of the call, so a heap dump
// shows which container a block belongs to.
#pragma once

#include <stddef.h>

#include "platform/brendo/memalloc.h"

inline void* UtlMemRealloc(void* pMem, size_t nSize)
{
    return g_pMemAlloc->Realloc(pMem, nSize, __FILE__, __LINE__);
}

inline void UtlMemFree(void* pMem)
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_PLAIN);
}

// A growable array of plain values (pointers, numbers), doubling as it fills.
template <class T> class CUtlVector
{
public:
    CUtlVector() : m_pElements(nullptr), m_nCount(0), m_nAllocated(0) {}
    ~CUtlVector() { Purge(); }
    CUtlVector(const CUtlVector&) = delete;
    CUtlVector& operator=(const CUtlVector&) = delete;

    int Count() const { return m_nCount; }
    T& operator[](int i) { return m_pElements[i]; }
    const T& operator[](int i) const { return m_pElements[i]; }

    bool AddToTail(const T& value)
    {
        if (m_nCount == m_nAllocated)
        {
            const int nNew = m_nAllocated ? m_nAllocated * 2 : 8;
            T* pNew = static_cast<T*>(UtlMemRealloc(m_pElements, sizeof(T) * nNew));
            if (!pNew)
                return false;
            m_pElements = pNew;
            m_nAllocated = nNew;
        }
        m_pElements[m_nCount++] = value;
        return true;
    }

    void RemoveLast() { --m_nCount; }
    T& Tail() { return m_pElements[m_nCount - 1]; }

    void Purge()
    {
        UtlMemFree(m_pElements);
        m_pElements = nullptr;
        m_nCount = m_nAllocated = 0;
    }

private:
    T* m_pElements;
    int m_nCount;
    int m_nAllocated;
};
