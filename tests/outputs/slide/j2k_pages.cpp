/*
 * Runs an external Python checker on a slide file and sorts its printed lines into vectors: page
 * lines are split at their description, level lines give their numbers.
 */
#include "tests/outputs/slide/j2k_pages.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_env.h"

namespace slidetest {

J2KPages checkJ2KPages(const std::string& slide, const std::string& picture, const std::string& filter) {
    J2KPages v;
    const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_J2K_PAGES_CHECK "' '" + slide + "' '" + picture +
                                          "' --filter " + filter + " 2>&1",
                                      &v.report);
    // Not fatal: the report is parsed even after a failure, so the vectors may come back short or
    // empty.
    EXPECT_EQ(rc, 0) << v.report;
    std::istringstream in(v.report);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word, size, p, m, e;
        int k = 0, diff = 0;
        double psnr = 0, edge = 0;
        if (line.rfind("page ", 0) == 0) {
            const size_t desc = line.find(" desc ");
            // Without a description desc is npos and substr keeps the whole line; otherwise the
            // text starts 6 characters on, the length of " desc ".
            v.pages.push_back(line.substr(0, desc));
            v.descriptions.push_back(desc == std::string::npos ? "" : line.substr(desc + 6));
        } else if (l >> word >> k >> size >> p >> psnr >> m >> diff >> e >> edge && word == "level") {
            // The three vectors grow together, so one index means the same level in each.
            v.psnr.push_back(psnr);
            v.maxDiff.push_back(diff);
            v.edgePsnr.push_back(edge);
        }
    }
    return v;
}

std::string j2kPageLine(int page, bool rgb) {
    return "page " + std::to_string(page) +
           (rgb ? " compression 33005 photometric 2 tag none sampling 1,1 mct 1 wavelet 53"
                : " compression 33003 photometric 6 tag 2,1 sampling 2,1 mct 0 wavelet 97");
}

}  // namespace slidetest
