// Threads that halve complete 2 x 2 quads for a chain of pyramid levels, so
// that the thread feeding the levels only groups, pads and saves tiles.
//
// The levels are still driven by one thread: it pads and saves a complete
// quad's members itself, then hands a copy of the quad (sharing the members,
// which nobody changes any more) to the pool. The halves come back to it in
// the order the quads were handed over, whatever order the threads finish
// them in, and only when that thread asks (settle, drain): each half then
// goes to the next level exactly as the level would have added it itself.
// A half is made from the same members with the same arithmetic as on the
// feeding thread, so every tile of the pyramid is the same; the levels group
// arriving tiles by position, so a half arriving later changes nothing but
// when the output is given the tiles of the smaller levels.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/vq_refcount.h"
#include "engine/pyramid/tile_quad.h"
#include "platform/threads.h"

class vq_zoom_layer;

class vq_halvingPool : public vq_refcount {
public:
    // A pool of `threads` halving threads (at least 1).
    static vq_halvingPool* create(int32_t threads);
    ~vq_halvingPool() override;

    // Quads in flight, per thread, before the feeding thread waits for the
    // oldest: enough to keep every thread busy while the feeder saves.
    static constexpr size_t kInFlightPerThread = 4;

    // The level whose failed halvings count as failures of the tile that
    // completed the quad (the level the driver feeds; null: none); failures
    // of other levels leave the smaller levels without that tile, as they
    // always did.
    void setReportingLevel(vq_zoom_layer* level) { reportingLevel = level; }
    // Called on a halving thread each time a half is done (before any thread
    // is started, or not at all).
    void setOnDone(std::function<void()> fn) { onDone = std::move(fn); }

    // Takes a copy of a padded and saved quad of `source`; its half is
    // added to `next` when it is handed back. `completing` is the tile that
    // completed the quad; `reported` says whether a failure counts.
    void submit(const vq_tileQuad& quad, int32_t option, vq_zoom_layer* source, vq_zoom_layer* next,
                const vq_tileKey& completing, bool reported);
    // Hands back the halves that are done, oldest first, stopping at the
    // first that is not; with `throttle` it then waits until no more than
    // the in-flight limit remain. Does nothing when called while halves are
    // being handed back (adding a half to a level may complete a quad there).
    void settle(bool throttle);
    // Hands back every half, waiting for each, including those of quads
    // that the halves complete on the way.
    void drain();
    // True while halves are being handed back.
    bool handingBack() const { return retiring; }
    // The first failed halving of the reporting level since the last call,
    // with the key of the tile that completed its quad.
    bool takeFailure(vq_tileKey* completing);
    bool hasFailure() const { return failed; }
    // Drops the quads not yet started, waits for those being halved and
    // ends the threads. Nothing is handed back any more.
    void stop();

    int32_t threadCount() const { return static_cast<int32_t>(threads.size()); }
    // Quads handed over and not yet handed back.
    size_t inFlight() const;

private:
    struct Job {
        vq_tileQuad quad;
        int32_t option = 0;
        vq_ptr<vq_zoom_layer> source, next;
        vq_tileKey completing;
        bool reported = false;
        vq_ptr<vq_zoom_tile_base> half;
        bool started = false, done = false;
    };

    explicit vq_halvingPool(int32_t threads);
    void work();
    // Hands back the oldest job's half when it is done, with `wait` after
    // waiting for it; false when there is none, it is not done or the pool
    // stopped.
    bool handBackOldest(bool wait);

    mutable std::mutex mutex;
    std::condition_variable workReady, jobDone;
    // Every job not yet handed back, oldest first; the threads take the
    // oldest not started.
    std::deque<std::unique_ptr<Job>> jobs;
    size_t started = 0; // jobs[0, started) have been taken by a thread
    bool stopping = false;
    bool retiring = false;
    vq_zoom_layer* reportingLevel = nullptr;
    std::function<void()> onDone;
    bool failed = false;
    vq_tileKey failedAt;
    std::vector<std::unique_ptr<vq::platform::Thread>> threads;
};

// Sets how many halving threads the driver's runs use: -1 (the default)
// as many as the run's encoder threads when it is multi-threaded, 0 none
// (the levels halve on the thread that feeds them), n > 0 exactly n. Tests
// compare the schedules with it.
void setHalvingThreadOverride(int32_t threads);
// Called on a halving thread before each halving when set (tests make the
// threads finish in ever different orders with it); null: nothing.
void setHalvingTestPause(void (*pause)());
// Halving threads of every pool that have not ended yet.
int32_t liveHalvingThreads();
// The halving threads of a run with these settings.
int32_t halvingThreadsFor(bool multiThreaded, int32_t encoderThreads);
