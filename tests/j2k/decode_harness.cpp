/*
 * Support code for the decoder tests: it makes synthetic raw images, decodes codestreams held in
 * memory and measures how far two sample planes differ. There are two decode paths, one copying
 * the low band of each tile straight into planes and one running through to finished components; a
 * third function gets planes from the external opj_decompress tool. Both in-process paths attach
 * output and input first, then read the main header, then exhaust the tile-parts, and only then
 * collect samples. Diagnostics thrown on the way end up as text in the result, with ok left unset.
 * The round-trip check at the end joins generation, compression and either decode path.
 */
#include "j2k/decode_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/j2k_fixtures.h"
#include "j2k/log_output.h"
#include "support/test_env.h"

namespace j2ktest {

// The component count comes from the planes, so they must be filled first. Three 8-bit unsigned
// planes, the last two halved both ways, give "64,48,3,8,u@1x1:2x2:2x2".
std::string RawImage::Format() const {
    std::ostringstream s;
    s << width << "," << height << "," << planes.size() << "," << bits << "," << (isSigned ? "s" : "u") << "@";
    for (size_t c = 0; c < planes.size(); ++c)
        s << (c ? ":" : "") << dx[c] << "x" << dy[c];
    return s.str();
}

// Writes the samples planar, one whole component after another, and keeps the same values in
// memory for comparison. The generator is seeded explicitly, so equal arguments give equal images.
RawImage MakeRaw(const std::string& dir, const std::string& name, int width, int height, int components, int bits,
                 bool isSigned, uint32_t seed, const std::vector<int>& dx, const std::vector<int>& dy) {
    RawImage img;
    img.width = width;
    img.height = height;
    img.bits = bits;
    img.isSigned = isSigned;
    img.dx = dx.empty() ? std::vector<int>(components, 1) : dx;
    img.dy = dy.empty() ? std::vector<int>(components, 1) : dy;
    std::mt19937 rng(seed);
    const int64_t range = int64_t(1) << bits;
    const int64_t low = isSigned ? -(range / 2) : 0;
    std::string bytes;
    for (int c = 0; c < components; ++c) {
        const int w = img.Width(c), h = img.Height(c);
        std::vector<int32_t> plane(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A ramp across the range, different per component, plus noise
                // of a few bits: every bit-plane gets coded.
                const int64_t ramp = (int64_t(x * 3 + y * 5 + c * 17) * range) / (3 * w + 5 * h + 40);
                const int64_t noise = int64_t(rng() % 64) - 32;
                // The noise grows with depth: at 8 bits the factor is 256 >> 7 = 2, giving -64 to
                // 62. Below 7 bits the shift yields 0, so 1 is used to keep the noise from
                // vanishing.
                int64_t v = ramp + noise * (range >> 7 > 0 ? range >> 7 : 1);
                // C++ remainders keep the sign, hence the second step: at 8 bits -10 becomes 246
                // and 260 becomes 4. Adding low then moves the value into the signed range if
                // needed.
                v = ((v % range) + range) % range;
                plane[size_t(y) * w + x] = int32_t(v + low);
            }
        for (int32_t v : plane) {
            // Going through unsigned gives two's complement bytes, high byte first: -2 at 12 bits
            // is written as FF FE.
            const uint32_t u = uint32_t(v);
            if (bits > 8)
                bytes.push_back(char((u >> 8) & 0xFF));
            bytes.push_back(char(u & 0xFF));
        }
        img.planes.push_back(std::move(plane));
    }
    img.path = dir + "/" + name + ".raw";
    vqtest::writeFile(img.path, bytes);
    return img;
}

namespace {

// Each warning's text; bytes after a tile's last packet also say how many
// and whether they are fill: "... (64 bytes, fill)". What tells of damage
// also goes to `damage` in the job's log's words.
struct WarningList : BDiagnOutput {
    // Borrowed, so the result must outlive this object.
    DecodeResult* out;
    explicit WarningList(DecodeResult* o) : out(o) {}
    void Warning(const BDiagnDescr& d) override {
        out->warnings.push_back(d.Message().c_str());
        // The message is already the last entry, so the byte count extends it instead of adding
        // another.
        if (const auto* after = dynamic_cast<const DJP2BytesAfterPackets*>(&d))
            out->warnings.back() +=
                " (" + std::to_string(after->Bytes()) + " bytes" + (after->Fill() ? ", fill)" : ")");
        const std::string damage = J2KDamageText(d);
        if (!damage.empty())
            out->damage.push_back(damage);
    }
};

} // namespace

// Rebuilds components without any inverse wavelet step, which works only for streams with zero
// decomposition levels, where the low band is the whole tile-component. The level check below
// enforces this.
DecodeResult DecodeLowBands(const std::string& bytes) {
    DecodeResult r;
    try {
        MemoryBoundedInputBE in;
        in.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        DJP2Codestream<MemoryBoundedInputBE> cs;
        WarningList warnings(&r);
        cs.SetOutput(&warnings);
        cs.AttachInput(&in);
        cs.ReadMainHeader();
        while (cs.ReadNextTilePart())
            while (cs.DecodeTilePart()) {
            }
        const DJP2MainHeader& h = cs.MainHeader();
        for (uint32_t c = 0; c < h.componentCount; ++c) {
            const uint32_t dx = uint32_t(h.sampling[c].first), dy = uint32_t(h.sampling[c].second);
            // Component bounds are grid bounds divided by the sampling step, rounded up. For x0 =
            // 5, x1 = 20 and dx = 2 the origin is 3, the end 10 and the width 7.
            const uint32_t ox = CeilDivU32(h.imageRect.x0, dx), oy = CeilDivU32(h.imageRect.y0, dy);
            const int w = int(CeilDivU32(h.imageRect.x1(), dx) - ox), ht = int(CeilDivU32(h.imageRect.y1(), dy) - oy);
            // Ssiz holds the sign flag in its top bit and depth minus one below, so an unsigned
            // 8-bit component has 7 here and a level shift of 128.
            const bool isSigned = (h.ssiz[c] & 0x80) != 0;
            const int32_t shift = isSigned ? 0 : int32_t(1) << (h.ssiz[c] & 0x7F);
            // Zero fill matters: areas of tiles whose planes were not built keep this value.
            std::vector<int32_t> plane(size_t(w) * ht, 0);
            for (uint32_t t = 0; t < cs.TileCount(); ++t) {
                DJP2Tile& tile = cs.Tile(t);
                if (!tile.PlanesBuilt())
                    continue;
                // Tiles are visited again for every component, so the code-blocks are finished
                // once, on the first pass, before any plane is read.
                if (c == 0)
                    tile.FinishCodeBlocks();
                const SubbandPlanes& p = tile.Planes(c);
                EXPECT_EQ(p.levels, 0u);
                const J2KRect rc = p.rect;
                for (uint32_t y = 0; y < rc.height; ++y)
                    for (uint32_t x = 0; x < rc.width; ++x) {
                        // Coefficients are sign and magnitude, not two's complement: 0x80000005 is
                        // -5, which a shift of 128 turns into 123.
                        const uint32_t v = uint32_t(p.ll.Row(int32_t(y))[x]);
                        const int32_t m = int32_t(v & 0x7FFFFFFFu);
                        plane[size_t(rc.y0 + y - oy) * w + (rc.x0 + x - ox)] = ((v >> 31) ? -m : m) + shift;
                    }
            }
            r.planes.push_back(std::move(plane));
            r.widths.push_back(w);
            r.heights.push_back(ht);
        }
        // Set last, so an exception midway leaves ok unset even if some planes were already
        // stored.
        r.ok = true;
    } catch (const BDiagnDescr& d) {
        r.error = d.Message().c_str();
    }
    return r;
}

DecodeResult DecodeCodestream(const std::string& bytes) {
    DecodeResult r;
    try {
        MemoryBoundedInputBE in;
        in.Attach(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        DJP2Codestream<MemoryBoundedInputBE> cs;
        WarningList warnings(&r);
        cs.SetOutput(&warnings);
        cs.AttachInput(&in);
        cs.ReadMainHeader();
        DJP2Image image;
        // The image layout comes from the header, so this has to follow ReadMainHeader.
        InitImageFromMainHeader(cs.MainHeader(), image);
        while (cs.ReadNextTilePart())
            while (cs.DecodeTilePart()) {
            }
        cs.WriteComponents(image);
        for (uint32_t c = 0; c < image.NComponents(); ++c) {
            const DJP2PlaneBuffer& p = image.Components()[c];
            const int w = p.Size().first, h = p.Size().second;
            std::vector<int32_t> plane(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    plane[size_t(y) * w + x] = p.Row(y)[x];
            r.planes.push_back(std::move(plane));
            r.widths.push_back(w);
            r.heights.push_back(h);
        }
        r.ok = true;
    } catch (const BDiagnDescr& d) {
        r.error = d.Message().c_str();
    }
    return r;
}

namespace {

// Samples of a binary PGM or PPM, split into components.
std::vector<std::vector<int32_t>> ReadPnm(const std::string& data) {
    std::istringstream s(data);
    // Header fields, skipping comment lines.
    auto field = [&s]() {
        std::string t;
        while (s >> t && t[0] == '#')
            std::getline(s, t);
        return t;
    };
    const std::string magic = field();
    // Declarators are initialised left to right, so the three calls take width, height and maximum
    // in file order.
    const int w = std::atoi(field().c_str()), h = std::atoi(field().c_str()), maxv = std::atoi(field().c_str());
    // Exactly one whitespace byte separates the header from the samples. Skipping more could
    // swallow samples that happen to equal a space or newline.
    s.get();
    const int n = magic == "P6" ? 3 : 1;
    std::vector<std::vector<int32_t>> planes(n, std::vector<int32_t>(size_t(w) * h));
    const size_t start = size_t(s.tellg());
    EXPECT_EQ(maxv, 255);
    EXPECT_GE(data.size(), start + size_t(w) * h * n);
    // The expectation above records a failure but does not stop, so this return keeps the loop
    // inside the data. Empty input also ends here, because tellg gives -1, a huge size_t.
    if (data.size() < start + size_t(w) * h * n)
        return {};
    // Samples are interleaved by pixel; the cast keeps values above 127 from turning negative
    // where char is signed.
    for (size_t i = 0; i < size_t(w) * h; ++i)
        for (int c = 0; c < n; ++c)
            planes[c][i] = uint8_t(data[start + i * n + c]);
    return planes;
}

} // namespace

// A negative component asks for the whole image, otherwise one plane comes back. File names are
// fixed, so calls sharing a directory overwrite each other's files.
std::vector<std::vector<int32_t>> ReferenceDecode(const std::string& dir, const std::string& bytes, int component) {
    const std::string tool = vqtest::requireTool("opj_decompress");
    const std::string in = dir + "/reference.j2k";
    vqtest::writeFile(in, bytes);
    const bool single = component >= 0;
    // Three components go to a PPM unless one is asked for.
    const std::string out = dir + (single ? "/reference.pgm" : "/reference.pnm");
    // Removes the output of an earlier call, which could otherwise be read as this run's result if
    // the tool fails.
    std::remove(out.c_str());
    std::string log;
    const std::string cmd = tool + " -i '" + in + "' -o '" + out + "'" +
                            (single ? " -c " + std::to_string(component) : std::string()) + " 2>&1";
    EXPECT_EQ(vqtest::runCommand(cmd, &log), 0) << log;
    return ReadPnm(vqtest::readFile(out));
}

// Must be called while a test is running, since the name comes from the current test.
// Parameterised names contain slashes, which would act as directory separators: "Sizes/Lossless"
// and "Decode/3" become "j2k_Sizes_Lossless_Decode_3".
std::string TestDir() {
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("j2k_") + t->test_suite_name() + "_" + t->name();
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    return vqtest::scratchDir(name);
}

// Result in decibels; peak 255 with a mean squared error of 1 gives about 48.1. Differing sizes
// fail the test and return 0, while two empty inputs return 0 without a failure.
double Psnr(const std::vector<int32_t>& a, const std::vector<int32_t>& b, double peak) {
    EXPECT_EQ(a.size(), b.size());
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += double(a[i] - b[i]) * double(a[i] - b[i]);
    // Identical planes would divide by zero, so a huge finite value stands for infinity and passes
    // any realistic threshold.
    if (se == 0)
        return 1e9;
    return 10 * std::log10(peak * peak / (se / double(a.size())));
}

void PrintTo(const LosslessCase& c, std::ostream* os) {
    *os << c.components << "x" << c.bits << (c.isSigned ? "s" : "u") << " " << c.width << "x" << c.height << " "
        << c.options;
}

// The ASSERT macros return from this function only, so the calling test carries on after a fatal
// failure here. With DecodeLowBands as decode, the options must ask for no wavelet levels.
void ExpectLossless(const LosslessCase& k, const std::string& dir, DecodeResult (*decode)(const std::string&)) {
    const RawImage src = MakeRaw(dir, "src", k.width, k.height, k.components, k.bits, k.isSigned, 7 + k.bits);
    const std::string bytes = Compress(dir, src.path, "-F " + src.Format() + " " + k.options);
    ASSERT_FALSE(bytes.empty());
    const DecodeResult r = decode(bytes);
    ASSERT_TRUE(r.ok) << r.error;
    // Sound streams raise only the notes on markers this decoder reads past.
    for (const std::string& w : r.warnings)
        if (w.find("COM marker") == std::string::npos && w.find("TLM marker") == std::string::npos &&
            w.find("PLT marker") == std::string::npos)
            ADD_FAILURE() << "warning: " << w;
    ASSERT_EQ(r.planes.size(), src.planes.size());
    for (size_t c = 0; c < src.planes.size(); ++c) {
        ASSERT_EQ(r.widths[c], src.Width(int(c)));
        ASSERT_EQ(r.heights[c], src.Height(int(c)));
        // Mismatches are counted and only the first index is kept, so a broken component gives one
        // message rather than one per sample.
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < src.planes[c].size(); ++i)
            if (r.planes[c][i] != src.planes[c][i] && wrong++ == 0)
                first = i;
        EXPECT_EQ(wrong, 0u) << "component " << c << ", first at sample " << first << ": "
                             << r.planes[c][first] << " instead of " << src.planes[c][first];
    }
}


} // namespace j2ktest
