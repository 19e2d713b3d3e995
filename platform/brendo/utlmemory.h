// Memory of growable arrays and buffers. Every block comes from g_pMemAlloc,
// tagged with this header's path and the line of the call, so a heap dump
// shows which container a block belongs to.
#pragma once

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/brendo/memalloc.h"

inline void* UtlMemRealloc(void* pMem, size_t nSize)
{
    return g_pMemAlloc->Realloc(pMem, nSize, __FILE__, __LINE__);
}

inline void UtlMemFree(void* pMem)
{
    g_pMemAlloc->Free(pMem, MEMALLOC_KIND_PLAIN);
}

// A growable array of plain values (pointers, numbers, plain structs), moved
// with memcpy and doubling as it fills. Every call that adds returns false
// and leaves the array as it was when memory runs out, or when the array
// would outgrow an int count or the address space: a caller fed a huge input
// refuses it instead of dying.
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
    // The elements in a row; null while nothing was ever added.
    T* Base() { return m_pElements; }
    const T* Base() const { return m_pElements; }

    bool AddToTail(const T& value)
    {
        if (m_nCount == m_nAllocated && !GrowFor(1))
            return false;
        m_pElements[m_nCount++] = value;
        return true;
    }

    // Appends nValues elements copied from pValues.
    bool AddMultipleToTail(const T* pValues, int nValues)
    {
        if (nValues <= 0)
            return true;
        if (m_nAllocated - m_nCount < nValues && !GrowFor(nValues))
            return false;
        memcpy(m_pElements + m_nCount, pValues, sizeof(T) * nValues);
        m_nCount += nValues;
        return true;
    }

    // Inserts before the element at i (at the tail when i is the count); the
    // elements from i on move up by one.
    bool InsertBefore(int i, const T& value)
    {
        if (m_nCount == m_nAllocated && !GrowFor(1))
            return false;
        memmove(m_pElements + i + 1, m_pElements + i, sizeof(T) * (m_nCount - i));
        m_pElements[i] = value;
        ++m_nCount;
        return true;
    }

    // Removes the element at i; those after it move down by one.
    void Remove(int i)
    {
        memmove(m_pElements + i, m_pElements + i + 1, sizeof(T) * (m_nCount - i - 1));
        --m_nCount;
    }

    void RemoveLast() { --m_nCount; }
    T& Tail() { return m_pElements[m_nCount - 1]; }

    // Keeps the first nCount elements (at most the count), and the memory.
    void Truncate(int nCount)
    {
        if (nCount < m_nCount)
            m_nCount = nCount;
    }
    void RemoveAll() { m_nCount = 0; }

    void Purge()
    {
        UtlMemFree(m_pElements);
        m_pElements = nullptr;
        m_nCount = m_nAllocated = 0;
    }

private:
    // Makes room for nMore elements after the count, doubling the block
    // until they fit. False, with nothing changed, when they cannot.
    bool GrowFor(int nMore)
    {
        const size_t nMost = (SIZE_MAX / sizeof(T) < static_cast<size_t>(INT_MAX)) ? SIZE_MAX / sizeof(T) : INT_MAX;
        if (static_cast<size_t>(nMore) > nMost - static_cast<size_t>(m_nCount))
            return false;
        const size_t nNeeded = static_cast<size_t>(m_nCount) + static_cast<size_t>(nMore);
        size_t nNew = m_nAllocated ? static_cast<size_t>(m_nAllocated) : 8;
        while (nNew < nNeeded)
            nNew = nNew > nMost / 2 ? nMost : nNew * 2;
        if (nNew > nMost)
            nNew = nMost;
        T* pNew = static_cast<T*>(UtlMemRealloc(m_pElements, sizeof(T) * nNew));
        if (!pNew)
            return false;
        m_pElements = pNew;
        m_nAllocated = static_cast<int>(nNew);
        return true;
    }

    T* m_pElements;
    int m_nCount;
    int m_nAllocated;
};
