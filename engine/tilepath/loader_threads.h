// Loader threads of the tile path: they draw positions from globalTileCursor,
// read and decode source tiles (or 2 x 2 groups of raw tiles merged in the
// compressed domain) and queue them as vq_loadedTile records for the
// consumer on the caller's thread.
#pragma once

#include <cstdint>

#include "engine/tilepath/loaded_tile.h"

// How long an extra raw loader may be held back by a long queue before it
// ends: longer than four of its 100 ms pauses in all. Waits are summed, not
// counted: a wait that the consumer ends at once by taking a record shows a
// consumer that keeps up, so brief waits alone never end the loader, while a
// queue that stays full ends it after its fifth whole pause as before.
class vq_extraLoaderHold {
public:
    static constexpr int32_t kPauseMs = 100;
    static constexpr int64_t kLimitMs = 4 * kPauseMs;

    // Adds one wait of `waitedMs`; true once the time held back in all
    // exceeds the limit.
    bool heldTooLong(int64_t waitedMs)
    {
        held_ += waitedMs > 0 ? waitedMs : 0;
        return held_ > kLimitMs;
    }

private:
    int64_t held_ = 0;
};

class vq_tileloader_base;
class vq_tileDecoder_base;

// The longest a tile loader is held back by a long queue before it goes on
// regardless; the consumer's take of a record wakes it at once. Tests
// lengthen it so that only that wake can let the loader go on.
extern int32_t tileLoaderHoldMs;

// Arguments of one started loader thread. The thread takes its own
// reference on the loader.
struct vq_loaderThreadArgs {
    vq_tileloader_base* loader = nullptr;
    int32_t level = 0;
    int32_t image = 0;
    // Started after at least two others: ends when the consumer cannot keep up.
    bool extraThread = false;
};

// Start one loader thread each unless loaderThreadLimit threads were started
// in this run. Raw loaders read compressed tiles and decode them; in quad
// mode each draws whole 2 x 2 groups.
bool startRawLoaderThread(vq_tileloader_base* loader, int32_t level, int32_t image, bool quadMode);
bool startTileLoaderThread(vq_tileloader_base* loader, int32_t level, int32_t image);

// Gives the record a new tile and loads the raw tile at its position into
// it (loadCellRawTile); true when a raw tile was loaded.
bool loadRawTileForQuad(vq_tileloader_base* loader, int32_t level, int32_t image, vq_loadedTile& record);

// A source may hold no tile at some cells of its grid (isValidTile false: a
// slide scanned in regions leaves the cells between them empty). Such a
// cell is white: white pixels, and where raw tiles are kept, the run's
// white raw tile, a tile coded like the source's that decodes to white.
// The driver sets it before its loader threads start and clears it after
// they end; null when the run keeps no raw tiles or none could be made.
extern vq_ptr<vq_raw_tile> whiteRawTile;
// The raw tile of the cell at `position`: the one the source stores, or a
// copy of the white raw tile for a cell the source holds no tile for. Null
// when neither can be had: a tile the source holds but cannot read stays a
// failure.
vq_ptr<vq_raw_tile> loadCellRawTile(vq_tileloader_base* loader, const IntPair& position, int32_t level,
                                    int32_t image);

// Fill the tile of a prepared record (vq_loadedTile::prepare) from the
// source tile at its position, as the loader threads do and as the calling
// thread does when there are none, so that a run reads each tile the same
// way whatever its thread count: Y, Cb and Cr planes with ycbcrTiles, RGB
// pixels otherwise. The raw road reads the stored tile (kept with the
// record when keepRawTiles holds) and decodes it with the decoder; the
// decoded road takes what the tile reader delivers. A cell the source holds
// no tile for gets a tile of white pixels (with the white raw tile where raw
// tiles are kept). On failure the record loses its tile and carries the
// error text.
void loadRawRecord(vq_tileloader_base* loader, vq_tileDecoder_base* decoder, int32_t level, int32_t image,
                   int32_t subsampling, vq_loadedTile& record);
void loadDecodedRecord(vq_tileloader_base* loader, int32_t level, int32_t image, int32_t subsampling,
                       vq_loadedTile& record);

void rawQuadLoaderThreadProc(void* arg);
void rawTileLoaderThreadProc(void* arg);
void tileLoaderThreadProc(void* arg);
