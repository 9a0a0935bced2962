// Pyramids, tiles and file checks shared by the output tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"

namespace outtest {

// A level chain of the image size and square tile size, numbered from 0 at
// the single-tile level.
vq_ptr<vq_zoom_layer> makeChain(int32_t width, int32_t height, int32_t tileSize);
// A base level of the image size whose levels all have the one square tile
// size (minimum and maximum tile size set to it), with its smaller levels;
// a failed pyramid is a test failure.
vq_ptr<vq_zoom_layer> fixedTileChain(int32_t width, int32_t height, int32_t tileSize);

struct TileSpec {
    int32_t level;
    int32_t x;
    int32_t y;
    int32_t width;  // edge tiles are narrower
    int32_t height; // and shorter
};
// Every tile of every level of the chain, smallest level first.
std::vector<TileSpec> pyramidTiles(vq_zoom_layer* base);

// A container of the format and size whose samples follow a smooth pattern
// offset by `seed`; zero-sized containers stay unallocated.
vq_ptr<imageContainer> makeContainer(int32_t format, int32_t width, int32_t height, int32_t seed = 0);
// A new output from the factory, its folder created and its levels given.
vq_ptr<vq_zoomoutput_base> openOutput(bool (*factory)(vq_zoomoutput_base**), const std::string& folder,
                                      vq_zoom_layer* base);
vq_ptr<vq_zoom_tile_base> makeRgbTile(const TileSpec& spec, int32_t seed = 0);
vq_ptr<vq_zoom_tile_base> makeYCbCrTile(const TileSpec& spec, int32_t subsampling = 4);

// Runs `check` in a child process whose files may grow to `bytes` at most
// (writes past it fail with EFBIG); true when the child ran it and it
// returned true. The limit cannot be undone for the test process itself.
bool holdsInChildWithFileSizeLimit(size_t bytes, const std::function<bool()>& check);

// What a child process answers from `check` ("" when all it checks held,
// else what did not), run as a user without root's privileges: a test run
// as root (where the system lets every file be written) has the child
// become user and group 65534 ("nobody") first, `folder` made that user's.
struct UnprivilegedAnswer {
    bool ran = false;     // false: no unprivileged user could be had
    std::string answer;   // the child's, or why it could not run
};
UnprivilegedAnswer answerInChildAsUnprivilegedUser(const std::string& folder,
                                                   const std::function<std::string()>& check);

// Creates `folder` and in it a link `link` to `outside`, made first: a new
// folder when `toFolder`, else a file holding `outsideBytes`. False when that
// file could not be written (no link is made then).
bool linkOutOfFolder(const std::string& folder, const std::string& link, const std::string& outside, bool toFolder,
                     const std::string& outsideBytes);

// Files under `root`, as paths relative to it, sorted.
std::vector<std::string> listFiles(const std::string& root);
// Width and height that djpeg decodes from the file; (0, 0) when it fails.
IntPair djpegSize(const std::string& path);

// Whether the condition came true within a generous bound (the machine may
// be loaded).
bool eventually(const std::function<bool()>& condition);

} // namespace outtest
