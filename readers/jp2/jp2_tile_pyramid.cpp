// JP2 tile pyramid: see jp2_tile_pyramid.h.
#include "readers/jp2/jp2_tile_pyramid.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "j2k/log_output.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/jp2/jp2_tile_source.h"

namespace {

constexpr size_t kCacheEntries = 4;

// Per axis: the level size modulo the tile size, or the whole tile size.
int32_t EdgeOf(int32_t size, int32_t tile) {
    const int32_t r = size % tile;
    return r == 0 ? tile : r;
}

} // namespace

void J2KTilePyramidLoader::measureStream() {
    stream->seek(0, vq_seekEnd);
    fileSize = stream->tell();
    stream->seek(0, vq_seekStart);
}

bool J2KTilePyramidLoader::layOut(const Geometry& g) {
    const int32_t ct = g.codestreamTile;
    if (ct <= 0 || g.imageSize.first <= 0 || g.imageSize.second <= 0)
        return false;
    pixelFormat = g.pixelFormat;
    tilesAcross = g.tileCounts.first;
    tilesDown = g.tileCounts.second;

    const IntPair out(J2KOutputTileSide(ct), J2KOutputTileSide(ct));
    outputTileSize = out;

    // Sizes come from the file: counts are formed in 64 bits and a pyramid
    // of more tiles than a 32-bit count holds is refused.
    int64_t total = 0;
    auto addLevel = [&](IntPair codestreamTile, IntPair size) {
        const int64_t across = (int64_t(size.first) + out.first - 1) / out.first;
        const int64_t down = (int64_t(size.second) + out.second - 1) / out.second;
        codestreamTileSizes.push_back(codestreamTile);
        levelSizes.push_back(size);
        edgeSizes.emplace_back(EdgeOf(size.first, out.first), EdgeOf(size.second, out.second));
        levelTileCounts.emplace_back(int32_t(across), int32_t(down));
        total += across * down;
        return total <= INT32_MAX;
    };
    IntPair cw(ct, ct), size = g.imageSize;
    if (!addLevel(cw, size))
        return false;
    for (int i = 1; i < g.reductions; ++i) {
        if (cw.first % 2 != 0)
            break;
        cw = IntPair(cw.first / 2, cw.second / 2);
        size = IntPair(size.first / 2, size.second / 2);
        const int32_t ratio = out.first / cw.first;
        if (int64_t(ratio) * ratio > 1024)
            break;
        if (size.first <= out.first && size.second <= out.second)
            break;
        if (!addLevel(cw, size))
            return false;
    }
    totalTiles = int32_t(total);
    return true;
}

IntPair J2KTilePyramidLoader::getLevelTileCounts(int level, int) {
    return level >= 0 && size_t(level) < levelTileCounts.size() ? levelTileCounts[size_t(level)] : IntPair(0, 0);
}

IntPair J2KTilePyramidLoader::getLevelSize(int level, int) {
    return level >= 0 && size_t(level) < levelSizes.size() ? levelSizes[size_t(level)] : IntPair(0, 0);
}

bool J2KTilePyramidLoader::isValidTile(int x, int y, int level, int image) {
    if (x < 0 || y < 0 || level < 0 || image != 0)
        return false;
    if (size_t(level) >= levelTileCounts.size())
        return false;
    return x < levelTileCounts[size_t(level)].first && y < levelTileCounts[size_t(level)].second;
}

vq_ptr<imageContainer> J2KTilePyramidLoader::decodeTile(int cx, int cy, int reduction, int32_t format, bool cached) {
    if (cx < 0 || cy < 0 || cx >= tilesAcross || cy >= tilesDown || stop)
        return {};
    const vq_tileKey key(cx, cy, reduction);
    if (!cached) {
        ++tilesDecoded;
        return decodeNamed(cx, cy, reduction, format);
    }
    // The output tiles cut from one code-stream tile are asked for by several
    // loader threads at once: one of them decodes it, the others wait for it
    // to reach the cache instead of decoding it again.
    auto inFlight = [&]() {
        return std::find_if(decoding.begin(), decoding.end(), [&](const CacheEntry& e) {
                   return e.key == key && e.format == format;
               }) != decoding.end();
    };
    for (;;) {
        {
            const vq::platform::ScopedLock guard(lockSection);
            for (const CacheEntry& e : cache)
                if (e.key == key && e.format == format)
                    return e.tile;
            if (!inFlight()) {
                decoding.push_back(CacheEntry{key, format, {}});
                break;
            }
        }
        // The time-out is only a safety net: the decoding thread always says
        // when it is done, the tile decoded or not.
        decoded.waitFor(
            [&]() {
                const vq::platform::ScopedLock guard(lockSection);
                return !inFlight() || stop;
            },
            1000);
        if (stop)
            return {};
    }
    ++tilesDecoded;
    const vq_ptr<imageContainer> tile = decodeNamed(cx, cy, reduction, format);
    finishDecoding(key, format, tile);
    return tile;
}

vq_ptr<imageContainer> J2KTilePyramidLoader::decodeNamed(int cx, int cy, int reduction, int32_t format) {
    vq_ptr<imageContainer> tile;
    refusingJ2KFailures(J2KTileName(cx, cy, reduction), [&] {
        tile = decodeCodestreamTile(uint32_t(cx) + uint32_t(cy) * uint32_t(tilesAcross), reduction, format);
        return true;
    });
    return tile;
}

std::string J2KTilePyramidLoader::codestreamTileName(uint32_t t, int reduction) const {
    const uint32_t across = tilesAcross > 0 ? uint32_t(tilesAcross) : 1;
    return J2KTileName(int(t % across), int(t / across), reduction);
}

void J2KTilePyramidLoader::finishDecoding(const vq_tileKey& key, int32_t format, const vq_ptr<imageContainer>& tile) {
    {
        const vq::platform::ScopedLock guard(lockSection);
        decoding.remove_if([&](const CacheEntry& e) { return e.key == key && e.format == format; });
        if (tile) {
            cache.push_back(CacheEntry{key, format, tile});
            if (cache.size() > kCacheEntries)
                cache.pop_front();
        }
    }
    decoded.notifyAll();
}

bool J2KTilePyramidLoader::loadTile(int x, int y, int level, int image, imageContainer* dst, int format) {
    if (!dst || !isValidTile(x, y, level, image))
        return false;
    // A tile the codec refuses is named where it is decoded (decodeNamed).
    return refusingJ2KFailures("JPEG 2000 file", [&]() -> bool {
        {
            const vq::platform::ScopedLock guard(lockSection);
            if (failed || stop)
                return false;
            if (!prepareLocked()) {
                failed = true;
                return false;
            }
        }
        return loadTileLocked(x, y, level, dst, format);
    });
}

bool J2KTilePyramidLoader::loadTileLocked(int x, int y, int level, imageContainer* dst, int requested) {
    const size_t l = size_t(level);
    const int32_t format = J2KDeliveredFormat(requested, pixelFormat);
    const IntPair out = outputTileSize;
    const int32_t w = x == levelTileCounts[l].first - 1 ? edgeSizes[l].first : out.first;
    const int32_t h = y == levelTileCounts[l].second - 1 ? edgeSizes[l].second : out.second;
    if (!dst->create(format, out.first, out.second, false))
        return false;
    if (!dst->crop(w, h))
        std::fprintf(stderr, "Crop failed in J2K tile loader\n");

    const IntPair cw = codestreamTileSizes[l];
    const int cx = int(int64_t(x) * out.first / cw.first), cy = int(int64_t(y) * out.second / cw.second);
    if (cw.first >= out.first) {
        // One code-stream tile holds this output tile (and, when larger, its
        // neighbours: then it comes through the cache).
        const int m = cw.first / out.first - 1;
        const IntPair sub((x & m) * out.first, (y & m) * out.second);
        const vq_ptr<imageContainer> tile = decodeTile(cx, cy, level, format, cw.first > out.first);
        if (!tile || stop)
            return false;
        // The decoded tile must cover the whole visible output tile.
        if (sub.first + w > tile->getWidth() || sub.second + h > tile->getHeight())
            return false;
        return dst->copyRegionFrom(tile.get(), sub, IntPair(0, 0), w, h);
    }
    // Several code-stream tiles make this output tile: each one needed must
    // decode and cover its part, or the tile fails.
    const int n = out.first / cw.first;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const IntPair at(i * cw.first, j * cw.second);
            if (at.first >= w || at.second >= h)
                continue;
            if (stop)
                return false;
            const int32_t pw = std::min(cw.first, w - at.first), ph = std::min(cw.second, h - at.second);
            const vq_ptr<imageContainer> tile = decodeTile(cx + i, cy + j, level, format, false);
            if (!tile || tile->getWidth() < pw || tile->getHeight() < ph)
                return false;
            if (!dst->copyRegionFrom(tile.get(), IntPair(0, 0), at, pw, ph))
                return false;
        }
    return !stop;
}
