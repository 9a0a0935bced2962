// JP2 files whose packet headers are packed into marker segments, read by
// the OpenJPEG tile loader.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/reader_messages.h"
#include "j2k/handmade_codestream.h"
#include "j2k/j2k_fixtures.h"
#include "readers/jp2/jp2_fixtures.h"
#include "readers/jp2/ojpeg_tile_loader.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

// Packet headers packed into the tile-part headers (PPT) of a file of 2 x 2
// tiles of several tile-parts and layers: every tile of every level the
// OpenJPEG tile loader offers equals opj_decompress's decoding of the file,
// with no line in the job's log. The packet headers walked before OpenJPEG
// decodes a tile are not in its tile-parts' bodies, so no walk is made of
// such a tile.
TEST(OjpegTileLoaderPackedHeaders, TilesEqualOpjDecompress) {
    const jp2test::DecoderSetting openJpeg(2);
    const std::string dir = vqtest::scratchDir("ojpeg_packed_headers");
    const int w = 256, h = 192;
    const std::string plain = j2ktest::Compress(dir, j2ktest::WritePnm(dir, "packed", w, h, 3, 31),
                                                "-SOP -EPH -t 128,128 -TP R -n 3 -r 30,10");
    const std::string cs = j2ktest::PackedPacketHeaders(plain, false, true);
    ASSERT_NE(j2ktest::FindMarker(cs, 0xFF61), std::string::npos);
    const std::string path = dir + "/ppt.jp2";
    vqtest::writeFile(path, j2ktest::Jp2File(cs, w, h, 3));
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    vq_ptr<vq_stream> stream = jp2test::OpenFile(path);
    vq_ptr<vq_tileloader_base> loader = jp2test::TileLoaderOf(stream.get());
    ASSERT_NE(dynamic_cast<vq_J2K_OJPEG_TileLoader*>(loader.get()), nullptr);
    jp2test::ExpectTilesMatch(loader.get(), dir, path, false, 0);
    EXPECT_TRUE(sink.lines().empty()) << sink.all();
}
