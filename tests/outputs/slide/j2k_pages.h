// What check_j2k_pages.py says of a slide file's JPEG 2000 levels, each
// decoded the way its tags say and compared with the picture it shows.
#pragma once

#include <string>
#include <vector>

namespace slidetest {

struct J2KPages {
    std::string report;
    // The page lines up to their descriptions, and the descriptions.
    std::vector<std::string> pages, descriptions;
    // Per level: PSNR against the picture halved as often, the largest
    // difference, the PSNR of its last row and column alone.
    std::vector<double> psnr, edgePsnr;
    std::vector<int> maxDiff;
};

// The checker on the slide against the picture (a PPM), halving it by the
// filter ("box" or "cubic"); a checker that fails is a test failure.
J2KPages checkJ2KPages(const std::string& slide, const std::string& picture, const std::string& filter);

// The page line, up to its description, of a level of 4:2:2 tiles (33003,
// YCbCr, sampling 2,1, the 9/7 wavelet) or of lossless RGB tiles (33005, RGB,
// the reversible component transform and the 5/3 wavelet).
std::string j2kPageLine(int page, bool rgb);

}  // namespace slidetest
