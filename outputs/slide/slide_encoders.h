// What the SVS and SCN savers share: tile jobs, the queue of jobs waiting for
// an encoder thread, the threads themselves and the tile write. Tiles are
// compressed into memory outside every lock and appended to the file under
// the saver's file lock; each saver decides which encoder its tiles get.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/base/stream.h"
#include "engine/base/svs_saver_base.h"
#include "engine/pyramid/tile_saver.h"
#include "j2k/tile_encoder_base.h"
#include "outputs/slide/encoder_pool.h"
#include "outputs/slide/svs_ifd_write.h"
#include "platform/threads.h"

// One tile on its way into a slide file.
class vq_svstile_saver : public vq_tile_saver {
public:
    vq_ptr<vq_memoryWriteStream> encoded;
    IntPair position{0, 0};
    vq_svs_ifdDir* directory = nullptr;
    vq_svs_stream* fileStream = nullptr;
    vq_ptr<vq_raw_tile> tableSource;
    // The tile is written as a complete JPEG stream with its own tables
    // (instead of relying on the directory's JPEGTables).
    bool completeStream = false;
    // When set, the job writes this instead of a tile (the strips of a page,
    // say) in its turn; false when it could not.
    std::function<bool()> write;
};

// A new container of that format and size, cleared to zeros; none on failure.
vq_ptr<imageContainer> newClearedContainer(int format, int w, int h);
// Copies RGB24 tile (x, y) of a grid of tileSize tiles into `image`, which is
// created cleared at `size` on the first call; clipped to the image.
bool placeTileInImage(vq_ptr<imageContainer>& image, IntPair size, int x, int y, int tileSize, imageContainer* tile);
// RGB24 pixels of tile (x, y) of that grid given as Y, Cb and Cr planes,
// turned from the part inside an image of `size` alone (pictureRgbFromPlanes):
// what the tile holds beyond it stays out of the image's last column and
// row. None when the planes cannot be converted.
vq_ptr<imageContainer> imageTileRgb(IntPair size, int x, int y, int tileSize, imageContainer* yPlane,
                                    imageContainer* cbPlane, imageContainer* crPlane, int subsampling);
// An RGB24 container of a decoded raw JPEG tile; none when it does not decode.
vq_ptr<imageContainer> decodeRawJpeg(vq_raw_tile* tile);
// The same for a raw JPEG (compression 7) or JPEG 2000 (33003) tile; none
// for any other compression.
vq_ptr<imageContainer> decodeRawTile(vq_raw_tile* tile);

class vq_slide_encoding_saver : public vq_svs_saver_base {
public:
    // Encoder threads started for the current file.
    int threadsStarted() const { return pool_.started(); }
    // Jobs waiting for an encoder thread.
    size_t queuedJobs() { return pool_.queued(); }
    // The most tiles the encoder threads held at once between taking them
    // and writing them (at most 30 + 12), and whether the threads are held
    // back now, waiting for the oldest of them to be written.
    uint64_t tilesHeldMost() { return pool_.heldMost(); }
    bool heldBackByOldestTile() { return pool_.heldBack(); }
    // The lock that serialises every write to the file; while a caller holds
    // it, encoder threads finish encoding but write nothing.
    vq::platform::CriticalSection& fileLock() { return fileLock_; }

    // The system's words for why the first failed write to the file failed
    // (a full disk, say); empty while none failed.
    std::string writeFailure() const;
    // "N tiles could not be encoded or written", with the reason of the
    // first failed write when there was one.
    std::string failedTilesText() const;
    // Whether a tile could not be written into the file or could not be
    // encoded (on any thread): the file has failed, while the tiles still
    // come. Safe to ask from any thread.
    bool tilesFailed() const { return tileWriteFailed_.load() || failedTiles() > 0; }
    // Why, as tilesFailed says it: "a tile could not be written: " and the
    // system's reason, the same on an encoder thread as on the caller's;
    // otherwise failedTilesText. Empty while no tile failed.
    std::string tileFailure() const;

protected:
    // Reads the engine's encoder thread settings.
    vq_slide_encoding_saver();
    // Derived savers stop the threads in their own destructor, before the
    // encoder factory they provide is gone.
    ~vq_slide_encoding_saver() override;

    // A new encoder for this saver's tiles; false when there is none.
    virtual bool createEncoder(vq_ptr<vq_tileEncoder_base>& out) = 0;

    // The job's pixels at the full tile size: an RGB24 tile, or three planes
    // converted from `subsampling` to the coarser of it and `fileSubsampling`.
    // Beyond its level's picture (the level's size in the job's directory)
    // the tile repeats the picture's last column and row, as every tile
    // coded from pixels does (copyRepeatingEdge).
    bool setPaddedContainer(vq_svstile_saver& job, imageContainer* tile, int tileSize);
    bool setPaddedPlanes(vq_svstile_saver& job, imageContainer* yPlane, imageContainer* cbPlane,
                         imageContainer* crPlane, int subsampling, int fileSubsampling, int tileSize);
    // Queues the job for the encoder threads (true), or encodes and writes
    // it at once when no thread is allowed. Once a write to the file has
    // fallen short, on any thread, no job is taken any more (false).
    //
    // Everything a saver writes into its file once the file has begun goes
    // through the jobs' order: the tiles, and each level's directory with
    // its level's first tile, are written in the order the jobs were made,
    // whatever order the encoder threads finish them in, and so is a job
    // that writes something else (a page's strips), handed over with
    // writeInOrder. The file holds the same bytes at every thread count.
    bool submit(vq_svstile_saver& job);
    // Encodes the job's tile into job.encoded on the calling thread.
    bool encodeJob(vq_svstile_saver& job);
    // Writes an encoded job (or runs its write) when every job made before
    // it is written: at once without encoder threads (false when it failed),
    // otherwise in its turn on whichever thread (true; a failure counts as
    // a failed tile). False, with nothing written, once a write to the file
    // has fallen short.
    bool writeInOrder(vq_svstile_saver& job);
    // Appends the encoded tile, and before it its level's directory when the
    // directory has no place yet, and records where the tile lies.
    bool writeEncodedTile(vq_svstile_saver& job);
    void startEncoderThread() { pool_.startThread(); }
    // Ends every encoder thread: with `dropWaiting` the waiting jobs are
    // discarded, otherwise the threads finish them first.
    void stopEncoderThreads(bool dropWaiting) { pool_.stop(dropWaiting); }
    void resetThreadsStarted() { pool_.resetStarted(); }
    // Tiles that could not be encoded (on any thread) or written (on the
    // encoder threads) since the saver was made.
    int failedTiles() const { return failedTiles_.load(); }
    // The end of a finish that got as far as `completed` says: where tiles
    // failed (tilesFailed), theirs is the file's failure (kept in `failure`,
    // said on the standard error stream), whatever the finish then met.
    bool endFinish(bool completed, std::string& failure) const;
    // errno of the first write to the file that fell short, 0 while none did.
    virtual int fileWriteError() const = 0;

    vq::platform::CriticalSection fileLock_{2000};

private:
    bool encodeInto(vq_tileEncoder_base* encoder, vq_svstile_saver& job);
    // The work of one encoder thread on one job: its encoding.
    void workOn(vq_tileEncoder_base* encoder, vq_svstile_saver& job);
    // Writes a job in its turn: its write, or its encoded tile; false when
    // it could not.
    bool commit(vq_svstile_saver& job);
    // Notes a write into the file that failed: when the file fell short,
    // the encoder threads take no further job and write nothing more.
    void noteFailedWrite();

    // Jobs queued while more than 30 wait make their producer wait for room
    // (at most a second) and may add a thread. Encoded tiles wait for their
    // turn in the pool's reorder buffer: at most 30 + 12 of them.
    EncoderPool<vq_svstile_saver> pool_{30, 1000, "Creating SVS encoder thread %d\n"};
    std::atomic<int> failedTiles_{0};
    // A tile (or a job written in its turn) could not be written because
    // the file fell short, on whichever thread.
    std::atomic<bool> tileWriteFailed_{false};
    // No encoder could be made for a tile encoded on the calling thread.
    std::atomic<bool> encoderMissing_{false};
};
