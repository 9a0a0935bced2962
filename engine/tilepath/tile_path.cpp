// The tile path of the pyramid driver: a tiled source read tile by tile, on
// loader threads or on the calling thread, with raw pass-through of source
// tiles that the output can take still compressed.
#include <cstdio>
#include <chrono>

#include "engine/pyramid/driver_threads.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/tilepath/loaded_tile.h"
#include "engine/tilepath/loader_threads.h"
#include "engine/tilepath/tile_cursor.h"
#include "engine/base/vq_global.h"
#include "engine/base/loader_base.h"
#include "engine/base/reader_messages.h"
#include "engine/base/tile_key.h"
#include "engine/base/tile_decoder_base.h"
#include "engine/tilepath/zoomloader.h"
#include "jpeg/jpeg_tile_decoder.h"

namespace {

// Google Earth shows tiles whose width is a power of 2 from 64 to 2048.
constexpr int32_t kGoogleTileMin = 64;
constexpr int32_t kGoogleTileMax = 2048;

int32_t capThreads(int32_t count)
{
    return count < 0 ? 0 : count > 32 ? 32 : count;
}

vq_ptr<vq_tileDecoder_base> makeTileDecoder(vq_tileloader_base* loader, int32_t image)
{
    vq_tileDecoder_base* decoder = nullptr;
    if (!loader->createTileDecoder(&decoder, image))
        decoder = nullptr;
    return vq_ptr<vq_tileDecoder_base>::adopt(decoder);
}

vq_ptr<vq_raw_tile> loadRaw(vq_tileloader_base* loader, int32_t x, int32_t y, int32_t level, int32_t image)
{
    vq_raw_tile* raw = nullptr;
    const bool loaded = loader->loadRawTile(x, y, level, image, &raw);
    auto held = vq_ptr<vq_raw_tile>::adopt(raw);
    return loaded ? held : vq_ptr<vq_raw_tile>();
}

// Whether the level's corner tile (of its last column and last row) holds a
// whole tile: edge tiles coded only as far as the picture goes cannot be
// reshaped undecoded. A corner the source holds no tile for is the white
// raw tile.
bool cornerTileIsWhole(vq_tileloader_base* loader, int32_t level, int32_t image, const IntPair& tileSize)
{
    const IntPair grid = loader->getLevelTileCounts(level, image);
    vq_ptr<vq_raw_tile> corner = loadCellRawTile(loader, IntPair(grid.first - 1, grid.second - 1), level, image);
    return corner != nullptr && corner->getSize() == tileSize;
}

// The first cell of level 0, in rows from the top, that the source holds a
// tile for; (-1, -1) when it holds none. A slide scanned in regions may hold
// nothing at the first cells of its grid.
IntPair firstHeldCell(vq_tileloader_base* loader, int32_t image)
{
    const IntPair grid = loader->getLevelTileCounts(0, image);
    for (int32_t y = 0; y < grid.second && !cancelRequested; ++y)
        for (int32_t x = 0; x < grid.first; ++x)
            if (loader->isValidTile(x, y, 0, image))
                return IntPair(x, y);
    return IntPair(-1, -1);
}

// Holds the run's white raw tile for the loaders while it lives.
class WhiteRawTileScope {
public:
    explicit WhiteRawTileScope(const vq_ptr<vq_raw_tile>& tile) { whiteRawTile = tile; }
    ~WhiteRawTileScope() { whiteRawTile.reset(); }
    WhiteRawTileScope(const WhiteRawTileScope&) = delete;
    WhiteRawTileScope& operator=(const WhiteRawTileScope&) = delete;
};

} // namespace

void vq_kestrifier::saveExtraImages(vq_tileloader_base* loader, int32_t image)
{
    for (int32_t extra = -2; extra >= -3; --extra) {
        vq_ptr<vq_raw_tile> raw = loadRaw(loader, 0, 0, extra, image);
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        if (raw == nullptr || tile == nullptr)
            continue;
        tile->setKey(vq_tileKey(0, 0, extra));
        output->saveRawTile(tile.get(), raw.get());
    }
}

bool vq_kestrifier::stripsOfTiles(vq_stripLoader_base* strips, vq_tileloader_base* loader, int32_t image,
                                  const char* path, const char* extension)
{
    extrasLoader = vq_ptr<vq_tileloader_base>(loader);
    extrasImage = image;
    const bool result = runStrips(strips, path, extension);
    extrasLoader.reset();
    return result;
}

bool vq_kestrifier::checkGoogleTileSize(vq_zoom_layer* first)
{
    if (output == nullptr || output->getOutputOption() != 4)
        return true;
    const int32_t width = first != nullptr ? first->getTileSize().first : 0;
    for (int32_t size = kGoogleTileMin; size <= kGoogleTileMax; size *= 2)
        if (width == size)
            return true;
    // The message's beginning is the one callers know; the rest says the
    // rule and the width it was given.
    logf(0,
         "Unable to output for Google as tile size is not a power of 2 from %d to %d (the tiles are %d pixels "
         "wide)\n",
         kGoogleTileMin, kGoogleTileMax, width);
    return false;
}

bool vq_kestrifier::tileLoop(vq_tileloader_base* loader, int32_t level, int32_t image, const IntPair& grid,
                             int32_t total, bool rawRoute, int32_t* done)
{
    vq_tileCursor cursor;
    cursor.reset(grid, level);
    const int32_t baseLevel = baseLayer->getLevel();
    // Each tile is read as the loader threads read it, so that the run's
    // pyramid does not depend on its thread count.
    const int32_t subsampling = loader->getLevelSubsampling(level, image);
    vq_ptr<vq_tileDecoder_base> decoder;
    if (rawRoute && rawLayer == nullptr)
        decoder = makeTileDecoder(loader, image);
    char text[128];
    for (;;) {
        IntPair position;
        if (cursor.nextLocked(&position) || cancelRequested)
            return true;
        if (position.first < 0 || position.second < 0)
            return false;
        ++*done;
        if (logSink != nullptr) {
            logSink->setProgress(total > 0 ? *done * 100 / total : 100);
            logSink->stepProgress(*done, level);
        }
        bool loaded = false, added = false;
        clearReadStoppedByCancel();
        if (rawLayer != nullptr) {
            // Raw tiles that are not square go through the raw level, which
            // reshapes them before they reach the base level.
            vq_ptr<vq_raw_tile> raw = loadCellRawTile(loader, position, level, image);
            loaded = raw != nullptr;
            // The raw level reads the tile's coefficients as it cuts it: a
            // JPEG decoder that finds them damaged names the tile.
            const ReaderPieceScope piece(loaded && raw->getCompression() == 7
                                             ? jpegTileName(position.first, position.second, level)
                                             : std::string());
            added = loaded && rawLayer->addRawTile(position.first, position.second, raw.get());
        } else {
            vq_loadedTile record;
            if (record.prepare(position, ycbcrTiles)) {
                if (!rawRoute)
                    loadDecodedRecord(loader, level, image, subsampling, record);
                else if (decoder != nullptr)
                    loadRawRecord(loader, decoder.get(), level, image, subsampling, record);
                else
                    record.tile.reset();
            }
            loaded = record.tile != nullptr;
            if (loaded) {
                record.tile->setKey(vq_tileKey(position.first, position.second, baseLevel));
                added = baseLayer->addTile(record.tile.get(), record.rawTile.get());
            }
        }
        // An output that failed on an encoder thread (a tile it could not
        // write) ends the run too; its errors say why.
        if (loaded && added && outputFailedMidRun())
            return false;
        if (loaded && added)
            continue;
        // A read or a decode that gave up part-way for the run's cancel (the
        // tile's own, or one the levels made of it) ends the loop as the
        // cancel it is: the run abandons its output and says it was
        // cancelled. A read that failed on its own is the run's failure
        // whatever cancel is pending.
        if (takeReadStoppedByCancel())
            return true;
        // The run stops here: the output is abandoned, never finished.
        if (!loaded)
            std::fputs("Failed to load tile\n", stderr);
        log(0, "Processing failed, aborting\n");
        if (loaded) {
            // A tile refused because the output failed to write is the
            // output's failure, which its own errors tell: the source tile
            // that happened to complete the quad is not to blame.
            if (!output->hasFailed())
                output->addError(failedTileText(position, level));
        } else {
            std::snprintf(text, sizeof text, "Failed to load tile x:%d y:%d on layer %d\n", position.first,
                          position.second, level);
            output->addError(text);
        }
        abortOutput();
        return false;
    }
}

bool vq_kestrifier::kestrixTiles(vq_tileloader_base* loader, int32_t level, int32_t image, const char* path,
                                 const char* extension)
{
    const RunScope run(*this);
    outputAborted = false;
    failureReported = false;
    consumerStopped = consumerMetFailedRead = false;
    if (loader == nullptr || path == nullptr) {
        log(1, "Bad parameters to kestrix\n");
        return false;
    }
    // A cancel made before the run ends it before anything is made or
    // written.
    if (run.cancelledBeforeStart()) {
        log(1, "Processing cancelled\n");
        return true;
    }
    vq_ptr<vq_tileloader_base> loaderRef(loader);

    releaseLayers();
    createZoomLayer(&baseLayer);
    if (baseLayer == nullptr)
        return false;
    const IntPair tileSize = loader->getTileSize(image);
    const IntPair levelSize = loader->getLevelSize(level, image);
    if (preferredTileSize != 0) {
        baseLayer->setMinTileSize(IntPair(preferredTileSize, preferredTileSize));
        baseLayer->setMaxTileSize(IntPair(preferredTileSize, preferredTileSize));
    } else {
        baseLayer->setMinTileSize(IntPair(240, 240));
        baseLayer->setMaxTileSize(IntPair(512, 512));
    }
    baseLayer->setTileSize(tileSize);
    baseLayer->setImageSize(levelSize);

    // Source tiles larger than the output's that the source decodes by rows
    // (large JPEG 2000 tiles) are read as strips, so that no such tile is
    // held whole as pixels and the run holds what the level's width does.
    const int32_t largest = preferredTileSize != 0 ? preferredTileSize : 512;
    if (tileSize.first > largest || tileSize.second > largest) {
        vq_ptr<vq_stripLoader_base> rows;
        if (loader->getRowStrips(level, image, rows.put()) && rows != nullptr) {
            releaseLayers();
            return stripsOfTiles(rows.get(), loader, image, path, extension);
        }
    }

    // Whether raw tiles can pass depends on the output of this run, so it
    // exists before the decision, and the decision is complete before any
    // level is shaped by it.
    if (!createOutput())
        return false;
    const bool square = tileSize.first == tileSize.second;
    const bool sourceHasRaw = loader->hasRawTiles(image) && loader->isRawCodecSupported(image);
    bool passRaw = sourceHasRaw && !(multiImageMode && !square);
    const int32_t compression = loader->getCompression(image);
    const int32_t option = output->getOutputOption();
    if (compression == 7 && (!loader->isRawYCbCr(image) || option == 2))
        passRaw = false;
    if (compression == 33003 && (option == 1 || option == 0))
        passRaw = false;
    if (!output->acceptsRawTiles())
        passRaw = false;
    bool passRawJPEG = passRaw && loader->isJPEG(image);
    vq_ptr<vq_raw_tile> firstRaw, white;
    if (passRawJPEG) {
        // The source's tiles pass only when they hold what the output writes
        // (YCbCr at the job's subsampling); otherwise every tile is decoded
        // and coded at the job's quality, and no level takes the tables of
        // the first one.
        const IntPair first = firstHeldCell(loader, image);
        if (first.first >= 0)
            firstRaw = loadRaw(loader, first.first, first.second, 0, image);
        passRawJPEG = firstRaw != nullptr && output->rawTileFits(firstRaw.get());
        if (!passRawJPEG)
            firstRaw.reset();
        // Cells the source holds no tile for pass as a white tile coded like
        // the first one.
        vq_raw_tile* made = nullptr;
        if (passRawJPEG && jpegWhiteTileLike(firstRaw.get(), &made))
            white = vq_ptr<vq_raw_tile>::adopt(made);
    }
    const WhiteRawTileScope whiteScope(white);

    if (!baseLayer->updateGeometry()) {
        // Raw tiles that are not square can be reshaped for the base level,
        // but only when they will really flow as raw tiles.
        if (passRawJPEG && !square && tileSize.first % 16 == 0 && tileSize.second % 16 == 0 &&
            loader->isRawYCbCr(image) && cornerTileIsWhole(loader, level, image, tileSize)) {
            vq_ptr<vq_tileDecoder_base> decoder = makeTileDecoder(loader, image);
            createRawZoomLayer(&rawLayer);
            bool built = false;
            if (rawLayer != nullptr && decoder != nullptr) {
                rawLayer->setTileDecoder(decoder.get());
                rawLayer->setImageSize(levelSize);
                rawLayer->setSourceTileSize(tileSize);
                rawLayer->setTargetTileSize(IntPair(256, 256));
                if (rawLayer->createPyramid()) {
                    rawLayer->setPixelLevel(baseLayer.get());
                    baseLayer->setTileSize(rawLayer->getLastTileSize());
                    built = baseLayer->updateGeometry();
                }
            }
            if (!built && rawLayer != nullptr) {
                rawLayer->releaseChain();
                rawLayer.reset();
            }
        }
        if (rawLayer == nullptr) {
            releaseLayers();
            vq_ptr<vq_stripLoader_base> strips;
            if (!createZoomLoader(loader, strips.put()) || strips == nullptr) {
                log(1, "Unable to kestrix this file\n");
                return false;
            }
            return stripsOfTiles(strips.get(), loader, image, path, extension);
        }
    }

    if (!baseLayer->createPyramid(false)) {
        log(1, "Failed to create pyramid\n");
        return failPyramid(levelSize);
    }
    const int32_t n = baseLayer->getLevel();
    const int32_t step = n > 0 ? (maxQuality - quality) / n : 0;
    baseLayer->setQuality(quality, step);
    baseLayer->setResampling(resampling);
    baseLayer->setStrictRawSize(strictRawSize);
    baseLayer->setCropEdgeTiles(cropEdgeTiles);

    if (passRawJPEG)
        output->setQuality(quality, firstRaw.get());
    if (passRawJPEG) {
        vq_ptr<vq_tileDecoder_base> decoder = makeTileDecoder(loader, image);
        baseLayer->setTileDecoder(decoder.get());
    }

    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const bool multiThreaded = global->isMultiThreaded();
    const int32_t loaderCount = capThreads(global->getLoaderThreadCount());
    output->setThreadedSave(multiThreaded);

    // Quad mode: loader threads merge 2 x 2 small raw source tiles into one
    // tile of the next level, which becomes the base level.
    const bool quadMode = rawLayer == nullptr && baseLayer->isSquareBelowMin() && passRawJPEG && loaderCount != 0 &&
                          baseLayer->getNextLayer() != nullptr;
    if (quadMode)
        baseLayer = vq_ptr<vq_zoom_layer>(baseLayer->getNextLayer());

    vq_zoom_layer* first = baseLayer.get();
    while (first != nullptr && first->isRetiling())
        first = first->getNextLayer();
    // A job refused for its tile size leaves the folder as it found it:
    // opening the output removes the pyramid an earlier job left there.
    if (!checkGoogleTileSize(first))
        return false;
    // Planes travel only where the tiles that groups merge keep their
    // chroma on the picture's grid: odd tiles go as RGB, their chroma made
    // at every level from full-resolution pixels.
    const int32_t subsampling = loader->getLevelSubsampling(level, image);
    const bool ycbcr =
        takesPlanes(loader->isRawYCbCr(image), subsampling) &&
        (first == nullptr || chromaTilesInPhase(first->getTileSize(), first->getTileCount(), subsampling));
    if (!openOutput(path, extension)) {
        releaseLayers();
        return failRun();
    }
    output->setBaseLayer(first);
    for (vq_zoom_layer* l = baseLayer.get(); l != nullptr; l = l->getNextLayer())
        l->setOutput(output.get());

    const IntPair grid = loader->getLevelTileCounts(level, image);
    logf(2, "Starting pyramid %d x %d tiles\n", grid.first, grid.second);
    int32_t total = grid.first * grid.second;
    if (quadMode)
        total = baseLayer->getTileCount().first * baseLayer->getTileCount().second;

    const auto start = std::chrono::steady_clock::now();
    initThreadGlobals();
    loaderThreadLimit = loaderCount;
    const int32_t encoders = capThreads(global->getEncoderThreadCount());
    // A multi-threaded run always gets one encoder: the output queues its
    // tiles for the encoder threads, and nobody else would write them.
    encoderThreadLimit = multiThreaded && encoders < 1 ? 1 : encoders;
    keepRawTiles = passRawJPEG;
    ycbcrTiles = ycbcr;
    if (multiThreaded)
        startEncoderThread();
    // The raw level ignores what the base level says of a tile; so does the
    // run when the raw level feeds it.
    startHalving(multiThreaded, encoders, rawLayer == nullptr);

    int32_t done = 0;
    bool failed = false;
    const bool rawLoaders = passRawJPEG || rawLayer != nullptr || sourceHasRaw;
    if (loaderCount != 0) {
        globalTileCursor.reset(grid, level);
        int32_t started = 0;
        for (int32_t i = 0; i < loaderCount; ++i)
            started += rawLoaders ? startRawLoaderThread(loader, level, image, quadMode)
                                  : startTileLoaderThread(loader, level, image);
        if (rawLoaders && !(multiImageMode && started == toldRawLoaders)) {
            if (started == 1)
                log(1, "Using 1 raw loader thread\n");
            else
                logf(1, "Using %d raw loader threads\n", started);
            toldRawLoaders = started;
        }
        done = consumeLoadedTiles(total, level);
        failed = consumerStopped;
    } else {
        failed = !tileLoop(loader, level, image, grid, total, rawLoaders, &done);
        if (!failed && !cancelRequested) {
            failed = !flushRawLayer(level);
            baseLayer->flushQuads();
            // A quad completed by the last tiles may have failed to halve
            // only now, on the halving threads.
            if (halving != nullptr && halving->hasFailure()) {
                log(0, "Processing failed, aborting\n");
                output->addError(failedTileText(IntPair(0, 0), level));
                failed = true;
            }
        }
    }
    endHalving();
    // The consumer has stopped: loaders must not wait for room any more.
    stopRun();
    globalTileCursor.finish();
    if (multiThreaded)
        runStopProtocol(true);
    releaseThreadGlobals();
    reportEncoderFailures(output.get());
    reportRawTilesCopied(passRawJPEG);

    // A cancelled or broken run abandons the output instead of finishing a
    // pyramid with missing tiles; so does a run whose output failed.
    if (finishesOutput(failed)) {
        if (!output->hasFailed())
            saveExtraImages(loader, image);
        output->finish();
    } else {
        abortOutput();
    }

    bool result = true;
    if (reportOutputFailure() || failed) {
        result = false;
    } else if (cancelRequested) {
        log(1, "Processing cancelled\n");
    } else {
        const std::string took = describeRunTime(std::chrono::steady_clock::now() - start);
        const char* tiles = done == 1 ? "tile" : "tiles";
        if (logSink == nullptr)
            std::printf("\n%d %s processed in %s\n", done, tiles, took.c_str());
        else if (level != 0)
            logf(1, "Layer %d: %d %s processed in %s\n", level, done, tiles, took.c_str());
        else
            logf(1, "%d %s processed in %s\n", done, tiles, took.c_str());
    }
    releaseLayers();
    return result;
}
