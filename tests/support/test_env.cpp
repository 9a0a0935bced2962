/*
 * Gives tests their scratch folders, shell commands and whole-file reads and writes, and decodes
 * binary PGM and PPM images. The tool lookup runs through the command runner, and the image reader
 * parses a string that holds the whole file. A missing tool or a wrong image is recorded as a
 * non-fatal GoogleTest failure, so the calling test runs on with the value returned.
 */
#include "support/test_env.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vqtest {

std::string scratchDir(const std::string& name) {
    const char* base = std::getenv("VQ_TEST_TMP");
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path() / "vq-tests";
    // The process id keeps test programs running at the same time out of each other's folders.
    const auto dir = root / (name + "-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string requireTool(const std::string& name) {
    std::string out;
    const int rc = runCommand("command -v " + name, &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (rc != 0 || out.empty()) {
        ADD_FAILURE() << "required tool '" << name << "' is not installed (run tools/setup.sh)";
        return {};
    }
    return out;
}

int runCommand(const std::string& command, std::string* output) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    std::string out;
    size_t n;
    // Reading to the end before pclose keeps a command with much output from blocking on a full
    // pipe or dying when it closes.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = ::pclose(p);
    if (output)
        *output = out;
    // A command ended by a signal has no exit status, so it gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

PnmPixels readPnm(const std::string& path) {
    PnmPixels p;
    const std::string bytes = readFile(path);
    // "P5" or "P6", width, height, maxval, one whitespace byte, samples.
    size_t at = 0;
    auto token = [&]() {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
                ++at;
            if (at >= bytes.size() || bytes[at] != '#')
                break;
            while (at < bytes.size() && bytes[at] != '\n')  // a comment line
                ++at;
        }
        const size_t start = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at])))
            ++at;
        return bytes.substr(start, at - start);
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6") {
        ADD_FAILURE() << path << " is not a binary PGM or PPM";
        return p;
    }
    p.channels = magic == "P5" ? 1 : 3;
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    const int maxval = std::stoi(token());
    EXPECT_EQ(maxval, 255) << path;
    // Steps over exactly one whitespace byte: a first sample of 10 or 32 would look like
    // whitespace too.
    ++at;
    const size_t n = size_t(p.width) * p.height * p.channels;
    EXPECT_EQ(bytes.size() - at, n) << path;
    p.bytes.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + n)));
    // Missing samples become zeros, so a 3 x 2 grey image with 4 stored bytes still gets 6 and At
    // stays in bounds.
    p.bytes.resize(n);
    return p;
}

} // namespace vqtest
