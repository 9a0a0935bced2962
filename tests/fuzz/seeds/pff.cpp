// Seeds of the PFF reader: small pyramids written by the PFF saver, in
// YCbCr 4:2:0 and in RGB, with edge tiles on the right and at the bottom.
#include "engine/base/stream.h"
#include "outputs/pff/pff_saver.h"
#include "tests/fuzz/seeds.h"
#include "tests/outputs/pff/pff_fixture.h"

namespace {

// The PFF writer tests' pyramid of width x height in tiles of `tile`,
// written to memory; empty when the saver fails.
fuzz::SeedBytes pff(int width, int height, int tile, int colourSpace, int subsampling) {
    const pfftest::Pyramid pyramid(width, height, tile);
    vq_ptr<vq_stream> stream;
    vq_svs_saver_base* raw = nullptr;
    if (createMemoryWriteStream(0, stream.put()) != 0 || !createPffSaver(stream.get(), &raw)) return {};
    vq_ptr<vq_svs_saver_base> saver = vq_ptr<vq_svs_saver_base>::adopt(raw);
    pyramid.declare(*saver, {85}, colourSpace, subsampling);
    for (const pfftest::Tile& t : pyramid.tiles)
        if (!pyramid.add(*saver, t)) return {};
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
