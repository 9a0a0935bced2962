/*
 * Builds the inputs the output tests share: level chains, the list of tiles in a chain, and
 * pattern-filled tiles to feed to an output opened on that chain. A TileSpec from pyramidTiles
 * carries the position, level and clipped size that the tile makers need, so one list can drive a
 * whole write. Other helpers inspect what was written or run a check in a forked child, because a
 * file size limit or a dropped user could not be taken back in the test process. Children report
 * through their exit status, and for the unprivileged run also through a pipe.
 */
#include "tests/outputs/output_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/pattern_image.h"
#include "support/test_env.h"

namespace outtest {

vq_ptr<vq_zoom_layer> makeChain(int32_t width, int32_t height, int32_t tileSize)
{
    vq_ptr<vq_zoom_layer> base;
    createZoomLayer(&base);
    base->setMinTileSize(IntPair(64, 64));
    base->setMaxTileSize(IntPair(2048, 2048));
    base->setTileSize(IntPair(tileSize, tileSize));
    base->setImageSize(IntPair(width, height));
    base->setQuality(80.0, -5.0);
    // A refused pyramid gives a null pointer and records no test failure, so the caller has to
    // check the result.
    if (!base->createPyramid(true))
        return vq_ptr<vq_zoom_layer>();
    return base;
}

vq_ptr<vq_zoom_layer> fixedTileChain(int32_t width, int32_t height, int32_t tileSize)
{
    vq_ptr<vq_zoom_layer> base = vq_ptr<vq_zoom_layer>::adopt(vq_zoom_layer::create());
    base->setTileSize(IntPair(tileSize, tileSize));
    base->setMinTileSize(IntPair(tileSize, tileSize));
    base->setMaxTileSize(IntPair(tileSize, tileSize));
    base->setImageSize(IntPair(width, height));
    // EXPECT_TRUE records the failure but does not stop, so the chain is returned even then.
    EXPECT_TRUE(base->createPyramid(true));
    return base;
}

std::vector<TileSpec> pyramidTiles(vq_zoom_layer* base)
{
    std::vector<TileSpec> tiles;
    std::vector<vq_zoom_layer*> levels;
    // The walk starts at the base, so inserting each level at the front leaves the last one
    // reached first in the list.
    for (vq_zoom_layer* level = base; level != nullptr; level = level->getNextLayer())
        levels.insert(levels.begin(), level);
    for (vq_zoom_layer* level : levels) {
        const IntPair size = level->getImageSize();
        const IntPair tile = level->getTileSize();
        const IntPair grid = level->getTileCount();
        // Tiles go row by row. The last column and row are clipped to the image: 300 pixels at
        // tile size 128 give widths 128, 128 and 300 - 256 = 44.
        for (int32_t y = 0; y < grid.second; ++y)
            for (int32_t x = 0; x < grid.first; ++x)
                tiles.push_back({level->getLevel(), x, y, std::min(tile.first, size.first - x * tile.first),
                                 std::min(tile.second, size.second - y * tile.second)});
    }
    return tiles;
}

vq_ptr<imageContainer> makeContainer(int32_t format, int32_t width, int32_t height, int32_t seed)
{
    return vqtest::makePatternImage(format, width, height, [seed](int x, int y, int ch) {
        // The cast keeps the low eight bits, so large images wrap around. With seed 3, x 10, y 9
        // and channel 1 the sample is 5 + 3 + 50 + 51 = 109.
        return static_cast<uint8_t>(x / 2 + y / 3 + ch * 50 + seed * 17);
    });
}

vq_ptr<vq_zoomoutput_base> openOutput(bool (*factory)(vq_zoomoutput_base**), const std::string& folder,
                                      vq_zoom_layer* base)
{
    vq_ptr<vq_zoomoutput_base> out;
    EXPECT_TRUE(factory(out.put()));
    // The expectation above does not return, so a null output has to leave here before it is used.
    if (out == nullptr)
        return out;
    EXPECT_TRUE(out->setOutputPath(folder, ""));
    out->setBaseLayer(base);
    return out;
}

bool holdsInChildWithFileSizeLimit(size_t bytes, const std::function<bool()>& check)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // Past the limit a write fails instead of the signal ending the child.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, bytes};
        // `check` runs only once the limit is in place. _exit skips the exit handlers and stdio
        // buffers inherited from the test process, which would otherwise run or be flushed twice.
        _exit(setrlimit(RLIMIT_FSIZE, &limit) == 0 && check() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

UnprivilegedAnswer answerInChildAsUnprivilegedUser(const std::string& folder,
                                                   const std::function<std::string()>& check)
{
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    // Must happen before the fork's child drops its user, since giving a folder away needs root.
    if (root && ::chown(folder.c_str(), kNobody, kNobody) != 0)
        return {false, "the folder cannot be given to user 65534: " + std::string(std::strerror(errno))};
    int channel[2];
    if (::pipe(channel) != 0)
        return {false, "no pipe: " + std::string(std::strerror(errno))};
    const pid_t child = fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return {false, "no child process: " + std::string(std::strerror(errno))};
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string answer;
        int status = 0;
        // Groups go first and the user last: after setuid the process may no longer change its
        // groups.
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            answer = "user 65534 cannot be taken: " + std::string(std::strerror(errno));
            // Status 2 tells the parent that `check` never ran; it becomes `ran = false` there.
            status = 2;
        } else if (::geteuid() == 0) {
            answer = "the child still has root's privileges";
            status = 2;
        } else {
            answer = check();
        }
        // A pipe may take only part of a long answer, so the rest is sent from where the last
        // write stopped.
        for (size_t sent = 0; sent < answer.size();) {
            const ssize_t n = ::write(channel[1], answer.data() + sent, answer.size() - sent);
            if (n <= 0)
                _exit(3);
            sent += size_t(n);
        }
        _exit(status);
    }
    ::close(channel[1]);
    // Read to the end before waiting: a child blocked on a full pipe would never exit. The end
    // arrives only because the parent has closed its own write end.
    std::string answer;
    char buffer[512];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    ::close(channel[0]);
    int status = 0;
    // A crash counts as having run, so it cannot pass for a missing unprivileged user.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return {true, "the child did not end by itself: " + answer};
    if (WEXITSTATUS(status) == 2)
        return {false, answer};
    if (WEXITSTATUS(status) != 0)
        return {true, "the child ended with status " + std::to_string(WEXITSTATUS(status)) + ": " + answer};
    return {true, answer};
}

vq_ptr<vq_zoom_tile_base> makeRgbTile(const TileSpec& spec, int32_t seed)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTile(&t);
    t->setKey(vq_tileKey(spec.x, spec.y, spec.level));
    t->setContainer(makeContainer(vq_fmtRGB24, spec.width, spec.height, seed).get());
    return t;
}

vq_ptr<vq_zoom_tile_base> makeYCbCrTile(const TileSpec& spec, int32_t subsampling)
{
    vq_ptr<vq_zoom_tile_base> t;
    createZoomTileYCbCr(&t);
    t->setSubsampling(subsampling);
    t->setKey(vq_tileKey(spec.x, spec.y, spec.level));
    const IntPair chroma = chromaPlaneSize(IntPair(spec.width, spec.height), subsampling);
    t->setContainer(makeContainer(vq_fmtPlaneY, spec.width, spec.height).get());
    // Seeds 3 and 5 shift the chroma patterns by 51 and 85, so swapped planes differ.
    t->setContainer(makeContainer(vq_fmtPlaneCb, chroma.first, chroma.second, 3).get());
    t->setContainer(makeContainer(vq_fmtPlaneCr, chroma.first, chroma.second, 5).get());
    return t;
}

bool linkOutOfFolder(const std::string& folder, const std::string& link, const std::string& outside, bool toFolder,
                     const std::string& outsideBytes)
{
    std::filesystem::create_directories(folder);
    if (toFolder)
        std::filesystem::create_directories(outside);
    else if (!vqtest::writeFile(outside, outsideBytes))
        return false;
    // A relative `outside` would be resolved from `folder`, not from the working directory. This
    // overload throws if the link already exists.
    std::filesystem::create_symlink(outside, folder + "/" + link);
    return true;
}

std::vector<std::string> listFiles(const std::string& root)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(std::filesystem::relative(entry.path(), root).string());
    // Directory iteration has no defined order; sorting makes lists comparable.
    std::sort(files.begin(), files.end());
    return files;
}

IntPair djpegSize(const std::string& path)
{
    const std::string djpeg = vqtest::requireTool("djpeg");
    std::string header;
    if (djpeg.empty() || vqtest::runCommand(djpeg + " -pnm '" + path + "' | head -c 40", &header) != 0)
        return IntPair(0, 0);
    int w = 0;
    int h = 0;
    // The pipeline's status is normally that of `head`, so a djpeg failure shows here as a header
    // that does not parse. "P6 640 480" skips the 6 and yields 640 and 480.
    if (std::sscanf(header.c_str(), "P%*d %d %d", &w, &h) != 2)
        return IntPair(0, 0);
    return IntPair(w, h);
}

bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The condition is tested at least once, and the deadline is looked at only between calls, so
    // a call that blocks is not cut short.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace outtest
