// Huffman coding of blocks against the JPEG library: decoding the scans of
// files that cjpeg made equals jpeg_read_coefficients, re-encoding those
// coefficients gives the files' scans byte for byte, and optimal tables equal
// those of jpegtran -optimize; the shared standard tables agree with the
// library's both ways. Every processor path against the generic one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "primitives/jpeg/huffman/huffman.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/support/jpeg_huffman_tables.h"
#include "tests/support/path_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Table {
    std::array<uint8_t, 16> bits{};
    Bytes values;
};

// The parts of a baseline JPEG file the coding needs: its Huffman tables by
// (class, id), its frame, the first scan's table choice and entropy-coded
// bytes (markers inside the scan kept).
struct Parsed {
    std::map<int, Table> tables;  // key: class * 16 + id
    int width = 0, height = 0, restart = 0;
    std::vector<int> h, v, dcId, acId;
    int hmax = 1, vmax = 1;
    Bytes scan;
};

Parsed parse(const std::string& file) {
    Parsed p;
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    size_t i = 2;
    while (i + 4 <= file.size()) {
        EXPECT_EQ(b[i], 0xFF);
        const int m = b[i + 1];
        const size_t len = (b[i + 2] << 8) | b[i + 3];
        const uint8_t* s = b + i + 4;
        if (m == 0xC4) {
            for (size_t q = 0; q < len - 2;) {
                Table t;
                const int key = s[q];
                std::memcpy(t.bits.data(), s + q + 1, 16);
                int n = 0;
                for (uint8_t c : t.bits) n += c;
                t.values.assign(s + q + 17, s + q + 17 + n);
                p.tables[(key >> 4) * 16 + (key & 15)] = t;
                q += 17 + n;
            }
        } else if (m == 0xC0 || m == 0xC1) {  // baseline or extended sequential
            p.height = (s[1] << 8) | s[2];
            p.width = (s[3] << 8) | s[4];
            for (int c = 0; c < s[5]; ++c) {
                p.h.push_back(s[7 + 3 * c] >> 4);
                p.v.push_back(s[7 + 3 * c] & 15);
                p.hmax = std::max(p.hmax, p.h.back());
                p.vmax = std::max(p.vmax, p.v.back());
            }
        } else if (m == 0xDD) {
            p.restart = (s[0] << 8) | s[1];
        } else if (m == 0xDA) {
            for (int c = 0; c < s[0]; ++c) {
                p.dcId.push_back(s[2 + 2 * c] >> 4);
                p.acId.push_back(s[2 + 2 * c] & 15);
            }
            size_t e = i + 2 + len;
            const size_t start = e;
            while (e + 1 < file.size() && !(b[e] == 0xFF && b[e + 1] != 0 && (b[e + 1] < 0xD0 || b[e + 1] > 0xD7))) ++e;
            p.scan.assign(b + start, b + e);
            break;
        }
        i += 2 + len;
    }
    return p;
}

// The blocks of a scan in coding order: (component, block x, block y).
struct BlockRef {
    int c, bx, by;
};
std::vector<std::vector<BlockRef>> mcus(const Parsed& p, const jpegtest::Coefficients& k) {
    std::vector<std::vector<BlockRef>> out;
    if (p.h.size() == 1) {  // one component: not interleaved, one block per unit
        for (int by = 0; by < k.blocksDown[0]; ++by)
            for (int bx = 0; bx < k.blocksAcross[0]; ++bx) out.push_back({{0, bx, by}});
        return out;
    }
    const int across = (p.width + 8 * p.hmax - 1) / (8 * p.hmax), down = (p.height + 8 * p.vmax - 1) / (8 * p.vmax);
    for (int my = 0; my < down; ++my)
        for (int mx = 0; mx < across; ++mx) {
            std::vector<BlockRef> unit;
            for (size_t c = 0; c < p.h.size(); ++c)
                for (int y = 0; y < p.v[c]; ++y)
                    for (int x = 0; x < p.h[c]; ++x)
                        unit.push_back({static_cast<int>(c), mx * p.h[c] + x, my * p.v[c] + y});
            out.push_back(unit);
        }
    return out;
}

// The coding tables of each component of the scan, built on a path.
template <class Spec>
struct CodingTables {
    std::vector<Spec> dc, ac;
};
template <class Spec, class Init>
CodingTables<Spec> codingTables(Init init, const Parsed& p) {
    CodingTables<Spec> t;
    t.dc.resize(p.h.size());
    t.ac.resize(p.h.size());
    for (size_t c = 0; c < p.h.size(); ++c) {
        const Table& d = p.tables.at(p.dcId[c]);
        const Table& a = p.tables.at(16 + p.acId[c]);
        EXPECT_EQ(init(d.bits.data(), d.values.data(), &t.dc[c]), 0);
        EXPECT_EQ(init(a.bits.data(), a.values.data(), &t.ac[c]), 0);
    }
    return t;
}
CodingTables<HuffmanDecodeSpec> decodeTables(int path, const Parsed& p) {
    return codingTables<HuffmanDecodeSpec>(huffmanDecodeSpecInitTable[path], p);
}
CodingTables<HuffmanEncodeSpec> encodeTables(int path, const Parsed& p) {
    return codingTables<HuffmanEncodeSpec>(huffmanEncodeSpecInitTable[path], p);
}

// Files of several layouts, each with and without restart markers.
struct FileCase {
    std::string options;
    int w, h;
    bool grey;
};
const FileCase kFiles[] = {
    {"-sample 2x2", 96, 64, false},          {"-sample 2x2 -restart 1", 96, 64, false},
    {"-sample 1x1 -restart 5B", 75, 53, false}, {"-quality 98 -sample 1x1", 41, 23, false},
    {"-restart 2B", 77, 45, true},           {"-quality 20", 50, 50, true},
};

// Decodes the scan of a file on a path: every block equals the library's.
TEST(JpegHuffman, DecodingEqualsTheLibrarysCoefficients) {
    for (const FileCase& f : kFiles) {
        SCOPED_TRACE(f.options + (f.grey ? " grey" : ""));
        const std::string file = jpegtest::cjpeg(f.options, f.w, f.h, f.grey);
        const jpegtest::Coefficients k = jpegtest::readCoefficients(file);
        ASSERT_TRUE(k.ok);
        const Parsed p = parse(file);
        ASSERT_EQ(p.restart != 0, f.options.find("restart") != std::string::npos);
        const auto units = mcus(p, k);
        ASSERT_FALSE(units.empty());
        for (int path : vqtest::allPaths()) {
            SCOPED_TRACE(vqtest::pathName(path));
            const auto t = decodeTables(path, p);
            HuffmanDecodeState state;
            ASSERT_EQ(huffmanDecodeStateInit(&state), 0);
            int32_t pos = 0, marker = 0;
            std::vector<int16_t> pred(p.h.size(), 0);
            const int32_t len = static_cast<int32_t>(p.scan.size());
            int mismatches = 0, restarts = 0;
            for (size_t u = 0; u < units.size(); ++u) {
                if (p.restart && u > 0 && u % p.restart == 0) {
                    // The caller's restart: drop the bits held, pass the marker,
                    // reset the predictors.
                    if (marker == 0) {
                        while (pos + 1 < len && !(p.scan[pos] == 0xFF && p.scan[pos + 1] >= 0xD0 && p.scan[pos + 1] <= 0xD7)) ++pos;
                        ASSERT_LT(pos + 1, len);
                        marker = p.scan[pos + 1];
                        pos += 2;
                    }
                    EXPECT_EQ(marker, 0xD0 + (restarts++ & 7));
                    marker = 0;
                    huffmanDecodeStateInit(&state);
                    std::fill(pred.begin(), pred.end(), 0);
                }
                for (const BlockRef& r : units[u]) {
                    int16_t blk[64];
                    ASSERT_EQ(huffmanDecodeBlockTable[path](p.scan.data(), len, &pos, blk, &pred[r.c], &marker,
                                                            &t.dc[r.c], &t.ac[r.c], &state),
                              0)
                        << "unit " << u;
                    mismatches += std::memcmp(blk, jpegtest::block(k, r.c, r.bx, r.by), sizeof blk) != 0;
                }
            }
            EXPECT_EQ(mismatches, 0);
            EXPECT_EQ(marker, 0);
        }
    }
}

// Encodes the library's coefficients of a file with the file's own tables, as
// the library's encoder stage does (flush and marker at each restart).
Bytes encodeScan(int path, const Parsed& p, const jpegtest::Coefficients& k) {
    const auto t = encodeTables(path, p);
    const auto units = mcus(p, k);
    Bytes out(p.scan.size() + 4096);
    int32_t pos = 0;
    HuffmanEncodeState state;
    EXPECT_EQ(huffmanEncodeStateInitTable[path](&state), 0);
    std::vector<int16_t> pred(p.h.size(), 0);
    int restarts = 0;
    const int32_t cap = static_cast<int32_t>(out.size());
    for (size_t u = 0; u < units.size(); ++u) {
        if (p.restart && u > 0 && u % p.restart == 0) {
            EXPECT_EQ(huffmanEncodeBlockTable[path](nullptr, out.data(), cap, &pos, nullptr, nullptr, nullptr, &state, 1), 0);
            out[pos++] = 0xFF;
            out[pos++] = static_cast<uint8_t>(0xD0 + (restarts++ & 7));
            std::fill(pred.begin(), pred.end(), 0);
        }
        for (const BlockRef& r : units[u])
            EXPECT_EQ(huffmanEncodeBlockTable[path](jpegtest::block(k, r.c, r.bx, r.by), out.data(), cap, &pos,
                                                    &pred[r.c], &t.dc[r.c], &t.ac[r.c], &state, 0),
                      0);
    }
    EXPECT_EQ(huffmanEncodeBlockTable[path](nullptr, out.data(), cap, &pos, nullptr, nullptr, nullptr, &state, 1), 0);
    out.resize(pos);
    return out;
}

TEST(JpegHuffman, ReencodingGivesTheFilesScan) {
    for (const FileCase& f : kFiles) {
        SCOPED_TRACE(f.options + (f.grey ? " grey" : ""));
        const std::string file = jpegtest::cjpeg(f.options, f.w, f.h, f.grey);
        const jpegtest::Coefficients k = jpegtest::readCoefficients(file);
        ASSERT_TRUE(k.ok);
        const Parsed p = parse(file);
        for (int path : vqtest::allPaths()) {
            SCOPED_TRACE(vqtest::pathName(path));
            const Bytes ours = encodeScan(path, p, k);
            size_t i = 0;
            while (i < ours.size() && i < p.scan.size() && ours[i] == p.scan[i]) ++i;
            EXPECT_EQ(i, p.scan.size()) << "first difference; sizes " << ours.size() << " and " << p.scan.size();
        }
    }
}

// Statistics of every block with the predictors the scan has, then one
// optimal table per (class, id) of the optimised file: equal to its DHT.
TEST(JpegHuffman, OptimalTablesEqualJpegtranOptimize) {
    for (const FileCase& f : kFiles) {
        SCOPED_TRACE(f.options + (f.grey ? " grey" : ""));
        const std::string file = jpegtest::cjpeg(f.options, f.w, f.h, f.grey);
        const int restart = parse(file).restart;
        const std::string optimised = jpegtest::runTool(
            "jpegtran", "-optimize" + (restart ? " -restart " + std::to_string(restart) + "B" : std::string()), file);
        const jpegtest::Coefficients k = jpegtest::readCoefficients(file);
        ASSERT_TRUE(k.ok);
        const Parsed p = parse(optimised);
        ASSERT_EQ(p.restart, parse(file).restart);
        const auto units = mcus(p, k);
        for (int path : vqtest::allPaths()) {
            SCOPED_TRACE(vqtest::pathName(path));
            // Through the public entries, with this path chosen.
            vqtest::ScopedPath chosen(path);
            std::map<int, std::vector<int32_t>> counts;  // class * 16 + id
            std::vector<int16_t> pred(p.h.size(), 0);
            for (size_t u = 0; u < units.size(); ++u) {
                if (p.restart && u > 0 && u % p.restart == 0) std::fill(pred.begin(), pred.end(), 0);
                for (const BlockRef& r : units[u]) {
                    auto& dc = counts[p.dcId[r.c]];
                    auto& ac = counts[16 + p.acId[r.c]];
                    dc.resize(257);
                    ac.resize(257);
                    ASSERT_EQ(huffmanGatherBlockStatistics(jpegtest::block(k, r.c, r.bx, r.by), dc.data(), ac.data(),
                                                           &pred[r.c]),
                              0);
                }
            }
            ASSERT_EQ(counts.size(), p.tables.size());
            for (auto& [key, n] : counts) {
                SCOPED_TRACE(key);
                uint8_t bits[16];
                uint8_t values[256];
                ASSERT_EQ(huffmanBuildOptimalTable(n.data(), bits, values), 0);
                const Table& want = p.tables.at(key);
                EXPECT_EQ(0, std::memcmp(bits, want.bits.data(), 16));
                EXPECT_TRUE(Bytes(values, values + want.values.size()) == want.values);
            }
        }
    }
}

using vqtest::kAcBits;
using vqtest::kAcValues;
using vqtest::kDcBits;
using vqtest::kDcValues;

struct Coders {
    HuffmanDecodeSpec dcD, acD;
    HuffmanEncodeSpec dcE, acE;
    explicit Coders(int path) {
        EXPECT_EQ(huffmanDecodeSpecInitTable[path](kDcBits, kDcValues, &dcD), 0);
        EXPECT_EQ(huffmanDecodeSpecInitTable[path](kAcBits, kAcValues, &acD), 0);
        EXPECT_EQ(huffmanEncodeSpecInitTable[path](kDcBits, kDcValues, &dcE), 0);
        EXPECT_EQ(huffmanEncodeSpecInitTable[path](kAcBits, kAcValues, &acE), 0);
    }
};

TEST(JpegHuffman, BadTablesAreRefused) {
    struct Case { std::vector<uint8_t> bits; int32_t status; };
    const Case cases[] = {
        {{2}, primErrHuffmanTable},     // two codes of length 1, the second all 1-bits
        {{1, 3}, primErrHuffmanTable},  // the third code of length 2 does not fit
        {{0, 0, 0, 0, 0, 0, 0, 255, 2}, primErrHuffmanTable},  // 257 codes
        {{1, 1}, 0},
        {{}, 0},  // no codes: a valid empty table
    };
    uint8_t values[256];
    for (int i = 0; i < 256; ++i) values[i] = static_cast<uint8_t>(i);
    for (int path : vqtest::allPaths())
        for (const Case& c : cases) {
            uint8_t bits[16] = {};
            std::copy(c.bits.begin(), c.bits.end(), bits);
            HuffmanDecodeSpec d;
            HuffmanEncodeSpec e;
            std::memset(&d, 0x5A, sizeof d);
            EXPECT_EQ(huffmanDecodeSpecInitTable[path](bits, values, &d), c.status);
            EXPECT_EQ(huffmanEncodeSpecInitTable[path](bits, values, &e), c.status);
            if (c.status != 0) {
                // A refused decoding table is left cleared.
                const auto* raw = reinterpret_cast<const uint8_t*>(&d);
                EXPECT_EQ(std::count(raw, raw + sizeof d, 0), static_cast<long>(sizeof d));
            }
            EXPECT_EQ(huffmanDecodeSpecInitTable[path](nullptr, values, &d), primErrNullPtr);
            EXPECT_EQ(huffmanEncodeSpecInitTable[path](bits, values, nullptr), primErrNullPtr);
        }
    // The empty table: every symbol fails with -63; encoding with it fails with -64.
    uint8_t none[16] = {};
    HuffmanDecodeSpec empty;
    ASSERT_EQ(huffmanDecodeSpecInit(none, values, &empty), 0);
    const uint8_t data[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    HuffmanDecodeState st{};
    int32_t pos = 0, marker = 0;
    int16_t pred = 0, blk[64];
    EXPECT_EQ(huffmanDecodeBlock(data, 8, &pos, blk, &pred, &marker, &empty, &empty, &st), primErrHuffmanData);
    // A symbol listed twice keeps the code of its later place.
    const uint8_t twiceBits[16] = {0, 3};
    const uint8_t twice[3] = {7, 9, 7};
    HuffmanEncodeSpec e;
    ASSERT_EQ(huffmanEncodeSpecInit(twiceBits, twice, &e), 0);
    EXPECT_EQ(e.codes[7], (2u << 16) | 2u);
    EXPECT_EQ(e.codes[9], (2u << 16) | 1u);
}

// A few fixed blocks and random ones in the standard tables' ranges, then
// one block for each AC symbol of run 0-15 and size 1-10.
std::vector<std::array<int16_t, 64>> testBlocks() {
    std::mt19937 rng(14106);
    std::vector<std::array<int16_t, 64>> blocks(200);
    for (size_t b = 0; b < blocks.size(); ++b) {
        auto& blk = blocks[b];
        blk.fill(0);
        const int nonZero = static_cast<int>(rng() % 64);
        for (int i = 0; i < nonZero; ++i) {
            const int mag = static_cast<int>(rng() % (b % 3 == 0 ? 1024 : 20));
            blk[rng() % 64] = static_cast<int16_t>(rng() & 1 ? mag : -mag);
        }
        blk[0] = static_cast<int16_t>(static_cast<int>(rng() % 2048) - 1024);  // the tables' DC range
    }
    blocks[0].fill(0);
    blocks[1].fill(0);
    blocks[1][63] = 5;  // only the last zig-zag index: three ZRLs, no end of block
    blocks[2].fill(0);
    blocks[2][jpegZigzagToNatural[17]] = -1;  // exactly 16 zeros: one ZRL then run 0
    blocks[3].fill(0);
    blocks[3][jpegZigzagToNatural[62]] = 1023;  // ends with the end-of-block code
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size) {
            std::array<int16_t, 64> blk{};
            blk[jpegZigzagToNatural[1 + run]] = static_cast<int16_t>((run & 1 ? -1 : 1) << (size - 1));
            blocks.push_back(blk);
        }
    return blocks;
}

// The blocks encoded on a path as one scan with the standard tables, the
// last byte flushed.
Bytes encodeBlocks(int path, const Coders& k, const std::vector<std::array<int16_t, 64>>& blocks) {
    Bytes out(64 * 1024);
    int32_t pos = 0;
    HuffmanEncodeState es;
    huffmanEncodeStateInitTable[path](&es);
    int16_t pred = 0;
    const int32_t cap = static_cast<int32_t>(out.size());
    for (const auto& blk : blocks)
        EXPECT_EQ(huffmanEncodeBlockTable[path](blk.data(), out.data(), cap, &pos, &pred, &k.dcE, &k.acE, &es, 0), 0);
    EXPECT_EQ(huffmanEncodeBlockTable[path](nullptr, out.data(), cap, &pos, nullptr, nullptr, nullptr, &es, 1), 0);
    out.resize(pos);
    return out;
}

// Bytes made by the encoder, decoded back.
TEST(JpegHuffman, EncodedBlocksDecodeBackOnEveryPath) {
    const auto blocks = testBlocks();
    Bytes first;
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        Coders k(path);
        const Bytes out = encodeBlocks(path, k, blocks);
        if (first.empty()) first = out;
        EXPECT_TRUE(out == first);
        HuffmanDecodeState ds{};
        int32_t rpos = 0, marker = 0;
        int16_t dpred = 0;
        const int32_t len = static_cast<int32_t>(out.size());
        for (size_t b = 0; b < blocks.size(); ++b) {
            int16_t blk[64];
            ASSERT_EQ(huffmanDecodeBlockTable[path](out.data(), len, &rpos, blk, &dpred, &marker, &k.dcD, &k.acD, &ds), 0)
                << b;
            ASSERT_EQ(0, std::memcmp(blk, blocks[b].data(), sizeof blk)) << b;
        }
    }
}

// The standard tables as the JPEG library holds them (its encoder's
// defaults), written as one DHT segment: the oracle the shared test tables
// are checked against.
Bytes libraryStandardTables() {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_GRAYSCALE;
    info.input_components = 1;
    jpeg_set_defaults(&info);
    Bytes dht = {0xFF, 0xC4, 0, 0};
    for (const auto* t : {info.dc_huff_tbl_ptrs[0], info.ac_huff_tbl_ptrs[0]}) {
        dht.push_back(t == info.dc_huff_tbl_ptrs[0] ? 0x00 : 0x10);
        int n = 0;
        for (int i = 1; i <= 16; ++i) {
            dht.push_back(t->bits[i]);
            n += t->bits[i];
        }
        dht.insert(dht.end(), t->huffval, t->huffval + n);
    }
    jpeg_destroy_compress(&info);
    dht[2] = static_cast<uint8_t>((dht.size() - 2) >> 8);
    dht[3] = static_cast<uint8_t>(dht.size() - 2);
    return dht;
}

// A grey baseline file of 20 x 18 blocks around an entropy-coded scan, with
// the JPEG library's standard tables and a quantiser of ones.
std::string greyFile(const Bytes& dht, const Bytes& scan) {
    Bytes f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    f.insert(f.end(), 64, 1);
    const Bytes frame = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 144, 0x00, 160, 0x01, 0x01, 0x11, 0x00};
    f.insert(f.end(), frame.begin(), frame.end());
    f.insert(f.end(), dht.begin(), dht.end());
    const Bytes sos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
    f.insert(f.end(), sos.begin(), sos.end());
    f.insert(f.end(), scan.begin(), scan.end());
    f.push_back(0xFF);
    f.push_back(0xD9);
    return std::string(f.begin(), f.end());
}

// Both directions against the JPEG library with the shared standard tables:
// what each path encodes, the library decodes to the same blocks; what the
// library encodes with its own standard tables, each path decodes to the
// library's blocks. A round trip cannot see a wrong shared table (it uses it
// both ways); these can.
TEST(JpegHuffman, StandardTablesAgreeWithTheLibraryOnEveryPath) {
    const auto blocks = testBlocks();
    ASSERT_EQ(blocks.size(), 360u);
    const Bytes dht = libraryStandardTables();
    // The library's own scan of an image with every kind of symbol.
    const std::string theirs = jpegtest::cjpeg("-quality 100", 75, 53, true);
    const jpegtest::Coefficients theirBlocks = jpegtest::readCoefficients(theirs);
    ASSERT_TRUE(theirBlocks.ok);
    const Parsed theirScan = parse(theirs);
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        Coders k(path);
        const jpegtest::Coefficients back = jpegtest::readCoefficients(greyFile(dht, encodeBlocks(path, k, blocks)));
        ASSERT_TRUE(back.ok);
        ASSERT_EQ(back.blocksAcross[0] * back.blocksDown[0], 360);
        int wrong = 0;
        for (int b = 0; b < 360; ++b)
            wrong += std::memcmp(jpegtest::block(back, 0, b % 20, b / 20), blocks[b].data(), 128) != 0;
        EXPECT_EQ(wrong, 0) << "blocks the library decodes otherwise";

        HuffmanDecodeState ds{};
        int32_t rpos = 0, marker = 0;
        int16_t dpred = 0;
        const int32_t len = static_cast<int32_t>(theirScan.scan.size());
        wrong = 0;
        for (int by = 0; by < theirBlocks.blocksDown[0]; ++by)
            for (int bx = 0; bx < theirBlocks.blocksAcross[0]; ++bx) {
                int16_t blk[64];
                ASSERT_EQ(huffmanDecodeBlockTable[path](theirScan.scan.data(), len, &rpos, blk, &dpred, &marker, &k.dcD,
                                                        &k.acD, &ds),
                          0);
                wrong += std::memcmp(blk, jpegtest::block(theirBlocks, 0, bx, by), sizeof blk) != 0;
            }
        EXPECT_EQ(wrong, 0) << "blocks of the library's scan decoded otherwise";
    }
}

// Hand-made bit strings with the standard tables. DC category 0 is "00",
// AC end of block "1010", AC 0x01 (run 0, size 1) "00".
TEST(JpegHuffman, DecoderByteHandlingAndFailures) {
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        Coders k(path);
        auto decode = [&](const Bytes& data, int32_t* pos, int32_t* marker, HuffmanDecodeState* st, int16_t* pred,
                          int16_t* blk) {
            return huffmanDecodeBlockTable[path](data.data(), static_cast<int32_t>(data.size()), pos, blk, pred,
                                                 marker, &k.dcD, &k.acD, st);
        };
        int16_t blk[64];
        {   // 0xFF 0x00 is a data byte 0xFF, 0xFF 0xFF 0x00 a fill byte then
            // 0xFF: both decode alike, the second one byte further on.
            Bytes plain = {0xFF, 0x00, 0x12, 0x34};
            Bytes filled = {0xFF, 0xFF, 0x00, 0x12, 0x34};
            HuffmanDecodeState a{}, b{};
            int32_t pa = 0, pb = 0, ma = 0, mb = 0;
            int16_t ra = 0, rb = 0, blkB[64];
            const int32_t sa = decode(plain, &pa, &ma, &a, &ra, blk);
            const int32_t sb = decode(filled, &pb, &mb, &b, &rb, blkB);
            EXPECT_EQ(sa, sb);
            EXPECT_EQ(pb, pa + 1);
            EXPECT_EQ(0, std::memcmp(blk, blkB, sizeof blk));
            EXPECT_EQ(a.bits, b.bits);
        }
        {   // DC "00", EOB "1010", then padding 1-bits: one byte 0x2B, then a
            // marker. The block decodes; the marker is stored with the position
            // after it; a later block that needs more bits fails with -63 and
            // reads no byte.
            Bytes data = {0x2B, 0xFF, 0xD3, 0x00, 0x00};
            HuffmanDecodeState st{};
            int32_t pos = 0, marker = 0;
            int16_t pred = 77;
            ASSERT_EQ(decode(data, &pos, &marker, &st, &pred, blk), 0);
            EXPECT_EQ(marker, 0xD3);
            EXPECT_EQ(pos, 3);
            EXPECT_EQ(blk[0], 77);  // category 0 keeps the predictor
            EXPECT_EQ(std::count(blk + 1, blk + 64, 0), 63);
            EXPECT_EQ(decode(data, &pos, &marker, &st, &pred, blk), primErrHuffmanData);
            EXPECT_EQ(pos, 3);
        }
        {   // Data ending just after a 0xFF: -62 with the position at the end.
            Bytes data = {0xFF};
            HuffmanDecodeState st{};
            int32_t pos = 0, marker = 0;
            int16_t pred = 0;
            EXPECT_EQ(decode(data, &pos, &marker, &st, &pred, blk), primErrDataEnd);
            EXPECT_EQ(pos, 1);
        }
        {   // srcLen 0 with the block's bits already in the state.
            HuffmanDecodeState st{};
            st.count = 8;
            const uint8_t none = 0;
            int32_t pos = 0, marker = 0;
            int16_t pred = 32767;
            // DC category 1 is "010" and value bit "1": +1 wraps the predictor.
            st.bits = 0x5A;  // 010 1 1010 : category 1, value 1, end of block
            EXPECT_EQ(huffmanDecodeBlockTable[path](&none, 0, &pos, blk, &pred, &marker, &k.dcD, &k.acD, &st), 0);
            EXPECT_EQ(pred, -32768);
            EXPECT_EQ(blk[0], -32768);
            EXPECT_EQ(st.count, 0);
        }
        {   // Argument checks; nothing is written.
            const uint8_t data[4] = {0, 0, 0, 0};
            HuffmanDecodeState st{};
            int32_t pos = 0, marker = 0;
            int16_t pred = 0;
            std::fill(blk, blk + 64, 99);
            EXPECT_EQ(huffmanDecodeBlockTable[path](data, -1, &pos, blk, &pred, &marker, &k.dcD, &k.acD, &st),
                      primErrNegativeLength);
            EXPECT_EQ(huffmanDecodeBlockTable[path](nullptr, -1, &pos, blk, &pred, &marker, &k.dcD, &k.acD, &st),
                      primErrNullPtr);
            EXPECT_EQ(huffmanDecodeBlockTable[path](data, 4, &pos, blk, &pred, &marker, &k.dcD, &k.acD, nullptr),
                      primErrNullPtr);
            // A start position outside the data is refused before any read.
            for (int32_t bad : {-1, 5, 1 << 30}) {
                pos = bad;
                EXPECT_EQ(huffmanDecodeBlockTable[path](data, 4, &pos, blk, &pred, &marker, &k.dcD, &k.acD, &st),
                          primErrSize);
                EXPECT_EQ(pos, bad);
            }
            EXPECT_EQ(std::count(blk, blk + 64, 99), 64);
            EXPECT_EQ(st.count, 0);
        }
    }
}

// Bytes from a string of '0' and '1' (other characters ignored), padded with
// 1-bits to a whole byte, then `extra` zero bytes.
Bytes bitString(const std::string& text, size_t extra) {
    Bytes out;
    int n = 0;
    uint32_t acc = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        acc = (acc << 1) | (c == '1');
        if (++n == 8) {
            out.push_back(static_cast<uint8_t>(acc));
            n = 0;
            acc = 0;
        }
    }
    if (n != 0) out.push_back(static_cast<uint8_t>((acc << (8 - n)) | ((1u << (8 - n)) - 1)));
    out.insert(out.end(), extra, 0x00);
    return out;
}

// A run that passes index 63 writes its value to position 63; a ZRL that
// reaches index 64 ends the block without an end of block; symbols 0x10 to
// 0xE0 end a block like 0x00; a DC symbol above 15 uses its low 4 bits. Each
// case alone (short data, the shared steps) and followed by 32 bytes (the
// fast decoders of paths 1-5).
TEST(JpegHuffman, DecoderSymbolRules) {
    // A table of 4-bit codes for the symbols listed, code i for symbol i.
    const uint8_t bits[16] = {0, 0, 0, 15};
    for (int path : vqtest::allPaths())
        for (size_t extra : {0, 32}) {
            SCOPED_TRACE(vqtest::pathName(path) + " +" + std::to_string(extra));
            const uint8_t dcSyms[15] = {0x00, 0x11, 0x02};
            const uint8_t acSyms[15] = {0xF0, 0x00, 0x50, 0xF1, 0x01};
            HuffmanDecodeSpec dc, ac;
            ASSERT_EQ(huffmanDecodeSpecInitTable[path](bits, dcSyms, &dc), 0);
            ASSERT_EQ(huffmanDecodeSpecInitTable[path](bits, acSyms, &ac), 0);
            HuffmanDecodeState st{};
            int32_t pos = 0, marker = 0;
            Bytes data;
            auto run = [&](int16_t* blk, int16_t* pred) {
                return huffmanDecodeBlockTable[path](data.data(), static_cast<int32_t>(data.size()), &pos, blk, pred,
                                                     &marker, &dc, &ac, &st);
            };
            int16_t blk[64], pred = 0;
            // DC 0x11 (code 1): size 1, bit 1 -> +1. ZRL x3 (code 0), then 0xF1
            // (code 3): run 15 from index 49 passes 63, value bit 1.
            data = bitString("0001 1  0000 0000 0000  0011 1", extra);
            ASSERT_EQ(run(blk, &pred), 0);
            EXPECT_EQ(blk[0], 1);
            EXPECT_EQ(blk[63], 1);
            EXPECT_EQ(std::count(blk + 1, blk + 63, 0), 62);
            // 0x01 (code 4) with bit 1 fifteen times fills indexes 1 to 15, then
            // three ZRLs reach 64. The next block follows at once: DC 0x02 (code
            // 2) with bits 11 -> +3, then 0x50 (code 2) ends it.
            pos = 0;
            st = {};
            pred = 0;
            std::string ones;
            for (int i = 0; i < 15; ++i) ones += "0100 1 ";
            data = bitString("0000 " + ones + "0000 0000 0000  0010 11 0010", extra);
            ASSERT_EQ(run(blk, &pred), 0);
            for (int z = 1; z < 64; ++z) ASSERT_EQ(blk[jpegZigzagToNatural[z]], z < 16 ? 1 : 0) << z;
            ASSERT_EQ(run(blk, &pred), 0);
            EXPECT_EQ(blk[0], 3);
            EXPECT_EQ(std::count(blk + 1, blk + 64, 0), 63);
        }
}

TEST(JpegHuffman, EncoderEdgeCases) {
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        Coders k(path);
        auto enc = [&](const int16_t* blk, Bytes& out, int32_t len, int32_t* pos, int16_t* pred,
                       HuffmanEncodeState* st, int32_t flush) {
            return huffmanEncodeBlockTable[path](blk, out.data(), len, pos, pred, &k.dcE, &k.acE, st, flush);
        };
        int16_t zero[64] = {};
        Bytes out(64, 0xEE);
        HuffmanEncodeState st;
        huffmanEncodeStateInitTable[path](&st);
        int32_t pos = 0;
        int16_t pred = 0;
        // All zero: DC "00" then EOB "1010": six bits waiting, nothing written.
        ASSERT_EQ(enc(zero, out, 64, &pos, &pred, &st, 0), 0);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(st.count, 6);
        // Flush: one byte 001010 + 11.
        ASSERT_EQ(enc(nullptr, out, 64, &pos, nullptr, &st, 1), 0);
        EXPECT_EQ(pos, 1);
        EXPECT_EQ(out[0], 0x2B);
        EXPECT_EQ(st.count, 0);
        ASSERT_EQ(enc(nullptr, out, 64, &pos, nullptr, &st, 1), 0);  // nothing waiting: nothing written
        EXPECT_EQ(pos, 1);
        EXPECT_EQ(enc(nullptr, out, 0, &pos, nullptr, &st, 1), primErrSize);
        // An AC coefficient of -32768 cannot be coded: refused, nothing moves.
        int16_t bad[64] = {};
        bad[0] = 40;
        bad[5] = -32768;
        pred = 3;
        const HuffmanEncodeState before = st;
        EXPECT_EQ(enc(bad, out, 64, &pos, &pred, &st, 0), primErrHuffmanTable);
        EXPECT_EQ(pred, 3);
        EXPECT_EQ(pos, 1);
        EXPECT_EQ(0, std::memcmp(&before, &st, sizeof st));
        // DC 100 after a predictor of 100: the category-0 code alone.
        int16_t dc100[64] = {};
        dc100[0] = 100;
        pred = 100;
        pos = 0;
        ASSERT_EQ(enc(dc100, out, 64, &pos, &pred, &st, 0), 0);
        EXPECT_EQ(st.count, 6);
        huffmanEncodeStateInitTable[path](&st);
        EXPECT_EQ(huffmanEncodeBlockTable[path](dc100, out.data(), 64, &pos, &pred, &k.dcE, nullptr, &st, 0),
                  primErrNullPtr);
        EXPECT_EQ(huffmanEncodeBlockTable[path](dc100, nullptr, 64, &pos, &pred, &k.dcE, &k.acE, &st, 0),
                  primErrNullPtr);
        pos = 65;
        EXPECT_EQ(enc(dc100, out, 64, &pos, &pred, &st, 0), primErrSize);  // position outside the buffer
    }
}

// When the destination fills up the call changes nothing the caller keeps:
// at every buffer length short of what a block needs, -62 with the position,
// the state and the predictor as before; retried with room it writes the
// bytes of an unhindered run. A 0xFF in the last byte is stored, still -62.
TEST(JpegHuffman, EncoderIsAllOrNothingWhenTheBufferFills) {
    std::mt19937 rng(3);
    int16_t blk[64] = {};
    for (int i = 0; i < 64; ++i) blk[i] = static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
    blk[0] = -900;
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        Coders k(path);
        Bytes whole(256);
        HuffmanEncodeState ref;
        huffmanEncodeStateInitTable[path](&ref);
        int32_t full = 0;
        int16_t pred = 17;
        ASSERT_EQ(huffmanEncodeBlockTable[path](blk, whole.data(), 256, &full, &pred, &k.dcE, &k.acE, &ref, 0), 0);
        ASSERT_GT(full, 8);
        for (int32_t len = 1; len < full; ++len) {
            Bytes out(256);
            HuffmanEncodeState st;
            huffmanEncodeStateInitTable[path](&st);
            const HuffmanEncodeState before = st;
            int32_t pos = 0;
            int16_t p = 17;
            ASSERT_EQ(huffmanEncodeBlockTable[path](blk, out.data(), len, &pos, &p, &k.dcE, &k.acE, &st, 0),
                      primErrDataEnd)
                << len;
            EXPECT_EQ(pos, 0);
            EXPECT_EQ(p, 17);
            EXPECT_EQ(0, std::memcmp(&before, &st, sizeof st));
            for (int32_t i = len; i < 256; ++i) ASSERT_EQ(out[i], 0) << "wrote past the buffer at " << i;
            ASSERT_EQ(huffmanEncodeBlockTable[path](blk, out.data(), 256, &pos, &p, &k.dcE, &k.acE, &st, 0), 0);
            EXPECT_EQ(pos, full);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + full, whole.begin()));
        }
        // A 0xFF filling the last byte: stored, and -62.
        HuffmanEncodeState st;
        huffmanEncodeStateInitTable[path](&st);
        st.count = 7;
        st.bits = 0x7Fu << 17;  // seven waiting 1-bits
        Bytes out(1);
        int32_t pos = 0;
        // Flushing completes 0xFF with a 1-bit and needs a 0x00 after it.
        EXPECT_EQ(huffmanEncodeBlockTable[path](nullptr, out.data(), 1, &pos, nullptr, nullptr, nullptr, &st, 1),
                  primErrDataEnd);
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(st.count, 7);
    }
}

// ---- Paths 1-5 put a fast block coder in front of the shared steps; on any
// stream every path must give the generic path's results block by block.

// Blocks for the comparisons: the library's coefficients of a natural-looking
// picture, and blocks whose value bits are all ones with the long codes of
// the standard AC table, so that 0xFF bytes (stuffed with 0x00) fall at every
// position of the 8-byte words; runs up to the last index and, for encoding,
// a DC category that needs the full 16 value bits (a decoder takes the low 4
// bits of a DC symbol as its size, so 16 does not decode back).
std::vector<std::array<int16_t, 64>> comparisonBlocks(bool dcCategory16) {
    std::vector<std::array<int16_t, 64>> blocks;
    const jpegtest::Coefficients k = jpegtest::readCoefficients(jpegtest::cjpeg("-quality 90", 64, 64, true));
    EXPECT_TRUE(k.ok);
    for (int by = 0; by < k.blocksDown[0]; ++by)
        for (int bx = 0; bx < k.blocksAcross[0]; ++bx) {
            std::array<int16_t, 64> b;
            std::memcpy(b.data(), jpegtest::block(k, 0, bx, by), sizeof(int16_t) * 64);
            blocks.push_back(b);
        }
    std::mt19937 rng(55);
    for (int n = 0; n < 160; ++n) {
        std::array<int16_t, 64> b{};
        const int count = static_cast<int>(rng() % 40);
        for (int i = 0; i < count; ++i) {
            const int bits = 1 + static_cast<int>(rng() % 10);
            const int v = (1 << bits) - 1;  // all value bits 1
            b[jpegZigzagToNatural[1 + rng() % 63]] = static_cast<int16_t>(rng() % 4 == 0 ? -v : v);
        }
        b[0] = static_cast<int16_t>(static_cast<int>(rng() % 2047) - 1023);
        if (n % 11 == 0) b[63] = 255;    // a run ending at the last index: no end of block
        if (dcCategory16 && n % 13 == 0) b[0] = 32767;  // after a DC of -1 or less: category 16
        blocks.push_back(b);
    }
    return blocks;
}

// The standard AC table with a DC table that codes every category up to 16.
struct WideCoders : Coders {
    explicit WideCoders(int path) : Coders(path) {
        static const uint8_t bits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0};
        static const uint8_t values[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        EXPECT_EQ(huffmanDecodeSpecInitTable[path](bits, values, &dcD), 0);
        EXPECT_EQ(huffmanEncodeSpecInitTable[path](bits, values, &dcE), 0);
    }
};

// One encoding call's visible results.
struct EncodeStep {
    int32_t status, pos;
    int16_t pred;
    uint32_t bits;
    int32_t count;
    bool operator==(const EncodeStep&) const = default;
};

// Encodes the blocks into a buffer of `cap` bytes, flushing and writing a
// restart marker every `interval` blocks (0: never), until a call fails.
std::vector<EncodeStep> encodeStream(int path, const std::vector<std::array<int16_t, 64>>& blocks, int32_t cap,
                                     int interval, Bytes& out) {
    WideCoders k(path);
    out.assign(static_cast<size_t>(cap), 0xEE);
    HuffmanEncodeState st;
    huffmanEncodeStateInitTable[path](&st);
    int32_t pos = 0;
    int16_t pred = 0;
    std::vector<EncodeStep> steps;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (interval != 0 && b != 0 && b % interval == 0) {
            const int32_t f = huffmanEncodeBlockTable[path](nullptr, out.data(), cap, &pos, nullptr, nullptr, nullptr, &st, 1);
            steps.push_back({f, pos, pred, st.bits, st.count});
            if (f != 0 || cap - pos < 2) break;
            out[pos++] = 0xFF;
            out[pos++] = static_cast<uint8_t>(0xD0 + (b / interval - 1) % 8);
            pred = 0;
        }
        const int32_t s = huffmanEncodeBlockTable[path](blocks[b].data(), out.data(), cap, &pos, &pred, &k.dcE, &k.acE,
                                                        &st, 0);
        steps.push_back({s, pos, pred, st.bits, st.count});
        if (s != 0) break;
    }
    if (steps.back().status == 0) {
        const int32_t f = huffmanEncodeBlockTable[path](nullptr, out.data(), cap, &pos, nullptr, nullptr, nullptr, &st, 1);
        steps.push_back({f, pos, pred, st.bits, st.count});
    }
    out.resize(static_cast<size_t>(pos));
    return steps;
}

TEST(JpegHuffman, EncodingOnEveryPathGivesTheGenericBytesBlockByBlock) {
    auto blocks = comparisonBlocks(true);
    Bytes whole;
    const auto reference = encodeStream(0, blocks, 1 << 20, 0, whole);
    ASSERT_EQ(reference.size(), blocks.size() + 1);
    ASSERT_EQ(reference.back().status, 0);
    ASSERT_GT(std::count(whole.begin(), whole.end(), 0xFF), 500);
    // An AC coefficient of -32768 ends the stream with -64 on every path.
    auto withBad = blocks;
    withBad[70][jpegZigzagToNatural[9]] = -32768;
    for (int path : vqtest::supportedPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        for (int interval : {0, 5}) {
            Bytes ref, out;
            const auto want = encodeStream(0, blocks, 1 << 20, interval, ref);
            const auto got = encodeStream(path, blocks, 1 << 20, interval, out);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) ASSERT_TRUE(got[i] == want[i]) << "call " << i;
            EXPECT_TRUE(out == ref);
        }
        Bytes ref, out;
        const auto want = encodeStream(0, withBad, 1 << 20, 0, ref);
        ASSERT_EQ(want.back().status, primErrHuffmanTable);
        EXPECT_TRUE(encodeStream(path, withBad, 1 << 20, 0, out) == want);
        EXPECT_TRUE(out == ref);
        // Buffers that fill up: every length over the last 64 bytes of the
        // stream, so that the buffer ends in every part of a block's words.
        for (int32_t cap = static_cast<int32_t>(whole.size()) - 64; cap <= static_cast<int32_t>(whole.size()); ++cap) {
            const auto w = encodeStream(0, blocks, cap, 0, ref);
            ASSERT_TRUE(encodeStream(path, blocks, cap, 0, out) == w) << cap;
            ASSERT_TRUE(out == ref) << cap;
        }
    }
}

// The data bit that decoding has reached: data bytes before the position
// (0xFF 0x00 is one, fill bytes and markers none) less the bits still held.
int64_t bitReached(const Bytes& data, int32_t pos, const HuffmanDecodeState& st) {
    int64_t bytes = 0;
    for (int32_t i = 0; i < pos; ++i) {
        if (data[i] != 0xFF) {
            ++bytes;
        } else if (i + 1 < pos && data[i + 1] == 0x00) {
            ++bytes;
            ++i;
        } else if (i + 1 < pos && data[i + 1] != 0xFF) {
            ++i;  // a marker
        }
    }
    return 8 * bytes - st.count;
}

// One decoding call's visible results; the number of bits the state holds may
// differ between paths, the data bit reached may not.
struct DecodeStep {
    int32_t status;
    int16_t pred;
    int64_t bit;
    std::array<int16_t, 64> block;
    bool operator==(const DecodeStep&) const = default;
};

// Decodes `count` blocks from data[0, len) as the library's stage does: at
// each restart the caller finds the marker, clears the state and the
// predictor. Stops after the first failing call.
std::vector<DecodeStep> decodeStream(int path, const Bytes& data, int32_t len, size_t count, int interval,
                                     int32_t* markerAtEnd) {
    WideCoders k(path);
    HuffmanDecodeState st;
    huffmanDecodeStateInit(&st);
    int32_t pos = 0, marker = 0;
    int16_t pred = 0;
    std::vector<DecodeStep> steps;
    for (size_t b = 0; b < count; ++b) {
        if (interval != 0 && b != 0 && b % interval == 0) {
            if (marker == 0) {
                while (pos + 1 < len && !(data[pos] == 0xFF && data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7)) ++pos;
                if (pos + 1 >= len) break;
                pos += 2;
            }
            marker = 0;
            huffmanDecodeStateInit(&st);
            pred = 0;
        }
        DecodeStep s{};
        s.status = huffmanDecodeBlockTable[path](data.data(), len, &pos, s.block.data(), &pred, &marker, &k.dcD,
                                                 &k.acD, &st);
        EXPECT_LE(st.count, 32);
        s.pred = pred;
        s.bit = bitReached(data, pos, st);
        steps.push_back(s);
        if (s.status != 0) break;
    }
    *markerAtEnd = marker;
    return steps;
}

TEST(JpegHuffman, DecodingOnEveryPathGivesTheGenericBlocksAndReachesTheSameBit) {
    const auto blocks = comparisonBlocks(false);
    Bytes plain, restarts;
    encodeStream(0, blocks, 1 << 20, 0, plain);
    encodeStream(0, blocks, 1 << 20, 5, restarts);
    // A marker in the middle of a block's data, after a stuffed 0xFF, with
    // fill bytes before it.
    Bytes marked = plain;
    size_t at = marked.size() / 2;
    while (!(marked[at - 2] == 0xFF && marked[at - 1] == 0x00)) ++at;
    marked.insert(marked.begin() + static_cast<std::ptrdiff_t>(at), {0xFF, 0xFF, 0xFF, 0xD9});
    struct Case {
        const char* name;
        const Bytes* data;
        int interval;
    };
    const Case cases[] = {{"plain", &plain, 0}, {"restarts", &restarts, 5}, {"marker", &marked, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t len = static_cast<int32_t>(c.data->size());
        int32_t wantMarker = 0, gotMarker = 0;
        const auto want = decodeStream(0, *c.data, len, blocks.size(), c.interval, &wantMarker);
        if (c.data != &marked) {
            ASSERT_EQ(want.size(), blocks.size());
            for (size_t b = 0; b < blocks.size(); ++b) ASSERT_TRUE(want[b].block == blocks[b]) << b;
        } else {
            ASSERT_EQ(want.back().status, primErrHuffmanData);
            ASSERT_EQ(wantMarker, 0xD9);
        }
        for (int path : vqtest::supportedPaths()) {
            SCOPED_TRACE(vqtest::pathName(path));
            const auto got = decodeStream(path, *c.data, len, blocks.size(), c.interval, &gotMarker);
            ASSERT_EQ(got.size(), want.size());
            for (size_t b = 0; b < want.size(); ++b) ASSERT_TRUE(got[b] == want[b]) << "block " << b;
            EXPECT_EQ(gotMarker, wantMarker);
        }
    }
    // Data that ends early, at every length over a stretch of the stream: the
    // same blocks and failure (-62, or -63 for a code cut short) everywhere.
    // Data cut between a 0xFF and its 0x00 fails the first refill that meets
    // it, however many bits are held; as the paths may hold different numbers
    // of bits, only the status of such a cut is the same.
    for (int32_t len = static_cast<int32_t>(plain.size()) / 3; len < static_cast<int32_t>(plain.size()) / 3 + 80; ++len) {
        int32_t m = 0;
        const auto want = decodeStream(0, plain, len, blocks.size(), 0, &m);
        ASSERT_NE(want.back().status, 0);
        for (int path : vqtest::supportedPaths()) {
            const auto got = decodeStream(path, plain, len, blocks.size(), 0, &m);
            if (plain[len - 1] == 0xFF)
                ASSERT_EQ(got.back().status, primErrDataEnd);
            else
                ASSERT_TRUE(got == want) << vqtest::pathName(path) << " " << len;
        }
    }
}

TEST(JpegHuffman, StatisticsEdgeCases) {
    for (int path : vqtest::allPaths()) {
        SCOPED_TRACE(vqtest::pathName(path));
        auto gather = huffmanGatherBlockStatisticsTable[path];
        std::vector<int32_t> dc(257), ac(257);
        int16_t blk[64] = {};
        int16_t pred = 0;
        ASSERT_EQ(gather(blk, dc.data(), ac.data(), &pred), 0);
        EXPECT_EQ(dc[0], 1);
        EXPECT_EQ(ac[0], 1);
        blk[63] = -3;
        ASSERT_EQ(gather(blk, dc.data(), ac.data(), &pred), 0);
        EXPECT_EQ(ac[0xF0], 3);
        EXPECT_EQ(ac[0xE2], 1);
        EXPECT_EQ(ac[0], 1);  // no end of block
        // DC difference 65535 (category 16): -63, predictor replaced, counts kept.
        int16_t dcOnly[64] = {};
        dcOnly[0] = 32767;
        pred = -32768;
        const std::vector<int32_t> dcBefore = dc, acBefore = ac;
        EXPECT_EQ(gather(dcOnly, dc.data(), ac.data(), &pred), primErrHuffmanData);
        EXPECT_EQ(pred, 32767);
        EXPECT_TRUE(dc == dcBefore && ac == acBefore);
        int16_t acBig[64] = {};
        acBig[1] = 16384;  // category 15
        EXPECT_EQ(gather(acBig, dc.data(), ac.data(), &pred), primErrHuffmanData);
        acBig[1] = -8192;  // category 14
        const int32_t before = ac[0x0E];
        EXPECT_EQ(gather(acBig, dc.data(), ac.data(), &pred), 0);
        EXPECT_EQ(ac[0x0E], before + 1);
        EXPECT_EQ(gather(nullptr, dc.data(), ac.data(), &pred), primErrNullPtr);
    }
}

TEST(JpegHuffman, OptimalTableEdgeCases) {
    struct Case {
        std::map<int, int32_t> counts;
        std::vector<uint8_t> bits;
        std::vector<uint8_t> values;
    };
    const Case cases[] = {
        {{{7, 12}}, {1}, {7}},
        {{{3, 5}, {9, 5}}, {1, 1}, {3, 9}},
        {{{1, 5}, {2, 5}, {3, 5}, {4, 5}}, {0, 3, 1}, {1, 2, 3, 4}},
        {{{0, 1000000001}, {1, 5}}, {1}, {1}},
        {{{5, 9}, {256, 1 << 30}}, {1}, {5}},  // entry 256 is ignored
    };
    for (int path : vqtest::allPaths())
        for (const Case& c : cases) {
            std::vector<int32_t> counts(257, 0);
            for (auto [s, n] : c.counts) counts[s] = n;
            uint8_t bits[16], values[256];
            std::memset(values, 0xAA, sizeof values);
            ASSERT_EQ(huffmanBuildOptimalTableTable[path](counts.data(), bits, values), 0);
            std::vector<uint8_t> want(16, 0);
            std::copy(c.bits.begin(), c.bits.end(), want.begin());
            EXPECT_TRUE(std::vector<uint8_t>(bits, bits + 16) == want) << path;
            EXPECT_TRUE(std::vector<uint8_t>(values, values + c.values.size()) == c.values) << path;
            EXPECT_EQ(values[c.values.size()], 0xAA);  // the rest of the list is left alone
        }
    // Counts 2^s for s = 0 to 24 give symbol s the code size 25 - s before
    // the fold (symbol 0 shares size 25 with the reserved point). Folded to
    // at most 16 bits they leave one code of each size 1 to 12, two of 15
    // and eleven of 16, the reserved point taken from the last. The symbol
    // list keeps the order of the sizes before the fold: 24 first.
    {
        std::vector<int32_t> powers(257, 0);
        for (int s = 0; s <= 24; ++s) powers[s] = int32_t(1) << s;
        const std::vector<uint8_t> wantBits{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 2, 11};
        std::vector<uint8_t> wantValues;
        for (int s = 24; s >= 0; --s) wantValues.push_back(static_cast<uint8_t>(s));
        for (int path : vqtest::allPaths()) {
            uint8_t bits[16], values[256];
            ASSERT_EQ(huffmanBuildOptimalTableTable[path](powers.data(), bits, values), 0);
            EXPECT_TRUE(std::vector<uint8_t>(bits, bits + 16) == wantBits) << path;
            EXPECT_TRUE(std::vector<uint8_t>(values, values + 25) == wantValues) << path;
        }
    }
    // Fibonacci counts force code sizes above 16: folded to at most 16 bits,
    // every symbol listed once, and the table a complete prefix code once the
    // reserved point is added back.
    std::vector<int32_t> counts(257, 0);
    int32_t a = 1, b = 1;
    for (int s = 0; s < 30; ++s) {
        counts[s] = a;
        const int32_t n = a + b;
        a = b;
        b = n;
    }
    for (int path : vqtest::allPaths()) {
        uint8_t bits[16], values[256];
        ASSERT_EQ(huffmanBuildOptimalTableTable[path](counts.data(), bits, values), 0);
        int total = 0;
        double kraft = 0;
        for (int i = 0; i < 16; ++i) {
            total += bits[i];
            kraft += bits[i] * std::ldexp(1.0, -(i + 1));
        }
        EXPECT_EQ(total, 30);
        EXPECT_DOUBLE_EQ(kraft + std::ldexp(1.0, -16), 1.0);
        std::vector<uint8_t> listed(values, values + 30);
        std::sort(listed.begin(), listed.end());
        for (int i = 0; i < 30; ++i) EXPECT_EQ(listed[i], i);
        HuffmanEncodeSpec e;
        EXPECT_EQ(huffmanEncodeSpecInit(bits, values, &e), 0);
    }
}

TEST(JpegHuffman, SizesAndStateInit) {
    int32_t n = 0;
    EXPECT_EQ(huffmanDecodeSpecGetSize(&n), 0);
    EXPECT_EQ(n, 1644);
    EXPECT_EQ(huffmanDecodeStateGetSize(&n), 0);
    EXPECT_EQ(n, 24);
    EXPECT_EQ(huffmanEncodeSpecGetSize(&n), 0);
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(huffmanEncodeStateGetSize(&n), 0);
    EXPECT_EQ(n, 1048);
    EXPECT_EQ(huffmanEncodeSpecGetSize(nullptr), primErrNullPtr);
    EXPECT_EQ(huffmanDecodeStateInit(nullptr), primErrNullPtr);
    for (int path : vqtest::allPaths()) {
        HuffmanEncodeState st;
        std::memset(&st, 0x77, sizeof st);
        ASSERT_EQ(huffmanEncodeStateInitTable[path](&st), 0);
        const auto* raw = reinterpret_cast<const uint8_t*>(&st);
        EXPECT_EQ(std::count(raw, raw + sizeof st - 4, 0), static_cast<long>(sizeof st - 4));
        EXPECT_EQ(raw[sizeof st - 1], 0x77);  // the last four bytes are kept
        EXPECT_EQ(huffmanEncodeStateInitTable[path](nullptr), primErrNullPtr);
    }
}

} // namespace
