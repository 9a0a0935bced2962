/*
 * Decodes stored JPEG tiles to pixels or planes and judges them by their headers. To decode, a
 * tile's bytes are wrapped in a memory stream, a loader is opened over it, and the frame is held
 * to the largest size the decoder takes before the loader fills any image. The free functions work
 * on a JpegTileFrame, a small summary that the stream parser takes from the frame header, and
 * compare it with a first piece's frame and with the tile's size. A summary with 0 components
 * means the header gave nothing to compare, and it passes. Mismatches found by those comparisons
 * are reported once and returned as false.
 */
#include "jpeg/jpeg_tile_decoder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/base/reader_messages.h"
#include "jpeg/jpeg_bridge.h"
#include "jpeg/jpeg_reader.h"
#include "jpeg/jpeg_stream_parser.h"

namespace {

// Reads the header of a raw tile; `check` looks at the decompressor after it.
template <class Check>
bool probeTileHeader(vq_raw_tile* tile, Check&& check) {
    if (tile == nullptr || tile->getData() == nullptr) return false;
    vq_ptr<vq_stream> stream;
    // A negative length is raised to 0 before the cast, because -1 as an unsigned 64-bit number
    // would be an enormous size.
    if (openMemoryStream(tile->getData(), static_cast<uint64_t>(std::max(0, tile->getDataLength())),
                         stream.put()) != 0)
        return false;
    // Declared after the stream, so it is destroyed before the stream it reads from.
    JpegDecompressor d;
    bool ok = d.guarded([&] {
        jpegStreamSource(&d.info, stream.get());
        jpeg_read_header(&d.info, TRUE);
    });
    // The result is tested first because the component array that the checks walk is filled in by
    // a successful header read.
    return ok && d.info.num_components <= 4 && check(d.info);
}

// Opens a JPEG loader over the tile's bytes, with the decoder's messages.
bool openTileLoader(const uint8_t* data, int32_t length, vq_ptr<vq_stream>& stream,
                    vq_ptr<vq_loader_base>& loader) {
    // Both objects go back through the caller's pointers, since the loader goes on reading from
    // the stream after this function returns. The callers declare the stream first, so it outlives
    // the loader.
    if (openMemoryStream(data, static_cast<uint64_t>(std::max(0, length)), stream.put()) != 0) {
        reportReaderMessage("Unable to open JPEG memory stream\n");
        return false;
    }
    if (!createJPEGLoader(stream.get(), loader.put())) {
        reportReaderMessage("Unable to create JPEG tile decoder\n");
        return false;
    }
    return true;
}

} // namespace

// Running out of memory gives null, not an exception. The new decoder's tile size is 0 x 0, so
// until the creating reader fills it in, decodeTile crops nothing and no frame size limit applies.
vq_TIFFJPEGTileDecoder* createTIFFJPEGTileDecoder() {
    vq_TIFFJPEGTileDecoder* d = new (std::nothrow) vq_TIFFJPEGTileDecoder;
    if (d) d->addRef();
    return d;
}

vq_TIFFJPEGTileDecoder::vq_TIFFJPEGTileDecoder() = default;
vq_TIFFJPEGTileDecoder::~vq_TIFFJPEGTileDecoder() = default;

// Reads the header and no image data. A result of 0 x 0 stands for a null stream as well as for a
// header that could not be read.
IntPair vq_TIFFJPEGTileDecoder::getTileDimensions(vq_stream* stream) {
    if (stream == nullptr) return IntPair(0, 0);
    StreamRewindGuard rewind(stream);
    JpegDecompressor d;
    bool ok = d.guarded([&] {
        jpegStreamSource(&d.info, stream);
        jpeg_read_header(&d.info, TRUE);
    });
    if (!ok) return IntPair(0, 0);
    return IntPair(static_cast<int>(d.info.image_width), static_cast<int>(d.info.image_height));
}

// Tests for 16 whatever the sampling is, which matches the 16 x 16 cells that splitIntoTiles cuts.
// A 240 x 256 tile passes; 248 x 256 does not, as 248 % 16 is 8.
bool vq_TIFFJPEGTileDecoder::isMcuAligned(vq_raw_tile* tile) {
    return probeTileHeader(tile, [](const jpeg_decompress_struct& i) {
        return i.image_width % 16 == 0 && i.image_height % 16 == 0;
    });
}

// Each half needs the same number of whole blocks in every component. With 2x2 luma and 1x1
// chroma, a width of 256 gives 32 and 16 blocks and passes, while 240 gives 30 and 15 and fails on
// the chroma. splitHalves repeats this test itself.
bool vq_TIFFJPEGTileDecoder::canSplitLeftRight(vq_raw_tile* tile) {
    return probeTileHeader(tile, [](const jpeg_decompress_struct& i) {
        for (int c = 0; c < i.num_components; ++c)
            if (i.comp_info[c].width_in_blocks % 2 != 0) return false;
        return true;
    });
}

// The same rule down the tile: with 2x2 luma, a height of 16 gives 2 luma rows but 1 chroma row
// and cannot be halved.
bool vq_TIFFJPEGTileDecoder::canSplitTopBottom(vq_raw_tile* tile) {
    return probeTileHeader(tile, [](const jpeg_decompress_struct& i) {
        for (int c = 0; c < i.num_components; ++c)
            if (i.comp_info[c].height_in_blocks % 2 != 0) return false;
        return true;
    });
}

bool vq_TIFFJPEGTileDecoder::decodeTile(const IntPair& position, int level, const uint8_t* data,
                                        int32_t length, imageContainer* dst) {
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
    if (!openTileLoader(data, length, stream, loader)) return false;
    // Comes before loadImage so that an oversized frame is refused before it is decoded. For
    // stored tiles of 256 x 256 the limit is 512 x 512, the size of a merged group.
    if (!jpegFrameFits(data, length, largestTile())) return false;
    if (!loader->loadImage(dst, 4)) return false;
    // Cropping needs the tile size and this level's entry in both tables. The level is tested for
    // being negative before the cast, and against each vector, because they are filled from
    // outside and nothing here ties their lengths together.
    if (tileSize.first != 0 && tileSize.second != 0 && level >= 0 &&
        static_cast<size_t>(level) < edgeSizes.size() && static_cast<size_t>(level) < tileCounts.size()) {
        IntPair crop = tileSize;
        bool edge = false;
        // Each side is cut on its own. With tiles of 256 x 256, three columns and a last column 88
        // wide, position 2 in a middle row is cropped to 88 x 256; the corner tile is cut on both
        // sides.
        if (position.first == tileCounts[level].first - 1) {
            crop.first = edgeSizes[level].first;
            edge = true;
        }
        if (position.second == tileCounts[level].second - 1) {
            crop.second = edgeSizes[level].second;
            edge = true;
        }
        if (edge) dst->crop(crop.first, crop.second);
    }
    return true;
}

// Position and level are not used: the planes come back at the size of the coded frame, without
// the edge crop that decodeTile makes.
bool vq_TIFFJPEGTileDecoder::decodeTileYCbCr(const IntPair&, int, const uint8_t* data, int32_t length,
                                             imageContainer* y, imageContainer* cb, imageContainer* cr) {
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
    if (!openTileLoader(data, length, stream, loader)) return false;
    if (!jpegFrameFits(data, length, largestTile())) return false;
    // Must be asked before loadImageYCbCr. On refusal the frame header is parsed once more just to
    // choose the message: three components with coding 3 are reported by their sampling, anything
    // else as not being YCbCr.
    if (!loader->canLoadYCbCr()) {
        // Readers ask for planes only of tiles that give them; one that does
        // not fails naming the tile and why, never silently.
        const JpegTileFrame frame = jpegTileFrameOf(data, static_cast<uint32_t>(std::max(0, length)));
        const char* piece = readerPieceName();
        if (frame.components == 3 && frame.coding == 3)
            reportReaderMessage("%s gives no Y, Cb and Cr planes: its components are sampled %s, at no "
                                "subsampling code\n",
                                piece != nullptr ? piece : "A JPEG tile", jpegSamplingText(frame).c_str());
        else
            reportReaderMessage("%s gives no Y, Cb and Cr planes: it is not coded as YCbCr\n",
                                piece != nullptr ? piece : "A JPEG tile");
        return false;
    }
    return loader->loadImageYCbCr(y, cb, cr);
}

// Stops at four components because the factor arrays have four entries. A frame with 0 components
// gives an empty text.
std::string jpegSamplingText(const JpegTileFrame& frame) {
    std::string text;
    for (int c = 0; c < frame.components && c < 4; ++c)
        text += (c == 0 ? "" : ", ") + std::to_string(frame.horizontal[c]) + "x" + std::to_string(frame.vertical[c]);
    return text;
}

// Luma needs no test of its own: with both chroma components at 1x1, the code can only describe
// the luma factors. So 2x2, 1x1, 1x1 passes and 2x2, 2x1, 1x1 fails.
bool jpegPlanesAtACode(const JpegTileFrame& frame) {
    return frame.components == 3 && frame.coding == 3 && frame.subsampling >= 1 && frame.subsampling <= 4 &&
           frame.horizontal[1] == 1 && frame.vertical[1] == 1 && frame.horizontal[2] == 1 && frame.vertical[2] == 1;
}

JpegTileFrame jpegTileFrameOf(const uint8_t* data, uint32_t length) {
    JpegStreamParser parser;
    parser.readFrameHeader(data, length);
    JpegTileFrame frame;
    frame.size = IntPair(parser.frameWidth, parser.frameHeight);
    frame.components = parser.componentCount;
    std::copy(parser.horizontalFactors, parser.horizontalFactors + 4, frame.horizontal);
    std::copy(parser.verticalFactors, parser.verticalFactors + 4, frame.vertical);
    // The parser answers -1 for frames without three components; raising it to 0 gives the value
    // that the comparisons below skip.
    frame.coding = std::max(parser.decodedColourSpace(), 0);
    frame.subsampling = parser.getSubsampling();
    return frame;
}

namespace {

// Both callers rule out coding 0 first, so whatever is not 4 here is 3.
const char* codingName(int coding) { return coding == 4 ? "RGB" : "YCbCr"; }

// Whether two frames of as many components sample them alike.
bool sampledAlike(const JpegTileFrame& a, const JpegTileFrame& b) {
    // The count is taken from the first frame alone, so callers must have found the two counts
    // equal.
    const int n = a.components;
    // A single component's factors change nothing of the picture it decodes to.
    return n == 1 || (std::equal(a.horizontal, a.horizontal + n, b.horizontal) &&
                      std::equal(a.vertical, a.vertical + n, b.vertical));
}

// Whether a frame's extent along one side holds its tile's: the whole tile,
// or at an edge tile anything from the end of the picture to the end of the
// tile, as writers that code only an edge tile's picture store it.
bool extentHolds(int frame, int tile, int visible) {
    // For a tile of 256 with 100 visible, frames of 100, 104 and 256 hold, while 96 and 264 do
    // not. With all 256 visible only 256 holds.
    return frame == tile || (visible < tile && frame >= visible && frame <= tile);
}

} // namespace

// Compares component count, then coding, then sampling, and reports the first difference found.
// The count has to come first, because the sampling comparison relies on equal counts.
bool jpegFrameMatchesFirst(const JpegTileFrame& frame, const JpegTileFrame& first, const char* piece,
                           const char* kind, int level) {
    const int n = frame.components;
    if (n == 0 || first.components == 0) return true;
    if (n != first.components) {
        if (n == 1)
            reportReaderMessageOnce("%s is grey (one-component), where the file's first %s holds %d components: it "
                                    "cannot be converted\n",
                                    piece, kind, first.components);
        else
            reportReaderMessageOnce("%s holds %d components, where the file's first %s holds %d: it cannot be "
                                    "converted\n",
                                    piece, n, kind, first.components);
        return false;
    }
    if (frame.coding != 0 && first.coding != 0 && frame.coding != first.coding) {
        reportReaderMessageOnce("%s is coded as %s, where the file's first %s is coded as %s: it cannot be "
                                "converted\n",
                                piece, codingName(frame.coding), kind, codingName(first.coding));
        return false;
    }
    if (sampledAlike(frame, first)) return true;
    const std::string firstPiece = level == 0 ? std::string("the file's first ") + kind
                                              : std::string("the first ") + kind + " of level " + std::to_string(level);
    reportReaderMessageOnce("%s samples its components %s, where %s samples them %s: it cannot be converted\n", piece,
                            jpegSamplingText(frame).c_str(), firstPiece.c_str(), jpegSamplingText(first).c_str());
    return false;
}

bool jpegFirstPieceIsLikeTheRest(const JpegTileFrame& first, const JpegTileFrame& second, const JpegTileFrame& third,
                                 const char* piece, const char* kind, bool codingTagged) {
    const int n = first.components;
    // There is a verdict only when the second and third pieces agree in count, coding and
    // sampling. If the first is 2x2 and the others are both 1x1, the first is refused; if the
    // third were 2x1, nothing could be concluded and the first passes.
    if (n == 0 || second.components != n || third.components != n || second.coding != third.coding ||
        !sampledAlike(second, third))
        return true;
    // A difference in coding ends the test either way, so sampling is compared only between pieces
    // whose codings do not conflict.
    if (first.coding != 0 && second.coding != 0 && first.coding != second.coding) {
        // Tags that settle the coding side with the first piece, which was
        // held to them: the others are named as they are read.
        if (codingTagged) return true;
        reportReaderMessageOnce("%s, the file's first %s, is coded as %s, where the %ss after it are coded as %s: it "
                                "cannot be converted\n",
                                piece, kind, codingName(first.coding), kind, codingName(second.coding));
        return false;
    }
    if (sampledAlike(first, second)) return true;
    reportReaderMessageOnce("%s, the file's first %s, samples its components %s, where the %ss after it sample theirs "
                            "%s: it cannot be converted\n",
                            piece, kind, jpegSamplingText(first).c_str(), kind, jpegSamplingText(second).c_str());
    return false;
}

bool jpegPieceHoldsItsFrame(const uint8_t* data, uint32_t length, const JpegTileFrame& expected, IntPair visible,
                            const char* piece, int level, JpegTileFrame* held) {
    const JpegTileFrame frame = jpegTileFrameOf(data, length);
    // Filled before any test, so the caller receives the frame even of a piece that is refused.
    if (held != nullptr) *held = frame;
    if (frame.components == 0) return true;
    if (!jpegFrameMatchesFirst(frame, expected, piece, "tile", level)) return false;
    const IntPair tile = expected.size;
    if (extentHolds(frame.size.first, tile.first, visible.first) &&
        extentHolds(frame.size.second, tile.second, visible.second))
        return true;
    // One side at least has failed by now. If the frame still covers the visible part, the failing
    // side must exceed the tile, so this one test separates too large from too small.
    const bool covers = frame.size.first >= visible.first && frame.size.second >= visible.second;
    if (covers)
        reportReaderMessageOnce("%s holds a frame of %d x %d, larger than its tile of %d x %d\n", piece,
                                frame.size.first, frame.size.second, tile.first, tile.second);
    else if (visible == tile)
        reportReaderMessageOnce("%s holds a frame of %d x %d, which does not cover its tile of %d x %d\n", piece,
                                frame.size.first, frame.size.second, tile.first, tile.second);
    else
        reportReaderMessageOnce("%s holds a frame of %d x %d, which does not cover its tile of %d x %d (%d x %d of "
                                "it in the picture)\n",
                                piece, frame.size.first, frame.size.second, tile.first, tile.second, visible.first,
                                visible.second);
    return false;
}

bool jpegTileHoldsItsFrame(const uint8_t* data, uint32_t length, const JpegTileFrame& expected, IntPair visible,
                           int x, int y, int level, JpegTileFrame* held) {
    return jpegPieceHoldsItsFrame(data, length, expected, visible, jpegTileName(x, y, level).c_str(), level, held);
}

vq_ptr<vq_raw_tile> jpegPieceWithEndMarker(vq_raw_tile* tile) {
    if (tile == nullptr) return vq_ptr<vq_raw_tile>();
    const int32_t length = tile->getDataLength();
    const uint8_t* data = tile->getData();
    // The length test guards the look at the last two bytes. Null data or fewer than two bytes are
    // handed back unchanged.
    if (data == nullptr || length < 2 || (data[length - 2] == 0xFF && data[length - 1] == 0xD9))
        return vq_ptr<vq_raw_tile>(tile);
    vq_raw_tile* made = nullptr;
    // Two bytes are added below, so a length above INT32_MAX - 2 would overflow. A 1000-byte piece
    // becomes 1002 bytes, with the marker at offsets 1000 and 1001; the source tile is not written
    // to.
    if (length > INT32_MAX - 2 || !createRawTile(&made)) return vq_ptr<vq_raw_tile>();
    vq_ptr<vq_raw_tile> ended = vq_ptr<vq_raw_tile>::adopt(made);
    if (!ended->allocate(length + 2, tile->getSize())) return vq_ptr<vq_raw_tile>();
    ended->setCompression(tile->getCompression());
    std::memcpy(ended->getData(), data, static_cast<size_t>(length));
    ended->getData()[length] = 0xFF;
    ended->getData()[length + 1] = 0xD9;
    return ended;
}
