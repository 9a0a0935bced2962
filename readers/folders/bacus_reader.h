// Reads a Bacus slide folder: camera frames as JPEG files and an index
// ("FinalScan.ini") with the frame size, the stage step between neighbouring
// frames and each frame's stage position. Frames on the step grid are the
// tiles of a single-level source; any folder can be read as strips in which
// the frames are placed at their positions, the stage mirrored on both axes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "readers/folders/folder_source.h"

// Stage positions and cells ordered by x, then y.
struct IntPairColumnOrder {
    bool operator()(const IntPair& a, const IntPair& b) const
    {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    }
};
using BacusFrameMap = std::map<IntPair, std::string, IntPairColumnOrder>;

// What an index file states.
struct BacusIndex {
    IntPair frameSize{752, 480};
    IntPair step{0, 0};
    int magnification = 0;
    BacusFrameMap frames;
};

// The number in `text`: a '-' anywhere before the first digit makes it
// negative; false when the text holds no digit.
bool parseLooseInteger(const std::string& text, int& value);
// Reads the index text into `index` (whose defaults stay where the text is
// silent).
void parseBacusIndex(const char* text, size_t length, BacusIndex& index);

// Where the frames lie in the image.
struct BacusGrid {
    IntPair minimum{0, 0};
    IntPair maximum{0, 0};
    IntPair cells{0, 0};
    IntPair frameSize{0, 0};
    IntPair step{1, 1};

    // Frame bounds and cells across and down; false for a step below 1, a
    // grid whose pixel size, with room for one frame more, does not fit 32
    // bits, or one of more cells than 32 bits count (the last two with a
    // line saying so).
    bool measure(const BacusFrameMap& frames, const IntPair& frame, const IntPair& stageStep);
    // Pixel offset of a frame from the smallest stage position.
    IntPair pixelOffset(const IntPair& position) const;
    // Column and row: the largest stage x is column 0, the largest y row 0.
    IntPair cell(const IntPair& position) const;
    bool onGrid(const IntPair& position) const;
};

using BacusCellSet = std::set<IntPair, IntPairColumnOrder>;

class vq_BacusFileInfo : public vq_jpegFolderFileInfo {
public:
    bool isTiled() override { return regular; }

    bool regular = false;
    int frameCount = 0;
};

// Reads the frame header of every frame file at its stage position and holds
// each to the index's frame size and to the slide's sampling: the one most
// frames share among the frames of the richest colours the slide holds,
// colour before grey, grey before inks (its frame's name goes to `model`). A
// frame coded larger than the index's frame size cannot take its place, nor
// can one of components that are neither grey, colour nor inks: false, with
// a line naming the frame and why. The stage positions of frames coded
// smaller go to `smaller`, those of frames sampled (components, colour
// coding, sampling factors) unlike the slide's, of every frame of inks and
// of every YCbCr frame whose planes fit no subsampling code, to `odd`. A
// file whose frame header cannot be read is passed over: reading the frame
// itself says what is wrong with it.
bool checkBacusFrames(const std::string& folderPath, const BacusFrameMap& frames, const IntPair& frameSize,
                      BacusCellSet& smaller, BacusCellSet& odd, std::string& model);

class BacusTileLoader : public vq_jpegFolderTileLoader<vq_BacusFileInfo> {
public:
    static BacusTileLoader* create();

    int getTileCount(int) override { return fileInfo.frameCount; }
    bool loadRawTile(int x, int y, int level, int image, vq_raw_tile** out) override;
    int getMagnification(int) override { return magnification; }
    bool isValidTile(int x, int y, int level, int image) override;
    // Every frame is decoded in the pixel format asked, as djpeg shows it (a
    // grey frame's grey in each channel of RGB, a frame of inks the RGB they
    // stand for). A frame coded smaller than the index's frame size is
    // placed at the top left of a white tile of the frame size, the rest of
    // its cell white as where no frame lies. As planes, a frame sampled
    // unlike the slide is brought to the slide's sampling. The coded data of
    // such frames cannot stand for their cells, so a slide that holds one
    // offers no raw tiles, and every road of the engine reads it decoded,
    // through these two calls.
    bool hasRawTiles(int) override { return smallerCells.empty() && oddCells.empty(); }
    bool loadTile(int x, int y, int level, int image, imageContainer* dst, int format) override;
    bool loadTileYCbCr(int x, int y, int level, int image, imageContainer* yPlane, imageContainer* cbPlane,
                       imageContainer* crPlane) override;

    BacusFrameMap cellMap;
    // Cells whose frame is coded smaller than the frame size.
    BacusCellSet smallerCells;
    // Cells whose frame is sampled unlike the slide's.
    BacusCellSet oddCells;
    int magnification = 0;

private:
    BacusTileLoader() = default;
    // Whether the cell's planes are read decoded: its frame is coded
    // smaller or sampled unlike the slide.
    bool readsDecoded(int x, int y, int level, int image) const;
    // The raw frame of a cell of level 0 and a decoder for it.
    bool readDecodedFrame(int x, int y, vq_ptr<vq_raw_tile>& raw, vq_ptr<vq_tileDecoder_base>& decoder);
};

class vq_BacusStripLoader : public vq_stripLoader_base {
public:
    static vq_BacusStripLoader* create();

    IntPair getImageSize() override { return fileInfo.imageSize; }
    int getMinTileSize() override { return fileInfo.tileSize.second / 4; }
    // Frames are placed into strips of any height, so the whole image may be
    // one strip: a tile size above the frame height still has its strips.
    int getMaxStripHeight() override { return fileInfo.imageSize.second; }
    bool prepareStrips(int stripHeight, int format) override;
    bool readNextStrip(int* rowsDone, imageContainer* dst) override;
    bool supportsYCbCr() override { return false; }
    int getSubsampling() override { return fileInfo.subsampling; }
    bool prepareStripsYCbCr(int) override { return false; }
    bool readNextStripYCbCr(int*, imageContainer*, imageContainer*, imageContainer*) override { return false; }
    int getFormat() override { return fileInfo.pixelFormat; }

    // A frame placed in the image: its top-left corner and its name.
    struct Placement {
        IntPair destination;
        std::string name;
    };
    void buildStripMap();

    vq_BacusFileInfo fileInfo;
    int stripFormat = -1;
    // Ends in a separator.
    std::string folderPath;
    int stripHeight = 0;
    int nextRow = 0;
    BacusFrameMap frames;
    BacusGrid grid;
    std::map<int, std::vector<Placement>> rowMap;

private:
    vq_BacusStripLoader() = default;
    bool createFrameDecoder(vq_ptr<vq_tileDecoder_base>& out);
};

class vq_BacusLoader : public vq_loader_base {
public:
    static vq_BacusLoader* create();

    bool getFileInfo(vq_FileInfo** out) override;
    bool getTileLoader(vq_tileloader_base** out) override;
    bool getStripLoader(vq_stripLoader_base** out) override;
    bool loadImage(imageContainer*, int) override { return false; }
    bool canLoadYCbCr() override { return fileInfo.pixelFormat == 3; }
    bool loadImageYCbCr(imageContainer*, imageContainer*, imageContainer*) override { return false; }

    // Reads the index (its name matched without regard to letter case).
    bool readIndexFile(const std::string& indexName);
    bool buildFrameGrid(const char* text, size_t length);

    std::string folderPath;
    BacusFrameMap cellMap;
    BacusFrameMap frames;
    BacusCellSet smallerCells;
    BacusCellSet oddCells;
    vq_BacusFileInfo fileInfo;
    BacusGrid grid;
    int magnification = 0;

private:
    vq_BacusLoader() = default;
};

// Opens the Bacus folder with its "SlideScan.ini" (flag set) or
// "FinalScan.ini" index; false when it cannot be read.
bool createBacusLoader(const char* folderPath, bool useSlideScan, vq_loader_base** out);
