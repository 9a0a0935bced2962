// What each slide saver (SVS and pyramid TIFF, Leica SCN, PFF) answers
// through the slide saver interface: the compression and full-chroma flag it
// keeps, the strip image, raw tiles and thumbnails it refuses or passes
// over, and the settings it stores for nothing to read, which leave the file
// it writes byte for byte as it was.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <functional>
#include <string>

#include "engine/base/stream.h"
#include "outputs/pff/pff_saver.h"
#include "outputs/slide/scn/scn_saver.h"
#include "outputs/slide/svs_saver.h"
#include "tests/outputs/slide/slide_fixtures.h"
#include "tests/support/test_env.h"

namespace {

using namespace slidetest;

using Factory = bool (*)(vq_stream*, vq_svs_saver_base**);

struct Saver {
    std::string path;
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_svs_saver_base> saver;
    Saver(Factory factory, const std::string& path) : path(path) {
        EXPECT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
        vq_svs_saver_base* s = nullptr;
        EXPECT_TRUE(factory(stream.get(), &s));
        saver = vq_ptr<vq_svs_saver_base>::adopt(s);
    }
};

vq_ptr<imageContainer> rgbTile(int w, int h, int seed) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(c->create(vq_fmtRGB24, w, h, false));
    uint8_t* p = nullptr;
    int32_t step = 0;
    c->lockPixels(&p, &step);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) p[y * step + x] = uint8_t(seed * 40 + x / 3 + y * 2 + x % 3 * 50);
    c->unlockPixels();
    return c;
}

// A JPEG image as a raw tile, as a ready thumbnail would come.
vq_ptr<vq_raw_tile> jpegTile() { return raw(jpegOf(rgbTile(64, 48, 3).get(), 80), IntPair(64, 48), 7); }

// A base level of 600 x 300 in tiles of 256 (3 x 2) and one level below.
void writePyramid(vq_svs_saver_base& s, const std::function<void()>& beforeTiles) {
    s.setTileSize(256);
    s.setSubsampling(4);
    s.setColourSpace(3);
    s.setBaseLevel(IntPair(600, 300), 1, 80, nullptr);
    s.addLevel(0, IntPair(300, 150), 70, nullptr);
    beforeTiles();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_TRUE(s.addTile(x, y, 1, rgbTile(x == 2 ? 88 : 256, y == 1 ? 44 : 256, x + 3 * y).get()));
    EXPECT_TRUE(s.addTile(0, 0, 0, rgbTile(256, 150, 9).get()));
    EXPECT_TRUE(s.addTile(1, 0, 0, rgbTile(44, 150, 10).get()));
}

} // namespace

TEST(SaverAnswers, WhatEachSaverKeepsRefusesAndPassesOver) {
    struct Case {
        const char* name;
        Factory factory;
        int compressionKept;   // getCompression after setCompression(33003)
        bool fullChromaKept;   // getFullChroma after setFullChroma(true)
        bool refusesStrips;    // addStrip false after beginStripImage
        bool refusesRawTiles;  // addRawTile false for a JPEG tile
        int rawThumbnail;      // addRawThumbnail: 1 true, 0 false, -1 not asked here
    };
    const Case cases[] = {
        {"SVS", createSvsSaver, 33003, true, false, false, -1},
        {"SCN", createLeicaSaver, 7, false, true, false, 0},
        {"PFF", createPffSaver, 33003, false, true, true, 1},
    };
    const std::string dir = vqtest::scratchDir("saver_answers");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Saver f(c.factory, dir + "/" + c.name);
        vq_svs_saver_base& s = *f.saver;
        s.setCompression(33003);
        EXPECT_EQ(s.getCompression(), c.compressionKept);
        s.setFullChroma(true);
        EXPECT_EQ(s.getFullChroma(), c.fullChromaKept);
        s.setFullChroma(false);
        EXPECT_FALSE(s.getFullChroma());
        if (c.refusesStrips) {
            s.beginStripImage(IntPair(64, 48), vq_fmtRGB24, 16);
            EXPECT_FALSE(s.addStrip(0, rgbTile(64, 16, 1).get()));
        }
        if (c.refusesRawTiles) {
            EXPECT_FALSE(s.addRawTile(0, 0, 0, raw(jpegOf(rgbTile(256, 256, 2).get(), 80), IntPair(256, 256), 7).get()));
        }
        if (c.rawThumbnail >= 0) {
            EXPECT_EQ(s.addRawThumbnail(jpegTile().get()), c.rawThumbnail == 1);
        }
        s.abort();
    }
}

// Settings stored for nothing to read: the same pyramid written with and
// without them gives the same bytes. For the PFF saver also a thumbnail,
// declared or given whole, which its format has no place for, a strip image
// it does not write, and the scan information.
TEST(SaverAnswers, SettingsNothingReadsLeaveTheFileAsItWas) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("saver_answers_files");
    struct Case {
        const char* name;
        Factory factory;
        std::function<void(vq_svs_saver_base&)> settings;
    };
    const Case cases[] = {
        {"SVS", createSvsSaver, [](vq_svs_saver_base& s) { s.setQuality(5); }},
        {"PFF", createPffSaver,
         [](vq_svs_saver_base& s) {
             s.setQuality(5);
             s.setDescription("Aperio Image Library |AppMag = 40");
             s.setFullChroma(true);
             s.setScanInfo(40.0, 0.25);
             s.beginStripImage(IntPair(600, 300), vq_fmtRGB24, 16);
             EXPECT_TRUE(s.setThumbnail(0, IntPair(300, 150), IntPair(2, 1), 75));
             EXPECT_TRUE(s.addRawThumbnail(jpegTile().get()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written[2];
        for (int withSettings = 0; withSettings < 2; ++withSettings) {
            const std::string path = dir + "/" + c.name + std::to_string(withSettings);
            {
                Saver f(c.factory, path);
                writePyramid(*f.saver, [&] {
                    if (withSettings) c.settings(*f.saver);
                });
                EXPECT_TRUE(f.saver->finish());
            }
            written[withSettings] = vqtest::readFile(path);
        }
        ASSERT_GT(written[0].size(), 1000u);
        EXPECT_TRUE(written[0] == written[1]) << "the settings changed the file";
    }
}

// The SCN saver's description becomes the XML document's description
// metadata, read back by an XML parser as it was given; the general quality
// setting and a strip image are taken and ignored.
TEST(SaverAnswers, ScnDescriptionBecomesTheDocumentsMetadata) {
    EncoderThreads single(false, 0);
    const std::string path = vqtest::scratchDir("saver_answers_scn") + "/described.scn";
    const std::string text = "Kidney <H&E> \"left\" 'B7'";
    {
        Saver f(createLeicaSaver, path);
        vq_svs_saver_base& s = *f.saver;
        s.setSubsampling(1);
        s.setDescription(text.c_str());
        s.setQuality(5);
        s.beginStripImage(IntPair(1000, 350), vq_fmtRGB24, 16);
        s.setBaseLevel(IntPair(1000, 350), 0, 85, nullptr);
        ASSERT_TRUE(s.setThumbnail(0, IntPair(1000, 350), IntPair(2, 1), 75));
        EXPECT_TRUE(s.addTile(0, 0, 0, rgbTile(512, 350, 1).get()));
        EXPECT_TRUE(s.addTile(1, 0, 0, rgbTile(488, 350, 2).get()));
        ASSERT_TRUE(s.finish());
    }
    const std::string file = vqtest::readFile(path);
    const size_t start = file.find("<?xml"), end = file.find("</scn>");
    ASSERT_NE(start, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    TiXmlDocument document;
    document.Parse(file.substr(start, end + 6 - start).c_str());
    ASSERT_FALSE(document.Error()) << document.ErrorDesc();
    std::vector<std::string> descriptions;
    std::function<void(TiXmlElement*)> walk = [&](TiXmlElement* e) {
        for (; e != nullptr; e = e->NextSiblingElement()) {
            if (e->ValueStr() == "metadata" && e->Attribute("name") != nullptr &&
                std::string(e->Attribute("name")) == "description" && e->Attribute("value") != nullptr)
                descriptions.push_back(e->Attribute("value"));
            walk(e->FirstChildElement());
        }
    };
    walk(document.RootElement());
    EXPECT_EQ(descriptions, std::vector<std::string>{text});
}
