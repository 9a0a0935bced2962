// JP2 fixtures: boxes assembled byte by byte around code-streams that
// opj_compress made, and JP2 files written by opj_compress itself.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "support/test_env.h"

namespace jp2test {

std::string Be16(uint32_t v);
std::string Be32(uint32_t v);
std::string Be64(uint64_t v);
// A box with a 32-bit LBox of 8 + body length.
std::string Box(const std::string& type, const std::string& body);
// The image header body: HEIGHT, WIDTH, NC, BPC, C, UnkC, IPR.
std::string Ihdr(uint32_t height, uint32_t width, uint16_t nc, uint8_t bpc, uint8_t c = 7, uint8_t unkc = 0);
// An enumerated colour specification body.
std::string ColrEnum(uint32_t cs);
std::string Signature();
std::string Ftyp(const std::string& brand = "jp2 ", uint32_t minv = 0, const std::string& compat = "jp2 ");

// A grey 8-bit code-stream of width x height made by opj_compress (lossless).
std::string GreyCodestream(const std::string& dir, int width, int height);

// A JP2 file written by opj_compress from a raw image of `components`
// 8-bit planes; extra options go to the tool.
std::string CompressJp2(const std::string& dir, const std::string& name, int width, int height, int components,
                        const std::string& options);

// An 8-bit image read back from a PGM or PPM file.
using Pixels = vqtest::PnmPixels;
inline Pixels ReadPnm(const std::string& path) { return vqtest::readPnm(path); }
// The whole image of a JP2 file decoded by opj_decompress with `reduction`
// resolution levels dropped (PPM for colour, PGM for grey files; the RGB of
// the PAM it writes for colour with opacity).
Pixels ReferenceDecode(const std::string& dir, const std::string& jp2, int reduction, bool grey);

// A tiled JP2 file made by opj_compress and the pyramid its tile loaders
// lay out.
struct TiledCase {
    const char* name;
    int width, height, components;
    const char* options;
    int tolerance;  // the built-in codec against opj_decompress (9/7: float rounding); 0: exact
    int tileSize;   // output tile size
    int levels;     // levels offered
};
void PrintTo(const TiledCase& c, std::ostream* os);
// Files of every packet order, with layers, precincts, progression changes
// and several tile-parts per tile, both wavelets, and code-stream tiles
// smaller than, equal to and larger than the output tiles.
std::vector<TiledCase> TiledCases();

// A file opened for reading.
vq_ptr<vq_stream> OpenFile(const std::string& path);
// The JP2 loader's tile or strip loader over the stream; null when it
// refuses the file.
vq_ptr<vq_tileloader_base> TileLoaderOf(vq_stream* stream);
vq_ptr<vq_stripLoader_base> StripLoaderOf(vq_stream* stream);

// The engine's JPEG 2000 decoder setting at `kind` (0 built-in, 2 OpenJPEG)
// for the object's lifetime, then back to 0.
class DecoderSetting {
public:
    explicit DecoderSetting(int kind);
    ~DecoderSetting();
    DecoderSetting(const DecoderSetting&) = delete;
    DecoderSetting& operator=(const DecoderSetting&) = delete;

private:
    vq_ptr<vq_global_base> settings_;
};

// The visible pixels of an RGB or grey container, row by row.
std::vector<uint8_t> PixelsOf(imageContainer* c);
// Largest difference between an RGB block at (x0, y0) of the reference and
// the container's pixels (grey references stand for R = G = B; a grey
// container is held to the reference's first channel).
int MaxDifference(const Pixels& ref, int x0, int y0, imageContainer* c);
// Every tile of every offered level against opj_decompress's decode of the
// whole file at that reduction, within `tolerance`.
void ExpectTilesMatch(vq_tileloader_base* loader, const std::string& dir, const std::string& jp2, bool grey,
                      int tolerance);

// Eight threads read every tile of the first `levels` levels from one shared
// tile loader of the file, each thread in its own order, and get what one
// thread reading alone gets.
void ExpectThreadsReadWhatOneThreadReads(const std::string& jp2, size_t levels);
// Writes the JP2 file `bytes` at `path` with its code-stream box moved 6 GiB
// into a sparse file, behind two boxes of 3 GiB each (holes; one box may not
// pass 4 GiB). The new file's length, 0 when it could not be written.
uint64_t WriteSparseCopy(const std::string& bytes, const std::string& path);
// Files of code-stream tiles the tile loaders do not serve (non-square, one
// non-square tile, image or tile grid away from the top-left corner) get no
// tile loader but a strip loader; a bare code-stream gets neither.
void ExpectUnusableTilesRefused(const std::string& dir);

} // namespace jp2test
