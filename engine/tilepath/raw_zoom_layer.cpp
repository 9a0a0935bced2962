/*
 * Regroups coded source tiles into square tiles of about the target size without decoding them on
 * the way. createPyramid builds a chain of levels linked by next, each doing one step: cut into 16
 * x 16 pieces, halve the longer side, or merge 2 x 2 groups. addRawTile pushes a tile down this
 * chain; merging levels and the last one collect quads until they are complete. The last level
 * decodes a quad's members for the pixel level or, when there is none, gives them to the raw
 * saver. Sizes come first, then createPyramid, then the tiles, and flushQuads at the end for the
 * quads still waiting.
 */
#include "engine/tilepath/raw_zoom_layer.h"

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/svs_saver_base.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "jpeg/jpeg_tile_decoder.h"

namespace vqp = vq::platform;

namespace {

// The members of a quad in output order, with their offsets from its origin.
struct QuadMember {
    int32_t corner, dx, dy;
};
// Row by row, so doRawQuadOutput and saveRawQuad hand on the top row before the bottom one.
const QuadMember quadMembers[4] = {
    {cornerTopLeft, 0, 0}, {cornerTopRight, 1, 0}, {cornerBottomLeft, 0, 1}, {cornerBottomRight, 1, 1}};

} // namespace

// The reference added here belongs to the caller; createRawZoomLayer passes it to adopt.
vq_raw_zoom_layer* vq_raw_zoom_layer::create()
{
    auto* layer = new vq_raw_zoom_layer();
    layer->addRef();
    return layer;
}

void createRawZoomLayer(vq_ptr<vq_raw_zoom_layer>* out)
{
    if (out != nullptr)
        *out = vq_ptr<vq_raw_zoom_layer>::adopt(vq_raw_zoom_layer::create());
}

vq_raw_zoom_layer::vq_raw_zoom_layer()
{
    pixelDecoder = vq_ptr<vq_tileDecoder_base>::adopt(createTIFFJPEGTileDecoder());
}

vq_raw_zoom_layer::~vq_raw_zoom_layer()
{
    tileDecoder.reset();
    next.reset();
    pendingQuads.clear();
    pixelLevel.reset();
    rawSaver.reset();
}

// Rounds up, so a partly covered edge tile counts: an image 1000 wide with tiles 256 wide gives
// (1000 + 255) / 256 = 4 columns. Until both sizes are known nothing is computed, which avoids a
// division by zero and lets the setters come in either order.
void vq_raw_zoom_layer::updateGeometry()
{
    if (imageSize.first == 0 || imageSize.second == 0 || sourceTileSize.first == 0 || sourceTileSize.second == 0)
        return;
    tileCount = IntPair((imageSize.first + sourceTileSize.first - 1) / sourceTileSize.first,
                        (imageSize.second + sourceTileSize.second - 1) / sourceTileSize.second);
}

void vq_raw_zoom_layer::setTargetTileSize(const IntPair& size)
{
    targetTileSize = size;
    updateGeometry();
}

void vq_raw_zoom_layer::setImageSize(const IntPair& size)
{
    imageSize = size;
    updateGeometry();
}

void vq_raw_zoom_layer::setSourceTileSize(const IntPair& size)
{
    sourceTileSize = size;
    updateGeometry();
}

// Like the pixel level, the raw saver and the pixel decoder, this is handed down an existing
// chain. The size setters are not, as each level has a source tile size of its own.
void vq_raw_zoom_layer::setTileDecoder(vq_tileDecoder_base* decoder)
{
    tileDecoder = decoder;
    if (next != nullptr)
        next->setTileDecoder(decoder);
}

void vq_raw_zoom_layer::setPixelLevel(vq_zoom_layer* layer)
{
    pixelLevel = layer;
    if (next != nullptr)
        next->setPixelLevel(layer);
}

void vq_raw_zoom_layer::setRawSaver(vq_svs_saver_base* saver)
{
    rawSaver = saver;
    if (next != nullptr)
        next->setRawSaver(saver);
}

void vq_raw_zoom_layer::setPixelDecoder(vq_tileDecoder_base* decoder)
{
    pixelDecoder = decoder;
    if (next != nullptr)
        next->setPixelDecoder(decoder);
}

// Tiles of 256 x 240 qualify: not square, and both sides are multiples of 16, so whole 16 x 16
// pieces cover them.
bool vq_raw_zoom_layer::needsMcuSplit() const
{
    const IntPair& s = sourceTileSize;
    return s.first != s.second && s.first % 16 == 0 && s.second % 16 == 0;
}

// Also true for sizes that needsMcuSplit accepts, so callers must ask that first. Tiles of 240 x
// 120 come here, because 120 is no multiple of 16, and become two of 120 x 120.
bool vq_raw_zoom_layer::needsHalving() const
{
    const IntPair& s = sourceTileSize;
    return s.first != s.second && (s.first > s.second ? s.first : s.second) % 2 == 0;
}

// Merging stops once either side reaches the target, and may pass it: with a target of 256, tiles
// of 240 still merge to 480.
bool vq_raw_zoom_layer::needsMerge() const
{
    const IntPair& s = sourceTileSize;
    return s.first == s.second && s.first < targetTileSize.first && s.second < targetTileSize.second;
}

// Adds levels recursively until no step applies. With a target of 256, source tiles of 256 x 240
// give levels of 16, 32, 64, 128 and 256. The tests must keep the order addRawTile uses, or a
// level would cut tiles to a size its next level does not expect.
bool vq_raw_zoom_layer::createPyramid()
{
    IntPair nextSize;
    if (needsMcuSplit()) {
        nextSize = IntPair(16, 16);
    } else if (needsHalving()) {
        const IntPair& s = sourceTileSize;
        nextSize = s.first > s.second ? IntPair(s.first / 2, s.second) : IntPair(s.first, s.second / 2);
    } else if (needsMerge()) {
        nextSize = IntPair(2 * sourceTileSize.first, 2 * sourceTileSize.second);
    } else {
        return true;
    }
    vq_ptr<vq_raw_zoom_layer> n;
    createRawZoomLayer(&n);
    if (n == nullptr)
        return false;
    n->setLevel(level + 1);
    n->setTargetTileSize(targetTileSize);
    n->setImageSize(imageSize);
    n->setSourceTileSize(nextSize);
    n->setTileDecoder(tileDecoder.get());
    n->setPixelDecoder(pixelDecoder.get());
    n->setPixelLevel(pixelLevel.get());
    n->setRawSaver(rawSaver.get());
    next = n;
    return next->createPyramid();
}

IntPair vq_raw_zoom_layer::getLastTileSize() const
{
    return next != nullptr ? next->getLastTileSize() : sourceTileSize;
}

IntPair vq_raw_zoom_layer::getLastTileCount() const
{
    return next != nullptr ? next->getLastTileCount() : tileCount;
}

// Releases the deepest level first. Afterwards getLastTileSize and getLastTileCount answer for
// this level alone.
void vq_raw_zoom_layer::releaseChain()
{
    if (next != nullptr)
        next->releaseChain();
    next.reset();
}

bool vq_raw_zoom_layer::insideGrid(int32_t column, int32_t row) const
{
    return column >= 0 && row >= 0 && column < tileCount.first && row < tileCount.second;
}

// Bits are 1 top-left, 2 top-right, 4 bottom-right, 8 bottom-left. Only a last column or row with
// an even index lacks its partner: in a grid of 5 x 4, column 4 has no right neighbour, so its
// quads expect 1 + 8 = 9.
int32_t vq_raw_zoom_layer::expectedMask(int32_t column, int32_t row) const
{
    const bool edgeColumn = column == tileCount.first - 1 && (column & 1) == 0;
    const bool edgeRow = row == tileCount.second - 1 && (row & 1) == 0;
    return edgeColumn && edgeRow ? 1 : edgeColumn ? 9 : edgeRow ? 3 : 15;
}

// True means taken or dropped as outside the grid, not yet output: the tile may wait in a quad.
// False means that a step failed here or further down the chain.
bool vq_raw_zoom_layer::addRawTile(int32_t column, int32_t row, vq_raw_tile* raw)
{
    // Stays held during the calls into next, so the locks are taken in chain order, from this
    // level downwards.
    vqp::ScopedLock guard(lock);
    if (raw == nullptr)
        return false;
    // Pieces of edge tiles that reach past the image have no place in the
    // grid; they are dropped, not grouped.
    if (!insideGrid(column, row))
        return true;
    if (needsMcuSplit()) {
        if (next == nullptr || tileDecoder == nullptr || !tileDecoder->isMcuAligned(raw))
            return false;
        vq_rawTileMap pieces;
        if (!tileDecoder->splitIntoTiles(column, row, pieces, raw))
            return false;
        // Every piece is offered even after one failed, as the tile's other
        // pieces complete groups of their own.
        bool added = true;
        // With an image 1000 wide, the 16-pixel grid has 63 columns, so pieces in column 63 of the
        // last 256-wide tile are dropped by the next level and still count as added.
        for (auto& [position, piece] : pieces)
            added = next->addRawTile(position.first, position.second, piece.get()) && added;
        return added;
    }
    if (needsHalving()) {
        if (next == nullptr || tileDecoder == nullptr)
            return false;
        const bool wide = sourceTileSize.first > sourceTileSize.second;
        if (!(wide ? tileDecoder->canSplitLeftRight(raw) : tileDecoder->canSplitTopBottom(raw)))
            return false;
        vq_raw_tile *first = nullptr, *second = nullptr;
        const bool split = wide ? tileDecoder->splitLeftRight(raw, &first, &second)
                                : tileDecoder->splitTopBottom(raw, &first, &second);
        // Adopted before the result is looked at, so that a half made by a failed split is
        // released too.
        auto a = vq_ptr<vq_raw_tile>::adopt(first);
        auto b = vq_ptr<vq_raw_tile>::adopt(second);
        if (!split)
            return false;
        if (wide)
            return next->addRawTile(2 * column, row, a.get()) && next->addRawTile(2 * column + 1, row, b.get());
        return next->addRawTile(column, 2 * row, a.get()) && next->addRawTile(column, 2 * row + 1, b.get());
    }
    const IntPair position(column, row);
    // Only merging levels and the last one get here; levels that split returned above and hold no
    // quads.
    for (auto it = pendingQuads.begin(); it != pendingQuads.end(); ++it) {
        if (!it->acceptsRawTile(position, raw))
            continue;
        it->addRawTile(position, raw);
        if (it->isComplete()) {
            const bool output = doRawQuadOutput(*it);
            // A quad that could not be output stays for the flush, unless
            // its members are gone already.
            if (!output && it->getPresent() != 0)
                return false;
            pendingQuads.erase(it);
            return output;
        }
        return true;
    }
    // A new quad is not tested for completeness, so a lone corner tile (mask 1) waits for
    // flushQuads.
    vq_tileQuad quad;
    quad.setExpected(expectedMask(column, row));
    quad.addRawTile(position, raw);
    pendingQuads.push_back(quad);
    return true;
}

// The merging and saving routes clear the quad whatever the outcome; the pixel route leaves its
// members in place, which is what addRawTile checks after a failure.
bool vq_raw_zoom_layer::doRawQuadOutput(vq_tileQuad& quad)
{
    if (needsMerge())
        return mergeRawQuad(quad);
    if (pixelLevel == nullptr)
        return saveRawQuad(quad);
    const int32_t pixelLevelNumber = pixelLevel->getLevel();
    const IntPair origin = quad.getOrigin();
    vq_raw_tile* topLeft = quad.rawAt(cornerTopLeft);
    if (topLeft == nullptr || topLeft->getCompression() != 7 || pixelDecoder == nullptr)
        return false;
    // Members outside the pixel level's grid are skipped without failing the quad: they hold only
    // filler that mergeRawQuad repeated from a top-left tile.
    const IntPair grid = pixelLevel->getTileCount();
    for (const QuadMember& m : quadMembers) {
        vq_raw_tile* raw = quad.rawAt(m.corner);
        const int32_t x = origin.first + m.dx, y = origin.second + m.dy;
        if (raw == nullptr || x >= grid.first || y >= grid.second)
            continue;
        auto pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (!pixelDecoder->decodeTile(IntPair(x, y), -1, raw->getData(), raw->getDataLength(), pixels.get()))
            return false;
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        if (tile == nullptr)
            return false;
        tile->setKey(vq_tileKey(x, y, pixelLevelNumber));
        tile->setContainer(pixels.get());
        if (!pixelLevel->addTile(tile.get(), raw))
            return false;
    }
    return true;
}

bool vq_raw_zoom_layer::saveRawQuad(vq_tileQuad& quad)
{
    if (rawSaver == nullptr)
        return false;
    const IntPair origin = quad.getOrigin();
    // Every member is offered even when an earlier one is refused; a refused
    // member fails the quad, so that the caller counts a lost tile.
    bool stored = true;
    for (const QuadMember& m : quadMembers) {
        if (vq_raw_tile* raw = quad.rawAt(m.corner))
            stored = rawSaver->addRawTile(origin.first + m.dx, origin.second + m.dy, level, raw) && stored;
    }
    // Cleared even after a refusal, so that addRawTile erases the quad and the flush does not
    // offer its members a second time.
    quad.clear();
    return stored;
}

// Four tiles become one at half the origin: a quad at (4, 2) gives tile (2, 1) of the next level.
// Without a top-left tile the quad fails, as that tile fills the gaps.
bool vq_raw_zoom_layer::mergeRawQuad(vq_tileQuad& quad)
{
    vq_raw_tile* topLeft = quad.rawAt(cornerTopLeft);
    // A group whose members cannot be merged (one of them unreadable, or
    // coded unlike the top-left one) or whose merged tile the next level
    // refuses is a lost part of the picture.
    bool merged = false;
    if (next != nullptr && topLeft != nullptr && tileDecoder != nullptr) {
        const IntPair origin = quad.getOrigin();
        // Members beyond the image repeat the top-left tile, so the merged
        // tile is always whole; the pixel level crops it to the image.
        vq_ptr<vq_raw_tile> parts[3];
        const int32_t corners[3] = {cornerTopRight, cornerBottomLeft, cornerBottomRight};
        for (int32_t i = 0; i < 3; ++i) {
            parts[i] = quad.rawAt(corners[i]);
            if (parts[i] == nullptr)
                topLeft->clone(parts[i]);
        }
        vq_raw_tile* made = nullptr;
        if (tileDecoder->mergeTiles(topLeft, parts[0].get(), parts[1].get(), parts[2].get(), &made)) {
            auto mergedPtr = vq_ptr<vq_raw_tile>::adopt(made);
            merged = next->addRawTile(origin.first / 2, origin.second / 2, mergedPtr.get());
        }
    }
    quad.clear();
    return merged;
}

// This level goes first, because merging its leftover quads adds tiles to the next level, which
// may complete quads there or leave new ones for its own flush. It takes no lock, so all
// addRawTile calls must have ended. A failure is remembered but stops nothing.
bool vq_raw_zoom_layer::flushQuads()
{
    bool flushed = true;
    for (vq_tileQuad& quad : pendingQuads)
        flushed = doRawQuadOutput(quad) && flushed;
    pendingQuads.clear();
    if (next != nullptr)
        flushed = next->flushQuads() && flushed;
    return flushed;
}
