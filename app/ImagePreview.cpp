#include "app/ImagePreview.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/ConversionJob.h"
#include "app/LogQueue.h"
#include "engine/base/imageContainer.h"
#include "engine/pyramid/output_factory.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/output_factories.h"
#include "outputs/removable_output.h"
#include "primitives/core/copy.h"
#include "primitives/resample/resize_gen.h"
#include "primitives/resample/resize_rows.h"

namespace {

// The largest level drawn has at most this many tiles.
constexpr int kMaxPreviewTiles = 512;
constexpr double kPreviewSide = 256.0;

// The output of a type, made by the factory registered for it (the driver's
// output switch), or null when none could be made. The JPEG kinds of the
// slide writers take their compression from the type.
vq_ptr<vq_zoomoutput_base> makeOutput(int type) {
    vq_ptr<vq_zoomoutput_base> out;
    vq_outputFactory factory = getOutputFactory(type);
    // Any other type is a tile folder, as option 3 (the caller's output) has no factory.
    if (factory == nullptr) factory = getOutputFactory(0);
    if (factory == nullptr || factory(out.put()) == nullptr) return nullptr;
    if (type == 1 || type == 5)
        out->setCompression(7);
    else if (type == 2)
        out->setCompression(33003);
    return out;
}

// Resizes 8-bit samples of one or three channels to w x h at factors fx, fy:
// copied when the sizes agree, super-sampled to reduce, interpolated linearly
// to enlarge (super-sampling only reduces).
void resizeCell(imageContainer* source, int sw, int sh, double fx, double fy, imageContainer* cell, int w, int h) {
    const uint8_t* src = nullptr;
    int32_t srcStep = 0;
    uint8_t* dst = nullptr;
    int32_t dstStep = 0;
    source->lockPixelsConst(&src, &srcStep);
    cell->lockPixels(&dst, &dstStep);
    const bool three = source->getChannels() == 3;
    if (sw == w && sh == h) {
        if (three)
            copyRoi8uC3(src, srcStep, dst, dstStep, PrimSize{w, h});
        else
            copyRoi8uC1(src, srcStep, dst, dstStep, PrimSize{w, h});
    } else {
        const int32_t interpolation = fx <= 1.0 && fy <= 1.0 ? resizeSuperSample : resizeLinear;
        (three ? resizeByFactors8uC3 : resizeByFactors8uC1)(src, PrimSize{sw, sh}, srcStep, PrimRect{0, 0, sw, sh},
                                                           dst, dstStep, PrimSize{w, h}, fx, fy, interpolation);
    }
    cell->unlockPixels();
    source->unlockPixels();
}

// A YCbCr tile's cell from its first shownWidth x shownHeight luma samples:
// each plane is reduced to the cell first and only the cell's pixels are
// turned into RGB, instead of the whole tile. Averaging before the colour
// conversion gives the same colours (the conversion is linear) at a fraction
// of the work. Null when the planes do not fit.
vq_ptr<imageContainer> cellFromPlanes(const PreviewTile& tile, int shownWidth, int shownHeight, int w, int h) {
    imageContainer* luma = tile.planes[0].get();
    const int sw = std::min(luma->getWidth(), shownWidth);
    const int sh = std::min(luma->getHeight(), shownHeight);
    const IntPair full = luma->getFullSize();
    if (sw <= 0 || sh <= 0 || full.first <= 0 || full.second <= 0) return nullptr;
    const double f = std::max((w + 0.5) / sw, (h + 0.5) / sh);
    vq_ptr<imageContainer> cellPlanes[3];
    for (int i = 0; i < 3; ++i) {
        imageContainer* plane = tile.planes[i].get();
        if (plane == nullptr || !plane->isAllocated() || plane->getChannels() != 1 || plane->getBitsPerSample() != 8)
            return nullptr;
        // A chroma plane narrower or shorter than the luma plane holds one
        // sample per two luma samples that way.
        const IntPair planeFull = plane->getFullSize();
        const int across = planeFull.first < full.first ? 2 : 1;
        const int down = planeFull.second < full.second ? 2 : 1;
        const int pw = std::min(plane->getWidth(), (sw + across - 1) / across);
        const int ph = std::min(plane->getHeight(), (sh + down - 1) / down);
        if (pw <= 0 || ph <= 0) return nullptr;
        cellPlanes[i] = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (cellPlanes[i] == nullptr || !cellPlanes[i]->create(vq_fmtPlaneY + i, w, h, false))
            return nullptr;
        resizeCell(plane, pw, ph, f * across, f * down, cellPlanes[i].get(), w, h);
    }
    auto rgb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (rgb == nullptr || !rgb->fromYCbCrPlanes(cellPlanes[0].get(), cellPlanes[1].get(), cellPlanes[2].get(), 1))
        return nullptr;
    return rgb;
}

} // namespace

ImagePreview::ImagePreview() {
    addRef();
    // The program's own outputs; a program may register others for a type
    // once its window is made.
    registerOutputFactories();
    setOpaque(false);
    // While the window exists lines of levels 0 and 1 reach the jobs' logs.
    logThreshold.store(1);
}

ImagePreview::~ImagePreview() {
    previewQueue_.discard();
    // Let go of once the lock is left (declared before it, they outlive it):
    // an output's last reference stops its threads, which may log on their
    // way out.
    vq_ptr<vq_zoomoutput_base> outputs[2];
    const juce::ScopedLock lock(logQueueLock);
    previewImage_ = juce::Image();
    previewShown_.store(false);
    logLineQueue.clear();
    outputs[0] = std::move(realOutput_);
    outputs[1] = std::move(finishedOutput_);
}

// ---- output creation ----------------------------------------------------------------

void ImagePreview::createOutput() {
    // An output an earlier run aborted goes after the lock, as in the destructor.
    vq_ptr<vq_zoomoutput_base> aborted;
    const juce::ScopedLock lock(logQueueLock);
    errorFlag_ = false;
    // Each run of a job gets an output of its own: a verify job runs once
    // per level, and the level after one that failed and aborted its output
    // is checked and counted by a fresh one, not by the aborted output of
    // the level before, which is never finished. Only a verify job runs more
    // than once, and its output writes nothing that would need removing.
    if (realOutput_ != nullptr && realAborted_.load()) aborted = std::move(realOutput_);
    if (realOutput_ == nullptr) {
        realOutput_ = makeOutput(outputType_.load());
        realErrorsTaken_ = 0;
        realAborted_.store(false);
    }
    if (realOutput_ != nullptr) realOutput_->setSubsampling(subsampling_);
}

void ImagePreview::setOutputType(int type) {
    outputType_.store(type);
    {
        // The last job's outputs go after the lock, as in the destructor.
        vq_ptr<vq_zoomoutput_base> outputs[2];
        const juce::ScopedLock lock(logQueueLock);
        outputs[0] = std::move(realOutput_);
        outputs[1] = std::move(finishedOutput_);
        // A job's errors gather over all of its runs (a verify job runs once
        // per level) and start empty with the job.
        errorText_.clear();
        failureNamed_ = false;
    }
    createOutput();
}

vq_removal ImagePreview::removeIncompleteOutput() {
    vq_ptr<vq_zoomoutput_base> out, finished;
    {
        const juce::ScopedLock lock(logQueueLock);
        finished = std::move(finishedOutput_);
        out = realOutput_ != nullptr ? realOutput_ : finished;
    }
    auto* removable = dynamic_cast<vq_removable_output*>(out.get());
    return removable != nullptr ? removable->removeOutput() : vq_removal();
}

bool ImagePreview::hasRealOutput() const {
    const juce::ScopedLock lock(logQueueLock);
    return realOutput_ != nullptr;
}

// The real output for one forwarded call; the reference keeps it alive while
// a finish or abort on another thread lets it go.
vq_ptr<vq_zoomoutput_base> ImagePreview::currentOutput() const {
    const juce::ScopedLock lock(logQueueLock);
    return realOutput_;
}

// ---- pyramid output -----------------------------------------------------------------

bool ImagePreview::saveTile(vq_zoom_tile_base* tile) {
    queuePreviewTile(tile);
    auto out = currentOutput();
    return out != nullptr && out->saveTile(tile);
}

bool ImagePreview::saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) {
    queuePreviewTile(tile);
    auto out = currentOutput();
    return out != nullptr && out->saveRawTile(tile, raw);
}

bool ImagePreview::finish() {
    auto out = currentOutput();
    // An output aborted on a failure is not finished afterwards: it has let
    // its levels go, and its finish would only add causes that never
    // happened. Without the lock: a long finish must not hold up painting
    // and the ticks.
    const bool result = out != nullptr && !realAborted_.load() && out->finish();
    out.reset();
    // An earlier job's output kept till now goes after the lock.
    vq_ptr<vq_zoomoutput_base> earlier;
    const juce::ScopedLock lock(logQueueLock);
    endFailedRun();
    earlier = std::exchange(finishedOutput_, std::move(realOutput_));
    return result;
}

void ImagePreview::abortRealOutput() {
    auto out = currentOutput();
    if (out == nullptr) return;
    const std::lock_guard<std::mutex> lock(abortLock_);
    realAborted_.store(true);
    out->abort();
}

void ImagePreview::abort() {
    abortRealOutput();
    const juce::ScopedLock lock(logQueueLock);
    endFailedRun();
    ++previewGeneration_;
    previewQueue_.discard();
    setPreviewImage(juce::Image());
}

void ImagePreview::appendError(const std::string& text) {
    if (text.empty()) return;
    // Each error starts a line of its own and ends it.
    if (!errorText_.empty() && errorText_.back() != '\n') errorText_ += '\n';
    errorText_ += text;
    if (errorText_.back() != '\n') errorText_ += '\n';
}

void ImagePreview::takeRealErrors() {
    if (realOutput_ == nullptr || !realOutput_->hasFailed()) return;
    errorFlag_ = true;
    // The real output only adds to its text: what was taken is its beginning.
    const std::string errors = realOutput_->getErrors();
    if (errors.size() > realErrorsTaken_) appendError(errors.substr(realErrorsTaken_));
    realErrorsTaken_ = errors.size();
}

void ImagePreview::endFailedRun() {
    takeRealErrors();
    if (!errorFlag_ || failureNamed_) return;
    // The output's name ends the causes, so that each failed file in the
    // list says what went wrong with it.
    failureNamed_ = true;
    appendError(outputPath_ + " failed to process\n");
}

void ImagePreview::setQuality(int32_t quality, vq_raw_tile* firstRawTile) {
    auto out = currentOutput();
    if (out != nullptr) out->setQuality(quality, firstRawTile);
}

void ImagePreview::setAuxValue(int32_t value) {
    auto out = currentOutput();
    if (out != nullptr) out->setAuxValue(value);
}

void ImagePreview::setThreadedSave(bool threaded) {
    createOutput();
    auto out = currentOutput();
    if (out != nullptr) out->setThreadedSave(threaded);
}

bool ImagePreview::acceptsRawTiles() {
    auto out = currentOutput();
    return out != nullptr && out->acceptsRawTiles();
}

bool ImagePreview::acceptsYCbCrTiles() {
    auto out = currentOutput();
    return out != nullptr && out->acceptsYCbCrTiles();
}

bool ImagePreview::rawTileFits(vq_raw_tile* raw) {
    auto out = currentOutput();
    return out != nullptr && out->rawTileFits(raw);
}

void ImagePreview::setSubsampling(int32_t subsampling) {
    subsampling_ = subsampling;
    auto out = currentOutput();
    if (out != nullptr) out->setSubsampling(subsampling);
}

void ImagePreview::setColourSpace(int32_t colourSpace) {
    colourSpace_ = colourSpace;
    auto out = currentOutput();
    if (out != nullptr) out->setColourSpace(colourSpace);
}

bool ImagePreview::hasFailed() {
    // The flag is the log lock's, as the error text is: an abort from the
    // message thread sets it while the driver asks.
    const juce::ScopedLock lock(logQueueLock);
    return errorFlag_ || (realOutput_ != nullptr && realOutput_->hasFailed());
}

void ImagePreview::addError(const std::string& text) {
    {
        const juce::ScopedLock lock(logQueueLock);
        // The real output's own failure is the cause of the driver's error.
        takeRealErrors();
        errorFlag_ = true;
        appendError(text);
    }
    abortRealOutput();
}

std::string ImagePreview::getErrors() {
    const juce::ScopedLock lock(logQueueLock);
    takeRealErrors();
    return errorText_;
}

bool ImagePreview::setOutputPath(const std::string& path, const std::string& extension) {
    outputPath_ = path + extension;
    createOutput();
    std::string passedPath = path;
    const int type = outputType_.load();
    // An SVS source converted to SVS, or a PFF source to PFF, must not
    // overwrite itself while it is read.
    if (((type == 1 || type == 2) && juce::String(extension).equalsIgnoreCase(".svs")) ||
        (type == 7 && juce::String(extension).equalsIgnoreCase(".pff")))
        passedPath += "copy";
    auto out = currentOutput();
    if (out == nullptr) {
        addError("No output of type " + std::to_string(type) + " could be created\n");
        return false;
    }
    out->setJ2KFullChroma(j2kFullChroma);
    const bool opened = out->setOutputPath(passedPath, extension);
    // What opening the output took away that the job did not write (an
    // earlier KML file) is said in the job's log.
    if (auto* removable = dynamic_cast<vq_removable_output*>(out.get())) {
        const std::string notes = removable->takeOpeningNotes();
        if (!notes.empty()) log(1, notes.c_str());
    }
    return opened;
}

void ImagePreview::setBaseLayer(vq_zoom_layer* layer) {
    createOutput();
    vq_zoom_layer* level = showPreviewOf(layer);
    // A verify run needs no levels below the one it shows. Without the log
    // lock, as the output's own set-up: levels let go here may take threads
    // that log with them.
    if (level != nullptr && outputType_.load() == kVerifyOutput) level->releaseChain();
    auto out = currentOutput();
    if (out != nullptr) out->setBaseLayer(layer);
}

vq_zoom_layer* ImagePreview::showPreviewOf(vq_zoom_layer* layer) {
    const juce::ScopedLock lock(logQueueLock);
    vq_zoom_layer* level = layer;
    while (level != nullptr && level->getTileCount().first * level->getTileCount().second > kMaxPreviewTiles)
        level = level->getNextLayer();
    if (level != nullptr) {
        previewLevel_ = level->getLevel();
        previewGrid_ = {level->getTileCount().first, level->getTileCount().second};
        previewLevelSize_ = {level->getImageSize().first, level->getImageSize().second};
        previewTileSize_ = {level->getTileSize().first, level->getTileSize().second};
    }
    // Tiles still queued for the last preview are not drawn into this one.
    ++previewGeneration_;
    previewQueue_.discard();
    if (level != nullptr && previewLevelSize_.first > 0 && previewLevelSize_.second > 0) {
        columnEdges_.clear();
        rowEdges_.clear();
        const double s = std::min(1.0, std::min(kPreviewSide / previewLevelSize_.first,
                                                kPreviewSide / previewLevelSize_.second));
        previewScale_ = s;
        juce::Image image(juce::Image::RGB, static_cast<int>(previewLevelSize_.first * s) + 2,
                          static_cast<int>(previewLevelSize_.second * s) + 2, false, juce::SoftwareImageType());
        image.clear(image.getBounds(), juce::Colours::white);
        setPreviewImage(image);
        for (int i = 0; i <= previewGrid_.first; ++i)
            columnEdges_.push_back(
                static_cast<int>(std::min(previewTileSize_.first * i, previewLevelSize_.first) * s));
        for (int j = 0; j <= previewGrid_.second; ++j)
            rowEdges_.push_back(
                static_cast<int>(std::min(previewTileSize_.second * j, previewLevelSize_.second) * s));
    }
    return level;
}

// ---- preview ------------------------------------------------------------------------

void ImagePreview::queuePreviewTile(vq_zoom_tile_base* tile) {
    if (tile == nullptr || tile->getLevel() != previewLevel_) return;
    // Without the log lock: the saving threads do not wait for painting.
    if (!previewShown_.load()) return;
    PreviewTile queued;
    if (queued.capture(tile, previewGeneration_.load())) previewQueue_.offer(std::move(queued));
}

void ImagePreview::drawPreviewTile(const PreviewTile& tile) {
    int left = 0, top = 0, w = 0, h = 0;
    // The part of the tile inside the level: a tile at the level's right or
    // bottom edge may come in a container of the whole tile size (outputs
    // that store whole tiles pad it), whose padding is not picture.
    int shownWidth = 0, shownHeight = 0;
    {
        const juce::ScopedLock lock(logQueueLock);
        if (previewImage_.isNull() || tile.generation != previewGeneration_) return;
        const int x = tile.x;
        const int y = tile.y;
        if (x < 0 || y < 0 || x + 1 >= static_cast<int>(columnEdges_.size()) ||
            y + 1 >= static_cast<int>(rowEdges_.size()))
            return;
        left = columnEdges_[x];
        w = columnEdges_[x + 1] - left;
        top = rowEdges_[y];
        h = rowEdges_[y + 1] - top;
        shownWidth = std::min(previewTileSize_.first, previewLevelSize_.first - x * previewTileSize_.first);
        shownHeight = std::min(previewTileSize_.second, previewLevelSize_.second - y * previewTileSize_.second);
    }
    if (w <= 0 || h <= 0 || shownWidth <= 0 || shownHeight <= 0) return;

    vq_ptr<imageContainer> cell;
    // A YCbCr tile reduced on both axes; one drawn at its own size or larger
    // is turned into RGB whole.
    if (tile.pixels == nullptr && tile.planes[0] != nullptr && w < std::min(tile.planes[0]->getWidth(), shownWidth) &&
        h < std::min(tile.planes[0]->getHeight(), shownHeight)) {
        cell = cellFromPlanes(tile, shownWidth, shownHeight, w, h);
    } else {
        vq_ptr<imageContainer> source = tile.source();
        if (source == nullptr || !source->isAllocated() || source->getChannels() != 3 ||
            source->getBitsPerSample() != 8)
            return;
        const int sw = std::min(source->getWidth(), shownWidth);
        const int sh = std::min(source->getHeight(), shownHeight);
        if (sw <= 0 || sh <= 0) return;
        cell = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (cell == nullptr || !cell->create(source->getFormat(), w, h, false)) return;
        const double f = std::max((w + 0.5) / sw, (h + 0.5) / sh);
        resizeCell(source.get(), sw, sh, f, f, cell.get(), w, h);
    }
    if (cell == nullptr) return;
    if (cell->getFormat() != vq_fmtBGR24 && !cell->convertTo(vq_fmtBGR24)) return;

    const juce::ScopedLock lock(logQueueLock);
    if (previewImage_.isNull() || tile.generation != previewGeneration_) return;
    previewChanged_ = true;
    w = std::min(w, previewImage_.getWidth() - left);
    h = std::min(h, previewImage_.getHeight() - top);
    if (w <= 0 || h <= 0) return;
    const uint8_t* pixels = nullptr;
    int32_t step = 0;
    cell->lockPixelsConst(&pixels, &step);
    {
        juce::Image::BitmapData bitmap(previewImage_, left, top, w, h, juce::Image::BitmapData::writeOnly);
        for (int row = 0; row < h; ++row)
            std::memcpy(bitmap.getLinePointer(row), pixels + static_cast<size_t>(row) * step,
                        static_cast<size_t>(w) * 3);
    }
    cell->unlockPixels();
}

void ImagePreview::setPreviewImage(const juce::Image& image) {
    const juce::ScopedLock lock(logQueueLock);
    previewChanged_ = true;
    previewImage_ = image;
    previewShown_.store(previewImage_.isValid());
}

bool ImagePreview::hasPreviewImage() const {
    const juce::ScopedLock lock(logQueueLock);
    return previewImage_.isValid();
}

juce::Image ImagePreview::getPreviewImage() const {
    const juce::ScopedLock lock(logQueueLock);
    return previewImage_.createCopy();
}

bool ImagePreview::isPreviewChanged() const {
    const juce::ScopedLock lock(logQueueLock);
    return previewChanged_;
}

void ImagePreview::clearPreviewChanged() {
    const juce::ScopedLock lock(logQueueLock);
    previewChanged_ = false;
}

void ImagePreview::paint(juce::Graphics& g) {
    const juce::ScopedLock lock(logQueueLock);
    if (previewImage_.isNull()) {
        g.setColour(juce::Colours::black);
        g.drawRect(0, 0, getWidth(), getHeight(), 1);
        g.drawText(kDropHint, 0, 0, getWidth(), getHeight(), juce::Justification::centred, true);
        return;
    }
    const float dx = std::max(0.0f, (getWidth() - previewImage_.getWidth()) / 2.0f);
    const float dy = std::max(0.0f, (getHeight() - previewImage_.getHeight()) / 2.0f);
    g.setOpacity(1.0f);
    g.drawImageTransformed(previewImage_, juce::AffineTransform::translation(dx, dy));
}

// ---- log and progress sink ------------------------------------------------------------

void ImagePreview::setLogLevel(int32_t level) { logThreshold.store(level); }

void ImagePreview::log(int32_t level, const char* text) { pushLogLine(level, text); }

void ImagePreview::setProgress(int32_t percent) {
    if (outputType_.load() != kVerifyOutput) progressPercent_.store(percent);
}

void ImagePreview::stepProgress(int32_t, int32_t) {
    if (outputType_.load() != kVerifyOutput) return;
    const int done = ++verifyTilesDone_;
    const int total = verifyTileTotal_.load();
    // Without a total there is nothing to measure against: keep the last value.
    if (total > 0) progressPercent_.store(done * 100 / total);
}

void ImagePreview::setVerifyTileTotal(const std::vector<std::pair<int, int>>& levelGrids) {
    int total = 0;
    for (const auto& [across, down] : levelGrids) total += across * down;
    verifyTileTotal_.store(total);
    verifyTilesDone_.store(0);
}
