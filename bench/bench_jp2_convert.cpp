// JP2 sources converted to a tile folder as the window converts them, beside
// OpenJPEG decoding the same file alone on one thread, and the tiled files
// read by several loader threads at once.
//
// The files are one 3001 x 1999 natural-looking RGB picture coded by
// opj_compress four ways: one code-stream tile or 512 x 512 tiles, lossless
// (5/3) or irreversible (9/7, 20:1). They are made once in
// $VQ_BENCH_DIR/vq_jp2_convert (the system's temporary folder by default).
//
// Arguments: file (0 one tile lossless, 1 one tile 9/7, 2 tiled lossless,
// 3 tiled 9/7), and for the loader-thread case the thread count. Each
// conversion case reports the process's peak resident size so far
// ("peak_MB"); run one case per process (--benchmark_filter) to read it as
// that case's peak.
#include <openjpeg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_main.h"
#include "bench/natural_picture.h"
#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/kestrifier.h"
#include "outputs/output_factories.h"
#include "platform/threads.h"
#include "readers/jp2/jp2_loader.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3001, kHeight = 1999;

struct Coding {
    const char* name;
    const char* options;
};
const Coding kFiles[] = {{"one_tile_53", ""},
                         {"one_tile_97", "-I -r 20"},
                         {"tiled_53", "-t 512,512"},
                         {"tiled_97", "-t 512,512 -I -r 20"}};

std::string benchFolder() {
    const char* dir = std::getenv("VQ_BENCH_DIR");
    fs::path folder = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::temp_directory_path();
    folder /= "vq_jp2_convert";
    fs::create_directories(folder);
    return folder.string();
}

// The picture as a binary PPM, the input opj_compress reads.
std::string picturePpm() {
    const std::string path = benchFolder() + "/picture.ppm";
    if (fs::exists(path))
        return path;
    const std::vector<uint8_t> rgb = naturalRgb(kWidth, kHeight, 57);
    const std::string partial = path + ".partial";
    std::ofstream out(partial, std::ios::binary);
    out << "P6\n" << kWidth << ' ' << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    out.close();
    fs::rename(partial, path);
    return path;
}

// File k of kFiles, coded on first use; empty when opj_compress failed.
std::string jp2File(int k) {
    const std::string path = benchFolder() + "/" + kFiles[k].name + ".jp2";
    if (fs::exists(path))
        return path;
    const std::string partial = benchFolder() + "/partial_" + kFiles[k].name + ".jp2";
    const std::string command = "opj_compress -i '" + picturePpm() + "' -o '" + partial + "' " + kFiles[k].options +
                                " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    fs::rename(partial, path);
    return path;
}

// The window's thread counts for this machine.
void setWindowThreadCounts(vq_global_base* global) {
    const int n = vq::platform::processorCount();
    const int loaders = n == 2 ? 1 : n > 2 ? n / 2 : 0;
    const int encoders = n == 2 ? 2 : n > 2 ? 3 * n / 4 : 0;
    global->setMultiThreaded(n > 1);
    global->setLoaderThreadCount(loaders < 32 ? loaders : 32);
    global->setEncoderThreadCount(encoders < 32 ? encoders : 32);
}

// Opens the file as the job dispatcher does and converts it into a tile
// folder with the window's defaults.
bool convert(const std::string& source, const std::string& outputFolder, std::string& error) {
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> reader;
    vq_ptr<vq_FileInfo> info;
    if (openReadStream(source.c_str(), stream.put()) != 0 || !createJ2KLoader(stream.get(), reader.put()) ||
        !reader->getFileInfo(info.put()) || info == nullptr) {
        error = "cannot open the source";
        return false;
    }
    vq_ptr<vq_tileloader_base> tiles;
    vq_ptr<vq_stripLoader_base> strips;
    if (info->isTiled())
        reader->getTileLoader(tiles.put());
    if (tiles == nullptr && !reader->getStripLoader(strips.put())) {
        error = "no loader for the source";
        return false;
    }
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutputOption(0);
    driver->setQuality(80);
    driver->setMaxQuality(80);
    driver->setResampling(2);
    driver->setTilePixelFormat(3);
    driver->setPreferredTileSize(256);
    driver->setFileInfo(info.get());
    const bool ok = tiles != nullptr ? driver->kestrixTiles(tiles.get(), 0, 0, outputFolder.c_str(), ".jpg")
                                     : driver->kestrixStrips(strips.get(), outputFolder.c_str(), ".jpg");
    if (!ok)
        error = "the conversion failed";
    return ok;
}

void reportPeak(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
}

void BM_Jp2Convert(benchmark::State& state) {
    const std::string source = jp2File(int(state.range(0)));
    if (source.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    registerOutputFactories();
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(0);
    setWindowThreadCounts(global.get());
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string output = benchFolder() + "/out_" + std::to_string(::getpid()) + "_" + std::to_string(run++);
        state.ResumeTiming();
        std::string error;
        const bool ok = convert(source, output, error);
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(output, ignored);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    reportPeak(state);
}

// OpenJPEG decoding the whole file on one thread, as `opj_decompress
// -threads 1` does before it writes anything.
void BM_OpenJpegDecode(benchmark::State& state) {
    const std::string source = jp2File(int(state.range(0)));
    if (source.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    for (auto _ : state) {
        opj_stream_t* stream = opj_stream_create_default_file_stream(source.c_str(), OPJ_TRUE);
        opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        opj_image_t* image = nullptr;
        bool ok = stream && codec && opj_setup_decoder(codec, &parameters) && opj_codec_set_threads(codec, 1) &&
                  opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                  opj_end_decompress(codec, stream);
        benchmark::DoNotOptimize(image);
        if (image)
            opj_image_destroy(image);
        if (codec)
            opj_destroy_codec(codec);
        if (stream)
            opj_stream_destroy(stream);
        if (!ok) {
            state.SkipWithError("OpenJPEG could not decode the file");
            break;
        }
    }
    reportPeak(state);
}

// The tiled files' full-resolution level read by `threads` loader threads
// at once: each takes the next 512 x 512 code-stream tile and loads the
// four 256 x 256 output tiles cut from it, until none is left. Only the JP2
// tile loader works; the wall time against one thread shows how far the
// code-stream tiles decode in parallel.
void BM_TiledLoaders(benchmark::State& state) {
    const std::string source = jp2File(int(state.range(0)));
    if (source.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(0);
    const int threads = int(state.range(1));
    for (auto _ : state) {
        vq_ptr<vq_stream> stream;
        vq_ptr<vq_loader_base> reader;
        vq_ptr<vq_tileloader_base> tiles;
        if (openReadStream(source.c_str(), stream.put()) != 0 || !createJ2KLoader(stream.get(), reader.put()) ||
            !reader->getTileLoader(tiles.put()) || tiles == nullptr || tiles->getTileSize(0) != IntPair(256, 256)) {
            state.SkipWithError("no tile loader of 256 x 256 tiles for the file");
            break;
        }
        const IntPair counts = tiles->getLevelTileCounts(0, 0);
        const int across = (counts.first + 1) / 2, total = across * ((counts.second + 1) / 2);
        std::atomic<int> next{0}, failed{0};
        std::vector<std::thread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&]() {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                for (int i = next++; i < total; i = next++)
                    for (int j = 0; j < 4; ++j) {
                        const int x = 2 * (i % across) + j % 2, y = 2 * (i / across) + j / 2;
                        if (x < counts.first && y < counts.second &&
                            !tiles->loadTile(x, y, 0, 0, tile.get(), vq_fmtRGB24))
                            ++failed;
                    }
            });
        for (std::thread& t : pool)
            t.join();
        if (failed != 0) {
            state.SkipWithError("a tile failed");
            break;
        }
    }
}

void files(benchmark::internal::Benchmark* b) {
    b->ArgNames({"file"})->Unit(benchmark::kMillisecond)->UseRealTime();
    for (int k = 0; k < 4; ++k)
        b->Arg(k);
}

} // namespace

BENCHMARK(BM_Jp2Convert)->Apply(files);
BENCHMARK(BM_OpenJpegDecode)->Apply(files);
BENCHMARK(BM_TiledLoaders)
    ->ArgNames({"file", "threads"})
    ->ArgsProduct({{2, 3}, {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

VQ_BENCHMARK_MAIN()
