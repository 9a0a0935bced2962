/*
 * Halves quads on worker threads while keeping the results in submission order. submit appends a
 * job to a deque, work takes the first unstarted one, and settle and drain pop finished jobs off
 * the front and add their halves to the next level. The mutex guards the deque, the started count
 * and the job flags; the retiring and failure fields have no lock, so submitting, handing back and
 * takeFailure belong to one thread.
 */
#include "engine/pyramid/halving_pool.h"

#include <atomic>
#include <exception>

#include "engine/pyramid/zoom_layer.h"

namespace vqp = vq::platform;

namespace {

std::atomic<int32_t> halvingThreadOverride{-1};
std::atomic<void (*)()> halvingTestPause{nullptr};
std::atomic<int32_t> halvingThreadsAlive{0};

} // namespace

void setHalvingThreadOverride(int32_t threads)
{
    halvingThreadOverride = threads < -1 ? -1 : threads;
}

int32_t liveHalvingThreads()
{
    return halvingThreadsAlive.load();
}

void setHalvingTestPause(void (*pause)())
{
    halvingTestPause = pause;
}

// An override wins even over a single-threaded run: 40 gives 32, 0 gives none. Otherwise 6 encoder
// threads give 6 when multi-threaded and 0 when not.
int32_t halvingThreadsFor(bool multiThreaded, int32_t encoderThreads)
{
    const int32_t forced = halvingThreadOverride.load();
    if (forced >= 0)
        return forced > 32 ? 32 : forced;
    if (!multiThreaded)
        return 0;
    return encoderThreads < 0 ? 0 : encoderThreads > 32 ? 32 : encoderThreads;
}

vq_halvingPool* vq_halvingPool::create(int32_t threads)
{
    auto* pool = new vq_halvingPool(threads);
    pool->addRef();
    return pool;
}

vq_halvingPool::vq_halvingPool(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        auto t = std::make_unique<vqp::Thread>();
        // Counted before the start, since the new thread may end and decrement before start
        // returns; a failed start takes the count back.
        ++halvingThreadsAlive;
        if (!t->start([this] {
                work();
                --halvingThreadsAlive;
            })) {
            --halvingThreadsAlive;
            break;
        }
        // The halving was the consumer's work, at the encoders' priority:
        // it stays there (a refused raise leaves the thread as it is).
        t->setPriority(vqp::ThreadPriority::AboveNormal);
        threads.push_back(std::move(t));
    }
}

vq_halvingPool::~vq_halvingPool()
{
    stop();
}

size_t vq_halvingPool::inFlight() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return jobs.size();
}

void vq_halvingPool::halve(Job& job)
{
    // The members are read only; the copy of the quad is the job's own, so
    // halving clears nothing another thread holds.
    vq_ptr<vq_zoom_tile_base> half;
    try {
        job.quad.generateHalf(half, job.option, false);
    } catch (const std::exception&) {
        // A null half is how handBackOldest learns of the failure.
        half.reset();
    }
    job.quad.clear();
    job.half = half;
}

void vq_halvingPool::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        workReady.wait(lock, [this] { return stopping || started < jobs.size(); });
        if (stopping)
            return;
        // The reference outlasts the unlock: the deque holds pointers, and handBackOldest pops a
        // job only once it is done.
        Job& job = *jobs[started++];
        job.started = true;
        lock.unlock();
        if (void (*pause)() = halvingTestPause.load())
            pause();
        halve(job);
        lock.lock();
        // Set under the mutex, so whoever sees done also sees the half written while unlocked.
        job.done = true;
        jobDone.notify_all();
    }
}

void vq_halvingPool::submit(const vq_tileQuad& quad, int32_t option, vq_zoom_layer* source, vq_zoom_layer* next,
                            const vq_tileKey& completing, bool reported)
{
    auto job = std::make_unique<Job>();
    job->quad = quad;
    job->option = option;
    job->source = source;
    job->next = next;
    job->completing = completing;
    job->reported = reported;
    if (threads.empty()) {
        // Halved at once, so that the quad's members go now.
        halve(*job);
        job->started = job->done = true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
            return;
        jobs.push_back(std::move(job));
        // Matches the decrement when the job is popped; without it the unsigned count would wrap.
        if (threads.empty())
            ++started;
    }
    workReady.notify_one();
}

bool vq_halvingPool::handBackOldest()
{
    std::unique_ptr<Job> job;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!stopping && !jobs.empty() && !jobs.front()->started) {
            // No thread has taken it: halved here rather than waited for.
            Job& oldest = *jobs.front();
            oldest.started = true;
            // An unstarted front means started was 0; now 1, it sends the workers on to jobs[1].
            ++started;
            lock.unlock();
            halve(oldest);
            lock.lock();
            oldest.done = true;
        }
        jobDone.wait(lock, [this] { return stopping || jobs.empty() || jobs.front()->done; });
        if (stopping || jobs.empty())
            return false;
        job = std::move(jobs.front());
        jobs.pop_front();
        // Indices shift down by one: 5 jobs with 3 started become 4 with 2, so the next unstarted
        // job stays the same.
        --started;
    }
    if (job->half == nullptr) {
        // As on the feeding thread: no half is a failure of the quad.
        if (job->reported && job->source.get() == reportingLevel && !failed) {
            failed = true;
            failedAt = job->completing;
        }
    } else if (!job->half->isEmpty() && job->next != nullptr) {
        // Called with the mutex free, because the level may complete another quad and submit it,
        // which locks the mutex again.
        job->next->addTile(job->half.get(), nullptr);
    }
    return true;
}

void vq_halvingPool::settle()
{
    if (retiring)
        return;
    retiring = true;
    // With 26 out, two are handed back, or more if their halves complete new quads, as the length
    // is read afresh each round.
    while (inFlight() > kLag && handBackOldest()) {
    }
    retiring = false;
}

void vq_halvingPool::drain()
{
    if (retiring)
        return;
    retiring = true;
    while (handBackOldest()) {
    }
    retiring = false;
}

bool vq_halvingPool::takeFailure(vq_tileKey* completing)
{
    if (!failed)
        return false;
    failed = false;
    if (completing != nullptr)
        *completing = failedAt;
    return true;
}

void vq_halvingPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    workReady.notify_all();
    jobDone.notify_all();
    // Joined without holding the mutex, which a worker needs to finish its current job and see
    // stopping.
    for (auto& t : threads)
        if (t->joinable())
            t->join();
    threads.clear();
    // Every thread has ended: the jobs left (with their levels and tiles)
    // are nobody's any more.
    std::lock_guard<std::mutex> lock(mutex);
    jobs.clear();
    started = 0;
}
