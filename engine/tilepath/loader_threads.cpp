#include "engine/tilepath/loader_threads.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/tile_quad.h"
#include "engine/base/imageContainer.h"
#include "engine/tilepath/tile_cursor.h"
#include "engine/base/loader_base.h"
#include "engine/base/reader_messages.h"
#include "engine/base/tile_decoder_base.h"
#include "jpeg/jpeg_tile_decoder.h"

namespace vqp = vq::platform;

int32_t tileLoaderHoldMs = 500;
vq_ptr<vq_raw_tile> whiteRawTile;

namespace {

constexpr int32_t kMaxLoaders = 32;
vq_loaderThreadArgs loaderArgs[kMaxLoaders];

std::string formatTileError(const char* format, int32_t x, int32_t y, int32_t level)
{
    char text[128];
    std::snprintf(text, sizeof text, format, x, y, level);
    return text;
}

// Queues a record for the consumer; returns the queue length after it. A
// read that failed on its own is kept for the run besides.
size_t queueRecord(const vq_loadedTile& record)
{
    if (record.tile == nullptr && !record.stoppedByCancel)
        keepFailedRead(record);
    size_t queued = 0;
    {
        vqp::ScopedLock lock(loadedTileLock);
        loadedTileList.push_front(record);
        queued = loadedTileList.size();
    }
    loadedTileEvent.set();
    return queued;
}

bool runGoesOn()
{
    return !cancelRequested && !runStopped;
}

// The pause a raw loader takes when the queue is long or back-pressure is on.
constexpr int32_t kRawPauseMs = vq_extraLoaderHold::kPauseMs;

// Holds a loader back until at most `limit` records wait and, when asked,
// nothing piles up (backPressure()), or the run ends; wakes as soon as the
// consumer or the encoders bring a queue down to a limit it waits for.
// `longest` bounds one wait, after which the loader goes on as after a
// pause. Returns the milliseconds waited.
int64_t waitForRoom(size_t limit, bool minding, int32_t longest)
{
    const auto start = std::chrono::steady_clock::now();
    runStateChanged.waitFor(
        [&] { return !runGoesOn() || (loadedTileCount() <= limit && !(minding && backPressure())); }, longest);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Marks the record, once its read has run, as stopped by the cancel when it
// holds no tile and a reader gave the read up for the cancel; the mark of
// the reading thread is cleared for the next read.
void markStoppedRead(vq_loadedTile& record)
{
    const bool stopped = takeReadStoppedByCancel();
    record.stoppedByCancel = record.tile == nullptr && stopped;
}

void loaderEnded()
{
    countThreadEnded(loadersRunning);
    // The consumer notices at once when every loader has ended early.
    loadedTileEvent.set();
}

// Decodes a raw tile into the record's tile: three planes or RGB pixels.
bool decodeInto(vq_tileDecoder_base* decoder, vq_loadedTile& record, vq_raw_tile* raw, const IntPair& position,
                int32_t level, int32_t subsampling)
{
    vq_zoom_tile_base* tile = record.tile.get();
    if (ycbcrTiles) {
        vq_ptr<imageContainer> y, cb, cr;
        if (!tile->getContainer(y, vq_fmtPlaneY) || !tile->getContainer(cb, vq_fmtPlaneCb) ||
            !tile->getContainer(cr, vq_fmtPlaneCr))
            return false;
        tile->setSubsampling(subsampling);
        return decoder->decodeTileYCbCr(position, level, raw->getData(), raw->getDataLength(), y.get(), cb.get(),
                                        cr.get());
    }
    vq_ptr<imageContainer> rgb;
    if (!tile->getContainer(rgb, vq_fmtRGB24))
        return false;
    return decoder->decodeTile(position, level, raw->getData(), raw->getDataLength(), rgb.get());
}

// decodeInto for a tile of the source at its own place: a JPEG decoder that
// finds the tile's data damaged names the tile.
bool decodeSourceTile(vq_tileDecoder_base* decoder, vq_loadedTile& record, vq_raw_tile* raw,
                      const IntPair& position, int32_t level, int32_t subsampling)
{
    if (raw->getCompression() != 7)
        return decodeInto(decoder, record, raw, position, level, subsampling);
    const ReaderPieceScope piece(jpegTileName(position.first, position.second, level));
    return decodeInto(decoder, record, raw, position, level, subsampling);
}

// Pads a merged group's tile to the whole group's size as edge tiles are
// padded (white: Y 255, Cb and Cr 128), as a level that merges the members
// itself fills the places of missing members (a group at the right or
// bottom edge merges to a smaller tile), so that the group gives the same
// tile on either route.
bool padMissingMembers(vq_zoom_tile_base* tile, const IntPair& group)
{
    const bool ycbcr = tile->getFormat() == vq_fmtYCbCr;
    for (int32_t format = ycbcr ? vq_fmtPlaneY : vq_fmtRGB24; format <= (ycbcr ? vq_fmtPlaneCr : vq_fmtRGB24);
         ++format) {
        vq_ptr<imageContainer> c;
        if (!tile->getContainer(c, format) || c == nullptr)
            return false;
        const IntPair size = format == vq_fmtPlaneCb || format == vq_fmtPlaneCr
                                 ? chromaPlaneSize(group, tile->getSubsampling())
                                 : group;
        vq_ptr<imageContainer> padded = tile->padContainer(size, c.get(), paddingByte(format));
        if (padded == nullptr)
            return false;
        tile->setContainer(padded.get());
    }
    return true;
}

// Gives the record's tile the white pixels of a cell the source holds no
// tile for, a whole tile of them (the levels cut edge tiles to the picture
// and pad them with white): Y, Cb and Cr planes at the subsampling with
// ycbcrTiles, RGB otherwise; with the white raw tile where raw tiles are
// kept. An error record when no pixels can be made.
void loadWhiteRecord(vq_tileloader_base* loader, int32_t image, int32_t subsampling, vq_loadedTile& record)
{
    const IntPair size = loader->getTileSize(image);
    vq_zoom_tile_base* tile = record.tile.get();
    bool made = size.first > 0 && size.second > 0;
    if (ycbcrTiles) {
        tile->setSubsampling(subsampling);
        for (const int32_t plane : {vq_fmtPlaneY, vq_fmtPlaneCb, vq_fmtPlaneCr}) {
            const IntPair s = plane == vq_fmtPlaneY ? size : chromaPlaneSize(size, subsampling);
            vq_ptr<imageContainer> c;
            made = made && tile->getContainer(c, plane) && c->create(plane, s.first, s.second, false);
            if (made)
                c->fill(paddingByte(plane));
        }
    } else {
        vq_ptr<imageContainer> rgb;
        made = made && tile->getContainer(rgb, vq_fmtRGB24) && rgb->create(vq_fmtRGB24, size.first, size.second, false);
        if (made)
            rgb->fill(paddingByte(vq_fmtRGB24));
    }
    if (!made) {
        record.setError("Failed to create zoom tile\n");
        record.tile.reset();
    } else if (keepRawTiles && whiteRawTile != nullptr) {
        whiteRawTile->clone(record.rawTile);
    }
}

bool startLoader(vq_tileloader_base* loader, int32_t level, int32_t image, bool extra, void (*proc)(void*))
{
    const int32_t index = loadersStarted;
    if (index >= loaderThreadLimit || index >= kMaxLoaders)
        return false;
    vq_loaderThreadArgs& args = loaderArgs[index];
    args = vq_loaderThreadArgs();
    args.loader = loader;
    args.level = level;
    args.image = image;
    args.extraThread = extra;
    ++loadersRunning;
    if (!startRunThread(proc, &args)) {
        --loadersRunning;
        return false;
    }
    ++loadersStarted;
    return true;
}

void lowerThreadPriority()
{
    if (!vqp::setCurrentThreadPriority(vqp::ThreadPriority::BelowNormal))
        std::fputs("Failed to decrease thread priority\n", stderr);
}

// What a raw loader takes from its record under loadedTileLock at its start.
struct RawLoaderStart {
    vq_ptr<vq_tileloader_base> loader;
    vq_ptr<vq_tileDecoder_base> decoder;
    int32_t level = 0, image = 0, subsampling = 1;
    bool extra = false;
    // The size of a whole 2 x 2 group of source tiles.
    IntPair group{0, 0};

    // Raw loaders run one step below normal so that the consumer and the
    // encoders keep up with them. False (the thread is counted out) when no
    // decoder can be made.
    bool begin(void* arg)
    {
        lowerThreadPriority();
        if (take(arg))
            return true;
        loaderEnded();
        return false;
    }

    bool take(void* arg)
    {
        auto* args = static_cast<vq_loaderThreadArgs*>(arg);
        vqp::ScopedLock lock(loadedTileLock);
        loader = args->loader;
        level = args->level;
        image = args->image;
        extra = args->extraThread;
        subsampling = loader->getLevelSubsampling(level, image);
        const IntPair tile = loader->getTileSize(image);
        group = IntPair(2 * tile.first, 2 * tile.second);
        vq_tileDecoder_base* made = nullptr;
        if (!loader->createTileDecoder(&made, image) || made == nullptr)
            return false;
        decoder = vq_ptr<vq_tileDecoder_base>::adopt(made);
        return true;
    }
};

// Decodes each member as a tile of its own (cut to the level at its edges)
// and merges their pixels into one tile of the group's size, white where no
// member's pixels lie, as the level that merges groups itself does with the
// tiles a loader reads one by one.
bool mergeDecodedMembers(const RawLoaderStart& start, vq_loadedTile members[4], const IntPair corners[4],
                         vq_loadedTile& output)
{
    vq_tileQuad quad;
    for (int32_t i = 0; i < 4; ++i) {
        if (members[i].rawTile == nullptr)
            continue;
        if (!decodeSourceTile(start.decoder.get(), members[i], members[i].rawTile.get(), corners[i], start.level,
                              start.subsampling))
            return false;
        members[i].tile->setKey(vq_tileKey(corners[i].first, corners[i].second, start.level));
        if (!quad.addTile(members[i].tile.get()))
            return false;
    }
    vq_ptr<vq_zoom_tile_base> merged;
    quad.generateMergedOutput(merged, false);
    output.tile = merged;
    return merged != nullptr;
}

// Fills the record's new tile with a 2 x 2 group of raw source tiles (the
// members present, in the order top-left, top-right, bottom-left,
// bottom-right) as one tile of the group's size; an error record when it
// cannot. The members are merged undecoded, the merged tile kept as the
// record's raw tile when raw tiles pass. YCbCr planes are decoded from the
// merged tile once. RGB pixels are decoded member by member and merged as
// pixels, as the level that merges groups itself builds them: the decoder
// cuts edge tiles to the level and turns chroma into RGB at each tile's own
// edges, which a decoding of the merged tile does not. A group of one member
// (the corner of a grid odd both ways) has nothing to merge: its tile is the
// member's pixels, decoded as a tile of its own, padded white and without a
// raw tile.
void buildGroupTile(const RawLoaderStart& start, vq_loadedTile members[4], const IntPair corners[4],
                    vq_loadedTile& output)
{
    const IntPair topLeft = corners[0];
    if (members[1].rawTile == nullptr && members[2].rawTile == nullptr && members[3].rawTile == nullptr) {
        if (!decodeSourceTile(start.decoder.get(), output, members[0].rawTile.get(), topLeft, start.level,
                              start.subsampling) ||
            !padMissingMembers(output.tile.get(), start.group)) {
            output.setError(formatTileError("Failed to decode raw tile x:%d y:%d on layer %d\n", topLeft.first,
                                            topLeft.second, start.level));
            output.tile.reset();
        }
        return;
    }
    vq_raw_tile* made = nullptr;
    int32_t failedMember = -1;
    bool mergedUndecoded = false;
    {
        // A JPEG decoder that finds a member's data damaged names the member.
        std::vector<std::string> names(4);
        for (int32_t i = 0; i < 4; ++i)
            if (members[i].rawTile != nullptr && members[i].rawTile->getCompression() == 7)
                names[i] = jpegTileName(corners[i].first, corners[i].second, start.level);
        const ReaderGroupScope group(std::move(names));
        mergedUndecoded = start.decoder->mergeTiles(members[0].rawTile.get(), members[1].rawTile.get(),
                                                    members[2].rawTile.get(), members[3].rawTile.get(), &made,
                                                    &failedMember);
    }
    if (!mergedUndecoded || made == nullptr) {
        // A group that cannot be merged is a failed tile, not an empty one.
        // It is named by the member that failed, or by its top-left member
        // when no single one is at fault.
        const IntPair failed = failedMember >= 0 && failedMember < 4 ? corners[failedMember] : topLeft;
        output.setError(formatTileError("Failed to merge raw tiles x:%d y:%d on layer %d\n", failed.first,
                                        failed.second, start.level));
        output.tile.reset();
        return;
    }
    auto merged = vq_ptr<vq_raw_tile>::adopt(made);
    const bool decoded = ycbcrTiles ? decodeInto(start.decoder.get(), output, merged.get(), IntPair(0, 0), 0,
                                                 start.subsampling) &&
                                          padMissingMembers(output.tile.get(), start.group)
                                    : mergeDecodedMembers(start, members, corners, output);
    if (!decoded) {
        output.setError(formatTileError(ycbcrTiles ? "Failed to decode raw tile x:%d y:%d on layer %d\n"
                                                   : "Failed to decode raw merged tile x:%d y:%d on layer %d\n",
                                        topLeft.first, topLeft.second, start.level));
        output.tile.reset();
    } else if (keepRawTiles) {
        output.rawTile = merged;
    }
}

} // namespace

bool startRawLoaderThread(vq_tileloader_base* loader, int32_t level, int32_t image, bool quadMode)
{
    return startLoader(loader, level, image, loadersStarted > 1,
                       quadMode ? rawQuadLoaderThreadProc : rawTileLoaderThreadProc);
}

bool startTileLoaderThread(vq_tileloader_base* loader, int32_t level, int32_t image)
{
    return startLoader(loader, level, image, false, tileLoaderThreadProc);
}

vq_ptr<vq_raw_tile> loadCellRawTile(vq_tileloader_base* loader, const IntPair& position, int32_t level,
                                    int32_t image)
{
    vq_ptr<vq_raw_tile> raw;
    if (!loader->isValidTile(position.first, position.second, level, image)) {
        if (whiteRawTile != nullptr)
            whiteRawTile->clone(raw);
        return raw;
    }
    vq_raw_tile* loaded = nullptr;
    const bool read = loader->loadRawTile(position.first, position.second, level, image, &loaded);
    raw = vq_ptr<vq_raw_tile>::adopt(loaded);
    return read ? raw : vq_ptr<vq_raw_tile>();
}

bool loadRawTileForQuad(vq_tileloader_base* loader, int32_t level, int32_t image, vq_loadedTile& record)
{
    if (!record.createTile(ycbcrTiles))
        return false;
    record.rawTile = loadCellRawTile(loader, record.position, level, image);
    return record.rawTile != nullptr;
}

void rawQuadLoaderThreadProc(void* arg)
{
    RawLoaderStart start;
    if (!start.begin(arg))
        return;
    // Time held back by a queue of more than 64 records.
    vq_extraLoaderHold held;
    while (!globalTileCursor.isDone() && runGoesOn()) {
        IntPair corners[4]; // top-left, top-right, bottom-left, bottom-right
        int32_t drawn = 0;
        const int32_t mask =
            globalTileCursor.nextWithCorner(&corners[0], &corners[1], &corners[2], &corners[3], &drawn);
        if (mask == 0)
            break;
        const IntPair topLeft = corners[0];
        vq_loadedTile output(IntPair(topLeft.first / 2, topLeft.second / 2));
        output.sequence = drawn;
        vq_loadedTile members[4];
        static const int32_t bits[4] = {1, 2, 8, 4};
        // The members are read without loadedTileLock: the tile reader
        // guards its own file, and the consumer must not wait for a read to
        // take a record.
        bool failed = false;
        for (int32_t i = 0; i < 4 && !failed; ++i) {
            if ((mask & bits[i]) == 0)
                continue;
            members[i].position = corners[i];
            if (!loadRawTileForQuad(start.loader.get(), start.level, start.image, members[i])) {
                output.setError(formatTileError("Failed to load raw tile x:%d y:%d on layer %d\n", corners[i].first,
                                                corners[i].second, start.level));
                failed = true;
            }
        }
        if (failed) {
            markStoppedRead(output);
            queueRecord(output);
            continue;
        }
        if (output.createTile(ycbcrTiles))
            buildGroupTile(start, members, corners, output);
        else
            output.setError("Failed to create zoom tile\n");
        markStoppedRead(output);
        // After the cancel only a group that failed on its own still counts.
        if (cancelRequested && (output.tile != nullptr || output.stoppedByCancel))
            break;
        const size_t queued = queueRecord(output);
        if (queued > kQuadLoaderRoom || backPressure()) {
            const int64_t waited = waitForRoom(kQuadLoaderRoom, true, kRawPauseMs);
            if (queued > kQuadLoaderRoom && start.extra && held.heldTooLong(waited))
                break;
        }
    }
    loaderEnded();
}

// True while more than `limit` records wait; signals the consumer then.
static bool queueLongerThan(size_t limit)
{
    if (loadedTileCount() <= limit)
        return false;
    loadedTileEvent.set();
    return true;
}

void loadRawRecord(vq_tileloader_base* loader, vq_tileDecoder_base* decoder, int32_t level, int32_t image,
                   int32_t subsampling, vq_loadedTile& record)
{
    const IntPair position = record.position;
    if (!loader->isValidTile(position.first, position.second, level, image)) {
        loadWhiteRecord(loader, image, subsampling, record);
        return;
    }
    vq_ptr<vq_raw_tile> raw;
    vq_raw_tile* loaded = nullptr;
    if (loader->loadRawTile(position.first, position.second, level, image, &loaded))
        raw = vq_ptr<vq_raw_tile>::adopt(loaded);
    else if (loaded != nullptr)
        loaded->release();
    if (keepRawTiles)
        record.rawTile = raw;
    if (raw == nullptr) {
        record.setError(
            formatTileError("Failed to load raw tile x:%d y:%d on layer %d\n", position.first, position.second, level));
        record.tile.reset();
    } else if (!decodeSourceTile(decoder, record, raw.get(), position, level, subsampling)) {
        record.setError(formatTileError("Failed to decode raw tile x:%d y:%d on layer %d\n", position.first,
                                        position.second, level));
        record.tile.reset();
    } else if (keepRawTiles && raw->getCompression() == 7) {
        // The decoder read the tile whole: a tile that lacks only its end
        // marker is copied with one.
        record.rawTile = jpegPieceWithEndMarker(raw.get());
    }
}

void loadDecodedRecord(vq_tileloader_base* loader, int32_t level, int32_t image, int32_t subsampling,
                       vq_loadedTile& record)
{
    // The tile reader guards its own file access: no driver lock here.
    const IntPair position = record.position;
    if (!loader->isValidTile(position.first, position.second, level, image)) {
        loadWhiteRecord(loader, image, subsampling, record);
        return;
    }
    vq_zoom_tile_base* tile = record.tile.get();
    bool loaded = false;
    if (ycbcrTiles) {
        vq_ptr<imageContainer> y, cb, cr;
        tile->setSubsampling(subsampling);
        loaded = tile->getContainer(y, vq_fmtPlaneY) && tile->getContainer(cb, vq_fmtPlaneCb) &&
                 tile->getContainer(cr, vq_fmtPlaneCr) &&
                 loader->loadTileYCbCr(position.first, position.second, level, image, y.get(), cb.get(), cr.get());
    } else {
        vq_ptr<imageContainer> rgb;
        loaded = tile->getContainer(rgb, vq_fmtRGB24) &&
                 loader->loadTile(position.first, position.second, level, image, rgb.get(), vq_fmtRGB24);
    }
    if (!loaded) {
        record.setError(
            formatTileError("Failed to load raw tile x:%d y:%d on layer %d\n", position.first, position.second, level));
        record.tile.reset();
    }
}

void rawTileLoaderThreadProc(void* arg)
{
    RawLoaderStart start;
    if (!start.begin(arg))
        return;
    vq_extraLoaderHold held;
    while (runGoesOn()) {
        if (queueLongerThan(kRawDrawRoom)) {
            waitForRoom(kRawDrawRoom, false, kRawPauseMs);
            continue;
        }
        IntPair position;
        vq_loadedTile record;
        if (globalTileCursor.nextLocked(&position, &record.sequence) || position.first < 0 || position.second < 0)
            break;
        // A drawn position always gets its record, an error one when no
        // tile can be made: the consumer takes the records in order.
        if (!record.prepare(position, ycbcrTiles))
            record.setError("Failed to create zoom tile\n");
        else
            // Read without loadedTileLock (the tile reader guards its own
            // file), so that the consumer and the other loaders never wait
            // for a read.
            loadRawRecord(start.loader.get(), start.decoder.get(), start.level, start.image, start.subsampling,
                          record);
        markStoppedRead(record);
        const size_t queued = queueRecord(record);
        if (queued > kRawLoaderRoom || backPressure()) {
            const int64_t waited = waitForRoom(kRawLoaderRoom, true, kRawPauseMs);
            if (start.extra && held.heldTooLong(waited))
                break;
        }
    }
    loaderEnded();
}

void tileLoaderThreadProc(void* arg)
{
    if (arg == nullptr) {
        std::fputs("Loader not passed to loader thread\n", stderr);
        return;
    }
    auto* args = static_cast<vq_loaderThreadArgs*>(arg);
    vq_ptr<vq_tileloader_base> loader;
    int32_t level = 0, image = 0, subsampling = 1;
    {
        vqp::ScopedLock lock(loadedTileLock);
        loader = args->loader;
        level = args->level;
        image = args->image;
    }
    subsampling = loader->getLevelSubsampling(level, image);
    while (!globalTileCursor.isDone() && runGoesOn() && globalTileCursor.getLevel() == level) {
        IntPair position;
        vq_loadedTile record;
        if (globalTileCursor.nextLocked(&position, &record.sequence) || position.first < 0 || position.second < 0)
            break;
        if (!record.prepare(position, ycbcrTiles))
            record.setError("Failed to create zoom tile\n");
        else
            loadDecodedRecord(loader.get(), level, image, subsampling, record);
        markStoppedRead(record);
        const size_t queued = queueRecord(record);
        if (queued > kTileLoaderRoom || backPressure())
            waitForRoom(kTileLoaderRoom, true, tileLoaderHoldMs);
    }
    loaderEnded();
}
