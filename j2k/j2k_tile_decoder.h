// The JPEG 2000 tile decoder: decodes the raw JPEG 2000 tiles of SVS and TIFF
// files (each tile a complete code-stream) into 24-bit RGB or into Y, Cb, Cr
// planes, with our own codec (kind 0) or OpenJPEG (kind 2). JPEG 2000 tiles
// cannot be cropped, split or merged without decoding, so every
// coefficient-level operation answers false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/tile_decoder_base.h"

// How a level's tiles are sampled, taken from its first tile's code-stream.
struct J2KTileSampling {
    // J2KTileSubsampling's code; 0 when nothing is known, which holds no tile.
    int32_t subsampling = 0;
    // One colour component (with or without alpha), which code 1 does not
    // tell from three at full resolution.
    bool grey = false;
};

class vq_TIFFJ2KTileDecoder : public vq_tileDecoder_base {
public:
    IntPair getTileDimensions(vq_stream* stream) override;
    bool getDecoderFlag() override { return true; }
    bool isMcuAligned(vq_raw_tile*) override { return false; }
    bool splitIntoTiles(int, int, vq_rawTileMap&, vq_raw_tile*) override { return false; }
    bool canSplitLeftRight(vq_raw_tile*) override { return false; }
    bool canSplitTopBottom(vq_raw_tile*) override { return false; }
    bool decodeTileYCbCr(const IntPair& position, int level, const uint8_t* data, int32_t length,
                         imageContainer* y, imageContainer* cb, imageContainer* cr) override;
    bool decodeTile(const IntPair& position, int level, const uint8_t* data, int32_t length,
                    imageContainer* dst) override;
    bool cropTile(vq_raw_tile*, vq_raw_tile**, const IntPair&) override { return false; }
    bool splitTopBottom(vq_raw_tile*, vq_raw_tile**, vq_raw_tile**) override { return false; }
    bool splitLeftRight(vq_raw_tile*, vq_raw_tile**, vq_raw_tile**) override { return false; }
    bool rotateTile(vq_raw_tile*, int, vq_raw_tile**) override { return false; }
    bool mergeTiles(vq_raw_tile*, vq_raw_tile*, vq_raw_tile*, vq_raw_tile*, vq_raw_tile**,
                    int32_t* failedMember = nullptr) override {
        if (failedMember != nullptr) *failedMember = -1;
        return false;
    }

    // Decodes a 4:2:2 tile with OpenJPEG at resolution reduction r (0 full
    // size) into 24-bit RGB of the tile size divided by 2^r, each side rounded
    // up (the code-stream's own size without a tile size); false for any
    // other sampling, whatever the decoder kind.
    bool decodeTileReduced(const uint8_t* data, int32_t length, int32_t reduction, imageContainer* dst);

    // 0: our own codec; 2: OpenJPEG.
    int32_t decoderKind = 0;
    // Whether the file declares its code-streams' colour components Y, Cb
    // and Cr (compression 33003, Aperio's JPEG 2000 of YCbCr; 33005 declares
    // R, G and B). Subsampled chroma is Y, Cb, Cr whatever the file says;
    // three components at full resolution are too when this is set and no
    // component transform of the code-stream made R, G, B of them, and are
    // then converted to RGB pixels as subsampled chroma is. Otherwise they
    // are R, G, B, interleaved as they are.
    bool codestreamsYCbCr = false;
    // Filled by the creating tile reader, as for the JPEG tile decoder.
    IntPair tileSize{0, 0};
    std::vector<IntPair> edgeSizes;
    std::vector<IntPair> tileCounts;
    // How each level's tiles are sampled, as the first tile of the level
    // declares (J2KTileSamplingOf), level 0's being the file's. A tile whose
    // code-stream is sampled otherwise is refused before anything is
    // decoded, its planes or pixels not being the ones its level's sampling
    // makes (4:2:0 chroma among 4:2:2 tiles, RGB under the component
    // transform among Y, Cb, Cr tiles, a grey tile among colour ones),
    // whether it is read as pixels or as planes, which the readers and the
    // pyramid size at the level's sampling (J2KLevelSubsampling). A level
    // without an entry holds its tiles to nothing.
    std::vector<J2KTileSampling> levelSamplings;

private:
    IntPair cropSize(const IntPair& position, int level, IntPair start) const;
};

// A new decoder with one reference, or null.
vq_TIFFJ2KTileDecoder* createTIFFJ2KTileDecoder();

// One JPEG 2000 tile of an SVS or TIFF file decoded top-down into 24-bit RGB
// rows by our own codec, whatever the decoder setting, for tiles too large to
// be held whole as pixels: one band of the code-stream's own tiles at a time,
// each decoded row by row (DJP2TileRows), so what it holds follows the tile's
// width and what its bytes hold, never its area. The rows are the pixels
// decodeTile makes of the same tile (grey, RGB, or Y, Cb, Cr of full chroma
// or chroma halved across turned to RGB), cut to the visible part.
class vq_J2KTileRows {
public:
    vq_J2KTileRows();
    ~vq_J2KTileRows();
    vq_J2KTileRows(const vq_J2KTileRows&) = delete;
    vq_J2KTileRows& operator=(const vq_J2KTileRows&) = delete;

    // Reads the code-stream's main header and its tile-part headers: false,
    // with the reason in the job's log, for a tile the converter cannot turn
    // into pixels row by row (more than four components, samples deeper than
    // 16 bits, chroma halved down or sampled otherwise than decodeTile takes,
    // the component transform over components not sampled alike), refused
    // from its headers before anything is decoded, for one whose components
    // are not sampled as `held` (its level's first tile, as the tile decoder
    // holds it), and for one that declares an image larger than the stored
    // tile (`stored`) or too small to cover the `visible` part. The log names
    // the tile by its `position` and `level`. `ycbcr` is the decoder's
    // codestreamsYCbCr: the file declares full-resolution colour Y, Cb, Cr.
    // `data` stays the caller's and must outlive the rows.
    bool open(const uint8_t* data, int32_t length, IntPair stored, IntPair visible, IntPair position, int level,
              J2KTileSampling held = {}, bool ycbcr = false);
    // The next `count` rows of the visible part, row i at dst + i * step,
    // visible width pixels each; false after a codec failure (told to the
    // job's log) or when the run is cancelled (cancelRequested, polled row by
    // row).
    bool nextRows(uint8_t* dst, ptrdiff_t step, int32_t count);
    // Rows made so far.
    int32_t rowsMade() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Bytes at the start of a tile's code-stream that hold SOC and a SIZ segment
// of as many components as a tile may have: all J2KTileSubsampling reads.
constexpr int32_t kJ2KSizPrefixLength = 54;
// The subsampling code of a tile from the sampling factors its SIZ segment
// declares, read from the first bytes of its code-stream without decoding
// anything: 1 when no colour component is subsampled (one or two components
// are grey, the second alpha), 2, 3 or 4 when the two chroma components of
// three or more are both halved across, down, or both, beside a full-size
// first component; 5 when the bytes hold no SIZ segment or another sampling.
int J2KTileSubsampling(const uint8_t* data, int32_t length);

// The sampling the SIZ segment at the start of a tile's code-stream declares
// (as J2KTileSubsampling reads it; code 5 for bytes without the segment).
J2KTileSampling J2KTileSamplingOf(const uint8_t* data, int32_t length);

// The subsampling a run over one level of JPEG 2000 tiles takes (a tile
// reader's getLevelSubsampling): the code of the level's first tile
// (`level`), or `file`, the file's, when that is not known. Tiles of
// full-resolution components are read as pixels (R, G, B, or Y, Cb, Cr
// converted to RGB): in a file whose tiles are taken as planes (`planes`,
// its first tile's chroma being subsampled) such a level says 5, so that no
// run takes planes of it.
int J2KLevelSubsampling(J2KTileSampling level, bool planes, int file);

// Level `level`'s entry of a list of each level's sampling; for a level
// without one, a sampling that holds no tile to anything.
J2KTileSampling J2KLevelSampling(const std::vector<J2KTileSampling>& levels, int level);

// Bytes at the start of a tile's code-stream that the readers read to check
// its main header when they open a file (J2KTileHeaderAccepted): SOC, SIZ
// and the segments after them up to the first tile-part, in any main header
// of usual length.
constexpr int32_t kJ2KHeaderPrefixLength = 1 << 16;
// Whether the main header at the start of tile `position` of `level`'s
// code-stream, read from its first `length` bytes without decoding
// anything, lets the tile be converted: false, with the reason in the job's
// log, when its COD segment asks for the component transform over
// components not sampled alike (4:2:2 or 4:2:0 chroma under the transform).
// The standard allows the transform only over equally sampled components;
// such a tile could be converted only by decoding it whole, at a cost its
// header sets and its bytes need not pay for. A header longer than the bytes
// is left to the tile's decoding, which refuses such a tile too.
bool J2KTileHeaderAccepted(const uint8_t* data, int32_t length, IntPair position, int level);
// Whether the SIZ segment at the start of tile `position` of `level`'s
// code-stream declares components that decodeTile turns into pixels (grey,
// colour at full resolution, or Y with Cb and Cr sampled alike, at full
// resolution or halved across, down or both), or with `rows` that
// vq_J2KTileRows does (chroma not halved down): false, with the tile and its
// sampling in the job's log, when it does not, such as Cb and Cr sampled
// apart or 4:1:1. Bytes without a readable segment are left to the
// decoding.
bool J2KTileMakesPixels(const uint8_t* data, int32_t length, IntPair position, int level, bool rows = false);
