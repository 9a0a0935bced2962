// Every kind of source the window takes, dropped on it with every output it
// offers, at tile sizes 256 and 512. Each output is read back by an
// independent checker (tifffile, djpeg, opj_decompress and the PFF tests'
// own reader) for its structure, and its full-resolution level must show the
// picture above a PSNR floor. Sources that hold a stored pyramid are also
// verified; the others end a verify job with its documented refusal, and a
// Mirax slide ends every job with its own.
#include "tests/app/e2e_fixture.h"

#include <sstream>

namespace {

using namespace e2e;

// Neither side is a multiple of either tile size; at 512 the last column is
// 8 pixels wide.
constexpr int kW = 520, kH = 300;
// The outputs reach 34 to 45 dB (two JPEG generations of the picture at the
// low end); a tile out of place or left black drops a level below 20 dB.
constexpr int kPsnrFloor = 30;

// Tiled TIFF and BigTIFF files of the picture, written by tifffile, and an
// Aperio SVS file whose JPEG 2000 tiles opj_compress coded from Y, Cb, Cr
// 4:2:2 planes (JFIF equations), stored as they are by tifffile.
const char* const kMakeTiffs = R"PY(
import subprocess, sys
import numpy as np
import tifffile
kind, out, picture, work = sys.argv[1:5]
data = open(picture, 'rb').read()
head = data.split(b'\n', 3)
w, h = map(int, head[1].split())
rgb = np.frombuffer(head[3][:w * h * 3], np.uint8).reshape(h, w, 3)
if kind == 'tiled':
    tifffile.imwrite(out, rgb, photometric='rgb', metadata=None, tile=(256, 256))
elif kind == 'bigtiff':
    tifffile.imwrite(out, rgb, photometric='rgb', metadata=None, tile=(256, 256), compression='zlib', bigtiff=True)
else:
    ph, pw = (h + 255) // 256 * 256, (w + 255) // 256 * 256
    padded = np.pad(rgb, ((0, ph - h), (0, pw - w), (0, 0)), mode='edge').astype(np.float64)
    tiles = []
    for ty in range(ph // 256):
        for tx in range(pw // 256):
            t = padded[ty * 256:(ty + 1) * 256, tx * 256:(tx + 1) * 256]
            r, g, b = t[..., 0], t[..., 1], t[..., 2]
            y = 0.299 * r + 0.587 * g + 0.114 * b
            cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
            cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
            half = lambda p: (p[:, 0::2] + p[:, 1::2]) / 2
            raw = b''.join(np.clip(np.rint(p), 0, 255).astype(np.uint8).tobytes() for p in (y, half(cb), half(cr)))
            open(work + '.raw', 'wb').write(raw)
            subprocess.run(['opj_compress', '-i', work + '.raw', '-o', work + '.j2k', '-I', '-r', '10',
                            '-F', '256,256,3,8,u@1x1:2x1:2x1'], check=True, capture_output=True)
            tiles.append(open(work + '.j2k', 'rb').read())
    desc = 'Aperio Image Library v10.0.50\r\n%dx%d [0,0 %dx%d] (256x256) J2K/YUV16 Q=70|AppMag = 20|MPP = 0.5' % (
        w, h, w, h)
    tifffile.imwrite(out, iter(tiles), shape=(h, w, 3), dtype='uint8', tile=(256, 256), photometric='rgb',
                     compression='zlib', metadata=None, description=desc)
    with tifffile.TiffFile(out, mode='r+b') as t:
        t.pages[0].tags['Compression'].overwrite(33003)
)PY";

struct SourceKind {
    const char* name;
    const char* file;  // name of the source in its folder
    bool pyramid;      // a stored pyramid that a verify job reads
};

// Output types the window offers besides verify.
constexpr int kConversions[] = {0, 1, 2, 7};

class EveryOutput : public EndToEnd, public ::testing::WithParamInterface<SourceKind> {
protected:
    // Runs one job from the window and returns its row; the output must exist.
    void convert(const std::string& source, int type, int tileSize) {
        setTileSize(tileSize);
        const int id = drop(juce::StringArray(juce::String(source)), type);
        ASSERT_TRUE(runUntilFinal(id, 1));
        ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
    }
    static void setTileSize(int size) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        global->setPreferredTileSize(size);
    }

    // The source of the kind, made in `dir` from the picture of `src`.
    std::string makeSource(const SourceFolder& src, const std::string& dir) {
        const std::string kind = GetParam().name;
        const std::string out = dir + "/" + GetParam().file;
        if (kind == "jpeg" || kind == "png" || kind == "bmp" || kind == "ppm" || kind == "strip-tiff") {
            fs::copy_file(src.make(GetParam().file), out);
        } else if (kind == "tiled-tiff" || kind == "bigtiff" || kind == "svs-j2k") {
            const std::string script = dir + "/make.py";
            EXPECT_TRUE(vqtest::writeFile(script, kMakeTiffs));
            std::string log;
            EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + script + "' " +
                                             (kind == "svs-j2k" ? "j2k" : kind) + " '" + out + "' '" + src.ppm() +
                                             "' '" + dir + "/work' 2>&1",
                                         &log),
                      0)
                << log;
        } else if (kind == "svs-jpeg") {
            src.makeSlide(GetParam().file, true);
            fs::copy_file(src.path(GetParam().file), out);
        } else if (kind == "jp2") {
            std::string log;
            EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + src.ppm() + "' -o '" + out +
                                             "' -t 256,256 -n 3 2>&1",
                                         &log),
                      0)
                << log;
        } else if (kind == "pff" || kind == "tile-folder") {
            // Made by the converter itself from the lossless picture.
            fs::copy_file(src.ppm(), dir + "/picture.ppm");
            convert(dir + "/picture.ppm", kind == "pff" ? 7 : 0, 256);
            fs::remove(dir + "/picture.ppm");
        } else if (kind == "bacus") {
            makeBacusFolder(out, kW, kH);
        } else if (kind == "mirax") {
            EXPECT_TRUE(vqtest::writeFile(out, "no slide-access component reads this"));
        }
        EXPECT_TRUE(fs::exists(out)) << out;
        return out;
    }
};

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Where a job of the type writes its output for the source.
std::string outputOf(const std::string& source, int type, bool folderSource) {
    const std::string base = folderSource ? source : source.substr(0, source.rfind('.'));
    switch (type) {
        case 0: return folderSource ? base + "_K" : base;
        // A slide or PFF source is never its own output.
        case 7: return base + (endsWith(source, ".pff") ? "copy" : "") + ".pff";
        default: return base + (endsWith(source, ".svs") ? "copy" : "") + ".svs";
    }
}

const char* checkerKind(int type) { return type == 0 ? "folder" : type == 7 ? "pff" : "svs"; }

TEST_P(EveryOutput, ConvertsToEveryOutputAtBothTileSizes) {
    const SourceKind& kind = GetParam();
    const bool folderSource = std::string(kind.name) == "bacus" || std::string(kind.name) == "tile-folder";
    const bool mirax = std::string(kind.name) == "mirax";
    SourceFolder src(std::string("e2e_every_") + kind.name, kW, kH);
    const std::string made = src.path("made");
    fs::create_directories(made);
    const std::string source = makeSource(src, made);
    if (HasFatalFailure()) return;

    // One folder per job, so that no output meets another's.
    struct Job {
        int id, type, tileSize;
        std::string source;
    };
    std::vector<Job> jobs;
    auto place = [&](const std::string& name) {
        const std::string dir = src.path(name);
        fs::create_directories(dir);
        const std::string copy = dir + "/" + kind.file;
        fs::copy(source, copy, fs::copy_options::recursive);
        return copy;
    };
    for (int tileSize : {256, 512})
        for (int type : kConversions) {
            const std::string copy = place("t" + std::to_string(tileSize) + "_" + std::to_string(type));
            setTileSize(tileSize);
            jobs.push_back({drop(juce::StringArray(juce::String(copy)), type), type, tileSize, copy});
        }
    const std::string verified = place("verify");
    jobs.push_back({drop(juce::StringArray(juce::String(verified)), 6), 6, 0, verified});
    ASSERT_TRUE(runUntilFinal(jobs.front().id, static_cast<int>(jobs.size())));

    std::string checks;
    for (const Job& job : jobs) {
        const ConversionJob& done = row(job.id);
        SCOPED_TRACE(job.source + " type " + std::to_string(job.type) + " tile " + std::to_string(job.tileSize));
        const juce::String path(job.source);
        // No job writes over its source.
        if (fs::is_regular_file(source)) EXPECT_EQ(vqtest::readFile(job.source), vqtest::readFile(source));
        if (mirax) {
            EXPECT_EQ(done.getStatus(), kStatusFailed);
            EXPECT_EQ(done.getMessage(), "Error: can't open file " + path + ".");
            EXPECT_TRUE(joined(done.logLines).contains("No slide-access component is available")) << joined(done.logLines);
        } else if (job.type == 6 && !kind.pyramid) {
            EXPECT_EQ(done.getStatus(), kStatusInvalidFile);
            EXPECT_EQ(done.getMessage(), path + " is not suitable for verifying.");
        } else if (job.type == 0 && std::string(kind.name) == "tile-folder") {
            EXPECT_EQ(done.getStatus(), kStatusInvalidFile);
            EXPECT_EQ(done.getMessage(), "Cannot Kestrix an existing Kestrix folder.");
        } else {
            EXPECT_EQ(done.getStatus(), kStatusFinished) << done.getMessage() << joined(done.logLines);
            if (job.type != 6)
                checks += std::string(" ") + checkerKind(job.type) + " '" +
                          outputOf(job.source, job.type, folderSource) + "' " + std::to_string(job.tileSize);
        }
    }
    if (checks.empty()) return;
    vqtest::requireTool("djpeg");
    vqtest::requireTool("opj_decompress");
    std::string report;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' '" + src.ppm() + "' " +
                                          std::to_string(kPsnrFloor) + checks + " 2>&1",
                                      &report);
    EXPECT_EQ(rc, 0) << report;
}

const SourceKind kKinds[] = {
    {"jpeg", "picture.jpg", false},       {"png", "picture.png", false},
    {"bmp", "picture.bmp", false},        {"ppm", "picture.ppm", false},
    {"strip-tiff", "picture.tif", false}, {"tiled-tiff", "picture.tif", false},
    {"bigtiff", "picture.tif", false},    {"svs-jpeg", "picture.svs", true},
    {"svs-j2k", "picture.svs", true},     {"jp2", "picture.jp2", true},
    {"pff", "picture.pff", true},         {"tile-folder", "picture", true},
    {"bacus", "scan", true},              {"mirax", "slide.mrxs", false},
};

INSTANTIATE_TEST_SUITE_P(Sources, EveryOutput, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SourceKind>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

} // namespace
