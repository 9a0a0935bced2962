// One-tile JP2 files read through the strip loader under an allocation
// ceiling: this executable runs with the sanitizer's largest single
// allocation capped at 1 MB, below one component of the image held as 32-bit
// samples (600 x 500 x 4 bytes), so a strip loader that decodes the tile whole
// (or holds a whole band of coefficients) aborts the test. The strips still
// equal opj_decompress's decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "readers/jp2/jp2_fixtures.h"
#include "support/test_env.h"

#define BOUND_MB "1"

// Largest single allocation; a larger request aborts the test.
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=" BOUND_MB ":allocator_may_return_null=0";
}

using namespace jp2test;

namespace {

// opj_decompress's decoding of the file as a binary PPM, read a row at a
// time (a whole-file read would pass the ceiling itself).
class ReferenceRows {
public:
    ReferenceRows(const std::string& dir, const std::string& jp2) {
        const std::string ppm = dir + "/reference_rows.ppm";
        std::string log;
        EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_decompress") + " -i '" + jp2 + "' -o '" + ppm +
                                         "' 2>&1",
                                     &log),
                  0)
            << log;
        file_.open(ppm, std::ios::binary);
        const std::string magic = token();
        width_ = std::atoi(token().c_str());
        height_ = std::atoi(token().c_str());
        const std::string maxValue = token();
        file_.get();
        EXPECT_EQ(magic, "P6");
        EXPECT_EQ(maxValue, "255");
    }
    int width() const { return width_; }
    int height() const { return height_; }
    std::vector<uint8_t> next() {
        std::vector<uint8_t> row(size_t(width_) * 3);
        file_.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size()));
        EXPECT_TRUE(file_.good());
        return row;
    }

private:
    // The next header token; comment lines are passed over.
    std::string token() {
        std::string t;
        for (;;) {
            file_ >> std::ws;
            if (file_.peek() != '#')
                break;
            std::getline(file_, t);
        }
        file_ >> t;
        return t;
    }

    std::ifstream file_;
    int width_ = 0, height_ = 0;
};

} // namespace

TEST(JP2StripLoaderBound, OneTileFilesAreReadWithoutAnyComponentHeldWhole) {
    const std::string dir = vqtest::scratchDir("jp2_rows_bound");
    const int width = 600, height = 500;
    for (const auto& c : {std::pair<const char*, int>{"-n 5", 0}, std::pair<const char*, int>{"-n 5 -I -r 8", 1}}) {
        SCOPED_TRACE(c.first);
        const std::string jp2 = CompressJp2(dir, "bound", width, height, 3, c.first);
        ReferenceRows ref(dir, jp2);
        ASSERT_EQ(ref.width(), width);
        ASSERT_EQ(ref.height(), height);
        vq_ptr<vq_stream> stream = OpenFile(jp2);
        vq_ptr<vq_stripLoader_base> strips = StripLoaderOf(stream.get());
        ASSERT_NE(strips, nullptr);
        ASSERT_TRUE(strips->prepareStrips(64, vq_fmtRGB24));
        int rows = 0, done = 0, worst = 0;
        while (rows < height) {
            vq_ptr<imageContainer> strip = vq_ptr<imageContainer>::adopt(imageContainer::create());
            ASSERT_TRUE(strips->readNextStrip(&done, strip.get())) << "after row " << rows;
            ASSERT_EQ(strip->getWidth(), width);
            const uint8_t* px = nullptr;
            int32_t step = 0;
            strip->lockPixelsConst(&px, &step);
            for (int y = 0; y < strip->getHeight(); ++y) {
                const std::vector<uint8_t> want = ref.next();
                for (size_t i = 0; i < want.size(); ++i)
                    worst = std::max(worst, std::abs(int(want[i]) - int(px[ptrdiff_t(y) * step + ptrdiff_t(i)])));
            }
            strip->unlockPixels();
            rows += strip->getHeight();
        }
        EXPECT_EQ(done, height);
        EXPECT_LE(worst, c.second);
    }
}
