// Tiles of the preview level on their way to the preview, drawn on a thread
// of their own so that the thread saving tiles does not wait for the drawing.
// The saving side hands over references to the tile's pixels (containers are
// not changed once a tile is saved) and goes on at once; when the drawing
// falls behind by as many tiles as the queue holds, the saving thread draws
// its tile itself, so every tile of the preview is drawn and the memory held
// stays bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/base/imageContainer.h"

class vq_zoom_tile_base;

struct PreviewTile {
    int32_t x = 0;
    int32_t y = 0;
    // The preview the tile belongs to; a later preview does not take it.
    uint64_t generation = 0;
    // An interleaved tile's own container, or the three planes of a YCbCr tile.
    vq_ptr<imageContainer> pixels;
    vq_ptr<imageContainer> planes[3];
    int32_t subsampling = 1;

    // References to the tile's pixels; false for a tile with none.
    bool capture(vq_zoom_tile_base* tile, uint64_t previewGeneration);
    // Interleaved pixels to draw from: the container itself, or an RGB
    // container made from the planes.
    vq_ptr<imageContainer> source() const;
};

class PreviewTileQueue {
public:
    using Sink = std::function<void(const PreviewTile&)>;
    // About 6 MB of 256 x 256 RGB tiles held at most.
    static constexpr size_t kDefaultCapacity = 32;

    explicit PreviewTileQueue(Sink sink, size_t capacity = kDefaultCapacity);
    // Waits for the tile being drawn, if any; queued tiles are dropped.
    ~PreviewTileQueue();
    PreviewTileQueue(const PreviewTileQueue&) = delete;
    PreviewTileQueue& operator=(const PreviewTileQueue&) = delete;

    // Queues the tile for the drawing thread; when the queue is full the tile
    // is drawn on the calling thread instead.
    void offer(PreviewTile tile);
    // While held the drawing thread takes no tile (the tile it is drawing is
    // finished); tiles queue up and then are drawn by their callers.
    void hold(bool held);
    // Drops the tiles not yet drawn (a new preview, or none).
    void discard();
    // Waits until no tile is queued or being drawn, at most `bound`.
    bool waitUntilDrawn(std::chrono::milliseconds bound);
    // Tiles drawn by the threads that offered them.
    int64_t drawnByCallerCount() const;
    size_t queuedCount() const;

private:
    void run();
    // The sink, any failure of the drawing left out: the preview is a
    // convenience and the tile is saved whatever it does.
    void draw(const PreviewTile& tile);

    Sink sink_;
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<PreviewTile> queue_;
    bool drawing_ = false;
    bool stopping_ = false;
    bool held_ = false;
    int64_t drawnByCaller_ = 0;
    std::thread thread_;
};
