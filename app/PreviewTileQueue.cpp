/*
 * Takes references to a saved tile's pixels and draws the tile through a sink, on the queue's own
 * thread or, when the queue is full, on the offering one. offer() adds to the deque and run()
 * takes from its front, both under one mutex that is released while the sink runs. Since both
 * threads may be drawing at once, the sink has to bear concurrent calls.
 */
#include "app/PreviewTileQueue.h"

#include <utility>

#include "engine/pyramid/zoom_tile.h"

// On false the position, generation and some planes may already be set, so the result is
// meaningful only after true.
bool PreviewTile::capture(vq_zoom_tile_base* tile, uint64_t previewGeneration) {
    if (tile == nullptr) return false;
    x = tile->getX();
    y = tile->getY();
    generation = previewGeneration;
    if (tile->getFormat() == vq_fmtYCbCr) {
        auto* ycc = dynamic_cast<vq_zoom_tile_YCbCr*>(tile);
        if (ycc == nullptr) return false;
        for (int32_t i = 0; i < 3; ++i) {
            planes[i] = vq_ptr<imageContainer>(ycc->planeContainer(planeY + i));
            if (planes[i] == nullptr) return false;
        }
        subsampling = ycc->getSubsampling();
        return true;
    }
    return tile->getContainer(pixels, 4) && pixels != nullptr;
}

vq_ptr<imageContainer> PreviewTile::source() const {
    if (pixels != nullptr) return pixels;
    if (planes[0] == nullptr) return nullptr;
    auto rgb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (rgb == nullptr || !rgb->fromYCbCrPlanes(planes[0].get(), planes[1].get(), planes[2].get(), subsampling))
        return nullptr;
    return rgb;
}

// thread_ is the last member declared, so the mutex, conditions and flags exist before run()
// touches them.
PreviewTileQueue::PreviewTileQueue(Sink sink, size_t capacity)
    : sink_(std::move(sink)), capacity_(capacity), thread_([this] { run(); }) {}

PreviewTileQueue::~PreviewTileQueue() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    work_.notify_all();
    thread_.join();
}

void PreviewTileQueue::offer(PreviewTile tile) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (queue_.size() < capacity_) {
            queue_.push_back(std::move(tile));
            work_.notify_one();
            return;
        }
        ++drawnByCaller_;
    }
    draw(tile);
}

void PreviewTileQueue::draw(const PreviewTile& tile) {
    try {
        sink_(tile);
    } catch (...) {
    }
}

void PreviewTileQueue::hold(bool held) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
    }
    work_.notify_all();
}

void PreviewTileQueue::discard() {
    std::deque<PreviewTile> dropped;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(queue_);
        // With a tile in progress, run() signals idle_ itself when that tile is done.
        if (!drawing_) idle_.notify_all();
    }
    // The references go outside the lock.
}

bool PreviewTileQueue::waitUntilDrawn(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return queue_.empty() && !drawing_; });
}

int64_t PreviewTileQueue::drawnByCallerCount() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return drawnByCaller_;
}

size_t PreviewTileQueue::queuedCount() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void PreviewTileQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || (!held_ && !queue_.empty()); });
        if (stopping_) return;
        PreviewTile tile = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same lock as the pop, so waitUntilDrawn() cannot see an empty queue while
        // a tile is still in hand.
        drawing_ = true;
        lock.unlock();
        draw(tile);
        // Drops the pixel references before drawing_ is cleared and outside the lock, so a waiter
        // that returns finds them already released.
        tile = PreviewTile();
        lock.lock();
        drawing_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
}
