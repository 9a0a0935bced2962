// The slide writers' directory model: entry packing in both forms, refusals,
// and a two-level file written in classic form and as its BigTIFF twin, read
// back by an independent TIFF reader (tifffile).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "outputs/slide/svs_ifd_write.h"
#include "engine/base/raw_tile.h"
#include "tests/support/scripted_stream.h"
#include "tests/support/test_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A model stream over a fresh growing memory stream.
struct MemFile {
    // Holds the memory stream that `s` is pointed at. It is declared before `s`, so it is
    // destroyed after it and `s` does not outlive its target.
    vq_ptr<vq_memoryWriteStream> mem;
    vq_svs_stream s;
    MemFile() {
        vq_memoryWriteStream* m = nullptr;
        EXPECT_EQ(vq_memoryWriteStream::create(&m), 0);
        mem = vq_ptr<vq_memoryWriteStream>::adopt(m);
        s.setStream(mem.get());
    }
    // Copies the whole stream from its start, wherever the write position stands. The copy is a
    // snapshot that later writes leave as it is.
    Bytes bytes() const { return Bytes(mem->getData(), mem->getData() + mem->getSize()); }
};

// The lowest n bytes of v, least significant first: le(258, 2) is 02 01. Negative values are
// passed as their unsigned two's complement pattern, such as 0xFFFE for a short of -2. n must not
// exceed 8, or the shift would reach the width of v.
Bytes le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes the entry's area (at offset 16 of an empty file of 16 bytes) and
// then the entry itself; returns entry bytes and area bytes.
std::pair<Bytes, Bytes> pack(vq_svs_ifdItem item, bool big) {
    MemFile f;
    // The 16 bytes of filler put the area at offset 16, which is why the out-of-line cases expect
    // 16 in the entry's value field.
    EXPECT_TRUE(f.s.writeZeros(16));
    // The form has to be set before the values are written, since it decides whether they need an
    // area: three shorts take 6 bytes, too many for the 4 of a classic entry but not for the 8 of
    // a BigTIFF one.
    item.setBigTIFF(big);
    EXPECT_TRUE(item.writeValueData(&f.s));
    const Bytes written = f.bytes();
    const Bytes area(written.begin() + 16, written.end());
    // The entry goes to the very end, so that everything from `at` on is the entry alone and can
    // be cut off from the area before it.
    EXPECT_EQ(f.s.seek(0, 2), 0);
    const int64_t at = f.s.tell();
    EXPECT_TRUE(item.writeEntry(&f.s));
    const Bytes all = f.bytes();
    return {Bytes(all.begin() + at, all.end()), area};
}

// One item and the bytes expected for it in each form. An entry is tag, type, count and value
// field: 2 + 2 + 4 + 4 = 12 bytes in classic form, 2 + 2 + 8 + 8 = 20 in BigTIFF. An empty area
// means that the values sit in the entry itself, padded with zeros.
struct PackCase {
    const char* name;
    std::function<vq_svs_ifdItem()> make;
    Bytes classicEntry, classicArea, bigEntry, bigArea;
};

TEST(SlideTiffModel, EntriesPackInBothForms) {
    // Classic form has no 64-bit types, so LONG8 is written as LONG and keeps the low half:
    // 0x1122334455667788 becomes 0x55667788. Two of them fill only 8 bytes, yet their classic area
    // is 16 long, the size the BigTIFF values take, so the item can later be rewritten in place in
    // the other form. Text counts its NULs: "abcd" is 5 bytes, one too many for a classic entry.
    const std::vector<PackCase> cases = {
        {"empty string is one NUL",
         [] { vq_svs_ifdItem i(270, svsTypeAscii); i.setString("", false); return i; },
         cat({le(270, 2), le(2, 2), le(1, 4), le(0, 4)}), {},
         cat({le(270, 2), le(2, 2), le(1, 8), le(0, 8)}), {}},
        {"three characters stay inline",
         [] { vq_svs_ifdItem i(270, svsTypeAscii); i.setString("abc", false); return i; },
         cat({le(270, 2), le(2, 2), le(4, 4), {'a', 'b', 'c', 0}}), {},
         cat({le(270, 2), le(2, 2), le(4, 8), {'a', 'b', 'c', 0, 0, 0, 0, 0}}), {}},
        {"four characters leave the entry in classic form",
         [] { vq_svs_ifdItem i(270, svsTypeAscii); i.setString("abcd", false); return i; },
         cat({le(270, 2), le(2, 2), le(5, 4), le(16, 4)}), {'a', 'b', 'c', 'd', 0},
         cat({le(270, 2), le(2, 2), le(5, 8), {'a', 'b', 'c', 'd', 0, 0, 0, 0}}), {}},
        {"appended strings follow each other",
         [] { vq_svs_ifdItem i(270, svsTypeAscii); i.setString("ab", false); i.setString("cd", true); return i; },
         cat({le(270, 2), le(2, 2), le(6, 4), le(16, 4)}), {'a', 'b', 0, 'c', 'd', 0},
         cat({le(270, 2), le(2, 2), le(6, 8), {'a', 'b', 0, 'c', 'd', 0, 0, 0}}), {}},
        {"three shorts: out of line classic, inline BigTIFF",
         [] { vq_svs_ifdItem i(258, svsTypeShort); i.appendShort(8); i.appendShort(8); i.appendShort(8); return i; },
         cat({le(258, 2), le(3, 2), le(3, 4), le(16, 4)}), cat({le(8, 2), le(8, 2), le(8, 2)}),
         cat({le(258, 2), le(3, 2), le(3, 8), le(8, 2), le(8, 2), le(8, 2), le(0, 2)}), {}},
        {"one LONG8: inline in both forms",
         [] { vq_svs_ifdItem i(324, svsTypeLong8); i.appendLong8(0x1122334455667788ull); return i; },
         cat({le(324, 2), le(4, 2), le(1, 4), le(0x55667788, 4)}), {},
         cat({le(324, 2), le(16, 2), le(1, 8), le(0x1122334455667788ull, 8)}), {}},
        {"two LONG8: 16 bytes of area in both forms",
         [] { vq_svs_ifdItem i(324, svsTypeLong8); i.appendLong8(0x100000010ull); i.appendLong8(0x20); return i; },
         cat({le(324, 2), le(4, 2), le(2, 4), le(16, 4)}), cat({le(0x10, 4), le(0x20, 4), le(0, 8)}),
         cat({le(324, 2), le(16, 2), le(2, 8), le(16, 8)}), cat({le(0x100000010ull, 8), le(0x20, 8)})},
        {"signed shorts and longs, inline",
         [] { vq_svs_ifdItem i(340, svsTypeSShort); i.appendSShort(-2); i.appendSShort(3); return i; },
         cat({le(340, 2), le(8, 2), le(2, 4), le(0xFFFE, 2), le(3, 2)}), {},
         cat({le(340, 2), le(8, 2), le(2, 8), le(0xFFFE, 2), le(3, 2), le(0, 4)}), {}},
        {"two signed longs: out of line classic, inline BigTIFF",
         [] { vq_svs_ifdItem i(341, svsTypeSLong); i.appendSLong(-3); i.appendSLong(0x7FFFFFFF); return i; },
         cat({le(341, 2), le(9, 2), le(2, 4), le(16, 4)}), cat({le(0xFFFFFFFDu, 4), le(0x7FFFFFFF, 4)}),
         cat({le(341, 2), le(9, 2), le(2, 8), le(0xFFFFFFFDu, 4), le(0x7FFFFFFF, 4)}), {}},
        {"one SLONG8: SLONG in classic form",
         [] { vq_svs_ifdItem i(342, svsTypeSLong8); i.appendSLong8(-4); return i; },
         cat({le(342, 2), le(9, 2), le(1, 4), le(0xFFFFFFFCu, 4)}), {},
         cat({le(342, 2), le(17, 2), le(1, 8), le(0xFFFFFFFFFFFFFFFCull, 8)}), {}},
        {"five bytes, BYTE and UNDEFINED alike",
         [] { vq_svs_ifdItem i(343, svsTypeUndefined); for (uint8_t b = 1; b <= 5; ++b) i.appendByte(b); return i; },
         cat({le(343, 2), le(7, 2), le(5, 4), le(16, 4)}), {1, 2, 3, 4, 5},
         cat({le(343, 2), le(7, 2), le(5, 8), {1, 2, 3, 4, 5, 0, 0, 0}}), {}},
        {"a byte and bytes appended",
         [] { vq_svs_ifdItem i(344, svsTypeByte); i.appendByte(200); i.appendBytes("\x01", 1); return i; },
         cat({le(344, 2), le(1, 2), le(2, 4), {200, 1, 0, 0}}), {},
         cat({le(344, 2), le(1, 2), le(2, 8), {200, 1, 0, 0, 0, 0, 0, 0}}), {}},
        {"signed bytes",
         [] { vq_svs_ifdItem i(345, svsTypeSByte); i.appendSByte(-1); i.appendSByte(-128); return i; },
         cat({le(345, 2), le(6, 2), le(2, 4), {0xFF, 0x80, 0, 0}}), {},
         cat({le(345, 2), le(6, 2), le(2, 8), {0xFF, 0x80, 0, 0, 0, 0, 0, 0}}), {}},
        {"a short set after the count was reserved",
         [] { vq_svs_ifdItem i(346, svsTypeShort); i.setCount(3); i.setShortAt(0xBEEF, 1); return i; },
         cat({le(346, 2), le(3, 2), le(3, 4), le(16, 4)}), cat({le(0, 2), le(0xBEEF, 2), le(0, 2)}),
         cat({le(346, 2), le(3, 2), le(3, 8), le(0, 2), le(0xBEEF, 2), le(0, 2), le(0, 2)}), {}},
        {"values cleared, inline and out of line",
         [] {
             // Clearing zeroes the values but keeps their count. The entry still says 2, and the
             // classic form still writes an area of 8 bytes.
             vq_svs_ifdItem i(347, svsTypeLong);
             i.appendLong(0xAAAAAAAA);
             i.appendLong(0x55555555);
             i.clearValues();
             return i;
         },
         cat({le(347, 2), le(4, 2), le(2, 4), le(16, 4)}), le(0, 8),
         cat({le(347, 2), le(4, 2), le(2, 8), le(0, 8)}), {}},
        {"one long cleared",
         [] { vq_svs_ifdItem i(348, svsTypeLong); i.appendLong(0xAAAAAAAA); i.clearValues(); return i; },
         cat({le(348, 2), le(4, 2), le(1, 4), le(0, 4)}), {},
         cat({le(348, 2), le(4, 2), le(1, 8), le(0, 8)}), {}},
        {"values set after the count was reserved",
         [] { vq_svs_ifdItem i(325, svsTypeLong); i.setCount(3); i.setLongAt(0xFFFFFFFFu, 2); return i; },
         cat({le(325, 2), le(4, 2), le(3, 4), le(16, 4)}), cat({le(0, 4), le(0, 4), le(0xFFFFFFFFu, 4)}),
         cat({le(325, 2), le(4, 2), le(3, 8), le(16, 8)}), cat({le(0, 4), le(0, 4), le(0xFFFFFFFFu, 4)})},
    };
    // The item is made anew for each form, so nothing the classic pass did to it can reach the
    // BigTIFF pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto classic = pack(c.make(), false);
        EXPECT_EQ(classic.first, c.classicEntry);
        EXPECT_EQ(classic.second, c.classicArea);
        const auto big = pack(c.make(), true);
        EXPECT_EQ(big.first, c.bigEntry);
        EXPECT_EQ(big.second, c.bigArea);
    }
}

TEST(SlideTiffModel, RefusalsSayWhyAndChangeNothing) {
    // The call returns what the refused method returned, or true if the refusal left a change
    // behind. False is thus the one passing answer, and the message must match to the last
    // character, newline included.
    struct Refusal {
        const char* name;
        std::function<bool()> call;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"append of the wrong type", [] { vq_svs_ifdItem i(256, svsTypeShort); return i.appendLong(1); },
         "Adding incorrect data type to IFD item\n"},
        {"bytes into a number entry", [] { vq_svs_ifdItem i(256, svsTypeLong); return i.appendBytes("ab", 2); },
         "Adding incorrect data type to IFD item\n"},
        {"count of an untyped entry", [] { vq_svs_ifdItem i; i.setTag(256); return i.setCount(2); },
         "Trying to reserve space for unknown type\n"},
        {"shrinking",
         [] { vq_svs_ifdItem i(256, svsTypeLong); i.setCount(4); return i.setCount(2); },
         "Do not support shrinking item count\n"},
        {"value past the count", [] { vq_svs_ifdItem i(256, svsTypeLong); i.setCount(2); return i.setLongAt(1, 2); },
         "Trying to set IFD item 2 past bounds 2\n"},
        {"a short into a long entry",
         [] { vq_svs_ifdItem i(256, svsTypeLong); i.setCount(2); return i.setShortAt(1, 0); },
         "Adding incorrect data type to IFD item\n"},
        {"signed short into a short entry", [] { vq_svs_ifdItem i(256, svsTypeShort); return i.appendSShort(1); },
         "Adding incorrect data type to IFD item\n"},
        {"signed long into a long entry", [] { vq_svs_ifdItem i(256, svsTypeLong); return i.appendSLong(1); },
         "Adding incorrect data type to IFD item\n"},
        {"signed long8 into a long8 entry", [] { vq_svs_ifdItem i(256, svsTypeLong8); return i.appendSLong8(1); },
         "Adding incorrect data type to IFD item\n"},
        {"a byte into a text", [] { vq_svs_ifdItem i(256, svsTypeAscii); return i.appendByte(65); },
         "Adding incorrect data type to IFD item\n"},
        {"a signed byte into a byte entry", [] { vq_svs_ifdItem i(256, svsTypeByte); return i.appendSByte(1); },
         "Adding incorrect data type to IFD item\n"},
        {"entry without a type",
         [] { MemFile f; vq_svs_ifdItem i; i.setTag(256); return i.writeEntry(&f.s) || f.mem->getSize() != 0; },
         "Attempting to write bad ifd entry\n"},
        {"invalid entry into a directory",
         [] { vq_svs_ifdDir d; vq_svs_ifdItem i; return d.addItem(i) || !d.items().empty(); },
         "Trying to add invalid item to directory\n"},
        {"duplicate tag",
         [] {
             // The two items share tag 256 but differ in type and value, so the check can tell
             // which one the directory holds. After the refusal there must still be one item, and
             // it must read 7, not 9.
             vq_svs_ifdDir d;
             vq_svs_ifdItem a(256, svsTypeLong), b(256, svsTypeShort);
             a.appendLong(7);
             b.appendShort(9);
             if (!d.addItem(a)) return true;
             uint32_t v = 0;
             return d.addItem(b) || d.items().size() != 1 || !d.findItem(256).getValue32(&v, 0) || v != 7;
         },
         "Trying to add duplicate item to directory\n"},
        {"type set twice (still replaced)",
         [] { vq_svs_ifdItem i(256, svsTypeShort); i.setType(svsTypeLong); return !i.appendLong(1); },
         "Warning:resetting ifdItem type\n"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        // The capture surrounds the call alone and is ended before the result is checked, so a
        // failure report from the test itself does not end up in the compared text.
        testing::internal::CaptureStderr();
        const bool result = r.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
        EXPECT_FALSE(result);
    }
}

// A BigTIFF directory without entries needs an 8-byte count and an 8-byte next offset, 16 in all.
// The classic one needs 2 + 4 = 6 and is filled up to the same 16, which leaves room to rewrite it
// as BigTIFF.
TEST(SlideTiffModel, EmptyDirectoryTakesSixteenBytesInBothForms) {
    for (bool big : {false, true}) {
        MemFile f;
        vq_svs_ifdDir d;
        d.setBigTIFF(big);
        EXPECT_EQ(d.pendingSize(), 16);
        ASSERT_TRUE(d.writeAll(&f.s));
        EXPECT_EQ(f.mem->getSize(), 16u) << big;
        // The directory was written at the start of an empty file, so its position is 0, the value
        // that also stands for no place at all. That is why it does not count as placed even after
        // a successful write.
        EXPECT_EQ(d.getPosition(), 0u);
        EXPECT_FALSE(d.isPlaced());
    }
}

// Signed 64-bit values are written in two's complement, little-endian.
// Writes the stream refuses, areas and directories whose place the stream
// can no longer seek to, and tables that are not a JPEG stream are refused.
TEST(SlideTiffModel, SignedWritesAndRefusedWrites) {
    MemFile f;
    // -2 is FE followed by seven FF bytes. INT64_MIN is seven zero bytes followed by 80, which
    // checks that the sign bit ends up in the last byte.
    ASSERT_TRUE(f.s.writeS64(-2));
    ASSERT_TRUE(f.s.writeS64(INT64_MIN));
    EXPECT_EQ(f.bytes(), cat({le(0xFFFFFFFFFFFFFFFEull, 8), le(0x8000000000000000ull, 8)}));

    auto refusing = vqtest::ScriptedStream::make();
    refusing->failWrites = true;
    vq_svs_stream full;
    full.setStream(refusing.get());
    EXPECT_FALSE(full.writeS64(1));
    EXPECT_EQ(full.writeError(), ENOSPC) << "a write refused without a reason counts as a full disk";
    // A single LONG fits in the entry in both forms, so writing the entry is all that is asked of
    // the refusing stream.
    vq_svs_ifdItem width(256, svsTypeLong);
    width.appendLong(640);
    for (bool big : {false, true}) {
        width.setBigTIFF(big);
        EXPECT_FALSE(width.writeEntry(&full)) << big;
    }

    auto file = vqtest::ScriptedStream::make();
    vq_svs_stream s;
    s.setStream(file.get());
    vq_svs_header header;
    // The header comes first so that the directory below gets a position other than 0 and counts
    // as placed.
    ASSERT_TRUE(header.write(&s));
    // Three shorts are 6 bytes and go out of line in classic form. That gives the item an area
    // whose place a second write has to seek back to; a single short would stay in the entry and
    // have none.
    vq_svs_ifdItem bits(258, svsTypeShort);
    bits.appendShort(8);
    bits.appendShort(8);
    bits.appendShort(8);
    ASSERT_TRUE(bits.writeValueData(&s));
    vq_svs_ifdDir d;
    ASSERT_TRUE(d.addItem(width));
    ASSERT_TRUE(d.writeAll(&s));
    ASSERT_TRUE(d.isPlaced());
    // Only seeks fail from here on, while writes would still go through. Comparing the bytes shows
    // that nothing was written at the wrong place after the failed seek.
    const std::string before = file->bytes;
    file->failSeeks = true;
    EXPECT_FALSE(bits.writeValueData(&s)) << "the area's place cannot be reached";
    EXPECT_FALSE(d.writeDirectory(&s)) << "the directory's place cannot be reached";
    EXPECT_EQ(file->bytes, before);

    // An absent tag gives null, so callers that edit an entry have to add it to the directory
    // beforehand.
    EXPECT_EQ(d.findItemForEdit(257), nullptr);
    EXPECT_NE(d.findItemForEdit(256), nullptr);

    vq_ptr<vq_raw_tile> notJpeg;
    ASSERT_TRUE(createRawTile(notJpeg.put()));
    ASSERT_TRUE(notJpeg->allocate(64, IntPair(16, 16)));
    // A JPEG stream begins with FF D8. These bytes do not, although the tile's compression is set
    // to 7, the TIFF code for JPEG, so the refusal has to come from the content.
    std::memset(notJpeg->getData(), 0x11, 64);
    notJpeg->setCompression(7);
    vq_svs_ifdDir tables;
    EXPECT_FALSE(tables.attachJpegTables(notJpeg.get()));
    // A refused tile leaves no trace: it is not remembered as the source of the tables, and no
    // entry with tag 347 (JPEGTables) is added.
    EXPECT_EQ(tables.getTableSource(), nullptr);
    EXPECT_FALSE(tables.findItem(347).isValid());
    EXPECT_FALSE(tables.tablesMatch(notJpeg.get()));
}

// A directory placed at offset 0 is not placed: put the header first.
TEST(SlideTiffModel, DirectoryRewrittenInPlaceInTheOtherForm) {
    MemFile f;
    vq_svs_header h;
    ASSERT_TRUE(h.write(&f.s));
    vq_svs_ifdDir d;
    // 0x9000 has its top bit set, so as a signed 16-bit number it would be negative and sort
    // before 256. It is also added first, so neither signed order nor order of insertion gives the
    // expected layout.
    vq_svs_ifdItem w(256, svsTypeLong), tags(0x9000, svsTypeShort);
    w.appendLong(640);
    tags.appendShort(1);
    ASSERT_TRUE(d.addItem(tags) && d.addItem(w));
    ASSERT_TRUE(d.writeAll(&f.s));
    EXPECT_EQ(d.getPosition(), 16u);
    const uint64_t size = f.mem->getSize();
    // The header takes 16 bytes. Each entry is given the 20 bytes of its BigTIFF form although a
    // classic one uses 12, and the count and next offset are given 16: 16 + 40 + 16 = 72.
    EXPECT_EQ(size, 16u + 20 * 2 + 16);
    // Tags in unsigned order: 256 before 0x9000.
    EXPECT_EQ(f.bytes()[18], 0x00);
    // Bytes 16 and 17 hold the classic entry count, so the first tag starts at 18. 256 is stored
    // as 00 01; with 0x9000 in front this byte would be 90.
    EXPECT_EQ(f.bytes()[19], 0x01);
    // The directory already has a place, so this write goes over the old one at offset 16 instead
    // of adding a second, and the file stays at 72 bytes.
    d.setBigTIFF(true);
    ASSERT_TRUE(d.writeAll(&f.s));
    EXPECT_EQ(f.mem->getSize(), size);
    // The header has to change form together with the directory, as a reader takes the layout of
    // all directories from it.
    h.setBigTIFF(true);
    ASSERT_TRUE(h.write(&f.s));
    const Bytes b = f.bytes();
    // "II" and 43 mark little-endian BigTIFF, then come the offset size 8, a zero, and the first
    // directory's offset, 16. The entry count behind it is now 8 bytes wide.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), cat({{0x49, 0x49, 0x2B, 0x00}, le(8, 2), le(0, 2), le(16, 8)}));
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 24), le(2, 8));
}

// Two tiled levels of uncompressed RGB tiles; offsets as LONG8 so the classic
// file carries LONG offsets whose areas keep room for the BigTIFF form.
std::string writeTwoLevels(const std::string& path, bool big) {
    MemFile f;
    vq_svs_header h;
    h.setBigTIFF(big);
    EXPECT_TRUE(h.write(&f.s));
    const int tile = 16;
    const int sizes[2][2] = {{40, 20}, {20, 10}};
    std::vector<vq_svs_ifdDir> dirs(2);
    for (int level = 0; level < 2; ++level) {
        const int w = sizes[level][0], hgt = sizes[level][1];
        // Rounded up, so that a partly covered tile counts: 40 x 20 gives 3 x 2 tiles and 20 x 10
        // gives 2 x 1.
        const int across = (w + tile - 1) / tile, down = (hgt + tile - 1) / tile;
        vq_svs_ifdDir& d = dirs[static_cast<size_t>(level)];
        d.setBigTIFF(big);
        // Handles SHORT and LONG only; any type other than svsTypeShort is appended as a LONG. The
        // item is complete before it is added to the directory.
        auto add = [&](uint16_t tag, int type, std::initializer_list<uint32_t> values) {
            vq_svs_ifdItem i(tag, type);
            for (uint32_t v : values) EXPECT_TRUE(type == svsTypeShort ? i.appendShort(uint16_t(v)) : i.appendLong(v));
            EXPECT_TRUE(d.addItem(i));
        };
        add(256, svsTypeLong, {uint32_t(w)});
        add(257, svsTypeLong, {uint32_t(hgt)});
        add(258, svsTypeShort, {8, 8, 8});
        add(259, svsTypeShort, {1});
        add(262, svsTypeShort, {2});
        add(277, svsTypeShort, {3});
        add(284, svsTypeShort, {1});
        add(322, svsTypeLong, {uint32_t(tile)});
        add(323, svsTypeLong, {uint32_t(tile)});
        vq_svs_ifdItem offsets(324, svsTypeLong8), counts(325, svsTypeLong8);
        // The counts are fixed before anything is written, because they decide how much room the
        // values take. Filling in a tile's offset later then changes a reserved value and moves
        // nothing.
        EXPECT_TRUE(offsets.setCount(across * down) && counts.setCount(across * down));
        EXPECT_TRUE(d.addItem(offsets) && d.addItem(counts));
        vq_svs_ifdItem desc(270, svsTypeAscii);
        EXPECT_TRUE(desc.setString(big ? "twin BigTIFF" : "twin classic", false));
        EXPECT_TRUE(d.addItem(desc));
        // Reserve the directory (the first one right behind the header),
        // then its values, then the tiles behind them.
        EXPECT_TRUE(d.writeDirectory(&f.s));
        // The offsets and byte counts are still zero here. This pass settles where their areas
        // lie, and the last pass writes the real numbers into them.
        EXPECT_TRUE(d.writeAll(&f.s));
        for (int ty = 0; ty < down; ++ty)
            for (int tx = 0; tx < across; ++tx) {
                // Tiles are stored whole, also at the right and bottom edges: the third column of
                // the first level covers x = 32 to 47 of an image 40 wide. The pattern runs on
                // across tile borders, so a misplaced tile shows. For level 1, tile (1, 0), x = 2,
                // y = 3, c = 1 it gives 90 + 33 + 70 + 3 = 196.
                Bytes pixels;
                for (int y = 0; y < tile; ++y)
                    for (int x = 0; x < tile; ++x)
                        for (int c = 0; c < 3; ++c)
                            pixels.push_back(static_cast<uint8_t>((tx * tile + x) * 5 + (ty * tile + y) * 11 + c * 70 + level * 3));
                // Tiles are appended, so the end of the file before the write is the tile's
                // offset. It must be taken before writing, which moves the position on.
                EXPECT_EQ(f.s.seek(0, 2), 0);
                const uint64_t at = static_cast<uint64_t>(f.s.tell());
                EXPECT_EQ(f.s.writeBytes(pixels.data(), static_cast<int64_t>(pixels.size())), int64_t(pixels.size()));
                // TIFF numbers tiles row by row: tx = 2, ty = 1 with 3 across is tile 5. The same
                // index serves offsets and byte counts, and each tile is 16 * 16 * 3 = 768 bytes.
                const int k = ty * across + tx;
                EXPECT_TRUE(d.findItemForEdit(324)->setLong8At(at, k));
                EXPECT_TRUE(d.findItemForEdit(325)->setLong8At(pixels.size(), k));
            }
    }
    // The link can be set only now, since the second directory got its position when it was
    // written. The second one's own next offset is left unset, which makes it the last.
    dirs[0].setNextOffset(dirs[1].getPosition());
    // Writes both directories again over their reserved places, now with the tile offsets, byte
    // counts and the link. Without this pass the file would keep the zeros of the first one.
    for (auto& d : dirs) EXPECT_TRUE(d.writeAll(&f.s));
    const Bytes file = f.bytes();
    EXPECT_TRUE(vqtest::writeFile(path, std::string(file.begin(), file.end())));
    return path;
}

TEST(SlideTiffModel, TwoLevelFileAndItsBigTiffTwinReadByTifffile) {
    const std::string dir = vqtest::scratchDir("slide_tiff_model");
    const std::string classic = writeTwoLevels(dir + "/classic.tif", false);
    const std::string big = writeTwoLevels(dir + "/big.tif", true);
    std::string output;
    // Standard error is merged into the output, so a Python traceback appears in the failure
    // message. The paths stand in single quotes for the shell and must not contain one themselves.
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_SLIDE_TIFF_CHECK "' '" + classic + "' '" + big + "' 2>&1",
                                      &output);
    EXPECT_EQ(rc, 0) << output;
    // The exit code alone is not enough: the script must also print OK, so a run that ends early
    // without an error does not pass.
    EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

} // namespace
