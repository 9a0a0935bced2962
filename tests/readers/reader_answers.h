// What a reader answers through the reader interfaces: the file info, the
// loader, the strip reader and the tile reader. Each family of readers fills
// in what its own readers answer; the checks run every operation of the
// interface the same way for all of them, the operations of a feature the
// reader lacks included (false, or the interface's value for "none").
#pragma once

#include <cstdint>
#include <set>

#include "engine/base/IntPair.h"
#include "engine/base/loader_base.h"

namespace readertest {

struct FileInfoAnswers {
    int levelCount = 1;
    IntPair resolution{0, 0};
    bool alpha = false;
    bool tiled = false;
    IntPair tileSize{0, 0};
    bool pyramid = false;
    int quality = 100;
    int subsampling = 1;
};
void expectFileInfoAnswers(vq_FileInfo* info, const FileInfoAnswers& want);

struct LoaderAnswers {
    bool tileLoader = false;   // getTileLoader hands one out
    bool planes = false;       // canLoadYCbCr
    bool imagePlanes = false;  // loadImageYCbCr delivers the whole image
};
void expectLoaderAnswers(vq_loader_base* loader, const LoaderAnswers& want);

struct StripAnswers {
    int minTileSize = 1;
    int maxStripHeight = 0;
    bool planes = false;      // supportsYCbCr, prepareStripsYCbCr and the first plane strip
    int subsampling = 1;
    int format = -1;          // getFormat
};
// Runs the plane operations before any pixel strip is prepared; a reader
// without planes must leave the containers and the rows counter untouched.
void expectStripAnswers(vq_stripLoader_base* strips, const StripAnswers& want);

// Answers for image 0 and the tiles (0, 0) of level 0.
struct TileReaderAnswers {
    int imageCount = 1;
    int tileCount = 0;
    int64_t fileSize = 0;
    int magnification = 0;
    int quality = 100;
    int pixelFormat = -1;         // of level 0
    int compression = 0;
    int subsampling = 1;
    bool rawTiles = false;        // hasRawTiles
    bool rawYCbCr = false;        // isRawYCbCr
    bool rawCodec = false;        // isRawCodecSupported
    bool jpeg = false;            // isJPEG
    bool tileDecoder = false;     // createTileDecoder hands one out
    bool decodedTile = false;     // loadTile (RGB)
    bool planeTile = false;       // loadTileYCbCr
    bool rawTile = false;         // loadRawTile
    bool storedTile = false;      // loadRawTileAsStored
    bool jpegTables = false;      // getJpegTables of level 0
    bool thumbnail = false;       // loadThumbnail
    // lock marks the reader busy, and every tile read fails until unlock;
    // readers without that flag serve reads between lock and unlock.
    bool lockStopsReads = false;
};
// The tile reads after lock and after unlock are those the reader serves
// (decodedTile, else storedTile).
void expectTileReaderAnswers(vq_tileloader_base* reader, const TileReaderAnswers& want);

} // namespace readertest
