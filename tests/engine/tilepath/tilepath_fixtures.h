// Test doubles for tile-path runs: a tiled source held in memory (decoded
// tiles, and JPEG tiles made with libjpeg-turbo when asked), a log sink that
// keeps its lines, and run settings.
#pragma once

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/pyramid/kestrifier.h"
#include "engine/base/raw_tile.h"
#include "engine/base/vq_global.h"
#include "engine/base/vq_logoutput.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "engine/base/loader_base.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"

namespace tilepathtest {

using pyramidtest::imagePixel;
using pyramidtest::RecordingLog;
using pyramidtest::RecordingOutput;

// Packed RGB encoded by libjpeg-turbo with the chroma sampling (TJSAMP_*).
inline std::vector<uint8_t> encodeJpeg(const std::vector<uint8_t>& rgb, IntPair size, int32_t samp, int quality)
{
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    tjCompress2(handle, rgb.data(), size.first, size.first * 3, size.second, TJPF_RGB, &buffer, &length, samp,
                quality, 0);
    std::vector<uint8_t> bytes(buffer, buffer + length);
    tjFree(buffer);
    tjDestroy(handle);
    return bytes;
}

// One level of a tiled image whose samples are imagePixel. With a JPEG
// subsampling (TJSAMP_*) the source stores JPEG tiles of the full tile size
// and hands out decoded tiles by decoding them. Tiles may be white, or
// absent from the grid (isValidTile false, as a slide scanned in regions
// leaves cells without a frame).
class MemoryTileLoader : public vq_tileloader_base {
public:
    static vq_ptr<MemoryTileLoader> make(IntPair image, IntPair tile, int32_t jpegSubsampling = -1)
    {
        vq_ptr<MemoryTileLoader> l(new MemoryTileLoader());
        l->imageSize = image;
        l->tileSize = tile;
        l->jpegSamp = jpegSubsampling;
        return l;
    }

    bool jpeg() const { return jpegSamp >= 0; }
    IntPair grid() const
    {
        return IntPair((imageSize.first + tileSize.first - 1) / tileSize.first,
                       (imageSize.second + tileSize.second - 1) / tileSize.second);
    }

    int getImageCount() override { return 1; }
    IntPair getTileSize(int) override { return tileSize; }
    std::vector<IntPair> getLevelSizes(int) override { return {imageSize}; }
    IntPair getLevelTileCounts(int, int) override { return grid(); }
    IntPair getLevelSize(int, int) override { return imageSize; }
    int getPixelFormat(int, int) override { return 4; }
    int getTileCount(int) override { return grid().first * grid().second; }
    bool loadTile(int x, int y, int level, int image, imageContainer* dst, int) override
    {
        if (onTileRead)
            onTileRead(x, y);
        if (tilesLoaded++ == cancelAt && driver != nullptr)
            driver->cancel();
        if (failedRead(x, y))
            return false;
        if (jpeg()) {
            vq_ptr<vq_raw_tile> raw;
            vq_ptr<vq_tileDecoder_base> decoder;
            return loadRawTile(x, y, level, image, raw.put()) && createTileDecoder(decoder.put(), image) &&
                   decoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(), dst);
        }
        const int32_t x0 = x * tileSize.first, y0 = y * tileSize.second;
        const int32_t w = std::min(tileSize.first, imageSize.first - x0);
        const int32_t h = std::min(tileSize.second, imageSize.second - y0);
        dst->create(vq_fmtRGB24, w, h, true);
        uint8_t* data = nullptr;
        int32_t step = 0;
        dst->lockPixels(&data, &step);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                for (int32_t k = 0; k < 3; ++k)
                    data[r * step + c * 3 + k] = sample(x0 + c, y0 + r, k);
        dst->unlockPixels();
        return true;
    }
    bool hasRawTiles(int) override { return jpeg(); }
    bool isRawYCbCr(int) override { return jpeg() || planes; }
    // With `planes`: the tile's Y plane and its 4:2:0 Cb and Cr planes, the
    // chroma sample at (c, r) being the image's at (2c, 2r).
    bool loadTileYCbCr(int x, int y, int, int, imageContainer* luma, imageContainer* cb, imageContainer* cr) override
    {
        if (!planes)
            return false;
        if (onTileRead)
            onTileRead(x, y);
        ++tilesLoaded;
        if (failedRead(x, y))
            return false;
        const int32_t x0 = x * tileSize.first, y0 = y * tileSize.second;
        const IntPair size(std::min(tileSize.first, imageSize.first - x0), std::min(tileSize.second, imageSize.second - y0));
        const IntPair chroma = chromaPlaneSize(size, 4);
        fillPlane(luma, vq_fmtPlaneY, size, [&](int c, int r) { return planeSample(x0 + c, y0 + r, 0); });
        fillPlane(cb, vq_fmtPlaneCb, chroma, [&](int c, int r) { return planeSample(x0 + 2 * c, y0 + 2 * r, 1); });
        fillPlane(cr, vq_fmtPlaneCr, chroma, [&](int c, int r) { return planeSample(x0 + 2 * c, y0 + 2 * r, 2); });
        return true;
    }
    template <class F>
    static void fillPlane(imageContainer* plane, int32_t format, IntPair size, F fn)
    {
        plane->create(format, size.first, size.second, true);
        uint8_t* data = nullptr;
        int32_t step = 0;
        plane->lockPixels(&data, &step);
        for (int32_t r = 0; r < size.second; ++r)
            for (int32_t c = 0; c < size.first; ++c)
                data[r * step + c] = fn(c, r);
        plane->unlockPixels();
    }
    bool isRawCodecSupported(int) override { return jpeg(); }
    bool isJPEG(int) override { return jpeg(); }
    // A JPEG decoder whose every decode fails (its merges and cuts work).
    class FailingDecoder : public vq_TIFFJPEGTileDecoder {
    public:
        bool decodeTile(const IntPair&, int, const uint8_t*, int32_t, imageContainer*) override { return false; }
        bool decodeTileYCbCr(const IntPair&, int, const uint8_t*, int32_t, imageContainer*, imageContainer*,
                             imageContainer*) override
        {
            return false;
        }
    };
    bool createTileDecoder(vq_tileDecoder_base** out, int) override
    {
        if (failDecoder || !jpeg())
            return false;
        vq_TIFFJPEGTileDecoder* d = failDecode ? new FailingDecoder() : createTIFFJPEGTileDecoder();
        if (failDecode)
            d->addRef();
        d->tileSize = tileSize;
        const IntPair g = grid();
        d->tileCounts = {g};
        d->edgeSizes = {IntPair(imageSize.first - (g.first - 1) * tileSize.first,
                                imageSize.second - (g.second - 1) * tileSize.second)};
        *out = d;
        return true;
    }
    int getCompression(int) override { return jpeg() ? compression : 1; }
    int getSubsampling(int) override
    {
        return planes || jpegSamp == TJSAMP_420 ? 4 : jpegSamp == TJSAMP_422 ? 2 : 1;
    }
    int getQuality() override { return 90; }
    bool loadThumbnail(vq_raw_tile**, int) override { return false; }
    std::string getDescription() override { return std::string(); }
    int64_t getFileSize() override { return 0; }
    bool loadRawTile(int x, int y, int level, int, vq_raw_tile** out) override
    {
        if (onRawRead)
            onRawRead(x, y);
        if (level < 0) {
            const auto extra = extraImages.find(level);
            return extra != extraImages.end() && rawTile(extra->second, IntPair(1, 1), out);
        }
        if (!jpeg() || failedRead(x, y))
            return false;
        if (damagedTiles.count({x, y}) != 0)
            return rawTile(std::vector<uint8_t>(64, 0), tileSize, out);
        std::vector<uint8_t> bytes = sourceTile(x, y);
        if (leftoverTiles.count({x, y}) != 0)
            bytes.insert(bytes.end() - 2, 16, 0x5A);
        if (unendedTiles.count({x, y}) != 0)
            bytes.resize(bytes.size() - 2);
        return rawTile(bytes, tileSize, out);
    }
    bool loadRawTileAsStored(int x, int y, int level, int image, vq_raw_tile** out) override
    {
        return loadRawTile(x, y, level, image, out);
    }
    bool getJpegTables(int, int, vq_raw_tile**) override { return false; }
    int getMagnification(int) override { return 20; }
    void lock() override {}
    void unlock() override {}
    bool isValidTile(int x, int y, int, int) override
    {
        return x < grid().first && y < grid().second && absentTiles.count({x, y}) == 0;
    }

    // The image's sample of channel k at (x, y): white in the white tiles.
    uint8_t sample(int32_t x, int32_t y, int32_t k) const
    {
        return whiteTiles.count({x / tileSize.first, y / tileSize.second}) != 0 ? 255 : imagePixel(x, y, k);
    }
    // The same as a Y (k 0), Cb or Cr sample: white is 255, 128, 128.
    uint8_t planeSample(int32_t x, int32_t y, int32_t k) const
    {
        return whiteTiles.count({x / tileSize.first, y / tileSize.second}) != 0 ? (k == 0 ? 255 : 128)
                                                                                 : imagePixel(x, y, k);
    }

    // The stored JPEG tile at (x, y), made on first use.
    const std::vector<uint8_t>& sourceTile(int32_t x, int32_t y)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint8_t>& bytes = jpegTiles[{x, y}];
        if (!bytes.empty())
            return bytes;
        const int32_t w = tileSize.first, h = tileSize.second;
        std::vector<uint8_t> rgb(static_cast<size_t>(w * h * 3));
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                for (int32_t k = 0; k < 3; ++k)
                    rgb[static_cast<size_t>((r * w + c) * 3 + k)] = sample(x * w + c, y * h + r, k);
        bytes = encodeJpeg(rgb, IntPair(w, h), jpegSamp, 90);
        return bytes;
    }

    bool failing(int32_t x, int32_t y) const
    {
        return failAll || failTiles.count({x, y}) != 0 || absentTiles.count({x, y}) != 0;
    }

    // Whether the read of (x, y) fails; with `stopsForCancel`, a failure
    // while the run is cancelled is a read given up for the cancel, as a
    // decoder that looks at it says.
    bool failedRead(int32_t x, int32_t y) const
    {
        if (!failing(x, y))
            return false;
        if (stopsForCancel && cancelRequested)
            noteReadStoppedByCancel();
        return true;
    }

    // A raw JPEG tile holding these bytes.
    static bool rawTile(const std::vector<uint8_t>& bytes, IntPair size, vq_raw_tile** out)
    {
        vq_raw_tile* raw = nullptr;
        if (!createRawTile(&raw))
            return false;
        raw->allocate(static_cast<int32_t>(bytes.size()), size);
        std::copy(bytes.begin(), bytes.end(), raw->getData());
        raw->setCompression(7);
        *out = raw;
        return true;
    }

    IntPair imageSize, tileSize;
    int32_t jpegSamp = -1;
    int32_t compression = 7;
    bool failDecoder = false;
    bool failDecode = false; // the decoder made decodes nothing
    bool planes = false;     // decoded tiles come as 4:2:0 planes (no raw tiles)
    // Raw tiles handed out as 64 zero bytes in place of their JPEG data.
    std::set<std::pair<int32_t, int32_t>> damagedTiles;
    // Raw tiles handed out with 16 bytes left over before their end marker:
    // every block decodes, and a decoder finds the damage only at the end
    // marker.
    std::set<std::pair<int32_t, int32_t>> leftoverTiles;
    // Raw tiles handed out without their end marker (the last two bytes),
    // every block there.
    std::set<std::pair<int32_t, int32_t>> unendedTiles;
    bool failAll = false;
    std::set<std::pair<int32_t, int32_t>> failTiles;
    // The failing reads give up for the cancel once it is made.
    bool stopsForCancel = false;
    // Tiles the source does not hold: not valid, and every load of them fails.
    std::set<std::pair<int32_t, int32_t>> absentTiles;
    // Tiles whose every pixel is white.
    std::set<std::pair<int32_t, int32_t>> whiteTiles;
    // The stored label (-2) and macro (-3) images, by level; none when empty.
    std::map<int32_t, std::vector<uint8_t>> extraImages;
    int32_t cancelAt = -1;                // the driver is cancelled when this many tiles were loaded
    vq_kestrifier_base* driver = nullptr; // for cancelAt
    std::atomic<int32_t> tilesLoaded{0};
    // Called on the reading thread at the start of every raw tile read.
    std::function<void(int32_t x, int32_t y)> onRawRead;
    // Called on the reading thread at the start of every decoded tile read.
    std::function<void(int32_t x, int32_t y)> onTileRead;

private:
    MemoryTileLoader() = default;
    std::mutex mutex;
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> jpegTiles;
};

// Decodes a JPEG into packed RGB; the size goes to *size.
inline std::vector<uint8_t> decodeJpeg(const std::vector<uint8_t>& bytes, IntPair* size)
{
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, samp = 0, cs = 0;
    std::vector<uint8_t> rgb;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &w, &h, &samp, &cs) == 0) {
        rgb.resize(static_cast<size_t>(w * h * 3));
        if (tjDecompress2(handle, bytes.data(), bytes.size(), rgb.data(), w, w * 3, h, TJPF_RGB, 0) != 0)
            rgb.clear();
    }
    tjDestroy(handle);
    *size = IntPair(w, h);
    return rgb;
}

// Thread settings of the process-wide engine settings.
inline void setThreads(int32_t loaders, bool multiThreaded, int32_t encoders = 1)
{
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setLoaderThreadCount(loaders);
    global->setEncoderThreadCount(encoders);
    global->setMultiThreaded(multiThreaded);
}

// A driver writing into `output`, with the log sink given.
inline vq_ptr<vq_kestrifier_base> makeDriver(RecordingOutput* output, RecordingLog* log = nullptr,
                                             int32_t preferredTileSize = 0)
{
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutput(output);
    driver->setPreferredTileSize(preferredTileSize);
    driver->setQuality(50);
    driver->setMaxQuality(80);
    if (log != nullptr)
        driver->setLogOutput(log);
    return driver;
}

// Every tile of two runs, pixels included, must match.
inline void expectSamePyramid(RecordingOutput& a, RecordingOutput& b)
{
    EXPECT_EQ(a.tiles.size(), b.tiles.size());
    for (const auto& [key, tile] : a.tiles) {
        auto it = b.tiles.find(key);
        ASSERT_NE(it, b.tiles.end()) << "missing " << key.level << ":" << key.x << "," << key.y;
        EXPECT_EQ(tile.size, it->second.size) << key.level << ":" << key.x << "," << key.y;
        EXPECT_TRUE(tile.pixels == it->second.pixels) << key.level << ":" << key.x << "," << key.y;
        EXPECT_EQ(tile.count, 1);
    }
}

} // namespace tilepathtest
