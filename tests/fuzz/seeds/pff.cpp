// Seeds of the PFF reader: small pyramids written by the PFF saver, in
// YCbCr 4:2:0 and in RGB, with edge tiles on the right and at the bottom.
#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "outputs/pff/pff_saver.h"
#include "tests/fuzz/seeds.h"

namespace {

vq_ptr<imageContainer> patternTile(int index, int w, int h) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!c->create(vq_fmtRGB24, w, h, false)) return c;
    uint8_t* p = nullptr;
    int32_t step = 0;
    c->lockPixels(&p, &step);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = p + y * step + 3 * x;
            px[0] = uint8_t(40 + index * 37 + x * 3);
            px[1] = uint8_t(60 + index * 71 + y * 5);
            px[2] = uint8_t(100 + (x + y) * 2);
        }
    c->unlockPixels();
    return c;
}

// A pyramid of width x height in tiles of `tile`, levels halved until one
// tile holds the level, written as the pyramid driver writes it; empty when
// the saver fails.
fuzz::SeedBytes pff(int width, int height, int tile, int colourSpace, int subsampling) {
    std::vector<IntPair> sizes{{width, height}};
    while (sizes.back().first > tile || sizes.back().second > tile)
        sizes.emplace_back(sizes.back().first / 2, sizes.back().second / 2);
    const int top = int(sizes.size()) - 1;
    vq_ptr<vq_stream> stream;
    vq_svs_saver_base* raw = nullptr;
    if (createMemoryWriteStream(0, stream.put()) != 0 || !createPffSaver(stream.get(), &raw)) return {};
    vq_ptr<vq_svs_saver_base> saver = vq_ptr<vq_svs_saver_base>::adopt(raw);
    saver->setTileSize(tile);
    saver->setSubsampling(subsampling);
    saver->setColourSpace(colourSpace);
    saver->setBaseLevel(sizes[0], top, 85, nullptr);
    for (size_t k = 1; k < sizes.size(); ++k) saver->addLevel(top - int(k), sizes[k], 85, nullptr);
    int index = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        const int across = (sizes[k].first + tile - 1) / tile, down = (sizes[k].second + tile - 1) / tile;
        for (int y = 0; y < down; ++y)
            for (int x = 0; x < across; ++x) {
                const int w = std::min(tile, sizes[k].first - x * tile), h = std::min(tile, sizes[k].second - y * tile);
                if (!saver->addTile(x, y, top - int(k), patternTile(index++, w, h).get())) return {};
            }
    }
    if (!saver->finish()) return {};
    saver.reset();
    auto* memory = static_cast<vq_memoryWriteStream*>(stream.get());
    return fuzz::SeedBytes(memory->getData(), memory->getData() + memory->getSize());
}

} // namespace

FUZZ_SEEDS(pff) {
    sink.put("ycbcr420.pff", pff(40, 30, 16, 3, 4));
    sink.put("rgb.pff", pff(24, 20, 16, 4, 1));
}
