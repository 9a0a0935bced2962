/*
 * Keeps the pixels of pyramid tiles, either in one container or in separate Y, Cb and Cr planes,
 * and crops, pads, copies and cuts them behind one interface. Cutting takes two steps: a
 * vq_tileRegion works out the rectangle, and extractRegion makes a new tile from it. extractPart
 * joins the two steps and shifts the key, and vq_tileSplitter calls it for one, two or four parts.
 * Containers are reference counted and are stored as given, so a tile may share one with its
 * caller. Once saved_ is set, cropping and padding leave the pixels alone.
 */
#include "engine/pyramid/zoom_tile.h"

#include <algorithm>
#include <cstdio>

#include "engine/base/pixel_lock.h"
#include "primitives/core/copy.h"

namespace {

vq_ptr<imageContainer> newContainer()
{
    return vq_ptr<imageContainer>::adopt(imageContainer::create());
}

// Origin, size and key offset of a part of a full-sized area split at
// (split.first, split.second).
bool partRect(int32_t part, IntPair split, IntPair full, IntPair& origin, IntPair& size, int32_t& dx, int32_t& dy)
{
    const int32_t W = full.first, H = full.second, sx = split.first, sy = split.second;
    dx = dy = 0;
    switch (part) {
    case cornerTopLeft: origin = {0, 0}; size = {sx, sy}; break;
    case cornerTopRight: origin = {sx, 0}; size = {W - sx, sy}; dx = 1; break;
    case cornerBottomLeft: origin = {0, sy}; size = {sx, H - sy}; dy = 1; break;
    case cornerBottomRight: origin = {sx, sy}; size = {W - sx, H - sy}; dx = dy = 1; break;
    case partTopHalf: origin = {0, 0}; size = {W, sy}; break;
    case partBottomHalf: origin = {0, sy}; size = {W, H - sy}; dy = 1; break;
    case partLeftHalf: origin = {0, 0}; size = {sx, H}; break;
    case partRightHalf: origin = {sx, 0}; size = {W - sx, H}; dx = 1; break;
    case partWhole: origin = {0, 0}; size = {W, H}; break;
    default: return false;
    }
    return true;
}

bool croppedCopy(imageContainer* src, IntPair origin, IntPair size, vq_ptr<imageContainer>& out)
{
    vq_image_container_base* copy = nullptr;
    if (!src->createCroppedContainer(origin, size.first, size.second, &copy))
        return false;
    // The container comes back with a reference that is ours, so it is adopted rather than counted
    // again. On failure out keeps its old value.
    out = vq_ptr<imageContainer>::adopt(static_cast<imageContainer*>(copy));
    return true;
}

// Steps count bytes even for the 16-bit formats, while w and h count pixels. Formats without a
// case are copied as three 8-bit channels.
int32_t copyByFormat(int32_t format, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     int32_t w, int32_t h)
{
    switch (format) {
    case 6: return copyRoi8uC1(src, srcStep, dst, dstStep, PrimSize{w, h});
    case 11: return copyRoi16uC1(reinterpret_cast<const uint16_t*>(src), srcStep,
                                 reinterpret_cast<uint16_t*>(dst), dstStep, PrimSize{w, h});
    case 12: return copyRoi16uC3(reinterpret_cast<const uint16_t*>(src), srcStep,
                                 reinterpret_cast<uint16_t*>(dst), dstStep, PrimSize{w, h});
    default: return copyRoi8uC3(src, srcStep, dst, dstStep, PrimSize{w, h});
    }
}

} // namespace

bool vq_tileRegion::cut(int32_t part, const IntPair& split, const IntPair& chromaSplit, vq_tileRegion& out,
                        int32_t& dx, int32_t& dy) const
{
    IntPair at, chromaAt;
    if (!partRect(part, split, size, at, out.size, dx, dy))
        return false;
    // partRect measures from the region's own corner, so the origin is added to get tile
    // coordinates. This lets a region be cut again: one at (512, 0) of 512 x 512, split at 256,
    // has its bottom right part at (768, 256).
    out.origin = IntPair(origin.first + at.first, origin.second + at.second);
    out.chroma = chroma;
    if (chroma) {
        // The part code has already passed partRect above, so this call cannot fail, and it sets
        // dx and dy to the same values again.
        partRect(part, chromaSplit, chromaSize, chromaAt, out.chromaSize, dx, dy);
        out.chromaOrigin = IntPair(chromaOrigin.first + chromaAt.first, chromaOrigin.second + chromaAt.second);
    }
    return true;
}

bool vq_tileRegion::empty() const
{
    // A 256 wide area split at 256 leaves a right part of width 0, which counts as empty. The
    // chroma sizes matter only when the region has chroma, since cut does not fill them otherwise.
    return size.first <= 0 || size.second <= 0 || (chroma && (chromaSize.first <= 0 || chromaSize.second <= 0));
}

uint8_t paddingByte(int32_t format)
{
    // 128 is the neutral chroma value, so padding of 255, 128, 128 shows as white, just as 255
    // does in the 8-bit RGB and gray formats.
    return format == planeCb || format == planeCr ? 128 : 255;
}

// ---- vq_zoom_tile_base ----------------------------------------------------

void vq_zoom_tile_base::setKey(const vq_tileKey& key)
{
    key_ = key;
    // The corner follows from x and y, so the key has to be changed through here or the two would
    // disagree.
    corner_ = cornerOfPosition(key.x, key.y);
}

vq_ptr<imageContainer> vq_zoom_tile_base::padContainer(const IntPair& size, imageContainer* container,
                                                       uint8_t fill) const
{
    if (container == nullptr) {
        std::fputs("Trying to pad empty tile!\n", stderr);
        return vq_ptr<imageContainer>();
    }
    // The result can be the very container passed in, with one more reference. A caller that
    // changes the result may therefore be changing the original.
    if (saved_ || (container->getWidth() == size.first && container->getHeight() == size.second))
        return vq_ptr<imageContainer>(container);
    vq_ptr<imageContainer> padded = newContainer();
    if (padded == nullptr || !padded->createUncleared(container->getFormat(), size.first, size.second, false))
        return vq_ptr<imageContainer>();
    // The source's pixels go to the top-left corner, the fill value only
    // around them. A source larger than the target gives only what fits.
    const int32_t w = std::min(container->getWidth(), size.first);
    const int32_t h = std::min(container->getHeight(), size.second);
    const PrimRect copied{0, 0, w, h};
    // The new buffer is uncleared, so each pixel has to be written once: here outside the copied
    // rectangle, below inside it. Padding 200 x 100 to 256 x 256 fills columns 200 to 255 and rows
    // 100 to 255.
    padded->fillOutside(&copied, 1, fill);
    {
        PixelLock lock(padded.get());
        container->copyDataTo(lock.data(), 0, h, w, lock.step());
    }
    return padded;
}

void vq_zoom_tile_base::cropContainer(bool cropWidth, bool cropHeight, const IntPair& edgeSize,
                                      imageContainer* container) const
{
    if (container == nullptr || (!cropWidth && !cropHeight))
        return;
    if (saved_) {
        std::fputs("Trying to crop tile that is already saved!\n", stderr);
        return;
    }
    const int32_t w = container->getWidth(), h = container->getHeight();
    // An edge size of 0 means the image ends on a tile border in that direction, so the tile keeps
    // its full extent there. An edge of (232, 0) crops a 256 x 256 tile to 232 x 256.
    const int32_t newW = (cropWidth && edgeSize.first != 0) ? edgeSize.first : w;
    const int32_t newH = (cropHeight && edgeSize.second != 0) ? edgeSize.second : h;
    // Cropping can only shrink. If either new side is larger than the container, neither side is
    // cropped.
    if ((newW == w && newH == h) || newW > w || newH > h)
        return;
    container->crop(newW, newH);
}

// ---- vq_zoom_tile ---------------------------------------------------------

vq_zoom_tile* vq_zoom_tile::create()
{
    auto* t = new vq_zoom_tile();
    t->addRef();
    return t;
}

vq_zoom_tile* vq_zoom_tile::create48()
{
    vq_zoom_tile* t = create();
    // Format 12 is three 16-bit channels. It also selects the tile kind in createSameKind and the
    // offsets and copy routine used for borders.
    t->format_ = 12;
    return t;
}

vq_zoom_tile_grayscale* vq_zoom_tile_grayscale::create()
{
    auto* t = new vq_zoom_tile_grayscale();
    t->addRef();
    return t;
}

vq_zoom_tile_grayscale16* vq_zoom_tile_grayscale16::create()
{
    auto* t = new vq_zoom_tile_grayscale16();
    t->addRef();
    return t;
}

// The plane number is ignored because all channels lie in one container. A tile without pixels
// reports 0 x 0.
IntPair vq_zoom_tile::getPlaneSize(int32_t) const
{
    if (pixels_ == nullptr)
        return IntPair{0, 0};
    return IntPair{pixels_->getWidth(), pixels_->getHeight()};
}

IntPair vq_zoom_tile::getPlaneFullSize(int32_t) const
{
    if (pixels_ == nullptr)
        return IntPair{0, 0};
    return pixels_->getFullSize();
}

// A missing container is created empty and kept, so success does not mean that there are pixels.
// Callers that read them have to check isAllocated, as borrowNeighbourEdge does.
bool vq_zoom_tile::getContainer(vq_ptr<imageContainer>& out, int32_t)
{
    if (pixels_ == nullptr) {
        pixels_ = newContainer();
        if (pixels_ == nullptr)
            return false;
    }
    out = pixels_;
    return true;
}

void vq_zoom_tile::setContainer(imageContainer* container)
{
    // Null drops the pixels. The container's format is not compared with format_, so the caller
    // has to pass a matching one.
    pixels_ = vq_ptr<imageContainer>(container);
}

void vq_zoom_tile::cropEdges(bool cropWidth, bool cropHeight, const IntPair& edgeSize)
{
    cropContainer(cropWidth, cropHeight, edgeSize, pixels_.get());
}

bool vq_zoom_tile::padToSize(const IntPair& size, bool keepCrop)
{
    if (pixels_ == nullptr) {
        std::fputs("Trying to pad empty tile!\n", stderr);
        return false;
    }
    if (saved_)
        return true;
    const int32_t w = pixels_->getWidth(), h = pixels_->getHeight();
    vq_ptr<imageContainer> padded = padContainer(size, pixels_.get(), paddingByte(format_));
    if (padded == nullptr)
        return false;
    // With keepCrop the padded container is cropped back to the size the tile had, so a tile of
    // 200 x 100 does not grow to the padded size for its readers.
    if (keepCrop)
        padded->crop(w, h);
    pixels_ = padded;
    return true;
}

void vq_zoom_tile::createSameKind(vq_ptr<vq_zoom_tile_base>* out) const
{
    if (out == nullptr)
        return;
    switch (format_) {
    case 12: createZoomTile48(out); break;
    case 6: createZoomTileGrayscale(out); break;
    case 11: createZoomTileGrayscale16(out); break;
    default: createZoomTile(out); break;
    }
}

void vq_zoom_tile::copyTo(vq_ptr<vq_zoom_tile_base>* out) const
{
    if (out == nullptr)
        return;
    // The new tile must be of this tile's kind before pixels go in, and the cast below relies on
    // it being a vq_zoom_tile or a class derived from it. Pixels are cloned, so later changes to
    // one tile do not reach the other.
    createSameKind(out);
    vq_zoom_tile_base* copy = out->get();
    if (copy == nullptr)
        return;
    copy->setEmpty(empty_);
    copy->setKey(key_);
    static_cast<vq_zoom_tile*>(copy)->borrowedEdges_ = borrowedEdges_;
    if (pixels_ != nullptr) {
        vq_ptr<imageContainer> c = newContainer();
        if (c != nullptr && c->cloneFrom(pixels_.get(), false))
            copy->setContainer(c.get());
    }
    if (bordered_ != nullptr) {
        vq_ptr<imageContainer> c = newContainer();
        if (c != nullptr && c->cloneFrom(bordered_.get(), false))
            copy->setBorderedContainer(c.get());
    }
}

bool vq_zoom_tile::extractPart(vq_ptr<vq_zoom_tile_base>& out, int32_t part, const IntPair& splitSize) const
{
    vq_tileRegion region;
    int32_t dx, dy;
    // This tile has no separate chroma, so the chroma split is a dummy that cut does not use.
    if (pixels_ == nullptr || !wholeRegion().cut(part, splitSize, IntPair(0, 0), region, dx, dy))
        return false;
    // The key is shifted but not scaled: the bottom right part of tile (6, 4) becomes (7, 5). The
    // right part of (6, 4) and the left part of (7, 4) would share a key, so a caller cutting
    // neighbouring tiles has to space their keys first.
    return extractRegion(out, region, vq_tileKey(key_.x + dx, key_.y + dy, key_.level));
}

vq_tileRegion vq_zoom_tile::wholeRegion() const
{
    vq_tileRegion whole;
    whole.size = getPlaneSize(-1);
    return whole;
}

bool vq_zoom_tile::extractRegion(vq_ptr<vq_zoom_tile_base>& out, const vq_tileRegion& region,
                                 const vq_tileKey& key) const
{
    if (pixels_ == nullptr)
        return false;
    vq_ptr<imageContainer> pixels;
    if (!croppedCopy(pixels_.get(), region.origin, region.size, pixels))
        return false;
    vq_ptr<vq_zoom_tile_base> piece;
    createZoomTile(&piece);
    if (piece == nullptr)
        return false;
    piece->setKey(key);
    piece->setContainer(pixels.get());
    // Set last, so a failed cut leaves the caller's pointer as it was.
    out = piece;
    return true;
}

// The destination needs room for the current height in rows of dstStep bytes; the tile does not
// check this.
bool vq_zoom_tile::copyDataTo(uint8_t* dst, int32_t dstStep, int32_t)
{
    if (pixels_ == nullptr)
        return false;
    pixels_->copyDataTo(dst, 0, pixels_->getHeight(), pixels_->getWidth(), dstStep);
    return true;
}

bool vq_zoom_tile::cloneContainer(vq_ptr<imageContainer>& out)
{
    if (pixels_ == nullptr)
        return false;
    vq_ptr<imageContainer> c = newContainer();
    if (c == nullptr)
        return false;
    c->cloneFrom(pixels_.get(), false);
    out = c;
    return true;
}

// Turns a column into a byte offset for the border copies. Column 252 of a format 12 tile starts
// 1512 bytes into its row.
int32_t vq_zoom_tile::bytesPerPixel() const
{
    switch (format_) {
    case 4: return 3;
    case 11: return 2;
    case 12: return 6;
    default: return 1;
    }
}

void vq_zoom_tile::setBorderedContainer(imageContainer* container)
{
    bordered_ = vq_ptr<imageContainer>(container);
    // A new border has no strips from neighbours yet, so each side may be borrowed again.
    borrowedEdges_ = 0;
}

bool vq_zoom_tile::getBorderedContainer(vq_ptr<imageContainer>& out)
{
    if (bordered_ == nullptr)
        return false;
    out = bordered_;
    return true;
}

// Copies a strip 4 pixels wide from a direct neighbour into the margin of bordered_. Each side is
// taken once and marked in borrowedEdges_, where 15 means that all four are done. Diagonal
// neighbours are refused, so the corners of the margin are not filled here.
bool vq_zoom_tile::borrowNeighbourEdge(vq_zoom_tile_base* neighbour)
{
    if (neighbour == nullptr || bordered_ == nullptr || neighbour->getLevel() != key_.level ||
        neighbour->getKey() == key_ || borrowedEdges_ == 15)
        return false;
    vq_ptr<imageContainer> nc;
    if (!neighbour->getContainer(nc, format_) || nc == nullptr || !nc->isAllocated())
        return false;
    const int32_t dx = key_.x - neighbour->getX();
    const int32_t dy = key_.y - neighbour->getY();
    const int32_t w = nc->getWidth(), h = nc->getHeight();
    const int32_t BW = bordered_->getWidth(), BH = bordered_->getHeight();
    int32_t bit, cw, ch, sx, sy, tx, ty;
    // dx is 1 when the neighbour lies to the left. For 256 x 256 tiles in a 264 x 264 border, its
    // columns 252 to 255 go to columns 0 to 3, rows 4 to 259. A right neighbour gives columns 0 to
    // 3 to columns 260 to 263.
    if (dx == 1 && dy == 0) {
        bit = 1; cw = 4; ch = h; sx = w - 4; sy = 0; tx = 0; ty = 4;
    } else if (dx == -1 && dy == 0) {
        bit = 2; cw = 4; ch = h; sx = 0; sy = 0; tx = BW - 4; ty = 4;
    } else if (dx == 0 && dy == 1) {
        bit = 4; cw = w; ch = 4; sx = 0; sy = h - 4; tx = 4; ty = 0;
    } else if (dx == 0 && dy == -1) {
        bit = 8; cw = w; ch = 4; sx = 0; sy = 0; tx = 4; ty = BH - 4;
    } else {
        return false;
    }
    if ((borrowedEdges_ & bit) != 0)
        return false;
    // The neighbour must hold the strip and the border must have room for it.
    if (sx < 0 || sy < 0 || tx < 0 || ty < 0 || tx + cw > BW || ty + ch > BH)
        return false;
    const int32_t p = bytesPerPixel();
    {
        PixelLock src(nc.get());
        PixelLock dst(bordered_.get());
        copyByFormat(format_, src.data() + sy * src.step() + sx * p, src.step(),
                     dst.data() + ty * dst.step() + tx * p, dst.step(), cw, ch);
    }
    // Marked only after the copy, so a neighbour refused for its size leaves the side open for a
    // later call.
    borrowedEdges_ |= bit;
    return true;
}

// ---- vq_zoom_tile_YCbCr ---------------------------------------------------

vq_zoom_tile_YCbCr* vq_zoom_tile_YCbCr::create()
{
    auto* t = new vq_zoom_tile_YCbCr();
    t->addRef();
    return t;
}

// Returns the member's address so that callers can replace the plane; planeContainer is the
// counterpart for reading. Both give null for a number that is not one of the three planes.
vq_ptr<imageContainer>* vq_zoom_tile_YCbCr::planeSlot(int32_t plane)
{
    switch (plane) {
    case planeY: return &y_;
    case planeCb: return &cb_;
    case planeCr: return &cr_;
    default: return nullptr;
    }
}

imageContainer* vq_zoom_tile_YCbCr::planeContainer(int32_t plane) const
{
    switch (plane) {
    case planeY: return y_.get();
    case planeCb: return cb_.get();
    case planeCr: return cr_.get();
    default: return nullptr;
    }
}

IntPair vq_zoom_tile_YCbCr::getPlaneSize(int32_t plane) const
{
    imageContainer* c = planeContainer(plane);
    if (c == nullptr)
        return IntPair{0, 0};
    return IntPair{c->getWidth(), c->getHeight()};
}

IntPair vq_zoom_tile_YCbCr::getPlaneFullSize(int32_t plane) const
{
    imageContainer* c = planeContainer(plane);
    if (c == nullptr)
        return IntPair{0, 0};
    return c->getFullSize();
}

bool vq_zoom_tile_YCbCr::getContainer(vq_ptr<imageContainer>& out, int32_t plane)
{
    vq_ptr<imageContainer>* slot = planeSlot(plane);
    if (slot == nullptr)
        return false;
    // As in the single-container tile, a missing plane is created empty and stays in the tile.
    if (*slot == nullptr) {
        *slot = newContainer();
        if (*slot == nullptr)
            return false;
    }
    out = *slot;
    return true;
}

void vq_zoom_tile_YCbCr::setContainer(imageContainer* container)
{
    // The container's format decides which plane it replaces, so null names no plane and is
    // ignored. It cannot be used to clear a plane.
    if (container == nullptr)
        return;
    vq_ptr<imageContainer>* slot = planeSlot(container->getFormat());
    if (slot != nullptr)
        *slot = vq_ptr<imageContainer>(container);
}

void vq_zoom_tile_YCbCr::cropEdges(bool cropWidth, bool cropHeight, const IntPair& edgeSize)
{
    cropContainer(cropWidth, cropHeight, edgeSize, y_.get());
    // The chroma planes need the edge in their own scale. With chroma halved both ways, a luma
    // edge of 232 x 100 crops them to 116 x 50.
    const IntPair c = chromaPlaneSize(edgeSize, subsampling_);
    cropContainer(cropWidth, cropHeight, c, cb_.get());
    cropContainer(cropWidth, cropHeight, c, cr_.get());
}

bool vq_zoom_tile_YCbCr::padToSize(const IntPair& size, bool keepCrop)
{
    if (saved_)
        return true;
    const IntPair chroma = chromaPlaneSize(size, subsampling_);
    // The loop needs the three plane codes to be consecutive. Planes are replaced one at a time,
    // so a failure at a chroma plane leaves the earlier ones already padded.
    for (int32_t plane = planeY; plane <= planeCr; ++plane) {
        vq_ptr<imageContainer> c;
        if (!getContainer(c, plane))
            return false;
        const int32_t w = c->getWidth(), h = c->getHeight();
        vq_ptr<imageContainer> padded = padContainer(plane == planeY ? size : chroma, c.get(), paddingByte(plane));
        if (padded == nullptr)
            return false;
        if (keepCrop)
            padded->crop(w, h);
        // padContainer keeps the source's format, which brings the padded plane back to the slot
        // it came from.
        setContainer(padded.get());
    }
    return true;
}

void vq_zoom_tile_YCbCr::createSameKind(vq_ptr<vq_zoom_tile_base>* out) const
{
    if (out == nullptr)
        return;
    createZoomTileYCbCr(out);
    // Without the same subsampling the new tile would work out different chroma sizes when it is
    // cropped, padded or cut.
    if (*out != nullptr)
        (*out)->setSubsampling(subsampling_);
}

bool vq_zoom_tile_YCbCr::extractPart(vq_ptr<vq_zoom_tile_base>& out, int32_t part, const IntPair& splitSize) const
{
    vq_tileRegion region;
    int32_t dx, dy;
    // Both chroma planes split at the chroma size of the split square.
    if (y_ == nullptr ||
        !wholeRegion().cut(part, splitSize, chromaPlaneSize(splitSize, subsampling_), region, dx, dy))
        return false;
    return extractRegion(out, region, vq_tileKey(key_.x + dx, key_.y + dy, key_.level));
}

vq_tileRegion vq_zoom_tile_YCbCr::wholeRegion() const
{
    vq_tileRegion whole;
    whole.size = getPlaneSize(planeY);
    // Cb stands for both chroma planes: extractRegion cuts Cb and Cr with the same rectangle, so
    // they must have equal sizes.
    whole.chromaSize = getPlaneSize(planeCb);
    whole.chroma = true;
    return whole;
}

bool vq_zoom_tile_YCbCr::extractRegion(vq_ptr<vq_zoom_tile_base>& out, const vq_tileRegion& region,
                                       const vq_tileKey& key) const
{
    if (y_ == nullptr || cb_ == nullptr || cr_ == nullptr)
        return false;
    vq_ptr<imageContainer> py, pcb, pcr;
    // All three planes are cut before a tile is made, so out never receives a piece that lacks a
    // plane.
    if (!croppedCopy(y_.get(), region.origin, region.size, py) ||
        !croppedCopy(cb_.get(), region.chromaOrigin, region.chromaSize, pcb) ||
        !croppedCopy(cr_.get(), region.chromaOrigin, region.chromaSize, pcr))
        return false;
    vq_ptr<vq_zoom_tile_base> piece;
    createZoomTileYCbCr(&piece);
    if (piece == nullptr)
        return false;
    piece->setSubsampling(subsampling_);
    piece->setKey(key);
    // setContainer sorts the cut planes by format, so the order of these three calls does not
    // matter.
    piece->setContainer(py.get());
    piece->setContainer(pcb.get());
    piece->setContainer(pcr.get());
    out = piece;
    return true;
}

bool vq_zoom_tile_YCbCr::copyDataTo(uint8_t* dst, int32_t dstStep, int32_t plane)
{
    vq_ptr<imageContainer> c;
    if (!getContainer(c, plane) || c == nullptr) {
        std::fputs("container is NULL\n", stderr);
        return false;
    }
    PixelLock lock(c.get());
    // getContainer creates a plane that is missing, so an absent plane shows up here as a
    // container without data and not as null above.
    if (lock.data() == nullptr) {
        std::fputs("data is NULL\n", stderr);
        return false;
    }
    copyRoi8uC1(lock.data(), lock.step(), dst, dstStep, PrimSize{c->getWidth(), c->getHeight()});
    return true;
}

// Unlike the single-container tile, this builds one container out of the three planes and does not
// copy them as they are. The tile keeps its planes.
bool vq_zoom_tile_YCbCr::cloneContainer(vq_ptr<imageContainer>& out)
{
    vq_ptr<imageContainer> c = newContainer();
    if (c == nullptr || !c->fromYCbCrPlanes(y_.get(), cb_.get(), cr_.get(), subsampling_))
        return false;
    out = c;
    return true;
}

// ---- factories --------------------------------------------------------------

void createZoomTile(vq_ptr<vq_zoom_tile_base>* out)
{
    // create() already returns one reference, and adopt takes it over without adding another. With
    // a null out nothing is created, so nothing can leak. The other factories work the same way.
    if (out != nullptr)
        *out = vq_ptr<vq_zoom_tile_base>::adopt(vq_zoom_tile::create());
}

void createZoomTile48(vq_ptr<vq_zoom_tile_base>* out)
{
    if (out != nullptr)
        *out = vq_ptr<vq_zoom_tile_base>::adopt(vq_zoom_tile::create48());
}

void createZoomTileGrayscale(vq_ptr<vq_zoom_tile_base>* out)
{
    if (out != nullptr)
        *out = vq_ptr<vq_zoom_tile_base>::adopt(vq_zoom_tile_grayscale::create());
}

void createZoomTileGrayscale16(vq_ptr<vq_zoom_tile_base>* out)
{
    if (out != nullptr)
        *out = vq_ptr<vq_zoom_tile_base>::adopt(vq_zoom_tile_grayscale16::create());
}

// The tile starts without planes. The caller also sets the subsampling, as createSameKind and
// extractRegion do.
void createZoomTileYCbCr(vq_ptr<vq_zoom_tile_base>* out)
{
    if (out != nullptr)
        *out = vq_ptr<vq_zoom_tile_base>::adopt(vq_zoom_tile_YCbCr::create());
}

// ---- vq_tileSplitter ----------------------------------------------------------

vq_tileSplitter::vq_tileSplitter(vq_zoom_tile_base* tile, const IntPair& splitSize)
    : splitSize_(splitSize), tile_(tile)
{
    if (tile == nullptr) {
        std::fputs("Bad tile passed to splitter\n", stderr);
        return;
    }
    const IntPair size = tile->getSize();
    // A tile of exactly the split size is not cut. There is one cut per direction, so the second
    // part takes all that is left: a width of 600 split at 256 gives 256 and 344.
    if (size.first > splitSize.first) {
        wide_ = true;
        count_ += 2;
    }
    if (size.second > splitSize.second) {
        tall_ = true;
        count_ += 2;
    }
    if (!wide_ && !tall_)
        count_ = 1;
}

bool vq_tileSplitter::split()
{
    cursor_ = 0;
    if (tile_ == nullptr)
        return true;
    // The codes fix the order in which next() returns the parts: left before right, and top before
    // bottom.
    static const int32_t quarters[] = {cornerTopLeft, cornerTopRight, cornerBottomLeft, cornerBottomRight};
    static const int32_t halvesAcross[] = {partLeftHalf, partRightHalf};
    static const int32_t halvesDown[] = {partTopHalf, partBottomHalf};
    static const int32_t whole[] = {partWhole};
    const int32_t* codes = whole;
    if (wide_ && tall_) {
        codes = quarters;
        count_ = 4;
    } else if (wide_) {
        codes = halvesAcross;
        count_ = 2;
    } else if (tall_) {
        codes = halvesDown;
        count_ = 2;
    } else {
        count_ = 1;
    }
    for (int32_t i = 0; i < count_; ++i) {
        // extractPart leaves its output alone when it fails, so the slot is emptied first.
        // Otherwise a part from an earlier split() could remain in it.
        parts_[i] = vq_ptr<vq_zoom_tile_base>();
        tile_->extractPart(parts_[i], codes[i], splitSize_);
    }
    return true;
}

vq_ptr<vq_zoom_tile_base> vq_tileSplitter::next()
{
    // Returns null once the parts are used up, until split() sets the cursor back to the first.
    // The splitter keeps its own references, so the parts also live on in it.
    if (cursor_ < count_)
        return parts_[cursor_++];
    return vq_ptr<vq_zoom_tile_base>();
}
