/*
 * Exercises File and FileMapping on real files in scratch folders. Sequential reads, writes and
 * seeks share one file position, while readAt and writeAt take an offset and leave that position
 * alone. A mapping is made from an open File and replaced or dropped separately. Results are
 * cross-checked from outside the classes: contents through vqtest::readFile, open descriptors
 * through /proc/self/fd and live mappings through /proc/self/maps. Refused calls are expected to
 * answer false or -1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file.h"
#include "support/test_env.h"

using vq::platform::File;

namespace {

TEST(File, SparseFileBeyondFourGiB) {
    const std::string dir = vqtest::scratchDir("platform-file");
    const std::string path = dir + "/sparse.bin";
    File f;
    ASSERT_TRUE(f.open(path, File::Mode::Create));
    // The cast comes before the shift because 5 << 30 does not fit in an int. Cut to 32 bits, this
    // offset would become 1 GiB + 12345, so a narrowed value anywhere on the way shows up.
    const int64_t far = (int64_t(5) << 30) + 12345;  // 5 GiB and change
    const char tail[] = "beyond four gigabytes";
    // Seeking past the end of an empty file is allowed; the write that follows leaves a hole
    // before it.
    ASSERT_EQ(f.seek(far, File::Origin::Begin), far);
    // sizeof counts the terminating zero, 22 bytes in all, which lets the bytes read back be
    // compared as a string.
    EXPECT_EQ(f.write(tail, sizeof tail), int64_t(sizeof tail));
    EXPECT_EQ(f.tell(), far + int64_t(sizeof tail));
    EXPECT_EQ(f.size(), far + int64_t(sizeof tail));
    EXPECT_EQ(f.seek(0, File::Origin::End), far + int64_t(sizeof tail));
    EXPECT_EQ(f.seek(-int64_t(sizeof tail), File::Origin::Current), far);
    char back[sizeof tail] = {};
    EXPECT_EQ(f.read(back, sizeof back), int64_t(sizeof tail));
    EXPECT_STREQ(back, tail);
    // Reading at end of file gives a short count, not an error.
    EXPECT_EQ(f.read(back, 10), 0);
    // Positioned access past 4 GiB leaves the position alone.
    const int64_t pos = f.tell();
    // Starts as ones so that zeros can come only from the read.
    char hole[4] = {1, 1, 1, 1};
    EXPECT_EQ(f.readAt(int64_t(4) << 30, hole, 4), 4);
    EXPECT_EQ(hole[0] | hole[1] | hole[2] | hole[3], 0) << "a hole reads as zeros";
    EXPECT_EQ(f.writeAt((int64_t(4) << 30) + 1, "x", 1), 1);
    EXPECT_EQ(f.tell(), pos);
    EXPECT_TRUE(f.close());

    EXPECT_EQ(vq::platform::fileSize(path), far + int64_t(sizeof tail));
    File r;
    ASSERT_TRUE(r.open(path, File::Mode::Read));
    char x = 0;
    // Offset 4 GiB + 1 cut to 32 bits would be 1, a byte in the hole that reads as zero, so
    // finding 'x' proves the full offset was used.
    EXPECT_EQ(r.readAt((int64_t(4) << 30) + 1, &x, 1), 1);
    EXPECT_EQ(x, 'x');
    EXPECT_EQ(r.write("no", 2), -1) << "read-only file refuses writes";
}

TEST(File, LargeTransfersMoveEverything) {
    const std::string path = vqtest::scratchDir("platform-large") + "/big.bin";
    // 24 MiB go through in one call each way, and a partial transfer by the system must not
    // surface as a short count.
    std::vector<uint8_t> data(24u << 20);
    // i * 131 alone repeats after 256 bytes. Adding i >> 12 shifts the pattern by one for each
    // 4096-byte block, so swapped blocks within a MiB are noticed: byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    File f;
    ASSERT_TRUE(f.open(path, File::Mode::Create));
    ASSERT_EQ(f.write(data.data(), int64_t(data.size())), int64_t(data.size()));
    ASSERT_EQ(f.seek(0, File::Origin::Begin), 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(f.read(back.data(), int64_t(back.size())), int64_t(back.size()));
    EXPECT_EQ(back, data);
    EXPECT_TRUE(f.flush());
    EXPECT_TRUE(f.truncate(100));
    EXPECT_EQ(f.size(), 100);

    vq::platform::FileMapping map;
    ASSERT_TRUE(map.map(f));
    EXPECT_EQ(map.size(), 100);
    // The last byte left after truncation: 99 * 131 = 12969, which is 169 in eight bits.
    EXPECT_EQ(map.data()[99], data[99]);
}

TEST(File, OpenFailuresAndModes) {
    const std::string dir = vqtest::scratchDir("platform-modes");
    File f;
    EXPECT_FALSE(f.open(dir + "/missing", File::Mode::Read));
    // Create makes the file but not the folders leading to it.
    EXPECT_FALSE(f.open(dir + "/no/such/dir/file", File::Mode::Create));
    EXPECT_FALSE(f.open(dir, File::Mode::Read)) << "a folder is not a file";
    // The three failed opens have left f closed, so reading and seeking are refused.
    EXPECT_EQ(f.read(nullptr, 1), -1);
    EXPECT_EQ(f.seek(0, File::Origin::Begin), -1);
    ASSERT_TRUE(f.open(dir + "/a.txt", File::Mode::Create));
    f.write("abc", 3);
    f.close();
    ASSERT_TRUE(f.open(dir + "/a.txt", File::Mode::Append));
    f.write("def", 3);
    EXPECT_EQ(f.size(), 6);
    f.close();
    EXPECT_EQ(vqtest::readFile(dir + "/a.txt"), "abcdef");
    // Appending to a file that does not exist yet creates it.
    ASSERT_TRUE(f.open(dir + "/b.txt", File::Mode::Append));
    f.write("g", 1);
    f.close();
    EXPECT_EQ(vqtest::readFile(dir + "/b.txt"), "g");
    EXPECT_TRUE(vq::platform::fileExists(dir + "/a.txt"));
    EXPECT_FALSE(vq::platform::fileExists(dir));
    EXPECT_TRUE(vq::platform::directoryExists(dir));
    // -1 keeps a missing file apart from an empty one, whose size is 0.
    EXPECT_EQ(vq::platform::fileSize(dir + "/nope"), -1);
}

// Descriptors the process holds, as the kernel lists them.
size_t openDescriptors() {
    // Listing the folder opens a descriptor that is itself counted. It adds the same one to each
    // call, so compare two results and do not read one as an absolute number.
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(File, ReopeningAndClosingLetTheDescriptorGo) {
    const std::string dir = vqtest::scratchDir("platform-reopen");
    ASSERT_TRUE(vqtest::writeFile(dir + "/a.bin", "first"));
    ASSERT_TRUE(vqtest::writeFile(dir + "/b.bin", "second"));
    const size_t before = openDescriptors();
    File f;
    // Twenty opens without a close between them; a leak would leave up to twenty descriptors
    // instead of one. The last, i = 19, is odd and opens a.bin, hence the 'f' below.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(f.open(dir + (i % 2 ? "/a.bin" : "/b.bin"), File::Mode::Read));
    EXPECT_EQ(openDescriptors(), before + 1) << "an open over an open file leaves its old descriptor open";
    char c = 0;
    EXPECT_EQ(f.read(&c, 1), 1);
    EXPECT_EQ(c, 'f');
    EXPECT_TRUE(f.close());
    EXPECT_EQ(openDescriptors(), before);
    // A closed file holds no descriptor, and a second close touches none.
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.descriptor(), -1);
    EXPECT_EQ(f.read(&c, 1), -1);
    // Closing an already closed file counts as success.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(openDescriptors(), before);
}

// A file moved into another takes its descriptor and position with it and
// leaves the source closed; a moved-into file that was open lets its own
// descriptor go first. Moving a file into itself changes nothing.
TEST(File, MovingTakesTheDescriptorAlong) {
    const std::string dir = vqtest::scratchDir("platform-move");
    ASSERT_TRUE(vqtest::writeFile(dir + "/a.bin", "abcdef"));
    ASSERT_TRUE(vqtest::writeFile(dir + "/b.bin", "uvwxyz"));
    const size_t before = openDescriptors();
    File a;
    ASSERT_TRUE(a.open(dir + "/a.bin", File::Mode::Read));
    ASSERT_EQ(a.seek(2, File::Origin::Begin), 2);
    const int descriptorA = a.descriptor();

    File moved(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(a.descriptor(), -1);
    EXPECT_EQ(moved.descriptor(), descriptorA);
    char c = 0;
    EXPECT_EQ(moved.read(&c, 1), 1);
    EXPECT_EQ(c, 'c') << "the position moves with the descriptor";
    EXPECT_EQ(openDescriptors(), before + 1);

    File b;
    ASSERT_TRUE(b.open(dir + "/b.bin", File::Mode::Read));
    // Noted now, since b gives up this number in the move.
    const int descriptorB = b.descriptor();
    EXPECT_EQ(openDescriptors(), before + 2);
    b = std::move(moved);
    EXPECT_EQ(b.descriptor(), descriptorA);
    EXPECT_FALSE(moved.isOpen());
    // Asked before anything else is opened, because the kernel reuses the lowest free number and
    // could make it valid again.
    EXPECT_EQ(::fcntl(descriptorB, F_GETFD), -1) << "the moved-into file's own descriptor is closed";
    EXPECT_EQ(openDescriptors(), before + 1);
    EXPECT_EQ(b.read(&c, 1), 1);
    EXPECT_EQ(c, 'd');

    File& same = b;
    // Closing the target before looking at the source would lose the descriptor here. The next
    // read must give 'e', the byte after 'd'.
    b = std::move(same);
    EXPECT_EQ(b.descriptor(), descriptorA);
    EXPECT_EQ(b.read(&c, 1), 1);
    EXPECT_EQ(c, 'e');
    EXPECT_TRUE(b.close());
    EXPECT_EQ(openDescriptors(), before);
}

// A program started with its standard input closed gets descriptor 0 for the
// first file it opens; that file reads, writes and closes like any other.
TEST(File, DescriptorZeroClosesLikeAnyOther) {
    const std::string path = vqtest::scratchDir("platform-fd0") + "/zero.bin";
    // Keeps standard input under another number. If there was none, dup gives -1 and the restore
    // below is skipped.
    const int savedInput = ::dup(0);
    ::close(0);
    File f;
    // The system gives out the lowest free descriptor, which is now 0.
    const bool opened = f.open(path, File::Mode::Create);
    const int descriptor = f.descriptor();
    char whole[8] = {};
    char middle[4] = {};
    // A braced list is evaluated from left to right, so the calls run in the order written and
    // build on one another: write moves to 5, writeAt grows the file to 7 bytes, and truncate cuts
    // "hello!!" to "hell".
    struct Step {
        const char* call;
        int64_t result;
        int64_t expected;
    };
    // Every call runs while descriptor 0 is the file's; the results are checked
    // once standard input is back.
    const Step steps[] = {
        {"isOpen", f.isOpen(), 1},
        {"write", f.write("hello", 5), 5},
        {"tell", f.tell(), 5},
        {"writeAt", f.writeAt(5, "!!", 2), 2},
        {"size", f.size(), 7},
        {"seek", f.seek(0, File::Origin::Begin), 0},
        {"read", f.read(whole, 7), 7},
        {"readAt", f.readAt(1, middle, 3), 3},
        {"truncate", f.truncate(4), 1},
        {"flush", f.flush(), 1},
        {"close", f.close(), 1},
    };
    // Has to be asked before dup2, after which descriptor 0 is open again in any case.
    const bool stillOpen = ::fcntl(0, F_GETFD) != -1;
    if (savedInput >= 0) {
        ::dup2(savedInput, 0);
        ::close(savedInput);
    }
    // An ASSERT that fails leaves the test at once, so none may run before standard input is
    // restored.
    ASSERT_TRUE(opened);
    EXPECT_EQ(descriptor, 0);
    for (const Step& s : steps)
        EXPECT_EQ(s.result, s.expected) << s.call;
    EXPECT_STREQ(whole, "hello!!");
    EXPECT_STREQ(middle, "ell");
    EXPECT_FALSE(stillOpen) << "descriptor 0 was left open";
    EXPECT_EQ(vqtest::readFile(path), "hell");
}

// Positioned access from the first byte on; a negative offset is refused.
TEST(File, PositionedAccessAtEveryOffset) {
    const std::string path = vqtest::scratchDir("platform-positioned") + "/p.bin";
    File f;
    ASSERT_TRUE(f.open(path, File::Mode::Create));
    struct Case {
        int64_t offset;
        const char* bytes;
        int64_t moved;
    };
    // The file grows from "abc" to "abcde", then X replaces the b. The refused write at -1 must
    // change nothing.
    const Case cases[] = {{0, "abc", 3}, {3, "de", 2}, {1, "X", 1}, {-1, "z", -1}};
    for (const Case& c : cases)
        EXPECT_EQ(f.writeAt(c.offset, c.bytes, int64_t(std::strlen(c.bytes))), c.moved) << c.offset;
    EXPECT_EQ(vqtest::readFile(path), "aXcde");
    char back[5] = {};
    EXPECT_EQ(f.readAt(0, back, 5), 5);
    EXPECT_EQ(std::string(back, 5), "aXcde");
    EXPECT_EQ(f.readAt(-1, back, 1), -1);
    EXPECT_EQ(f.tell(), 0) << "positioned access leaves the position alone";
}

TEST(FileMapping, UnmappingForgetsTheMappingAndAFreshMapSeesTheFileAgain) {
    const std::string path = vqtest::scratchDir("platform-map") + "/m.bin";
    ASSERT_TRUE(vqtest::writeFile(path, "0123456789"));
    File f;
    // Write access is needed for the writable mapping made further down.
    ASSERT_TRUE(f.open(path, File::Mode::ReadWrite));
    vq::platform::FileMapping map;
    ASSERT_TRUE(map.map(f));
    ASSERT_EQ(map.size(), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), 10), "0123456789");
    map.unmap();
    EXPECT_EQ(map.data(), nullptr);
    EXPECT_EQ(map.size(), 0);
    map.unmap();  // nothing left to let go
    // The file grows to 12 bytes while unmapped, so the next map must take its size afresh.
    EXPECT_EQ(f.writeAt(10, "ab", 2), 2);
    ASSERT_TRUE(map.map(f, true));
    ASSERT_EQ(map.size(), 12);
    // A store into the writable mapping has to reach the file, not a private copy.
    map.writableData()[0] = 'z';
    map.unmap();
    EXPECT_EQ(vqtest::readFile(path), "z123456789ab");

    // Mapping again lets the old mapping go first: one mapping of the file
    // stays, and a map that fails leaves nothing mapped, not the old bytes.
    auto mappingsOfTheFile = [&] {
        std::ifstream maps("/proc/self/maps");
        int n = 0;
        // A mapping has a line of its own that ends in the resolved path, so the path is made
        // canonical before the search, and each match adds 1.
        for (std::string line; std::getline(maps, line);)
            n += line.find(std::filesystem::canonical(path).string()) != std::string::npos;
        return n;
    };
    ASSERT_TRUE(map.map(f));
    ASSERT_TRUE(map.map(f));
    EXPECT_EQ(map.size(), 12);
    EXPECT_EQ(mappingsOfTheFile(), 1);
    // An empty file cannot be mapped, which forces the failure while the old mapping is still in
    // place. Its bytes must not be touched after this, since they now lie past the end of the
    // file.
    ASSERT_TRUE(f.truncate(0));
    EXPECT_FALSE(map.map(f));
    EXPECT_EQ(map.data(), nullptr);
    EXPECT_EQ(map.size(), 0);
    EXPECT_EQ(mappingsOfTheFile(), 0);
}

} // namespace
