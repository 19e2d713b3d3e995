// The fast mutex: a recursive lock made of the owner's thread ID and a
// recursion depth. Taking it is one compare-and-exchange when nobody holds it
// and one increment when the caller already does; only a contended lock goes
// to the runtime's slow path, which spins and then sleeps until it owns it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "platform/brendo/dbg.h"
#include "platform/platform.h"

// A non-zero number for the calling thread, fixed for its life.
BRENDO_API uint32_t ThreadGetCurrentId();

// One processor pause inside a spin loop.
BRENDO_API void ThreadPause();

// Gives up the processor: for the given time, or with 0 only for the rest of
// the time slice.
BRENDO_API void ThreadSleep(unsigned nMilliseconds);

class BRENDO_API CThreadFastMutex
{
public:
    CThreadFastMutex() : m_ownerID(0), m_depth(0)
    {
        const void* p = this;
        Assert((size_t)p % 4 == 0);
    }

    bool TryLock()
    {
        const uint32_t threadID = ThreadGetCurrentId();
        if (m_ownerID.load(std::memory_order_relaxed) == threadID)
        {
            ++m_depth;
            return true;
        }
        uint32_t expected = 0;
        if (m_ownerID.compare_exchange_strong(expected, threadID, std::memory_order_acquire))
        {
            ++m_depth;
            return true;
        }
        return false;
    }

    void Lock()
    {
        if (!TryLock())
        {
            ThreadPause();
            Lock(ThreadGetCurrentId(), 0);
        }
    }

    void Unlock()
    {
        if (--m_depth == 0)
            m_ownerID.exchange(0, std::memory_order_release);
    }

    uint32_t GetOwnerId() const { return m_ownerID.load(std::memory_order_relaxed); }
    int GetDepth() const { return m_depth; }

private:
    // Slow path: returns with the caller as owner and depth 1.
    void Lock(uint32_t threadID, unsigned nSpinSleepTime);

    std::atomic<uint32_t> m_ownerID;
    int m_depth;
};

// A plain spin lock, for data held only briefly by code that never calls out
// while holding it: not recursive, and taking it costs one atomic exchange
// without asking which thread is calling. It needs no construction at run
// time, so a constant-initialised object can use it before any constructor
// of its module has run.
class CThreadSpinLock
{
public:
    constexpr CThreadSpinLock() : m_bLocked(false) {}

    void Lock()
    {
        unsigned nTries = 0;
        for (;;)
        {
            if (!m_bLocked.load(std::memory_order_relaxed) && !m_bLocked.exchange(true, std::memory_order_acquire))
                return;
            if (++nTries < 64)
                ThreadPause();
            else
                ThreadSleep(0);
        }
    }

    void Unlock() { m_bLocked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_bLocked;
};

// Holds a lock for the life of a scope.
template <class MUTEX> class CAutoLockT
{
public:
    explicit CAutoLockT(MUTEX& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CAutoLockT() { m_lock.Unlock(); }
    CAutoLockT(const CAutoLockT&) = delete;
    CAutoLockT& operator=(const CAutoLockT&) = delete;

private:
    MUTEX& m_lock;
};
