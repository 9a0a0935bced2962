// The binding of the TIFF library to an engine stream and the file info of a
// TIFF header.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "engine/base/reader_messages.h"
#include "primitives/core/planar.h"
#include "j2k/j2k_tile_decoder.h"
#include "jpeg/jpeg_stream_parser.h"
#include "readers/tiff/tiff_reader.h"

using namespace vqtiff;

int64_t tiffStreamRead(void* clientData, void* buffer, int64_t size) {
    auto* s = static_cast<vq_stream*>(clientData);
    if (s == nullptr || size <= 0) return 0;
    int64_t got = 0;
    auto* p = static_cast<uint8_t*>(buffer);
    while (got < size) {
        const int64_t want = std::min<int64_t>(size - got, 1 << 30);
        const int32_t r = s->read(p + got, uint32_t(want));
        if (r <= 0) break;
        got += r;
    }
    return got;
}

int64_t tiffStreamWrite(void* clientData, void* buffer, int64_t size) {
    auto* s = static_cast<vq_stream*>(clientData);
    if (s == nullptr || size <= 0 || size > INT32_MAX) return 0;
    return s->write(buffer, uint32_t(size));
}

uint64_t tiffStreamSeek(void* clientData, uint64_t offset, int origin) {
    auto* s = static_cast<vq_stream*>(clientData);
    if (s == nullptr) {
        reportReaderMessage("TIFFSeek NULL\n");
        return 0;
    }
    if (s->seek(int64_t(offset), origin) != 0) {
        reportReaderMessage("TIFFSeek failed\n");
        return 0;
    }
    return uint64_t(s->tell());
}

int tiffStreamClose(void* clientData) { return clientData == nullptr ? -1 : 0; }

// The library asks for the length between a seek and the read that follows
// it, so the position is put back afterwards.
uint64_t tiffStreamSize(void* clientData) {
    const int64_t size = streamLength(static_cast<vq_stream*>(clientData));
    return size < 0 ? 0 : uint64_t(size);
}

int tiffStreamMap(void*, void**, uint64_t*) { return 1; }
void tiffStreamUnmap(void*, void*, uint64_t) {}

TiffStreamHandle::~TiffStreamHandle() {
    if (tiff_ != nullptr) TIFFCloseFile(tiff_);
}

bool TiffStreamHandle::open(vq_stream* stream, const char* mode) {
    stream_ = stream;
    if (tiff_ != nullptr || !stream_) return false;
    // The library names the file in its messages about the file's data.
    const std::string name = stream_->fileName();
    tiff_ = TIFFClientOpen(name.empty() ? "TIFF data in memory" : name.c_str(), mode, stream_.get(), tiffStreamRead,
                           tiffStreamWrite, tiffStreamSeek, tiffStreamClose, tiffStreamSize, tiffStreamMap,
                           tiffStreamUnmap);
    return tiff_ != nullptr;
}

vq_TIFFFileInfo* vq_TIFFFileInfo::create() {
    auto* f = new vq_TIFFFileInfo();
    f->addRef();
    return f;
}

namespace {

// Compressions that keep the samples as they are, without a colour coding
// of their own.
bool storesPixels(int compression) {
    return compression == 1 || compression == 5 || compression == 8 || compression == 32946 || compression == 32773;
}

// Planes a directory stores its samples in.
uint16_t planeCount(TIFFHandle* tiff) {
    uint16_t config = PLANAR_CONTIG, samples = 1;
    TIFFQueryField(tiff, TAG_PlanarConfiguration, &config);
    TIFFQueryField(tiff, TAG_SamplesPerPixel, &samples);
    return config == PLANAR_SEPARATE ? samples : 1;
}

} // namespace

void vq_TIFFFileInfo::readDirectories(TIFFHandle* tiff) {
    if (tiff == nullptr) return;
    pyramid = false;
    uint32_t w = 0, h = 0;
    if (!TIFFQueryField(tiff, TAG_ImageWidth, &w) || !TIFFQueryField(tiff, TAG_ImageLength, &h)) return;
    levelSizes.push_back(IntPair(int32_t(w), int32_t(h)));
    levelDirectories.push_back(0);
    imageSize = IntPair(int32_t(w), int32_t(h));
    tiled = TIFFHasTiles(tiff) != 0;
    if (tiled) {
        uint32_t tw = 0, th = 0;
        TIFFQueryField(tiff, TAG_TileWidth, &tw);
        TIFFQueryField(tiff, TAG_TileLength, &th);
        tileSize = IntPair(int32_t(tw), int32_t(th));
    } else {
        uint32_t rps = 0;
        if (TIFFQueryField(tiff, TAG_RowsPerStrip, &rps)) rowsPerStrip = int(rps);
    }
    bigTIFF = TIFFUsesBigTIFF(tiff) != 0;
    const uint16_t count = TIFFCountDirectories(tiff);
    for (uint16_t d = 1; d < count; ++d) {
        if (!TIFFSelectDirectory(tiff, d)) break;
        if (!TIFFHasTiles(tiff)) continue;
        uint32_t subfile = 0;
        if (TIFFQueryField(tiff, TAG_SubfileType, &subfile) && subfile == 1) continue;
        uint32_t lw = 0, lh = 0;
        if (TIFFQueryField(tiff, TAG_ImageWidth, &lw) && TIFFQueryField(tiff, TAG_ImageLength, &lh)) {
            levelSizes.push_back(IntPair(int32_t(lw), int32_t(lh)));
            levelDirectories.push_back(d);
            pyramid = true;
        }
    }
    TIFFSelectDirectory(tiff, 0);
    valid = true;
    uint16_t v = 0;
    if (TIFFQueryField(tiff, TAG_PlanarConfiguration, &v)) separatePlanes = v == 2;
    if (TIFFQueryField(tiff, TAG_Compression, &v)) {
        compression = v == 33005 ? 33003 : v;
        ycbcrCodestreams = v == 33003;
    }
    if (TIFFQueryField(tiff, TAG_BitsPerSample, &v)) bitsPerSample = v;
    if (TIFFQueryField(tiff, TAG_PhotometricInterpretation, &v)) photometric = v;
    if (TIFFQueryField(tiff, TAG_SamplesPerPixel, &v)) samplesPerPixel = v;
    // Only sample layouts whose bytes match the delivered format exactly are
    // accepted, so no reader writes more bytes per pixel than it promised.
    const int spp = samplesPerPixel, bps = bitsPerSample;
    pixelFormat = -1;
    if (photometric == 1 || (photometric == 2 && spp == 1)) {
        if (spp == 1 && bps == 8) pixelFormat = 6;
        if (spp == 1 && bps == 16) pixelFormat = 11;
    } else if (photometric == 2) {
        if (spp == 3 && bps == 8) pixelFormat = 4;
        if (spp == 4 && bps == 8) {
            pixelFormat = 5;
            formats.insert(4);
        }
        if (spp == 3 && bps == 16) pixelFormat = 12;
    } else if (photometric == 6) {
        pixelFormat = 3;
    } else if (photometric == 5 && spp == 4 && bps == 8 && compression == 7 && !separatePlanes) {
        // JPEG strips and tiles of four inks (CMYK or YCCK) decode to the
        // RGB djpeg shows for them.
        pixelFormat = 4;
    }
    if (pixelFormat != -1) formats.insert(pixelFormat);
    if (compression == 7) {
        // JPEG strips and tiles say how their chroma is sampled in their
        // frame headers, whatever a YCbCrSubsampling tag says (slides rarely
        // carry one, and some files one their pieces disagree with): the
        // first piece speaks for the file, so a job keeping the source's
        // subsampling keeps the pieces' own, and they pass through as they
        // are. Every other piece is held to it.
        subsampling = jpegTileSubsampling(tiff);
    } else if (compression == 33003 && tiled) {
        // Each code-stream says how its components are sampled; the first
        // one speaks for the file. The tag describes JPEG and uncompressed
        // samples, not code-streams, and is not read for them.
        subsampling = codestreamSubsampling(tiff);
    } else if (storesPixels(compression) && photometric != 6 && photometric < 32844) {
        // Pixels stored as they are (uncompressed, LZW, Deflate, PackBits)
        // and not as YCbCr or LogLuv: no chroma is subsampled, and a job
        // keeping the source's subsampling codes 4:4:4.
        subsampling = 1;
    }
}

namespace {

// Whether `count` bytes at `offset` lie in a file of `fileSize` bytes and can
// be read whole; when not and `piece` names the strip or tile, says what is
// wrong with it once.
bool pieceLiesInFile(uint64_t offset, uint64_t count, uint64_t fileSize, const char* piece, const char* noun) {
    const auto bytes = [](uint64_t n) { return static_cast<unsigned long long>(n); };
    if (count != 0 && count <= uint64_t(INT32_MAX - 16) && offset != 0 && offset < fileSize &&
        count <= fileSize - offset)
        return true;
    if (piece == nullptr) return false;
    if (count == 0) {
        reportReaderMessageOnce("%s has a byte count of 0: the file stores nothing for it\n", piece);
    } else if (count > uint64_t(INT32_MAX - 16)) {
        reportReaderMessageOnce("%s has a byte count of %llu, more than a %s is read at\n", piece, bytes(count), noun);
    } else if (offset == 0) {
        reportReaderMessageOnce("%s is stored at offset 0, where the file's header lies\n", piece);
    } else if (offset >= fileSize) {
        reportReaderMessageOnce("%s is stored at offset %llu, past the end of the file (%llu bytes)\n", piece,
                                bytes(offset), bytes(fileSize));
    } else {
        reportReaderMessageOnce("%s holds %llu bytes at offset %llu, which run past the end of the file (%llu "
                                "bytes)\n",
                                piece, bytes(count), bytes(offset), bytes(fileSize));
    }
    return false;
}

// Whether stored strip or tile `index` of the current directory lies in the
// file (said of `piece` when it names one).
bool storedIndexLiesInFile(TIFFHandle* tiff, uint32_t index, const char* piece, const char* noun) {
    const uint32_t pieces = TIFFHasTiles(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const TIFFSizeProc size = TIFFGetSizeProc(tiff);
    if (index >= pieces || !TIFFQueryField(tiff, TAG_StripOffsets, &offsets) ||
        !TIFFQueryField(tiff, TAG_StripByteCounts, &counts) || offsets == nullptr || counts == nullptr ||
        size == nullptr)
        return false;
    return pieceLiesInFile(offsets[index], counts[index], size(TIFFClientData(tiff)), piece, noun);
}

} // namespace

std::vector<uint8_t> storedPiece(TIFFHandle* tiff, uint32_t index) {
    std::vector<uint8_t> bytes;
    const bool tiled = TIFFHasTiles(tiff);
    // A probe says nothing of a piece outside the file: the reader that
    // reads the piece says what is wrong with it, once.
    if (!storedIndexLiesInFile(tiff, index, nullptr, nullptr)) return bytes;
    const int64_t length = TIFFStoredSizeInFile(tiff, index);
    if (length <= 0 || length > INT32_MAX) return bytes;
    try {
        bytes.resize(size_t(length));
    } catch (const std::bad_alloc&) {
        return bytes;
    }
    const int64_t n = tiled ? TIFFReadRawTile(tiff, index, bytes.data(), length)
                            : TIFFReadRawStrip(tiff, index, bytes.data(), length);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
}

namespace {

// The frame header of the first tile (or strip) of the current directory;
// not parsed when there is none.
JpegStreamParser firstJpegFrame(TIFFHandle* tiff) {
    JpegStreamParser parser;
    const std::vector<uint8_t> bytes = storedPiece(tiff, 0);
    if (!bytes.empty()) parser.readFrameHeader(bytes.data(), uint32_t(bytes.size()));
    return parser;
}

} // namespace

int vq_TIFFFileInfo::jpegTileSubsampling(TIFFHandle* tiff) {
    const JpegStreamParser parser = firstJpegFrame(tiff);
    return parser.parsed ? parser.getSubsampling() : 5;
}

bool vq_TIFFFileInfo::refusesGreyJpegTiles() const {
    // The library gives SamplesPerPixel 1 when the tag is missing.
    return tiled && compression == 7 && refuseGreyJpegTiles(samplesPerPixel, 0);
}

bool refuseGreyJpegTiles(int samplesPerPixel, int frameComponents) {
    if (samplesPerPixel != 1 && (samplesPerPixel != 0 || frameComponents != 1)) return false;
    reportReaderMessage("The file holds grey (one-component) JPEG tiles, which cannot be converted\n");
    return true;
}

bool jpegFrameHoldsTheTags(const JpegTileFrame& frame, const vq_TIFFFileInfo& info, const char* piece) {
    return jpegFrameHoldsTheTags(frame, info.samplesPerPixel, info.separatePlanes, piece);
}

bool jpegFrameHoldsTheTags(const JpegTileFrame& frame, int samplesPerPixel, bool separatePlanes, const char* piece) {
    const bool planes = separatePlanes && samplesPerPixel > 1;
    const int expected = planes ? 1 : samplesPerPixel;
    if (frame.components == 0 || frame.components == expected) return true;
    if (frame.components == 1)
        reportReaderMessageOnce("%s is grey (one-component), where the file's tags give %d samples per pixel: it "
                                "cannot be converted\n",
                                piece, expected);
    else
        reportReaderMessageOnce("%s holds %d components, where the file's tags give %s: it cannot be converted\n",
                                piece, frame.components,
                                planes           ? "one sample per plane"
                                : expected == 1 ? "one sample per pixel"
                                                : (std::to_string(expected) + " samples per pixel").c_str());
    return false;
}

bool jpegCodingHoldsTheTags(const JpegTileFrame& frame, const vq_TIFFFileInfo& info, const char* piece) {
    // Photometric YCbCr says how three components are coded.
    if (info.photometric != 6 || frame.coding != 4) return true;
    reportReaderMessageOnce("%s is coded as RGB, where the file's tags say YCbCr: it cannot be converted\n", piece);
    return false;
}

bool vq_TIFFFileInfo::refusesItsSamples(bool jpegDecoded) const {
    const bool deliverable = jpegDecoded ? photometric != 0 : pixelFormat >= 0 && pixelFormat != 3;
    if (deliverable) return false;
    reportReaderMessage("TIFF samples (photometric %d, %d per pixel of %d bits) are not supported\n", int(photometric),
                        int(samplesPerPixel), int(bitsPerSample));
    return true;
}

bool storedTileFits(uint64_t offset, uint64_t count, uint64_t fileSize) {
    return pieceLiesInFile(offset, count, fileSize, nullptr, nullptr);
}

bool storedTileLiesInFile(uint64_t offset, uint64_t count, uint64_t fileSize, int x, int y, int level, int plane) {
    char tile[96];
    if (plane < 0)
        std::snprintf(tile, sizeof tile, "Tile x:%d y:%d on level %d", x, y, level);
    else
        std::snprintf(tile, sizeof tile, "Tile x:%d y:%d on level %d (plane %d)", x, y, level, plane);
    return pieceLiesInFile(offset, count, fileSize, tile, "tile");
}

std::string tiffStripName(TIFFHandle* tiff, uint32_t index) {
    // The file numbers the strips of separate planes plane after plane; a
    // user counts them within their plane, as the picture's rows go.
    const uint16_t planes = planeCount(tiff);
    const uint32_t perPlane = planes > 1 ? TIFFNumberOfStrips(tiff) / planes : 0;
    if (perPlane == 0) return "strip " + std::to_string(index);
    return "strip " + std::to_string(index % perPlane) + " of plane " + std::to_string(index / perPlane);
}

bool storedStripLiesInFile(TIFFHandle* tiff, uint32_t index) {
    std::string strip = tiffStripName(tiff, index);
    strip[0] = 'S';
    return storedIndexLiesInFile(tiff, index, strip.c_str(), "strip");
}

void reportMissingJpegTables(const uint8_t* data, uint32_t length, const char* piece) {
    JpegStreamParser parser;
    parser.source = const_cast<uint8_t*>(data);
    parser.sourceLength = length;
    parser.parse(false);
    if (parser.dqtBytes.empty() || parser.dhtBytes.empty())
        reportReaderMessage("%s holds no tables of its own, and the file keeps no JPEGTables\n", piece);
}

int vq_TIFFFileInfo::codestreamSubsampling(TIFFHandle* tiff) {
    // JPEG 2000 tiles carry their chroma sampling in the SIZ segment that
    // begins each code-stream: the first tile of the first directory speaks
    // for the file, and only the segment's bytes are read.
    if (TIFFNumberOfTiles(tiff) == 0) return 5;
    uint8_t start[kJ2KSizPrefixLength];
    const int64_t n = TIFFReadRawTile(tiff, 0, start, kJ2KSizPrefixLength);
    return n > 0 ? J2KTileSubsampling(start, int32_t(n)) : 5;
}

void vq_TIFFFileInfo::printReport(FILE* out) {
    if (!valid || out == nullptr) return;
    if (bigTIFF) std::fprintf(out, "BigTIFF format\n");
    std::fprintf(out, "Image size is %d x %d pixels\n", levelSizes[0].first, levelSizes[0].second);
    switch (pixelFormat) {
    case 3: std::fprintf(out, "YCbCr format\n"); break;
    case 4: std::fprintf(out, "24-bit RGB format\n"); break;
    case 5: std::fprintf(out, "32-bit RGBA format\n"); break;
    case 6: std::fprintf(out, "8-bit single channel format\n"); break;
    case 11: std::fprintf(out, "16-bit single channel format\n"); break;
    case 12: std::fprintf(out, "48-bit RGB format\n"); break;
    default: break;
    }
    std::fprintf(out, "%d samples per pixel\n", samplesPerPixel);
    std::fprintf(out, "%d bits per sample\n", bitsPerSample);
    if (rowsPerStrip != 0) std::fprintf(out, "%d rows per strip\n", rowsPerStrip);
    if (separatePlanes) std::fprintf(out, "%d separate planes\n", samplesPerPixel);
    switch (compression) {
    case -1: std::fprintf(out, "Compression method not specified\n"); break;
    case 1: std::fprintf(out, "Image is uncompressed\n"); break;
    case 2: case 3: case 4: std::fprintf(out, "CCITT compression\n"); break;
    case 5: std::fprintf(out, "LZW compression\n"); break;
    case 7:
        std::fprintf(out, "JPEG compression\n");
        switch (subsampling) {
        case 1: std::fprintf(out, "4:4:4 subsampling\n"); break;
        case 2: std::fprintf(out, "4:2:2 subsampling (2:1 horizontal scaling)\n"); break;
        case 3: std::fprintf(out, "4:2:2 (rotated) subsampling (2:1 vertical scaling)\n"); break;
        case 4: std::fprintf(out, "4:1:1 subsampling (2:1 horizontal and vertical scaling)\n"); break;
        default: break;
        }
        break;
    case 8: case 32946: std::fprintf(out, "Deflate compression\n"); break;
    case 32773: std::fprintf(out, "PACKBITS compression\n"); break;
    case 33003: std::fprintf(out, "JPEG2000 (Aperio) compression\n"); break;
    case 34712: std::fprintf(out, "JPEG2000 (LeadTools) compression\n"); break;
    default: std::fprintf(out, "Compression method %d not recognized\n", compression); break;
    }
}

namespace {

// Whether strip or tile `index` can decode to `needed` bytes.
bool storedCanHold(TIFFHandle* tiff, uint32_t index, int64_t needed) {
    const int64_t bound = TIFFDecodedSizeBound(tiff, index);
    if (bound >= needed) return true;
    if (bound >= 0)
        reportReaderMessage("TIFF %s of %lld stored bytes cannot decode to the %lld bytes it holds\n",
                            (TIFFHasTiles(tiff) ? "tile " + std::to_string(index) : tiffStripName(tiff, index)).c_str(),
                            static_cast<long long>(TIFFStoredSizeInFile(tiff, index)), static_cast<long long>(needed));
    return false;
}

} // namespace

bool tiffStripsCanHoldRows(TIFFHandle* tiff, uint32_t first, uint32_t count) {
    uint32_t height = 0, rowsPerStrip = 0;
    if (tiff == nullptr || !TIFFQueryField(tiff, TAG_ImageLength, &height)) return false;
    if (!TIFFQueryField(tiff, TAG_RowsPerStrip, &rowsPerStrip) || rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;
    const int64_t rowBytes = TIFFScanlineSize(tiff);
    if (rowBytes <= 0) return false;
    const uint64_t end = std::min<uint64_t>(uint64_t(first) + count, height);
    const uint16_t planes = planeCount(tiff);
    for (uint16_t plane = 0; plane < planes; ++plane)
        for (uint64_t row = first; row < end;) {
            const uint64_t stripStart = row / rowsPerStrip * rowsPerStrip;
            const uint64_t stripEnd = std::min<uint64_t>(stripStart + rowsPerStrip, height);
            const uint32_t strip = TIFFStripOfRow(tiff, uint32_t(row), plane);
            if (!storedStripLiesInFile(tiff, strip) ||
                !storedCanHold(tiff, strip, int64_t(stripEnd - stripStart) * rowBytes))
                return false;
            row = stripEnd;
        }
    return true;
}

bool tiffTileCanHoldPixels(TIFFHandle* tiff, uint32_t x, uint32_t y) {
    if (tiff == nullptr) return false;
    const int64_t tileBytes = TIFFWholeTileSize(tiff);
    if (tileBytes <= 0) return false;
    const uint16_t planes = planeCount(tiff);
    for (uint16_t plane = 0; plane < planes; ++plane)
        if (!storedCanHold(tiff, TIFFTileOfPixel(tiff, x, y, 0, plane), tileBytes)) return false;
    return true;
}

bool interleavePlanes(imageContainer* dst, std::vector<vq_ptr<imageContainer>>& planes, int width, int height) {
    const int channels = dst->getChannels();
    if ((channels != 3 && channels != 4) || int(planes.size()) < channels) return false;
    // The primitive steps through every plane alike: planes of other steps
    // (one cut from a wider frame) are first copied to one packed layout.
    for (int i = 1; i < channels; ++i) {
        if (planes[size_t(i)]->getStep() == planes[0]->getStep()) continue;
        for (int k = 0; k < channels; ++k) {
            vq_ptr<imageContainer> packed;
            if (!createImageContainer(packed.put()) || !packed->create(6, width, height, true)) return false;
            uint8_t* d = nullptr;
            int32_t step = 0;
            packed->lockPixels(&d, &step);
            const bool copied = planes[size_t(k)]->copyDataTo(d, 0, height, width, step);
            packed->unlockPixels();
            if (!copied) return false;
            planes[size_t(k)] = packed;
        }
        break;
    }
    const uint8_t* p[4] = {};
    int32_t planeStep = 0;
    for (int i = 0; i < channels; ++i) planes[i]->lockPixelsConst(&p[i], &planeStep);
    uint8_t* d = nullptr;
    int32_t step = 0;
    dst->lockPixels(&d, &step);
    const PrimSize size{width, height};
    if (channels == 3)
        copyPlanesToPixels8uC3(p, planeStep, d, step, size);
    else
        copyPlanesToPixels8uC4(p, planeStep, d, step, size);
    dst->unlockPixels();
    for (int i = 0; i < channels; ++i) planes[i]->unlockPixels();
    return true;
}

bool convertForDelivery(imageContainer* c, int format) {
    if (c == nullptr) return false;
    if (c->getFormat() != 5 || (format != 4 && format != 1)) return c->convertTo(format);
    const int w = c->getWidth(), h = c->getHeight();
    vq_ptr<imageContainer> planes[4], rgb;
    const uint8_t* src = nullptr;
    int32_t srcStep = 0;
    for (auto& p : planes)
        if (!createImageContainer(p.put()) || !p->create(6, w, h, true)) return false;
    if (!createImageContainer(rgb.put()) || !rgb->create(4, w, h, true)) return false;
    uint8_t* dst[4] = {};
    int32_t planeStep = 0;
    for (int i = 0; i < 4; ++i) planes[i]->lockPixels(&dst[i], &planeStep);
    c->lockPixelsConst(&src, &srcStep);
    const PrimSize size{w, h};
    copyPixelsToPlanes8uC4(src, srcStep, dst, planeStep, size);
    c->unlockPixels();
    uint8_t* out = nullptr;
    int32_t outStep = 0;
    rgb->lockPixels(&out, &outStep);
    const uint8_t* const three[3] = {dst[0], dst[1], dst[2]};
    copyPlanesToPixels8uC3(three, planeStep, out, outStep, size);
    rgb->unlockPixels();
    for (auto& p : planes) p->unlockPixels();
    return c->cloneFrom(rgb.get(), true) && c->convertTo(format);
}
