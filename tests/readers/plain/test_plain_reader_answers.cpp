// What the plain image readers (PPM, BMP, PNG) answer through the reader
// interfaces: readers without tiles, planes or reduced levels, whose file
// infos, loaders and strip readers give the interface's answers for those
// features. And the bitmap saver, which writes interleaved pixels only.
#include <gtest/gtest.h>

#include <png.h>

#include "engine/base/imageContainer.h"
#include "engine/base/saver_base.h"
#include "readers/plain/bmp_reader.h"
#include "readers/plain/png_reader.h"
#include "readers/plain/ppm_reader.h"
#include "strip_helpers.h"
#include "tests/readers/reader_answers.h"

using namespace plaintest;
using namespace readertest;

namespace {

constexpr int kWidth = 5, kHeight = 3;

std::vector<Bytes> pictureRows() {
    std::vector<Bytes> rows;
    for (int y = 0; y < kHeight; ++y) {
        Bytes row;
        for (int x = 0; x < kWidth; ++x)
            row.insert(row.end(), {uint8_t(x * 50), uint8_t(y * 80), uint8_t(200 - x - y)});
        rows.push_back(row);
    }
    return rows;
}

std::string ppmFile() {
    std::string file = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    for (const Bytes& row : pictureRows())
        file.append(row.begin(), row.end());
    return file;
}

// Everything a stream holds, read from its start.
std::string contentOf(vq_stream* s) {
    std::string bytes;
    s->seek(0, vq_seekStart);
    char buffer[256];
    for (int32_t n; (n = s->read(buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, size_t(n));
    return bytes;
}

// The picture through a bitmap saver, after `setColourSpace(colourSpace)`
// when that is not 0.
std::string bmpFile(int colourSpace) {
    auto image = containerOf(4, kWidth, pictureRows());
    vq_ptr<vq_stream> out;
    EXPECT_EQ(createMemoryWriteStream(4096, out.put()), 0);
    vq_ptr<vq_saver_base> saver;
    EXPECT_TRUE(createBMPSaver(out.get(), saver.put()));
    if (colourSpace != 0)
        saver->setColourSpace(colourSpace);
    EXPECT_TRUE(saver->save(image.get(), 80, 4));
    return contentOf(out.get());
}

// The picture written by the PNG library's own simplified writer.
std::string pngFile() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    Bytes pixels;
    for (const Bytes& row : pictureRows())
        pixels.insert(pixels.end(), row.begin(), row.end());
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string file(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, &file[0], &size, 0, pixels.data(), 0, nullptr));
    return file;
}

} // namespace

TEST(PlainReaderAnswers, ReadersWithoutTilesPlanesOrLevels) {
    struct Case {
        const char* name;
        std::string file;
        bool (*open)(vq_stream*, vq_loader_base**);
        int format;  // what the strips come in natively
    };
    const Case cases[] = {
        {"PPM", ppmFile(), createPPMLoader, 4},
        {"BMP", bmpFile(0), createBMPLoader, 1},
        {"PNG", pngFile(), createPNGLoader, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = streamOver(c.file);
        vq_ptr<vq_loader_base> loader;
        ASSERT_TRUE(c.open(stream.get(), loader.put()));
        vq_ptr<vq_FileInfo> info;
        ASSERT_TRUE(loader->getFileInfo(info.put()));
        EXPECT_EQ(info->getImageSize(), IntPair(kWidth, kHeight));
        expectFileInfoAnswers(info.get(), FileInfoAnswers());
        expectLoaderAnswers(loader.get(), LoaderAnswers());
        vq_ptr<vq_stripLoader_base> strips;
        ASSERT_TRUE(loader->getStripLoader(strips.put()));
        StripAnswers answers;
        answers.maxStripHeight = kHeight;
        answers.format = c.format;
        expectStripAnswers(strips.get(), answers);
        // The refused plane operations leave the pixel strips whole.
        const StripPass pass = readAllStrips(strips.get(), 2, 4, 3);
        EXPECT_TRUE(pass.allRead);
        EXPECT_EQ(pass.rows, pictureRows());
    }
}

// The bitmap saver writes interleaved pixels: a colour space changes
// nothing, and planes are refused without a byte written.
TEST(PlainReaderAnswers, BitmapSaverTakesInterleavedPixelsOnly) {
    const std::string plain = bmpFile(0);
    ASSERT_FALSE(plain.empty());
    for (int colourSpace : {3, 6, 4})
        EXPECT_EQ(bmpFile(colourSpace), plain) << colourSpace;

    vq_ptr<vq_stream> out;
    ASSERT_EQ(createMemoryWriteStream(4096, out.put()), 0);
    vq_ptr<vq_saver_base> saver;
    ASSERT_TRUE(createBMPSaver(out.get(), saver.put()));
    EXPECT_FALSE(saver->supportsYCbCr());
    auto y = containerOf(7, kWidth, std::vector<Bytes>(kHeight, Bytes(kWidth, 100)));
    auto cb = containerOf(8, kWidth, std::vector<Bytes>(kHeight, Bytes(kWidth, 128)));
    auto cr = containerOf(9, kWidth, std::vector<Bytes>(kHeight, Bytes(kWidth, 128)));
    EXPECT_FALSE(saver->saveYCbCr(y.get(), cb.get(), cr.get(), 1, 80, 1));
    EXPECT_EQ(streamLength(out.get()), 0);
}
