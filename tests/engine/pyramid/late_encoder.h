// A run in which one encoder finishes its tile long after the others. The
// output holds back the jobs of the first quads; once 44 wait, the consumer
// stalls at its next progress step, and the test queues them all at once, so
// the encoder that takes the first one leaves at least 43 queued behind it.
// That encoder stalls at the write until the test lets it go, while the
// others write the rest. With the consumer standing still, nothing but the
// producers themselves moves while the late write ends with no job left in
// the queue.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/vq_logoutput.h"
#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/tile_saver.h"
#include "tests/support/test_env.h"

namespace pyramidtest {

// Polls until done() holds; false after the bound (generous for a loaded
// machine, never reached when the code works).
inline bool eventually(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

inline bool looksLikeJpeg(const std::string& bytes)
{
    return bytes.size() > 100 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xD8 &&
           static_cast<uint8_t>(bytes[bytes.size() - 2]) == 0xFF && static_cast<uint8_t>(bytes.back()) == 0xD9;
}

// Tiles of every level of a pyramid over an image of `size` with square
// tiles of `tile`: each level halves the one above (rounding down) until one
// tile holds it.
inline int32_t pyramidTileCount(IntPair size, int32_t tile)
{
    int32_t count = 0;
    for (;;) {
        const int32_t across = (size.first + tile - 1) / tile, down = (size.second + tile - 1) / tile;
        count += across * down;
        if (across <= 1 && down <= 1)
            return count;
        size = IntPair(size.first / 2, size.second / 2);
    }
}

// A point that one thread waits at until the test opens it. The wait ends
// after 30 s in any case, so that an engine that never lets the test open it
// fails the test instead of hanging it.
class Gate {
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiters;
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return opened; });
    }
    bool isWaiting() { return waiting() > 0; }
    // Threads that came to the gate while it was closed.
    int32_t waiting()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened ? 0 : waiters;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    int32_t waiters = 0;
};

// A job holder that runs a hook on the encoder thread when the write of its
// tile begins, then serves the held tile.
class HookedHolder : public vq_tile_saver_container_base {
public:
    static vq_ptr<HookedHolder> make(vq_tile_saver_container_base* inner, std::function<void()> atWrite)
    {
        vq_ptr<HookedHolder> h(new HookedHolder());
        h->inner = inner;
        h->atWrite = std::move(atWrite);
        return h;
    }
    // The first thing an encoder asks of a job.
    bool getRawTile(vq_ptr<vq_raw_tile>* out) override
    {
        if (atWrite)
            atWrite();
        return inner->getRawTile(out);
    }
    int32_t getFormat() override { return inner->getFormat(); }
    void setSubsampling(int32_t code) override { inner->setSubsampling(code); }
    int32_t getSubsampling() override { return inner->getSubsampling(); }
    bool getContainer(vq_ptr<imageContainer>* out, int32_t plane) override { return inner->getContainer(out, plane); }

private:
    HookedHolder() = default;
    vq_ptr<vq_tile_saver_container_base> inner;
    std::function<void()> atWrite;
};

// A log sink that only reports progress steps to a hook.
class StepHook : public vq_logoutput_base {
public:
    static vq_ptr<StepHook> make(std::function<void()> onStep)
    {
        vq_ptr<StepHook> s(new StepHook());
        s->onStep = std::move(onStep);
        return s;
    }
    void setLogLevel(int32_t) override {}
    void log(int32_t, const char*) override {}
    void setProgress(int32_t) override {}
    void stepProgress(int32_t, int32_t) override { onStep(); }
    int32_t getProgress() override { return 0; }

private:
    StepHook() = default;
    std::function<void()> onStep;
};

class LateEncoder {
public:
    static constexpr size_t kBurst = 44;

    // The output's way of queuing a job (on the consumer's thread): held
    // back until queueBurst, afterwards queued at once.
    void queue(const vq_tile_saver& job)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (burstQueued) {
            queueTileJob(job);
            return;
        }
        held.push_back(job);
        if (held.size() >= kBurst)
            burstReady = true;
    }

    // The log sink's progress step (on the consumer's thread): the consumer
    // stops at its first step once the burst is ready, until `consumer`
    // opens.
    void progressStep()
    {
        if (burstReady && !consumerStopped.exchange(true))
            consumer.pass();
    }

    // At least 44 jobs are held back.
    bool hasBurst() const { return burstReady; }

    // Queues the held jobs at once; the first of them (taken first) waits at
    // its write until `lateWrite` opens.
    void queueBurst()
    {
        std::lock_guard<std::mutex> lock(mutex);
        latePath = held.front().outputPath;
        held.front().holder = HookedHolder::make(held.front().holder.get(), [this] { lateWrite.pass(); });
        for (size_t i = 1; i < held.size(); ++i)
            otherPaths.push_back(held[i].outputPath);
        // No encoder takes a job before all of them wait.
        vq::platform::ScopedLock jobs(tileJobLock);
        for (const vq_tile_saver& j : held)
            queueTileJob(j);
        held.clear();
        burstQueued = true;
    }

    // The late encoder waits at its write, every other job of the burst is
    // written and no job is queued.
    bool lateWriteAlone()
    {
        if (!lateWrite.isWaiting())
            return false;
        {
            vq::platform::ScopedLock lock(tileJobLock);
            if (!tileJobList.empty())
                return false;
        }
        for (const std::string& path : otherPaths)
            if (!looksLikeJpeg(vqtest::readFile(path)))
                return false;
        return true;
    }

    bool lateTileWritten() { return looksLikeJpeg(vqtest::readFile(latePath)); }

    Gate lateWrite, consumer;

private:
    std::mutex mutex;
    std::vector<vq_tile_saver> held;
    std::atomic<bool> burstReady{false}, burstQueued{false}, consumerStopped{false};
    std::string latePath;
    std::vector<std::string> otherPaths;
};

} // namespace pyramidtest
