// The SVS and pyramid TIFF writer: a tiled TIFF (or BigTIFF) whose first
// directory is the full-resolution level, followed by a thumbnail, the smaller
// levels and the label and macro images. JPEG tiles share one JPEGTables
// entry per directory. Tiles are compressed into memory by encoder threads
// and appended to the file as they finish; the directories and their value
// areas are reserved at their BigTIFF size and completed by finish, which
// chooses the classic or the BigTIFF form from the final size.
#pragma once

#include <list>
#include <set>
#include <string>
#include <utility>

#include "outputs/slide/slide_encoders.h"

class vq_svs_saver : public vq_slide_encoding_saver {
public:
    // A file whose final size would reach `bigTiffThreshold` bytes is
    // finished as BigTIFF.
    static constexpr uint64_t kBigTiffThreshold = 0xFFFFFED8ull;
    explicit vq_svs_saver(vq_stream* stream, uint64_t bigTiffThreshold = kBigTiffThreshold);
    ~vq_svs_saver() override;

    void setTileSize(int edge) override { tileSize_ = edge; }
    void beginStripImage(IntPair size, int pixelFormat, int rowsPerStrip) override;
    void setBaseLevel(IntPair size, int level, int quality, vq_raw_tile* sample) override;
    void addLevel(int level, IntPair size, int quality, vq_raw_tile* sample) override;
    bool addRawTile(int x, int y, int level, vq_raw_tile* tile) override;
    bool addTile(int x, int y, int level, imageContainer* tile) override;
    bool addStrip(int firstRow, imageContainer* strip) override;
    bool addTileYCbCr(int x, int y, int level, imageContainer* yPlane, imageContainer* cbPlane,
                      imageContainer* crPlane, int subsampling) override;
    bool setThumbnail(int sourceLevel, IntPair sourceLevelSize, IntPair sourceTileCount, int quality) override;
    bool addRawThumbnail(vq_raw_tile* jpeg) override;
    bool finish() override;
    void abort() override;
    void setCompression(int code) override { compression_ = code; }
    void setSubsampling(int code) override { subsampling_ = code; }
    void setColourSpace(int code) override { colourSpace_ = code; }
    void setQuality(int q) override { quality_ = q; }
    int getCompression() override { return compression_; }
    void setDescription(const char* text) override { description_ = text != nullptr ? text : ""; }
    void setFullChroma(bool full) override { fullChroma_ = full; }
    bool getFullChroma() override { return fullChroma_; }
    void setScanInfo(double magnification, double micronsPerPixel) override {
        magnification_ = magnification;
        micronsPerPixel_ = micronsPerPixel;
    }

    // Whether a raw JPEG tile of a level can be stored as it is: its tables
    // equal the level's JPEGTables (true for levels without a directory).
    bool rawTablesMatch(int level, vq_raw_tile* tile);
    // Whether a raw JPEG 2000 tile holds the components the levels' tags
    // name: lossless RGB where the saver writes full-chroma tiles, else Y,
    // Cb and Cr at 4:2:2. Any other is decoded and encoded again.
    bool rawJ2KTileFits(vq_raw_tile* tile) const;
    // Why the last finish failed (empty after a successful one).
    const std::string& getFailure() const { return failure_; }

    // The thumbnail size for a source level: fitted into 1024 x 768, aspect
    // ratio kept, rounded down.
    static IntPair thumbnailSize(IntPair source);

private:
    enum Kind { kindLevel = 0, kindThumbnail = -1, kindLabel = -2, kindMacro = -3 };

    void fillDirectory(vq_svs_ifdDir& dir, IntPair size, int quality, int kind);
    bool ensureStarted();
    // Writes the finish's part of the file once the threads have ended;
    // false, with the failure, when a part could not be written.
    bool completeFile();
    vq_svs_ifdDir* levelDirectory(int level);
    vq_svs_ifdDir* thumbnailDirectory();
    bool takeThumbnailTile(int x, int y, imageContainer* rgb);
    bool writeThumbnail();
    // Encodes the image's strips of 16 rows and hands over a job that
    // writes the page's directory, when it has no place yet, and the strips
    // in their turn (writeInOrder); a directory that cannot be written is
    // told by `directoryFailure`, which names the page.
    bool writeStrips(vq_svs_ifdDir& dir, imageContainer* image, IntPair size, vq_tileEncoder_base* encoder,
                     const char* directoryFailure);
    bool addLabelOrMacro(int level, vq_raw_tile* tile);
    // Steps of the tile operations under the file lock; the job is prepared
    // for the level's directory. Result: 1 go on, 0 dropped (true), -1 false.
    int prepareTileJob(int x, int y, int level, vq_svstile_saver& job, bool forRaw, vq_raw_tile* raw);
    bool createEncoder(vq_ptr<vq_tileEncoder_base>& out) override;
    int fileWriteError() const override { return stream_.writeError(); }
    // Whether the JPEG 2000 tiles are lossless RGB: full chroma through the
    // built-in encoder, the one that honours it (the OpenJPEG-based encoder
    // writes 4:2:2 YCbCr whatever it is asked).
    bool rgbJ2KTiles() const { return compression_ == 33003 && fullChroma_ && j2kEncoderChoice_ == 0; }
    // The sampling level tiles are encoded at: the subsampling code for JPEG
    // in the YCbCr colour space, 4:4:4 for RGB JPEG (the code would halve
    // green and blue); JPEG 2000 tiles are 4:2:2, or 4:4:4 with full chroma,
    // whatever code the output was given (the encoder takes planes at no
    // other sampling).
    int tileSubsampling() const {
        if (compression_ == 33003) return fullChroma_ ? 1 : 2;
        return colourSpace_ == 3 ? subsampling_ : 1;
    }

    double magnification_ = 20.0;
    double micronsPerPixel_ = 0.5;
    bool fullChroma_ = false;
    bool stripMode_ = false;
    std::string description_;
    vq_svs_stream stream_;
    vq_svs_header header_;
    vq_svs_ifdDir baseDirectory_;
    // Node-based: jobs keep directory addresses for the saver's lifetime.
    std::list<vq_svs_ifdDir> directories_;
    std::set<std::pair<int, int>> thumbnailMissing_;
    IntPair thumbnailSize_{0, 0};
    IntPair thumbnailSourceSize_{0, 0};
    vq_ptr<imageContainer> thumbnailImage_;
    vq_ptr<vq_raw_tile> readyThumbnail_;
    IntPair baseSize_{0, 0};
    int subsampling_ = 5;
    int quality_ = 0;
    int colourSpace_ = 3;
    int tileSize_ = 512;
    int rowsPerStrip_ = 0;
    int pixelFormat_ = 4;
    int compression_ = 7;
    // JPEG 2000 tiles: 0 the built-in encoder, 2 the OpenJPEG-based one.
    int j2kEncoderChoice_ = 0;
    int thumbnailLevel_ = -1;
    int labelMark_ = -1;
    int macroMark_ = -1;
    // A tile of a level or a strip was taken; finish fails without one.
    bool imageDataAdded_ = false;

    std::string failure_;
    uint64_t bigTiffThreshold_;
};

// A saver writing through the stream (not closed by the saver), with one
// reference; false when it cannot be made.
bool createSvsSaver(vq_stream* stream, vq_svs_saver_base** out);
