#include "outputs/svs_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>
#include <utility>

#include "engine/base/raw_tile.h"
#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "jpeg/jpeg_stream_parser.h"
#include "outputs/slide/scn/scn_saver.h"
#include "outputs/slide/slide_encoders.h"
#include "outputs/slide/svs_saver.h"

vq_zoomoutput_svs* vq_zoomoutput_svs::create() { return new (std::nothrow) vq_zoomoutput_svs; }
vq_zoomoutput_pyramid* vq_zoomoutput_pyramid::create() { return new (std::nothrow) vq_zoomoutput_pyramid; }
vq_zoomoutput_leica* vq_zoomoutput_leica::create() { return new (std::nothrow) vq_zoomoutput_leica; }

// The stream goes first, then the saver (which lets go of the file), then
// the first raw tile.
vq_zoomoutput_svs::~vq_zoomoutput_svs() {
    file_.reset();
    saver_.reset();
    firstRawTile_.reset();
}

namespace {

// How the output names a tile: "tile x:2 y:1 z:2" (z its level in the
// pyramid).
std::string tileName(vq_zoom_tile_base* tile) {
    return "tile x:" + std::to_string(tile->getX()) + " y:" + std::to_string(tile->getY()) +
           " z:" + std::to_string(tile->getLevel());
}

// The path, with the extension appended unless it already ends in it
// (compared without regard to case).
std::string withExtension(const std::string& path, const char* extension) {
    if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, extension) == 0) return path;
    return path + extension;
}

} // namespace

std::string vq_zoomoutput_svs::fileName(const std::string& path) const { return withExtension(path, ".svs"); }

std::string vq_zoomoutput_leica::fileName(const std::string& path) const { return withExtension(path, ".scn"); }

bool vq_zoomoutput_svs::openSaver(const std::string& name) {
    vq_ptr<vq_svs_saver_base> earlier;
    {
        const std::lock_guard<std::mutex> lock(stateLock_);
        earlier = std::move(saver_);
    }
    // An earlier saver lets its threads go outside the lock.
    earlier.reset();
    file_.reset();
    errno = 0;
    if (openWriteStream(name.c_str(), file_.put()) != 0 || file_ == nullptr) {
        openError_ = errno;
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(stateLock_);
        writtenFile_ = name;
    }
    vq_ptr<vq_svs_saver_base> saver;
    if (!createSaver(file_.get(), saver.put()) || saver == nullptr) return false;
    saver->setCompression(compression_);
    saver->setFullChroma(getJ2KFullChroma());
    saver->setScanInfo(getMagnification(), getMicronsPerPixel());
    const std::lock_guard<std::mutex> lock(stateLock_);
    saver_ = std::move(saver);
    return true;
}

bool vq_zoomoutput_svs::createSaver(vq_stream* stream, vq_svs_saver_base** out) {
    return createSvsSaver(stream, out);
}

std::string vq_zoomoutput_svs::saverFailure(vq_svs_saver_base* saver) {
    auto* svs = dynamic_cast<vq_svs_saver*>(saver);
    return svs != nullptr ? withWriteFailure(saver, svs->getFailure()) : std::string();
}

std::string vq_zoomoutput_svs::withWriteFailure(vq_svs_saver_base* saver, const std::string& failure) {
    if (!failure.empty()) return failure;
    // Tiles that failed (on the encoder threads or not) leave no failure of
    // the saver's own until its finish; nor does a write that fell short
    // elsewhere (the file's start), whose reason the file's stream keeps.
    auto* encoding = dynamic_cast<vq_slide_encoding_saver*>(saver);
    if (encoding == nullptr) return std::string();
    const std::string tiles = encoding->tileFailure();
    if (!tiles.empty()) return tiles;
    const std::string why = encoding->writeFailure();
    return why.empty() ? why : "a tile could not be written: " + why;
}

std::string vq_zoomoutput_svs::tileFailureIn(vq_svs_saver_base* saver) {
    auto* encoding = dynamic_cast<vq_slide_encoding_saver*>(saver);
    return encoding != nullptr ? encoding->tileFailure() : std::string();
}

void vq_zoomoutput_svs::noteSaverFailure(vq_svs_saver_base* saver, const std::string& otherwise) {
    // The saver is asked outside the lock: it answers under its own.
    noteFailure(saverFailure(saver), otherwise);
}

void vq_zoomoutput_svs::noteFailure(const std::string& why, const std::string& otherwise) {
    const std::lock_guard<std::mutex> lock(stateLock_);
    if (!why.empty() && why != notedFailure_) {
        notedFailure_ = why;
        errorFlag_ = true;
        appendError("Writing " + writtenFile_ + " failed: " + why);
    }
    if (!otherwise.empty() && notedFailure_.empty()) {
        errorFlag_ = true;
        appendError(otherwise);
    }
}

void vq_zoomoutput_svs::recordFailure(const std::string& text) {
    const std::lock_guard<std::mutex> lock(stateLock_);
    errorFlag_ = true;
    if (!text.empty()) appendError(text);
}

bool vq_zoomoutput_svs::hasFailed() {
    vq_ptr<vq_svs_saver_base> saver;
    {
        const std::lock_guard<std::mutex> lock(stateLock_);
        if (errorFlag_) return true;
        saver = saver_;
    }
    // A tile that an encoder thread could not write (or encode) fails the
    // output at once, while the tiles still come, with the tile's reason:
    // the driver asks here after each tile and stops. Only the saver's
    // atomic state is read, from whichever thread asks.
    const std::string why = saver != nullptr ? tileFailureIn(saver.get()) : std::string();
    if (why.empty()) return false;
    noteFailure(why);
    return true;
}

std::string vq_zoomoutput_svs::getErrors() {
    const std::lock_guard<std::mutex> lock(stateLock_);
    return errorText_;
}

void vq_zoomoutput_svs::appendError(const std::string& text) {
    if (!errorText_.empty() && errorText_.back() != '\n') errorText_ += "\n";
    errorText_ += text;
    if (errorText_.back() != '\n') errorText_ += "\n";
}

bool vq_zoomoutput_leica::createSaver(vq_stream* stream, vq_svs_saver_base** out) {
    return createLeicaSaver(stream, out);
}

std::string vq_zoomoutput_leica::saverFailure(vq_svs_saver_base* saver) {
    auto* scn = dynamic_cast<vq_leica_saver*>(saver);
    return scn != nullptr ? withWriteFailure(saver, scn->getFailure()) : std::string();
}

bool vq_zoomoutput_svs::setOutputPath(const std::string& path, const std::string&) {
    if (openSaver(fileName(path))) return true;
    const std::string why = openError_ != 0 ? std::string(": ") + std::strerror(openError_) : std::string();
    addError("Unable to create " + fileName(path) + why + "\n");
    return false;
}

void vq_zoomoutput_svs::setQuality(int32_t quality, vq_raw_tile* firstRawTile) {
    quality_ = quality;
    if (firstRawTile != nullptr && firstRawTile_ == nullptr) firstRawTile->clone(firstRawTile_);
}

bool vq_zoomoutput_svs::declareBaseLevel(vq_zoom_layer* base) {
    if (base == nullptr) return false;
    tileSize_ = base->getTileSize().first;
    if (saver_ == nullptr) return false;
    saver_->setTileSize(tileSize_);
    saver_->setSubsampling(subsampling_);
    saver_->setColourSpace(colourSpace_);
    saver_->setBaseLevel(base->getImageSize(), base->getLevel(), base->getQuality(), firstRawTile_.get());
    return true;
}

void vq_zoomoutput_svs::setBaseLayer(vq_zoom_layer* base) {
    if (!declareBaseLevel(base)) return;
    // The thumbnail is the first level narrower than 1024 or lower than 768
    // pixels, or the level before it when it is below in both; a level of a
    // single tile ends the walk as the thumbnail.
    bool thumbnailChosen = false;
    vq_zoom_layer* previous = base;
    int i = 0;
    for (vq_zoom_layer* level = base; level != nullptr; level = level->getNextLayer()) {
        if (level->isRetiling()) continue;
        const IntPair size = level->getImageSize();
        const IntPair grid = level->getTileCount();
        if (!thumbnailChosen) {
            if (grid.first == 1 && grid.second == 1) {
                saver_->setThumbnail(level->getLevel(), size, grid, 75);
                return;
            }
            if (size.first < 1024 || size.second < 768) {
                vq_zoom_layer* source = (size.first < 1024 && size.second < 768) ? previous : level;
                saver_->setThumbnail(source->getLevel(), source->getImageSize(), source->getTileCount(), 75);
                thumbnailChosen = true;
            }
        }
        if (i > 0) saver_->addLevel(level->getLevel(), size, level->getQuality(), nullptr);
        previous = level;
        ++i;
    }
}

void vq_zoomoutput_pyramid::setBaseLayer(vq_zoom_layer* base) {
    if (base == nullptr || saver_ == nullptr) return;
    saver_->setTileSize(base->getTileSize().first);
    saver_->setSubsampling(subsampling_);
    saver_->setBaseLevel(base->getImageSize(), base->getLevel(), base->getQuality(), nullptr);
    for (vq_zoom_layer* level = base->getNextLayer(); level != nullptr; level = level->getNextLayer())
        if (!level->isRetiling()) saver_->addLevel(level->getLevel(), level->getImageSize(), level->getQuality(), nullptr);
}

bool vq_zoomoutput_svs::saveTile(vq_zoom_tile_base* tile) {
    if (saver_ == nullptr || tile == nullptr) return false;
    if (tile->isSaved()) return true;
    bool ok = false;
    if (tile->getFormat() == vq_fmtRGB24) {
        vq_ptr<imageContainer> rgb;
        if (!tile->getContainer(rgb, vq_fmtRGB24) || rgb == nullptr) {
            recordFailure(std::string());
            return false;
        }
        ok = saver_->addTile(tile->getX(), tile->getY(), tile->getLevel(), rgb.get());
    } else if (tile->getFormat() == vq_fmtYCbCr) {
        vq_ptr<imageContainer> y, cb, cr;
        if (!tile->getContainer(y, vq_fmtPlaneY) || !tile->getContainer(cb, vq_fmtPlaneCb) ||
            !tile->getContainer(cr, vq_fmtPlaneCr) || y == nullptr || cb == nullptr || cr == nullptr) {
            recordFailure(std::string());
            return false;
        }
        ok = saver_->addTileYCbCr(tile->getX(), tile->getY(), tile->getLevel(), y.get(), cb.get(), cr.get(),
                                  tile->getSubsampling());
    } else {
        return false;
    }
    if (ok) {
        tile->setSaved();
    } else {
        recordFailure(std::string());
        noteSaverFailure(saver_.get());
    }
    return ok;
}

bool vq_zoomoutput_svs::rawTileFits(vq_raw_tile* raw) {
    if (raw == nullptr) return false;
    // Raw tiles of a level must be JPEG or JPEG 2000 tiles of the level's
    // own size; anything else is decoded and encoded instead.
    if (raw->getCompression() != 7 && raw->getCompression() != 33003) return false;
    if (tileSize_ != 0 && (raw->getSize().first != tileSize_ || raw->getSize().second != tileSize_)) return false;
    // A JPEG tile passes as it is only when it holds what the level's other
    // tiles hold, as its page's tags say: YCbCr at the job's subsampling. A
    // JPEG 2000 tile only with the components the level's tags name.
    if (raw->getCompression() == 7)
        return colourSpace_ == 3 && isYCbCrJpegOf(raw->getData(), raw->getDataLength(), subsampling_);
    auto* svs = dynamic_cast<vq_svs_saver*>(saver_.get());
    return svs == nullptr || svs->rawJ2KTileFits(raw);
}

bool vq_zoomoutput_svs::saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) {
    if (saver_ == nullptr || tile == nullptr || raw == nullptr) return false;
    const int level = tile->getLevel();
    if (level >= 0) {
        if (tileSize_ == 0 || !rawTileFits(raw)) return false;
        // A JPEG tile whose tables differ from the level's is decoded and
        // encoded again like any tile not written raw; that is no failure.
        auto* svs = dynamic_cast<vq_svs_saver*>(saver_.get());
        if (raw->getCompression() == 7 && svs != nullptr && !svs->rawTablesMatch(level, raw)) return false;
    }
    bool ok = false;
    {
        // A decoder that cannot read the tile (a level's tile is decoded for
        // the thumbnail too) names it and says why on one line.
        const ReaderPieceScope piece(level >= 0 ? "Raw " + tileName(tile) : std::string());
        ok = saver_->addRawTile(tile->getX(), tile->getY(), level, raw);
    }
    if (ok) {
        tile->setSaved();
    } else {
        // A raw tile the file refused is invalid unless the file itself failed.
        recordFailure(std::string());
        noteSaverFailure(saver_.get(), "Invalid raw " + tileName(tile) + "\n");
    }
    return ok;
}

bool vq_zoomoutput_leica::saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) {
    if (tile != nullptr && raw != nullptr && tile->getLevel() < 0) return true;
    return vq_zoomoutput_svs::saveRawTile(tile, raw);
}

bool vq_zoomoutput_svs::finish() {
    if (saver_ == nullptr) return false;
    const bool ok = saver_->finish();
    const std::string failure = ok ? std::string() : saverFailure(saver_.get());
    if (!failure.empty() && failure == tileFailureIn(saver_.get())) {
        // Tiles that failed on the encoder threads are the cause, said as a
        // tile that fails while the tiles come is.
        noteFailure(failure);
    } else if (!ok) {
        const std::string why = failure.empty() ? "incomplete" : failure;
        const std::lock_guard<std::mutex> lock(stateLock_);
        errorFlag_ = true;
        // A failure told while the tiles came is not told again.
        if (why != notedFailure_) appendError("The slide file " + writtenFile_ + " could not be completed: " + why);
    }
    errno = 0;
    if (file_ != nullptr && file_->close() != 0 && ok) {
        const std::string why = std::strerror(errno != 0 ? errno : EIO);
        const std::lock_guard<std::mutex> lock(stateLock_);
        errorFlag_ = true;
        appendError("The slide file " + writtenFile_ + " could not be closed: " + why);
        return false;
    }
    std::string wrote;
    {
        const std::lock_guard<std::mutex> lock(stateLock_);
        if (ok && !errorFlag_) wrote = "Wrote " + writtenFile_ + "\n";
    }
    // The job's log names the file, whose name may not be the one asked for
    // (a slide converted into its own format gets "copy" added).
    if (!wrote.empty()) deliverReaderMessage(wrote.c_str());
    return ok;
}

vq_removal vq_zoomoutput_svs::removeOutput() {
    vq_ptr<vq_svs_saver_base> saver;
    vq_removal removal;
    {
        const std::lock_guard<std::mutex> lock(stateLock_);
        if (writtenFile_.empty()) return removal;
        saver = std::move(saver_);
        removal.path = std::exchange(writtenFile_, std::string());
    }
    // The saver lets go of the file before it goes.
    saver.reset();
    if (file_ != nullptr) file_->close();
    file_.reset();
    removal.removeFile(removal.path);
    return removal;
}

void vq_zoomoutput_svs::abort() {
    // An abort may come from another thread than the driver's (the window's
    // Cancel): it takes the saver under the lock and waits for the saver's
    // threads without it.
    vq_ptr<vq_svs_saver_base> saver;
    {
        const std::lock_guard<std::mutex> lock(stateLock_);
        saver = saver_;
    }
    if (saver == nullptr) return;
    saver->abort();
    // Tiles that failed on the encoder threads say why the file is lost.
    noteSaverFailure(saver.get());
}

void vq_zoomoutput_svs::addError(const std::string& text) {
    abort();
    recordFailure(text);
}

void vq_zoomoutput_svs::setImageDescription(const std::string& text) {
    if (saver_ != nullptr) saver_->setDescription(text.c_str());
}

int32_t vq_zoomoutput_svs::getOutputOption() { return compression_ == 7 ? 1 : compression_ == 33003 ? 2 : 8; }

void vq_zoomoutput_svs::setScanInfo(double magnificationValue, double micronsPerPixelValue) {
    vq_zoomoutput_base::setScanInfo(magnificationValue, micronsPerPixelValue);
    if (saver_ != nullptr) saver_->setScanInfo(magnificationValue, micronsPerPixelValue);
}
