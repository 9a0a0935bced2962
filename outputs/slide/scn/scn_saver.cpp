/*
 * Writes a tiled BigTIFF that holds a main pyramid and a smaller second image built from one of
 * its levels. setBaseLevel, addLevel and setThumbnail declare the directories, so they must come
 * before the tiles. The first tile writes the header, the second-image directories and the base
 * directory, then starts the encoder threads. Each tile is checked and tied to its directory under
 * fileLock_, then padded, or taken raw, and submitted outside it. finish ends the threads before
 * it links and rewrites the directories, because the workers fill the same offset tables.
 */
#include "outputs/slide/scn/scn_saver.h"

#include <cstdio>
#include <new>

#include "outputs/slide/jpeg_tile_encoder.h"

using namespace slide_ifd;

bool createLeicaSaver(vq_stream* stream, vq_svs_saver_base** out) {
    if (stream == nullptr || out == nullptr) return false;
    auto* saver = new (std::nothrow) vq_leica_saver(stream);
    if (saver == nullptr) return false;
    // The caller owns this reference. On failure *out is left untouched.
    saver->addRef();
    *out = saver;
    return true;
}

vq_leica_saver::vq_leica_saver(vq_stream* stream) {
    stream_.setStream(stream);
    header_.setBigTIFF(true);
}

vq_leica_saver::~vq_leica_saver() {
    // No thread outlives the saver, finished or not.
    stopEncoderThreads(true);
}

void vq_leica_saver::setTileSize(int edge) {
    // TIFF tiles are multiples of 16 pixels and the edge is stored as a SHORT.
    if (edge >= 16 && edge <= 65520 && edge % 16 == 0) tileSize_ = edge;
}

// Called once per worker thread by the pool's factory, and once per tile by encodeJob when a tile
// is encoded on the calling thread.
bool vq_leica_saver::createEncoder(vq_ptr<vq_tileEncoder_base>& out) {
    vq_jpeg_tileEncoder* e = nullptr;
    if (!createJpegTileEncoder(&e)) return false;
    out = vq_ptr<vq_tileEncoder_base>::adopt(e);
    // No directory has JPEGTables: every tile carries its own tables.
    out->setWriteTables(true);
    return true;
}

// ---------------------------------------------------------------------------
// Directories

void vq_leica_saver::fillDirectory(vq_svs_ifdDir& dir, IntPair size, int quality) {
    // A directory that already has items is left alone, so another start attempt does not add the
    // base directory's tags twice.
    if (!dir.items().empty()) return;
    const int w = size.first, h = size.second;
    const int format = dir.getPixelFormat();
    // The member itself is changed, so that the sampling given to the jobs by tileSubsampling
    // agrees with the pair stored in tag 530 below.
    if (subsampling_ == 5 && colourSpace_ == 3) subsampling_ = 1;
    dir.setQuality(quality);
    dir.setBigTIFF(true);
    dir.setTiled(true);
    // Rounds up so that a partial last tile gets a place: 1300 pixels at an edge of 512 give (1300
    // + 511) / 512 = 3 tiles.
    const int across = (w + tileSize_ - 1) / tileSize_, down = (h + tileSize_ - 1) / tileSize_;
    dir.setGrid(IntPair(across, down));
    dir.setImageSize(size);
    // Tags are added in ascending order, the order TIFF requires within a directory.
    addLong(dir, 254, 0);
    addLong(dir, 256, static_cast<uint32_t>(w));
    addLong(dir, 257, static_cast<uint32_t>(h));
    addBitsPerSample(dir, format);
    addShorts(dir, 259, {7});
    addShorts(dir, 262, {static_cast<uint16_t>(colourSpace_ == 3 ? 6 : 2)});
    dir.addItem(vq_svs_ifdItem(270, svsTypeAscii));
    addShorts(dir, 274, {1});
    addSamplesPerPixel(dir, format);
    addShorts(dir, 284, {1});
    addShorts(dir, 322, {static_cast<uint16_t>(tileSize_)});
    addShorts(dir, 323, {static_cast<uint16_t>(tileSize_)});
    // One 64-bit offset and one length per tile, so a 3 by 2 grid reserves 6 of each. The zeros
    // matter: writeEncodedTile takes a zero offset to mean that the position has not been written
    // yet.
    addZeros(dir, 324, svsTypeLong8, int64_t(across) * down);
    addZeros(dir, 325, svsTypeLong8, int64_t(across) * down);
    if (colourSpace_ == 3) {
        const auto pair = subsamplingPair(subsampling_);
        addShorts(dir, 530, {pair.first, pair.second});
    }
}

void vq_leica_saver::setBaseLevel(IntPair size, int level, int quality, vq_raw_tile*) {
    baseSize_ = size;
    // The tags are not filled here but in ensureStarted, which uses the tile size and sampling in
    // force when the first tile arrives.
    baseDirectory_.setGrid(IntPair((size.first + tileSize_ - 1) / tileSize_, (size.second + tileSize_ - 1) / tileSize_));
    baseDirectory_.setLevel(level);
    baseDirectory_.setQuality(quality);
    baseDirectory_.setColourSpace(colourSpace_);
}

void vq_leica_saver::addLevel(int level, IntPair size, int quality, vq_raw_tile*) {
    // A tile for a level that was never added finds no directory and is dropped, so levels have to
    // be added before their tiles.
    levelDirectories_.emplace_back();
    vq_svs_ifdDir& dir = levelDirectories_.back();
    dir.setLevel(level);
    dir.setColourSpace(colourSpace_);
    fillDirectory(dir, size, quality);
}

bool vq_leica_saver::setThumbnail(int sourceLevel, IntPair sourceLevelSize, IntPair sourceTileCount, int quality) {
    if (sourceLevelSize.first <= 0 || sourceLevelSize.second <= 0) return false;
    secondImageSize_ = sourceLevelSize;
    secondImageLevel_ = sourceLevel;
    secondImageDirectories_.clear();
    IntPair size = sourceLevelSize;
    for (;;) {
        secondImageDirectories_.emplace_back();
        vq_svs_ifdDir& dir = secondImageDirectories_.back();
        dir.setColourSpace(3);
        fillDirectory(dir, size, quality);
        // Tested after the directory is made, so there is at least one. With 512 tiles, 2000x1500
        // gives 2000x1500, 1000x750 and 500x375, where it stops.
        if (tileSize_ >= size.first && tileSize_ >= size.second) break;
        size = IntPair(size.first / 2, size.second / 2);
    }
    // Numbered like the second pyramid run: 0 for the smallest.
    int level = static_cast<int>(secondImageDirectories_.size());
    // Three directories get levels 2, 1 and 0. buildSecondImage starts its run at the same top
    // number, size minus one, and its tiles find their directories by it.
    for (auto& d : secondImageDirectories_) d.setLevel(--level);
    missingSecondImageTiles_.clear();
    // Lists every source tile still awaited. collectThumbnailTile erases them as they arrive and
    // builds the second image when the last one goes.
    for (int y = 0; y < sourceTileCount.second; ++y)
        for (int x = 0; x < sourceTileCount.first; ++x) missingSecondImageTiles_.emplace(x, y);
    return true;
}

vq_svs_ifdDir* vq_leica_saver::findDirectory(int level, bool secondImage) {
    // The two images number their levels separately and may share a number, so the caller has to
    // say which one it means.
    if (secondImage) {
        for (auto& d : secondImageDirectories_)
            if (d.getLevel() == level) return &d;
        return nullptr;
    }
    if (baseDirectory_.getLevel() == level) return &baseDirectory_;
    for (auto& d : levelDirectories_)
        if (d.getLevel() == level) return &d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Start of the file

bool vq_leica_saver::ensureStarted() {
    // The base directory is written last, so its being placed also means that the header and the
    // second-image directories were written. Callers hold fileLock_, so two first tiles cannot
    // both start the file.
    if (baseDirectory_.isPlaced()) return true;
    fillDirectory(baseDirectory_, baseSize_, baseDirectory_.getQuality());
    bool ok = stream_.writeHeader(header_);
    for (auto& d : secondImageDirectories_) ok = ok && d.writeDirectory(&stream_);
    if (!ok || !baseDirectory_.writeDirectory(&stream_)) {
        std::fputs("Failed to write header and directories\n", stderr);
        return false;
    }
    // Reached only after every write succeeded, so a failed start launches no thread.
    resetThreadsStarted();
    startEncoderThread();
    return true;
}

// ---------------------------------------------------------------------------
// Tiles

int vq_leica_saver::prepareJob(int x, int y, vq_svs_ifdDir* dir, vq_svstile_saver& job) {
    if (dir == nullptr) return 0;
    // A tile past the directory's grid has no place in the file and shows
    // nothing of the level: the halving hands one over when a level ends one
    // pixel into a pair of tiles (its half lies past the smaller level).
    if (!dir->holdsTile(x, y)) return 0;
    job.position = IntPair(x, y);
    job.directory = dir;
    job.fileStream = &stream_;
    job.quality = dir->getQuality();
    job.subsampling = tileSubsampling();
    job.colourSpace = colourSpace_;
    // encodeInto passes this to the encoder for each job, overriding what createEncoder set. With
    // false, tiles would lack tables that no directory supplies.
    job.completeStream = true;
    return 1;
}

bool vq_leica_saver::addTile(int x, int y, int level, imageContainer* tile) {
    if (tile == nullptr || tile->getFormat() != vq_fmtRGB24) return false;
    vq_svstile_saver job;
    {
        // The last source tile builds the second image while this lock is held, and
        // saveSecondImageTile takes it again, so the lock must admit its own holder.
        vq::platform::ScopedLock lock(fileLock_);
        if (!ensureStarted()) return false;
        if (level == secondImageLevel_ && !collectThumbnailTile(x, y, tile)) return false;
        const int r = prepareJob(x, y, findDirectory(level, false), job);
        // A dropped tile counts as success, so the pyramid run goes on.
        if (r <= 0) return r == 0;
        // Smaller tiles are padded by repeating their edge, but a larger one would not fit the
        // directory's tile size.
        if (tile->getWidth() > tileSize_ || tile->getHeight() > tileSize_) return false;
    }
    return setPaddedContainer(job, tile, tileSize_) && submit(job);
}

bool vq_leica_saver::addTileYCbCr(int x, int y, int level, imageContainer* yPlane, imageContainer* cbPlane,
                                  imageContainer* crPlane, int subsampling) {
    if (yPlane == nullptr || cbPlane == nullptr || crPlane == nullptr) return false;
    vq_svstile_saver job;
    {
        vq::platform::ScopedLock lock(fileLock_);
        if (!ensureStarted()) return false;
        // Tiles of the source level feed the second image in every form.
        if (level == secondImageLevel_) {
            // The work image is RGB24, so planes are converted for it, while the main image still
            // gets the planes themselves.
            vq_ptr<imageContainer> rgb =
                imageTileRgb(secondImageSize_, x, y, tileSize_, yPlane, cbPlane, crPlane, subsampling);
            if (rgb == nullptr || !collectThumbnailTile(x, y, rgb.get()))
                return false;
        }
        const int r = prepareJob(x, y, findDirectory(level, false), job);
        if (r <= 0) return r == 0;
        if (yPlane->getWidth() > tileSize_ || yPlane->getHeight() > tileSize_) return false;
    }
    // The planes are stored at the coarser of the incoming and the file's sampling.
    return setPaddedPlanes(job, yPlane, cbPlane, crPlane, subsampling, tileSubsampling(), tileSize_) && submit(job);
}

bool vq_leica_saver::addRawTile(int x, int y, int level, vq_raw_tile* tile) {
    if (tile == nullptr) return false;
    vq_svstile_saver job;
    {
        vq::platform::ScopedLock lock(fileLock_);
        if (!ensureStarted()) return false;
        // Code 7 is JPEG, the compression each directory declares in tag 259.
        if (level == -2 || level == -3 || tile->getCompression() != 7) return false;
        // A raw tile is stored as it is, so it must have the directory's tile
        // size: any other size would break the tile grid.
        if (tile->getSize() != IntPair(tileSize_, tileSize_)) return false;
        if (level == secondImageLevel_) {
            auto rgb = decodeRawJpeg(tile);
            if (rgb == nullptr || !collectThumbnailTile(x, y, rgb.get())) return false;
        }
        const int r = prepareJob(x, y, findDirectory(level, false), job);
        // Unlike the pixel forms, a raw tile without a place is reported as refused.
        if (r <= 0) return false;
    }
    // The stored tile keeps its own tables like every other SCN tile.
    return job.setRawTile(tile) && submit(job);
}

// ---------------------------------------------------------------------------
// Finish and abort

bool vq_leica_saver::finish() {
    stopEncoderThreads(false);
    failure_.clear();
    // Tiles that failed on the encoder threads are the file's failure,
    // whatever the rest of the finish meets.
    const bool completed = completeFile();
    // If any tile failed, its reason replaces the one completeFile left in failure_.
    return endFinish(completed, failure_);
}

bool vq_leica_saver::completeFile() {
    auto fail = [&](const std::string& why) {
        failure_ = why;
        std::fprintf(stderr, "%s\n", why.c_str());
        return false;
    };
    if (secondImageDirectories_.empty()) return fail("no second image was declared");
    // A file given no tile still gets its header and directories; the
    // encoder thread the start makes is stopped at once.
    if (!baseDirectory_.isPlaced()) {
        bool started = false;
        {
            vq::platform::ScopedLock lock(fileLock_);
            started = ensureStarted();
        }
        stopEncoderThreads(false);
        if (!started) return fail("the header and directories could not be written");
    }
    for (auto it = secondImageDirectories_.begin(); it != secondImageDirectories_.end(); ++it) {
        const auto next = std::next(it);
        // Three second-image directories link first to second to third, and the third to the base.
        // All these positions are known because ensureStarted placed them.
        it->setNextOffset(next != secondImageDirectories_.end() ? next->getPosition() : baseDirectory_.getPosition());
        if (!it->writeAll(&stream_)) return fail("the directories could not be written");
    }
    // Then the main image from the base down.
    if (const char* failed = writeDirectoryChain(baseDirectory_, levelDirectories_, &stream_, true))
        return fail(failed);
    // Flushed before the completeness check, so that an incomplete file still reaches the stream
    // whole.
    if (stream_.getStream()->flush() == -1) return fail("the file could not be flushed");
    // The description is the last step of buildSecondImage, so its absence also covers a build
    // that failed after all tiles had arrived; the count is then 0.
    if (!descriptionWritten_) {
        char text[160];
        std::snprintf(text, sizeof text, "the second image is incomplete: %d tiles of level %d are missing",
                      static_cast<int>(missingSecondImageTiles_.size()), secondImageLevel_);
        return fail(text);
    }
    return true;
}

// Nothing is linked or rewritten here, unlike in finish.
void vq_leica_saver::abort() { stopEncoderThreads(true); }
