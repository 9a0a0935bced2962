#include "readers/folders/bacus_reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "engine/base/tile_key.h"
#include "jpeg/jpeg_bridge.h"
#include "jpeg/jpeg_reader.h"
#include "jpeg/jpeg_saver.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "primitives/jpeg/color/color.h"

namespace {

bool hasDigit(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// The frame header of a JPEG file, read from the file's first bytes: the
// first 4 KiB, twice as many while a large marker segment keeps the header
// further on. False when the file cannot be opened or holds no frame header.
bool readJpegFileFrame(const std::string& path, JpegTileFrame& frame)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    for (size_t want = 4096;; want *= 2) {
        const size_t old = bytes.size();
        bytes.resize(want);
        const size_t more = std::fread(bytes.data() + old, 1, want - old, file);
        bytes.resize(old + more);
        frame = jpegTileFrameOf(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (frame.components != 0 || more < want - old || want >= (size_t(1) << 30))
            break;
    }
    std::fclose(file);
    return frame.components != 0;
}

// What a frame's decoded picture depends on besides its size: components,
// colour coding and, for more than one component, the sampling factors.
std::string samplingKey(const JpegTileFrame& frame)
{
    return std::to_string(frame.components) + "/" + std::to_string(frame.coding) + "/" +
           (frame.components > 1 ? jpegSamplingText(frame) : std::string());
}

// How rich the colours of a frame are: 3 for colour (three components), 2
// for grey, 1 for inks (four components), 0 for a frame of another number of
// components, which neither the JPEG library nor djpeg turns into a picture.
int colourRank(const JpegTileFrame& frame)
{
    switch (frame.components) {
    case 3:
        return 3;
    case 1:
        return 2;
    case 4:
        return 1;
    default:
        return 0;
    }
}

// Makes the container a white plane (or picture) of the format and size.
bool makeWhite(imageContainer* c, int32_t format, const IntPair& size)
{
    if (c == nullptr || !c->create(format, size.first, size.second, false))
        return false;
    c->fill(format == vq_fmtPlaneCb || format == vq_fmtPlaneCr ? 128 : 255);
    return true;
}

// Makes `whole` white at the size and copies `part` to its top left, as much
// of it as fits.
bool placeOnWhite(imageContainer* part, imageContainer* whole, const IntPair& size)
{
    if (!makeWhite(whole, part->getFormat(), size))
        return false;
    const int w = std::min(part->getWidth(), size.first);
    const int h = std::min(part->getHeight(), size.second);
    return w > 0 && h > 0 && whole->copyRegionFrom(part, IntPair(0, 0), IntPair(0, 0), w, h);
}

// How the job's log names a frame read by its file.
std::string frameName(const std::string& name)
{
    return "Bacus frame " + name + ".jpg";
}

// Says why the file of frame `name` cannot be read when it does not open,
// naming the frame; false, saying nothing, when it opens.
bool reportUnopenedFrame(const std::string& path, const std::string& name)
{
    errno = 0;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        std::fclose(file);
        return false;
    }
    reportReaderMessageOnce("%s cannot be read: %s\n", frameName(name).c_str(), std::strerror(errno));
    return true;
}

vq_ptr<imageContainer> newContainer()
{
    return vq_ptr<imageContainer>::adopt(imageContainer::create());
}

// Decodes a grey frame as grey, which the tile decoder does not deliver; a
// frame larger than the slide's frame size is refused before anything is
// sized from it, as the tile decoder refuses one.
bool decodeGreyFrame(const uint8_t* data, int32_t length, const IntPair& frameSize, imageContainer* grey)
{
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
    return jpegFrameFits(data, length, frameSize) &&
           openMemoryStream(data, static_cast<uint64_t>(length), stream.put()) == 0 &&
           createJPEGLoader(stream.get(), loader.put()) && loader->loadImage(grey, vq_fmtGray8);
}

// Decodes a frame of four inks (CMYK, or YCCK) as the RGB they stand for,
// which the tile decoder does not deliver: the JPEG file reader's strips turn
// inks into RGB as djpeg shows them; the whole frame is one strip.
bool decodeInkFrame(const uint8_t* data, int32_t length, const IntPair& frameSize, imageContainer* rgb)
{
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
    vq_ptr<vq_stripLoader_base> strips;
    if (!jpegFrameFits(data, length, frameSize) ||
        openMemoryStream(data, static_cast<uint64_t>(length), stream.put()) != 0 ||
        !createJPEGLoader(stream.get(), loader.put()) || !loader->getStripLoader(strips.put()))
        return false;
    const int height = strips->getImageSize().second;
    int rows = 0;
    return height > 0 && strips->prepareStrips(height, vq_fmtRGB24) && strips->readNextStrip(&rows, rgb) &&
           rows == height;
}

// Decodes a frame of any colour coding as RGB: a grey frame gives its grey
// in all three channels, a frame of inks the RGB they stand for.
bool decodeFrameRgb(vq_tileDecoder_base* decoder, const uint8_t* data, int32_t length, const IntPair& frameSize,
                    imageContainer* rgb)
{
    switch (jpegTileFrameOf(data, static_cast<uint32_t>(length)).components) {
    case 1:
        return decodeGreyFrame(data, length, frameSize, rgb) && rgb->convertTo(vq_fmtRGB24);
    case 4:
        return decodeInkFrame(data, length, frameSize, rgb);
    default:
        // At level -1 the decoder cuts nothing: the frame comes whole.
        return decoder->decodeTile(IntPair(0, 0), -1, data, length, rgb);
    }
}

// Decodes a frame in a pixel format: grey takes a grey frame as it is and a
// colour frame's luma; any other format the frame's RGB converted to it.
// False also where the conversion fails, so that no frame goes missing
// unnoticed.
bool decodeFrameAs(int32_t format, vq_tileDecoder_base* decoder, const uint8_t* data, int32_t length,
                   const IntPair& frameSize, imageContainer* out)
{
    if (format != vq_fmtGray8)
        return decodeFrameRgb(decoder, data, length, frameSize, out) && out->convertTo(format);
    if (jpegTileFrameOf(data, static_cast<uint32_t>(length)).components == 1)
        return decodeGreyFrame(data, length, frameSize, out);
    auto rgb = newContainer();
    if (rgb == nullptr || !decodeFrameRgb(decoder, data, length, frameSize, rgb.get()) ||
        !out->create(vq_fmtGray8, rgb->getWidth(), rgb->getHeight(), false))
        return false;
    const uint8_t* pixels = nullptr;
    uint8_t* luma = nullptr;
    int32_t pixelStep = 0, lumaStep = 0;
    rgb->lockPixelsConst(&pixels, &pixelStep);
    out->lockPixels(&luma, &lumaStep);
    const bool converted =
        rgbPixelsToLuma(pixels, pixelStep, luma, lumaStep, PrimSize{rgb->getWidth(), rgb->getHeight()}) == primNoErr;
    out->unlockPixels();
    rgb->unlockPixels();
    return converted;
}

// Decodes a frame into Y, Cb and Cr planes at the slide's subsampling code.
// A YCbCr frame keeps its own luma. Its chroma, where the slide's code is as
// coarse or coarser both ways, is halved with box filters as the tile coder
// halves planes; where the frame's chroma is coarser either way, it is first
// brought up to full resolution as the JPEG library's decoder brings it up
// (what djpeg shows), then halved to the slide's code. A frame coded as RGB,
// as inks or sampled at no code is taken from its RGB decoding as djpeg
// shows it, converted to full-resolution planes whose chroma is then
// halved; a grey frame is its grey with neutral chroma. The chroma planes
// cover the frame's chroma at the slide's code, cropped to it.
bool decodeFramePlanes(vq_tileDecoder_base* decoder, const uint8_t* data, int32_t length, const IntPair& frameSize,
                       int32_t subsampling, imageContainer* const planes[3])
{
    const JpegTileFrame frame = jpegTileFrameOf(data, static_cast<uint32_t>(length));
    vq_ptr<imageContainer> own[2] = {newContainer(), newContainer()};
    if (own[0] == nullptr || own[1] == nullptr)
        return false;
    int32_t from = frame.subsampling;
    if (jpegPlanesAtACode(frame)) {
        if (!decoder->decodeTileYCbCr(IntPair(0, 0), -1, data, length, planes[0], own[0].get(), own[1].get()))
            return false;
    } else {
        auto pixels = newContainer();
        const bool grey = frame.components == 1;
        if (pixels == nullptr || !(grey ? decodeGreyFrame(data, length, frameSize, pixels.get())
                                        : decodeFrameRgb(decoder, data, length, frameSize, pixels.get())))
            return false;
        const int32_t w = pixels->getWidth(), h = pixels->getHeight();
        imageContainer* full[3] = {planes[0], own[0].get(), own[1].get()};
        for (int32_t k = 0; k < 3; ++k)
            if (!full[k]->create(vq_fmtPlaneY + k, w, h, false))
                return false;
        from = 1;
        uint8_t* out[3] = {nullptr, nullptr, nullptr};
        int32_t steps[3] = {0, 0, 0};
        for (int32_t k = 0; k < 3; ++k)
            full[k]->lockPixels(&out[k], &steps[k]);
        bool converted = false;
        if (grey) {
            // The grey itself, with neutral chroma: the colour conversion of
            // R = G = B may stray by one on the processor paths.
            converted = pixels->copyDataTo(out[0], 0, h, w, steps[0]);
        } else {
            const uint8_t* rgb = nullptr;
            int32_t rgbStep = 0;
            pixels->lockPixelsConst(&rgb, &rgbStep);
            converted = steps[0] == steps[1] && steps[0] == steps[2] &&
                        rgbPixelsToYCbCrPlanes(rgb, rgbStep, out, steps[0], PrimSize{w, h}) == primNoErr;
            pixels->unlockPixels();
        }
        for (int32_t k = 0; k < 3; ++k)
            full[k]->unlockPixels();
        if (!converted)
            return false;
        if (grey) {
            own[0]->fill(128);
            own[1]->fill(128);
        }
    }
    const IntPair chroma = chromaPlaneSize(frame.size, subsampling);
    for (int32_t k = 1; k < 3; ++k) {
        imageContainer* plane = planes[k];
        imageContainer* source = own[k - 1].get();
        if (from == subsampling) {
            if (!plane->cloneFrom(source, false))
                return false;
        } else if (coarserSubsampling(from, subsampling) == subsampling) {
            if (!downsampleChromaPlane(from, subsampling, source, plane))
                return false;
        } else {
            imageContainer full;
            if (!full.upsampleChromaFrom(source, from, frame.size.first, frame.size.second, false) ||
                !(subsampling == 1 ? plane->cloneFrom(&full, false)
                                   : downsampleChromaPlane(1, subsampling, &full, plane)))
                return false;
        }
        plane->crop(std::min(plane->getWidth(), chroma.first), std::min(plane->getHeight(), chroma.second));
    }
    return true;
}

} // namespace

bool checkBacusFrames(const std::string& folderPath, const BacusFrameMap& frames, const IntPair& frameSize,
                      BacusCellSet& smaller, BacusCellSet& odd, std::string& model)
{
    struct Read {
        IntPair position;
        const std::string* name;
        JpegTileFrame frame;
    };
    std::vector<Read> read;
    std::map<std::string, int> counts;
    for (const auto& [position, name] : frames) {
        JpegTileFrame frame;
        if (!readJpegFileFrame(folderPath + name + ".jpg", frame))
            continue;
        read.push_back(Read{position, &name, frame});
        ++counts[samplingKey(frame)];
    }
    // The slide's sampling is the one most frames share among the frames of
    // the richest colours it holds: colour frames before grey ones (a grey
    // frame shows in colour as it is, a colour frame would lose its colours
    // in grey), grey frames before frames of inks (which come as the RGB
    // they stand for). Of samplings as common, the one met first. A frame
    // that differs is the odd one, wherever it lies; so is every frame of
    // inks, whose coded data no output can take, and every YCbCr frame
    // whose planes come at no subsampling code (Cb 2x1 beside Cr 1x1, luma
    // 4x1), which no output codes: the slide's own sampling too may be such.
    const Read* common = nullptr;
    for (const Read& r : read) {
        const int rank = colourRank(r.frame);
        if (common == nullptr || rank > colourRank(common->frame) ||
            (rank == colourRank(common->frame) &&
             counts[samplingKey(r.frame)] > counts[samplingKey(common->frame)]))
            common = &r;
    }
    model = common != nullptr ? *common->name : std::string();
    for (const Read& r : read) {
        const std::string file = *r.name + ".jpg";
        const JpegTileFrame& f = r.frame;
        if (f.size.first > frameSize.first || f.size.second > frameSize.second) {
            reportReaderMessage("Bacus frame %s is %d x %d pixels, larger than the slide's frames of %d x %d that "
                                "its index gives: it cannot be converted\n",
                                file.c_str(), f.size.first, f.size.second, frameSize.first, frameSize.second);
            return false;
        }
        if (colourRank(f) == 0) {
            reportReaderMessage("Bacus frame %s holds %d components, which are neither grey, colour nor inks: it "
                                "cannot be converted\n",
                                file.c_str(), f.components);
            return false;
        }
        if (samplingKey(f) != samplingKey(common->frame) || f.components == 4 ||
            (f.components == 3 && f.coding == 3 && !jpegPlanesAtACode(f)))
            odd.insert(r.position);
        if (f.size != frameSize)
            smaller.insert(r.position);
    }
    return true;
}

bool parseLooseInteger(const std::string& text, int& value)
{
    bool negative = false;
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) {
        if (text[i] == '-')
            negative = true;
        ++i;
    }
    if (i == text.size())
        return false;
    int64_t number = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Saturate instead of wrapping on absurdly long digit runs.
        number = std::min<int64_t>(number * 10 + (text[i] - '0'), int64_t(INT32_MAX) + 1);
    }
    number = negative ? -number : std::min<int64_t>(number, INT32_MAX);
    value = static_cast<int>(number);
    return true;
}

void parseBacusIndex(const char* text, size_t length, BacusIndex& index)
{
    static const char* const settingNames[] = {"iImageWidth", "iImageHeight", "lXStepSize", "lYStepSize",
                                               "dMagnification"};
    int* const settings[] = {&index.frameSize.first, &index.frameSize.second, &index.step.first,
                             &index.step.second, &index.magnification};

    bool inFrame = false;
    std::string sectionName;
    bool hasX = false;
    bool hasY = false;
    int x = 0;
    int y = 0;

    size_t start = 0;
    while (start <= length) {
        size_t end = start;
        while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != '\0')
            ++end;
        std::string line(text + start, end - start);
        start = end + 1;
        if (end < length && text[end] == '\0')
            start = length + 1;

        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        line.erase(0, first);
        if (line.find("[Header]") != std::string::npos)
            continue;

        bool settingLine = false;
        for (size_t s = 0; s < std::size(settingNames); ++s) {
            if (line.find(settingNames[s]) == std::string::npos)
                continue;
            settingLine = true;
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                parseLooseInteger(line.substr(equals), *settings[s]);
            break;
        }
        if (settingLine)
            continue;

        if (line[0] == '[') {
            hasX = hasY = false;
            const size_t close = line.find(']');
            inFrame = false;
            if (close != std::string::npos) {
                sectionName = line.substr(1, close - 1);
                inFrame = hasDigit(sectionName);
            }
            continue;
        }

        const size_t equals = line.find('=');
        if (!inFrame || equals == std::string::npos || (line[0] != 'x' && line[0] != 'y'))
            continue;
        int value = 0;
        if (!parseLooseInteger(line.substr(equals), value))
            continue;
        if (line[0] == 'x') {
            x = value;
            hasX = true;
        } else {
            y = value;
            hasY = true;
        }
        if (hasX && hasY) {
            // The first frame at a position stays; one frame per section.
            index.frames.emplace(IntPair(x, y), sectionName);
            hasX = hasY = false;
            inFrame = false;
        }
    }
}

bool BacusGrid::measure(const BacusFrameMap& frames, const IntPair& frame, const IntPair& stageStep)
{
    if (frames.empty() || stageStep.first < 1 || stageStep.second < 1 || frame.first < 1 || frame.second < 1)
        return false;
    frameSize = frame;
    step = stageStep;
    minimum = maximum = frames.begin()->first;
    for (const auto& [position, name] : frames) {
        minimum = IntPair(std::min(minimum.first, position.first), std::min(minimum.second, position.second));
        maximum = IntPair(std::max(maximum.first, position.first), std::max(maximum.second, position.second));
    }
    const int64_t across = (int64_t(maximum.first) - minimum.first) / step.first + 1;
    const int64_t down = (int64_t(maximum.second) - minimum.second) / step.second + 1;
    // The picture is the whole grid, frames or not: a few frames far apart
    // make a large picture, mostly white, which costs what its size costs
    // to write and nothing more (no work is done per cell without a frame
    // but to write its place). Its sizes must fit the counts that hold them:
    // room for one frame beyond the grid (frames off the stage grid widen the
    // picture by up to a frame, and the strip map counts from its end), and
    // no more cells than a tile count holds.
    if ((across + 1) * frame.first > INT32_MAX || (down + 1) * frame.second > INT32_MAX) {
        reportReaderMessage("Bacus frame grid of %lld x %lld cells of %d x %d pixels is refused: with a frame's room "
                            "beyond it, it spans %lld x %lld pixels, more than %d a side\n",
                            static_cast<long long>(across), static_cast<long long>(down), frame.first, frame.second,
                            static_cast<long long>((across + 1) * frame.first),
                            static_cast<long long>((down + 1) * frame.second), INT32_MAX);
        return false;
    }
    if (across * down > INT32_MAX) {
        reportReaderMessage("Bacus frame grid of %lld x %lld cells is refused: it holds more than %d cells\n",
                            static_cast<long long>(across), static_cast<long long>(down), INT32_MAX);
        return false;
    }
    cells = IntPair(static_cast<int32_t>(across), static_cast<int32_t>(down));
    return true;
}

IntPair BacusGrid::pixelOffset(const IntPair& position) const
{
    // Stage distances times frame sizes exceed 32 bits on large slides.
    const int64_t dx = (int64_t(position.first) - minimum.first) * frameSize.first / step.first;
    const int64_t dy = (int64_t(position.second) - minimum.second) * frameSize.second / step.second;
    return IntPair(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
}

IntPair BacusGrid::cell(const IntPair& position) const
{
    const int64_t column = (int64_t(position.first) - minimum.first) / step.first;
    const int64_t row = (int64_t(position.second) - minimum.second) / step.second;
    return IntPair(cells.first - 1 - static_cast<int32_t>(column), cells.second - 1 - static_cast<int32_t>(row));
}

bool BacusGrid::onGrid(const IntPair& position) const
{
    return position.first % step.first == 0 && position.second % step.second == 0;
}

vq_BacusLoader* vq_BacusLoader::create()
{
    return new (std::nothrow) vq_BacusLoader();
}

bool vq_BacusLoader::readIndexFile(const std::string& indexName)
{
    if (folderPath.empty())
        return false;
    std::vector<char> bytes;
    if (!readWholeFile(folderBasePath(folderPath) + findNameIgnoringCase(folderPath, indexName), bytes))
        return false;
    return buildFrameGrid(bytes.data(), bytes.size() - 1);
}

bool vq_BacusLoader::buildFrameGrid(const char* text, size_t length)
{
    BacusIndex index;
    parseBacusIndex(text, length, index);
    if (index.frames.empty())
        return false;

    // The slide opens by its first frame, which a failure names.
    const std::string& firstName = index.frames.begin()->second;
    const std::string first = folderBasePath(folderPath) + firstName + ".jpg";
    JpegProbe probe;
    {
        const ReaderPieceScope piece(frameName(firstName));
        if (!probeJpegFile(first, probe)) {
            reportUnopenedFrame(first, firstName);
            return false;
        }
    }
    fileInfo.takeProbe(probe);
    fileInfo.valid = true;

    if (!grid.measure(index.frames, index.frameSize, index.step))
        return false;
    BacusCellSet smallerPositions, oddPositions;
    std::string model;
    if (!checkBacusFrames(folderBasePath(folderPath), index.frames, index.frameSize, smallerPositions, oddPositions,
                          model))
        return false;
    // The slide's colours and sampling are those most frames share, which
    // the first frame may not.
    if (!model.empty() && model != index.frames.begin()->second) {
        if (!probeJpegFile(folderBasePath(folderPath) + model + ".jpg", probe))
            return false;
        fileInfo.takeProbe(probe);
    }
    // Every frame is read in RGB too, as every output reads it: a slide of
    // grey frames offers both, one of inks RGB alone.
    if (fileInfo.pixelFormat == vq_fmtGray8) {
        fileInfo.pixelFormats.insert(vq_fmtRGB24);
    } else if (fileInfo.pixelFormat == vq_fmtNone) {
        fileInfo.pixelFormat = vq_fmtRGB24;
        fileInfo.pixelFormats = {vq_fmtRGB24};
    }
    frames = index.frames;
    magnification = index.magnification;
    fileInfo.frameCount = static_cast<int>(frames.size());

    const IntPair frame = index.frameSize;
    fileInfo.tileSize = frame;
    fileInfo.imageSize = IntPair(grid.cells.first * frame.first, grid.cells.second * frame.second);
    fileInfo.levelSizes = {fileInfo.imageSize};
    fileInfo.levelTileCounts = {grid.cells};
    fileInfo.edgeTileSizes = {frame};
    fileInfo.levelNumbers = {0};

    bool regular = true;
    IntPair largest(0, 0);
    for (const auto& [position, name] : frames) {
        regular = regular && grid.onGrid(position);
        const IntPair offset = grid.pixelOffset(position);
        largest = IntPair(std::max(largest.first, offset.first), std::max(largest.second, offset.second));
        cellMap.emplace(grid.cell(position), name);
        if (smallerPositions.count(position) != 0)
            smallerCells.insert(grid.cell(position));
        if (oddPositions.count(position) != 0)
            oddCells.insert(grid.cell(position));
    }
    fileInfo.regular = regular;
    if (!regular) {
        fileInfo.imageSize = IntPair(largest.first + frame.first, largest.second + frame.second);
        fileInfo.levelSizes = {fileInfo.imageSize};
    }
    return true;
}

bool vq_BacusLoader::getFileInfo(vq_FileInfo** out)
{
    return fileInfo.valid && handOut(new (std::nothrow) vq_BacusFileInfo(fileInfo), out);
}

bool vq_BacusLoader::getTileLoader(vq_tileloader_base** out)
{
    if (!fileInfo.regular || !fileInfo.valid)
        return false;
    BacusTileLoader* loader = BacusTileLoader::create();
    if (loader != nullptr) {
        loader->folderPath = folderBasePath(folderPath);
        loader->fileInfo = fileInfo;
        loader->cellMap = cellMap;
        loader->smallerCells = smallerCells;
        loader->oddCells = oddCells;
        loader->magnification = magnification;
    }
    return handOut(loader, out);
}

bool vq_BacusLoader::getStripLoader(vq_stripLoader_base** out)
{
    if (!fileInfo.valid)
        return false;
    vq_BacusStripLoader* loader = vq_BacusStripLoader::create();
    if (loader != nullptr) {
        loader->folderPath = folderBasePath(folderPath);
        loader->fileInfo = fileInfo;
        loader->frames = frames;
        loader->grid = grid;
    }
    return handOut(loader, out);
}

BacusTileLoader* BacusTileLoader::create()
{
    BacusTileLoader* loader = new (std::nothrow) BacusTileLoader();
    if (loader == nullptr)
        return nullptr;
    vq_tileDecoder_base* decoder = nullptr;
    if (createJpegTileDecoder(IntPair(0, 0), {}, {}, &decoder))
        loader->dimensionDecoder = vq_ptr<vq_tileDecoder_base>::adopt(decoder);
    return loader;
}

bool BacusTileLoader::isValidTile(int x, int y, int level, int image)
{
    return image == 0 && level == 0 && cellMap.count(IntPair(x, y)) != 0;
}

bool BacusTileLoader::loadRawTile(int x, int y, int level, int image, vq_raw_tile** out)
{
    if (level != 0 || image > 0 || dimensionDecoder == nullptr)
        return false;
    const auto frame = cellMap.find(IntPair(x, y));
    if (frame == cellMap.end())
        return false;
    // Reading the tile's size decodes its header: damage found there names
    // the tile as its decoding does.
    const ReaderPieceScope piece(jpegTileName(x, y, level));
    const std::string path = folderPath + frame->second + ".jpg";
    if (loadJpegFileAsRawTile(path, dimensionDecoder.get(), IntPair(0, 0), true, out))
        return true;
    reportUnopenedFrame(path, frame->second);
    return false;
}

bool BacusTileLoader::readsDecoded(int x, int y, int level, int image) const
{
    return level == 0 && image == 0 && (smallerCells.count(IntPair(x, y)) != 0 || oddCells.count(IntPair(x, y)) != 0);
}

bool BacusTileLoader::readDecodedFrame(int x, int y, vq_ptr<vq_raw_tile>& raw, vq_ptr<vq_tileDecoder_base>& decoder)
{
    return loadRawTile(x, y, 0, 0, raw.put()) && createTileDecoder(decoder.put(), 0);
}

bool BacusTileLoader::loadTile(int x, int y, int level, int image, imageContainer* dst, int format)
{
    // Damage the decoder finds names the frame's tile on every road that
    // reads it decoded.
    const ReaderPieceScope piece(jpegTileName(x, y, level));
    vq_ptr<vq_raw_tile> raw;
    vq_ptr<vq_tileDecoder_base> decoder;
    if (dst == nullptr || level != 0 || image != 0 || !readDecodedFrame(x, y, raw, decoder))
        return false;
    // Every frame, of whatever colours, is decoded in the format asked (the
    // tile decoder alone delivers colour frames only, as RGB).
    if (smallerCells.count(IntPair(x, y)) == 0)
        return decodeFrameAs(format, decoder.get(), raw->getData(), raw->getDataLength(), fileInfo.tileSize, dst);
    auto frame = newContainer();
    return frame != nullptr &&
           decodeFrameAs(format, decoder.get(), raw->getData(), raw->getDataLength(), fileInfo.tileSize,
                         frame.get()) &&
           placeOnWhite(frame.get(), dst, fileInfo.tileSize);
}

bool BacusTileLoader::loadTileYCbCr(int x, int y, int level, int image, imageContainer* yPlane,
                                    imageContainer* cbPlane, imageContainer* crPlane)
{
    const ReaderPieceScope piece(jpegTileName(x, y, level));
    if (!readsDecoded(x, y, level, image))
        return vq_jpegFolderTileLoader::loadTileYCbCr(x, y, level, image, yPlane, cbPlane, crPlane);
    vq_ptr<vq_raw_tile> raw;
    vq_ptr<vq_tileDecoder_base> decoder;
    vq_ptr<imageContainer> planes[3];
    for (auto& plane : planes)
        plane = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (yPlane == nullptr || cbPlane == nullptr || crPlane == nullptr || planes[0] == nullptr ||
        planes[1] == nullptr || planes[2] == nullptr || !readDecodedFrame(x, y, raw, decoder))
        return false;
    const IntPair chroma = chromaPlaneSize(fileInfo.tileSize, fileInfo.subsampling);
    imageContainer* const decoded[3] = {planes[0].get(), planes[1].get(), planes[2].get()};
    return decodeFramePlanes(decoder.get(), raw->getData(), raw->getDataLength(), fileInfo.tileSize,
                             fileInfo.subsampling, decoded) &&
           placeOnWhite(planes[0].get(), yPlane, fileInfo.tileSize) &&
           placeOnWhite(planes[1].get(), cbPlane, chroma) && placeOnWhite(planes[2].get(), crPlane, chroma);
}

vq_BacusStripLoader* vq_BacusStripLoader::create()
{
    return new (std::nothrow) vq_BacusStripLoader();
}

bool vq_BacusStripLoader::prepareStrips(int height, int format)
{
    if (fileInfo.pixelFormats.count(format) == 0 || height < 1)
        return false;
    stripFormat = format;
    stripHeight = height;
    nextRow = 0;
    buildStripMap();
    return true;
}

void vq_BacusStripLoader::buildStripMap()
{
    rowMap.clear();
    const IntPair image = fileInfo.imageSize;
    const IntPair frame = fileInfo.tileSize;
    for (const auto& [position, name] : frames) {
        const IntPair offset = grid.pixelOffset(position);
        const IntPair destination(image.first - offset.first - frame.first,
                                  image.second - offset.second - frame.second);
        for (int strip = destination.second / stripHeight;
             strip <= (destination.second + frame.second - 1) / stripHeight; ++strip)
            rowMap[strip].push_back(Placement{destination, name});
    }
}

bool vq_BacusStripLoader::createFrameDecoder(vq_ptr<vq_tileDecoder_base>& out)
{
    return createJpegTileDecoder(fileInfo.tileSize, fileInfo.edgeTileSizes, fileInfo.levelTileCounts, out.put());
}

bool vq_BacusStripLoader::readNextStrip(int* rowsDone, imageContainer* dst)
{
    if (dst == nullptr || stripHeight < 1)
        return false;
    const int h = std::min(stripHeight, fileInfo.imageSize.second - nextRow);
    if (h < 1)
        return false;
    // One pass over the strip's pixels before the frames: cleared where no
    // frame reaches the strip, else white so that the gaps between frames
    // are white.
    const auto strip = rowMap.find(nextRow / stripHeight);
    if (!dst->createUncleared(stripFormat, fileInfo.imageSize.first, h, false))
        return false;
    if (strip == rowMap.end())
        dst->clear();
    else
        dst->fill(255);
    vq_ptr<vq_tileDecoder_base> decoder;
    if (!createFrameDecoder(decoder))
        return false;
    if (rowsDone != nullptr)
        *rowsDone = nextRow + h;

    if (strip == rowMap.end()) {
        nextRow += h;
        return true;
    }
    for (const Placement& placement : strip->second) {
        // The frames are placed by their positions, which an off-grid folder
        // shares out unlike cells: a failure names the frame's file.
        const ReaderPieceScope piece(frameName(placement.name));
        const std::string path = folderPath + placement.name + ".jpg";
        vq_ptr<vq_raw_tile> raw;
        if (!loadJpegFileAsRawTile(path, nullptr, fileInfo.tileSize, true, raw.put())) {
            // One that opens and cannot be read whole is empty: reading its
            // header says so in the JPEG library's words.
            JpegProbe probe;
            if (!reportUnopenedFrame(path, placement.name))
                probeJpegFile(path, probe);
            return false;
        }
        vq_ptr<imageContainer> frame = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (frame == nullptr || !decodeFrameAs(stripFormat, decoder.get(), raw->getData(), raw->getDataLength(),
                                               fileInfo.tileSize, frame.get())) {
            nextRow += h;
            return false;
        }
        const int dy = placement.destination.second;
        const int fh = frame->getHeight();
        int sourceRow = 0;
        int targetRow = 0;
        int rows = fh;
        if (dy < nextRow) {
            sourceRow = nextRow - dy;
            rows = fh - sourceRow;
        } else if (dy > nextRow) {
            targetRow = dy - nextRow;
            rows = h - targetRow;
        }
        rows = std::min(rows, std::min(fh, h));
        if (rows > 0)
            dst->copyRegionFrom(frame.get(), IntPair(0, sourceRow), IntPair(placement.destination.first, targetRow),
                                frame->getWidth(), rows);
    }
    nextRow += h;
    return true;
}

bool createBacusLoader(const char* folderPath, bool useSlideScan, vq_loader_base** out)
{
    if (folderPath == nullptr || out == nullptr)
        return false;
    vq_BacusLoader* loader = vq_BacusLoader::create();
    if (loader == nullptr)
        return false;
    loader->addRef();
    loader->folderPath = folderPath;
    if (!loader->readIndexFile(useSlideScan ? "SlideScan.ini" : "FinalScan.ini")) {
        loader->release();
        return false;
    }
    *out = loader;
    return true;
}
