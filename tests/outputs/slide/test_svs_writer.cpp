// The SVS and pyramid TIFF writer: the saver's levels, tiles, encoder
// threads, thumbnail, label, macro and BigTIFF choice, checked with tifffile
// and djpeg (check_svs.py) and with our own slide reader; and the output
// adapters' naming, thumbnail choice and raw-tile refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "j2k/encoder/native_tile_encoder.h"
#include "outputs/slide/encoder_pool.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "outputs/slide/svs_saver.h"
#include "outputs/svs_output.h"
#include "readers/tiff/svs_reader.h"
#include "tests/engine/base/null_slide_saver.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/outputs/output_fixtures.h"
#include "tests/outputs/slide/slide_fixtures.h"
#include "tests/support/reader_lines.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/test_env.h"

namespace {

using namespace slidetest;
using outtest::fixedTileChain;
using outtest::eventually;

vq_ptr<imageContainer> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, bool noise = false) {
    auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
    EXPECT_TRUE(c->create(vq_fmtRGB24, w, h, false));
    uint8_t* p = nullptr;
    int32_t step = 0;
    c->lockPixels(&p, &step);
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h + r));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int n = noise ? static_cast<int>(rng() % 64) : 0;
            p[y * step + 3 * x] = static_cast<uint8_t>(r ^ n);
            p[y * step + 3 * x + 1] = static_cast<uint8_t>(g ^ n);
            p[y * step + 3 * x + 2] = static_cast<uint8_t>(b ^ n);
        }
    c->unlockPixels();
    return c;
}

// A zoom tile at column x of row 0 of the level, holding `pixels` when
// given.
vq_ptr<vq_zoom_tile_base> zoomTileAt(int x, int level, imageContainer* pixels = nullptr) {
    vq_ptr<vq_zoom_tile_base> tile;
    createZoomTile(&tile);
    EXPECT_NE(tile, nullptr);
    if (tile == nullptr) return tile;
    if (pixels != nullptr) tile->setContainer(pixels);
    tile->setKey(vq_tileKey(x, 0, level));
    return tile;
}

// A saver writing to a file of the test's scratch folder.
struct SaverFile {
    std::string path;
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_svs_saver> saver;
    SaverFile(const std::string& dir, const std::string& name, uint64_t threshold = vq_svs_saver::kBigTiffThreshold)
        : path(dir + "/" + name) {
        EXPECT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
        saver = vq_ptr<vq_svs_saver>(new vq_svs_saver(stream.get(), threshold));
    }
    // The checker's report; with a dump folder it also leaves every decoded
    // JPEG part there as part_<page>_<k>.ppm.
    std::string check(const std::string& dump = "") {
        stream->flush();
        return checkSlide(path, dump);
    }
    static std::string checkSlide(const std::string& path, const std::string& dump = "") {
        std::string out;
        const std::string options = dump.empty() ? "" : " --dump '" + dump + "'";
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_SVS_CHECK "' '" + path + "'" + options + " 2>&1", &out);
        EXPECT_EQ(rc, 0) << out;
        return out;
    }
};

// The mean colour the checker printed for part k of page i.
std::vector<int> mean(const std::string& report, int page, int part, std::string* size = nullptr) {
    std::istringstream in(report);
    std::string word;
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        int p = -1, k = -1;
        std::string s;
        std::vector<int> m(3);
        if (l >> word && word == "part" && l >> p >> k >> s >> m[0] >> m[1] >> m[2] && p == page && k == part) {
            if (size != nullptr) *size = s;
            return m;
        }
    }
    return {};
}

bool near(const std::vector<int>& m, int r, int g, int b, int tolerance = 6) {
    return m.size() == 3 && std::abs(m[0] - r) <= tolerance && std::abs(m[1] - g) <= tolerance &&
           std::abs(m[2] - b) <= tolerance;
}

bool has(const std::string& report, const std::string& text) { return report.find(text) != std::string::npos; }

// A JPEG stream without its DQT and DHT segments, as a tile that leans on
// its directory's JPEGTables is stored.
std::string withoutTables(const Bytes& jpeg) {
    std::string out(jpeg.begin(), jpeg.begin() + 2);
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        EXPECT_EQ(jpeg[at], 0xFF) << at;
        const size_t end = jpeg[at + 1] == 0xDA ? jpeg.size() : at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xDB && jpeg[at + 1] != 0xC4) out.append(jpeg.begin() + long(at), jpeg.begin() + long(end));
        at = end;
    }
    return out;
}

TEST(SvsSaver, GridPaddingFirstWriteWinsUndeclaredAndEmptyLevels) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_grid");
    SaverFile f(dir, "grid.svs");
    vq_svs_saver& s = *f.saver;
    s.setTileSize(512);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(1000, 700), 0, 80, nullptr);
    s.addLevel(1, IntPair(500, 350), 70, nullptr);
    // A level whose tiles never come still stands in the chain, after the
    // level before it, with no tile placed.
    s.addLevel(2, IntPair(250, 175), 60, nullptr);
    EXPECT_TRUE(s.addTile(0, 0, 0, solid(512, 512, 220, 30, 30).get()));
    EXPECT_TRUE(s.addTile(0, 0, 0, solid(512, 512, 30, 30, 220).get()));  // second write: dropped
    EXPECT_TRUE(s.addTile(1, 0, 0, solid(488, 512, 30, 200, 30).get()));
    // Tiles past the grid are taken and left out: they take no tile's place.
    EXPECT_TRUE(s.addTile(2, 0, 0, solid(512, 512, 250, 250, 0).get()));
    EXPECT_TRUE(s.addTile(0, 2, 0, solid(512, 512, 250, 250, 0).get()));
    EXPECT_TRUE(s.addTile(0, 1, 0, solid(512, 188, 240, 240, 240).get()));
    EXPECT_TRUE(s.addTile(1, 1, 0, solid(488, 188, 128, 128, 128).get()));
    EXPECT_TRUE(s.addTile(0, 0, 5, solid(64, 64, 1, 2, 3).get()));  // no such level
    EXPECT_TRUE(s.addTile(0, 0, 1, solid(500, 350, 90, 90, 200).get()));
    EXPECT_FALSE(s.addTile(0, 0, 1, solid(600, 350, 90, 90, 200).get()));
    EXPECT_EQ(s.threadsStarted(), 0);
    ASSERT_TRUE(s.finish());
    const std::string report = f.check();
    EXPECT_TRUE(has(report, "page 0 size 1000x700 subfile 0 compression 7 photometric 6 tiled 1 parts 4 placed 4 "
                            "desc Created by Velquist Services JPEG Q=80"))
        << report;
    EXPECT_TRUE(has(report, "page 1 size 500x350 subfile 0 compression 7 photometric 6 tiled 1 parts 1 placed 1 "
                            "desc Created by Velquist Services JPEG Q=70"))
        << report;
    EXPECT_TRUE(has(report, "page 2 size 250x175 subfile 0 compression 7 photometric 6 tiled 1 parts 1 placed 0 "
                            "desc Created by Velquist Services JPEG Q=60"))
        << report;
    EXPECT_FALSE(has(report, "page 3"));
    // Every level's entries: its size, its tile count, its 38-character
    // description with the NUL and the tables of its own quality.
    const char* sizes[] = {"256=1000 257=700", "256=500 257=350", "256=250 257=175"};
    const int tiles[] = {4, 1, 1};
    for (int i = 0; i < 3; ++i) {
        const std::string line = "tags " + std::to_string(i) + " 254=0 " + sizes[i] +
                                 " 258=8,8,8 259=7 262=6 270=39x 274=1 277=3 284=1 322=512 323=512 324=" +
                                 std::to_string(tiles[i]) + "x 325=" + std::to_string(tiles[i]) +
                                 "x 347=574x 530=2,2\n";
        EXPECT_TRUE(has(report, line)) << line << report;
    }
    std::string size;
    EXPECT_TRUE(near(mean(report, 0, 0, &size), 220, 30, 30)) << report;
    EXPECT_EQ(size, "512x512");
    // The edge tiles repeat the picture's last column and row to the full
    // tile size: each is its own colour all over.
    EXPECT_TRUE(near(mean(report, 0, 1), 30, 200, 30)) << report;
    EXPECT_TRUE(near(mean(report, 0, 2), 240, 240, 240)) << report;
    EXPECT_TRUE(near(mean(report, 0, 3, &size), 128, 128, 128)) << report;
    EXPECT_EQ(size, "512x512");

    // Our own slide reader reads the file back tile for tile.
    vq_ptr<vq_stream> in;
    ASSERT_EQ(openReadStream(f.path.c_str(), in.put()), 0);
    vq_ptr<vq_tileloader_base> loader;
    ASSERT_TRUE(createSVSRawTileLoader(in.get(), loader.put()));
    EXPECT_EQ(loader->getLevelTileCounts(0, 0), IntPair(2, 2));
    auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
    ASSERT_TRUE(loader->loadTile(1, 1, 0, 0, tile.get(), vq_fmtRGB24));
    uint8_t* p = nullptr;
    int32_t step = 0;
    tile->lockPixels(&p, &step);
    EXPECT_NEAR(p[100 * step + 3 * 100], 128, 6);
    tile->unlockPixels();
}

// A level with a source tile's tables: raw tiles with the same tables are
// stored without them, and tiles encoded again with those tables (standard
// Huffman tables) lean on the level's JPEGTables too: both hold only SOI,
// the JFIF segment, the frame header and the scan.
TEST(SvsSaver, RawTilesPassOnlyWithTheLevelsTables) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_raw");
    SaverFile f(dir, "raw.svs");
    vq_svs_saver& s = *f.saver;
    const Bytes sample = jpegOf(solid(256, 256, 10, 10, 10).get(), 80);
    s.setTileSize(256);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(768, 256), 0, 80, raw(sample, IntPair(256, 256), 7).get());
    auto same = raw(jpegOf(solid(256, 256, 200, 100, 50).get(), 80), IntPair(256, 256), 7);
    auto other = raw(jpegOf(solid(256, 256, 50, 100, 200).get(), 40), IntPair(256, 256), 7);
    EXPECT_TRUE(s.rawTablesMatch(0, same.get()));
    EXPECT_FALSE(s.rawTablesMatch(0, other.get()));
    EXPECT_TRUE(s.addRawTile(0, 0, 0, same.get()));
    EXPECT_FALSE(s.addRawTile(1, 0, 0, other.get()));
    EXPECT_TRUE(s.addTile(2, 0, 0, solid(256, 256, 30, 160, 220).get()));
    ASSERT_TRUE(s.finish());
    const std::string report = f.check();
    EXPECT_TRUE(has(report, "parts 3 placed 2 desc Created by Velquist Services JPEG quality from source tiles"))
        << report;
    EXPECT_TRUE(near(mean(report, 0, 0), 200, 100, 50)) << report;
    EXPECT_TRUE(near(mean(report, 0, 2), 30, 160, 220)) << report;
    for (const char* line : {"segments 0 0 D8 E0 C0 DA\n", "segments 0 2 D8 E0 C0 DA\n"})
        EXPECT_TRUE(has(report, line)) << line << report;
}

// Raw JPEG tiles of the thumbnail's level are decoded into the thumbnail as
// well as stored: each 16-row strip shows the tile it was cut from. A raw
// tile that does not decode as its compression says gives the thumbnail
// nothing and is refused.
TEST(SvsSaver, RawTilesOfTheThumbnailLevelMakeTheThumbnail) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_raw_thumbnail");
    SaverFile f(dir, "raw_thumbnail.svs");
    vq_svs_saver& s = *f.saver;
    s.setTileSize(256);
    s.setSubsampling(4);
    const Bytes top = jpegOf(solid(256, 256, 200, 60, 40).get(), 85);
    const Bytes bottom = jpegOf(solid(256, 256, 40, 90, 210).get(), 85);
    s.setBaseLevel(IntPair(256, 512), 0, 85, raw(top, IntPair(256, 256), 7).get());
    EXPECT_TRUE(s.setThumbnail(0, IntPair(256, 512), IntPair(1, 2), 90));
    EXPECT_FALSE(s.addRawTile(0, 1, 0, raw(bottom, IntPair(256, 256), 33003).get()));
    EXPECT_TRUE(s.addRawTile(0, 1, 0, raw(bottom, IntPair(256, 256), 7).get()));
    EXPECT_TRUE(s.addRawTile(0, 0, 0, raw(top, IntPair(256, 256), 7).get()));
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string report = f.check();
    EXPECT_TRUE(has(report, "page 0 size 256x512 subfile 0 compression 7 photometric 6 tiled 1 parts 2 placed 2"))
        << report;
    EXPECT_TRUE(has(report, "page 1 size 256x512 subfile 1 compression 7 photometric 6 tiled 0 parts 32 placed 32 "
                            "desc Created by Velquist Services JPEG Q=90\n"))
        << report;
    for (int k = 0; k < 32; ++k) {
        const std::vector<int> m = mean(report, 1, k);
        EXPECT_TRUE(k < 16 ? near(m, 200, 60, 40) : near(m, 40, 90, 210)) << "strip " << k << "\n" << report;
    }
    EXPECT_TRUE(near(mean(report, 0, 0), 200, 60, 40)) << report;
    EXPECT_TRUE(near(mean(report, 0, 1), 40, 90, 210)) << report;
}

// A description given to the saver (or to the output before its first tile)
// is the base level's ImageDescription, in place of the creator's text; every
// other directory keeps its own.
TEST(SvsSaver, DescriptionIsTheBaseLevelsOnly) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_description");
    const std::string text = "Aperio Image Library v10.0.51\r\n256x128 -> 128x64 - |AppMag = 20|MPP = 0.5";
    {
        SaverFile f(dir, "described.svs");
        vq_svs_saver& s = *f.saver;
        s.setTileSize(64);
        s.setSubsampling(4);
        s.setDescription(text.c_str());
        s.setBaseLevel(IntPair(128, 64), 1, 80, nullptr);
        s.addLevel(0, IntPair(64, 32), 70, nullptr);
        EXPECT_TRUE(s.setThumbnail(1, IntPair(128, 64), IntPair(2, 1), 75));
        EXPECT_TRUE(s.addTile(0, 0, 1, solid(64, 64, 200, 40, 40).get()));
        EXPECT_TRUE(s.addTile(1, 0, 1, solid(64, 64, 200, 40, 40).get()));
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 32, 40, 200, 40).get()));
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string report = f.check();
        // tifffile's value drops the trailing white space; the count has the NUL.
        EXPECT_TRUE(has(report, "placed 2 desc " + text + "\n")) << report;
        EXPECT_TRUE(has(report, " 270=" + std::to_string(text.size() + 1) + "x ")) << report;
        EXPECT_TRUE(has(report, "page 1 size 128x64 subfile 1 compression 7 photometric 6 tiled 0 parts 4 placed 4 "
                                "desc Created by Velquist Services JPEG Q=75\n"))
            << report;
        EXPECT_TRUE(has(report, "page 2 size 64x32 subfile 0 compression 7 photometric 6 tiled 1 parts 1 placed 1 "
                                "desc Created by Velquist Services JPEG Q=70\n"))
            << report;
    }
    {
        vq_ptr<vq_zoomoutput_pyramid> out(vq_zoomoutput_pyramid::create());
        ASSERT_TRUE(out->setOutputPath(dir + "/output", ""));
        out->setImageDescription("pyramid of a test");
        auto base = fixedTileChain(64, 64, 64);
        base->setQuality(95, 0);
        out->setBaseLayer(base.get());
        const auto tile = zoomTileAt(0, base->getLevel(), solid(64, 64, 30, 90, 220).get());
        ASSERT_NE(tile, nullptr);
        EXPECT_TRUE(out->saveTile(tile.get()));
        ASSERT_TRUE(out->finish()) << out->getErrors();
        const std::string report = SaverFile::checkSlide(dir + "/output.ptif");
        EXPECT_TRUE(has(report, "page 0 size 64x64 subfile 0 compression 7 photometric 6 tiled 1 parts 1 placed 1 "
                                "desc pyramid of a test\n"))
            << report;
    }
}

// Source tiles coded with optimised Huffman tables put those tables into the
// level's JPEGTables; tiles encoded again must still decode.
TEST(SvsSaver, OptimisedHuffmanSourceKeepsReencodedTilesDecodable) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_optimised");
    std::string ppm = "P6\n256 256\n255\n";
    for (int i = 0; i < 256 * 256; ++i) ppm += std::string{char(40 + i % 7), char(160), char(90 + (i / 256) % 50)};
    ASSERT_TRUE(vqtest::writeFile(dir + "/src.ppm", ppm));
    const std::string cjpeg = vqtest::requireTool("cjpeg");
    ASSERT_EQ(vqtest::runCommand(cjpeg + " -optimize -quality 85 -outfile '" + dir + "/src.jpg' '" + dir + "/src.ppm'"),
              0);
    const std::string bytes = vqtest::readFile(dir + "/src.jpg");
    auto source = raw(Bytes(bytes.begin(), bytes.end()), IntPair(256, 256), 7);
    SaverFile f(dir, "optimised.svs");
    vq_svs_saver& s = *f.saver;
    s.setTileSize(256);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(512, 256), 0, 85, source.get());
    EXPECT_TRUE(s.addRawTile(0, 0, 0, source.get()));
    EXPECT_TRUE(s.addTile(1, 0, 0, solid(256, 256, 20, 180, 60).get()));
    ASSERT_TRUE(s.finish());
    const std::string report = f.check();
    EXPECT_TRUE(near(mean(report, 0, 0), 43, 160, 114, 8)) << report;
    EXPECT_TRUE(near(mean(report, 0, 1), 20, 180, 60)) << report;
    // The source tile is stored without the tables the level holds; the tile
    // encoded again carries its own, two DQT before the frame header and
    // DC and AC tables for luma and chroma before the scan.
    EXPECT_TRUE(has(report, "segments 0 0 D8 E0 C0 DA\n")) << report;
    EXPECT_TRUE(has(report, "segments 0 1 D8 E0 DB DB C0 C4 C4 C4 C4 DA\n")) << report;
}

TEST(SvsSaver, EncoderThreadsStartUnderPressureUpToTheirCount) {
    const std::string dir = vqtest::scratchDir("svs_threads");
    {
        EncoderThreads three(true, 3);
        SaverFile f(dir, "threads.svs");
        vq_svs_saver& s = *f.saver;
        s.setTileSize(64);
        s.setSubsampling(4);
        s.setBaseLevel(IntPair(64 * 16, 64 * 16), 0, 80, nullptr);
        testing::internal::CaptureStderr();
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) EXPECT_TRUE(s.addTile(x, y, 0, solid(64, 64, uint8_t(x * 16), uint8_t(y * 16), 99, true).get()));
        ASSERT_TRUE(s.finish());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_GE(s.threadsStarted(), 1);
        EXPECT_LE(s.threadsStarted(), 3);
        // The encoder threads run one step above normal (five nice units
        // less) where the system lets this process raise a thread; where it
        // does not, that is said once, with the first thread. A thread of
        // the test's own asks the system directly.
        bool raised = false;
        std::thread probe([&] { raised = ::setpriority(PRIO_PROCESS, ::syscall(SYS_gettid), -5) == 0; });
        probe.join();
        std::string expected = raised ? "" : "Failed to increase thread priority\n";
        for (int i = 1; i <= s.threadsStarted(); ++i)
            expected += "Creating SVS encoder thread " + std::to_string(i) + "\n";
        EXPECT_EQ(log, expected);
        const std::string report = f.check();
        EXPECT_TRUE(has(report, "parts 256 placed 256")) << report;
    }
    {
        // Abort: jobs still waiting are never written, and no thread is
        // left. While the test holds the file lock the one thread can take a
        // job but not write it, so at most that one job reaches the file.
        EncoderThreads one(true, 1);
        SaverFile f(dir, "abort.svs");
        vq_svs_saver& s = *f.saver;
        const int n = 10;
        s.setTileSize(64);
        s.setSubsampling(1);
        s.setBaseLevel(IntPair(64 * n, 64), 0, 95, nullptr);
        std::thread aborter;
        size_t before = 0;
        {
            vq::platform::ScopedLock hold(s.fileLock());
            for (int x = 0; x < n; ++x) EXPECT_TRUE(s.addTile(x, 0, 0, solid(64, 64, uint8_t(x * 20), 77, 200, true).get()));
            before = vqtest::readFile(f.path).size();
            aborter = std::thread([&] { s.abort(); });
            // Abort drops the waiting jobs before it waits for the thread.
            for (int i = 0; i < 30000 && s.queuedJobs() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        aborter.join();
        EXPECT_EQ(s.queuedJobs(), 0u);
        const size_t oneTile = jpegOf(solid(64, 64, 0, 77, 200, true).get(), 95, 1).size();
        EXPECT_LT(vqtest::readFile(f.path).size(), before + oneTile + oneTile / 2);
    }
}

namespace {

// Holds every encoder thread before its job while closed, counting the
// threads that arrived; it can let a given arrival through (counted from 0
// in the order they came). It lives as long as the program: a thread
// released by opening it may still be on its way out of it when the test's
// scope ends.
class EncoderGate {
public:
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        arrived_ = 0;
        through_.clear();
        setEncoderTestPause([] { gate().hold(); });
    }
    // Lets that arrival through, the gate staying closed to others.
    void letThrough(int arrival) {
        std::lock_guard<std::mutex> lock(mutex_);
        through_.insert(arrival);
        changed_.notify_all();
    }
    void open() {
        setEncoderTestPause(nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether `count` threads have arrived within a generous bound.
    bool waitForArrivals(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(5), [&] { return arrived_ >= count; });
    }
    static EncoderGate& gate() {
        static EncoderGate g;
        return g;
    }

private:
    void hold() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int arrival = arrived_++;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || through_.count(arrival) != 0; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    std::set<int> through_;
    bool open_ = true;
};

// Opens the gate when the scope ends, however it ends.
struct GateClosed {
    GateClosed() { EncoderGate::gate().close(); }
    ~GateClosed() { EncoderGate::gate().open(); }
};

} // namespace

// A further encoder thread starts only when a job is queued while more than
// 30 wait: with the first thread held on its first job, 30 more jobs wait
// and no second thread starts; the 31st waiting job starts it.
TEST(SvsSaver, AFurtherEncoderThreadOnlyWhenMoreThanThirtyJobsWait) {
    const std::string dir = vqtest::scratchDir("svs_pressure");
    EncoderThreads three(true, 3);
    SaverFile f(dir, "pressure.svs");
    vq_svs_saver& s = *f.saver;
    s.setTileSize(64);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(64 * 8, 64 * 4), 0, 80, nullptr);
    {
        GateClosed closed;
        EncoderGate& gate = EncoderGate::gate();
        auto add = [&](int n) { EXPECT_TRUE(s.addTile(n % 8, n / 8, 0, solid(64, 64, uint8_t(n * 8), 90, 30).get())); };
        add(0);
        ASSERT_TRUE(gate.waitForArrivals(1));
        EXPECT_EQ(s.threadsStarted(), 1);
        for (int n = 1; n <= 30; ++n)
            add(n);
        EXPECT_EQ(s.queuedJobs(), 30u);
        EXPECT_EQ(s.threadsStarted(), 1);
        add(31);
        EXPECT_EQ(s.threadsStarted(), 2);
    }
    ASSERT_TRUE(s.finish());
    EXPECT_EQ(s.threadsStarted(), 2);
    const std::string report = f.check();
    EXPECT_TRUE(has(report, "parts 32 placed 32")) << report;
}

// A saver whose encoder threads can make no encoder (a failing allocation,
// or a compression it has none for).
struct NoEncoderSaver : vq_svs_saver {
    using vq_svs_saver::vq_svs_saver;
    ~NoEncoderSaver() override { stopEncoderThreads(true); }
    bool createEncoder(vq_ptr<vq_tileEncoder_base>&) override { return false; }
};

// Tiles queued for encoder threads none of which can make an encoder are
// failed tiles: finish fails and says why, and the file's directories place
// none of them. The output passes the reason on to the job as soon as a thread
// gives a tile up.
TEST(SvsSaver, TilesNoEncoderThreadCanEncodeFailTheFileAndSayWhy) {
    const std::string dir = vqtest::scratchDir("svs_no_encoder");
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("encoder threads " + std::to_string(threads));
        EncoderThreads encoders(true, threads);
        const std::string path = dir + "/saver" + std::to_string(threads) + ".svs";
        vq_ptr<vq_stream> stream;
        ASSERT_EQ(openWriteStream(path.c_str(), stream.put()), 0);
        vq_ptr<NoEncoderSaver> saver(new NoEncoderSaver(stream.get()));
        saver->setTileSize(64);
        saver->setSubsampling(4);
        saver->setBaseLevel(IntPair(64 * 40, 64), 0, 90, nullptr);
        // More tiles than wait before the saver asks for another thread.
        for (int x = 0; x < 40; ++x) EXPECT_TRUE(saver->addTile(x, 0, 0, solid(64, 64, 90, uint8_t(6 * x), 30).get()));
        // The threads take them (none waits for a thread that never comes)
        // and count them failed before the file is finished.
        const std::string failed = "40 tiles could not be encoded or written: no encoder could be made";
        for (int i = 0; i < 120000 && saver->failedTilesText() != failed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(saver->failedTilesText(), failed);
        EXPECT_FALSE(saver->finish());
        EXPECT_EQ(saver->getFailure(), failed);
        stream->flush();
        EXPECT_TRUE(has(SaverFile::checkSlide(path), "page 0 size 2560x64 subfile 0 compression 7 photometric 6 tiled 1 "
                                                     "parts 40 placed 0"));
    }

    struct NoEncoderOutput : vq_zoomoutput_svs {
        bool createSaver(vq_stream* stream, vq_svs_saver_base** out) override {
            vq_ptr<NoEncoderSaver> saver(new NoEncoderSaver(stream));
            *out = saver.get();
            (*out)->addRef();
            return true;
        }
    };
    // With encoder threads and without: the same failure, the same words.
    for (const int threads : {0, 2}) {
        SCOPED_TRACE("encoder threads " + std::to_string(threads));
        EncoderThreads encoders(threads > 0, threads);
        vq_ptr<NoEncoderOutput> out(new NoEncoderOutput);
        const std::string name = dir + "/output" + std::to_string(threads);
        ASSERT_TRUE(out->setOutputPath(name, ""));
        auto base = fixedTileChain(128, 128, 128);
        base->setQuality(90, 0);
        out->setBaseLayer(base.get());
        const auto tile = zoomTileAt(0, base->getLevel(), solid(128, 128, 30, 90, 220).get());
        ASSERT_NE(tile, nullptr);
        // Queued for a thread, the tile is taken; encoded at once, it fails.
        EXPECT_EQ(out->saveTile(tile.get()), threads > 0);
        // The output has failed as soon as the tile was given up, while
        // the run goes on; its finish adds nothing.
        const std::string failed =
            "Writing " + name + ".svs failed: 1 tiles could not be encoded or written: no encoder could be made\n";
        ASSERT_TRUE(eventually([&] { return out->hasFailed(); }));
        EXPECT_EQ(out->getErrors(), failed);
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(out->getErrors(), failed);
    }
}

// A pool of two threads, none of them started yet, that tells which jobs it
// lost and committed, in that order.
struct TellingPool {
    EncoderPool<int> pool{30, 10};
    std::vector<std::string> told;
    TellingPool() {
        pool.setThreadLimit(2);
        pool.setLostHandler([this](int& job) { told.push_back("lost " + std::to_string(job)); });
        pool.setCommitter([this](int& job) { told.push_back("committed " + std::to_string(job)); });
    }
};

// Jobs that no thread took before a stop that keeps them (no thread could
// be started) are lost, each in its turn: the committer still gets them in
// the order they were handed over, after the lost-job handler.
TEST(EncoderPool, JobsNoThreadTookAreLostInTheirTurn) {
    TellingPool telling;
    EncoderPool<int>& pool = telling.pool;
    std::vector<std::string>& told = telling.told;
    for (int job = 1; job <= 3; ++job) pool.push(job);
    pool.stop(false);
    EXPECT_EQ(told, (std::vector<std::string>{"lost 1", "lost 2", "lost 3", "committed 1", "committed 2",
                                              "committed 3"}));
    // Dropped jobs are not lost: nobody was to have them.
    told.clear();
    pool.push(4);
    pool.stop(true);
    EXPECT_TRUE(told.empty());
}

// A halted pool takes, hands over and commits nothing until it stops: the
// jobs waiting and those done waiting for their turn go with the halt, and
// jobs handed over afterwards go too, even one whose turn has come. A stop
// ends the halt. No thread is started, so that each step shows.
TEST(EncoderPool, AHaltedPoolTakesAndCommitsNothingUntilItStops) {
    TellingPool telling;
    EncoderPool<int>& pool = telling.pool;
    std::vector<std::string>& told = telling.told;
    pool.halt();
    int done = 1;
    pool.pushDone(done);
    pool.push(2);
    pool.stop(false);
    EXPECT_TRUE(told.empty()) << told.front();
    pool.push(3);
    pool.push(4);
    done = 5;
    pool.pushDone(done);
    pool.halt();
    pool.stop(false);
    EXPECT_TRUE(told.empty()) << told.front();
    pool.push(6);
    pool.stop(false);
    EXPECT_EQ(told, (std::vector<std::string>{"lost 6", "committed 6"}));
}

// The encoder threads hold at most 30 + 12 tiles between taking them and
// writing them, however long the oldest takes: while the test holds the
// file lock the oldest tile cannot be written, and the threads take tiles
// until the window is full, then wait.
TEST(SvsSaver, EncoderThreadsHoldAtMostTheReorderWindow) {
    const std::string dir = vqtest::scratchDir("svs_window");
    EncoderThreads four(true, 4);
    SaverFile f(dir, "window.svs");
    vq_svs_saver& s = *f.saver;
    // The window and the 30 tiles that may wait beyond it, so that the
    // producer never waits for room.
    const int n = 42 + 30;
    s.setTileSize(64);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(64 * n, 64), 0, 90, nullptr);
    {
        vq::platform::ScopedLock hold(s.fileLock());
        for (int x = 0; x < n; ++x) EXPECT_TRUE(s.addTile(x, 0, 0, solid(64, 64, uint8_t(3 * x), 60, 200, true).get()));
        // Held back by the window, or every tile taken when there is none.
        for (int i = 0; i < 600000 && !s.heldBackByOldestTile() && s.queuedJobs() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(s.heldBackByOldestTile());
    }
    ASSERT_TRUE(s.finish()) << s.getFailure();
    EXPECT_EQ(s.tilesHeldMost(), 42u);
    EXPECT_TRUE(has(f.check(), "parts 72 placed 72"));
}

TEST(SvsSaver, ThumbnailLabelMacroAndTheBigTiffChoice) {
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(2000, 1500)), IntPair(1024, 768));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(1100, 600)), IntPair(1024, 558));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(800, 900)), IntPair(682, 768));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(500, 400)), IntPair(500, 400));
    // Wider than 1024 but, at 1024 wide, still higher than 768: the height
    // governs. At the limits themselves nothing shrinks.
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(1100, 1000)), IntPair(844, 768));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(1025, 769)), IntPair(1023, 768));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(1024, 769)), IntPair(1022, 768));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(1025, 768)), IntPair(1024, 767));
    EXPECT_EQ(vq_svs_saver::thumbnailSize(IntPair(1024, 768)), IntPair(1024, 768));

    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_extras");
    std::string reports[2];
    for (int big = 0; big < 2; ++big) {
        // The threshold is crossed by any file once it is 1 byte.
        SaverFile f(dir, big ? "big.svs" : "classic.svs", big ? 1 : vq_svs_saver::kBigTiffThreshold);
        vq_svs_saver& s = *f.saver;
        s.setTileSize(512);
        s.setSubsampling(4);
        s.setBaseLevel(IntPair(500, 401), 0, 80, nullptr);
        EXPECT_TRUE(s.setThumbnail(0, IntPair(500, 401), IntPair(1, 1), 75));
        // A raw thumbnail-level tile too short to be JPEG is refused with the
        // JPEG library's own reason.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(s.addRawTile(0, 0, 0, raw(Bytes{0xFF}, IntPair(500, 401), 7).get()));
        const std::string refusal = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(refusal, "Not a JPEG file: starts with 0xff")) << refusal;
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(500, 401, 60, 120, 180).get()));
        Bytes rgb;
        for (int i = 0; i < 100 * 40; ++i) rgb.insert(rgb.end(), {250, 10, 10});
        EXPECT_FALSE(s.addRawTile(0, 0, -2, raw(Bytes(rgb.begin(), rgb.end() - 3), IntPair(100, 40), 1).get()));
        // A label in a compression the saver cannot read is refused, not
        // stored blank, and leaves room for one it can.
        EXPECT_FALSE(s.addRawTile(0, 0, -2, raw(rgb, IntPair(100, 40), 5).get()));
        EXPECT_TRUE(s.addRawTile(0, 0, -2, raw(rgb, IntPair(100, 40), 1).get()));
        EXPECT_TRUE(s.addRawTile(0, 0, -2, raw(rgb, IntPair(100, 40), 1).get()));  // a second label is ignored
        EXPECT_TRUE(s.addRawTile(0, 0, -3, raw(jpegOf(solid(200, 50, 10, 10, 250).get(), 90), IntPair(200, 50), 7).get()));
        ASSERT_TRUE(s.finish());
        reports[big] = f.check();
    }
    // The entries of each kind of directory in ascending tag order, worked by
    // hand from the TIFF layout of a tiled level, a thumbnail of 16-row
    // strips, a label and a macro. Table lengths: YCbCr tables in separate
    // segments, SOI + 2 DQT of 69 + 4 DHT of 33, 183, 33, 183 + EOI = 574;
    // RGB tables with one of each, 2 + 69 + 33 + 183 + 2 = 289.
    const char* entries[] = {
        "tags 0 254=0 256=500 257=401 258=8,8,8 259=7 262=6 270=39x 274=1 277=3 284=1 322=512 323=512 324=1x "
        "325=1x 347=574x 530=2,2\n",
        "tags 1 254=1 256=500 257=401 258=8,8,8 259=7 262=6 270=39x 273=26x 274=1 277=3 278=16 279=26x 284=1 "
        "347=574x 530=2,2\n",
        "tags 2 254=1 256=100 257=40 258=8,8,8 259=7 262=2 270=23x 273=3x 274=1 277=3 278=16 279=3x 284=1 347=289x "
        "530=1,1\n",
        "tags 3 254=9 256=200 257=50 258=8,8,8 259=7 262=2 270=23x 273=4x 274=1 277=3 278=16 279=4x 284=1 347=289x "
        "530=1,1\n"};
    for (const std::string& report : reports) {
        for (const char* line : entries) EXPECT_TRUE(has(report, line)) << line << report;
        EXPECT_TRUE(has(report, "page 1 size 500x401 subfile 1 compression 7 photometric 6 tiled 0 parts 26 placed 26"))
            << report;
        std::string size;
        EXPECT_TRUE(near(mean(report, 1, 25, &size), 60, 120, 180)) << report;
        EXPECT_EQ(size, "500x1");
        EXPECT_TRUE(has(report, "page 2 size 100x40 subfile 1 compression 7 photometric 2 tiled 0 parts 3 placed 3 "
                                "desc label 100x40 JPEG Q=80"))
            << report;
        EXPECT_TRUE(near(mean(report, 2, 0), 250, 10, 10)) << report;
        EXPECT_TRUE(has(report, "page 3 size 200x50 subfile 9")) << report;
        EXPECT_TRUE(near(mean(report, 3, 3), 10, 10, 250)) << report;
        EXPECT_FALSE(has(report, "page 4"));
    }
    EXPECT_TRUE(has(reports[0], "bigtiff 0"));
    EXPECT_TRUE(has(reports[1], "bigtiff 1"));
    // A BigTIFF file keeps no slack: every byte is the header's, a
    // directory's, a value area's, a tile's or a strip's, or the zero that
    // puts a tile at an even offset.
    EXPECT_TRUE(has(reports[1], "layout ok\n")) << reports[1];
}

// The thumbnail is its whole source level: the level's tiles, given in any
// order (a repeated one changes nothing), put in their places, and shrunk to
// fit 1024 x 768 with the aspect kept when the level is larger. Every pixel
// of every 16-row strip, decoded by djpeg, is compared with the picture the
// tiles were cut from, seen at the thumbnail's scale: a shrunk thumbnail's
// pixel (i, j) averages the source around ((i + 0.5) / s - 0.5, (j + 0.5) / s
// - 0.5), with s = max((tw + 0.5) / w, (th + 0.5) / h), and the picture is
// smooth enough there for that average to be its value at the centre.
TEST(SvsSaver, ThumbnailStripsHoldTheWholeLevelAtItsSize) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_thumbnail_pixels");
    struct Case {
        IntPair level, thumbnail;
    };
    const Case cases[] = {{{700, 300}, {700, 300}}, {{1300, 400}, {1024, 315}}, {{500, 1000}, {384, 768}}};
    for (const Case& c : cases) {
        const int w = c.level.first, h = c.level.second, tw = c.thumbnail.first, th = c.thumbnail.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Ramps across and down say where a pixel came from; the wave in blue
        // tells a mirrored or repeated piece. A thumbnail at the level's own
        // size also carries a grey ripple a few pixels long, so that a piece
        // moved by one pixel shows there too.
        const double ripple = c.level == c.thumbnail ? 40 : 0;
        const auto picture = [&](double x, double y, int channel) {
            const double fine = ripple * std::sin(0.8 * x + 0.5 * y);
            if (channel == 0) return 50 + 150 * x / w + fine;
            if (channel == 1) return 50 + 150 * y / h + fine;
            return 128 + 50 * std::sin(x / 90 + y / 70) + fine;
        };
        const int t = 256, across = (w + t - 1) / t, down = (h + t - 1) / t;
        const auto tileOf = [&](int tx, int ty, bool inverted) {
            const int cw = std::min(t, w - tx * t), ch = std::min(t, h - ty * t);
            auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_TRUE(tile->create(vq_fmtRGB24, cw, ch, false));
            uint8_t* p = nullptr;
            int32_t step = 0;
            tile->lockPixels(&p, &step);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const long v = std::lround(picture(tx * t + x, ty * t + y, k));
                        p[y * step + 3 * x + k] = static_cast<uint8_t>(inverted ? 255 - v : v);
                    }
            tile->unlockPixels();
            return tile;
        };
        SaverFile f(dir, std::to_string(w) + "x" + std::to_string(h) + ".svs");
        vq_svs_saver& s = *f.saver;
        s.setTileSize(t);
        s.setSubsampling(4);
        s.setBaseLevel(IntPair(w, h), 0, 95, nullptr);
        EXPECT_TRUE(s.setThumbnail(0, IntPair(w, h), IntPair(across, down), 95));
        for (int i = across * down - 1; i >= 0; --i) {
            EXPECT_TRUE(s.addTile(i % across, i / across, 0, tileOf(i % across, i / across, false).get()));
            if (i == across * down - 1) {
                EXPECT_TRUE(s.addTile(i % across, i / across, 0, tileOf(i % across, i / across, true).get()));
            }
        }
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string dump = dir + "/parts" + std::to_string(w);
        std::filesystem::create_directories(dump);
        const std::string report = f.check(dump);
        const int strips = (th + 15) / 16;
        EXPECT_TRUE(has(report, "page 1 size " + std::to_string(tw) + "x" + std::to_string(th) +
                                    " subfile 1 compression 7 photometric 6 tiled 0 parts " + std::to_string(strips) +
                                    " placed " + std::to_string(strips) + " desc Created by Velquist Services JPEG Q=95\n"))
            << report;
        const double scale = c.level == c.thumbnail ? 1 : std::max((tw + 0.5) / w, (th + 0.5) / h);
        int worst = 0;
        std::string where;
        for (int k = 0; k < strips; ++k) {
            const jpegtest::Pnm strip = jpegtest::parsePnm(
                vqtest::readFile(dump + "/part_1_" + std::to_string(k) + ".ppm"));
            ASSERT_EQ(strip.width, tw) << k;
            ASSERT_EQ(strip.height, std::min(16, th - 16 * k)) << k;
            for (int y = 0; y < strip.height; ++y)
                for (int x = 0; x < tw; ++x)
                    for (int ch = 0; ch < 3; ++ch) {
                        const int j = 16 * k + y;
                        const double want = picture((x + 0.5) / scale - 0.5, (j + 0.5) / scale - 0.5, ch);
                        const int got = static_cast<uint8_t>(strip.pixels[3 * (y * tw + x) + ch]);
                        const int error = static_cast<int>(std::lround(std::abs(got - want)));
                        if (error > worst) {
                            worst = error;
                            where = std::to_string(x) + "," + std::to_string(j) + " channel " + std::to_string(ch);
                        }
                    }
        }
        EXPECT_LE(worst, 6) << "at " << where;

        // The level's own tiles, decoded with its JPEGTables: each holds its
        // piece of the picture (the first copy of a repeated tile) and past
        // the picture's edge its last column and row repeated, so that the
        // coding keeps the picture's edge as it keeps the rest (zeros there
        // smeared a step into the pixels next to it).
        int worstTile = 0;
        for (int k = 0; k < across * down; ++k) {
            const int tx = k % across, ty = k / across;
            const jpegtest::Pnm tile =
                jpegtest::parsePnm(vqtest::readFile(dump + "/part_0_" + std::to_string(k) + ".ppm"));
            ASSERT_EQ(tile.width, t) << k;
            ASSERT_EQ(tile.height, t) << k;
            for (int y = 0; y < t; ++y)
                for (int x = 0; x < t; ++x) {
                    const int px = tx * t + x, py = ty * t + y;
                    for (int ch = 0; ch < 3; ++ch) {
                        const long want = std::lround(picture(std::min(px, w - 1), std::min(py, h - 1), ch));
                        const int got = static_cast<uint8_t>(tile.pixels[3 * (y * t + x) + ch]);
                        worstTile = std::max(worstTile, static_cast<int>(std::abs(got - want)));
                    }
                }
        }
        EXPECT_LE(worstTile, 6);
    }
}

// The shrunk thumbnail against an area-average model of its own, in numpy:
// each thumbnail pixel is the mean of the source area it covers, cut
// source pixels counting by the part covered, at one factor s = max((tw +
// 0.5) / w, (th + 0.5) / h) for both axes. A grey picture (no chroma to
// subsample) at quality 100 leaves JPEG at most a step or two; a white line
// in the last row and column of the source, which the last thumbnail row
// and column cover only in part, shows any other factor or a pixel moved.
TEST(SvsSaver, ShrunkThumbnailIsTheAreaAverageAtItsFactor) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_thumbnail_area");
    const int w = 1300, h = 1000, tw = 998, th = 768, t = 256;
    ASSERT_EQ(vq_svs_saver::thumbnailSize(IntPair(w, h)), IntPair(tw, th));
    const auto grey = [&](int x, int y) {
        return x == w - 1 || y == h - 1 ? 255 : 40 + 100 * x / w + 60 * y / h + ((x / 37 + y / 23) % 2) * 30;
    };
    std::string pgm = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pgm += static_cast<char>(grey(x, y));
    ASSERT_TRUE(vqtest::writeFile(dir + "/level.pgm", pgm));

    SaverFile f(dir, "area.svs");
    vq_svs_saver& s = *f.saver;
    s.setTileSize(t);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(w, h), 0, 95, nullptr);
    const int across = (w + t - 1) / t, down = (h + t - 1) / t;
    EXPECT_TRUE(s.setThumbnail(0, IntPair(w, h), IntPair(across, down), 100));
    for (int ty = 0; ty < down; ++ty)
        for (int tx = 0; tx < across; ++tx) {
            const int cw = std::min(t, w - tx * t), ch = std::min(t, h - ty * t);
            auto tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(tile->create(vq_fmtRGB24, cw, ch, false));
            uint8_t* p = nullptr;
            int32_t step = 0;
            tile->lockPixels(&p, &step);
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    std::memset(p + y * step + 3 * x, grey(tx * t + x, ty * t + y), 3);
            tile->unlockPixels();
            EXPECT_TRUE(s.addTile(tx, ty, 0, tile.get()));
        }
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string dump = dir + "/parts";
    std::filesystem::create_directories(dump);
    f.check(dump);

    const std::string model = dir + "/model.py";
    ASSERT_TRUE(vqtest::writeFile(model, R"PY(
import sys
import numpy as np
src, out, tw, th = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(src, 'rb').read()
head = data.split(b'\n', 3)
w, h = map(int, head[1].split())
a = np.frombuffer(head[3], np.uint8).reshape(h, w).astype(np.float64)
s = max((tw + 0.5) / w, (th + 0.5) / h)

def cover(n_out, n_in):
    # cover[j, c]: the part of source pixel c under thumbnail pixel j
    lo = np.arange(n_out)[:, None] / s
    edge = np.arange(n_in)[None, :]
    return np.clip(np.minimum(lo + 1 / s, edge + 1) - np.maximum(lo, edge), 0, None)

m = np.floor(cover(th, h) @ a @ cover(tw, w).T * s * s + 0.5)
open(out, 'wb').write(b'P5\n%d %d\n255\n' % (tw, th) + m.astype(np.uint8).tobytes())
)PY"));
    std::string log;
    ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" + model + "' '" + dir + "/level.pgm' '" + dir + "/model.pgm' " +
                                     std::to_string(tw) + " " + std::to_string(th) + " 2>&1",
                                 &log),
              0)
        << "python3 with numpy is needed: " << log;
    const std::string want = vqtest::readFile(dir + "/model.pgm");
    const size_t header = want.size() - size_t(tw) * th;
    int worst = 0, worstEdge = 0;
    std::string where;
    for (int k = 0; k < (th + 15) / 16; ++k) {
        const jpegtest::Pnm strip =
            jpegtest::parsePnm(vqtest::readFile(dump + "/part_1_" + std::to_string(k) + ".ppm"));
        ASSERT_EQ(strip.width, tw) << k;
        ASSERT_EQ(strip.height, std::min(16, th - 16 * k)) << k;
        for (int y = 0; y < strip.height; ++y)
            for (int x = 0; x < tw; ++x) {
                const int j = 16 * k + y;
                const int error = std::abs(static_cast<uint8_t>(strip.pixels[3 * (y * tw + x)]) -
                                           static_cast<uint8_t>(want[header + size_t(j) * tw + x]));
                const bool edge = x == tw - 1 || j == th - 1;
                int& bound = edge ? worstEdge : worst;
                if (error <= bound) continue;
                bound = error;
                if (!edge) where = std::to_string(x) + "," + std::to_string(j);
            }
    }
    EXPECT_LE(worst, 2) << "at " << where;
    EXPECT_LE(worstEdge, 2);
}

// Tiles of the thumbnail's level given as Y, Cb and Cr planes are turned
// into RGB from the level's picture alone: what their planes hold beyond it
// (a slide tile's margin, the engine's padding, which differ with the road
// a tile came by) reaches no pixel of the thumbnail. A 100 x 90 level of
// 4:2:0 tiles of one colour, blue beyond the picture: every pixel of the
// thumbnail, decoded by djpeg, is the picture's colour (the last column and
// row were up to 47 off with the blue's chroma upsampled into them).
TEST(SvsSaver, ThumbnailOfTilesInPlanesShowsThePictureAlone) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_thumbnail_planes");
    const int w = 100, h = 90, t = 64;
    const std::array<int, 3> colour = kSaturated[0], margin = kSaturated[1];
    SaverFile f(dir, "planes.svs");
    vq_svs_saver& s = *f.saver;
    s.setTileSize(t);
    s.setSubsampling(4);
    s.setBaseLevel(IntPair(w, h), 0, 95, nullptr);
    EXPECT_TRUE(s.setThumbnail(0, IntPair(w, h), IntPair(2, 2), 95));
    for (int k = 0; k < 4; ++k) {
        const int tx = k % 2, ty = k / 2;
        const Planes p =
            planesWithMargin(colour, margin, t, t, IntPair(std::min(t, w - tx * t), std::min(t, h - ty * t)), 4);
        EXPECT_TRUE(s.addTileYCbCr(tx, ty, 0, p.y.get(), p.cb.get(), p.cr.get(), 4)) << k;
    }
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string dump = dir + "/parts";
    std::filesystem::create_directories(dump);
    f.check(dump);
    int worst = 0;
    std::string where;
    for (int k = 0; k < (h + 15) / 16; ++k) {
        const jpegtest::Pnm strip = jpegtest::parsePnm(vqtest::readFile(dump + "/part_1_" + std::to_string(k) + ".ppm"));
        ASSERT_EQ(strip.width, w) << k;
        ASSERT_EQ(strip.height, std::min(16, h - 16 * k)) << k;
        for (int y = 0; y < strip.height; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int error =
                        std::abs(static_cast<uint8_t>(strip.pixels[3 * (y * w + x) + c]) - colour[size_t(c)]);
                    if (error <= worst) continue;
                    worst = error;
                    where = std::to_string(x) + "," + std::to_string(16 * k + y) + " channel " + std::to_string(c);
                }
    }
    EXPECT_LE(worst, 6) << "at " << where;
}

// The BigTIFF choice at its boundary. The saver decides from the size the
// file would have with everything still missing written at BigTIFF size,
// counting every value that has no place of its own in the file yet. Values
// of 5 to 8 bytes never get one (a BigTIFF entry holds them in its field),
// so that size is the size of the file finished as BigTIFF plus those
// values, read back with tifffile. A threshold of exactly that size gives
// BigTIFF, one byte more stays classic.
TEST(SvsSaver, BigTiffFromTheThresholdOnAndClassicBelowIt) {
    EXPECT_EQ(vq_svs_saver::kBigTiffThreshold, 4294967000ull);
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_bigtiff_boundary");
    // The same slide each time: two levels, a thumbnail that is not
    // complete (its directory is still missing at finish) and a label.
    auto write = [&](const std::string& name, uint64_t threshold, std::string* report) {
        SaverFile f(dir, name, threshold);
        vq_svs_saver& s = *f.saver;
        s.setTileSize(64);
        s.setSubsampling(4);
        s.setBaseLevel(IntPair(128, 64), 1, 80, nullptr);
        s.addLevel(0, IntPair(64, 32), 80, nullptr);
        EXPECT_TRUE(s.setThumbnail(1, IntPair(128, 64), IntPair(2, 1), 75));
        EXPECT_TRUE(s.addTile(0, 0, 1, solid(64, 64, 200, 40, 40, true).get()));
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 32, 40, 200, 40, true).get()));
        Bytes rgb;
        for (int i = 0; i < 20 * 10; ++i) rgb.insert(rgb.end(), {250, 10, 10});
        EXPECT_TRUE(s.addRawTile(0, 0, -2, raw(rgb, IntPair(20, 10), 1).get()));
        EXPECT_TRUE(s.finish()) << s.getFailure();
        *report = f.check();
        return uint64_t(vqtest::readFile(f.path).size());
    };
    std::string big, atThreshold, belowThreshold;
    const uint64_t bigSize = write("forced.svs", 1, &big);
    ASSERT_TRUE(has(big, "bigtiff 1")) << big;
    EXPECT_TRUE(has(big, "layout ok\n")) << big;
    const size_t at = big.find("fieldvalues ");
    ASSERT_NE(at, std::string::npos) << big;
    const uint64_t fieldValues = std::stoull(big.substr(at + 12));
    EXPECT_GT(fieldValues, 0u);
    const uint64_t total = bigSize + fieldValues;
    EXPECT_EQ(write("at.svs", total, &atThreshold), bigSize);
    EXPECT_TRUE(has(atThreshold, "bigtiff 1")) << atThreshold;
    const uint64_t classicSize = write("below.svs", total + 1, &belowThreshold);
    EXPECT_TRUE(has(belowThreshold, "bigtiff 0")) << belowThreshold;
    // The classic form, whose 5 to 8-byte values need areas of their own,
    // stays within the size the choice was made on, below the threshold.
    EXPECT_LE(classicSize, total);
    // Both forms hold the same pages.
    for (const std::string* report : {&atThreshold, &belowThreshold})
        for (const char* page : {"page 0 size 128x64", "page 1 size 128x64 subfile 1", "page 2 size 64x32",
                                 "page 3 size 20x10 subfile 1"})
            EXPECT_TRUE(has(*report, page)) << page << "\n" << *report;
}

// Tag 530 and the photometric tag say what the tiles are: for every code,
// every directory of an SVS file and of a pyramid TIFF file agrees with the
// sampling in its tiles' own frame headers, and the levels carry the code's
// sampling, whether a tile came as RGB or as planes of another sampling.
TEST(SvsSaver, SubsamplingTagMatchesTheTilesForEveryCode) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_sampling");
    for (int code = 1; code <= 4; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        SaverFile f(dir, "code" + std::to_string(code) + ".svs");
        vq_svs_saver& s = *f.saver;
        s.setTileSize(64);
        s.setSubsampling(code);
        s.setBaseLevel(IntPair(128, 64), 1, 80, nullptr);
        s.addLevel(0, IntPair(64, 32), 80, nullptr);
        EXPECT_TRUE(s.setThumbnail(1, IntPair(128, 64), IntPair(2, 1), 75));
        EXPECT_TRUE(s.addTile(0, 0, 1, solid(64, 64, 200, 40, 40, true).get()));
        // Full-resolution planes (code 1) of a saturated colour.
        const Planes p = planesOf(kSaturated[1], 64, 64, 1);
        EXPECT_TRUE(s.addTileYCbCr(1, 0, 1, p.y.get(), p.cb.get(), p.cr.get(), 1));
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 32, 40, 200, 40, true).get()));
        Bytes rgb;
        for (int i = 0; i < 20 * 10; ++i) rgb.insert(rgb.end(), {250, 10, 10});
        EXPECT_TRUE(s.addRawTile(0, 0, -2, raw(rgb, IntPair(20, 10), 1).get()));
        ASSERT_TRUE(s.finish()) << s.getFailure();
        f.check();
        const auto pages = samplingOf(f.path);
        EXPECT_TRUE(tagsMatchTheParts(pages));
        ASSERT_EQ(pages.size(), 4u);
        for (int level : {0, 2}) {
            EXPECT_EQ(pages[level].photometric, 6);
            EXPECT_EQ(pages[level].tag, subsamplingTag(code)) << level;
            EXPECT_EQ(pages[level].parts, std::vector<std::string>{subsamplingTag(code)}) << level;
        }
        EXPECT_EQ(pages[1].parts, std::vector<std::string>{"2,2"}); // the thumbnail's strips
        EXPECT_EQ(pages[3].parts, std::vector<std::string>{"1,1"}); // the label's
    }
    // A ready JPEG thumbnail goes in whole with its own sampling, which its
    // directory's tag then says, whatever the levels' code.
    for (int code = 1; code <= 4; ++code) {
        SCOPED_TRACE("ready thumbnail code " + std::to_string(code));
        SaverFile f(dir, "ready" + std::to_string(code) + ".svs");
        vq_svs_saver& s = *f.saver;
        s.setTileSize(64);
        s.setSubsampling(5 - code);
        s.setBaseLevel(IntPair(64, 64), 0, 80, nullptr);
        const auto& c = kSaturated[size_t(code - 1)];
        const auto thumbnail = solid(40, 24, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
        ASSERT_TRUE(s.addRawThumbnail(raw(jpegOf(thumbnail.get(), 90, code), IntPair(40, 24), 7).get()));
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 64, 40, 200, 40, true).get()));
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string report = f.check();
        EXPECT_TRUE(has(report, "page 1 size 40x24 subfile 1 compression 7 photometric 6 tiled 0 parts 1 placed 1"))
            << report;
        EXPECT_TRUE(near(mean(report, 1, 0), c[0], c[1], c[2])) << report;
        const auto pages = samplingOf(f.path);
        EXPECT_TRUE(tagsMatchTheParts(pages));
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[1].tag, subsamplingTag(code));
        EXPECT_EQ(pages[1].parts, std::vector<std::string>{subsamplingTag(code)});
        // One strip of all 24 rows, the JPEG's own tables as the directory's.
        const std::string text = "Created by Velquist Services JPEG quality from source tiles";
        EXPECT_TRUE(has(report, "tags 1 254=1 256=40 257=24 258=8,8,8 259=7 262=6 270=" +
                                    std::to_string(text.size() + 1) + "x 273=1x 274=1 277=3 278=24 279=1x 284=1 347=574x "
                                    "530=" + subsamplingTag(code) + "\n"))
            << report;
        EXPECT_TRUE(has(report, "placed 1 desc " + text + "\n")) << report;
    }
    // The pyramid TIFF output: no thumbnail, the saver's default colour space.
    for (int code = 1; code <= 4; ++code) {
        SCOPED_TRACE("pyramid code " + std::to_string(code));
        vq_ptr<vq_zoomoutput_pyramid> out(vq_zoomoutput_pyramid::create());
        out->setSubsampling(code);
        const std::string path = dir + "/code" + std::to_string(code);
        ASSERT_TRUE(out->setOutputPath(path, ""));
        auto base = fixedTileChain(128, 64, 64);
        out->setBaseLayer(base.get());
        for (vq_zoom_layer* l = base.get(); l != nullptr; l = l->getNextLayer()) {
            if (l->isRetiling()) continue;
            const IntPair size = l->getImageSize(), grid = l->getTileCount();
            for (int y = 0; y < grid.second; ++y)
                for (int x = 0; x < grid.first; ++x) {
                    vq_ptr<vq_zoom_tile_base> tile;
                    createZoomTile(&tile);
                    ASSERT_NE(tile, nullptr);
                    tile->setContainer(solid(std::min(64, size.first - 64 * x), std::min(64, size.second - 64 * y),
                                             30, 90, 220, true)
                                           .get());
                    tile->setKey(vq_tileKey(x, y, l->getLevel()));
                    EXPECT_TRUE(out->saveTile(tile.get()));
                }
        }
        ASSERT_TRUE(out->finish()) << out->getErrors();
        const auto pages = samplingOf(out->fileName(path));
        EXPECT_TRUE(tagsMatchTheParts(pages));
        ASSERT_EQ(pages.size(), 2u);
        for (const PageSampling& p : pages) {
            EXPECT_EQ(p.photometric, 6);
            EXPECT_EQ(p.tag, subsamplingTag(code));
            EXPECT_EQ(p.parts, std::vector<std::string>{subsamplingTag(code)});
        }
    }
}

TEST(SvsSaver, FinishWithoutTilesFails) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_empty");
    // Declared levels and a thumbnail but no tile at all, or only a label:
    // no finish may claim a slide.
    for (const bool label : {false, true}) {
        SCOPED_TRACE(label ? "label only" : "nothing");
        SaverFile f(dir, label ? "label.svs" : "empty.svs");
        vq_svs_saver& s = *f.saver;
        s.setTileSize(256);
        s.setBaseLevel(IntPair(600, 400), 1, 80, nullptr);
        s.addLevel(0, IntPair(300, 200), 80, nullptr);
        EXPECT_TRUE(s.setThumbnail(1, IntPair(600, 400), IntPair(3, 2), 75));
        if (label) {
            Bytes rgb;
            for (int i = 0; i < 20 * 10; ++i) rgb.insert(rgb.end(), {250, 10, 10});
            EXPECT_TRUE(s.addRawTile(0, 0, -2, raw(rgb, IntPair(20, 10), 1).get()));
        }
        EXPECT_FALSE(s.finish());
        EXPECT_EQ(s.getFailure(), "no tile was written");
    }

    // The output passes the failure on.
    vq_ptr<vq_zoomoutput_svs> out(vq_zoomoutput_svs::create());
    ASSERT_TRUE(out->setOutputPath(dir + "/output", ".jpg"));
    out->setBaseLayer(fixedTileChain(600, 400, 256).get());
    EXPECT_FALSE(out->finish());
    EXPECT_TRUE(out->hasFailed());
    // ... naming the file.
    EXPECT_EQ(out->getErrors(), "The slide file " + dir + "/output.svs could not be completed: no tile was written\n");

    // One tile is enough for a finished file, even one that came after a
    // finish refused the empty slide; the earlier failure is then gone.
    SaverFile f(dir, "one.svs");
    f.saver->setTileSize(256);
    f.saver->setBaseLevel(IntPair(600, 400), 1, 80, nullptr);
    EXPECT_FALSE(f.saver->finish());
    EXPECT_EQ(f.saver->getFailure(), "no tile was written");
    EXPECT_TRUE(f.saver->addTile(2, 1, 1, solid(88, 144, 20, 200, 20).get()));
    EXPECT_TRUE(f.saver->finish());
    EXPECT_EQ(f.saver->getFailure(), "");
    EXPECT_TRUE(has(f.check(), "page 0 size 600x400 subfile 0 compression 7 photometric 6 tiled 1 parts 6 placed 1"));
}

// A strip image: one level of strips, uncompressed or LZW-coded after
// horizontal differencing, for 8 and 16-bit grey and RGB. tifffile, with its
// own LZW decoder and predictor, reads every sample back exactly as given,
// whatever order the strips came in, and every entry of the directory is the
// one worked by hand from the TIFF layout. Strips that do not fit are
// refused and leave no trace.
TEST(SvsSaver, StripImagesReadBackSampleForSample) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_strips");
    struct Case {
        int compression, format;
        const char* tags;
    };
    // 37 x 23 pixels in strips of 8 rows: 3 strips, the last of 7 rows.
    const Case cases[] = {
        {1, vq_fmtRGB24, "254=0 256=37 257=23 258=8,8,8 259=1 262=2 270=29x 273=3x 274=1 277=3 278=8 279=3x 284=1"},
        {5, vq_fmtRGB24,
         "254=0 256=37 257=23 258=8,8,8 259=5 262=2 270=29x 273=3x 274=1 277=3 278=8 279=3x 284=1 317=2"},
        {1, vq_fmtGray8, "254=0 256=37 257=23 258=8 259=1 262=1 270=29x 273=3x 274=1 277=1 278=8 279=3x 284=1"},
        {5, vq_fmtGray8, "254=0 256=37 257=23 258=8 259=5 262=1 270=29x 273=3x 274=1 277=1 278=8 279=3x 284=1 317=2"},
        {1, vq_fmtGray16, "254=0 256=37 257=23 258=16 259=1 262=1 270=29x 273=3x 274=1 277=1 278=8 279=3x 284=1"},
        {5, vq_fmtGray16,
         "254=0 256=37 257=23 258=16 259=5 262=1 270=29x 273=3x 274=1 277=1 278=8 279=3x 284=1 317=2"},
        {1, vq_fmtRGB48,
         "254=0 256=37 257=23 258=16,16,16 259=1 262=2 270=29x 273=3x 274=1 277=3 278=8 279=3x 284=1"},
        {5, vq_fmtRGB48,
         "254=0 256=37 257=23 258=16,16,16 259=5 262=2 270=29x 273=3x 274=1 277=3 278=8 279=3x 284=1 317=2"},
    };
    const int w = 37, h = 23, rows = 8;
    for (const Case& c : cases) {
        const std::string name = "c" + std::to_string(c.compression) + "f" + std::to_string(c.format);
        SCOPED_TRACE(name);
        const bool wide = c.format == vq_fmtGray16 || c.format == vq_fmtRGB48;
        const int channels = c.format == vq_fmtRGB24 || c.format == vq_fmtRGB48 ? 3 : 1;
        // Samples that rise and fall along a row, over the whole 8 or 16-bit
        // range, so that differences wrap around both ways.
        const auto sample = [&](int x, int y, int k) {
            const uint32_t v = uint32_t(x * 7919 + y * 104729 + k * 15485863) * 2654435761u;
            return wide ? (v >> 16) : (v >> 24);
        };
        std::vector<uint8_t> expected;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < channels; ++k) {
                    const uint32_t v = sample(x, y, k);
                    if (wide) {
                        const uint16_t v16 = uint16_t(v);
                        const auto* b = reinterpret_cast<const uint8_t*>(&v16);
                        expected.insert(expected.end(), b, b + 2);
                    } else {
                        expected.push_back(uint8_t(v));
                    }
                }
        const auto strip = [&](int first, int width, int height) {
            auto s = vq_ptr<imageContainer>::adopt(imageContainer::create());
            EXPECT_TRUE(s->create(c.format, width, height, false));
            uint8_t* p = nullptr;
            int32_t step = 0;
            s->lockPixels(&p, &step);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width * channels; ++x) {
                    const uint32_t v = sample(x / channels, first + y, x % channels);
                    if (wide)
                        reinterpret_cast<uint16_t*>(p + y * step)[x] = uint16_t(v);
                    else
                        p[y * step + x] = uint8_t(v);
                }
            s->unlockPixels();
            return s;
        };
        SaverFile f(dir, name + ".tif");
        vq_svs_saver& s = *f.saver;
        s.setCompression(c.compression);
        s.beginStripImage(IntPair(w, h), c.format, rows);
        EXPECT_FALSE(s.addStrip(0, strip(0, w + 1, rows).get()));
        EXPECT_FALSE(s.addStrip(0, strip(0, w, rows + 1).get()));
        EXPECT_FALSE(s.addStrip(0, nullptr));
        for (int first = 16; first >= 0; first -= rows)
            EXPECT_TRUE(s.addStrip(first, strip(first, w, std::min(rows, h - first)).get())) << first;
        EXPECT_EQ(s.threadsStarted(), 0);
        ASSERT_TRUE(s.finish()) << s.getFailure();
        f.stream->flush();
        const std::string pixels = dir + "/" + name + ".raw";
        std::string report;
        ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_STRIP_CHECK "' '" + f.path + "' '" + pixels + "' 2>&1",
                                     &report),
                  0)
            << report;
        EXPECT_TRUE(has(report, "pages 1 bigtiff 0 tiled 0 desc Created by Velquist Services\n")) << report;
        EXPECT_TRUE(has(report, std::string("tags ") + c.tags + "\n")) << report;
        const std::string read = vqtest::readFile(pixels);
        const Bytes got(read.begin(), read.end());
        ASSERT_EQ(got.size(), expected.size());
        const auto differs = std::mismatch(expected.begin(), expected.end(), got.begin());
        EXPECT_EQ(differs.first, expected.end())
            << "byte " << (differs.first - expected.begin()) << " is " << int(*differs.second) << ", not "
            << int(*differs.first);
    }
}

using vqtest::FullDisk;

// Whichever write fails first (the header, a level's directory, the
// thumbnail, a tile on an encoder thread or not, the directories at the
// end), the file fails and the saver gives the system's reason for that
// write, whatever it is.
TEST(SvsSaver, AFailedWriteGivesTheSystemsReasonWhereverTheFileRunsOutOfRoom) {
    // Writes a two-level file with a thumbnail; false when a step failed.
    const auto writeFile = [](vq_stream* stream, std::string* why) {
        vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream, vq_svs_saver::kBigTiffThreshold));
        vq_svs_saver& s = *saver;
        s.setTileSize(256);
        s.setBaseLevel(IntPair(600, 400), 1, 80, nullptr);
        s.addLevel(0, IntPair(300, 200), 80, nullptr);
        EXPECT_TRUE(s.setThumbnail(1, IntPair(600, 400), IntPair(3, 2), 75));
        bool ok = true;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) ok = s.addTile(x, y, 1, solid(256, 256, 40, uint8_t(x * 80), 200, true).get()) && ok;
        for (int x = 0; x < 2; ++x) ok = s.addTile(x, 0, 0, solid(256, 200, 90, 30, uint8_t(x * 90), true).get()) && ok;
        ok = s.finish() && ok;
        *why = s.writeFailure();
        return ok;
    };
    for (const int threads : {0, 2}) {
        SCOPED_TRACE("encoder threads " + std::to_string(threads));
        EncoderThreads encoders(threads > 0, threads);
        std::string why;
        vq_ptr<FullDisk> roomy(new FullDisk(UINT64_MAX));
        ASSERT_TRUE(writeFile(roomy.get(), &why));
        EXPECT_EQ(why, "");
        const uint64_t size = roomy->getSize();
        ASSERT_GT(size, 10000u);
        for (const int error : {ENOSPC, EFBIG})
            for (int k = 0; k < 32; ++k) {
                const uint64_t room = size * k / 32;
                SCOPED_TRACE("room " + std::to_string(room) + " of " + std::to_string(size) + ", " +
                             std::strerror(error));
                vq_ptr<FullDisk> full(new FullDisk(room, error));
                EXPECT_FALSE(writeFile(full.get(), &why));
                EXPECT_EQ(why, std::strerror(error));
            }
    }
}

// At finish the ready thumbnail goes in first, then the directories' value
// areas: a file that runs out of room there fails, and the saver says which
// of the two could not be written, with the system's reason. With room for
// it all the same saver finishes.
TEST(SvsSaver, FinishSaysWhichPartCouldNotBeWritten) {
    EncoderThreads single(false, 0);
    const Bytes thumbnail = jpegOf(solid(40, 24, 200, 100, 50).get(), 90);
    const uint64_t stored = withoutTables(thumbnail).size();
    // Everything up to the finish; the size the file has then.
    const auto prepare = [&](vq_stream* stream, uint64_t* before) {
        vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream));
        saver->setTileSize(64);
        saver->setSubsampling(4);
        saver->setBaseLevel(IntPair(128, 64), 0, 80, nullptr);
        EXPECT_TRUE(saver->addRawThumbnail(raw(thumbnail, IntPair(40, 24), 7).get()));
        EXPECT_TRUE(saver->addTile(0, 0, 0, solid(64, 64, 40, 200, 40).get()));
        *before = static_cast<vq_memoryWriteStream*>(stream)->getSize();
        return saver;
    };
    uint64_t before = 0;
    vq_ptr<FullDisk> roomy(new FullDisk(UINT64_MAX));
    ASSERT_TRUE(prepare(roomy.get(), &before)->finish());
    const uint64_t after = roomy->getSize();
    ASSERT_GT(after, before + stored + 100);
    for (const int error : {ENOSPC, EFBIG}) {
        const std::string reason = std::strerror(error);
        for (const uint64_t extra : {uint64_t(0), stored - 1, stored, stored + 1, after - before - 1, after - before}) {
            SCOPED_TRACE("room for " + std::to_string(extra) + " more bytes, " + reason);
            vq_ptr<FullDisk> full(new FullDisk(before + extra, error));
            uint64_t at = 0;
            auto saver = prepare(full.get(), &at);
            ASSERT_EQ(at, before);
            const bool finished = saver->finish();
            EXPECT_EQ(finished, extra == after - before);
            EXPECT_EQ(saver->getFailure(), extra == after - before ? ""
                                           : extra < stored    ? "the thumbnail could not be written: " + reason
                                                               : "the directories could not be written: " + reason);
            EXPECT_EQ(saver->writeFailure(), finished ? "" : reason);
        }
    }
}

// A stream that remembers where each write that grows it began.
class WriteStarts : public vq_memoryWriteStream {
public:
    int32_t write(const void* in, uint32_t count) override {
        if (tell() >= static_cast<int64_t>(getSize()) && count > 0) starts.push_back(static_cast<uint64_t>(tell()));
        return vq_memoryWriteStream::write(in, count);
    }
    std::vector<uint64_t> starts;
};

// A page whose directory cannot be written says which page it is: a level,
// the thumbnail, or the label or macro. The file runs out of room at the
// start of every write in turn; the first directory that fails then (the
// file takes nothing more once a write has failed) is, in the order the
// pages are written, the base level's (with the file's header), the
// thumbnail's (once the base level's tiles are in), the smaller level's and
// the label's.
TEST(SvsSaver, ADirectoryThatCannotBeWrittenNamesItsPage) {
    EncoderThreads single(false, 0);
    Bytes rgb;
    for (int i = 0; i < 100 * 40; ++i) rgb.insert(rgb.end(), {250, 10, 10});
    const auto writeFile = [&](vq_stream* stream) {
        vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream, vq_svs_saver::kBigTiffThreshold));
        vq_svs_saver& s = *saver;
        s.setTileSize(256);
        s.setBaseLevel(IntPair(300, 200), 1, 80, nullptr);
        s.addLevel(0, IntPair(150, 100), 80, nullptr);
        bool ok = s.setThumbnail(1, IntPair(300, 200), IntPair(2, 1), 75);
        for (int x = 0; x < 2; ++x) ok = s.addTile(x, 0, 1, solid(256, 200, 40, uint8_t(x * 80), 200).get()) && ok;
        ok = s.addTile(0, 0, 0, solid(150, 100, 90, 30, 60).get()) && ok;
        ok = s.addRawTile(0, 0, -2, raw(rgb, IntPair(100, 40), 1).get()) && ok;
        return s.finish() && ok;
    };
    vq_ptr<WriteStarts> roomy(new WriteStarts);
    ASSERT_TRUE(writeFile(roomy.get()));
    std::vector<std::string> firstFailures;
    for (const uint64_t room : roomy->starts) {
        vq_ptr<FullDisk> full(new FullDisk(room));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(writeFile(full.get())) << "room " << room;
        std::istringstream lines(testing::internal::GetCapturedStderr());
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("Failed to write directory", 0) == 0 || line.rfind("Failed to write header", 0) == 0) {
                if (firstFailures.empty() || firstFailures.back() != line) firstFailures.push_back(line);
                break;
            }
    }
    EXPECT_EQ(firstFailures, (std::vector<std::string>{"Failed to write header and directories",
                                                        "Failed to write directory for thumbnail layer",
                                                        "Failed to write directory for layer",
                                                        "Failed to write directory for label/macro layer"}));
}

// Tiles given as Y, Cb and Cr planes keep their colours, at every plane
// sampling: JPEG tiles decoded by djpeg are compared with the source colour
// per channel, JPEG 2000 tiles (4:2:2, their components Y, Cb and Cr)
// decoded by opj_decompress with the source's Y, Cb and Cr. JPEG 2000
// tiles are 4:2:2 whatever subsampling the output was given.
TEST(SvsSaver, PlaneTilesKeepTheirColours) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_plane_colours");
    const struct {
        int compression, code;
    } files[] = {{7, 4}, {33003, 1}, {33003, 2}, {33003, 4}};
    for (const auto& file : files) {
        SCOPED_TRACE("compression " + std::to_string(file.compression) + " code " + std::to_string(file.code));
        SaverFile f(dir, "planes" + std::to_string(file.compression) + "_" + std::to_string(file.code) + ".svs");
        vq_svs_saver& s = *f.saver;
        s.setCompression(file.compression);
        s.setSubsampling(file.code);
        s.setTileSize(64);
        s.setBaseLevel(IntPair(128, 128), 0, 90, nullptr);
        for (int k = 0; k < 4; ++k) {
            const Planes p = planesOf(kSaturated[size_t(k)], 64, 64, k + 1);
            EXPECT_TRUE(s.addTileYCbCr(k % 2, k / 2, 0, p.y.get(), p.cb.get(), p.cr.get(), k + 1)) << k;
        }
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string report = f.check();
        const bool jpeg = file.compression == 7;
        // JPEG 2000 levels of 4:2:2 tiles and JPEG levels in the YCbCr
        // colour space say YCbCr.
        EXPECT_TRUE(has(report, "page 0 size 128x128 subfile 0 compression " + std::to_string(file.compression) +
                                    " photometric 6 tiled 1 parts 4 placed 4"))
            << report;
        for (int k = 0; k < 4; ++k) {
            const std::array<int, 3> want = jpeg ? kSaturated[size_t(k)] : ycbcrOf(kSaturated[size_t(k)]);
            EXPECT_TRUE(near(mean(report, 0, k), want[0], want[1], want[2])) << "tile " << k << "\n" << report;
        }
        if (!jpeg) {
            EXPECT_EQ(samplingOf(f.path)[0].parts, std::vector<std::string>{"2,1"});
            // A JPEG 2000 level has no JPEGTables, a sampling entry of chroma
            // halved across, and a description that names the codec and the
            // quality.
            EXPECT_TRUE(has(report, "tags 0 254=0 256=128 257=128 258=8,8,8 259=33003 262=6 270=42x 274=1 277=3 "
                                    "284=1 322=64 323=64 324=4x 325=4x 530=2,1\n"))
                << report;
            EXPECT_TRUE(has(report, "placed 4 desc Created by Velquist Services J2K/MIL Q=90\n")) << report;
        }
    }
    // With full chroma every tile of a level is lossless 4:4:4, whether it
    // came as RGB or as planes of any sampling: the plane tiles decode like
    // the RGB tile of the same colour.
    for (int code : {2, 4}) {
        SCOPED_TRACE("full chroma, code " + std::to_string(code));
        SaverFile f(dir, "full" + std::to_string(code) + ".svs");
        vq_svs_saver& s = *f.saver;
        s.setCompression(33003);
        s.setFullChroma(true);
        s.setSubsampling(code);
        s.setTileSize(64);
        s.setBaseLevel(IntPair(192, 64), 0, 90, nullptr);
        const auto& c = kSaturated[0];
        EXPECT_TRUE(s.addTile(0, 0, 0, solid(64, 64, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])).get()));
        for (int k : {1, 2}) {
            const Planes p = planesOf(c, 64, 64, 2 * k);
            EXPECT_TRUE(s.addTileYCbCr(k, 0, 0, p.y.get(), p.cb.get(), p.cr.get(), 2 * k)) << k;
        }
        ASSERT_TRUE(s.finish()) << s.getFailure();
        const std::string report = f.check();
        EXPECT_EQ(samplingOf(f.path)[0].parts, std::vector<std::string>{"1,1"});
        // The level says what its tiles are: R, G, B components, lossless.
        EXPECT_TRUE(has(report, "page 0 size 192x64 subfile 0 compression 33005 photometric 2 tiled 1 parts 3 placed 3 "
                                "desc Created by Velquist Services J2K/MIL RGB lossless\n"))
            << report;
        const std::vector<int> rgbTile = mean(report, 0, 0);
        ASSERT_EQ(rgbTile.size(), 3u) << report;
        for (int k : {1, 2})
            EXPECT_TRUE(near(mean(report, 0, k), rgbTile[0], rgbTile[1], rgbTile[2], 2)) << k << "\n" << report;
    }
}

// The RGB colour space: the levels say RGB (photometric 2) and their tiles,
// RGB or planes, which hold no tables of their own, decode with the level's
// JPEGTables to their colours, at full sampling whichever was asked for.
TEST(SvsSaver, RgbColourSpaceTilesDecodeAsRgb) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_rgb");
    SaverFile f(dir, "rgb.svs");
    vq_svs_saver& s = *f.saver;
    s.setColourSpace(4);
    s.setSubsampling(4);
    s.setTileSize(64);
    s.setBaseLevel(IntPair(192, 64), 0, 90, nullptr);
    for (int k = 0; k < 2; ++k) {
        const auto& c = kSaturated[size_t(k)];
        EXPECT_TRUE(s.addTile(k, 0, 0, solid(64, 64, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])).get()));
    }
    const Planes p = planesOf(kSaturated[2], 64, 64, 4);
    EXPECT_TRUE(s.addTileYCbCr(2, 0, 0, p.y.get(), p.cb.get(), p.cr.get(), 4));
    ASSERT_TRUE(s.finish()) << s.getFailure();
    const std::string report = f.check();
    EXPECT_TRUE(has(report, "page 0 size 192x64 subfile 0 compression 7 photometric 2 tiled 1 parts 3 placed 3"))
        << report;
    for (int k = 0; k < 3; ++k) {
        const auto& c = kSaturated[size_t(k)];
        EXPECT_TRUE(near(mean(report, 0, k), c[0], c[1], c[2])) << "tile " << k << "\n" << report;
    }
    // Green and blue keep every sample: the tiles are 4:4:4 and the level
    // has no sampling entry.
    const auto pages = samplingOf(f.path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].photometric, 2);
    EXPECT_EQ(pages[0].tag, "none");
    EXPECT_EQ(pages[0].parts, std::vector<std::string>{"1,1"});
}

// A file stream whose writes of more than `limit` bytes at once fail with
// EIO: large tiles cannot be written, the header, directories, value areas
// and small thumbnail strips can. A limit of 0 refuses every write. It
// counts the writes it refused.
class RefusesLargeWrites : public vq_memoryWriteStream {
public:
    explicit RefusesLargeWrites(uint32_t limit) : limit(limit) {}
    int32_t write(const void* in, uint32_t count) override {
        if (count > limit) {
            ++refused;
            errno = EIO;
            return -1;
        }
        return vq_memoryWriteStream::write(in, count);
    }
    std::atomic<uint32_t> limit;
    std::atomic<int> refused{0};
};

// A saver of one level of 384 x 128 pixels in JPEG tiles of 128, 4:2:0,
// quality 95.
vq_ptr<vq_svs_saver> threeTileSaver(vq_stream* stream) {
    vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream));
    saver->setTileSize(128);
    saver->setSubsampling(4);
    saver->setBaseLevel(IntPair(384, 128), 0, 95, nullptr);
    return saver;
}

// A tile whose write fails fails the file at once, the same on an encoder
// thread as on the caller's: the saver says so while the tiles still come,
// takes no further tile and tries no further write; its finish, which still
// completes the directories (no tile placed), fails with that write's
// reason. Through the output the same: it has failed while the run goes on,
// with one line naming the file and the write's reason, and its finish adds
// nothing to it.
TEST(SvsOutput, ATileWriteThatFailsFailsTheFileAtOnceAtEveryThreadCount) {
    const std::string dir = vqtest::scratchDir("svs_tile_writes");
    const std::string eio = std::strerror(EIO);
    for (const int threads : {2, 0}) {
        SCOPED_TRACE("encoder threads " + std::to_string(threads));
        EncoderThreads encoders(threads > 0, threads);
        {
            vq_ptr<RefusesLargeWrites> stream(new RefusesLargeWrites(4000));
            vq_ptr<vq_svs_saver> saver = threeTileSaver(stream.get());
            vq_svs_saver& s = *saver;
            const auto tile = [](int x) { return solid(128, 128, 40, uint8_t(80 * x), 200, true); };
            // Queued on an encoder thread, whose write fails a moment later.
            EXPECT_EQ(s.addTile(0, 0, 0, tile(0).get()), threads > 0);
            ASSERT_TRUE(eventually([&] { return s.tilesFailed(); }));
            EXPECT_EQ(s.tileFailure(), "a tile could not be written: " + eio);
            for (int x = 1; x < 3; ++x) EXPECT_FALSE(s.addTile(x, 0, 0, tile(x).get())) << x;
            EXPECT_FALSE(s.finish());
            EXPECT_EQ(stream->refused, 1);
            EXPECT_EQ(s.getFailure(), "a tile could not be written: " + eio);
            EXPECT_EQ(s.failedTilesText(), (threads > 0 ? "1" : "0") + std::string(" tiles could not be encoded or "
                                                                                    "written: ") + eio);
            EXPECT_EQ(s.writeFailure(), eio);
            const std::string path = dir + "/saver" + std::to_string(threads) + ".svs";
            ASSERT_TRUE(vqtest::writeFile(path, std::string(stream->getData(), stream->getData() + stream->getSize())));
            const std::string report = SaverFile::checkSlide(path);
            EXPECT_TRUE(has(report, "page 0 size 384x128 subfile 0 compression 7 photometric 6 tiled 1 parts 3 placed 0 "
                                    "desc Created by Velquist Services JPEG Q=95\n"))
                << report;
        }
        struct OnTheStream : vq_zoomoutput_svs {
            vq_ptr<RefusesLargeWrites> stream{new RefusesLargeWrites(4000)};
            bool createSaver(vq_stream*, vq_svs_saver_base** out) override {
                return createSvsSaver(stream.get(), out);
            }
        };
        // The driver asks whether the output failed as the tiles come; or
        // it finishes at once after the last tile, before the thread's write
        // has failed or before it asked: the finish names the write alike.
        for (const bool asked : {true, false}) {
            SCOPED_TRACE(asked ? "asked" : "finished at once");
            vq_ptr<OnTheStream> out(new OnTheStream);
            const std::string name = dir + "/output" + std::to_string(threads) + (asked ? "asked" : "");
            ASSERT_TRUE(out->setOutputPath(name, ""));
            out->setQuality(95, nullptr);
            auto base = fixedTileChain(256, 128, 128);
            base->setQuality(95, 0);
            out->setBaseLayer(base.get());
            const auto tile = [&](int x) {
                vq_ptr<vq_zoom_tile_base> t;
                createZoomTile(&t);
                EXPECT_NE(t, nullptr);
                t->setContainer(solid(128, 128, 30, uint8_t(90 + x), 220, true).get());
                t->setKey(vq_tileKey(x, 0, base->getLevel()));
                return t;
            };
            EXPECT_EQ(out->saveTile(tile(0).get()), threads > 0);
            const std::string failed = "Writing " + name + ".svs failed: a tile could not be written: " + eio + "\n";
            if (asked) {
                // Neither a finish nor an abort: the driver asks as the tiles come.
                ASSERT_TRUE(eventually([&] { return out->stream->refused > 0; }));
                ASSERT_TRUE(eventually([&] { return out->hasFailed(); }));
                EXPECT_EQ(out->getErrors(), failed);
                EXPECT_FALSE(out->saveTile(tile(1).get()));
            }
            EXPECT_FALSE(out->finish());
            EXPECT_TRUE(out->hasFailed());
            EXPECT_EQ(out->getErrors(), failed);
            EXPECT_EQ(out->stream->refused, 1);
        }
    }
}

// A stream that, once it has refused a large write, has no room left.
class FullAfterARefusal : public RefusesLargeWrites {
public:
    using RefusesLargeWrites::RefusesLargeWrites;
    int32_t write(const void* in, uint32_t count) override {
        if (refused > 0) {
            errno = ENOSPC;
            return -1;
        }
        return RefusesLargeWrites::write(in, count);
    }
};

// When the tiles failed and the directories then cannot be written either,
// the file's failure is the tiles' (the first write that failed), not the
// directories'.
TEST(SvsSaver, TheTilesFailureOutranksTheDirectoriesAtFinish) {
    const std::string eio = std::strerror(EIO);
    for (const int threads : {0, 2}) {
        SCOPED_TRACE("encoder threads " + std::to_string(threads));
        EncoderThreads encoders(threads > 0, threads);
        vq_ptr<FullAfterARefusal> stream(new FullAfterARefusal(4000));
        vq_ptr<vq_svs_saver> saver = threeTileSaver(stream.get());
        vq_svs_saver& s = *saver;
        EXPECT_EQ(s.addTile(0, 0, 0, solid(128, 128, 40, 80, 200, true).get()), threads > 0);
        ASSERT_TRUE(eventually([&] { return s.tilesFailed(); }));
        EXPECT_FALSE(s.finish());
        EXPECT_EQ(s.getFailure(), "a tile could not be written: " + eio);
        EXPECT_EQ(s.writeFailure(), eio);
    }
}

// An SVS saver on a file that refuses large writes whose look at the file's
// failed write holds the encoder thread that looks, once, until the test
// lets it go: the thread is then on its way from the failed write to its
// mark, where a driver may ask whether the file failed. The test's own
// thread (the one that made the saver) is never held.
class HeldAtTheFailedWrite : public vq_svs_saver {
public:
    explicit HeldAtTheFailedWrite(RefusesLargeWrites* file) : vq_svs_saver(file), file_(file) {}
    ~HeldAtTheFailedWrite() override {
        letGo();
        stopEncoderThreads(true);
    }
    bool waitUntilHeld() const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [&] { return held_; });
    }
    void letGo() {
        const std::lock_guard<std::mutex> lock(mutex_);
        let_ = true;
        changed_.notify_all();
    }

private:
    int fileWriteError() const override {
        if (file_->refused == 0) return 0;
        if (std::this_thread::get_id() != maker_) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!held_) {
                held_ = true;
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::minutes(2), [&] { return let_; });
            }
        }
        return EIO;
    }

    RefusesLargeWrites* file_;
    const std::thread::id maker_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool held_ = false;
    bool let_ = false;
};

// One failed write, one cause: a driver that asks whether the output failed
// while the encoder thread goes from its failed write to the failure's mark
// learns nothing yet or that write's cause, never a count of failed tiles
// that the write's cause would then follow as a second line once the driver
// aborts the run.
TEST(SvsOutput, ADriverAskingAsAFailedWriteIsNotedGetsItsOneCause) {
    const std::string dir = vqtest::scratchDir("svs_one_cause");
    EncoderThreads encoders(true, 2);
    struct Held : vq_zoomoutput_svs {
        vq_ptr<RefusesLargeWrites> stream{new RefusesLargeWrites(4000)};
        vq_ptr<HeldAtTheFailedWrite> saver;
        bool createSaver(vq_stream*, vq_svs_saver_base** out) override {
            saver = vq_ptr<HeldAtTheFailedWrite>(new HeldAtTheFailedWrite(stream.get()));
            *out = saver.get();
            (*out)->addRef();
            return true;
        }
    };
    vq_ptr<Held> out(new Held);
    const std::string name = dir + "/held";
    ASSERT_TRUE(out->setOutputPath(name, ""));
    out->setQuality(95, nullptr);
    auto base = fixedTileChain(256, 128, 128);
    base->setQuality(95, 0);
    out->setBaseLayer(base.get());
    const auto tile = zoomTileAt(0, base->getLevel(), solid(128, 128, 30, 90, 220, true).get());
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(out->saveTile(tile.get()));
    ASSERT_TRUE(out->saver->waitUntilHeld());
    const std::string failed = "Writing " + name + ".svs failed: a tile could not be written: " + std::strerror(EIO) + "\n";
    // Asked while the thread is held.
    const bool failedThen = out->hasFailed();
    EXPECT_EQ(out->getErrors(), failedThen ? failed : std::string());
    out->saver->letGo();
    ASSERT_TRUE(eventually([&] { return out->hasFailed(); }));
    out->abort();
    EXPECT_EQ(out->getErrors(), failed);
    EXPECT_EQ(out->stream->refused, 1);
}

// Once a tile write has failed on an encoder thread, the threads take no
// further tile and write nothing more: the tiles waiting then are dropped,
// never encoded nor tried, and neither a tile encoded early that waits for
// its turn nor a tile another thread is encoding then is written; for JPEG
// tiles and for JPEG 2000 tiles of either codec kind. The test holds both
// threads before their first tile (the second starts when 31 tiles wait)
// while the file fills. Either the first thread goes first, and tile 0's
// write fails while the second holds tile 1; or the second goes first and
// encodes tile 1, which waits for tile 0, and is held again before tile 2
// until tile 0's write has failed. The file refuses exactly one write, tile
// 0's.
TEST(SvsSaver, EncoderThreadsTakeNoTileAfterAFailedWrite) {
    const struct Kind {
        int compression;
        int j2kKind;
    } kinds[] = {{7, 0}, {33003, 0}, {33003, 2}};
    for (const Kind& k : kinds) {
        for (const bool secondFirst : {false, true}) {
            SCOPED_TRACE("compression " + std::to_string(k.compression) + ", codec kind " +
                         std::to_string(k.j2kKind) + (secondFirst ? ", the second thread first" : ""));
            EncoderThreads two(true, 2);
            const J2KChoice kind(k.j2kKind);
            vq_ptr<RefusesLargeWrites> stream(new RefusesLargeWrites(UINT32_MAX));
            vq_ptr<vq_svs_saver> saver(new vq_svs_saver(stream.get()));
            vq_svs_saver& s = *saver;
            s.setCompression(k.compression);
            s.setTileSize(64);
            s.setSubsampling(4);
            s.setBaseLevel(IntPair(64 * 33, 64), 0, 90, nullptr);
            const auto tile = [](int x) { return solid(64, 64, uint8_t(7 * x), 120, 40, true); };
            {
                GateClosed closed;
                EncoderGate& gate = EncoderGate::gate();
                EXPECT_TRUE(s.addTile(0, 0, 0, tile(0).get()));
                ASSERT_TRUE(gate.waitForArrivals(1));
                // The header is in; nothing more fits.
                stream->limit = 0;
                for (int x = 1; x < 32; ++x) EXPECT_TRUE(s.addTile(x, 0, 0, tile(x).get())) << x;
                ASSERT_TRUE(gate.waitForArrivals(2));
                EXPECT_EQ(s.threadsStarted(), 2);
                EXPECT_EQ(s.queuedJobs(), 30u);
                if (secondFirst) {
                    gate.letThrough(1);
                    ASSERT_TRUE(gate.waitForArrivals(3));
                    EXPECT_FALSE(s.tilesFailed());
                }
                gate.letThrough(0);
                ASSERT_TRUE(eventually([&] { return s.queuedJobs() == 0; }));
                EXPECT_TRUE(s.tilesFailed());
            }
            // The abort writes nothing of its own; it waits for the second
            // thread to be done with its tile.
            s.abort();
            EXPECT_EQ(stream->refused, 1);
            EXPECT_EQ(s.tileFailure(), "a tile could not be written: " + std::string(std::strerror(EIO)));
            EXPECT_FALSE(s.addTile(32, 0, 0, tile(32).get()));
        }
    }
}

// A JPEG 2000 code-stream of an RGB tile from the built-in encoder.
Bytes j2kOf(imageContainer* tile) {
    vq_ptr<vq_tileEncoder_base> encoder;
    EXPECT_TRUE(createJ2KTileEncoder(encoder.put()));
    encoder->setQuality(90);
    vq_stream* s = nullptr;
    EXPECT_EQ(createMemoryWriteStream(0, &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    EXPECT_TRUE(encoder->encodeTile(tile, stream.get()));
    auto* m = static_cast<vq_memoryWriteStream*>(stream.get());
    return Bytes(m->getData(), m->getData() + m->getSize());
}

// A JPEG 2000 slide converted to a JPEG 2000 SVS file gets its source's
// code-streams as raw tiles: each is stored byte for byte, at a level of its
// own and at the thumbnail's level, where it also gives the thumbnail its
// pixels. opj_decompress reads the stored tiles back as the Y, Cb and Cr
// their levels say they hold.
TEST(SvsOutput, RawJpeg2000TilesAreStoredAsTheyAre) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_raw_j2k");
    vq_ptr<vq_zoomoutput_svs> out(vq_zoomoutput_svs::create());
    out->setCompression(33003);
    ASSERT_TRUE(out->setOutputPath(dir + "/j2k", ""));
    // 512 x 256 in tiles of 256: the base level is the thumbnail's level.
    auto base = fixedTileChain(512, 256, 256);
    base->setQuality(90, 0);
    out->setBaseLayer(base.get());
    const std::array<int, 3> colours[] = {{200, 60, 40}, {40, 90, 210}, {90, 200, 90}};
    std::vector<Bytes> streams;
    for (const auto& c : colours) streams.push_back(j2kOf(solid(256, 256, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])).get()));
    for (int x = 0; x < 2; ++x) {
        auto tile = zoomTileAt(x, base->getLevel());
        EXPECT_TRUE(out->saveRawTile(tile.get(), raw(streams[size_t(x)], IntPair(256, 256), 33003).get())) << x;
        EXPECT_TRUE(tile->isSaved());
    }
    auto smaller = zoomTileAt(0, base->getNextLayer()->getLevel());
    EXPECT_TRUE(out->saveRawTile(smaller.get(), raw(streams[2], IntPair(256, 256), 33003).get()));
    EXPECT_FALSE(out->hasFailed()) << out->getErrors();
    ASSERT_TRUE(out->finish()) << out->getErrors();
    const std::string path = dir + "/j2k.svs";
    const std::string report = SaverFile::checkSlide(path);
    EXPECT_TRUE(has(report, "page 0 size 512x256 subfile 0 compression 33003 photometric 6 tiled 1 parts 2 placed 2"))
        << report;
    EXPECT_TRUE(has(report, "page 1 size 512x256 subfile 1 compression 7 photometric 6 tiled 0 parts 16 placed 16"))
        << report;
    EXPECT_TRUE(has(report, "page 2 size 256x128 subfile 0 compression 33003 photometric 6 tiled 1 parts 1 placed 1"))
        << report;
    const std::string file = vqtest::readFile(path);
    for (const Bytes& b : streams) EXPECT_NE(file.find(std::string(b.begin(), b.end())), std::string::npos);
    const int pages[] = {0, 0, 2}, parts[] = {0, 1, 0};
    for (int k = 0; k < 3; ++k) {
        const std::array<int, 3> want = ycbcrOf(colours[k]);
        EXPECT_TRUE(near(mean(report, pages[k], parts[k]), want[0], want[1], want[2])) << k << "\n" << report;
    }
    // The thumbnail's 16-row strips: the two source tiles side by side.
    const int left = 256 * 200 / 512 + 256 * 40 / 512, right = 256 * 60 / 512 + 256 * 90 / 512;
    for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(near(mean(report, 1, k), left, right, 256 * 40 / 512 + 256 * 210 / 512)) << k << "\n" << report;
}

// A raw JPEG tile of the thumbnail's level is decoded for the thumbnail as
// it is stored: one that cannot be read whole (bytes left over before its
// end marker, found only there) is refused, the tile named with the
// decoder's reason on one line, and the run told the tile is invalid. A tile
// without only its end marker is whole and stored.
TEST(SvsOutput, ARawTileThatDoesNotDecodeWholeIsNamedWithTheReason) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_raw_damaged");
    const std::string jpeg = jpegtest::cjpeg("-sample 2x2 -quality 85", 256, 256);
    const Bytes whole(jpeg.begin(), jpeg.end());
    Bytes leftover = whole;
    leftover.insert(leftover.end() - 2, 16, 0x5A);
    const struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;  // null: stored
    } cases[] = {{"bytes left over", leftover, "extraneous bytes before marker 0xd9"},
                 {"no end marker", Bytes(whole.begin(), whole.end() - 2), nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vq_ptr<vq_zoomoutput_svs> out(vq_zoomoutput_svs::create());
        ASSERT_TRUE(out->setOutputPath(dir + "/damaged", ""));
        // YCbCr 4:2:0 with the source's tables, as the tile holds them.
        out->setColourSpace(3);
        out->setSubsampling(4);
        out->setQuality(85, raw(whole, IntPair(256, 256), 7).get());
        // One tile of 256: the base level is the thumbnail's.
        auto base = fixedTileChain(256, 256, 256);
        base->setQuality(85, 0);
        out->setBaseLayer(base.get());
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        ASSERT_NE(tile, nullptr);
        tile->setKey(vq_tileKey(0, 0, base->getLevel()));
        vqtest::ScopedRecordingSink lines;
        testing::internal::CaptureStderr();
        EXPECT_EQ(out->saveRawTile(tile.get(), raw(c.bytes, IntPair(256, 256), 7).get()), c.reason == nullptr);
        testing::internal::GetCapturedStderr();
        const std::string z = " z:" + std::to_string(base->getLevel());
        if (c.reason == nullptr) {
            EXPECT_EQ(lines.all().find("cannot be decoded"), std::string::npos) << lines.all();
            EXPECT_FALSE(out->hasFailed()) << out->getErrors();
            continue;
        }
        EXPECT_TRUE(lines.contains("Raw tile x:0 y:0" + z + " cannot be decoded: Corrupt JPEG data: ", c.reason))
            << lines.all();
        EXPECT_EQ(out->getErrors(), "Invalid raw tile x:0 y:0" + z + "\n");
        out->abort();
    }
}

// The adapters, with a saver that records what it is told.
class RecordingSaver : public NullSlideSaver {
public:
    std::vector<std::string> calls;
    void setTileSize(int edge) override { calls.push_back("tile " + std::to_string(edge)); }
    void setBaseLevel(IntPair size, int level, int, vq_raw_tile*) override { calls.push_back(describe("base", level, size)); }
    void addLevel(int level, IntPair size, int, vq_raw_tile*) override { calls.push_back(describe("level", level, size)); }
    bool setThumbnail(int level, IntPair size, IntPair, int q) override {
        calls.push_back(describe("thumbnail", level, size) + " q" + std::to_string(q));
        return true;
    }
    // Raw tiles are taken unless the test says the next is refused.
    bool refuseRaw = false;
    bool addRawTile(int x, int y, int level, vq_raw_tile* tile) override {
        calls.push_back("raw " + std::to_string(x) + "," + std::to_string(y) + " " +
                        describe("compression", tile->getCompression(), tile->getSize()));
        return !refuseRaw;
    }

private:
    static std::string describe(const char* what, int level, IntPair size) {
        return std::string(what) + " " + std::to_string(level) + " " + std::to_string(size.first) + "x" +
               std::to_string(size.second);
    }
};

template <class Output>
class Recorded : public Output {
public:
    Recorded() {
        recorder = new RecordingSaver;
        this->saver_ = recorder;
    }
    RecordingSaver* recorder;
};

// A tile written on an encoder thread meets the file size limit after the
// header went in; the output has failed as soon as the thread met it, and
// says the file failed and why, in the system's words, once: the run's
// abort adds nothing.
TEST(SvsOutput, ATileMeetingTheFileSizeLimitOnAnEncoderThreadSaysWhy) {
    const std::string dir = vqtest::scratchDir("svs_abort");
    struct Exposed : vq_zoomoutput_svs {
        std::string writeFailure() {
            auto* e = dynamic_cast<vq_slide_encoding_saver*>(saver_.get());
            return e != nullptr ? e->writeFailure() : std::string();
        }
    };
    EncoderThreads threads(true, 2);
    vq_ptr<Exposed> out(new Exposed);
    ASSERT_TRUE(out->setOutputPath(dir + "/limited", ".jpg"));
    auto base = fixedTileChain(600, 400, 256);
    out->setBaseLayer(base.get());
    std::vector<outtest::TileSpec> tiles;
    for (const auto& t : outtest::pyramidTiles(base.get()))
        if (t.level == base->getLevel()) tiles.push_back(t);
    // The first tile writes the header on this thread; the limit then
    // leaves no room for a tile.
    ASSERT_TRUE(out->saveTile(outtest::makeRgbTile(tiles[0]).get()));
    struct rlimit was;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit limit = was;
    limit.rlim_cur = vqtest::readFile(dir + "/limited.svs").size() + 16;
    void (*oldSignal)(int) = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Queued, or refused at once where the thread has met the limit with
    // the first tile already: the output fails alike.
    out->saveTile(outtest::makeRgbTile(tiles[1]).get());
    const bool failed = eventually([&] { return out->hasFailed(); });
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(failed);
    ASSERT_EQ(out->writeFailure(), std::strerror(EFBIG));
    const std::string said =
        "Writing " + dir + "/limited.svs failed: a tile could not be written: " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(out->getErrors(), said);
    out->abort();
    EXPECT_TRUE(out->hasFailed());
    EXPECT_EQ(out->getErrors(), said);
}

// The output keeps the first raw tile it is given with the quality: the base
// level's JPEGTables are that tile's, so raw tiles with its tables are stored
// as they are and tiles with others are handed back, without an error, to be
// encoded again. Once finished, the output takes its file back on request.
TEST(SvsOutput, FirstRawTileGivesTheBaseTablesAndTheFileCanBeTakenBack) {
    EncoderThreads single(false, 0);
    const std::string dir = vqtest::scratchDir("svs_output_raw");
    const Bytes low = jpegOf(solid(256, 256, 200, 60, 40).get(), 40);
    const Bytes high = jpegOf(solid(256, 256, 40, 90, 210).get(), 90);
    vq_ptr<vq_zoomoutput_svs> out(vq_zoomoutput_svs::create());
    EXPECT_EQ(out->removeWrittenOutput(), "");
    ASSERT_TRUE(out->setOutputPath(dir + "/raw", ".jpg"));
    out->setQuality(90, raw(low, IntPair(256, 256), 7).get());
    out->setQuality(90, raw(high, IntPair(256, 256), 7).get());
    auto base = fixedTileChain(512, 256, 256);
    out->setBaseLayer(base.get());
    const auto tileAt = [&](int x) { return zoomTileAt(x, base->getLevel()); };
    auto first = tileAt(0), second = tileAt(1);
    EXPECT_FALSE(out->saveRawTile(second.get(), raw(high, IntPair(256, 256), 7).get()));
    EXPECT_FALSE(second->isSaved());
    EXPECT_FALSE(out->hasFailed()) << out->getErrors();
    EXPECT_TRUE(out->saveRawTile(first.get(), raw(low, IntPair(256, 256), 7).get()));
    EXPECT_TRUE(first->isSaved());
    second->setContainer(solid(256, 256, 40, 90, 210).get());
    EXPECT_TRUE(out->saveTile(second.get()));
    for (vq_zoom_layer* l = base->getNextLayer(); l != nullptr; l = l->getNextLayer()) {
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        tile->setContainer(solid(256, 128, 120, 75, 125).get());
        tile->setKey(vq_tileKey(0, 0, l->getLevel()));
        EXPECT_TRUE(out->saveTile(tile.get()));
    }
    ASSERT_TRUE(out->finish()) << out->getErrors();
    EXPECT_EQ(out->getErrors(), "");
    const std::string path = dir + "/raw.svs";
    const std::string report = SaverFile::checkSlide(path);
    EXPECT_TRUE(has(report, "page 0 size 512x256 subfile 0 compression 7 photometric 6 tiled 1 parts 2 placed 2 "
                            "desc Created by Velquist Services JPEG quality from source tiles\n"))
        << report;
    // The stored tile is the raw tile without its DQT and DHT segments, byte
    // for byte.
    EXPECT_TRUE(has(report, "segments 0 0 D8 E0 C0 DA\n")) << report;
    const std::string abbreviated = withoutTables(low);
    EXPECT_LT(abbreviated.size(), low.size() - 4 * 64);
    EXPECT_NE(vqtest::readFile(path).find(abbreviated), std::string::npos);
    EXPECT_TRUE(near(mean(report, 0, 0), 200, 60, 40)) << report;
    EXPECT_TRUE(near(mean(report, 0, 1), 40, 90, 210)) << report;

    EXPECT_EQ(out->removeWrittenOutput(), path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(out->removeWrittenOutput(), "");
}

TEST(SvsOutput, NamesThumbnailChoiceAndRawTileRefusals) {
    vq_ptr<vq_zoomoutput_svs> svs(vq_zoomoutput_svs::create());
    vq_ptr<vq_zoomoutput_pyramid> pyramid(vq_zoomoutput_pyramid::create());
    EXPECT_EQ(svs->fileName("/a/slide.SVS"), "/a/slide.SVS");
    EXPECT_EQ(svs->fileName("/a/slide"), "/a/slide.svs");
    EXPECT_EQ(svs->fileName(".svs"), ".svs.svs");
    EXPECT_EQ(pyramid->fileName("/a/p.ptif"), "/a/p.ptif.ptif");
    // The output type code follows the tile compression; a pyramid TIFF is 5.
    for (const auto& [compression, option] : {std::pair{7, 1}, std::pair{33003, 2}, std::pair{1, 8}}) {
        svs->setCompression(compression);
        pyramid->setCompression(compression);
        EXPECT_EQ(svs->getOutputOption(), option) << compression;
        EXPECT_EQ(pyramid->getOutputOption(), 5) << compression;
    }

    {
        Recorded<vq_zoomoutput_svs> out;
        auto base = fixedTileChain(40000, 30000, 256);
        out.setBaseLayer(base.get());
        const auto& c = out.recorder->calls;
        ASSERT_GE(c.size(), 4u);
        EXPECT_EQ(c[1], "base " + std::to_string(base->getLevel()) + " 40000x30000");
        int thumbnails = 0, levels = 0;
        for (const auto& call : c) {
            thumbnails += call.rfind("thumbnail", 0) == 0;
            levels += call.rfind("level", 0) == 0;
            if (call.rfind("thumbnail", 0) == 0) {
                EXPECT_NE(call.find(" 1250x937 q75"), std::string::npos) << call;
            }
        }
        EXPECT_EQ(thumbnails, 1);
        // Every level below the base, down to the one of a single tile.
        int expected = 0;
        for (vq_zoom_layer* l = base->getNextLayer(); l != nullptr; l = l->getNextLayer()) expected += !l->isRetiling();
        EXPECT_EQ(levels, expected);
    }
    {
        Recorded<vq_zoomoutput_svs> out;
        auto base = fixedTileChain(3000, 700, 256);
        out.setBaseLayer(base.get());
        EXPECT_EQ(out.recorder->calls[2], "thumbnail " + std::to_string(base->getLevel()) + " 3000x700 q75");
    }
    {
        Recorded<vq_zoomoutput_svs> out;
        auto base = fixedTileChain(200, 100, 256);
        out.setBaseLayer(base.get());
        EXPECT_EQ(out.recorder->calls.back(), "thumbnail " + std::to_string(base->getLevel()) + " 200x100 q75");
        for (const auto& call : out.recorder->calls) EXPECT_NE(call.rfind("level", 0), 0u) << call;
    }
    // A level of a single tile met before any level went below 1024 x 768
    // is the thumbnail and ends the walk, not added as a level; a base of one
    // tile is its own thumbnail, whatever its size.
    for (const auto& [w, h, t] : {std::array<int, 3>{2048, 1536, 1024}, std::array<int, 3>{1500, 1000, 2048}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " in tiles of " + std::to_string(t));
        Recorded<vq_zoomoutput_svs> out;
        auto base = fixedTileChain(w, h, t);
        out.setBaseLayer(base.get());
        vq_zoom_layer* last = base.get();
        while (last->getNextLayer() != nullptr) last = last->getNextLayer();
        ASSERT_EQ(last->getTileCount(), IntPair(1, 1));
        const IntPair size = last->getImageSize();
        EXPECT_EQ(size, last == base.get() ? IntPair(w, h) : IntPair(w / 2, h / 2));
        EXPECT_EQ(out.recorder->calls,
                  (std::vector<std::string>{"tile " + std::to_string(t),
                                            "base " + std::to_string(base->getLevel()) + " " + std::to_string(w) + "x" +
                                                std::to_string(h),
                                            "thumbnail " + std::to_string(last->getLevel()) + " " +
                                                std::to_string(size.first) + "x" + std::to_string(size.second) +
                                                " q75"}));
    }
    {
        Recorded<vq_zoomoutput_pyramid> out;
        auto base = fixedTileChain(3000, 700, 256);
        out.setBaseLayer(base.get());
        for (const auto& call : out.recorder->calls) EXPECT_NE(call.rfind("thumbnail", 0), 0u) << call;
    }
    {
        // A level's raw tile goes to the file as it is only when it is a
        // JPEG or JPEG 2000 tile of the level's tile size, a JPEG tile only
        // when it is YCbCr at the output's subsampling (4:2:0 here); any
        // other is refused silently, to be decoded and encoded again. Labels
        // and macros go to the file whatever they hold. A raw tile the saver
        // refuses fails the run and is named in the errors.
        Recorded<vq_zoomoutput_svs> out;
        auto base = fixedTileChain(1024, 1024, 256);
        out.setBaseLayer(base.get());
        const size_t declared = out.recorder->calls.size();
        enum Verdict { refused, stored, savers };
        struct Case {
            int level, compression, size;
            Verdict verdict;
            const char* sample = "2x2"; // cjpeg's sampling of a JPEG tile of a level
        };
        const Case cases[] = {{0, 7, 256, stored},       {0, 33003, 256, stored},  {0, 7, 240, refused},
                              {0, 33003, 240, refused},  {0, 33002, 256, refused}, {0, 33005, 256, refused},
                              {0, 1, 256, refused},      {0, 5, 256, refused},     {-2, 1, 240, stored},
                              {-3, 7, 300, stored},      {0, 7, 256, savers},      {-3, 1, 20, savers},
                              {0, 7, 256, refused, "1x1"}, {0, 7, 256, refused, "2x1"}, {0, 7, 256, refused, ""}};
        std::vector<std::string> reached;
        std::string errors;
        int x = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE("level " + std::to_string(c.level) + " compression " + std::to_string(c.compression) +
                         " size " + std::to_string(c.size));
            vq_ptr<vq_zoom_tile_base> tile;
            createZoomTile(&tile);
            ASSERT_NE(tile, nullptr);
            tile->setKey(vq_tileKey(++x, 0, c.level));
            out.recorder->refuseRaw = c.verdict == savers;
            const std::string jpeg = c.compression == 7 && c.level >= 0 && *c.sample != 0
                                         ? jpegtest::cjpeg(std::string("-sample ") + c.sample, c.size, c.size)
                                         : std::string(100, '\0');
            auto r = raw(Bytes(jpeg.begin(), jpeg.end()), IntPair(c.size, c.size), c.compression);
            EXPECT_EQ(out.saveRawTile(tile.get(), r.get()), c.verdict == stored);
            EXPECT_EQ(tile->isSaved(), c.verdict == stored);
            if (c.verdict != refused)
                reached.push_back("raw " + std::to_string(x) + ",0 compression " + std::to_string(c.compression) +
                                  " " + std::to_string(c.size) + "x" + std::to_string(c.size));
            if (c.verdict == savers)
                errors += "Invalid raw tile x:" + std::to_string(x) + " y:0 z:" + std::to_string(c.level) + "\n";
            EXPECT_EQ(out.hasFailed(), !errors.empty());
        }
        EXPECT_EQ(std::vector<std::string>(out.recorder->calls.begin() + long(declared), out.recorder->calls.end()),
                  reached);
        EXPECT_EQ(out.getErrors(), errors);

        // RGB tiles: no source JPEG tile holds them, JPEG 2000 tiles still pass.
        EXPECT_TRUE(out.acceptsRawTiles());
        out.setColourSpace(4);
        EXPECT_FALSE(out.acceptsRawTiles());
        const std::string jpeg = jpegtest::cjpeg("-sample 2x2", 256, 256);
        vq_ptr<vq_zoom_tile_base> tile;
        createZoomTile(&tile);
        tile->setKey(vq_tileKey(++x, 0, 0));
        out.recorder->refuseRaw = false;
        EXPECT_FALSE(out.saveRawTile(tile.get(), raw(Bytes(jpeg.begin(), jpeg.end()), IntPair(256, 256), 7).get()));
        EXPECT_FALSE(tile->isSaved());
        EXPECT_EQ(out.getErrors(), errors);
        out.setCompression(33003);
        EXPECT_TRUE(out.acceptsRawTiles());
    }
}

} // namespace
