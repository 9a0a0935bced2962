// Virtual tiles over an uncompressed strip TIFF: the levels a file gets, the
// pixels of full-resolution and shrunk tiles against the file's own pattern,
// the files refused, and the memory a large file and its requests take. The
// same reader's LZW strips and the cache of the last two.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of bytes allocated and not yet freed, and its
// hooks called on every allocation and release.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#else
#include <malloc.h>
#endif

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "readers/tiff/tiff_virtual_tiles.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/test_env.h"
#include "tests/tiff/tiff_fixture.h"

using slidetest::MemorySource;
using tifftest::Bytes;
using tifftest::Entry;
using tifftest::longs;
using tifftest::shorts;
using tifftest::TiffBuilder;

namespace {

// Called from the allocation hook below as well as from the tests, so it must not allocate. The
// tests compare two readings and never use one alone, because the count also holds what the test
// program itself keeps.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// The most bytes in use at once since the last reset, seen after every
// allocation.
size_t peakInUse = 0;
// Runs inside the allocator on every allocation, so it may only read the counter and write a
// global: an allocation here would enter the hook again. The peak only grows, and a test has to
// set it back to the current use before the step it measures.
void notePeak(const volatile void*, size_t) { peakInUse = std::max(peakInUse, heapInUse()); }
// The hooks are installed as a pair, so the release side needs a function too. A release can't
// raise the peak, so there is nothing to record.
void ignoreFree(const volatile void*) {}
// True once the hooks are in place. The function-local static makes the installation happen on the
// first call only, so several tests can ask without adding the hooks again. The runtime returns 0
// when it could not install them, and a peak read then would be meaningless, which is why callers
// assert on this first.
bool peakWatched() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(notePeak, ignoreFree) != 0;
    return installed;
}
#endif

// The file's pattern: first channel a ramp across the image, second a ramp
// down it, third a constant; grey files hold the first.
struct Pattern {
    // The ramps divide by width - 1 and height - 1, so an image must be at least 2 pixels in each
    // direction that has a ramp.
    int width, height, channels, bits;
    int maxValue() const { return bits == 16 ? 65535 : 255; }
    // Both ramps run from 0 at the first column or row to exactly maxValue() at the last. The
    // product is taken in 64 bits because a 16-bit ramp over a wide image passes the range of int:
    // 69999 * 65535 is about 4.6 billion.
    int sample(int col, int row, int c) const {
        if (c == 0) return int(int64_t(col) * maxValue() / (width - 1));
        if (c == 1) return int(int64_t(row) * maxValue() / (height - 1));
        // 77 * 257 is 0x4D4D. Its two bytes are equal, so the constant channel reads the same in
        // either byte order; mistakes in byte order show in the ramps.
        return bits == 16 ? 77 * 257 : 77;
    }
};

// What makeFile() is to write. The defaults give a plain uncompressed RGB strip file; the tests
// set the size and then change single fields, some of which make the entries disagree with the
// stored data on purpose.
struct FileSpec {
    int width = 0, height = 0;
    int channels = 3;
    int bits = 8;
    int rowsPerStrip = 64;
    bool bigEndian = false;
    // Every strip is one row and all share the same bytes: large images in
    // little memory.
    bool sharedRow = false;
    // Every strip is one row and rows of equal bytes are stored once (8-bit
    // samples): large images with the whole pattern in little memory.
    bool shareEqualRows = false;
    // Only the value of the Compression entry. The strips are stored uncompressed whatever it
    // says.
    int compression = 1;
    int photometric = 0;  // 0: from channels
    // Replaces the strip entries with tile entries of 256 x 256; the pixel data is still laid out
    // in strips.
    bool tiled = false;
    std::vector<uint16_t> omit;  // tags left out
    // Taken off the first strip's byte count only. The stored bytes stay complete.
    int stripBytesShortBy = 0;
    // Changes only what the entry states; the data is still cut by rowsPerStrip.
    uint32_t rowsPerStripValue = 0;  // the RowsPerStrip entry when not 0
};

// Builds the file in memory: pixel data first, because the directory needs the offsets addData()
// returns, then the entries without the omitted ones. The height must be at least 1, since the
// first strip's count is adjusted unconditionally.
Bytes makeFile(const FileSpec& f) {
    const Pattern p{f.width, f.height, f.channels, f.bits};
    const int bps = f.bits / 8;
    const size_t rowBytes = size_t(f.width) * f.channels * bps;
    // One row of the pattern as stored in the file, channels interleaved, with 16-bit samples in
    // the file's byte order.
    auto row = [&](int r) {
        Bytes out(rowBytes);
        for (int c = 0; c < f.width; ++c)
            for (int k = 0; k < f.channels; ++k) {
                const int v = p.sample(c, r, k);
                uint8_t* q = out.data() + (size_t(c) * f.channels + k) * bps;
                if (bps == 1) {
                    q[0] = uint8_t(v);
                } else {
                    // The low byte goes second in a big-endian file: 0x1234 is stored as 12 34
                    // there and as 34 12 otherwise.
                    q[f.bigEndian ? 1 : 0] = uint8_t(v & 0xFF);
                    q[f.bigEndian ? 0 : 1] = uint8_t(v >> 8);
                }
            }
        return out;
    };
    TiffBuilder b(false, f.bigEndian);
    std::vector<uint32_t> offsets, counts;
    // Rows can share stored bytes only when each is a strip with its own offset, so both sharing
    // modes override rowsPerStrip.
    const int rps = f.sharedRow || f.shareEqualRows ? 1 : f.rowsPerStrip;
    if (f.sharedRow) {
        // Every strip points at row 0, so the second channel is 0 all the way down and the pixels
        // don't follow the pattern. This suits tests of sizes and grids, not matchesPattern().
        const uint32_t at = uint32_t(b.addData(row(0)));
        offsets.assign(size_t(f.height), at);
        counts.assign(size_t(f.height), uint32_t(rowBytes));
    } else if (f.shareEqualRows) {
        // Only the second channel changes from row to row.
        std::map<int, uint32_t> stored;
        for (int r = 0; r < f.height; ++r) {
            // Rows with the same second-channel value are identical, so that value identifies the
            // stored copy. With 8-bit samples there are at most 256 of them: 70000 rows of 210000
            // bytes take about 54 MB instead of 14.7 GB.
            const int key = p.sample(0, r, 1);
            if (stored.count(key) == 0) stored[key] = uint32_t(b.addData(row(r)));
            offsets.push_back(stored[key]);
        }
        counts.assign(size_t(f.height), uint32_t(rowBytes));
    } else {
        // The last strip holds only the rows that remain: 2000 rows in strips of 37 give 54 full
        // strips and one of 2 rows, and its byte count is smaller to match.
        for (int r0 = 0; r0 < f.height; r0 += rps) {
            Bytes strip;
            for (int r = r0; r < std::min(f.height, r0 + rps); ++r) {
                const Bytes one = row(r);
                strip.insert(strip.end(), one.begin(), one.end());
            }
            offsets.push_back(uint32_t(b.addData(strip)));
            counts.push_back(uint32_t(strip.size()));
        }
    }
    // For 300 RGB columns and 16 rows a strip is 14400 bytes; with 64 taken off, the entry says
    // 14336, less than the rows need.
    counts[0] -= uint32_t(f.stripBytesShortBy);
    // BitsPerSample (258) gets one value per channel. PhotometricInterpretation (262) is 2, RGB,
    // for three channels and 1, black is zero, for other counts, unless the spec sets its own.
    std::vector<Entry> e = {longs(256, {uint32_t(f.width)}),
                            longs(257, {uint32_t(f.height)}),
                            shorts(258, std::vector<uint16_t>(size_t(f.channels), uint16_t(f.bits))),
                            shorts(259, {uint16_t(f.compression)}),
                            shorts(262, {uint16_t(f.photometric != 0 ? f.photometric : f.channels == 3 ? 2 : 1)}),
                            shorts(277, {uint16_t(f.channels)}),
                            tifftest::ascii(270, "virtual test file")};
    if (f.tiled) {
        e.push_back(longs(322, {256}));
        e.push_back(longs(323, {256}));
        e.push_back(longs(324, offsets));
        e.push_back(longs(325, counts));
    } else {
        e.push_back(longs(273, offsets));
        e.push_back(longs(278, {f.rowsPerStripValue != 0 ? f.rowsPerStripValue : uint32_t(rps)}));
        e.push_back(longs(279, counts));
    }
    std::vector<Entry> kept;
    // Omitted tags are dropped here at the end, so the layout of the data doesn't depend on which
    // entries are missing.
    for (const Entry& x : e)
        if (std::find(f.omit.begin(), f.omit.end(), x.tag) == f.omit.end()) kept.push_back(x);
    b.addIfd(kept);
    return b.bytes();
}

// A loader together with the source that owns its stream. Members are destroyed in reverse order,
// so the loader goes before the stream it was made on; keep the source declared first.
struct Opened {
    std::unique_ptr<MemorySource> source;
    vq_ptr<vq_tileloader_base> loader;
    // Gives the tests getLevelScale() on the concrete class. The cast is unchecked and holds
    // because openFile() fills the loader from createTIFFVirtualTileLoader() only; a test must
    // check the loader for null before using it.
    TIFFVirtualTileLoader* operator->() const { return static_cast<TIFFVirtualTileLoader*>(loader.get()); }
};

// A refused file comes back with a null loader, which is how the tests tell refusal from success.
// The source is kept in either case.
Opened openFile(const FileSpec& f) {
    Opened o;
    o.source = slidetest::source(makeFile(f));
    if (!createTIFFVirtualTileLoader(o.source->stream.get(), o.loader.put())) o.loader.reset();
    return o;
}

// A new container without a size; loadTile() gives it the size and format the tests then check.
vq_ptr<imageContainer> container() { return vq_ptr<imageContainer>::adopt(imageContainer::create()); }

// Every pixel of a shrunk (or, at scale 1, copied) tile against the pattern
// at the file position its centre maps to; the constant channel exactly.
::testing::AssertionResult matchesPattern(imageContainer* tile, const Pattern& p, int x, int y, int scale,
                                          int tolerance) {
    const uint8_t* data = nullptr;
    int32_t step = 0;
    // The loops below stop through `result` instead of returning, so the unlock at the end is
    // reached on a mismatch too.
    tile->lockPixelsConst(&data, &step);
    const int bps = p.bits / 8;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int j = 0; j < tile->getHeight() && result; ++j)
        for (int i = 0; i < tile->getWidth() && result; ++i) {
            // The centre of a shrunk pixel in file columns. For tile 1 at scale 4, pixel 0 gives
            // 1024 + 2 - 0.5 = 1025.5, the middle of columns 1024 to 1027. At scale 1 the halves
            // cancel and the result is the file column itself.
            const double col = x * 256.0 * scale + (i + 0.5) * scale - 0.5;
            const double row = y * 256.0 * scale + (j + 0.5) * scale - 0.5;
            for (int k = 0; k < p.channels; ++k) {
                const uint8_t* q = data + j * step + (i * p.channels + k) * bps;
                // 16-bit samples in a container are read low byte first, also when the file was
                // big-endian: the loader is expected to have swapped them.
                const int got = bps == 1 ? q[0] : q[0] | (q[1] << 8);
                int want;
                // The ramps are computed as in Pattern::sample() but from a fractional position,
                // and cut to an integer in the same way. At scale 1 both give the same number, so
                // copied tiles can be compared with a tolerance of 0.
                if (k == 0)
                    want = int(std::min(col, double(p.width - 1)) * p.maxValue() / (p.width - 1));
                else if (k == 1)
                    want = int(std::min(row, double(p.height - 1)) * p.maxValue() / (p.height - 1));
                else
                    want = p.sample(0, 0, 2);
                // Averaging equal samples must give the same sample, so the constant channel has
                // no tolerance. For the ramps it is in sample units: the 2 * 257 used for 16-bit
                // files is the same share of the range as 2 in 8 bits.
                if (std::abs(got - want) > (k == 2 ? 0 : tolerance))
                    result = ::testing::AssertionFailure() << "pixel (" << i << ", " << j << ") channel " << k
                                                           << ": " << got << " instead of " << want;
            }
        }
    tile->unlockPixels();
    return result;
}

} // namespace

// Checks the level sizes, scales and grids worked out from the image size alone. No pixel is
// looked at, so the files can share one stored row.
TEST(VirtualTiles, LevelsOfAFile) {
    // One expected level: its size in pixels, how many file pixels one of its pixels spans each
    // way, its grid of tiles, and the size of its bottom right tile.
    struct Level {
        IntPair size;
        int scale;
        IntPair grid, edge;
    };
    struct Case {
        int width, height;
        std::vector<Level> levels;
        int tileCount;
    };
    // A grid is the level size over 256, rounded up, and each further level is four times smaller,
    // rounded down. For 2050 x 1100, level 0 has 9 x 5 tiles; level 1 is 512 x 275 with 2 x 2, so
    // 45 + 4 = 49 tiles. For 10000 x 10000, 1600 + 100 + 9 = 1709; the 3 x 3 grid ends the series.
    const std::vector<Case> cases = {
        {2000, 2000, {{{2000, 2000}, 1, {8, 8}, {208, 208}}, {{500, 500}, 4, {2, 2}, {244, 244}}}, 68},
        {1000, 1000, {{{1000, 1000}, 1, {4, 4}, {232, 232}}}, 16},
        {10000, 10000,
         {{{10000, 10000}, 1, {40, 40}, {16, 16}},
          {{2500, 2500}, 4, {10, 10}, {196, 196}},
          {{625, 625}, 16, {3, 3}, {113, 113}}},
         1709},
        // More than 4 tiles both ways is needed for a smaller level.
        {5000, 1000, {{{5000, 1000}, 1, {20, 4}, {136, 232}}}, 80},
        {2050, 1100, {{{2050, 1100}, 1, {9, 5}, {2, 76}}, {{512, 275}, 4, {2, 2}, {256, 19}}}, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        FileSpec f;
        f.width = c.width;
        f.height = c.height;
        // One row of 30000 bytes stands for the 300 MB of the 10000 x 10000 case.
        f.sharedRow = true;
        Opened o = openFile(f);
        ASSERT_NE(o.loader, nullptr);
        ASSERT_EQ(o.loader->getLevelSizes(0).size(), c.levels.size());
        for (size_t l = 0; l < c.levels.size(); ++l) {
            const Level& want = c.levels[l];
            EXPECT_EQ(o.loader->getLevelSize(int(l), 0), want.size) << l;
            EXPECT_EQ(o->getLevelScale(int(l)), want.scale) << l;
            EXPECT_EQ(o.loader->getLevelTileCounts(int(l), 0), want.grid) << l;
            // The edge tile's size shows in the tile delivered there, below.
        }
        EXPECT_EQ(o.loader->getTileCount(0), c.tileCount);
        // A level index past the last, or a negative one, gives a zero size instead of an error.
        EXPECT_EQ(o.loader->getLevelSize(int(c.levels.size()), 0), IntPair(0, 0));
        EXPECT_EQ(o.loader->getLevelTileCounts(-1, 0), IntPair(0, 0));
        EXPECT_EQ(o.loader->getTileSize(0), IntPair(256, 256));
        EXPECT_EQ(o.loader->getPixelFormat(0, 0), 4);
        EXPECT_EQ(o.loader->getCompression(0), 1);
        // The text has 17 characters; the length of 18 takes in the terminating NUL that belongs
        // to a TIFF ASCII value, and the loader is expected to hand it on.
        EXPECT_EQ(o.loader->getDescription(), std::string("virtual test file", 18));
    }
}

// Loads single tiles in the file's own format and compares every pixel: copied tiles exactly,
// shrunk ones within a small tolerance.
TEST(VirtualTiles, TilesShowTheFilesPixels) {
    struct Case {
        const char* what;
        FileSpec file;
        int x, y, level;
        IntPair size;
        int tolerance;
    };
    auto file = [](int w, int h, int channels, int bits, bool bigEndian = false) {
        FileSpec f;
        f.width = w;
        f.height = h;
        f.channels = channels;
        f.bits = bits;
        f.bigEndian = bigEndian;
        // 37 doesn't divide 256, so tile edges fall inside strips: the strip of rows 222 to 258
        // serves both the first and the second row of tiles at full resolution.
        f.rowsPerStrip = 37;
        return f;
    };
    // Sizes of edge tiles are what the level leaves over. 1300 pixels make 6 tiles, so there is a
    // level 1 of 325, whose tile 1 has 325 - 256 = 69; 2000 gives 500 and 244 there, and 2000 - 7
    // * 256 = 208 at full resolution.
    const std::vector<Case> cases = {
        // The region of rows and columns 1024 to 1999 shrunk by a quarter.
        {"2000 RGB (1, 1, 1)", file(2000, 2000, 3, 8), 1, 1, 1, {244, 244}, 2},
        {"2000 RGB (0, 1, 1)", file(2000, 2000, 3, 8), 0, 1, 1, {256, 244}, 2},
        {"2000 RGB (7, 7, 0) edge", file(2000, 2000, 3, 8), 7, 7, 0, {208, 208}, 0},
        {"2000 RGB (3, 2, 0)", file(2000, 2000, 3, 8), 3, 2, 0, {256, 256}, 0},
        // Level sizes rounded down leave file columns beyond the last tile's span.
        {"2050 x 1100 (1, 1, 1)", file(2050, 1100, 3, 8), 1, 1, 1, {256, 19}, 2},
        {"grey 8-bit (1, 0, 1)", file(1300, 1300, 1, 8), 1, 0, 1, {69, 256}, 2},
        {"grey 16-bit big-endian (1, 1, 0)", file(300, 300, 1, 16, true), 1, 1, 0, {44, 44}, 0},
        {"RGB 16-bit (1, 1, 1)", file(1300, 1300, 3, 16), 1, 1, 1, {69, 69}, 2 * 257},
        {"RGB 16-bit big-endian (0, 0, 1)", file(1300, 1300, 3, 16, true), 0, 0, 1, {256, 256}, 2 * 257},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Opened o = openFile(c.file);
        ASSERT_NE(o.loader, nullptr);
        // The loader's own format is requested, so no conversion takes place and the tile has the
        // channel count and depth matchesPattern() expects from the file.
        const int format = o.loader->getPixelFormat(0, 0);
        auto tile = container();
        ASSERT_TRUE(o.loader->loadTile(c.x, c.y, c.level, 0, tile.get(), format));
        EXPECT_EQ(IntPair(tile->getWidth(), tile->getHeight()), c.size);
        EXPECT_EQ(tile->getFormat(), format);
        const Pattern p{c.file.width, c.file.height, c.file.channels, c.file.bits};
        EXPECT_TRUE(matchesPattern(tile.get(), p, c.x, c.y, o->getLevelScale(c.level), c.tolerance));
    }
}

// The same tile is requested as RGB (4) and as BGR (1), and the two must hold the same pixels with
// the outer channels exchanged.
TEST(VirtualTiles, TilesConvertToTheRequestedFormat) {
    FileSpec f;
    f.width = 600;
    f.height = 300;
    Opened o = openFile(f);
    ASSERT_NE(o.loader, nullptr);
    auto rgb = container();
    auto bgr = container();
    // Tile (2, 1) is the corner tile, 600 - 512 = 88 by 300 - 256 = 44 pixels, so the conversion
    // is checked on a cut tile whose rows are addressed through each container's own step.
    ASSERT_TRUE(o.loader->loadTile(2, 1, 0, 0, rgb.get(), 4));
    ASSERT_TRUE(o.loader->loadTile(2, 1, 0, 0, bgr.get(), 1));
    EXPECT_EQ(bgr->getFormat(), 1);
    const uint8_t *a = nullptr, *b = nullptr;
    int32_t sa = 0, sb = 0;
    rgb->lockPixelsConst(&a, &sa);
    bgr->lockPixelsConst(&b, &sb);
    ASSERT_EQ(IntPair(bgr->getWidth(), bgr->getHeight()), IntPair(88, 44));
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 88; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(a[y * sa + x * 3 + k], b[y * sb + x * 3 + 2 - k]) << x << "," << y;
    rgb->unlockPixels();
    bgr->unlockPixels();
}

// The image has 9 x 5 tiles at level 0 and 2 x 2 at level 1. The cases take the last valid tile of
// each level and then go one step outside in every argument; isValidTile() and loadTile() must
// agree.
TEST(VirtualTiles, RequestsOutsideTheLevelsAreRefused) {
    FileSpec f;
    f.width = 2050;
    f.height = 1100;
    f.sharedRow = true;
    Opened o = openFile(f);
    ASSERT_NE(o.loader, nullptr);
    struct Case {
        int x, y, level, image;
        bool valid;
    };
    // One container serves all the cases, so a refused request may follow a successful one into
    // the same container.
    auto tile = container();
    for (const Case& c : std::vector<Case>{{8, 4, 0, 0, true},
                                           {1, 1, 1, 0, true},
                                           {0, 0, 0, 1, false},
                                           {0, 0, 2, 0, false},
                                           {0, 0, -1, 0, false},
                                           {-1, 0, 0, 0, false},
                                           {0, -1, 0, 0, false},
                                           {9, 0, 0, 0, false},
                                           {0, 5, 0, 0, false},
                                           // Starts inside the file's columns (2048 < 2050), outside the level.
                                           {2, 0, 1, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.level << "," << c.image);
        EXPECT_EQ(o.loader->isValidTile(c.x, c.y, c.level, c.image), c.valid);
        if (c.image == 0) {
            EXPECT_EQ(o.loader->loadTile(c.x, c.y, c.level, 0, tile.get(), 4), c.valid);
        }
    }
    EXPECT_FALSE(o.loader->loadTile(0, 0, 0, 0, nullptr, 4));
}

// Each case changes one thing in a small file of the kind the loader accepts, so the refusal can
// be put down to that change.
TEST(VirtualTiles, FilesTheReaderDoesNotTake) {
    struct Case {
        const char* what;
        std::function<void(FileSpec&)> change;
    };
    const std::vector<Case> cases = {
        {"tiled", [](FileSpec& f) { f.tiled = true; }},
        {"LZW", [](FileSpec& f) { f.compression = 5; }},
        {"no compression entry", [](FileSpec& f) { f.omit = {259}; }},
        {"palette", [](FileSpec& f) { f.channels = 1, f.photometric = 3; }},
        {"two channels", [](FileSpec& f) { f.channels = 2; }},
        {"no RowsPerStrip", [](FileSpec& f) { f.omit = {278}; }},
        {"no StripOffsets", [](FileSpec& f) { f.omit = {273}; }},
        {"no StripByteCounts", [](FileSpec& f) { f.omit = {279}; }},
        {"strips shorter than their rows", [](FileSpec& f) { f.stripBytesShortBy = 64; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh spec for each case, so no change carries over to the next.
        FileSpec f;
        f.width = 300;
        f.height = 200;
        f.rowsPerStrip = 16;
        c.change(f);
        EXPECT_EQ(openFile(f).loader, nullptr);
    }
    // The remaining refusals are in the arguments: no stream, a stream that doesn't start with a
    // TIFF header, and no place to put the loader. The last uses a valid file, so only the null
    // output can be the cause.
    vq_ptr<vq_tileloader_base> out;
    EXPECT_FALSE(createTIFFVirtualTileLoader(nullptr, out.put()));
    auto garbage = slidetest::source(Bytes(64, 0x41));
    EXPECT_FALSE(createTIFFVirtualTileLoader(garbage->stream.get(), out.put()));
    FileSpec fine;
    fine.width = 300;
    fine.height = 200;
    auto good = slidetest::source(makeFile(fine));
    EXPECT_FALSE(createTIFFVirtualTileLoader(good->stream.get(), nullptr));
}

TEST(VirtualTiles, RowsPerStripBeyondTheImageIsOneStrip) {
    // RowsPerStrip 2^32 - 1, as writers state "all rows in one strip".
    FileSpec f;
    f.width = 300;
    f.height = 200;
    f.rowsPerStrip = 200;
    // The data really is one strip of 200 rows; only the entry holds the huge value. Rounding up
    // to a strip count in 32 bits would wrap with it: 200 + 0xFFFFFFFF - 1 becomes 198, and
    // divided by RowsPerStrip that is 0 strips.
    f.rowsPerStripValue = 0xFFFFFFFFu;
    Opened o = openFile(f);
    ASSERT_NE(o.loader, nullptr);
    auto tile = container();
    ASSERT_TRUE(o.loader->loadTile(1, 0, 0, 0, tile.get(), 4));
    // The second tile of the only row of tiles: 300 - 256 = 44 columns and all 200 rows.
    EXPECT_EQ(IntPair(tile->getWidth(), tile->getHeight()), IntPair(44, 200));
    EXPECT_TRUE(matchesPattern(tile.get(), Pattern{300, 200, 3, 8}, 1, 0, 1, 0));
}

TEST(VirtualTiles, ALargeFileAndItsRequestsTakeMemoryByTheTile) {
    // 70000 x 70000 pixels (14.7 GB of RGB) in 256 distinct rows: levels down
    // to a scale of 256, whose tiles span 65536 file pixels square.
    FileSpec f;
    f.width = 70000;
    f.height = 70000;
    f.shareEqualRows = true;
    // The file is built before the first reading of the heap, so its own 54 MB don't count as the
    // loader's.
    auto src = slidetest::source(makeFile(f));
    const size_t before = heapInUse();
    vq_ptr<vq_tileloader_base> loader;
    ASSERT_TRUE(createTIFFVirtualTileLoader(src->stream.get(), loader.put()));
    const size_t afterOpen = heapInUse();
    auto* virt = static_cast<TIFFVirtualTileLoader*>(loader.get());
    // Each size is a quarter of the one before, rounded down. 1093 still makes 5 tiles each way,
    // more than 4, so a level of 273 follows; its 2 x 2 tiles end the series.
    const std::vector<IntPair> sizes = loader->getLevelSizes(0);
    EXPECT_EQ(sizes, std::vector<IntPair>({{70000, 70000}, {17500, 17500}, {4375, 4375}, {1093, 1093}, {273, 273}}));
    EXPECT_EQ(virt->getLevelScale(4), 256);
    // The strip tables, a few hundred kilobytes, and nothing per level.
    EXPECT_LT(afterOpen - before, size_t(8) << 20);

#if defined(__SANITIZE_ADDRESS__)
    ASSERT_TRUE(peakWatched());
    // A shrunk tile of 256 x 256 RGB pixels (192 KB) is made from at most
    // 1024 x 1024 gathered pixels (3 MB), whatever the region it covers:
    // 16384 pixels square at scale 64 (805 MB), 65536 at 256 (12.9 GB).
    struct Request {
        // The expected size is 256 or what the level leaves: 4375 - 17 * 256 = 23, 1093 - 4 * 256
        // = 69, 273 - 256 = 17.
        int x, y, level;
        IntPair size;
    };
    const Pattern p{f.width, f.height, 3, 8};
    for (const Request& r : std::vector<Request>{{3, 5, 1, {256, 256}},
                                                 {17, 17, 2, {23, 23}},
                                                 {2, 1, 3, {256, 256}},
                                                 {4, 4, 3, {69, 69}},
                                                 {0, 0, 4, {256, 256}},
                                                 {1, 1, 4, {17, 17}}}) {
        SCOPED_TRACE(::testing::Message() << "tile " << r.x << "," << r.y << " of level " << r.level);
        auto tile = container();
        const size_t start = heapInUse();
        // Without this reset the peak would still hold the building of the file or an earlier
        // request, and the difference below would say nothing about this one.
        peakInUse = start;
        ASSERT_TRUE(loader->loadTile(r.x, r.y, r.level, 0, tile.get(), 4));
        // 3 MB of gathered pixels and 192 KB of tile fit below 4 MB, with some room for reading
        // strips. Work that grew with the covered region would pass the limit at once.
        ASSERT_LT(peakInUse - start, size_t(4) << 20);
        EXPECT_EQ(IntPair(tile->getWidth(), tile->getHeight()), r.size);
        EXPECT_TRUE(matchesPattern(tile.get(), p, r.x, r.y, virt->getLevelScale(r.level), 2));
        // The tile's pixels belong to the test, so they are released before looking for anything
        // the loader has kept since it was opened.
        tile.reset();
        // Nothing of the request outlives it.
        EXPECT_LT(heapInUse() - afterOpen, size_t(64) << 10);
    }
#else
    // The checks of the levels and of the memory taken by opening have already run here; only the
    // part on single requests is left out.
    GTEST_SKIP() << "the peak of a request is watched through the sanitizer allocator's hooks";
#endif
}

namespace {

// An LZW strip TIFF: the samples the test makes, the strips coded by the test
// side's LZW encoder (after horizontal differencing when `predictor` is set)
// and laid out as a TIFF by tifffile.
struct LzwFile {
    const char* what;
    int width, height, channels, bits, rowsPerStrip;
    bool predictor;
    bool bigEndian;

    int bytesPerSample() const { return bits / 8; }
    // Rounded up, so a short last strip counts: 50 rows in strips of 16 make 4 strips, and
    // rowsOf(3) is 50 - 48 = 2.
    int stripCount() const { return (height + rowsPerStrip - 1) / rowsPerStrip; }
    int rowsOf(int strip) const { return std::min(rowsPerStrip, height - strip * rowsPerStrip); }
    size_t rowSamples() const { return size_t(width) * channels; }
    // Smooth ramps with noise, so strips need codes of every width.
    uint32_t sample(int x, int y, int k) const {
        // Depends on the position alone, so hostRows() and codedStrip() see the same image. The
        // unsigned arithmetic wraps by definition, and the noise runs from 0 to 22.
        const uint32_t noise = uint32_t((x * 2654435761u + y * 40503u + k * 97u) >> 7) % 23u;
        const uint32_t v = uint32_t(x * 5 + y * 3 + k * 70) + noise;
        // The mask lets the ramps wrap around at the sample's range, so horizontal differencing
        // has to deal with steps from high to low values too.
        return bits == 16 ? (v * 181u) & 0xFFFF : v & 0xFF;
    }
    // Rows from `row0` as the container holds them: host-order samples.
    Bytes hostRows(int row0, int rows) const {
        Bytes out;
        for (int y = row0; y < row0 + rows; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < channels; ++k) {
                    const uint32_t v = sample(x, y, k);
                    if (bits == 8) {
                        out.push_back(uint8_t(v));
                    } else {
                        const uint16_t s = uint16_t(v);
                        const size_t at = out.size();
                        out.resize(at + 2);
                        // Copied as a native uint16_t, so the expected bytes have the order of the
                        // machine the test runs on, whatever the file's order.
                        std::memcpy(out.data() + at, &s, 2);
                    }
                }
        return out;
    }
    // The stored bytes of one strip: differences along each row when
    // predicted, in the file's byte order, LZW coded.
    Bytes codedStrip(int strip) const {
        Bytes raw;
        for (int y = strip * rowsPerStrip; y < strip * rowsPerStrip + rowsOf(strip); ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < channels; ++k) {
                    uint32_t v = sample(x, y, k);
                    // Each channel is differenced against the same channel one pixel to the left,
                    // and the first pixel of a row is stored as it is. The subtraction may wrap: 3
                    // after 250 gives 9 in 8 bits, and 250 + 9 wraps back to 3. It works on sample
                    // values, before they are split into bytes.
                    if (predictor && x > 0) v -= sample(x - 1, y, k);
                    if (bits == 8) {
                        raw.push_back(uint8_t(v));
                    } else {
                        // The conversion to uint8_t also discards the upper bits a wrapped
                        // difference leaves in v.
                        raw.push_back(uint8_t(bigEndian ? v >> 8 : v));
                        raw.push_back(uint8_t(bigEndian ? v : v >> 8));
                    }
                }
        return tifftest::lzwEncode(raw, false);
    }
};

// Takes the strips from the files path.strip0 to path.strip(n-1) and lets tifffile write the
// directory around them. The file is first labelled as zlib, then its Compression entry is
// overwritten with 5, the TIFF code for LZW, which leaves the strip bytes alone.
const char* const kWriteLzwTiff = R"PY(
import sys
import tifffile
path, w, h, channels, bits, rps, predictor, big, n = sys.argv[1:]
w, h, channels, bits, rps, n = map(int, (w, h, channels, bits, rps, n))
pieces = [open('%s.strip%d' % (path, i), 'rb').read() for i in range(n)]
with tifffile.TiffWriter(path, byteorder='>' if big == '1' else '<') as tw:
    # The strips are already coded: they are written as they are.
    tw.write(iter(pieces), shape=(h, w, 3) if channels == 3 else (h, w), dtype='uint%d' % bits,
             rowsperstrip=rps, photometric='rgb' if channels == 3 else 'minisblack', compression='zlib',
             predictor=predictor == '1', metadata=None)
with tifffile.TiffFile(path, mode='r+b') as tf:
    tf.pages[0].tags['Compression'].overwrite(5)
)PY";

// Writes the coded strips and the script next to the target and runs the script. Each file needs
// its own `name`, as that selects the scratch directory. Failures are recorded as test failures,
// but the path is returned all the same.
std::string writeLzwTiff(const LzwFile& f, const std::string& name) {
    const std::string path = vqtest::scratchDir("virtual_lzw_" + name) + "/strips.tif";
    for (int s = 0; s < f.stripCount(); ++s) {
        const Bytes coded = f.codedStrip(s);
        EXPECT_TRUE(vqtest::writeFile(path + ".strip" + std::to_string(s), std::string(coded.begin(), coded.end())));
    }
    EXPECT_TRUE(vqtest::writeFile(path + ".py", kWriteLzwTiff));
    std::string printed;
    // The order must match the unpacking of sys.argv at the top of the script.
    const std::string args = std::to_string(f.width) + " " + std::to_string(f.height) + " " +
                             std::to_string(f.channels) + " " + std::to_string(f.bits) + " " +
                             std::to_string(f.rowsPerStrip) + " " + (f.predictor ? "1" : "0") + " " +
                             (f.bigEndian ? "1" : "0") + " " + std::to_string(f.stripCount());
    // Standard error is joined to the output, so a Python traceback appears in the failure
    // message.
    EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + path + ".py' '" + path + "' " + args + " 2>&1", &printed), 0)
        << printed;
    return path;
}

// The stream is declared first so that it is released after the loader reading from it.
struct StripReader {
    vq_ptr<vq_stream> stream;
    vq_ptr<TIFFVirtualTileLoader> loader;
};

// Makes the loader without opening it as a tile loader, because open() refuses LZW files. The
// caller has to run readStripLayout() before asking for strips.
StripReader readStrips(const std::string& path) {
    StripReader r;
    EXPECT_EQ(openReadStream(path.c_str(), r.stream.put()), 0);
    r.loader = vq_ptr<TIFFVirtualTileLoader>::adopt(makeTIFFVirtualTileLoader(r.stream.get()));
    return r;
}

// The pixels without the padding a row may have: `step` can be larger than the bytes of a row, and
// what lies between is not defined by the image.
Bytes visibleBytes(imageContainer* c) {
    const uint8_t* data = nullptr;
    int32_t step = 0;
    c->lockPixelsConst(&data, &step);
    const size_t row = size_t(c->getWidth()) * imageContainer::bytesPerPixel(c->getFormat());
    Bytes out;
    for (int y = 0; y < c->getHeight(); ++y) out.insert(out.end(), data + ptrdiff_t(y) * step, data + ptrdiff_t(y) * step + row);
    c->unlockPixels();
    return out;
}

} // namespace

TEST(VirtualTiles, LzwStripsGiveThePixelsTifffileWasGiven) {
    // Most heights leave a short last strip, down to a single row: 40 rows in strips of 13, and 21
    // in strips of 10. The odd widths and both byte orders are there with and without
    // differencing.
    const std::vector<LzwFile> files = {
        {"RGB 8-bit", 300, 50, 3, 8, 16, false, false},
        {"RGB 8-bit, predictor", 300, 50, 3, 8, 16, true, false},
        {"grey 8-bit, predictor, big-endian", 301, 40, 1, 8, 13, true, true},
        {"grey 16-bit, predictor, big-endian", 123, 37, 1, 16, 8, true, true},
        {"RGB 16-bit, predictor", 77, 21, 3, 16, 10, true, false},
        {"RGB 16-bit, big-endian", 77, 21, 3, 16, 10, false, true},
        {"one strip of every row", 64, 20, 3, 8, 20, true, false},
    };
    int index = 0;
    for (const LzwFile& f : files) {
        SCOPED_TRACE(f.what);
        // The running index gives every file its own scratch directory.
        StripReader r = readStrips(writeLzwTiff(f, std::to_string(index++)));
        ASSERT_TRUE(r.loader->readStripLayout());
        const int format = f.channels == 3 ? (f.bits == 8 ? vq_fmtRGB24 : vq_fmtRGB48)
                                           : (f.bits == 8 ? vq_fmtGray8 : vq_fmtGray16);
        for (int s = 0; s < f.stripCount(); ++s) {
            SCOPED_TRACE(::testing::Message() << "strip " << s);
            // Any row of the strip finds it; the last one is short.
            const int row = s * f.rowsPerStrip + s % f.rowsOf(s);
            vq_ptr<imageContainer> strip;
            ASSERT_TRUE(r.loader->loadLzwStrip(row, strip.put()));
            EXPECT_EQ(strip->getFormat(), format);
            ASSERT_EQ(IntPair(strip->getWidth(), strip->getHeight()), IntPair(f.width, f.rowsOf(s)));
            EXPECT_TRUE(visibleBytes(strip.get()) == f.hostRows(s * f.rowsPerStrip, f.rowsOf(s)));
        }
        vq_ptr<imageContainer> none;
        // One row past the end and one before the start, the nearest rows that belong to no strip.
        // The output pointer must stay null after both.
        EXPECT_FALSE(r.loader->loadLzwStrip(f.height, none.put()));
        EXPECT_FALSE(r.loader->loadLzwStrip(-1, none.put()));
        EXPECT_EQ(none, nullptr);
        // Such a file is not offered as virtual tiles.
        EXPECT_FALSE(r.loader->open());
    }
}

TEST(VirtualTiles, TheTwoLastStripsStayDecodedAndTheLowestNumberedGoesFirst) {
    // 40 rows in strips of 10 make four strips, more than the two the loader keeps, so loading a
    // third has to drop one.
    const LzwFile f{"cache", 40, 40, 3, 8, 10, true, false};
    StripReader r = readStrips(writeLzwTiff(f, "cache"));
    ASSERT_TRUE(r.loader->readStripLayout());
    // Asks for row 3 within the strip. The returned pointer is kept by the test, which makes
    // comparing addresses meaningful: a newly decoded strip can't land at the address of a
    // container still alive.
    auto load = [&](int strip) {
        vq_ptr<imageContainer> c;
        EXPECT_TRUE(r.loader->loadLzwStrip(strip * f.rowsPerStrip + 3, c.put()));
        return c;
    };
    // A strip handed out from the cache is the same container; a strip
    // decoded again is a new one (the test keeps every earlier one alive).
    const auto s0 = load(0), s2 = load(2);
    EXPECT_EQ(load(0), s0);
    EXPECT_EQ(load(2), s2);
    // A third strip drops strip 0, the lower number, although strip 2 was
    // used longer ago.
    const auto s1 = load(1);
    // Strips 1 and 2 are held now, so this request is answered from the cache, and the next one
    // for strip 0 has to decode it again.
    EXPECT_EQ(load(2), s2);
    const auto s0again = load(0);
    EXPECT_NE(s0again, s0);
    // Decoding again gives a different container with the same pixels.
    EXPECT_TRUE(visibleBytes(s0again.get()) == visibleBytes(s0.get()));
    // Strip 0 came back in place of strip 1.
    EXPECT_EQ(load(2), s2);
    // Strip 1 was dropped when strip 0 came back, so it is decoded a second time here.
    EXPECT_NE(load(1), s1);
}

TEST(VirtualTiles, LzwStripsTheReaderRefuses) {
    // Built by hand: one directory of 3 strips of 8 rows, RGB 8-bit, whose
    // entries or second strip each case changes.
    const int w = 50, h = 20, rps = 8;
    // 20 rows in strips of 8 make strips of 8, 8 and 4 rows. Without the predictor the coded bytes
    // are the samples themselves.
    const LzwFile base{"refused", w, h, 3, 8, rps, false, false};
    struct Case {
        const char* what;
        std::function<void(std::vector<Bytes>&, std::vector<uint32_t>& counts, uint16_t& compression,
                            uint16_t& predictor, uint32_t& width)>
            change;
        bool reads = false;
    };
    // The first case changes nothing and must be read, which shows that the hand-built file is
    // good and that the other refusals come from their changes. A case that resizes a strip has to
    // correct the count itself, as the counts are taken beforehand.
    const std::vector<Case> cases = {
        {"as written", [](auto&, auto&, auto&, auto&, auto&) {}, true},
        {"uncompressed", [](auto&, auto&, uint16_t& c, auto&, auto&) { c = 1; }},
        {"floating-point predictor", [](auto&, auto&, auto&, uint16_t& p, auto&) { p = 3; }},
        {"byte count past the file's end", [](auto&, std::vector<uint32_t>& n, auto&, auto&, auto&) { n[1] = 1u << 30; }},
        {"strip cut short", [](std::vector<Bytes>& s, std::vector<uint32_t>& n, auto&, auto&, auto&) {
             s[1].resize(s[1].size() / 2);
             n[1] = uint32_t(s[1].size());
         }},
        {"not LZW data", [](std::vector<Bytes>& s, auto&, auto&, auto&, auto&) { s[1].assign(s[1].size(), 0x41); }},
        // 3 GB of declared pixels in a few hundred stored bytes: refused
        // before anything is sized from it.
        {"width far beyond the bytes", [](auto&, auto&, auto&, auto&, uint32_t& width) { width = 50000000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bytes> strips;
        std::vector<uint32_t> counts;
        for (int s = 0; s < base.stripCount(); ++s) {
            strips.push_back(base.codedStrip(s));
            counts.push_back(uint32_t(strips.back().size()));
        }
        uint16_t compression = 5, predictor = 1;
        uint32_t width = w;
        // Comes after the strips and counts are made and before the strips are stored, so the
        // offsets fit whatever the case did to the data.
        c.change(strips, counts, compression, predictor, width);
        TiffBuilder b;
        std::vector<uint32_t> offsets;
        for (const Bytes& s : strips) offsets.push_back(uint32_t(b.addData(s)));
        b.addIfd({longs(256, {width}), longs(257, {uint32_t(h)}), shorts(258, {8, 8, 8}), shorts(259, {compression}),
                  shorts(262, {2}), longs(273, offsets), shorts(277, {3}), longs(278, {uint32_t(rps)}),
                  longs(279, counts), shorts(317, {predictor})});
        auto src = slidetest::source(b.bytes());
        vq_ptr<TIFFVirtualTileLoader> loader =
            vq_ptr<TIFFVirtualTileLoader>::adopt(makeTIFFVirtualTileLoader(src->stream.get()));
        // The layout is accepted in every case, the damaged ones included; refusing is left to
        // loadLzwStrip().
        ASSERT_TRUE(loader->readStripLayout());
        vq_ptr<imageContainer> strip;
#if defined(__SANITIZE_ADDRESS__)
        // Nothing is sized from what the file declares beyond its bytes.
        ASSERT_TRUE(peakWatched());
        const size_t start = heapInUse();
        peakInUse = start;
#endif
        // Row 9 lies in strip 1, the one whose bytes or count the cases change.
        EXPECT_EQ(loader->loadLzwStrip(rps + 1, strip.put()), c.reads);
        EXPECT_EQ(strip != nullptr, c.reads);
#if defined(__SANITIZE_ADDRESS__)
        // The intact strip decodes to 50 * 8 * 3 = 1200 bytes. With the width set to 50000000 one
        // strip would be 1.2 GB, so a buffer sized from the entries would go far past this limit.
        EXPECT_LT(peakInUse - start, size_t(1) << 20);
#endif
    }
}
