// Sources whose compressed data is damaged, dropped on the window: the job
// does not end "Finished", and its log names the damage with the JPEG
// library's own message and the rows it reached, or the tile it damaged.
#include "tests/app/e2e_fixture.h"

#include <cstdio>
#include <set>

namespace {

using namespace e2e;

// A slide of 256 x 256 JPEG tiles made by cjpeg from the reference picture,
// laid out by a TIFF writer of the test's own; tile `damaged` loses the
// second half of its scan.
const char* const kMakeSlide = R"PY(
import struct, subprocess, sys
import numpy as np
out, ref, bad = sys.argv[1], sys.argv[2], int(sys.argv[3])
d = open(ref, 'rb').read()
parts = d.split(b'\n', 3)
w, h = map(int, parts[1].split())
a = np.frombuffer(parts[3][:w * h * 3], np.uint8).reshape(h, w, 3)
tiles = []
for ty in range(0, h, 256):
    for tx in range(0, w, 256):
        t = np.zeros((256, 256, 3), np.uint8)
        p = a[ty:ty + 256, tx:tx + 256]
        t[:p.shape[0], :p.shape[1]] = p
        tiles.append(subprocess.run(['cjpeg', '-quality', '90', '-sample', '1x1'],
                                    input=b'P6\n256 256\n255\n' + t.tobytes(), capture_output=True, check=True).stdout)
b = tiles[bad]
sos = b.find(b'\xff\xda')
tiles[bad] = b[:sos + (len(b) - sos) // 2] + b'\xff\xd9'
desc = b'Aperio Image Library v10.0.50\n%dx%d -> %dx%d\0' % (w, h, w, h)
body = bytearray(b'II*\0\0\0\0\0')
def blob(data):
    at = len(body)
    body.extend(data)
    if len(body) % 2: body.append(0)
    return at
offsets = [blob(t) for t in tiles]
bps = blob(struct.pack('<3H', 8, 8, 8))
descAt = blob(desc)
offAt = blob(struct.pack('<%dI' % len(tiles), *offsets))
cntAt = blob(struct.pack('<%dI' % len(tiles), *[len(t) for t in tiles]))
entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bps), (259, 3, 1, 7), (262, 3, 1, 6),
           (270, 2, len(desc), descAt), (277, 3, 1, 3), (284, 3, 1, 1), (322, 3, 1, 256), (323, 3, 1, 256),
           (324, 4, len(tiles), offAt), (325, 4, len(tiles), cntAt), (530, 3, 2, 1 | (1 << 16))]
ifd = len(body)
body += struct.pack('<H', len(entries))
for tag, typ, count, value in entries:
    body += struct.pack('<HHII', tag, typ, count, value)
body += struct.pack('<I', 0)
body[4:8] = struct.pack('<I', ifd)
open(out, 'wb').write(body)
)PY";

std::string logOf(const ConversionJob& job) {
    return (job.getMessage() + "\n" + job.logLines.joinIntoString("")).toStdString();
}

TEST_F(EndToEnd, TruncatedJpegEndsWithTheDamageInItsLog) {
    SourceFolder src("e2e_damage_jpeg");
    const std::string path = src.make("cut.jpg");
    const std::string whole = vqtest::readFile(path);
    ASSERT_GT(whole.size(), 1000u);
    // The file ends in the middle of its scan.
    ASSERT_TRUE(vqtest::writeFile(path, whole.substr(0, whole.size() * 3 / 5)));

    const int id = drop(juce::StringArray(juce::String(path)));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    const std::string log = logOf(job);
    EXPECT_NE(job.getStatus(), kStatusFinished) << log;
    EXPECT_TRUE(log.find("Premature end of JPEG file") != std::string::npos ||
                log.find("Corrupt JPEG data") != std::string::npos)
        << log;
    EXPECT_NE(log.find("rows from "), std::string::npos) << log;
}

// The first picture row that djpeg decodes differently from a file cut
// short than from the whole file, read without smoothing the chroma across
// rows (so that a row shows only what its own row of MCUs holds); -1 when
// every row is the same.
int firstRowDjpegGuesses(const std::string& whole, const std::string& cut) {
    const std::string djpeg = vqtest::requireTool("djpeg");
    std::string a, b;
    if (vqtest::runCommand(djpeg + " -nosmooth -pnm '" + whole + "'", &a) != 0) return -2;
    vqtest::runCommand(djpeg + " -nosmooth -pnm '" + cut + "' 2>/dev/null", &b);
    // P6 header of three lines: magic, size, maximum.
    auto pixels = [](const std::string& pnm, int* w, int* h) {
        size_t at = 0;
        for (int line = 0; line < 3; ++line) at = pnm.find('\n', at) + 1;
        std::sscanf(pnm.c_str() + 2, "%d %d", w, h);
        return pnm.substr(at);
    };
    int w = 0, h = 0, w2 = 0, h2 = 0;
    const std::string pa = pixels(a, &w, &h), pb = pixels(b, &w2, &h2);
    if (w <= 0 || w != w2 || h != h2 || pa.size() != pb.size()) return -2;
    const size_t stride = static_cast<size_t>(w) * 3;
    for (int y = 0; y < h; ++y)
        if (pa.compare(y * stride, stride, pb, y * stride, stride) != 0) return y;
    return -1;
}

// A 4:2:0 JPEG file cut to half its bytes names one first lost row on every
// road a job reads it by: into each output, at tile sizes whose strips end
// before, across and after the damage, the chroma kept as stored (the
// file's planes read as they are) or the picture decoded to RGB (rows
// decoded ahead for the chroma's up-sampling), on the calling thread and on
// a strip-reader thread. The row is the first of the 16-row MCU row where
// djpeg of the cut file first departs from the whole file.
TEST_F(EndToEnd, CutJpegNamesOneFirstLostRowOnEveryRoad) {
    SourceFolder src("e2e_damage_cut_rows", 1000, 700);
    const std::string whole = src.path("whole.jpg");
    ASSERT_EQ(vqtest::runCommand(vqtest::requireTool("cjpeg") + " -quality 90 -sample 2x2 -outfile '" + whole +
                                 "' '" + src.ppm() + "'"),
              0);
    const std::string bytes = vqtest::readFile(whole);
    const std::string cut = src.path("cut.jpg");
    ASSERT_TRUE(vqtest::writeFile(cut, bytes.substr(0, bytes.size() / 2)));
    const int departs = firstRowDjpegGuesses(whole, cut);
    ASSERT_GT(departs, 16);
    const int lost = departs / 16 * 16;

    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int loaders = global->getLoaderThreadCount();
    const struct {
        int outputType, tileSize, colourSpace, loaderThreads;
    } cases[] = {
        {0, 256, 3, 1}, {0, 240, 4, 0}, {1, 512, 3, 0}, {1, 240, 4, 1},
        {2, 256, 4, 1}, {7, 512, 4, 1}, {7, 240, 3, 0}, {0, 512, 4, 1},
    };
    std::set<std::string> said;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "output " << c.outputType << ", tiles of " << c.tileSize << ", colour space "
                                        << c.colourSpace << ", " << c.loaderThreads << " loader threads");
        global->setPreferredTileSize(c.tileSize);
        global->setOutputColourSpace(c.colourSpace);
        global->setLoaderThreadCount(c.loaderThreads);
        const int id = drop(juce::StringArray(juce::String(cut)), c.outputType);
        const bool ended = runUntilFinal(id, 1);
        global->setLoaderThreadCount(loaders);
        ASSERT_TRUE(ended);
        const ConversionJob& job = row(id);
        const std::string log = logOf(job);
        EXPECT_EQ(job.getStatus(), kStatusFailed) << log;
        const std::string line = "Premature end of JPEG file; rows from " + std::to_string(lost) + " on are lost\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        const size_t at = log.find("; rows from ");
        ASSERT_NE(at, std::string::npos) << log;
        said.insert(log.substr(at, log.find('\n', at) - at));
    }
    EXPECT_EQ(said.size(), 1u);
}

TEST_F(EndToEnd, SlideWithOneDamagedTileEndsWithTheTileInItsLog) {
    SourceFolder src("e2e_damage_slide", 600, 400);
    const std::string path = src.path("damaged.svs");
    ASSERT_TRUE(vqtest::writeFile(src.path("make_slide.py"), kMakeSlide));
    ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" + src.path("make_slide.py") + "' '" + path + "' '" +
                                 src.ppm() + "' 1"),
              0)
        << "python3 with numpy and cjpeg are needed";

    const int id = drop(juce::StringArray(juce::String(path)));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    const std::string log = logOf(job);
    EXPECT_NE(job.getStatus(), kStatusFinished) << log;
    // Tile 1 of the first row of the stored level, named with the damage on
    // one line, once.
    const std::string said = "JPEG tile x:1 y:0 on level 0 cannot be decoded: Corrupt JPEG data";
    const size_t first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << log;
}

} // namespace

namespace {

// A tile folder verified after one tile of one level was damaged: the job
// fails and its log names the tile, though later levels verify cleanly. The
// damage sits in the full-resolution level and in a middle level, each
// followed by intact levels, and in the smallest level, whose one tile also
// gives the folder its format when the folder is opened: its header is kept
// there and its scan cut short, so the folder opens and only reading the
// tile finds the damage.
TEST_F(EndToEnd, VerifyOfAPyramidDamagedInOneLevelFailsNamingTheTile) {
    SourceFolder src("e2e_damage_verify");
    const int made = drop(juce::StringArray(juce::String(src.ppm())));
    ASSERT_TRUE(runUntilFinal(made, 1));
    ASSERT_EQ(row(made).getStatus(), kStatusFinished) << row(made).getMessage();
    // 2000 x 1500 in 256-pixel tiles: levels of 8 x 6, 4 x 3, 2 x 2 and 1 x 1
    // tiles, numbered 3 to 0 in the file names and 0 to 3 by the loader.
    struct Case {
        std::string tile;   // file name in TileGroup0
        std::string named;  // what the log says of it
        bool scanCut;       // header kept, scan cut short; else no JPEG at all
        std::string damage; // the decoder's words for the damage
    };
    for (const Case& c : std::vector<Case>{{"3-5-2.jpg", "x:5 y:2 on layer 0", false, "Not a JPEG file"},
                                           {"2-1-2.jpg", "x:1 y:2 on layer 1", false, "Not a JPEG file"},
                                           {"0-0-0.jpg", "x:0 y:0 on layer 3", true, "Corrupt JPEG data"}}) {
        SCOPED_TRACE(c.tile);
        const std::string folder = src.path("damaged_" + c.tile.substr(0, 1));
        fs::copy(src.path("reference"), folder, fs::copy_options::recursive);
        const std::string tile = folder + "/TileGroup0/" + c.tile;
        std::string bytes = vqtest::readFile(tile);
        const size_t scan = bytes.find("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        bytes = c.scanCut ? bytes.substr(0, scan + (bytes.size() - scan) / 2) + "\xFF\xD9" : std::string(4000, '\x5a');
        ASSERT_TRUE(vqtest::writeFile(tile, bytes));
        const int id = drop(juce::StringArray(juce::String(folder)), 6);
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& job = row(id);
        const std::string log = logOf(job);
        EXPECT_EQ(job.getStatus(), kStatusFailed) << log;
        // The log names the tile; the failed-file list names the folder
        // with the reason.
        const std::string shown = job.logLines.joinIntoString("").toStdString();
        EXPECT_NE(shown.find(c.named), std::string::npos) << log;
        // The decoder's words for the damage, once.
        const size_t first = shown.find(c.damage);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(shown.find(c.damage, first + 1), std::string::npos) << log;
        ASSERT_FALSE(content().getFailedFileMessages().isEmpty()) << log;
        const juce::String listed = content().getFailedFileMessages()[content().getFailedFileMessages().size() - 1];
        // The list gives the decoder's words for the damage too, ahead of
        // what it led to.
        EXPECT_TRUE(listed.endsWith("Fewer tiles than expected\n" + juce::String(folder) + " failed to process\n"))
            << listed;
        EXPECT_TRUE(listed.contains(c.damage)) << listed;
        // The failed level is the job's message, though the later levels verified.
        EXPECT_EQ(job.getMessage(), "Fewer tiles than expected\n" + juce::String(folder) + " failed to process\n");
    }

    // A first tile that is no JPEG at all stops the folder's opening; the
    // log says which tile.
    const std::string folder = src.path("unreadable_first_tile");
    fs::copy(src.path("reference"), folder, fs::copy_options::recursive);
    ASSERT_TRUE(vqtest::writeFile(folder + "/TileGroup0/0-0-0.jpg", std::string(4000, '\x5a')));
    const int id = drop(juce::StringArray(juce::String(folder)), 6);
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    EXPECT_EQ(job.getStatus(), kStatusFailed) << logOf(job);
    EXPECT_TRUE(job.logLines.contains("The tile folder's first tile " + juce::String(folder) +
                                      "/TileGroup0/0-0-0.jpg cannot be read\n"))
        << logOf(job);
}

} // namespace
