// TIFF and BigTIFF files through the project's TIFF library: the binding of
// the library to an engine stream, the file info of a TIFF header, the reader
// the dispatcher opens for ".tif" files, a tile reader over the tiled
// directories of a pyramid TIFF, and a strip reader of strip images.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/threads.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "j2k/j2k_tile_decoder.h"
#include "engine/base/loader_base.h"
#include "tiff/vqtiff.h"

// Opens the TIFF library over an engine stream, never over a file name.
class TiffStreamHandle {
public:
    TiffStreamHandle() = default;
    ~TiffStreamHandle();
    TiffStreamHandle(const TiffStreamHandle&) = delete;
    TiffStreamHandle& operator=(const TiffStreamHandle&) = delete;

    bool open(vq_stream* stream, const char* mode);
    vqtiff::TIFFHandle* handle() const { return tiff_; }

private:
    vq_ptr<vq_stream> stream_;
    vqtiff::TIFFHandle* tiff_ = nullptr;
};

// Client procedures of the binding; the client data is the vq_stream.
int64_t tiffStreamRead(void* clientData, void* buffer, int64_t size);
int64_t tiffStreamWrite(void* clientData, void* buffer, int64_t size);
uint64_t tiffStreamSeek(void* clientData, uint64_t offset, int origin);
int tiffStreamClose(void* clientData);
uint64_t tiffStreamSize(void* clientData);
int tiffStreamMap(void* clientData, void** base, uint64_t* size);
void tiffStreamUnmap(void* clientData, void* base, uint64_t size);

class vq_TIFFFileInfo : public vq_FileInfo {
public:
    static vq_TIFFFileInfo* create();

    bool isValid() override { return valid; }
    std::vector<IntPair> getLevelSizes() override { return levelSizes; }
    IntPair getImageSize() override { return imageSize; }
    int getLevelCount() override { return int(levelSizes.size()); }
    IntPair getResolution() override { return resolution; }
    int getPixelFormat() override { return pixelFormat; }
    std::set<int> getPixelFormats() override { return formats; }
    bool hasAlpha() override { return false; }
    bool isTiled() override { return tiled; }
    IntPair getTileSize() override { return tileSize; }
    bool hasPyramidLevels() override { return pyramid; }
    int getQuality() override { return 0; }
    void printReport(FILE* out) override;
    int getSubsampling() override { return subsampling; }

    void readDirectories(vqtiff::TIFFHandle* tiff);
    // Subsampling code of the first tile's JPEG 2000 code-stream, from its SIZ
    // segment (J2KTileSubsampling); 5 when it cannot be read.
    static int codestreamSubsampling(vqtiff::TIFFHandle* tiff);
    // Subsampling code of the first tile's (or strip's) JPEG frame header; 5
    // when it cannot be read.
    static int jpegTileSubsampling(vqtiff::TIFFHandle* tiff);
    // Whether the directory is of grey JPEG tiles, which are not converted
    // (refuseGreyJpegTiles): the reason is reported.
    bool refusesGreyJpegTiles() const;
    // Whether no reader delivers the file's samples: true, with the samples
    // reported, for samples the engine has no pixel format for (MinIsWhite,
    // YCbCr stored as it is, ...); JPEG pieces decoded by the JPEG reader
    // (`jpegDecoded`) are refused only as MinIsWhite, which it would give as
    // their negative.
    bool refusesItsSamples(bool jpegDecoded) const;

    IntPair resolution{0, 0};
    IntPair tileSize{0, 0};
    IntPair imageSize{0, 0};
    int pixelFormat = -1;
    std::set<int> formats;
    std::vector<IntPair> levelSizes;
    std::vector<int> levelDirectories;
    bool valid = false;
    bool pyramid = false;
    bool tiled = false;
    bool alpha = false;
    int quality = 0;
    int compression = -1;
    int bitsPerSample = 0;
    int samplesPerPixel = 0;
    int photometric = -1;
    int subsampling = 5;
    // Compression 33003 (Aperio's JPEG 2000 of Y, Cb, Cr), not 33005 (of R,
    // G, B), which `compression` counts alike: the code-streams' colour
    // components are Y, Cb and Cr.
    bool ycbcrCodestreams = false;
    int rowsPerStrip = 0;
    bool separatePlanes = false;
    bool bigTIFF = false;
};

class vq_TIFFLoader : public vq_loader_base {
public:
    static vq_TIFFLoader* create(vq_stream* stream);

    bool getFileInfo(vq_FileInfo** out) override;
    bool getTileLoader(vq_tileloader_base** out) override;
    bool getStripLoader(vq_stripLoader_base** out) override;
    bool loadImage(imageContainer* dst, int format) override;
    bool canLoadYCbCr() override { return false; }
    bool loadImageYCbCr(imageContainer*, imageContainer*, imageContainer*) override { return false; }

private:
    vq_ptr<vq_stream> stream_;
};

class vq_TIFFTileLoader : public vq_tileloader_base {
public:
    static vq_TIFFTileLoader* create();
    ~vq_TIFFTileLoader() override;

    bool open();
    TiffStreamHandle binding;

    int getImageCount() override { return 1; }
    IntPair getTileSize(int) override { return tileSize; }
    std::vector<IntPair> getLevelSizes(int) override { return levelSizes; }
    IntPair getLevelTileCounts(int level, int image) override;
    IntPair getLevelSize(int level, int image) override;
    int getPixelFormat(int, int) override { return fileInfo.pixelFormat; }
    int getTileCount(int) override { return tileCount; }
    bool loadTile(int x, int y, int level, int image, imageContainer* dst, int format) override;
    bool hasRawTiles(int image) override;
    bool isRawYCbCr(int image) override;
    bool loadTileYCbCr(int x, int y, int level, int image, imageContainer* yPlane, imageContainer* cbPlane,
                       imageContainer* crPlane) override;
    bool isRawCodecSupported(int image) override;
    bool isJPEG(int image) override;
    bool createTileDecoder(vq_tileDecoder_base** out, int image) override;
    int getCompression(int image) override;
    // The subsampling the tiles carry (JPEG frames), else the file info's
    // (its tag, or its first JPEG 2000 code-stream's).
    int getSubsampling(int) override;
    // A level's JPEG tiles carry the sampling of the level's first tile, and so
    // do its JPEG 2000 tiles (J2KLevelSubsampling).
    int getLevelSubsampling(int level, int image) override;
    int getQuality() override;
    bool loadThumbnail(vq_raw_tile**, int) override { return false; }
    std::string getDescription() override { return description; }
    int64_t getFileSize() override { return int64_t(fileSize); }
    bool loadRawTile(int x, int y, int level, int image, vq_raw_tile** out) override;
    bool loadRawTileAsStored(int x, int y, int level, int image, vq_raw_tile** out) override;
    bool getJpegTables(int level, int image, vq_raw_tile** out) override;
    int getMagnification(int) override { return 0; }
    void lock() override {}
    void unlock() override {}
    bool isValidTile(int x, int y, int level, int image) override;
    // JPEG 2000 levels of tiles too large to be held whole (j2kTilesWantRows).
    bool getRowStrips(int level, int image, vq_stripLoader_base** out) override;

    vq_TIFFFileInfo fileInfo;

private:
    vq_TIFFTileLoader() = default;
    bool validLevel(int level, int image) const;
    IntPair deliveredSize(int x, int y, int level) const;
    void selectLevel(int level);
    // Whether tile `index` of the current directory, tile (x, y) of a level
    // (of one plane; -1: interleaved), lies in the file
    // (storedTileLiesInFile).
    // `told` false: nothing is told.
    bool tileLiesInFile(uint32_t index, int x, int y, int level, int plane = -1, bool told = true);
    // Stored length of tile `index` of the current directory, tile (x, y)
    // of a level (of one plane; -1: interleaved); -1, with the reason told,
    // when it does not lie in the file.
    int64_t storedTileLength(uint32_t index, int x, int y, int level, int plane = -1);
    // What every JPEG tile of a level holds: the file's first tile's
    // components and coding, the level's first tile's sampling and the
    // level's tile size.
    JpegTileFrame levelFrame(int level) const;
    // The frame of JPEG tile `index` of a level; no components, and nothing
    // said, when the tile cannot be read (a job that reads it says why).
    JpegTileFrame tileFrameUntold(int index, int level);
    bool loadPlanarTile(int x, int y, int level, imageContainer* dst);
    // Plane `plane` of tile (x, y) of a level, as one grey container of the
    // tile's size: a JPEG plane decoded by the JPEG reader, any other by the
    // library.
    bool loadJpegPlane(int x, int y, int level, int plane, vq_ptr<imageContainer>& out);
    bool loadLibraryPlane(int x, int y, int level, int plane, vq_ptr<imageContainer>& out);
    // Tile (x, y) of a level (of plane `plane` where samples are stored in
    // separate planes) as the file stores it (a JPEG tile completed with its
    // level's tables): what loadRawTile hands out once a JPEG tile holds its
    // frame.
    bool readRawTile(int x, int y, int level, vq_raw_tile** out, uint16_t plane = 0);
    // A JPEG tile decoded into a container of its frame's size, the tile's.
    bool loadJpegTile(int x, int y, int level, IntPair size, int pf, imageContainer* dst, int format);
    // The tile index of (x, y) in the current directory, checked against the
    // library's own.
    uint32_t tileIndexChecked(int x, int y, int level);
    // A JPEG 2000 tile decoder for this file's levels, of the kind the
    // settings name now.
    vq_ptr<vq_TIFFJ2KTileDecoder> makeJ2KDecoder() const;
    // Reads the frame header of each level's first JPEG tile once, at open;
    // false, with the reason told, when level 0's cannot be read. A smaller
    // level's first tile outside the file is passed over untold: a job that
    // reads it says so then, once.
    bool learnRawTileKind();
    // Whether the first tile of every level of JPEG 2000 tiles has a main
    // header the tiles can be converted under (J2KTileHeaderAccepted); the
    // job's log is told why not. Read at open, so a file refused by it is
    // refused before any output is opened; each level's sampling
    // (levelSamplings) is learnt from the same bytes.
    bool firstCodestreamsAccepted();
    // Whether every level keeps JPEGTables (tiles of a level without them
    // carry their own).
    bool sharedTables() const;
    // After JPEG tile (x, y) of a level failed to decode: says why when the
    // level keeps no JPEGTables and the tile no tables of its own.
    void explainJpegFailure(vq_raw_tile* raw, int x, int y, int level) const;

    uint64_t fileSize = 0;
    std::string description;
    std::vector<IntPair> levelSizes;
    IntPair tileSize{0, 0};
    std::vector<IntPair> levelTileCounts;
    std::vector<int> levelDirectories;
    std::vector<IntPair> edgeTileSizes;
    int tileCount = 0;
    // Per level; empty for a level without JPEGTables.
    std::vector<std::vector<uint8_t>> jpegTables;
    // Of JPEG 2000 tiles: how each level's first tile is sampled, as every
    // tile of the level is held to.
    std::vector<J2KTileSampling> levelSamplings;
    int rawSubsampling = 5;
    // The frame of the first JPEG tile of the file and of each level, and
    // per level the tile size its tags give: what every JPEG tile holds.
    JpegTileFrame firstFrame;
    std::vector<JpegTileFrame> levelFrames;
    std::vector<IntPair> levelTileSizes;
    vq_ptr<vq_TIFFJPEGTileDecoder> jpegDecoder;
    vq::platform::CriticalSection lock_{2000};
    int users = 0;
    int currentDirectory = 0;
};

class vq_TIFFStripLoader : public vq_stripLoader_base {
public:
    static vq_TIFFStripLoader* create();
    ~vq_TIFFStripLoader() override;

    bool open();
    TiffStreamHandle binding;

    IntPair getImageSize() override { return imageSize; }
    int getMinTileSize() override { return imageSize.first != 0 ? 1 : 0; }
    int getMaxStripHeight() override { return imageSize.first != 0 ? imageSize.second : 0; }
    bool prepareStrips(int stripHeight, int format) override;
    bool readNextStrip(int* rowsDone, imageContainer* dst) override;
    bool supportsYCbCr() override;
    int getSubsampling() override { return rawSubsampling; }
    bool prepareStripsYCbCr(int stripHeight) override;
    bool readNextStripYCbCr(int* rowsDone, imageContainer* y, imageContainer* cb, imageContainer* cr) override;
    int getFormat() override { return fileInfo.pixelFormat; }

    vq_TIFFFileInfo fileInfo;
    // Stored strips decoded so far (each is decoded once per pass).
    int stripsDecoded = 0;

private:
    vq_TIFFStripLoader() = default;
    bool readStrip(int row);
    // Stored strip `stored` (of any plane) with SOI and the file's JPEGTables
    // in front: one stand-alone JPEG stream.
    bool assembleJpegStrip(uint32_t stored, vq_ptr<imageContainer>& out);
    bool decodeJpegStrip(uint32_t stored);
    bool decodeJpegStripYCbCr(uint32_t stored);
    // The strip of `rows` rows holding `row`, of samples stored in separate
    // planes: each plane's grey JPEG strip decoded and held to the strip as
    // interleaved strips are, then the planes interleaved.
    bool decodeJpegPlanes(int row, int rows);
    // Assembles stored JPEG strip `stored`, holds its frame and coding to
    // the file's first strip, and hands a JPEG reader over it to decode; a
    // decoder that finds the strip damaged names it.
    template <class Decode>
    bool decodeAssembledStrip(uint32_t stored, Decode decode);
    // Holds a frame decoded from stored strip `stored`, `frame` pixels,
    // against the strip its tags give (`strip`: the image's width by rows
    // per strip or, in the last strip, the rows that remain). One that does
    // not cover it is refused, one larger is to be cut to it; either is
    // reported.
    bool frameCoversStrip(uint32_t stored, IntPair frame, IntPair strip) const;
    // How the job's log names stored JPEG strip `stored`: "JPEG strip 3",
    // "JPEG strip 3 of plane 1" (tiffStripName).
    std::string jpegStripName(uint32_t stored) const;
    // Holds the strip just decoded into the decoded containers (pixels, or
    // Y, Cb and Cr) to its strip and cuts a larger one to it.
    bool fitFrameToStrip(uint32_t stored, int rows);

    IntPair imageSize{0, 0};
    int stripHeight = 0;
    int delivered = 0;
    int requestedFormat = 4;
    int rowPosition = 0;
    int chromaRowPosition = 0;
    int rowsPerStrip = 0;
    vq_ptr<imageContainer> decoded;
    vq_ptr<imageContainer> decodedY, decodedCb, decodedCr;
    // None when every strip carries its own tables.
    uint32_t jpegTablesLength = 0;
    const uint8_t* jpegTables = nullptr;
    bool jpegStrips = false;
    // Planes of JPEG strips: SamplesPerPixel when stored as separate planes,
    // else 1.
    int jpegPlanes = 1;
    // The components, sampling and colour coding of the file's first stored
    // strip: what every JPEG strip holds.
    JpegTileFrame firstFrame;
    int rawSubsampling = 5;
};

// Whether the stored strips holding rows [first, first + count) of the current
// strip directory, of every plane, can decode to the rows they hold: their
// stored bytes, expanded as far as their codec can, must reach the bytes of
// those rows. A strip that cannot is reported; nothing is sized from the
// rows before this holds. A strip that does not lie in the file is reported
// as storedStripLiesInFile says it.
bool tiffStripsCanHoldRows(vqtiff::TIFFHandle* tiff, uint32_t first, uint32_t count);
// The same for the tile holding pixel (x, y), of every plane.
bool tiffTileCanHoldPixels(vqtiff::TIFFHandle* tiff, uint32_t x, uint32_t y);

// The stored bytes of tile (or strip) `index` of the current directory, as
// the file holds them; empty when there is none or it cannot be read, and,
// without a word, when it does not lie in the file (the reader that reads
// the piece says so).
std::vector<uint8_t> storedPiece(vqtiff::TIFFHandle* tiff, uint32_t index);

// Whether stored tile (x, y) of a level (of one plane; -1: interleaved), of
// `count` bytes at `offset`, lies in a file of `fileSize` bytes: false, with
// the tile and what is wrong told once, when its byte count is 0 or more than
// a tile is read at, its offset is 0 or at or past the end of the file, or its
// bytes run past the end. Both TIFF readers say it in the same words.
bool storedTileLiesInFile(uint64_t offset, uint64_t count, uint64_t fileSize, int x, int y, int level,
                          int plane = -1);
// The same for stored strip `index` of the current directory, named as
// tiffStripName names it ("Strip 6 of plane 2").
bool storedStripLiesInFile(vqtiff::TIFFHandle* tiff, uint32_t index);
// The same test, told to no one.
bool storedTileFits(uint64_t offset, uint64_t count, uint64_t fileSize);
// How the job's log names stored strip `index` of the current directory:
// "strip 6", or, where the samples are stored in separate planes, "strip 6
// of plane 2", the strip counted within its plane (the file numbers them
// plane after plane).
std::string tiffStripName(vqtiff::TIFFHandle* tiff, uint32_t index);

// Grey (one-component) JPEG tiles are not converted: true, with the reason
// reported, for JPEG tiles of one sample per pixel, or, where the tags give
// no SamplesPerPixel (0), whose first frame holds one component. A first
// tile that holds fewer components than SamplesPerPixel gives is that tile's
// fault (jpegFrameHoldsTheTags names it).
bool refuseGreyJpegTiles(int samplesPerPixel, int frameComponents);

// Whether the frame of a file's first JPEG strip or tile holds what the
// file's tags give a piece: as many components as SamplesPerPixel, or one
// where the samples are stored in separate planes (components 0: not known,
// it passes). Its chroma sampling is its own, whatever YCbCrSubsampling
// says. Reported once, naming the piece ("JPEG strip 0"), when not.
bool jpegFrameHoldsTheTags(const JpegTileFrame& frame, const vq_TIFFFileInfo& info, const char* piece);
// The same for tags given one by one.
bool jpegFrameHoldsTheTags(const JpegTileFrame& frame, int samplesPerPixel, bool separatePlanes, const char* piece);
// Whether the frame of a file's first JPEG strip or tile is coded as the
// file's tags say: a frame the JPEG library decodes as RGB under Photometric
// YCbCr is not. Reported once, naming the piece, when not.
bool jpegCodingHoldsTheTags(const JpegTileFrame& frame, const vq_TIFFFileInfo& info, const char* piece);

// After a JPEG tile or strip of a file without JPEGTables failed to decode:
// reports, naming the piece ("JPEG strip 3"), when its stream holds no
// tables of its own.
void reportMissingJpegTables(const uint8_t* data, uint32_t length, const char* piece);

// Samples of a planar image held at most, one container each: more than any
// image this reader converts has, so a count from the file sizes no more.
constexpr int kMaxTiffPlanes = 16;

// Interleaves the first three or four 8-bit planes, width x height, into a
// container of as many channels; false, the container left as it is, for a
// container of other channels or fewer planes.
bool interleavePlanes(imageContainer* dst, std::vector<vq_ptr<imageContainer>>& planes, int width, int height);

// Converts a container to the format a reader delivers. RGBA becomes RGB (or
// BGR) by dropping the alpha samples; other pairs go through convertTo.
bool convertForDelivery(imageContainer* c, int format);

// The opener of ".tif" files: binds a TIFF reader to the stream (nothing is
// read yet).
bool createTIFFLoader(vq_stream* stream, vq_loader_base** out);
