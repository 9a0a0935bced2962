// JP2 files as sources: what the header tells (vq_J2KFileInfo) and the loader
// bound to the file's stream (vq_J2KLoader). A bare code-stream without the
// JP2 signature box is not accepted.
#pragma once

#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "j2k/diagnostics.h"
#include "j2k/jp2_colours.h"

class DJP2FileReader;

class vq_J2KFileInfo : public vq_FileInfo {
public:
    static vq_J2KFileInfo* create();

    // Reads the JP2 header and the code-stream's main header from the start
    // of the stream; the result is the valid flag.
    bool readHeader(vq_stream* stream);
    // The same through a reader whose input the caller attached; the input
    // stays positioned after the main header, inside the code-stream box.
    // A file whose samples the loaders cannot turn into the right pixels
    // (JP2UnconvertibleReason) is refused, the reason in the job's log.
    bool readHeaderFrom(DJP2FileReader& reader);
    // For a file OpenJPEG decodes, which applies a palette itself.
    void setPaletteApplied(bool applied) { paletteApplied = applied; }

    bool isValid() override { return valid; }
    std::vector<IntPair> getLevelSizes() override { return levelSizes; }
    IntPair getImageSize() override { return imageSize; }
    int getLevelCount() override { return 1; }
    IntPair getResolution() override { return resolution; }
    int getPixelFormat() override { return pixelFormat; }
    std::set<int> getPixelFormats() override { return pixelFormats; }
    bool hasAlpha() override { return false; }
    // Whether the file is read through a tile loader: a code-stream of one
    // tile larger than the tile loader's output tiles, or of tiles larger
    // than kLargestLoaderTile, is not (it is decoded row by row by the strip
    // loader, never held whole).
    bool isTiled() override { return tiled && !rowDecoded; }
    IntPair getTileSize() override { return tileSize; }
    bool hasPyramidLevels() override { return false; }
    int getQuality() override { return quality; }
    void printReport(FILE* out) override;
    int getSubsampling() override { return subsampling; }

    // Tiles across and down of the code-stream's tile grid.
    IntPair getTileCounts() const { return tileCounts; }
    // Whether the code-stream has a tile grid at all (every JP2 file has).
    bool hasTileGrid() const { return tiled; }
    // Resolution reductions every component's quantisation allows.
    int getReductionLevels() const { return levels; }
    // The decoded components the picture is taken from (JP2ColourChannels),
    // and whether the file's channel definition box named them.
    const JP2Colours& getColours() const { return colours; }
    bool coloursDefined() const { return !channelsUndefined; }

private:
    vq_J2KFileInfo() = default;

    IntPair resolution{0, 0};
    IntPair imageSize{0, 0};
    IntPair tileSize{0, 0};
    IntPair tileCounts{0, 0};
    int32_t pixelFormat = -1;
    std::set<int> pixelFormats;
    std::vector<IntPair> levelSizes;
    int subsampling = 1;
    int quality = 100;
    int levels = 0;
    bool valid = false;
    bool tiled = false;
    bool paletteApplied = false;
    bool rowDecoded = false;
    JP2Colours colours;
    bool channelsUndefined = true;
};

// The side of the tile loader's output tiles for square code-stream tiles of
// side `codestreamTile`: halved while at least 512 and even.
int J2KOutputTileSide(int codestreamTile);
// The largest side of the code-stream tiles a tile loader serves.
constexpr int kLargestLoaderTile = 1024;

class vq_J2KLoader : public vq_loader_base {
public:
    static vq_J2KLoader* create(vq_stream* stream);

    bool getFileInfo(vq_FileInfo** out) override;
    bool getTileLoader(vq_tileloader_base** out) override;
    bool getStripLoader(vq_stripLoader_base** out) override;
    bool loadImage(imageContainer*, int) override { return false; }
    bool canLoadYCbCr() override { return false; }
    bool loadImageYCbCr(imageContainer*, imageContainer*, imageContainer*) override { return false; }

private:
    explicit vq_J2KLoader(vq_stream* s) : stream(s) {}
    vq_ptr<vq_stream> stream;
};

// A new loader over `stream` in *out; false when either is null. Reads
// nothing.
bool createJ2KLoader(vq_stream* stream, vq_loader_base** out);

// Tells the job's log why the codec refused `what` ("JPEG 2000 file",
// "JPEG 2000 tile"): the diagnostic's text, or that memory ran out.
void reportJ2KRefusal(const char* what, const BDiagnDescr& why);
void reportJ2KRefusal(const char* what, const char* why);
void reportJ2KRefusal(const char* what);

// f's result; an exception out of the codec gives false instead, after the
// job's log has been told why the codec refused `what` (a file, or a tile
// named as J2KTileName names it).
template <class F>
bool refusingJ2KFailures(const std::string& what, F&& f) {
    try {
        return f();
    } catch (const BDiagnDescr& d) {
        reportJ2KRefusal(what.c_str(), d);
    } catch (const std::bad_alloc&) {
        reportJ2KRefusal(what.c_str());
    } catch (...) {
    }
    return false;
}
