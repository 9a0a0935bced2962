/*
 * Makes the inputs of slide tests and checks the chroma sampling of a finished slide. An RGB
 * colour goes through ycbcrOf into planes of one value, and planesWithMargin then overwrites what
 * lies outside the wanted part. In the other direction samplingOf runs a Python script on the
 * slide and parses its lines into pages, which tagsMatchTheParts judges. Subsampling codes are
 * read alike throughout: 2 and 4 halve the columns, 3 and 4 the rows.
 */
#include "tests/outputs/slide/slide_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/base/stream.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "tests/support/test_env.h"

namespace slidetest {

EncoderThreads::EncoderThreads(bool multi, int count) {
    getGlobal(global_.put());
    // Both old values are read before either setter runs, since the destructor can only put back
    // what is stored here.
    multi_ = global_->isMultiThreaded();
    count_ = global_->getEncoderThreadCount();
    global_->setMultiThreaded(multi);
    global_->setEncoderThreadCount(count);
}

EncoderThreads::~EncoderThreads() {
    global_->setMultiThreaded(multi_);
    global_->setEncoderThreadCount(count_);
}

Bytes jpegOf(imageContainer* tile, int quality, int subsampling) {
    vq_jpeg_tileEncoder* e = nullptr;
    EXPECT_TRUE(createJpegTileEncoder(&e));
    auto enc = vq_ptr<vq_jpeg_tileEncoder>::adopt(e);
    enc->setQuality(quality);
    enc->setSubsampling(subsampling);
    vq_stream* s = nullptr;
    EXPECT_EQ(createMemoryWriteStream(0, &s), 0);
    auto stream = vq_ptr<vq_stream>::adopt(s);
    EXPECT_TRUE(enc->encodeTile(tile, stream.get()));
    auto* m = static_cast<vq_memoryWriteStream*>(stream.get());
    // The bytes are copied out while `stream` still holds its reference, which ends on return.
    return Bytes(m->getData(), m->getData() + m->getSize());
}

vq_ptr<vq_raw_tile> raw(const Bytes& b, IntPair size, int compression) {
    auto t = vq_ptr<vq_raw_tile>::adopt(vq_raw_tile::create());
    EXPECT_TRUE(t->allocate(static_cast<int32_t>(b.size()), size));
    std::copy(b.begin(), b.end(), t->getData());
    t->setDataLength(static_cast<int32_t>(b.size()));
    t->setCompression(compression);
    return t;
}

std::array<int, 3> ycbcrOf(const std::array<int, 3>& rgb) {
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    // For {220, 40, 60} the sums are 96.1, 107.6 and 216.4, giving {96, 108, 216}. Equal channels
    // give 128 for both chroma values.
    return {int(std::lround(0.299 * r + 0.587 * g + 0.114 * b)),
            int(std::lround(128 - 0.168736 * r - 0.331264 * g + 0.5 * b)),
            int(std::lround(128 + 0.5 * r - 0.418688 * g - 0.081312 * b))};
}

Planes planesOf(const std::array<int, 3>& rgb, int w, int h, int subsampling) {
    const std::array<int, 3> v = ycbcrOf(rgb);
    // Adding 1 before halving keeps a sample for an odd last column: w = 5 gives 3. Code 1 leaves
    // both chroma sizes full.
    const int cw = subsampling == 2 || subsampling == 4 ? (w + 1) / 2 : w;
    const int ch = subsampling == 3 || subsampling == 4 ? (h + 1) / 2 : h;
    auto plane = [](int format, int pw, int ph, int value) {
        auto c = vq_ptr<imageContainer>::adopt(imageContainer::create());
        EXPECT_TRUE(c->create(format, pw, ph, false));
        c->fill(static_cast<uint8_t>(value));
        return c;
    };
    return {plane(vq_fmtPlaneY, w, h, v[0]), plane(vq_fmtPlaneCb, cw, ch, v[1]), plane(vq_fmtPlaneCr, cw, ch, v[2])};
}

Planes planesWithMargin(const std::array<int, 3>& rgb, const std::array<int, 3>& margin, int w, int h, IntPair part,
                        int subsampling) {
    Planes p = planesOf(rgb, w, h, subsampling);
    const std::array<int, 3> beyond = ycbcrOf(margin);
    const bool across = subsampling == 2 || subsampling == 4, down = subsampling == 3 || subsampling == 4;
    imageContainer* planes[3] = {p.y.get(), p.cb.get(), p.cr.get()};
    for (int i = 0; i < 3; ++i) {
        // The samples that cover the part: half of it, rounded up, where the
        // plane is sampled at half.
        const int inW = i > 0 && across ? (part.first + 1) / 2 : part.first;
        const int inH = i > 0 && down ? (part.second + 1) / 2 : part.second;
        uint8_t* d = nullptr;
        int32_t step = 0;
        planes[i]->lockPixels(&d, &step);
        // Bounds come from each plane's own size and rows are `step` bytes apart. With w = 8,
        // part.first = 5 and halved columns, the chroma plane is 4 wide, inW is 3 and only column
        // 3 takes the margin value. A part as large as the tile changes nothing.
        for (int y = 0; y < planes[i]->getHeight(); ++y)
            for (int x = 0; x < planes[i]->getWidth(); ++x)
                if (x >= inW || y >= inH) d[y * step + x] = static_cast<uint8_t>(beyond[size_t(i)]);
        planes[i]->unlockPixels();
    }
    return p;
}

std::vector<PageSampling> samplingOf(const std::string& path) {
    std::string out;
    // Error output is merged into `out`, so a failing script's message appears in the expectation
    // below.
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_SAMPLING_CHECK "' '" + path + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<PageSampling> pages;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word, c, p, t, partsWord;
        PageSampling s;
        // Fields are taken by position; the label words between them are read but not compared.
        // Lines that don't fit, such as warnings, are skipped.
        if (!(l >> word >> s.page >> c >> s.compression >> p >> s.photometric >> t >> s.tag >> partsWord) ||
            word != "sampling")
            continue;
        // A lone "-" leaves `parts` empty, and tagsMatchTheParts passes over such a page.
        for (std::string part; l >> part;)
            if (part != "-") s.parts.push_back(part);
        pages.push_back(s);
    }
    // An empty list has to fail here, because tagsMatchTheParts succeeds when given no pages.
    EXPECT_FALSE(pages.empty()) << out;
    return pages;
}

std::string subsamplingTag(int code) {
    switch (code) {
    case 1: return "1,1";
    case 2: return "2,1";
    case 3: return "1,2";
    default: return "2,2";
    }
}

::testing::AssertionResult tagsMatchTheParts(const std::vector<PageSampling>& pages) {
    for (const PageSampling& p : pages) {
        if (p.parts.empty()) continue;
        // The entries are distinct, so a second one means the page mixes samplings.
        if (p.parts.size() != 1)
            return ::testing::AssertionFailure() << "page " << p.page << ": parts of different sampling";
        const std::string& parts = p.parts[0];
        // Photometric 6 is YCbCr. A page with tag "none" and parts "2,1" fails, as "2,2" is
        // compared with "2,1".
        if (p.photometric == 6) {
            const std::string tag = p.tag == "none" ? "2,2" : p.tag;
            if (tag != parts)
                return ::testing::AssertionFailure()
                       << "page " << p.page << ": tag 530 says " << tag << ", the parts are " << parts;
        } else if (parts != "1,1" && parts != "grey") {
            return ::testing::AssertionFailure()
                   << "page " << p.page << ": photometric " << p.photometric << " over parts sampled " << parts;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace slidetest
