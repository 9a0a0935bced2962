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
//
// Large one-tile files (side 10000 or 20000, RGB, coding 0 lossless or 1
// 9/7 20:1), made the same way on first use: BM_LargeOneTileConvert converts
// one in a child process and BM_LargeOneTileOpjDecompress runs
// `opj_decompress -threads 1` on it, each reporting the child's processor
// time ("cpu_s") and peak resident size ("peak_MB").
//
// BM_RowsPerHeight: one-tile grey files 256 wide and 4096, 16384 or 65536
// high (blocks 0: 64 x 64 code-blocks, 1: 1024 x 4, the shortest allowed)
// read through the strip loader; "per_row" is the time per row of pixels,
// flat over the heights when the decoding is linear.
//
// Hostile headers, written here byte by byte (a main header, a comment to
// reach the size, empty packets; no codec makes them), each converted or
// refused in a child process: BM_HostileConvert reports the child's
// processor time ("cpu_s"), peak resident size ("peak_MB") and whether it
// converted ("converted" 1) or refused (0); BM_HostileOpjDecompress runs
// `opj_decompress -threads 1` on the same code-stream. Files: 0, a 1019-byte
// JP2 of 8192 x 8192 grey in 4 x 4 code-blocks; 1, the same at 16384 x 16384
// in 4091 bytes; 2, 256 x 16384 in 2 x 2 precincts (code-blocks of 1 x 1 in
// the bands) of 1.39 MB of empty packets; 3, file 0's code-stream as the one
// tile of an SVS (compression 33003).
#include <openjpeg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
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
#include "readers/plain/ppm_reader.h"
#include "readers/tiff/svs_reader.h"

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

// A picture of w x h written as a binary PPM (or PGM, its green channel),
// made in bands of at most 2000 rows so that a large one never sits in
// memory whole; empty when it cannot be written.
std::string pictureFile(int w, int h, bool grey) {
    const std::string path = benchFolder() + "/picture_" + std::to_string(w) + "x" + std::to_string(h) +
                             (grey ? ".pgm" : ".ppm");
    if (fs::exists(path))
        return path;
    const std::string partial = path + ".partial";
    std::ofstream out(partial, std::ios::binary);
    out << (grey ? "P5\n" : "P6\n") << w << ' ' << h << "\n255\n";
    for (int y = 0, band = 0; y < h; y += 2000, ++band) {
        const int rows = std::min(2000, h - y);
        const std::vector<uint8_t> rgb = naturalRgb(w, rows, 57 + uint32_t(band));
        if (!grey) {
            out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
            continue;
        }
        std::vector<uint8_t> g(size_t(w) * rows);
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = rgb[3 * i + 1];
        out.write(reinterpret_cast<const char*>(g.data()), std::streamsize(g.size()));
    }
    out.close();
    if (!out)
        return {};
    fs::rename(partial, path);
    return path;
}

// The picture coded by opj_compress with `options`, made on first use under
// `name`; empty when that failed.
std::string codedFile(const std::string& name, int w, int h, bool grey, const std::string& options) {
    const std::string path = benchFolder() + "/" + name + ".jp2";
    if (fs::exists(path))
        return path;
    const std::string picture = pictureFile(w, h, grey);
    if (picture.empty())
        return {};
    const std::string partial = benchFolder() + "/partial_" + name + ".jp2";
    const std::string command =
        "opj_compress -threads 4 -i '" + picture + "' -o '" + partial + "' " + options + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    fs::rename(partial, path);
    return path;
}

// File k of kFiles, coded on first use; empty when opj_compress failed.
std::string jp2File(int k) { return codedFile(kFiles[k].name, kWidth, kHeight, false, kFiles[k].options); }

// The window's thread counts for this machine.
void setWindowThreadCounts(vq_global_base* global) {
    const int n = vq::platform::processorCount();
    const int loaders = n == 2 ? 1 : n > 2 ? n / 2 : 0;
    const int encoders = n == 2 ? 2 : n > 2 ? 3 * n / 4 : 0;
    global->setMultiThreaded(n > 1);
    global->setLoaderThreadCount(loaders < 32 ? loaders : 32);
    global->setEncoderThreadCount(encoders < 32 ? encoders : 32);
}

// The outputs, codec and thread counts of a conversion in the window with the
// converter's own codec (decoder 0) or OpenJPEG (2).
void setUpWindowConversion(int decoder = 0) {
    registerOutputFactories();
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(decoder);
    setWindowThreadCounts(global.get());
}

// A pyramid driver with the window's defaults for a tile folder.
vq_ptr<vq_kestrifier_base> windowDriver() {
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutputOption(0);
    driver->setQuality(80);
    driver->setMaxQuality(80);
    driver->setResampling(2);
    driver->setTilePixelFormat(3);
    driver->setPreferredTileSize(256);
    return driver;
}

// Opens the file as the job dispatcher does (a JP2 file, or a PPM picture
// when `ppm`) and converts it into a tile folder with the window's defaults.
bool convert(const std::string& source, const std::string& outputFolder, std::string& error, bool ppm = false,
             vq_ptr<vq_kestrifier_base> driver = windowDriver()) {
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> reader;
    vq_ptr<vq_FileInfo> info;
    if (openReadStream(source.c_str(), stream.put()) != 0 ||
        !(ppm ? createPPMLoader(stream.get(), reader.put()) : createJ2KLoader(stream.get(), reader.put())) ||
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
    setUpWindowConversion();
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

// What a child process cost, from its own resource usage.
struct ChildCost {
    bool ok = false;
    double cpuSeconds = 0, peakMB = 0;
};

ChildCost waitForChild(pid_t pid) {
    ChildCost cost;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return cost;
    cost.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    cost.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    cost.peakMB = double(usage.ru_maxrss) / 1024.0;
    return cost;
}

const char* const kLargeCodings[] = {"", "-I -r 20"};

// Runs the child that `start` forks (returning its id) once per iteration
// on the large one-tile file of the arguments (side, coding); `output` (what
// the child writes) is removed after each run. Reports the child's
// processor time and peak resident size.
template <class Start>
void measureChild(benchmark::State& state, const std::string& output, const char* failure, Start start) {
    const int side = int(state.range(0));
    const int coding = int(state.range(1));
    const std::string name = "one_tile_" + std::to_string(side) + (coding ? "_97" : "_53");
    const std::string source = codedFile(name, side, side, false, kLargeCodings[coding]);
    if (source.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    ChildCost cost;
    for (auto _ : state) {
        cost = waitForChild(start(source));
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(output, ignored);
        state.ResumeTiming();
        if (!cost.ok) {
            state.SkipWithError(failure);
            break;
        }
    }
    state.counters["cpu_s"] = cost.cpuSeconds;
    state.counters["peak_MB"] = cost.peakMB;
}

void BM_LargeOneTileConvert(benchmark::State& state) {
    const std::string output = benchFolder() + "/out_" + std::to_string(::getpid());
    measureChild(state, output, "the conversion failed", [&](const std::string& source) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            setUpWindowConversion();
            std::string error;
            ::_exit(convert(source, output, error) ? 0 : 1);
        }
        return pid;
    });
}

void BM_LargeOneTileOpjDecompress(benchmark::State& state) {
    const std::string output = benchFolder() + "/decoded_" + std::to_string(::getpid()) + ".ppm";
    measureChild(state, output, "opj_decompress failed", [&](const std::string& source) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr)
                ::_exit(2);
            ::execlp("opj_decompress", "opj_decompress", "-threads", "1", "-i", source.c_str(), "-o", output.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    });
}

void BM_RowsPerHeight(benchmark::State& state) {
    const int height = int(state.range(0));
    const bool shortBlocks = state.range(1) != 0;
    const std::string name = "rows_256x" + std::to_string(height) + (shortBlocks ? "_b1024x4" : "_b64");
    const std::string source = codedFile(name, 256, height, true, shortBlocks ? "-b 1024,4" : "");
    if (source.empty()) {
        state.SkipWithError("opj_compress failed");
        return;
    }
    for (auto _ : state) {
        vq_ptr<vq_stream> stream;
        vq_ptr<vq_loader_base> reader;
        vq_ptr<vq_stripLoader_base> strips;
        bool ok = openReadStream(source.c_str(), stream.put()) == 0 && createJ2KLoader(stream.get(), reader.put()) &&
                  reader->getStripLoader(strips.put()) && strips->prepareStrips(256, vq_fmtGray8);
        for (int rows = 0; ok && rows < height;) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ok = strips->readNextStrip(&rows, strip.get());
        }
        if (!ok) {
            state.SkipWithError("the strips could not be read");
            break;
        }
    }
    state.counters["per_row"] =
        benchmark::Counter(double(height), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Hostile files, made byte by byte.
std::string be16(uint32_t v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le16(uint32_t v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
std::string segment(uint16_t marker, const std::string& body) {
    return be16(marker) + be16(uint32_t(body.size() + 2)) + body;
}
std::string box(const std::string& type, const std::string& body) {
    return be32(uint32_t(8 + body.size())) + type + body;
}

struct HostileShape {
    uint32_t width, height;
    std::string precincts;  // one byte (PPy << 4 | PPx) a resolution; empty: the default
    uint64_t packets;       // empty packets of the one tile
    size_t fileBytes;       // the JP2 file's size, reached with a comment
};

// One grey tile of five levels, 4 x 4 code-blocks, reversible, empty packets.
std::string hostileCodestream(const HostileShape& h, size_t padding) {
    const std::string siz = be16(0) + be32(h.width) + be32(h.height) + be32(0) + be32(0) + be32(h.width) +
                            be32(h.height) + be32(0) + be32(0) + be16(1) + std::string{7, 1, 1};
    const std::string cod = std::string{char(h.precincts.empty() ? 0 : 1), 0} + be16(1) +
                            std::string{0, 5, 0, 0, 0, 1} + h.precincts;
    const std::string qcd = std::string(1, char(0x40)) + std::string(16, char(10 << 3));
    const std::string comment = padding > 0 ? segment(0xFF64, be16(1) + std::string(padding - 6, ' ')) : "";
    const std::string body(size_t(h.packets), '\0');
    const std::string sot = be16(0xFF90) + be16(10) + be16(0) + be32(uint32_t(12 + 2 + body.size())) +
                            std::string{0, 1};
    return be16(0xFF4F) + segment(0xFF51, siz) + segment(0xFF52, cod) + segment(0xFF5C, qcd) + comment + sot +
           be16(0xFF93) + body + be16(0xFFD9);
}

std::string jp2Around(const std::string& codestream, uint32_t width, uint32_t height) {
    const std::string ihdr = be32(height) + be32(width) + be16(1) + std::string{7, 7, 0, 0};
    return box("jP  ", be32(0x0D0A870A)) + box("ftyp", "jp2 " + be32(0) + "jp2 ") +
           box("jp2h", box("ihdr", ihdr) + box("colr", std::string{1, 0, 0} + be32(17))) + box("jp2c", codestream);
}

// A tiled TIFF of one RGB tile of JPEG 2000 (compression 33003): the slide
// readers take it as an SVS.
std::string svsAround(const std::string& tile, uint32_t width, uint32_t height) {
    const uint32_t entries = 10, ifd = 8, bits = ifd + 2 + 12 * entries + 4, data = bits + 6;
    auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return le16(tag) + le16(type) + le32(count) + (type == 3 && count == 1 ? le16(value) + le16(0) : le32(value));
    };
    std::string t = "II" + le16(42) + le32(ifd) + le16(entries);
    t += entry(256, 4, 1, width) + entry(257, 4, 1, height) + entry(258, 3, 3, bits) + entry(259, 3, 1, 33003) +
         entry(262, 3, 1, 2) + entry(277, 3, 1, 3) + entry(322, 4, 1, width) + entry(323, 4, 1, height) +
         entry(324, 4, 1, data) + entry(325, 4, 1, uint32_t(tile.size()));
    t += le32(0) + le16(8) + le16(8) + le16(8);
    return t + tile;
}

const HostileShape kHostile[] = {
    {8192, 8192, "", 6, 1019},
    {16384, 16384, "", 6, 4091},
    // Precincts of 2 x 2 at every resolution: 128 x 8192 of them at the
    // finest, a quarter of that at each coarser one.
    {256, 16384, std::string(6, char(0x11)), 1048576 + 262144 + 65536 + 16384 + 4096 + 1024, 0},
};

// Hostile file k, written on first use; `bare` names the code-stream alone.
std::string hostileFile(int k, bool bare) {
    const HostileShape& h = kHostile[k == 3 ? 0 : k];
    const std::string name = "hostile_" + std::to_string(k) + (bare ? ".j2k" : k == 3 ? ".svs" : ".jp2");
    const std::string path = benchFolder() + "/" + name;
    if (fs::exists(path))
        return path;
    // The code-stream padded so that its JP2 file has the shape's size.
    const size_t unpadded = jp2Around(hostileCodestream(h, 0), h.width, h.height).size();
    const std::string codestream = hostileCodestream(h, h.fileBytes > unpadded ? h.fileBytes - unpadded : 0);
    const std::string bytes = bare      ? codestream
                              : k == 3 ? svsAround(codestream, h.width, h.height)
                                       : jp2Around(codestream, h.width, h.height);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// Converts an SVS's tiles into a tile folder with the window's defaults.
bool convertSvs(const std::string& source, const std::string& outputFolder,
                vq_ptr<vq_kestrifier_base> driver = windowDriver()) {
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_tileloader_base> tiles;
    if (openReadStream(source.c_str(), stream.put()) != 0 || !createSVSRawTileLoader(stream.get(), tiles.put()) ||
        tiles == nullptr)
        return false;
    return driver->kestrixTiles(tiles.get(), 0, 0, outputFolder.c_str(), ".jpg");
}

// Runs `start`'s child once per iteration, reporting its cost and exit.
template <class Start>
void measureHostile(benchmark::State& state, const std::string& output, bool reportOutcome, Start start) {
    ChildCost cost;
    for (auto _ : state) {
        cost = waitForChild(start());
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(output, ignored);
        state.ResumeTiming();
    }
    state.counters["cpu_s"] = cost.cpuSeconds;
    state.counters["peak_MB"] = cost.peakMB;
    if (reportOutcome)
        state.counters["converted"] = cost.ok ? 1 : 0;
}

void BM_HostileConvert(benchmark::State& state) {
    const int k = int(state.range(0));
    const std::string source = hostileFile(k, false);
    const std::string output = benchFolder() + "/out_" + std::to_string(::getpid());
    measureHostile(state, output, true, [&]() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            setUpWindowConversion();
            std::string error;
            ::_exit((k == 3 ? convertSvs(source, output) : convert(source, output, error)) ? 0 : 1);
        }
        return pid;
    });
}

void BM_HostileOpjDecompress(benchmark::State& state) {
    const int k = int(state.range(0));
    const std::string source = hostileFile(k, k == 3);
    const std::string output = benchFolder() + "/decoded_" + std::to_string(::getpid()) + ".pgm";
    measureHostile(state, output, false, [&]() {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
                ::_exit(2);
            ::execlp("opj_decompress", "opj_decompress", "-threads", "1", "-i", source.c_str(), "-o", output.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    });
}

// The file named by VQ_CONVERT_FILE (a JP2 file, an SVS of JPEG 2000 tiles
// when its name ends in .svs, or a PPM picture when it ends in .ppm, to
// measure what writing a picture of that size takes) converted into a tile
// folder in this process with the decoder of the argument (0 our own, 2
// OpenJPEG), for measuring the whole process from outside (/usr/bin/time
// -v). "converted": 1 when it converted, 0 when it was refused or
// cancelled. With VQ_CANCEL_AFTER_MS set, the driver is cancelled that long
// into the run, as the window's Cancel does, and "cancel_s" is the time from
// the cancel to the end of the run (-1 when the run ended before the cancel,
// or the cancel came before the run started, which clears it).
void BM_ConvertFile(benchmark::State& state) {
    const char* file = std::getenv("VQ_CONVERT_FILE");
    if (file == nullptr || !fs::exists(file)) {
        state.SkipWithError("VQ_CONVERT_FILE names no file");
        return;
    }
    const std::string source = file;
    const auto endsWith = [&](const char* end) {
        return source.size() > 4 && source.compare(source.size() - 4, 4, end) == 0;
    };
    const bool svs = endsWith(".svs"), ppm = endsWith(".ppm");
    const char* cancelAfter = std::getenv("VQ_CANCEL_AFTER_MS");
    setUpWindowConversion(int(state.range(0)));
    const std::string output = benchFolder() + "/out_" + std::to_string(::getpid());
    bool ok = false;
    double cancelSeconds = -1;
    for (auto _ : state) {
        std::string error;
        vq_ptr<vq_kestrifier_base> driver = windowDriver();
        using Clock = std::chrono::steady_clock;
        std::mutex gate;
        std::condition_variable ended;
        bool done = false;
        Clock::time_point cancelledAt{};
        std::thread canceller;
        if (cancelAfter != nullptr)
            canceller = std::thread([&]() {
                std::unique_lock<std::mutex> lock(gate);
                if (ended.wait_for(lock, std::chrono::milliseconds(std::atoll(cancelAfter)), [&] { return done; }))
                    return;
                cancelledAt = Clock::now();
                driver->cancel();
            });
        ok = (svs ? convertSvs(source, output, driver) : convert(source, output, error, ppm, driver)) &&
             !driver->isCancelled();
        const Clock::time_point end = Clock::now();
        {
            std::lock_guard<std::mutex> lock(gate);
            done = true;
        }
        ended.notify_all();
        if (canceller.joinable())
            canceller.join();
        if (cancelledAt != Clock::time_point{} && driver->isCancelled())
            cancelSeconds = std::chrono::duration<double>(end - cancelledAt).count();
        state.PauseTiming();
        std::error_code ignored;
        fs::remove_all(output, ignored);
        state.ResumeTiming();
    }
    state.counters["converted"] = ok ? 1 : 0;
    if (cancelAfter != nullptr)
        state.counters["cancel_s"] = cancelSeconds;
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
BENCHMARK(BM_LargeOneTileConvert)
    ->ArgNames({"side", "coding"})
    ->ArgsProduct({{10000, 20000}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_LargeOneTileOpjDecompress)
    ->ArgNames({"side", "coding"})
    ->ArgsProduct({{10000, 20000}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_HostileConvert)->ArgName("file")->DenseRange(0, 3)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_HostileOpjDecompress)
    ->ArgName("file")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_ConvertFile)->ArgName("decoder")->Arg(0)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RowsPerHeight)
    ->ArgNames({"height", "blocks"})
    ->ArgsProduct({{4096, 16384, 65536}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

VQ_BENCHMARK_MAIN()
