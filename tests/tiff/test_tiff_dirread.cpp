// Directory reading and navigation over built files.
#include "tests/tiff/tiff_fixture.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace tifftest;
using namespace vqtiff;

namespace {

std::vector<Entry> stripImage(uint32_t width, uint32_t length, uint64_t offset, uint32_t count) {
    return {longs(256, {width}), longs(257, {length}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
            longs(273, {uint32_t(offset)}), longs(279, {count})};
}

void addEntry(std::vector<Entry>& v, Entry e) { v.push_back(std::move(e)); }

// Opens the file `b` builds, held in `file`, for reading: by reads ("rm"),
// or through a mapping when `mapped`.
TIFFHandle* openBuilt(MemFile& file, TiffBuilder& b, bool mapped = false) {
    file.data = b.bytes();
    file.allowMap = mapped;
    return openMem(file, mapped ? "r" : "rm");
}

} // namespace

// The chain is walked the same way through a mapping and through reads:
// each directory read leads to the next by its link, selection counts along
// the links, and a chain that loops ends every walk.
TEST(TiffDirRead, ChainsCountSelectAndLoops) {
    for (bool mapped : {false, true}) {
        for (int form = 0; form < 4; ++form) {
            const bool big = form & 1, bigEndian = form & 2;
            SCOPED_TRACE(std::string(mapped ? "mapped, " : "read, ") + (big ? "BigTIFF" : "classic") +
                         (bigEndian ? " MM" : " II"));
            TiffBuilder b(big, bigEndian);
            uint64_t at = b.addData(Bytes(16, 7));
            for (int i = 0; i < 3; ++i) b.addIfd(stripImage(4 + i, 4, at, 16));
            MemFile f;
            TIFFHandle* h = openBuilt(f, b, mapped);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(f.mapCount, mapped ? 1 : 0);
            // Directory by directory along the links: index, width, last or not.
            for (int i = 0; i < 3; ++i) {
                if (i > 0) {
                    ASSERT_EQ(TIFFReadDirectory(h), 1) << i;
                }
                uint32_t w = 0;
                TIFFQueryField(h, TAG_ImageWidth, &w);
                EXPECT_EQ(w, uint32_t(4 + i));
                EXPECT_EQ(TIFFCurrentDirectory(h), i);
                EXPECT_EQ(TIFFDirectoryOffset(h), b.ifdOffset(size_t(i)));
                EXPECT_EQ(TIFFIsLastDirectory(h), i == 2 ? 1 : 0) << i;
            }
            EXPECT_EQ(TIFFReadDirectory(h), 0);
            EXPECT_EQ(TIFFCountDirectories(h), 3);
            EXPECT_EQ(TIFFSelectDirectory(h, 2), 1);
            uint32_t w = 0;
            TIFFQueryField(h, TAG_ImageWidth, &w);
            EXPECT_EQ(w, 6u);
            EXPECT_EQ(TIFFCurrentDirectory(h), 2);
            EXPECT_EQ(TIFFIsLastDirectory(h), 1);
            EXPECT_EQ(TIFFSelectDirectory(h, 5), 0);
            EXPECT_EQ(TIFFSelectDirectory(h, 0), 1);
            EXPECT_EQ(TIFFReadDirectory(h), 1);
            EXPECT_EQ(TIFFCurrentDirectory(h), 1);
            TIFFCloseFile(h);
        }
        // A chain whose last directory points back to the first: every walk ends.
        TiffBuilder b;
        uint64_t at = b.addData(Bytes(16, 7));
        for (int i = 0; i < 3; ++i) b.addIfd(stripImage(4, 4, at, 16));
        b.loopTo(0);
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b, mapped);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(TIFFCountDirectories(h), 3);
        EXPECT_EQ(TIFFReadDirectory(h), 1);
        EXPECT_EQ(TIFFReadDirectory(h), 1);
        EXPECT_EQ(TIFFIsLastDirectory(h), 0); // its link leads back to the first
        EXPECT_EQ(TIFFReadDirectory(h), 0); // back at the first: ends without a message
        EXPECT_TRUE(log.errors.empty()) << log.all();
        EXPECT_EQ(TIFFSelectDirectory(h, 4), 0);
        EXPECT_EQ(TIFFSelectDirectory(h, 2), 1);
        TIFFCloseFile(h);
        // A directory linking to itself.
        TiffBuilder self;
        self.addData(Bytes(16, 7));
        self.addIfd(stripImage(4, 4, 8, 16));
        self.loopTo(0);
        MemFile g;
        h = openBuilt(g, self, mapped);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(TIFFCountDirectories(h), 1);
        EXPECT_EQ(TIFFReadDirectory(h), 0);
        TIFFCloseFile(h);
    }
}

// A chain whose last link leads past the end of the file, or to a directory
// whose count runs past it, ends there: the directories before it count, the
// broken one does not, and it cannot be selected.
TEST(TiffDirRead, AChainLinkingPastTheEndCountsOnlyWholeDirectories) {
    for (bool mapped : {false, true}) {
        for (bool countPastEnd : {true, false}) {
            SCOPED_TRACE(std::string(mapped ? "mapped" : "read") + (countPastEnd ? ", count" : ", link"));
            TiffBuilder b;
            uint64_t at = b.addData(Bytes(16, 7));
            for (int i = 0; i < 2; ++i) b.addIfd(stripImage(4 + i, 4, at, 16));
            MemFile f;
            f.data = b.bytes();
            // A last directory of 0xFFFF entries two bytes before the end,
            // or a link from the second directory far beyond the end.
            const uint64_t size = f.data.size();
            uint32_t link = uint32_t(size + 1000);
            if (!countPastEnd) {
                link = uint32_t(size);
                f.data.insert(f.data.end(), {0xFF, 0xFF});
            }
            const uint64_t linkAt = b.ifdOffset(1) + 2 + 7 * 12;
            for (int k = 0; k < 4; ++k) f.data[linkAt + k] = uint8_t(link >> (8 * k));
            f.allowMap = mapped;
            MessageLog log;
            TIFFHandle* h = openMem(f, mapped ? "r" : "rm");
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(TIFFCountDirectories(h), 2);
            EXPECT_TRUE(log.hasError(countPastEnd ? "Error fetching directory count" : "Error fetching directory link"))
                << log.all();
            EXPECT_EQ(TIFFSelectDirectory(h, 1), 1);
            EXPECT_EQ(TIFFSelectDirectory(h, 2), 0);
            // Selecting past the broken directory fails at the walk, before
            // any directory is read: the one current before stays current.
            ASSERT_EQ(TIFFSelectDirectory(h, 1), 1);
            const size_t errorsBefore = log.errors.size();
            EXPECT_EQ(TIFFSelectDirectory(h, 3), 0);
            ASSERT_EQ(log.errors.size(), errorsBefore + 1) << log.all();
            EXPECT_EQ(log.errors.back(),
                      std::string("TIFFAdvanceDirectory: mem.tif: Error fetching directory ") +
                          (countPastEnd ? "count" : "link") + (mapped ? "" : " (0)"));
            EXPECT_EQ(TIFFCurrentDirectory(h), 1);
            EXPECT_EQ(TIFFDirectoryOffset(h), b.ifdOffset(1));
            uint32_t w = 0;
            EXPECT_EQ(TIFFQueryField(h, TAG_ImageWidth, &w), 1);
            EXPECT_EQ(w, 5u);
            TIFFCloseFile(h);
        }
    }
}

TEST(TiffDirRead, BigTiffDirectoryBeyondFourGiB) {
    const uint64_t base = (uint64_t(5) << 30) + 4;
    TiffBuilder b(true, false, base);
    Bytes pixels = pattern(64);
    uint64_t at = b.addData(pixels);
    b.addIfd({longs(256, {8}), longs(257, {8}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              long8s(273, {at}), long8s(279, {64}), longs(278, {8})});
    auto img = b.build();
    SparseFile f;
    f.chunks[0] = img.head;
    f.chunks[img.bodyOffset] = img.body;
    f.size = img.bodyOffset + img.body.size();
    MessageLog log;
    TIFFHandle* h = openSparse(f, "rm");
    ASSERT_NE(h, nullptr) << log.all();
    EXPECT_EQ(TIFFDirectoryOffset(h), b.ifdOffset(0));
    uint64_t* offsets = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_StripOffsets, &offsets), 1);
    EXPECT_EQ(offsets[0], at);
    Bytes out(64);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), 64);
    EXPECT_EQ(out, pixels);
    EXPECT_EQ(TIFFCountDirectories(h), 1);
    TIFFCloseFile(h);
}

// A BigTIFF directory count is read by its low 32 bits, by the directory
// reader and by the walk along the chain alike, mapped or read: the second
// directory behind a count with a high half set is found and counted.
TEST(TiffDirRead, BigTiffDirectoryCountsAreTheirLowHalf) {
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped" : "read");
        TiffBuilder b(true, false);
        uint64_t at = b.addData(Bytes(16, 7));
        for (uint32_t width : {4u, 2u})
            b.addIfd({longs(256, {width}), longs(257, {4}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
                      long8s(273, {at}), long8s(279, {16}), longs(278, {4})});
        MemFile f;
        f.data = b.bytes();
        f.data[b.ifdOffset(0) + 4] = 1;  // count 2^32 + 8
        f.allowMap = mapped;
        MessageLog log;
        TIFFHandle* h = openMem(f, mapped ? "r" : "rm");
        ASSERT_NE(h, nullptr) << log.all();
        EXPECT_EQ(TIFFCountDirectories(h), 2) << log.all();
        ASSERT_EQ(TIFFSelectDirectory(h, 1), 1) << log.all();
        uint32_t width = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_ImageWidth, &width), 1);
        EXPECT_EQ(width, 2u);
        TIFFCloseFile(h);
    }
}

TEST(TiffDirRead, BigTiffByteCountsAboveFourGiBAreKept) {
    TiffBuilder b(true, false);
    b.addData(Bytes(8, 0));
    uint64_t huge = (uint64_t(1) << 32) + 10;
    b.addIfd({longs(256, {8}), longs(257, {8}), shorts(258, {8}), shorts(259, {32946}), shorts(262, {1}),
              long8s(273, {16}), long8s(279, {huge})});
    MemFile f;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr);
    uint64_t* counts = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_StripByteCounts, &counts), 1);
    EXPECT_EQ(counts[0], huge);
    EXPECT_EQ(TIFFStoredStripSize(h, 0), int64_t(huge));
    MessageLog log;
    Bytes out(64);
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), -1); // refused, never cut to 32 bits
    EXPECT_TRUE(log.hasError("Invalid strip byte count")) << log.all();
    TIFFCloseFile(h);
}

TEST(TiffDirRead, RepairsAndRequiredTags) {
    // Missing StripByteCounts on one uncompressed strip: scanline x length.
    {
        TiffBuilder b;
        b.addData(Bytes(24, 1));
        b.addIfd({longs(256, {6}), longs(257, {4}), shorts(258, {8}), shorts(262, {1}), longs(273, {8})});
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        ASSERT_NE(h, nullptr) << log.all();
        EXPECT_TRUE(log.hasWarning("missing required \"StripByteCounts\" field, calculating from imagelength"));
        EXPECT_EQ(TIFFStoredStripSize(h, 0), 24);
        TIFFCloseFile(h);
    }
    // Palette without ColorMap.
    {
        TiffBuilder b;
        b.addData(Bytes(16, 1));
        auto e = stripImage(4, 4, 8, 16);
        e[4] = shorts(262, {3});
        b.addIfd(e);
        MemFile f;
        MessageLog log;
        EXPECT_EQ(openBuilt(f, b), nullptr);
        EXPECT_TRUE(log.hasError("missing required \"Colormap\" field"));
    }
    // No image dimensions, no strip offsets.
    {
        TiffBuilder b;
        b.addIfd({shorts(258, {8})});
        MemFile f;
        MessageLog log;
        EXPECT_EQ(openBuilt(f, b), nullptr);
        EXPECT_TRUE(log.hasError("missing required \"ImageLength\" field"));
        TiffBuilder c;
        c.addIfd({longs(256, {4}), longs(257, {4})});
        EXPECT_EQ(openBuilt(f, c), nullptr);
        EXPECT_TRUE(log.hasError("missing required \"StripOffsets\" field"));
    }
    // One LZW strip of 65536 x 70000 bytes: its size does not fit the 32-bit
    // strip size, which then counts as zero, and the directory is refused.
    {
        TiffBuilder b;
        b.addData(Bytes(16, 1));
        auto e = stripImage(65536, 70000, 8, 16);
        e[3] = shorts(259, {COMPRESSION_LZW});
        b.addIfd(e);
        MemFile f;
        MessageLog log;
        EXPECT_EQ(openBuilt(f, b), nullptr);
        EXPECT_TRUE(log.hasError("cannot handle zero strip size")) << log.all();
    }
    // A directory with zero entries.
    {
        TiffBuilder b;
        b.addData(Bytes(8, 0));
        b.addIfd({});
        MemFile f;
        MessageLog log;
        EXPECT_EQ(openBuilt(f, b), nullptr);
        EXPECT_TRUE(log.hasError("No space to read TIFF directory"));
    }
}

TEST(TiffDirRead, EntriesPastTheEndFailAndCountsFromTheFileAreBounded) {
    // The count is readable but the entries run past the end of the file.
    MemFile f;
    f.data = Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF, 1, 1, 4, 0, 1, 0, 0, 0, 0, 0};
    MessageLog log;
    EXPECT_EQ(openMem(f, "rm"), nullptr);
    EXPECT_TRUE(log.hasError("Can not read TIFF directory")) << log.all();
    // Claimed dimensions that would need billions of strips in a tiny file.
    TiffBuilder b;
    b.addData(Bytes(16, 1));
    b.addIfd({longs(256, {4}), longs(257, {0xFFFFFFF0u}), shorts(258, {8}), shorts(262, {1}), longs(273, {8}),
              longs(278, {1}), longs(279, {16})});
    MemFile g;
    EXPECT_EQ(openBuilt(g, b), nullptr);
    EXPECT_TRUE(log.hasError("cannot handle 4294967280 strips")) << log.all();
    // The bound itself: as many strips of one row as the file has bytes are
    // taken, one more is refused with exactly its message.
    for (uint32_t more : {0u, 1u}) {
        SCOPED_TRACE(more);
        TiffBuilder n;
        n.addData(Bytes(16, 1));
        auto rows = [&](uint32_t length) {
            return std::vector<Entry>{longs(256, {1}), longs(257, {length}), shorts(258, {8}), shorts(262, {1}),
                                      longs(273, {8}), longs(278, {1}), longs(279, {16})};
        };
        n.addIfd(rows(1));
        const uint32_t size = uint32_t(n.bytes().size());
        TiffBuilder m;
        m.addData(Bytes(16, 1));
        m.addIfd(rows(size + more));
        MemFile k;
        log.errors.clear();
        TIFFHandle* h = openBuilt(k, m);
        ASSERT_EQ(k.data.size(), size);
        EXPECT_EQ(h != nullptr, more == 0) << log.all();
        if (h) TIFFCloseFile(h);
        EXPECT_EQ(log.errors, more == 0 ? std::vector<std::string>{}
                                          : std::vector<std::string>{"TIFFReadDirectory: mem.tif: cannot handle " +
                                                                     std::to_string(size + 1) + " strips in a file of " +
                                                                     std::to_string(size) + " bytes"});
    }
    // An out-of-line value claiming more bytes than the file holds.
    TiffBuilder c;
    c.addData(Bytes(16, 1));
    auto e = stripImage(4, 4, 8, 16);
    Entry desc;
    desc.tag = 270;
    desc.type = TYPE_ASCII;
    desc.count = 0x7FFFFFF0u;
    desc.rawField = true;
    desc.field = 8;
    e.push_back(desc);
    c.addIfd(e);
    MemFile k;
    TIFFHandle* h = openBuilt(k, c);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.hasError("Error fetching data for field \"ImageDescription\""));
    TIFFCloseFile(h);
}

TEST(TiffDirRead, TagValuesAndTheirQuirks) {
    for (bool big : {false, true}) {
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(big ? "big " : "classic ") + (bigEndian ? "MM" : "II"));
            TiffBuilder b(big, bigEndian);
            uint64_t at = b.addData(Bytes(48, 1));
            std::vector<Entry> e = {longs(256, {4}), longs(257, {4}), shorts(258, {8, 8, 8}), shorts(259, {1}),
                                    shorts(262, {2}), longs(273, {uint32_t(at)}), shorts(277, {3}),
                                    longs(279, {48}), shorts(255, {uint16_t(big ? 3 : 2)})};
            addEntry(e, rationals(282, {300, 0}));     // zero denominator reads as 1.0
            addEntry(e, rationals(283, {144, 2}));
            addEntry(e, bytes(37000, TYPE_BYTE, {5}));    // unknown tag, single byte
            addEntry(e, bytes(37001, TYPE_SSHORT, {0xFE, 0xFF}));
            addEntry(e, floats(33304, {2.5f}));            // FieldOfViewCotangent
            addEntry(e, doubles(37439, {1.25}));           // StoNits
            addEntry(e, ascii(305, "writer"));
            addEntry(e, shorts(297, {1, 5}));              // PageNumber
            // Entries of a type no definition of their tag has: ignored with
            // a warning, for a tag of two definitions and for the last tag
            // the library knows.
            addEntry(e, bytes(50829, TYPE_BYTE, {1, 2, 3, 4})); // ActiveArea: LONG or SHORT
            addEntry(e, shorts(50834, {7}));                    // CurrentPreProfileMatrix: SRATIONAL
            // Text without its closing NUL, as ASCII and as BYTE for a tag
            // of both kinds.
            addEntry(e, bytes(316, TYPE_ASCII, {'h', 'o', 's', 't'})); // HostComputer
            addEntry(e, bytes(50827, TYPE_BYTE, {'r', 'a', 'w'}));    // OriginalRawFileName
            b.addIfd(e);
            MemFile f;
            MessageLog log;
            TIFFHandle* h = openBuilt(f, b);
            ASSERT_NE(h, nullptr) << log.all();
            EXPECT_TRUE(log.hasError("XResolution: Rational with zero denominator (num = 300)")) << log.all();
            float x = 0, y = 0;
            EXPECT_EQ(TIFFQueryField(h, TAG_XResolution, &x), 1);
            EXPECT_EQ(x, 1.0f);
            TIFFQueryField(h, TAG_YResolution, &y);
            EXPECT_EQ(y, 72.0f);
            uint16_t bps = 0, spp = 0;
            TIFFQueryField(h, TAG_BitsPerSample, &bps);
            TIFFQueryField(h, TAG_SamplesPerPixel, &spp);
            EXPECT_EQ(bps, 8);
            EXPECT_EQ(spp, 3);
            // OSubfileType 2 (a reduced image) and 3 (one page of many) are
            // the NewSubfileType flags 1 and 2.
            uint32_t subfile = 0;
            EXPECT_EQ(TIFFQueryField(h, TAG_SubfileType, &subfile), 1);
            EXPECT_EQ(subfile, big ? 2u : 1u);
            uint16_t count16 = 0;
            void* value = nullptr;
            EXPECT_EQ(TIFFQueryField(h, 37000, &count16, &value), 1);
            EXPECT_EQ(count16, 1);
            EXPECT_EQ(*static_cast<uint8_t*>(value), 5);
            EXPECT_EQ(TIFFQueryField(h, 37001, &count16, &value), 1);
            EXPECT_EQ(*static_cast<uint16_t*>(value), 65534);
            float fov = 0;
            EXPECT_EQ(TIFFQueryField(h, 33304, &fov), 1);
            EXPECT_EQ(fov, 2.5f);
            double nits = 0;
            EXPECT_EQ(TIFFQueryField(h, 37439, &nits), 1);
            EXPECT_EQ(nits, 1.25);
            const char* sw = nullptr;
            EXPECT_EQ(TIFFQueryField(h, TAG_Software, &sw), 1);
            EXPECT_STREQ(sw, "writer");
            uint16_t page = 0, pages = 0;
            EXPECT_EQ(TIFFQueryField(h, TAG_PageNumber, &page, &pages), 1);
            EXPECT_EQ(pages, 5);
            EXPECT_TRUE(log.hasWarning("unknown field with tag 37000 (0x9088) encountered"));
            EXPECT_TRUE(log.hasWarning("wrong data type 1 for \"ActiveArea\"; tag ignored")) << log.all();
            EXPECT_TRUE(log.hasWarning("wrong data type 3 for \"CurrentPreProfileMatrix\"; tag ignored"))
                << log.all();
            EXPECT_EQ(TIFFQueryField(h, 50829, &count16, &value), 0);
            EXPECT_EQ(TIFFQueryField(h, 50834, &count16, &value), 0);
            const char* host = nullptr;
            EXPECT_EQ(TIFFQueryField(h, 316, &host), 1);
            EXPECT_STREQ(host, "host");
            const char* raw = nullptr;
            EXPECT_EQ(TIFFQueryField(h, 50827, &raw), 1) << log.all();
            EXPECT_STREQ(raw, "raw");
            TIFFCloseFile(h);
        }
    }
}

TEST(TiffDirRead, PerSampleCountsUnsortedTagsAndTransferFunction) {
    TiffBuilder b;
    uint64_t at = b.addData(Bytes(48, 1));
    std::vector<Entry> e = {longs(257, {4}), longs(256, {4}), shorts(258, {8, 8, 8, 8}), shorts(259, {1}),
                            shorts(262, {2}), longs(273, {uint32_t(at)}), shorts(277, {3}), longs(279, {48}),
                            longs(278, {4}), shorts(263, {1})};
    std::vector<uint16_t> tf(256);
    for (int i = 0; i < 256; ++i) tf[size_t(i)] = uint16_t(i * 257);
    addEntry(e, shorts(301, tf));
    b.addIfd(e, false);
    MemFile f;
    MessageLog log;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr) << log.all();
    EXPECT_EQ(log.countWarnings("tags are not sorted in ascending order"), 1);
    EXPECT_TRUE(log.hasWarning("incorrect count for field \"BitsPerSample\" (4, expecting 3); tag trimmed"));
    uint32_t w = 0, l = 0;
    TIFFQueryField(h, TAG_ImageWidth, &w);
    TIFFQueryField(h, TAG_ImageLength, &l);
    EXPECT_EQ(w, 4u);
    EXPECT_EQ(l, 4u);
    uint16_t *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_TransferFunction, &t0, &t1, &t2), 1);
    ASSERT_TRUE(t0 && t1 && t2);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(t0[i], tf[size_t(i)]);
        EXPECT_EQ(t1[i], tf[size_t(i)]);
        EXPECT_EQ(t2[i], tf[size_t(i)]);
    }
    TIFFCloseFile(h);

    // Different per-sample values fail the directory.
    TiffBuilder c;
    c.addData(Bytes(48, 1));
    auto e2 = stripImage(4, 4, 8, 48);
    e2[2] = shorts(258, {8, 8, 16});
    e2.push_back(shorts(277, {3}));
    c.addIfd(e2);
    EXPECT_EQ(openBuilt(f, c), nullptr);
    EXPECT_TRUE(log.hasError("Cannot handle different per-sample values for field \"BitsPerSample\""));
}

// A Compression entry with one value per sample stands for their common
// value: the strip decodes with that scheme. More values than samples are
// trimmed with a warning; fewer, or values that differ, fail the directory.
TEST(TiffDirRead, PerSampleCompressionIsTheCommonValue) {
    Bytes pixels(48); // 4 x 4 RGB
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 5 + 1);
    Bytes packed = {47};                 // PackBits: one literal run of 48 bytes
    packed.insert(packed.end(), pixels.begin(), pixels.end());
    const uint16_t none = COMPRESSION_NONE, packBits = COMPRESSION_PACKBITS;
    struct Case {
        const char* name;
        Entry compression;
        uint16_t expected; // 0: the directory is refused
        std::vector<std::string> warnings, errors;
    } cases[] = {
        {"SHORT, none for each sample", shorts(259, {none, none, none}), none, {}, {}},
        {"LONG, PackBits for each sample", longs(259, {packBits, packBits, packBits}), packBits, {}, {}},
        {"SHORT, four values for three samples",
         shorts(259, {packBits, packBits, packBits, packBits}),
         packBits,
         {"mem.tif: incorrect count for field \"Compression\" (4, expecting 3); tag trimmed"},
         {}},
        {"LONG, values that differ", longs(259, {none, packBits, none}), 0, {},
         {"mem.tif: Cannot handle different per-sample values for field \"Compression\""}},
        {"SHORT, two values for three samples", shorts(259, {none, none}), 0,
         {"mem.tif: incorrect count for field \"Compression\" (2, expecting 3); tag ignored"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& stored = c.expected == packBits ? packed : pixels;
        TiffBuilder b;
        uint64_t at = b.addData(stored);
        b.addIfd({longs(256, {4}), longs(257, {4}), shorts(258, {8, 8, 8}), c.compression, shorts(262, {2}),
                  longs(273, {uint32_t(at)}), shorts(277, {3}), longs(278, {4}), longs(279, {uint32_t(stored.size())})});
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        EXPECT_EQ(log.warnings, c.warnings) << log.all();
        EXPECT_EQ(log.errors, c.errors) << log.all();
        if (c.expected == 0) {
            EXPECT_EQ(h, nullptr);
            if (h) TIFFCloseFile(h);
            continue;
        }
        ASSERT_NE(h, nullptr);
        uint16_t compression = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_Compression, &compression), 1);
        EXPECT_EQ(compression, c.expected);
        Bytes out(48);
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), 48);
        EXPECT_EQ(out, pixels);
        TIFFCloseFile(h);
    }
}

TEST(TiffDirRead, SingleLargeStripIsChoppedUnlessModeSaysNot) {
    const uint32_t rowBytes = 3000, rows = 3334; // about 10 MB in one strip
    TiffBuilder b;
    b.addIfd({longs(256, {rowBytes}), longs(257, {rows}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {64}), longs(279, {rowBytes * rows})});
    auto img = b.build();
    SparseFile f;
    f.chunks[0] = img.head;
    f.chunks[img.bodyOffset] = img.body;
    f.size = 64 + uint64_t(rowBytes) * rows;
    if (f.size < img.bodyOffset + img.body.size()) f.size = img.bodyOffset + img.body.size();
    // The directory lies inside the strip's bytes here; only the layout matters.
    // Read-only and update handles chop; only a read-only one takes the
    // letter c that says not to, and the last of C and c wins.
    for (const char* mode : {"r", "r+", "r+c", "rc", "rcC", "rCc"}) {
        SCOPED_TRACE(mode);
        const bool chopped = std::string(mode) != "rc" && std::string(mode) != "rCc";
        TIFFHandle* h = openSparse(f, mode);
        ASSERT_NE(h, nullptr);
        uint32_t rps = 0;
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_RowsPerStrip, &rps), 1);
        EXPECT_EQ(rps, chopped ? 2u : 0xFFFFFFFFu);
        EXPECT_EQ(h->dir.nStrips, chopped ? (rows + 1) / 2 : 1u);
        EXPECT_EQ(TIFFStoredStripSize(h, 0), chopped ? 6000 : int64_t(rowBytes) * rows);
        TIFFCloseFile(h);
    }
}

TEST(TiffCodecRegistry, UnavailableAndUnknownSchemesFailAtDecode) {
    struct Case {
        uint16_t scheme;
        const char* message;
    } cases[] = {{3, "CCITT Group 3 compression support is not configured"},
                 {99, "Compression scheme 99 strip decoding is not implemented"}};
    for (auto& c : cases) {
        TiffBuilder b;
        b.addData(Bytes(16, 1));
        auto e = stripImage(4, 4, 8, 16);
        e[3] = shorts(259, {c.scheme});
        b.addIfd(e);
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        ASSERT_NE(h, nullptr) << log.all();
        Bytes out(16);
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, out.data(), -1), -1);
        EXPECT_TRUE(log.hasError(c.message)) << log.all();
        TIFFCloseFile(h);
    }
    // A tiled image of an unknown scheme fails too.
    TiffBuilder b;
    b.addData(Bytes(256, 1));
    b.addIfd({longs(256, {16}), longs(257, {16}), shorts(258, {8}), shorts(259, {99}), shorts(262, {1}),
              longs(322, {16}), longs(323, {16}), longs(324, {8}), longs(325, {256})});
    MemFile f;
    MessageLog log;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr);
    Bytes out(256);
    EXPECT_EQ(TIFFReadEncodedTile(h, 0, out.data(), -1), -1);
    EXPECT_TRUE(log.hasError("Compression scheme 99 tile decoding is not implemented")) << log.all();
    TIFFCloseFile(h);
    EXPECT_TRUE(TIFFIsCodecAvailable(COMPRESSION_LZW));
    EXPECT_FALSE(TIFFIsCodecAvailable(COMPRESSION_CCITTFAX3));
    TIFFCodecEntry* mine = TIFFRegisterCODEC(7, "Mine", initDumpMode);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(TIFFLookupCodec(7), mine);
    TIFFUnRegisterCODEC(mine);
    EXPECT_STREQ(TIFFLookupCodec(7)->name, "JPEG");
}

TEST(TiffDirRead, CountStopsAtTheLargestSixteenBitCount) {
    // 70000 empty directories chained one after another.
    const uint32_t n = 70000;
    Bytes data = {'I', 'I', 42, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t next = i + 1 < n ? uint32_t(data.size() + 6) : 0;
        data.push_back(0);
        data.push_back(0);
        for (int k = 0; k < 4; ++k) data.push_back(uint8_t(next >> (8 * k)));
    }
    MemFile f;
    f.data = data;
    TIFFHandle* h = openMem(f, "rh");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFCountDirectories(h), 65535);
    TIFFCloseFile(h);
}

TEST(TiffDirRead, ExifDirectoryWithItsOwnTable) {
    TiffBuilder b;
    b.addData(Bytes(16, 1));
    b.addIfd({longs(256, {4}), longs(257, {4}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {8}), longs(279, {16})});
    b.addIfd({rationals(33434, {1, 250}), shorts(34855, {100, 200}), ascii(36867, "2024:01:02 03:04:05")});
    MemFile f;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFReadExifIfd(h, b.ifdOffset(1)), 1);
    float exposure = 0;
    EXPECT_EQ(TIFFQueryField(h, 33434, &exposure), 1);
    EXPECT_FLOAT_EQ(exposure, 1.0f / 250);
    uint16_t count = 0;
    uint16_t* iso = nullptr;
    EXPECT_EQ(TIFFQueryField(h, 34855, &count, &iso), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(iso[1], 200);
    const char* when = nullptr;
    EXPECT_EQ(TIFFQueryField(h, 36867, &when), 1);
    EXPECT_STREQ(when, "2024:01:02 03:04:05");
    TIFFCloseFile(h);
}

// Unlinking directory n rewrites exactly one link, the one that led to it,
// with the link it held, in the file's own byte order: the header's for the
// first, the previous directory's otherwise. The file is otherwise
// untouched, and read afresh its chain skips the directory.
TEST(TiffDirNav, UnlinkRewritesOnlyTheLinkThatLedToTheDirectory) {
    for (bool big : {false, true}) {
        for (bool bigEndian : {false, true}) {
            for (uint16_t n : {1, 2, 3, 4}) {
                SCOPED_TRACE(std::string(big ? "BigTIFF " : "classic ") + (bigEndian ? "MM" : "II") + ", directory " +
                             std::to_string(n));
                TiffBuilder b(big, bigEndian);
                uint64_t at = b.addData(Bytes(16, 7));
                for (uint32_t width : {4u, 2u, 1u}) {
                    auto e = stripImage(width, 4, at, 16);
                    if (big) e[5] = long8s(273, {at});
                    b.addIfd(e);
                }
                MemFile f;
                f.data = b.bytes();
                Bytes expected = f.data;
                const uint64_t entrySize = big ? 20 : 12, countSize = big ? 8 : 2;
                auto linkOf = [&](size_t i) { return b.ifdOffset(i) + countSize + 7 * entrySize; };
                if (n <= 3) {
                    const uint64_t where = n == 1 ? (big ? 8 : 4) : linkOf(n - 2);
                    const uint64_t value = n == 3 ? 0 : b.ifdOffset(n);
                    const int width = big ? 8 : 4;
                    for (int k = 0; k < width; ++k)
                        expected[where + uint64_t(bigEndian ? width - 1 - k : k)] = uint8_t(value >> (8 * k));
                }
                MessageLog log;
                TIFFHandle* h = openMem(f, "r+m");
                ASSERT_NE(h, nullptr) << log.all();
                EXPECT_EQ(TIFFUnlinkDirectory(h, n), n <= 3 ? 1 : 0);
                const std::vector<std::string> errors = {"TIFFUnlinkDirectory: Directory 4 does not exist"};
                EXPECT_EQ(log.errors, n <= 3 ? std::vector<std::string>{} : errors);
                if (n <= 3) {
                    // The handle starts a directory of its own.
                    EXPECT_EQ(TIFFDirectoryOffset(h), 0u);
                    EXPECT_EQ(TIFFIsLastDirectory(h), 1);
                    EXPECT_EQ(TIFFCurrentRow(h), 0xFFFFFFFFu);
                }
                TIFFCloseFile(h);
                EXPECT_EQ(f.data, expected);
                h = openMem(f, "rm");
                ASSERT_NE(h, nullptr);
                std::vector<uint32_t> widths;
                for (uint16_t d = 0; d < TIFFCountDirectories(h); ++d) {
                    ASSERT_EQ(TIFFSelectDirectory(h, d), 1);
                    uint32_t w = 0;
                    TIFFQueryField(h, TAG_ImageWidth, &w);
                    widths.push_back(w);
                }
                std::vector<uint32_t> left = {4, 2, 1};
                if (n <= 3) left.erase(left.begin() + (n - 1));
                EXPECT_EQ(widths, left);
                TIFFCloseFile(h);
            }
        }
    }
    // A handle open for reading only unlinks nothing.
    TiffBuilder b;
    b.addData(Bytes(16, 7));
    b.addIfd(stripImage(4, 4, 8, 16));
    MemFile f;
    f.data = b.bytes();
    const Bytes before = f.data;
    MessageLog log;
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFUnlinkDirectory(h, 1), 0);
    EXPECT_EQ(log.errors, std::vector<std::string>{"TIFFUnlinkDirectory: Can not unlink directory in read-only file"});
    TIFFCloseFile(h);
    EXPECT_EQ(f.data, before);
}

// A directory that cannot be read fails the open with exactly the errors
// that say why, module and file name included.
TEST(TiffDirRead, RefusedDirectoriesReportExactlyWhy) {
    auto missing = [](const char* tag) {
        return std::string("MissingRequired: mem.tif: TIFF directory is missing required \"") + tag + "\" field";
    };
    auto without = [](std::vector<Entry> e, uint16_t tag) {
        std::erase_if(e, [&](const Entry& x) { return x.tag == tag; });
        return e;
    };
    auto with = [](std::vector<Entry> e, Entry x) {
        std::erase_if(e, [&](const Entry& y) { return y.tag == x.tag; });
        e.push_back(std::move(x));
        return e;
    };
    const auto strips = stripImage(4, 4, 8, 16);
    const std::vector<Entry> tiles = {longs(256, {32}), longs(257, {16}), shorts(258, {8}), shorts(259, {1}),
                                      shorts(262, {1}), longs(322, {16}), longs(323, {16}), longs(324, {8, 8}),
                                      longs(325, {16, 16})};
    Entry oddType = bytes(40000, 99, {1, 2, 3, 4});
    oddType.count = 4;
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::string> errors;
    } cases[] = {
        {"no ImageWidth or ImageLength", without(without(strips, 256), 257), {missing("ImageLength")}},
        {"no StripOffsets", without(strips, 273), {missing("StripOffsets")}},
        {"no TileOffsets", without(tiles, 324), {missing("TileOffsets")}},
        {"palette without ColorMap", with(strips, shorts(262, {3})), {missing("Colormap")}},
        {"several strips without StripByteCounts", with(without(strips, 279), longs(278, {2})),
         {missing("StripByteCounts")}},
        {"separate planes, strips per plane without StripByteCounts",
         with(with(with(without(strips, 279), shorts(277, {2})), shorts(284, {2})), longs(278, {2})),
         {missing("StripByteCounts")}},
        {"ImageLength 0 in strips of 4 rows", with(with(strips, longs(257, {0})), longs(278, {4})),
         {"TIFFReadDirectory: mem.tif: cannot handle zero number of strips"}},
        {"ImageLength 0 in one strip", with(strips, longs(257, {0})),
         {"TIFFReadDirectory: mem.tif: cannot handle zero strip size"}},
        {"TileWidth 0", with(tiles, longs(322, {0})),
         {"TIFFReadDirectory: mem.tif: cannot handle zero number of tiles"}},
        {"ImageWidth 0", with(strips, longs(256, {0})),
         {"TIFFReadDirectory: mem.tif: cannot handle zero scanline size"}},
        {"tiles too large to size", with(with(tiles, longs(322, {65536})), longs(323, {65536})),
         {"mem.tif: Integer overflow in TIFFVTileSize", "TIFFReadDirectory: mem.tif: cannot handle zero tile size"}},
        {"an entry of a type without a width, estimating byte counts",
         with(with(without(strips, 279), shorts(259, {COMPRESSION_LZW})), oddType),
         {"EstimateStripByteCounts: mem.tif: Cannot determine size of unknown tag type 99"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        b.addData(Bytes(512, 1));
        b.addIfd(c.entries);
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        EXPECT_EQ(h, nullptr);
        if (h) TIFFCloseFile(h);
        EXPECT_EQ(log.errors, c.errors) << log.all();
    }
}

// Strip byte counts that are missing, bogus or wrong are replaced by an
// estimate: uncompressed strips by scanline x (ImageLength / strips), others
// by the file's size less the header, the directory and its out-of-line
// values, shared among the planes and cut at the file's end for the last
// strip. Counts that pass the checks are kept as stored.
TEST(TiffDirRead, StripByteCountRepairs) {
    struct Case {
        const char* name;
        bool big;
        std::vector<Entry> entries;
        const char* mode;
        const char* warning; // "missing", "Bogus", "Wrong" or none
        // The expected counts, given the file's size.
        std::function<std::vector<uint64_t>(uint64_t size)> counts;
        uint32_t rowsPerStrip;
    };
    const uint32_t none = COMPRESSION_NONE, lzw = COMPRESSION_LZW;
    // Entries of `more` replace those of the same tag.
    auto image = [](uint32_t width, uint32_t length, uint16_t compression, std::vector<uint32_t> offsets,
                    std::vector<uint32_t> counts, std::vector<Entry> more) {
        std::vector<Entry> e = {longs(256, {width}), longs(257, {length}), shorts(258, {8}),
                                shorts(259, {uint16_t(compression)}), shorts(262, {1}), longs(273, offsets)};
        if (!counts.empty()) e.push_back(longs(279, counts));
        for (auto& x : more) {
            std::erase_if(e, [&](const Entry& y) { return y.tag == x.tag; });
            e.push_back(x);
        }
        return e;
    };
    auto constant = [](std::vector<uint64_t> v) { return [v](uint64_t) { return v; }; };
    // Out-of-line values: the 7 bytes of "writer" count, the 4 of a SHORT
    // pair or of one LONG are inline and do not.
    const std::vector<Entry> extras = {ascii(305, "writer"), shorts(297, {1, 5}), longs(254, {0})};
    const Case cases[] = {
        {"uncompressed, missing", false, image(6, 4, none, {16}, {}, {}), "rm", "missing", constant({24}), 4},
        {"uncompressed, 0 bytes", false, image(6, 4, none, {16}, {0}, {}), "rm", "Bogus", constant({24}), 4},
        {"uncompressed, past the end", false, image(6, 4, none, {16}, {100000}, {longs(278, {4})}), "r+m", "Bogus",
         constant({24}), 4},
        {"uncompressed, short, read-only", false, image(6, 4, none, {16}, {20}, {longs(278, {4})}), "rm", "Bogus",
         constant({24}), 4},
        {"uncompressed, short, read-write", false, image(6, 4, none, {16}, {20}, {longs(278, {4})}), "r+m", nullptr,
         constant({20}), 4},
        // 10 rows in strips of 4 are 3 strips of 10 / 3 = 3 rows' bytes each.
        {"uncompressed, strips of unequal counts", false,
         image(8, 10, none, {16, 48, 80}, {32, 30, 16}, {longs(278, {4})}), "rm", "Wrong", constant({24, 24, 24}), 4},
        {"uncompressed, two strips of unequal counts", false, image(8, 8, none, {16, 48}, {32, 30}, {longs(278, {4})}),
         "rm", nullptr, constant({32, 30}), 4},
        {"uncompressed, the last strip short", false, image(8, 10, none, {16, 48, 80}, {32, 32, 16}, {longs(278, {4})}),
         "rm", nullptr, constant({32, 32, 16}), 4},
        // 22 + 9 entries x 12 + 7 bytes of text.
        {"compressed, missing", false, image(8, 8, lzw, {16}, {}, extras), "rm", "missing",
         [](uint64_t size) { return std::vector<uint64_t>{size - (22 + 9 * 12 + 7)}; }, 8},
        {"compressed, missing, BigTIFF", true, image(8, 8, lzw, {16}, {}, extras), "rm", "missing",
         [](uint64_t size) { return std::vector<uint64_t>{size - (22 + 9 * 20 + 7)}; }, 8},
        // Three planes of one strip each: the estimate is shared among them
        // and the last, near the end of the file, is cut there.
        {"compressed, separate planes, missing", false,
         image(8, 8, lzw, {16, 40, 500}, {},
               {shorts(277, {3}), shorts(284, {2}), shorts(258, {8, 8, 8}), longs(278, {8})}),
         "rm", "missing",
         [](uint64_t size) {
             uint64_t each = (size - (22 + 9 * 12 + 3 * 4 + 3 * 2)) / 3;
             return std::vector<uint64_t>{each, each, std::min<uint64_t>(each, size - 500)};
         },
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(c.big);
        b.addData(Bytes(8, 0)); // the first strip sits at 16 in either form
        b.addData(Bytes(404, 1));
        b.addIfd(c.entries);
        MemFile f;
        f.data = b.bytes();
        ASSERT_GT(f.data.size(), 420u);
        MessageLog log;
        TIFFHandle* h = openMem(f, c.mode);
        ASSERT_NE(h, nullptr) << log.all();
        std::vector<std::string> warnings;
        if (c.warning) {
            std::string w = c.warning;
            warnings.push_back("TIFFReadDirectory: mem.tif: " +
                               (w == "missing" ? std::string("TIFF directory is missing required ")
                                               : w + std::string(" ")) +
                               "\"StripByteCounts\" field" +
                               (w == "missing" ? ", calculating from imagelength"
                                               : ", ignoring and calculating from imagelength"));
        }
        EXPECT_EQ(log.warnings, warnings);
        EXPECT_TRUE(log.errors.empty()) << log.all();
        uint64_t* counts = nullptr;
        ASSERT_EQ(TIFFQueryField(h, TAG_StripByteCounts, &counts), 1);
        const auto expected = c.counts(f.data.size());
        ASSERT_EQ(h->dir.nStrips, expected.size());
        EXPECT_EQ(std::vector<uint64_t>(counts, counts + expected.size()), expected);
        EXPECT_EQ(h->dir.rowsPerStrip, c.rowsPerStrip);
        TIFFCloseFile(h);
    }
}

// Entry values of every numeric type, inline or out of line, in either byte
// order and file form, reach the directory converted as their types say:
// per-sample values to doubles, ReferenceBlackWhite of LONG or RATIONAL
// values to floats, DotRange pairs of bytes or shorts to 16-bit values;
// types no definition of the tag takes are ignored with a warning.
TEST(TiffDirRead, ValuesOfEveryNumericTypeConvert) {
    // Three equal values of one type, host order.
    auto three = [](uint16_t tag, uint16_t type, const void* one, size_t width, uint64_t count = 3) {
        Entry e;
        e.tag = tag;
        e.type = type;
        e.count = count;
        for (int i = 0; i < 3; ++i)
            e.values.insert(e.values.end(), static_cast<const uint8_t*>(one),
                            static_cast<const uint8_t*>(one) + width);
        return e;
    };
    const int8_t sbyte = -3;
    const uint8_t byte = 200;
    const int16_t sshort = -300;
    const uint16_t ushort = 60000;
    const int32_t slong = -70000;
    const uint32_t ulong = 4000000000u;
    const uint32_t rational[2] = {3, 4};
    const int32_t srational[2] = {-3, 4};
    const float single = 2.5f;
    const double dbl = -1e10;
    const struct {
        const char* name;
        uint16_t type;
        const void* value;
        size_t width;
        double expected;
    } values[] = {{"BYTE", TYPE_BYTE, &byte, 1, 200},          {"SBYTE", TYPE_SBYTE, &sbyte, 1, -3},
                  {"SHORT", TYPE_SHORT, &ushort, 2, 60000},     {"SSHORT", TYPE_SSHORT, &sshort, 2, -300},
                  {"LONG", TYPE_LONG, &ulong, 4, 4000000000.0}, {"SLONG", TYPE_SLONG, &slong, 4, -70000},
                  {"RATIONAL", TYPE_RATIONAL, rational, 8, 0.75}, {"SRATIONAL", TYPE_SRATIONAL, srational, 8, -0.75},
                  {"FLOAT", TYPE_FLOAT, &single, 4, 2.5},       {"DOUBLE", TYPE_DOUBLE, &dbl, 8, -1e10}};
    for (bool big : {false, true}) {
        for (bool bigEndian : {false, true}) {
            for (const auto& v : values) {
                SCOPED_TRACE(std::string(big ? "BigTIFF " : "classic ") + (bigEndian ? "MM " : "II ") + v.name);
                TiffBuilder b(big, bigEndian);
                uint64_t at = b.addData(Bytes(48, 1));
                std::vector<Entry> e = {longs(256, {4}), longs(257, {4}), shorts(258, {8, 8, 8}), shorts(259, {1}),
                                        shorts(262, {2}), longs(273, {uint32_t(at)}), shorts(277, {3}),
                                        longs(279, {48}), three(TAG_SMinSampleValue, v.type, v.value, v.width),
                                        three(TAG_SMaxSampleValue, v.type, v.value, v.width, 1)};
                // ReferenceBlackWhite as LONG, RATIONAL or (not read) SHORT values.
                const uint32_t rbw[6] = {0, 255, 128, 255, 128, 250};
                Entry ref;
                if (v.type == TYPE_SHORT) {
                    ref = shorts(532, {0, 255, 128, 255, 128, 250});
                } else if (v.type == TYPE_RATIONAL) {
                    ref = rationals(532, {0, 1, 510, 2, 128, 1, 765, 3, 256, 2, 250, 1});
                } else {
                    ref = longs(532, std::vector<uint32_t>(rbw, rbw + 6));
                }
                e.push_back(ref);
                // DotRange as BYTE or SHORT pairs; no definition takes LONG.
                if (v.type == TYPE_BYTE || v.type == TYPE_SHORT || v.type == TYPE_LONG) {
                    Entry pair;
                    pair.tag = TAG_DotRange;
                    pair.type = v.type;
                    pair.count = 2;
                    for (uint32_t x : {7u, 250u}) {
                        const uint8_t* p = reinterpret_cast<const uint8_t*>(&x);
                        pair.values.insert(pair.values.end(), p, p + v.width);
                    }
                    e.push_back(pair);
                }
                b.addIfd(e);
                MemFile f;
                MessageLog log;
                TIFFHandle* h = openBuilt(f, b);
                ASSERT_NE(h, nullptr) << log.all();
                double low = 0, high = 0;
                EXPECT_EQ(TIFFQueryField(h, TAG_SMinSampleValue, &low), 1);
                EXPECT_EQ(low, v.expected);
                EXPECT_EQ(TIFFQueryField(h, TAG_SMaxSampleValue, &high), 0); // one value for three samples
                float* refs = nullptr;
                EXPECT_EQ(TIFFQueryField(h, 532, &refs), v.type == TYPE_SHORT ? 0 : 1) << log.all();
                if (v.type != TYPE_SHORT) {
                    ASSERT_NE(refs, nullptr);
                    EXPECT_EQ(std::vector<float>(refs, refs + 6), (std::vector<float>{0, 255, 128, 255, 128, 250}));
                }
                uint16_t hint0 = 0, hint1 = 0;
                const bool pairRead = v.type == TYPE_BYTE || v.type == TYPE_SHORT;
                EXPECT_EQ(TIFFQueryField(h, TAG_DotRange, &hint0, &hint1), pairRead ? 1 : 0);
                if (pairRead) {
                    EXPECT_EQ(hint0, 7);
                    EXPECT_EQ(hint1, 250);
                }
                // The one-value SMaxSampleValue is short of samples and ignored.
                std::vector<std::string> warnings = {
                    "mem.tif: incorrect count for field \"SMaxSampleValue\" (1, expecting 3); tag ignored"};
                if (v.type == TYPE_LONG)
                    warnings.insert(warnings.begin(),
                                    "TIFFReadDirectory: mem.tif: wrong data type 4 for \"DotRange\"; tag ignored");
                if (v.type == TYPE_SHORT)
                    warnings.push_back(
                        "TIFFReadDirectory: mem.tif: wrong data type 3 for \"ReferenceBlackWhite\"; tag ignored");
                EXPECT_EQ(log.warnings, warnings) << log.all();
                EXPECT_TRUE(log.errors.empty()) << log.all();
                TIFFCloseFile(h);
            }
        }
    }
}

// ColorMap and TransferFunction from the file: 3 x 2^BitsPerSample values
// are three tables in order, a TransferFunction of 2^BitsPerSample values is
// one table given three times, and any other count is ignored with exactly
// its warning.
TEST(TiffDirRead, ColorMapsAndTransferTablesFromTheFile) {
    std::vector<uint16_t> three(12), one(4);
    for (uint16_t i = 0; i < 12; ++i) three[i] = uint16_t(1000 * i + 7);
    for (uint16_t i = 0; i < 4; ++i) one[i] = uint16_t(65535 - 99 * i);
    const struct {
        const char* name;
        uint16_t tag;
        std::vector<uint16_t> values;
        bool palette;
        std::vector<std::vector<uint16_t>> tables; // empty: not read
        std::vector<std::string> warnings;
    } cases[] = {
        {"ColorMap", 320, three, true,
         {{7, 1007, 2007, 3007}, {4007, 5007, 6007, 7007}, {8007, 9007, 10007, 11007}}, {}},
        {"TransferFunction of three tables", 301, three, false,
         {{7, 1007, 2007, 3007}, {4007, 5007, 6007, 7007}, {8007, 9007, 10007, 11007}}, {}},
        {"TransferFunction of one table", 301, one, false,
         {{65535, 65436, 65337, 65238}, {65535, 65436, 65337, 65238}, {65535, 65436, 65337, 65238}}, {}},
        {"TransferFunction of 5 values", 301, {1, 2, 3, 4, 5}, false, {},
         {"mem.tif: incorrect count for field \"TransferFunction\" (5, expecting 12); tag ignored"}},
        {"ColorMap of one table", 320, one, false, {},
         {"mem.tif: incorrect count for field \"ColorMap\" (4, expecting 12); tag ignored"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Transfer tables of RGB images are three, of grey ones one.
        const bool rgb = c.tag == 301;
        TiffBuilder b;
        const uint32_t bytes = rgb ? 48 : 16;
        uint64_t at = b.addData(Bytes(bytes, 1));
        std::vector<Entry> e = {longs(256, {16}), longs(257, {4}), shorts(259, {1}),
                                shorts(262, {uint16_t(c.palette ? 3 : rgb ? 2 : 1)}), longs(273, {uint32_t(at)}),
                                longs(279, {bytes}), shorts(c.tag, c.values)};
        if (rgb) {
            e.push_back(shorts(258, {2, 2, 2}));
            e.push_back(shorts(277, {3}));
        } else {
            e.push_back(shorts(258, {2}));
        }
        b.addIfd(e);
        b.addIfd({rationals(33434, {1, 250})});
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        ASSERT_NE(h, nullptr) << log.all();
        EXPECT_EQ(log.warnings, c.warnings);
        EXPECT_TRUE(log.errors.empty()) << log.all();
        uint16_t *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
        EXPECT_EQ(TIFFQueryField(h, c.tag, &t0, &t1, &t2), c.tables.empty() ? 0 : 1);
        if (!c.tables.empty()) {
            ASSERT_TRUE(t0 && t1 && t2);
            EXPECT_EQ(std::vector<uint16_t>(t0, t0 + 4), c.tables[0]);
            EXPECT_EQ(std::vector<uint16_t>(t1, t1 + 4), c.tables[1]);
            EXPECT_EQ(std::vector<uint16_t>(t2, t2 + 4), c.tables[2]);
        }
        // A private directory read next releases the tables for good: it
        // holds none, and closing releases nothing twice.
        ASSERT_EQ(TIFFReadExifIfd(h, b.ifdOffset(1)), 1) << log.all();
        EXPECT_EQ(TIFFQueryField(h, c.tag, &t0, &t1, &t2), 0);
        float exposure = 0;
        EXPECT_EQ(TIFFQueryField(h, 33434, &exposure), 1);
        EXPECT_FLOAT_EQ(exposure, 1.0f / 250);
        TIFFCloseFile(h);
    }
}

// A private directory read with its own table: a tag the table lacks gets
// an anonymous definition and its values, a fixed count too large is
// trimmed and one too small ignored, a type no definition takes is ignored,
// each with exactly its warning.
TEST(TiffDirRead, ExifUnknownTagsCountsAndTypes) {
    TiffBuilder b;
    b.addData(Bytes(16, 1));
    b.addIfd({longs(256, {4}), longs(257, {4}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {8}), longs(279, {16})});
    // Out of order at the end, ExposureTime is searched for past its place:
    // it is taken for an unknown tag, and still read.
    // So is ApertureValue before it, of no type at all: its anonymous
    // definition, of a type no other has, is kept.
    Entry untyped = rationals(37378, {1, 2});
    untyped.type = 0;
    b.addIfd({shorts(34855, {100, 200, 300}), ascii(36867, "2024:01:02"), longs(40961, {1}),
              shorts(41488, {3, 9}), shorts(41492, {5}), shorts(60001, {5, 6, 7}), untyped,
              rationals(33434, {1, 250})},
             false);
    MemFile f;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr);
    MessageLog log;
    ASSERT_EQ(TIFFReadExifIfd(h, b.ifdOffset(1)), 1);
    EXPECT_EQ(log.warnings,
              (std::vector<std::string>{
                  "mem.tif: incorrect count for field \"DateTimeOriginal\" (11, expecting 20); tag ignored",
                  "TIFFReadCustomDirectory: mem.tif: wrong data type 4 for \"ColorSpace\"; tag ignored",
                  "mem.tif: incorrect count for field \"FocalPlaneResolutionUnit\" (2, expecting 1); tag trimmed",
                  "mem.tif: incorrect count for field \"SubjectLocation\" (1, expecting 2); tag ignored",
                  "TIFFReadCustomDirectory: mem.tif: unknown field with tag 60001 (0xea61) encountered",
                  "TIFFReadCustomDirectory: mem.tif: unknown field with tag 37378 (0x9202) encountered",
                  "TIFFReadCustomDirectory: mem.tif: unknown field with tag 33434 (0x829a) encountered"}));
    EXPECT_TRUE(log.errors.empty()) << log.all();
    uint16_t count = 0;
    uint16_t* iso = nullptr;
    ASSERT_EQ(TIFFQueryField(h, 34855, &count, &iso), 1);
    EXPECT_EQ(std::vector<uint16_t>(iso, iso + count), (std::vector<uint16_t>{100, 200, 300}));
    const char* when = nullptr;
    EXPECT_EQ(TIFFQueryField(h, 36867, &when), 0);
    uint16_t v = 0;
    EXPECT_EQ(TIFFQueryField(h, 40961, &v), 0);
    EXPECT_EQ(TIFFQueryField(h, 41488, &v), 1);
    EXPECT_EQ(v, 3);
    uint16_t* pair = nullptr;
    EXPECT_EQ(TIFFQueryField(h, 41492, &pair), 0);
    uint16_t* unknown = nullptr;
    ASSERT_EQ(TIFFQueryField(h, 60001, &count, &unknown), 1);
    EXPECT_EQ(std::vector<uint16_t>(unknown, unknown + count), (std::vector<uint16_t>{5, 6, 7}));
    float exposure = 0;
    EXPECT_EQ(TIFFQueryField(h, 33434, &exposure), 1);
    EXPECT_FLOAT_EQ(exposure, 1.0f / 250);
    TIFFCloseFile(h);
}

// SubIFD offsets from the file, of any integer type the tag takes, inline
// or out of line, in either byte order, reach the directory as 64-bit
// offsets in their order, and each leads to its directory; a type the tag
// does not take is ignored with its warning, and offsets that lie past the
// end of the file fail the directory.
TEST(TiffDirRead, SubIfdOffsetsFromTheFile) {
    const struct {
        const char* name;
        bool big;
        uint16_t type;
        size_t subs;
    } cases[] = {{"classic LONG, one", false, TYPE_LONG, 1},  {"classic IFD, three", false, TYPE_IFD, 3},
                 {"BigTIFF LONG8, one", true, TYPE_LONG8, 1}, {"BigTIFF IFD8, three", true, TYPE_IFD8, 3},
                 {"BigTIFF LONG, two", true, TYPE_LONG, 2},   {"classic SHORT, one", false, TYPE_SHORT, 1}};
    auto subIfdEntry = [](uint16_t type, const std::vector<uint64_t>& offsets) {
        Entry e;
        if (type == TYPE_SHORT) {
            e = shorts(TAG_SubIFD, std::vector<uint16_t>(offsets.begin(), offsets.end()));
        } else if (type == TYPE_LONG || type == TYPE_IFD) {
            e = longs(TAG_SubIFD, std::vector<uint32_t>(offsets.begin(), offsets.end()));
        } else {
            e = long8s(TAG_SubIFD, offsets);
        }
        e.type = type;
        return e;
    };
    for (const auto& c : cases) {
        for (bool bigEndian : {false, true}) {
            for (bool mapped : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (bigEndian ? ", MM" : ", II") + (mapped ? ", mapped" : ""));
                // Built twice: the first layout gives the offsets the second
                // stores, in entries of the same size.
                std::vector<uint64_t> offsets(c.subs, 0);
                TiffBuilder b(c.big, bigEndian);
                for (int pass = 0; pass < 2; ++pass) {
                    b = TiffBuilder(c.big, bigEndian);
                    uint64_t at = b.addData(Bytes(16, 7));
                    auto main = stripImage(4, 4, at, 16);
                    main.push_back(subIfdEntry(c.type, offsets));
                    b.addIfd(main);
                    for (size_t k = 0; k < c.subs; ++k) b.addIfd(stripImage(uint32_t(8 + k), 2, at, 16));
                    b.build();
                    for (size_t k = 0; k < c.subs; ++k) offsets[k] = b.ifdOffset(k + 1);
                }
                MemFile f;
                MessageLog log;
                TIFFHandle* h = openBuilt(f, b, mapped);
                ASSERT_NE(h, nullptr) << log.all();
                EXPECT_TRUE(log.errors.empty()) << log.all();
                uint16_t n = 0;
                uint64_t* got = nullptr;
                if (c.type == TYPE_SHORT) {
                    EXPECT_EQ(log.warnings, std::vector<std::string>{
                                                "TIFFReadDirectory: mem.tif: wrong data type 3 for \"SubIFD\"; tag ignored"});
                    EXPECT_EQ(TIFFQueryField(h, TAG_SubIFD, &n, &got), 0);
                    TIFFCloseFile(h);
                    continue;
                }
                EXPECT_TRUE(log.warnings.empty()) << log.all();
                ASSERT_EQ(TIFFQueryField(h, TAG_SubIFD, &n, &got), 1);
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(std::vector<uint64_t>(got, got + n), offsets);
                const std::vector<uint64_t> subs(got, got + n);
                for (size_t k = 0; k < subs.size(); ++k) {
                    ASSERT_EQ(TIFFSelectDirectoryAt(h, subs[k]), 1) << k;
                    uint32_t w = 0;
                    EXPECT_EQ(TIFFQueryField(h, TAG_ImageWidth, &w), 1);
                    EXPECT_EQ(w, 8 + k);
                    EXPECT_EQ(TIFFDirectoryOffset(h), offsets[k]);
                }
                TIFFCloseFile(h);
            }
        }
    }
    // Three offsets stored past the end of the file.
    TiffBuilder b;
    uint64_t at = b.addData(Bytes(16, 7));
    auto main = stripImage(4, 4, at, 16);
    Entry past = longs(TAG_SubIFD, {0, 0, 0});
    past.rawField = true;
    past.field = 100000;
    main.push_back(past);
    b.addIfd(main);
    MemFile f;
    MessageLog log;
    EXPECT_EQ(openBuilt(f, b), nullptr);
    EXPECT_EQ(log.errors, std::vector<std::string>{"mem.tif: Error fetching data for field \"SubIFD\""});
}

// A directory without MaxSampleValue answers 2^BitsPerSample - 1, up to
// 65535 for samples of 16 bits and more; a stored value is kept as stored.
// Strip offsets that go backwards mark the strips unsorted.
TEST(TiffDirRead, MaxSampleValueDefaultAndStripOrder) {
    const struct {
        uint16_t bits;
        int stored; // -1: no MaxSampleValue entry
        uint16_t expected;
    } cases[] = {{1, -1, 1},      {4, -1, 15},       {8, -1, 255},      {12, -1, 4095},
                 {16, -1, 65535}, {32, -1, 65535},   {8, 200, 200},     {16, 1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, stored " + std::to_string(c.stored));
        TiffBuilder b;
        uint64_t at = b.addData(Bytes(128, 1));
        auto e = stripImage(8, 4, at, 8u * 4 * c.bits / 8);
        e[2] = shorts(258, {c.bits});
        if (c.stored >= 0) e.push_back(shorts(281, {uint16_t(c.stored)}));
        b.addIfd(e);
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        ASSERT_NE(h, nullptr) << log.all();
        uint16_t max = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_MaxSampleValue, &max), c.stored >= 0 ? 1 : 0);
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_MaxSampleValue, &max), 1);
        EXPECT_EQ(max, c.expected);
        TIFFCloseFile(h);
    }
    const struct {
        std::vector<uint32_t> offsets;
        int sorted;
    } orders[] = {{{16, 32, 48}, 1}, {{16, 16, 48}, 1}, {{16, 48, 32}, 0}, {{48, 16, 32}, 0}, {{16, 32, 16}, 0}};
    for (const auto& o : orders) {
        SCOPED_TRACE(std::to_string(o.offsets[0]) + " " + std::to_string(o.offsets[1]) + " " +
                     std::to_string(o.offsets[2]));
        TiffBuilder b;
        b.addData(Bytes(8, 0));
        b.addData(Bytes(48, 1));
        b.addIfd({longs(256, {8}), longs(257, {6}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
                  longs(273, o.offsets), longs(278, {2}), longs(279, {16, 16, 16})});
        MemFile f;
        MessageLog log;
        TIFFHandle* h = openBuilt(f, b);
        ASSERT_NE(h, nullptr) << log.all();
        EXPECT_EQ(h->dir.stripByteCountSorted, o.sorted);
        TIFFCloseFile(h);
    }
}

namespace {

int initHookCalls = 0;
const TIFFTagDef privateTags[] = {{65100, 2, 2, TYPE_SHORT, FIELD_CUSTOM, 1, 0, "PrivatePair"}};
void mergePrivateTags(TIFFHandle* h) {
    ++initHookCalls;
    TIFFMergeFieldInfo(h, privateTags, 1);
}

} // namespace

// A directory init hook runs for every fresh directory, so the private tags
// it adds are read by their own definition in every directory of the chain;
// installing a hook hands back the one before it.
TEST(TiffDirRead, DirectoryInitHookAddsTagsToEveryDirectory) {
    TiffBuilder b;
    uint64_t at = b.addData(Bytes(16, 7));
    for (uint16_t k = 0; k < 2; ++k) {
        auto e = stripImage(4, 4, at, 16);
        e.push_back(shorts(65100, {uint16_t(10 + k), uint16_t(20 + k)}));
        b.addIfd(e);
    }
    EXPECT_EQ(TIFFSetDirectoryInitHook(mergePrivateTags), nullptr);
    initHookCalls = 0;
    MemFile f;
    MessageLog log;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr) << log.all();
    const int afterOpen = initHookCalls;
    ASSERT_GE(afterOpen, 1);
    for (uint16_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        if (k > 0) {
            ASSERT_EQ(TIFFReadDirectory(h), 1);
            EXPECT_GT(initHookCalls, afterOpen);
        }
        uint16_t* pair = nullptr;
        ASSERT_EQ(TIFFQueryField(h, 65100, &pair), 1);
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair[0], 10 + k);
        EXPECT_EQ(pair[1], 20 + k);
        EXPECT_STREQ(TIFFFieldWithTag(h, 65100)->name, "PrivatePair");
    }
    EXPECT_TRUE(log.warnings.empty()) << log.all();
    TIFFCloseFile(h);
    EXPECT_EQ(TIFFSetDirectoryInitHook(nullptr), &mergePrivateTags);
    // Without the hook the tag is unknown again.
    h = openBuilt(f, b);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(log.hasWarning("unknown field with tag 65100 (0xfe4c) encountered")) << log.all();
    EXPECT_STREQ(TIFFFieldWithTag(h, 65100)->name, "Tag 65100");
    TIFFCloseFile(h);
}

// Moving to another directory forgets the strip or tile loaded from the one
// before: rows and tiles read after the move come from the new directory,
// by reads or through a mapping, stored or PackBits-coded, whether the move
// goes along the chain or selects a directory, and the handle reports no
// current row, strip or tile until one is read.
TEST(TiffDirRead, ReadsAfterMovingToAnotherDirectoryComeFromIt) {
    for (bool tiled : {false, true}) {
        for (bool mapped : {false, true}) {
            for (uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS}) {
                SCOPED_TRACE(std::string(tiled ? "tiles" : "strips") + (mapped ? ", mapped" : ", read") +
                             (compression == COMPRESSION_NONE ? ", stored" : ", PackBits"));
                const uint32_t side = tiled ? 16 : 4;
                // No two rows alike, within or across the directories.
                std::vector<Bytes> pixels(2, Bytes(side * side));
                for (size_t d = 0; d < 2; ++d)
                    for (size_t i = 0; i < side * side; ++i) pixels[d][i] = uint8_t(i / 3 * 5 + d * 128 + 1);
                TiffBuilder b;
                for (const Bytes& p : pixels) {
                    // PackBits runs end with each row, as rows are decoded one by one.
                    Bytes stored;
                    for (uint32_t r = 0; r < side; ++r) {
                        const Bytes row(p.begin() + r * side, p.begin() + (r + 1) * side);
                        const Bytes coded = compression == COMPRESSION_NONE ? row : packBitsEncode(row);
                        stored.insert(stored.end(), coded.begin(), coded.end());
                    }
                    const uint32_t at = uint32_t(b.addData(stored));
                    std::vector<Entry> e = {longs(256, {side}), longs(257, {side}), shorts(258, {8}),
                                            shorts(259, {compression}), shorts(262, {1})};
                    if (tiled) {
                        e.push_back(longs(322, {side}));
                        e.push_back(longs(323, {side}));
                        e.push_back(longs(324, {at}));
                        e.push_back(longs(325, {uint32_t(stored.size())}));
                    } else {
                        e.push_back(longs(273, {at}));
                        e.push_back(longs(278, {side}));
                        e.push_back(longs(279, {uint32_t(stored.size())}));
                    }
                    b.addIfd(e);
                }
                MemFile f;
                MessageLog log;
                TIFFHandle* h = openBuilt(f, b, mapped);
                ASSERT_NE(h, nullptr) << log.all();
                // Row `row` (or the whole tile) of the current directory.
                auto read = [&](uint32_t row) {
                    Bytes out(tiled ? side * side : side);
                    if (tiled) {
                        EXPECT_EQ(TIFFReadEncodedTile(h, 0, out.data(), -1), int64_t(out.size()));
                    } else {
                        EXPECT_EQ(TIFFReadRow(h, out.data(), row, 0), 1);
                    }
                    return out;
                };
                auto expected = [&](int dir, uint32_t row) {
                    const Bytes& p = pixels[size_t(dir)];
                    return tiled ? p : Bytes(p.begin() + row * side, p.begin() + (row + 1) * side);
                };
                auto expectNothingCurrent = [&] {
                    EXPECT_EQ(TIFFCurrentRow(h), 0xFFFFFFFFu);
                    EXPECT_EQ(TIFFCurrentStrip(h), 0xFFFFFFFFu);
                    EXPECT_EQ(TIFFCurrentTile(h), 0xFFFFFFFFu);
                };
                EXPECT_EQ(read(0), expected(0, 0));
                EXPECT_EQ(read(1), expected(0, 1));
                ASSERT_EQ(TIFFReadDirectory(h), 1);
                expectNothingCurrent();
                EXPECT_EQ(read(0), expected(1, 0));
                EXPECT_EQ(read(1), expected(1, 1));
                EXPECT_EQ(read(2), expected(1, 2));
                ASSERT_EQ(TIFFSelectDirectory(h, 0), 1);
                expectNothingCurrent();
                EXPECT_EQ(read(0), expected(0, 0));
                ASSERT_EQ(TIFFSelectDirectoryAt(h, b.ifdOffset(1)), 1);
                expectNothingCurrent();
                EXPECT_EQ(read(0), expected(1, 0));
                EXPECT_EQ(read(1), expected(1, 1));
                EXPECT_TRUE(log.errors.empty()) << log.all();
                TIFFCloseFile(h);
            }
        }
    }
}

// A directory that does not lie whole in the file fails the open with
// exactly the error that says which part is missing, through a mapping as
// through reads; one whose next-directory link alone is cut short by the end
// of the file is read, and is the last.
TEST(TiffDirRead, DirectoriesCutByTheEndOfTheFile) {
    // A file of one directory of 7 entries (classic, little-endian).
    TiffBuilder b;
    b.addData(Bytes(16, 7));
    b.addIfd(stripImage(4, 4, 8, 16));
    const Bytes whole = b.bytes();
    const uint64_t dir = b.ifdOffset(0);
    ASSERT_EQ(whole.size(), dir + 2 + 7 * 12 + 4);
    auto withFirst = [&](Bytes data, uint32_t first) {
        for (int k = 0; k < 4; ++k) data[4 + k] = uint8_t(first >> (8 * k));
        return data;
    };
    auto with = [](Bytes data, const Bytes& more) {
        data.insert(data.end(), more.begin(), more.end());
        return data;
    };
    const struct {
        const char* name;
        Bytes data;
        const char* error; // without the " (0)" reads add; none: the directory is read
    } cases[] = {
        {"first offset past the end", withFirst(whole, uint32_t(whole.size() + 100)), "Can not read TIFF directory count"},
        {"count cut short", withFirst(whole, uint32_t(whole.size() - 1)), "Can not read TIFF directory count"},
        {"entries cut short", Bytes(whole.begin(), whole.end() - 5), "Can not read TIFF directory"},
        {"no entries", Bytes(whole.begin(), whole.begin() + dir), "Can not read TIFF directory count"},
        {"zero entries, the count last in the file", with(Bytes(whole.begin(), whole.begin() + dir), {0, 0}),
         "No space to read TIFF directory"},
        // The link's two bytes left would lead on, were they taken.
        {"link cut short", with(Bytes(whole.begin(), whole.end() - 4), {0x10, 0}), nullptr},
        {"link missing", Bytes(whole.begin(), whole.end() - 4), nullptr},
    };
    for (const auto& c : cases) {
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (mapped ? ", mapped" : ", read"));
            MemFile f;
            f.data = c.data;
            f.allowMap = mapped;
            MessageLog log;
            TIFFHandle* h = openMem(f, mapped ? "r" : "rm");
            EXPECT_EQ(f.mapCount, mapped ? 1 : 0);
            if (c.error) {
                EXPECT_EQ(h, nullptr);
                if (h) TIFFCloseFile(h);
                const std::string error = c.error;
                EXPECT_EQ(log.errors, std::vector<std::string>{error.starts_with("No space")
                                                                   ? "mem.tif: " + error
                                                                   : "TIFFReadDirectory: mem.tif: " + error +
                                                                         (mapped ? "" : " (0)")});
                EXPECT_EQ(f.unmapCount, mapped ? 1 : 0);
                continue;
            }
            ASSERT_NE(h, nullptr) << log.all();
            EXPECT_EQ(TIFFIsLastDirectory(h), 1);
            uint8_t strip[16] = {};
            EXPECT_EQ(TIFFReadDecodedStrip(h, 0, strip, -1), 16);
            EXPECT_EQ(Bytes(strip, strip + 16), Bytes(16, 7));
            EXPECT_EQ(TIFFReadDirectory(h), 0);
            EXPECT_TRUE(log.errors.empty()) << log.all();
            TIFFCloseFile(h);
        }
    }
}

// A tag of several signed definitions keeps its value in the layout of its
// first, and a narrower signed value keeps its sign on the way: clip path
// units stored as SBYTE, SSHORT or SLONG read as the same 32-bit number, in
// either byte order and file form.
TEST(TiffDirRead, SignedValuesWidenWithTheirSign) {
    auto typed = [](Entry e, uint16_t type) {
        e.type = type;
        return e;
    };
    const struct {
        const char* name;
        Entry x, y;
        int32_t wantX, wantY;
    } cases[] = {
        {"SBYTE", typed(bytes(344, TYPE_SBYTE, {0xF9}), TYPE_SBYTE), typed(bytes(345, TYPE_SBYTE, {0x7F}), TYPE_SBYTE),
         -7, 127},
        {"SSHORT", typed(shorts(344, {0xFFFB}), TYPE_SSHORT), typed(shorts(345, {0x8000}), TYPE_SSHORT), -5, -32768},
        {"SLONG", typed(longs(344, {uint32_t(-70000)}), TYPE_SLONG), typed(longs(345, {70000}), TYPE_SLONG), -70000,
         70000},
    };
    for (bool big : {false, true}) {
        for (bool bigEndian : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(big ? "BigTIFF " : "classic ") + (bigEndian ? "MM " : "II ") + c.name);
                TiffBuilder b(big, bigEndian);
                const uint64_t at = b.addData(Bytes(16, 1));
                std::vector<Entry> e = stripImage(4, 4, at, 16);
                e.push_back(c.x);
                e.push_back(c.y);
                b.addIfd(e);
                MemFile f;
                MessageLog log;
                TIFFHandle* h = openBuilt(f, b);
                ASSERT_NE(h, nullptr) << log.all();
                EXPECT_TRUE(log.warnings.empty() && log.errors.empty()) << log.all();
                int32_t x = 0, y = 0;
                EXPECT_EQ(TIFFQueryField(h, 344, &x), 1);
                EXPECT_EQ(TIFFQueryField(h, 345, &y), 1);
                EXPECT_EQ(x, c.wantX);
                EXPECT_EQ(y, c.wantY);
                TIFFCloseFile(h);
            }
        }
    }

    // A private directory whose tags are defined as DOUBLE or FLOAT first
    // and as a signed integer after: the integers become the floating
    // values of the same sign (an unsigned one stays positive).
    static const TIFFTagDef defs[] = {
        {65020, 1, 1, TYPE_DOUBLE, FIELD_CUSTOM, 1, 0, "TestDouble"},
        {65020, 1, 1, TYPE_SSHORT, FIELD_CUSTOM, 1, 0, "TestDouble"},
        {65021, 1, 1, TYPE_FLOAT, FIELD_CUSTOM, 1, 0, "TestFloat"},
        {65021, 1, 1, TYPE_SLONG, FIELD_CUSTOM, 1, 0, "TestFloat"},
        {65022, 1, 1, TYPE_DOUBLE, FIELD_CUSTOM, 1, 0, "TestUnsigned"},
        {65022, 1, 1, TYPE_SHORT, FIELD_CUSTOM, 1, 0, "TestUnsigned"},
    };
    TiffBuilder b;
    const uint64_t at = b.addData(Bytes(16, 1));
    b.addIfd(stripImage(4, 4, at, 16));
    b.addIfd({typed(shorts(65020, {0xFFFD}), TYPE_SSHORT), typed(longs(65021, {uint32_t(-70000)}), TYPE_SLONG),
              shorts(65022, {0xFFFD})});
    MemFile f;
    MessageLog log;
    TIFFHandle* h = openBuilt(f, b);
    ASSERT_NE(h, nullptr) << log.all();
    ASSERT_EQ(TIFFReadCustomDirectory(h, b.ifdOffset(1), defs, 6), 1) << log.all();
    double d = 0, u = 0;
    float x = 0;
    EXPECT_EQ(TIFFQueryField(h, 65020, &d), 1);
    EXPECT_EQ(TIFFQueryField(h, 65021, &x), 1);
    EXPECT_EQ(TIFFQueryField(h, 65022, &u), 1);
    EXPECT_EQ(d, -3.0);
    EXPECT_EQ(x, -70000.0f);
    EXPECT_EQ(u, 65533.0);
    EXPECT_TRUE(log.warnings.empty() && log.errors.empty()) << log.all();
    TIFFCloseFile(h);
}
