// Test doubles for pyramid runs: an output that records every tile it is
// given, and a strip reader over a synthetic image held in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/pyramid/driver_threads.h"
#include "engine/base/imageContainer.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/pyramid/tile_saver.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/base/loader_base.h"
#include "engine/base/vq_logoutput.h"
#include "tests/engine/pyramid/tile_fixtures.h"

namespace pyramidtest {

// What the output saw of one tile.
struct SavedTile {
    vq_tileKey key;
    int32_t format = 0;
    IntPair size, fullSize;
    IntPair chromaSize, chromaFullSize; // of the Cb plane, for YCbCr tiles
    int32_t quality = 0;
    int32_t count = 0;
    std::vector<uint8_t> pixels; // visible pixels, packed (RGB, or Y then Cb then Cr)
};

class RecordingOutput : public vq_zoomoutput_base {
public:
    static vq_ptr<RecordingOutput> make()
    {
        return vq_ptr<RecordingOutput>(new RecordingOutput());
    }

    bool saveTile(vq_zoom_tile_base* tile) override
    {
        if (onSaveTile)
            onSaveTile(tile);
        std::lock_guard<std::mutex> lock(mutex);
        if (refuseTiles)
            return false;
        SavedTile& s = tiles[tile->getKey()];
        s.key = tile->getKey();
        s.format = tile->getFormat();
        s.size = tile->getSize();
        s.fullSize = tile->getFullSize();
        if (s.format == vq_fmtYCbCr) {
            s.chromaSize = tile->getPlaneSize(vq_fmtPlaneCb);
            s.chromaFullSize = tile->getPlaneFullSize(vq_fmtPlaneCb);
        }
        s.quality = baseLayer != nullptr ? baseLayer->getLevelQuality(tile->getLevel()) : 0;
        ++s.count;
        if (keepPixels)
            s.pixels = visiblePixels(tile);
        if (jobFolder.empty())
            return true;
        // Queue the tile for the encoder threads as the tile folder does.
        vq_tile_saver job;
        job.outputPath = jobFolder + "/" + std::to_string(tile->getLevel()) + "-" + std::to_string(tile->getX()) +
                         "-" + std::to_string(tile->getY()) + ".jpg";
        vq_ptr<imageContainer> c;
        tile->getContainer(c, vq_fmtRGB24);
        job.setContainer(c.get());
        if (queueJob)
            queueJob(job);
        else
            queueTileJob(job);
        return true;
    }
    bool finish() override { return ++finishCount, true; }
    void abort() override { ++abortCount; }
    void setQuality(int32_t, vq_raw_tile*) override {}
    void setAuxValue(int32_t) override {}
    void setBaseLayer(vq_zoom_layer* layer) override { baseLayer = layer; }
    bool setOutputPath(const std::string& p, const std::string&) override { return path = p, true; }
    bool saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) override
    {
        if (!acceptRaw)
            return false;
        ++rawTiles;
        std::lock_guard<std::mutex> lock(mutex);
        const uint8_t* data = raw->getData();
        rawTileBytes[tile->getKey()].assign(data, data + raw->getDataLength());
        return true;
    }
    void setThreadedSave(bool t) override { threadedSave = t; }
    bool acceptsRawTiles() override { return acceptRaw; }
    bool acceptsYCbCrTiles() override { return acceptYCbCr; }
    void setCompression(int32_t) override {}
    void setSubsampling(int32_t code) override { subsampling = code; }
    int32_t getSubsampling() override { return subsampling; }
    bool hasFailed() override { return !errors.empty(); }
    void addError(const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        errors += text;
    }
    void setImageDescription(const std::string&) override {}
    std::string getErrors() override { return errors; }
    int32_t getOutputOption() override { return option; }
    int32_t getColourSpace() override { return 3; }
    void setColourSpace(int32_t) override {}

    static std::vector<uint8_t> visiblePixels(vq_zoom_tile_base* tile)
    {
        std::vector<uint8_t> out;
        const bool ycbcr = tile->getFormat() == vq_fmtYCbCr;
        const int32_t planes[3] = {ycbcr ? vq_fmtPlaneY : vq_fmtRGB24, vq_fmtPlaneCb, vq_fmtPlaneCr};
        for (int32_t i = 0; i < (ycbcr ? 3 : 1); ++i) {
            const IntPair s = tile->getPlaneSize(planes[i]);
            const int32_t bpp = ycbcr ? 1 : 3;
            const size_t start = out.size();
            out.resize(start + static_cast<size_t>(s.first * s.second * bpp));
            if (s.first > 0 && s.second > 0)
                tile->copyDataTo(out.data() + start, s.first * bpp, planes[i]);
        }
        return out;
    }

    std::mutex mutex;
    std::map<vq_tileKey, SavedTile> tiles;
    // Bytes of the raw tiles passed through, when acceptRaw is set.
    std::map<vq_tileKey, std::vector<uint8_t>> rawTileBytes;
    vq_zoom_layer* baseLayer = nullptr;
    std::string path, errors, jobFolder;
    int32_t option = 3;
    // The job's subsampling code; 0 codes no tiles of its own.
    int32_t subsampling = 0;
    bool acceptYCbCr = true;
    bool keepPixels = false;
    bool refuseTiles = false;
    bool acceptRaw = false; // saveRawTile succeeds and counts
    std::atomic<int32_t> rawTiles{0};
    bool threadedSave = false;
    std::atomic<int32_t> finishCount{0}, abortCount{0};
    // Queues the jobs of saveTile in place of queueTileJob when set.
    std::function<void(const vq_tile_saver&)> queueJob;
    // Sees every tile first, on the thread that saves it, when set.
    std::function<void(vq_zoom_tile_base*)> onSaveTile;

private:
    RecordingOutput() = default;
};

// A log sink that keeps its lines and the last progress it was told.
class RecordingLog : public vq_logoutput_base {
public:
    static vq_ptr<RecordingLog> make()
    {
        return vq_ptr<RecordingLog>(new RecordingLog());
    }
    void setLogLevel(int32_t) override {}
    void log(int32_t level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(level, text);
    }
    void setProgress(int32_t p) override { progress = p; }
    void stepProgress(int32_t done, int32_t) override { tilesDone = done; }
    int32_t getProgress() override { return progress; }

    bool has(int32_t level, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(lines.begin(), lines.end(), std::make_pair(level, text)) != lines.end();
    }
    int32_t count(int32_t level, const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int32_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
            return l.first == level && l.second.compare(0, prefix.size(), prefix) == 0;
        }));
    }

    std::mutex mutex;
    std::vector<std::pair<int32_t, std::string>> lines;
    // Set on the consumer's thread, read by tests on others.
    std::atomic<int32_t> progress{0};
    std::atomic<int32_t> tilesDone{0};
};

// Sample of a synthetic RGB image: smooth with some detail.
inline uint8_t imagePixel(int x, int y, int channel)
{
    return static_cast<uint8_t>((x * (3 + channel) + y * (5 - channel) + ((x * y) >> 4)) & 0xFF);
}

// How a sample of a smaller level follows from the level above, as recorded.
// `upper` reads one channel of the level above; a coordinate outside the
// visible part of the 2 x 2 quad that made the sample reads the nearest
// sample inside it (a quad is halved alone, its cut edges repeated). The
// sample at (x, y) is expected to within `slack`.
struct HalvingModel {
    std::function<int(const std::function<int(int, int)>& upper, int x, int y)> sample;
    int slack = 0;
};

// Linear halving (option 1): the rounded mean of the 2 x 2 samples, to
// within 1.
inline HalvingModel linearHalving()
{
    return {[](const std::function<int(int, int)>& u, int x, int y) {
                return (u(2 * x, 2 * y) + u(2 * x + 1, 2 * y) + u(2 * x, 2 * y + 1) + u(2 * x + 1, 2 * y + 1) + 2) / 4;
            },
            1};
}

// Cubic halving (option 2, the four-point Lagrange cubic): at half size
// every sample lies halfway between two source samples on each axis, so its
// taps 2x - 1 .. 2x + 2 weigh -1/16, 9/16, 9/16, -1/16 on each axis; the sum
// plus 0.5000001 is truncated and saturated to 8 bits. Exact: every weight
// product is a whole number of 256ths.
inline HalvingModel cubicHalving()
{
    return {[](const std::function<int(int, int)>& u, int x, int y) {
                static const double w[4] = {-1.0 / 16, 9.0 / 16, 9.0 / 16, -1.0 / 16};
                double sum = 0;
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i)
                        sum += w[j] * w[i] * u(2 * x - 1 + i, 2 * y - 1 + j);
                return std::clamp(static_cast<int>(sum + 0.5000001), 0, 255);
            },
            0};
}

// Checks the whole pyramid a run recorded with tiles of T: the tiles of each
// level cover its image, tile (x, y) at (x T, y T) with the edge sizes of the
// grid; the base level's samples are source(x, y, channel); every sample of a
// smaller level follows from the level above, as recorded, by the halving
// model. Samples are RGB, or a Y plane and Cb and Cr planes (channels 0, 1,
// 2) whose tiles are chroma T / sx by T / sy, and whose base samples are
// source(sx x, sy y, c).
inline void expectHalvedPyramid(const std::map<vq_tileKey, SavedTile>& tiles, IntPair image, int32_t baseLevel,
                                int32_t T, const std::function<uint8_t(int, int, int)>& source, int32_t sx,
                                int32_t sy, const HalvingModel& halving)
{
    const bool ycbcr = sx != 0;
    // One image per plane (RGB: one of 3 channels; YCbCr: Y, Cb, Cr of 1).
    struct Plane {
        int32_t w = 0, h = 0, channels = 1;
        std::vector<int> v; // -1 where no tile wrote
        int at(int x, int y, int c) const { return v[(static_cast<size_t>(y) * w + x) * channels + c]; }
    };
    std::vector<Plane> upper;
    size_t seen = 0;
    IntPair levelImage = image;
    for (int32_t level = baseLevel; level >= 0; --level) {
        const int32_t across = (levelImage.first + T - 1) / T, down = (levelImage.second + T - 1) / T;
        std::vector<Plane> planes(ycbcr ? 3 : 1);
        for (size_t p = 0; p < planes.size(); ++p) {
            Plane& pl = planes[p];
            const bool chroma = p > 0;
            // Every level's chroma planes hold the samples its luma needs
            // (rounded up), on a smaller level one more than half the plane
            // above where that plane is odd.
            pl.w = chroma ? (levelImage.first + sx - 1) / sx : levelImage.first;
            pl.h = chroma ? (levelImage.second + sy - 1) / sy : levelImage.second;
            pl.channels = ycbcr ? 1 : 3;
            pl.v.assign(static_cast<size_t>(pl.w) * pl.h * pl.channels, -1);
        }
        for (int32_t ty = 0; ty < down; ++ty)
            for (int32_t tx = 0; tx < across; ++tx) {
                auto it = tiles.find(vq_tileKey(tx, ty, level));
                ASSERT_NE(it, tiles.end()) << tx << "," << ty << " level " << level;
                ++seen;
                const SavedTile& t = it->second;
                EXPECT_EQ(t.count, 1);
                EXPECT_EQ(t.size, IntPair(std::min(T, levelImage.first - T * tx), std::min(T, levelImage.second - T * ty)))
                    << tx << "," << ty << " level " << level;
                EXPECT_EQ(t.fullSize, IntPair(T, T));
                size_t offset = 0;
                for (size_t p = 0; p < planes.size(); ++p) {
                    Plane& pl = planes[p];
                    const bool chroma = p > 0;
                    const IntPair size = chroma ? t.chromaSize : t.size;
                    const int32_t tw = chroma ? T / sx : T, th = chroma ? T / sy : T;
                    if (chroma) {
                        EXPECT_EQ(t.chromaFullSize, IntPair(tw, th));
                    }
                    const size_t n = static_cast<size_t>(size.first) * size.second * pl.channels;
                    ASSERT_LE(offset + n, t.pixels.size()) << tx << "," << ty << " level " << level;
                    for (int32_t y = 0; y < size.second; ++y)
                        for (int32_t x = 0; x < size.first; ++x) {
                            const int32_t X = tx * tw + x, Y = ty * th + y;
                            if (X >= pl.w || Y >= pl.h) {
                                ADD_FAILURE() << "sample " << X << "," << Y << " of plane " << p << " level " << level
                                              << " lies outside its " << pl.w << " x " << pl.h << " plane";
                                return;
                            }
                            for (int32_t c = 0; c < pl.channels; ++c)
                                pl.v[(static_cast<size_t>(Y) * pl.w + X) * pl.channels + c] =
                                    t.pixels[offset + (static_cast<size_t>(y) * size.first + x) * pl.channels + c];
                        }
                    offset += n;
                }
                EXPECT_EQ(offset, t.pixels.size()) << tx << "," << ty << " level " << level;
            }
        for (size_t p = 0; p < planes.size(); ++p) {
            const Plane& pl = planes[p];
            int32_t wrong = 0, missing = 0;
            std::string first;
            for (int32_t y = 0; y < pl.h; ++y)
                for (int32_t x = 0; x < pl.w; ++x)
                    for (int32_t c = 0; c < pl.channels; ++c) {
                        const int got = pl.at(x, y, c);
                        int want = 0, slack = 0;
                        if (level == baseLevel) {
                            want = ycbcr ? (p == 0 ? source(x, y, 0) : source(sx * x, sy * y, static_cast<int>(p)))
                                         : source(x, y, c);
                        } else {
                            // The quad of the level above that made (x, y).
                            const Plane& u = upper[p];
                            const int32_t tw = p > 0 ? T / sx : T, th = p > 0 ? T / sy : T;
                            const int32_t qx = x / tw * 2 * tw, qy = y / th * 2 * th;
                            const int32_t qw = std::min(2 * tw, u.w - qx), qh = std::min(2 * th, u.h - qy);
                            auto read = [&](int X, int Y) {
                                return u.at(std::clamp(X, qx, qx + qw - 1), std::clamp(Y, qy, qy + qh - 1), c);
                            };
                            want = halving.sample(read, x, y);
                            slack = halving.slack;
                        }
                        if (got < 0) {
                            ++missing;
                        } else if (std::abs(got - want) > slack) {
                            if (wrong++ == 0)
                                first = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                                        ": " + std::to_string(got) + " for " + std::to_string(want);
                        }
                    }
            EXPECT_EQ(missing, 0) << "level " << level << " plane " << p;
            EXPECT_EQ(wrong, 0) << "level " << level << " plane " << p << ", first at " << first;
        }
        upper = std::move(planes);
        levelImage = IntPair(levelImage.first / 2, levelImage.second / 2);
    }
    EXPECT_EQ(tiles.size(), seen);
}

// The pyramid of a run with linear halving (option 1), as above.
inline void expectLinearPyramid(const std::map<vq_tileKey, SavedTile>& tiles, IntPair image, int32_t baseLevel,
                                int32_t T, const std::function<uint8_t(int, int, int)>& source, int32_t sx = 0,
                                int32_t sy = 0)
{
    expectHalvedPyramid(tiles, image, baseLevel, T, source, sx, sy, linearHalving());
}

// Strips of a synthetic image. YCbCr strips carry channel 0 as Y and
// channels 1 and 2, sampled at the chroma position, as Cb and Cr.
class MemoryStripLoader : public vq_stripLoader_base {
public:
    static vq_ptr<MemoryStripLoader> make(IntPair size, bool ycbcr = false, int32_t subsampling = 1)
    {
        vq_ptr<MemoryStripLoader> l(new MemoryStripLoader());
        l->size = size;
        l->ycbcr = ycbcr;
        l->subsampling = subsampling;
        return l;
    }

    IntPair getImageSize() override { return size; }
    int getMinTileSize() override { return minTileSize; }
    int getMaxStripHeight() override { return maxStripHeight; }
    bool prepareStrips(int h, int format) override
    {
        stripHeight = h;
        preparedFormat = format;
        return prepareOk;
    }
    bool readNextStrip(int* row, imageContainer* dst) override
    {
        if (!nextStripAllowed())
            return false;
        const int32_t h = std::min(stripHeight, size.second - *row);
        const int32_t y0 = *row;
        fill(dst, vq_fmtRGB24, size.first, h, [&](int x, int y, int c) { return imagePixel(x, y0 + y, c); });
        *row += h;
        return true;
    }
    bool supportsYCbCr() override { return ycbcr; }
    int getSubsampling() override { return subsampling; }
    bool prepareStripsYCbCr(int h) override
    {
        stripHeight = h;
        preparedFormat = 3;
        return prepareOk;
    }
    bool readNextStripYCbCr(int* row, imageContainer* y, imageContainer* cb, imageContainer* cr) override
    {
        if (!nextStripAllowed())
            return false;
        const int32_t h = std::min(stripHeight, size.second - *row);
        const int32_t y0 = *row;
        const IntPair c = chromaPlaneSize(IntPair(size.first, h), subsampling);
        const int32_t sx = (subsampling == 2 || subsampling == 4) ? 2 : 1;
        const int32_t sy = (subsampling == 3 || subsampling == 4) ? 2 : 1;
        fill(y, vq_fmtPlaneY, size.first, h, [&](int x, int yy, int) { return imagePixel(x, y0 + yy, 0); });
        fill(cb, vq_fmtPlaneCb, c.first, c.second,
             [&](int x, int yy, int) { return imagePixel(x * sx, y0 + yy * sy, 1); });
        fill(cr, vq_fmtPlaneCr, c.first, c.second,
             [&](int x, int yy, int) { return imagePixel(x * sx, y0 + yy * sy, 2); });
        *row += h;
        return true;
    }
    int getFormat() override { return vq_fmtRGB24; }

    IntPair size;
    bool ycbcr = false;
    int32_t subsampling = 1;
    int32_t minTileSize = 16;
    int32_t maxStripHeight = 4096;
    int32_t stripHeight = 0;
    int32_t preparedFormat = -1;
    bool prepareOk = true;
    int32_t failAtStrip = -1;             // read of this strip index fails
    bool stopsForCancel = false;          // and gives up for the cancel once it is made
    int32_t cancelAtStrip = -1;           // the driver is cancelled when this strip is read
    vq_kestrifier_base* driver = nullptr; // for cancelAtStrip
    std::atomic<int32_t> stripsRead{0};
    // Called on the reading thread before each strip is read, with its index.
    std::function<void(int32_t index)> onStripRead;

private:
    MemoryStripLoader() = default;

    bool nextStripAllowed()
    {
        const int32_t index = stripsRead++;
        if (onStripRead)
            onStripRead(index);
        if (index == cancelAtStrip && driver != nullptr)
            driver->cancel();
        if (index != failAtStrip)
            return true;
        if (stopsForCancel && cancelRequested)
            noteReadStoppedByCancel();
        return false;
    }

    static void fill(imageContainer* c, int32_t format, int32_t w, int32_t h, const PixelFn& fn)
    {
        c->create(format, w, h, true);
        uint8_t* data = nullptr;
        int32_t step = 0;
        c->lockPixels(&data, &step);
        const int32_t ch = c->getChannels();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int32_t k = 0; k < ch; ++k)
                    data[y * step + x * ch + k] = fn(x, y, k);
        c->unlockPixels();
    }
};

} // namespace pyramidtest
