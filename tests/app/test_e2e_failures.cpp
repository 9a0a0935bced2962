// Jobs that fail from the window: the job's log says each message once, on a
// line of its own, the cause before what it caused; the output files and
// folders the job created are removed, and nothing it did not create.
#include "tests/app/e2e_fixture.h"

#include <algorithm>
#include <map>
#include <set>

#include "tests/readers/tiff/slide_fixture.h"


namespace {

using namespace e2e;

// A strip TIFF of the picture whose last Deflate strip is garbage: the rows
// above it convert before the job fails.
const char* const kDamagedTiff = R"PY(
import sys
import numpy as np
import tifffile
out, picture = sys.argv[1:3]
data = open(picture, 'rb').read()
head = data.split(b'\n', 3)
w, h = map(int, head[1].split())
rgb = np.frombuffer(head[3][:w * h * 3], np.uint8).reshape(h, w, 3)
tifffile.imwrite(out, rgb, photometric='rgb', metadata=None, rowsperstrip=64, compression='zlib')
with tifffile.TiffFile(out) as t:
    offset, count = t.pages[0].dataoffsets[-1], t.pages[0].databytecounts[-1]
with open(out, 'r+b') as f:
    f.seek(offset)
    f.write(bytes((i * 37 + 11) % 256 for i in range(count)))
)PY";

class FailingJobs : public TiffLoggingEndToEnd {
protected:
    std::string damagedTiff(const SourceFolder& src, const std::string& name) {
        const std::string out = src.path(name);
        std::string log;
        EXPECT_TRUE(vqtest::writeFile(out + ".py", kDamagedTiff));
        EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + out + ".py' '" + out + "' '" + src.ppm() + "' 2>&1", &log),
                  0)
            << log;
        return out;
    }

    // Drops the source with the output type and runs its job to the end: the
    // job's row, which must have failed, its log saying each message once.
    const ConversionJob& failedJob(const std::string& source, int type) {
        const int id = drop(juce::StringArray(juce::String(source)), type);
        EXPECT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        EXPECT_EQ(job.getStatus(), kStatusFailed) << joined(job.logLines);
        expectEachMessageOnceOnItsOwnLine(job);
        return job;
    }
};

// What the progress bar under the preview shows on the screen: the text it
// handed to its look-and-feel the last time the window drew it. Watches the
// bar for as long as it lives.
class BarOnScreen : public juce::LookAndFeel_V4 {
public:
    explicit BarOnScreen(juce::ProgressBar& bar) : bar_(bar) {
        setColourScheme(getLightColourScheme());
        bar_.setLookAndFeel(this);
    }
    ~BarOnScreen() override { bar_.setLookAndFeel(nullptr); }
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& drawn, int width, int height, double progress,
                         const juce::String& text) override {
        const juce::ScopedLock lock(lock_);
        shown_ = text;
        juce::LookAndFeel_V4::drawProgressBar(g, drawn, width, height, progress, text);
    }
    juce::String shown() const {
        const juce::ScopedLock lock(lock_);
        return shown_;
    }
    // Waits until the window shows the text in the bar (the bar redraws on
    // its own timer and the window paints a moment later).
    ::testing::AssertionResult shows(const juce::String& text) const {
        if (apptest::pumpUntil([&] { return shown() == text; }, 30000)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the bar shows \"" << shown() << "\", not \"" << text << "\"";
    }

private:
    juce::ProgressBar& bar_;
    juce::CriticalSection lock_;
    juce::String shown_;
};

int lineIndex(const juce::StringArray& lines, const juce::String& start) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(start)) return i;
    return -1;
}

// The first shown line that contains every one of the texts.
int lineWith(const juce::StringArray& lines, std::initializer_list<juce::String> texts) {
    for (int i = 0; i < lines.size(); ++i) {
        bool all = true;
        for (const auto& text : texts) all = all && lines[i].contains(text);
        if (all) return i;
    }
    return -1;
}

TEST_F(FailingJobs, TheLogSaysEachMessageOnceOnItsOwnLineCauseFirst) {
    SourceFolder src("e2e_failing_log", 600, 400);
    const std::string damaged = damagedTiff(src, "damaged.tif");
    // A tile folder from the strips, and a PFF file from them.
    const int first = drop(juce::StringArray(juce::String(damaged)), 0);
    drop(juce::StringArray(juce::String(damaged)), 7);
    ASSERT_TRUE(runUntilFinal(first, 2));
    for (int id : {first, first + 1}) {
        const ConversionJob& job = row(id);
        SCOPED_TRACE(joined(job.logLines));
        EXPECT_EQ(job.getStatus(), kStatusFailed);
        expectEachMessageOnceOnItsOwnLine(job);
        // The library's reason, then the reader's failure, then the job's end.
        const juce::StringArray lines = shownLines(job);
        const int library = lineIndex(lines, "TIFF:");
        const int reader = lineIndex(lines, "Error in strip loader");
        const int failed = lineIndex(lines, "Processing failed");
        ASSERT_GE(library, 0);
        ASSERT_GE(reader, 0);
        ASSERT_GE(failed, 0);
        EXPECT_LT(library, reader);
        EXPECT_LT(reader, failed);
        EXPECT_TRUE(job.getMessage().contains("Error in strip loader")) << job.getMessage();
        // The file is named after the cause.
        const int named = lineIndex(lines, juce::String(damaged) + " failed to process");
        EXPECT_LT(reader, named);
        EXPECT_LT(named, failed);
    }
    // Each failed file's entry in the list names it and says why.
    const juce::StringArray& listed = content().getFailedFileMessages();
    ASSERT_EQ(listed.size(), 2) << listed.joinIntoString("|");
    for (const auto& entry : listed) {
        EXPECT_TRUE(entry.contains(juce::String(damaged))) << entry;
        EXPECT_TRUE(entry.contains("Error in strip loader")) << entry;
    }
}

// A TIFF of 384 x 48 pixels in Deflate strips of 16 rows, or of 384 x 128
// in Deflate tiles of 128, each piece stored as it is (one stored block of
// zlib, level 0), whose second piece keeps only the first KEPT of its
// bytes: the data then end exactly there.
const char* const kCutDeflate = R"PY(
import struct, sys
import numpy as np
import tifffile
out, layout, kept = sys.argv[1], sys.argv[2], int(sys.argv[3])
tiles = layout == 'tiles'
h = 128 if tiles else 48
rgb = (np.arange(h * 384 * 3) % 251).astype(np.uint8).reshape(h, 384, 3)
pieces = dict(tile=(128, 128)) if tiles else dict(rowsperstrip=16)
tifffile.imwrite(out, rgb, photometric='rgb', metadata=None, compression='zlib', compressionargs={'level': 0},
                 **pieces)
with tifffile.TiffFile(out) as t:
    tag = t.pages[0].tags['TileByteCounts' if tiles else 'StripByteCounts']
    at, size = tag.valueoffset, {3: 2, 4: 4, 16: 8}[int(tag.dtype)]
    offset = t.pages[0].dataoffsets[1]
with open(out, 'r+b') as f:
    f.seek(offset + 2)
    assert f.read(1) == b'\x01', 'one final stored block'
    f.seek(at + size)
    f.write(struct.pack('<' + {2: 'H', 4: 'I', 8: 'Q'}[size], 7 + kept))
)PY";

// A Deflate strip or tile cut short fails the job with one line that names
// the file, the strip or tile, the row its data end in and by how many bytes
// they fall short, in the log before the job's end and in Show Failed
// Files: a strip TIFF and a tiled one.
TEST_F(FailingJobs, ADeflatePieceCutShortIsNamedWithItsFileAndWhy) {
    SourceFolder src("e2e_failing_deflate", 64, 64);
    const struct {
        const char* layout;
        int kept;
        const char* said;
    } cases[] = {
        // Rows 16 to 31 of 1152 bytes; 5000 bytes reach into row 20.
        {"strips", 5000, "Deflate strip 1 is cut short: its data end in row 20, 13432 bytes before the strip does"},
        // Rows of 384 bytes in a tile of 49152; 10000 bytes reach into row 26.
        {"tiles", 10000, "Deflate tile x:1 y:0 is cut short: its data end in row 26, 39152 bytes before the tile does"},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("cut-") + c.layout + ".tif";
        const std::string source = src.path(name);
        std::string made;
        ASSERT_TRUE(vqtest::writeFile(source + ".py", kCutDeflate));
        ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" + source + ".py' '" + source + "' " + c.layout + " " +
                                         std::to_string(c.kept) + " 2>&1",
                                     &made),
                  0)
            << made;
        SCOPED_TRACE(source);
        const int listedBefore = content().getFailedFileMessages().size();
        const int id = drop(juce::StringArray(juce::String(source)));
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        SCOPED_TRACE(joined(job.logLines));
        EXPECT_EQ(job.getStatus(), kStatusFailed);
        expectEachMessageOnceOnItsOwnLine(job);
        const juce::String said = "TIFF:" + juce::String(name) + ": " + c.said;
        const juce::StringArray lines = shownLines(job);
        const int cause = lines.indexOf(said);
        EXPECT_GE(cause, 0);
        EXPECT_LT(cause, lines.indexOf(juce::String(source) + " failed to process"));
        ASSERT_EQ(content().getFailedFileMessages().size(), listedBefore + 1);
        EXPECT_TRUE(content().getFailedFileMessages()[listedBefore].contains(said + "\n"))
            << content().getFailedFileMessages()[listedBefore];
    }
}

// A run the driver stops before any tile, on an error it gives the output,
// tells it in the log as a run that fails later does: once, then the end of
// every failed job, the file named and "Processing failed!": a source too
// small (a picture into a tile folder, a TIFF into a PFF file, which reads
// it as strips), and one whose levels cannot be halved down to one tile (a
// single row).
TEST_F(FailingJobs, ASourceTooSmallSaysWhyOnceInTheLog) {
    const juce::String small = "File size is too small. Must be greater than 256 pixels in at least one dimension.";
    const struct {
        int width, height;
        const char* name;
        int outputType;
        juce::String why;
    } cases[] = {{200, 120, "small.ppm", 0, small},
                 {128, 128, "small.tif", 7, small},
                 {128, 128, "small.ppm", 7, small},
                 {1000, 1, "row.ppm", 0, "Failed to create pyramid for an image of 1000 x 1 pixels"}};
    for (const auto& c : cases) {
        SourceFolder src("e2e_failing_small_" + std::to_string(c.width) + "_" + std::to_string(c.outputType),
                         c.width, c.height);
        const juce::String source(src.make(c.name));
        SCOPED_TRACE(source + " into output type " + juce::String(c.outputType));
        const int listedBefore = content().getFailedFileMessages().size();
        const int id = drop(juce::StringArray(source), c.outputType);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        SCOPED_TRACE(joined(job.logLines));
        EXPECT_EQ(job.getStatus(), kStatusFailed);
        EXPECT_TRUE(job.getMessage().contains(c.why)) << job.getMessage();
        expectEachMessageOnceOnItsOwnLine(job);
        const juce::StringArray lines = shownLines(job);
        const int cause = lines.indexOf(c.why);
        ASSERT_GE(cause, 0);
        // The cause, then the end of every failed job.
        ASSERT_GE(lines.size(), 3);
        EXPECT_LT(cause, lines.size() - 2);
        EXPECT_EQ(lines[lines.size() - 2], source + " failed to process");
        EXPECT_EQ(lines[lines.size() - 1], "Processing failed!");
        // The failed-file list names the file with the reason.
        ASSERT_EQ(content().getFailedFileMessages().size(), listedBefore + 1);
        EXPECT_EQ(content().getFailedFileMessages()[listedBefore], c.why + "\n" + source + " failed to process\n");
    }
}

// The w x h test picture as an uncompressed TIFF in tiles of tw x th
// (tifffile).
std::string tiledTiff(const SourceFolder& src, const std::string& name, int w, int h, int tw = 256, int th = 256) {
    const std::string out = src.path(name);
    const std::string script = "import numpy, tifffile\n"
                               "d = open('" + src.ppm() + "', 'rb').read()\n"
                               "a = numpy.frombuffer(d[-" + std::to_string(w * h * 3) + ":], numpy.uint8)"
                               ".reshape(" + std::to_string(h) + ", " + std::to_string(w) + ", 3)\n"
                               "tifffile.imwrite('" + out + "', a, photometric='rgb', metadata=None, "
                               "tile=(" + std::to_string(th) + ", " + std::to_string(tw) + "))\n";
    EXPECT_TRUE(vqtest::writeFile(out + ".py", script));
    EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + out + ".py'"), 0) << "python3 with tifffile is needed";
    return out;
}

// A tiled source the pyramid takes by its tiles converts however small:
// tiles of the output's size, tiles that double to it, and tiles of which
// one side is the other doubled; one whose tiles do not fit (a side of 160
// or 240 into tiles of 256) is read as strips and, 256 pixels or less both
// ways, refused for its size.
TEST_F(FailingJobs, ASmallTiledSourceConvertsWhereThePyramidTakesItsTiles) {
    const juce::String small = "File size is too small. Must be greater than 256 pixels in at least one dimension.";
    const struct {
        int width, height, tileWidth, tileHeight;
        bool converts;
    } cases[] = {{256, 149, 256, 256, true}, {256, 149, 256, 160, false}, {200, 100, 128, 128, true},
                 {200, 100, 256, 128, true}, {200, 100, 240, 240, false}};
    for (const auto& c : cases) {
        const std::string tiles = std::to_string(c.tileWidth) + "x" + std::to_string(c.tileHeight);
        SourceFolder src("e2e_small_tiled_" + tiles, c.width, c.height);
        const juce::String source(tiledTiff(src, "tiled.tif", c.width, c.height, c.tileWidth, c.tileHeight));
        SCOPED_TRACE(source + " in tiles of " + juce::String(tiles));
        const int id = drop(juce::StringArray(source));
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        SCOPED_TRACE(joined(job.logLines));
        EXPECT_EQ(job.getStatus(), c.converts ? kStatusFinished : kStatusFailed);
        EXPECT_EQ(shownLines(job).indexOf(small) >= 0, !c.converts);
    }
}

// Each level of the pyramid halves the one above it, an odd last pixel
// dropped, down to the level that one tile of the output holds; no level
// may be 0 pixels on a side. With tiles of T, a picture whose short side is
// at least 2^k converts while its long side is at most (T + 1) x 2^k - 1;
// one pixel longer it fails with one line giving its size. Both sides of the
// bound, across and down, at short sides of 2, 3, 4 and 16, tiles of 256
// and 240, a picture read as strips and a tiled TIFF read by its tiles.
TEST_F(FailingJobs, APictureConvertsWhileItsShortSideLastsUntilOneTileHoldsIt) {
    const struct {
        int width, height, tile;
        bool tiled;
        bool converts;
    } cases[] = {{513, 2, 256, false, true},   {514, 2, 256, false, false}, {3, 513, 256, false, true},
                 {3, 514, 256, false, false},  {1027, 4, 256, false, true}, {1028, 4, 256, false, false},
                 {4111, 16, 256, false, true}, {4112, 16, 256, false, false}, {481, 2, 240, false, true},
                 {482, 2, 240, false, false},  {513, 2, 256, true, true},   {514, 2, 256, true, false}};
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SourceFolder src("e2e_pyramid_bound_" + size, c.width, c.height);
        const juce::String source(c.tiled ? tiledTiff(src, "tiled.tif", c.width, c.height) : src.make("strips.ppm"));
        SCOPED_TRACE(source + " in tiles of " + juce::String(c.tile));
        global->setPreferredTileSize(c.tile);
        const int listedBefore = content().getFailedFileMessages().size();
        const int id = drop(juce::StringArray(source));
        global->setPreferredTileSize(256);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        SCOPED_TRACE(joined(job.logLines));
        if (c.converts) {
            EXPECT_EQ(job.getStatus(), kStatusFinished);
            EXPECT_EQ(content().getFailedFileMessages().size(), listedBefore);
            continue;
        }
        const juce::String why = "Failed to create pyramid for an image of " + juce::String(c.width) + " x " +
                                 juce::String(c.height) + " pixels";
        EXPECT_EQ(job.getStatus(), kStatusFailed);
        expectEachMessageOnceOnItsOwnLine(job);
        EXPECT_GE(shownLines(job).indexOf(why), 0);
        ASSERT_EQ(content().getFailedFileMessages().size(), listedBefore + 1);
        EXPECT_EQ(content().getFailedFileMessages()[listedBefore], why + "\n" + source + " failed to process\n");
    }
}

// Show Failed Files lists every job that did not finish, whatever stopped
// it, each once with the cause its log names and the file named last; a job
// that finished is not listed. The bar says how each job ended.
TEST_F(FailingJobs, ShowFailedFilesListsEveryJobThatDidNotFinishWithItsCause) {
    SourceFolder src("e2e_failed_list", 600, 400);
    // A PNG picture named .jpg; a JPEG file cut in the middle of its scan; a
    // picture that converts; a file that is not there.
    const std::string named = src.path("named.jpg");
    fs::rename(src.make("picture.png"), named);
    const std::string cut = src.make("cut.jpg");
    const std::string whole = vqtest::readFile(cut);
    ASSERT_TRUE(vqtest::writeFile(cut, whole.substr(0, whole.size() * 3 / 5)));
    const std::string missing = src.path("missing.bmp");
    const std::vector<std::string> sources = {named, cut, src.ppm(), missing};
    const BarOnScreen bar(content().getProgressBar());

    const int first = jobIdCounter;
    for (const auto& source : sources) {
        const int id = drop(juce::StringArray(juce::String(source)));
        ASSERT_TRUE(runUntilFinal(id, 1));
        EXPECT_TRUE(bar.shows(FileListingComponent::statusText(row(id).getStatus())));
    }
    EXPECT_EQ(row(first).getStatus(), kStatusInvalidFile) << joined(row(first).logLines);
    EXPECT_EQ(row(first + 1).getStatus(), kStatusFailed) << joined(row(first + 1).logLines);
    EXPECT_EQ(row(first + 2).getStatus(), kStatusFinished) << joined(row(first + 2).logLines);
    EXPECT_EQ(row(first + 3).getStatus(), kStatusFailed) << joined(row(first + 3).logLines);

    const juce::StringArray& listed = content().getFailedFileMessages();
    ASSERT_EQ(listed.size(), 3) << listed.joinIntoString("|");
    const int failedIds[] = {first, first + 1, first + 3};
    for (int i = 0; i < 3; ++i) {
        const ConversionJob& job = row(failedIds[i]);
        const juce::String& entry = listed[i];
        SCOPED_TRACE(entry);
        // The file named last, each line once.
        EXPECT_TRUE(entry.endsWith(job.sourcePath + " failed to process\n"));
        juce::StringArray lines;
        lines.addLines(entry.trimEnd());
        for (const auto& line : lines) EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
        // The row's message says why, where the job ended before it ran.
        if (job.getStatus() == kStatusInvalidFile || job.sourcePath == juce::String(missing)) {
            EXPECT_TRUE(entry.contains(job.getMessage().trimEnd())) << job.getMessage();
        }
    }
    // The cut JPEG is listed with the damage its log names, ahead of what it
    // led to.
    const juce::StringArray cutLog = shownLines(row(first + 1));
    const int damage = lineIndex(cutLog, "Premature end of JPEG file; rows from ");
    ASSERT_GE(damage, 0) << joined(row(first + 1).logLines);
    EXPECT_TRUE(cutLog[damage].endsWith(" on are lost")) << cutLog[damage];
    EXPECT_TRUE(listed[1].startsWith(cutLog[damage] + "\n")) << listed[1];

    // The dialog shows the list as it is.
    EXPECT_EQ(shownFailedFiles(), listed.joinIntoString(""));
}

// The loader thread count a test sets, the window's own put back whatever
// the test ends with.
struct LoaderThreads {
    LoaderThreads() {
        getGlobal(settings.put());
        window = settings->getLoaderThreadCount();
    }
    ~LoaderThreads() { settings->setLoaderThreadCount(window); }
    void use(int count) const { settings->setLoaderThreadCount(count); }
    vq_ptr<vq_global_base> settings;
    int window = 0;
};

// A slide or TIFF of grey (one-component) JPEG tiles is refused from its
// header, before any output is opened, with the kind of tile in the log: an
// Aperio slide and a plain pyramid TIFF with tags of one sample (MinIsBlack,
// and MinIsWhite), into a tile folder, an SVS file and a PFF file; a slide
// and a TIFF whose tags say RGB over grey tiles name their first tile, which
// holds fewer components than the tags give. Nothing beside them is
// written or removed: the outputs of earlier jobs where these would go stay
// as they were (opening an output replaces them).
TEST_F(FailingJobs, GreyJpegTilesAreRefusedFromTheHeaderWithTheirReason) {
    vqtest::requireTool("cjpeg");
    SourceFolder src("e2e_failing_grey_tiles", 600, 400);
    const auto greyTiles = [&](const std::string& name, int samples, int photometric, bool aperio) {
        slidetest::DirSpec d = slidetest::jpegLevel(600, 400, 256, 5, nullptr, "-quality 80 -grayscale");
        d.samples = samples;
        d.photometric = photometric;
        if (aperio) d.extra = {tifftest::ascii(270, "Aperio Image Library v10.0\r\n600x400 (256x256) JPEG/RGB Q=80")};
        tifftest::TiffBuilder b;
        slidetest::addDir(b, d);
        EXPECT_TRUE(vqtest::writeFile(src.path(name), slidetest::toString(b.bytes())));
        return src.path(name);
    };
    const std::string svs = greyTiles("grey.svs", 1, 1, true), tif = greyTiles("grey.tif", 1, 1, false);
    const std::string white = greyTiles("white.tif", 1, 0, false);
    const std::string taggedSvs = greyTiles("rgb.svs", 3, 2, true), taggedTif = greyTiles("rgbtags.tif", 3, 2, false);
    const std::vector<std::string> earlier = {"grey/TileGroup0/0-0-0.jpg", "greycopy.svs", "grey.pff",
                                              "white/TileGroup0/0-0-0.jpg", "rgb/TileGroup0/0-0-0.jpg",
                                              "rgbtags/TileGroup0/0-0-0.jpg"};
    for (const auto& file : earlier) {
        fs::create_directories(fs::path(src.path(file)).parent_path());
        ASSERT_TRUE(vqtest::writeFile(src.path(file), "an earlier output"));
    }
    const std::string greyFile = "The file holds grey (one-component) JPEG tiles, which cannot be converted\n";
    const std::string greyFirstTile = "JPEG tile x:0 y:0 on level 0 is grey (one-component), where the file's tags "
                                      "give 3 samples per pixel: it cannot be converted\n";
    const std::string slideMessage = "Cannot create format loader for file %.";
    const std::string tiffMessage = "Unable to process file %\n";
    const struct {
        std::string path;
        int outputType;
        std::string message;  // "%" stands for the path
        std::string reason;
    } cases[] = {
        {svs, 0, slideMessage, greyFile},
        {svs, 1, slideMessage, greyFile},
        {svs, 7, slideMessage, greyFile},
        {tif, 0, tiffMessage, greyFile},
        {tif, 1, tiffMessage, greyFile},
        {tif, 7, tiffMessage, greyFile},
        {white, 0, tiffMessage, greyFile},
        {taggedSvs, 0, slideMessage, greyFirstTile},
        {taggedTif, 0, tiffMessage, greyFirstTile},
    };
    const std::set<std::string> before = entries(src.dir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " type " + std::to_string(c.outputType));
        const int id = drop(juce::StringArray(juce::String(c.path)), c.outputType);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        const juce::String path(c.path), message = juce::String(c.message).replace("%", path);
        EXPECT_EQ(job.getStatus(), kStatusInvalidFile);
        EXPECT_EQ(job.getMessage(), message);
        EXPECT_EQ(job.logLines,
                  juce::StringArray(juce::String(c.reason), message.endsWithChar('\n') ? message : message + "\n",
                                    path + " failed to process\n", "Processing failed!\n"));
        EXPECT_EQ(entries(src.dir()), before) << "the refused job wrote or removed files beside its source";
        for (const auto& file : earlier) EXPECT_EQ(vqtest::readFile(src.path(file)), "an earlier output") << file;
    }
}

// A tiled source whose strips are cut from its tiles (JPEG tiles of 208,
// which no power of two fits to the job's 256: a tile folder takes their Y,
// Cb and Cr planes, a PFF file their pixels), one of whose tiles cannot be
// decoded (cut by a tenth): the job fails on one processor and on four, its
// log giving the decoder's reason naming the tile, then the tile whose
// reading stopped the strips, ahead of the strip reader's failure and
// "Processing failed!"; the failed-file list gives both.
TEST_F(FailingJobs, TheTileThatStopsStripsCutFromTilesIsNamedWithItsReason) {
    vqtest::requireTool("cjpeg");
    SourceFolder src("e2e_failing_tile_strips", 520, 300);
    tifftest::TiffBuilder b;
    slidetest::addDir(b, pictureLevel(520, 300, "-quality 90 -sample 2x2", false, 208));
    const std::string tiff = src.path("tiles.tif");
    ASSERT_TRUE(vqtest::writeFile(tiff, slidetest::toString(b.bytes())));
    ASSERT_TRUE(cutTileByATenth(tiff, 1));
    const juce::String tile = "Failed to load tile x:1 y:0 on layer 0";
    for (const int processors : {1, 4})
        for (const int type : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " on " << processors << " processors");
            const Processors threads(processors);
            const ConversionJob& job = failedJob(tiff, type);
            SCOPED_TRACE(joined(job.logLines));
            const juce::StringArray lines = shownLines(job);
            const int why = lineWith(lines, {"JPEG tile x:1 y:0 on level 0 cannot be decoded: Premature end"});
            const int named = lines.indexOf(tile);
            const int stopped = lineWith(lines, {processors == 1 ? "Failed to load next strip" : "Error in strip loader"});
            ASSERT_GE(why, 0);
            EXPECT_LT(why, named);
            EXPECT_LT(named, stopped);
            EXPECT_LT(stopped, lines.indexOf("Processing failed!"));
        }
    const juce::StringArray& listed = content().getFailedFileMessages();
    ASSERT_EQ(listed.size(), 4) << listed.joinIntoString("|");
    for (const auto& entry : listed) {
        EXPECT_TRUE(entry.contains("JPEG tile x:1 y:0 on level 0 cannot be decoded")) << entry;
        EXPECT_TRUE(entry.contains(tile)) << entry;
    }
}

// JPEG strips that disagree with their tags, or whose data is damaged, fail
// the job with the reason in its log and leave nothing beside the source:
// grey strips tagged MinIsWhite (which would convert as their negative) are
// refused when recognised, as MinIsWhite strips of other compressions are.
// The others fail when their strip is read, into a tile folder, an SVS file
// and a PFF file, read on the job's thread or on a strip-reader thread, the
// strip and why named once ahead of "Processing failed!", and what the job
// wrote goes again: a 4:2:0 file of 16-row strips whose second strip's
// frame holds 8 rows; YCbCr files (272 x 48, strips of 16) with a grey strip
// first and last; and a file of red, green and blue stored as separate
// planes of grey JPEG strips, plane 1's middle strip cut short.
TEST_F(FailingJobs, JpegStripsThatDisagreeWithTheirTagsOrAreDamagedFailWithTheReason) {
    vqtest::requireTool("cjpeg");
    SourceFolder src("e2e_failing_strips", 600, 400);
    const auto write = [&](const std::string& name, const slidetest::DirSpec& d) {
        tifftest::TiffBuilder b;
        slidetest::addDir(b, d);
        EXPECT_TRUE(vqtest::writeFile(src.path(name), slidetest::toString(b.bytes())));
        return src.path(name);
    };
    slidetest::DirSpec whiteStrips = slidetest::jpegStrips(600, 400, 64, 3, "-quality 85 -grayscale", nullptr);
    whiteStrips.photometric = 0;
    whiteStrips.samples = 1;
    const std::string white = write("white.tif", whiteStrips);
    const std::string options = "-quality 85 -sample 2x2";
    slidetest::DirSpec shortStrips = slidetest::jpegStrips(600, 400, 16, 3, options, nullptr);
    shortStrips.pieces[1] = slidetest::splitJpeg(slidetest::makeJpeg(600, 8, 4, options)).abbreviated;
    const auto ycbcr = [&](int greyStrip) {
        slidetest::DirSpec d = slidetest::jpegStrips(272, 48, 16, 5, options, nullptr);
        d.photometric = 6;
        d.extra = {tifftest::shorts(530, {2, 2})};
        d.pieces[size_t(greyStrip)] =
            slidetest::splitJpeg(slidetest::makeJpeg(272, 16, 6, "-quality 85 -grayscale")).abbreviated;
        return d;
    };
    slidetest::DirSpec planes = slidetest::jpegStrips(272, 48, 16, 7, "-quality 85 -grayscale", nullptr);
    for (int plane = 1; plane < 3; ++plane) {
        const slidetest::DirSpec more = slidetest::jpegStrips(272, 48, 16, 7 + 3 * plane, "-quality 85 -grayscale", nullptr);
        planes.pieces.insert(planes.pieces.end(), more.pieces.begin(), more.pieces.end());
    }
    planes.pieces[4] = slidetest::damagedJpeg(planes.pieces[4], true);
    planes.extra = {tifftest::shorts(284, {2})};
    const struct {
        std::string path;
        juce::String said;  // the line, or how it begins
    } failing[] = {
        {write("short.tif", shortStrips), "JPEG strip 1 holds 600 x 8 pixels, which do not cover its 600 x 16"},
        {write("grey-first.tif", ycbcr(0)),
         "JPEG strip 0 is grey (one-component), where the file's tags give 3 samples per pixel: it cannot be "
         "converted"},
        {write("grey-last.tif", ycbcr(2)),
         "JPEG strip 2 is grey (one-component), where the file's first strip holds 3 components: it cannot be "
         "converted"},
        {write("cut-plane.tif", planes), "JPEG strip 1 of plane 1 cannot be decoded: Premature end of JPEG file"},
    };

    // MinIsWhite tiles stored as they are (here Deflate) are refused alike,
    // once though the tiles and then the strips were tried.
    slidetest::DirSpec whiteTiles = slidetest::rawLevel(600, 400, 256, 8, 3);
    whiteTiles.photometric = 0;
    whiteTiles.samples = 1;
    const std::string whiteTiled = write("whitetiles.tif", whiteTiles);
    const std::set<std::string> before = entries(src.dir());

    for (const std::string& refusedFile : {white, whiteTiled}) {
        SCOPED_TRACE(refusedFile);
        const int refused = drop(juce::StringArray(juce::String(refusedFile)), 0);
        ASSERT_TRUE(runUntilFinal(refused, 1));
        const ConversionJob& job = row(refused);
        const juce::String message = "Unable to process file " + juce::String(refusedFile) + "\n";
        EXPECT_EQ(job.getStatus(), kStatusInvalidFile);
        EXPECT_EQ(job.getMessage(), message);
        EXPECT_EQ(job.logLines,
                  juce::StringArray("TIFF samples (photometric 0, 1 per pixel of 8 bits) are not supported\n",
                                    message, juce::String(refusedFile) + " failed to process\n",
                                    "Processing failed!\n"));
        EXPECT_EQ(entries(src.dir()), before);
    }

    const LoaderThreads threads;
    const int outputTypes[] = {0, 1, 7};
    for (size_t k = 0; k < std::size(failing); ++k)
        for (size_t t = 0; t < std::size(outputTypes); ++t) {
            // Each file is read on a strip-reader thread into some outputs
            // and on the job's thread into the others.
            const auto& f = failing[k];
            const int type = outputTypes[t], loaders = (k + t) % 2 == 0 ? std::max(threads.window, 1) : 0;
            SCOPED_TRACE(f.path + " into output type " + std::to_string(type) + ", loaders " +
                         std::to_string(loaders));
            threads.use(loaders);
            const int id = drop(juce::StringArray(juce::String(f.path)), type);
            ASSERT_TRUE(runUntilFinal(id, 1));
            const ConversionJob& failed = row(id);
            SCOPED_TRACE(joined(failed.logLines));
            EXPECT_TRUE(failed.getStatus() == kStatusFailed || failed.getStatus() == kStatusInvalidFile);
            expectEachMessageOnceOnItsOwnLine(failed);
            const juce::StringArray lines = shownLines(failed);
            const int why = lineIndex(lines, f.said);
            EXPECT_GE(why, 0);
            EXPECT_LT(why, lineIndex(lines, "Processing failed!"));
            EXPECT_EQ(entries(src.dir()), before) << "the failed job left output beside its source";
        }
}

// A slide or TIFF of JPEG tiles one of which holds another frame than its
// tags and its file's first tile say fails at that tile, whichever road the
// job takes: the raw tiles' road of a tile folder and an SVS file, the
// strips' road of a PFF file, each on loader threads and on the job's own
// thread. The log names the tile and why it cannot be converted ahead of the
// job's failure, and nothing is left beside the source. The tiles: a later
// one grey (one component) where the first is colour; a later one, then
// every one, a frame of 128 x 128 where the tags say 256 x 256 (which an SVS
// file once took as "4 tiles copied", 128 x 128 frames in 256 x 256 tiles).
// Then, on the raw tiles' road of a tile folder and the strips' road of a
// PFF file, which once disagreed: a later tile coded as RGB among YCbCr ones,
// and a later tile whose byte count is 0.
TEST_F(FailingJobs, AJpegTileUnlikeItsFileFailsTheJobNamingTheTileAndWhy) {
    vqtest::requireTool("cjpeg");
    const std::string grey = slidetest::makeJpeg(256, 256, 9, "-quality 80 -grayscale");
    const std::string small = slidetest::makeJpeg(128, 128, 9, "-quality 80 -sample 2x2");
    const std::string rgb = slidetest::makeJpeg(256, 256, 9, "-quality 80 -rgb");
    const struct {
        const char* name;
        std::vector<int> tiles;  // indices of the 3 x 2 tiles replaced
        const std::string& jpeg;
        juce::String said;
        bool empty = false;       // the tiles' byte counts are 0
        bool everyRoad = true;    // else the tile folder and the PFF file with the window's loaders
    } kinds[] = {
        {"grey", {1}, grey, "JPEG tile x:1 y:0 on level 0 is grey (one-component), where the file's first tile "
                            "holds 3 components: it cannot be converted"},
        {"small", {1}, small,
         "JPEG tile x:1 y:0 on level 0 holds a frame of 128 x 128, which does not cover its tile of 256 x 256"},
        {"allsmall", {0, 1, 2, 3, 4, 5}, small,
         "JPEG tile x:0 y:0 on level 0 holds a frame of 128 x 128, which does not cover its tile of 256 x 256"},
        {"rgb", {4}, rgb,
         "JPEG tile x:1 y:1 on level 0 is coded as RGB, where the file's first tile is coded as YCbCr: it cannot be "
         "converted",
         false, false},
        {"empty", {2}, small, "Tile x:2 y:0 on level 0 has a byte count of 0: the file stores nothing for it", true,
         false},
    };
    const LoaderThreads threads;
    for (const auto& kind : kinds) {
        SourceFolder src(std::string("e2e_failing_tile_") + kind.name, 600, 400);
        const auto file = [&](const std::string& name, bool aperio) {
            slidetest::DirSpec d = slidetest::jpegLevel(600, 400, 256, 5, nullptr, "-quality 80 -sample 2x2");
            for (const int i : kind.tiles) {
                if (kind.empty)
                    d.locate = [i](size_t piece, uint32_t&, uint32_t& count) {
                        if (int(piece) == i) count = 0;
                    };
                else
                    d.pieces[size_t(i)] = slidetest::toBytes(kind.jpeg);
            }
            if (aperio)
                d.extra = {tifftest::ascii(270, "Aperio Image Library v10.0\r\n600x400 (256x256) JPEG/RGB Q=80")};
            tifftest::TiffBuilder b;
            slidetest::addDir(b, d);
            EXPECT_TRUE(vqtest::writeFile(src.path(name), slidetest::toString(b.bytes())));
            return src.path(name);
        };
        const std::string sources[] = {file("slide.svs", true), file("pyramid.tif", false)};
        const std::set<std::string> before = entries(src.dir());
        for (const int loaders : {threads.window, 0}) {
            if (!kind.everyRoad && loaders != threads.window) continue;
            threads.use(loaders);
            for (const std::string& source : sources) {
                for (const int type : {0, 1, 7}) {
                    if (!kind.everyRoad && type == 1) continue;
                    SCOPED_TRACE(source + " type " + std::to_string(type) + ", loaders " + std::to_string(loaders));
                    const ConversionJob& job = failedJob(source, type);
                    SCOPED_TRACE(joined(job.logLines));
                    const juce::StringArray lines = shownLines(job);
                    const int why = lines.indexOf(kind.said);
                    EXPECT_GE(why, 0);
                    EXPECT_LT(why, lineIndex(lines, "Processing failed!"));
                    EXPECT_EQ(entries(src.dir()), before) << "the failed job left files beside its source";
                }
            }
        }
    }
}

TEST_F(FailingJobs, RemoveTheOutputTheyCreatedAndNothingElse) {
    SourceFolder src("e2e_failing_cleanup", 600, 400);
    const std::string damaged = damagedTiff(src, "damaged.tif");
    // A folder of the user's own where the next output goes: only what the
    // job writes there goes again.
    const std::string mine = damagedTiff(src, "mine.tif");
    fs::create_directories(src.path("mine"));
    ASSERT_TRUE(vqtest::writeFile(src.path("mine/notes.txt"), "mine"));
    // An earlier pyramid stays when a job fails before it opens its output.
    ASSERT_TRUE(vqtest::writeFile(src.path("tiny.ppm"), ppmBytes(200, 100)));
    fs::create_directories(src.path("tiny/TileGroup0"));
    ASSERT_TRUE(vqtest::writeFile(src.path("tiny/ImageProperties.xml"), "<IMAGE_PROPERTIES />"));
    ASSERT_TRUE(vqtest::writeFile(src.path("tiny/TileGroup0/0-0-0.jpg"), "earlier"));

    struct Case {
        std::string source;
        int type;
        std::string output;  // what the job opened; "" when it opened nothing
        std::set<std::string> left;  // what stays of the output's folder
    };
    const std::vector<Case> cases = {
        {damaged, 0, src.path("damaged"), {}},
        {damaged, 1, src.path("damaged.svs"), {}},
        {damaged, 2, src.path("damaged.svs"), {}},
        {damaged, 7, src.path("damaged.pff"), {}},
        {mine, 0, src.path("mine"), {"notes.txt"}},
        {src.path("tiny.ppm"), 0, "", {"ImageProperties.xml", "TileGroup0", "TileGroup0/0-0-0.jpg"}},
    };
    const BarOnScreen bar(content().getProgressBar());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " type " + std::to_string(c.type));
        const int id = drop(juce::StringArray(juce::String(c.source)), c.type);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        EXPECT_EQ(job.getStatus(), kStatusFailed) << joined(job.logLines);
        EXPECT_TRUE(bar.shows("Failed"));
        const juce::StringArray lines = shownLines(job);
        if (c.output.empty()) {
            EXPECT_EQ(lineIndex(lines, "Removed"), -1) << joined(job.logLines);
            EXPECT_EQ(entries(src.path("tiny")), c.left);
            EXPECT_EQ(vqtest::readFile(src.path("tiny/TileGroup0/0-0-0.jpg")), "earlier");
            continue;
        }
        // The log says what went, after why the job failed.
        const int removed = lines.indexOf("Removed the incomplete output " + juce::String(c.output));
        EXPECT_GT(removed, lineIndex(lines, "Processing failed")) << joined(job.logLines);
        if (c.left.empty()) {
            EXPECT_FALSE(fs::exists(c.output)) << c.output;
        } else {
            EXPECT_EQ(entries(c.output), c.left);
            EXPECT_EQ(vqtest::readFile(c.output + "/notes.txt"), "mine");
        }
    }
}

} // namespace

namespace {

// Names in a folder, without descending.
std::set<std::string> names(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

struct OutputCase {
    int type;
    std::string source;  // file name on the disk
    std::string output;  // what the job would write, on the disk
};

// What a job that could not write its output must show: failed, the output
// and the system's reason on one line of its log before the end, in the
// failed-file list too, nothing repeated; no tile tried when it failed to
// open.
void expectFailedWithReason(const ConversionJob& job, const juce::StringArray& failedFiles, const std::string& output,
                            const juce::String& reason, bool beforeFirstTile) {
    SCOPED_TRACE(job.logLines.joinIntoString(""));
    EXPECT_EQ(job.getStatus(), kStatusFailed);
    expectEachMessageOnceOnItsOwnLine(job);
    const juce::StringArray lines = shownLines(job);
    const int why = lineWith(lines, {juce::String(output), reason});
    const int end = lineIndex(lines, "Processing failed!");
    ASSERT_GE(why, 0);
    ASSERT_GE(end, 0);
    EXPECT_LT(why, end);
    if (beforeFirstTile) {
        EXPECT_EQ(lineIndex(lines, "Failed to add tile"), -1);
    }
    ASSERT_FALSE(failedFiles.isEmpty());
    EXPECT_TRUE(failedFiles[failedFiles.size() - 1].contains(juce::String(output))) << failedFiles[failedFiles.size() - 1];
    EXPECT_TRUE(failedFiles[failedFiles.size() - 1].contains(reason)) << failedFiles[failedFiles.size() - 1];
}

// A source on a read-only file system, converted as root: every kind of
// output fails before its first tile, saying where and why, and nothing is
// written anywhere, neither beside the source nor in the root folder.
TEST_F(FailingJobs, AnOutputThatCannotBeMadeFailsBeforeItsFirstTileAndWritesNothing) {
    SourceFolder src("e2e_read_only", 600, 400);
    src.makeSlide("slide.svs", true);
    const std::string dir = src.path("disk");
    SmallDisk disk(dir, 8u << 20);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "); needs root";
    fs::copy_file(src.ppm(), dir + "/pic.ppm");
    fs::copy_file(src.path("slide.svs"), dir + "/slide.svs");
    if (!disk.makeReadOnly()) GTEST_SKIP() << "cannot make the tmpfs read-only (" << disk.error() << ")";
    const std::set<std::string> before = names(dir);
    const std::set<std::string> rootBefore = names("/");
    const BarOnScreen bar(content().getProgressBar());

    const std::vector<OutputCase> cases = {
        {0, "pic.ppm", "pic"},     {4, "pic.ppm", "pic"},          {1, "pic.ppm", "pic.svs"},
        {2, "pic.ppm", "pic.svs"}, {7, "pic.ppm", "pic.pff"},      {1, "slide.svs", "slidecopy.svs"},
        {7, "slide.svs", "slide.pff"},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " " + c.source);
        const int id = drop(juce::StringArray(juce::String(dir + "/" + c.source)), c.type);
        ASSERT_TRUE(runUntilFinal(id, 1));
        expectFailedWithReason(row(id), content().getFailedFileMessages(), dir + "/" + c.output,
                               "Read-only file system", true);
        // The bar under the preview says so on the screen, as the row does,
        // after the last job also failed.
        EXPECT_TRUE(bar.shows("Failed"));
        if (c.type == 0) {
            EXPECT_GE(lineIndex(shownLines(row(id)),
                                "File system is read-only or doesn't allow folder creation: " + dir + "/pic"),
                      0);
        }
        EXPECT_EQ(names(dir), before);
        EXPECT_EQ(names("/"), rootBefore);
    }
}

// A disk that fills while a slide file is written: the log and the
// failed-file list say which file and that the disk is full, and the file
// goes.
TEST_F(FailingJobs, ASlideFileOnAFullDiskSaysWhichFileAndThatTheDiskIsFull) {
    SourceFolder src("e2e_full_slide", 600, 400);
    const std::string dir = src.path("disk");
    // Room for the source and a few kilobytes more.
    const uintmax_t sourceBytes = (fs::file_size(src.ppm()) + 4095) / 4096 * 4096;
    SmallDisk disk(dir, sourceBytes + 16384);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.error() << "); needs root";
    fs::copy_file(src.ppm(), dir + "/pic.ppm");

    const BarOnScreen bar(content().getProgressBar());
    for (const OutputCase& c : std::vector<OutputCase>{{1, "pic.ppm", "pic.svs"}, {7, "pic.ppm", "pic.pff"}}) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const int id = drop(juce::StringArray(juce::String(dir + "/" + c.source)), c.type);
        ASSERT_TRUE(runUntilFinal(id, 1));
        expectFailedWithReason(row(id), content().getFailedFileMessages(), dir + "/" + c.output,
                               "No space left on device", false);
        EXPECT_TRUE(bar.shows("Failed"));
        EXPECT_FALSE(fs::exists(dir + "/" + c.output));
    }
}

} // namespace

namespace {

// A job cancelled on its way says that it was cancelled, and nothing in its
// log says that it was processed. A cancel that reaches a job only after its
// last tile changes nothing: the job stays finished, says so and keeps its
// output. A job that outruns the cancel (in a fast build) is checked for that
// and run again on a source twice as wide and high, until a cancel lands
// while it runs. The cancel goes in as soon as the job runs and shows progress: a
// loaded machine's window sees the progress late, and a later cut (a third
// of the way) let every run finish first there.
TEST_F(FailingJobs, ACancelledJobSaysSoAndNotThatItWasProcessed) {
    struct Route {
        std::string source; // "" for the picture's own PPM file
        int type;
        std::string output;
    };
    const std::vector<Route> routes = {{"", 0, "reference"},
                                       {"", 7, "reference.pff"},
                                       {"big.jpg", 0, "big"},
                                       {"big.tif", 0, "big"},
                                       {"big.tif", 1, "big.svs"}};
    for (const Route& route : routes) {
        bool cancelledWhileRunning = false;
        for (int scale = 1; scale <= 4 && !cancelledWhileRunning; scale *= 2) {
            SourceFolder big("e2e_cancel_midway", 4000 * scale, 3000 * scale);
            const std::string source = route.source.empty() ? big.ppm() : big.make(route.source);
            SCOPED_TRACE(source + " type " + std::to_string(route.type) + " scale " + std::to_string(scale));
            const int id = drop(juce::StringArray(juce::String(source)), route.type);
            // The bar may still show the last job's progress until this one
            // starts: the row saying "Processing" tells that it has.
            ASSERT_TRUE(apptest::pumpUntil(
                [&] {
                    const int status = row(id).getStatus();
                    return isFinal(status) ||
                           (status == kStatusProcessing && content().getProgressPercent() >= 1);
                },
                120000));
            // A job that has started shows "Processing" in its row until
            // the completion tick gives it its final status.
            const int statusAtCancel = row(id).getStatus();
            content().getCancelButton().triggerClick();
            ASSERT_TRUE(runUntilFinal(id, 1));
            const ConversionJob& job = row(id);
            SCOPED_TRACE(joined(job.logLines));
            expectEachMessageOnceOnItsOwnLine(job);
            const juce::StringArray lines = shownLines(job);
            if (job.getStatus() == kStatusFinished) {
                // The job ended before the cancel reached it.
                EXPECT_TRUE(statusAtCancel == kStatusProcessing || statusAtCancel == kStatusFinished)
                    << statusAtCancel;
                EXPECT_EQ(lineIndex(lines, "Processing cancelled"), -1);
                EXPECT_EQ(lineIndex(lines, "Removed the incomplete output"), -1);
                EXPECT_TRUE(fs::exists(big.path(route.output)));
                continue;
            }
            cancelledWhileRunning = true;
            EXPECT_EQ(statusAtCancel, kStatusProcessing);
            EXPECT_EQ(job.getStatus(), kStatusCancelled);
            EXPECT_GE(lineIndex(lines, "Processing cancelled"), 0);
            EXPECT_EQ(lineWith(lines, {"processed in"}), -1);
            EXPECT_FALSE(fs::exists(big.path(route.output)));
        }
        EXPECT_TRUE(cancelledWhileRunning) << "every run of " << route.output << " ended before its cancel";
    }
}

} // namespace
