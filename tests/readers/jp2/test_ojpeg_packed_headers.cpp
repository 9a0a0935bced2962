// JP2 files whose packet headers are packed into marker segments: read by
// the OpenJPEG tile loader, refused by our own codec's loaders.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/reader_messages.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "readers/jp2/jp2_fixtures.h"
#include "readers/jp2/ojpeg_tile_loader.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

namespace {

// A JP2 file of 256 x 192 RGB pixels in 2 x 2 tiles of several tile-parts
// and layers, its packet headers packed into the tile-part headers (PPT) or
// into the main header (PPM); its path.
std::string PackedFile(const std::string& dir, bool inMainHeader) {
    const int w = 256, h = 192;
    const std::string plain = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "packed", w, h, 3, 31),
                                                "-SOP -EPH -t 128,128 -TP R -n 3 -r 30,10");
    const std::string cs = j2ktest::PackedPacketHeaders(plain, inMainHeader, true);
    EXPECT_NE(j2ktest::FindMarker(cs, inMainHeader ? 0xFF60 : 0xFF61), std::string::npos);
    const std::string path = dir + (inMainHeader ? "/ppm.jp2" : "/ppt.jp2");
    vqtest::writeFile(path, j2ktest::Jp2File(cs, w, h, 3));
    return path;
}

} // namespace

// Packet headers packed into the tile-part headers (PPT) of a file of 2 x 2
// tiles of several tile-parts and layers: every tile of every level the
// OpenJPEG tile loader offers equals opj_decompress's decoding of the file,
// with no line in the job's log. The packet headers walked before OpenJPEG
// decodes a tile are not in its tile-parts' bodies, so no walk is made of
// such a tile.
TEST(OjpegTileLoaderPackedHeaders, TilesEqualOpjDecompress) {
    const jp2test::DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_packed_headers");
    const std::string path = PackedFile(dir, false);
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    vq_ptr<vq_stream> stream = jp2test::OpenFile(path);
    vq_ptr<vq_tileloader_base> loader = jp2test::TileLoaderOf(stream.get());
    ASSERT_NE(dynamic_cast<vq_J2K_OJPEG_TileLoader*>(loader.get()), nullptr);
    jp2test::ExpectTilesMatch(loader.get(), dir, path, false, 0);
    EXPECT_TRUE(sink.lines().empty()) << sink.all();
}

// Our own codec does not decode packed packet headers, and the JP2 reader
// does not take them in the main header: with the built-in setting, the
// tile loader and the strip loader refuse a file of PPT segments when they
// index its tile-parts, one line naming the tile-part the first is met in;
// a file of PPM segments is refused when it is opened, whichever the
// setting, one line naming the marker. opj_decompress decodes both.
TEST(OjpegTileLoaderPackedHeaders, RefusedOnTheOtherRoads) {
    const std::string dir = vqtest::scratchDir("own_packed_headers");
    const std::string ppt = PackedFile(dir, false), ppm = PackedFile(dir, true);
    for (const std::string& path : {ppt, ppm})
        EXPECT_EQ(jp2test::ReferenceDecode(dir, path, 0, false).bytes.size(), size_t(256) * 192 * 3) << path;
    const std::string tail = " marker was used during compression.\nThe reason is unsupported decoding mode.\nIn "
                             "cause of doubt, please, contact the program developers.\n";
    for (const bool strips : {false, true}) {
        SCOPED_TRACE(strips ? "PPT, strip loader" : "PPT, tile loader");
        vqtest::RecordingSink sink;
        {
            ReaderMessageScope scope(&sink);
            vq_ptr<vq_stream> stream = jp2test::OpenFile(ppt);
            vq_ptr<imageContainer> out = vq_ptr<imageContainer>::adopt(imageContainer::create());
            if (strips) {
                vq_ptr<vq_stripLoader_base> loader = jp2test::StripLoaderOf(stream.get());
                ASSERT_NE(loader, nullptr);
                int done = 0;
                EXPECT_FALSE(loader->prepareStrips(64, vq_fmtRGB24) && loader->readNextStrip(&done, out.get()));
            } else {
                vq_ptr<vq_tileloader_base> loader = jp2test::TileLoaderOf(stream.get());
                ASSERT_NE(loader, nullptr);
                EXPECT_EQ(dynamic_cast<vq_J2K_OJPEG_TileLoader*>(loader.get()), nullptr);
                EXPECT_FALSE(loader->loadTile(0, 0, 0, 0, out.get(), vq_fmtRGB24));
                EXPECT_FALSE(loader->loadTile(1, 1, 0, 0, out.get(), vq_fmtRGB24));
            }
        }
        EXPECT_EQ(sink.lines(), std::vector<std::string>{
                                    "JPEG 2000 file refused: at tile-part 0 of 6 of code-stream tile (0, 0): PPT" +
                                    tail});
    }
    for (const int kind : {0, 2}) {
        SCOPED_TRACE("PPM, decoder " + std::to_string(kind));
        const jp2test::DecoderSetting setting(kind);
        vqtest::RecordingSink sink;
        {
            ReaderMessageScope scope(&sink);
            vq_ptr<vq_stream> stream = jp2test::OpenFile(ppm);
            EXPECT_EQ(jp2test::TileLoaderOf(stream.get()), nullptr);
        }
        EXPECT_EQ(sink.lines(), std::vector<std::string>{"JPEG 2000 file refused: PPM" + tail});
    }
}
