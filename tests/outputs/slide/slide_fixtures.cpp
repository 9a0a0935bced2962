#include "tests/outputs/slide/slide_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/base/stream.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "tests/support/test_env.h"

namespace slidetest {

EncoderThreads::EncoderThreads(bool multi, int count) {
    getGlobal(global_.put());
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

std::vector<PageSampling> samplingOf(const std::string& path) {
    std::string out;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_SAMPLING_CHECK "' '" + path + "' 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
    std::vector<PageSampling> pages;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word, c, p, t, partsWord;
        PageSampling s;
        if (!(l >> word >> s.page >> c >> s.compression >> p >> s.photometric >> t >> s.tag >> partsWord) ||
            word != "sampling")
            continue;
        for (std::string part; l >> part;)
            if (part != "-") s.parts.push_back(part);
        pages.push_back(s);
    }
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
        if (p.parts.size() != 1)
            return ::testing::AssertionFailure() << "page " << p.page << ": parts of different sampling";
        const std::string& parts = p.parts[0];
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
