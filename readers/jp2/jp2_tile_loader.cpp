// JP2 tile loader over the built-in codec: see jp2_tile_loader.h.
#include "readers/jp2/jp2_tile_loader.h"

#include <memory>
#include <new>

#include "j2k/decoder/codestream.h"

vq_J2KTileloader* vq_J2KTileloader::create(vq_stream* stream) {
    auto* loader = new (std::nothrow) vq_J2KTileloader(stream);
    if (loader)
        loader->addRef();
    return loader;
}

bool vq_J2KTileloader::open() {
    if (!stream)
        return false;
    measureStream();
    if (!source.open(stream.get()))
        return false;
    vq_J2KFileInfo& info = source.info();
    if (!info.hasTileGrid())
        return false;
    // Tiles larger than kLargestLoaderTile go to the strip loader.
    const IntPair ct = info.getTileSize();
    if (ct.first != ct.second || ct.first <= 0 || ct.first > kLargestLoaderTile)
        return false;
    // Output tiles are counted from the image's top-left corner: the code-stream
    // grid must start there too (other files go to the strip loader).
    const DJP2MainHeader& mh = source.codestream().MainHeader();
    if (mh.imageRect.x0 != 0 || mh.imageRect.y0 != 0 || mh.tileOrigin.first != 0 || mh.tileOrigin.second != 0)
        return false;
    Geometry g;
    g.imageSize = info.getImageSize();
    g.codestreamTile = ct.first;
    g.tileCounts = info.getTileCounts();
    g.reductions = info.getReductionLevels();
    g.pixelFormat = info.getPixelFormat();
    return layOut(g);
}

vq_ptr<imageContainer> vq_J2KTileloader::decodeCodestreamTile(uint32_t t, int reduction, int32_t format) {
    // Only the reading of the tile's bytes holds the lock: the packets are
    // decoded from memory and the tile made row by row outside it, so the
    // loader threads decode their tiles at once.
    J2KTileSource::ReadTile read;
    {
        const vq::platform::ScopedLock guard(lockSection);
        source.readTile(t, uint32_t(reduction), read);
    }
    if (!read.copy)
        return {};
    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!tile || !source.decodeRead(read, t, uint32_t(reduction), format, tile.get()))
        return {};
    return tile;
}
