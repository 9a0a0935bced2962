/*
 * Builds JP2 test input and holds the engine's loaders to a reference decoder. Boxes are plain
 * strings put together from big-endian fields, while whole files come from running opj_compress.
 * ReferenceDecode runs opj_decompress on the same file, and ExpectTilesMatch compares each loaded
 * tile with that picture through MaxDifference and PixelsOf. Loaders are reached by OpenFile and
 * then TileLoaderOf or StripLoaderOf. Tool output goes into the caller's directory under names
 * made from the arguments, so a repeated name replaces the earlier file. Tool failures are
 * reported as gtest expectations, so these helpers belong inside a running test.
 */
#include "readers/jp2/jp2_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <random>
#include <thread>
#include <cstdlib>

#include "j2k/j2k_fixtures.h"
#include "readers/jp2/jp2_loader.h"
#include "support/test_env.h"

namespace jp2test {

// Bits above the low 16 are dropped: 0x12345 gives the bytes 23 45. The char casts are needed
// because a braced list does not allow narrowing.
std::string Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
std::string Be64(uint64_t v) { return Be32(uint32_t(v >> 32)) + Be32(uint32_t(v)); }

// The length counts 4 bytes for itself and 4 for the type, so `type` must be exactly four
// characters, trailing spaces included ("xml "). A 15-byte body gives a length of 23.
std::string Box(const std::string& type, const std::string& body) {
    return Be32(uint32_t(8 + body.size())) + type + body;
}

// The body is 14 bytes, 22 with its box header. Height comes before width, and `bpc` holds the bit
// depth less one, or 255 when a bpcc box gives the depths.
std::string Ihdr(uint32_t height, uint32_t width, uint16_t nc, uint8_t bpc, uint8_t c, uint8_t unkc) {
    return Be32(height) + Be32(width) + Be16(nc) + std::string{char(bpc), char(c), char(unkc), 0};
}

// Method 1 (enumerated), then zero precedence and approximation. The braces build the string from
// a list of chars, which keeps the zero bytes that a string literal would end at.
std::string ColrEnum(uint32_t cs) { return std::string{1, 0, 0} + Be32(cs); }

std::string Signature() { return Box("jP  ", Be32(0x0D0A870A)); }

// `compat` is the compatibility list run together, four characters for each brand: "jpxbjp2 "
// names two.
std::string Ftyp(const std::string& brand, uint32_t minv, const std::string& compat) {
    return Box("ftyp", brand + Be32(minv) + compat);
}

std::string GreyCodestream(const std::string& dir, int width, int height) {
    const std::string pgm = j2ktest::WritePnm(dir, "grey", width, height, 1, 7);
    return j2ktest::Compress(dir, pgm, "-n 3");
}

// The raw file has no header, so the -F argument has to repeat the size, component count, 8-bit
// depth and unsignedness the file was written with. The .jp2 extension makes the tool wrap the
// code-stream in boxes. A failing tool fails the test with its log, but the path is still
// returned.
std::string CompressJp2(const std::string& dir, const std::string& name, int width, int height, int components,
                        const std::string& options) {
    const std::string raw = j2ktest::WriteRaw(dir, name, width, height, components, 8, 11);
    const std::string out = dir + "/" + name + ".jp2";
    std::string log;
    const int rc = vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + raw + "' -o '" + out +
                                          "' -F " + std::to_string(width) + "," + std::to_string(height) + "," +
                                          std::to_string(components) + ",8,u " + options + " 2>&1",
                                      &log);
    EXPECT_EQ(rc, 0) << log;
    return out;
}

namespace {

// The RGB of a PAM of 8-bit RGB and opacity, as opj_decompress writes a
// file whose channel definition has an opacity channel; nothing when the
// file is not one.
Pixels RgbOfRgbAlphaPam(const std::string& path) {
    const std::string bytes = vqtest::readFile(path);
    Pixels p;
    // The fields are searched only before this point, so sample bytes that happen to look like a
    // field name cannot match.
    const size_t end = bytes.find("ENDHDR\n");
    if (bytes.compare(0, 3, "P7\n") != 0 || end == std::string::npos)
        return p;
    const std::string header = bytes.substr(0, end);
    const auto field = [&](const std::string& name) {
        // The leading newline ties the name to the start of a line; the one after "P7" serves the
        // first field. In "P7\nWIDTH 24\n" the match is at 2, and 2 + 5 + 2 = 9 is where "24"
        // begins.
        const size_t at = header.find("\n" + name + " ");
        if (at == std::string::npos)
            return std::string();
        const size_t from = at + name.size() + 2;
        return header.substr(from, header.find('\n', from) - from);
    };
    // This check comes before the numbers are parsed, because std::stoi throws on the empty string
    // that a missing field yields.
    if (field("TUPLTYPE") != "RGB_ALPHA" || field("DEPTH") != "4" || field("MAXVAL") != "255")
        return p;
    p.width = std::stoi(field("WIDTH"));
    p.height = std::stoi(field("HEIGHT"));
    p.channels = 3;
    const size_t n = size_t(p.width) * p.height;
    // 7 is the length of "ENDHDR\n"; the samples start right behind it.
    const size_t at = end + 7;
    EXPECT_EQ(bytes.size(), at + 4 * n) << path;
    // Takes three bytes of every four and leaves the opacity. The second condition stops at the
    // last complete pixel, so a short file fails the size check above without being read past its
    // end.
    for (size_t i = 0; i < n && at + 4 * i + 3 < bytes.size(); ++i)
        p.bytes.insert(p.bytes.end(), bytes.begin() + long(at + 4 * i), bytes.begin() + long(at + 4 * i + 3));
    return p;
}

} // namespace

// The output name holds the reduction but not the source file, so decoding another file in the
// same directory replaces it; the picture is therefore read before returning. The extension chosen
// by `grey` does not settle the content: a PAM is tried first, and PGM or PPM is read when it is
// not one.
Pixels ReferenceDecode(const std::string& dir, const std::string& jp2, int reduction, bool grey) {
    const std::string out = dir + "/reference_r" + std::to_string(reduction) + (grey ? ".pgm" : ".ppm");
    std::string log;
    const int rc = vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + jp2 + "' -o '" + out +
                                          "' -r " + std::to_string(reduction) + " 2>&1",
                                      &log);
    EXPECT_EQ(rc, 0) << log;
    const Pixels rgb = RgbOfRgbAlphaPam(out);
    return rgb.channels == 3 ? rgb : ReadPnm(out);
}

// googletest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const TiledCase& c, std::ostream* os) { *os << c.name; }

// Tolerance is 1 in the rows with -I, which selects the 9/7 wavelet, and 0 in the others. No image
// side is a multiple of its output tile size, so the last column and row of tiles are cut short:
// 700 at 128 leaves a last tile 60 wide.
std::vector<TiledCase> TiledCases() {
    return {
        // Output tiles of 128 from code-stream tiles of 128: at levels 1 and 2
        // assembled from 2 x 2 and 4 x 4 code-stream tiles.
        {"rgb53_t128", 700, 500, 3, "-t 128,128 -n 4", 0, 128, 3},
        {"grey53_t256", 600, 520, 1, "-t 256,256 -n 5", 0, 256, 2},
        // Output tiles of 256 cut from code-stream tiles of 1024 through the
        // cache.
        {"rgb97_t1024", 1100, 1030, 3, "-t 1024,1024 -n 4 -I", 1, 256, 3},
        {"grey53_t1024", 1100, 1030, 1, "-t 1024,1024 -n 3", 0, 256, 2},
        // Several layers in every packet order: where the coarse resolutions
        // do not come first, the reduced levels read the packets of the finer
        // ones and pass over their bodies.
        {"rgb53_layers_lrcp", 700, 500, 3, "-t 128,128 -n 4 -r 20,5,1", 0, 128, 3},
        {"rgb53_layers_rlcp", 520, 300, 3, "-t 256,256 -n 3 -p RLCP -r 4,1", 0, 256, 2},
        {"rgb53_layers_rpcl_precincts", 300, 260, 3, "-t 128,128 -n 3 -p RPCL -c [32,32] -r 20,5,1", 0, 128, 2},
        {"rgb53_layers_pcrl_precincts", 600, 520, 3, "-t 128,128 -n 4 -p PCRL -c [32,32] -r 30,10,1", 0, 128, 3},
        {"grey97_layers_pcrl", 600, 520, 1, "-t 256,256 -n 5 -I -p PCRL -r 10,1", 1, 256, 2},
        {"rgb97_layers_cprl_precincts", 1100, 1030, 3, "-t 1024,1024 -n 4 -I -p CPRL -c [256,256],[128,128] -r 8,2", 1,
         256, 3},
        // A progression change in a tile-part header of the first tile, and
        // tiles split into tile-parts by resolution.
        {"rgb53_layers_poc", 300, 260, 3, "-t 128,128 -n 3 -r 20,5,1 -POC T1=0,0,1,3,3,CPRL/T1=0,0,3,4,3,LRCP", 0,
         128, 2},
        {"rgb53_layers_tileparts", 300, 260, 3, "-t 128,128 -n 3 -r 20,5,1 -TP R", 0, 128, 2},
    };
}

vq_ptr<vq_stream> OpenFile(const std::string& path) {
    vq_ptr<vq_stream> stream;
    EXPECT_EQ(openReadStream(path.c_str(), stream.put()), 0) << path;
    return stream;
}

namespace {

// The tile or strip loader (by the getter given) of a JP2 loader opened on
// the stream; null when either refuses.
template <class Part>
vq_ptr<Part> PartOf(vq_stream* stream, bool (vq_loader_base::*get)(Part**)) {
    vq_ptr<vq_loader_base> loader;
    EXPECT_TRUE(createJ2KLoader(stream, loader.put()));
    vq_ptr<Part> part;
    if (loader && !(loader.get()->*get)(part.put()))
        return {};
    return part;
}

} // namespace

vq_ptr<vq_tileloader_base> TileLoaderOf(vq_stream* stream) {
    return PartOf(stream, &vq_loader_base::getTileLoader);
}

vq_ptr<vq_stripLoader_base> StripLoaderOf(vq_stream* stream) {
    return PartOf(stream, &vq_loader_base::getStripLoader);
}

std::vector<uint8_t> PixelsOf(imageContainer* c) {
    // Any format but Gray8 is taken to have three bytes a pixel, so other layouts must not be
    // passed in.
    const int row = c->getWidth() * (c->getFormat() == vq_fmtGray8 ? 1 : 3);
    std::vector<uint8_t> out(size_t(row) * c->getHeight());
    const uint8_t* px = nullptr;
    int32_t step = 0;
    c->lockPixelsConst(&px, &step);
    // Rows lie `step` bytes apart, which may be more than the visible row, so each is copied by
    // itself and padding never reaches a comparison.
    for (int y = 0; y < c->getHeight(); ++y)
        std::copy_n(px + ptrdiff_t(y) * step, row, out.begin() + ptrdiff_t(y) * row);
    c->unlockPixels();
    return out;
}

int MaxDifference(const Pixels& ref, int x0, int y0, imageContainer* c) {
    // No picture to hold a tile to (one that was to be refused): any differs.
    if (ref.bytes.empty())
        return 255;
    const std::vector<uint8_t> got = PixelsOf(c);
    const int channels = c->getFormat() == vq_fmtGray8 ? 1 : 3;
    int worst = 0;
    for (int y = 0; y < c->getHeight(); ++y)
        for (int x = 0; x < c->getWidth(); ++x)
            for (int k = 0; k < channels; ++k) {
                // A grey reference gives its one channel for each of R, G and B, so a grey file
                // loaded as RGB must have three equal channels.
                const int want = ref.At(x0 + x, y0 + y, ref.channels == 1 ? 0 : k);
                const int have = got[(size_t(y) * c->getWidth() + x) * channels + k];
                worst = std::max(worst, std::abs(want - have));
            }
    return worst;
}


// The level number is also the number of resolutions opj_decompress drops, so level 1 is compared
// with a half-size decode. The ASSERT macros return from the function, so the first tile that
// fails to load ends the whole comparison.
void ExpectTilesMatch(vq_tileloader_base* loader, const std::string& dir, const std::string& jp2, bool grey,
                      int tolerance) {
    const std::vector<IntPair> sizes = loader->getLevelSizes(0);
    const IntPair t = loader->getTileSize(0);
    for (int level = 0; level < int(sizes.size()); ++level) {
        const Pixels ref = ReferenceDecode(dir, jp2, level, grey);
        // The reference may be larger than the offered level but not smaller, or the pixel lookups
        // below would leave it.
        ASSERT_GE(ref.width, sizes[level].first);
        ASSERT_GE(ref.height, sizes[level].second);
        const IntPair counts = loader->getLevelTileCounts(level, 0);
        // Rounded up so that a partial tile counts: 700 wide at 128 is (700 + 127) / 128 = 6
        // tiles, the last 700 - 5 * 128 = 60 wide.
        EXPECT_EQ(counts, IntPair((sizes[level].first + t.first - 1) / t.first,
                                  (sizes[level].second + t.second - 1) / t.second));
        for (int y = 0; y < counts.second; ++y)
            for (int x = 0; x < counts.first; ++x) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                ASSERT_TRUE(loader->loadTile(x, y, level, 0, tile.get(), vq_fmtRGB24))
                    << "level " << level << " tile " << x << "," << y;
                ASSERT_EQ(tile->getFormat(), vq_fmtRGB24);
                EXPECT_EQ(tile->getWidth(), std::min(t.first, sizes[level].first - x * t.first));
                EXPECT_EQ(tile->getHeight(), std::min(t.second, sizes[level].second - y * t.second));
                EXPECT_LE(MaxDifference(ref, x * t.first, y * t.second, tile.get()), tolerance)
                    << "level " << level << " tile " << x << "," << y;
            }
    }
}

void ExpectThreadsReadWhatOneThreadReads(const std::string& jp2, size_t levels) {
    struct Key {
        int x, y, level;
    };
    // `keys` and `single` run in parallel: entry k of one is the tile whose pixels are entry k of
    // the other, and each thread's results use the same index.
    std::vector<Key> keys;
    std::vector<std::vector<uint8_t>> single;
    {
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
        ASSERT_NE(loader, nullptr);
        ASSERT_EQ(loader->getLevelSizes(0).size(), levels);
        for (int l = 0; l < int(levels); ++l)
            for (int y = 0; y < loader->getLevelTileCounts(l, 0).second; ++y)
                for (int x = 0; x < loader->getLevelTileCounts(l, 0).first; ++x) {
                    keys.push_back({x, y, l});
                    vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                    ASSERT_TRUE(loader->loadTile(x, y, l, 0, tile.get(), vq_fmtRGB24));
                    single.push_back(PixelsOf(tile.get()));
                }
    }
    // The single-thread loader went with the block above, so the threads start on a newly opened
    // one and not on state it had already built up.
    vq_ptr<vq_stream> stream = OpenFile(jp2);
    vq_ptr<vq_tileloader_base> loader = TileLoaderOf(stream.get());
    ASSERT_NE(loader, nullptr);
    // Sized in full before any thread starts. Each thread writes only its own row and its own
    // failure count, so the results need no lock and nothing is reallocated under a running
    // thread.
    std::vector<std::vector<std::vector<uint8_t>>> got(8, std::vector<std::vector<uint8_t>>(keys.size()));
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            std::vector<size_t> order(keys.size());
            for (size_t k = 0; k < order.size(); ++k)
                order[k] = k;
            // The seed is the thread number plus one, so the orders differ between threads but
            // repeat from run to run.
            std::shuffle(order.begin(), order.end(), std::mt19937(unsigned(i) + 1));
            for (size_t k : order) {
                vq_ptr<imageContainer> tile = vq_ptr<imageContainer>::adopt(imageContainer::create());
                if (!loader->loadTile(keys[k].x, keys[k].y, keys[k].level, 0, tile.get(), vq_fmtRGB24))
                    ++failures[size_t(i)];
                else
                    got[size_t(i)][k] = PixelsOf(tile.get());
            }
        });
    // The results may be read only after every join. A tile that failed to load left an empty
    // vector, so it shows up in the comparison as well as in the count.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(failures[size_t(i)], 0) << "thread " << i;
        for (size_t k = 0; k < keys.size(); ++k)
            EXPECT_EQ(got[size_t(i)][k], single[k]) << "thread " << i << " tile " << keys[k].x << "," << keys[k].y
                                                    << " level " << keys[k].level;
    }
}

// The first "jp2c" in the bytes is taken for the box type, and its length field is the four bytes
// before it; hence the check for fewer than four.
uint64_t WriteSparseCopy(const std::string& bytes, const std::string& path) {
    const size_t jp2c = bytes.find("jp2c");
    if (jp2c == std::string::npos || jp2c < 4)
        return 0;
    const std::string head = bytes.substr(0, jp2c - 4);
    const std::string codestreamBox = bytes.substr(jp2c - 4);
    // 3 GiB is 3221225472, which still fits a 32-bit box length but not an int, so the shift is
    // done in 64 bits.
    const uint64_t hole = uint64_t(3) << 30;
    const std::string skipHeader = Be32(uint32_t(hole)) + "skip";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return 0;
    // Each skip box's length includes its own header, so the next box begins exactly one hole
    // further on. With 77 bytes of head the code-stream box lands at 77 + 6442450944 = 6442451021.
    const uint64_t codestreamAt = head.size() + 2 * hole;
    auto put = [&](const std::string& b, uint64_t at) {
        // Writing beyond the end leaves a gap that reads as zeros without being stored. A short
        // write counts as a failure.
        return ::pwrite(fd, b.data(), b.size(), off_t(at)) == ssize_t(b.size());
    };
    const bool written = put(head, 0) && put(skipHeader, head.size()) && put(skipHeader, head.size() + hole) &&
                         put(codestreamBox, codestreamAt);
    ::close(fd);
    return written ? codestreamAt + codestreamBox.size() : 0;
}

void ExpectUnusableTilesRefused(const std::string& dir) {
    struct {
        const char* name;
        int width, height;
        const char* options;
    } cases[] = {
        {"non_square", 200, 200, "-t 128,64 -n 3"},
        {"single_non_square", 300, 200, "-n 3"},
        {"image_origin", 200, 200, "-t 64,64 -n 3 -d 3,5"},
        {"tile_origin", 200, 200, "-t 64,64 -n 3 -d 3,5 -T 2,2"},
    };
    for (const auto& c : cases) {
        const std::string jp2 = CompressJp2(dir, c.name, c.width, c.height, 3, c.options);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        EXPECT_EQ(TileLoaderOf(stream.get()), nullptr) << c.name;
        EXPECT_NE(StripLoaderOf(stream.get()), nullptr) << c.name;
    }
    const std::string bytes = GreyCodestream(dir, 64, 64);
    vq_ptr<vq_stream> stream;
    ASSERT_EQ(openMemoryStream(bytes.data(), bytes.size(), stream.put()), 0);
    // PartOf still expects the loader itself to be created from the bare code-stream; the refusal
    // has to come from its two getters.
    EXPECT_EQ(TileLoaderOf(stream.get()), nullptr);
    EXPECT_EQ(StripLoaderOf(stream.get()), nullptr);
}

DecoderSetting::DecoderSetting(int kind) {
    getGlobal(settings_.put());
    settings_->setJ2KDecoder(kind);
}

// Sets 0 and not the value found at construction, so an inner object ending also ends the setting
// of one around it.
DecoderSetting::~DecoderSetting() { settings_->setJ2KDecoder(0); }

} // namespace jp2test
