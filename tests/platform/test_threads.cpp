#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/guid.h"
#include "platform/threads.h"

using namespace vq::platform;

namespace {

// Polls until `done` holds or `boundMs` passes; the bound is generous so a
// loaded machine does not fail the test, the poll keeps it quick elsewhere.
template <class Done>
bool eventually(Done done, int boundMs = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        sleepMs(2);
    }
    return true;
}

// True once the thread is blocked in the kernel's futex call, as the kernel
// reports it in /proc.
bool sleepsOnAFutex(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return in >> number && number == SYS_futex;
}

TEST(Event, AutoResetReleasesExactlyOneWaiter) {
    Event ev(false, false);
    std::atomic<int> woken{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::make_unique<Thread>());
        ASSERT_TRUE(waiters.back()->start([&] {
            if (ev.wait(60000))
                ++woken;
        }));
    }
    // Each set releases one waiter, whether or not every waiter has reached
    // its wait yet: an unconsumed set stays signalled until one wait takes it.
    bool allThrough = true;
    for (int released = 1; released <= 3 && allThrough; ++released) {
        ev.set();
        allThrough = eventually([&] { return woken.load() >= released; });
        EXPECT_TRUE(allThrough) << "set " << released << " released no waiter";
    }
    if (allThrough) {
        // Three sets, three waiters through: the fourth is still held.
        sleepMs(300);
        EXPECT_EQ(woken.load(), 3);
        ev.set();
    } else {
        for (int i = 0; i < 4; ++i)
            ev.set();
    }
    for (auto& w : waiters)
        w->join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(Event, AutoResetStaysSetUntilOneWaitConsumesIt) {
    Event ev(false, false);
    EXPECT_FALSE(ev.wait(0));
    ev.set();
    ev.set();  // setting twice still releases one wait
    EXPECT_TRUE(ev.wait(0));
    EXPECT_FALSE(ev.wait(10));
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset) {
    Event ev(true, false);
    std::atomic<int> woken{0};
    std::atomic<int> tids[3] = {0, 0, 0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<Thread>());
        ASSERT_TRUE(waiters.back()->start([&, i] {
            tids[i] = static_cast<int>(::syscall(SYS_gettid));
            if (ev.wait(60000))
                ++woken;
        }));
    }
    // The set comes while every waiter sleeps, so each must be woken by it,
    // long before its own limit.
    EXPECT_TRUE(eventually([&] {
        for (const auto& tid : tids)
            if (tid.load() == 0 || !sleepsOnAFutex(tid.load()))
                return false;
        return true;
    }));
    ev.set();
    EXPECT_TRUE(eventually([&] { return woken.load() == 3; })) << woken.load() << " of 3 waiters released";
    for (auto& w : waiters)
        w->join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_TRUE(ev.wait(0));
    ev.reset();
    EXPECT_FALSE(ev.wait(0));
    Event initially(true, true);
    EXPECT_TRUE(initially.wait(0));
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CriticalSection cs(2000);
    cs.enter();
    cs.enter();  // the owner may enter again
    std::atomic<bool> otherGotIn{false};
    Thread other;
    other.start([&] {
        otherGotIn = cs.tryEnter();
        if (otherGotIn)
            cs.leave();
    });
    other.join();
    EXPECT_FALSE(otherGotIn.load());
    cs.leave();
    Thread second;
    second.start([&] {
        otherGotIn = cs.tryEnter();
        if (otherGotIn)
            cs.leave();
    });
    second.join();
    EXPECT_FALSE(otherGotIn.load()) << "still held once";
    cs.leave();
    Thread third;
    third.start([&] {
        ScopedLock lock(cs);
        otherGotIn = true;
    });
    third.join();
    EXPECT_TRUE(otherGotIn.load());
}

TEST(CriticalSection, ExcludesUnderContentionWithAndWithoutSpinning) {
    for (const int spins : {0, 2000}) {
        CriticalSection cs(spins);
        int64_t count = 0;  // plain: only the lock keeps the increments whole
        std::vector<std::unique_ptr<Thread>> threads;
        for (int t = 0; t < 8; ++t) {
            threads.push_back(std::make_unique<Thread>());
            ASSERT_TRUE(threads.back()->start([&] {
                for (int i = 0; i < 20000; ++i) {
                    ScopedLock lock(cs);
                    count = count + 1;
                }
            }));
        }
        for (auto& t : threads)
            t->join();
        EXPECT_EQ(count, 8 * 20000) << "spin count " << spins;
    }
}

TEST(Condition, WakesAWaiterWhenTheStateChangesAndTimesOutOtherwise) {
    Condition changed;
    std::atomic<bool> ready{false};
    std::atomic<int> result{-1};
    std::atomic<int> waiterTid{0};
    Thread waiter;
    ASSERT_TRUE(waiter.start([&] {
        waiterTid = static_cast<int>(::syscall(SYS_gettid));
        result = changed.waitFor([&] { return ready.load(); }, 60000) ? 1 : 0;
    }));
    // The change comes while the waiter sleeps, so only the wake-up can end its wait early.
    EXPECT_TRUE(eventually([&] { return waiterTid.load() != 0 && sleepsOnAFutex(waiterTid.load()); }));
    ready = true;
    changed.notifyAll();
    EXPECT_TRUE(eventually([&] { return result.load() != -1; }));
    waiter.join();
    EXPECT_EQ(result.load(), 1);

    EXPECT_FALSE(changed.waitFor([] { return false; }, 30));
}

// A change that leaves the waiter's condition false does not end its wait.
TEST(Condition, AChangeThatLeavesTheConditionFalseKeepsTheWaiterWaiting) {
    Condition changed;
    std::atomic<int> count{0};
    std::atomic<int> looks{0};
    std::atomic<int> result{-1};
    std::atomic<int> waiterTid{0};
    Thread waiter;
    ASSERT_TRUE(waiter.start([&] {
        waiterTid = static_cast<int>(::syscall(SYS_gettid));
        result = changed.waitFor([&] { ++looks; return count.load() >= 2; }, 60000) ? 1 : 0;
    }));
    auto asleepAfterLook = [&](int look) {
        return looks.load() >= look && (result.load() != -1 || sleepsOnAFutex(waiterTid.load()));
    };
    ASSERT_TRUE(eventually([&] { return asleepAfterLook(1); }));
    count = 1;
    changed.notifyAll();
    // Woken, the waiter looks again, finds the count short and goes back to sleep.
    ASSERT_TRUE(eventually([&] { return asleepAfterLook(2); }));
    EXPECT_EQ(result.load(), -1) << "the wait ended on a change that left its condition false";
    count = 2;
    changed.notifyAll();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}

// The state changes (and is announced) after the waiter has tested it but
// before it sleeps; the waiter must see the announcement instead of sleeping
// until its time-out.
TEST(Condition, AChangeBetweenTheTestAndTheSleepIsNotLost) {
    Condition changed;
    bool state = false;
    int tests = 0;
    auto ready = [&] {
        ++tests;
        if (tests == 1) {
            state = true;
            changed.notifyAll();
            return false;
        }
        return state;
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(changed.waitFor(ready, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "slept until the time-out";
}

TEST(Interlocked, CountsFromManyThreads) {
    int32_t count = 0;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(std::make_unique<Thread>());
        threads.back()->start([&] {
            for (int i = 0; i < 10000; ++i) {
                interlockedIncrement(&count);
                interlockedIncrement(&count);
                interlockedDecrement(&count);
            }
        });
    }
    for (auto& t : threads)
        t->join();
    EXPECT_EQ(count, 80000);
    EXPECT_EQ(interlockedIncrement(&count), 80001);
    EXPECT_EQ(interlockedDecrement(&count), 80000);
}

TEST(Thread, PrioritySteps) {
    Event go(true, false);
    Thread t;
    ASSERT_TRUE(t.start([&] { go.wait(5000); }));
    // Lowering is always allowed; raising needs privileges, and when refused
    // the thread simply keeps its priority.
    EXPECT_TRUE(t.setPriority(ThreadPriority::BelowNormal));
    EXPECT_TRUE(t.setPriority(ThreadPriority::Lowest));
    (void)t.setPriority(ThreadPriority::AboveNormal);
    go.set();
    t.join();
    EXPECT_FALSE(t.joinable());
    EXPECT_FALSE(t.setPriority(ThreadPriority::Normal)) << "no thread to change";
    Thread again;
    std::atomic<bool> ran{false};
    ASSERT_TRUE(again.start([&] {
        ran = setCurrentThreadPriority(ThreadPriority::BelowNormal);
    }));
    again.join();
    EXPECT_TRUE(ran.load());
}

// The step lands on the started thread, even when asked for at once, before
// the thread has run a line; the caller keeps its own priority.
TEST(Thread, PriorityStepMovesTheStartedThreadNotTheCaller) {
    auto nice = [] {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    };
    const int callerBefore = nice();
    for (int i = 0; i < 20; ++i) {
        Event go(true, false);
        std::atomic<int> seen{99};
        Thread t;
        ASSERT_TRUE(t.start([&] {
            go.wait(60000);
            seen = nice();
        }));
        ASSERT_TRUE(t.setPriority(ThreadPriority::Lowest));
        go.set();
        t.join();
        // Lowest is nice 10; a thread starts with its creator's nice value.
        EXPECT_EQ(seen.load(), 10) << "run " << i;
        EXPECT_EQ(nice(), callerBefore) << "run " << i;
    }
}

TEST(Thread, ScopedPriorityMovesTheThreadAndMovesItBack) {
    auto nice = [] {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    };
    Thread t;
    std::atomic<int> before{99}, during{99}, after{99};
    std::atomic<bool> moved{false};
    std::atomic<int> start{99}, lowered{99}, back{99};
    std::atomic<bool> lowerMoved{false};
    ASSERT_TRUE(t.start([&] {
        before = nice();
        {
            ScopedThreadPriority raised(ThreadPriority::AboveNormal);
            moved = raised.moved();
            during = nice();
        }
        after = nice();
        // From a nice value other than 0, lowering the priority (always
        // allowed) and coming back.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), after.load() + 1);
        start = nice();
        {
            ScopedThreadPriority lowest(ThreadPriority::Lowest);
            lowerMoved = lowest.moved();
            lowered = nice();
        }
        back = nice();
    }));
    t.join();
    // Lowest is nice 10, a lowering from any nice value below it.
    if (start.load() < 10) {
        EXPECT_TRUE(lowerMoved.load());
        EXPECT_EQ(lowered.load(), 10);
    }
    EXPECT_EQ(back.load(), start.load());
    // Above normal is nice -5 whatever the thread had before (a suite run
    // under nice starts its threads above 0). Raising needs privileges;
    // without them the thread keeps its priority.
    EXPECT_EQ(during.load(), moved ? -5 : before.load());
    EXPECT_EQ(after.load(), before.load());
}

TEST(Thread, StartTwiceIsRefusedAndDestructorJoins) {
    std::atomic<int> runs{0};
    {
        Thread t;
        Event release(true, false);
        ASSERT_TRUE(t.start([&] { release.wait(5000); ++runs; }));
        EXPECT_FALSE(t.start([&] { ++runs; }));
        release.set();
    }
    EXPECT_EQ(runs.load(), 1);
}

TEST(Platform, ProcessorCountAndSleep) {
    EXPECT_GE(processorCount(), 1);
    setProcessorCountOverride(64);
    EXPECT_EQ(processorCount(), 64);
    // One processor is a count like any other (it turns multi-threading off).
    setProcessorCountOverride(1);
    EXPECT_EQ(processorCount(), 1);
    setProcessorCountOverride(0);
    EXPECT_GE(processorCount(), 1);
    // A sleep lasts at least as long as asked, down to a single millisecond.
    for (const int64_t ms : {1, 20}) {
        const auto t0 = std::chrono::steady_clock::now();
        sleepMs(ms);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(ms)) << ms;
    }
}

TEST(Guid, RandomVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Guid g = createGuid();
        EXPECT_EQ(g.data3 >> 12, 4);
        EXPECT_EQ(g.data4[0] >> 6, 2);
        const std::string s = guidToString(g);
        EXPECT_EQ(s.size(), 36u);
        EXPECT_EQ(s[14], '4');
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(coInitializeApartment(), 0);
}

// Apart from the fixed version and variant bits every bit is random on its
// own: no byte of the identifier, as it reads, repeats the random bits of the
// byte before it more often than chance has it (once in 256, in 16 next to the
// version nibble, in 64 next to the variant bits).
TEST(Guid, RandomBitsAreIndependent) {
    // The random bits of each byte: byte 6 carries the version, byte 8 the variant.
    const uint8_t randomBits[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF,
                                    0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int tied[15] = {};
    for (int n = 0; n < 200; ++n) {
        const Guid g = createGuid();
        const uint8_t b[16] = {uint8_t(g.data1 >> 24), uint8_t(g.data1 >> 16), uint8_t(g.data1 >> 8), uint8_t(g.data1),
                               uint8_t(g.data2 >> 8),  uint8_t(g.data2),       uint8_t(g.data3 >> 8), uint8_t(g.data3),
                               g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                               g.data4[7]};
        for (int i = 0; i < 15; ++i) {
            const uint8_t mask = randomBits[i] & randomBits[i + 1];
            if ((b[i] & mask) == (b[i + 1] & mask))
                ++tied[i];
        }
    }
    for (int i = 0; i < 15; ++i)
        EXPECT_LT(tied[i], 40) << "bytes " << i << " and " << i + 1;
}

} // namespace
