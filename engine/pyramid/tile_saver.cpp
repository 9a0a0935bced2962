/*
 * Packs a tile's pixels or raw data into a counted holder for a save job, and prepares pixels so
 * that what lies outside the picture does not reach the coded tile. Each setter fills a new holder
 * before it replaces the job's own, so copies of the job that share the earlier holder keep their
 * data. Reads go through the holder's virtual methods, whichever kind it is. The pixel helpers
 * take the part inside the picture, as pictureInTile works it out, and build their edge-repeated
 * copies through copyRepeatingEdge.
 */
#include "engine/pyramid/tile_saver.h"

#include <algorithm>

#include "engine/base/pixel_lock.h"
#include "engine/base/tile_key.h"
#include "primitives/core/border.h"

namespace {

vq_ptr<imageContainer> containerOrEmpty(imageContainer* c)
{
    if (c != nullptr)
        return vq_ptr<imageContainer>(c);
    return vq_ptr<imageContainer>::adopt(imageContainer::create());
}

// Writes *out only on success, so after false the caller's pointer still has its earlier value.
bool handOut(const vq_ptr<imageContainer>& c, vq_ptr<imageContainer>* out)
{
    if (out == nullptr || c == nullptr)
        return false;
    *out = c;
    return true;
}

} // namespace

// The one reference counted here belongs to the caller, who takes it over with adopt as the
// setters do; counting another would keep the holder alive for good.
vq_tile_saver_container* vq_tile_saver_container::create()
{
    auto* h = new vq_tile_saver_container();
    h->addRef();
    return h;
}

vq_tile_saver_container::~vq_tile_saver_container()
{
    rawTile.reset();
    container.reset();
}

bool vq_tile_saver_container::getRawTile(vq_ptr<vq_raw_tile>* out)
{
    if (out == nullptr || rawTile == nullptr)
        return false;
    *out = rawTile;
    return true;
}

int32_t vq_tile_saver_container::getFormat()
{
    if (container != nullptr)
        return container->getFormat();
    return rawTile != nullptr ? vq_fmtRawTile : vq_fmtNone;
}

// vq_fmtRGB24 asks for the single container whatever its own format, so a gray one is handed out
// under this code too.
bool vq_tile_saver_container::getContainer(vq_ptr<imageContainer>* out, int32_t plane)
{
    return plane == vq_fmtRGB24 && handOut(container, out);
}

vq_tile_saver_containerYCbCr* vq_tile_saver_containerYCbCr::create()
{
    auto* h = new vq_tile_saver_containerYCbCr();
    h->addRef();
    return h;
}

vq_tile_saver_containerYCbCr::~vq_tile_saver_containerYCbCr()
{
    cr.reset();
    cb.reset();
    y.reset();
}

bool vq_tile_saver_containerYCbCr::getContainer(vq_ptr<imageContainer>* out, int32_t plane)
{
    switch (plane) {
    case vq_fmtPlaneY: return handOut(y, out);
    case vq_fmtPlaneCb: return handOut(cb, out);
    case vq_fmtPlaneCr: return handOut(cr, out);
    default: return false;
    }
}

// A null raw still installs a holder, so the job reports vq_fmtNone but does not turn into a stop
// marker.
bool vq_tile_saver::setRawTile(vq_raw_tile* raw)
{
    auto h = vq_ptr<vq_tile_saver_container>::adopt(vq_tile_saver_container::create());
    if (h == nullptr)
        return false;
    h->rawTile = raw;
    holder = h;
    return true;
}

bool vq_tile_saver::setContainer(imageContainer* container)
{
    auto h = vq_ptr<vq_tile_saver_container>::adopt(vq_tile_saver_container::create());
    if (h == nullptr)
        return false;
    h->container = containerOrEmpty(container);
    holder = h;
    return true;
}

// The new holder starts with its default subsampling code 5. The job's own subsampling field is
// not passed on, so another code has to be set on the holder after this call.
bool vq_tile_saver::setYCbCrPlanes(imageContainer* y, imageContainer* cb, imageContainer* cr)
{
    auto h = vq_ptr<vq_tile_saver_containerYCbCr>::adopt(vq_tile_saver_containerYCbCr::create());
    if (h == nullptr)
        return false;
    h->y = containerOrEmpty(y);
    h->cb = containerOrEmpty(cb);
    h->cr = containerOrEmpty(cr);
    holder = h;
    return true;
}

int32_t vq_tile_saver::getFormat() const
{
    return holder == nullptr ? vq_fmtNone : holder->getFormat();
}

bool vq_tile_saver::getContainer(vq_ptr<imageContainer>* out, int32_t plane) const
{
    return holder != nullptr && holder->getContainer(out, plane);
}

// For a 1000 x 600 picture in 256 x 256 tiles, position (3, 2) starts at (768, 512) and gives 232
// x 88. Position (4, 0) starts beyond the right edge, and its width of -24 is raised to 1.
IntPair pictureInTile(IntPair picture, IntPair position, IntPair tileSize)
{
    const int64_t x = int64_t(position.first) * tileSize.first, y = int64_t(position.second) * tileSize.second;
    // The inner max keeps the upper bound from falling below 1, which std::clamp requires.
    return IntPair(int32_t(std::clamp<int64_t>(picture.first - x, 1, std::max(1, tileSize.first))),
                   int32_t(std::clamp<int64_t>(picture.second - y, 1, std::max(1, tileSize.second))));
}

bool copyRepeatingEdge(imageContainer* src, imageContainer* dst, IntPair part)
{
    if (src == nullptr || dst == nullptr || src->getBitsPerSample() != 8)
        return false;
    const int32_t channels = src->getChannels();
    if ((channels != 1 && channels != 3) || dst->getChannels() != channels || dst->getBitsPerSample() != 8)
        return false;
    // The smallest of the three sizes keeps the read inside src and the write inside dst. With a
    // part 232 wide and a dst of 256, columns 232 to 255 repeat column 231.
    const PrimSize size{std::min({src->getWidth(), dst->getWidth(), part.first}),
                        std::min({src->getHeight(), dst->getHeight(), part.second})};
    const PrimSize whole{dst->getWidth(), dst->getHeight()};
    PixelLock s(src), d(dst);
    if (s.data() == nullptr || d.data() == nullptr)
        return false;
    return (channels == 3 ? copyReplicateBorder8uC3(s.data(), s.step(), size, d.data(), d.step(), whole, 0, 0)
                          : copyReplicateBorder8uC1(s.data(), s.step(), size, d.data(), d.step(), whole, 0, 0)) >= 0;
}

bool repeatEdgeBeyond(imageContainer* src, IntPair part, vq_ptr<imageContainer>& out)
{
    if (src == nullptr)
        return false;
    // Nothing lies beyond the part, so out shares src itself; writing to out would then change src
    // too.
    if (src->getWidth() <= part.first && src->getHeight() <= part.second) {
        out = vq_ptr<imageContainer>(src);
        return true;
    }
    auto copy = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (copy == nullptr || !copy->create(src->getFormat(), src->getWidth(), src->getHeight(), false) ||
        !copyRepeatingEdge(src, copy.get(), part))
        return false;
    out = copy;
    return true;
}

bool pictureRgbFromPlanes(imageContainer* y, imageContainer* cb, imageContainer* cr, int32_t subsampling,
                          IntPair part, vq_ptr<imageContainer>& rgb)
{
    if (y == nullptr || cb == nullptr || cr == nullptr)
        return false;
    imageContainer* given[3] = {y, cb, cr};
    vq_ptr<imageContainer> shown[3];
    for (int32_t i = 0; i < 3; ++i) {
        // The conversion reads a plane's whole buffer, beyond its visible
        // size too.
        const IntPair inside = i == 0 ? part : chromaPlaneSize(part, subsampling);
        const IntPair full = given[i]->getFullSize();
        if (full.first <= inside.first && full.second <= inside.second) {
            shown[i] = vq_ptr<imageContainer>(given[i]);
            continue;
        }
        // The copy is as large as the plane's whole buffer, so the repeated edge also fills what
        // lay beyond the visible size.
        shown[i] = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (shown[i] == nullptr || !shown[i]->create(given[i]->getFormat(), full.first, full.second, false) ||
            !copyRepeatingEdge(given[i], shown[i].get(), inside))
            return false;
    }
    // rgb is replaced before the conversion runs, so after false it may hold an unfinished
    // container.
    rgb = vq_ptr<imageContainer>::adopt(imageContainer::create());
    return rgb != nullptr && rgb->fromYCbCrPlanes(shown[0].get(), shown[1].get(), shown[2].get(), subsampling) &&
           rgb->crop(y->getWidth(), y->getHeight());
}
