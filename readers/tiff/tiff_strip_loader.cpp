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
#include "jpeg/jpeg_reader.h"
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
    if (!fileInfo.isValid() || fileInfo.refusesGreyJpegTiles()) return false;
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
    // JPEG strips are decoded by the JPEG reader, which can also deliver
    // their planes without colour conversion. Samples stored in separate
    // planes hold one grey JPEG per plane and strip: each is decoded so and
    // the planes are interleaved, as the planes of every other compression
    // are.
    const bool separate = fileInfo.separatePlanes && fileInfo.samplesPerPixel > 1;
    // The JPEG reader gives grey samples as MinIsBlack: MinIsWhite JPEG
    // strips would come out as their negative, so they are refused as the
    // MinIsWhite strips of every other compression are.
    if (fileInfo.refusesItsSamples(compression == 7 && !separate)) return false;
    if (compression != 7) return true;
    jpegStrips = true;
    jpegPlanes = separate ? fileInfo.samplesPerPixel : 1;
    // The file's JPEGTables go in front of every strip; without them each
    // strip is a complete JPEG with its own tables, as TIFF allows.
    void* tables = nullptr;
    uint32_t count = 0;
    if (TIFFQueryField(tiff, TAG_JPEGTables, &count, &tables) && count != 0 && tables != nullptr) {
        jpegTablesLength = count;
        jpegTables = static_cast<const uint8_t*>(tables);
    }
    // The first strip speaks for the file (its components, sampling and
    // colour coding) once it agrees with the tags' components and colour
    // coding (its chroma sampling is its own, whatever YCbCrSubsampling
    // says); one that does not is refused before any output is opened, and
    // so is one that does not lie in the file (said once, here).
    if (!storedStripLiesInFile(tiff, 0)) return false;
    vq_ptr<imageContainer> first;
    if (!assembleJpegStrip(0, first)) return true;
    const uint8_t* d = nullptr;
    int32_t step = 0;
    first->lockPixelsConst(&d, &step);
    firstFrame = jpegTileFrameOf(d, uint32_t(first->getWidth()));
    first->unlockPixels();
    const std::string name = jpegStripName(0);
    if (!jpegFrameHoldsTheTags(firstFrame, fileInfo, name.c_str()) ||
        !jpegCodingHoldsTheTags(firstFrame, fileInfo, name.c_str()))
        return false;
    // A first strip unlike the strips after it would have each of them
    // refused in its place: it is named instead, once. Strips of separate
    // planes are grey, sampled and coded alike.
    const auto frameOf = [&](uint32_t stored) {
        const std::vector<uint8_t> bytes = storedPiece(tiff, stored);
        return jpegTileFrameOf(bytes.data(), uint32_t(bytes.size()));
    };
    return jpegPlanes > 1 || TIFFNumberOfStrips(tiff) < 3 ||
           jpegFirstPieceIsLikeTheRest(firstFrame, frameOf(1), frameOf(2), name.c_str(), "strip",
                                       fileInfo.photometric == 6);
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

bool vq_TIFFStripLoader::assembleJpegStrip(uint32_t stored, vq_ptr<imageContainer>& out) {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr) return false;
    // A count that reaches past the end of the file never sizes a buffer.
    const int64_t raw = TIFFStoredSizeInFile(tiff, stored);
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
    int64_t n = TIFFReadRawStrip(tiff, stored, body, raw);
    if (n >= 2 && body[0] == 0xFF && body[1] == 0xD8) {
        std::memmove(body, body + 2, size_t(n - 2));
        n -= 2;
    }
    buffer->unlockPixels();
    // The stream is what was read, no byte after it: a strip that lacks only
    // its end marker must end where its data end.
    if (n <= 0 || !buffer->crop(int32_t(2 + int64_t(length) + n), 1)) return false;
    out = buffer;
    return true;
}

bool vq_TIFFStripLoader::decodeJpegStrip(uint32_t stored) {
    // A strip that cannot give the requested pixels directly (a grey strip
    // asked for RGB) is decoded in its own and widened to them, as the
    // library's strips of the other compressions are. Four inks (CMYK or
    // YCCK, no format of their own) decode to RGB.
    return decodeAssembledStrip(stored, [&](vq_loader_base* jpeg) {
        int format = requestedFormat;
        vq_ptr<vq_FileInfo> info;
        if (jpeg->getFileInfo(info.put()) && info->getPixelFormats().count(format) == 0)
            format = info->getPixelFormat() >= 0 ? info->getPixelFormat() : 4;
        return jpeg->loadImage(decoded.get(), format) && convertForDelivery(decoded.get(), requestedFormat) &&
               decoded->getFormat() == requestedFormat;
    });
}

bool vq_TIFFStripLoader::decodeJpegStripYCbCr(uint32_t stored) {
    return decodeAssembledStrip(stored, [&](vq_loader_base* jpeg) {
        return jpeg->loadImageYCbCr(decodedY.get(), decodedCb.get(), decodedCr.get());
    });
}

template <class Decode>
bool vq_TIFFStripLoader::decodeAssembledStrip(uint32_t stored, Decode decode) {
    vq_ptr<imageContainer> buffer;
    if (!assembleJpegStrip(stored, buffer)) return false;
    const uint8_t* d = nullptr;
    int32_t step = 0;
    buffer->lockPixelsConst(&d, &step);
    const uint32_t length = uint32_t(buffer->getWidth());
    const ReaderPieceScope piece(jpegStripName(stored));
    const JpegTileFrame frame = jpegTileFrameOf(d, length);
    // Every strip is held to the first: its components, colour coding and
    // sampling.
    bool ok = jpegFrameMatchesFirst(frame, firstFrame, piece.name(), "strip");
    if (ok) {
        vq_ptr<vq_stream> memory;
        vq_ptr<vq_loader_base> loader;
        ok = openMemoryStream(d, uint64_t(length), memory.put()) == 0 && createJPEGLoader(memory.get(), loader.put()) &&
             decode(loader.get());
        if (!ok && jpegTables == nullptr) reportMissingJpegTables(d, length, piece.name());
    }
    buffer->unlockPixels();
    rowPosition = chromaRowPosition = 0;
    return ok;
}

std::string vq_TIFFStripLoader::jpegStripName(uint32_t stored) const {
    return "JPEG " + tiffStripName(binding.handle(), stored);
}

bool vq_TIFFStripLoader::frameCoversStrip(uint32_t stored, IntPair frame, IntPair strip) const {
    if (frame.first < strip.first || frame.second < strip.second) {
        reportReaderMessage("%s holds %d x %d pixels, which do not cover its %d x %d\n", jpegStripName(stored).c_str(),
                            frame.first, frame.second, strip.first, strip.second);
        return false;
    }
    // Every pass decodes the strip again; the log says it once.
    if (frame != strip)
        reportReaderMessageOnce("%s holds %d x %d pixels, more than its %d x %d: cut to them\n",
                                jpegStripName(stored).c_str(), frame.first, frame.second, strip.first, strip.second);
    return true;
}

bool vq_TIFFStripLoader::fitFrameToStrip(uint32_t stored, int rows) {
    const IntPair strip(imageSize.first, rows);
    const bool planes = requestedFormat == 3;
    imageContainer* whole = planes ? decodedY.get() : decoded.get();
    const IntPair frame(whole->getWidth(), whole->getHeight());
    if (!frameCoversStrip(stored, frame, strip)) return false;
    if (frame == strip) return true;
    if (!planes) return decoded->crop(strip.first, strip.second);
    // The chroma planes are at the file's sampling, which every strip holds.
    const IntPair cut = chromaPlaneSize(strip, rawSubsampling);
    return decodedY->crop(strip.first, strip.second) && decodedCb->crop(cut.first, cut.second) &&
           decodedCr->crop(cut.first, cut.second);
}

bool vq_TIFFStripLoader::decodeJpegPlanes(int row, int rows) {
    TIFFHandle* tiff = binding.handle();
    const int samples = jpegPlanes;
    // At most 16 planes are held, and only 8-bit planes are interleaved.
    if (samples > kMaxTiffPlanes || fileInfo.bitsPerSample != 8) return false;
    const IntPair strip(imageSize.first, rows);
    std::vector<vq_ptr<imageContainer>> planes;
    for (int s = 0; s < samples; ++s) {
        const uint32_t stored = TIFFStripOfRow(tiff, uint32_t(row), uint16_t(s));
        vq_ptr<imageContainer> plane;
        if (!createImageContainer(plane.put()) ||
            !decodeAssembledStrip(stored, [&](vq_loader_base* jpeg) { return jpeg->loadImage(plane.get(), 6); }))
            return false;
        const IntPair frame(plane->getWidth(), plane->getHeight());
        if (!frameCoversStrip(stored, frame, strip) || !plane->crop(strip.first, strip.second)) return false;
        planes.push_back(plane);
    }
    return decoded->create(fileInfo.pixelFormat, strip.first, strip.second, true) &&
           interleavePlanes(decoded.get(), planes, strip.first, strip.second);
}

bool vq_TIFFStripLoader::readStrip(int row) {
    TIFFHandle* tiff = binding.handle();
    if (tiff == nullptr) return false;
    // The stored strip holding the row, and the rows it holds (the last one
    // may hold fewer): nothing is sized from them before its bytes can fill
    // them.
    const int stripStart = row / rowsPerStrip * rowsPerStrip;
    const int stripRows = std::min(rowsPerStrip, imageSize.second - stripStart);
    const uint32_t index = uint32_t(row / rowsPerStrip);
    if (!tiffStripsCanHoldRows(tiff, uint32_t(stripStart), uint32_t(stripRows))) return false;
    ++stripsDecoded;
    if (requestedFormat == 3 && jpegStrips) {
        if (!ensureContainer(decodedY) || !ensureContainer(decodedCb) || !ensureContainer(decodedCr)) return false;
        return decodeJpegStripYCbCr(index) && fitFrameToStrip(index, stripRows);
    }
    if (!ensureContainer(decoded)) return false;
    if (jpegStrips && jpegPlanes == 1) return decodeJpegStrip(index) && fitFrameToStrip(index, stripRows);
    const int pf = fileInfo.pixelFormat;
    const int width = imageSize.first;
    if (jpegStrips) {
        if (!decodeJpegPlanes(row, stripRows)) return false;
    } else if (pf < 0 || !decoded->create(pf, width, stripRows, true)) {
        return false;
    } else if (fileInfo.separatePlanes) {
        const int samples = fileInfo.samplesPerPixel;
        // At most 16 planes are held, and only 8-bit planes are interleaved.
        if (samples < 1 || samples > kMaxTiffPlanes || fileInfo.bitsPerSample != 8) return false;
        std::vector<vq_ptr<imageContainer>> planes;
        for (int s = 0; s < samples; ++s) {
            const uint32_t stored = TIFFStripOfRow(tiff, uint32_t(row), uint16_t(s));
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
        interleavePlanes(decoded.get(), planes, width, stripRows);
    } else {
        // The library never writes more than the strip container holds.
        if (int64_t(TIFFScanlineSize(tiff)) > decoded->getStep()) return false;
        uint8_t* d = nullptr;
        int32_t step = 0;
        decoded->lockPixels(&d, &step);
        const int64_t capacity = int64_t(decoded->getStep()) * stripRows;
        const int64_t n = TIFFReadDecodedStrip(tiff, index, d, capacity);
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
    if (!jpegStrips || jpegPlanes > 1) return false;
    vq_ptr<imageContainer> buffer;
    if (!assembleJpegStrip(0, buffer)) return false;
    const uint8_t* d = nullptr;
    int32_t step = 0;
    buffer->lockPixelsConst(&d, &step);
    const JpegTileFrame frame = jpegTileFrameOf(d, uint32_t(buffer->getWidth()));
    buffer->unlockPixels();
    if (frame.components == 0) return false;
    // The strips' code is that of their largest sampling factors; their
    // planes are handed out only where they have that code's sizes (every
    // strip is sampled as the first).
    rawSubsampling = frame.subsampling;
    return jpegPlanesAtACode(frame);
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
