// The built-in JPEG 2000 decoder beside OpenJPEG on the same JP2 files: a
// natural-looking RGB picture of 3001 x 1999, compressed once by opj_compress
// as one tile and as 512 x 512 tiles, lossless (5/3) and 9/7 at 10:1, and in
// 512 x 512 tiles of three quality layers (9/7 at 40:1, 10:1 and every
// pass), layer-first and resolution-first: the built-in decoder reads a tile
// of several layers watched for packet headers that code their lengths per
// layer, which these two files price.
//
// Each iteration decodes the file three ways, one after the other:
// - ours: the whole image through the JP2 loader's strip loader (the entry
//   the conversion reads a JP2 file through), one strip of all rows in
//   24-bit RGB, with the processor path the application chooses;
// - OpenJPEG's library (opj_decode) with one thread, into its component
//   planes;
// - an opj_decompress process with -threads 1, writing its output as a .raw
//   file into /dev/shm (memory), so that file output stays cheap; its time
//   is the child's processor time from wait4 (start-up and the raw output
//   included, nothing subtracted).
// Times are processor seconds of this process (the child's for
// opj_decompress), so the other load on the machine does not enter them; the
// wall times are counters beside them. The manual time is ours; the counters
// give the other two and the ratios ours / opj.
#include <openjpeg.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/natural_picture.h"
#include "engine/base/imageContainer.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "readers/jp2/jp2_loader.h"

namespace {

constexpr int kWidth = 3001, kHeight = 1999;

struct FileCase {
    const char* name;
    const char* options;
};
constexpr FileCase kFiles[] = {
    {"one_tile_53", ""},
    {"tiled512_53", "-t 512,512"},
    {"one_tile_97", "-I -r 10"},
    {"tiled512_97", "-I -t 512,512 -r 10"},
    {"layers3_lrcp_97", "-I -t 512,512 -r 40,10,1"},
    {"layers3_rpcl_97", "-I -t 512,512 -r 40,10,1 -p RPCL"},
};

// The files, made on first use in a directory of /dev/shm that goes
// with the program.
class Files {
public:
    static Files& get() {
        static Files files;
        return files;
    }
    bool ok() const { return ok_; }
    std::string path(int i) const { return dir_ + "/" + kFiles[i].name + ".jp2"; }
    std::string rawOut() const { return dir_ + "/opj_out.raw"; }

    ~Files() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    Files() {
        dir_ = "/dev/shm/bench_j2k_decode_" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        const std::vector<uint8_t> rgb = naturalRgb(kWidth, kHeight, 2024);
        const std::string ppm = dir_ + "/natural.ppm";
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
            out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
        }
        ok_ = true;
        for (int i = 0; i < int(std::size(kFiles)); ++i) {
            const std::string cmd = "opj_compress -i '" + ppm + "' -o '" + path(i) + "' " + kFiles[i].options +
                                    " > /dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                ok_ = false;
        }
    }
    std::string dir_;
    bool ok_ = false;
};

// Processor seconds of the whole process: OpenJPEG runs its decoding on a
// worker thread of its own even when asked for one thread.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The whole image through the JP2 loader's strip loader; false on failure.
bool decodeOurs(const std::string& path, imageContainer* dst) {
    vq_ptr<vq_stream> stream;
    if (openReadStream(path.c_str(), stream.put()) != 0)
        return false;
    vq_ptr<vq_loader_base> loader;
    if (!createJ2KLoader(stream.get(), loader.put()))
        return false;
    vq_ptr<vq_stripLoader_base> strips;
    if (!loader->getStripLoader(strips.put()) || !strips)
        return false;
    const IntPair size = strips->getImageSize();
    int rows = 0;
    return strips->prepareStrips(size.second, vq_fmtRGB24) && strips->readNextStrip(&rows, dst) &&
           rows == size.second;
}

// The whole image through OpenJPEG's library with one thread.
bool decodeOpenJpegLibrary(const std::string& path) {
    opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
    if (!stream)
        return false;
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_image_t* image = nullptr;
    const bool ok = opj_setup_decoder(codec, &params) && opj_codec_set_threads(codec, 1) &&
                    opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                    opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    return ok;
}

// opj_decompress -threads 1 as a child process; its processor seconds (user
// and system), or a negative value on failure. The child is spawned without
// fork, which would leave every page of this process copy-on-write and so
// charge page faults to the next decoder here.
double decodeOpenJpegChild(const std::string& path, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string a0 = "opj_decompress", a1 = "-i", a3 = "-o", a5 = "-threads", a6 = "1";
    std::string in = path, o = out;
    char* argv[] = {a0.data(), a1.data(), in.data(), a3.data(), o.data(), a5.data(), a6.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "opj_decompress", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    rusage u{};
    if (wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The path of the benchmark's file; empty, with the benchmark skipped, when
// the files could not be made.
std::string fileOf(benchmark::State& state) {
    Files& files = Files::get();
    if (!files.ok()) {
        state.SkipWithError("opj_compress could not make the files");
        return {};
    }
    state.SetLabel(kFiles[state.range(0)].name);
    return files.path(int(state.range(0)));
}

void BM_DecodeJp2(benchmark::State& state) {
    const std::string path = fileOf(state);
    if (path.empty())
        return;
    vq_ptr<imageContainer> image = vq_ptr<imageContainer>::adopt(imageContainer::create());
    double ours = 0, lib = 0, child = 0, oursWall = 0, libWall = 0, childWall = 0;
    for (auto _ : state) {
        double w0 = wallSeconds(), t0 = processSeconds();
        if (!decodeOurs(path, image.get())) {
            state.SkipWithError("the built-in decoder failed");
            return;
        }
        const double o = processSeconds() - t0;
        oursWall += wallSeconds() - w0;
        state.SetIterationTime(o);
        ours += o;

        w0 = wallSeconds();
        t0 = processSeconds();
        if (!decodeOpenJpegLibrary(path)) {
            state.SkipWithError("OpenJPEG failed");
            return;
        }
        lib += processSeconds() - t0;
        libWall += wallSeconds() - w0;

        w0 = wallSeconds();
        const double c = decodeOpenJpegChild(path, Files::get().rawOut());
        if (c < 0) {
            state.SkipWithError("opj_decompress failed");
            return;
        }
        child += c;
        childWall += wallSeconds() - w0;
    }
    const double n = double(state.iterations());
    state.counters["ours_cpu_s"] = ours / n;
    state.counters["opjlib_cpu_s"] = lib / n;
    state.counters["opjdec_cpu_s"] = child / n;
    state.counters["ours_wall_s"] = oursWall / n;
    state.counters["opjlib_wall_s"] = libWall / n;
    state.counters["opjdec_wall_s"] = childWall / n;
    state.counters["ours/opjlib"] = ours / lib;
    state.counters["ours/opjdec"] = ours / child;
}

// Ours alone, for profiling.
void BM_DecodeOurs(benchmark::State& state) {
    const std::string path = fileOf(state);
    if (path.empty())
        return;
    vq_ptr<imageContainer> image = vq_ptr<imageContainer>::adopt(imageContainer::create());
    for (auto _ : state)
        if (!decodeOurs(path, image.get())) {
            state.SkipWithError("the built-in decoder failed");
            return;
        }
}

} // namespace

BENCHMARK(BM_DecodeOurs)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJp2)->DenseRange(0, 5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

VQ_BENCHMARK_MAIN()
