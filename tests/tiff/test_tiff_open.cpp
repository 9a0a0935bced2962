// Opening, headers, handlers, tag tables and tag values.
#include "tests/support/test_env.h"
#include "tests/tiff/tiff_fixture.h"
#include "tiff/vqtiff_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

using namespace tifftest;
using namespace vqtiff;

namespace {

// A one-strip 4x2 grey image.
Bytes smallImage(bool big, bool bigEndian) {
    TiffBuilder b(big, bigEndian);
    uint64_t at = b.addData(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    b.addIfd({longs(256, {4}), longs(257, {2}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {uint32_t(at)}), longs(278, {2}), longs(279, {8})});
    return b.bytes();
}

// Tests that start on a handle `h` over a memory file, with the messages
// recorded. Each test closes the handle itself, as some reopen `h` on other
// files; one a test leaves open (or never used) is closed here.
class OpenedHandle : public testing::Test {
protected:
    void open(Bytes data, const char* mode) {
        file.data = std::move(data);
        h = opened = openMem(file, mode);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (opened != nullptr && file.closeCount == 0) TIFFCloseFile(opened);
    }
    MessageLog log;
    MemFile file;
    TIFFHandle* h = nullptr;

private:
    TIFFHandle* opened = nullptr;
};

// The tag tests work on the small image opened for reading.
class TiffTags : public OpenedHandle {
protected:
    void SetUp() override { open(smallImage(false, false), "r"); }
};

// Each 16-bit tag is absent, and its defaulted query gives the value paired
// with it.
void expectShortDefaults(TIFFHandle* h, std::initializer_list<std::pair<uint32_t, uint16_t>> defaults) {
    for (const auto& [tag, expected] : defaults) {
        SCOPED_TRACE(tag);
        uint16_t value = 0xBEEF;
        EXPECT_EQ(TIFFQueryField(h, tag, &value), 0);
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, tag, &value), 1);
        EXPECT_EQ(value, expected);
    }
}

// The geometry tests fill the directory record of a handle opened for writing.
class TiffGeometry : public OpenedHandle {
protected:
    void SetUp() override { open({}, "w"); }
    // Closes `h` and opens it again, mapped, on the small image in `f`, with
    // the messages so far cleared: for the checks of stored sizes.
    void reopenOnSmallImage(MemFile& f) {
        TIFFCloseFile(h);
        f.data = smallImage(false, false);
        h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        log.errors.clear();
    }
};

struct HeaderCase {
    const char* name;
    bool big;
    bool bigEndian;
    const char* mode;
    bool opens;
    const char* message;
};

} // namespace

TEST(TiffOpen, HeaderTable) {
    const HeaderCase cases[] = {
        {"classic LE rm", false, false, "rm", true, nullptr},
        {"classic BE r", false, true, "r", true, nullptr},
        {"BigTIFF BE rm", true, true, "rm", true, nullptr},
        {"BigTIFF LE r8m", true, false, "r8m", true, nullptr},
        {"classic with 8", false, false, "r8", false,
         "TIFFClientOpen: Cannot process non-BigTIFF file, '64' mode specified"},
        {"BigTIFF with 4", true, false, "r4", false,
         "TIFFClientOpen: Cannot process BigTIFF file, '32' mode specified"},
        {"bad mode", false, false, "x", false, "TIFFClientOpen: \"x\": Bad mode"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile f;
        f.data = smallImage(c.big, c.bigEndian);
        TIFFHandle* h = openMem(f, c.mode);
        EXPECT_EQ(h != nullptr, c.opens) << log.all();
        EXPECT_EQ(log.errors, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        if (h) {
            EXPECT_EQ(TIFFUsesBigTIFF(h), c.big ? 1 : 0);
            EXPECT_EQ(TIFFIsByteSwapped(h), c.bigEndian ? 1 : 0);
            EXPECT_EQ(TIFFCurrentDirectory(h), 0);
            uint32_t w = 0;
            EXPECT_EQ(TIFFQueryField(h, TAG_ImageWidth, &w), 1);
            EXPECT_EQ(w, 4u);
            TIFFCloseFile(h);
        }
    }
}

TEST(TiffOpen, MdiMarkReadsLittleEndian) {
    MemFile f;
    f.data = smallImage(false, false);
    f.data[0] = 'E';
    f.data[1] = 'P';
    TIFFHandle* h = openMem(f, "rm");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(TIFFIsByteSwapped(h), 0);
    EXPECT_EQ(TIFFIsBigEndian(h), 0);
    TIFFCloseFile(h);
}

TEST(TiffOpen, BadHeadersAndShortFiles) {
    struct Case {
        Bytes data;
        const char* message;
    } cases[] = {
        {Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}, "mem.tif: Cannot read TIFF header (0)"},
        {Bytes{'X', 'Y', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "mem.tif: Not a TIFF or MDI file, bad magic number 22872 (0x5958)"},
        {Bytes{'I', 'I', 43, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "TIFFClientOpen: Offset size in BigTIFF is 4, expected 8"},
        {Bytes{'M', 'M', 0, 43, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "TIFFClientOpen: Offset size in BigTIFF is 4, expected 8"},
        {Bytes{'I', 'I', 44, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "TIFFClientOpen: Not a TIFF file, bad version number 44 (0x2c)"},
        {Bytes{'M', 'M', 0, 44, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0},
         "TIFFClientOpen: Not a TIFF file, bad version number 44 (0x2c)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.message);
        MessageLog log;
        MemFile f;
        f.data = c.data;
        EXPECT_EQ(openMem(f, "r"), nullptr);
        EXPECT_EQ(log.errors, std::vector<std::string>{c.message});
        EXPECT_EQ(f.closeCount, 0);
    }
}

TEST(TiffOpen, WriteModesProduceHeaders) {
    MemFile f;
    TIFFHandle* h = openMem(f, "w8b");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(f.data, (Bytes{0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    TIFFCloseFile(h);
    MemFile g;
    h = openMem(g, "w");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(g.data, (Bytes{0x49, 0x49, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    TIFFCloseFile(h);
    // r+ on an empty file writes a header and reads no directory.
    MemFile e;
    h = openMem(e, "r+");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(e.data.size(), 16u);
    EXPECT_EQ(TIFFCurrentDirectory(h), 0xFFFF);
    TIFFCloseFile(h);
}

TEST(TiffOpen, CloseCallsCloseProcOnceAndFailedOpenNever) {
    MemFile f;
    f.data = smallImage(false, false);
    TIFFHandle* h = openMem(f, "r");
    ASSERT_NE(h, nullptr);
    TIFFCloseFile(h);
    EXPECT_EQ(f.closeCount, 1);
    MessageLog log;
    MemFile bad;
    bad.data = Bytes{'I', 'I', 42, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // directory past the end
    EXPECT_EQ(openMem(bad, "r"), nullptr);
    EXPECT_EQ(bad.closeCount, 0);
}

TEST(TiffOpen, MappingOnlyWithoutLetterM) {
    MemFile f;
    f.allowMap = true;
    f.data = smallImage(false, false);
    TIFFHandle* h = openMem(f, "r");
    ASSERT_NE(h, nullptr);
    uint8_t buf[8];
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, buf, -1), 8);
    EXPECT_EQ(buf[7], 8);
    TIFFCloseFile(h);
    EXPECT_EQ(f.mapCount, 1);
    EXPECT_EQ(f.unmapCount, 1);
    MemFile g;
    g.allowMap = true;
    g.data = smallImage(false, false);
    h = openMem(g, "rm");
    ASSERT_NE(h, nullptr);
    TIFFCloseFile(h);
    EXPECT_EQ(g.mapCount, 0);
}

namespace {
std::vector<std::string> plainSeen, extSeen;
void* extClient = nullptr;
void plainHandler(const char* module, const char* fmt, va_list ap) {
    char buf[256];
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    plainSeen.push_back(std::string(module) + "|" + buf);
}
void extHandler(void* client, const char* module, const char* fmt, va_list ap) {
    char buf[256];
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    extClient = client;
    extSeen.push_back(std::string(module) + "|" + buf);
}
} // namespace

TEST(TiffDiagnostics, BothHandlerKindsGetTheFormattedText) {
    auto oldPlain = TIFFInstallErrorHandler(plainHandler);
    auto oldExt = TIFFInstallErrorHandlerExt(extHandler);
    int client = 7;
    TIFFReportErrorExt(&client, "mod", "%s %ld %d", "text", 123456789L, 42);
    TIFFInstallErrorHandler(oldPlain);
    TIFFInstallErrorHandlerExt(oldExt);
    ASSERT_EQ(plainSeen.size(), 1u);
    ASSERT_EQ(extSeen.size(), 1u);
    EXPECT_EQ(plainSeen[0], "mod|text 123456789 42");
    EXPECT_EQ(extSeen[0], "mod|text 123456789 42");
    EXPECT_EQ(extClient, &client);
    // No handler at all: nothing happens.
    auto p = TIFFInstallWarningHandler(nullptr);
    TIFFReportWarning("m", "%d", 1);
    TIFFInstallWarningHandler(p);

    // Warnings the same way: installing gives back the handler it replaces,
    // the client handler gets the client data (none from the plain report).
    plainSeen.clear();
    extSeen.clear();
    auto oldWarning = TIFFInstallWarningHandler(plainHandler);
    EXPECT_EQ(TIFFInstallWarningHandlerExt(extHandler), nullptr);
    EXPECT_EQ(TIFFInstallWarningHandlerExt(extHandler), extHandler);
    TIFFReportWarningExt(&client, "wmod", "%u of %s", 3u, "four");
    EXPECT_EQ(extClient, &client);
    TIFFReportWarning("plain", "%d", 5);
    EXPECT_EQ(TIFFInstallWarningHandlerExt(nullptr), extHandler);
    TIFFInstallWarningHandler(oldWarning);
    EXPECT_EQ(plainSeen, (std::vector<std::string>{"wmod|3 of four", "plain|5"}));
    EXPECT_EQ(extSeen, (std::vector<std::string>{"wmod|3 of four", "plain|5"}));
    EXPECT_EQ(extClient, nullptr);
}

// The library's own messages about a handle reach the client handlers with
// the handle's client data: a warning while the directory is read (a tag it
// does not know) as an error of a read (a strip past the last).
TEST(TiffDiagnostics, ClientHandlersGetTheHandlesClientData) {
    TiffBuilder b;
    const uint64_t at = b.addData(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    b.addIfd({longs(256, {4}), longs(257, {2}), shorts(258, {8}), shorts(259, {1}), shorts(262, {1}),
              longs(273, {uint32_t(at)}), longs(278, {2}), longs(279, {8}), shorts(65000, {1})});
    MessageLog log;
    auto oldWarning = TIFFInstallWarningHandlerExt(extHandler);
    auto oldError = TIFFInstallErrorHandlerExt(extHandler);
    extSeen.clear();
    extClient = nullptr;
    MemFile f;
    f.data = b.bytes();
    TIFFHandle* h = openMem(f, "r");
    const std::vector<std::string> warnings = extSeen;
    void* warned = extClient;
    extSeen.clear();
    extClient = nullptr;
    uint8_t strip[8];
    const int64_t read = h != nullptr ? TIFFReadRawStrip(h, 1, strip, sizeof strip) : 0;
    TIFFInstallWarningHandlerExt(oldWarning);
    TIFFInstallErrorHandlerExt(oldError);
    ASSERT_NE(h, nullptr) << log.all();
    TIFFCloseFile(h);
    ASSERT_EQ(warnings.size(), 1u) << log.all();
    EXPECT_NE(warnings[0].find("unknown field with tag 65000"), std::string::npos) << warnings[0];
    EXPECT_EQ(warned, &f);
    EXPECT_EQ(read, -1);
    EXPECT_EQ(extSeen, (std::vector<std::string>{"mem.tif|1: Strip out of range, max 1"}));
    EXPECT_EQ(extClient, &f);
}

TEST(TiffKeySet, HoldsUpTo126KeysOnce) {
    EXPECT_EQ(TIFFKeySet(2, 0), 1); // empty the process-wide set first
    EXPECT_EQ(TIFFKeySet(1, 7), 0);
    EXPECT_EQ(TIFFKeySet(0, 7), 1);
    EXPECT_EQ(TIFFKeySet(1, 7), 1);
    EXPECT_EQ(TIFFKeySet(0, 7), 1); // present: no second entry
    for (uint32_t k = 100; k < 225; ++k) EXPECT_EQ(TIFFKeySet(0, k), 1) << k; // 126 keys in all
    EXPECT_EQ(TIFFKeySet(0, 999), 0);
    EXPECT_EQ(TIFFKeySet(1, 999), 0);
    EXPECT_EQ(TIFFKeySet(0, 224), 1); // a key held is still found when full
    EXPECT_EQ(TIFFKeySet(1, 100), 1);
    EXPECT_EQ(TIFFKeySet(3, 7), 0);
    EXPECT_EQ(TIFFKeySet(-1, 7), 0);
    EXPECT_EQ(TIFFKeySet(2, 0), 1);
    EXPECT_EQ(TIFFKeySet(1, 7), 0);
    EXPECT_EQ(TIFFKeySet(1, 224), 0);
    EXPECT_EQ(TIFFKeySet(0, 999), 1);
    EXPECT_EQ(TIFFKeySet(2, 0), 1);
}

TEST_F(TiffTags, DumpListsEveryDefinitionInTableOrder) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    dumpTagDefs(h, f);
    std::fclose(f);
    std::vector<std::string> lines;
    for (size_t at = 0; at < size;) {
        const size_t end = std::string(text, size).find('\n', at);
        ASSERT_NE(end, std::string::npos);
        lines.emplace_back(text + at, end - at);
        at = end + 1;
    }
    std::free(text);
    ASSERT_EQ(lines.size(), h->tagDefCount);
    for (size_t i = 0; i < lines.size(); ++i) {
        const TIFFTagDef* d = h->tagDefs[i];
        const std::string head = std::to_string(d->tag) + " " + d->name + " type " + std::to_string(d->type) + " ";
        EXPECT_EQ(lines[i].substr(0, head.size()), head) << i;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("256 ImageWidth type 4 read 1 write 1 bit 1")),
              lines.end());
}

TEST(TiffByteOrder, SwapsAndBitReversal) {
    uint8_t t[6] = {1, 2, 3, 4, 5, 6};
    swapTripleArray(t, 2);
    EXPECT_EQ(Bytes(t, t + 6), (Bytes{3, 2, 1, 6, 5, 4}));
    uint8_t r[3] = {0x01, 0x80, 0xF0};
    reverseBitOrder(r, 3);
    EXPECT_EQ(Bytes(r, r + 3), (Bytes{0x80, 0x01, 0x0F}));
    uint8_t many[19];
    for (int i = 0; i < 19; ++i) many[i] = uint8_t(i * 13);
    reverseBitOrder(many, 19);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(many[i], bitReversalTable(true)[uint8_t(i * 13)]);
    double d = 1.5;
    uint64_t u;
    std::memcpy(&u, &d, 8);
    swapDouble(&d);
    swapLong8(&u);
    EXPECT_EQ(std::memcmp(&d, &u, 8), 0);
    char* s = nullptr;
    replaceString(&s, "abc");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    uint32_t* big = nullptr;
    uint32_t src = 1;
    replaceLongs(&big, &src, size_t(1) << 62); // the product overflows: nothing stored
    EXPECT_EQ(big, nullptr);
    replaceString(&s, nullptr);
    EXPECT_EQ(s, nullptr);
}

namespace {
// The handlers the library starts with, taken before any test replaces them
// (a message log leaves none installed when it ends).
struct StartingHandlers {
    TIFFMessageHandler error, warning;
    StartingHandlers() {
        error = TIFFInstallErrorHandler(nullptr);
        TIFFInstallErrorHandler(error);
        warning = TIFFInstallWarningHandler(nullptr);
        TIFFInstallWarningHandler(warning);
    }
};
const StartingHandlers startingHandlers;
} // namespace

// The default handlers write one line to the standard error stream: the
// module (or "TIFF library" without one), the kind and the formatted text.
TEST(TiffDiagnostics, DefaultHandlersWriteOneLineToStandardError) {
    const TIFFMessageHandler error = TIFFInstallErrorHandler(startingHandlers.error);
    const TIFFMessageHandler warning = TIFFInstallWarningHandler(startingHandlers.warning);
    testing::internal::CaptureStderr();
    TIFFReportError("mod", "%s %d", "bad", 5);
    TIFFReportWarning(nullptr, "%u left", 3u);
    TIFFReportErrorExt(nullptr, nullptr, "plain");
    int client = 0;
    TIFFReportWarningExt(&client, "w", "%s", "y");
    const std::string printed = testing::internal::GetCapturedStderr();
    TIFFInstallErrorHandler(error);
    TIFFInstallWarningHandler(warning);
    EXPECT_EQ(printed, "mod Error: bad 5\nTIFF library Warning: 3 left\nTIFF library Error: plain\nw Warning: y\n");
}

// Arrays are swapped value by value, and the copies of the directory record
// hold the source's bytes; a copy of 4 GiB or more is refused.
TEST(TiffByteOrder, ArraysSwapEveryValueAndCopiesKeepTheBytes) {
    uint16_t s[3] = {0x0102, 0x0304, 0xA0B0};
    swapShortArray(s, 3);
    EXPECT_EQ(std::vector<uint16_t>(s, s + 3), (std::vector<uint16_t>{0x0201, 0x0403, 0xB0A0}));
    uint32_t l[3] = {0x01020304, 0x05060708, 0xA0B0C0D0};
    swapLongArray(l, 3);
    EXPECT_EQ(std::vector<uint32_t>(l, l + 3), (std::vector<uint32_t>{0x04030201, 0x08070605, 0xD0C0B0A0}));
    uint64_t q[2] = {0x0102030405060708ull, 0x1112131415161718ull};
    swapLong8Array(q, 2);
    EXPECT_EQ(q[0], 0x0807060504030201ull);
    EXPECT_EQ(q[1], 0x1817161514131211ull);
    double d[2] = {1.5, -2.25};
    Bytes before(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + 16);
    swapDoubleArray(d, 2);
    Bytes after(reinterpret_cast<uint8_t*>(d), reinterpret_cast<uint8_t*>(d) + 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[size_t(i)], before[size_t(i / 8 * 8 + 7 - i % 8)]) << i;

    const uint16_t shorts3[3] = {1, 2, 0xFFFF};
    const uint32_t longs2[2] = {7, 0x80000000u};
    const uint64_t long8s2[2] = {9, uint64_t(1) << 40};
    const float floats2[2] = {0.5f, -3.0f};
    const double doubles2[2] = {0.25, 1e300};
    uint16_t* ps = nullptr;
    uint32_t* pl = nullptr;
    uint64_t* pq = nullptr;
    float* pf = nullptr;
    double* pd = nullptr;
    void* pb = nullptr;
    replaceShorts(&ps, shorts3, 3);
    replaceLongs(&pl, longs2, 2);
    replaceLong8s(&pq, long8s2, 2);
    replaceFloats(&pf, floats2, 2);
    replaceDoubles(&pd, doubles2, 2);
    replaceBytes(&pb, "xyz", 3);
    ASSERT_TRUE(ps && pl && pq && pf && pd && pb);
    EXPECT_EQ(std::memcmp(ps, shorts3, sizeof(shorts3)), 0);
    EXPECT_EQ(std::memcmp(pl, longs2, sizeof(longs2)), 0);
    EXPECT_EQ(std::memcmp(pq, long8s2, sizeof(long8s2)), 0);
    EXPECT_EQ(std::memcmp(pf, floats2, sizeof(floats2)), 0);
    EXPECT_EQ(std::memcmp(pd, doubles2, sizeof(doubles2)), 0);
    EXPECT_EQ(std::memcmp(pb, "xyz", 3), 0);
    // A second copy replaces the first; no source or a zero size leaves none.
    replaceShorts(&ps, shorts3 + 1, 1);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(ps[0], 2);
    replaceShorts(&ps, nullptr, 3);
    EXPECT_EQ(ps, nullptr);
    replaceArray(&pb, "abc", 3, 0);
    EXPECT_EQ(pb, nullptr);
    const uint8_t one = 1;
    replaceBytes(&pb, &one, size_t(1) << 32);
    EXPECT_EQ(pb, nullptr);
    for (void* p : {static_cast<void*>(pl), static_cast<void*>(pq), static_cast<void*>(pf), static_cast<void*>(pd)})
        memFree(p);
    // memCompare orders by the first byte that differs.
    EXPECT_EQ(memCompare("abcd", "abcd", 4), 0);
    EXPECT_LT(memCompare("abcd", "abdd", 4), 0);
    EXPECT_GT(memCompare("b", "a", 1), 0);
    EXPECT_EQ(memCompare("abcX", "abcY", 3), 0);
}

TEST_F(TiffTags, TablesLoadSortedAndLookupPicksHighestType) {
    size_t n = 0;
    getBaseTagTable(&n);
    EXPECT_EQ(n, 172u);
    getExifTagTable(&n);
    EXPECT_EQ(n, 58u);
    for (size_t i = 1; i < h->tagDefCount; ++i) {
        const TIFFTagDef* a = h->tagDefs[i - 1];
        const TIFFTagDef* b = h->tagDefs[i];
        ASSERT_TRUE(a->tag < b->tag || (a->tag == b->tag && a->type > b->type)) << a->name << " " << b->name;
    }
    EXPECT_EQ(findTagDef(h, TAG_StripOffsets, TYPE_ANY)->type, uint32_t(TYPE_LONG8));
    EXPECT_EQ(findTagDef(h, TAG_StripOffsets, TYPE_LONG)->type, uint32_t(TYPE_LONG));
    EXPECT_EQ(findTagDef(h, TAG_SubIFD, TYPE_ANY)->type, uint32_t(TYPE_IFD8));
    EXPECT_STREQ(findTagDef(h, 34675, TYPE_ANY)->name, "ICC Profile");
    TIFFCloseFile(h);
}

TEST_F(TiffTags, SetAndQueryEdgeCases) {
    uint16_t v16 = 0;
    // Defined but not set: 0 without a message.
    EXPECT_EQ(TIFFQueryField(h, TAG_Orientation, &v16), 0);
    EXPECT_TRUE(log.errors.empty());
    // Orientation 9: warning, old value kept, success, marked present.
    EXPECT_EQ(TIFFSetField(h, TAG_Orientation, 9), 1);
    EXPECT_TRUE(log.hasWarning("Bad value 9 for \"Orientation\" tag ignored"));
    EXPECT_EQ(TIFFQueryField(h, TAG_Orientation, &v16), 1);
    EXPECT_EQ(v16, 1);
    // Nonstandard tile width on a read handle: warning, value kept.
    EXPECT_EQ(TIFFSetField(h, TAG_TileWidth, uint32_t(100)), 1);
    EXPECT_TRUE(log.hasWarning("Nonstandard tile width 100, convert file"));
    // DataType 2 stores sample format 1; DataType reads back 2.
    EXPECT_EQ(TIFFSetField(h, TAG_DataType, 2), 1);
    EXPECT_EQ(TIFFQueryField(h, TAG_SampleFormat, &v16), 1);
    EXPECT_EQ(v16, 1);
    EXPECT_EQ(TIFFQueryField(h, TAG_DataType, &v16), 1);
    EXPECT_EQ(v16, 2);
    // Bad values.
    EXPECT_EQ(TIFFSetField(h, TAG_FillOrder, 3), 0);
    EXPECT_TRUE(log.hasError("Bad value 3 for \"FillOrder\""));
    EXPECT_EQ(TIFFSetField(h, TAG_RowsPerStrip, uint32_t(0)), 0);
    EXPECT_TRUE(log.hasError("Bad value 0 for \"RowsPerStrip\""));
    // InkNames: 4 expected, 3 found.
    EXPECT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, 4), 1);
    const char inks[] = "a\0b\0c\0";
    EXPECT_EQ(TIFFSetField(h, TAG_InkNames, uint32_t(sizeof(inks) - 1), inks), 0);
    EXPECT_TRUE(log.hasError("Invalid InkNames value; expecting 4 names, found 3")) << log.all();
    // Defaults for absent tags.
    float* refBW = nullptr;
    EXPECT_EQ(TIFFQueryField(h, TAG_ReferenceBlackWhite, &refBW), 0);
    EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_ReferenceBlackWhite, &refBW), 1);
    ASSERT_NE(refBW, nullptr);
    EXPECT_EQ(refBW[1], 255.0f);
    uint16_t *tf0 = nullptr, *tf1 = nullptr, *tf2 = nullptr;
    EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_TransferFunction, &tf0, &tf1, &tf2), 1);
    ASSERT_NE(tf0, nullptr);
    EXPECT_EQ(tf0[0], 0);
    EXPECT_EQ(tf0[255], 65535);
    EXPECT_EQ(tf0[128], uint16_t(std::floor(65535.0 * std::pow(128.0 / 255.0, 2.2) + 0.5)));
    // The defaults of absent 16-bit fields as the TIFF format gives them.
    expectShortDefaults(h, {{TAG_ResolutionUnit, 2}, {TAG_Threshholding, 1}, {TAG_YCbCrPositioning, 1},
                            {332, 1} /* InkSet */, {334, 4} /* NumberOfInks */});
    // Unknown tag.
    EXPECT_EQ(TIFFSetField(h, 60000u, 1), 0);
    EXPECT_TRUE(log.hasError("Unknown tag 60000"));
    // A custom ASCII tag round-trips.
    EXPECT_EQ(TIFFSetField(h, TAG_Software, "vq"), 1);
    const char* text = nullptr;
    EXPECT_EQ(TIFFQueryField(h, TAG_Software, &text), 1);
    EXPECT_STREQ(text, "vq");
    TIFFCloseFile(h);

    // Writing: RowsPerStrip sets the tile geometry; tile width 100 is refused.
    MemFile w;
    h = openMem(w, "w");
    ASSERT_NE(h, nullptr);
    TIFFSetField(h, TAG_ImageWidth, uint32_t(64));
    TIFFSetField(h, TAG_RowsPerStrip, uint32_t(8));
    EXPECT_EQ(h->dir.tileLength, 8u);
    EXPECT_EQ(h->dir.tileWidth, 64u);
    EXPECT_EQ(TIFFSetField(h, TAG_TileWidth, uint32_t(100)), 0);
    EXPECT_TRUE(log.hasError("Bad value 100 for \"TileWidth\""));
    // Pseudo-tags mark no field bit.
    TIFFSetField(h, TAG_Compression, int(COMPRESSION_DEFLATE));
    uint32_t before[FIELD_SETLONGS];
    std::memcpy(before, h->dir.fieldsSet, sizeof(before));
    EXPECT_EQ(TIFFSetField(h, TAG_ZipQuality, 9), 1);
    EXPECT_EQ(std::memcmp(before, h->dir.fieldsSet, sizeof(before)), 0);
    int q = 0;
    EXPECT_EQ(TIFFQueryField(h, TAG_ZipQuality, &q), 1);
    EXPECT_EQ(q, 9);
    TIFFCloseFile(h);
}

// A fresh directory, before any tag is set, answers the TIFF 6.0 defaults of
// the fields that have one.
TEST_F(TiffTags, FreshDirectoryAnswersTheTiffDefaults) {
    MemFile w;
    h = openMem(w, "w");
    ASSERT_NE(h, nullptr);
    expectShortDefaults(h, {{TAG_BitsPerSample, 1}, {TAG_FillOrder, 1}, {TAG_Orientation, 1},
                            {TAG_SamplesPerPixel, 1}, {TAG_Threshholding, 1}, {TAG_ResolutionUnit, 2},
                            {TAG_SampleFormat, 1}, {TAG_YCbCrPositioning, 1}});
    const struct {
        uint32_t tag;
        uint32_t value;
    } longs32[] = {{TAG_RowsPerStrip, 0xFFFFFFFFu}, {TAG_ImageDepth, 1}, {TAG_TileDepth, 1}};
    for (const auto& c : longs32) {
        SCOPED_TRACE(c.tag);
        uint32_t value = 0xBEEF;
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, c.tag, &value), 1);
        EXPECT_EQ(value, c.value);
    }
    uint16_t hs = 0, vs = 0;
    EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_YCbCrSubsampling, &hs, &vs), 1);
    EXPECT_EQ(hs, 2);
    EXPECT_EQ(vs, 2);
    TIFFReleaseHandle(h);
}

TEST_F(TiffTags, CompressionChangeRunsCleanupOnlyForANewValue) {
    MemFile w;
    h = openMem(w, "w");
    ASSERT_NE(h, nullptr);
    TIFFSetField(h, TAG_Compression, int(COMPRESSION_LZW));
    void* state = h->codecState;
    ASSERT_NE(state, nullptr);
    TIFFSetField(h, TAG_Compression, int(COMPRESSION_LZW));
    EXPECT_EQ(h->codecState, state);
    TIFFSetField(h, TAG_Compression, int(COMPRESSION_NONE));
    EXPECT_EQ(h->codecState, nullptr);
    TIFFCloseFile(h);

    // A codec that keeps state lets go of it for good: PackBits, set after
    // it, keeps a state of its own in the same place and frees it again, so
    // a strip written and the handle closed must not touch the old one.
    for (uint16_t before : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG, COMPRESSION_SGILOG}) {
        SCOPED_TRACE(before);
        MemFile f;
        h = openMem(f, "w");
        ASSERT_NE(h, nullptr);
        TIFFSetField(h, TAG_ImageWidth, 4u);
        TIFFSetField(h, TAG_ImageLength, 2u);
        TIFFSetField(h, TAG_BitsPerSample, 8);
        TIFFSetField(h, TAG_RowsPerStrip, 2u);
        TIFFSetField(h, TAG_Compression, int(before));
        ASSERT_NE(h->codecState, nullptr);
        TIFFSetField(h, TAG_Compression, int(COMPRESSION_PACKBITS));
        Bytes strip = {9, 9, 9, 9, 1, 2, 3, 4};
        EXPECT_EQ(TIFFWriteEncodedStrip(h, 0, strip.data(), 8), 8);
        TIFFCloseFile(h);
        // A run of four, then a literal of four, by the PackBits rule.
        h = openMem(f, "rm");
        ASSERT_NE(h, nullptr);
        Bytes raw(16);
        ASSERT_EQ(TIFFReadRawStrip(h, 0, raw.data(), 16), 7);
        EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 7), (Bytes{0xFD, 9, 3, 1, 2, 3, 4}));
        TIFFCloseFile(h);
    }
}

TEST_F(TiffGeometry, SizesAndIndices) {
    TIFFDirRecord& d = h->dir;
    d.imageWidth = 100;
    d.imageLength = 1000;
    d.rowsPerStrip = 64;
    EXPECT_EQ(TIFFNumberOfStrips(h), 16u);
    d.rowsPerStrip = 0xFFFFFFFFu;
    EXPECT_EQ(TIFFNumberOfStrips(h), 1u);
    d.rowsPerStrip = 64;
    d.planarConfig = PLANAR_SEPARATE;
    d.samplesPerPixel = 3;
    d.stripsPerImage = 16;
    EXPECT_EQ(TIFFStripOfRow(h, 70, 2), 33u);
    EXPECT_EQ(TIFFStripOfRow(h, 70, 3), 0u);
    EXPECT_TRUE(log.hasError("3: Sample out of range, max 3"));
    // Packed YCbCr.
    d.planarConfig = PLANAR_CONTIG;
    d.photometric = PHOTOMETRIC_YCBCR;
    d.imageWidth = 101;
    d.bitsPerSample = 8;
    // Without the tag the directory's default, 2 x 2, sizes the samples.
    EXPECT_EQ(TIFFScanlineSize(h), 204u);
    EXPECT_EQ(TIFFVStripSize(h, 16), 2448u);
    EXPECT_FALSE(log.hasError("Invalid YCbCr subsampling"));
    setFieldBit(h, FIELD_YCBCRSUBSAMPLING);
    EXPECT_EQ(TIFFScanlineSize(h), 204u);
    EXPECT_EQ(TIFFVStripSize(h, 16), 2448u);
    h->flags |= FLAG_UPSAMPLED;
    EXPECT_EQ(TIFFScanlineSize(h), 303u);
    h->flags &= ~FLAG_UPSAMPLED;
    d.photometric = PHOTOMETRIC_RGB;
    // Tiles.
    d.imageWidth = 1000;
    d.imageLength = 1000;
    d.tileWidth = 256;
    d.tileLength = 256;
    d.samplesPerPixel = 1;
    EXPECT_EQ(TIFFNumberOfTiles(h), 16u);
    EXPECT_EQ(TIFFTileOfPixel(h, 300, 600, 0, 0), 9u);
    d.tileWidth = 0;
    EXPECT_EQ(TIFFTileOfPixel(h, 300, 600, 0, 0), 1u);
    EXPECT_EQ(TIFFNumberOfTiles(h), 0u);
    // Overflow.
    d.imageWidth = 70000000;
    d.samplesPerPixel = 8;
    d.bitsPerSample = 64;
    EXPECT_EQ(TIFFScanlineSize(h), 0u);
    EXPECT_TRUE(log.hasError("Integer overflow in TIFFScanlineSize"));
    uint32_t tw = 0, tl = 100;
    TIFFSuggestTileSize(h, &tw, &tl);
    EXPECT_EQ(tw, 256u);
    EXPECT_EQ(tl, 112u);
    TIFFCloseFile(h);
}

TEST(TiffFileLayer, OpenByNameReadsAndReportsTheSystemError) {
    std::string dir = vqtest::scratchDir("tiff_file_layer");
    std::string path = dir + "/image.tif";
    Bytes image = smallImage(false, true);
    ASSERT_TRUE(vqtest::writeFile(path, std::string(image.begin(), image.end())));
    for (const char* mode : {"r", "rm", "ru"}) {
        TIFFHandle* h = TIFFOpen(path.c_str(), mode);
        ASSERT_NE(h, nullptr) << mode;
        EXPECT_EQ(TIFFIsByteSwapped(h), 1);
        uint8_t buf[8] = {};
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, buf, -1), 8);
        EXPECT_EQ(buf[7], 8);
        TIFFCloseFile(h);
    }
    MessageLog log;
    EXPECT_EQ(TIFFOpen((dir + "/missing.tif").c_str(), "r"), nullptr);
    EXPECT_TRUE(log.hasError("missing.tif: Cannot open (2)")) << log.all();
    // "a" keeps the contents, "w" empties the file and writes a new header.
    TIFFHandle* h = TIFFOpen(path.c_str(), "a");
    ASSERT_NE(h, nullptr);
    TIFFCloseFile(h);
    EXPECT_EQ(vqtest::readFile(path).size(), image.size());
    h = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(h, nullptr);
    TIFFCloseFile(h);
    EXPECT_EQ(vqtest::readFile(path).size(), 16u);
}

// A UTF-16 name reaches the file whose UTF-8 name it spells, characters
// beyond the basic plane included; a name that spells nothing is refused.
TEST(TiffFileLayer, OpenByWideNameFindsTheFileOfThatName) {
    std::string dir = vqtest::scratchDir("tiff_file_layer_wide");
    // "Schnitt-\u00e4\u6e2c\U0001F52C.tif": two, three and four UTF-8 bytes.
    const std::string utf8 = "Schnitt-\xc3\xa4\xe6\xb8\xac\xf0\x9f\x94\xac.tif";
    const std::u16string wide = u"Schnitt-\u00e4\u6e2c\U0001F52C.tif";
    Bytes image = smallImage(false, true);
    ASSERT_TRUE(vqtest::writeFile(dir + "/" + utf8, std::string(image.begin(), image.end())));
    const std::u16string widePath = std::u16string(dir.begin(), dir.end()) + u"/" + wide;
    TIFFHandle* h = TIFFOpenW(widePath.c_str(), "r");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(TIFFFileName(h)), dir + "/" + utf8);
    uint8_t buf[8] = {};
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, buf, -1), 8);
    EXPECT_EQ(buf[7], 8);
    TIFFCloseFile(h);

    MessageLog log;
    const std::u16string missing = std::u16string(dir.begin(), dir.end()) + u"/fehlt.tif";
    EXPECT_EQ(TIFFOpenW(missing.c_str(), "r"), nullptr);
    EXPECT_TRUE(log.hasError("fehlt.tif: Cannot open (2)")) << log.all();
    // An unpaired surrogate names no file: a high one followed by no low
    // one, or a low one alone, the ends of both ranges included.
    const std::u16string unpaired[] = {{u'a', char16_t(0xD800), u'b'}, {u'a', char16_t(0xDBFF)},
                                       {u'a', char16_t(0xDC00), u'b'}, {char16_t(0xDFFF), u'b'}};
    for (const std::u16string& name : unpaired) {
        log.errors.clear();
        EXPECT_EQ(TIFFOpenW(name.c_str(), "r"), nullptr);
        EXPECT_TRUE(log.hasError("<unknown>: Cannot open (" + std::to_string(EILSEQ) + ")"))
            << "name " << &name - unpaired << "\n" << log.all();
    }
}

// A file opened for reading is mapped unless the mode says not to: an 'm'
// anywhere, or a 'u' as the second or third letter, which the file layer
// takes as "unmapped". Mapped or not, the strip reads the same.
TEST(TiffFileLayer, MappingFollowsTheMode) {
    std::string dir = vqtest::scratchDir("tiff_file_layer_map");
    std::string path = dir + "/image.tif";
    Bytes image = smallImage(false, false);
    ASSERT_TRUE(vqtest::writeFile(path, std::string(image.begin(), image.end())));
    const struct {
        const char* mode;
        bool mapped;
    } cases[] = {{"r", true}, {"rM", true}, {"ru", false}, {"rCu", false}, {"rCCu", true}, {"rm", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TIFFHandle* h = TIFFOpen(path.c_str(), c.mode);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ((h->flags & FLAG_MAPPED) != 0, c.mapped);
        uint8_t buf[8] = {};
        EXPECT_EQ(TIFFReadDecodedStrip(h, 0, buf, -1), 8);
        EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        if (!c.mapped && std::strchr(c.mode, 'u') != nullptr) {
            // Handles opened with 'u' get a map procedure that fails and an unmap
            // procedure that does nothing: a page given to it stays mapped.
            void* base = nullptr;
            uint64_t size = 0;
            EXPECT_EQ(TIFFGetMapFileProc(h)(TIFFClientData(h), &base, &size), 0);
            void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            ASSERT_NE(page, MAP_FAILED);
            static_cast<uint8_t*>(page)[100] = 77;
            TIFFGetUnmapFileProc(h)(TIFFClientData(h), page, 4096);
            EXPECT_EQ(static_cast<uint8_t*>(page)[100], 77);
            EXPECT_EQ(msync(page, 4096, MS_ASYNC), 0) << "the page was unmapped";
            munmap(page, 4096);
        }
        TIFFCloseFile(h);
    }
    // An empty wide name or none names no file.
    MessageLog log;
    EXPECT_EQ(TIFFOpenW(u"", "r"), nullptr);
    EXPECT_EQ(TIFFOpenW(nullptr, "r"), nullptr);
    EXPECT_EQ(log.errors, std::vector<std::string>(2, "TIFFOpenW: <unknown>: Cannot open (" + std::to_string(EILSEQ) + ")"));
}

TEST(TiffFileLayer, ShortReadsFromAPipeAreJoined) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Bytes header = {'I', 'I', 42, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::thread writer([&] {
        // The header arrives in two pieces.
        EXPECT_EQ(write(fds[1], header.data(), 5), 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(fds[1], header.data() + 5, 11), 11);
        close(fds[1]);
    });
    MessageLog log;
    TIFFHandle* h = TIFFOpenDescriptor(fds[0], "pipe", "r");
    writer.join();
    EXPECT_EQ(h, nullptr); // a pipe cannot seek to the directory
    EXPECT_FALSE(log.hasError("Cannot read TIFF header")) << log.all();
    EXPECT_TRUE(log.hasError("Seek error accessing TIFF directory")) << log.all();
    close(fds[0]);
}

// Every built-in tag stores what it is given and gives it back in its own
// width, each marked present; values a tag refuses fail with exactly their
// message and leave the value before them.
TEST_F(TiffTags, BuiltInTagsRoundTripAndRefuseBadValues) {
    const uint32_t longTags[] = {TAG_SubfileType, TAG_ImageWidth, TAG_ImageLength, TAG_RowsPerStrip,
                                 TAG_TileWidth,   TAG_TileLength, TAG_ImageDepth,  TAG_TileDepth};
    for (uint32_t tag : longTags) {
        SCOPED_TRACE(tag);
        const uint32_t v = 0x12340 + (tag & 0xF) * 16; // a multiple of 16, above 16 bits
        EXPECT_EQ(TIFFSetField(h, tag, v), 1);
        uint32_t out = 0;
        EXPECT_EQ(TIFFQueryField(h, tag, &out), 1);
        EXPECT_EQ(out, v);
    }
    const struct {
        uint32_t tag;
        uint16_t value;
    } shortTags[] = {{TAG_BitsPerSample, 12},  {TAG_PhotometricInterpretation, 5},
                     {TAG_Threshholding, 3},   {TAG_FillOrder, 2},
                     {TAG_Orientation, 8},     {TAG_SamplesPerPixel, 5},
                     {TAG_MinSampleValue, 9},  {TAG_MaxSampleValue, 0xFFF1},
                     {TAG_PlanarConfiguration, 2}, {TAG_ResolutionUnit, 3},
                     {TAG_SampleFormat, 6},    {TAG_YCbCrPositioning, 2}};
    for (const auto& c : shortTags) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(TIFFSetField(h, c.tag, int(c.value)), 1);
        uint16_t out = 0;
        EXPECT_EQ(TIFFQueryField(h, c.tag, &out), 1);
        EXPECT_EQ(out, c.value);
    }
    for (uint32_t tag : {TAG_XResolution, TAG_YResolution, TAG_XPosition, TAG_YPosition}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(TIFFSetField(h, tag, 2.5 + tag), 1);
        float out = 0;
        EXPECT_EQ(TIFFQueryField(h, tag, &out), 1);
        EXPECT_EQ(out, float(2.5 + tag));
    }
    for (uint32_t tag : {TAG_PageNumber, TAG_HalftoneHints, TAG_YCbCrSubsampling}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(TIFFSetField(h, tag, int(tag & 7), int(tag % 5 + 9)), 1);
        uint16_t a = 0, b = 0;
        EXPECT_EQ(TIFFQueryField(h, tag, &a, &b), 1);
        EXPECT_EQ(a, tag & 7);
        EXPECT_EQ(b, tag % 5 + 9);
    }
    for (uint32_t tag : {TAG_SMinSampleValue, TAG_SMaxSampleValue}) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(TIFFSetField(h, tag, -1.5 * tag), 1);
        double out = 0;
        EXPECT_EQ(TIFFQueryField(h, tag, &out), 1);
        EXPECT_EQ(out, -1.5 * tag);
    }
    EXPECT_TRUE(log.errors.empty()) << log.all();
    EXPECT_TRUE(log.warnings.empty()) << log.all();

    // DataType is the sample format seen the old way: 0 void, 1 signed, 2
    // unsigned, 3 floating point.
    const struct {
        int dataType;
        uint16_t sampleFormat;
    } dataTypes[] = {{0, 4}, {1, 2}, {2, 1}, {3, 3}};
    for (const auto& c : dataTypes) {
        SCOPED_TRACE(c.dataType);
        EXPECT_EQ(TIFFSetField(h, TAG_DataType, c.dataType), 1);
        uint16_t format = 0, dataType = 0xFF;
        EXPECT_EQ(TIFFQueryField(h, TAG_SampleFormat, &format), 1);
        EXPECT_EQ(format, c.sampleFormat);
        EXPECT_EQ(TIFFQueryField(h, TAG_DataType, &dataType), 1);
        EXPECT_EQ(dataType, c.dataType);
    }

    // Arrays: three colour maps and transfer tables of 2^BitsPerSample
    // entries (one transfer table for one sample), SubIFD offsets, extra
    // samples, ink names.
    ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 2), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, 3), 1);
    const uint16_t r[4] = {1, 2, 3, 4}, g[4] = {5, 6, 7, 8}, b[4] = {9, 10, 11, 65535};
    EXPECT_EQ(TIFFSetField(h, TAG_ColorMap, r, g, b), 1);
    uint16_t *m0 = nullptr, *m1 = nullptr, *m2 = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_ColorMap, &m0, &m1, &m2), 1);
    EXPECT_EQ(std::vector<uint16_t>(m0, m0 + 4), std::vector<uint16_t>(r, r + 4));
    EXPECT_EQ(std::vector<uint16_t>(m1, m1 + 4), std::vector<uint16_t>(g, g + 4));
    EXPECT_EQ(std::vector<uint16_t>(m2, m2 + 4), std::vector<uint16_t>(b, b + 4));
    EXPECT_EQ(TIFFSetField(h, TAG_TransferFunction, b, r, g), 1);
    m0 = m1 = m2 = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_TransferFunction, &m0, &m1, &m2), 1);
    ASSERT_TRUE(m0 && m1 && m2);
    EXPECT_EQ(std::vector<uint16_t>(m0, m0 + 4), std::vector<uint16_t>(b, b + 4));
    EXPECT_EQ(std::vector<uint16_t>(m1, m1 + 4), std::vector<uint16_t>(r, r + 4));
    EXPECT_EQ(std::vector<uint16_t>(m2, m2 + 4), std::vector<uint16_t>(g, g + 4));
    const uint64_t subIfds[3] = {0x100000000ull, 8, 0xFFFFFFFFFFull};
    EXPECT_EQ(TIFFSetField(h, TAG_SubIFD, 3, subIfds), 1);
    uint16_t n = 0;
    uint64_t* offsets = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_SubIFD, &n, &offsets), 1);
    EXPECT_EQ(std::vector<uint64_t>(offsets, offsets + n), std::vector<uint64_t>(subIfds, subIfds + 3));
    const uint16_t kinds[2] = {2, 0};
    EXPECT_EQ(TIFFSetField(h, TAG_ExtraSamples, 2, kinds), 1);
    uint16_t* gotKinds = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_ExtraSamples, &n, &gotKinds), 1);
    EXPECT_EQ(std::vector<uint16_t>(gotKinds, gotKinds + n), std::vector<uint16_t>(kinds, kinds + 2));
    uint16_t matte = 9;
    EXPECT_EQ(TIFFSetField(h, TAG_Matteing, 0), 1);
    EXPECT_EQ(TIFFQueryField(h, TAG_Matteing, &matte), 1);
    EXPECT_EQ(matte, 0);
    EXPECT_EQ(TIFFQueryField(h, TAG_ExtraSamples, &n, &gotKinds), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(TIFFSetField(h, TAG_Matteing, 5), 1);
    EXPECT_EQ(TIFFQueryField(h, TAG_Matteing, &matte), 1);
    EXPECT_EQ(matte, 1);
    ASSERT_EQ(TIFFQueryField(h, TAG_ExtraSamples, &n, &gotKinds), 1);
    EXPECT_EQ(std::vector<uint16_t>(gotKinds, gotKinds + n), std::vector<uint16_t>{1});
    // One sample and no extra: one transfer table.
    ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, 1), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_Matteing, 0), 1);
    EXPECT_EQ(TIFFSetField(h, TAG_TransferFunction, g), 1);
    m0 = m1 = m2 = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_TransferFunction, &m0, &m1, &m2), 1);
    ASSERT_NE(m0, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(m0, m0 + 4), std::vector<uint16_t>(g, g + 4));
    EXPECT_EQ(m1, nullptr);
    ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, 2), 1);
    const char inks[] = "cyan\0ink\0rest";
    EXPECT_EQ(TIFFSetField(h, TAG_InkNames, uint32_t(sizeof(inks)), inks), 1);
    const char* gotInks = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_InkNames, &gotInks), 1);
    EXPECT_EQ(std::string(gotInks, 9), std::string("cyan\0ink\0", 9));
    EXPECT_TRUE(log.errors.empty()) << log.all();

    // Refused values, each after a good one that must stay.
    const struct {
        uint32_t tag;
        int good, bad;
        const char* name;
    } refusals[] = {{TAG_FillOrder, 1, 3, "FillOrder"},
                    {TAG_FillOrder, 2, 0, "FillOrder"},
                    {TAG_SamplesPerPixel, 3, 0, "SamplesPerPixel"},
                    {TAG_PlanarConfiguration, 1, 3, "PlanarConfiguration"},
                    {TAG_PlanarConfiguration, 2, 0, "PlanarConfiguration"},
                    {TAG_ResolutionUnit, 1, 4, "ResolutionUnit"},
                    {TAG_ResolutionUnit, 3, 0, "ResolutionUnit"},
                    {TAG_SampleFormat, 1, 7, "SampleFormat"},
                    {TAG_SampleFormat, 6, 0, "SampleFormat"}};
    for (const auto& c : refusals) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bad));
        ASSERT_EQ(TIFFSetField(h, c.tag, c.good), 1);
        log.errors.clear();
        EXPECT_EQ(TIFFSetField(h, c.tag, c.bad), 0);
        EXPECT_EQ(log.errors, std::vector<std::string>{"_TIFFVSetField: mem.tif: Bad value " + std::to_string(c.bad) +
                                                       " for \"" + c.name + "\""});
        uint16_t out = 0;
        EXPECT_EQ(TIFFQueryField(h, c.tag, &out), 1);
        EXPECT_EQ(out, c.good);
    }
    const struct {
        uint32_t tag;
        uint32_t good, bad;
        const char* name;
    } refusals32[] = {{TAG_RowsPerStrip, 7, 0, "RowsPerStrip"}, {TAG_TileDepth, 4, 0, "TileDepth"}};
    for (const auto& c : refusals32) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(TIFFSetField(h, c.tag, c.good), 1);
        log.errors.clear();
        EXPECT_EQ(TIFFSetField(h, c.tag, c.bad), 0);
        EXPECT_EQ(log.errors, std::vector<std::string>{"_TIFFVSetField: mem.tif: Bad value 0 for \"" +
                                                       std::string(c.name) + "\""});
        uint32_t out = 0;
        EXPECT_EQ(TIFFQueryField(h, c.tag, &out), 1);
        EXPECT_EQ(out, c.good);
    }
    // DataType 4 and extra samples beyond the samples or of kind 3.
    ASSERT_EQ(TIFFSetField(h, TAG_SampleFormat, 2), 1);
    log.errors.clear();
    EXPECT_EQ(TIFFSetField(h, TAG_DataType, 4), 0);
    ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, 3), 1);
    const uint16_t badKind[1] = {3}, four[4] = {0, 0, 0, 0};
    EXPECT_EQ(TIFFSetField(h, TAG_ExtraSamples, 1, badKind), 0);
    EXPECT_EQ(TIFFSetField(h, TAG_ExtraSamples, 4, four), 0);
    EXPECT_EQ(log.errors, (std::vector<std::string>{"_TIFFVSetField: mem.tif: Bad value 4 for \"DataType\"",
                                                     "_TIFFVSetField: mem.tif: Bad value 1 for \"ExtraSamples\"",
                                                     "_TIFFVSetField: mem.tif: Bad value 4 for \"ExtraSamples\""}));
    uint16_t format = 0;
    EXPECT_EQ(TIFFQueryField(h, TAG_SampleFormat, &format), 1);
    EXPECT_EQ(format, 2);
    EXPECT_EQ(TIFFQueryField(h, TAG_ExtraSamples, &n, &gotKinds), 1);
    EXPECT_EQ(n, 0);
    TIFFCloseFile(h);
}

// Custom tags of one value take it from the argument list in their type's
// width and give it back the same way; counted tags take and give a pointer
// with the count; a definition whose type has no stored size refuses every
// value with its message and leaves the tag absent.
TEST_F(TiffTags, CustomValuesInTheirOwnTypes) {
    static const TIFFTagDef mine[] = {
        {65000, 1, 1, TYPE_BYTE, FIELD_CUSTOM, 1, 0, "MineByte"},
        {65001, 1, 1, TYPE_SSHORT, FIELD_CUSTOM, 1, 0, "MineSShort"},
        {65002, 1, 1, TYPE_LONG, FIELD_CUSTOM, 1, 0, "MineLong"},
        {65003, 1, 1, TYPE_FLOAT, FIELD_CUSTOM, 1, 0, "MineFloat"},
        {65004, 1, 1, TYPE_RATIONAL, FIELD_CUSTOM, 1, 0, "MineRational"},
        {65005, 1, 1, TYPE_DOUBLE, FIELD_CUSTOM, 1, 0, "MineDouble"},
        {65006, 1, 1, TYPE_IFD8, FIELD_CUSTOM, 1, 0, "MineIfd8"},
        {65007, -3, -3, TYPE_SHORT, FIELD_CUSTOM, 1, 1, "MineCounted"},
        {65008, 1, 1, TYPE_NOTYPE, FIELD_CUSTOM, 1, 0, "MineNoType"},
    };
    ASSERT_EQ(TIFFMergeFieldInfo(h, mine, int(sizeof(mine) / sizeof(mine[0]))), 1);
    // Refused before any custom tag is present: none is marked present.
    EXPECT_EQ(TIFFSetField(h, 65008, 5), 0);
    EXPECT_EQ(log.errors, std::vector<std::string>{"_TIFFVSetField: mem.tif: Bad field type 0 for \"MineNoType\""});
    uint32_t none = 0;
    EXPECT_EQ(TIFFQueryField(h, 65008, &none), 0);
    log.errors.clear();
    EXPECT_EQ(TIFFSetField(h, 65000, 0x1F7), 1); // the low byte
    EXPECT_EQ(TIFFSetField(h, 65001, -300), 1);
    EXPECT_EQ(TIFFSetField(h, 65002, uint32_t(4000000000u)), 1);
    EXPECT_EQ(TIFFSetField(h, 65003, 2.5), 1);
    EXPECT_EQ(TIFFSetField(h, 65004, 0.75), 1);
    EXPECT_EQ(TIFFSetField(h, 65005, -1e10), 1);
    EXPECT_EQ(TIFFSetField(h, 65006, uint64_t(0x123456789ull)), 1);
    const uint16_t counted[3] = {9, 8, 65535};
    EXPECT_EQ(TIFFSetField(h, 65007, uint32_t(3), counted), 1);
    uint8_t b = 0;
    int16_t s = 0;
    uint32_t l = 0;
    float fl = 0, ra = 0;
    double d = 0;
    uint64_t ifd = 0;
    EXPECT_EQ(TIFFQueryField(h, 65000, &b), 1);
    EXPECT_EQ(b, 0xF7);
    EXPECT_EQ(TIFFQueryField(h, 65001, &s), 1);
    EXPECT_EQ(s, -300);
    EXPECT_EQ(TIFFQueryField(h, 65002, &l), 1);
    EXPECT_EQ(l, 4000000000u);
    EXPECT_EQ(TIFFQueryField(h, 65003, &fl), 1);
    EXPECT_EQ(fl, 2.5f);
    EXPECT_EQ(TIFFQueryField(h, 65004, &ra), 1);
    EXPECT_EQ(ra, 0.75f);
    EXPECT_EQ(TIFFQueryField(h, 65005, &d), 1);
    EXPECT_EQ(d, -1e10);
    EXPECT_EQ(TIFFQueryField(h, 65006, &ifd), 1);
    EXPECT_EQ(ifd, 0x123456789ull);
    uint32_t n = 0;
    uint16_t* values = nullptr;
    ASSERT_EQ(TIFFQueryField(h, 65007, &n, &values), 1);
    EXPECT_EQ(std::vector<uint16_t>(values, values + n), std::vector<uint16_t>(counted, counted + 3));
    EXPECT_TRUE(log.errors.empty()) << log.all();
    TIFFCloseFile(h);
}

// Tile indices of pixels in three dimensions and planes, the validation of
// coordinates with exactly its messages, the other scanline forms and the
// stored size of a strip that must lie in the file, all worked by hand.
TEST_F(TiffGeometry, TileIndicesValidationScanlineFormsAndStoredSizes) {
    TIFFDirRecord& d = h->dir;
    // 100 x 50 x 4 in tiles of 32 x 16 x 2: 4 x 4 x 2 tiles per plane.
    d.imageWidth = 100;
    d.imageLength = 50;
    d.imageDepth = 4;
    d.tileWidth = 32;
    d.tileLength = 16;
    d.tileDepth = 2;
    d.samplesPerPixel = 3;
    d.planarConfig = PLANAR_SEPARATE;
    EXPECT_EQ(TIFFNumberOfTiles(h), 96u);
    EXPECT_EQ(TIFFTileOfPixel(h, 70, 40, 3, 2), 4u * (2 + 4 * (1 + 2 * 2)) + 2);
    EXPECT_EQ(TIFFTileOfPixel(h, 99, 49, 0, 1), 4u * (3 + 4 * (0 + 2 * 1)) + 3);
    d.planarConfig = PLANAR_CONTIG;
    EXPECT_EQ(TIFFNumberOfTiles(h), 32u);
    EXPECT_EQ(TIFFTileOfPixel(h, 70, 40, 3, 2), 4u * (2 + 4 * 1) + 2);
    // 0xFFFFFFFF tile sizes stand for the image's; depth 1 ignores z.
    d.tileWidth = d.tileLength = d.tileDepth = 0xFFFFFFFFu;
    EXPECT_EQ(TIFFNumberOfTiles(h), 1u);
    d.tileWidth = 32;
    d.tileDepth = 2;
    d.imageDepth = 1;
    EXPECT_EQ(TIFFTileOfPixel(h, 70, 40, 3, 0), 2u);
    EXPECT_TRUE(log.errors.empty()) << log.all();

    d.imageDepth = 4;
    d.planarConfig = PLANAR_SEPARATE;
    const struct {
        uint32_t x, y, z;
        uint16_t sample;
        const char* error; // none: valid
    } coordinates[] = {{99, 49, 3, 2, nullptr},
                       {100, 0, 0, 0, "mem.tif: 100: Col out of range, max 99"},
                       {0, 50, 0, 0, "mem.tif: 50: Row out of range, max 49"},
                       {0, 0, 4, 0, "mem.tif: 4: Depth out of range, max 3"},
                       {0, 0, 0, 3, "mem.tif: 3: Sample out of range, max 2"},
                       {100, 50, 4, 3, "mem.tif: 100: Col out of range, max 99"}};
    for (const auto& c : coordinates) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z) + " sample " +
                     std::to_string(c.sample));
        log.errors.clear();
        EXPECT_EQ(TIFFValidateTile(h, c.x, c.y, c.z, c.sample), c.error ? 0 : 1);
        EXPECT_EQ(log.errors, c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }
    d.planarConfig = PLANAR_CONTIG;
    EXPECT_EQ(TIFFValidateTile(h, 0, 0, 0, 7), 1); // samples are not planes here

    // Raster scanlines: 101 samples of 12 bits, 3 to a pixel.
    d.imageWidth = 101;
    d.bitsPerSample = 12;
    EXPECT_EQ(TIFFRasterScanlineSize(h), (101u * 12 * 3 + 7) / 8);
    d.planarConfig = PLANAR_SEPARATE;
    EXPECT_EQ(TIFFRasterScanlineSize(h), (101u * 12 + 7) / 8 * 3);
    // Packed YCbCr per block row: 51 blocks of 2 x 2 luminance and 2 chroma.
    d.planarConfig = PLANAR_CONTIG;
    d.photometric = PHOTOMETRIC_YCBCR;
    d.bitsPerSample = 8;
    d.ycbcrSubsampling[0] = d.ycbcrSubsampling[1] = 2;
    EXPECT_EQ(TIFFPackedScanlineSize(h), 51u * 6 / 2);
    d.ycbcrSubsampling[1] = 0;
    log.errors.clear();
    EXPECT_EQ(TIFFPackedScanlineSize(h), 0u);
    EXPECT_EQ(log.errors, std::vector<std::string>{"mem.tif: Invalid YCbCr subsampling"});
    d.photometric = PHOTOMETRIC_RGB;
    d.samplesPerPixel = 3;
    EXPECT_EQ(TIFFPackedScanlineSize(h), 303u);
    // Rows a strip is given: a request above 0 as it is, else 8 KiB of
    // scanlines and at least one.
    EXPECT_EQ(TIFFSuggestStripRows(h, 5), 5u);
    EXPECT_EQ(TIFFSuggestStripRows(h, 0), 8192u / 303);
    d.imageWidth = 10000;
    EXPECT_EQ(TIFFSuggestStripRows(h, 0), 1u);

    // Stored sizes must lie inside the file.
    MemFile f;
    ASSERT_NO_FATAL_FAILURE(reopenOnSmallImage(f));
    EXPECT_EQ(TIFFStoredSizeInFile(h, 0), 8);
    EXPECT_EQ(TIFFStoredSizeInFile(h, 1), -1); // no such strip: no message
    EXPECT_TRUE(log.errors.empty()) << log.all();
    h->dir.stripByteCount[0] = f.data.size() - 7; // one byte past the end
    EXPECT_EQ(TIFFStoredSizeInFile(h, 0), -1);
    h->dir.stripByteCount[0] = 0;
    EXPECT_EQ(TIFFStoredSizeInFile(h, 0), -1);
    EXPECT_EQ(log.errors, (std::vector<std::string>{
                              "mem.tif: " + std::to_string(f.data.size() - 7) +
                                  " bytes at offset 8 of strip or tile 0 lie beyond the end of the file",
                              "mem.tif: Strip or tile 0 has a byte count of 0"}));
    TIFFCloseFile(h);
}

// Strip and tile sizes worked by hand from the layout rules: a row of
// samples rounded up to whole bytes, per plane when the planes are
// separate; packed YCbCr in blocks of hs x vs luminance samples and two
// chroma samples, the width and the rows rounded up to whole blocks; a tile
// as many times its rows as it is deep; a strip of more rows than the image
// holds the image's rows. A zero tile dimension gives no size, and a strip
// without a byte count is refused with its message.
TEST_F(TiffGeometry, StripAndTileSizesWorkedByHand) {
    TIFFDirRecord& d = h->dir;
    d.imageWidth = 101;
    d.imageLength = 30;
    d.bitsPerSample = 12;
    d.samplesPerPixel = 3;
    d.planarConfig = PLANAR_CONTIG;
    d.photometric = PHOTOMETRIC_RGB;
    // 101 pixels of three 12-bit samples: 3636 bits, 455 bytes.
    EXPECT_EQ(TIFFScanlineSize(h), 455u);
    EXPECT_EQ(TIFFPlainScanlineSize(h), 455u);
    EXPECT_EQ(TIFFVStripSize(h, 7), 7u * 455);
    EXPECT_EQ(TIFFVStripSize(h, 0xFFFFFFFFu), 30u * 455);
    d.rowsPerStrip = 8;
    EXPECT_EQ(TIFFWholeStripSize(h), 8u * 455);
    d.rowsPerStrip = 31;
    EXPECT_EQ(TIFFWholeStripSize(h), 30u * 455);
    // One plane: 1212 bits, 152 bytes.
    d.planarConfig = PLANAR_SEPARATE;
    EXPECT_EQ(TIFFScanlineSize(h), 152u);
    EXPECT_EQ(TIFFPlainScanlineSize(h), 152u);
    EXPECT_EQ(TIFFWholeStripSize(h), 30u * 152);
    d.rowsPerStrip = 8;
    EXPECT_EQ(TIFFNumberOfStrips(h), 4u * 3);

    // Tiles of 21 x 16 x 3: a row of one plane is 252 bits, 32 bytes; of
    // all three samples 756 bits, 95 bytes.
    d.tileWidth = 21;
    d.tileLength = 16;
    d.tileDepth = 3;
    EXPECT_EQ(TIFFTileRowSize(h), 32u);
    EXPECT_EQ(TIFFVTileSize(h, 5), 5u * 32 * 3);
    EXPECT_EQ(TIFFWholeTileSize(h), 16u * 32 * 3);
    d.planarConfig = PLANAR_CONTIG;
    EXPECT_EQ(TIFFTileRowSize(h), 95u);
    EXPECT_EQ(TIFFVTileSize(h, 5), 5u * 95 * 3);
    EXPECT_EQ(TIFFWholeTileSize(h), 16u * 95 * 3);
    for (uint32_t* dimension : {&d.tileWidth, &d.tileLength, &d.tileDepth}) {
        const uint32_t kept = *dimension;
        *dimension = 0;
        EXPECT_EQ(TIFFVTileSize(h, 5), 0u);
        EXPECT_EQ(TIFFWholeTileSize(h), 0u);
        *dimension = kept;
    }
    d.tileLength = 0;
    EXPECT_EQ(TIFFTileRowSize(h), 0u);
    d.tileLength = 16;
    d.tileWidth = 0;
    EXPECT_EQ(TIFFTileRowSize(h), 0u);
    EXPECT_TRUE(log.errors.empty()) << log.all();

    // Packed YCbCr of 8-bit samples in blocks of 4 x 2. Strips: 101 pixels
    // make 26 blocks, 15 rows make 8 block rows, each block 10 bytes. A
    // scanline is the 104 luminance bytes and two chroma bytes per 4.
    d.photometric = PHOTOMETRIC_YCBCR;
    d.bitsPerSample = 8;
    d.tileDepth = 1;
    ASSERT_EQ(TIFFSetField(h, TAG_YCbCrSubsampling, 4, 2), 1);
    EXPECT_EQ(TIFFScanlineSize(h), 104u + 2 * 26);
    EXPECT_EQ(TIFFVStripSize(h, 15), 26u * 8 * 10);
    EXPECT_EQ(TIFFVStripSize(h, 16), 26u * 8 * 10);
    // Tiles 18 wide: 5 blocks across, 5 rows make 3 block rows; 3 deep.
    d.tileWidth = 18;
    EXPECT_EQ(TIFFVTileSize(h, 5), 5u * 3 * 10);
    d.tileDepth = 3;
    EXPECT_EQ(TIFFVTileSize(h, 5), 5u * 3 * 10 * 3);
    EXPECT_EQ(TIFFWholeTileSize(h), 5u * 8 * 10 * 3);
    // Once upsampled, the samples are plain rows: 18 x 3 bytes a tile row.
    h->flags |= FLAG_UPSAMPLED;
    EXPECT_EQ(TIFFVTileSize(h, 5), 5u * 54 * 3);
    EXPECT_EQ(TIFFVStripSize(h, 15), 15u * 303);
    h->flags &= ~FLAG_UPSAMPLED;
    EXPECT_TRUE(log.errors.empty()) << log.all();
    // Subsampling of 0 gives no size and says why.
    ASSERT_EQ(TIFFSetField(h, TAG_YCbCrSubsampling, 4, 0), 1);
    EXPECT_EQ(TIFFVTileSize(h, 5), 0u);
    EXPECT_EQ(TIFFVStripSize(h, 15), 0u);
    ASSERT_EQ(TIFFSetField(h, TAG_YCbCrSubsampling, 0, 2), 1);
    EXPECT_EQ(TIFFScanlineSize(h), 0u);
    EXPECT_EQ(log.errors, std::vector<std::string>(3, "mem.tif: Invalid YCbCr subsampling"));
    // Suggested tile sides round up to 16; none (0 or negative as a signed
    // number) gives 256.
    const uint32_t sides[][2] = {{1, 16}, {16, 16}, {17, 32}, {0x80000000u, 256}, {0xFFFFFFFFu, 256}};
    for (const auto& side : sides) {
        uint32_t w = side[0], l = side[0];
        TIFFSuggestTileSize(h, &w, &l);
        EXPECT_EQ(w, side[1]) << side[0];
        EXPECT_EQ(l, side[1]) << side[0];
    }

    MemFile f;
    ASSERT_NO_FATAL_FAILURE(reopenOnSmallImage(f));
    EXPECT_EQ(TIFFStoredStripSize(h, 0), 8);
    EXPECT_EQ(TIFFStoredStripSize(h, 1), -1);
    h->dir.stripByteCount[0] = uint64_t(INT64_MAX) + 1;
    EXPECT_EQ(TIFFStoredStripSize(h, 0), -1);
    h->dir.stripByteCount[0] = uint64_t(INT64_MAX);
    EXPECT_EQ(TIFFStoredStripSize(h, 0), INT64_MAX);
    EXPECT_EQ(log.errors, (std::vector<std::string>{"mem.tif: 0: Invalid strip byte count, strip 1",
                                                     "mem.tif: 9223372036854775808: Invalid strip byte count, strip 0"}));
    TIFFCloseFile(h);
}

// Lookups by name as by tag: any type gives the definition of the highest
// type, a type gives its own; an unknown name or tag gives none with exactly
// its message. Checked allocations refuse a zero count or size and a product
// beyond 32 bits with the allocator's message.
TEST_F(TiffTags, LookupsByNameAndCheckedAllocations) {
    const TIFFTagDef* def = TIFFFieldWithName(h, "StripOffsets");
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->tag, uint32_t(TAG_StripOffsets));
    EXPECT_EQ(def->type, uint32_t(TYPE_LONG8));
    def = findTagDefByName(h, "StripOffsets", TYPE_LONG);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->type, uint32_t(TYPE_LONG));
    EXPECT_EQ(findTagDefByName(h, "StripOffsets", TYPE_ASCII), nullptr);
    def = TIFFFieldWithTag(h, TAG_SubIFD);
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->name, "SubIFD");
    EXPECT_TRUE(log.errors.empty()) << log.all();
    EXPECT_EQ(TIFFFieldWithName(h, "Nope"), nullptr);
    EXPECT_EQ(TIFFFieldWithTag(h, 60000), nullptr);
    EXPECT_EQ(TIFFCheckedMalloc(h, 0, 4, "for none"), nullptr);
    EXPECT_EQ(TIFFCheckedMalloc(h, 4, 0, "for nothing"), nullptr);
    EXPECT_EQ(TIFFCheckedMalloc(h, 0x10000, 0x10000, "for too much"), nullptr);
    void* fine = TIFFCheckedMalloc(h, 16, 16, "for enough");
    EXPECT_NE(fine, nullptr);
    memFree(fine);
    EXPECT_EQ(log.errors, (std::vector<std::string>{"TIFFFieldWithName: Internal error, unknown tag Nope",
                                                     "TIFFFieldWithTag: Internal error, unknown tag 0xea60",
                                                     "mem.tif: No space for none", "mem.tif: No space for nothing",
                                                     "mem.tif: No space for too much"}));
    TIFFCloseFile(h);
}

// Type widths in the file and in memory (rationals are held as floats), the
// type of per-sample values for each sample format and size, and the
// handle's table of definitions: a merge adds only definitions whose tag and
// type it lacks, keeps the table sorted, and a lookup of one type never
// answers with the definition of another that an earlier lookup kept.
TEST_F(TiffTags, TypeWidthsSampleTypesAndMergedDefinitions) {
    const int widths[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8, 0};
    for (uint32_t type = 0; type < 20; ++type) {
        EXPECT_EQ(TIFFTypeWidth(type), widths[type]) << type;
        const int held = type == TYPE_NOTYPE ? 0 : type == TYPE_RATIONAL || type == TYPE_SRATIONAL ? 4 : widths[type];
        EXPECT_EQ(typeStorageSize(type), held) << type;
    }
    const struct {
        uint16_t bits, format;
        uint32_t type;
    } samples[] = {{1, 1, TYPE_BYTE},    {8, 1, TYPE_BYTE},     {9, 1, TYPE_SHORT},    {16, 1, TYPE_SHORT},
                   {17, 1, TYPE_LONG},   {32, 1, TYPE_LONG},    {8, 2, TYPE_SBYTE},    {12, 2, TYPE_SSHORT},
                   {16, 2, TYPE_SSHORT}, {24, 2, TYPE_SLONG},   {32, 3, TYPE_FLOAT},   {64, 3, TYPE_DOUBLE},
                   {16, 3, TYPE_DOUBLE}, {8, 4, TYPE_UNDEFINED}, {32, 5, TYPE_UNDEFINED}};
    for (const auto& c : samples) {
        h->dir.bitsPerSample = c.bits;
        h->dir.sampleFormat = c.format;
        EXPECT_EQ(sampleValueType(h), c.type) << c.bits << " bits, format " << c.format;
    }

    const size_t before = h->tagDefCount;
    const TIFFTagDef* stripOffsetsShort = findTagDef(h, TAG_StripOffsets, TYPE_SHORT);
    ASSERT_NE(stripOffsetsShort, nullptr);
    static const TIFFTagDef more[] = {
        {TAG_StripOffsets, -1, -1, TYPE_SHORT, 25, 0, 0, "StripOffsets"}, // present already
        {64000, 1, 1, TYPE_LONG, FIELD_CUSTOM, 1, 0, "MineA"},
        {64000, 1, 1, TYPE_SHORT, FIELD_CUSTOM, 1, 0, "MineA"},
        {64000, 1, 1, TYPE_LONG, FIELD_CUSTOM, 1, 0, "MineA again"}, // twice in the same merge
        {100, 1, 1, TYPE_BYTE, FIELD_CUSTOM, 1, 0, "MineB"},
    };
    EXPECT_EQ(_TIFFMergeFieldInfo(h, more, 5), 5);
    EXPECT_EQ(h->tagDefCount, before + 3);
    for (size_t i = 1; i < h->tagDefCount; ++i) {
        const TIFFTagDef* a = h->tagDefs[i - 1];
        const TIFFTagDef* b = h->tagDefs[i];
        ASSERT_TRUE(a->tag < b->tag || (a->tag == b->tag && a->type > b->type)) << a->name << " " << b->name;
    }
    EXPECT_EQ(findTagDef(h, TAG_StripOffsets, TYPE_SHORT), stripOffsetsShort);
    EXPECT_EQ(findTagDef(h, 64000, TYPE_LONG), &more[1]);
    EXPECT_EQ(findTagDef(h, 64000, TYPE_SHORT), &more[2]);
    EXPECT_EQ(findTagDef(h, 100, TYPE_BYTE), &more[4]);
    // The definition an untyped lookup keeps answers only its own type.
    EXPECT_EQ(findTagDef(h, 64000, TYPE_ANY), &more[1]);
    EXPECT_EQ(findTagDef(h, 64000, TYPE_SHORT), &more[2]);
    EXPECT_EQ(findTagDef(h, 64000, TYPE_ASCII), nullptr);
    EXPECT_EQ(findTagDef(h, 64001, TYPE_ANY), nullptr);
    EXPECT_EQ(findTagDef(h, 101, TYPE_BYTE), nullptr);
    EXPECT_EQ(findTagDefByName(h, "MineA", TYPE_SHORT), &more[2]);
    EXPECT_EQ(findTagDefByName(h, "MineA", TYPE_ANY), &more[1]);
    EXPECT_EQ(findTagDefByName(h, "MineA", TYPE_SHORT), &more[2]);
    EXPECT_EQ(findTagDefByName(h, "MineB", TYPE_SHORT), nullptr);
    // Nothing to merge is a failure, reported by the public entry.
    EXPECT_EQ(_TIFFMergeFieldInfo(h, more, 0), 0);
    EXPECT_EQ(TIFFMergeFieldInfo(h, more, 0), 0);
    EXPECT_EQ(TIFFMergeFieldInfo(h, more, -1), 0);
    EXPECT_EQ(TIFFMergeFieldInfo(h, more, 1), 1);
    EXPECT_EQ(h->tagDefCount, before + 3);
    EXPECT_EQ(log.errors, (std::vector<std::string>{"TIFFMergeFieldInfo: Merging block of 0 fields failed",
                                                     "TIFFMergeFieldInfo: Merging block of -1 fields failed"}));

    // An unknown tag and type get a definition of their own, made once.
    const TIFFTagDef* anon = findOrAddTagDef(h, 64100, TYPE_SSHORT);
    ASSERT_NE(anon, nullptr);
    EXPECT_EQ(anon->tag, 64100u);
    EXPECT_EQ(anon->type, uint32_t(TYPE_SSHORT));
    EXPECT_EQ(anon->readCount, VARIABLE_COUNT);
    EXPECT_EQ(anon->writeCount, VARIABLE_COUNT);
    EXPECT_EQ(anon->fieldBit, uint32_t(FIELD_CUSTOM));
    EXPECT_EQ(anon->okToChange, 1);
    EXPECT_EQ(anon->passCount, 1);
    EXPECT_STREQ(anon->name, "Tag 64100");
    EXPECT_TRUE(isAnonymousTagDef(anon));
    EXPECT_FALSE(isAnonymousTagDef(&more[1]));
    EXPECT_EQ(findOrAddTagDef(h, 64100, TYPE_SSHORT), anon);
    EXPECT_EQ(findOrAddTagDef(h, 64000, TYPE_SHORT), &more[2]);
    EXPECT_EQ(h->tagDefCount, before + 4);
    TIFFCloseFile(h);
}

// The mode letters against what the handle then says of itself: the file's
// own mark decides the byte order of an existing file whatever the letter
// 'b' says, 'b' makes a new file big-endian, the fill order is the last of
// B, L and H, only a read-only handle maps, and the header a new file gets
// is the one its letters ask for.
TEST(TiffOpen, ModeLettersAndWhatTheHandleReports) {
    const struct {
        const char* name;
        const char* mode;
        bool existing, big, bigEndian; // the file opened, when existing
        int openMode;
        bool swapped, msb2lsb, mapped;
        Bytes header; // the first 16 bytes of a new file
    } cases[] = {
        {"read, little-endian", "r", true, false, false, OPEN_RDONLY, false, true, true, {}},
        {"read with b, little-endian", "rb", true, false, false, OPEN_RDONLY, false, true, true, {}},
        {"read, big-endian BigTIFF", "r", true, true, true, OPEN_RDONLY, true, true, true, {}},
        {"read unmapped, L", "rmL", true, false, true, OPEN_RDONLY, true, false, false, {}},
        {"read, H", "rH", true, false, false, OPEN_RDONLY, false, false, true, {}},
        {"read, L then B", "rLB", true, false, false, OPEN_RDONLY, false, true, true, {}},
        {"update, big-endian", "r+", true, false, true, OPEN_RDWR, true, true, false, {}},
        {"update with M", "r+M", true, false, false, OPEN_RDWR, false, true, false, {}},
        {"append", "a", true, false, false, OPEN_RDWR, false, true, false, {}},
        {"append with b, little-endian", "ab", true, false, false, OPEN_RDWR, false, true, false, {}},
        {"append, big-endian", "a", true, true, true, OPEN_RDWR, true, true, false, {}},
        {"new, classic", "w", false, false, false, OPEN_RDWR, false, true, false,
         {0x49, 0x49, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"new, classic big-endian", "wb", false, false, true, OPEN_RDWR, true, true, false,
         {0x4D, 0x4D, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"new, BigTIFF", "w8", false, true, false, OPEN_RDWR, false, true, false,
         {0x49, 0x49, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"new, BigTIFF big-endian, L", "wL8b", false, true, true, OPEN_RDWR, true, false, false,
         {0x4D, 0x4D, 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.mode + "\"");
        MemFile f;
        f.allowMap = true;
        if (c.existing) f.data = smallImage(c.big, c.bigEndian);
        const Bytes before = f.data;
        MessageLog log;
        TIFFHandle* h = openMem(f, c.mode);
        ASSERT_NE(h, nullptr) << log.all();
        EXPECT_EQ(TIFFOpenMode(h), c.openMode);
        EXPECT_EQ(TIFFIsByteSwapped(h), c.swapped ? 1 : 0);
        EXPECT_EQ(TIFFIsBigEndian(h), c.bigEndian ? 1 : 0);
        EXPECT_EQ(TIFFUsesBigTIFF(h), c.big ? 1 : 0);
        EXPECT_EQ(TIFFIsMSB2LSB(h), c.msb2lsb ? 1 : 0);
        EXPECT_EQ(f.mapCount, c.mapped ? 1 : 0);
        EXPECT_EQ(TIFFIsUpSampled(h), 0);
        EXPECT_EQ(TIFFHasTiles(h), 0);
        // A read directory is directory 0; a new file has none yet.
        EXPECT_EQ(TIFFCurrentDirectory(h), c.existing && c.mode[0] == 'r' ? 0 : 0xFFFF);
        EXPECT_EQ(TIFFCurrentRow(h), 0xFFFFFFFFu);
        EXPECT_EQ(TIFFCurrentStrip(h), 0xFFFFFFFFu);
        if (!c.existing) {
            EXPECT_EQ(f.data, c.header);
        }
        if (c.existing && c.mode[0] == 'r') {
            // A fill order other than the file's reverses the bits of each byte.
            uint8_t strip[8] = {};
            EXPECT_EQ(TIFFReadDecodedStrip(h, 0, strip, -1), 8);
            EXPECT_EQ(Bytes(strip, strip + 8), c.msb2lsb ? (Bytes{1, 2, 3, 4, 5, 6, 7, 8})
                                                         : (Bytes{0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60, 0xE0, 0x10}));
            EXPECT_EQ(TIFFCurrentStrip(h), 0u);
        }
        EXPECT_TRUE(log.errors.empty()) << log.all();
        TIFFCloseFile(h);
        EXPECT_EQ(f.unmapCount, c.mapped ? 1 : 0);
        if (c.existing) {
            EXPECT_EQ(f.data, before);
        }
    }
}

// The handle's settable properties hand back the value they replace, and
// its procedures are the client's: they read and size the client's file.
TEST(TiffOpen, SettersGiveThePreviousValueAndProceduresAreTheClients) {
    MemFile f;
    f.data = smallImage(false, false);
    TIFFHandle* h = openMem(f, "r", "first.tif");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(TIFFFileName(h), "first.tif");
    EXPECT_STREQ(TIFFSetFileName(h, "second.tif"), "first.tif");
    EXPECT_STREQ(TIFFFileName(h), "second.tif");
    EXPECT_EQ(TIFFFileDescriptor(h), 0);
    EXPECT_EQ(TIFFSetFileDescriptor(h, 17), 0);
    EXPECT_EQ(TIFFSetFileDescriptor(h, 5), 17);
    EXPECT_EQ(TIFFFileDescriptor(h), 5);
    MemFile other;
    EXPECT_EQ(TIFFClientData(h), &f);
    EXPECT_EQ(TIFFSetClientData(h, &other), &f);
    EXPECT_EQ(TIFFClientData(h), &other);
    EXPECT_EQ(TIFFSetClientData(h, &f), &other);
    EXPECT_EQ(TIFFSetOpenMode(h, OPEN_RDWR), OPEN_RDONLY);
    EXPECT_EQ(TIFFSetOpenMode(h, OPEN_RDONLY), OPEN_RDWR);
    EXPECT_EQ(TIFFOpenMode(h), OPEN_RDONLY);

    void* client = TIFFClientData(h);
    EXPECT_EQ(TIFFGetSizeProc(h)(client), f.data.size());
    EXPECT_EQ(TIFFGetSeekProc(h)(client, 2, 0), 2u);
    uint8_t two[2] = {};
    EXPECT_EQ(TIFFGetReadProc(h)(client, two, 2), 2);
    EXPECT_EQ(Bytes(two, two + 2), (Bytes{42, 0}));
    EXPECT_EQ(TIFFGetWriteProc(h)(client, two, 0), 0);
    void* base = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(TIFFGetMapFileProc(h)(client, &base, &size), 0); // the file refuses mappings
    EXPECT_EQ(f.closeCount, 0);
    EXPECT_EQ(TIFFGetCloseProc(h)(client), 0);
    EXPECT_EQ(f.closeCount, 1);
    TIFFCloseFile(h);
    EXPECT_EQ(f.closeCount, 2);

    // Without map procedures a handle maps nothing and unmaps nothing, and
    // one without a close procedure is refused.
    SparseFile s;
    const Bytes image = smallImage(false, false);
    s.chunks[0] = image;
    s.size = image.size();
    h = openSparse(s, "r");
    ASSERT_NE(h, nullptr);
    ASSERT_NE(TIFFGetMapFileProc(h), nullptr);
    ASSERT_NE(TIFFGetUnmapFileProc(h), nullptr);
    EXPECT_EQ(TIFFGetMapFileProc(h)(TIFFClientData(h), &base, &size), 0);
    TIFFGetUnmapFileProc(h)(TIFFClientData(h), nullptr, 0);
    uint8_t strip[8] = {};
    EXPECT_EQ(TIFFReadDecodedStrip(h, 0, strip, -1), 8);
    EXPECT_EQ(strip[7], 8);
    TIFFCloseFile(h);
    h = openMem(f, "r");
    ASSERT_NE(h, nullptr);
    MessageLog log;
    EXPECT_EQ(TIFFClientOpen("none.tif", "r", &f, TIFFGetReadProc(h), TIFFGetWriteProc(h), TIFFGetSeekProc(h),
                             nullptr, TIFFGetSizeProc(h), nullptr, nullptr),
              nullptr);
    TIFFCloseFile(h);
    EXPECT_EQ(log.errors, std::vector<std::string>{"TIFFClientOpen: One of the client procedures is NULL pointer."});
}

// Once image data has been written, only the tags that may still change
// take a new value; the others are refused with exactly their message and
// keep the value they had. Before the first write every tag changes.
TEST_F(TiffTags, TagsFixedOnceImageDataIsWritten) {
    MemFile w;
    h = openMem(w, "w");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFSetField(h, TAG_ImageWidth, 2u), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_ImageWidth, 4u), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_ImageLength, 2u), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 8), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_RowsPerStrip, 1u), 1);
    Bytes row = {1, 2, 3, 4};
    ASSERT_EQ(TIFFWriteEncodedStrip(h, 0, row.data(), 4), 4);
    log.errors.clear();
    const struct {
        uint32_t tag;
        uint32_t value;
        bool changes;
        const char* name;
    } cases[] = {{TAG_ImageWidth, 8, false, "ImageWidth"},       {TAG_BitsPerSample, 16, false, "BitsPerSample"},
                 {TAG_RowsPerStrip, 2, false, "RowsPerStrip"},    {TAG_SamplesPerPixel, 3, false, "SamplesPerPixel"},
                 {TAG_ImageLength, 3, true, "ImageLength"},       {TAG_Orientation, 3, false, "Orientation"},
                 {TAG_SubfileType, 1, true, "SubfileType"},       {TAG_ResolutionUnit, 3, true, "ResolutionUnit"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t before = 0;
        if (c.tag == TAG_ImageWidth || c.tag == TAG_ImageLength || c.tag == TAG_RowsPerStrip ||
            c.tag == TAG_SubfileType) {
            TIFFQueryFieldDefaulted(h, c.tag, &before);
        } else {
            uint16_t v16 = 0;
            TIFFQueryFieldDefaulted(h, c.tag, &v16);
            before = v16;
        }
        log.errors.clear();
        EXPECT_EQ(TIFFSetField(h, c.tag, c.value), c.changes ? 1 : 0);
        EXPECT_EQ(log.errors, c.changes ? std::vector<std::string>{}
                                        : std::vector<std::string>{"TIFFSetField: mem.tif: Cannot modify tag \"" +
                                                                   std::string(c.name) + "\" while writing"});
        uint32_t after = 0;
        if (c.tag == TAG_ImageWidth || c.tag == TAG_ImageLength || c.tag == TAG_RowsPerStrip ||
            c.tag == TAG_SubfileType) {
            TIFFQueryFieldDefaulted(h, c.tag, &after);
        } else {
            uint16_t v16 = 0;
            TIFFQueryFieldDefaulted(h, c.tag, &v16);
            after = v16;
        }
        EXPECT_EQ(after, c.changes ? c.value : before);
    }
    // Unknown tags are refused whether writing or not, pseudo-tags named so.
    log.errors.clear();
    EXPECT_EQ(TIFFSetField(h, 0x10123u, 1), 0);
    EXPECT_EQ(log.errors, std::vector<std::string>{"TIFFSetField: mem.tif: Unknown pseudo-tag 65827"});
    TIFFCloseFile(h);
}

// The defaults a query gives for absent tags that the record does not hold:
// DotRange spans the sample's values, ReferenceBlackWhite is the YCbCr
// headroom for YCbCr and the sample's range otherwise, WhitePoint is D50,
// YCbCrCoefficients are those of ITU-R BT.601, the TransferFunction is a
// gamma of 2.2 given once per colour channel, and Predictor is answered by
// the codecs that predict.
TEST_F(TiffTags, DefaultsOfTagsTheRecordDoesNotHold) {
    for (uint16_t bits : {1, 4, 8, 12, 15, 16, 32}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, int(bits)), 1);
        const uint64_t top = (uint64_t(1) << bits) - 1;
        uint16_t low = 9, high = 9;
        EXPECT_EQ(TIFFQueryField(h, TAG_DotRange, &low, &high), 0);
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_DotRange, &low, &high), 1);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, std::min<uint64_t>(top, 65535));
        for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_RGB, PHOTOMETRIC_YCBCR}) {
            SCOPED_TRACE(photometric);
            ASSERT_EQ(TIFFSetField(h, TAG_PhotometricInterpretation, int(photometric)), 1);
            float* ref = nullptr;
            ASSERT_EQ(TIFFQueryFieldDefaulted(h, TAG_ReferenceBlackWhite, &ref), 1);
            ASSERT_NE(ref, nullptr);
            const std::vector<float> expected =
                photometric == PHOTOMETRIC_YCBCR ? std::vector<float>{0, 255, 128, 255, 128, 255}
                                                 : std::vector<float>{0, float(top), 0, float(top), 0, float(top)};
            EXPECT_EQ(std::vector<float>(ref, ref + 6), expected);
        }
    }
    float* white = nullptr;
    ASSERT_EQ(TIFFQueryFieldDefaulted(h, 318, &white), 1);
    ASSERT_NE(white, nullptr);
    EXPECT_NEAR(white[0], 0.3457, 1e-4);
    EXPECT_NEAR(white[1], 0.3585, 1e-4);
    float* coefficients = nullptr;
    ASSERT_EQ(TIFFQueryFieldDefaulted(h, TAG_YCbCrCoefficients, &coefficients), 1);
    ASSERT_NE(coefficients, nullptr);
    EXPECT_EQ(std::vector<float>(coefficients, coefficients + 3), (std::vector<float>{0.299f, 0.587f, 0.114f}));

    // Transfer tables: three for three colour samples, one when the others
    // are extra samples; 2^BitsPerSample entries of round(65535 (i/(n-1))^2.2).
    ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 4), 1);
    const struct {
        uint16_t samples, extra;
        bool three;
    } layouts[] = {{3, 0, true}, {4, 1, true}, {3, 2, false}, {2, 0, true}, {1, 0, false}};
    for (const auto& c : layouts) {
        SCOPED_TRACE(std::to_string(c.samples) + " samples, " + std::to_string(c.extra) + " extra");
        TIFFReleaseDirectory(h);
        TIFFResetDirectory(h);
        ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 4), 1);
        ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, int(c.samples)), 1);
        const uint16_t kinds[2] = {0, 0};
        ASSERT_EQ(TIFFSetField(h, TAG_ExtraSamples, int(c.extra), kinds), 1);
        uint16_t *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
        ASSERT_EQ(TIFFQueryFieldDefaulted(h, TAG_TransferFunction, &t0, &t1, &t2), 1);
        ASSERT_NE(t0, nullptr);
        std::vector<uint16_t> gamma(16);
        for (int i = 0; i < 16; ++i) gamma[size_t(i)] = uint16_t(std::lround(65535.0 * std::pow(i / 15.0, 2.2)));
        EXPECT_EQ(std::vector<uint16_t>(t0, t0 + 16), gamma);
        if (c.three) {
            ASSERT_TRUE(t1 && t2);
            EXPECT_EQ(std::vector<uint16_t>(t1, t1 + 16), gamma);
            EXPECT_EQ(std::vector<uint16_t>(t2, t2 + 16), gamma);
        } else {
            EXPECT_EQ(t1, nullptr);
            EXPECT_EQ(t2, nullptr);
        }
    }
    TIFFCloseFile(h);

    // Predictor: 1 for the codecs that predict until set; no answer without
    // a codec state or from a codec that does not predict.
    MemFile w;
    h = openMem(w, "w");
    ASSERT_NE(h, nullptr);
    const struct {
        uint16_t compression;
        bool answers;
    } codecs[] = {{COMPRESSION_NONE, false},  {COMPRESSION_LZW, true},      {COMPRESSION_ADOBE_DEFLATE, true}, {COMPRESSION_DEFLATE, true},
                  {COMPRESSION_JPEG, false},  {COMPRESSION_PACKBITS, false}, {COMPRESSION_SGILOG, false}};
    for (const auto& c : codecs) {
        SCOPED_TRACE(c.compression);
        ASSERT_EQ(TIFFSetField(h, TAG_Compression, int(c.compression)), 1);
        uint16_t predictor = 77;
        EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_Predictor, &predictor), c.answers ? 1 : 0);
        EXPECT_EQ(predictor, c.answers ? 1 : 77);
        if (c.answers) {
            ASSERT_EQ(TIFFSetField(h, TAG_Predictor, 2), 1);
            EXPECT_EQ(TIFFQueryFieldDefaulted(h, TAG_Predictor, &predictor), 1);
            EXPECT_EQ(predictor, 2);
        }
    }
    TIFFCloseFile(h);
}

// Rules of the record's setters not seen elsewhere: Orientation outside 1..8
// is ignored with a warning, a tile length no multiple of 16 is only warned
// about when reading, tile sizes make the image tiled and keep their length
// when RowsPerStrip changes, and a SubIFD cannot be set inside a SubIFD.
TEST_F(TiffTags, SetterRulesForOrientationTilesAndSubIfds) {
    const struct {
        int value;
        uint16_t kept;
        bool warns;
    } orientations[] = {{0, 3, true}, {1, 1, false}, {8, 8, false}, {9, 8, true}, {-1, 8, true}};
    ASSERT_EQ(TIFFSetField(h, TAG_Orientation, 3), 1);
    for (const auto& c : orientations) {
        SCOPED_TRACE(c.value);
        log.warnings.clear();
        EXPECT_EQ(TIFFSetField(h, TAG_Orientation, c.value), 1);
        uint16_t out = 0;
        EXPECT_EQ(TIFFQueryField(h, TAG_Orientation, &out), 1);
        EXPECT_EQ(out, c.kept);
        EXPECT_EQ(log.warnings,
                  c.warns ? std::vector<std::string>{"mem.tif: Bad value " + std::to_string((unsigned long)c.value) +
                                                     " for \"Orientation\" tag ignored"}
                          : std::vector<std::string>{});
    }
    // Reading: a tile length of 8 is kept with a warning.
    log.warnings.clear();
    EXPECT_EQ(TIFFHasTiles(h), 0);
    EXPECT_EQ(TIFFSetField(h, TAG_TileLength, 8u), 1);
    EXPECT_EQ(log.warnings, std::vector<std::string>{"mem.tif: Nonstandard tile length 8, convert file"});
    EXPECT_EQ(TIFFHasTiles(h), 1);
    TIFFCloseFile(h);

    // Writing: RowsPerStrip leaves the tile geometry of a tiled image alone.
    MemFile w;
    h = openMem(w, "w");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TIFFSetField(h, TAG_ImageWidth, 100u), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_TileWidth, 32u), 1);
    EXPECT_EQ(TIFFHasTiles(h), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_TileLength, 48u), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_RowsPerStrip, 5u), 1);
    uint32_t tw = 0, tl = 0, rps = 0;
    EXPECT_EQ(TIFFQueryField(h, TAG_TileWidth, &tw), 1);
    EXPECT_EQ(TIFFQueryField(h, TAG_TileLength, &tl), 1);
    EXPECT_EQ(TIFFQueryField(h, TAG_RowsPerStrip, &rps), 1);
    EXPECT_EQ(tw, 32u);
    EXPECT_EQ(tl, 48u);
    EXPECT_EQ(rps, 5u);
    EXPECT_EQ(TIFFSetField(h, TAG_TileLength, 40u), 0);
    EXPECT_EQ(log.errors, std::vector<std::string>{"_TIFFVSetField: mem.tif: Bad value 40 for \"TileLength\""});
    TIFFCloseFile(h);

    // A directory written with one SubIFD slot: the next one is the SubIFD,
    // which cannot have SubIFDs of its own.
    MemFile s;
    h = openMem(s, "w");
    ASSERT_NE(h, nullptr);
    for (int level = 0; level < 2; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(TIFFSetField(h, TAG_ImageWidth, 4u), 1);
        ASSERT_EQ(TIFFSetField(h, TAG_ImageLength, 1u), 1);
        ASSERT_EQ(TIFFSetField(h, TAG_BitsPerSample, 8), 1);
        log.errors.clear();
        const uint64_t slot[1] = {0};
        EXPECT_EQ(TIFFSetField(h, TAG_SubIFD, 1, slot), level == 0 ? 1 : 0);
        EXPECT_EQ(log.errors, level == 0 ? std::vector<std::string>{}
                                         : std::vector<std::string>{
                                               "_TIFFVSetField: mem.tif: Sorry, cannot nest SubIFDs"});
        uint16_t n = 9;
        uint64_t* offsets = nullptr;
        EXPECT_EQ(TIFFQueryField(h, TAG_SubIFD, &n, &offsets), level == 0 ? 1 : 0);
        Bytes row = {1, 2, 3, 4};
        ASSERT_EQ(TIFFWriteEncodedStrip(h, 0, row.data(), 4), 4);
        ASSERT_EQ(TIFFWriteCurrentDirectory(h), 1) << log.all();
    }
    TIFFCloseFile(h);
}

// Custom values: a second value replaces the first, text given as null is
// empty, a per-sample tag takes one value per sample from a pointer, a
// counted tag of no values holds none, and a counted tag without its
// pointer is refused.
TEST_F(TiffTags, CustomValuesReplacedEmptyPerSampleAndRefused) {
    ASSERT_EQ(TIFFSetField(h, TAG_Software, "first"), 1);
    ASSERT_EQ(TIFFSetField(h, TAG_Software, "second one"), 1);
    ASSERT_EQ(TIFFSetField(h, 315u /* Artist */, static_cast<const char*>(nullptr)), 1);
    const char* text = nullptr;
    ASSERT_EQ(TIFFQueryField(h, TAG_Software, &text), 1);
    EXPECT_STREQ(text, "second one");
    ASSERT_EQ(TIFFQueryField(h, 315u, &text), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(h->dir.customValueCount, 2u);

    ASSERT_EQ(TIFFSetField(h, TAG_SamplesPerPixel, 3), 1);
    const uint32_t levels[3] = {4095, 65535, 1023};
    ASSERT_EQ(TIFFSetField(h, 50717, levels), 1); // WhiteLevel
    uint32_t* got = nullptr;
    ASSERT_EQ(TIFFQueryField(h, 50717, &got), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<uint32_t>(got, got + 3), std::vector<uint32_t>(levels, levels + 3));

    uint16_t none[1] = {7};
    ASSERT_EQ(TIFFSetField(h, 50712, uint32_t(0), none), 1); // LinearizationTable
    uint16_t count = 9;
    uint16_t* values = none;
    ASSERT_EQ(TIFFQueryField(h, 50712, &count, &values), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(TIFFSetField(h, 50712, uint32_t(2), static_cast<const uint16_t*>(nullptr)), 0);
    EXPECT_TRUE(log.errors.empty()) << log.all();
    TIFFCloseFile(h);
}
