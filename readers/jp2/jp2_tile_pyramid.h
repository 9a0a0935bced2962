// Tiled JP2 files as a pyramid of fixed-size tiles: level 0 at full
// resolution, each further level one more wavelet resolution reduction.
// Output tiles are cut from, or assembled out of, the code-stream's own
// square tiles, decoded on demand; several output tiles cut from one larger
// code-stream tile come through a small cache of recently decoded tiles.
// The decoding of one code-stream tile is the codec's: the built-in one
// (vq_J2KTileloader) or OpenJPEG (vq_J2K_OJPEG_TileLoader).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/tile_key.h"
#include "platform/threads.h"

class J2KTilePyramidLoader : public vq_tileloader_base {
public:
    int getImageCount() override { return 1; }
    IntPair getTileSize(int) override { return outputTileSize; }
    std::vector<IntPair> getLevelSizes(int) override { return levelSizes; }
    IntPair getLevelTileCounts(int level, int image) override;
    IntPair getLevelSize(int level, int image) override;
    int getPixelFormat(int, int) override { return pixelFormat; }
    int getTileCount(int) override { return totalTiles; }
    // Tile (x, y) of the level, cropped at the level's right and bottom
    // edges, in 24-bit RGB when asked for it, else in the file's format.
    // False for a tile outside the level, a failed decode or a set stop flag.
    bool loadTile(int x, int y, int level, int image, imageContainer* dst, int format) override;
    bool hasRawTiles(int) override { return false; }
    bool isRawYCbCr(int) override { return false; }
    bool loadTileYCbCr(int, int, int, int, imageContainer*, imageContainer*, imageContainer*) override { return false; }
    bool isRawCodecSupported(int) override { return false; }
    bool isJPEG(int) override { return false; }
    bool createTileDecoder(vq_tileDecoder_base**, int) override { return false; }
    int getCompression(int) override { return 33003; }
    int getSubsampling(int) override { return 1; }
    int getQuality() override { return 100; }
    bool loadThumbnail(vq_raw_tile**, int) override { return false; }
    std::string getDescription() override { return {}; }
    int64_t getFileSize() override { return fileSize; }
    bool loadRawTile(int, int, int, int, vq_raw_tile**) override { return false; }
    bool loadRawTileAsStored(int, int, int, int, vq_raw_tile**) override { return false; }
    bool getJpegTables(int, int, vq_raw_tile**) override { return false; }
    int getMagnification(int) override { return 0; }
    // Sets and clears the stop flag: while it is set every tile read fails.
    void lock() override {
        stop = true;
        decoded.notifyAll();
    }
    void unlock() override { stop = false; }
    bool isValidTile(int x, int y, int level, int image) override;
    // Code-stream tiles decoded so far (each decoding counts once).
    int64_t codestreamTilesDecoded() const { return tilesDecoded.load(); }

protected:
    explicit J2KTilePyramidLoader(vq_stream* s) : stream(s) {}

    // What the layout needs of the file's header.
    struct Geometry {
        IntPair imageSize;
        int32_t codestreamTile = 0;  // square code-stream tiles of this edge
        IntPair tileCounts;          // code-stream tiles across and down
        int32_t reductions = 0;      // resolution reductions the file allows
        int32_t pixelFormat = -1;
    };
    // Records the stream's length and rewinds it.
    void measureStream();
    // Lays out the levels: output tiles of the code-stream tile size halved
    // while 512 or more and even; a further level for each reduction below
    // `reductions` while the code-stream tile stays even, an output tile
    // takes at most 32 x 32 code-stream tiles, and the level is larger than
    // one output tile. False when the pyramid has more tiles than a 32-bit
    // count holds.
    bool layOut(const Geometry& g);

    // Under the lock, before a tile is decoded: work done once (an index of
    // the stream). False fails this and every later tile read.
    virtual bool prepareLocked() = 0;
    // Code-stream tile t (of the grid) decoded at the reduction into a new
    // container of `format` (8-bit grey or 24-bit RGB) of the tile's reduced
    // size; null when it cannot be decoded. Called without the lock: every
    // read of the shared stream takes `lockSection`. May throw.
    virtual vq_ptr<imageContainer> decodeCodestreamTile(uint32_t t, int reduction, int32_t format) = 0;
    // How the job's log names code-stream tile t decoded at the reduction
    // (J2KTileName: its column and row in the grid, the reduction its level).
    std::string codestreamTileName(uint32_t t, int reduction) const;

    vq_ptr<vq_stream> stream;
    int64_t fileSize = 0;
    vq::platform::CriticalSection lockSection{2000};
    std::atomic<bool> stop{false};

private:
    struct CacheEntry {
        vq_tileKey key;
        int32_t format;
        vq_ptr<imageContainer> tile;
    };
    // Code-stream tile (cx, cy) at `reduction` in `format`; null when it
    // could not be decoded. `cached`: through the cache of recent tiles.
    vq_ptr<imageContainer> decodeTile(int cx, int cy, int reduction, int32_t format, bool cached);
    // decodeCodestreamTile of tile (cx, cy); a tile the codec throws out of
    // is null, the job's log told why under the tile's name.
    vq_ptr<imageContainer> decodeNamed(int cx, int cy, int reduction, int32_t format);
    bool loadTileLocked(int x, int y, int level, imageContainer* dst, int format);

    // Takes `key` off the tiles being decoded, puts the tile (when decoded)
    // into the cache and wakes the threads waiting for it.
    void finishDecoding(const vq_tileKey& key, int32_t format, const vq_ptr<imageContainer>& tile);

    std::list<CacheEntry> cache;     // oldest first, at most 4
    std::list<CacheEntry> decoding;  // being decoded by a loader thread (no tile yet)
    vq::platform::Condition decoded;  // a tile left `decoding`
    std::atomic<int64_t> tilesDecoded{0};
    bool failed = false;
    int32_t pixelFormat = -1;
    IntPair outputTileSize;
    std::vector<IntPair> levelTileCounts, edgeSizes, levelSizes, codestreamTileSizes;
    int32_t tilesAcross = 0, tilesDown = 0;
    int32_t totalTiles = 0;
};
