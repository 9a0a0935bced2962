/*
 * Feeds fixture bytes to the readers and collects what they deliver as plain rows. streamOver and
 * containerOf prepare input, readAllStrips drives a strip loader and uses rowsOf to copy each
 * strip out before its container goes away. runInChild measures memory separately: it forks, runs
 * the body in the child and gets the answer back over a pipe.
 */
#include "strip_helpers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/base/imageContainer.h"

namespace plaintest {

vq_ptr<vq_stream> streamOver(const std::string& bytes) {
    vq_ptr<vq_stream> s;
    openMemoryStream(bytes.data(), bytes.size(), s.put());
    return s;
}

std::vector<Bytes> rowsOf(imageContainer* c, int bytesPerPixel) {
    std::vector<Bytes> rows;
    uint8_t* pixels = nullptr;
    // Rows lie step bytes apart, which may be more than their pixels take, so only width x
    // bytesPerPixel bytes are copied from each.
    int32_t step = 0;
    c->lockPixels(&pixels, &step);
    const size_t rowBytes = size_t(c->getWidth()) * size_t(bytesPerPixel);
    for (int r = 0; r < c->getHeight(); ++r) {
        const uint8_t* row = pixels + int64_t(r) * step;
        rows.emplace_back(row, row + rowBytes);
    }
    c->unlockPixels();
    return rows;
}

// If create refuses the format or size, the container comes back without pixels. Rows must not be
// longer than the container's own rows.
vq_ptr<imageContainer> containerOf(int format, int width, const std::vector<Bytes>& rows) {
    vq_ptr<imageContainer> c;
    createImageContainer(c.put());
    if (!c->create(format, width, int(rows.size()), false))
        return c;
    uint8_t* pixels = nullptr;
    int32_t step = 0;
    c->lockPixels(&pixels, &step);
    for (size_t r = 0; r < rows.size(); ++r)
        std::copy(rows[r].begin(), rows[r].end(), pixels + int64_t(r) * step);
    c->unlockPixels();
    return c;
}

StripPass readAllStrips(vq_stripLoader_base* strips, int stripHeight, int format,
                        int bytesPerPixel) {
    StripPass pass;
    pass.prepared = strips->prepareStrips(stripHeight, format);
    if (!pass.prepared)
        return pass;
    const int height = strips->getImageSize().second;
    // The loader updates this counter itself; the loop only compares it with the image height.
    int done = 0;
    pass.allRead = true;
    while (done < height) {
        vq_ptr<imageContainer> strip;
        createImageContainer(strip.put());
        if (!strips->readNextStrip(&done, strip.get())) {
            pass.allRead = false;
            break;
        }
        pass.heights.push_back(strip->getHeight());
        pass.rowsDone.push_back(done);
        pass.formats.push_back(strip->getFormat());
        for (Bytes& row : rowsOf(strip.get(), bytesPerPixel))
            pass.rows.push_back(std::move(row));
        if (pass.heights.size() > size_t(height))
            break; // a reader that never advances would loop forever
    }
    return pass;
}

namespace {

// The peak resident memory of this process in bytes (VmHWM), or -1.
int64_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            int64_t kilobytes = -1;
            fields >> kilobytes;
            return kilobytes < 0 ? -1 : kilobytes * 1024;
        }
    return -1;
}

} // namespace

// The report crosses the pipe as raw bytes, so ChildRun must hold plain values only. If pipe or
// fork fails, the default answer with finished false is returned.
ChildRun runInChild(const std::function<bool()>& body) {
    ChildRun run;
    int channel[2];
    if (pipe(channel) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        ChildRun report;
        // Writing 5 resets the peak to what the process holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const int64_t before = peakResidentBytes();
        report.result = body();
        const int64_t after = peakResidentBytes();
        report.peakRiseBytes = before < 0 || after < 0 ? -1 : after - before;
        report.finished = true;
        const bool sent = write(channel[1], &report, sizeof report) == ssize_t(sizeof report);
        // _exit leaves without running the exit handlers or flushing the buffers inherited from
        // the parent.
        _exit(sent ? 0 : 1);
    }
    // With its own write end closed, the parent sees end of file if the child dies before
    // reporting, instead of waiting forever.
    close(channel[1]);
    if (child > 0) {
        ChildRun report;
        if (read(channel[0], &report, sizeof report) == ssize_t(sizeof report))
            run = report;
        int status = 0;
        waitpid(child, &status, 0);
        // A child that reported but then ended badly does not count as finished.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            run.finished = false;
    }
    close(channel[0]);
    return run;
}

} // namespace plaintest
