/*
 * Builds a test picture from a formula, so expected means need no reading back of the file. The
 * PPM writer and the mean both sample smoothPixel, which keeps them in step; the path written then
 * goes to convertPpm, which hands the file's strips to a driver.
 */
#include "tests/outputs/ppm_source.h"

#include <gtest/gtest.h>

#include "engine/base/stream.h"
#include "engine/pyramid/kestrifier.h"
#include "readers/plain/ppm_reader.h"
#include "tests/support/test_env.h"

namespace outtest {

uint8_t smoothPixel(int x, int y, int c)
{
    // Each division truncates on its own. Over the first 256 x 256 pixels the largest sum is 30 +
    // 72 + 153 = 255, for c 0 at (255, 255).
    return static_cast<uint8_t>(30 + (x * (2 + c)) / 7 + (y * (3 - c)) / 5);
}

double smoothMean(int x0, int y0, int width, int height, int c)
{
    double sum = 0;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x)
            sum += smoothPixel(x, y, c);
    return sum / (width * height);
}

std::string writeSmoothPpm(const std::string& folder, int width, int height)
{
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                ppm.push_back(static_cast<char>(smoothPixel(x, y, c)));
    const std::string path = folder + "/source.ppm";
    EXPECT_TRUE(vqtest::writeFile(path, ppm));
    return path;
}

bool convertPpm(vq_kestrifier_base* driver, const std::string& ppm, const std::string& path)
{
    vq_ptr<vq_stream> stream;
    vq_ptr<vq_loader_base> loader;
    vq_ptr<vq_stripLoader_base> strips;
    // Each call needs what the one before it put out; openReadStream signals success with 0, the
    // other two with true.
    if (openReadStream(ppm.c_str(), stream.put()) != 0 || !createPPMLoader(stream.get(), loader.put()) ||
        !loader->getStripLoader(strips.put())) {
        ADD_FAILURE() << "cannot read " << ppm;
        return false;
    }
    return driver->kestrixStrips(strips.get(), path.c_str(), ".jpg");
}

} // namespace outtest
