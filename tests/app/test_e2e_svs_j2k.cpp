// A JPEG source becomes an SVS file with JPEG 2000 tiles (output type 2),
// written by the built-in encoder: tifffile reads the directories back and
// opj_decompress decodes every tile, one component at a time, from a .j2k
// file of its own. Such an SVS, and a plain TIFF whose Y/Cb/Cr tiles were
// coded by opj_compress and assembled by tifffile, become tile folders from
// the window that show what opj_decompress makes of their tiles.
#include "tests/app/e2e_fixture.h"

#include <cstdlib>
#include <sstream>

#include "j2k/diagnostics.h"

namespace {

using namespace e2e;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(EndToEnd, JpegSourceBecomesSvsWithJpeg2000Tiles) {
    SourceFolder src("e2e_svs_j2k");
    const std::string jpg = src.make("picture.jpg");
    const int id = drop(juce::StringArray(jpg.c_str()), 2);
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    const std::string file = src.path("picture.svs");
    ASSERT_TRUE(fs::exists(file)) << file;

    std::string report;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_SVS_CHECK "' '" + file + "' 2>&1", &report);
    ASSERT_EQ(rc, 0) << report;
    // 2000 x 1500 in 256-pixel tiles: 8 x 6 tiles, every one in place, and
    // the 1000 x 750 level below the thumbnail.
    EXPECT_TRUE(has(report, "page 0 size 2000x1500 subfile 0 compression 33003")) << report;
    EXPECT_TRUE(has(report, "tiled 1 parts 48 placed 48")) << report;
    EXPECT_TRUE(has(report, "page 2 size 1000x750 subfile 0 compression 33003")) << report;
    EXPECT_TRUE(has(report, "J2K/MIL Q=")) << report;

    // Every tile of every JPEG 2000 level decoded at 256 x 256; the top-left
    // tile's first component is the luma of the picture's top-left corner.
    int tiles = 0;
    std::istringstream in(report);
    std::string line;
    bool j2kPage = false;
    for (; std::getline(in, line);) {
        if (line.rfind("page ", 0) == 0) {
            j2kPage = has(line, "compression 33003");
            continue;
        }
        if (!j2kPage || line.rfind("part ", 0) != 0)
            continue;
        ++tiles;
        std::istringstream l(line.substr(5));
        int pageIndex = 0, k = 0, y = 0, cb = 0, cr = 0;
        std::string size;
        l >> pageIndex >> k >> size >> y >> cb >> cr;
        EXPECT_EQ(size, "256x256") << line;
        if (pageIndex == 0 && k == 0) {
            double luma = 0;
            for (int j = 0; j < 256; ++j)
                for (int i = 0; i < 256; ++i)
                    luma += 0.299 * sample(i, j, 0, kWidth, kHeight) + 0.587 * sample(i, j, 1, kWidth, kHeight) +
                            0.114 * sample(i, j, 2, kWidth, kHeight);
            EXPECT_NEAR(y, luma / (256 * 256), 4) << line;
        }
    }
    EXPECT_GE(tiles, 48 + 12) << report;
}

// Level 0 of a JPEG 2000 tiled TIFF decoded tile by tile with opj_decompress
// and assembled into `reference`; with `make`, the TIFF is first written from
// the picture (j2k_tiff.py says how).

// Runs the script above; "" when it succeeded, else its output.
std::string j2kTiff(const std::string& mode, const std::string& tif, const std::string& reference,
                    const std::string& work, const std::string& picture = "") {
    std::string output;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_J2K_TIFF "' " + mode + " '" + tif + "' '" + reference +
                                          "' '" + work + "' '" + picture + "' 2>&1",
                                      &output);
    return rc == 0 ? "" : output;
}

// The independent checker on a tile folder against a reference picture: every
// tile in place, the base level within 3 per sample of the reference on
// average, smaller levels within 10 of its 2 x 2 averages.
std::string checkAgainst(const std::string& folder, const std::string& reference) {
    std::string output;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_PYRAMID "' kestrix '" + folder + "' '" +
                                          reference + "' 256 --levels 10 2>&1",
                                      &output);
    return rc == 0 ? "OK " + output : output;
}

// The mean difference the checker printed for its full-resolution level (the
// first "level:difference" after "levels").
double baseDifference(const std::string& verdict) {
    const size_t levels = verdict.find(" levels ");
    const size_t colon = levels == std::string::npos ? levels : verdict.find(':', levels);
    return colon == std::string::npos ? 1e9 : std::stod(verdict.substr(colon + 1));
}

TEST_F(EndToEnd, JpegTwoThousandTiffAndSvsBecomeTileFoldersOfTheirDecodedTiles) {
    vqtest::requireTool("opj_compress");
    vqtest::requireTool("opj_decompress");
    SourceFolder src("e2e_j2k_sources", 700, 500);
    const std::string tif = src.path("ycc.tif"), tifReference = src.path("ycc-reference.ppm");
    ASSERT_EQ(j2kTiff("make", tif, tifReference, src.path("ycc-work"), src.ppm()), "");
    // Our own SVS writer makes the other source from a JPEG of the picture.
    const std::string jpg = src.make("slide.jpg");
    int id = drop(juce::StringArray(jpg.c_str()), 2);
    ASSERT_TRUE(runUntilFinal(id, 1));
    ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
    const std::string svs = src.path("slide.svs"), svsReference = src.path("svs-reference.ppm");
    ASSERT_EQ(j2kTiff("read", svs, svsReference, src.path("svs-work")), "");

    for (int kind : {0, 2}) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        global->setJ2KDecoder(kind);
        for (const auto& [source, reference] : {std::pair{tif, tifReference}, std::pair{svs, svsReference}}) {
            SCOPED_TRACE(source + " decoder " + std::to_string(kind));
            const std::string folder = source.substr(0, source.size() - 4);
            fs::remove_all(folder);
            id = drop(juce::StringArray(source.c_str()), 0);
            ASSERT_TRUE(runUntilFinal(id, 1));
            EXPECT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
            const std::string verdict = checkAgainst(folder, reference);
            ASSERT_EQ(verdict.rfind("OK", 0), 0u) << verdict;
            EXPECT_LE(baseDifference(verdict), 3.0) << verdict;
        }
    }
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(0);
}

// A TIFF of JPEG 2000 tiles whose first tile has its second and third
// tile-parts swapped (j2k_tiff.py says how): the job fails with the reason
// in its log, with either decoder, instead of converting the tile wrongly.
TEST_F(EndToEnd, JpegTwoThousandTileWithTilePartsOutOfOrderFailsTheJob) {
    vqtest::requireTool("opj_compress");
    SourceFolder src("e2e_j2k_tile_parts", 300, 260);
    const std::string tif = src.path("swapped.tif");
    ::setenv("J2K_TIFF_SWAP_PARTS", "1", 1);
    const std::string made = j2kTiff("make", tif, src.path("unused.ppm"), src.path("work"), src.ppm());
    ::unsetenv("J2K_TIFF_SWAP_PARTS");
    ASSERT_EQ(made, "");
    const std::string reason = DiagnDescrCT<DJP2CSException, 13>().Message().c_str();
    for (int kind : {0, 2}) {
        SCOPED_TRACE("decoder " + std::to_string(kind));
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        global->setJ2KDecoder(kind);
        const int id = drop(juce::StringArray(tif.c_str()), 0);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const std::string log = (row(id).getMessage() + "\n" + joined(row(id).logLines)).toStdString();
        EXPECT_NE(row(id).getStatus(), kStatusFinished) << log;
        EXPECT_NE(log.find("JPEG 2000 tile refused: " + reason), std::string::npos) << log;
    }
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(0);
}

} // namespace
