/*
 * Keeps track of which corners of a tile quad are filled and works out the layout of the merged
 * image. Callers ask acceptsTile or acceptsRawTile first, then add; each add goes through
 * setCorner, which fixes the column and row range and records the corner in present_. Zoom tiles
 * and raw tiles sit in separate slots but share that one mask. The size methods and memberPlaces
 * then read the zoom members alone.
 */
#include "engine/pyramid/tile_quad.h"

#include <algorithm>
#include <initializer_list>

// Clearing the lowest bit rounds down to even: (5, 3) gives (4, 2). The maxima stay -1, so
// placeCorner still takes the range from the first member.
vq_tileQuadBase::vq_tileQuadBase(const IntPair& position)
    : minX_(position.first & ~1), minY_(position.second & ~1)
{
}

vq_ptr<vq_zoom_tile_base>* vq_tileQuadBase::memberSlot(int32_t corner)
{
    switch (corner) {
    case cornerTopLeft: return &topLeft_;
    case cornerTopRight: return &topRight_;
    case cornerBottomLeft: return &bottomLeft_;
    case cornerBottomRight: return &bottomRight_;
    default: return nullptr;
    }
}

bool vq_tileQuadBase::checkTile(const vq_zoom_tile_base* tile) const
{
    if (tile == nullptr) {
        std::fputs("Empty tile\n", stderr);
        return false;
    }
    if ((present_ & tile->getCorner()) != 0) {
        std::fputs("addTile will overwrite\n", stderr);
        return false;
    }
    return true;
}

// Adding the code equals setting its bit only while that bit is clear, so callers test present_
// beforehand, as checkTile and addRawTile do.
bool vq_tileQuadBase::setCorner(const IntPair& position, int32_t code)
{
    if (!placeCorner(position, code))
        return false;
    present_ += code;
    return true;
}

// Works back from a member to the quad's top-left cell: a bottom-right member at (5, 3) gives
// columns 4 to 5 and rows 2 to 3. Later members are not compared with the range here; that is the
// job of acceptsTile and acceptsRawTile.
bool vq_tileQuadBase::placeCorner(const IntPair& position, int32_t corner)
{
    const int32_t x = position.first, y = position.second;
    int32_t left, top;
    switch (corner) {
    case cornerTopLeft: left = x; top = y; break;
    case cornerTopRight: left = x - 1; top = y; break;
    case cornerBottomRight: left = x - 1; top = y - 1; break;
    case cornerBottomLeft: left = x; top = y - 1; break;
    default:
        std::fputs("Bad tile location\n", stderr);
        return false;
    }
    if (maxX_ == -1 && maxY_ == -1) { // the first member fixes the range
        minX_ = left;
        maxX_ = left + 1;
        minY_ = top;
        maxY_ = top + 1;
    }
    return true;
}

bool vq_tileQuadBase::markTile(const vq_zoom_tile_base* tile)
{
    return setCorner(IntPair{tile->getX(), tile->getY()}, tile->getCorner());
}

bool vq_tileQuadBase::addTile(vq_zoom_tile_base* tile)
{
    if (!checkTile(tile))
        return false;
    // The slot is looked up before markTile changes anything, so an unknown corner leaves mask and
    // range untouched.
    vq_ptr<vq_zoom_tile_base>* slot = memberSlot(tile->getCorner());
    if (slot == nullptr) {
        std::fputs("Bad tile location\n", stderr);
        return false;
    }
    if (!markTile(tile))
        return false;
    *slot = vq_ptr<vq_zoom_tile_base>(tile);
    return true;
}

int32_t vq_tileQuadBase::tileCount() const
{
    return (topLeft_ != nullptr) + (topRight_ != nullptr) + (bottomLeft_ != nullptr) + (bottomRight_ != nullptr);
}

bool vq_tileQuadBase::acceptsTile(const vq_zoom_tile_base* tile) const
{
    // With no member there is no range to hold a tile against, so even null passes here; checkTile
    // turns it away in addTile.
    if (present_ == 0)
        return true;
    if (tile == nullptr || (present_ & tile->getCorner()) != 0)
        return false;
    return tile->getX() >= minX_ && tile->getX() <= maxX_ && tile->getY() >= minY_ && tile->getY() <= maxY_;
}

void vq_tileQuadBase::clear()
{
    topLeft_ = vq_ptr<vq_zoom_tile_base>();
    topRight_ = vq_ptr<vq_zoom_tile_base>();
    bottomLeft_ = vq_ptr<vq_zoom_tile_base>();
    bottomRight_ = vq_ptr<vq_zoom_tile_base>();
    present_ = 0;
}

// The top-right member adds only width and the bottom-left only height, so the bottom-right is
// never consulted. Visible sizes of 256x256, 100x256 and 256x40 give 356x296; a picture extent of
// 300x280 then cuts that to 300x280.
IntPair vq_tileQuadBase::getMergedSize(int32_t plane) const
{
    IntPair size{0, 0};
    if (topLeft_ != nullptr)
        size = topLeft_->getPlaneSize(plane);
    if (topRight_ != nullptr)
        size.first += topRight_->getPlaneSize(plane).first;
    if (bottomLeft_ != nullptr)
        size.second += bottomLeft_->getPlaneSize(plane).second;
    if (picture_.first > 0 && picture_.second > 0 && topLeft_ != nullptr) {
        // The extent is in full-resolution pixels, so for Cb and Cr it is first scaled by the
        // top-left member's subsampling.
        const IntPair picture = plane == planeCb || plane == planeCr
                                    ? chromaPlaneSize(picture_, topLeft_->getSubsampling())
                                    : picture_;
        size = IntPair(std::min(size.first, picture.first), std::min(size.second, picture.second));
    }
    return size;
}

IntPair vq_tileQuadBase::getMergedFullSize(int32_t plane) const
{
    IntPair tl{0, 0};
    if (topLeft_ != nullptr)
        tl = topLeft_->getPlaneFullSize(plane);
    // Holds the size that stands in for a missing bottom-left member: the top-right's if there is
    // one, otherwise the top-left's.
    IntPair last = tl;
    IntPair size = tl;
    if (topRight_ != nullptr) {
        last = topRight_->getPlaneFullSize(plane);
        size.first += last.first;
    } else {
        size.first += tl.first;
    }
    if (bottomLeft_ != nullptr)
        size.second += bottomLeft_->getPlaneFullSize(plane).second;
    else
        size.second += last.second;
    // A member may reach further than its neighbours' full sizes: a right or
    // bottom member larger than the room they leave (an edge member cut to
    // the picture beside one padded whole).
    MemberPlace places[4];
    memberPlaces(plane, places);
    // With a 256x256 top-left, a top-right 100 high and no bottom-left, the height so far is 356;
    // a bottom-right 256 high placed at y 256 raises it to 512.
    for (const MemberPlace& p : places)
        if (p.tile != nullptr) {
            const IntPair visible = p.tile->getPlaneSize(plane);
            size = IntPair(std::max(size.first, p.x + visible.first), std::max(size.second, p.y + visible.second));
        }
    return size;
}

// Offsets come from the top-left's visible size, not its full size, so that neighbours join
// without a gap: 200x150 puts the bottom-right at (200, 150). Without a top-left all offsets are
// 0.
void vq_tileQuadBase::memberPlaces(int32_t plane, MemberPlace (&places)[4]) const
{
    const IntPair tl = topLeft_ != nullptr ? topLeft_->getPlaneSize(plane) : IntPair(0, 0);
    places[0] = {topLeft(), 0, 0};
    places[1] = {topRight(), tl.first, 0};
    places[2] = {bottomLeft(), 0, tl.second};
    places[3] = {bottomRight(), tl.first, tl.second};
}

// The position only selects a corner and is not compared with the range, so it must belong to this
// quad. An empty slot gives false and leaves out unchanged.
bool vq_tileQuadBase::getTileAt(const IntPair& position, vq_ptr<vq_zoom_tile_base>& out) const
{
    vq_ptr<vq_zoom_tile_base>* slot =
        const_cast<vq_tileQuadBase*>(this)->memberSlot(cornerOfPosition(position.first, position.second));
    if (slot == nullptr || *slot == nullptr)
        return false;
    out = *slot;
    return true;
}

void vq_tileQuadBase::print(std::FILE* stream) const
{
    // Every format must take exactly three integers, since one fprintf call serves all four.
    const struct {
        const char* format;
        const vq_ptr<vq_zoom_tile_base>* tile;
    } members[] = {{"TL:%d-%d-%d,", &topLeft_},
                   {"TR:%d-%d-%d,", &topRight_},
                   {"BR:%d-%d-%d,", &bottomRight_},
                   {"BL:%d-%d-%d,", &bottomLeft_}};
    for (const auto& m : members)
        if (*m.tile != nullptr)
            std::fprintf(stream, m.format, (*m.tile)->getX(), (*m.tile)->getY(), (*m.tile)->getLevel());
    std::fputs("\n", stream);
}

// ---- vq_tileQuad ------------------------------------------------------------

vq_ptr<vq_raw_tile>* vq_tileQuad::rawSlot(int32_t corner)
{
    switch (corner) {
    case cornerTopLeft: return &rawTopLeft_;
    case cornerTopRight: return &rawTopRight_;
    case cornerBottomLeft: return &rawBottomLeft_;
    case cornerBottomRight: return &rawBottomRight_;
    default: return nullptr;
    }
}

vq_raw_tile* vq_tileQuad::rawAt(int32_t corner) const
{
    vq_ptr<vq_raw_tile>* slot = const_cast<vq_tileQuad*>(this)->rawSlot(corner);
    return slot == nullptr ? nullptr : slot->get();
}

// Absent corners are skipped, so an empty quad gives true.
bool vq_tileQuad::hasRawForEveryMember() const
{
    for (const int32_t corner : {cornerTopLeft, cornerTopRight, cornerBottomLeft, cornerBottomRight}) {
        if ((present_ & corner) == 0)
            continue;
        const vq_raw_tile* raw = rawAt(corner);
        if (raw == nullptr || !raw->hasData())
            return false;
    }
    return true;
}

// The base call has already refused null tiles and unknown corners, so rawSlot cannot return null
// afterwards. A null raw is stored as an empty slot, which makes hasRawForEveryMember false.
bool vq_tileQuad::addTile(vq_zoom_tile_base* tile, vq_raw_tile* raw)
{
    if (!vq_tileQuadBase::addTile(tile))
        return false;
    *rawSlot(tile->getCorner()) = vq_ptr<vq_raw_tile>(raw);
    return true;
}

// Counts zoom and raw tiles separately: four corners holding both give 8, so this is not the
// number of filled corners.
int32_t vq_tileQuad::tileCount() const
{
    return vq_tileQuadBase::tileCount() + (rawTopLeft_ != nullptr) + (rawTopRight_ != nullptr) +
           (rawBottomLeft_ != nullptr) + (rawBottomRight_ != nullptr);
}

// Leaves present_ alone; clear resets it through the base class.
void vq_tileQuad::clearRaw()
{
    rawTopLeft_ = vq_ptr<vq_raw_tile>();
    rawTopRight_ = vq_ptr<vq_raw_tile>();
    rawBottomLeft_ = vq_ptr<vq_raw_tile>();
    rawBottomRight_ = vq_ptr<vq_raw_tile>();
}

void vq_tileQuad::clear()
{
    vq_tileQuadBase::clear();
    clearRaw();
}

// Decides from the position alone, deriving the corner from it; the raw tile itself is not looked
// at.
bool vq_tileQuad::acceptsRawTile(const IntPair& position, const vq_raw_tile*) const
{
    if (present_ == 0)
        return true;
    if ((present_ & cornerOfPosition(position.first, position.second)) != 0)
        return false;
    return position.first >= minX_ && position.first <= maxX_ && position.second >= minY_ &&
           position.second <= maxY_;
}

// Marks the corner present without filling its zoom slot, so isComplete counts it while topLeft()
// and its siblings may still be null. A later addTile for the same corner is refused.
bool vq_tileQuad::addRawTile(const IntPair& position, vq_raw_tile* raw)
{
    const int32_t corner = cornerOfPosition(position.first, position.second);
    if ((present_ & corner) != 0) {
        std::fputs("addTile will overwrite\n", stderr);
        return false;
    }
    // Must come before the store: it rejects a corner for which rawSlot would return null.
    if (!setCorner(position, corner))
        return false;
    *rawSlot(corner) = vq_ptr<vq_raw_tile>(raw);
    return true;
}
