// The block stages of JPEG coding on a natural-looking 512 x 512 grey picture
// (4096 blocks): Huffman decoding and encoding of its quantised coefficients
// with the standard luminance tables, forward DCT with quantisation of its
// samples and de-quantisation with inverse DCT of its coefficients. Every
// processor path's entry side by side (arguments: path, quality), so that a
// run with --benchmark_enable_random_interleaving compares the paths under
// the same machine load.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_main.h"
#include "primitives/jpeg/dct/dct.h"
#include "primitives/jpeg/huffman/huffman.h"
#include "tests/support/jpeg_huffman_tables.h"

namespace {

// Times four block stages of JPEG coding, each through a function table indexed by processor path.
// coded() prepares the input for a quality once, using entry 0 of the tables, and keeps it; the
// benchmarks then read the same samples, coefficients, tables and scan whichever path they time,
// so their figures can be compared. Blocks are numbered row by row, 64 to a row, and the sample
// stages turn that number into an offset in the 512-wide picture.
constexpr int kSide = 512, kBlocks = (kSide / 8) * (kSide / 8);

// Smooth shading, a few soft-edged shapes and fine grain, like a photograph
// or a stained slide: most blocks quantise to a handful of coefficients.
std::vector<uint8_t> picture() {
    std::vector<uint8_t> p(size_t(kSide) * kSide);
    // The fixed seed gives the same grain on each call, so the entries for different qualities
    // start from the same samples.
    std::mt19937 rng(55);
    std::normal_distribution<double> grain(0.0, 4.0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            double v = 90 + 60 * std::sin(x / 53.0) * std::cos(y / 71.0) + 0.1 * x;
            const double d1 = std::hypot(x - 170.0, y - 200.0), d2 = std::hypot(x - 380.0, y - 330.0);
            // A logistic step: near the centre the exponential vanishes and the full 70 is added,
            // at distance 90 it is 70 / 2 = 35, and far outside nearly nothing. The divisor sets
            // the width of the edge, which is why 1.5 in the next line gives a sharper one than 3.
            v += 70 / (1 + std::exp((d1 - 90) / 3.0));   // a disc with a soft edge
            v -= 50 / (1 + std::exp((d2 - 60) / 1.5));   // a darker, sharper one
            // The patches are 32 x 32 pixels, a multiple of the block size, so a block lies wholly
            // inside or outside the texture.
            if ((x / 32 + y / 32) % 3 == 0) v += 25 * std::sin(x / 3.0 + y / 5.0);  // patches of texture
            v += 12 * std::sin(x / 7.0) * std::sin(y / 9.0 + x / 40.0);                // fine structure everywhere
            v += grain(rng);
            // Clamping comes before the rounding and the cast, since shading, discs and grain
            // together can leave 0 to 255 and the cast alone would wrap.
            p[size_t(y) * kSide + x] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
        }
    return p;
}

// The standard luminance quantisation table (natural order), scaled to a
// quality as the JPEG library scales it, in zig-zag order.
std::vector<uint8_t> quantTable(int quality) {
    static const int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                  14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                  18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                  49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Quality must be at least 1, as 0 would divide by zero. 75 gives a scale of 50 and 95 gives
    // 10, so the first entry, 16, becomes (16 * 50 + 50) / 100 = 8 or (16 * 10 + 50) / 100 = 2.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    std::vector<uint8_t> zigzag(64);
    for (int k = 0; k < 64; ++k) {
        const int q = (kLuma[k] * scale + 50) / 100;
        // The limits keep each divisor in 1 to 255: at quality 100 the scale is 0 and each entry
        // would otherwise be 0, while low qualities can exceed what a byte holds.
        zigzag[prim::jpeg_dct::kZigzagOfNatural[k]] = static_cast<uint8_t>(q < 1 ? 1 : (q > 255 ? 255 : q));
    }
    return zigzag;
}

using vqtest::kAcBits;
using vqtest::kAcValues;
using vqtest::kDcBits;
using vqtest::kDcValues;

// The picture at one quality: its samples, reciprocal and multiplier tables,
// quantised blocks (generic path) and their entropy-coded scan.
struct Coded {
    // Also marks whether the entry has been built: coded() takes empty samples to mean that
    // nothing here is filled yet.
    std::vector<uint8_t> samples;
    std::vector<uint16_t> reciprocals = std::vector<uint16_t>(64);
    std::vector<int16_t> multipliers = std::vector<int16_t>(64);
    std::vector<int16_t> blocks = std::vector<int16_t>(size_t(kBlocks) * 64);
    std::vector<uint8_t> scan;
    HuffmanDecodeSpec dcDecode, acDecode;
    HuffmanEncodeSpec dcEncode, acEncode;
};

// Quality is the index into the cache and must lie in 0 to 100. The benchmark library may call a
// benchmark function several times while it settles the iteration count, and the cache spares
// those calls the preparation. The array is static, so the returned reference stays valid until
// the program ends.
const Coded& coded(int quality) {
    static Coded at[101];
    Coded& c = at[quality];
    if (!c.samples.empty())
        return c;
    c.samples = picture();
    const std::vector<uint8_t> q = quantTable(quality);
    quantForwardTablePrepareTable[0](q.data(), c.reciprocals.data());
    // quantTable gives zig-zag order, and this lookup puts the values back into natural order for
    // the inverse stage.
    for (int k = 0; k < 64; ++k)
        c.multipliers[k] = q[prim::jpeg_dct::kZigzagOfNatural[k]];
    // b / 64 is the block row and b % 64 the block column: block 65 is row 1, column 1, and starts
    // at sample 1 * 8 * 512 + 1 * 8 = 4104. The source step is kSide, while the 64 coefficients of
    // a block are stored together.
    for (int b = 0; b < kBlocks; ++b)
        dctQuantForward8x8Table[0](&c.samples[size_t(b / 64) * 8 * kSide + (b % 64) * 8], kSide, &c.blocks[size_t(b) * 64],
                                   c.reciprocals.data());
    huffmanDecodeSpecInitTable[0](kDcBits, kDcValues, &c.dcDecode);
    huffmanDecodeSpecInitTable[0](kAcBits, kAcValues, &c.acDecode);
    huffmanEncodeSpecInitTable[0](kDcBits, kDcValues, &c.dcEncode);
    huffmanEncodeSpecInitTable[0](kAcBits, kAcValues, &c.acEncode);
    // Room for 256 bytes per block, 1 MiB in all, cut down to the bytes written once the scan is
    // complete.
    c.scan.resize(size_t(kBlocks) * 256);
    HuffmanEncodeState st;
    huffmanEncodeStateInitTable[0](&st);
    int32_t pos = 0;
    // JPEG codes a DC coefficient as the difference from the previous block's, so pred, pos and st
    // pass from call to call and the blocks must be encoded in order.
    int16_t pred = 0;
    const auto cap = static_cast<int32_t>(c.scan.size());
    for (int b = 0; b < kBlocks; ++b)
        huffmanEncodeBlockTable[0](&c.blocks[size_t(b) * 64], c.scan.data(), cap, &pos, &pred, &c.dcEncode, &c.acEncode,
                                   &st, 0);
    // The closing call has no block and works on the state alone. It may still move pos, so the
    // scan is resized after it.
    huffmanEncodeBlockTable[0](nullptr, c.scan.data(), cap, &pos, nullptr, nullptr, nullptr, &st, 1);
    c.scan.resize(size_t(pos));
    return c;
}

void report(benchmark::State& state, const Coded& c) {
    // One item is one block, so the reported rate is blocks per second; scan_bytes shows how dense
    // the coded data is at this quality.
    state.SetItemsProcessed(state.iterations() * kBlocks);
    state.counters["scan_bytes"] = static_cast<double>(c.scan.size());
}

} // namespace

static void BM_HuffmanDecodeBlocks(benchmark::State& state) {
    // Must come before the tables are indexed, because an entry may use instructions this
    // processor lacks.
    if (!pathRunnable(state))
        return;
    const int path = static_cast<int>(state.range(0));
    const Coded& c = coded(static_cast<int>(state.range(1)));
    const auto len = static_cast<int32_t>(c.scan.size());
    alignas(16) int16_t block[64];
    for (auto _ : state) {
        // Each pass reads the scan from its first byte, so the bit state, position and prediction
        // all start afresh.
        HuffmanDecodeState st;
        huffmanDecodeStateInit(&st);
        int32_t pos = 0, marker = 0;
        int16_t pred = 0;
        for (int b = 0; b < kBlocks; ++b) {
            if (huffmanDecodeBlockTable[path](c.scan.data(), len, &pos, block, &pred, &marker, &c.dcDecode, &c.acDecode,
                                              &st) != 0) {
                // A non-zero result ends the benchmark, since the position and state could not be
                // relied on for the blocks that follow.
                state.SkipWithError("decoding failed");
                return;
            }
            benchmark::DoNotOptimize(block);
        }
    }
    report(state, c);
}

static void BM_HuffmanEncodeBlocks(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    const int path = static_cast<int>(state.range(0));
    const Coded& c = coded(static_cast<int>(state.range(1)));
    // The same coefficients and tables produced c.scan, so its size plus 4096 spare bytes is the
    // room allowed; cap tells the encoder where the buffer ends.
    std::vector<uint8_t> out(c.scan.size() + 4096);
    const auto cap = static_cast<int32_t>(out.size());
    for (auto _ : state) {
        HuffmanEncodeState st;
        // The state is initialised through the table of the path under test, the same path that
        // then encodes with it.
        huffmanEncodeStateInitTable[path](&st);
        int32_t pos = 0;
        int16_t pred = 0;
        for (int b = 0; b < kBlocks; ++b)
            if (huffmanEncodeBlockTable[path](&c.blocks[size_t(b) * 64], out.data(), cap, &pos, &pred, &c.dcEncode,
                                              &c.acEncode, &st, 0) != 0) {
                state.SkipWithError("encoding failed");
                return;
            }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, c);
}

static void BM_DctQuantForward(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    const int path = static_cast<int>(state.range(0));
    const Coded& c = coded(static_cast<int>(state.range(1)));
    // A separate output leaves the cached coefficients untouched for the other benchmarks.
    std::vector<int16_t> out(size_t(kBlocks) * 64);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            dctQuantForward8x8Table[path](&c.samples[size_t(b / 64) * 8 * kSide + (b % 64) * 8], kSide,
                                          &out[size_t(b) * 64], c.reciprocals.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state, c);
}

static void BM_DequantDctInverse(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    const int path = static_cast<int>(state.range(0));
    const Coded& c = coded(static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(size_t(kSide) * kSide);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b)
            dequantDctInverse8x8Table[path](&c.blocks[size_t(b) * 64], &out[size_t(b / 64) * 8 * kSide + (b % 64) * 8],
                                            kSide, c.multipliers.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state, c);
}

// Args puts the path into range(0), where pathRunnable looks for it, and the quality into
// range(1). Two qualities times six paths give 12 runs per benchmark; those above the processor's
// own path are marked skipped.
static void pathsAndQualities(benchmark::internal::Benchmark* b) {
    for (int quality : {75, 95})
        for (int path = 0; path <= 5; ++path)
            b->Args({path, quality});
}
BENCHMARK(BM_HuffmanDecodeBlocks)->Apply(pathsAndQualities);
BENCHMARK(BM_HuffmanEncodeBlocks)->Apply(pathsAndQualities);
BENCHMARK(BM_DctQuantForward)->Apply(pathsAndQualities);
BENCHMARK(BM_DequantDctInverse)->Apply(pathsAndQualities);

VQ_BENCHMARK_MAIN();
