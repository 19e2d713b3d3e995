// Thread identity, pausing and sleeping, and the slow path of the fast mutex.

#include "platform/brendo/threadtools.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <time.h>
#endif

uint32_t ThreadGetCurrentId()
{
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    // Numbers are handed out once per thread, from 1 upwards; 0 stays the
    // fast mutex's "nobody" and is skipped should the counter ever wrap.
    static std::atomic<uint32_t> s_nNextId{1};
    static thread_local uint32_t s_nThreadId = 0;
    if (s_nThreadId == 0)
    {
        uint32_t nId;
        do
        {
            nId = s_nNextId.fetch_add(1, std::memory_order_relaxed);
        } while (nId == 0);
        s_nThreadId = nId;
    }
    return s_nThreadId;
#endif
}

void ThreadPause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#else
    ThreadSleep(0);
#endif
}

void ThreadSleep(unsigned nMilliseconds)
{
#if defined(_WIN32)
    if (nMilliseconds == 0)
        SwitchToThread();
    else
        Sleep(nMilliseconds);
#else
    if (nMilliseconds == 0)
    {
        sched_yield();
        return;
    }
    struct timespec wait;
    wait.tv_sec = static_cast<time_t>(nMilliseconds / 1000);
    wait.tv_nsec = static_cast<long>(nMilliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0)
    {
        // Interrupted by a signal: sleep the rest.
    }
#endif
}

// Tries spent pausing before the waiter starts giving up its time slice, and
// yields before it sleeps a whole millisecond per try, so a lock held for long
// (a big parse) does not keep a processor busy.
static const int k_nSpinTries = 1000;
static const int k_nYieldTries = 200;

void CThreadFastMutex::Lock(uint32_t threadID, unsigned nSpinSleepTime)
{
    int nTries = 0;
    for (;;)
    {
        uint32_t expected = 0;
        if (m_ownerID.load(std::memory_order_relaxed) == 0 &&
            m_ownerID.compare_exchange_weak(expected, threadID, std::memory_order_acquire))
        {
            break;
        }

        if (nTries < k_nSpinTries)
            ThreadPause();
        else if (nTries < k_nSpinTries + k_nYieldTries)
            ThreadSleep(nSpinSleepTime);
        else
            ThreadSleep(nSpinSleepTime ? nSpinSleepTime : 1);
        if (nTries < k_nSpinTries + k_nYieldTries)
            ++nTries;
    }
    m_depth = 1;
}
