// Strip reader of strip TIFF and BigTIFF images: each stored strip is decoded
// once and the requested strips are cut from it. JPEG strips get the file's
// JPEGTables put in front (a file without them has strips that carry their
// own) and are decoded by the JPEG reader, which can also deliver their
// planes without colour conversion.
#include <algorithm>
#include <cstring>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "engine/base/tile_key.h"
#include "engine/base/reader_messages.h"
#include "primitives/core/planar.h"
#include "jpeg/jpeg_reader.h"
#include "jpeg/jpeg_stream_parser.h"
#include "jpeg/jpeg_tables.h"
#include "readers/tiff/tiff_reader.h"

using namespace vqtiff;

namespace {

bool ensureContainer(vq_ptr<imageContainer>& c) {
    if (c) {
        c->freeBuffer();
        return true;
    }
    return createImageContainer(c.put()) != nullptr;
}
} // namespace

vq_TIFFStripLoader* vq_TIFFStripLoader::create() {
    auto* l = new vq_TIFFStripLoader();
    l->addRef();
    return l;
}

vq_TIFFStripLoader::~vq_TIFFStripLoader() = default;

bool vq_TIFFStripLoader::open() {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr) return false;
    fileInfo.readDirectories(tiff);
    if (!fileInfo.isValid() || fileInfo.refusesGreyJpegTiles(tiff)) return false;
    // A tiled image of deliverable pixels is read through its tiles (the TIFF
    // reader cuts its strips from them); the library reads no strips from it.
    if (fileInfo.tiled && fileInfo.pixelFormat >= 0) return false;
    // JPEG 2000 is read tile by tile (the tile reader and its JPEG 2000 tile
    // decoder); the library decodes no JPEG 2000 strips.
    if (fileInfo.compression == 33003) {
        if (!fileInfo.tiled) reportReaderMessage("JPEG 2000 compressed TIFF strips are not supported\n");
        return false;
    }
    uint32_t w = 0, h = 0;
    if (!TIFFQueryField(tiff, TAG_ImageWidth, &w) || !TIFFQueryField(tiff, TAG_ImageLength, &h) || w == 0 || h == 0 ||
        w > INT32_MAX || h > INT32_MAX)
        return false;
    imageSize = IntPair(int32_t(w), int32_t(h));
    // Without RowsPerStrip the whole image is one strip.
    uint32_t rps = 0;
    if (!TIFFQueryField(tiff, TAG_RowsPerStrip, &rps) || rps == 0 || rps > h) rps = h;
    rowsPerStrip = int(rps);
    uint16_t compression = 0;
    if (!TIFFQueryField(tiff, TAG_Compression, &compression)) return false;
    // JPEG strips of samples stored in separate planes hold one grey frame
    // per plane: the library decodes each plane's strip and they are
    // interleaved as the planes of every other compression are; read as
    // JPEG strips, only the first plane would be shown.
    const bool ownJpegStrips = compression == 7 && !(fileInfo.separatePlanes && fileInfo.samplesPerPixel > 1);
    // The JPEG reader gives grey samples as MinIsBlack: MinIsWhite JPEG
    // strips would come out as their negative, so they are refused as the
    // MinIsWhite strips of every other compression are.
    const bool deliverable = ownJpegStrips ? fileInfo.photometric != 0
                                           : fileInfo.pixelFormat >= 0 && fileInfo.pixelFormat != 3;
    if (!deliverable) {
        reportReaderMessage("TIFF samples (photometric %d, %d per pixel of %d bits) are not supported\n",
                            int(fileInfo.photometric), int(fileInfo.samplesPerPixel), int(fileInfo.bitsPerSample));
        return false;
    }
    if (!ownJpegStrips) return true;
    jpegStrips = true;
    // The file's JPEGTables go in front of every strip; without them each
    // strip is a complete JPEG with its own tables, as TIFF allows.
    void* tables = nullptr;
    uint32_t count = 0;
    if (TIFFQueryField(tiff, TAG_JPEGTables, &count, &tables) && count != 0 && tables != nullptr) {
        jpegTablesLength = count;
        jpegTables = static_cast<const uint8_t*>(tables);
    }
    return true;
}

bool vq_TIFFStripLoader::prepareStrips(int height, int format) {
    if (height <= 0) return false;
    stripHeight = height;
    requestedFormat = format;
    delivered = 0;
    rowPosition = 0;
    return readStrip(0);
}

bool vq_TIFFStripLoader::prepareStripsYCbCr(int height) {
    if (height <= 0) return false;
    stripHeight = height;
    requestedFormat = 3;
    delivered = rowPosition = chromaRowPosition = 0;
    return readStrip(0);
}

bool vq_TIFFStripLoader::assembleJpegStrip(int row, vq_ptr<imageContainer>& out) {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr) return false;
    const uint32_t strip = TIFFStripOfRow(tiff, uint32_t(row), 0);
    // A count that reaches past the end of the file never sizes a buffer.
    const int64_t raw = TIFFStoredSizeInFile(tiff, strip);
    const JpegTablesBody tables = jpegTablesBody(jpegTables, jpegTablesLength);
    const size_t length = tables.length;
    if (raw <= 0 || raw + int64_t(length) + 2 > INT32_MAX / 2) return false;
    vq_ptr<imageContainer> buffer;
    if (!createImageContainer(buffer.put()) || !buffer->create(6, int32_t(raw + int64_t(length) + 2), 1, true))
        return false;
    uint8_t* d = nullptr;
    int32_t step = 0;
    buffer->lockPixels(&d, &step);
    d[0] = 0xFF;
    d[1] = 0xD8;
    if (length != 0) std::memcpy(d + 2, tables.data, length);
    uint8_t* body = d + 2 + length;
    const int64_t n = TIFFReadRawStrip(tiff, strip, body, raw);
    if (n >= 2 && body[0] == 0xFF && body[1] == 0xD8) std::memmove(body, body + 2, size_t(n - 2));
    buffer->unlockPixels();
    if (n <= 0) return false;
    out = buffer;
    return true;
}

bool vq_TIFFStripLoader::decodeJpegStrip(int row) {
    // A strip that cannot give the requested pixels directly (a grey strip
    // asked for RGB) is decoded in its own and widened to them, as the
    // library's strips of the other compressions are.
    return decodeAssembledStrip(row, [&](vq_loader_base* jpeg) {
        int format = requestedFormat;
        vq_ptr<vq_FileInfo> info;
        if (jpeg->getFileInfo(info.put()) && info->getPixelFormats().count(format) == 0) format = info->getPixelFormat();
        return jpeg->loadImage(decoded.get(), format) && convertForDelivery(decoded.get(), requestedFormat) &&
               decoded->getFormat() == requestedFormat;
    });
}

bool vq_TIFFStripLoader::decodeJpegStripYCbCr(int row) {
    return decodeAssembledStrip(row, [&](vq_loader_base* jpeg) {
        return jpeg->loadImageYCbCr(decodedY.get(), decodedCb.get(), decodedCr.get());
    });
}

template <class Decode>
bool vq_TIFFStripLoader::decodeAssembledStrip(int row, Decode decode) {
    vq_ptr<imageContainer> buffer;
    if (!assembleJpegStrip(row, buffer)) return false;
    const uint8_t* d = nullptr;
    int32_t step = 0;
    buffer->lockPixelsConst(&d, &step);
    vq_ptr<vq_stream> memory;
    vq_ptr<vq_loader_base> loader;
    const bool ok = openMemoryStream(d, uint64_t(buffer->getWidth()), memory.put()) == 0 &&
                    createJPEGLoader(memory.get(), loader.put()) && decode(loader.get());
    if (!ok && jpegTables == nullptr)
        reportMissingJpegTables(d, uint32_t(buffer->getWidth()), "strip", uint32_t(row / rowsPerStrip));
    buffer->unlockPixels();
    rowPosition = chromaRowPosition = 0;
    return ok;
}

bool vq_TIFFStripLoader::fitFrameToStrip(unsigned index, int rows) {
    const IntPair strip(imageSize.first, rows);
    const bool planes = requestedFormat == 3;
    const auto sizeOf = [](const vq_ptr<imageContainer>& c) { return IntPair(c->getWidth(), c->getHeight()); };
    const IntPair frame = sizeOf(planes ? decodedY : decoded);
    if (frame.first < strip.first || frame.second < strip.second) {
        reportReaderMessage("JPEG strip %u holds %d x %d pixels, which do not cover its %d x %d\n", index,
                            frame.first, frame.second, strip.first, strip.second);
        return false;
    }
    // Planes are delivered at the file's chroma sampling (its first strip's):
    // a strip sampled otherwise would hand over chroma of another size.
    const IntPair chroma = chromaPlaneSize(frame, rawSubsampling);
    if (planes && (sizeOf(decodedCb) != chroma || sizeOf(decodedCr) != chroma)) {
        reportReaderMessage("JPEG strip %u of %d x %d pixels holds chroma planes of %d x %d, where the file's chroma "
                            "sampling (its first strip's) makes them %d x %d\n",
                            index, frame.first, frame.second, decodedCb->getWidth(), decodedCb->getHeight(),
                            chroma.first, chroma.second);
        return false;
    }
    if (frame == strip) return true;
    // Every pass decodes the strip again; the log says it once.
    reportReaderMessageOnce("JPEG strip %u holds %d x %d pixels, more than its %d x %d: cut to them\n", index,
                            frame.first, frame.second, strip.first, strip.second);
    if (!planes) return decoded->crop(strip.first, strip.second);
    const IntPair cut = chromaPlaneSize(strip, rawSubsampling);
    return decodedY->crop(strip.first, strip.second) && decodedCb->crop(cut.first, cut.second) &&
           decodedCr->crop(cut.first, cut.second);
}

bool vq_TIFFStripLoader::planeFrameFitsStrip(uint32_t stored, int rows) {
    // The library would decode a shorter frame into the top of the strip and
    // leave the rest as it found it.
    const std::vector<uint8_t> bytes = storedPiece(binding.handle(), stored);
    const JpegTileFrame header = jpegTileFrameOf(bytes.data(), uint32_t(bytes.size()));
    const IntPair frame = header.size, strip(imageSize.first, rows);
    // A piece without a readable frame header is left to the library, which
    // refuses it.
    if (header.components == 0 || frame == strip) return true;
    const bool covers = frame.first >= strip.first && frame.second >= strip.second;
    reportReaderMessage("JPEG strip %u holds %d x %d pixels, %s its %d x %d\n", stored, frame.first, frame.second,
                        covers ? "more than" : "which do not cover", strip.first, strip.second);
    return false;
}

bool vq_TIFFStripLoader::readStrip(int row) {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr) return false;
    // The stored strip holding the row, and the rows it holds (the last one
    // may hold fewer): nothing is sized from them before its bytes can fill
    // them.
    const int stripStart = row / rowsPerStrip * rowsPerStrip;
    const int stripRows = std::min(rowsPerStrip, imageSize.second - stripStart);
    const unsigned index = unsigned(row / rowsPerStrip);
    if (!tiffStripsCanHoldRows(tiff, uint32_t(stripStart), uint32_t(stripRows))) return false;
    ++stripsDecoded;
    if (requestedFormat == 3 && jpegStrips) {
        if (!ensureContainer(decodedY) || !ensureContainer(decodedCb) || !ensureContainer(decodedCr)) return false;
        return decodeJpegStripYCbCr(row) && fitFrameToStrip(index, stripRows);
    }
    if (!ensureContainer(decoded)) return false;
    if (jpegStrips) return decodeJpegStrip(row) && fitFrameToStrip(index, stripRows);
    const int pf = fileInfo.pixelFormat;
    const int width = imageSize.first;
    if (pf < 0 || !decoded->create(pf, width, stripRows, true)) return false;
    const int64_t capacity = int64_t(decoded->getStep()) * stripRows;
    if (fileInfo.separatePlanes) {
        const int samples = fileInfo.samplesPerPixel;
        // At most 16 planes are held, and only 8-bit planes are interleaved.
        if (samples < 1 || samples > kMaxTiffPlanes || fileInfo.bitsPerSample != 8) return false;
        std::vector<vq_ptr<imageContainer>> planes;
        for (int s = 0; s < samples; ++s) {
            const uint32_t stored = TIFFStripOfRow(tiff, uint32_t(row), uint16_t(s));
            if (fileInfo.compression == 7 && !planeFrameFitsStrip(stored, stripRows)) return false;
            vq_ptr<imageContainer> plane;
            if (!createImageContainer(plane.put()) || !plane->create(6, width, stripRows, true)) return false;
            uint8_t* p = nullptr;
            int32_t step = 0;
            plane->lockPixels(&p, &step);
            const int64_t n = TIFFReadDecodedStrip(tiff, stored, p, int64_t(step) * stripRows);
            plane->unlockPixels();
            if (n < 0) return false;
            planes.push_back(plane);
        }
        const int channels = decoded->getChannels();
        if (channels == 3 || channels == 4) {
            const uint8_t* src[4] = {};
            int32_t planeStep = 0;
            for (int i = 0; i < channels && i < samples; ++i) planes[i]->lockPixelsConst(&src[i], &planeStep);
            uint8_t* d = nullptr;
            int32_t step = 0;
            decoded->lockPixels(&d, &step);
            if (samples >= channels) {
                if (channels == 3)
                    copyPlanesToPixels8uC3(src, planeStep, d, step, PrimSize{width, stripRows});
                else
                    copyPlanesToPixels8uC4(src, planeStep, d, step, PrimSize{width, stripRows});
            }
            decoded->unlockPixels();
            for (int i = 0; i < channels && i < samples; ++i) planes[i]->unlockPixels();
        }
    } else {
        // The library never writes more than the strip container holds.
        if (int64_t(TIFFScanlineSize(tiff)) > decoded->getStep()) return false;
        uint8_t* d = nullptr;
        int32_t step = 0;
        decoded->lockPixels(&d, &step);
        const int64_t n = TIFFReadDecodedStrip(tiff, TIFFStripOfRow(tiff, uint32_t(row), 0), d, capacity);
        decoded->unlockPixels();
        if (n < 0) return false;
    }
    rowPosition = chromaRowPosition = 0;
    // Strips are cut in the requested format only: a strip that cannot be
    // converted is not delivered.
    return convertForDelivery(decoded.get(), requestedFormat) && decoded->getFormat() == requestedFormat;
}

bool vq_TIFFStripLoader::readNextStrip(int* rowsDone, imageContainer* dst) {
    if (binding.handle() == nullptr || dst == nullptr || !decoded) return false;
    const int n = std::min(stripHeight, imageSize.second - delivered);
    if (n <= 0 || !tiffStripsCanHoldRows(binding.handle(), uint32_t(delivered), uint32_t(n)) ||
        !dst->create(requestedFormat, imageSize.first, n, false))
        return false;
    dst->clear();
    uint8_t* d = nullptr;
    int32_t step = 0;
    dst->lockPixels(&d, &step);
    int copied = 0;
    while (copied < n) {
        if (rowPosition >= decoded->getHeight() && !readStrip(delivered)) {
            dst->unlockPixels();
            return false;
        }
        const int rows = std::min(n - copied, decoded->getHeight() - rowPosition);
        if (rows <= 0 || !decoded->copyDataTo(d, rowPosition, rows, imageSize.first, step)) {
            dst->unlockPixels();
            return false;
        }
        d += int64_t(rows) * step;
        copied += rows;
        rowPosition += rows;
        delivered += rows;
    }
    dst->unlockPixels();
    if (rowsDone) *rowsDone = delivered;
    return true;
}

bool vq_TIFFStripLoader::supportsYCbCr() {
    if (!jpegStrips) return false;
    vq_ptr<imageContainer> buffer;
    if (!assembleJpegStrip(0, buffer)) return false;
    const uint8_t* d = nullptr;
    int32_t step = 0;
    buffer->lockPixelsConst(&d, &step);
    JpegStreamParser parser;
    parser.readFrameHeader(d, uint32_t(buffer->getWidth()));
    buffer->unlockPixels();
    if (!parser.parsed) return false;
    rawSubsampling = parser.getSubsampling();
    return rawSubsampling != 5 && parser.getColourSpace() == 3;
}

bool vq_TIFFStripLoader::readNextStripYCbCr(int* rowsDone, imageContainer* y, imageContainer* cb,
                                            imageContainer* cr) {
    if (binding.handle() == nullptr || y == nullptr || cb == nullptr || cr == nullptr || !decodedY) return false;
    const int n = std::min(stripHeight, imageSize.second - delivered);
    if (n <= 0 || !tiffStripsCanHoldRows(binding.handle(), uint32_t(delivered), uint32_t(n))) return false;
    const bool halfRows = rawSubsampling == 3 || rawSubsampling == 4;
    auto chromaRows = [&](int r) { return halfRows ? (r + 1) / 2 : r; };
    const IntPair chroma = chromaPlaneSize(imageSize, rawSubsampling);
    if (!y->create(7, imageSize.first, n, false) || !cb->create(8, chroma.first, chromaRows(n), false) ||
        !cr->create(9, chroma.first, chromaRows(n), false))
        return false;
    uint8_t *dy = nullptr, *dcb = nullptr, *dcr = nullptr;
    int32_t sy = 0, scb = 0, scr = 0;
    y->lockPixels(&dy, &sy);
    cb->lockPixels(&dcb, &scb);
    cr->lockPixels(&dcr, &scr);
    auto unlockAll = [&] {
        y->unlockPixels();
        cb->unlockPixels();
        cr->unlockPixels();
    };
    int copied = 0, chromaCopied = 0;
    while (copied < n) {
        if (rowPosition >= decodedY->getHeight() && !readStrip(delivered)) {
            unlockAll();
            return false;
        }
        const int rows = std::min(n - copied, decodedY->getHeight() - rowPosition);
        const int c = std::min({chromaRows(rows), chromaRows(n) - chromaCopied,
                                decodedCb->getHeight() - chromaRowPosition});
        if (rows <= 0 || !decodedY->copyDataTo(dy, rowPosition, rows, imageSize.first, sy) ||
            (c > 0 && (!decodedCb->copyDataTo(dcb, chromaRowPosition, c, chroma.first, scb) ||
                       !decodedCr->copyDataTo(dcr, chromaRowPosition, c, chroma.first, scr)))) {
            unlockAll();
            return false;
        }
        dy += int64_t(rows) * sy;
        dcb += int64_t(std::max(c, 0)) * scb;
        dcr += int64_t(std::max(c, 0)) * scr;
        copied += rows;
        chromaCopied += std::max(c, 0);
        rowPosition += rows;
        chromaRowPosition += std::max(c, 0);
        delivered += rows;
    }
    unlockAll();
    if (rowsDone) *rowsDone = delivered;
    return true;
}
