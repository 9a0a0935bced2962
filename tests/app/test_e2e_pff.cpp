// PFF files from the window: a JPEG source becomes a PFF file (output type
// 7), read back by the PFF tests' independent reader and djpeg; that PFF
// file as a source becomes a tile folder that shows the picture; slides of
// large tiles whose edge frames hold only their part of the picture become
// PFF files that show it.
#include "tests/app/e2e_fixture.h"

#include <sstream>

namespace {

using namespace e2e;

// The mean difference per sample between a tile decoded by djpeg and the
// test picture's region at (x0, y0).
double tileDifference(const std::string& ppmPath, int x0, int y0, int* w, int* h) {
    const std::string bytes = vqtest::readFile(ppmPath);
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> *w >> *h >> maxval;
    in.get();
    const size_t start = static_cast<size_t>(in.tellg());
    if (magic != "P6" || bytes.size() != start + size_t(*w) * *h * 3) return 1e9;
    double sum = 0;
    for (int y = 0; y < *h; ++y)
        for (int x = 0; x < *w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(static_cast<uint8_t>(bytes[start + (size_t(y) * *w + x) * 3 + c]) -
                                sample(x0 + x, y0 + y, c, kWidth, kHeight));
    return sum / (double(*w) * *h * 3);
}

TEST_F(EndToEnd, JpegSourceBecomesPffAndPffSourceBecomesTileFolder) {
    SourceFolder src("e2e_pff");
    const std::string jpg = src.make("picture.jpg");
    const int id = drop(juce::StringArray(jpg.c_str()), 7);
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    const std::string pff = src.path("picture.pff");
    ASSERT_TRUE(fs::exists(pff)) << pff;
    EXPECT_TRUE(job.logLines.contains(juce::String("Wrote " + pff + "\n"))) << joined(job.logLines);

    // 2000 x 1500 at 256-pixel tiles: 48 + 12 + 4 + 1 tiles in four levels.
    const std::string dump = vqtest::scratchDir("e2e_pff_tiles");
    std::string report;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_PFF_CHECK "' '" + pff + "' --dump '" + dump + "' 2>&1",
                                      &report);
    ASSERT_EQ(rc, 0) << report;
    EXPECT_NE(report.find("tiles 65 chunks"), std::string::npos) << report;
    EXPECT_NE(report.find("levels 4"), std::string::npos) << report;
    // The first and the last base tile show their parts of the picture.
    int w = 0, h = 0;
    EXPECT_LT(tileDifference(dump + "/tile_0.ppm", 0, 0, &w, &h), 4.0);
    EXPECT_EQ(IntPair(w, h), IntPair(256, 256));
    EXPECT_LT(tileDifference(dump + "/tile_47.ppm", 7 * 256, 5 * 256, &w, &h), 4.0);
    EXPECT_EQ(IntPair(w, h), IntPair(2000 - 7 * 256, 1500 - 5 * 256));

    const int back = drop(juce::StringArray(pff.c_str()), 0);
    ASSERT_TRUE(runUntilFinal(back, 1));
    const ConversionJob& again = row(back);
    EXPECT_EQ(again.getStatus(), kStatusFinished) << again.getMessage() << joined(again.logLines);
    EXPECT_EQ(src.check("kestrix", src.path("picture")), "OK");

    // Into its own format the file is written beside itself with "copy" in
    // its name, which the log gives.
    const int copy = drop(juce::StringArray(pff.c_str()), 7);
    ASSERT_TRUE(runUntilFinal(copy, 1));
    const ConversionJob& copied = row(copy);
    EXPECT_EQ(copied.getStatus(), kStatusFinished) << copied.getMessage() << joined(copied.logLines);
    EXPECT_TRUE(fs::exists(src.path("picturecopy.pff")));
    EXPECT_TRUE(copied.logLines.contains(juce::String("Wrote " + src.path("picturecopy.pff") + "\n")))
        << joined(copied.logLines);
}

// Slides of 1025 x 1025 in YCbCr JPEG tiles of 1024, 4:2:0 and 4:4:4, whose
// last column and row are JPEG frames of the picture's part alone (1 x 1024,
// 1024 x 1 and a 1 x 1 corner): a few hundred bytes that code a sliver of
// their tile. The PFF job reads such a slide in strips, each tile decoded
// whole; every tile of every level of the PFF file, read back by the PFF
// tests' own reader and djpeg, must show the slide's picture as djpeg
// decodes its tiles (the smaller levels that picture halved), as the other
// outputs show it.
//
// The tiles of the full resolution reach 39.9 to 42.3 dB, those of the
// smaller levels (against the picture halved by the cubic filter) 26.6 to
// 40.0 dB; a job that fails writes no file, and a sliver of picture left
// black or white drops its tile far below either floor.
constexpr int kCutFloor = 30;
constexpr int kCutLevelsFloor = 22;

TEST_F(EndToEnd, SlidesOfCutEdgeFramesBecomePffFiles) {
    vqtest::requireTool("cjpeg");
    // The slides' names, their chroma sampling as cjpeg takes it, their size
    // and their tiles' size: one pixel past a whole tile, so that the last
    // column and row are frames one pixel wide or high.
    struct Slide {
        std::string name, sampling;
        int size, tile;
    };
    const Slide slides[] = {{"cut420", "2x2", 1025, 1024}, {"cut444", "1x1", 1025, 1024}, {"cut420of2048", "2x2", 2049, 2048}};
    const std::string dir = fs::absolute(vqtest::scratchDir("e2e_pff_cut_edges")).string();
    std::vector<int> ids;
    for (const Slide& slide : slides) {
        slidetest::DirSpec level = pictureLevel(slide.size, slide.size, "-quality 90 -sample " + slide.sampling, true, slide.tile);
        const std::string size = std::to_string(slide.size), tile = std::to_string(slide.tile);
        level.extra = {tifftest::ascii(
            270, "Aperio Image Library v10.0\r\n" + size + "x" + size + " (" + tile + "x" + tile + ") JPEG/RGB Q=90")};
        tifftest::TiffBuilder b;
        slidetest::addDir(b, level);
        const std::string path = dir + "/" + slide.name + ".svs";
        ASSERT_TRUE(vqtest::writeFile(path, slidetest::toString(b.bytes())));
        ids.push_back(drop(juce::StringArray(path.c_str()), 7));
    }
    ASSERT_TRUE(runUntilFinal(ids.front(), int(ids.size())));
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(slides[i].name);
        const ConversionJob& job = row(ids[i]);
        EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
        const std::string source = dir + "/" + slides[i].name;
        std::string report;
        ASSERT_TRUE(writeSourcePicture(source + ".svs", source + ".ppm", &report)) << report;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' --each-tile --levels-floor " +
                                              std::to_string(kCutLevelsFloor) + " '" + source + ".ppm' " +
                                              std::to_string(kCutFloor) + " pff '" + source + ".pff' 256 2>&1",
                                          &report);
        EXPECT_EQ(rc, 0) << report;
    }
}

} // namespace
