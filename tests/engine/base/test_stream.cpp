/*
 * Pins down how streams behave over files, over a read-only memory block and over a growing memory
 * buffer, together with the free functions that open them or forward to them. Openers return 0 and
 * store a counted stream, or return 2 and set a given out-parameter to null. The kinds differ
 * beyond the end of the data: a file can be positioned there, a read-only block stops at its end,
 * and a growing buffer extends itself with zeros.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "tests/support/test_env.h"

namespace {

// Drains the stream from its current position, so callers rewind first when they want everything.
// A read error ends the loop just as the end of the data does and shows only as a shorter result.
std::vector<uint8_t> readAll(vq_stream* s) {
    std::vector<uint8_t> out;
    uint8_t block[7];  // odd size: several short reads
    int32_t n;
    while ((n = s->read(block, sizeof block)) > 0) out.insert(out.end(), block, block + n);
    return out;
}

TEST(FileStream, OpenMissingFileFails) {
    // A non-null dummy, never dereferenced, which proves that a failed open really stores null.
    vq_stream* out = reinterpret_cast<vq_stream*>(0x1);
    EXPECT_EQ(openReadStream("/nonexistent/dir/file.bin", &out), 2);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<vq_stream*>(0x1);
    EXPECT_EQ(openWriteStream("/nonexistent/dir/file.bin", &out), 2);
    EXPECT_EQ(out, nullptr);
}

TEST(FileStream, WriteReadSeekTellAndEof) {
    std::string path = vqtest::scratchDir("file_stream") + "/a.bin";
    {
        vq_ptr<vq_stream> w;
        ASSERT_EQ(openWriteStream(path.c_str(), w.put()), 0);
        EXPECT_EQ(w->write("0123456789", 10), 10);
        EXPECT_EQ(w->tell(), 10);
        // Being positioned at the end is enough; unlike feof in C, no read has to fall short
        // first.
        EXPECT_TRUE(w->isEOF());
        EXPECT_EQ(w->flush(), 0);
        EXPECT_EQ(flushStream(w.get()), 0);
        // Read back through the same read-write descriptor.
        EXPECT_EQ(w->seek(-4, vq_seekEnd), 0);
        char buf[8] = {};
        // Asks for 8 bytes where 4 remain: a short count, not an error. The zero-filled buffer
        // terminates the text for the comparison below.
        EXPECT_EQ(w->read(buf, 8), 4);
        EXPECT_STREQ(buf, "6789");
        EXPECT_EQ(w->close(), 0);
        // The stream object outlives its descriptor: a repeated close succeeds, and the pointer
        // still releases the object later.
        EXPECT_EQ(w->close(), 0);
        EXPECT_EQ(w->flush(), 2);  // closed: nothing to flush to
    }
    vq_ptr<vq_stream> r;
    ASSERT_EQ(openReadStream(path.c_str(), r.put()), 0);
    EXPECT_FALSE(r->isEOF());
    EXPECT_EQ(r->seek(3, vq_seekStart), 0);
    EXPECT_EQ(r->seek(2, vq_seekCurrent), 0);
    EXPECT_EQ(r->tell(), 5);
    // A target before the start and an unknown origin are both refused without moving, which is
    // why the read below still finds '5'.
    EXPECT_EQ(r->seek(-1, vq_seekStart), -1);
    EXPECT_EQ(r->seek(0, 7), -1);
    EXPECT_EQ(r->write("x", 1), -1);  // opened read-only
    char c;
    EXPECT_EQ(readStream(&c, 1, r.get()), 1);
    EXPECT_EQ(c, '5');
}

TEST(FileStream, CopyToKeepsThePosition) {
    std::string dir = vqtest::scratchDir("file_copy");
    std::string src(10000, '\0');
    // As 7 is odd, the low byte takes all 256 values before it repeats, so a shift by fewer than
    // 256 bytes would show.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(vqtest::writeFile(dir + "/src.bin", src));
    vq_ptr<vq_stream> r;
    ASSERT_EQ(openReadStream((dir + "/src.bin").c_str(), r.put()), 0);
    // Starting in the middle shows that copyTo delivers the file from byte 0 and then returns to
    // 1234.
    ASSERT_EQ(r->seek(1234, vq_seekStart), 0);
    vq_ptr<vq_stream> mem;
    ASSERT_EQ(createMemoryWriteStream(4096, mem.put()), 0);
    EXPECT_EQ(r->copyTo(mem.get()), 0);
    EXPECT_EQ(r->tell(), 1234);
    EXPECT_EQ(r->copyTo(nullptr), 2);
    // The copy left the position at the end; without this rewind readAll would return nothing.
    mem->seek(0, vq_seekStart);
    std::vector<uint8_t> copied = readAll(mem.get());
    EXPECT_EQ(std::string(copied.begin(), copied.end()), src);
}

// Positions beyond 4 GiB must survive seek and tell unchanged: large slide
// files and BigTIFF outputs depend on it. The file is sparse, so this costs
// no disk space.
TEST(FileStream, SeeksPastFourGigabytesOnASparseFile) {
    std::string path = vqtest::scratchDir("file_big") + "/sparse.bin";
    // This is 5368709137; cut to 32 bits it would be 1073741841. The cast comes before the shift
    // because 5 << 30 does not fit in a 32-bit int.
    const int64_t far = (int64_t(5) << 30) + 17;
    {
        vq_ptr<vq_stream> w;
        ASSERT_EQ(openWriteStream(path.c_str(), w.put()), 0);
        ASSERT_EQ(w->seek(far, vq_seekStart), 0);
        EXPECT_EQ(w->tell(), far);
        ASSERT_EQ(w->write("tail", 4), 4);
        EXPECT_EQ(w->tell(), far + 4);
    }
    vq_ptr<vq_stream> r;
    ASSERT_EQ(openReadStream(path.c_str(), r.put()), 0);
    ASSERT_EQ(r->seek(0, vq_seekEnd), 0);
    EXPECT_EQ(r->tell(), far + 4);
    ASSERT_EQ(r->seek(-4, vq_seekCurrent), 0);
    EXPECT_EQ(r->tell(), far);
    char buf[5] = {};
    EXPECT_EQ(r->read(buf, 4), 4);
    EXPECT_STREQ(buf, "tail");
    EXPECT_TRUE(r->isEOF());
    // The low 32 bits of this offset are all zero, so a cut position would become 0. The tell
    // check catches that, not the byte read, since the hole is zero at both places.
    ASSERT_EQ(r->seek(int64_t(1) << 32, vq_seekStart), 0);
    EXPECT_EQ(r->tell(), int64_t(1) << 32);
    EXPECT_EQ(r->read(buf, 1), 1);
    EXPECT_EQ(buf[0], 0);  // hole reads as zero
    // The length in 64 bits, with the position left where it was.
    EXPECT_EQ(streamLength(r.get()), far + 4);
    // The extra 1 is the byte just read from the hole.
    EXPECT_EQ(r->tell(), (int64_t(1) << 32) + 1);
}

TEST(MemoryStream, SeekClampsToTheData) {
    const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    vq_ptr<vq_stream> s;
    ASSERT_EQ(openMemoryStream(data, 10, s.put()), 0);
    struct Step { int64_t offset; int32_t origin; int64_t position; };
    // The steps run in order on one stream, so a vq_seekCurrent target builds on the step before:
    // 4 from position 0 gives 4, then 100 more is clamped to 10. Out-of-range targets still return
    // 0.
    const Step steps[] = {
        {-3, vq_seekEnd, 7},  {20, vq_seekStart, 10}, {-20, vq_seekCurrent, 0}, {8, vq_seekStart, 8},
        {5, vq_seekEnd, 10},  {-10, vq_seekEnd, 0},   {-11, vq_seekEnd, 0},     {4, vq_seekCurrent, 4},
        {100, vq_seekCurrent, 10}, {-2, vq_seekStart, 0},
        // 64-bit offsets are not cut to their low 32 bits.
        {(int64_t(1) << 32) + 3, vq_seekStart, 10}, {-(int64_t(1) << 32) - 3, vq_seekEnd, 0},
        {INT64_MIN, vq_seekCurrent, 0}, {INT64_MAX, vq_seekCurrent, 10},
    };
    for (const Step& st : steps) {
        EXPECT_EQ(s->seek(st.offset, st.origin), 0);
        EXPECT_EQ(s->tell(), st.position) << "seek(" << st.offset << ", " << st.origin << ")";
        // The end state follows the position alone and clears again after seeking back.
        EXPECT_EQ(s->isEOF(), st.position == 10);
    }
    EXPECT_EQ(s->seek(1, 3), -1);  // unknown origin: refused, position kept
    EXPECT_EQ(s->tell(), 10);

    uint8_t buf[4] = {};
    s->seek(8, vq_seekStart);
    EXPECT_EQ(s->read(buf, 4), 2);
    EXPECT_EQ(buf[0], 8);
    EXPECT_EQ(buf[1], 9);
    EXPECT_EQ(s->read(buf, 4), 0);
    // A read-only block takes 0 bytes, whereas a file opened for reading answers -1.
    EXPECT_EQ(s->write(buf, 4), 0);
    EXPECT_EQ(s->flush(), 0);
}

TEST(MemoryStream, CopyToCloseAndNullCases) {
    const char text[] = "abcdef";
    vq_stream* none = reinterpret_cast<vq_stream*>(0x1);
    EXPECT_EQ(openMemoryStream(nullptr, 4, &none), 2);
    EXPECT_EQ(none, nullptr);

    vq_ptr<vq_stream> s;
    // The length of 6 leaves out the array's terminating zero.
    ASSERT_EQ(openMemoryStream(text, 6, s.put()), 0);
    s->seek(4, vq_seekStart);
    vq_ptr<vq_stream> dst;
    ASSERT_EQ(createMemoryWriteStream(0, dst.put()), 0);
    EXPECT_EQ(s->copyTo(dst.get()), 0);  // the whole block, whatever the position
    EXPECT_EQ(s->copyTo(nullptr), 2);
    dst->seek(0, vq_seekStart);
    std::vector<uint8_t> got = readAll(dst.get());
    EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");

    // Closing detaches the stream from its block: the position returns to 0, and that already
    // counts as the end.
    EXPECT_EQ(s->close(), 0);
    EXPECT_EQ(s->tell(), 0);
    EXPECT_EQ(s->read(got.data(), 1), 0);
    EXPECT_TRUE(s->isEOF());

    // create() yields a stream without a block and one reference for the caller to adopt. Until
    // setBuffer is called, reads return 0.
    vq_memoryStream* ms = nullptr;
    ASSERT_EQ(vq_memoryStream::create(&ms), 0);
    vq_ptr<vq_memoryStream> held = vq_ptr<vq_memoryStream>::adopt(ms);
    EXPECT_EQ(held->refCount(), 1);
    uint8_t b;
    EXPECT_EQ(held->read(&b, 1), 0);
    // Exposes only c, d and e.
    held->setBuffer(text + 2, 3);
    EXPECT_EQ(held->read(&b, 1), 1);
    EXPECT_EQ(b, 'c');
    // Pointing the stream at another block starts over at its first byte.
    held->setBuffer(text, 6);
    EXPECT_EQ(held->tell(), 0);
    EXPECT_EQ(held->read(&b, 1), 1);
    EXPECT_EQ(b, 'a');
}

TEST(MemoryWriteStream, WriteSeekExtendAndReadBack) {
    vq_ptr<vq_stream> s;
    ASSERT_EQ(createMemoryWriteStream(4096, s.put()), 0);
    // getSize and getGrowth are called on the concrete class. The cast is valid only because
    // createMemoryWriteStream made this stream.
    auto* mw = static_cast<vq_memoryWriteStream*>(s.get());
    uint8_t buf[16];
    EXPECT_EQ(s->read(buf, 4), 0);  // empty
    EXPECT_TRUE(s->isEOF());

    EXPECT_EQ(s->write("ABCDE", 5), 5);
    EXPECT_EQ(s->seek(2, vq_seekStart), 0);
    // Replaces the 'C' in place: the size stays 5 and the position moves to 3.
    EXPECT_EQ(s->write("x", 1), 1);
    EXPECT_EQ(mw->getSize(), 5u);
    EXPECT_EQ(s->tell(), 3);
    EXPECT_FALSE(s->isEOF());

    EXPECT_EQ(s->seek(10, vq_seekStart), 0);  // extends with zeros
    EXPECT_EQ(mw->getSize(), 10u);
    EXPECT_TRUE(s->isEOF());
    EXPECT_EQ(s->seek(0, vq_seekEnd), 0);
    EXPECT_EQ(s->tell(), 10);
    // Seeking alone changes the size: 2 past the end of 10 makes it 12.
    EXPECT_EQ(s->seek(2, vq_seekEnd), 0);
    EXPECT_EQ(mw->getSize(), 12u);
    // A target before the start stops at 0 and succeeds, where a file stream answers -1.
    EXPECT_EQ(s->seek(-20, vq_seekEnd), 0);
    EXPECT_EQ(s->tell(), 0);
    EXPECT_EQ(s->seek(3, vq_seekCurrent), 0);
    EXPECT_EQ(s->seek(-1, vq_seekCurrent), 0);
    EXPECT_EQ(s->tell(), 2);
    EXPECT_EQ(s->seek(-5, vq_seekCurrent), 0);
    EXPECT_EQ(s->tell(), 0);
    EXPECT_EQ(s->seek(0, 9), -1);

    EXPECT_EQ(s->read(buf, 16), 12);
    // Five written bytes with 'C' replaced, then seven zeros: five from extending to 10 and two
    // from extending to 12.
    const uint8_t expect[12] = {'A', 'B', 'x', 'D', 'E', 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buf, expect, 12), 0);
    EXPECT_EQ(s->write(nullptr, 3), 0);
    EXPECT_EQ(s->write(buf, 0), 0);
    EXPECT_EQ(s->flush(), 0);
}

TEST(MemoryWriteStream, WritesAfterAGapAndLargeData) {
    vq_ptr<vq_stream> s;
    // The growth step of 16 is far below the 1000 bytes of each write, so adding a single step per
    // write would not make enough room.
    ASSERT_EQ(createMemoryWriteStream(16, s.put()), 0);
    std::vector<uint8_t> data(100000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
    for (size_t i = 0; i < data.size(); i += 1000) EXPECT_EQ(s->write(&data[i], 1000), 1000);
    EXPECT_EQ(s->tell(), 100000);
    s->seek(0, vq_seekStart);
    EXPECT_EQ(readAll(s.get()), data);
}

TEST(MemoryWriteStream, CopyToCloseAndGrowth) {
    vq_ptr<vq_stream> s;
    ASSERT_EQ(createMemoryWriteStream(0, s.put()), 0);
    // A requested growth of 0 selects 4096; the 100 below is kept as given.
    EXPECT_EQ(static_cast<vq_memoryWriteStream*>(s.get())->getGrowth(), 4096);
    vq_ptr<vq_stream> t;
    ASSERT_EQ(createMemoryWriteStream(100, t.put()), 0);
    EXPECT_EQ(static_cast<vq_memoryWriteStream*>(t.get())->getGrowth(), 100);

    // An empty source is reported as a failure, not as a successful copy of zero bytes.
    EXPECT_EQ(s->copyTo(t.get()), 2);  // empty buffer
    s->write("hello", 5);
    EXPECT_EQ(s->copyTo(nullptr), 2);
    t->write("<", 1);
    // s stands at its own end after the write, yet all five bytes arrive, placed after the '<'.
    EXPECT_EQ(s->copyTo(t.get()), 0);  // whole buffer at the target's position
    t->seek(0, vq_seekStart);
    std::vector<uint8_t> got = readAll(t.get());
    EXPECT_EQ(std::string(got.begin(), got.end()), "<hello");

    EXPECT_EQ(s->close(), 0);
    EXPECT_EQ(s->tell(), 0);
    // Closing discards the contents as well as the position.
    EXPECT_EQ(static_cast<vq_memoryWriteStream*>(s.get())->getSize(), 0u);
}

// A copy into a destination that takes nothing (a read-only memory stream,
// whose write moves 0 bytes) fails with 2 from every kind of stream; a file
// stream keeps its position whether the copy worked or not.
TEST(StreamCopy, ADestinationThatRefusesTheBytesFailsTheCopy) {
    const std::string dir = vqtest::scratchDir("stream_copy_refused");
    ASSERT_TRUE(vqtest::writeFile(dir + "/src.bin", std::string(5000, 'q')));
    vq_ptr<vq_stream> file, memory, growing;
    ASSERT_EQ(openReadStream((dir + "/src.bin").c_str(), file.put()), 0);
    ASSERT_EQ(file->seek(17, vq_seekStart), 0);
    const char text[] = "abc";
    ASSERT_EQ(openMemoryStream(text, 3, memory.put()), 0);
    ASSERT_EQ(createMemoryWriteStream(0, growing.put()), 0);
    // An empty growing buffer fails copyTo by itself, so it needs content for the refusal to be
    // what is tested.
    ASSERT_EQ(growing->write("xyz", 3), 3);
    const struct {
        const char* name;
        vq_stream* source;
    } sources[] = {{"file", file.get()}, {"memory", memory.get()}, {"growing memory", growing.get()}};
    // Each source gets its own refusing target, so no result depends on an earlier copy.
    for (const auto& c : sources) {
        vq_ptr<vq_stream> refusing;
        ASSERT_EQ(openMemoryStream(text, 3, refusing.put()), 0);
        EXPECT_EQ(c.source->copyTo(refusing.get()), 2) << c.name;
    }
    EXPECT_EQ(file->tell(), 17);
    // A file copied into a file opened for reading only (every write -1).
    vq_ptr<vq_stream> readOnly;
    // Here the writes answer -1 and not 0; copyTo has to treat both as failure.
    ASSERT_EQ(openReadStream((dir + "/src.bin").c_str(), readOnly.put()), 0);
    EXPECT_EQ(file->copyTo(readOnly.get()), 2);
    EXPECT_EQ(file->tell(), 17);
}

TEST(MemoryWriteStream, SeekFromThePositionPastTheEndExtendsWithZeros) {
    vq_ptr<vq_stream> s;
    ASSERT_EQ(createMemoryWriteStream(0, s.put()), 0);
    ASSERT_EQ(s->write("AB", 2), 2);
    // The position goes from 2 to 1, then to 1 + 4 = 5. The data ended at 2, so indices 2 to 4
    // become zeros and 'C' lands at index 5.
    ASSERT_EQ(s->seek(-1, vq_seekCurrent), 0);
    ASSERT_EQ(s->seek(4, vq_seekCurrent), 0);
    EXPECT_EQ(s->tell(), 5);
    EXPECT_EQ(static_cast<vq_memoryWriteStream*>(s.get())->getSize(), 5u);
    ASSERT_EQ(s->write("C", 1), 1);
    ASSERT_EQ(s->seek(0, vq_seekStart), 0);
    const std::vector<uint8_t> expected = {'A', 'B', 0, 0, 0, 'C'};
    EXPECT_EQ(readAll(s.get()), expected);
}

TEST(FileStream, WidePathsOpenTheSameFile) {
    const std::string path = vqtest::scratchDir("file_wide") + "/wide.bin";
    ASSERT_TRUE(vqtest::writeFile(path, "wide"));
    // Widening char by char suits ASCII paths only.
    const std::wstring wide(path.begin(), path.end());
    vq_ptr<vq_stream> s;
    ASSERT_EQ(openReadStreamW(wide.c_str(), s.put()), 0);
    const std::vector<uint8_t> expected = {'w', 'i', 'd', 'e'};
    EXPECT_EQ(readAll(s.get()), expected);
    vq_stream* none = reinterpret_cast<vq_stream*>(0x1);
    EXPECT_EQ(openReadStreamW(L"/nonexistent/dir/wide.bin", &none), 2);
    EXPECT_EQ(none, nullptr);
    // Set again because the failure above left null, and the next check would otherwise pass
    // without any store.
    none = reinterpret_cast<vq_stream*>(0x1);
    EXPECT_EQ(openReadStreamW(nullptr, &none), 2);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(openReadStreamW(wide.c_str(), nullptr), 2);
}

TEST(StreamFunctions, NullStreams) {
    uint8_t b = 0;
    // Without a stream, reads and writes move 0 bytes, but flush and length answer -1, since 0
    // would mean success or an empty stream.
    EXPECT_EQ(readStream(&b, 1, nullptr), 0);
    EXPECT_EQ(writeStream(&b, 1, nullptr), 0);
    EXPECT_EQ(flushStream(nullptr), -1);
    EXPECT_EQ(streamLength(nullptr), -1);
    // Openers without an out-parameter fail with 2.
    EXPECT_EQ(createMemoryWriteStream(0, nullptr), 2);
    EXPECT_EQ(openMemoryStream(&b, 1, nullptr), 2);
    vq_ptr<vq_stream> s;
    ASSERT_EQ(createMemoryWriteStream(0, s.put()), 0);
    EXPECT_EQ(writeStream("ab", 2, s.get()), 2);
    EXPECT_EQ(flushStream(s.get()), 0);
    // The write left the position at 2, the end, so the read needs this rewind to find the 'a'.
    s->seek(0, vq_seekStart);
    EXPECT_EQ(readStream(&b, 1, s.get()), 1);
    EXPECT_EQ(b, 'a');
}

} // namespace
