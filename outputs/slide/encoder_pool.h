// The encoder threads of a slide saver and the queue of jobs waiting for
// them. New jobs go to the front and threads take the back, so jobs are
// handled first in, first out. Threads start on request (the first with the
// first tile) and one more whenever a job is queued while more than
// `pressure` jobs wait, after the producer has waited up to
// `pressureWaitMs` for room, up to the thread limit. Stopping puts a marker
// behind the waiting jobs (or, dropping them, alone in the queue) that every
// thread sees and leaves in place, then joins every thread.
//
// With a committer, each job is finished in two steps: the worker (encoding)
// on any thread, then the committer (the write into the file) one job at a
// time in the order the jobs were handed over, whatever order the workers
// finish in: a worker that finishes a job before those handed over earlier
// leaves it in the reorder buffer, and whoever finishes the oldest commits
// every job that is ready in turn. A thread takes no job handed over more
// than kReorderWindow jobs after the oldest not yet committed, so that the
// buffer holds at most that many jobs however long one job takes.
//
// A thread whose worker cannot be made (its factory returns none) leaves the
// jobs to a thread that has one; while no such thread runs it takes the jobs
// itself and hands each to the lost-job handler instead of a worker, so that
// no job waits for a thread that never comes and every job is accounted for.
// Jobs that no thread took before a stop that keeps them go to the handler
// too. Lost jobs keep their turn: the committer gets them as any other.
//
// Halting (a file that can take nothing more) drops the waiting jobs, and
// every job handed over or finished afterwards, until the pool stops: the
// threads take no further job and nothing more is committed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <utility>

#include "platform/threads.h"

// Called on an encoder thread before each job when set (tests make the
// threads finish their jobs in ever different orders with it); null: nothing.
inline std::atomic<void (*)()> encoderTestPause{nullptr};
inline void setEncoderTestPause(void (*pause)()) { encoderTestPause = pause; }

template <class Job>
class EncoderPool {
public:
    // Handles one job on an encoder thread.
    using Worker = std::function<void(Job&)>;
    // Runs once on each new thread; an empty worker ends the thread at once.
    using WorkerFactory = std::function<Worker()>;
    // Finishes a job after its worker, in the order the jobs were handed over.
    using Committer = std::function<void(Job&)>;
    // Told of a job that no worker handled.
    using LostHandler = std::function<void(Job&)>;

    static constexpr int kMaxThreads = 12;

    // startMessage, when given, is printed with the thread's number as each
    // thread starts.
    EncoderPool(size_t pressure, int pressureWaitMs, const char* startMessage = nullptr)
        : pressure_(pressure), pressureWaitMs_(pressureWaitMs), startMessage_(startMessage) {}
    // The owner stops the pool before the state its workers use is gone.
    ~EncoderPool() { stop(true); }
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    void setWorkerFactory(WorkerFactory factory) { factory_ = std::move(factory); }
    // Set before any job is handed over.
    void setCommitter(Committer committer) { committer_ = std::move(committer); }
    void setLostHandler(LostHandler handler) { lost_ = std::move(handler); }
    // Whether a thread could not make its worker.
    bool workerMissing() const { return workerMissing_.load(); }
    void setThreadLimit(int limit) { limit_ = limit < 0 ? 0 : limit > kMaxThreads ? kMaxThreads : limit; }
    int threadLimit() const { return limit_; }
    // Threads started for the current file.
    int started() const { return started_; }
    size_t queued() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return queue_.size();
    }
    // A new file counts its threads from 0 again.
    void resetStarted() {
        std::lock_guard<std::mutex> lock(startMutex_);
        started_ = 0;
    }

    void startThread() {
        std::lock_guard<std::mutex> lock(startMutex_);
        if (started_ >= limit_) return;
        vq::platform::Thread& thread = threads_[static_cast<size_t>(started_)];
        // A slot is reused only by a new file after the threads of the last
        // one have been joined.
        if (thread.joinable()) return;
        ++running_;
        if (!thread.start([this] { threadMain(); })) {
            --running_;
            return;
        }
        if (!thread.setPriority(vq::platform::ThreadPriority::AboveNormal) && !priorityReported_) {
            priorityReported_ = true;
            std::fputs("Failed to increase thread priority\n", stderr);
        }
        ++started_;
        if (startMessage_ != nullptr) std::fprintf(stderr, startMessage_, started_);
    }

    void push(const Job& job) {
        size_t waiting = 0;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (halted_) return;
            queue_.push_front(Entry{job, false, nextTicket_++});
            waiting = queue_.size();
        }
        queueChanged_.notify_all();
        if (waiting > pressure_) {
            // Back-pressure: give the threads a moment to make room, then add one.
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueChanged_.wait_for(lock, std::chrono::milliseconds(pressureWaitMs_),
                                   [&] { return queue_.size() <= pressure_; });
            lock.unlock();
            startThread();
        }
    }

    // Hands over a job whose worker step is done (or that has none): it is
    // committed in its turn, at once when no job handed over before it is
    // still to be committed. Needs a committer.
    void pushDone(Job& job) {
        std::unique_lock<std::mutex> lock(queueMutex_);
        if (halted_) return;
        done_.emplace(nextTicket_++, std::move(job));
        commitReady(lock);
    }

    // Drops the waiting jobs and those past their worker; from now until
    // the pool stops no job is taken, handed over or committed. May be
    // called from the committer.
    void halt() {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            halted_ = true;
            queue_.remove_if([](const Entry& e) { return !e.stop; });
            done_.clear();
        }
        queueChanged_.notify_all();
    }

    // With dropWaiting the marker is taken next and waiting jobs are never
    // handled; otherwise the threads finish every waiting job first (and
    // commit it). Jobs handed over later count from the start again.
    void stop(bool dropWaiting) {
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            if (dropWaiting) {
                queue_.clear();
                queue_.push_back(Entry{Job(), true, 0});
            } else {
                queue_.push_front(Entry{Job(), true, 0});
            }
        }
        queueChanged_.notify_all();
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            while (running_.load() > 0) queueChanged_.wait_for(lock, std::chrono::milliseconds(kStopPollMs));
            // Jobs that no thread took are lost, in their turn, unless they
            // were to be dropped.
            if (!dropWaiting) {
                for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
                    if (it->stop) continue;
                    if (lost_) lost_(it->job);
                    if (committer_) done_.emplace(it->ticket, std::move(it->job));
                }
                queue_.clear();
                commitReady(lock);
            }
            queue_.clear();
            // Left only by dropped jobs, whose turn never comes.
            done_.clear();
            nextTicket_ = nextCommit_ = 0;
            halted_ = false;
        }
        std::lock_guard<std::mutex> lock(startMutex_);
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    // Jobs handed over after the oldest not yet committed that a thread may
    // take: the pressure limit of the queue, and one for every thread.
    uint64_t reorderWindow() const { return uint64_t(pressure_) + kMaxThreads; }
    // True while the oldest waiting job lies beyond the reorder window: the
    // threads take nothing until the oldest job taken is committed.
    bool heldBack() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return !queue_.empty() && !queue_.back().stop && committer_ &&
               queue_.back().ticket >= nextCommit_ + reorderWindow();
    }
    // The most jobs taken by the threads and not yet committed at once,
    // since the pool was made: with a committer, at most the reorder window.
    uint64_t heldMost() {
        std::lock_guard<std::mutex> lock(queueMutex_);
        return heldMost_;
    }

private:
    struct Entry {
        Job job;
        bool stop;
        // The job's place in the order of commits.
        uint64_t ticket;
    };
    static constexpr int kStopPollMs = 100;

    // Whether a thread may take the oldest waiting entry: the marker always,
    // a job when it lies inside the reorder window.
    bool mayTake() const {
        return !queue_.empty() &&
               (queue_.back().stop || !committer_ || queue_.back().ticket < nextCommit_ + reorderWindow());
    }

    // Commits the jobs whose turn has come, unless another thread is at it
    // (that one commits these too); called with queueMutex_ held, which it
    // leaves while a job is committed.
    void commitReady(std::unique_lock<std::mutex>& lock) {
        if (committing_) return;
        committing_ = true;
        while (!done_.empty() && done_.begin()->first == nextCommit_) {
            Job job = std::move(done_.begin()->second);
            done_.erase(done_.begin());
            lock.unlock();
            committer_(job);
            lock.lock();
            ++nextCommit_;
            // The window moved on: a thread held back by it may take a job.
            queueChanged_.notify_all();
        }
        committing_ = false;
    }

    void threadMain() {
        Worker worker = factory_ ? factory_() : Worker();
        std::unique_lock<std::mutex> lock(queueMutex_);
        if (worker) {
            ++workers_;
            // A thread without a worker leaves the jobs to this one.
            queueChanged_.notify_all();
        } else {
            workerMissing_ = true;
        }
        for (;;) {
            queueChanged_.wait(lock, [&] { return mayTake() || (!worker && workers_ > 0); });
            if (!worker && workers_ > 0) break;
            // The marker stays in the queue so that every thread sees it.
            if (queue_.back().stop) break;
            Job job = std::move(queue_.back().job);
            const uint64_t ticket = queue_.back().ticket;
            queue_.pop_back();
            if (ticket + 1 - nextCommit_ > heldMost_) heldMost_ = ticket + 1 - nextCommit_;
            lock.unlock();
            queueChanged_.notify_all();
            if (void (*pause)() = encoderTestPause.load()) pause();
            if (worker)
                worker(job);
            else if (lost_)
                lost_(job);
            lock.lock();
            // A job finished once the pool halted is dropped, never committed.
            if (committer_ && !halted_) {
                done_.emplace(ticket, std::move(job));
                commitReady(lock);
            }
        }
        if (worker) --workers_;
        lock.unlock();
        --running_;
        queueChanged_.notify_all();
    }

    const size_t pressure_;
    const int pressureWaitMs_;
    const char* const startMessage_;
    WorkerFactory factory_;
    Committer committer_;
    LostHandler lost_;
    std::atomic<bool> workerMissing_{false};
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::list<Entry> queue_;
    // The reorder buffer: jobs past their worker, by ticket, waiting for the
    // jobs before them to be committed.
    std::map<uint64_t, Job> done_;
    uint64_t nextTicket_ = 0;
    // The ticket of the next job to commit.
    uint64_t nextCommit_ = 0;
    bool committing_ = false;
    bool halted_ = false;
    // Threads running with a worker.
    int workers_ = 0;
    uint64_t heldMost_ = 0;
    std::mutex startMutex_;
    std::array<vq::platform::Thread, kMaxThreads> threads_;
    int limit_ = 0;
    int started_ = 0;
    std::atomic<int> running_{0};
    bool priorityReported_ = false;
};
