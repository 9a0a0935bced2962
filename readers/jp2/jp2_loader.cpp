// JP2 file information and loader: see jp2_loader.h.
#include "readers/jp2/jp2_loader.h"

#include <new>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "engine/base/vq_global.h"
#include "j2k/byte_input.h"
#include "j2k/jp2_file.h"
#include "j2k/log_output.h"
#include "readers/jp2/jp2_strip_loader.h"
#include "readers/jp2/jp2_tile_loader.h"
#include "readers/jp2/ojpeg_tile_loader.h"

namespace {

// Decomposition levels a component's quantisation record lists step sizes
// for; scalar derived quantisation lists none.
int QuantLevels(const DJP2QuantParams& q) { return q.style == 1 ? 0 : int(q.levelCount); }

} // namespace

vq_J2KFileInfo* vq_J2KFileInfo::create() {
    auto* info = new (std::nothrow) vq_J2KFileInfo;
    if (info)
        info->addRef();
    return info;
}

bool vq_J2KFileInfo::readHeader(vq_stream* stream) {
    valid = false;
    if (!stream)
        return false;
    BoundedInputBE input;
    input.Attach(stream);
    try {
        DJP2FileReader reader(&input);
        reader.SetOutput(J2KLogOutput::file());
        readHeaderFrom(reader);
    } catch (const std::bad_alloc&) {
        valid = false;
    }
    input.Detach();
    return valid;
}

bool vq_J2KFileInfo::readHeaderFrom(DJP2FileReader& reader) {
    valid = false;
    try {
        reader.ReadFileHeader();
        if (!reader.ReadToCodestream() || reader.Header().unread)
            return false;
        const std::string unconvertible =
            JP2UnconvertibleReason(reader.Header(), reader.Codestream().MainHeader(), paletteApplied, colours);
        if (!unconvertible.empty()) {
            reportJ2KRefusal("JPEG 2000 file", unconvertible.c_str());
            return false;
        }
        valid = true;
        imageSize = reader.Header().imageHeader.size;
        levelSizes.assign(1, imageSize);

        const DJP2MainHeader& mh = reader.Codestream().MainHeader();
        // The loaders size their rows by the image header: its rows are held
        // to the width the main header's are.
        if (uint64_t(uint32_t(imageSize.first)) * reader.Header().imageHeader.nc > kMaxRowSamples)
            ThrowDiagn<DJP2BoxException, 9>();
        int running = 0;
        for (uint32_t c = 0; c < mh.componentCount; ++c) {
            const int n = QuantLevels(mh.Quant(c));
            if (running == 0 || n < running)
                running = n;
        }
        levels = running;

        if (mh.tileSize.first != 0 && mh.tileSize.second != 0) {
            tileSize = mh.tileSize;
            tiled = true;
            const uint64_t tw = uint32_t(mh.tileSize.first), th = uint32_t(mh.tileSize.second);
            const uint64_t acrossSpan = uint64_t(mh.imageRect.x0) + uint32_t(imageSize.first) - uint32_t(mh.tileOrigin.first);
            const uint64_t downSpan = uint64_t(mh.imageRect.y0) + uint32_t(imageSize.second) - uint32_t(mh.tileOrigin.second);
            tileCounts = IntPair(int(CeilDivU64(acrossSpan, tw)), int(CeilDivU64(downSpan, th)));
            // A tile loader holds each code-stream tile it decodes as pixels
            // (a few at once, in its cache and on its threads): one square
            // tile that it would cut into smaller output tiles, and tiles
            // larger than kLargestLoaderTile on a side, go to the strip
            // loader instead, which decodes them row by row. Tiles whose
            // palette OpenJPEG applies stay with its tile loader.
            const bool paletteTiles = paletteApplied && !reader.Header().palette.unread;
            rowDecoded = (tileCounts == IntPair(1, 1) && tileSize.first == tileSize.second &&
                          J2KOutputTileSide(tileSize.first) < tileSize.first) ||
                         (!paletteTiles && (tileSize.first > kLargestLoaderTile || tileSize.second > kLargestLoaderTile));
        }

        // An enumerated sRGB or greyscale space gives the format; an ICC
        // profile or another space (sYCC, ...) gives no usable answer, so the
        // channel definition's colours decide, or without one the component
        // count: one or two components are grey (with an alpha that is
        // dropped), three or four RGB (alpha dropped).
        const DJP2ColourSpec& colour = reader.Header().colour;
        channelsUndefined = reader.Header().channelDefinition.unread;
        if (!channelsUndefined)
            pixelFormat = colours.count == 3 ? vq_fmtRGB24 : vq_fmtGray8;
        else if (!colour.unread && colour.meth == 1 && colour.enumCS == 16)
            pixelFormat = vq_fmtRGB24;
        else if (!colour.unread && colour.meth == 1 && colour.enumCS == 17)
            pixelFormat = vq_fmtGray8;
        else if (mh.componentCount == 1 || mh.componentCount == 2)
            pixelFormat = vq_fmtGray8;
        else if (mh.componentCount == 3 || mh.componentCount == 4)
            pixelFormat = vq_fmtRGB24;
        pixelFormats.insert(pixelFormat);
    } catch (const BDiagnDescr& d) {
        reportJ2KRefusal("JPEG 2000 file", d);
        valid = false;
    } catch (const std::bad_alloc&) {
        reportJ2KRefusal("JPEG 2000 file");
        valid = false;
    }
    return valid;
}

int J2KOutputTileSide(int codestreamTile) {
    int side = codestreamTile;
    while (side >= 512 && side % 2 == 0)
        side /= 2;
    return side;
}

void vq_J2KFileInfo::printReport(FILE* out) {
    if (!valid || !out)
        return;
    std::fprintf(out, "Width %d height %d\n", levelSizes[0].first, levelSizes[0].second);
    if (tiled)
        std::fprintf(out, "Tile width %d tile height %d\n", tileSize.first, tileSize.second);
    if (pixelFormat == vq_fmtRGB24)
        std::fprintf(out, "24-bit RGB format\n");
    else if (pixelFormat == vq_fmtRGBA32)
        std::fprintf(out, "32-bit RGBA format\n");
    else if (pixelFormat == vq_fmtGray8)
        std::fprintf(out, "Grayscale format\n");
}

vq_J2KLoader* vq_J2KLoader::create(vq_stream* stream) {
    auto* loader = new (std::nothrow) vq_J2KLoader(stream);
    if (loader)
        loader->addRef();
    return loader;
}

bool vq_J2KLoader::getFileInfo(vq_FileInfo** out) {
    if (!out || !stream)
        return false;
    StreamRewindGuard rewind(stream.get());
    vq_J2KFileInfo* info = vq_J2KFileInfo::create();
    if (!info)
        return false;
    // OpenJPEG, when the setting chooses it, applies a palette itself.
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    info->setPaletteApplied(settings && settings->getJ2KDecoder() == 2);
    if (!info->readHeader(stream.get())) {
        info->release();
        return false;
    }
    *out = info;
    return true;
}

namespace {

// Makes a loader of kind L over the stream and opens it; the caller gets it
// only when it opened.
template <class L, class Base>
bool openLoader(vq_stream* stream, Base** out) {
    if (!out || !stream)
        return false;
    L* loader = L::create(stream);
    if (!loader)
        return false;
    if (!loader->open()) {
        loader->release();
        return false;
    }
    *out = loader;
    return true;
}

} // namespace

bool vq_J2KLoader::getTileLoader(vq_tileloader_base** out) {
    // The JPEG 2000 decoder setting chooses the codec, as for the JPEG 2000
    // tiles of TIFF and SVS files.
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    if (settings && settings->getJ2KDecoder() == 2)
        return openOjpegTileLoader(stream.get(), out);
    return openLoader<vq_J2KTileloader>(stream.get(), out);
}

bool openOjpegTileLoader(vq_stream* stream, vq_tileloader_base** out) {
    return openLoader<vq_J2K_OJPEG_TileLoader>(stream, out);
}

bool vq_J2KLoader::getStripLoader(vq_stripLoader_base** out) {
    return openLoader<vq_J2KStriploader>(stream.get(), out);
}

void reportJ2KRefusal(const char* what, const BDiagnDescr& why) { reportJ2KRefusal(what, why.Message().c_str()); }

void reportJ2KRefusal(const char* what, const char* why) { reportReaderMessage("%s refused: %s\n", what, why); }

void reportJ2KRefusal(const char* what) { reportReaderMessage("%s refused: out of memory\n", what); }

bool createJ2KLoader(vq_stream* stream, vq_loader_base** out) {
    if (!stream || !out)
        return false;
    vq_J2KLoader* loader = vq_J2KLoader::create(stream);
    if (!loader)
        return false;
    *out = loader;
    return true;
}
