// Memory and stream byte input of the OpenJPEG adapter: the opener's
// contract, decodes compared with OpenJPEG's own command line decoder, and
// library messages reaching the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/reader_messages.h"
#include "engine/base/stream.h"
#include "j2k/openjpeg/opj_cio.h"
#include "platform/threads.h"
#include "openjpeg_fixture.h"
#include "support/reader_lines.h"
#include "support/test_env.h"

namespace {

using opjtest::Pnm;

// Samples of a decoded image, interleaved like a PNM; false unless every
// component has the image's full size.
bool interleave(const opj_image_t* image, Pnm* out) {
    // Component 0 sets the size that the others must match. A chroma plane of half width therefore
    // gives false, with the output already sized and partly filled.
    out->width = static_cast<int>(image->comps[0].w);
    out->height = static_cast<int>(image->comps[0].h);
    out->channels = static_cast<int>(image->numcomps);
    out->samples.resize(static_cast<size_t>(out->width) * out->height * out->channels);
    for (int c = 0; c < out->channels; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (static_cast<int>(comp.w) != out->width || static_cast<int>(comp.h) != out->height) return false;
        // Channel c of pixel i goes to i * channels + c: in RGB, the green of pixel 2 is sample 7.
        // The cast keeps the low eight bits without clamping, so this suits unsigned 8-bit
        // components only.
        for (size_t i = 0; i < static_cast<size_t>(out->width) * out->height; ++i)
            out->samples[i * out->channels + c] = static_cast<uint8_t>(comp.data[i]);
    }
    return true;
}

// The same code-stream in two forms: the command line decoder reads the file at j2k and writes its
// output into dir, while the tests hand bytes to the library or patch and cut them.
struct Coded {
    std::string dir, j2k;
    std::string bytes;
};

// A code-stream made by OpenJPEG's command line encoder from a pattern.
Coded encodeWithTool(const std::string& name, int width, int height, int channels, const std::string& options) {
    Coded coded;
    coded.dir = vqtest::scratchDir(name);
    std::string pnm = coded.dir + (channels == 1 ? "/in.pgm" : "/in.ppm");
    EXPECT_TRUE(opjtest::writePnm(pnm, opjtest::makePattern(width, height, channels, 3)));
    coded.j2k = coded.dir + "/in.j2k";
    std::string tool = vqtest::requireTool("opj_compress");
    // Only EXPECT_ macros work here, since a fatal ASSERT_ needs a function returning void. After
    // a failed command the function still returns, so the bytes may be empty.
    EXPECT_EQ(0, vqtest::runCommand(tool + " -i " + pnm + " -o " + coded.j2k + " " + options + " >/dev/null"));
    coded.bytes = vqtest::readFile(coded.j2k);
    return coded;
}

// The oracle: OpenJPEG's command line decoder at reduction r.
Pnm decodeWithTool(const Coded& coded, int channels, int reduce) {
    std::string out = coded.dir + (channels == 1 ? "/out.pgm" : "/out.ppm");
    std::string tool = vqtest::requireTool("opj_decompress");
    // Each step of -r drops one resolution level and so halves both sides, rounding up.
    EXPECT_EQ(0, vqtest::runCommand(tool + " -i " + coded.j2k + " -o " + out + " -r " + std::to_string(reduce) +
                                    " >/dev/null"));
    Pnm image;
    EXPECT_TRUE(opjtest::readPnm(out, &image));
    return image;
}

// Leaves the stack below the caller filled with words of 1, so that a decoder
// setting read before being set asks for one quality layer and no reduction.
[[gnu::noinline]] void dirtyStack() {
    // 16384 words of four bytes dirty 64 KiB. Volatile keeps the unused stores from being
    // optimised away, and noinline gives the array a frame of its own, which the next call's
    // frames then overlap.
    volatile uint32_t words[16384];
    for (auto& w : words) w = 1;
}

// Bytes with a positive length open for reading, with or without a codec. No bytes and length 0
// open for writing, but only with a codec. Mixed arguments, such as a buffer of length 0, give
// null.
TEST(OpjCioOpen, OpensReadOrWriteOnlyForConsistentArguments) {
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    ASSERT_NE(codec, nullptr);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    struct Case {
        opj_codec_t* codec;
        const uint8_t* buffer;
        int64_t length;
        vq_opj_cio::Mode mode;  // kNone: the opener refuses
    } cases[] = {
        {codec, bytes, 4, vq_opj_cio::kRead},     {nullptr, bytes, 4, vq_opj_cio::kRead},
        {codec, nullptr, 0, vq_opj_cio::kWrite},  {nullptr, nullptr, 0, vq_opj_cio::kNone},
        {codec, bytes, 0, vq_opj_cio::kNone},     {codec, nullptr, 4, vq_opj_cio::kNone},
        {codec, bytes, -1, vq_opj_cio::kNone},
    };
    for (const Case& c : cases) {
        vq_opj_cio* cio = vq_opj_cio_open(c.codec, c.buffer, c.length);
        if (c.mode == vq_opj_cio::kNone) {
            EXPECT_EQ(cio, nullptr) << "length " << c.length;
        } else {
            ASSERT_NE(cio, nullptr) << "length " << c.length;
            EXPECT_EQ(cio->mode(), c.mode);
            EXPECT_NE(cio->stream(), nullptr);
        }
        // Refused cases arrive here with null, so closing has to accept it. The codec is shared by
        // several cases and must survive each close; the test destroys it once at the end.
        vq_opj_cio_close(cio);
    }
    vq_opj_cio_close(nullptr);
    opj_destroy_codec(codec);
}

TEST(OpjCioMemory, ReadSkipSeekStayInsideTheData) {
    const uint8_t bytes[6] = {10, 11, 12, 13, 14, 15};
    vq_opj_cio* cio = vq_opj_cio_open(nullptr, bytes, 6);
    ASSERT_NE(cio, nullptr);
    uint8_t got[8] = {};
    // The position goes from 0 to 2 here and to 5 after the skip, which leaves one of the six
    // bytes.
    EXPECT_EQ(cio->read(got, 2), 2u);
    EXPECT_EQ(got[1], 11);
    EXPECT_EQ(cio->skip(3), 3);  // relative
    EXPECT_EQ(cio->tell(), 5);
    EXPECT_EQ(cio->numbytesleft(), 1);
    // A skip returns the distance really moved: from 5 only one byte is left, so 10 becomes 1. At
    // the end it returns -1, OpenJPEG's sign for a failed skip, whereas a read there returns 0.
    EXPECT_EQ(cio->skip(10), 1);  // stops at the end
    EXPECT_EQ(cio->skip(1), -1);  // nothing left to pass over
    EXPECT_EQ(cio->read(got, 4), 0u);
    EXPECT_TRUE(cio->seek(1));  // absolute
    // Eight bytes are asked for at position 1 and five come, 11 to 15: a short count is a normal
    // result and not an error.
    EXPECT_EQ(cio->read(got, 8), 5u);
    EXPECT_EQ(got[0], 11);
    EXPECT_EQ(got[4], 15);
    // Unlike skip, seek does not stop at the nearest end: a target past the six bytes or before
    // them is refused.
    EXPECT_FALSE(cio->seek(7));
    EXPECT_FALSE(cio->seek(-1));
    vq_opj_cio_close(cio);
}

TEST(OpjCioMemory, WriteBufferGrowsAndSeekBackPatches) {
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    vq_opj_cio* cio = vq_opj_cio_open(codec, nullptr, 0);
    ASSERT_NE(cio, nullptr);
    std::string big(200000, 'x');  // beyond the initial room
    EXPECT_EQ(cio->write(big.data(), big.size()), big.size());
    // Going back overwrites in place. The two bytes at 2 and 3 change and the position becomes 4,
    // but written() stays at 200000 because it reports the furthest extent, not the position. The
    // skip of 10 then leads to 14.
    EXPECT_TRUE(cio->seek(2));
    EXPECT_EQ(cio->write("ab", 2), 2u);
    EXPECT_EQ(cio->written(), big.size());
    EXPECT_EQ(cio->skip(10), 10);
    EXPECT_EQ(cio->tell(), 14);
    // The bytes before the patch are untouched, and the last byte shows that the tail outlived
    // both the growth and the patch.
    EXPECT_EQ(std::memcmp(cio->data(), "xxab", 4), 0);
    EXPECT_EQ(cio->data()[big.size() - 1], 'x');
    vq_opj_cio_close(cio);
    opj_destroy_codec(codec);
}

TEST(OpjDecode, MemoryDecodeEqualsCommandLineDecoder) {
    struct Case {
        const char* name;
        int width, height, channels;
        // Encoder options: -I selects the irreversible 9/7 wavelet, -t the tile size, and -r
        // compression ratios, one per quality layer. This -r is unrelated to the decoder's -r,
        // which is the reduce field.
        const char* options;
        int reduce;
    } cases[] = {
        {"opj_gray_97", 67, 45, 1, "-I", 0},
        {"opj_rgb_53", 64, 64, 3, "", 0},
        {"opj_rgb_97_r1", 80, 52, 3, "-I -r 20", 1},
        {"opj_rgb_tiles", 100, 70, 3, "-t 32,32", 2},
        // Three quality layers: every layer is decoded, whatever the stack
        // held before the call.
        {"opj_rgb_layers", 64, 48, 3, "-r 60,20,5", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coded coded = encodeWithTool(c.name, c.width, c.height, c.channels, c.options);
        ASSERT_FALSE(coded.bytes.empty());
        Pnm expected = decodeWithTool(coded, c.channels, c.reduce);
        // Must stay directly before the decode: a call in between would overwrite the prepared
        // stack with its own frames. This is why the command line decoder runs first.
        dirtyStack();
        opj_image_t* image = vq_opj_decode_j2k(reinterpret_cast<const uint8_t*>(coded.bytes.data()),
                                               static_cast<int64_t>(coded.bytes.size()), c.reduce);
        ASSERT_NE(image, nullptr);
        Pnm got;
        EXPECT_TRUE(interleave(image, &got));
        opj_image_destroy(image);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        // Width divided by 2^reduce, rounded up, checks the size without relying on the tool: 100
        // at reduction 2 gives (100 + 3) >> 2 = 25.
        EXPECT_EQ(got.width, (c.width + (1 << c.reduce) - 1) >> c.reduce);
        // The match is exact even for the lossy 9/7 cases. Comparing inside EXPECT_TRUE keeps a
        // failure from printing thousands of samples.
        EXPECT_TRUE(got.samples == expected.samples);
    }
}

TEST(OpjDecode, StreamCioDecodesLikeTheMemoryCio) {
    Coded coded = encodeWithTool("opj_stream_cio", 48, 40, 3, "-I");
    Pnm expected = decodeWithTool(coded, 3, 0);

    vq_stream* source = nullptr;
    ASSERT_EQ(0, openMemoryStream(coded.bytes.data(), coded.bytes.size(), &source));
    source->seek(5, vq_seekStart);  // the cio rewinds it
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
    vq_opj_install_handlers(codec);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    ASSERT_TRUE(opj_setup_decoder(codec, &parameters));
    auto* cio = new vq_opj_stream_cio(source, false);
    source->release();  // the cio holds its own reference
    // The whole length is left although the source stood at 5, so the rewind happened on
    // construction.
    EXPECT_EQ(cio->numbytesleft(), static_cast<int64_t>(coded.bytes.size()));
    opj_image_t* image = nullptr;
    // OpenJPEG needs this order: the header creates the image, decoding fills it, and the end call
    // finishes the code-stream.
    ASSERT_TRUE(opj_read_header(cio->stream(), codec, &image));
    ASSERT_TRUE(opj_decode(codec, cio->stream(), image));
    ASSERT_TRUE(opj_end_decompress(codec, cio->stream()));
    Pnm got;
    EXPECT_TRUE(interleave(image, &got));
    EXPECT_TRUE(got.samples == expected.samples);
    opj_image_destroy(image);
    vq_opj_cio_close(cio);
    opj_destroy_codec(codec);
}

TEST(OpjDecode, WarningsReachTheLogAndTheImageStillDecodes) {
    // An unknown marker in the main header: OpenJPEG warns and reads past it.
    Coded coded = encodeWithTool("opj_warning", 64, 48, 1, "");
    Pnm expected = decodeWithTool(coded, 1, 0);
    // FF90 is the SOT marker that starts the first tile-part, so a segment inserted before it
    // still belongs to the main header.
    const size_t sot = coded.bytes.find("\xFF\x90");
    ASSERT_NE(sot, std::string::npos);
    // The inserted segment is marker FF70, length 4 (the two length bytes and two of payload),
    // then 01 02. The explicit count of 6 is needed because the literal contains a zero byte,
    // where a plain C string would end.
    const std::string patched = coded.bytes.substr(0, sot) + std::string("\xFF\x70\x00\x04\x01\x02", 6) +
                                coded.bytes.substr(sot);
    vqtest::RecordingSink sink;
    // Declared after the sink, the scope is destroyed first, so messages are never directed to a
    // sink that is gone.
    ReaderMessageScope scope(&sink);
    opj_image_t* image =
        vq_opj_decode_j2k(reinterpret_cast<const uint8_t*>(patched.data()), static_cast<int64_t>(patched.size()), 0);
    ASSERT_NE(image, nullptr);
    Pnm got;
    EXPECT_TRUE(interleave(image, &got));
    EXPECT_TRUE(got.samples == expected.samples);
    opj_image_destroy(image);
    EXPECT_TRUE(sink.contains("OpenJPEG warning: Unknown marker")) << sink.lines().size();
}

TEST(OpjCioStream, WritesGoToTheStreamAndSegmentsAreReadOnly) {
    vq_ptr<vq_stream> out;
    ASSERT_EQ(0, createMemoryWriteStream(0, out.put()));
    auto* cio = new vq_opj_stream_cio(out.get(), true);
    // Since 31 is odd, 256 successive bytes all differ, and shifted data fails the comparison. A
    // loss of whole 256-byte periods would keep the pattern but fails the size check.
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    EXPECT_EQ(cio->write(bytes.data(), 10), 10u);
    // The second write must continue at offset 10, where the first one ended.
    EXPECT_EQ(cio->write(bytes.data() + 10, bytes.size() - 10), bytes.size() - 10);
    EXPECT_EQ(cio->write(bytes.data(), 0), 0u);
    // The stream outlives the cio because out keeps its own reference, so its contents can be
    // examined after the close.
    vq_opj_cio_close(cio);
    auto* memory = static_cast<vq_memoryWriteStream*>(out.get());
    ASSERT_EQ(memory->getSize(), bytes.size());
    EXPECT_EQ(std::memcmp(memory->getData(), bytes.data(), bytes.size()), 0);
    // Without a stream nothing is written.
    auto* none = new vq_opj_stream_cio(nullptr, true);
    EXPECT_EQ(none->write(bytes.data(), 5), 0u);
    vq_opj_cio_close(none);
    // A laid-out file of segments is only read.
    vq_ptr<vq_stream> in;
    ASSERT_EQ(0, openMemoryStream(bytes.data(), bytes.size(), in.put()));
    // One segment covers the first 16 of the 70000 bytes, so a full read of it returns exactly
    // these.
    OjpegSegment whole;
    whole.fileOffset = 0;
    whole.length = 16;
    vq::platform::CriticalSection lock;
    auto* segments = new vq_opj_segment_cio(in.get(), &lock, {whole});
    // The refused write returns 0 and leaves the read position alone: the read below still starts
    // at the first byte.
    EXPECT_EQ(segments->write(bytes.data(), 4), 0u);
    uint8_t back[16] = {};
    EXPECT_EQ(segments->read(back, 16), 16u);
    EXPECT_EQ(std::memcmp(back, bytes.data(), 16), 0);
    vq_opj_cio_close(segments);
}

TEST(OpjDecode, FailuresReturnNullAndReachTheLog) {
    Coded coded = encodeWithTool("opj_truncated", 64, 64, 3, "");
    vqtest::RecordingSink sink;
    ReaderMessageScope scope(&sink);
    const auto* data = reinterpret_cast<const uint8_t*>(coded.bytes.data());
    // Only the main header's start: the library cannot read the image size.
    EXPECT_EQ(vq_opj_decode_j2k(data, 20, 0), nullptr);
    // Checked straight after the first failure, because the sink keeps its lines and a later
    // failure could otherwise supply the match.
    EXPECT_TRUE(sink.contains("OpenJPEG error: ")) << sink.lines().size();
    // The remaining bytes are zero. A code-stream has to begin with the SOC marker FF4F, so this
    // fails at the first two bytes.
    const uint8_t junk[16] = {0x12, 0x34};
    EXPECT_EQ(vq_opj_decode_j2k(junk, sizeof junk, 0), nullptr);
    // Null data with a length and data with length 0 are the same inconsistent pairs that the
    // opener refuses.
    EXPECT_EQ(vq_opj_decode_j2k(nullptr, 100, 0), nullptr);
    EXPECT_EQ(vq_opj_decode_j2k(data, 0, 0), nullptr);
    // A reduction the code-stream's 6 resolutions cannot give.
    EXPECT_EQ(vq_opj_decode_j2k(data, static_cast<int64_t>(coded.bytes.size()), 9), nullptr);
    // A code-stream cut inside its packets is refused, not decoded as far as
    // it goes.
    EXPECT_EQ(vq_opj_decode_j2k(data, static_cast<int64_t>(coded.bytes.size()) - 40, 0), nullptr);
}

}  // namespace
