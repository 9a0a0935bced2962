// The end-to-end fixture: the test picture in every source format, written by
// the test and by independent tools, the independent pyramid checker, and the
// window as the application shows it with the engine defaults of start-up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <sys/mount.h>

#include "app/BadFilesDialog.h"
#include "app/JUCEKestrifier.h"
#include "app/JobSources.h"
#include "app/LogQueue.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "tests/app/app_test_support.h"
#include "tests/app/e2e_slide.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tests/support/test_env.h"
#include "tiff/vqtiff.h"

namespace e2e {

namespace fs = std::filesystem;

constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

// A gradient with 100-pixel blocks: tiles in the wrong place show at once.
inline uint8_t sample(int x, int y, int c, int w, int h) {
    switch (c) {
        case 0: return static_cast<uint8_t>(x * 255 / w);
        case 1: return static_cast<uint8_t>(y * 255 / h);
        default: return ((x / 100 + y / 100) % 2) != 0 ? 200 : 40;
    }
}

// The region (x0, y0, w, h) of the w x h test picture, or of a larger one.
inline std::string ppmBytes(int w, int h, int x0 = 0, int y0 = 0, int fullW = 0, int fullH = 0) {
    if (fullW == 0) fullW = w, fullH = h;
    std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    bytes.reserve(bytes.size() + static_cast<size_t>(w) * h * 3);
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c) bytes.push_back(static_cast<char>(sample(x, y, c, fullW, fullH)));
    return bytes;
}

inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// 24-bit bottom-up BMP.
inline std::string bmpBytes(int w, int h) {
    const int rowBytes = (w * 3 + 3) & ~3;
    std::string out = "BM";
    put32(out, 54u + static_cast<uint32_t>(rowBytes * h));
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<uint32_t>(w));
    put32(out, static_cast<uint32_t>(h));
    out += std::string("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 6; ++i) put32(out, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x)
            for (int c = 2; c >= 0; --c) out.push_back(static_cast<char>(sample(x, y, c, w, h)));
        out.append(static_cast<size_t>(rowBytes - w * 3), '\0');
    }
    return out;
}

inline bool writePng(const std::string& path, int w, int h) {
    juce::Image image(juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt(x, y, juce::Colour(sample(x, y, 0, w, h), sample(x, y, 1, w, h), sample(x, y, 2, w, h)));
    juce::File file(path);
    file.deleteFile();
    juce::FileOutputStream stream(file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream(image, stream);
}

// Source files of the test picture, made by the test and by independent tools.
class SourceFolder {
public:
    explicit SourceFolder(const std::string& name, int w = kWidth, int h = kHeight)
        : dir_(fs::absolute(vqtest::scratchDir(name)).string()), w_(w), h_(h) {
        EXPECT_TRUE(vqtest::writeFile(ppm(), ppmBytes(w, h)));
    }
    std::string dir() const { return dir_; }
    std::string ppm() const { return dir_ + "/reference.ppm"; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes the picture under `name` in the format of its extension.
    std::string make(const std::string& name) const {
        const std::string out = path(name);
        const std::string ext = fs::path(name).extension().string();
        if (ext == ".ppm") {
            EXPECT_TRUE(vqtest::writeFile(out, ppmBytes(w_, h_)));
        } else if (ext == ".bmp") {
            EXPECT_TRUE(vqtest::writeFile(out, bmpBytes(w_, h_)));
        } else if (ext == ".png") {
            EXPECT_TRUE(writePng(out, w_, h_));
        } else if (ext == ".jpg") {
            const std::string cjpeg = vqtest::requireTool("cjpeg");
            EXPECT_EQ(vqtest::runCommand(cjpeg + " -quality 95 -outfile '" + out + "' '" + ppm() + "'"), 0);
        } else if (ext == ".svs") {
            makeSlide(name, true);
        } else if (ext == ".tif") {
            // Debian's tifffile writes the TIFF in strips.
            const std::string script = "import numpy, tifffile\n"
                                       "d = open('" + ppm() + "', 'rb').read()\n"
                                       "a = numpy.frombuffer(d[-" + std::to_string(w_ * h_ * 3) + ":], numpy.uint8)"
                                       ".reshape(" + std::to_string(h_) + ", " + std::to_string(w_) + ", 3)\n"
                                       "tifffile.imwrite('" + out + "', a, photometric='rgb', metadata=None, "
                                       "rowsperstrip=64)\n";
            EXPECT_TRUE(vqtest::writeFile(out + ".py", script));
            EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + out + ".py'"), 0) << "python3 with tifffile is needed";
        } else {
            ADD_FAILURE() << "no writer for " << name;
        }
        return out;
    }

    // The picture as a slide with JPEG tiles (see writeSlide): an Aperio SVS
    // or a plain JPEG-tiled pyramid TIFF.
    SlideFile makeSlide(const std::string& name, bool aperio) const {
        return writeSlide(path(name), w_, h_, aperio,
                          [this](int x, int y, int c) { return sample(x, y, c, w_, h_); });
    }

    // The independent checker's verdict on a pyramid made from this picture;
    // options such as "--levels 4" go to the checker.
    std::string check(const std::string& mode, const std::string& folder, int tileSize = 256,
                      const std::string& options = "") const {
        vqtest::requireTool("djpeg");
        std::string output;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_PYRAMID "' " + mode + " '" + folder + "' '" +
                                              ppm() + "' " + std::to_string(tileSize) + " " + options + " 2>&1",
                                          &output);
        return rc == 0 ? "OK" : output;
    }

private:
    std::string dir_;
    int w_;
    int h_;
};

// A Bacus slide folder of 2 x 2 camera frames of the w x h test picture (w
// and h even), each made by cjpeg. The scanner's stage runs against
// the image axes, so the frame at stage position (0, 0) holds the
// bottom-right corner of the picture.
inline void makeBacusFolder(const std::string& folder, int w, int h) {
    const int frameW = w / 2, frameH = h / 2, step = 1000;
    fs::create_directories(folder);
    const std::string cjpeg = vqtest::requireTool("cjpeg");
    std::string index = "[Header]\r\niImageWidth=" + std::to_string(frameW) + "\r\niImageHeight=" +
                        std::to_string(frameH) + "\r\nlXStepSize=" + std::to_string(step) +
                        "\r\nlYStepSize=" + std::to_string(step) + "\r\ndMagnification=40.0\r\n";
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const std::string name = "Da" + std::to_string(j * 2 + i);
            index += "[" + name + "]\r\nx=" + std::to_string(i * step) + "\r\ny=" + std::to_string(j * step) + "\r\n";
            const std::string frame = folder + "/" + name;
            EXPECT_TRUE(vqtest::writeFile(frame + ".ppm",
                                          ppmBytes(frameW, frameH, (1 - i) * frameW, (1 - j) * frameH, w, h)));
            EXPECT_EQ(vqtest::runCommand(cjpeg + " -quality 95 -outfile '" + frame + ".jpg' '" + frame + ".ppm'"), 0);
            fs::remove(frame + ".ppm");
        }
    EXPECT_TRUE(vqtest::writeFile(folder + "/FinalScan.ini", index));
}

// A level of the w x h test picture (at the level's own scale) in JPEG tiles
// of `tile` made by cjpeg with the options; with `partialEdges` each edge
// tile's frame holds only its part of the picture, as some writers store them.
inline slidetest::DirSpec pictureLevel(int w, int h, const std::string& options, bool partialEdges, int tile = 128) {
    slidetest::DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = tile;
    d.compression = 7;
    d.photometric = 6;
    for (int y = 0; y < h; y += tile)
        for (int x = 0; x < w; x += tile) {
            const int fw = partialEdges ? std::min(tile, w - x) : tile, fh = partialEdges ? std::min(tile, h - y) : tile;
            const std::string jpeg = jpegtest::runTool("cjpeg", options, ppmBytes(fw, fh, x, y, w, h));
            const slidetest::SplitJpeg split = slidetest::splitJpeg(jpeg);
            d.pieces.push_back(split.abbreviated);
            if (d.tables.empty()) d.tables = split.tables;
        }
    return d;
}

// Writes the level-0 picture of a JPEG-tiled TIFF or slide, or of a TIFF of
// JPEG strips, as djpeg decodes its tiles or strips (read through tifffile,
// each completed with the page's JPEGTables), every piece cut to its part of
// the picture, as a PPM at `picture`. True when it was written; `report`
// holds what the script said.
inline bool writeSourcePicture(const std::string& source, const std::string& picture, std::string* report) {
    static const char* const script = R"PY(
import subprocess, sys
import numpy as np
import tifffile
source, out = sys.argv[1], sys.argv[2]
with tifffile.TiffFile(source) as tf:
    page = tf.pages[0]
    w, h = page.imagewidth, page.imagelength
    tw, th = (page.tilewidth, page.tilelength) if page.is_tiled else (w, page.rowsperstrip)
    tables = page.jpegtables or b''
    fh = tf.filehandle
    picture = np.zeros((h, w, 3), np.uint8)
    across = (w + tw - 1) // tw
    for i, (offset, count) in enumerate(zip(page.dataoffsets, page.databytecounts)):
        fh.seek(offset)
        tile = fh.read(count)
        if tile[:2] == b'\xff\xd8':
            tile = tile[2:]
        stream = b'\xff\xd8' + (tables[2:-2] if tables else b'') + tile
        ppm = subprocess.run(['djpeg', '-ppm'], input=stream, capture_output=True, check=True).stdout
        fields = ppm.split(maxsplit=4)
        fw, fhh = int(fields[1]), int(fields[2])
        pixels = np.frombuffer(fields[4][:fw * fhh * 3], np.uint8).reshape(fhh, fw, 3)
        x, y = (i % across) * tw, (i // across) * th
        vw, vh = min(tw, w - x), min(th, h - y)
        picture[y:y + vh, x:x + vw] = pixels[:vh, :vw]
open(out, 'wb').write(b'P6\n%d %d\n255\n' % (w, h) + picture.tobytes())
)PY";
    vqtest::requireTool("djpeg");
    const std::string path = picture + ".py";
    return vqtest::writeFile(path, script) &&
           vqtest::runCommand("/usr/bin/python3 '" + path + "' '" + source + "' '" + picture + "' 2>&1", report) == 0;
}

// A small file system of its own that the test mounts and unmounts; mounting
// needs root, so the test is skipped where it is refused.
class SmallDisk {
public:
    SmallDisk(const std::string& where, uintmax_t bytes) : dir_(where) {
        fs::create_directories(dir_);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // Nothing more can be written to the disk, by root either.
    bool makeReadOnly() {
        if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return true;
        error_ = std::strerror(errno);
        return false;
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

// The engine's thread counts as the window sets them on a machine of n
// processors (one: no threads of its own); the window's own come back after.
class Processors {
public:
    explicit Processors(int n) {
        getGlobal(settings_.put());
        multi_ = settings_->isMultiThreaded();
        loaders_ = settings_->getLoaderThreadCount();
        encoders_ = settings_->getEncoderThreadCount();
        settings_->setMultiThreaded(n > 1);
        settings_->setLoaderThreadCount(n > 1 ? std::max(1, n / 2) : 0);
        settings_->setEncoderThreadCount(n > 1 ? std::max(2, 3 * n / 4) : 0);
    }
    ~Processors() {
        settings_->setMultiThreaded(multi_);
        settings_->setLoaderThreadCount(loaders_);
        settings_->setEncoderThreadCount(encoders_);
    }

private:
    vq_ptr<vq_global_base> settings_;
    bool multi_ = false;
    int loaders_ = 0, encoders_ = 0;
};

// Cuts one tile of the first page of a TIFF by a tenth: its TileByteCounts
// entry is lowered in place, so the tile's code-stream ends early. `tile`
// counts the page's tiles in the order of their entries; -1 is the last.
// True when tifffile found the entry and the file was changed.
inline bool cutTileByATenth(const std::string& tiff, int tile) {
    static const char* const script = R"PY(
import struct, sys, tifffile
path, which = sys.argv[1], int(sys.argv[2])
with tifffile.TiffFile(path) as t:
    tag = t.pages[0].tags['TileByteCounts']
    counts, at, size = list(tag.value), tag.valueoffset, {3: 2, 4: 4, 16: 8}[int(tag.dtype)]
which = which % len(counts)
with open(path, 'r+b') as f:
    f.seek(at + size * which)
    f.write(struct.pack('<' + {2: 'H', 4: 'I', 8: 'Q'}[size], counts[which] - counts[which] // 10))
)PY";
    const std::string path = tiff + ".cut.py";
    return vqtest::writeFile(path, script) &&
           vqtest::runCommand("/usr/bin/python3 '" + path + "' '" + tiff + "' " + std::to_string(tile)) == 0;
}

inline bool isFinal(int status) { return status != kStatusPending && status != kStatusProcessing; }

// The lines of a job's log as the "Processing Result" box shows them.
inline juce::StringArray shownLines(const ConversionJob& job) {
    juce::StringArray lines;
    lines.addLines(job.logLines.joinIntoString(""));
    lines.removeEmptyStrings();
    return lines;
}

// Every log line ends its own line, and no line of the shown text repeats.
inline void expectEachMessageOnceOnItsOwnLine(const ConversionJob& job) {
    for (const auto& line : job.logLines)
        EXPECT_TRUE(line.isEmpty() || line.endsWithChar('\n')) << "glued: [" << line << "]";
    std::map<juce::String, int> seen;
    for (const auto& line : shownLines(job)) ++seen[line];
    for (const auto& [line, count] : seen) EXPECT_EQ(count, 1) << "[" << line << "]";
}

// Every file under the path (a folder's files by their relative paths, or
// the file itself); only those in sub-folders with `nested` (Google Earth
// tiles written into the slide's own folder).
inline std::map<std::string, std::string> filesUnder(const std::string& path, bool nested = false) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(path)) {
        files[""] = vqtest::readFile(path);
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        const std::string relative = fs::relative(entry.path(), path).string();
        if (entry.is_regular_file() && (!nested || relative.find('/') != std::string::npos))
            files[relative] = vqtest::readFile(entry.path().string());
    }
    return files;
}

// Folder contents as relative paths.
inline std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found.insert(fs::relative(entry.path(), folder).string());
    return found;
}

// The window as the application shows it, with the engine defaults of start-up.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        global->setInterpolation(2);
        global->setQuality(80);
        global->setMaxQuality(80);
        global->setSubsampling(2);
        global->setSourceSubsampling(true);
        global->setOutputColourSpace(3);
        global->setPreferredTileSize(256);
        window_ = std::make_unique<MainAppWindow>();
        window_->setOutputType(0);
        window_->startTimer(1000);
    }
    void TearDown() override { window_.reset(); }

    MainComponent& content() { return *window_->getMainComponent(); }
    ImagePreview& preview() { return *content().getPreview(); }

    // Opens Show Failed Files as its menu item does and returns the text the
    // dialog shows, the dialog closed again; empty, with a failure, when no
    // dialog opens.
    juce::String shownFailedFiles() {
        content().perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kShowFailedFiles));
        auto* dialog = apptest::topModal<BadFilesDialog>();
        if (dialog == nullptr) {
            ADD_FAILURE() << "Show Failed Files opened no dialog";
            return {};
        }
        const juce::String listed = dialog->getContent().getTextBox().getText();
        dialog->closeButtonPressed();
        EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<BadFilesDialog>() == nullptr; }));
        return listed;
    }

    // Drops the paths with the output type selected; returns the first job id.
    int drop(const juce::StringArray& paths, int outputType = 0) {
        window_->setOutputType(outputType);
        const int first = jobIdCounter;
        window_->filesDropped(paths, 10, 10);
        return first;
    }
    const ConversionJob& row(int id) {
        const ConversionJob* job = content().getJobTable()->findRow(id);
        EXPECT_NE(job, nullptr) << id;
        static const ConversionJob none;
        return job != nullptr ? *job : none;
    }
    // Pumps the message loop until the rows of the ids are final and the worker is idle.
    bool runUntilFinal(int firstId, int count, int timeoutMs = 240000) {
        return apptest::pumpUntil(
            [&] {
                for (int id = firstId; id < firstId + count; ++id)
                    if (!isFinal(row(id).getStatus())) return false;
                return !window_->getWorker().isThreadRunning();
            },
            timeoutMs);
    }
    static juce::String joined(const juce::StringArray& lines) { return lines.joinIntoString(""); }

    std::unique_ptr<MainAppWindow> window_;
};

// The window with the TIFF library's messages turned into log lines, as at
// start-up.
class TiffLoggingEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        errorHandler_ = vqtiff::TIFFInstallErrorHandler(tiffMessageHandler);
        warningHandler_ = vqtiff::TIFFInstallWarningHandler(tiffMessageHandler);
    }
    void TearDown() override {
        vqtiff::TIFFInstallErrorHandler(errorHandler_);
        vqtiff::TIFFInstallWarningHandler(warningHandler_);
        EndToEnd::TearDown();
    }

private:
    vqtiff::TIFFMessageHandler errorHandler_ = nullptr;
    vqtiff::TIFFMessageHandler warningHandler_ = nullptr;
};

} // namespace e2e
