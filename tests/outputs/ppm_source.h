// A smooth picture written as a PPM file, and a pyramid driver run over its
// strips through our PPM reader: the source of whole-output tests whose
// files are read back by independent readers.
#pragma once

#include <cstdint>
#include <string>

class vq_kestrifier_base;

namespace outtest {

// Sample c of pixel (x, y): smooth, so that tiles compared with the source
// after JPEG or JPEG 2000 coding differ only by the coding.
uint8_t smoothPixel(int x, int y, int c);
// Mean of channel c over a region of the picture.
double smoothMean(int x0, int y0, int width, int height, int c);
// Writes the picture of that size as `folder`/source.ppm; its path.
std::string writeSmoothPpm(const std::string& folder, int width, int height);
// Converts the PPM file's strips with the driver into `path`; the driver's result.
bool convertPpm(vq_kestrifier_base* driver, const std::string& ppm, const std::string& path);

} // namespace outtest
