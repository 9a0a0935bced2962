// Tile index of a JP2 file for OpenJPEG: see ojpeg_tile_index.h.
#include "j2k/openjpeg/ojpeg_tile_index.h"

#include <algorithm>
#include <cstring>

#include "j2k/decoder/main_header.h"

namespace {

uint32_t Be16(const uint8_t* b) { return uint32_t(b[0]) << 8 | b[1]; }
uint32_t Be32(const uint8_t* b) { return Be16(b) << 16 | Be16(b + 2); }
uint64_t Be64(const uint8_t* b) { return uint64_t(Be32(b)) << 32 | Be32(b + 4); }

constexpr uint32_t kBoxCodestream = 0x6A703263;  // "jp2c"
constexpr uint32_t kSOC = 0xFF4F, kSOT = 0xFF90, kEOC = 0xFFD9;
constexpr uint32_t kTLM = 0xFF55, kPLM = 0xFF57, kPPM = 0xFF60;

OjpegSegment Literal(std::vector<uint8_t> bytes) {
    OjpegSegment s;
    s.length = bytes.size();
    s.literal = std::move(bytes);
    return s;
}

OjpegSegment FileRange(uint64_t offset, uint64_t length) {
    OjpegSegment s;
    s.fileOffset = int64_t(offset);
    s.length = length;
    return s;
}

} // namespace

bool OjpegTileIndex::build(const ReadAt& read, uint64_t fileSize, uint32_t tileCount) {
    mainSegments_.clear();
    tiles_.assign(tileCount, {});
    allTileParts_.clear();
    packedHeaders_ = false;
    return tileCount > 0 && fileSize <= uint64_t(INT64_MAX) && scanBoxes(read, fileSize) && scanMainHeader(read) &&
           scanTileParts(read, tileCount);
}

bool OjpegTileIndex::scanBoxes(const ReadAt& read, uint64_t fileSize) {
    uint64_t at = 0;
    while (fileSize - at >= 8) {
        uint8_t h[16];
        if (!read(at, h, 8))
            return false;
        uint64_t length = Be32(h);
        uint64_t header = 8;
        if (length == 1) {
            if (fileSize - at < 16 || !read(at + 8, h + 8, 8))
                return false;
            length = Be64(h + 8);
            header = 16;
        } else if (length == 0) {
            length = fileSize - at;  // the last box runs to the end of the file
        }
        if (length < header)
            return false;
        if (Be32(h + 4) == kBoxCodestream) {
            // A code-stream box longer than the file (a cut file) keeps
            // what there is.
            boxStart_ = at;
            codestream_ = at + header;
            codestreamEnd_ = at + std::min(length, fileSize - at);
            return true;
        }
        if (length > fileSize - at)
            return false;
        at += length;
    }
    return false;
}

bool OjpegTileIndex::scanMainHeader(const ReadAt& read) {
    uint8_t b[4];
    if (codestreamEnd_ - codestream_ < 2 || !read(codestream_, b, 2) || Be16(b) != kSOC)
        return false;
    // Every marker advances by at least two bytes, so the walk ends.
    uint64_t at = codestream_ + 2;
    for (;;) {
        if (codestreamEnd_ - at < 2 || !read(at, b, 2))
            return false;
        const uint32_t marker = Be16(b);
        if (marker == kSOT) {
            firstTilePart_ = at;
            return true;
        }
        // A marker without a segment (0xFF30 to 0xFF3F) has no length; it
        // tells OpenJPEG nothing and is left out.
        if (IsMarkerWithoutSegment(marker)) {
            at += 2;
            continue;
        }
        if (marker < 0xFF00 || codestreamEnd_ - at < 4 || !read(at + 2, b + 2, 2))
            return false;
        const uint64_t length = 2 + uint64_t(Be16(b + 2));
        if (length < 4 || length > codestreamEnd_ - at)
            return false;
        if (marker == kPPM)
            packedHeaders_ = true;
        if (marker != kTLM && marker != kPLM)
            mainSegments_.push_back(Range{at, length});
        at += length;
    }
}

bool OjpegTileIndex::scanTileParts(const ReadAt& read, uint32_t tileCount) {
    // SOT: marker, Lsot 10, Isot, Psot, TPsot, TNsot; Psot counts from the
    // marker and is at least SOT and SOD (14 bytes), or 0 for a last
    // tile-part that runs to the end of the code-stream.
    uint64_t at = firstTilePart_;
    while (codestreamEnd_ - at >= 2) {
        uint8_t b[12];
        if (!read(at, b, 2))
            return false;
        // Two bytes that are no SOT with no room for a segment after them
        // stand where the end marker belongs, overwritten: the code-stream
        // ends before them, as our own reading ends it.
        if (Be16(b) == kEOC || (Be16(b) != kSOT && codestreamEnd_ - at < 4))
            break;
        if (Be16(b) != kSOT || codestreamEnd_ - at < 12 || !read(at + 2, b + 2, 10) || Be16(b + 2) != 10)
            return false;
        const uint32_t tile = Be16(b + 4);
        const uint64_t psot = Be32(b + 6);
        if (tile >= tileCount || (psot != 0 && psot < 14))
            return false;
        // A tile-part longer than what remains (a cut file) keeps what there is.
        const uint64_t length = psot == 0 || psot > codestreamEnd_ - at ? codestreamEnd_ - at : psot;
        tiles_[tile].push_back(Range{at, length});
        allTileParts_.push_back(Range{at, length});
        if (psot == 0)
            break;
        at += length;
    }
    return true;
}

std::vector<OjpegSegment> OjpegTileIndex::tileFile(uint32_t t) const {
    std::vector<OjpegSegment> out;
    if (t >= tiles_.size())
        return out;
    const std::vector<Range>& parts = packedHeaders_ ? allTileParts_ : tiles_[t];
    uint64_t body = 2 + 2;  // SOC and EOC
    for (const Range& r : mainSegments_)
        body += r.length;
    for (const Range& r : parts)
        body += r.length;
    if (boxStart_ > 0)
        out.push_back(FileRange(0, boxStart_));
    // The new code-stream box: a 32-bit length when it fits, else the
    // extended form.
    if (body + 8 <= 0xFFFFFFFFull) {
        const uint64_t l = body + 8;
        out.push_back(Literal({uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l), 'j', 'p', '2', 'c'}));
    } else {
        const uint64_t l = body + 16;
        std::vector<uint8_t> h = {0, 0, 0, 1, 'j', 'p', '2', 'c'};
        for (int i = 7; i >= 0; --i)
            h.push_back(uint8_t(l >> (8 * i)));
        out.push_back(Literal(std::move(h)));
    }
    out.push_back(Literal({0xFF, 0x4F}));
    for (const Range& r : mainSegments_)
        out.push_back(FileRange(r.offset, r.length));
    for (const Range& r : parts)
        out.push_back(FileRange(r.offset, r.length));
    out.push_back(Literal({0xFF, 0xD9}));
    return out;
}
