// Sources that pause for random short times before each read, so that the
// threads of a run finish their work in ever different orders.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/loader_base.h"
#include "engine/pyramid/halving_pool.h"
#include "outputs/slide/encoder_pool.h"
#include "platform/threads.h"

namespace roadtest {

// ---- random pauses -----------------------------------------------------------------

// Most calls go on at once, many pause up to 2 ms, a few pause 5 to 25 ms:
// the long ones make a thread finish its piece of work after others that
// started later. Work taken from a long queue pauses long more often (one
// time in three, 10 to 40 ms), so that it often ends after the work queued
// behind it: what the threads may be told about the queue's length when they
// took their work has long gone by then.
class Pauses {
public:
    explicit Pauses(uint32_t seed) : seed(seed) {}

    void pause(bool fromLongQueue = false)
    {
        thread_local std::mt19937 rng;
        thread_local uint32_t seededWith = 0;
        if (seededWith != seed) {
            rng.seed(seed ^ static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
            seededWith = seed;
        }
        const uint32_t r = rng() % 100;
        int64_t us = 0;
        if (fromLongQueue && r < 33)
            us = 10000 + rng() % 30000;
        else if (r >= 55)
            us = r < 96 ? rng() % 2000 : 5000 + rng() % 20000;
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }

private:
    const uint32_t seed;
};

// The pauses of the conversion running now, for the halving and encoder
// threads (their test pause hooks take a plain function).
inline Pauses* runPauses = nullptr;
inline void pauseThread()
{
    if (runPauses != nullptr)
        runPauses->pause();
}

// Puts the halving threads and the pauses of every thread back as they are
// outside a test run.
inline void clearRunPauses()
{
    setHalvingThreadOverride(-1);
    setHalvingTestPause(nullptr);
    setEncoderTestPause(nullptr);
    runPauses = nullptr;
}

// ---- sources that pause --------------------------------------------------------------

class PausingStrips : public vq_stripLoader_base {
public:
    static vq_ptr<PausingStrips> make(vq_stripLoader_base* inner, Pauses* pauses)
    {
        vq_ptr<PausingStrips> s(new PausingStrips());
        s->inner = inner;
        s->pauses = pauses;
        return s;
    }
    IntPair getImageSize() override { return inner->getImageSize(); }
    int getMinTileSize() override { return inner->getMinTileSize(); }
    int getMaxStripHeight() override { return inner->getMaxStripHeight(); }
    bool prepareStrips(int h, int format) override { return inner->prepareStrips(h, format); }
    bool readNextStrip(int* rows, imageContainer* dst) override
    {
        lowerPriority();
        pauses->pause();
        return inner->readNextStrip(rows, dst);
    }
    bool supportsYCbCr() override { return inner->supportsYCbCr(); }
    int getSubsampling() override { return inner->getSubsampling(); }
    bool prepareStripsYCbCr(int h) override { return inner->prepareStripsYCbCr(h); }
    bool readNextStripYCbCr(int* rows, imageContainer* y, imageContainer* cb, imageContainer* cr) override
    {
        lowerPriority();
        pauses->pause();
        return inner->readNextStripYCbCr(rows, y, cb, cr);
    }
    int getFormat() override { return inner->getFormat(); }

private:
    PausingStrips() = default;

    // The reading thread gets the processor after every other thread of the
    // run, as a reader does on a busy machine: between queuing a strip and
    // looking whether it may go on, it often waits while the consumer takes
    // the whole strip and the encoders write what came of it.
    static void lowerPriority()
    {
        thread_local bool lowered = false;
        if (!lowered) {
            vq::platform::setCurrentThreadPriority(vq::platform::ThreadPriority::Lowest);
            lowered = true;
        }
    }

    vq_ptr<vq_stripLoader_base> inner;
    Pauses* pauses = nullptr;
};

class PausingTiles : public vq_tileloader_base {
public:
    static vq_ptr<PausingTiles> make(vq_tileloader_base* inner, Pauses* pauses)
    {
        vq_ptr<PausingTiles> t(new PausingTiles());
        t->inner = inner;
        t->pauses = pauses;
        return t;
    }
    int getImageCount() override { return inner->getImageCount(); }
    IntPair getTileSize(int image) override { return inner->getTileSize(image); }
    std::vector<IntPair> getLevelSizes(int image) override { return inner->getLevelSizes(image); }
    IntPair getLevelTileCounts(int level, int image) override { return inner->getLevelTileCounts(level, image); }
    IntPair getLevelSize(int level, int image) override { return inner->getLevelSize(level, image); }
    int getPixelFormat(int level, int image) override { return inner->getPixelFormat(level, image); }
    int getTileCount(int image) override { return inner->getTileCount(image); }
    bool loadTile(int x, int y, int level, int image, imageContainer* dst, int format) override
    {
        pauses->pause();
        return inner->loadTile(x, y, level, image, dst, format);
    }
    bool hasRawTiles(int image) override { return inner->hasRawTiles(image); }
    bool isRawYCbCr(int image) override { return inner->isRawYCbCr(image); }
    bool loadTileYCbCr(int x, int y, int level, int image, imageContainer* yp, imageContainer* cb,
                       imageContainer* cr) override
    {
        pauses->pause();
        return inner->loadTileYCbCr(x, y, level, image, yp, cb, cr);
    }
    bool isRawCodecSupported(int image) override { return inner->isRawCodecSupported(image); }
    bool isJPEG(int image) override { return inner->isJPEG(image); }
    bool createTileDecoder(vq_tileDecoder_base** out, int image) override
    {
        return inner->createTileDecoder(out, image);
    }
    int getCompression(int image) override { return inner->getCompression(image); }
    int getSubsampling(int image) override { return inner->getSubsampling(image); }
    int getQuality() override { return inner->getQuality(); }
    bool loadThumbnail(vq_raw_tile** out, int image) override { return inner->loadThumbnail(out, image); }
    std::string getDescription() override { return inner->getDescription(); }
    int64_t getFileSize() override { return inner->getFileSize(); }
    bool loadRawTile(int x, int y, int level, int image, vq_raw_tile** out) override
    {
        // The label and macro images are read once, after the run.
        if (level >= 0)
            pauses->pause();
        return inner->loadRawTile(x, y, level, image, out);
    }
    bool loadRawTileAsStored(int x, int y, int level, int image, vq_raw_tile** out) override
    {
        return inner->loadRawTileAsStored(x, y, level, image, out);
    }
    bool getJpegTables(int level, int image, vq_raw_tile** out) override
    {
        return inner->getJpegTables(level, image, out);
    }
    int getMagnification(int image) override { return inner->getMagnification(image); }
    void lock() override { inner->lock(); }
    void unlock() override { inner->unlock(); }
    bool isValidTile(int x, int y, int level, int image) override { return inner->isValidTile(x, y, level, image); }

private:
    PausingTiles() = default;
    vq_ptr<vq_tileloader_base> inner;
    Pauses* pauses = nullptr;
};

} // namespace roadtest
