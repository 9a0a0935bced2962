/*
 * Builds a TIFF slide file from pyramid tiles or image strips, plus optional thumbnail, label and
 * macro pages. Levels are declared first; the first tile, strip, label or macro image then makes
 * ensureStarted write the header and the base directory. Tiles are checked against their level's
 * directory under fileLock_, made into a job and submitted after the lock is released, while the
 * pages' strips are queued through writeInOrder. The directories start with zeroed offset and
 * length tables that fill up as data is written. Finishing stops the encoder threads, chooses
 * classic or BigTIFF by the total size and writes the header and the directory chain again with
 * the collected values.
 */
#include "outputs/slide/svs_saver.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/vq_global.h"
#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/encoder/native_tile_encoder.h"
#include "j2k/openjpeg/ojpeg_tile_encoder.h"
#include "jpeg/jpeg_saver.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "outputs/slide/jpeg_tables_builder.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "primitives/core/copy.h"
#include "primitives/resample/resize_gen.h"
#include "readers/tiff/lzw_decoder.h"

namespace {

// Strip height of the thumbnail, label and macro pages. fillDirectory sizes the offset and length
// tables by it and writeStrips cuts the image by it, so the two have to share this value.
constexpr int kStripRows = 16;
const char* const kCreator = "Created by Velquist Services";

bool isYCbCrCode(int colourSpace) { return colourSpace == 3; }

// Whether the Huffman tables a stream defines are the standard ones that the
// tile encoder writes (every table the stream has equals the standard table
// of its slot).
bool hasStandardHuffmanTables(const JpegStreamParser& source) {
    // Parsed once, on the first call, and shared by all later ones.
    static const JpegStreamParser standard = [] {
        JpegStreamParser p;
        // Static as well, because the parser keeps a pointer into these bytes for as long as it is
        // used.
        static JpegTablesBuilder tables;
        tables.build(75, 3);
        p.source = tables.bytes.data();
        p.sourceLength = static_cast<uint32_t>(tables.bytes.size());
        p.parse(false);
        return p;
    }();
    // A slot the stream leaves empty is skipped, so a stream without any Huffman table counts as
    // standard.
    for (int i = 0; i < 4; ++i) {
        if (!source.dcTables[i].empty() && source.dcTables[i] != standard.dcTables[i]) return false;
        if (!source.acTables[i].empty() && source.acTables[i] != standard.acTables[i]) return false;
    }
    return true;
}

// The kinds of JPEG 2000 tile a level holds, as a code-stream's main header
// tells them: three 8-bit components of Y, Cb and Cr, chroma halved across,
// without a component transform (4:2:2); or three full-size 8-bit components
// through the reversible component transform and the 5/3 wavelet, which
// decode to R, G and B exactly (lossless RGB). Anything else is neither.
enum class J2KTileKind { other, ycbcr422, rgbLossless };

// Reads the main header and stops there, so no pixel is decoded and nothing is said about the
// state of the tile data behind it.
J2KTileKind j2kTileKind(const uint8_t* data, int32_t length) {
    if (data == nullptr || length <= 0) return J2KTileKind::other;
    try {
        MemoryBoundedInputBE input;
        input.Attach(data, uint64_t(length));
        DJP2Codestream<MemoryBoundedInputBE> cs;
        cs.AttachInput(&input);
        cs.ReadMainHeader();
        const DJP2MainHeader& h = cs.MainHeader();
        if (h.componentCount != 3) return J2KTileKind::other;
        bool full = true, reversible = true;
        for (uint32_t c = 0; c < 3; ++c) {
            // The depth byte holds the bits minus one, with the sign in its top bit: 7 is unsigned
            // 8 bits.
            if (h.ssiz[c] != 7) return J2KTileKind::other;
            full = full && h.sampling[c] == IntPair(1, 1);
            reversible = reversible && h.Style(c).transform == 1;
        }
        // Sampling (2, 1) is half the columns and all the rows. The wavelet plays no part in this
        // case, so lossy and reversible 4:2:2 tiles both pass.
        if (h.cod.mct == 0 && h.sampling[0] == IntPair(1, 1) && h.sampling[1] == IntPair(2, 1) &&
            h.sampling[2] == IntPair(2, 1))
            return J2KTileKind::ycbcr422;
        // With the 9/7 wavelet the same transform flag means the irreversible colour transform, so
        // the flag proves lossless RGB only together with 5/3 on all three components.
        if (h.cod.mct == 1 && full && reversible) return J2KTileKind::rgbLossless;
    } catch (...) {
        // A main header the codec rejects is of no kind a level holds.
    }
    return J2KTileKind::other;
}

} // namespace

using namespace slide_ifd;

bool createSvsSaver(vq_stream* stream, vq_svs_saver_base** out) {
    if (stream == nullptr || out == nullptr) return false;
    // A failed allocation gives null here and not an exception. On each failure *out is left as it
    // was; on success it carries the reference added below.
    auto* saver = new (std::nothrow) vq_svs_saver(stream);
    if (saver == nullptr) return false;
    saver->addRef();
    *out = saver;
    return true;
}

// The threshold is the file size in bytes from which on completeFile turns the file into BigTIFF.
vq_svs_saver::vq_svs_saver(vq_stream* stream, uint64_t bigTiffThreshold) : bigTiffThreshold_(bigTiffThreshold) {
    stream_.setStream(stream);
    // The JPEG 2000 codec choice holds for the saver's life: 0 the built-in
    // encoder, 1 and 2 the OpenJPEG-based one.
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    // Without global settings the built-in encoder is taken. A choice outside 0 to 2 leaves the
    // member at its initial value.
    const int choice = settings != nullptr ? settings->getJ2KDecoder() : 0;
    if (choice == 0) j2kEncoderChoice_ = 0;
    else if (choice == 1 || choice == 2) j2kEncoderChoice_ = 2;
}

vq_svs_saver::~vq_svs_saver() {
    // A saver released without finish or abort still lets no thread outlive it.
    stopEncoderThreads(true);
}

IntPair vq_svs_saver::thumbnailSize(IntPair source) {
    // Fits the source into 1024 x 768 with its aspect ratio kept and the other side rounded down;
    // a source that fits already is returned unchanged, not enlarged. For example 40000 x 20000
    // gives 1024 x 512, while 20000 x 40000 would be 2048 rows high at width 1024 and so becomes
    // 384 x 768.
    const double w = source.first, h = source.second;
    if (w > 1024) {
        const double c = h * 1024 / w;
        return c <= 768 ? IntPair(1024, int(std::floor(c))) : IntPair(int(std::floor(w * 768 / h)), 768);
    }
    if (h > 768) {
        const double c = w * 768 / h;
        return c <= 1024 ? IntPair(int(std::floor(c)), 768) : IntPair(1024, int(std::floor(h * 1024 / w)));
    }
    return source;
}

// ---------------------------------------------------------------------------
// Directories

void vq_svs_saver::fillDirectory(vq_svs_ifdDir& dir, IntPair size, int quality, int kind) {
    // Offsets and lengths are not known yet, so their entries are added here as zeros in their
    // final count: the directory's room in the file is reserved when it is first written, and
    // later steps only replace values. Pixel format, colour space and table source have to be set
    // on the directory before this call, since the entries are derived from them.
    const int w = size.first, h = size.second;
    const int format = dir.getPixelFormat();
    // NewSubfileType. Pyramid levels, the smaller ones too, get 0; thumbnail and label get 1 for a
    // reduced image; the macro's 9 keeps it apart from the label.
    addLong(dir, 254, kind == kindLevel ? 0u : kind == kindMacro ? 9u : 1u);
    addLong(dir, 256, static_cast<uint32_t>(w));
    addLong(dir, 257, static_cast<uint32_t>(h));
    addBitsPerSample(dir, format);
    // JPEG 2000 levels name their components by the compression, as Aperio
    // files do: 33003 Y, Cb and Cr, 33005 R, G and B.
    const bool rgbJ2K = kind == kindLevel && rgbJ2KTiles();
    // Thumbnail, label and macro are JPEG (7) whatever the levels are compressed with.
    addShorts(dir, 259, {static_cast<uint16_t>(kind != kindLevel ? 7 : rgbJ2K ? 33005 : compression_)});

    // PhotometricInterpretation: 6 is YCbCr, 2 RGB and 1 gray with black as zero. Levels that are
    // neither JPEG nor JPEG 2000 take it from the pixel format; if no case fits, the entry is
    // added without a value.
    int photometric = -1;
    if (kind != kindLevel) photometric = isYCbCrCode(dir.getColourSpace()) ? 6 : 2;
    else if (compression_ == 7) photometric = isYCbCrCode(colourSpace_) ? 6 : 2;
    else if (compression_ == 33003) photometric = rgbJ2K ? 2 : 6;
    else if (format == vq_fmtRGB24 || format == vq_fmtRGB48) photometric = 2;
    else if (format == vq_fmtGray8 || format == vq_fmtGray16) photometric = 1;
    {
        vq_svs_ifdItem item(262, svsTypeShort);
        if (photometric >= 0) item.appendShort(static_cast<uint16_t>(photometric));
        dir.addItem(item);
    }

    // Layout: strips of a strip image, tiles of a level, 16-row strips (or
    // one strip of a ready JPEG) for thumbnail, label and macro.
    int64_t strips = 0;
    int rowsPerStrip = 0;
    if (stripMode_ && kind == kindLevel) {
        rowsPerStrip = rowsPerStrip_;
        // Without a positive row count the tables stay empty, and addStrip refuses strips of such
        // an image.
        strips = rowsPerStrip > 0 ? (int64_t(h) + rowsPerStrip - 1) / rowsPerStrip : 0;
    } else if (kind != kindLevel) {
        // Among these pages only addRawThumbnail attaches a table source. Its JPEG is stored
        // whole, so a single strip spans the full height.
        if (dir.getTableSource() != nullptr) {
            rowsPerStrip = h;
            strips = 1;
        } else {
            rowsPerStrip = kStripRows;
            // Rounded up to count a shorter last strip: 100 rows give (100 + 15) / 16 = 7 strips,
            // the last one with 4 rows.
            strips = (int64_t(h) + kStripRows - 1) / kStripRows;
        }
    }
    const bool stripLayout = kind != kindLevel || stripMode_;
    // Offsets are kept in 8 bytes because the file may grow past 4 GiB; the length of a single
    // strip or tile is kept in 4.
    if (stripLayout) addZeros(dir, 273, svsTypeLong8, strips);
    addShorts(dir, 274, {1});
    addSamplesPerPixel(dir, format);
    if (stripLayout) {
        addShorts(dir, 278, {static_cast<uint16_t>(rowsPerStrip)});
        addZeros(dir, 279, svsTypeLong, strips);
    }
    addShorts(dir, 284, {1});
    // Predictor 2 tells readers to undo the horizontal differencing that addStrip applies before
    // the LZW coding.
    if (stripMode_ && kind == kindLevel && compression_ == 5) addShorts(dir, 317, {2});
    if (kind == kindLevel && !stripMode_) {
        // Rounded up, so edge tiles may reach past the image: 1000 x 600 pixels with tiles of 256
        // give a grid of 4 x 3 and tables of 12 values. prepareTileJob later leaves out tiles
        // beyond this grid.
        const int across = (w + tileSize_ - 1) / tileSize_, down = (h + tileSize_ - 1) / tileSize_;
        dir.setGrid(IntPair(across, down));
        dir.setImageSize(size);
        // This flag tells a level from a thumbnail page that carries the same level number;
        // levelDirectory and thumbnailDirectory both depend on it.
        dir.setTiled(true);
        addShorts(dir, 322, {static_cast<uint16_t>(tileSize_)});
        addShorts(dir, 323, {static_cast<uint16_t>(tileSize_)});
        addZeros(dir, 324, svsTypeLong8, int64_t(across) * down);
        addZeros(dir, 325, svsTypeLong, int64_t(across) * down);
    } else {
        dir.setTiled(false);
    }

    if (compression_ == 7 || kind != kindLevel) {
        // A subsampling code, where 5 means that no entry 530 is written. The 1 for label and
        // macro and the 4 for a thumbnail built here have to agree with the codes that
        // addLabelOrMacro and writeThumbnail give their encoders. Only a ready thumbnail keeps the
        // code read from its own stream.
        int x = dir.getTableSource() != nullptr ? dir.getParser().getSubsampling() : 5;
        if (kind == kindLabel || kind == kindMacro) x = 1;
        else if (kind == kindThumbnail && dir.getTableSource() == nullptr) x = 4;
        // A level's tiles are all coded, or passed through, at the tile
        // subsampling; an RGB level has none (TIFF defines the tag for YCbCr
        // only), whatever the tiles of its table source were.
        if (kind == kindLevel) x = isYCbCrCode(colourSpace_) ? tileSubsampling() : 5;
        if (x != 5) {
            const auto pair = subsamplingPair(x);
            addShorts(dir, 530, {pair.first, pair.second});
        }
    } else if (compression_ == 33003 && !rgbJ2K) {
        // YCbCr tiles with chroma halved across; without the entry TIFF
        // would have it halved both ways.
        addShorts(dir, 530, {2, 1});
    }

    std::string text = kCreator;
    char buffer[64];
    if (kind == kindLabel || kind == kindMacro) {
        // The page's name and size replace the creator text, and the JPEG quality is appended
        // below: a 600 x 400 label at quality 80 reads "label 600x400 JPEG Q=80".
        std::snprintf(buffer, sizeof buffer, "%s %dx%d", kind == kindLabel ? "label" : "macro", w, h);
        text = buffer;
    }
    if (compression_ == 7 || kind != kindLevel) {
        // JPEGTables is present already when attachJpegTables took it from a sample tile. It has
        // to stay, because tiles passed through raw are stored without tables of their own and are
        // decoded with these.
        if (dir.findItem(347).isValid()) {
            text += " JPEG quality from source tiles";
        } else {
            // The level encoders and the label and macro encoder leave their tables out, so the
            // tables built here must be for the same quality and colour space as the tiles or
            // strips are encoded with.
            JpegTablesBuilder tables;
            tables.build(quality, dir.getColourSpace());
            vq_svs_ifdItem item(347, svsTypeUndefined);
            item.appendBytes(tables.bytes.data(), static_cast<int32_t>(tables.bytes.size()));
            dir.addItem(item);
            std::snprintf(buffer, sizeof buffer, " JPEG Q=%d", quality);
            text += buffer;
        }
    } else if (compression_ == 33003 && rgbJ2K) {
        text += " J2K/MIL RGB lossless";
    } else if (compression_ == 33003) {
        std::snprintf(buffer, sizeof buffer, " J2K/MIL Q=%d", quality);
        text += buffer;
    }
    vq_svs_ifdItem desc(270, svsTypeAscii);
    desc.setString(text.c_str(), false);
    dir.addItem(desc);
}

void vq_svs_saver::setBaseLevel(IntPair size, int level, int quality, vq_raw_tile* sample) {
    // Records the settings without filling the directory; ensureStarted does that from baseSize_
    // and the stored quality when the file is begun.
    baseSize_ = size;
    baseDirectory_.setGrid(IntPair((size.first + tileSize_ - 1) / tileSize_, (size.second + tileSize_ - 1) / tileSize_));
    baseDirectory_.setLevel(level);
    baseDirectory_.attachJpegTables(sample);
    baseDirectory_.setQuality(quality);
    baseDirectory_.setColourSpace(colourSpace_);
}

void vq_svs_saver::addLevel(int level, IntPair size, int quality, vq_raw_tile* sample) {
    // Unlike the base level, this directory is filled at once, so tile size, compression and
    // colour settings have to be final before the call. The list never moves its elements, which
    // keeps the directory pointers held by queued jobs valid while more are added.
    directories_.emplace_back();
    vq_svs_ifdDir& dir = directories_.back();
    dir.setLevel(level);
    dir.attachJpegTables(sample);
    dir.setQuality(quality);
    dir.setColourSpace(3);
    fillDirectory(dir, size, quality, kindLevel);
}

void vq_svs_saver::beginStripImage(IntPair size, int pixelFormat, int rowsPerStrip) {
    // The mode, the rows per strip and the pixel format are set ahead of fillDirectory because it
    // lays out the entries by them. ensureStarted does not fill the directory again in strip mode.
    stripMode_ = true;
    baseSize_ = size;
    rowsPerStrip_ = rowsPerStrip;
    pixelFormat_ = pixelFormat;
    baseDirectory_.setLevel(0);
    baseDirectory_.setTiled(false);
    baseDirectory_.setPixelFormat(pixelFormat);
    fillDirectory(baseDirectory_, size, 0, kindLevel);
}

vq_svs_ifdDir* vq_svs_saver::levelDirectory(int level) {
    // Strip images have no level that takes tiles, so the base directory is passed over in that
    // mode. An undeclared level gives null, which callers treat as a tile to leave out.
    if (baseDirectory_.getLevel() == level && !stripMode_) return &baseDirectory_;
    for (auto& d : directories_)
        if (d.getLevel() == level && d.isTiledImage()) return &d;
    return nullptr;
}

bool vq_svs_saver::rawTablesMatch(int level, vq_raw_tile* tile) {
    // Lets a caller learn beforehand whether a JPEG tile can be passed through unchanged. An
    // undeclared level or another compression counts as a match, since tables decide nothing
    // there.
    vq::platform::ScopedLock lock(fileLock_);
    vq_svs_ifdDir* dir = levelDirectory(level);
    return dir == nullptr || compression_ != 7 || dir->tablesMatch(tile);
}

bool vq_svs_saver::rawJ2KTileFits(vq_raw_tile* tile) const {
    if (tile == nullptr) return false;
    const J2KTileKind kind = j2kTileKind(tile->getData(), tile->getDataLength());
    // The tile must be of the kind the directories declare, lossless RGB for 33005 and 4:2:2 for
    // 33003, because readers take the meaning of the components from that compression code.
    return kind == (rgbJ2KTiles() ? J2KTileKind::rgbLossless : J2KTileKind::ycbcr422);
}

vq_svs_ifdDir* vq_svs_saver::thumbnailDirectory() {
    for (auto& d : directories_)
        if (d.getLevel() == thumbnailLevel_ && !d.isTiledImage()) return &d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Start of the file

bool vq_svs_saver::ensureStarted() {
    // A placed base directory is the sign that the file has been started. Callers hold fileLock_,
    // so two threads with a first tile each cannot both write the start.
    if (baseDirectory_.isPlaced()) return true;
    if (!stripMode_) fillDirectory(baseDirectory_, baseSize_, baseDirectory_.getQuality(), kindLevel);
    if (!description_.empty()) {
        // The text is replaced before the directory is written, because its length decides how
        // much room is reserved for it.
        if (vq_svs_ifdItem* desc = baseDirectory_.findItemForEdit(270)) desc->setString(description_.c_str(), false);
    }
    header_.setBigTIFF(false);
    // The directory goes to the end of the file, straight after the header on a new one. Its
    // tables are still zero; this write gives it the place where completeFile writes it again.
    if (!stream_.writeHeader(header_) || stream_.seek(0, 2) != 0 || !baseDirectory_.writeDirectory(&stream_)) {
        std::fputs("Failed to write header and directories\n", stderr);
        return false;
    }
    // Encoding starts only after the header and base directory have their place, so no tile can be
    // written in front of them. Strip images need no encoder thread, as addStrip writes them
    // itself.
    resetThreadsStarted();
    if (!stripMode_) startEncoderThread();
    return true;
}

// ---------------------------------------------------------------------------
// Tiles of the pyramid levels

int vq_svs_saver::prepareTileJob(int x, int y, int level, vq_svstile_saver& job, bool forRaw, vq_raw_tile* raw) {
    // Gives 1 when the job is ready, 0 when the tile is left out without an error and -1 when a
    // raw tile is refused; the callers turn 0 into true and -1 into false. It reads and changes
    // shared state, so fileLock_ has to be held.
    vq_svs_ifdDir* dir = levelDirectory(level);
    // A tile past the level's grid is left out like one of an undeclared
    // level: the halving hands one over when a level ends one pixel into a
    // pair of tiles, and it shows nothing of the smaller level.
    if (dir == nullptr || !dir->holdsTile(x, y)) return 0;
    // A raw tile loses its own tables when it is stored, so one made with other tables than the
    // level's would decode to wrong pixels.
    if (forRaw && compression_ == 7 && !dir->tablesMatch(raw)) return -1;
    if (forRaw && compression_ == 33003 && !rawJ2KTileFits(raw)) return -1;
    job.position = IntPair(x, y);
    job.directory = dir;
    job.fileStream = &stream_;
    // Noted when the tile is accepted, not when it is written. completeFile does not complete a
    // file for which this was never set.
    imageDataAdded_ = true;
    if (!forRaw) {
        job.quality = dir->getQuality();
        job.tableSource = dir->getTableSource();
        // Tables taken from a sample may include Huffman tables other than those the tile encoder
        // codes with. Such a tile cannot rely on the directory's JPEGTables, so a complete stream
        // is asked for.
        job.completeStream = job.tableSource != nullptr && !hasStandardHuffmanTables(dir->getParser());
        job.subsampling = tileSubsampling();
        job.colourSpace = colourSpace_;
    }
    return 1;
}

bool vq_svs_saver::addTile(int x, int y, int level, imageContainer* tile) {
    if (tile == nullptr) {
        std::fprintf(stderr, "Adding tile %d,%d - NULL container\n", x, y);
        return false;
    }
    if (tile->getFormat() != vq_fmtRGB24) {
        std::fputs("Unable to use tile. Not in RGB24 format\n", stderr);
        return false;
    }
    vq_svstile_saver job;
    {
        // The lock covers the file's start, the thumbnail and the directory lookup. Padding and
        // submitting come after it, so that copying pixels does not hold up other threads.
        vq::platform::ScopedLock lock(fileLock_);
        if (!ensureStarted()) return false;
        // The thumbnail takes its pixels before the grid check and before any encoding; if that
        // fails, the whole call fails.
        if (level == thumbnailLevel_ && !takeThumbnailTile(x, y, tile)) return false;
        const int r = prepareTileJob(x, y, level, job, false, nullptr);
        if (r <= 0) return r == 0;
        if (tile->getWidth() > tileSize_ || tile->getHeight() > tileSize_) {
            std::fputs("Trying to add tile which is larger than specified tile size\n", stderr);
            return false;
        }
    }
    return setPaddedContainer(job, tile, tileSize_) && submit(job);
}

bool vq_svs_saver::addTileYCbCr(int x, int y, int level, imageContainer* yPlane, imageContainer* cbPlane,
                                imageContainer* crPlane, int subsampling) {
    if (yPlane == nullptr || cbPlane == nullptr || crPlane == nullptr) return false;
    vq_svstile_saver job;
    {
        vq::platform::ScopedLock lock(fileLock_);
        if (!ensureStarted()) return false;
        if (level == thumbnailLevel_) {
            // The thumbnail is assembled in RGB, so the planes are converted first, and only for
            // tiles of its source level.
            vq_ptr<imageContainer> rgb =
                imageTileRgb(thumbnailSourceSize_, x, y, tileSize_, yPlane, cbPlane, crPlane, subsampling);
            if (rgb == nullptr || !takeThumbnailTile(x, y, rgb.get())) return false;
        }
        const int r = prepareTileJob(x, y, level, job, false, nullptr);
        if (r <= 0) return r == 0;
        if (yPlane->getWidth() > tileSize_ || yPlane->getHeight() > tileSize_) {
            std::fputs("Trying to add tile which is larger than specified tile size\n", stderr);
            return false;
        }
    }
    // Both the subsampling of the given planes and that of the level are passed on, since the two
    // may differ.
    return setPaddedPlanes(job, yPlane, cbPlane, crPlane, subsampling, tileSubsampling(), tileSize_) && submit(job);
}

bool vq_svs_saver::addRawTile(int x, int y, int level, vq_raw_tile* tile) {
    // Label and macro arrive here with their kind in place of a level. They are decoded and
    // encoded anew as strips, not stored as they come.
    if (level == kindLabel || level == kindMacro) return addLabelOrMacro(level, tile);
    if (tile == nullptr) return false;
    vq_svstile_saver job;
    {
        vq::platform::ScopedLock lock(fileLock_);
        if (!ensureStarted()) return false;
        if (level == thumbnailLevel_) {
            // The thumbnail takes the pixels of JPEG and JPEG 2000 tiles alike.
            auto rgb = decodeRawTile(tile);
            if (rgb == nullptr || !takeThumbnailTile(x, y, rgb.get())) return false;
        }
        const int r = prepareTileJob(x, y, level, job, true, tile);
        if (r <= 0) return r == 0;
    }
    vq_ptr<vq_raw_tile> stored;
    if (compression_ == 7) {
        // The level's JPEGTables replace the tile's own table segments.
        if (!job.directory->makeAbbreviatedTile(tile, stored)) return false;
    } else if (!tile->clone(stored) || stored == nullptr) {
        return false;
    }
    if (!job.setRawTile(stored.get())) return false;
    return submit(job);
}

// ---------------------------------------------------------------------------
// Strip images

bool vq_svs_saver::addStrip(int firstRow, imageContainer* strip) {
    // Writes the strip on the calling thread with fileLock_ held throughout; no job or encoder is
    // involved. Strips may come in any order, because each is found through its own offset and
    // length.
    if (strip == nullptr || !stripMode_) return false;
    vq::platform::ScopedLock lock(fileLock_);
    if (!ensureStarted()) return false;
    if (strip->getWidth() > baseSize_.first || strip->getHeight() > rowsPerStrip_ || rowsPerStrip_ <= 0) return false;
    if (!baseDirectory_.findItem(273).isValid() || !baseDirectory_.findItem(279).isValid()) return false;
    const int channels = strip->getChannels();
    const int bytesPerSample = strip->getBitsPerSample() / 8;
    const int rowBytes = strip->getWidth() * channels * bytesPerSample;
    if (rowBytes <= 0 || (bytesPerSample != 1 && bytesPerSample != 2)) return false;
    ContainerPixels pixels(strip);
    if (pixels.data == nullptr) return false;
    if (stream_.seek(0, 2) != 0) return false;
    // The end of the file before the write becomes the strip's offset.
    const int64_t at = stream_.tell();
    int64_t length = 0;
    const int rows = strip->getHeight();
    if (compression_ == 1) {
        // Row by row, because the container's step may be larger than the row's bytes and its
        // padding must not reach the file.
        for (int r = 0; r < rows; ++r)
            if (stream_.writeBytes(pixels.data + int64_t(r) * pixels.step, rowBytes) != rowBytes) return false;
        length = int64_t(rows) * rowBytes;
    } else if (compression_ == 5) {
        // Horizontal differencing over all samples of a row, in place, from
        // the right so that every difference uses the original neighbour.
        const int samples = strip->getWidth() * channels;
        std::vector<uint8_t> block;
        try {
            block.resize(size_t(rows) * size_t(rowBytes));
        } catch (const std::bad_alloc&) {
            return false;
        }
        // The differences replace the pixels in the container itself, so the caller must not use
        // the strip as a picture afterwards. The rows are then packed without the step's padding
        // into one block for the LZW coder.
        for (int r = 0; r < rows; ++r) {
            uint8_t* row = pixels.data + int64_t(r) * pixels.step;
            if (bytesPerSample == 1) {
                // With 3 channels the samples 10 20 30 12 21 33 become 10 20 30 2 1 3. The first
                // pixel has no left neighbour and stays as it is; differences wrap modulo 256,
                // which the reader's addition reverses.
                for (int i = samples - 1; i >= channels; --i) row[i] = uint8_t(row[i] - row[i - channels]);
            } else {
                auto* row16 = reinterpret_cast<uint16_t*>(row);
                for (int i = samples - 1; i >= channels; --i) row16[i] = uint16_t(row16[i] - row16[i - channels]);
            }
            std::memcpy(block.data() + size_t(r) * rowBytes, row, size_t(rowBytes));
        }
        LzwWorkBuffers lzw;
        if (!lzw.prepareEncode(static_cast<int64_t>(block.size())) ||
            !lzw.encode(static_cast<int64_t>(block.size()), block.data(), &length) ||
            stream_.writeBytes(lzw.data(), length) != length)
            return false;
    }
    // With 16 rows per strip, a strip that starts at row 32 fills value 2 of both tables. The
    // check above has ruled out a division by zero.
    const int64_t index = firstRow / rowsPerStrip_;
    if (!setTableValue(baseDirectory_, 273, index, static_cast<uint64_t>(at)) ||
        !setTableValue(baseDirectory_, 279, index, static_cast<uint64_t>(length)))
        return false;
    imageDataAdded_ = true;
    return true;
}

// ---------------------------------------------------------------------------
// Thumbnail, label and macro

bool vq_svs_saver::setThumbnail(int sourceLevel, IntPair sourceLevelSize, IntPair sourceTileCount, int quality) {
    thumbnailSize_ = thumbnailSize(sourceLevelSize);
    thumbnailSourceSize_ = sourceLevelSize;
    // Put in front so that the thumbnail follows directly after the base directory in the chain
    // written at the end.
    directories_.emplace_front();
    vq_svs_ifdDir& dir = directories_.front();
    dir.setQuality(quality);
    dir.setLevel(sourceLevel);
    dir.setColourSpace(3);
    fillDirectory(dir, thumbnailSize_, quality, kindThumbnail);
    thumbnailLevel_ = sourceLevel;
    // Holds the source tiles still to come: 12 positions for a level of 4 x 3 tiles. When it runs
    // empty the thumbnail is complete and gets written.
    thumbnailMissing_.clear();
    for (int y = 0; y < sourceTileCount.second; ++y)
        for (int x = 0; x < sourceTileCount.first; ++x) thumbnailMissing_.emplace(x, y);
    return true;
}

bool vq_svs_saver::takeThumbnailTile(int x, int y, imageContainer* rgb) {
    if (thumbnailDirectory() == nullptr) return false;
    // A repeated tile, or one outside the declared count, changes nothing and counts as success,
    // so no tile is counted twice.
    if (thumbnailMissing_.count({x, y}) == 0) return true;
    if (!placeTileInImage(thumbnailImage_, thumbnailSourceSize_, x, y, tileSize_, rgb)) return false;
    thumbnailMissing_.erase({x, y});
    // The tile that empties the set also scales and encodes the thumbnail, so a failure there is
    // reported by the call that added this tile.
    return thumbnailMissing_.empty() ? writeThumbnail() : true;
}

bool vq_svs_saver::writeStrips(vq_svs_ifdDir& dir, imageContainer* image, IntPair size,
                               vq_tileEncoder_base* encoder, const char* directoryFailure) {
    auto strip = newClearedContainer(vq_fmtRGB24, size.first, kStripRows);
    if (strip == nullptr) {
        std::fputs("Failed to create thumbnail container\n", stderr);
        return false;
    }
    if (!dir.findItem(273).isValid() || !dir.findItem(279).isValid()) {
        std::fputs("Invalid strip IFD items\n", stderr);
        return false;
    }
    // Encoded here; written, with the page's directory before them, in
    // their turn among the tiles.
    std::vector<vq_ptr<vq_stream>> strips;
    for (int k = 0; int64_t(k) * kStripRows < size.second; ++k) {
        const int first = k * kStripRows;
        const int rows = std::min(kStripRows, size.second - first);
        // The same container serves for each strip, so it is brought back to full height and
        // cleared before it takes the next rows.
        strip->uncrop();
        strip->clear();
        if (image != nullptr) {
            ContainerPixels s(image), d(strip.get());
            if (s.data == nullptr || d.data == nullptr) return false;
            copyRoi8uC3(s.data + int64_t(first) * s.step, s.step, d.data, d.step, PrimSize{size.first, rows});
        }
        // For a height of 100 the strip k = 6 starts at row 96 and has 4 rows; cropping keeps the
        // blank rows below them from being encoded.
        if (rows < kStripRows) strip->crop(size.first, rows);
        vq_stream* mem = nullptr;
        if (createMemoryWriteStream(0, &mem) != 0) return false;
        strips.push_back(vq_ptr<vq_stream>::adopt(mem));
        if (!encoder->encodeTile(strip.get(), strips.back().get())) {
            std::fputs("Failed to encode thumbnail strip\n", stderr);
            return false;
        }
    }
    vq_svstile_saver job;
    vq_svs_ifdDir* page = &dir;
    // The strips are captured by value, so the job's references keep the memory streams alive
    // until it has run. The page pointer stays valid because the page is an element of
    // directories_, and the failure text is a literal of the caller.
    job.write = [this, page, strips, directoryFailure] {
        vq::platform::ScopedLock lock(fileLock_);
        // The page's directory is placed just before its first strip with its tables still zero.
        // The values set below reach the file when completeFile writes the chain.
        if (!page->isPlaced() && !page->writeDirectory(&stream_)) {
            std::fputs(directoryFailure, stderr);
            return false;
        }
        for (size_t k = 0; k < strips.size(); ++k) {
            auto* m = static_cast<vq_memoryWriteStream*>(strips[k].get());
            if (stream_.seek(0, 2) != 0) return false;
            const int64_t at = stream_.tell();
            const int64_t length = static_cast<int64_t>(m->getSize());
            if (stream_.writeBytes(m->getData(), length) != length) return false;
            if (!setTableValue(*page, 273, int64_t(k), static_cast<uint64_t>(at)) ||
                !setTableValue(*page, 279, int64_t(k), static_cast<uint64_t>(length)))
                return false;
        }
        return true;
    };
    return writeInOrder(job);
}

bool vq_svs_saver::writeThumbnail() {
    vq_svs_ifdDir* dir = thumbnailDirectory();
    if (dir == nullptr || thumbnailImage_ == nullptr) return false;
    vq_ptr<imageContainer> image;
    // A source level that already has the thumbnail's size is used as it is, without resampling.
    if (thumbnailImage_->getWidth() == thumbnailSize_.first && thumbnailImage_->getHeight() == thumbnailSize_.second) {
        image = thumbnailImage_;
    } else {
        image = newClearedContainer(vq_fmtRGB24, thumbnailSize_.first, thumbnailSize_.second);
        if (image == nullptr) return false;
        const double w = thumbnailSourceSize_.first, h = thumbnailSourceSize_.second;
        // The half pixel keeps rounding from leaving the result a pixel short, and the larger
        // ratio serves both sides. A source of 5000 x 3000 has a thumbnail of 1024 x 614: the
        // ratios are 0.2049 and about 0.20483, and 0.2049 gives 1024.5 x 614.7, enough for both.
        const double s = std::max((thumbnailSize_.first + 0.5) / w, (thumbnailSize_.second + 0.5) / h);
        ContainerPixels src(thumbnailImage_.get()), dst(image.get());
        if (src.data == nullptr || dst.data == nullptr) return false;
        const PrimSize srcSize{thumbnailSourceSize_.first, thumbnailSourceSize_.second};
        if (resizeByFactors8uC3(src.data, srcSize, src.step, PrimRect{0, 0, srcSize.width, srcSize.height}, dst.data,
                                dst.step, PrimSize{thumbnailSize_.first, thumbnailSize_.second}, s, s, 8) < 0)
            return false;
    }
    vq_jpeg_tileEncoder* e = nullptr;
    if (!createJpegTileEncoder(&e)) return false;
    vq_ptr<vq_tileEncoder_base> encoder = vq_ptr<vq_tileEncoder_base>::adopt(e);
    encoder->setQuality(dir->getQuality());
    // Code 4 is what fillDirectory declared for a thumbnail without a table source. Unlike the
    // level encoders, this one writes its tables into each strip.
    encoder->setSubsampling(4);
    encoder->setWriteTables(true);
    const bool ok = writeStrips(*dir, image.get(), thumbnailSize_, encoder.get(),
                                "Failed to write directory for thumbnail layer\n");
    // The assembled image can go, as the empty set makes takeThumbnailTile ignore further tiles of
    // the source level.
    thumbnailImage_.reset();
    return ok;
}

bool vq_svs_saver::addRawThumbnail(vq_raw_tile* jpeg) {
    if (jpeg == nullptr) return false;
    vq::platform::ScopedLock lock(fileLock_);
    // Built as a local and copied into the list only after all checks have passed, so a JPEG that
    // is refused leaves no page behind.
    vq_svs_ifdDir dir;
    // Level -1 marks the ready thumbnail; completeFile finds its page by this number.
    dir.setLevel(-1);
    if (!dir.attachJpegTables(jpeg)) return false;
    // Decoded to learn the size and to reject a JPEG that cannot be read; the stored bytes come
    // from the JPEG itself.
    auto decoded = decodeRawJpeg(jpeg);
    if (decoded == nullptr) return false;
    const IntPair size(decoded->getWidth(), decoded->getHeight());
    thumbnailSize_ = thumbnailSourceSize_ = size;
    // The table segments are taken out of the copy, since the page's JPEGTables entry carries
    // them.
    if (!jpeg->clone(readyThumbnail_) || readyThumbnail_ == nullptr || !stripJpegTables(jpeg, readyThumbnail_.get())) {
        readyThumbnail_.reset();
        return false;
    }
    fillDirectory(dir, size, 70, kindThumbnail);
    // The length is known now, whereas the offset is set by completeFile when it writes the bytes.
    setTableValue(dir, 279, 0, static_cast<uint64_t>(std::max(0, readyThumbnail_->getDataLength())));
    directories_.push_front(dir);
    thumbnailLevel_ = -1;
    return true;
}

bool vq_svs_saver::addLabelOrMacro(int level, vq_raw_tile* tile) {
    if (tile == nullptr) return false;
    vq::platform::ScopedLock lock(fileLock_);
    if (!ensureStarted()) return false;
    int& mark = level == kindLabel ? labelMark_ : macroMark_;
    // The saver keeps one label and one macro; a further one is ignored and reported as success.
    if (mark != -1) return true;
    // Only JPEG and uncompressed pixels can be read; any other image would
    // be stored blank.
    if (tile->getCompression() != 1 && tile->getCompression() != 7) return false;
    const IntPair size = tile->getSize();
    // Uncompressed pixels must all be there before anything is written.
    if (tile->getCompression() == 1 &&
        (tile->getData() == nullptr || size.first <= 0 || size.second <= 0 ||
         int64_t(tile->getDataLength()) < int64_t(size.first) * 3 * size.second))
        return false;
    mark = level;
    directories_.emplace_back();
    vq_svs_ifdDir& dir = directories_.back();
    dir.setLevel(level);
    dir.setQuality(80);
    // With colour code 4 fillDirectory declares the page as RGB. The encoder below is given the
    // same code.
    dir.setColourSpace(4);
    fillDirectory(dir, size, 80, level);
    vq_ptr<imageContainer> image;
    if (tile->getCompression() == 7) {
        image = decodeRawJpeg(tile);
        if (image == nullptr) return false;
    } else if (tile->getCompression() == 1) {
        image = newClearedContainer(vq_fmtRGB24, size.first, size.second);
        if (image == nullptr) return false;
        // The source rows lie packed at three bytes per pixel, while the container has its own
        // step, so they are copied one at a time.
        const int64_t rowBytes = int64_t(size.first) * 3;
        ContainerPixels d(image.get());
        if (d.data == nullptr) return false;
        for (int r = 0; r < size.second; ++r)
            std::memcpy(d.data + int64_t(r) * d.step, tile->getData() + r * rowBytes, size_t(rowBytes));
    }
    vq_jpeg_tileEncoder* e = nullptr;
    if (!createJpegTileEncoder(&e)) return false;
    vq_ptr<vq_tileEncoder_base> encoder = vq_ptr<vq_tileEncoder_base>::adopt(e);
    encoder->setQuality(80);
    encoder->setSubsampling(1);
    // The strips carry no tables and depend on the page's JPEGTables, built by fillDirectory for
    // quality 80 and colour code 4. A change of either value has to be made in both places.
    encoder->setWriteTables(false);
    encoder->setColourSpace(4);
    return writeStrips(dir, image.get(), size, encoder.get(), "Failed to write directory for label/macro layer\n");
}

// ---------------------------------------------------------------------------
// Finish and abort

bool vq_svs_saver::finish() {
    // This has to come first: completeFile measures the file and writes the offset tables, which
    // jobs still running would change.
    stopEncoderThreads(false);
    failure_.clear();
    // The directories are completed even where tiles failed (they place
    // none of them), but the tiles' failure is the file's.
    const bool completed = completeFile();
    return endFinish(completed, failure_);
}

bool vq_svs_saver::completeFile() {
    // Without a tile or strip of the image the directories would describe
    // an empty or blank slide; the file is left as it is, incomplete.
    if (!imageDataAdded_) {
        failure_ = "no tile was written";
        return false;
    }
    // The bytes of a ready thumbnail are written only now. Its length has been in the table since
    // addRawThumbnail, so only the offset of its single strip is missing.
    if (readyThumbnail_ != nullptr) {
        for (auto& d : directories_) {
            if (d.getLevel() != -1 || d.isTiledImage()) continue;
            if (stream_.seek(0, 2) != 0) return false;
            const int64_t at = stream_.tell();
            const int64_t length = std::max(0, readyThumbnail_->getDataLength());
            if (stream_.writeBytes(readyThumbnail_->getData(), length) != length) {
                failure_ = std::string("the thumbnail could not be written: ") + std::strerror(errno);
                return false;
            }
            setTableValue(d, 273, 0, static_cast<uint64_t>(at));
            break;
        }
    }
    stream_.pushPosition();
    if (stream_.seek(0, 2) != 0) return false;
    // Adds what the directories still need to the present end of the file. The choice must be made
    // before the chain is written, as every directory takes the form it decides.
    uint64_t total = static_cast<uint64_t>(stream_.tell()) + static_cast<uint64_t>(baseDirectory_.pendingSize());
    for (const auto& d : directories_) total += static_cast<uint64_t>(d.pendingSize());
    const bool big = total >= bigTiffThreshold_;
    header_.setBigTIFF(big);
    baseDirectory_.setBigTIFF(big);
    stream_.popPosition();
    // A failed write says why in the system's words.
    auto fail = [&](const char* why) {
        failure_ = std::string(why) + ": " + std::strerror(errno != 0 ? errno : ENOSPC);
        return false;
    };
    // Cleared so that an earlier, unrelated error is not named as the reason. If a write fails
    // without setting errno, the message falls back to that of a full disk.
    errno = 0;
    if (!stream_.writeHeader(header_)) return fail("the header could not be written");
    // The base directory is the head, followed by directories_ in list order. A null result means
    // success, anything else is the text for the failure message.
    if (const char* failed = writeDirectoryChain(baseDirectory_, directories_, &stream_, big)) return fail(failed);
    // Buffered data may fail to reach the file only at this point, so the result of the flush
    // counts like that of a write.
    if (stream_.getStream()->flush() == -1) return fail("the file could not be flushed");
    return true;
}

// Stops the threads without completing the file, so the directories in it keep the state of their
// last write.
void vq_svs_saver::abort() { stopEncoderThreads(true); }

bool vq_svs_saver::createEncoder(vq_ptr<vq_tileEncoder_base>& out) {
    if (compression_ == 7) {
        vq_jpeg_tileEncoder* e = nullptr;
        if (!createJpegTileEncoder(&e)) return false;
        out = vq_ptr<vq_tileEncoder_base>::adopt(e);
        // Tiles rely on the directory's JPEGTables.
        out->setWriteTables(false);
        return true;
    }
    if (compression_ == 33003 && j2kEncoderChoice_ != 0) return createJ2KOjpegTileEncoder(out.put());
    if (compression_ == 33003) {
        // The built-in JPEG 2000 encoder; the full-chroma choice holds for
        // every tile this thread encodes.
        if (!createJ2KTileEncoder(out.put())) return false;
        out->setFullChroma(fullChroma_);
        return true;
    }
    // Other compressions have no tile encoder; addStrip writes uncompressed and LZW images itself.
    return false;
}
