// Every kind of source the window takes, dropped on it with every output it
// offers, at tile sizes 256 and 512. Each output is read back by an
// independent checker (tifffile, djpeg, opj_decompress and the PFF tests'
// own reader) for its structure; its full-resolution level must show the
// picture, and every smaller level the picture halved as often, above a PSNR
// floor. Sources that hold a stored pyramid are also
// verified; the others end a verify job with its documented refusal, and a
// Mirax slide ends every job with its own.
#include "tests/app/e2e_fixture.h"

#include <map>
#include <sstream>

#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"

namespace {

using namespace e2e;

// Neither side is a multiple of either tile size; at 512 the last column is
// 8 pixels wide.
constexpr int kW = 520, kH = 300;
// The outputs reach 34 to 45 dB (two JPEG generations of the picture at the
// low end); a tile out of place or left black drops a level below 20 dB.
constexpr int kPsnrFloor = 30;
// The smaller levels, against the picture halved by the cubic filter, reach
// 24 to 41 dB: least where a slide source's own stored levels (made by its
// writer's filter) pass through, and in JPEG 2000 tiles that are mostly
// padding.
constexpr int kLevelsPsnrFloor = 22;

// Tiled TIFF and BigTIFF files of the picture, written by tifffile.
const char* const kMakeTiffs = R"PY(
import sys
import numpy as np
import tifffile
kind, out, picture = sys.argv[1:4]
data = open(picture, 'rb').read()
head = data.split(b'\n', 3)
w, h = map(int, head[1].split())
rgb = np.frombuffer(head[3][:w * h * 3], np.uint8).reshape(h, w, 3)
tifffile.imwrite(out, rgb, photometric='rgb', metadata=None, tile=(256, 256), compression='zlib' if kind == 'bigtiff' else None, bigtiff=kind == 'bigtiff')
)PY";

struct SourceKind {
    const char* name;
    const char* file;  // name of the source in its folder
    bool pyramid;      // a stored pyramid that a verify job reads
};

// The case by its name, so the test's listed name stays the same from one
// listing to the next (gtest would print the object's bytes, addresses too).
void PrintTo(const SourceKind& kind, std::ostream* os) { *os << kind.name; }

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
        } else if (kind == "tiled-tiff" || kind == "bigtiff") {
            const std::string script = dir + "/make.py";
            EXPECT_TRUE(vqtest::writeFile(script, kMakeTiffs));
            std::string log;
            EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + script + "' " + kind + " '" + out + "' '" + src.ppm() +
                                             "' 2>&1",
                                         &log),
                      0)
                << log;
        } else if (kind == "svs-j2k") {
            // Tiles coded by opj_compress, with an Aperio description.
            const std::string description = "Aperio Image Library v10.0.50\r\n" + std::to_string(kW) + "x" +
                                             std::to_string(kH) + " (256x256) J2K/YUV16 Q=70|AppMag = 20|MPP = 0.5";
            std::string log;
            EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_J2K_TIFF "' make '" + out + "' '" + dir +
                                             "/j2k-reference.ppm' '" + dir + "/work' '" + src.ppm() + "' '" +
                                             description + "' 2>&1",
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
        if (fs::is_regular_file(source)) {
            EXPECT_EQ(vqtest::readFile(job.source), vqtest::readFile(source));
        }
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
            // Tiles of 256 x 256 (as tifffile stored them) converted at another
            // size are warned of; a PFF job is built from strips and takes none.
            // The warning stands on a line of its own, next after the line
            // that names the tile size.
            if (std::string(kind.name) == "tiled-tiff" || std::string(kind.name) == "bigtiff") {
                const juce::StringArray shown = shownLines(done);
                const int warning = shown.indexOf("Warning: converting to new tile size!");
                EXPECT_EQ(warning >= 0, job.type != 6 && job.type != 7 && job.tileSize != 256)
                    << joined(done.logLines);
                if (warning >= 0) {
                    ASSERT_GT(warning, 0);
                    EXPECT_TRUE(shown[warning - 1].startsWith("Using tile size " + juce::String(job.tileSize) + ", "))
                        << joined(done.logLines);
                }
            }
            // A slide or PFF job's log names the file written, by the name
            // it took; a folder or a verify job names none.
            const std::string written = outputOf(job.source, job.type, folderSource);
            EXPECT_EQ(done.logLines.contains(juce::String("Wrote " + written + "\n")), job.type != 0 && job.type != 6)
                << joined(done.logLines);
            EXPECT_EQ(joined(done.logLines).contains("Wrote "), job.type != 0 && job.type != 6)
                << joined(done.logLines);
            if (job.type != 6)
                checks += std::string(" ") + checkerKind(job.type) + " '" + written + "' " +
                          std::to_string(job.tileSize);
        }
    }
    if (checks.empty()) return;
    vqtest::requireTool("djpeg");
    vqtest::requireTool("opj_decompress");
    std::string report;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' --levels-floor " +
                                          std::to_string(kLevelsPsnrFloor) + " '" + src.ppm() + "' " +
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

// Real files refused once, converted from the window into a tile folder, an
// SVS file and a PFF file, each output's every level read back by djpeg and
// tifffile against the source's own tiles as djpeg decodes them: a TIFF and a
// slide of 300 x 200 in tiles of 128 whose edge tiles' frames hold only their
// part of the picture (the last column's 44 wide, the last row's 72 high),
// and a slide whose smaller level is coded wholly at 4:4:4 under a 4:2:0
// level 0, which Verify, reading every level, finds whole as well.
TEST_F(EndToEnd, EdgeTilesOfTheirPictureAndLevelsOfTheirOwnSamplingConvert) {
    vqtest::requireTool("cjpeg");
    vqtest::requireTool("djpeg");
    SourceFolder src("e2e_real_tiles", 300, 200);
    const std::string aperio = "Aperio Image Library v10.0\r\n300x200 (128x128) JPEG/RGB Q=90";
    const auto write = [&](const std::string& name, std::vector<slidetest::DirSpec> levels, bool slide) {
        tifftest::TiffBuilder b;
        for (slidetest::DirSpec& level : levels) {
            if (slide) level.extra = {tifftest::ascii(270, aperio)};
            slidetest::addDir(b, level);
        }
        EXPECT_TRUE(vqtest::writeFile(src.path(name), slidetest::toString(b.bytes())));
        return src.path(name);
    };
    const slidetest::DirSpec partial = pictureLevel(300, 200, "-quality 90 -sample 2x2", true);
    const slidetest::DirSpec levels[2] = {pictureLevel(300, 200, "-quality 90 -sample 2x2", false),
                                          pictureLevel(150, 100, "-quality 90 -sample 1x1", false)};
    ASSERT_EQ(partial.pieces.size(), 6u);
    const std::string sources[] = {write("edges.tif", {partial}, false), write("edgeslide.svs", {partial}, true),
                                   write("sampled.svs", {levels[0], levels[1]}, true)};
    struct Job {
        int id, type;
        std::string source;
    };
    std::vector<Job> jobs;
    for (const std::string& source : sources)
        for (const int type : {0, 1, 7}) jobs.push_back({drop(juce::StringArray(juce::String(source)), type), type, source});
    jobs.push_back({drop(juce::StringArray(juce::String(sources[2])), 6), 6, sources[2]});
    ASSERT_TRUE(runUntilFinal(jobs.front().id, int(jobs.size())));
    std::map<std::string, std::string> checks;
    for (const Job& job : jobs) {
        const ConversionJob& done = row(job.id);
        SCOPED_TRACE(job.source + " type " + std::to_string(job.type));
        EXPECT_EQ(done.getStatus(), kStatusFinished) << done.getMessage() << joined(done.logLines);
        if (job.type != 6)
            checks[job.source] += std::string(" ") + checkerKind(job.type) + " '" +
                                  outputOf(job.source, job.type, false) + "' 256";
    }
    for (const auto& [source, outputs] : checks) {
        SCOPED_TRACE(source);
        const std::string picture = source + ".ppm";
        std::string report;
        ASSERT_TRUE(writeSourcePicture(source, picture, &report)) << report;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' --levels-floor " +
                                              std::to_string(kLevelsPsnrFloor) + " '" + picture + "' " +
                                              std::to_string(kPsnrFloor) + outputs + " 2>&1",
                                          &report);
        EXPECT_EQ(rc, 0) << report;
    }
}


// The line that counts the slide tiles copied undecoded stands in a job's log
// whenever the job takes the slide's JPEG tiles, and then only: slides of
// 128-pixel tiles (merged 2 x 2 undecoded into the tiles of 256) and of
// 1024-pixel tiles (cut into tiles of 256 and coded again, none copied),
// into a tile folder and an SVS file of JPEG tiles, in the default job and
// in an RGB job, which takes none. The SVS file's full-resolution page, as
// tifffile reads it, says "JPEG quality from source tiles" exactly when the
// log has the line; a source tile size other than the job's is warned of.
TEST_F(EndToEnd, TilesCopiedLineStandsWhereTheSourceTilesAreTaken) {
    vqtest::requireTool("cjpeg");
    SourceFolder small("e2e_copied_128", 854, 854), large("e2e_copied_1024", 1025, 1025);
    const auto write = [](const SourceFolder& src, int size, int tile) {
        tifftest::TiffBuilder b;
        slidetest::DirSpec level = pictureLevel(size, size, "-quality 90 -sample 2x2", false, tile);
        level.extra = {tifftest::ascii(270, "Aperio Image Library v10.0\r\n" + std::to_string(size) + "x" +
                                                std::to_string(size) + " (" + std::to_string(tile) + "x" +
                                                std::to_string(tile) + ") JPEG/RGB Q=90")};
        slidetest::addDir(b, level);
        EXPECT_TRUE(vqtest::writeFile(src.path("slide.svs"), slidetest::toString(b.bytes())));
        return src.path("slide.svs");
    };
    const std::string sources[] = {write(small, 854, 128), write(large, 1025, 1024)};
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int loaders = global->getLoaderThreadCount();
    // 854 pixels are 7 x 7 slide tiles of 128 and 4 x 4 tiles of 256: the
    // 3 x 3 groups of four slide tiles are merged undecoded and copied; the
    // groups of the last column and row lack slide tiles and are coded from
    // pixels, and in the tile folder they are the tiles cut to the picture.
    const struct {
        int source, type, colourSpace, loaderThreads;
        bool takes;   // the job takes the slide's tiles
        int copied;   // the count it logs
    } cases[] = {
        {0, 0, 3, 1, true, 9}, {0, 1, 3, 1, true, 9}, {0, 0, 3, 0, true, 9}, {0, 1, 3, 0, true, 9},
        {0, 1, 4, 1, false, 0}, {1, 0, 3, 1, true, 0}, {1, 1, 3, 0, true, 0}, {1, 1, 4, 1, false, 0},
    };
    const std::string line = "Using raw JPEG tiles for base layer: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << sources[c.source] << " into type " << c.type << ", colour space "
                                        << c.colourSpace << ", " << c.loaderThreads << " loader threads");
        const std::string output = outputOf(sources[c.source], c.type, false);
        fs::remove_all(output);
        global->setOutputColourSpace(c.colourSpace);
        global->setLoaderThreadCount(c.loaderThreads);
        const int id = drop(juce::StringArray(juce::String(sources[c.source])), c.type);
        const bool ended = runUntilFinal(id, 1);
        global->setLoaderThreadCount(loaders);
        ASSERT_TRUE(ended);
        const ConversionJob& done = row(id);
        const juce::StringArray shown = shownLines(done);
        ASSERT_EQ(done.getStatus(), kStatusFinished) << joined(done.logLines);
        EXPECT_GE(shown.indexOf("Warning: converting to new tile size!"), 0) << joined(done.logLines);
        int said = -1, lines = 0;
        for (const juce::String& l : shown)
            if (l.startsWith(line)) {
                ++lines;
                said = l.fromFirstOccurrenceOf(line, false, false).getIntValue();
                EXPECT_TRUE(l.endsWith(said == 1 ? " tile copied" : " tiles copied")) << l;
            }
        EXPECT_EQ(lines, c.takes ? 1 : 0) << joined(done.logLines);
        if (c.takes) {
            EXPECT_EQ(said, c.copied);
        }
        if (c.type != 1) continue;
        std::string description;
        ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 -c \"import sys, tifffile; "
                                     "print(tifffile.TiffFile(sys.argv[1]).pages[0].description)\" '" +
                                         output + "'",
                                     &description),
                  0);
        EXPECT_EQ(description.find("JPEG quality from source tiles") != std::string::npos, c.takes) << description;
        EXPECT_EQ(description.find("JPEG Q=") != std::string::npos, !c.takes) << description;
    }
    global->setOutputColourSpace(3);
}

// Sources made by the test, each from the picture, and the luma sampling
// ("2x2", "1x1") every JPEG tile of their outputs holds.
struct MadeSource {
    const char* file;
    std::function<void(const std::string&)> make;
    const char* sampling;
};

class PieceEndToEnd : public EndToEnd {
protected:
    // Converts each source from the window into every output (tile folder,
    // SVS of JPEG and of JPEG 2000 tiles, Google Earth tiles, pyramid TIFF,
    // PFF) on one processor and on four, to the same files, each tile of
    // each output near djpeg's picture of the source's pieces, its JPEG
    // tiles sampled as the source says. The job keeps the source's
    // subsampling. No source tile is copied undecoded.
    void convertOnEveryOutput(const SourceFolder& src, const std::vector<MadeSource>& sources) {
        // Output types and the checkers' names of them.
        const struct {
            int type;
            const char* kind;
        } outputs[] = {{0, "folder"}, {1, "svs"}, {2, "svs"}, {4, "google"}, {5, "svs"}, {7, "pff"}};
        for (const MadeSource& source : sources) {
            SCOPED_TRACE(source.file);
            const std::string made = src.path(std::string("made/") + source.file);
            fs::create_directories(src.path("made"));
            source.make(made);
            const std::string picture = made + ".ppm";
            std::string report;
            ASSERT_TRUE(writeSourcePicture(made, picture, &report)) << report;
            std::string checks, colourChecks;
            for (const auto& output : outputs) {
                std::map<std::string, std::string> first;
                for (const int processors : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << "type " << output.type << " on " << processors << " processors");
                    const std::string dir = src.path(std::string(source.file) + "_" + std::to_string(output.type) +
                                                     "_" + std::to_string(processors));
                    fs::create_directories(dir);
                    const std::string copy = dir + "/" + source.file;
                    fs::copy_file(made, copy);
                    const Processors threads(processors);
                    ConversionJob job{juce::String(copy)};
                    job.outputType = output.type;
                    job.tileSize = 256;
                    job.quality = job.maxQuality = 80;
                    job.keepSourceSubsampling = true;
                    window_->queueJob(job);
                    window_->startTimer(100);
                    ASSERT_TRUE(runUntilFinal(job.jobId, 1));
                    const ConversionJob& done = row(job.jobId);
                    EXPECT_EQ(done.getStatus(), kStatusFinished) << done.getMessage() << joined(done.logLines);
                    EXPECT_FALSE(joined(done.logLines).contains("Using raw JPEG tiles")) << joined(done.logLines);
                    // The output is the entry beside the source (Google Earth's
                    // folder beside its KML file).
                    std::string written;
                    for (const auto& entry : fs::directory_iterator(dir))
                        if (entry.path() != copy && entry.path().extension() != ".kml") written = entry.path().string();
                    ASSERT_FALSE(written.empty());
                    const std::map<std::string, std::string> files = filesUnder(written);
                    EXPECT_FALSE(files.empty());
                    if (processors == 1) {
                        first = files;
                        checks += std::string(" ") + output.kind + " '" + written + "' 256";
                        if (output.type != 2 && output.type != 4)
                            colourChecks += std::string(" ") + output.kind + " '" + written + "' 256";
                    } else {
                        EXPECT_TRUE(files == first) << "one and four processors wrote other files";
                    }
                }
            }
            EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' --each-tile --levels-floor " +
                                             std::to_string(kLevelsPsnrFloor) + " '" + picture + "' " +
                                             std::to_string(kPsnrFloor) + checks + " 2>&1",
                                         &report),
                      0)
                << report;
            EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_COLOUR_CHECK "' '" + picture + "' " +
                                             std::to_string(kPsnrFloor) + " " + std::to_string(kLevelsPsnrFloor) +
                                             " ycbcr " + source.sampling + colourChecks + " 2>&1",
                                         &report),
                      0)
                << report;
        }
    }
};

// TIFF files and slides whose JPEG pieces are sampled at no subsampling
// code, which djpeg decodes and no output codes: Cb 2x1 beside Cr 1x1 under
// a 2x2 luma in a TIFF of JPEG strips and in an Aperio SVS slide, Cr finer
// than Cb in a JPEG-tiled pyramid TIFF. Each converts into every output;
// the job keeps the 4:2:0 of the pieces' largest factors, which every JPEG
// tile of the outputs holds as their tags say: no source tile is copied
// undecoded, as its sampling is not the one its output's tags state.
TEST_F(PieceEndToEnd, PiecesSampledAtNoCodeConvertOnEveryOutput) {
    vqtest::requireTool("djpeg");
    vqtest::requireTool("opj_decompress");
    SourceFolder src("e2e_no_code_pieces", kW, kH);
    const PixelFunction pixel = [](int x, int y, int c) { return sample(x, y, c, kW, kH); };
    const ChromaFactors cbFiner{2, 1, 1, 1}, crFiner{1, 1, 2, 1};
    convertOnEveryOutput(
        src, {{"strips.tif", [&](const std::string& path) { writeJpegStripTiff(path, kW, kH, 64, pixel, 2, 2, cbFiner); },
               "2x2"},
              {"slide.svs", [&](const std::string& path) { writeSlide(path, kW, kH, true, pixel, 2, 2, cbFiner); }, "2x2"},
              {"tiles.tif", [&](const std::string& path) { writeSlide(path, kW, kH, false, pixel, 2, 2, crFiner); },
               "2x2"}});
}

// TIFF files and slides of four-ink JPEG pieces (Photometric separated, four
// samples), which djpeg shows as RGB: CMYK strips under the Adobe marker
// sharing one JPEGTables, an Aperio SVS of YCCK tiles, a pyramid TIFF of
// progressive CMYK tiles without the Adobe marker. Each converts into every
// output to djpeg's picture of its pieces, decoded: CMYK at 4:4:4, YCCK at
// the 4:2:0 of its luma.
TEST_F(PieceEndToEnd, PiecesOfInksConvertOnEveryOutput) {
    vqtest::requireTool("djpeg");
    vqtest::requireTool("opj_decompress");
    SourceFolder src("e2e_ink_pieces", kW, kH);
    // The picture's red, green and blue as the light each ink leaves, under
    // a black that darkens towards the right.
    const PixelFunction inks = [](int x, int y, int c) {
        return c == 3 ? uint8_t(255 - x * 96 / kW) : sample(x, y, c, kW, kH);
    };
    const PieceCoding cmyk{JCS_CMYK, true, false}, ycck{JCS_YCCK, true, false}, plainProgressive{JCS_CMYK, false, true};
    convertOnEveryOutput(
        src, {{"strips.tif", [&](const std::string& path) { writeJpegStripTiff(path, kW, kH, 64, inks, 1, 1, {}, cmyk); },
               "1x1"},
              {"slide.svs", [&](const std::string& path) { writeSlide(path, kW, kH, true, inks, 1, 1, {}, ycck); }, "2x2"},
              {"tiles.tif",
               [&](const std::string& path) { writeSlide(path, kW, kH, false, inks, 1, 1, {}, plainProgressive); },
               "1x1"}});
}

} // namespace
