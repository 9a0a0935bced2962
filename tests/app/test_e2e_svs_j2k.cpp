// A JPEG source becomes an SVS file with JPEG 2000 tiles (output type 2),
// written by the built-in encoder: tifffile reads the directories back and
// opj_decompress decodes every tile, one component at a time, from a .j2k
// file of its own. Such an SVS of either kind (4:2:2, or lossless RGB with
// the full-chroma option), and a plain TIFF whose Y/Cb/Cr tiles were coded
// by opj_compress and assembled by tifffile, become tile folders from the
// window that show what opj_decompress makes of their tiles. A table of
// sources and settings into such SVS files decodes every level the way its
// tags say. Keeping the source's subsampling keeps the code-stream's, as
// djpeg reads every output tile's frame header.
#include "tests/app/e2e_fixture.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "j2k/diagnostics.h"
#include "tests/j2k/handmade_codestream.h"
#include "tests/outputs/slide/j2k_pages.h"
#include "tests/readers/tiff/slide_fixture.h"

namespace {

using namespace e2e;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The settings a job takes when it is queued; the start-up values come back
// when the scope ends.
struct JobSettings {
    int colourSpace;  // 3 YCbCr, 4 RGB
    bool fullChroma;
    bool keepSource;  // keep the source's subsampling
    int subsampling;  // asked for where the source's is not kept
};

class SettingsScope {
public:
    SettingsScope() { getGlobal(global_.put()); }
    ~SettingsScope() { apply({3, false, true, 2}); }
    void apply(const JobSettings& s) {
        global_->setOutputColourSpace(s.colourSpace);
        global_->setJ2KFullChroma(s.fullChroma);
        global_->setSourceSubsampling(s.keepSource);
        global_->setSubsampling(s.subsampling);
    }

private:
    vq_ptr<vq_global_base> global_;
};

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
    // And with the full-chroma option, lossless RGB tiles of the picture.
    SettingsScope settings;
    settings.apply({3, true, true, 2});
    const std::string ppm = src.make("full.ppm");
    id = drop(juce::StringArray(ppm.c_str()), 2);
    ASSERT_TRUE(runUntilFinal(id, 1));
    ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
    settings.apply({3, false, true, 2});
    const std::string full = src.path("full.svs"), fullReference = src.path("full-reference.ppm");
    ASSERT_EQ(j2kTiff("read", full, fullReference, src.path("full-work")), "");
    EXPECT_EQ(vqtest::readFile(fullReference), vqtest::readFile(src.ppm()));

    for (int kind : {0, 2}) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        global->setJ2KDecoder(kind);
        for (const auto& [source, reference] :
             {std::pair{tif, tifReference}, std::pair{svs, svsReference}, std::pair{full, fullReference}}) {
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

// A TIFF of JPEG 2000 tiles is sampled as its code-streams are, whatever its
// YCbCrSubSampling tag says: 512 x 256 in tiles of 256 coded 4:2:2 by
// opj_compress and stored as YCbCr tagged 1, 1, dropped on the window,
// becomes a tile folder whose every level shows what opj_decompress makes
// of the tiles.
TEST_F(EndToEnd, JpegTwoThousandTilesAreSampledAsTheirCodestreamsWhateverTheTagSays) {
    vqtest::requireTool("opj_compress");
    vqtest::requireTool("opj_decompress");
    SourceFolder src("e2e_j2k_tagged", 512, 256);
    const std::string tif = src.path("tagged.tif"), reference = src.path("opj.ppm");
    ::setenv("J2K_TIFF_TAG", "1,1", 1);
    const std::string made = j2kTiff("make", tif, reference, src.path("work"), src.ppm());
    ::unsetenv("J2K_TIFF_TAG");
    ASSERT_EQ(made, "");
    const int id = drop(juce::StringArray(tif.c_str()), 0);
    ASSERT_TRUE(runUntilFinal(id, 1));
    EXPECT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
    const std::string verdict = checkAgainst(src.path("tagged"), reference);
    ASSERT_EQ(verdict.rfind("OK", 0), 0u) << verdict;
    EXPECT_LE(baseDifference(verdict), 3.0) << verdict;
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
        EXPECT_NE(log.find("JPEG 2000 tile (0, 0) of level 0 refused: " + reason), std::string::npos) << log;
    }
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setJ2KDecoder(0);
}

// The levels of an output of the table below: full chroma gives lossless
// RGB levels tagged 33005 and RGB, anything else 4:2:2 levels tagged 33003,
// YCbCr and 2,1; each level shows the picture, the full resolution above
// 30 dB, the smaller levels (sharp blue edges every 25 pixels at 175 x 125)
// above 24 dB, where a level read by the wrong colour transform stays near
// 10 dB. 700 x 500 in 256-pixel tiles: the levels 700 x 500, 350 x 250 and
// 175 x 125 around the thumbnail (page 1).
void expectLevels(const std::string& output, const std::string& picture, bool fullChroma) {
    const slidetest::J2KPages v = slidetest::checkJ2KPages(output, picture, "cubic");
    ASSERT_EQ(v.pages.size(), 3u) << v.report;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(v.pages[size_t(k)], slidetest::j2kPageLine(k == 0 ? 0 : k + 1, fullChroma)) << v.report;
    ASSERT_EQ(v.psnr.size(), 3u) << v.report;
    for (int k = 0; k < 3; ++k) EXPECT_GE(v.psnr[size_t(k)], k == 0 ? 30.0 : 24.0) << "level " << k << "\n" << v.report;
}

// The output a job of type 2 writes for the source.
std::string svsOutputOf(const std::string& source) {
    return source.substr(0, source.rfind('.')) + (has(source, ".svs") ? "copy.svs" : ".svs");
}

// One kind of source dropped on the window with the output type "SVS,
// JPEG 2000 tiles", in both colour spaces, with the full-chroma option on
// and off: a 4:2:0 JPEG, a slide of 4:2:0 JPEG tiles, a picture without
// subsampling, and a TIFF of 4:2:2 JPEG 2000 tiles from opj_compress. This
// output chooses its own subsampling (4:2:2, or 4:4:4 with full chroma), so
// the subsampling settings, keeping the source's or asking 4:4:4, change
// nothing: each setting is taken once with each state of the full-chroma
// option. Every JPEG 2000 level of every output is decoded the way its tags
// say (check_j2k_pages.py).
class SvsJpeg2000Table : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(SvsJpeg2000Table, EveryLevelIsTaggedAsItsTilesAndShowsThePicture) {
    vqtest::requireTool("opj_compress");
    vqtest::requireTool("opj_decompress");
    SettingsScope settings;
    const std::string kind = GetParam();
    SourceFolder src("e2e_svs_j2k_" + kind, 700, 500);
    std::string source;
    if (kind == "jpeg420") {
        source = src.make("picture.jpg");
    } else if (kind == "slide") {
        src.makeSlide("picture.svs", true);
        source = src.path("picture.svs");
    } else if (kind == "plain") {
        source = src.make("picture.png");
    } else {
        source = src.path("picture.tif");
        ASSERT_EQ(j2kTiff("make", source, src.path("opj-reference.ppm"), src.path("opj-work"), src.ppm()), "");
    }
    for (const int colourSpace : {3, 4})
        for (const bool fullChroma : {false, true}) {
            const bool keepSource = (colourSpace == 3) != fullChroma;
            SCOPED_TRACE("colour space " + std::to_string(colourSpace) + (fullChroma ? ", full chroma" : "") +
                         (keepSource ? ", keeping the source's subsampling" : ", asking 4:4:4"));
            settings.apply({colourSpace, fullChroma, keepSource, keepSource ? 2 : 1});
            const int id = drop(juce::StringArray(source.c_str()), 2);
            ASSERT_TRUE(runUntilFinal(id, 1));
            ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
            expectLevels(svsOutputOf(source), src.ppm(), fullChroma);
        }
}

INSTANTIATE_TEST_SUITE_P(Sources, SvsJpeg2000Table, ::testing::Values("jpeg420", "slide", "plain", "opj_tif"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The converter's own SVS files of both kinds as sources: read by its SVS
// reader, and as plain TIFFs (compression 33003 or 33005) by its TIFF
// reader, each becomes an SVS file with JPEG 2000 tiles again, with full
// chroma and without, every level tagged as its tiles are and showing the
// picture; a lossless RGB file read back and written lossless again is the
// picture exactly.
TEST_F(EndToEnd, OwnJpeg2000SvsFilesOfBothKindsConvertAgain) {
    vqtest::requireTool("opj_decompress");
    SettingsScope settings;
    SourceFolder src("e2e_svs_j2k_own", 700, 500);
    for (const bool made : {false, true}) {
        settings.apply({3, made, true, 2});
        const std::string ppm = src.make(made ? "rgb.ppm" : "ycc.ppm");
        int id = drop(juce::StringArray(ppm.c_str()), 2);
        ASSERT_TRUE(runUntilFinal(id, 1));
        ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
        const std::string svs = svsOutputOf(ppm);
        const std::string tif = svs.substr(0, svs.size() - 4) + "-as.tif";
        fs::copy_file(svs, tif);
        for (const std::string& source : {svs, tif})
            for (const bool fullChroma : {false, true}) {
                SCOPED_TRACE(source + (fullChroma ? " with full chroma" : " without full chroma"));
                settings.apply({3, fullChroma, true, 2});
                id = drop(juce::StringArray(source.c_str()), 2);
                ASSERT_TRUE(runUntilFinal(id, 1));
                ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
                expectLevels(svsOutputOf(source), src.ppm(), fullChroma);
                if (made && fullChroma) {
                    const slidetest::J2KPages v = slidetest::checkJ2KPages(svsOutputOf(source), src.ppm(), "cubic");
                    ASSERT_FALSE(v.psnr.empty()) << v.report;
                    EXPECT_EQ(v.psnr[0], 99.0) << v.report;
                }
            }
    }
}

// The component sampling factors of every tile of a tile folder, as djpeg
// reads them from the tile's frame header ("2hx1v 1hx1v 1hx1v" for 4:2:2),
// each with the number of tiles sampled so.
std::map<std::string, int> tileSamplings(const std::string& folder) {
    const std::string djpeg = vqtest::requireTool("djpeg");
    std::string out;
    EXPECT_EQ(vqtest::runCommand("find '" + folder + "' -name '*.jpg' | while read -r f; do " + djpeg +
                                     " -verbose \"$f\" 2>&1 >/dev/null | awk '/Component [0-9]+: [0-9]+hx[0-9]+v/ "
                                     "{ printf \"%s%s\", n++ ? \" \" : \"\", $3 } END { print \"\" }'; done",
                                 &out),
              0);
    std::map<std::string, int> samplings;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) ++samplings[line];
    return samplings;
}

std::string describe(const std::map<std::string, int>& samplings) {
    std::string text;
    for (const auto& [sampling, tiles] : samplings) text += std::to_string(tiles) + " tiles " + sampling + "; ";
    return text.empty() ? "no tiles" : text;
}

// A grey picture of the test picture's red and blue, as a JP2 file coded by
// opj_compress, and as a TIFF of 256-pixel grey JPEG 2000 tiles coded by
// opj_compress one by one (an Aperio description makes it a slide).
std::string greyPgm(int w, int h, int x0, int y0, int fullW, int fullH) {
    std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const int cx = std::min(x, fullW - 1), cy = std::min(y, fullH - 1);
            pgm += char((sample(cx, cy, 0, fullW, fullH) + sample(cx, cy, 2, fullW, fullH)) / 2);
        }
    return pgm;
}

void makeGreyJp2(const SourceFolder& src, const std::string& jp2, int w, int h) {
    const std::string pgm = src.path("grey.pgm");
    ASSERT_TRUE(vqtest::writeFile(pgm, greyPgm(w, h, 0, 0, w, h)));
    ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + pgm + "' -o '" + jp2 +
                                 "' -r 20 >/dev/null 2>&1"),
              0);
}

void makeGreyTiledTiff(const SourceFolder& src, const std::string& tif, int w, int h, const std::string& description) {
    slidetest::DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = 256;
    d.compression = 33003;
    d.photometric = 1;
    d.samples = 1;
    const std::string pgm = src.path("tile.pgm"), j2k = src.path("tile.j2k");
    for (int y = 0; y < h; y += 256)
        for (int x = 0; x < w; x += 256) {
            ASSERT_TRUE(vqtest::writeFile(pgm, greyPgm(256, 256, x, y, w, h)));
            ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + pgm + "' -o '" + j2k +
                                         "' -r 20 >/dev/null 2>&1"),
                      0);
            d.pieces.push_back(slidetest::toBytes(vqtest::readFile(j2k)));
        }
    d.extra = {tifftest::ascii(270, description)};
    tifftest::TiffBuilder b;
    slidetest::addDir(b, d);
    ASSERT_TRUE(vqtest::writeFile(tif, slidetest::toString(b.bytes())));
}

// Keeping the source's subsampling with 4:2:0 chosen, a slide or TIFF of
// JPEG 2000 tiles keeps its code-stream's: the converter's own SVS files of
// 4:2:2 tiles (33003) and of lossless RGB tiles (33005), read as slides and
// as plain TIFFs, become tile folders whose every tile djpeg finds 4:2:2 and
// 4:4:4; a slide and a TIFF of grey tiles coded by opj_compress give every
// tile the sampling a JP2 file of the same grey picture gives.
TEST_F(EndToEnd, KeepingTheSourceSubsamplingKeepsTheCodestreams) {
    vqtest::requireTool("opj_compress");
    SettingsScope settings;
    const int w = 700, h = 500;
    SourceFolder src("e2e_j2k_keep_source", w, h);
    std::vector<std::pair<std::string, std::string>> sources;  // path, the sampling of every tile
    for (const bool fullChroma : {false, true}) {
        settings.apply({3, fullChroma, true, 2});
        const std::string ppm = src.make(fullChroma ? "rgb.ppm" : "ycc.ppm");
        const int id = drop(juce::StringArray(ppm.c_str()), 2);
        ASSERT_TRUE(runUntilFinal(id, 1));
        ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
        const std::string svs = svsOutputOf(ppm), tif = svs.substr(0, svs.size() - 4) + "-as.tif";
        fs::copy_file(svs, tif, fs::copy_options::overwrite_existing);
        const std::string sampling = fullChroma ? "1hx1v 1hx1v 1hx1v" : "2hx1v 1hx1v 1hx1v";
        sources.insert(sources.end(), {{svs, sampling}, {tif, sampling}});
    }
    settings.apply({3, false, true, 4});
    const std::string jp2 = src.path("grey.jp2");
    makeGreyJp2(src, jp2, w, h);
    const int id = drop(juce::StringArray(jp2.c_str()), 0);
    ASSERT_TRUE(runUntilFinal(id, 1));
    ASSERT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage() << joined(row(id).logLines);
    const std::map<std::string, int> fromJp2 = tileSamplings(src.path("grey"));
    ASSERT_EQ(fromJp2.size(), 1u) << describe(fromJp2);
    const std::string greySampling = fromJp2.begin()->first;
    makeGreyTiledTiff(src, src.path("greyslide.svs"), w, h, "Aperio Image Library v12\r\n700x500 (256x256) J2K");
    makeGreyTiledTiff(src, src.path("greytiles.tif"), w, h, "grey tiles");
    sources.insert(sources.end(), {{src.path("greyslide.svs"), greySampling}, {src.path("greytiles.tif"), greySampling}});

    for (const auto& [source, sampling] : sources) {
        SCOPED_TRACE(source);
        const std::string folder = source.substr(0, source.rfind('.'));
        fs::remove_all(folder);
        const int job = drop(juce::StringArray(source.c_str()), 0);
        ASSERT_TRUE(runUntilFinal(job, 1));
        ASSERT_EQ(row(job).getStatus(), kStatusFinished) << row(job).getMessage() << joined(row(job).logLines);
        const std::map<std::string, int> found = tileSamplings(folder);
        ASSERT_EQ(found.size(), 1u) << describe(found);
        EXPECT_EQ(found.begin()->first, sampling);
        EXPECT_GE(found.begin()->second, 6 + 2 + 1) << "every tile of the three largest levels at least";
    }
}

// JPEG 2000 tiles of 4:2:2 chroma whose coding asks for the component
// transform (which the standard allows only over components sampled alike)
// end the job before it opens its output: a slide and a TIFF file of one
// 8192 x 8192 tile whose code-stream has tiles of 256 x 8192, dropped on the
// window, fail with the reason in the log and leave no tile folder. A TIFF
// file whose second tile's code-stream is larger than the tile fails with
// the tile and both sizes in the log. A tile coded unlike its file's first
// tile (tile (1, 0) 4:2:0 or RGB under the transform among 4:2:2 tiles, 4:2:2
// among 4:2:0 tiles) fails the default job, which keeps the
// source's subsampling (the raw-tile road), a job of 4:4:4, and the same
// bytes as a slide, with the tile, its level and both samplings in the
// log. A slide of tiles whose Cb and Cr are sampled apart, which make no
// pixels (a slide's tiles are read as pixels only), fails before its output
// is opened, its first tile named once. Nothing is left beside the source.
TEST_F(EndToEnd, JpegTwoThousandTilesTheConverterRefusesFailTheJobWithTheReason) {
    SourceFolder src("e2e_j2k_refused", 64, 64);
    using Components = std::vector<std::array<uint8_t, 3>>;
    const Components ycc422 = {{7, 1, 1}, {7, 2, 1}, {7, 2, 1}}, ycc420 = {{7, 1, 1}, {7, 2, 2}, {7, 2, 2}},
                     full = {{7, 1, 1}, {7, 1, 1}, {7, 1, 1}}, apart = {{7, 1, 1}, {7, 2, 1}, {7, 2, 2}};
    const auto flat = [&](uint32_t w, uint32_t h, uint32_t tileWidth, uint8_t mct, const Components& components) {
        j2ktest::HandCodestream c;
        c.width = w;
        c.height = h;
        c.tileWidth = tileWidth;
        c.tileHeight = h;
        c.components = components;
        c.mct = mct;
        return slidetest::toBytes(j2ktest::EmptyImage(c));
    };
    const tifftest::Bytes sound = flat(256, 256, 256, 0, ycc422), odd420 = flat(256, 256, 256, 0, ycc420),
                          oddRgb = flat(256, 256, 256, 1, full), sampledApart = flat(256, 256, 256, 0, apart);
    // One level of `pieces` in tiles of `tile`, tagged as Aperio's 4:2:2
    // levels are.
    const auto write = [&](const std::string& name, int w, int h, int tile, std::vector<tifftest::Bytes> pieces) {
        tifftest::TiffBuilder b;
        slidetest::addDir(b, slidetest::j2kYccLevel(w, h, tile, std::move(pieces)));
        EXPECT_TRUE(vqtest::writeFile(src.path(name), slidetest::toString(b.bytes())));
        return src.path(name);
    };
    const std::string transform = "JPEG 2000 tile (0, 0) of level 0 refused: its component transform runs over "
                                  "components sampled 1x1, 2x1, 2x1, which the standard allows only over components "
                                  "sampled alike";
    const std::string tile10 = "JPEG 2000 tile (1, 0) of level 0 refused: its code-stream's components are sampled ",
                      file = ", where the first tile of level 0 samples its chroma 2x1 (1x1, 2x1, 2x1)";
    const std::string unlike420 = tile10 + "1x1, 2x2, 2x2" + file, unlikeRgb = tile10 + "1x1, 1x1, 1x1" + file,
                      unlike422 = tile10 + "1x1, 2x1, 2x1, where the first tile of level 0 samples its chroma 2x2 "
                                           "(1x1, 2x2, 2x2)",
                      slideApart = "JPEG 2000 tile (0, 0) of level 0 refused: its code-stream's components are sampled "
                                   "1x1, 2x1, 2x2, which cannot be turned into pixels";
    struct Case {
        std::string source, says;
        bool opensOutput;
        bool keepSource = true;  // else a job of 4:4:4
    };
    const std::vector<Case> cases = {
        {write("transformed.svs", 8192, 8192, 8192, {flat(8192, 8192, 256, 1, ycc422)}), transform, false},
        {write("transformed.tif", 8192, 8192, 8192, {flat(8192, 8192, 256, 1, ycc422)}), transform, false},
        {write("larger.tif", 512, 256, 256, {sound, flat(512, 256, 512, 0, ycc422)}),
         "JPEG 2000 tile (1, 0) of level 0 refused: its code-stream declares 512 x 256 pixels, more than the stored "
         "tile's 256 x 256",
         true},
        {write("unlike420.tif", 512, 512, 256, {sound, odd420, sound, sound}), unlike420, true},
        {write("unlike422.tif", 512, 512, 256, {odd420, sound, odd420, odd420}), unlike422, true},
        {write("apart.svs", 512, 512, 256, {sampledApart, sampledApart, sampledApart, sampledApart}), slideApart, false},
        {write("unlikergb.tif", 512, 512, 256, {sound, oddRgb, sound, sound}), unlikeRgb, true},
        {src.path("unlikergb.tif"), unlikeRgb, true, false},
        {write("unlikergb.svs", 512, 512, 256, {sound, oddRgb, sound, sound}), unlikeRgb, true},
    };
    SettingsScope settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + (c.keepSource ? "" : " at 4:4:4"));
        settings.apply({3, false, c.keepSource, c.keepSource ? 2 : 1});
        const std::string folder = c.source.substr(0, c.source.rfind('.'));
        const int id = drop(juce::StringArray(c.source.c_str()), 0);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const std::string log = (row(id).getMessage() + "\n" + joined(row(id).logLines)).toStdString();
        EXPECT_NE(row(id).getStatus(), kStatusFinished) << log;
        EXPECT_TRUE(has(log, c.says)) << log;
        const juce::StringArray& lines = row(id).logLines;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const juce::String& l) { return has(l.toStdString(), c.says); }),
                  1)
            << log;
        EXPECT_EQ(has(log, "Removed the incomplete output"), c.opensOutput) << log;
        // Nothing named after the source is left beside the sources.
        const std::string stem = fs::path(folder).filename().string();
        for (const auto& entry : fs::directory_iterator(fs::path(folder).parent_path())) {
            const bool source = std::any_of(cases.begin(), cases.end(),
                                            [&](const Case& k) { return entry.path() == fs::path(k.source); });
            EXPECT_TRUE(source || entry.path().filename().string().rfind(stem, 0) != 0) << entry.path();
        }
    }
}

} // namespace
