// The SCN writer: whole files checked with tifffile and djpeg (check_scn.py),
// the XML description against a golden template, with xmllint and TinyXML,
// and the file read back through our own SCN reader; the saver's refusals,
// the second image in every input form and the tile-size setter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tinyxml.h>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/pyramid/zoom_layer.h"
#include "outputs/output_factories.h"
#include "outputs/slide/scn/scn_saver.h"
#include "outputs/svs_output.h"
#include "readers/tiff/svs_reader.h"
#include "tests/outputs/ppm_source.h"
#include "tests/outputs/slide/slide_fixtures.h"
#include "tests/support/test_env.h"

namespace {

using namespace slidetest;
using Rgb = std::array<int, 3>;

vq_ptr<imageContainer> solid(int w, int h, Rgb c, int format = vq_fmtRGB24) {
    auto image = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(image->create(format, w, h, false));
    uint8_t* p = nullptr;
    int32_t step = 0;
    image->lockPixels(&p, &step);
    const int channels = format == vq_fmtRGB24 ? 3 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * channels; ++x) p[y * step + x] = static_cast<uint8_t>(c[x % channels]);
    image->unlockPixels();
    return image;
}

// A saver writing to a file of the test's scratch folder.
struct ScnFile {
    std::string path;
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_leica_saver> saver;
    ScnFile(const std::string& dir, const std::string& name) : path(dir + "/" + name) {
        EXPECT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
        saver = vq_ptr<vq_leica_saver>(new vq_leica_saver(stream.get()));
    }
    // The checker's report; the first directory's description in *xml.
    std::string check(std::string* xml = nullptr) {
        stream->flush();
        std::string out;
        const int rc = vqtest::runCommand(
            "/usr/bin/python3 '" VQ_SCN_CHECK "' '" + path + "' '" + path + ".xml' 2>&1", &out);
        EXPECT_EQ(rc, 0) << out;
        if (xml != nullptr) *xml = vqtest::readFile(path + ".xml");
        return out;
    }
};

bool has(const std::string& report, const std::string& text) { return report.find(text) != std::string::npos; }

// The mean colour of tile k of page i in the checker's report.
Rgb tileMean(const std::string& report, int page, int k, std::string* size = nullptr) {
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word, s;
        int p = -1, n = -1;
        Rgb m{-1, -1, -1};
        if (l >> word && word == "tile" && l >> p >> n >> s >> m[0] >> m[1] >> m[2] && p == page && n == k) {
            if (size != nullptr) *size = s;
            return m;
        }
    }
    return {-1, -1, -1};
}

bool near(Rgb a, Rgb b, int tolerance = 6) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    return true;
}

// Colours of the test pyramid: each tile of the second-image source level
// its own, every other level one colour.
Rgb sourceColour(int x, int y) { return {40 + 60 * x, 40 + 120 * y, 160}; }
Rgb levelColour(int level) { return {20 * level + 30, 200 - 30 * level, 90}; }

// Hands every tile of a level to the saver, edge tiles cropped to the level.
void feedLevel(vq_leica_saver& s, int level, IntPair size, int tile, bool source) {
    for (int y = 0; y * tile < size.second; ++y)
        for (int x = 0; x * tile < size.first; ++x) {
            const int w = std::min(tile, size.first - x * tile), h = std::min(tile, size.second - y * tile);
            auto c = solid(w, h, source ? sourceColour(x, y) : levelColour(level));
            ASSERT_TRUE(s.addTile(x, y, level, c.get())) << level << " " << x << "," << y;
        }
}

// The golden template as a pattern: CR LF after every line, identifiers,
// dates and the collection number by their form.
std::regex goldenPattern() {
    const std::string text = vqtest::readFile(VQ_SCN_GOLDEN);
    std::string pattern;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::string escaped;
        for (char c : line) {
            if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
            escaped += c;
        }
        auto replace = [&](const std::string& what, const std::string& with) {
            for (size_t at; (at = escaped.find(what)) != std::string::npos;) escaped.replace(at, what.size(), with);
        };
        replace("\\{UUID\\}", "urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
        replace("\\{DATE\\}", "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.0Z");
        replace("\\{COLLECTION\\}", "[0-9]{16}");
        pattern += escaped + "\r\n";
    }
    return std::regex(pattern);
}

std::vector<std::string> uuidsOf(const std::string& xml) {
    static const std::regex uuid("urn:uuid:([0-9a-f-]{36})");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), uuid); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// A pixel of a tile read back through our own SCN reader.
Rgb readBack(vq_tileloader_base* loader, int x, int y, int level, int image, int px, int py) {
    auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (!loader->loadTile(x, y, level, image, tile.get(), vq_fmtRGB24)) return {-1, -1, -1};
    uint8_t* p = nullptr;
    int32_t step = 0;
    tile->lockPixels(&p, &step);
    const Rgb c{p[py * step + 3 * px], p[py * step + 3 * px + 1], p[py * step + 3 * px + 2]};
    tile->unlockPixels();
    return c;
}

const char* const kDescription = "Scan \"A\" <1> & 'b'\nend";

TEST(ScnWriter, WholeFileWithEncoderThreads) {
    EncoderThreads threads(true, 3);
    const std::string dir = vqtest::scratchDir("scn_whole");
    ScnFile f(dir, "slide.scn");
    vq_leica_saver& s = *f.saver;
    s.setSubsampling(4);
    s.setColourSpace(3);
    s.setScanInfo(0.0, 0.5);
    s.setDescription(kDescription);
    const std::vector<IntPair> sizes{{3000, 2000}, {1500, 1000}, {750, 500}, {375, 250}};
    s.setBaseLevel(sizes[0], 3, 80, nullptr);
    s.addLevel(2, sizes[1], 80, nullptr);
    ASSERT_TRUE(s.setThumbnail(2, sizes[1], IntPair(3, 2), 75));
    s.addLevel(1, sizes[2], 80, nullptr);
    s.addLevel(0, sizes[3], 80, nullptr);
    // Smallest level first, so directories are placed out of chain order.
    for (int level = 0; level <= 3; ++level) feedLevel(s, level, sizes[3 - level], 512, level == 2);
    ASSERT_TRUE(s.finish()) << s.getFailure();
    EXPECT_GE(s.threadsStarted(), 1);

    std::string xml;
    const std::string report = f.check(&xml);
    EXPECT_TRUE(has(report, "file scn 1 bigtiff 1 byteorder < pages 7")) << report;
    // Second image, largest first, then the main image from the base down.
    const char* pages[] = {"page 0 size 1500x1000", "page 1 size 750x500", "page 2 size 375x250",
                           "page 3 size 3000x2000", "page 4 size 1500x1000", "page 5 size 750x500",
                           "page 6 size 375x250"};
    const int tiles[] = {6, 2, 1, 24, 6, 2, 1};
    for (int i = 0; i < 7; ++i) {
        const std::string line = std::string(pages[i]) +
                                  " tile 512x512 compression 7 photometric 6 samples 3 subsampling 2,2 tables 0 "
                                  "subfile 0 tiles " +
                                  std::to_string(tiles[i]) + " placed " + std::to_string(tiles[i]);
        EXPECT_TRUE(has(report, line)) << line << "\n" << report;
        for (int k = 0; k < tiles[i]; ++k) {
            std::string size;
            tileMean(report, i, k, &size);
            EXPECT_EQ(size, "512x512") << i << " " << k;
        }
    }
    // The second image's largest directory holds the source level's pixels.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            if (x == 2 || y == 1) continue; // edge tiles: their padding shares the mean
            EXPECT_TRUE(near(tileMean(report, 0, y * 3 + x), sourceColour(x, y))) << x << "," << y << "\n" << report;
            EXPECT_TRUE(near(tileMean(report, 4, y * 3 + x), sourceColour(x, y))) << x << "," << y;
        }
    EXPECT_TRUE(near(tileMean(report, 3, 0), levelColour(3)));
    // tifffile's own SCN reading finds both images and their directories.
    EXPECT_TRUE(has(report, "series 0 image_0001 levels 1500x1000@0 750x500@1 375x250@2")) << report;
    EXPECT_TRUE(has(report, "series 1 image_0001 levels 3000x2000@3 1500x1000@4 750x500@5 375x250@6")) << report;

    // The description: golden template, xmllint, TinyXML.
    EXPECT_TRUE(std::regex_match(xml, goldenPattern())) << xml;
    const auto uuids = uuidsOf(xml);
    EXPECT_EQ(uuids.size(), 4u);
    EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(), 4u);
    const std::string xmllint = vqtest::requireTool("xmllint");
    std::string lint;
    EXPECT_EQ(vqtest::runCommand(xmllint + " --noout '" + f.path + ".xml' 2>&1", &lint), 0) << lint;
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
    const TiXmlElement* metadata =
        doc.RootElement()->FirstChildElement("collection")->FirstChildElement("metadata");
    ASSERT_NE(metadata, nullptr);
    EXPECT_STREQ(metadata->Attribute("value"), kDescription);

    // Our own SCN reader: two images with their levels and pixels.
    vq_ptr<vq_stream> in;
    ASSERT_EQ(openReadStream(f.path.c_str(), in.put()), 0);
    vq_ptr<vq_tileloader_base> loader;
    ASSERT_TRUE(createSVSRawTileLoader(in.get(), loader.put()));
    ASSERT_EQ(loader->getImageCount(), 2);
    EXPECT_EQ(loader->getLevelSizes(0), std::vector<IntPair>(sizes.begin() + 1, sizes.end()));
    EXPECT_EQ(loader->getLevelSizes(1), sizes);
    EXPECT_EQ(loader->getMagnification(1), 5);
    // The second image's halved level: each pixel from the source tile under it.
    const std::vector<std::pair<IntPair, IntPair>> probes{{{100, 100}, {0, 0}}, {{400, 100}, {1, 0}},
                                                          {{700, 400}, {2, 1}}};
    for (const auto& [at, source] : probes) {
        const Rgb got = readBack(loader.get(), at.first / 512, at.second / 512, 1, 0, at.first % 512,
                                 at.second % 512);
        EXPECT_TRUE(near(got, sourceColour(source.first, source.second), 8))
            << at.first << "," << at.second << ": " << got[0] << " " << got[1] << " " << got[2];
    }
    EXPECT_TRUE(near(readBack(loader.get(), 5, 3, 0, 1, 10, 10), levelColour(3), 8));
}

TEST(ScnWriter, RefusalsEdgeTilesFirstWriteAndRawTiles) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_tiles");
    ScnFile f(dir, "tiles.scn");
    vq_leica_saver& s = *f.saver;
    s.setSubsampling(1);
    s.setBaseLevel(IntPair(1000, 700), 1, 85, nullptr);
    s.addLevel(0, IntPair(500, 350), 85, nullptr);
    // A second image that fits in one tile: one directory, level 0.
    ASSERT_TRUE(s.setThumbnail(0, IntPair(500, 350), IntPair(1, 1), 75));

    EXPECT_TRUE(s.addTile(0, 0, 7, solid(512, 512, {1, 2, 3}).get())); // undeclared level: dropped
    EXPECT_FALSE(s.addTile(0, 0, 1, nullptr));
    EXPECT_FALSE(s.addTile(0, 0, 1, solid(512, 512, {9, 9, 9}, vq_fmtGray8).get()));
    EXPECT_FALSE(s.addTile(0, 0, 1, solid(600, 512, {9, 9, 9}).get()));
    // The 488 x 188 edge tile is stored at the full tile size; the second
    // tile of the same position is not stored.
    EXPECT_TRUE(s.addTile(1, 1, 1, solid(488, 188, {220, 40, 40}).get()));
    EXPECT_TRUE(s.addTile(1, 1, 1, solid(488, 188, {40, 220, 40}).get()));
    // Raw tiles: stored byte for byte; other compressions and sizes, label,
    // macro and undeclared levels refused.
    const Bytes jpeg = jpegOf(solid(512, 512, {30, 60, 200}).get(), 70);
    EXPECT_TRUE(s.addRawTile(0, 0, 1, raw(jpeg, IntPair(512, 512), 7).get()));
    EXPECT_FALSE(s.addRawTile(1, 0, 1, raw(jpeg, IntPair(512, 512), 1).get()));
    EXPECT_FALSE(s.addRawTile(0, 0, -2, raw(jpeg, IntPair(512, 512), 7).get()));
    EXPECT_FALSE(s.addRawTile(0, 0, -3, raw(jpeg, IntPair(512, 512), 7).get()));
    EXPECT_FALSE(s.addRawTile(0, 0, 5, raw(jpeg, IntPair(512, 512), 7).get()));
    EXPECT_FALSE(s.addRawTile(0, 0, 1, nullptr));
    EXPECT_FALSE(s.addRawTile(1, 0, 1, raw(jpegOf(solid(240, 240, {9, 9, 9}).get(), 70), IntPair(240, 240), 7).get()));
    // The source level's only tile completes the second image.
    EXPECT_TRUE(s.addTile(0, 0, 0, solid(500, 350, {100, 150, 200}).get()));
    ASSERT_TRUE(s.finish()) << s.getFailure();
    // With multi-threading off every tile was encoded on this thread.
    EXPECT_EQ(s.threadsStarted(), 0);

    std::string xml;
    const std::string report = f.check(&xml);
    EXPECT_TRUE(has(report, "pages 3")) << report;
    EXPECT_TRUE(has(report, "page 0 size 500x350 tile 512x512 compression 7 photometric 6 samples 3 subsampling 1,1 "
                            "tables 0 subfile 0 tiles 1 placed 1"))
        << report;
    EXPECT_TRUE(has(report, "page 1 size 1000x700 tile 512x512 compression 7 photometric 6 samples 3 subsampling "
                            "1,1 tables 0 subfile 0 tiles 4 placed 2"))
        << report;
    EXPECT_TRUE(has(report, "series 0 image_0001 levels 500x350@0")) << report;
    EXPECT_TRUE(has(report, "series 1 image_0001 levels 1000x700@1 500x350@2")) << report;
    std::string size;
    // Mean over the full tile: the 488 x 188 red repeated over the rest of
    // the tile, in the main image and in the second image's only tile.
    const Rgb edge = tileMean(report, 1, 3, &size);
    EXPECT_EQ(size, "512x512");
    EXPECT_TRUE(near(edge, {220, 40, 40}, 4)) << edge[0] << " " << edge[1] << " " << edge[2];
    EXPECT_TRUE(near(tileMean(report, 0, 0), {100, 150, 200}, 4));
    const std::string file = vqtest::readFile(f.path);
    EXPECT_NE(file.find(std::string(jpeg.begin(), jpeg.end())), std::string::npos);
    EXPECT_EQ(xml.find("<metadata"), std::string::npos);
}

// Every directory's tile grid counts a last column or row of one pixel, and
// an edge that ends on a tile boundary adds none: each page, of the main and
// the second image, has the tiles worked out from its size, all placed, and
// every tile holds what belongs there. A fed tile shows its own colour over
// the share of the tile it covers, and past the page's picture its last
// column and row repeated; a tile of a halved page the mean of the four
// tiles it is made of. A level 129 pixels high or wide halves into one row or
// column of tiles less: the half of its one-pixel last row or column falls
// past the smaller level's grid and is left out, and the second image still
// gets its smaller levels.
TEST(ScnWriter, TileGridsCountEveryPartialColumnAndRow) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_grids");
    constexpr int t = 64;
    auto colour = [](int level, int x, int y) { return Rgb{40 + 50 * x, 30 + 40 * y, 60 + 120 * level}; };
    struct Page {
        IntPair size;
        int tiles;
        int level; // the fed level it holds, or -1: the previous page halved
    };
    struct Case {
        const char* name;
        IntPair base, smaller; // levels 1 and 0; the base is the second image's source
        std::vector<Page> pages; // second image largest first, then the main image from the base down
    };
    const Case cases[] = {
        {"wide.scn", {193, 129}, {96, 64},
         {{{193, 129}, 12, 1}, {{96, 64}, 2, -1}, {{48, 32}, 1, -1}, {{193, 129}, 12, 1}, {{96, 64}, 2, 0}}},
        {"narrow.scn", {129, 256}, {64, 128},
         {{{129, 256}, 12, 1}, {{64, 128}, 2, -1}, {{32, 64}, 1, -1}, {{129, 256}, 12, 1}, {{64, 128}, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScnFile f(dir, c.name);
        vq_leica_saver& s = *f.saver;
        s.setTileSize(t);
        s.setSubsampling(1);
        s.setBaseLevel(c.base, 1, 90, nullptr);
        s.addLevel(0, c.smaller, 90, nullptr);
        const IntPair grid((c.base.first + t - 1) / t, (c.base.second + t - 1) / t);
        ASSERT_TRUE(s.setThumbnail(1, c.base, grid, 90));
        // Tiles past the base's grid are taken and left out, before any
        // tile of the grid came: they take no tile's place.
        EXPECT_TRUE(s.addTile(grid.first, 0, 1, solid(t, t, {250, 250, 0}).get()));
        EXPECT_TRUE(s.addTile(0, grid.second, 1, solid(t, t, {250, 250, 0}).get()));
        for (int level = 0; level <= 1; ++level) {
            const IntPair size = level == 1 ? c.base : c.smaller;
            for (int y = 0; y * t < size.second; ++y)
                for (int x = 0; x * t < size.first; ++x) {
                    auto tile = solid(std::min(t, size.first - x * t), std::min(t, size.second - y * t),
                                      colour(level, x, y));
                    ASSERT_TRUE(s.addTile(x, y, level, tile.get())) << level << " " << x << "," << y;
                }
        }
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string report = f.check();
        EXPECT_TRUE(has(report, "pages " + std::to_string(c.pages.size()) + "\n")) << report;
        // Every page pixel by pixel over its whole tiles: a fed page its
        // tiles' colours, a halved page the mean of each 2 x 2 block of the
        // previous page; past the page's own size its last column and row
        // repeated.
        std::vector<std::array<double, 3>> previous;
        int previousWidth = 0;
        for (size_t i = 0; i < c.pages.size(); ++i) {
            const Page& p = c.pages[i];
            const std::string line = "page " + std::to_string(i) + " size " + std::to_string(p.size.first) + "x" +
                                     std::to_string(p.size.second) + " tile 64x64 compression 7 photometric 6 "
                                     "samples 3 subsampling 1,1 tables 0 subfile 0 tiles " +
                                     std::to_string(p.tiles) + " placed " + std::to_string(p.tiles) + "\n";
            EXPECT_TRUE(has(report, line)) << line << report;
            const int across = (p.size.first + t - 1) / t, down = (p.size.second + t - 1) / t;
            const int width = across * t;
            std::vector<std::array<double, 3>> pixels(size_t(width) * down * t);
            for (int y = 0; y < p.size.second; ++y)
                for (int x = 0; x < p.size.first; ++x) {
                    auto& px = pixels[size_t(y) * width + x];
                    for (int ch = 0; ch < 3; ++ch) {
                        if (p.level >= 0) {
                            px[ch] = colour(p.level, x / t, y / t)[ch];
                        } else {
                            px[ch] = 0;
                            for (int d = 0; d < 4; ++d)
                                px[ch] += previous[size_t(2 * y + d / 2) * previousWidth + 2 * x + d % 2][ch] / 4;
                        }
                    }
                }
            for (int y = 0; y < down * t; ++y)
                for (int x = 0; x < width; ++x)
                    if (x >= p.size.first || y >= p.size.second)
                        pixels[size_t(y) * width + x] =
                            pixels[size_t(std::min(y, p.size.second - 1)) * width + std::min(x, p.size.first - 1)];
            for (int k = 0; k < across * down; ++k) {
                std::array<double, 3> want{0, 0, 0};
                for (int y = 0; y < t; ++y)
                    for (int x = 0; x < t; ++x)
                        for (int ch = 0; ch < 3; ++ch)
                            want[ch] += pixels[size_t(k / across * t + y) * width + k % across * t + x][ch] / (t * t);
                std::string size;
                const Rgb got = tileMean(report, int(i), k, &size);
                EXPECT_EQ(size, "64x64") << i << " " << k;
                EXPECT_TRUE(near(got, {int(want[0] + 0.5), int(want[1] + 0.5), int(want[2] + 0.5)}, 4))
                    << "page " << i << " tile " << k << ": " << got[0] << " " << got[1] << " " << got[2] << " want "
                    << want[0] << " " << want[1] << " " << want[2];
            }
            previous = std::move(pixels);
            previousWidth = width;
        }
    }
}

// A tile handed to the second image's handler narrower than the tile size
// is stored at the full tile, its last column repeated, like every other
// edge tile, and the second run's own tile for that place is not stored
// over it.
TEST(ScnWriter, SecondImageHandlerPadsANarrowTile) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_handler");
    ScnFile f(dir, "handler.scn");
    vq_leica_saver& s = *f.saver;
    s.setSubsampling(1);
    s.setBaseLevel(IntPair(1000, 350), 0, 85, nullptr);
    ASSERT_TRUE(s.setThumbnail(0, IntPair(1000, 350), IntPair(2, 1), 75));
    EXPECT_TRUE(s.addTile(0, 0, 0, solid(512, 350, {100, 150, 200}).get()));
    vq_zoomoutput_base* h = nullptr;
    ASSERT_TRUE(createLeicaThumbnailHandler(&h, &s));
    auto handler = vq_ptr<vq_zoomoutput_base>::adopt(h);
    vq_ptr<vq_zoom_tile_base> tile;
    createZoomTile(&tile);
    ASSERT_NE(tile, nullptr);
    tile->setContainer(solid(488, 512, {220, 40, 40}).get());
    tile->setKey(vq_tileKey(1, 0, 1));
    EXPECT_TRUE(handler->saveTile(tile.get()));
    // The last source tile completes the second image.
    EXPECT_TRUE(s.addTile(1, 0, 0, solid(488, 350, {100, 150, 200}).get()));
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string report = f.check();
    std::string size;
    const Rgb m = tileMean(report, 0, 1, &size);
    EXPECT_EQ(size, "512x512") << report;
    EXPECT_TRUE(near(m, {220, 40, 40}, 4)) << m[0] << " " << m[1] << " " << m[2] << report;
}

TEST(ScnWriter, ChainEndsAtTheBaseWithoutSmallerLevels) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_single");
    ScnFile f(dir, "single.scn");
    f.saver->setBaseLevel(IntPair(400, 300), 0, 80, nullptr);
    ASSERT_TRUE(f.saver->setThumbnail(0, IntPair(400, 300), IntPair(1, 1), 75));
    EXPECT_TRUE(f.saver->addTile(0, 0, 0, solid(400, 300, {50, 50, 50}).get()));
    ASSERT_TRUE(f.saver->finish());
    // The base directory is the last: its next-directory offset is 0, read
    // straight from the file (BigTIFF: 8-byte count, 20-byte entries).
    const std::string report = f.check();
    EXPECT_TRUE(has(report, "pages 2")) << report;
    const std::string file = vqtest::readFile(f.path);
    auto u64 = [&](size_t at) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(file[at + i]);
        return v;
    };
    const uint64_t first = u64(8);
    const uint64_t second = u64(first + 8 + 20 * u64(first));
    ASSERT_GT(second, 0u);
    EXPECT_EQ(u64(second + 8 + 20 * u64(second)), 0u);
}

// A YCbCr file of 64-pixel tiles with the subsampling code: a base level 0
// of the size and the second image made from it.
void declareYCbCrBase(vq_leica_saver& s, int code, IntPair size, int quality) {
    s.setTileSize(64);
    s.setSubsampling(code);
    s.setColourSpace(3);
    s.setBaseLevel(size, 0, quality, nullptr);
    EXPECT_TRUE(s.setThumbnail(0, size, IntPair(size.first / 64, size.second / 64), quality));
}

// Tag 530 and the photometric tag say what the tiles are: for every code,
// every directory agrees with the sampling in its tiles' own frame headers,
// whether a tile came as RGB or as planes of another sampling.
TEST(ScnWriter, SubsamplingTagMatchesTheTilesForEveryCode) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_sampling");
    // Code 5, the library's own choice elsewhere, is 4:4:4 here.
    for (int code = 1; code <= 5; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        ScnFile f(dir, "code" + std::to_string(code) + ".scn");
        vq_leica_saver& s = *f.saver;
        declareYCbCrBase(s, code, IntPair(128, 64), 80);
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 64, {200, 40, 40}).get()));
        EXPECT_TRUE(s.addTileYCbCr(1, 0, 0, solid(64, 64, {80, 80, 80}, vq_fmtPlaneY).get(),
                                   solid(64, 64, {200, 200, 200}, vq_fmtPlaneCb).get(),
                                   solid(64, 64, {60, 60, 60}, vq_fmtPlaneCr).get(), 1));
        ASSERT_TRUE(s.finish()) << s.getFailure();
        f.check();
        const auto pages = samplingOf(f.path);
        EXPECT_TRUE(tagsMatchTheParts(pages));
        ASSERT_GE(pages.size(), 2u);
        for (const PageSampling& p : pages) {
            if (p.parts.empty()) continue;
            EXPECT_EQ(p.photometric, 6) << p.page;
            EXPECT_EQ(p.tag, subsamplingTag(code == 5 ? 1 : code)) << p.page;
            EXPECT_EQ(p.parts, std::vector<std::string>{subsamplingTag(code == 5 ? 1 : code)}) << p.page;
        }
        EXPECT_FALSE(pages[0].parts.empty());
    }
}

// The RGB colour space: every directory says RGB (photometric 2) with no
// sampling entry, whatever code was asked for, and the tiles, RGB or planes,
// decode to their colours in the level and in the second image.
TEST(ScnWriter, RgbColourSpaceTilesDecodeAsRgb) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_rgb");
    ScnFile f(dir, "rgb.scn");
    vq_leica_saver& s = *f.saver;
    s.setTileSize(64);
    s.setSubsampling(4);
    s.setColourSpace(4);
    s.setBaseLevel(IntPair(128, 64), 0, 90, nullptr);
    ASSERT_TRUE(s.setThumbnail(0, IntPair(128, 64), IntPair(2, 1), 90));
    const auto& c0 = kSaturated[0];
    EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 64, {c0[0], c0[1], c0[2]}).get()));
    const Planes p = planesOf(kSaturated[1], 64, 64, 4);
    EXPECT_TRUE(s.addTileYCbCr(1, 0, 0, p.y.get(), p.cb.get(), p.cr.get(), 4));
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string report = f.check();
    for (int page : {0, 2}) {
        EXPECT_TRUE(has(report, "page " + std::to_string(page) + " size 128x64 tile 64x64 compression 7 photometric 2 "
                                "samples 3 subsampling 0,0 tables 0 subfile 0 tiles 2 placed 2\n"))
            << page << "\n" << report;
        for (int k = 0; k < 2; ++k) {
            const auto& c = kSaturated[size_t(k)];
            EXPECT_TRUE(near(tileMean(report, page, k), {c[0], c[1], c[2]})) << page << " " << k << "\n" << report;
        }
    }
    for (const PageSampling& page : samplingOf(f.path)) {
        EXPECT_EQ(page.photometric, 2) << page.page;
        EXPECT_EQ(page.tag, "none") << page.page;
        EXPECT_EQ(page.parts, std::vector<std::string>{"1,1"}) << page.page;
    }
}

// Tiles given as Y, Cb and Cr planes keep their colours at every plane
// sampling, in the pyramid level that stores them and in the second image
// made from them: every tile decoded by djpeg is compared with the source
// colour per channel.
TEST(ScnWriter, PlaneTilesKeepTheirColours) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_plane_colours");
    for (int code : {1, 4}) {
        SCOPED_TRACE("file code " + std::to_string(code));
        ScnFile f(dir, "planes" + std::to_string(code) + ".scn");
        vq_leica_saver& s = *f.saver;
        declareYCbCrBase(s, code, IntPair(128, 128), 90);
        for (int k = 0; k < 4; ++k) {
            const Planes p = planesOf(kSaturated[size_t(k)], 64, 64, k + 1);
            EXPECT_TRUE(s.addTileYCbCr(k % 2, k / 2, 0, p.y.get(), p.cb.get(), p.cr.get(), k + 1)) << k;
        }
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string report = f.check();
        // The base level's four tiles, then the second image's full level.
        int checked = 0;
        for (int page = 0; page < 4; ++page) {
            if (!has(report, "page " + std::to_string(page) + " size 128x128")) continue;
            for (int k = 0; k < 4; ++k) {
                const auto& c = kSaturated[size_t(k)];
                EXPECT_TRUE(near(tileMean(report, page, k), {c[0], c[1], c[2]})) << page << " " << k << "\n" << report;
                ++checked;
            }
        }
        EXPECT_EQ(checked, 8) << report;
    }
}

// The second image's tiles, given as Y, Cb and Cr planes that hold another
// colour beyond the level's picture, are turned into RGB from the picture
// alone: every tile of its 100 x 90 level, decoded by djpeg, has the
// picture's colour, its edge repeated beyond it (the margin's chroma,
// upsampled into the last column and row and repeated over the rest of the
// tile, put the edge tiles' means up to 49 off).
TEST(ScnWriter, SecondImageOfTilesInPlanesShowsThePictureAlone) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_planes_margin");
    ScnFile f(dir, "margin.scn");
    vq_leica_saver& s = *f.saver;
    const int w = 100, h = 90, t = 64;
    s.setTileSize(t);
    s.setSubsampling(4);
    s.setColourSpace(3);
    s.setBaseLevel(IntPair(w, h), 0, 95, nullptr);
    ASSERT_TRUE(s.setThumbnail(0, IntPair(w, h), IntPair(2, 2), 95));
    const auto& c = kSaturated[0];
    for (int k = 0; k < 4; ++k) {
        const int tx = k % 2, ty = k / 2;
        const Planes p =
            planesWithMargin(c, kSaturated[1], t, t, IntPair(std::min(t, w - tx * t), std::min(t, h - ty * t)), 4);
        EXPECT_TRUE(s.addTileYCbCr(tx, ty, 0, p.y.get(), p.cb.get(), p.cr.get(), 4)) << k;
    }
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string report = f.check();
    ASSERT_TRUE(has(report, "page 0 size 100x90")) << report;
    for (int k = 0; k < 4; ++k) {
        const Rgb m = tileMean(report, 0, k);
        EXPECT_TRUE(near(m, {c[0], c[1], c[2]}, 4)) << k << ": " << m[0] << " " << m[1] << " " << m[2];
    }
}

TEST(ScnWriter, FinishFailsWithoutOrWithAnIncompleteSecondImage) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_incomplete");
    {
        ScnFile f(dir, "none.scn");
        f.saver->setBaseLevel(IntPair(400, 300), 0, 80, nullptr);
        EXPECT_TRUE(f.saver->addTile(0, 0, 0, solid(400, 300, {50, 50, 50}).get()));
        EXPECT_FALSE(f.saver->finish());
        EXPECT_EQ(f.saver->getFailure(), "no second image was declared");
    }
    // With the second image short of tiles the file keeps what arrived,
    // without a description; given no tile at all it still has its header
    // and every directory, in chain order, with no tile placed.
    struct Case {
        const char* name;
        bool tile;
        const char* failure;
    };
    const Case cases[] = {{"notile.scn", false, "the second image is incomplete: 2 tiles of level 0 are missing"},
                          {"incomplete.scn", true, "the second image is incomplete: 1 tiles of level 0 are missing"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScnFile f(dir, c.name);
        vq_leica_saver& s = *f.saver;
        s.setBaseLevel(IntPair(2000, 1000), 1, 80, nullptr);
        s.addLevel(0, IntPair(1000, 500), 80, nullptr);
        ASSERT_TRUE(s.setThumbnail(0, IntPair(1000, 500), IntPair(2, 1), 75));
        if (c.tile) {
            EXPECT_TRUE(s.addTile(0, 0, 0, solid(512, 500, {80, 80, 80}).get()));
        }
        EXPECT_FALSE(s.finish());
        EXPECT_EQ(s.getFailure(), c.failure);
        std::string xml;
        const std::string report = f.check(&xml);
        EXPECT_TRUE(has(report, "file scn 0 bigtiff 1 byteorder < pages 4\n")) << report;
        const char* sizes[] = {"1000x500", "500x250", "2000x1000", "1000x500"};
        const int tiles[] = {2, 1, 8, 2};
        for (int i = 0; i < 4; ++i) {
            const int placed = c.tile && i == 3 ? 1 : 0;
            const std::string line = "page " + std::to_string(i) + " size " + sizes[i] +
                                     " tile 512x512 compression 7 photometric 6 samples 3 subsampling 1,1 tables 0 "
                                     "subfile 0 tiles " + std::to_string(tiles[i]) + " placed " +
                                     std::to_string(placed) + "\n";
            EXPECT_TRUE(has(report, line)) << line << report;
        }
        EXPECT_EQ(has(report, "tile 3 0 512x512 "), c.tile) << report;
        EXPECT_TRUE(xml.empty()) << xml;
    }
}

TEST(ScnWriter, TileSizeSetterAndSecondImageFromPlanesAndRawTiles) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("scn_tile256");
    ScnFile f(dir, "tile256.scn");
    vq_leica_saver& s = *f.saver;
    // Edges that are multiples of 16 and fit a SHORT are taken; any other
    // leaves the edge as it was.
    for (const auto& [edge, kept] : {std::pair{16, 16}, std::pair{0, 16}, std::pair{-16, 16}, std::pair{65520, 65520},
                                     std::pair{65536, 65520}, std::pair{65521, 65520}, std::pair{8, 65520},
                                     std::pair{256, 256}, std::pair{100, 256}}) {
        s.setTileSize(edge);
        EXPECT_EQ(s.getTileSize(), kept) << edge;
    }
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(1500, 1000), 0, 80, nullptr);
    ASSERT_TRUE(s.setThumbnail(0, IntPair(1500, 1000), IntPair(6, 4), 75));
    // The source level arrives as RGB tiles, as planes and as raw JPEG tiles.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const int w = std::min(256, 1500 - 256 * x), h = std::min(256, 1000 - 256 * y);
            auto rgb = solid(w, h, sourceColour(x % 3, y % 2));
            const int form = (x + y) % 3;
            if (form == 0) {
                ASSERT_TRUE(s.addTile(x, y, 0, rgb.get()));
            } else if (form == 1) {
                // Full-resolution planes of the colour (JFIF equations).
                const Rgb c = sourceColour(x % 3, y % 2);
                const int yv = int(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2] + 0.5);
                const int cbv = int(128 - 0.168736 * c[0] - 0.331264 * c[1] + 0.5 * c[2] + 0.5);
                const int crv = int(128 + 0.5 * c[0] - 0.418688 * c[1] - 0.081312 * c[2] + 0.5);
                auto yp = solid(w, h, {yv, yv, yv}, vq_fmtPlaneY);
                auto cb = solid(w, h, {cbv, cbv, cbv}, vq_fmtPlaneCb);
                auto cr = solid(w, h, {crv, crv, crv}, vq_fmtPlaneCr);
                ASSERT_TRUE(s.addTileYCbCr(x, y, 0, yp.get(), cb.get(), cr.get(), 1));
            } else {
                auto full = solid(256, 256, sourceColour(x % 3, y % 2));
                ASSERT_TRUE(s.addRawTile(x, y, 0, raw(jpegOf(full.get(), 90), IntPair(256, 256), 7).get()));
            }
        }
    ASSERT_TRUE(s.finish()) << s.getFailure();
    std::string xml;
    const std::string report = f.check(&xml);
    EXPECT_TRUE(has(report, "pages 5")) << report;
    const char* pages[] = {"page 0 size 1500x1000 tile 256x256", "page 1 size 750x500 tile 256x256",
                           "page 2 size 375x250 tile 256x256", "page 3 size 187x125 tile 256x256",
                           "page 4 size 1500x1000 tile 256x256"};
    const int tiles[] = {24, 6, 2, 1, 24};
    for (int i = 0; i < 5; ++i) {
        const std::string line = std::string(pages[i]) + " compression 7 photometric 6 samples 3 subsampling 2,2 "
                                 "tables 0 subfile 0 tiles " + std::to_string(tiles[i]) + " placed " +
                                 std::to_string(tiles[i]);
        EXPECT_TRUE(has(report, line)) << line << "\n" << report;
    }
    // Every form reached the second image with its pixels.
    for (int k : {0, 1, 2, 6, 7, 8})
        EXPECT_TRUE(near(tileMean(report, 0, k), sourceColour((k % 6) % 3, (k / 6) % 2), 8)) << k << "\n" << report;
    EXPECT_TRUE(has(xml, "r=\"               3\" ifd=\"               3\"/>")) << xml;
}

TEST(ScnOutput, DriverRunThroughTheAdapterWritesAReadableSlide) {
    vq_zoomoutput_base* made = nullptr;
    ASSERT_TRUE(createLeicaOutput(&made));
    auto out = vq_ptr<vq_zoomoutput_base>::adopt(made);
    EXPECT_EQ(out->refCount(), 1);
    EXPECT_FALSE(createLeicaOutput(nullptr));
    auto* leica = dynamic_cast<vq_zoomoutput_leica*>(out.get());
    ASSERT_NE(leica, nullptr);
    EXPECT_EQ(leica->fileName("/a/slide.SCN"), "/a/slide.SCN");
    EXPECT_EQ(leica->fileName("/a/slide"), "/a/slide.scn");
    EXPECT_EQ(leica->fileName(".scn"), ".scn.scn");
    EXPECT_EQ(leica->fileName("/a/slide.svs"), "/a/slide.svs.scn");
    // JPEG tiles: it answers as an SVS output with JPEG tiles.
    EXPECT_EQ(out->getOutputOption(), 1);
    EXPECT_TRUE(out->acceptsRawTiles());

    {
        // The SCN saver's reason for a failed finish reaches the errors.
        EncoderThreads single(false, 0);
        const std::string dir = vqtest::scratchDir("scn_output_empty");
        ASSERT_TRUE(createLeicaOutput(&made));
        auto empty = vq_ptr<vq_zoomoutput_base>::adopt(made);
        ASSERT_TRUE(empty->setOutputPath(dir + "/empty", ".jpg"));
        auto base = vq_ptr<vq_zoom_layer>::adopt(vq_zoom_layer::create());
        base->setTileSize(IntPair(256, 256));
        base->setImageSize(IntPair(700, 500));
        ASSERT_TRUE(base->createPyramid(true));
        empty->setBaseLayer(base.get());
        EXPECT_FALSE(empty->finish());
        EXPECT_EQ(empty->getErrors(), "The slide file " + dir + "/empty.scn could not be completed: the second "
                                      "image is incomplete: 6 tiles of level " + std::to_string(base->getLevel()) +
                                      " are missing\n");
    }

    for (const bool threaded : {false, true}) {
        SCOPED_TRACE(threaded ? "encoder threads" : "one thread");
        EncoderThreads threads(threaded, threaded ? 3 : 0);
        const std::string dir = vqtest::scratchDir(threaded ? "scn_output_threads" : "scn_output");
        const std::string ppm = outtest::writeSmoothPpm(dir, 700, 500);
        if (threaded) {
            ASSERT_TRUE(createLeicaOutput(&made));
            out = vq_ptr<vq_zoomoutput_base>::adopt(made);
        }
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setQuality(90);
        driver->setMaxQuality(90);
        driver->setPreferredTileSize(256);
        driver->setStrictRawSize(true);
        driver->setOutput(out.get());
        ASSERT_TRUE(outtest::convertPpm(driver.get(), ppm, dir + "/slide"));
        EXPECT_FALSE(out->hasFailed()) << out->getErrors();
        // Reporting JPEG SVS tiles, the output gets full-size edge tiles.
        EXPECT_FALSE(driver->getCropEdgeTiles());

        std::string report;
        ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_SCN_CHECK "' '" + dir + "/slide.scn' '" + dir +
                                         "/slide.xml' 2>&1",
                                     &report),
                  0)
            << report;
        EXPECT_TRUE(has(report, "file scn 1 bigtiff 1 byteorder < pages 6")) << report;
        // The thumbnail level the SVS output chooses (the base level here)
        // becomes the second image, with its own halved levels.
        const char* sizes[] = {"700x500", "350x250", "175x125"};
        const int tiles[] = {6, 2, 1};
        for (int i = 0; i < 6; ++i) {
            const std::string line = "page " + std::to_string(i) + " size " + sizes[i % 3] +
                                     " tile 256x256 compression 7 photometric 6 samples 3 subsampling 2,2 tables 0 "
                                     "subfile 0 tiles " + std::to_string(tiles[i % 3]) + " placed " +
                                     std::to_string(tiles[i % 3]);
            EXPECT_TRUE(has(report, line)) << line << "\n" << report;
        }
        EXPECT_TRUE(has(report, "series 0 image_0001 levels 700x500@0 350x250@1 175x125@2")) << report;
        EXPECT_TRUE(has(report, "series 1 image_0001 levels 700x500@3 350x250@4 175x125@5")) << report;
        // The first tile of both full-size directories shows the source.
        Rgb want;
        for (int c = 0; c < 3; ++c) want[c] = static_cast<int>(outtest::smoothMean(0, 0, 256, 256, c) + 0.5);
        for (const int page : {0, 3}) {
            std::string size;
            EXPECT_TRUE(near(tileMean(report, page, 0, &size), want, 3)) << page << "\n" << report;
            EXPECT_EQ(size, "256x256");
        }
    }
}

TEST(ScnDescription, NanometresCollectionNumbersAndIdentifiers) {
    EncoderThreads single(false, 0);
    std::vector<std::string> documents;
    for (int i = 0; i < 2; ++i) {
        vq_stream* m = nullptr;
        ASSERT_EQ(createMemoryWriteStream(0, &m), 0);
        auto stream = vq_ptr<vq_stream>::adopt(m);
        vq_leica_saver s(stream.get());
        // Control characters XML cannot hold are left out; tabs survive.
        s.setDescription("a\x01" "b\tc");
        s.setBaseLevel(IntPair(40000, 30000), 7, 80, nullptr);
        ASSERT_TRUE(s.setThumbnail(4, IntPair(2500, 1875), IntPair(5, 4), 75));
        // A tile of an undeclared level starts the file without storing anything.
        EXPECT_TRUE(s.addTile(0, 0, 99, solid(16, 16, {0, 0, 0}).get()));
        documents.push_back(s.buildScnDescription());
        s.abort();
    }
    static const std::regex collection("imagecollection_([0-9]{16})\"");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_search(documents[0], a, collection));
    ASSERT_TRUE(std::regex_search(documents[1], b, collection));
    EXPECT_EQ(std::stoll(b[1]), std::stoll(a[1]) + 1);
    // 40000 pixels at 0.5 microns: 20000000 nm after eight spaces.
    EXPECT_TRUE(has(documents[0], "sizeX=\"        20000000\" sizeY=\"        15000000\" uuid=")) << documents[0];
    EXPECT_TRUE(has(documents[0], "<objective>1.250000</objective>")) << documents[0];
    EXPECT_TRUE(has(documents[0], "<objective>20.000000</objective>")) << documents[0];
    EXPECT_TRUE(has(documents[0], "<metadata name=\"description\" value=\"ab&#9;c\"/>\r\n")) << documents[0];
    std::set<std::string> all;
    for (const auto& d : documents)
        for (const auto& u : uuidsOf(d)) {
            EXPECT_TRUE(std::regex_match(u, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                << u;
            all.insert(u);
        }
    EXPECT_EQ(all.size(), 8u);
}

// The scan's magnification and pixel size set the description's lengths (in
// nanometres) and the objectives of both images; a magnification not above 0
// is taken as 5 at 1 micron per pixel, a pixel size not above 0 as 5 microns
// over the magnification. The output hands its scan information to the
// saver whether it came before or after the file was opened.
TEST(ScnDescription, ScanInfoGivesLengthsAndObjectives) {
    EncoderThreads single(false, 0);
    struct Case {
        double magnification, micronsPerPixel;
        const char *sizeX, *sizeY, *second, *main;
    };
    // A 40000 x 30000 base with a 2500 x 1875 second image: its objective is
    // a 16th of the magnification.
    const Case cases[] = {
        {20, 0.5, "        20000000", "        15000000", "1.250000", "20.000000"},
        {40, 0.25, "        10000000", "         7500000", "2.500000", "40.000000"},
        {40, 0, "         5000000", "         3750000", "2.500000", "40.000000"},
        {8, -1, "        25000000", "        18750000", "0.500000", "8.000000"},
        {0, 0.25, "        40000000", "        30000000", "0.312500", "5.000000"},
        {-2, 0, "        40000000", "        30000000", "0.312500", "5.000000"},
    };
    const std::string dir = vqtest::scratchDir("scn_scan_info");
    struct Exposed : vq_zoomoutput_leica {
        vq_leica_saver* saver() { return dynamic_cast<vq_leica_saver*>(saver_.get()); }
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool beforeOpen : {false, true}) {
            SCOPED_TRACE(std::to_string(c.magnification) + " x, " + std::to_string(c.micronsPerPixel) + " um, " +
                         (beforeOpen ? "given before the file was opened" : "given after"));
            vq_ptr<Exposed> out(new Exposed);
            if (beforeOpen) out->setScanInfo(c.magnification, c.micronsPerPixel);
            ASSERT_TRUE(out->setOutputPath(dir + "/scan" + std::to_string(n++), ""));
            if (!beforeOpen) out->setScanInfo(c.magnification, c.micronsPerPixel);
            vq_leica_saver* s = out->saver();
            ASSERT_NE(s, nullptr);
            s->setBaseLevel(IntPair(40000, 30000), 7, 80, nullptr);
            ASSERT_TRUE(s->setThumbnail(4, IntPair(2500, 1875), IntPair(5, 4), 75));
            const std::string xml = s->buildScnDescription();
            const std::string size = std::string("sizeX=\"") + c.sizeX + "\" sizeY=\"" + c.sizeY + "\"";
            EXPECT_TRUE(has(xml, "<collection name=\"imagecollection_")) << xml;
            EXPECT_TRUE(has(xml, size + " uuid=")) << size << "\n" << xml;
            EXPECT_TRUE(has(xml, "<view " + size + " offsetX=\"0\"")) << size << "\n" << xml;
            const size_t second = xml.find(std::string("<objective>") + c.second + "</objective>");
            const size_t main = xml.find(std::string("<objective>") + c.main + "</objective>");
            EXPECT_NE(second, std::string::npos) << xml;
            EXPECT_NE(main, std::string::npos) << xml;
            EXPECT_LT(second, main) << xml;
            out->abort();
        }
    }
}

} // namespace
