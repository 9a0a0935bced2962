// A source tile on its way from a loader thread to the consumer.
#pragma once

#include <cstddef>
#include <string>

#include "engine/base/raw_tile.h"
#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/run_queue.h"
#include "engine/pyramid/zoom_tile.h"

class vq_loadedTile {
public:
    vq_loadedTile() = default;
    explicit vq_loadedTile(const IntPair& pos) : position(pos) {}

    void setError(const std::string& text) { error = text; }
    const char* getError() const { return error.c_str(); }
    int32_t getX() const { return position.first; }
    int32_t getY() const { return position.second; }
    // A new empty tile: YCbCr planes or 24-bit RGB.
    bool createTile(bool ycbcr);
    bool prepare(const IntPair& pos, bool ycbcr)
    {
        position = pos;
        return createTile(ycbcr);
    }

    vq_ptr<vq_zoom_tile_base> tile; // empty in an error record
    vq_ptr<vq_raw_tile> rawTile;
    IntPair position{0, 0};
    std::string error;
    // An error record whose read gave up for the run's cancel: the cancel's,
    // not the job's failure.
    bool stoppedByCancel = false;
    // The record's place in the run: the number of the cursor's draw that
    // gave its position (or its group), or the strips' running count. The
    // consumer takes the records in this order, whatever order the loaders
    // finish them in, so that the levels and the output are given every
    // tile in the same order in every run.
    int32_t sequence = 0;
};

using vq_loadedTileQueue = vq_runQueue<vq_loadedTile>;

// Records for the consumer: loaders push at the front, the consumer takes
// from the back. Guarded by loadedTileLock.
extern vq_loadedTileQueue loadedTileList;

// Queue lengths at which a held-back producer may go on: a tile loader waits
// while more than 24 records are queued, a raw loader after queuing until 63
// (a quad loader 64) remain, before drawing while more than 128 remain, the
// strip reader while more than 240 remain. All but the raw loader's wait
// before drawing also wait while backPressure() holds.
constexpr size_t kTileLoaderRoom = 24;
constexpr size_t kRawLoaderRoom = 63;
constexpr size_t kQuadLoaderRoom = 64;
constexpr size_t kRawDrawRoom = 128;
constexpr size_t kStripReaderRoom = 240;

// True when the queue, having just shrunk to `length` records, may let one of
// the waits above end (with `jobsPressing`: more than 40 jobs wait for the
// encoders): only then are the waiting producers woken. Back-pressure holds
// while more than 40 records wait, so the limits of 63 and 64 never decide
// a wait that minds it; the queue reaching 40 does.
constexpr bool isQueueRoomLimit(size_t length, bool jobsPressing)
{
    if (length == kBackPressureLimit)
        return !jobsPressing;
    return length == kTileLoaderRoom || length == kRawDrawRoom || length == kStripReaderRoom;
}

// Keeps the run's first error record (by number) whose read failed on its
// own, not for the cancel: a failure that is the job's whatever cancel came
// while or after it was read, which the consumer may never reach once the
// cancel stops it. Called by the reading threads as they queue such a
// record; what was kept goes as a run starts (initThreadGlobals).
void keepFailedRead(const vq_loadedTile& record);
// The record keepFailedRead kept, which is forgotten; false when none was.
bool takeFailedRead(vq_loadedTile* out);

// Takes the oldest record (the caller holds loadedTileLock and the list is
// not empty) and wakes the producers waiting for room when the queue shrinks
// to one of their limits.
vq_loadedTile takeLoadedTile();
// Takes the record numbered `sequence` as the consumer does, waking the
// producers as above; false while it is not queued.
bool takeLoadedTileAt(int32_t sequence, vq_loadedTile* out);
