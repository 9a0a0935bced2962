// Rate and distortion of the built-in JPEG 2000 tile encoder beside
// OpenJPEG's at the same bytes. A natural-looking RGB picture (smooth
// shading, soft- and hard-edged shapes, fine grain) is turned into Y, Cb, Cr
// 4:2:2 planes by the JFIF equations, as the SVS writer hands them over; our
// encoder codes them at a quality setting, opj_compress (9/7, same planes as
// raw input) at the largest rate that does not exceed our byte count, found
// by bisection; opj_decompress decodes both streams. Each case reports the
// bytes and the PSNR of Y, Cb, Cr and of all planes together for both
// encoders, and `gap_dB`, OpenJPEG's all-plane PSNR minus ours.
//
// Arguments: side (256 or 1024), quality. Each case runs once; the figures
// are the counters, the time is of no interest. Needs opj_compress and
// opj_decompress on the PATH; a case without them is skipped with an error.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "bench/natural_picture.h"
#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "j2k/encoder/native_tile_encoder.h"

namespace {

namespace fs = std::filesystem;

struct Planes {
    int w = 0, h = 0;
    std::vector<uint8_t> plane[3];  // Y (w x h), Cb and Cr (w / 2 x h)
    int width(int k) const { return k == 0 ? w : w / 2; }
};

// The picture as Y, Cb, Cr 4:2:2 planes by the JFIF equations, chroma
// box-halved across.
Planes naturalPlanes(int side) {
    const std::vector<uint8_t> rgb = naturalRgb(side, side, uint32_t(side) * 7 + 1);
    Planes out;
    out.w = out.h = side;
    for (int k = 0; k < 3; ++k)
        out.plane[k].resize(size_t(out.width(k)) * side);
    auto at = [&](int x, int y, int c) { return double(rgb[(size_t(y) * side + x) * 3 + c]); };
    auto chroma = [&](int x, int y, int k) {
        const double r = at(x, y, 0), g = at(x, y, 1), b = at(x, y, 2);
        return k == 1 ? 128 - 0.168736 * r - 0.331264 * g + 0.5 * b : 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
    };
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            out.plane[0][size_t(y) * side + x] = clamp8(0.299 * at(x, y, 0) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 2));
            if (x % 2 == 0)
                for (int k = 1; k <= 2; ++k)
                    out.plane[k][size_t(y) * (side / 2) + x / 2] = clamp8((chroma(x, y, k) + chroma(x + 1, y, k)) / 2);
        }
    return out;
}

vq_ptr<imageContainer> container(int32_t format, int w, int h, const std::vector<uint8_t>& samples) {
    vq_ptr<imageContainer> c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    c->create(format, w, h, false);
    uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixels(&data, &step);
    for (int y = 0; y < h; ++y)
        std::copy_n(&samples[size_t(y) * w], w, data + size_t(y) * step);
    c->unlockPixels();
    return c;
}

std::string encodeOurs(const Planes& p, int quality) {
    vq_ptr<vq_tileEncoder_base> enc;
    if (!createJ2KTileEncoder(enc.put()))
        return {};
    enc->setQuality(quality);
    enc->setSubsampling(2);
    vq_ptr<imageContainer> y = container(vq_fmtPlaneY, p.w, p.h, p.plane[0]);
    vq_ptr<imageContainer> cb = container(vq_fmtPlaneCb, p.w / 2, p.h, p.plane[1]);
    vq_ptr<imageContainer> cr = container(vq_fmtPlaneCr, p.w / 2, p.h, p.plane[2]);
    vq_memoryWriteStream* stream = nullptr;
    if (vq_memoryWriteStream::create(&stream) != 0)
        return {};
    vq_ptr<vq_memoryWriteStream> out = vq_ptr<vq_memoryWriteStream>::adopt(stream);
    if (!enc->encodeTileYCbCr(y.get(), cb.get(), cr.get(), 2, out.get()))
        return {};
    return std::string(reinterpret_cast<const char*>(out->getData()), out->getSize());
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs a command through the shell, its output discarded; true on status 0.
bool run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Samples of a binary PGM (comment lines allowed); empty when it is not one.
std::string pgmSamples(const std::string& s) {
    size_t at = 2;
    int fields[3] = {};
    if (s.compare(0, 2, "P5") != 0)
        return {};
    for (int& f : fields) {
        while (at < s.size() && (std::isspace(static_cast<unsigned char>(s[at])) || s[at] == '#'))
            at = s[at] == '#' ? s.find('\n', at) : at + 1;
        if (at >= s.size())
            return {};
        f = std::atoi(s.c_str() + at);
        while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
            ++at;
    }
    const size_t n = size_t(fields[0]) * size_t(fields[1]);
    return fields[2] == 255 && s.size() >= at + 1 + n ? s.substr(at + 1, n) : std::string();
}

// The planes of a code-stream decoded by opj_decompress, one component at a
// time, one after the other; empty when decoding fails.
std::string decode(const std::string& dir, const std::string& codestream) {
    const std::string in = dir + "/decode.j2k", out = dir + "/decode.pgm";
    writeAll(in, codestream);
    std::string planes;
    for (int k = 0; k < 3; ++k) {
        fs::remove(out);
        if (!run("opj_decompress -i '" + in + "' -o '" + out + "' -c " + std::to_string(k)))
            return {};
        const std::string samples = pgmSamples(readAll(out));
        if (samples.empty())
            return {};
        planes += samples;
    }
    return planes;
}

struct Quality {
    double psnr[3] = {}, all = 0;
};

Quality measure(const Planes& p, const std::string& raw) {
    Quality q;
    double total = 0;
    size_t count = 0, at = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t n = p.plane[k].size();
        double se = 0;
        for (size_t i = 0; i < n && at + i < raw.size(); ++i) {
            const double d = double(uint8_t(raw[at + i])) - p.plane[k][i];
            se += d * d;
        }
        if (raw.size() < at + n)
            se += 65025.0 * double(at + n - raw.size());  // missing samples count as the worst
        at += n;
        q.psnr[k] = se == 0 ? 99.0 : 10 * std::log10(65025.0 * double(n) / se);
        total += se;
        count += n;
    }
    q.all = total == 0 ? 99.0 : 10 * std::log10(65025.0 * double(count) / total);
    return q;
}

// opj_compress on the raw planes at the largest rate whose code-stream
// fits `budget` bytes: the compression ratio bisected on a log scale.
std::string encodeOpenJpeg(const std::string& dir, const Planes& p, size_t budget) {
    const std::string raw = dir + "/planes.raw", out = dir + "/opj.j2k";
    std::string planar;
    for (int k = 0; k < 3; ++k)
        planar.append(p.plane[k].begin(), p.plane[k].end());
    writeAll(raw, planar);
    const std::string base = "opj_compress -i '" + raw + "' -o '" + out + "' -I -F " + std::to_string(p.w) + "," +
                             std::to_string(p.h) + ",3,8,u@1x1:2x1:2x1 -r ";
    std::string best;
    double lo = std::log(1.0), hi = std::log(5000.0);  // ratio: lo gives more bytes, hi fewer
    for (int i = 0; i < 30 && hi - lo > 1e-4; ++i) {
        const double mid = (lo + hi) / 2;
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.6f", std::exp(mid));
        fs::remove(out);
        if (!run(base + ratio))
            return {};
        const std::string s = readAll(out);
        if (s.size() <= budget) {
            if (s.size() > best.size())
                best = s;
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return best;
}

void BM_J2KRateDistortion(benchmark::State& state) {
    const int side = int(state.range(0)), quality = int(state.range(1));
    if (!run("command -v opj_compress") || !run("command -v opj_decompress")) {
        state.SkipWithError("opj_compress and opj_decompress are needed");
        return;
    }
    const std::string dir = (fs::temp_directory_path() / ("vq_j2k_rd_" + std::to_string(getpid()))).string();
    fs::create_directories(dir);
    const Planes planes = naturalPlanes(side);
    std::string ours, theirs;
    for (auto _ : state) {
        ours = encodeOurs(planes, quality);
        theirs = ours.empty() ? std::string() : encodeOpenJpeg(dir, planes, ours.size());
    }
    const std::string ourRaw = ours.empty() ? std::string() : decode(dir, ours);
    const std::string theirRaw = theirs.empty() ? std::string() : decode(dir, theirs);
    fs::remove_all(dir);
    if (ourRaw.empty() || theirRaw.empty()) {
        state.SkipWithError("an encoding or decoding failed");
        return;
    }
    const Quality a = measure(planes, ourRaw), b = measure(planes, theirRaw);
    state.counters["bytes"] = double(ours.size());
    state.counters["Y"] = a.psnr[0];
    state.counters["Cb"] = a.psnr[1];
    state.counters["Cr"] = a.psnr[2];
    state.counters["all"] = a.all;
    state.counters["opj_bytes"] = double(theirs.size());
    state.counters["opj_Y"] = b.psnr[0];
    state.counters["opj_Cb"] = b.psnr[1];
    state.counters["opj_Cr"] = b.psnr[2];
    state.counters["opj_all"] = b.all;
    state.counters["gap_dB"] = b.all - a.all;
}

} // namespace

BENCHMARK(BM_J2KRateDistortion)
    ->ArgNames({"side", "q"})
    ->ArgsProduct({{256, 1024}, {10, 50, 80, 95}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

VQ_BENCHMARK_MAIN();
