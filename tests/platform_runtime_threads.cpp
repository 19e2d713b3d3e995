// Thread identity and the fast mutex.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/brendo/threadtools.h"

TEST(RuntimeThreads, IdsAreNonZeroStableAndDistinct)
{
    const uint32_t nMine = ThreadGetCurrentId();
    EXPECT_NE(nMine, 0u);
    EXPECT_EQ(ThreadGetCurrentId(), nMine);

    uint32_t nOther[2] = {};
    std::thread t0([&] { nOther[0] = ThreadGetCurrentId(); });
    std::thread t1([&] { nOther[1] = ThreadGetCurrentId(); });
    t0.join();
    t1.join();
    EXPECT_NE(nOther[0], 0u);
    EXPECT_NE(nOther[1], 0u);
    EXPECT_NE(nOther[0], nMine);
    EXPECT_NE(nOther[1], nMine);
    EXPECT_NE(nOther[0], nOther[1]);
}

TEST(RuntimeThreads, FastMutexIsRecursive)
{
    CThreadFastMutex mutex;
    EXPECT_EQ(mutex.GetOwnerId(), 0u);
    EXPECT_EQ(mutex.GetDepth(), 0);

    mutex.Lock();
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_EQ(mutex.GetOwnerId(), ThreadGetCurrentId());
    EXPECT_EQ(mutex.GetDepth(), 3);

    // Another thread cannot take it while it is held at any depth.
    mutex.Unlock();
    mutex.Unlock();
    bool bOtherGotIt = true;
    std::thread([&] { bOtherGotIt = mutex.TryLock(); }).join();
    EXPECT_FALSE(bOtherGotIt);
    EXPECT_EQ(mutex.GetDepth(), 1);

    mutex.Unlock();
    EXPECT_EQ(mutex.GetOwnerId(), 0u);
    EXPECT_EQ(mutex.GetDepth(), 0);
    std::thread(
        [&]
        {
            bOtherGotIt = mutex.TryLock();
            if (bOtherGotIt)
                mutex.Unlock();
        })
        .join();
    EXPECT_TRUE(bOtherGotIt);
}

TEST(RuntimeThreads, ContendedFastMutexKeepsACounterExact)
{
    CThreadFastMutex mutex;
    long nCounter = 0; // deliberately not atomic: only the mutex protects it
    std::atomic<bool> bGo{false};
    const int nIncrements = 200000;
    auto work = [&]
    {
        while (!bGo.load())
            ThreadPause();
        for (int i = 0; i < nIncrements; ++i)
        {
            CAutoLockT<CThreadFastMutex> outer(mutex);
            // Recursive entry on the hot path as the parser does it.
            CAutoLockT<CThreadFastMutex> inner(mutex);
            ++nCounter;
        }
    };
    std::thread t1(work);
    std::thread t2(work);
    bGo = true;
    work();
    t1.join();
    t2.join();
    EXPECT_EQ(nCounter, 3L * nIncrements);
    EXPECT_EQ(mutex.GetOwnerId(), 0u);
}

TEST(RuntimeThreads, WaiterGetsALockHeldForLong)
{
    // A holder that keeps the lock longer than the spinning phase lasts makes
    // the waiter yield and sleep; it must still get the lock afterwards.
    CThreadFastMutex mutex;
    mutex.Lock();
    std::atomic<bool> bWaiting{false};
    std::atomic<bool> bGotIt{false};
    std::thread waiter(
        [&]
        {
            bWaiting = true;
            mutex.Lock();
            bGotIt = true;
            EXPECT_EQ(mutex.GetDepth(), 1);
            mutex.Unlock();
        });
    while (!bWaiting)
        ThreadPause();
    ThreadSleep(50);
    EXPECT_FALSE(bGotIt.load());
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(bGotIt.load());
    EXPECT_EQ(mutex.GetOwnerId(), 0u);
}
