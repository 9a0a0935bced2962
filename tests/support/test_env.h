// Test helpers: scratch folders, required external tools, fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqtest {

// A fresh, empty folder for the calling test (under the build tree's test-tmp
// or the system temporary folder); removed at the next call with the same name.
std::string scratchDir(const std::string& name);

// Full path of an external tool. The test fails (never skips) when the tool
// is missing: the project's setup installs every tool the tests use.
std::string requireTool(const std::string& name);

// Runs a shell command; returns its exit status and fills `output` with what
// it printed on standard output.
int runCommand(const std::string& command, std::string* output = nullptr);

std::string readFile(const std::string& path);

// An 8-bit image read back from a PGM or PPM file (as djpeg and
// opj_decompress write them).
struct PnmPixels {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> bytes;  // rows of width x channels samples
    uint8_t At(int x, int y, int c) const { return bytes[(size_t(y) * width + x) * channels + c]; }
};
// The file's pixels; a failure of the calling test when it is not a binary
// PGM or PPM of 8-bit samples holding all of them.
PnmPixels readPnm(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);

} // namespace vqtest
