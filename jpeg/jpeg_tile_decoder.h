// The JPEG tile decoder: decodes stored JPEG tiles to pixels or planes and
// crops, halves, cuts, merges and rotates them on their DCT coefficients
// without decoding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/raw_tile.h"
#include "engine/base/tile_decoder_base.h"

class vq_TIFFJPEGTileDecoder : public vq_tileDecoder_base {
public:
    vq_TIFFJPEGTileDecoder();
    ~vq_TIFFJPEGTileDecoder() override;

    IntPair getTileDimensions(vq_stream* stream) override;
    bool getDecoderFlag() override { return flag; }
    bool isMcuAligned(vq_raw_tile* tile) override;
    bool splitIntoTiles(int x, int y, vq_rawTileMap& cells, vq_raw_tile* tile) override;
    bool canSplitLeftRight(vq_raw_tile* tile) override;
    bool canSplitTopBottom(vq_raw_tile* tile) override;
    bool decodeTileYCbCr(const IntPair& position, int level, const uint8_t* data, int32_t length,
                         imageContainer* y, imageContainer* cb, imageContainer* cr) override;
    bool decodeTile(const IntPair& position, int level, const uint8_t* data, int32_t length,
                    imageContainer* dst) override;
    bool cropTile(vq_raw_tile* tile, vq_raw_tile** out, const IntPair& size) override;
    bool splitTopBottom(vq_raw_tile* tile, vq_raw_tile** top, vq_raw_tile** bottom) override;
    bool splitLeftRight(vq_raw_tile* tile, vq_raw_tile** left, vq_raw_tile** right) override;
    bool rotateTile(vq_raw_tile* tile, int rotation, vq_raw_tile** out) override;
    bool mergeTiles(vq_raw_tile* topLeft, vq_raw_tile* topRight, vq_raw_tile* bottomLeft,
                    vq_raw_tile* bottomRight, vq_raw_tile** out, int32_t* failedMember = nullptr) override;

    // Filled by the creating tile reader: the stored tile size, and per level
    // the width of the last column and height of the last row of tiles and the
    // tiles across and down.
    IntPair tileSize{0, 0};
    std::vector<IntPair> edgeSizes;
    std::vector<IntPair> tileCounts;
    bool flag = false;

private:
    // The largest frame this decoder takes: a merged group of 2 x 2 stored
    // tiles; unlimited (0 x 0) while the stored tile size is not known. No
    // frame exceeds 65535 a side, which also keeps the doubling in range.
    IntPair largestTile() const {
        return IntPair(int(std::min<int64_t>(2 * int64_t(tileSize.first), 65535)),
                       int(std::min<int64_t>(2 * int64_t(tileSize.second), 65535)));
    }
    bool splitHalves(vq_raw_tile* tile, bool leftRight, vq_raw_tile** first, vq_raw_tile** second);
};

// A new decoder with one reference, or null.
vq_TIFFJPEGTileDecoder* createTIFFJPEGTileDecoder();

// A JPEG tile coded like `like` (its frame size, components, sampling and
// quantisation tables) whose every pixel decodes to white: luma (or grey, or
// each of R, G and B) 255 and no colour. It stands for a tile that a source
// does not hold where its tiles are copied or rearranged undecoded. False
// for a frame that cannot be read or is coded in other colours.
bool jpegWhiteTileLike(vq_raw_tile* like, vq_raw_tile** out);

// What every stored JPEG tile of a level holds: a frame of the tile size its
// tags give (an edge tile's frame may stop anywhere from the end of the
// picture to the end of the tile), with the components and colour coding of
// the file's first tile and the sampling factors of its level's first tile
// (components 0: not known, only the size is held).
struct JpegTileFrame {
    IntPair size{0, 0};
    int components = 0;
    uint8_t horizontal[4] = {0, 0, 0, 0};
    uint8_t vertical[4] = {0, 0, 0, 0};
    // How the JPEG library decodes a three-component frame: 3 YCbCr, 4 RGB;
    // 0 for other frames.
    int coding = 0;
    // The subsampling code of the sampling factors (1 to 4, else 5).
    int subsampling = 5;
};
// The size, components, sampling factors and colour coding of a JPEG
// stream's frame.
JpegTileFrame jpegTileFrameOf(const uint8_t* data, uint32_t length);
// "2x2, 1x1, 1x1": the sampling factors of each component of a frame.
std::string jpegSamplingText(const JpegTileFrame& frame);
// Whether the JPEG library hands a frame's Y, Cb and Cr planes out at the
// sizes one of the four subsampling codes gives them: three components
// decoded as YCbCr, luma sampled as a code says, both chroma components 1x1.
// A frame of Cb 2x1 beside Cr 1x1 under a 2x2 luma has the code 4:2:0 of
// its largest factors, but a Cb plane twice as wide as 4:2:0 makes it: such
// a frame is read from its pixels, never as planes or copied as a tile of
// its code.
bool jpegPlanesAtACode(const JpegTileFrame& frame);
// Holds a JPEG frame's components, colour coding and sampling factors to
// those of the file's first piece (`first`; components 0 on either side: not
// known, it passes). False, with the piece (`piece`, "JPEG strip 3") and what
// differs told to the job's log once, when they differ; `kind` names the
// file's first piece ("tile", "strip"). Above level 0 `first` is the level's
// first piece for the sampling, and the log names it so.
bool jpegFrameMatchesFirst(const JpegTileFrame& frame, const JpegTileFrame& first, const char* piece,
                           const char* kind, int level = 0);
// Whether a file's first JPEG piece (`first`, named `piece`) is like the
// pieces after it: where the next two (`second`, `third`; components 0: not
// known) agree with each other and the first differs from them in its
// chroma sampling or, unless the file's tags settle it (`codingTagged`), in
// its colour coding, the first is the odd one, and every other piece would
// be refused in its place. False then, with the first piece and how it
// differs told to the job's log once; `kind` names the pieces ("tile",
// "strip"). Components are the tags' to settle.
bool jpegFirstPieceIsLikeTheRest(const JpegTileFrame& first, const JpegTileFrame& second, const JpegTileFrame& third,
                                 const char* piece, const char* kind, bool codingTagged);
// Holds a complete JPEG piece (`piece`, "JPEG tile x:1 y:0 on level 0 of
// plane 2") of a level to what its level holds, before it is copied or
// decoded; `visible` is the part of its tile inside the picture. False, with
// the piece and both sizes (or both component counts, codings or samplings)
// told to the job's log once, when it holds another frame: one that does not
// cover the tile's picture would leave samples that were never coded, a
// larger one would be copied at the wrong size, and other components, coding
// or sampling would be taken for the level's. A stream whose frame header
// cannot be read passes: the decoder says why it cannot decode it. `frame`,
// when given, receives the piece's frame.
bool jpegPieceHoldsItsFrame(const uint8_t* data, uint32_t length, const JpegTileFrame& expected, IntPair visible,
                            const char* piece, int level, JpegTileFrame* frame = nullptr);
// The same for the tile at (x, y) of a level.
bool jpegTileHoldsItsFrame(const uint8_t* data, uint32_t length, const JpegTileFrame& expected, IntPair visible,
                           int x, int y, int level, JpegTileFrame* frame = nullptr);

// A JPEG piece that was read whole, as an output copies it: the piece
// itself when its data end in the end marker, else a copy that ends in one,
// so that a viewer reads the copied piece as it was read here (data that
// lack only their end marker are whole). Null when no copy can be made.
vq_ptr<vq_raw_tile> jpegPieceWithEndMarker(vq_raw_tile* tile);
