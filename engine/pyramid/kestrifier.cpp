#include "engine/pyramid/kestrifier.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <chrono>
#include <deque>
#include <mutex>

#include "engine/pyramid/driver_threads.h"
#include "engine/tilepath/loaded_tile.h"
#include "engine/pyramid/output_factory.h"
#include "engine/tilepath/tile_cursor.h"
#include "engine/base/vq_global.h"
#include "primitives/core/copy.h"
#include "engine/base/loader_base.h"
#include "engine/base/tile_key.h"

namespace vqp = vq::platform;

vq_kestrifier* vq_kestrifier::create()
{
    auto* k = new vq_kestrifier();
    k->addRef();
    return k;
}

void createKestrifier(vq_ptr<vq_kestrifier_base>* out)
{
    if (out != nullptr)
        *out = vq_ptr<vq_kestrifier_base>::adopt(vq_kestrifier::create());
}

vq_kestrifier::vq_kestrifier()
{
    cancelRequested = false;
}

vq_kestrifier::~vq_kestrifier()
{
    releaseLayers();
    sampleRawTile.reset();
    output.reset();
    baseLayer.reset();
    logSink.reset();
    fileInfo.reset();
}

void vq_kestrifier::startHalving(bool multiThreaded, int32_t encoderThreads, bool reportFailures)
{
    endHalving();
    if (baseLayer == nullptr)
        return;
    // Every run has a pool, with or without threads: the halves reach the
    // smaller levels by one rule at every thread count.
    halving = vq_ptr<vq_halvingPool>::adopt(vq_halvingPool::create(halvingThreadsFor(multiThreaded, encoderThreads)));
    baseLayer->setHalvingPool(halving.get(), reportFailures);
}

void vq_kestrifier::endHalving()
{
    if (halving == nullptr)
        return;
    halving->stop();
    if (baseLayer != nullptr)
        baseLayer->setHalvingPool(nullptr, false);
    halving.reset();
}

std::string vq_kestrifier::failedTileText(const IntPair& fallback, int32_t level)
{
    vq_tileKey at(fallback.first, fallback.second, level);
    if (baseLayer != nullptr)
        baseLayer->takeHalvingFailure(&at);
    char text[128];
    std::snprintf(text, sizeof text, "Failed to add tile x:%d y:%d from layer %d\n", at.x, at.y, level);
    return text;
}

bool vq_kestrifier::flushRawLayer(int32_t level)
{
    if (rawLayer == nullptr || rawLayer->flushQuads())
        return true;
    char text[128];
    std::snprintf(text, sizeof text, "Failed to add the raw tiles left at the end of layer %d\n", level);
    output->addError(text);
    return false;
}

void vq_kestrifier::releaseLayers()
{
    endHalving();
    if (baseLayer != nullptr)
        baseLayer->releaseChain();
    baseLayer.reset();
    if (rawLayer != nullptr)
        rawLayer->releaseChain();
    rawLayer.reset();
}

// ---- settings --------------------------------------------------------------------

bool vq_kestrifier::setSampleRawTile(vq_raw_tile* tile)
{
    if (tile == nullptr || sampleRawTile != nullptr)
        return false;
    vq_ptr<vq_raw_tile> copy;
    if (!tile->clone(copy))
        return false;
    sampleRawTile = copy;
    sampleRawTileFlag = 1;
    return true;
}

bool vq_kestrifier::getSampleRawTile(vq_ptr<vq_raw_tile>* out)
{
    if (sampleRawTile == nullptr || out == nullptr)
        return false;
    *out = sampleRawTile;
    return true;
}

void vq_kestrifier::setFileInfo(vq_FileInfo* info)
{
    fileInfo = info;
}

void vq_kestrifier::setStrictRawSize(bool strict)
{
    strictRawSize = strict;
    if (baseLayer != nullptr)
        baseLayer->setStrictRawSize(strict);
}

void vq_kestrifier::setLogOutput(vq_logoutput_base* sink)
{
    logSink = sink;
}

void vq_kestrifier::setOutput(vq_zoomoutput_base* out)
{
    outputOption = 3;
    output = out;
}

namespace {

std::atomic<void (*)(RunMoment)> runTestHook{nullptr};

void runReaches(RunMoment moment)
{
    if (void (*hook)(RunMoment) = runTestHook.load())
        hook(moment);
}

} // namespace

void setRunTestHook(void (*hook)(RunMoment))
{
    runTestHook = hook;
}

void vq_kestrifier::cancel()
{
    std::lock_guard<std::mutex> guard(cancelGate);
    // Made between runs (before the first, say, while the caller is about
    // to start it), the cancel is the next run's: it is never lost.
    if (!running)
        cancelPending = true;
    // A run that has begun to finish its output, or has finished it, ends
    // as finished whatever cancel comes.
    if (outputFinishing)
        return;
    cancelRequested = true;
    wakeWaitingThreads();
}

bool vq_kestrifier::beginRun()
{
    runReaches(RunMoment::begin);
    std::lock_guard<std::mutex> guard(cancelGate);
    running = true;
    outputFinishing = false;
    clearReadStoppedByCancel();
    // The process-wide flag may still hold the last run's cancel; the new
    // run takes only the one made for it.
    cancelRequested = cancelPending;
    cancelPending = false;
    return !cancelRequested;
}

void vq_kestrifier::endRun()
{
    std::lock_guard<std::mutex> guard(cancelGate);
    running = false;
}

bool vq_kestrifier::beginFinishing()
{
    runReaches(RunMoment::finishing);
    std::lock_guard<std::mutex> guard(cancelGate);
    outputFinishing = !cancelRequested;
    return outputFinishing;
}

bool vq_kestrifier::finishesOutput(bool& failed)
{
    if (!failed && !outputFailedMidRun() && beginFinishing())
        return true;
    // The consumer's last look at the cancel may have come before the
    // cancel did: the read it met is the run's failure, not left unjudged.
    failed = failed || consumerMetFailedRead;
    return false;
}

bool vq_kestrifier::isCancelled()
{
    return cancelRequested;
}

void vq_kestrifier::log(int32_t level, const char* text)
{
    if (logSink != nullptr)
        logSink->log(level, text);
}

void vq_kestrifier::logf(int32_t level, const char* format, ...)
{
    if (logSink == nullptr)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logSink->log(level, text);
}

std::string describeRunTime(std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    char text[64];
    if (seconds < 59.95)
        std::snprintf(text, sizeof text, "%.1f seconds", seconds);
    else
        std::snprintf(text, sizeof text, "%.1f minutes", seconds / 60.0);
    return text;
}

bool vq_kestrifier::reportOutputFailure()
{
    if (output == nullptr || !output->hasFailed())
        return false;
    if (failureReported)
        return true;
    failureReported = true;
    // The output's errors are the cause: they come first. An output keeps
    // adding to one text, so what an earlier run logged is its beginning.
    const std::string errors = output->getErrors();
    const bool told = errors.compare(0, reportedErrors.size(), reportedErrors) == 0;
    std::string fresh = told ? errors.substr(reportedErrors.size()) : errors;
    reportedErrors = errors;
    if (!fresh.empty()) {
        if (fresh.back() != '\n')
            fresh += '\n';
        log(1, fresh.c_str());
    }
    log(1, "Processing failed!\n");
    return true;
}

bool vq_kestrifier::failRun()
{
    reportOutputFailure();
    return false;
}

bool vq_kestrifier::failPyramid(const IntPair& size)
{
    char text[96];
    std::snprintf(text, sizeof text, "Failed to create pyramid for an image of %d x %d pixels\n", size.first,
                  size.second);
    output->addError(text);
    return failRun();
}

bool vq_kestrifier::openOutput(const char* path, const char* extension)
{
    outputAborted = false;
    if (output->setOutputPath(path, extension != nullptr ? extension : ""))
        return true;
    if (!output->hasFailed())
        output->addError(std::string("Unable to open the output ") + path + "\n");
    abortOutput();
    return false;
}

void vq_kestrifier::abortOutput()
{
    if (!outputAborted && output != nullptr)
        output->abort();
    outputAborted = true;
}

void vq_kestrifier::addRunError(const char* text)
{
    if (output != nullptr)
        output->addError(text);
    else
        pendingErrors.emplace_back(text);
}

// ---- output switch ------------------------------------------------------------------

bool vq_kestrifier::createOutput()
{
    if (outputOption < 0 || outputOption > 7) {
        logf(1, "Unsupported output option %d\n", outputOption);
        return false;
    }
    if (outputOption == 3) {
        if (output == nullptr) {
            std::fputs("No output set for output option 3\n", stderr);
            log(0, "No output set for output option 3\n");
            return false;
        }
        const int32_t option = output->getOutputOption();
        if (option == 2 || option == 1 || option == 5)
            cropEdgeTiles = false;
    } else {
        vq_ptr<vq_zoomoutput_base> created;
        vq_outputFactory factory = getOutputFactory(outputOption);
        if (factory != nullptr)
            factory(created.put());
        if (created == nullptr) {
            char text[96];
            std::snprintf(text, sizeof text, "Unable to create output for option %d\n", outputOption);
            std::fputs(text, stderr);
            log(0, text);
            return false;
        }
        output = created;
        switch (outputOption) {
        case 1:
            output->setCompression(7);
            cropEdgeTiles = false;
            break;
        case 2:
            output->setCompression(33003);
            cropEdgeTiles = false;
            break;
        case 4:
            // Google Earth tiles are at least 256 pixels wide unless the
            // caller chose smaller ones (down to 64): a minimum above the
            // chosen size would leave no tile size for the base level.
            if (baseLayer != nullptr) {
                const int32_t least = preferredTileSize > 0 ? std::min(preferredTileSize, 256) : 256;
                baseLayer->setMinTileSize(IntPair(least, least));
            }
            break;
        case 5:
            output->setCompression(7);
            cropEdgeTiles = false;
            break;
        case 6:
            cropEdgeTiles = false;
            break;
        default:
            break;
        }
    }
    output->setJ2KFullChroma(j2kFullChroma);
    for (const std::string& text : pendingErrors)
        output->addError(text);
    pendingErrors.clear();
    return true;
}

// ---- strip splitting ------------------------------------------------------------------

void vq_kestrifier::splitStripRGB(std::vector<vq_ptr<vq_zoom_tile_base>>& tiles, vq_tileKey key,
                                  imageContainer* strip, const IntPair& imageSize, int32_t T)
{
    uint8_t* data = nullptr;
    int32_t step = 0;
    strip->lockPixels(&data, &step);
    const int32_t stripHeight = strip->getHeight();
    const int32_t channels = strip->getChannels();
    tiles.reserve(tiles.size() + static_cast<size_t>((imageSize.first + T - 1) / T));
    const uint8_t* src = data;
    for (int32_t c = 0, x = 0; x < imageSize.first && !cancelRequested; ++c, x += T, src += channels * T) {
        const int32_t w = x + T <= imageSize.first ? T : imageSize.first - x;
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        if (tile == nullptr)
            continue;
        key.x = c;
        tile->setKey(key);
        vq_ptr<imageContainer> tc;
        // The copy below writes every pixel of the tile.
        if (!tile->getContainer(tc, vq_fmtRGB24) || !tc->createUncleared(vq_fmtRGB24, w, stripHeight, true))
            continue;
        uint8_t* dst = nullptr;
        int32_t dstStep = 0;
        tc->lockPixels(&dst, &dstStep);
        copyRoi8uC3(src, step, dst, dstStep, PrimSize{w, stripHeight});
        tc->unlockPixels();
        tiles.push_back(tile);
    }
    strip->unlockPixels();
}

bool copyStripPlane(imageContainer* plane, int32_t format, const IntPair& fullSize, const IntPair& visible,
                    const uint8_t* src, int32_t srcStep)
{
    // Planes of the last column or row keep their full size; halving and
    // encoding read that edge beyond the visible part, so it is zeroed. The
    // visible part is copied over, so it is not cleared first.
    if (plane == nullptr || !plane->createUncleared(format, fullSize.first, fullSize.second, false))
        return false;
    if (visible != fullSize) {
        const PrimRect copied{0, 0, visible.first, visible.second};
        plane->fillOutside(&copied, 1, 0);
    }
    uint8_t* dst = nullptr;
    int32_t dstStep = 0;
    plane->lockPixels(&dst, &dstStep);
    copyRoi8uC1(src, srcStep, dst, dstStep, PrimSize{visible.first, visible.second});
    plane->unlockPixels();
    return plane->crop(visible.first, visible.second);
}

void vq_kestrifier::splitStripYCbCr(std::vector<vq_ptr<vq_zoom_tile_base>>& tiles, vq_tileKey key,
                                    int32_t subsampling, imageContainer* y, imageContainer* cb, imageContainer* cr,
                                    const IntPair& lumaTile, const IntPair& chromaTile)
{
    uint8_t *yData = nullptr, *cbData = nullptr, *crData = nullptr;
    int32_t yStep = 0, cbStep = 0, crStep = 0;
    y->lockPixels(&yData, &yStep);
    cb->lockPixels(&cbData, &cbStep);
    cr->lockPixels(&crData, &crStep);
    const int32_t lw = y->getWidth(), lh = y->getHeight();
    const int32_t cw = cb->getWidth(), chh = cb->getHeight();
    tiles.reserve(tiles.size() + static_cast<size_t>((lw + lumaTile.first - 1) / lumaTile.first));
    for (int32_t c = 0, x = 0, cx = 0; x < lw && !cancelRequested; ++c, x += lumaTile.first, cx += chromaTile.first) {
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTileYCbCr(&tile);
        if (tile == nullptr)
            continue;
        tile->setSubsampling(subsampling);
        key.x = c;
        tile->setKey(key);
        vq_ptr<imageContainer> planes[3];
        for (int32_t i = 0; i < 3; ++i)
            tile->getContainer(planes[i], vq_fmtPlaneY + i);
        const IntPair lumaVisible(remainingExtent(lumaTile.first, x, lw), lh);
        const IntPair chromaVisible(remainingExtent(chromaTile.first, cx, cw), chh);
        copyStripPlane(planes[0].get(), vq_fmtPlaneY, lumaTile, lumaVisible, yData + x, yStep);
        copyStripPlane(planes[1].get(), vq_fmtPlaneCb, chromaTile, chromaVisible, cbData + cx, cbStep);
        copyStripPlane(planes[2].get(), vq_fmtPlaneCr, chromaTile, chromaVisible, crData + cx, crStep);
        tiles.push_back(tile);
    }
    cr->unlockPixels();
    cb->unlockPixels();
    y->unlockPixels();
}

// ---- strip path ---------------------------------------------------------------------------

namespace {

bool stripReaderGoesOn()
{
    return !cancelRequested && !runStopped;
}

// A decoded strip on its way from the strip reader to the cutter: Y, Cb and
// Cr planes, or one RGB container in the first place.
struct DecodedStrip {
    vq_ptr<imageContainer> planes[3];
    int32_t row = 0;
    // The planes' JPEG subsampling code, which a reader knows once prepared.
    int32_t subsampling = 1;
};

// The strip reader decodes into one strip while the cutter cuts the strip
// before it into tiles and queues them for the consumer, so the reader's
// thread does little but decode. Two strips circulate between the two
// threads and their buffers serve strip after strip. Every change notifies
// runStateChanged, on which both threads wait; a stopped run ends both waits.
class StripHandOff {
public:
    StripHandOff()
    {
        for (auto& strip : strips) {
            for (auto& plane : strip.planes)
                plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
            empty.push_back(&strip);
        }
    }

    // Reader: a strip to decode into, or null when the run has stopped.
    DecodedStrip* takeEmpty() { return take(empty, false); }
    void postDecoded(DecodedStrip* strip) { put(decoded, strip); }
    // Reader: no strip follows; failed: the reader could not go on.
    void finish(bool failed)
    {
        {
            vqp::ScopedLock lock(handOffLock);
            ended = true;
            readerFailed = failed;
        }
        runStateChanged.notifyAll();
    }

    // Cutter: the next decoded strip in order, or null at the end of the
    // strips or of the run.
    DecodedStrip* takeDecoded() { return take(decoded, true); }
    void giveBack(DecodedStrip* strip) { put(empty, strip); }
    // After takeDecoded returned null: the reader failed.
    bool failed()
    {
        vqp::ScopedLock lock(handOffLock);
        return readerFailed;
    }

private:
    DecodedStrip* take(std::deque<DecodedStrip*>& from, bool endsWithReader)
    {
        DecodedStrip* strip = nullptr;
        auto ready = [&] {
            vqp::ScopedLock lock(handOffLock);
            if (!from.empty()) {
                strip = from.front();
                from.pop_front();
                return true;
            }
            return endsWithReader && ended;
        };
        while (stripReaderGoesOn())
            if (runStateChanged.waitFor([&] { return ready() || !stripReaderGoesOn(); }, 100))
                break;
        if (strip != nullptr && !stripReaderGoesOn()) {
            put(from, strip);
            return nullptr;
        }
        return strip;
    }

    void put(std::deque<DecodedStrip*>& to, DecodedStrip* strip)
    {
        {
            vqp::ScopedLock lock(handOffLock);
            to.push_back(strip);
        }
        runStateChanged.notifyAll();
    }

    vqp::CriticalSection handOffLock;
    DecodedStrip strips[2];
    std::deque<DecodedStrip*> empty;
    std::deque<DecodedStrip*> decoded;
    bool ended = false;
    bool readerFailed = false;
};

struct StripReaderArgs {
    int32_t pixelFormat = 3;
    int32_t level = 0;
    vq_stripLoader_base* loader = nullptr;
    int32_t tileSize = 256;
    vq_kestrifier* driver = nullptr;
    // Whether the strips are YCbCr planes; decided before either thread runs.
    bool ycbcr = false;
    IntPair imageSize{0, 0};
    StripHandOff handOff;
    // Records the cutter has queued: the number of its next one.
    int32_t records = 0;
};

std::atomic<int32_t> stripReadersRunning{0};

vq_ptr<imageContainer> newContainer()
{
    return vq_ptr<imageContainer>::adopt(imageContainer::create());
}

// The error record of a strip reader that failed, numbered `sequence`.
vq_loadedTile stripErrorRecord(int32_t sequence)
{
    vq_loadedTile record;
    record.sequence = sequence;
    record.setError("Error in strip loader");
    return record;
}

// Queues the error record of a failed strip reader, numbered `sequence`.
void queueStripError(int32_t sequence)
{
    const vq_loadedTile record = stripErrorRecord(sequence);
    {
        vqp::ScopedLock lock(loadedTileLock);
        loadedTileList.push_front(record);
    }
    loadedTileEvent.set();
}

// Hands one strip's tiles to the consumer, then waits while more than 240
// records wait and then while the encoders or the consumer are behind, unless
// the run has stopped. Each wait ends as soon as the consumer takes records
// or back-pressure clears; 100 ms bounds one look.
// The records are numbered from *sequence on, which moves past them.
void queueStripTiles(const std::vector<vq_ptr<vq_zoom_tile_base>>& tiles, int32_t* sequence)
{
    size_t queued = 0;
    {
        vqp::ScopedLock lock(loadedTileLock);
        for (const auto& tile : tiles) {
            vq_loadedTile record(IntPair(tile->getX(), tile->getY()));
            record.sequence = (*sequence)++;
            record.tile = tile;
            loadedTileList.push_front(record);
        }
        queued = loadedTileList.size();
    }
    loadedTileEvent.set();
    while (queued > kStripReaderRoom && stripReaderGoesOn()) {
        runStateChanged.waitFor([] { return !stripReaderGoesOn() || loadedTileCount() <= kStripReaderRoom; }, 100);
        vqp::ScopedLock lock(loadedTileLock);
        queued = loadedTileList.size();
        loadedTileEvent.set();
    }
    while (backPressure() && stripReaderGoesOn())
        runStateChanged.waitFor([] { return !stripReaderGoesOn() || !backPressure(); }, 100);
}

// The strip reader and the cutter pace the run, as the consumer does: at the
// encoders' priority, an encoder busy with a queued tile does not take their
// processor from them when the processors are short.
constexpr vqp::ThreadPriority kStripPace = vqp::ThreadPriority::AboveNormal;

// Decodes strip after strip into the hand-off's strips.
void stripReaderThreadProc(void* arg)
{
    auto* args = static_cast<StripReaderArgs*>(arg);
    const vqp::ScopedThreadPriority pace(kStripPace);
    vq_ptr<vq_stripLoader_base> loader(args->loader);
    const int32_t T = args->tileSize;
    const int32_t rows = (args->imageSize.second + T - 1) / T;
    int32_t firstRow = 0;
    bool ok = args->ycbcr ? loader->prepareStripsYCbCr(T) : loader->prepareStrips(T, vq_fmtRGB24);
    const int32_t subsampling = ok && args->ycbcr ? loader->getSubsampling() : 1;
    for (int32_t i = 0; ok && i < rows && stripReaderGoesOn(); ++i) {
        DecodedStrip* strip = args->handOff.takeEmpty();
        if (strip == nullptr)
            break;
        ok = args->ycbcr ? loader->readNextStripYCbCr(&firstRow, strip->planes[0].get(), strip->planes[1].get(),
                                                      strip->planes[2].get())
                         : loader->readNextStrip(&firstRow, strip->planes[0].get());
        strip->row = i;
        strip->subsampling = subsampling;
        if (ok)
            args->handOff.postDecoded(strip);
        else
            args->handOff.giveBack(strip);
    }
    // A read that gave up for the cancel ends the strips as the cancel does;
    // one that failed on its own is the run's failure whatever cancel came,
    // kept for the run even when the cutter no longer hands it on.
    const bool failed = !ok && !takeReadStoppedByCancel();
    if (failed)
        keepFailedRead(stripErrorRecord(INT32_MAX));
    args->handOff.finish(failed);
    --stripReadersRunning;
    countThreadEnded(encodersRunning);
    loadedTileEvent.set();
}

// Cuts the decoded strips into tiles in their order and queues the tiles for
// the consumer; after the strips of a failed reader, its error record.
void stripCutterThreadProc(void* arg)
{
    auto* args = static_cast<StripReaderArgs*>(arg);
    const vqp::ScopedThreadPriority pace(kStripPace);
    const int32_t T = args->tileSize;
    while (DecodedStrip* strip = args->handOff.takeDecoded()) {
        std::vector<vq_ptr<vq_zoom_tile_base>> tiles;
        const vq_tileKey key(0, strip->row, args->level);
        if (args->ycbcr)
            args->driver->splitStripYCbCr(tiles, key, strip->subsampling, strip->planes[0].get(),
                                          strip->planes[1].get(), strip->planes[2].get(), IntPair(T, T),
                                          chromaPlaneSize(IntPair(T, T), strip->subsampling));
        else
            args->driver->splitStripRGB(tiles, key, strip->planes[0].get(), args->imageSize, T);
        args->handOff.giveBack(strip);
        queueStripTiles(tiles, &args->records);
    }
    if (stripReaderGoesOn() && args->handOff.failed())
        queueStripError(args->records);
    --stripReadersRunning;
    countThreadEnded(encodersRunning);
    loadedTileEvent.set();
}

} // namespace

vq_loadedTileQueue loadedTileList;

namespace {

// One record less matters to a waiting producer only when the queue reaches
// a limit it may go on at; every wake-up is paid for on the consumer's
// thread.
void recordTaken()
{
    if (isQueueRoomLimit(loadedTileList.size(), jobsPressing()))
        runStateChanged.notifyAll();
}

} // namespace

vq_loadedTile takeLoadedTile()
{
    vq_loadedTile record = loadedTileList.back();
    loadedTileList.pop_back();
    recordTaken();
    return record;
}

bool takeLoadedTileAt(int32_t sequence, vq_loadedTile* out)
{
    if (!loadedTileList.take_oldest([sequence](const vq_loadedTile& r) { return r.sequence == sequence; }, out))
        return false;
    recordTaken();
    return true;
}

namespace {

// The run's first error record whose read failed on its own; `held` while
// one is kept.
std::mutex failedReadLock;
vq_loadedTile failedRead;
bool failedReadHeld = false;

} // namespace

void keepFailedRead(const vq_loadedTile& record)
{
    const std::lock_guard<std::mutex> lock(failedReadLock);
    if (!failedReadHeld || record.sequence < failedRead.sequence)
        failedRead = record;
    failedReadHeld = true;
}

bool takeFailedRead(vq_loadedTile* out)
{
    const std::lock_guard<std::mutex> lock(failedReadLock);
    const bool held = failedReadHeld;
    if (held && out != nullptr)
        *out = failedRead;
    failedReadHeld = false;
    failedRead = vq_loadedTile();
    return held;
}

bool vq_loadedTile::createTile(bool ycbcr)
{
    tile.reset();
    if (ycbcr)
        createZoomTileYCbCr(&tile);
    else
        createZoomTile(&tile);
    return tile != nullptr;
}

int32_t vq_kestrifier::consumeLoadedTiles(int32_t total, int32_t level)
{
    // The consumer builds every level on its own and so paces the run. At
    // the encoders' priority, the encoder it wakes for each finished tile no
    // longer takes its processor from it; the loaders stay below both.
    const vqp::ScopedThreadPriority pace(vqp::ThreadPriority::AboveNormal);
    const int32_t baseLevel = baseLayer->getLevel();
    int32_t remaining = total, taken = 0, errors = 0;
    bool stopped = false;
    // A record of a read that failed on its own was met (in a multi-image
    // run, logged; otherwise the run stopped on it).
    bool failedReadMet = false;
    // Stops the run where it is, the source's reading threads too.
    const auto stopHere = [&] {
        stopped = true;
        remaining = 0;
        globalTileCursor.finish();
    };
    // Records are taken in the order of their numbers, drawn by the loaders
    // with their positions: one finished early waits for those before it.
    // Every producer queues a record for each number it drew before it
    // counts itself out, so the next one is missing for good only when no
    // producer runs any more.
    int32_t next = 0;
    while (remaining != 0 && !cancelRequested && !stopped) {
        vq_loadedTile record;
        // Wake now and then to see whether every producer has ended early.
        loadedTileEvent.wait(100);
        // An output that failed (a tile an encoder could not write) ends the
        // run, as a tile the levels refuse does: nothing more is read, coded
        // or written for an output that is abandoned.
        if (outputFailedMidRun()) {
            stopHere();
            break;
        }
        loadedTileLock.enter();
        const bool producersEnded = stripReadersRunning == 0 && loadersRunning == 0;
        bool taking = takeLoadedTileAt(next, &record);
        if (!taking && producersEnded) {
            loadedTileLock.leave();
            // Readers end without queuing more once they see a cancel, which
            // may have come after this loop last looked at the flag: the run
            // is cancelled then, not short of tiles. A reader counts itself
            // out only after it saw the flag, so the flag is seen here.
            if (!cancelRequested) {
                addRunError("Source ended before every tile was read\n");
                stopped = true;
            }
            break;
        }
        for (; taking && !cancelRequested; taking = takeLoadedTileAt(next, &record)) {
            ++next;
            if (errors > 100) {
                log(0, "More than 100 errors, stopping\n");
                output->addError("Too many errors - stopping\n");
                stopHere();
                break;
            }
            if (record.tile == nullptr) {
                // A read that gave up for the cancel ends the loop as the
                // cancel it is.
                if (record.stoppedByCancel)
                    break;
                failedReadMet = true;
                if (multiImageMode) {
                    log(0, record.getError());
                    ++errors;
                } else {
                    output->addError(record.getError());
                    stopHere();
                    break;
                }
            }
            loadedTileLock.leave();
            // Asked without the queue's lock: an output may take a lock of
            // its own to answer.
            if (outputFailedMidRun()) {
                stopHere();
                loadedTileLock.enter();
                break;
            }
            --remaining;
            ++taken;
            if (logSink != nullptr) {
                logSink->setProgress(total > 0 ? taken * 100 / total : 100);
                logSink->stepProgress(taken, level);
            }
            if (record.tile != nullptr) {
                record.tile->setKey(vq_tileKey(record.getX(), record.getY(), baseLevel));
                clearReadStoppedByCancel();
                const bool added = rawLayer != nullptr
                                       ? rawLayer->addRawTile(record.getX(), record.getY(), record.rawTile.get())
                                       : baseLayer->addTile(record.tile.get(), record.rawTile.get());
                // A read the levels made of the tile and gave up for the
                // cancel is the cancel's, as a loader's is.
                if (!added && takeReadStoppedByCancel()) {
                    loadedTileLock.enter();
                    break;
                }
                if (!added) {
                    const std::string text = failedTileText(record.position, level);
                    if (multiImageMode) {
                        log(0, text.c_str());
                        ++errors;
                    } else {
                        // A tile refused because the output failed is the
                        // output's failure, which its own errors tell.
                        if (!outputFailedMidRun())
                            output->addError(text);
                        stopHere();
                        loadedTileLock.enter();
                        break;
                    }
                }
            }
            loadedTileLock.enter();
        }
        loadedTileLock.leave();
    }
    stopRun();
    if (cancelRequested && !stopped)
        stopped = failOnReadBeforeCancel(failedReadMet);
    if (!cancelRequested && !stopped) {
        stopped = !flushRawLayer(level);
        baseLayer->flushQuads();
        // A quad completed by the last tiles may have failed to halve only
        // now, on the halving threads.
        if (halving != nullptr && halving->hasFailure()) {
            const std::string text = failedTileText(IntPair(0, 0), level);
            if (multiImageMode) {
                log(0, text.c_str());
            } else {
                output->addError(text);
                stopped = true;
            }
        }
    }
    consumerStopped = stopped;
    consumerMetFailedRead = failedReadMet;
    return taken;
}

bool vq_kestrifier::failOnReadBeforeCancel(bool failedReadMet)
{
    // A reading thread may still be in a read the cancel came during (a
    // JPEG tile does not look at it), or queue a failure behind the last
    // record taken: what they read is known once they have ended.
    while (!runStateChanged.waitFor([] { return stripReadersRunning <= 0 && loadersRunning <= 0; }, 100)) {
    }
    vq_loadedTile record;
    if (!takeFailedRead(&record))
        return failedReadMet;
    // The record the consumer met is the first one kept: it was told then.
    if (!failedReadMet) {
        if (multiImageMode)
            log(0, record.getError());
        else
            output->addError(record.getError());
    }
    return true;
}

bool vq_kestrifier::outputFailedMidRun()
{
    // A multi-image run (a verify job's levels) goes on to its verdict: its
    // output writes nothing and counts what it is given.
    if (multiImageMode || output == nullptr)
        return false;
    return encoderFailures > 0 || output->hasFailed();
}

namespace {

// A strip that could not be read ends the strip loop: as the cancel it is
// when the read gave up for the run's cancel (true), else as a failure
// (*readFailed).
bool stripStopped(bool* readFailed)
{
    if (takeReadStoppedByCancel())
        return true;
    std::fputs("Failed to load next strip\n", stderr);
    *readFailed = true;
    return false;
}

} // namespace

bool vq_kestrifier::stripLoop(vq_stripLoader_base* loader, bool ycbcr, int32_t T, int32_t rows,
                              const IntPair& imageSize, bool* readFailed)
{
    int32_t firstRow = 0;
    const int32_t level = baseLayer->getLevel();
    const int32_t ss = loader->getSubsampling();
    const IntPair chroma = chromaPlaneSize(IntPair(T, T), ss);
    for (int32_t i = 0; i < rows && !cancelRequested; ++i) {
        if (logSink != nullptr)
            logSink->setProgress(i * 100 / rows);
        std::vector<vq_ptr<vq_zoom_tile_base>> tiles;
        clearReadStoppedByCancel();
        if (ycbcr) {
            vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
            if (!loader->readNextStripYCbCr(&firstRow, y.get(), cb.get(), cr.get()))
                return stripStopped(readFailed);
            splitStripYCbCr(tiles, vq_tileKey(0, i, level), ss, y.get(), cb.get(), cr.get(), IntPair(T, T), chroma);
        } else {
            vq_ptr<imageContainer> strip = newContainer();
            if (!loader->readNextStrip(&firstRow, strip.get()))
                return stripStopped(readFailed);
            splitStripRGB(tiles, vq_tileKey(0, i, level), strip.get(), imageSize, T);
        }
        // A tile the output could not take (or an encoder thread could not
        // write) ends the run, as on the tile path.
        for (const auto& tile : tiles)
            if (!baseLayer->addTile(tile.get(), nullptr) && outputFailedMidRun())
                return false;
        if (outputFailedMidRun())
            return false;
    }
    return true;
}

bool vq_kestrifier::takesPlanes(bool sourcePlanes, int32_t source)
{
    if (!sourcePlanes || source < 1 || source > 4 || tilePixelFormat == 4 || tilePixelFormat == 6 ||
        output == nullptr || !output->acceptsYCbCrTiles() || output->getColourSpace() == 4)
        return false;
    const int32_t job = output->getSubsampling();
    // An output that codes no tiles of its own takes the planes as they are.
    if (job < 1 || job > 4)
        return true;
    return (halvesChromaAcross(job) || !halvesChromaAcross(source)) &&
           (halvesChromaDown(job) || !halvesChromaDown(source));
}

void vq_kestrifier::reportRawTilesCopied(bool tookRawTiles)
{
    const int32_t copied = baseLayer != nullptr ? baseLayer->countRawTilesCopied() : 0;
    if (copied > 0 || tookRawTiles)
        logf(1, "Using raw JPEG tiles for base layer: %d %s copied\n", copied, copied == 1 ? "tile" : "tiles");
}

bool vq_kestrifier::kestrixStrips(vq_stripLoader_base* loader, const char* path, const char* extension)
{
    const RunScope run(*this);
    if (run.cancelledBeforeStart() && loader != nullptr && path != nullptr) {
        if (logSink != nullptr)
            log(1, "Processing cancelled\n");
        else
            std::fputs("\nProcessing cancelled\n", stdout);
        return true;
    }
    return runStrips(loader, path, extension);
}

bool vq_kestrifier::runStrips(vq_stripLoader_base* loader, const char* path, const char* extension)
{
    failureReported = false;
    consumerStopped = consumerMetFailedRead = false;
    if (loader == nullptr || path == nullptr) {
        std::fputs("Bad parameters to kestrix\n", stderr);
        return false;
    }
    vq_ptr<vq_stripLoader_base> loaderRef(loader);
    const int32_t T = preferredTileSize != 0 ? preferredTileSize : 256;

    releaseLayers();
    createZoomLayer(&baseLayer);
    if (baseLayer == nullptr)
        return false;
    baseLayer->setMinTileSize(IntPair(T, T));
    baseLayer->setMaxTileSize(IntPair(T, T));
    // The output exists before anything is reported to it.
    if (!createOutput())
        return false;

    const IntPair imageSize = loader->getImageSize();
    if (imageSize.first <= 256 && imageSize.second <= 256) {
        output->addError("File size is too small. Must be greater than 256 pixels in at least one dimension.\n");
        return failRun();
    }
    baseLayer->setImageSize(imageSize);
    if (T < loader->getMinTileSize()) {
        output->addError("Tile size is too small for loader\n");
        std::fputs("Tile size is too small for loader\n", stderr);
        return failRun();
    }
    if (T > loader->getMaxStripHeight() && T < imageSize.second) {
        output->addError("Tile size is too large for loader\n");
        std::fputs("Tile size is too large for loader\n", stderr);
        return failRun();
    }
    baseLayer->setTileSize(IntPair(T, T));
    if (!baseLayer->createPyramid(false)) {
        std::fputs("Failed to create pyramid\n", stderr);
        return failPyramid(imageSize);
    }
    const int32_t n = baseLayer->getLevel() != 0 ? baseLayer->getLevel() : 1;
    const int32_t step = (maxQuality - quality) / n;
    baseLayer->setQuality(quality, step);
    baseLayer->setResampling(resampling);
    baseLayer->setStrictRawSize(strictRawSize);
    baseLayer->setCropEdgeTiles(cropEdgeTiles);

    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const bool multiThreaded = global->isMultiThreaded();
    const int32_t loaderThreads = global->getLoaderThreadCount();
    // The strip reader knows its planes' subsampling once asked for them.
    const bool sourcePlanes = loader->supportsYCbCr();
    const bool ycbcr = takesPlanes(sourcePlanes, sourcePlanes ? loader->getSubsampling() : 5);
    ycbcrTiles = ycbcr;
    int32_t limit = loaderThreads + global->getEncoderThreadCount() - 1;
    limit = limit > 32 ? 32 : limit;
    // A multi-threaded run always gets one encoder: the output queues its
    // tiles for the encoder threads, and nobody else would write them.
    encoderThreadLimit = multiThreaded && limit < 1 ? 1 : limit;

    output->setJ2KFullChroma(j2kFullChroma);
    output->setThreadedSave(multiThreaded);
    vq_zoom_layer* first = baseLayer.get();
    while (first != nullptr && first->isRetiling())
        first = first->getNextLayer();
    // As on the tile path, a job refused for its tile size leaves the folder
    // as it found it: opening the output removes an earlier pyramid.
    if (!checkGoogleTileSize(first))
        return false;
    if (!openOutput(path, extension)) {
        releaseLayers();
        return failRun();
    }
    output->setBaseLayer(first);
    for (vq_zoom_layer* l = baseLayer.get(); l != nullptr; l = l->getNextLayer())
        l->setOutput(output.get());

    const int32_t rows = (imageSize.second + T - 1) / T;
    const int32_t columns = (imageSize.first + T - 1) / T;
    const int32_t total = rows * columns;
    const auto start = std::chrono::steady_clock::now();
    outputAborted = false;
    initThreadGlobals();

    // The run stopped on a failure: a strip that failed on its own (which
    // `readFailed` says on the calling thread's loop), or an output that
    // failed.
    bool stopped = false;
    bool readFailed = false;
    clearReadStoppedByCancel();
    if (loaderThreads != 0) {
        StripReaderArgs args;
        args.pixelFormat = (tilePixelFormat == 3 || tilePixelFormat == 4 || tilePixelFormat == 6) ? tilePixelFormat : 3;
        args.level = baseLayer->getLevel();
        args.loader = loader;
        args.tileSize = T;
        args.driver = this;
        args.ycbcr = ycbcr;
        args.imageSize = imageSize;
        // The cutter first: a reader that starts alone ends as soon as the
        // run stops, its strips never cut.
        bool started = true;
        for (auto* proc : {stripCutterThreadProc, stripReaderThreadProc}) {
            ++encodersRunning;
            ++stripReadersRunning;
            if (!startRunThread(proc, &args)) {
                --encodersRunning;
                --stripReadersRunning;
                started = false;
                break;
            }
        }
        if (!started) {
            output->addError("Unable to start the strip reader\n");
        } else {
            ++loadersStarted;
            if (multiThreaded)
                startEncoderThread();
            startHalving(multiThreaded, global->getEncoderThreadCount(), true);
            consumeLoadedTiles(total, 0);
            stopped = consumerStopped;
            endHalving();
        }
        // The consumer has stopped: the reader must not wait for room any more.
        stopRun();
        if (multiThreaded)
            runStopProtocol(false);
        releaseThreadGlobals(); // joins the reader and the cutter before args goes away
    } else if (!(ycbcr ? loader->prepareStripsYCbCr(T) : loader->prepareStrips(T, vq_fmtRGB24))) {
        // A first strip that cannot be read fails the run as a later one
        // does: the output goes, and the log says so.
        readFailed = !takeReadStoppedByCancel();
        stopped = readFailed;
        releaseThreadGlobals();
    } else {
        if (multiThreaded)
            startEncoderThread();
        // This loop never looks at what the levels say of a tile.
        startHalving(multiThreaded, global->getEncoderThreadCount(), false);
        stopped = !stripLoop(loader, ycbcr, T, rows, imageSize, &readFailed);
        if (!cancelRequested && !stopped && !output->hasFailed())
            baseLayer->flushQuads();
        endHalving();
        if (multiThreaded)
            runStopProtocol(false);
        releaseThreadGlobals();
    }
    reportEncoderFailures(output.get());

    if (logSink != nullptr)
        logSink->setProgress(cancelRequested ? 0 : 100);
    if (readFailed)
        output->addError("Failed to load next strip\n");
    // A cancelled or broken run abandons the output instead of finishing a
    // pyramid with missing tiles; so does a run whose output failed.
    if (finishesOutput(stopped)) {
        if (extrasLoader != nullptr && !output->hasFailed())
            saveExtraImages(extrasLoader.get(), extrasImage);
        output->finish();
    } else {
        abortOutput();
    }

    bool result = true;
    if (reportOutputFailure() || stopped) {
        result = false;
    } else if (cancelRequested) {
        if (logSink != nullptr)
            log(1, "Processing cancelled\n");
        else
            std::fputs("\nProcessing cancelled\n", stdout);
    } else {
        const std::string took = describeRunTime(std::chrono::steady_clock::now() - start);
        if (logSink != nullptr)
            logf(1, "File processed in %s\n", took.c_str());
        else
            std::printf("\nFile processed in %s\n", took.c_str());
    }
    releaseLayers();
    return result;
}
