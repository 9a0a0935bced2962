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
// feeding thread, so every tile of the pyramid is the same.
//
// When a half comes back depends on nothing but the quads handed over: a
// settle hands back the oldest halves while more than kLag quads are out,
// waiting for each. A pool without threads (a run on one thread) halves each
// quad as it is handed over and hands the halves back by the same rule, so
// the levels, and the output, are given every tile in the same order
// whatever the thread count and however the threads are scheduled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/vq_refcount.h"
#include "engine/pyramid/tile_quad.h"
#include "platform/threads.h"

class vq_zoom_layer;

class vq_halvingPool : public vq_refcount {
public:
    // A pool of `threads` halving threads; none: the feeding thread halves.
    static vq_halvingPool* create(int32_t threads);
    ~vq_halvingPool() override;

    // Quads out (handed over, their halves not handed back) after a settle:
    // enough to keep the threads busy while the feeder saves, few enough to
    // bound the tiles they hold (at most kLag quads of four members).
    static constexpr size_t kLag = 24;

    // The level whose failed halvings count as failures of the tile that
    // completed the quad (the level the driver feeds; null: none); failures
    // of other levels leave the smaller levels without that tile, as they
    // always did.
    void setReportingLevel(vq_zoom_layer* level) { reportingLevel = level; }
    // Takes a copy of a padded and saved quad of `source`; its half is
    // added to `next` when it is handed back. `completing` is the tile that
    // completed the quad; `reported` says whether a failure counts.
    void submit(const vq_tileQuad& quad, int32_t option, vq_zoom_layer* source, vq_zoom_layer* next,
                const vq_tileKey& completing, bool reported);
    // Hands back the oldest halves, waiting for each, until no more than
    // kLag quads are out. Does nothing when called while halves are being
    // handed back (adding a half to a level may complete a quad there).
    void settle();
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
    // Halves the job's quad on the calling thread.
    static void halve(Job& job);
    // Hands back the oldest job's half, waiting for a thread that halves it
    // or halving it here when no thread has taken it; false when there is
    // no job or the pool stopped.
    bool handBackOldest();

    mutable std::mutex mutex;
    std::condition_variable workReady, jobDone;
    // Every job not yet handed back, oldest first; the threads take the
    // oldest not started.
    std::deque<std::unique_ptr<Job>> jobs;
    size_t started = 0; // jobs[0, started) have been taken by a thread
    bool stopping = false;
    bool retiring = false;
    vq_zoom_layer* reportingLevel = nullptr;
    bool failed = false;
    vq_tileKey failedAt;
    std::vector<std::unique_ptr<vq::platform::Thread>> threads;
};

// Sets how many halving threads the driver's runs use: -1 (the default)
// as many as the run's encoder threads when it is multi-threaded, 0 none
// (the thread that feeds the levels halves), n > 0 exactly n. Tests compare
// the schedules with it.
void setHalvingThreadOverride(int32_t threads);
// Called on a halving thread before each halving when set (tests make the
// threads finish in ever different orders with it); null: nothing.
void setHalvingTestPause(void (*pause)());
// Halving threads of every pool that have not ended yet.
int32_t liveHalvingThreads();
// The halving threads of a run with these settings.
int32_t halvingThreadsFor(bool multiThreaded, int32_t encoderThreads);
