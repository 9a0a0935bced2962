// Base-level quality of a converted slide: a natural-looking 3000 x 2000
// picture (a PPM source, read as strips) becomes an SVS file with JPEG tiles
// (output option 1) and one with JPEG 2000 tiles from the built-in encoder
// (option 2), both at quality 80 in 4:2:2 as the window makes them.
// svs_base_psnr.py reads each file back through the end-to-end tests'
// checker (tifffile, djpeg, opj_decompress) and compares the base level with
// the source: the counters
// are the file's bytes and the PSNR of luma and of RGB. Each case runs once;
// the time is of no interest.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_main.h"
#include "bench/natural_picture.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/kestrifier.h"
#include "outputs/output_factories.h"
#include "readers/plain/ppm_reader.h"

#ifndef VQ_SVS_PSNR
#define VQ_SVS_PSNR "bench/svs_base_psnr.py"
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3000, kHeight = 2000, kQuality = 80;

// The source picture as a PPM file in `dir`, written once.
std::string source(const std::string& dir) {
    const std::string path = dir + "/slide.ppm";
    if (fs::exists(path))
        return path;
    const std::vector<uint8_t> rgb = naturalRgb(kWidth, kHeight, 3000);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    return path;
}

// Converts the PPM into base + ".svs" with the output option; false on failure.
bool convert(const std::string& ppm, const std::string& base, int option) {
    vq_ptr<vq_stream> stream;
    if (openReadStream(ppm.c_str(), stream.put()) != 0 || stream == nullptr)
        return false;
    vq_ptr<vq_loader_base> reader;
    vq_ptr<vq_FileInfo> info;
    vq_ptr<vq_stripLoader_base> strips;
    if (!createPPMLoader(stream.get(), reader.put()) || !reader->getFileInfo(info.put()) ||
        !reader->getStripLoader(strips.put()) || strips == nullptr)
        return false;
    registerOutputFactories();
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    driver->setOutputOption(option);
    driver->setQuality(kQuality);
    driver->setMaxQuality(kQuality);
    driver->setResampling(2);
    driver->setTilePixelFormat(3);
    driver->setPreferredTileSize(256);
    driver->setFileInfo(info.get());
    return driver->kestrixStrips(strips.get(), base.c_str(), ".ppm");
}

void BM_SvsBaseLevel(benchmark::State& state) {
    const int option = int(state.range(0));
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    // The window's defaults: 4:2:2, YCbCr, the built-in JPEG 2000 codec.
    global->setSubsampling(2);
    global->setOutputColourSpace(3);
    global->setJ2KDecoder(0);
    global->setQuality(kQuality);
    global->setMaxQuality(kQuality);
    const char* env = std::getenv("VQ_BENCH_DIR");
    const std::string dir = (env ? fs::path(env) : fs::temp_directory_path() / "vq_svs_quality").string();
    fs::create_directories(dir);
    const std::string ppm = source(dir);
    const std::string base = dir + "/slide_" + std::to_string(option);
    bool ok = true;
    for (auto _ : state)
        ok = convert(ppm, base, option);
    std::string line;
    if (ok) {
        const std::string command = "/usr/bin/python3 '" VQ_SVS_PSNR "' '" + base + ".svs' '" + ppm + "'";
        if (FILE* p = popen(command.c_str(), "r")) {
            char text[256] = {};
            if (std::fgets(text, sizeof text, p))
                line = text;
            ok = pclose(p) == 0;
        }
    }
    double bytes = 0, y = 0, rgb = 0;
    if (!ok || std::sscanf(line.c_str(), "bytes %lf y %lf rgb %lf", &bytes, &y, &rgb) != 3) {
        state.SkipWithError("the conversion or its reading failed");
        return;
    }
    state.counters["bytes"] = bytes;
    state.counters["Y_dB"] = y;
    state.counters["RGB_dB"] = rgb;
}

} // namespace

BENCHMARK(BM_SvsBaseLevel)->ArgName("option")->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

VQ_BENCHMARK_MAIN();
