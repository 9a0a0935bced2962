// The JPEG 2000 tile decoder of SVS and TIFF files, of one kind, on a tile of
// a level of 32 x 32 tiles: decoded as RGB and as planes, at full size and
// (4:2:2 tiles) at a reduced resolution, and asked for its dimensions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "j2k/j2k_tile_decoder.h"

namespace fuzz {

inline int fuzzJ2KTile(int32_t kind, const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    vq_ptr<vq_TIFFJ2KTileDecoder> decoder = vq_ptr<vq_TIFFJ2KTileDecoder>::adopt(createTIFFJ2KTileDecoder());
    if (!decoder) return 0;
    decoder->decoderKind = kind;
    decoder->tileSize = IntPair(32, 32);
    decoder->edgeSizes = {IntPair(16, 8)};
    decoder->tileCounts = {IntPair(2, 2)};
    auto container = [] { return vq_ptr<imageContainer>::adopt(imageContainer::create()); };
    vq_ptr<imageContainer> pixels = container(), y = container(), cb = container(), cr = container();
    decoder->decodeTile(IntPair(1, 1), 0, data, int32_t(size), pixels.get());
    decoder->decodeTileYCbCr(IntPair(0, 0), 0, data, int32_t(size), y.get(), cb.get(), cr.get());
    // The reduced decode runs OpenJPEG whatever the kind.
    if (kind == 2) {
        vq_ptr<imageContainer> reduced = container();
        decoder->decodeTileReduced(data, int32_t(size), 1, reduced.get());
    }
    vq_ptr<vq_stream> stream;
    if (openMemoryStream(data, size, stream.put()) == 0) decoder->getTileDimensions(stream.get());
    return 0;
}

} // namespace fuzz
