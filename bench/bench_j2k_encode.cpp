// JPEG 2000 encoder stages on every processor path side by side (argument:
// path, 0 generic; the whole stage runs under that path's dispatch): the
// forward 5/3 and 9/7 wavelet of a 256 x 256 tile-component over five levels,
// and the code-block encoder (recording, coding and draining) over the
// code-blocks of a natural-looking picture's wavelet, lossless and quantised.
// Then the whole encoder beside OpenJPEG's: 32 natural-looking RGB tiles of
// 256 x 256 (each picture with a seed of its own), lossless and at quality
// 80, coded by our tile encoder and by one opj_compress process with one
// thread over the same tiles as PPM files (a directory of them, so its
// start-up is paid once); lossy OpenJPEG runs the
// 9/7 wavelet at the compression ratio our encoder reached. Times are
// processor seconds, so that other load on the machine does not enter them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/natural_picture.h"
#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "j2k/decoder/tile.h"
#include "j2k/encoder/forward_wavelet.h"
#include "j2k/encoder/native_tile_encoder.h"
#include "primitives/j2k/codeblock/codeblock_encoder.h"
#include "tests/support/natural_coefficients.h"

namespace {

constexpr uint32_t kSide = 256;

// Runs the benchmark's body under the path of its first argument.
class PathScope {
public:
    explicit PathScope(benchmark::State& state) : saved_(processorDispatchIndex) {
        processorDispatchIndex = int32_t(state.range(0));
        state.SetLabel(state.range(0) == 0 ? "generic" : "path " + std::to_string(state.range(0)));
    }
    ~PathScope() { processorDispatchIndex = saved_; }

private:
    int32_t saved_;
};

std::vector<int32_t> TileSamples(bool asFloat) {
    std::vector<int32_t> v = vqtest::naturalPicture(kSide, kSide, 1);
    if (asFloat)
        for (int32_t& s : v) {
            const float f = float(s);
            std::memcpy(&s, &f, 4);
        }
    return v;
}

template <bool Reversible>
void BM_ForwardDwt(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    const std::vector<int32_t> src = TileSamples(!Reversible);
    const J2KRect rect(0, 0, kSide, kSide);
    SubbandPlanes planes;
    planes.Build(rect, 5);
    const PlaneRef in(const_cast<int32_t*>(src.data()), int32_t(4 * kSide));
    PathScope scope(state);
    for (auto _ : state) {
        if (Reversible)
            forwardDwt53(in, rect, planes);
        else
            forwardDwt97(in, rect, planes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

// Second argument: 1 the coefficients as they come (lossless), 6 quantised
// by 6.
void BM_CodeBlockEncode(benchmark::State& state) {
    if (!pathRunnable(state))
        return;
    const std::vector<vqtest::CodeBlockCut> blocks = vqtest::naturalCodeBlocks(256, 5, int(state.range(1)));
    CodeBlockEncoderContext* ctx = nullptr;
    codeBlockEncoderCreate(&ctx, 64, 64);
    uint8_t out[1024];
    int64_t samples = 0;
    PathScope scope(state);
    for (auto _ : state) {
        for (const vqtest::CodeBlockCut& b : blocks) {
            int32_t planes, passes, segments, more = 1;
            codeBlockEncoderEncode(reinterpret_cast<const int32_t*>(b.words.data()), 4 * b.width, b.width, b.height,
                                   ctx, b.kind, 31, 1, 0, 0, &planes, &passes, &segments);
            while (more) {
                int32_t n = sizeof out;
                codeBlockEncoderGetStream(out, &n, ctx, &more);
                benchmark::DoNotOptimize(out[0]);
            }
            samples += int64_t(b.width) * b.height;
        }
    }
    codeBlockEncoderFree(ctx);
    state.SetItemsProcessed(samples);
}

// ---- 32 tiles against opj_compress ----

constexpr int kTiles = 32;

// Processor seconds of this thread, and of the finished child processes.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
double ChildSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

bool Run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Encodes every tile with our encoder; returns the total bytes.
size_t EncodeOurs(const std::vector<vq_ptr<imageContainer>>& tiles, bool lossless) {
    vq_ptr<vq_tileEncoder_base> enc;
    createJ2KTileEncoder(enc.put());
    enc->setQuality(80);
    enc->setFullChroma(lossless);
    size_t bytes = 0;
    for (const vq_ptr<imageContainer>& tile : tiles) {
        vq_memoryWriteStream* stream = nullptr;
        vq_memoryWriteStream::create(&stream);
        vq_ptr<vq_memoryWriteStream> out = vq_ptr<vq_memoryWriteStream>::adopt(stream);
        enc->encodeTile(tile.get(), out.get());
        bytes += out->getSize();
    }
    return bytes;
}

// Arguments: 0 ours, 1 opj_compress; 1 lossless, 0 quality 80.
void BM_Tiles32(benchmark::State& state) {
    const bool openJpeg = state.range(0) == 1, lossless = state.range(1) == 1;
    std::vector<vq_ptr<imageContainer>> tiles;
    const std::string dir = (std::filesystem::temp_directory_path() / "vq_bench_j2k_tiles32").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (int t = 0; t < kTiles; ++t) {
        const std::vector<uint8_t> rgb = naturalRgb(kSide, kSide, uint32_t(t + 1));
        vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        c->create(vq_fmtRGB24, kSide, kSide, false);
        uint8_t* data = nullptr;
        int32_t step = 0;
        c->lockPixels(&data, &step);
        for (uint32_t y = 0; y < kSide; ++y)
            std::memcpy(data + size_t(y) * step, &rgb[size_t(y) * kSide * 3], size_t(kSide) * 3);
        c->unlockPixels();
        tiles.push_back(c);
        std::ofstream ppm(dir + "/tile" + std::to_string(t) + ".ppm", std::ios::binary);
        ppm << "P6\n" << kSide << " " << kSide << "\n255\n";
        ppm.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    }
    const size_t ours = EncodeOurs(tiles, lossless);
    const double ratio = double(kTiles) * kSide * kSide * 3 / double(ours);
    std::string command = "opj_compress -ImgDir '" + dir + "' -OutFor J2K -threads 1";
    if (!lossless)
        command += " -I -r " + std::to_string(ratio);
    if (openJpeg && !Run("command -v opj_compress")) {
        state.SkipWithError("opj_compress is needed");
        return;
    }
    // Timed in processor seconds (the machine may be shared): this thread's
    // for ours, the child's for opj_compress (process start and PPM reading
    // included, about a millisecond per tile).
    for (auto _ : state) {
        if (openJpeg) {
            const double before = ChildSeconds();
            if (!Run(command)) {
                state.SkipWithError("opj_compress failed");
                break;
            }
            state.SetIterationTime(ChildSeconds() - before);
        } else {
            const double before = ThreadSeconds();
            benchmark::DoNotOptimize(EncodeOurs(tiles, lossless));
            state.SetIterationTime(ThreadSeconds() - before);
        }
    }
    size_t theirs = 0;
    for (int t = 0; t < kTiles; ++t) {
        const std::string out = dir + "/tile" + std::to_string(t) + ".J2K";
        if (std::filesystem::exists(out))
            theirs += size_t(std::filesystem::file_size(out));
    }
    state.counters["bytes"] = double(openJpeg ? theirs : ours);
    state.SetLabel(std::string(openJpeg ? "opj_compress, 1 thread" : "ours") +
                   (lossless ? ", lossless" : ", quality 80"));
    state.SetItemsProcessed(int64_t(state.iterations()) * kTiles);
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(BM_ForwardDwt<true>)->Name("BM_ForwardDwt53")->DenseRange(0, 5);
BENCHMARK(BM_ForwardDwt<false>)->Name("BM_ForwardDwt97")->DenseRange(0, 5);
BENCHMARK(BM_CodeBlockEncode)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 6}});
BENCHMARK(BM_Tiles32)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseManualTime();

VQ_BENCHMARK_MAIN();
