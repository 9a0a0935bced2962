// JP2 files dropped on the window become tile folders: a tiled file read
// through the tile loader (reduced levels straight from the code-stream), an
// ordinary one-tile file through the strip loader, and verify jobs of both.
// opj_compress writes the files from the test picture.
#include "tests/app/e2e_fixture.h"

#include <utility>

#include "j2k/diagnostics.h"
#include "j2k/j2k_fixtures.h"

namespace {

using namespace e2e;

std::string compressJp2(const SourceFolder& src, const std::string& name, const std::string& options) {
    const std::string out = src.path(name);
    std::string log;
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + src.ppm() + "' -o '" + out + "' " +
                                     options + " 2>&1",
                                 &log),
              0)
        << log;
    return out;
}

TEST_F(EndToEnd, Jp2FilesBecomeTileFolders) {
    SourceFolder src("e2e_jp2");
    const std::vector<std::string> files = {compressJp2(src, "tiled.jp2", "-t 1024,1024 -n 5"),
                                            compressJp2(src, "ordinary.jp2", "-n 5")};
    juce::StringArray paths;
    for (const auto& f : files) paths.add(f);
    const int first = drop(paths);
    ASSERT_TRUE(runUntilFinal(first, 2));
    for (int i = 0; i < 2; ++i) {
        const ConversionJob& job = row(first + i);
        SCOPED_TRACE(files[size_t(i)]);
        EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
        const std::string folder = src.path(fs::path(files[size_t(i)]).stem().string());
        // opj_compress puts a comment in every file, which the decoder skips
        // without a word: the log begins with the job's first line.
        ASSERT_FALSE(job.logLines.isEmpty());
        EXPECT_EQ(job.logLines[0], "\nKestrixing to folder " + juce::String(folder) +
                                       "\nUsing tile size 256, quality 80\n");
        EXPECT_FALSE(joined(job.logLines).containsIgnoreCase("warning")) << joined(job.logLines);
        // Every tile in place; the smaller levels against the pyramid of 2 x 2
        // averages. The lossless source leaves only the converter's halving
        // and JPEG tiles: about 0.8, 1.4, 2.8 and 4.3 from the largest level
        // down; a tile out of place adds 20 or more.
        EXPECT_EQ(src.check("kestrix", folder, 256, "--levels 6"), "OK");
    }
    EXPECT_TRUE(content().getFailedFileMessages().isEmpty()) << content().getFailedFileMessages().joinIntoString("|");

    // A verify job reads every tile of every level the tiled file offers
    // (reduced levels decoded from the code-stream); a tile that fails to
    // load fails the job.
    const int verify = drop(juce::StringArray(juce::String(files[0])), 6);
    ASSERT_TRUE(runUntilFinal(verify, 1));
    EXPECT_EQ(row(verify).getStatus(), kStatusFinished) << row(verify).getMessage() << joined(row(verify).logLines);

    // The one-tile file verifies too, through its strips, its progress
    // counted in the tiles of the pyramid's base.
    const int ordinary = drop(juce::StringArray(juce::String(files[1])), 6);
    ASSERT_TRUE(runUntilFinal(ordinary, 1));
    const ConversionJob& job = row(ordinary);
    EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    ASSERT_FALSE(job.logLines.isEmpty());
    EXPECT_EQ(job.logLines[0], "\nVerifying ordinary.jp2\nImage is 2000 x 1500 pixels\n") << joined(job.logLines);
    EXPECT_EQ(content().getProgressPercent(), 100);
    EXPECT_TRUE(content().getFailedFileMessages().isEmpty()) << content().getFailedFileMessages().joinIntoString("|");
}

// JP2 files that would convert into wrong pictures fail their jobs with the
// reason in the job's log: a tile with its tile-parts swapped, YCbCr (sYCC)
// colour, a file cut in half. A file with a comment, which the decoder
// skips, converts with a log that says nothing of it. The log of every job
// that runs begins with the job's first line; what the container said while
// the source was recognised (the cut file's warning) comes after it, and no
// empty line stands anywhere.
TEST_F(EndToEnd, Jp2FilesThatWouldConvertWrongFailWithTheReason) {
    SourceFolder src("e2e_jp2_refused", 600, 500);
    const std::string tiled = vqtest::readFile(compressJp2(src, "parts.jp2", "-t 256,256 -n 3 -TP R"));
    const size_t jp2c = tiled.find("jp2c") + 4;
    j2ktest::SplitCodestream split = j2ktest::SplitTileParts(tiled.substr(jp2c));
    std::swap(split.parts[split.Find(0, 1)], split.parts[split.Find(0, 2)]);
    const std::string swapped = src.path("swapped.jp2");
    ASSERT_TRUE(vqtest::writeFile(swapped, tiled.substr(0, jp2c) + split.Join()));
    std::string sycc = vqtest::readFile(compressJp2(src, "sycc.jp2", "-n 3"));
    sycc[sycc.find("colr") + 10] = 18;  // enumerated colour space 16 (sRGB) becomes 18 (sYCC)
    ASSERT_TRUE(vqtest::writeFile(src.path("sycc.jp2"), sycc));
    const std::string whole = vqtest::readFile(compressJp2(src, "cut.jp2", "-n 3"));
    ASSERT_TRUE(vqtest::writeFile(src.path("cut.jp2"), whole.substr(0, whole.size() / 2)));
    const std::string noted = compressJp2(src, "noted.jp2", "-t 256,256 -n 3 -C note");

    const struct {
        std::string file;
        bool runs;  // the job gets past the recognition of its source
        bool converts;
        std::string line;
    } cases[] = {
        {swapped, true, false,
         std::string("JPEG 2000 tile (0, 0) of level 0 refused: ") +
             DiagnDescrCT<DJP2CSException, 13>().Message().c_str()},
        {src.path("sycc.jp2"), false, false, "JPEG 2000 file refused: its colour space (enumerated 18, YCbCr)"},
        {src.path("cut.jp2"), true, false,
         "JPEG 2000 file warning: The length specified for some of the boxes exceeds tail space available in its "
         "container."},
        {noted, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const int id = drop(juce::StringArray(juce::String(c.file)));
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        const std::string log = (job.getMessage() + "\n" + joined(job.logLines)).toStdString();
        EXPECT_EQ(job.getStatus() == kStatusFinished, c.converts) << log;
        EXPECT_FALSE(joined(job.logLines).contains("\n\n")) << log;
        if (c.runs) {
            ASSERT_FALSE(job.logLines.isEmpty());
            EXPECT_EQ(job.logLines[0], "\nKestrixing to folder " + juce::String(src.path(fs::path(c.file).stem())) +
                                           "\nUsing tile size 256, quality 80\n");
        }
        if (c.converts) {
            EXPECT_FALSE(joined(job.logLines).containsIgnoreCase("warning")) << log;
            EXPECT_FALSE(joined(job.logLines).contains("COM marker")) << log;
        } else {
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
    }
}

// Regions of interest are a limit of the converter's own JPEG 2000 codec,
// the one the window uses: a JP2 file of one tile (read as strips) or of
// tiles of 256 (read by its tiles) with an RGN segment, which opj_compress
// writes for -ROI, is refused when it is recognised, and a TIFF file of a
// JPEG 2000 tile with one fails as the tile is read, each with the line
// that says so.
TEST_F(EndToEnd, RegionsOfInterestAreRefusedNamingTheirSegment) {
    SourceFolder src("e2e_jp2_regions", 256, 256);
    const std::string tile = vqtest::readFile(compressJp2(src, "tile.j2k", "-n 3 -ROI c=0,U=3"));
    slidetest::DirSpec level;
    level.width = level.height = level.tileWidth = level.tileHeight = 256;
    level.compression = 33005;
    level.pieces = {slidetest::toBytes(tile)};
    tifftest::TiffBuilder b;
    slidetest::addDir(b, level);
    const std::string tiff = src.path("regions.tif");
    ASSERT_TRUE(vqtest::writeFile(tiff, slidetest::toString(b.bytes())));
    const std::string roi = "RGN (roi coding) marker was used during compression.";
    const struct {
        std::string file;
        int status;
        std::string line;  // how the log's line begins
    } cases[] = {
        {compressJp2(src, "ordinary.jp2", "-n 3 -ROI c=0,U=3"), kStatusInvalidFile, "JPEG 2000 file refused: " + roi},
        {compressJp2(src, "tiled.jp2", "-t 128,128 -n 3 -ROI c=0,U=3"), kStatusInvalidFile,
         "JPEG 2000 file refused: " + roi},
        {tiff, kStatusFailed, "JPEG 2000 tile (0, 0) of level 0 refused: " + roi},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NE(vqtest::readFile(c.file).find("\xFF\x5E"), std::string::npos) << "no RGN segment";
        const int id = drop(juce::StringArray(juce::String(c.file)));
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        SCOPED_TRACE(joined(job.logLines));
        EXPECT_EQ(job.getStatus(), c.status);
        bool said = false;
        for (const auto& line : shownLines(job)) said = said || line.startsWith(juce::String(c.line));
        EXPECT_TRUE(said);
    }
}

} // namespace
