// The PFF writer: header chunks, the file's bytes as the independent reader
// (check_pff.py) rebuilds them, tiles in any order with and without
// workers, the temporary file, failures and the output adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/output_factories.h"
#include "outputs/pff/pff_output.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/outputs/output_fixtures.h"
#include "tests/outputs/pff/pff_fixture.h"

namespace {

using namespace pfftest;
using outtest::fixedTileChain;
using outtest::eventually;
using Bytes = std::vector<uint8_t>;
using Key = vq_pff_saver::ChunkKey;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int64_t sizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool contains(const Bytes& b, const Bytes& part) {
    return std::search(b.begin(), b.end(), part.begin(), part.end()) != b.end();
}

uint64_t tableEntry(const std::string& file, int64_t tablePosition, int i) {
    const std::string bytes = vqtest::readFile(file);
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | static_cast<uint8_t>(bytes[tablePosition + 8 * i + k]);
    return v;
}

// Full-resolution Y, Cb and Cr planes of a w x h RGB picture by the JFIF
// equations; pixel(x, y, rgb) gives the picture.
struct Planes {
    vq_ptr<imageContainer> y, cb, cr;
};
template <class Pixel>
Planes jfifPlanes(int w, int h, Pixel pixel) {
    Planes p{vq_ptr<imageContainer>::adopt(imageContainer::create()),
             vq_ptr<imageContainer>::adopt(imageContainer::create()),
             vq_ptr<imageContainer>::adopt(imageContainer::create())};
    EXPECT_TRUE(p.y->create(vq_fmtPlaneY, w, h, false) && p.cb->create(vq_fmtPlaneCb, w, h, false) &&
                p.cr->create(vq_fmtPlaneCr, w, h, false));
    uint8_t *py, *pb, *pr;
    int32_t sy, sb, sr;
    p.y->lockPixels(&py, &sy);
    p.cb->lockPixels(&pb, &sb);
    p.cr->lockPixels(&pr, &sr);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint8_t c[3];
            pixel(i, j, c);
            const double r = c[0], g = c[1], b = c[2];
            py[j * sy + i] = static_cast<uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
            pb[j * sb + i] = static_cast<uint8_t>(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
            pr[j * sr + i] = static_cast<uint8_t>(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
        }
    p.y->unlockPixels();
    p.cb->unlockPixels();
    p.cr->unlockPixels();
    return p;
}

TEST(PffWriter, HeaderChunkBytes) {
    struct Case {
        int colourSpace, subsampling;
        size_t length;
        Bytes app, frame;
        int dqt, dht;
    };
    const Bytes jfif{0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    const Bytes adobe{0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {3, 4, 611, jfif, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}, 2, 4},
        // The library's own sampling when the code sets none.
        {3, 5, 611, jfif, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}, 2, 4},
        {3, 2, 611, jfif, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01}, 2, 4},
        // RGB chunks: one table for all, ids R, G, B, and an Adobe segment.
        {4, 1, 324, adobe, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 82, 0x11, 0x00, 71, 0x11, 0x00, 66, 0x11, 0x00}, 1, 2},
        {4, 5, 324, adobe, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0x00, 0x01, 0x00, 0x03, 82, 0x11, 0x00, 71, 0x11, 0x00, 66, 0x11, 0x00}, 1, 2},
    };
    for (const Case& c : cases) {
        for (int quality : {20, 80, 100}) {
            SCOPED_TRACE("colour space " + std::to_string(c.colourSpace) + " subsampling " + std::to_string(c.subsampling) +
                         " q" + std::to_string(quality));
            vq_pff_saver::HeaderChunk chunk;
            ASSERT_TRUE(vq_pff_saver::buildHeaderChunk(Key{quality, 256, 256}, c.colourSpace, c.subsampling, chunk));
            const Bytes& b = chunk.bytes;
            EXPECT_EQ(b.size(), c.length);
            EXPECT_EQ(Bytes(b.begin(), b.begin() + 2), (Bytes{0xFF, 0xD8}));
            EXPECT_EQ(Bytes(b.begin() + 2, b.begin() + 2 + c.app.size()), c.app);
            EXPECT_EQ(Bytes(b.end() - 2, b.end()), (Bytes{0xFF, 0xDA}));
            EXPECT_TRUE(contains(b, c.frame));
            int dqt = 0, dht = 0;
            for (size_t i = 2; i + 4 < b.size(); i += 2 + ((b[i + 2] << 8) | b[i + 3])) {
                dqt += b[i + 1] == 0xDB;
                dht += b[i + 1] == 0xC4;
            }
            EXPECT_EQ(dqt, c.dqt);
            EXPECT_EQ(dht, c.dht);
            EXPECT_FALSE(contains(b, c.colourSpace == 3 ? adobe : jfif));
        }
    }
}

// A chunk's frame holds its tile size in 16 bits, and the file's tiles have
// three components: other keys and colour spaces have no chunk.
TEST(PffWriter, HeaderChunkSizeLimits) {
    const struct {
        Key key;
        int colourSpace;
        bool built;
    } cases[] = {
        {{80, 65535, 1}, 3, true},  {{80, 1, 65535}, 3, true},  {{80, 65535, 65535}, 4, true},
        {{80, 0, 16}, 3, false},    {{80, 16, 0}, 3, false},    {{80, -1, 16}, 3, false},
        {{80, 65536, 16}, 3, false}, {{80, 16, 65536}, 3, false}, {{80, 256, 256}, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key.width) + "x" + std::to_string(c.key.height) + " colour space " +
                     std::to_string(c.colourSpace));
        vq_pff_saver::HeaderChunk chunk;
        ASSERT_EQ(vq_pff_saver::buildHeaderChunk(c.key, c.colourSpace, 4, chunk), c.built);
        if (!c.built) {
            EXPECT_TRUE(chunk.bytes.empty());
            continue;
        }
        // Height, then width, big-endian after the precision byte.
        const Bytes size{8, uint8_t(c.key.height >> 8), uint8_t(c.key.height), uint8_t(c.key.width >> 8),
                         uint8_t(c.key.width), 3};
        EXPECT_TRUE(contains(chunk.bytes, Bytes{0xFF, 0xC0, 0x00, 0x11}));
        EXPECT_TRUE(contains(chunk.bytes, size));
    }
}

TEST(PffWriter, FileMatchesTheFormatWithChunksPerQuality) {
    const std::string dir = vqtest::scratchDir("pff_format");
    const Pyramid p(1000, 800, 256);
    SaverFile f(dir, "q.pff");
    p.declare(*f.saver, {80, 85, 90});
    // Numbered in the order quality, height, width.
    const std::vector<std::pair<Key, int>> numbers = {
        {{80, 232, 32}, 0},  {{80, 256, 32}, 1},  {{80, 232, 256}, 2}, {{80, 256, 256}, 3}, {{85, 244, 144}, 4},
        {{85, 256, 144}, 5}, {{85, 244, 256}, 6}, {{85, 256, 256}, 7}, {{90, 250, 200}, 8}};
    for (const Tile& t : p.tiles) ASSERT_TRUE(p.add(*f.saver, t)) << t.index;
    ASSERT_EQ(f.saver->headerChunks().size(), numbers.size());
    for (const auto& [key, number] : numbers) {
        const auto it = f.saver->headerChunks().find(key);
        ASSERT_NE(it, f.saver->headerChunks().end()) << key.quality << " " << key.width << "x" << key.height;
        EXPECT_EQ(it->second.number, number);
    }
    ASSERT_TRUE(f.saver->finish()) << f.saver->getFailure();
    f.close();
    const std::string report = check(f.path,
                                     "--pattern --qualities 80,85,90 --keys "
                                     "80:232x32,80:256x32,80:232x256,80:256x256,85:244x144,85:256x144,85:244x256,"
                                     "85:256x256,90:250x200");
    EXPECT_NE(report.find("tiles 21 chunks 9 levels 3"), std::string::npos) << report;
}

// Every order and worker count gives the same bytes; the same tile twice
// keeps the first copy.
TEST(PffWriter, TileOrderAndWorkersGiveIdenticalFiles) {
    const std::string dir = vqtest::scratchDir("pff_order");
    const Pyramid p(700, 500, 64);
    ASSERT_EQ(p.tiles.size(), 121u);
    std::vector<Tile> reverse(p.tiles.rbegin(), p.tiles.rend());
    std::vector<Tile> shuffled = p.tiles;
    std::mt19937 rng(29);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    std::vector<Tile> twice = shuffled;
    twice.insert(twice.begin() + 60, shuffled.begin(), shuffled.begin() + 30);
    struct Run {
        const char* name;
        const std::vector<Tile>* order;
        int workers;
    };
    const Run runs[] = {{"inorder", &p.tiles, 0},   {"reverse", &reverse, 0},   {"shuffled", &shuffled, 0},
                        {"twice", &twice, 0},       {"reverse3", &reverse, 3},  {"shuffled3", &shuffled, 3},
                        {"twice2", &twice, 2}};
    std::string first;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const Workers workers(run.workers);
        SaverFile f(dir, std::string(run.name) + ".pff");
        p.declare(*f.saver, {75}, 4, 1);
        const std::string temporary = f.saver->temporaryPath();
        EXPECT_EQ(temporary.rfind("opath"), temporary.rfind('/') + 1) << temporary;
        EXPECT_TRUE(exists(temporary));
        for (size_t i = 0; i < run.order->size(); ++i) {
            ASSERT_TRUE(p.add(*f.saver, (*run.order)[i]));
            // Without workers, the tiles before tile 0 all wait in the
            // temporary file and nothing follows the fixed part yet.
            if (run.workers == 0 && run.order == &reverse && i == reverse.size() - 2) {
                EXPECT_GT(sizeOf(temporary), 0);
                EXPECT_EQ(sizeOf(f.path), 1060 + 4 + f.saver->headerChunks().size() * (4 + 324) + 8 * 121);
            }
        }
        ASSERT_TRUE(f.saver->finish()) << f.saver->getFailure();
        EXPECT_LE(f.saver->workersStarted(), run.workers);
        if (run.workers > 0) {
            EXPECT_GE(f.saver->workersStarted(), 1);
        }
        EXPECT_FALSE(exists(temporary));
        f.close();
        const std::string bytes = vqtest::readFile(f.path);
        if (first.empty()) {
            first = bytes;
            // RGB tiles decode to their own colours only with the Adobe segment.
            const std::string report = check(f.path, "--pattern --subsampling 1");
            EXPECT_NE(report.find("tiles 121 chunks"), std::string::npos) << report;
        } else {
            EXPECT_TRUE(bytes == first) << "differs from the file written in order";
        }
    }
}

TEST(PffWriter, RefusalsFailuresAndTheTemporaryFile) {
    const std::string dir = vqtest::scratchDir("pff_fail");
    {
        // The temporary file goes to the folder TMPDIR names, or to /tmp
        // when TMPDIR is empty.
        const char* was = std::getenv("TMPDIR");
        const std::string saved = was != nullptr ? was : "";
        const std::string own = vqtest::scratchDir("pff_tmpdir");
        const std::pair<std::string, std::string> cases[] = {{own, own + "/opath"}, {"", "/tmp/opath"}};
        for (const auto& [tmpdir, prefix] : cases) {
            ASSERT_EQ(::setenv("TMPDIR", tmpdir.c_str(), 1), 0);
            SaverFile f(dir, "tmpdir.pff");
            Pyramid(300, 200, 256).declare(*f.saver, {80});
            const std::string temporary = f.saver->temporaryPath();
            EXPECT_EQ(temporary.substr(0, prefix.size()), prefix) << "TMPDIR=" << tmpdir;
            EXPECT_EQ(temporary.size(), prefix.size() + 6) << temporary;
            EXPECT_TRUE(exists(temporary)) << temporary;
            f.saver->abort();
            EXPECT_FALSE(exists(temporary));
        }
        {
            // TMPDIR names no folder: there is no temporary file, so a tile
            // out of turn cannot be parked. The failure gives the parking's
            // own reason, not a code errno held from before.
            ASSERT_EQ(::setenv("TMPDIR", (own + "/missing").c_str(), 1), 0);
            const Pyramid p(300, 200, 256);
            SaverFile f(dir, "notmp.pff");
            p.declare(*f.saver, {80});
            EXPECT_EQ(f.saver->temporaryPath(), "");
            EXPECT_TRUE(p.add(*f.saver, p.tiles[0]));
            errno = EXDEV;
            EXPECT_FALSE(p.add(*f.saver, p.tiles.back()));
            const std::string failure = f.saver->getFailure();
            EXPECT_EQ(failure.rfind("a tile could not be parked in the temporary file: ", 0), 0u) << failure;
            EXPECT_EQ(failure.find(std::strerror(EXDEV)), std::string::npos) << failure;
            f.saver->abort();
        }
        if (was != nullptr)
            ::setenv("TMPDIR", saved.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    {
        // A file cut short still gets its whole tile table, however long: a
        // 6000 x 6000 picture in tiles of 16 has 187,784 tiles, whose table
        // of 8-byte ends passes a megabyte. Only tile 0 came, so its entry is
        // the end of the file and every other entry is 0. Counts and places
        // are read as the format lays them out: chunk block length at byte
        // 116, tile count at 124 (big-endian), the table after the 1060-byte
        // fixed part and the chunk block.
        const Pyramid p(6000, 6000, 16);
        ASSERT_EQ(p.tiles.size(), 187784u);
        SaverFile f(dir, "long_table.pff");
        p.declare(*f.saver, {80});
        ASSERT_TRUE(p.add(*f.saver, p.tiles[0]));
        EXPECT_FALSE(f.saver->finish());
        EXPECT_EQ(f.saver->getFailure(), "only 1 of 187784 tiles were written");
        f.close();
        const std::string bytes = vqtest::readFile(f.path);
        const auto be = [&](size_t at, int n) {
            uint64_t v = 0;
            for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<uint8_t>(bytes[at + k]);
            return v;
        };
        ASSERT_EQ(be(124, 4), 187784u);
        const size_t table = 1060 + be(116, 4);
        ASSERT_LT(table + 8 * 187784, bytes.size());
        EXPECT_EQ(be(table, 8), bytes.size());
        size_t nonZero = 0, firstNonZero = 0;
        for (size_t i = 1; i < 187784; ++i)
            if (be(table + 8 * i, 8) != 0 && nonZero++ == 0) firstNonZero = i;
        EXPECT_EQ(nonZero, 0u) << "first at entry " << firstNonZero;
    }
    {
        // Tiles that never came: finish names the first one the written
        // tiles wait for, or counts what was written when none wait.
        const Pyramid p(1000, 800, 256);
        ASSERT_EQ(p.tiles.size(), 21u);
        const struct {
            std::vector<int> added;
            const char* failure;
        } cases[] = {
            {{2, 1, 5}, "tile 0 is missing and 3 later tiles wait for it"},
            {{0, 1, 3, 7, 20}, "tile 2 is missing and 3 later tiles wait for it"},
            {{0, 1, 2}, "only 3 of 21 tiles were written"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.failure);
            SaverFile f(dir, "missing.pff");
            p.declare(*f.saver, {80});
            const std::string temporary = f.saver->temporaryPath();
            for (const int i : c.added) ASSERT_TRUE(p.add(*f.saver, p.tiles[i]));
            EXPECT_FALSE(f.saver->finish());
            EXPECT_EQ(f.saver->getFailure(), c.failure);
            EXPECT_FALSE(exists(temporary));
        }
    }
    {
        // A saver without a file, and a file that takes no bytes.
        vq_svs_saver_base* made = nullptr;
        ASSERT_TRUE(createPffSaver(nullptr, &made));
        auto none = vq_ptr<vq_pff_saver>::adopt(static_cast<vq_pff_saver*>(made));
        const Pyramid p(300, 200, 256);
        p.declare(*none, {80});
        EXPECT_FALSE(p.add(*none, p.tiles[0]));
        EXPECT_FALSE(none->finish());
        EXPECT_EQ(none->getFailure(), "there is no output file");

        SaverFile full("/dev", "full");
        p.declare(*full.saver, {80});
        errno = 0;
        EXPECT_FALSE(p.add(*full.saver, p.tiles[0]));
        EXPECT_EQ(full.saver->getFailure(),
                  "the start of the file could not be written: " + std::string(std::strerror(ENOSPC)));
        EXPECT_FALSE(full.saver->finish());
        EXPECT_EQ(full.saver->getFailure(),
                  "the start of the file could not be written: " + std::string(std::strerror(ENOSPC)));
    }
    {
        // No tile: nothing is reported as written.
        SaverFile f(dir, "empty.pff");
        Pyramid(300, 200, 256).declare(*f.saver, {80});
        const std::string temporary = f.saver->temporaryPath();
        EXPECT_TRUE(exists(temporary));
        EXPECT_FALSE(f.saver->finish());
        EXPECT_EQ(f.saver->getFailure(), "no tile was written");
        EXPECT_FALSE(exists(temporary));
        f.close();
        EXPECT_EQ(sizeOf(f.path), 0);
    }
    {
        const Pyramid p(1000, 800, 256);
        SaverFile f(dir, "refuse.pff");
        p.declare(*f.saver, {80});
        EXPECT_FALSE(f.saver->addTile(0, 0, 2, patternTile(0, 300, 256).get()));   // wider than a tile
        EXPECT_FALSE(f.saver->addTile(0, 0, 7, patternTile(0, 256, 256).get()));   // undeclared level
        EXPECT_FALSE(f.saver->addTile(4, 0, 2, patternTile(0, 232, 256).get()));   // outside the grid
        EXPECT_FALSE(f.saver->addTile(0, 0, 2, patternTile(0, 100, 100).get()));   // a size no chunk has
        // The corner tile of the base level, at its edge size.
        EXPECT_TRUE(f.saver->addTile(3, 3, 2, patternTile(15, 232, 32).get()));
        const std::string temporary = f.saver->temporaryPath();
        EXPECT_GT(sizeOf(temporary), 0);
        f.saver->abort();
        EXPECT_FALSE(exists(temporary));
    }
    for (int workers : {0, 2}) {
        // Y/Cb/Cr tiles cannot be encoded while the saver's subsampling is
        // the undetermined code 5: the tile is not recorded and finish fails.
        SCOPED_TRACE(workers);
        const Workers w(workers);
        const Pyramid p(200, 100, 256);
        SaverFile f(dir, "failed" + std::to_string(workers) + ".pff");
        p.declare(*f.saver, {80}, 3, 5);
        auto y = vq_ptr<imageContainer>::adopt(imageContainer::create());
        auto cb = vq_ptr<imageContainer>::adopt(imageContainer::create());
        auto cr = vq_ptr<imageContainer>::adopt(imageContainer::create());
        ASSERT_TRUE(y->create(vq_fmtPlaneY, 200, 100, false) && cb->create(vq_fmtPlaneCb, 100, 50, false) &&
                    cr->create(vq_fmtPlaneCr, 100, 50, false));
        EXPECT_EQ(f.saver->addTileYCbCr(0, 0, 0, y.get(), cb.get(), cr.get(), 4), workers > 0);
        EXPECT_FALSE(f.saver->finish());
        EXPECT_EQ(f.saver->getFailure(), "a tile could not be encoded");
        f.close();
        const int64_t table = 1060 + 4 + 4 + 611;
        EXPECT_EQ(sizeOf(f.path), table + 8);
        EXPECT_EQ(tableEntry(f.path, table, 0), 0u);
    }
    {
        // The same Y/Cb/Cr tile with a subsampling set is written and decodes.
        const Pyramid p(200, 100, 256);
        SaverFile f(dir, "planes.pff");
        p.declare(*f.saver, {80}, 3, 4);
        const Planes planes = jfifPlanes(200, 100, [](int i, int j, uint8_t* c) { patternPixel(0, i, j, c); });
        EXPECT_TRUE(f.saver->addTileYCbCr(0, 0, 0, planes.y.get(), planes.cb.get(), planes.cr.get(), 1));
        ASSERT_TRUE(f.saver->finish()) << f.saver->getFailure();
        f.close();
        check(f.path, "--pattern");
    }
}

// Tiles handed over as Y, Cb and Cr planes decode (djpeg, through the
// checker's dump) to the picture the planes were made from, pixel for pixel
// within the coding's error: full tiles, edge tiles and the corner alike.
TEST(PffWriter, PlaneTilesDecodeToTheirPicture) {
    const std::string dir = vqtest::scratchDir("pff_plane_tiles");
    const std::string dump = dir + "/tiles";
    ASSERT_EQ(::mkdir(dump.c_str(), 0755) == 0 || errno == EEXIST, true);
    // A full tile, edge tiles across and down, the corner, and a level above.
    const Pyramid p(100, 90, 64);
    ASSERT_EQ(p.tiles.size(), 5u);
    // Grey ripples across and down, tinted per tile: a tile or a plane
    // moved by a pixel differs by tens.
    const auto pixel = [](int index, int x, int y, uint8_t* rgb) {
        const double v = 128 + 90 * std::sin(0.8 * x + 0.5 * y + index);
        rgb[0] = static_cast<uint8_t>(std::lround(v + 20));
        rgb[1] = static_cast<uint8_t>(std::lround(v));
        rgb[2] = static_cast<uint8_t>(std::lround(v - 20 + 3 * index));
    };
    SaverFile f(dir, "planes.pff");
    p.declare(*f.saver, {95}, 3, 1);
    for (const Tile& t : p.tiles) {
        const Planes planes = jfifPlanes(t.w, t.h, [&](int x, int y, uint8_t* c) { pixel(t.index, x, y, c); });
        ASSERT_TRUE(f.saver->addTileYCbCr(t.x, t.y, t.level, planes.y.get(), planes.cb.get(), planes.cr.get(), 1))
            << t.index;
    }
    ASSERT_TRUE(f.saver->finish()) << f.saver->getFailure();
    f.close();
    const std::string report = check(f.path, "--subsampling 1 --dump '" + dump + "'");
    ASSERT_NE(report.find("tiles 5 chunks"), std::string::npos) << report;
    for (const Tile& t : p.tiles) {
        SCOPED_TRACE("tile " + std::to_string(t.index));
        const jpegtest::Pnm decoded =
            jpegtest::parsePnm(vqtest::readFile(dump + "/tile_" + std::to_string(t.index) + ".ppm"));
        ASSERT_EQ(decoded.width, t.w);
        ASSERT_EQ(decoded.height, t.h);
        int worst = 0;
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                uint8_t want[3];
                pixel(t.index, x, y, want);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(static_cast<uint8_t>(decoded.pixels[3 * (y * t.w + x) + c]) -
                                                     int(want[c])));
            }
        EXPECT_LE(worst, 8);
    }
}

// Plane tiles whose chroma is sampled otherwise than the file's: they are
// coded at the file's sampling (or in RGB), so every tile joins its chunk,
// and decode to the colours their planes stand for. The planes are made from
// a picture with colour running across and down, each chroma sample the mean
// of the pixels it covers.
TEST(PffWriter, PlaneTilesOfAnySamplingDecodeToTheirColours) {
    const std::string dir = vqtest::scratchDir("pff_plane_sampling");
    const Pyramid p(100, 90, 64);
    const auto pixel = [](int index, int x, int y, uint8_t* rgb) {
        rgb[0] = static_cast<uint8_t>(60 + 2 * x + 5 * index);
        rgb[1] = static_cast<uint8_t>(70 + y + x / 2);
        rgb[2] = static_cast<uint8_t>(200 - x - y);
    };
    const struct {
        int planes, saver, colourSpace;
    } cases[] = {{1, 4, 3}, {4, 4, 3}, {4, 1, 3}, {2, 3, 3}, {3, 2, 3}, {2, 4, 3}, {4, 1, 4}};
    for (const auto& c : cases) {
        const std::string name = "p" + std::to_string(c.planes) + "s" + std::to_string(c.saver) + "c" +
                                 std::to_string(c.colourSpace);
        SCOPED_TRACE(name);
        const std::string dump = dir + "/" + name;
        ASSERT_EQ(::mkdir(dump.c_str(), 0755) == 0 || errno == EEXIST, true);
        SaverFile f(dir, name + ".pff");
        p.declare(*f.saver, {95}, c.colourSpace, c.saver);
        const int hs = c.planes == 2 || c.planes == 4 ? 2 : 1;
        const int vs = c.planes == 3 || c.planes == 4 ? 2 : 1;
        for (const Tile& t : p.tiles) {
            const Planes full = jfifPlanes(t.w, t.h, [&](int x, int y, uint8_t* rgb) { pixel(t.index, x, y, rgb); });
            const int cw = (t.w + hs - 1) / hs, ch = (t.h + vs - 1) / vs;
            vq_ptr<imageContainer> chroma[2] = {vq_ptr<imageContainer>::adopt(imageContainer::create()),
                                                vq_ptr<imageContainer>::adopt(imageContainer::create())};
            const vq_ptr<imageContainer>* from[2] = {&full.cb, &full.cr};
            for (int k = 0; k < 2; ++k) {
                ASSERT_TRUE(chroma[k]->create(k == 0 ? vq_fmtPlaneCb : vq_fmtPlaneCr, cw, ch, false));
                const uint8_t* src = nullptr;
                uint8_t* dst = nullptr;
                int32_t ss = 0, ds = 0;
                (*from[k])->lockPixelsConst(&src, &ss);
                chroma[k]->lockPixels(&dst, &ds);
                for (int j = 0; j < ch; ++j)
                    for (int i = 0; i < cw; ++i) {
                        int sum = 0, n = 0;
                        for (int y = j * vs; y < std::min(t.h, (j + 1) * vs); ++y)
                            for (int x = i * hs; x < std::min(t.w, (i + 1) * hs); ++x, ++n) sum += src[y * ss + x];
                        dst[j * ds + i] = static_cast<uint8_t>((sum + n / 2) / n);
                    }
                chroma[k]->unlockPixels();
                (*from[k])->unlockPixels();
            }
            ASSERT_TRUE(f.saver->addTileYCbCr(t.x, t.y, t.level, full.y.get(), chroma[0].get(), chroma[1].get(),
                                              c.planes))
                << t.index;
        }
        ASSERT_TRUE(f.saver->finish()) << f.saver->getFailure();
        f.close();
        const std::string report =
            check(f.path, "--subsampling " + std::to_string(c.colourSpace == 4 ? 1 : c.saver) + " --dump '" + dump + "'");
        ASSERT_NE(report.find("tiles 5 chunks"), std::string::npos) << report;
        for (const Tile& t : p.tiles) {
            const jpegtest::Pnm decoded =
                jpegtest::parsePnm(vqtest::readFile(dump + "/tile_" + std::to_string(t.index) + ".ppm"));
            ASSERT_EQ(decoded.width, t.w);
            ASSERT_EQ(decoded.height, t.h);
            double error[3] = {};
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < t.w; ++x) {
                    uint8_t want[3];
                    pixel(t.index, x, y, want);
                    for (int k = 0; k < 3; ++k)
                        error[k] += std::abs(static_cast<uint8_t>(decoded.pixels[3 * (y * t.w + x) + k]) - int(want[k]));
                }
            for (int k = 0; k < 3; ++k) EXPECT_LE(error[k] / (t.w * t.h), 3.0) << "tile " << t.index << " channel " << k;
        }
    }
}

TEST(PffOutput, NamesDefaultsAndAWholePyramid) {
    vq_ptr<vq_zoomoutput_base> made;
    ASSERT_TRUE(createKestrixPffOutput(made.put()));
    auto* out = dynamic_cast<vq_kestrixpff_output*>(made.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->fileName("/a/pic.PFF"), "/a/pic.PFF");
    EXPECT_EQ(out->fileName("/a/pic.Pff"), "/a/pic.Pff");
    EXPECT_EQ(out->fileName("/a/pic"), "/a/pic.pff");
    EXPECT_EQ(out->fileName(".pff"), ".pff.pff");
    EXPECT_EQ(out->getOutputOption(), 0);
    EXPECT_FALSE(out->acceptsRawTiles());
    EXPECT_FALSE(out->acceptsYCbCrTiles());
    EXPECT_FALSE(out->finish());  // no file

    // Through the adapter with its defaults (subsampling 4, YCbCr): every
    // level below the base is declared and every tile lands in its place.
    const std::string dir = vqtest::scratchDir("pff_output");
    ASSERT_TRUE(out->setOutputPath(dir + "/pic", ".jpg"));
    auto base = fixedTileChain(600, 500, 128);
    // Each level at its own quality, the base at the lowest.
    base->setQuality(70, 5);
    out->setBaseLayer(base.get());
    const Pyramid p(600, 500, 128);
    std::vector<vq_zoom_layer*> levels;
    for (vq_zoom_layer* l = base.get(); l != nullptr; l = l->getNextLayer())
        if (!l->isRetiling()) levels.push_back(l);
    ASSERT_EQ(levels.size(), p.sizes.size());
    for (const Tile& t : p.tiles) {
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        ASSERT_NE(tile, nullptr);
        tile->setKey(vq_tileKey(t.x, t.y, t.level));
        tile->setContainer(patternTile(t.index, t.w, t.h).get());
        ASSERT_TRUE(out->saveTile(tile.get())) << t.index;
        EXPECT_TRUE(tile->isSaved());
    }
    EXPECT_TRUE(out->finish()) << out->getErrors();
    made.reset();
    const std::string report = check(dir + "/pic.pff", "--pattern --subsampling 4 --qualities 70,75,80,85");
    EXPECT_NE(report.find("tiles 29 chunks"), std::string::npos) << report;

    // A run that ends short tells the saver's own reason.
    vq_ptr<vq_zoomoutput_base> gap;
    ASSERT_TRUE(createKestrixPffOutput(gap.put()));
    ASSERT_TRUE(gap->setOutputPath(dir + "/gap.PFF", ".jpg"));
    gap->setBaseLayer(base.get());
    vq_ptr<vq_zoom_tile_base> last;
    createZoomTile(&last);
    const Tile& t = p.tiles.back();
    last->setKey(vq_tileKey(t.x, t.y, t.level));
    last->setContainer(patternTile(t.index, t.w, t.h).get());
    ASSERT_TRUE(gap->saveTile(last.get()));
    EXPECT_FALSE(gap->finish());
    EXPECT_EQ(gap->getErrors(), "The slide file " + dir + "/gap.PFF could not be completed: tile 0 is missing and 1 "
                                "later tiles wait for it\n");
}

// A file in memory on a disk with `room` bytes: a write that would make it
// longer fails with ENOSPC, and writes nothing. It counts the writes it
// refused and every write tried after the first refusal.
class FillsUp : public vq_memoryWriteStream {
public:
    explicit FillsUp(uint64_t room) : room(room) {}
    int32_t write(const void* in, uint32_t count) override {
        if (refused > 0) ++triedAfterARefusal;
        if (static_cast<uint64_t>(tell()) + count > room) {
            ++refused;
            errno = ENOSPC;
            return -1;
        }
        return vq_memoryWriteStream::write(in, count);
    }
    const uint64_t room;
    std::atomic<int> refused{0};
    std::atomic<int> triedAfterARefusal{0};
};

// A write that fails on the file's last tiles fails the file as it does
// earlier, on a worker as on the caller's thread: the output has failed
// while the run goes on, with the one cause every slide file gives
// ("Writing <file> failed: a tile could not be written: <the system's
// reason>"), and nothing more is written into the file after the failed
// write (no header, records or tile table), whether the driver asks before
// it finishes or finishes at once after the last tile, before the worker's
// write has failed.
TEST(PffOutput, AWriteThatFailsOnTheLastTilesFailsTheFileAndFinishesNothing) {
    const std::string dir = vqtest::scratchDir("pff_last_tiles");
    struct OnTheDisk : vq_kestrixpff_output {
        explicit OnTheDisk(uint64_t room) : file(new FillsUp(room)) {}
        bool createSaver(vq_stream*, vq_svs_saver_base** out) override { return createPffSaver(file.get(), out); }
        vq_ptr<FillsUp> file;
    };
    const Pyramid p(600, 500, 128);
    const auto run = [&](OnTheDisk& out, const std::string& name, bool ask) {
        EXPECT_TRUE(out.setOutputPath(dir + "/" + name, ".jpg"));
        auto base = fixedTileChain(600, 500, 128);
        base->setQuality(70, 5);
        out.setBaseLayer(base.get());
        for (const Tile& t : p.tiles) {
            vq_ptr<vq_zoom_tile_base> tile;
            createZoomTile(&tile);
            tile->setKey(vq_tileKey(t.x, t.y, t.level));
            tile->setContainer(patternTile(t.index, t.w, t.h).get());
            // The driver stops at the first tile the output refuses.
            if (!out.saveTile(tile.get())) break;
        }
        if (ask) {
            EXPECT_TRUE(eventually([&] { return out.hasFailed(); }));
            out.abort();
            return false;
        }
        return out.finish();
    };
    // Where the tiles end in the whole file: the room is the file up to
    // the end of the third tile from the last, whose successor's write fails.
    uint64_t room = 0;
    {
        const Workers none(0);
        vq_ptr<OnTheDisk> whole(new OnTheDisk(UINT64_MAX));
        ASSERT_TRUE(run(*whole, "whole", false)) << whole->getErrors();
        const std::string bytes(reinterpret_cast<const char*>(whole->file->getData()), whole->file->getSize());
        const auto be = [&](size_t at, int n) {
            uint64_t v = 0;
            for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<uint8_t>(bytes[at + k]);
            return v;
        };
        const size_t table = 1060 + be(116, 4);
        room = be(table + 8 * (p.tiles.size() - 3), 8);
        ASSERT_GT(room, table + 8 * p.tiles.size());
        ASSERT_LT(room, bytes.size());
    }
    for (const int workers : {0, 2}) {
        for (const bool ask : {true, false}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + (ask ? "asked" : "finished at once"));
            const Workers w(workers);
            vq_ptr<OnTheDisk> out(new OnTheDisk(room));
            const std::string name = "last" + std::to_string(workers) + (ask ? "asked" : "");
            EXPECT_FALSE(run(*out, name, ask));
            EXPECT_EQ(out->getErrors(), "Writing " + dir + "/" + name +
                                            ".pff failed: a tile could not be written: " + std::strerror(ENOSPC) + "\n");
            EXPECT_TRUE(out->hasFailed());
            EXPECT_EQ(out->file->refused, 1);
            EXPECT_EQ(out->file->triedAfterARefusal, 0);
            EXPECT_EQ(out->file->getSize(), room);
        }
    }
}

} // namespace
