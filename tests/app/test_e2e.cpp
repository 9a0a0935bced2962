// The converter from its window: files dropped on the window become jobs that
// the dispatcher runs on the worker thread, with preview, progress, log and
// final status; the outputs are checked by an independent script (djpeg and
// Python), not by the converter's own readers.
#include "tests/app/e2e_fixture.h"
#include "tests/app/e2e_hold.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/JobRunner.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "outputs/kestrix_output.h"
#include "outputs/output_factories.h"
#include "outputs/svs_output.h"
#include "readers/plain/ppm_reader.h"
#include "tests/app/failing_allocation.h"
#include "tests/engine/pyramid/pyramid_fixtures.h"
#include "tests/engine/pyramid/tile_fixtures.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/outputs/slide/j2k_pages.h"
#include "tests/tiff/tiff_fixture.h"

namespace {

using namespace e2e;

TEST_F(EndToEnd, PlainSourcesBecomeTileFoldersNextToThemselves) {
    SourceFolder src("e2e_plain");
    // A dated name, and two names that differ only after their first dot:
    // each source has an output of its own, named up to its last dot.
    const std::vector<std::string> names = {"IMG_2024.05.17.jpg", "a.1.png", "a.2.bmp", "picture4.ppm",
                                            "picture5.tif"};
    juce::StringArray paths;
    for (const auto& name : names) paths.add(src.make(name));
    const int first = drop(paths);
    EXPECT_EQ(window_->getTimerInterval(), 100);
    ASSERT_TRUE(runUntilFinal(first, static_cast<int>(names.size())));

    for (size_t i = 0; i < names.size(); ++i) {
        const ConversionJob& job = row(first + static_cast<int>(i));
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
        const std::string folder = src.path(fs::path(names[i]).stem().string());
        EXPECT_EQ(src.check("kestrix", folder), "OK");
        // The dispatcher's first line, then the driver's lines of the run.
        ASSERT_GE(job.logLines.size(), 2);
        EXPECT_EQ(job.logLines[0], "\nKestrixing to folder " + juce::String(folder) +
                                       "\nUsing tile size 256, quality 80\n");
        EXPECT_TRUE(joined(job.logLines).contains("File processed in")) << joined(job.logLines);
    }

    // A double-click on a row shows its log.
    auto& table = content().getJobTable()->getTable();
    table.updateContent();
    auto* rowComponent = table.getComponentForRowNumber(0);
    ASSERT_NE(rowComponent, nullptr);
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {20.0f, 5.0f}, {}, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, rowComponent, rowComponent, now, {20.0f, 5.0f}, now, 2, false);
    rowComponent->mouseDoubleClick(click);
    auto* dialog = apptest::topModal<BadFilesDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Processing Result");
    EXPECT_EQ(dialog->getContent().getTextBox().getText(), joined(row(first).logLines));
    dialog->getContent().getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<BadFilesDialog>() == nullptr; }));
}

TEST_F(EndToEnd, PreviewProgressAndTheFinishedStateUntilTheNextJob) {
    SourceFolder src("e2e_preview");
    const int id = drop(juce::StringArray(juce::String(src.make("shown.ppm"))));
    ASSERT_TRUE(runUntilFinal(id, 1));
    EXPECT_EQ(row(id).getStatus(), kStatusFinished);
    EXPECT_EQ(window_->getProgressValue(), 1.0);

    // The base level (8 x 6 tiles) is drawn at scale 0.128 into 258 x 194 pixels,
    // off the run's threads: every tile reaches it, none is dropped.
    ASSERT_TRUE(preview().waitForPreview(std::chrono::seconds(60)));
    const juce::Image image = preview().getPreviewImage();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 258);
    EXPECT_EQ(image.getHeight(), 194);
    double difference = 0.0;
    int count = 0;
    for (int y = 4; y < 190; y += 9)
        for (int x = 4; x < 250; x += 11) {
            const juce::Colour shown = image.getPixelAt(x, y);
            const int sx = static_cast<int>((x + 0.5) / 0.128);
            const int sy = static_cast<int>((y + 0.5) / 0.128);
            if ((sx % 100) < 10 || (sx % 100) > 90 || (sy % 100) < 10 || (sy % 100) > 90) continue;  // block edges
            difference += std::abs(shown.getRed() - sample(sx, sy, 0, kWidth, kHeight)) +
                          std::abs(shown.getGreen() - sample(sx, sy, 1, kWidth, kHeight)) +
                          std::abs(shown.getBlue() - sample(sx, sy, 2, kWidth, kHeight));
            ++count;
        }
    ASSERT_GT(count, 100);
    EXPECT_LT(difference / (3.0 * count), 12.0);

    // The bar stays full and says "Finished", the preview stays, past
    // several idle ticks (1000 ms each) until the next job.
    EXPECT_EQ(content().getProgressText(), "Finished");
    EXPECT_TRUE(apptest::pumpUntil([&] { return window_->getTimerInterval() == 1000; }));
    apptest::pumpMessages(3500);
    EXPECT_EQ(window_->getProgressValue(), 1.0);
    EXPECT_EQ(content().getProgressText(), "Finished");
    EXPECT_TRUE(preview().hasPreviewImage());
    EXPECT_FALSE(content().getCancelButton().isEnabled());
}

// A click on Cancel that came as a job ended on its own, before the window
// noticed, belongs to that job: the next job starts with no cancel pending
// and runs to its end.
TEST_F(EndToEnd, ACancelLeftFromTheLastJobDoesNotCancelTheNextOne) {
    SourceFolder src("e2e_stale_cancel", 4000, 3000);
    content().setCancelEnabled(true);
    content().getCancelButton().triggerClick();
    ASSERT_TRUE(apptest::pumpUntil([&] { return content().isCancelRequested(); }));
    const int id = drop(juce::StringArray(juce::String(src.make("next.ppm"))));
    ASSERT_TRUE(runUntilFinal(id, 1));
    EXPECT_EQ(row(id).getStatus(), kStatusFinished) << joined(row(id).logLines);
    EXPECT_TRUE(fs::exists(src.path("next")));
}

// The log tells how long the job took, measured, not rounded to minutes: a
// job held at its first tile for 1.5 s says so, in seconds to the tenth; a
// job that fails leaves neither a full bar nor its preview.
TEST_F(EndToEnd, AfterAJobTheWindowShowsHowItEnded) {
    SourceFolder src("e2e_job_end", 3000, 2000);
    const std::string timed = src.make("timed.ppm");
    {
        // The hold makes the job last 1.5 s at least, however fast the machine.
        const HeldOutputScope<vq_kestrix_output> held(
            0, [] { return std::chrono::steady_clock::now() - hold.heldSince.load() >= std::chrono::milliseconds(1500); });
        hold.arm(HoldAt::firstTile);
        const auto started = std::chrono::steady_clock::now();
        const int id = drop(juce::StringArray(juce::String(timed)));
        ASSERT_TRUE(runUntilFinal(id, 1));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        ASSERT_TRUE(hold.letGoByTheCondition) << "the job was never held";
        ASSERT_EQ(row(id).getStatus(), kStatusFinished);
        const juce::String log = joined(row(id).logLines);
        const juce::String took =
            log.fromFirstOccurrenceOf("File processed in ", false, false).upToFirstOccurrenceOf("\n", false, false);
        ASSERT_TRUE(took.endsWith(" seconds")) << log;
        // Printed to the tenth of a second: 1.5 s or more shows as 1.5 or more.
        EXPECT_GE(took.getDoubleValue(), 1.5) << took;
        EXPECT_LE(took.getDoubleValue(), elapsed + 0.05) << took;
        EXPECT_EQ(window_->getProgressValue(), 1.0);
    }

    // After a failed run, or a source refused before it ran: the bar empties
    // and says how the job ended, and the preview goes.
    SourceFolder small("e2e_job_end_small", 600, 400);
    ASSERT_TRUE(vqtest::writeFile(small.path("tiny.ppm"), ppmBytes(200, 100)));
    ASSERT_TRUE(vqtest::writeFile(small.path("broken.ppm"), "P6\n600 400\n255\nshort"));
    for (const char* name : {"tiny.ppm", "broken.ppm"}) {
        SCOPED_TRACE(name);
        const int shown = drop(juce::StringArray(juce::String(small.ppm())));
        ASSERT_TRUE(runUntilFinal(shown, 1));
        ASSERT_TRUE(preview().hasPreviewImage());
        ASSERT_EQ(window_->getProgressValue(), 1.0);
        const int failed = drop(juce::StringArray(juce::String(small.path(name))));
        ASSERT_TRUE(runUntilFinal(failed, 1));
        EXPECT_NE(row(failed).getStatus(), kStatusFinished);
        EXPECT_EQ(window_->getProgressValue(), 0.0);
        EXPECT_EQ(content().getProgressText(), FileListingComponent::statusText(row(failed).getStatus()));
        EXPECT_FALSE(preview().hasPreviewImage());
    }
}

// What the process writes on its standard output and on its error stream
// while it lives, each read back from a file of the test's own.
class TerminalCapture {
public:
    explicit TerminalCapture(const std::string& path) : outPath_(path + ".out"), errPath_(path + ".err") {
        std::fflush(stdout);
        std::fflush(stderr);
        ok_ = redirect(outPath_, 1, savedOut_) && redirect(errPath_, 2, savedErr_);
    }
    struct Written {
        std::string out, err;
    };
    // Puts the streams back; what each received meanwhile.
    Written end() {
        std::fflush(stdout);
        std::fflush(stderr);
        restore(savedOut_, 1);
        restore(savedErr_, 2);
        return {vqtest::readFile(outPath_), vqtest::readFile(errPath_)};
    }
    ~TerminalCapture() { end(); }
    bool ok() const { return ok_; }

private:
    static bool redirect(const std::string& path, int stream, int& saved) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved = ::dup(stream);
        const bool ok = file >= 0 && saved >= 0 && ::dup2(file, stream) == stream;
        if (file >= 0) ::close(file);
        return ok;
    }
    static void restore(int& saved, int stream) {
        if (saved < 0) return;
        ::dup2(saved, stream);
        ::close(saved);
        saved = -1;
    }

    std::string outPath_, errPath_;
    int savedOut_ = -1;
    int savedErr_ = -1;
    bool ok_ = false;
};

// The lines the outputs write on the window's terminal: a tile folder and
// Google Earth tiles name their folder on the standard output when they
// open it; the SVS writer counts its encoder threads on the error stream as
// it starts them. Where the system does not let a thread's priority be
// raised, the error stream also says so; nothing else is written but what
// the window toolkit says of the display the tests share ("ERROR: X
// returned BadWindow ..." when another test's window went away).
TEST_F(EndToEnd, OutputsNameTheirFolderAndThreadsOnTheTerminal) {
    SourceFolder src("e2e_terminal", 600, 400);
    const struct {
        const char* name;
        int outputType;
        std::string out;
        const char* err;
    } cases[] = {
        {"folder.ppm", 0, "Kestrix to folder name \"" + src.path("folder") + "\"\n", ""},
        {"earth.ppm", 4, "Google tile output to folder name \"" + src.path("earth") + "\"\n", ""},
        {"slide.ppm", 1, "", "Creating SVS encoder thread 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = src.make(c.name);
        TerminalCapture terminal(src.path(std::string(c.name) + ".terminal"));
        ASSERT_TRUE(terminal.ok());
        int id = 0;
        if (c.outputType == 4) {
            // Google Earth tiles have no toggle in the window: the job goes
            // straight into its dispatcher's queue.
            ConversionJob job{juce::String(source)};
            job.outputType = 4;
            job.tileSize = 256;
            job.quality = job.maxQuality = 80;
            id = job.jobId;
            window_->queueJob(job);
            window_->startTimer(100);
        } else {
            id = drop(juce::StringArray(juce::String(source)), c.outputType);
        }
        const bool ended = runUntilFinal(id, 1);
        const TerminalCapture::Written written = terminal.end();
        ASSERT_TRUE(ended);
        EXPECT_EQ(row(id).getStatus(), kStatusFinished) << joined(row(id).logLines);
        EXPECT_EQ(written.out, c.out);
        std::string err;
        for (const juce::String& line : juce::StringArray::fromLines(juce::String(written.err)))
            if (line.isNotEmpty() && line != "Failed to increase thread priority" && !line.startsWith("ERROR: X returned"))
                err += line.toStdString() + "\n";
        EXPECT_EQ(err, c.err);
    }
}

// A reader's reason is written on the error stream as well as into the
// job's log: a JPEG file cut in its data, into a tile folder, writes the
// log's damage line there, and, read on the job's own thread, where the
// strips stopped; the standard output has the folder's line alone.
TEST_F(EndToEnd, AReadersReasonGoesOnTheErrorStreamToo) {
    SourceFolder src("e2e_terminal_damage", 600, 400);
    const std::string source = src.make("cut.jpg");
    const std::string whole = vqtest::readFile(source);
    ASSERT_TRUE(vqtest::writeFile(source, whole.substr(0, whole.size() / 2)));
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int loaders = global->getLoaderThreadCount();
    for (const int loaderThreads : {0, 1}) {
        SCOPED_TRACE(testing::Message() << loaderThreads << " loader threads");
        fs::remove_all(src.path("cut"));
        global->setLoaderThreadCount(loaderThreads);
        TerminalCapture terminal(src.path("cut.terminal"));
        ASSERT_TRUE(terminal.ok());
        const int id = drop(juce::StringArray(juce::String(source)));
        const bool ended = runUntilFinal(id, 1);
        const TerminalCapture::Written written = terminal.end();
        global->setLoaderThreadCount(loaders);
        ASSERT_TRUE(ended);
        EXPECT_EQ(row(id).getStatus(), kStatusFailed) << joined(row(id).logLines);
        juce::String reason;
        for (const juce::String& line : shownLines(row(id)))
            if (line.startsWith("Premature end of JPEG file; rows from ")) reason = line;
        ASSERT_TRUE(reason.isNotEmpty()) << joined(row(id).logLines);
        EXPECT_EQ(written.out, "Kestrix to folder name \"" + src.path("cut") + "\"\n");
        std::string err;
        for (const juce::String& line : juce::StringArray::fromLines(juce::String(written.err)))
            if (line.isNotEmpty() && !line.contains("thread priority") && !line.startsWith("ERROR: X returned"))
                err += line.toStdString() + "\n";
        EXPECT_EQ(err, reason.toStdString() + "\n" + (loaderThreads == 0 ? "Failed to load next strip\n" : ""));
    }
}

TEST_F(EndToEnd, SlideSourceThenVerifyOfTheFolder) {
    SourceFolder src("e2e_slide");
    const int id = drop(juce::StringArray(juce::String(src.make("slide.svs"))));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& converted = row(id);
    EXPECT_EQ(converted.getStatus(), kStatusFinished) << converted.getMessage() << joined(converted.logLines);
    EXPECT_EQ(src.check("kestrix", src.path("slide")), "OK");

    // The folder just made, verified: every level, progress counted in tiles.
    // The levels are read by the configured loader threads plus the encoder
    // threads, up to the engine's cap of 2 (which the system never changes):
    // 3 and 4 configured give 2, and so do 1 and 2 (a two-processor
    // machine's counts), which the loader threads alone would not. The log
    // says the count once; the configured counts are back afterwards.
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    ASSERT_EQ(global->getMaxThreads(), 2);
    const int loaders = global->getLoaderThreadCount(), encoders = global->getEncoderThreadCount();
    for (const auto& [configuredLoaders, configuredEncoders] : {std::pair{3, 4}, std::pair{1, 2}}) {
        SCOPED_TRACE(testing::Message() << configuredLoaders << " loaders, " << configuredEncoders << " encoders");
        global->setLoaderThreadCount(configuredLoaders);
        global->setEncoderThreadCount(configuredEncoders);
        const int verify = drop(juce::StringArray(juce::String(src.path("slide"))), 6);
        const bool ended = runUntilFinal(verify, 1);
        EXPECT_EQ(global->getLoaderThreadCount(), configuredLoaders);
        EXPECT_EQ(global->getEncoderThreadCount(), configuredEncoders);
        global->setLoaderThreadCount(loaders);
        global->setEncoderThreadCount(encoders);
        ASSERT_TRUE(ended);
        const ConversionJob& verified = row(verify);
        EXPECT_EQ(verified.getStatus(), kStatusFinished) << verified.getMessage() << joined(verified.logLines);
        ASSERT_FALSE(verified.logLines.isEmpty());
        EXPECT_EQ(verified.logLines[0], "\nVerifying slide\nImage is 2000 x 1500 pixels\n");
        juce::StringArray threads;
        for (const auto& line : verified.logLines)
            if (line.contains("loader thread")) threads.add(line);
        EXPECT_EQ(threads.joinIntoString("|"), "Using 2 raw loader threads\n");
        // Each smaller level says what it did: 4 x 3, 2 x 2 and 1 x 1 tiles.
        const juce::String log = joined(verified.logLines);
        for (const char* done : {"\nLayer 1: 12 tiles processed in ", "\nLayer 2: 4 tiles processed in ",
                                 "\nLayer 3: 1 tile processed in "})
            EXPECT_TRUE(log.contains(done)) << done << log;
        EXPECT_EQ(content().getProgressPercent(), 100);
    }
    EXPECT_TRUE(content().getFailedFileMessages().isEmpty()) << content().getFailedFileMessages().joinIntoString("|");
}

TEST_F(EndToEnd, SlideFolderSource) {
    SourceFolder src("e2e_bacus", 600, 400);
    const std::string folder = src.path("scan");
    makeBacusFolder(folder, 600, 400);

    const int id = drop(juce::StringArray(juce::String(folder)));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    EXPECT_EQ(job.logLines[0], "\nKestrixing to folder " + juce::String(folder) + "_K\nUsing tile size 256, quality 80\n");
    EXPECT_EQ(src.check("kestrix", folder + "_K"), "OK");
}

// A Bacus slide as a scanner writes it: frames of `frame` pixels at the
// listed cells (stage column, stage row) of a grid of `grid` stage cells
// 1000 apart both ways, and no frame at the others. Each frame is a picture
// of its own (gradients and blocks, or what `paint` makes the RGB of pixel
// x, y of the k-th frame), coded by cjpeg (4:2:0 unless `sample` gives
// cjpeg's sampling factors of the luma). The picture the slide
// shows goes to `reference` as PPM: the frames as djpeg decodes them, placed
// with the stage mirrored on both axes (the frame at the largest stage x and
// y lies at the top left), white wherever no frame lies.
using FramePaint = std::function<void(int k, int x, int y, char* rgb)>;

void makeScannedBacusFolder(const std::string& folder, IntPair frame, IntPair grid, const std::vector<IntPair>& cells,
                            const std::string& reference, const std::string& sample = "2x2",
                            FramePaint paint = {}) {
    if (!paint) {
        // Gradients and blocks of a quarter frame, shifted frame by frame.
        paint = [frame](int k, int x, int y, char* p) {
            const int shift = 13 * k % 50;
            const bool block = (4 * x / frame.first + 4 * y / frame.second + k) % 2 != 0;
            p[0] = static_cast<char>(30 + shift + x * 120 / frame.first);
            p[1] = static_cast<char>(30 + y * 120 / frame.second);
            p[2] = static_cast<char>(block ? 160 : 40);
        };
    }
    fs::create_directories(folder);
    const std::string cjpeg = vqtest::requireTool("cjpeg"), djpeg = vqtest::requireTool("djpeg");
    const int width = grid.first * frame.first, height = grid.second * frame.second;
    std::string picture(static_cast<size_t>(width) * height * 3, '\xFF');
    std::string index = "[Header]\r\niImageWidth=" + std::to_string(frame.first) + "\r\niImageHeight=" +
                        std::to_string(frame.second) + "\r\nlXStepSize=1000\r\nlYStepSize=1000\r\n";
    for (size_t k = 0; k < cells.size(); ++k) {
        const auto [column, row] = cells[k];
        const std::string name = "Da" + std::to_string(k), path = folder + "/" + name;
        index += "[" + name + "]\r\nx=" + std::to_string(column * 1000) + "\r\ny=" + std::to_string(row * 1000) + "\r\n";
        std::string samples(static_cast<size_t>(frame.first) * frame.second * 3, '\0');
        for (int y = 0; y < frame.second; ++y)
            for (int x = 0; x < frame.first; ++x)
                paint(static_cast<int>(k), x, y, &samples[(static_cast<size_t>(y) * frame.first + x) * 3]);
        const std::string ppm =
            "P6\n" + std::to_string(frame.first) + " " + std::to_string(frame.second) + "\n255\n" + samples;
        EXPECT_TRUE(vqtest::writeFile(path + ".ppm", ppm));
        EXPECT_EQ(vqtest::runCommand(cjpeg + " -quality 95 -sample " + sample + " -outfile '" + path + ".jpg' '" +
                                     path + ".ppm'"),
                  0);
        EXPECT_EQ(vqtest::runCommand(djpeg + " -pnm -outfile '" + path + ".ppm' '" + path + ".jpg'"), 0);
        const std::string decoded = vqtest::readFile(path + ".ppm");
        fs::remove(path + ".ppm");
        const size_t bytes = static_cast<size_t>(frame.first) * frame.second * 3;
        ASSERT_GE(decoded.size(), bytes);
        const char* pixels = decoded.data() + decoded.size() - bytes;
        const int left = (grid.first - 1 - column) * frame.first, top = (grid.second - 1 - row) * frame.second;
        for (int y = 0; y < frame.second; ++y)
            std::copy_n(pixels + static_cast<size_t>(y) * frame.first * 3, frame.first * 3,
                        picture.begin() + (static_cast<size_t>(top + y) * width + left) * 3);
    }
    EXPECT_TRUE(vqtest::writeFile(folder + "/FinalScan.ini", index));
    EXPECT_TRUE(vqtest::writeFile(reference, "P6\n" + std::to_string(width) + " " + std::to_string(height) +
                                                 "\n255\n" + picture));
}

// The window converting a slide folder on a number of loader threads (the
// window's own count put back afterwards).
class ScannedSlides : public EndToEnd {
protected:
    // The job's row once final; null when it never ends.
    const ConversionJob* convertOnLoaderThreads(const std::string& folder, int threads) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        const int loaders = global->getLoaderThreadCount();
        global->setLoaderThreadCount(threads);
        const int id = drop(juce::StringArray(juce::String(folder)));
        const bool ended = runUntilFinal(id, 1);
        global->setLoaderThreadCount(loaders);
        return ended ? &row(id) : nullptr;
    }
};

// Slides that scanners write: a grid of a few regions far apart (four
// frames at the corners of 17 x 17 cells), and a regular grid missing a
// frame (4 x 4 cells of a camera's 752 x 480 frames without the frame of
// stage column 2, row 1); the corners' frames are small, which keeps the
// 17 x 17 picture and the test short. They convert from the window on one
// loader thread and on several, to the same files; every level's tiles show
// the frames where they lie and white where no frame does, white exactly in
// the tiles that lie in no frame's reach. The frames' sides are multiples of
// 16, as a camera's are: the frames are cut and merged undecoded into the
// folder's tiles.
TEST_F(ScannedSlides, FoldersWithoutFramesAtSomeCellsConvertWhiteThere) {
    const struct {
        const char* name;
        IntPair frame, grid;
        std::vector<IntPair> cells;
    } cases[] = {
        {"sparse", {48, 32}, {17, 17}, {{0, 0}, {16, 0}, {0, 16}, {16, 16}}},
        {"holed", {752, 480}, {4, 4}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<IntPair> cells = c.cells;
        // The regular grid lacks the frame of stage column 2, row 1.
        if (cells.empty())
            for (int row = 0; row < c.grid.second; ++row)
                for (int column = 0; column < c.grid.first; ++column)
                    if (column != 2 || row != 1) cells.emplace_back(column, row);
        SourceFolder src(std::string("e2e_scanned_") + c.name, 8, 8);
        const std::string folder = src.path("scan");
        makeScannedBacusFolder(folder, c.frame, c.grid, cells, src.ppm());
        if (HasFatalFailure()) return;
        std::map<std::string, std::string> first;
        for (const int threads : {0, 3}) {
            SCOPED_TRACE(testing::Message() << threads << " loader threads");
            const ConversionJob* job = convertOnLoaderThreads(folder, threads);
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(job->getStatus(), kStatusFinished) << job->getMessage() << joined(job->logLines);
            EXPECT_TRUE(joined(job->logLines).contains("Using raw JPEG tiles for base layer")) << joined(job->logLines);
            std::map<std::string, std::string> files;
            for (const auto& entry : fs::recursive_directory_iterator(folder + "_K"))
                if (entry.is_regular_file())
                    files[fs::relative(entry.path(), folder + "_K").string()] = vqtest::readFile(entry.path().string());
            if (threads == 0) {
                first = files;
                EXPECT_EQ(src.check("kestrix", folder + "_K", 256, "--levels 10 --white"), "OK");
            } else {
                EXPECT_TRUE(files == first) << "the runs on one and on several loader threads wrote other files";
            }
        }
    }
}

// Only cells the index lists no frame for are white: a listed frame whose
// file is gone or cut short fails the job on one loader thread and on
// several, the log naming the frame's tile; nothing is left written.
TEST_F(ScannedSlides, AFrameThatCannotBeReadFailsTheJob) {
    for (const std::string damage : {"gone", "cut"}) {
        SCOPED_TRACE(damage);
        SourceFolder src("e2e_scanned_" + damage, 8, 8);
        const std::string folder = src.path("scan");
        // Frames at stage cells (0, 0) to (2, 1) but (1, 0); Da2, at stage
        // cell (0, 1), is the tile at column 2, row 0.
        makeScannedBacusFolder(folder, {48, 32}, {3, 2}, {{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, src.ppm());
        const std::string frame = folder + "/Da2.jpg";
        const std::string bytes = vqtest::readFile(frame);
        if (damage == "gone") {
            fs::remove(frame);
        } else {
            // Cut in the middle of its coded data.
            const size_t scan = bytes.find("\xFF\xDA");
            ASSERT_NE(scan, std::string::npos);
            ASSERT_TRUE(vqtest::writeFile(frame, bytes.substr(0, scan + (bytes.size() - scan) / 2)));
        }
        for (const int threads : {0, 3}) {
            SCOPED_TRACE(testing::Message() << threads << " loader threads");
            const ConversionJob* job = convertOnLoaderThreads(folder, threads);
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(job->getStatus(), kStatusFailed) << joined(job->logLines);
            const char* line = damage == "gone" ? " tile x:2 y:0 on layer 0\n"
                                                : "JPEG tile x:2 y:0 on level 0 cannot be decoded: Premature end";
            EXPECT_TRUE(joined(job->logLines).contains(line)) << joined(job->logLines);
            EXPECT_FALSE(fs::exists(folder + "_K"));
        }
    }
}

// A P6 picture: its size and its RGB bytes.
struct Ppm {
    int w = 0, h = 0;
    std::string rgb;
};

Ppm readPpm(const std::string& path) {
    const std::string bytes = vqtest::readFile(path);
    Ppm p;
    int maxval = 0, used = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxval, &used) == 3 && maxval == 255 &&
        bytes.size() >= static_cast<size_t>(used) + 1 + static_cast<size_t>(p.w) * p.h * 3)
        p.rgb = bytes.substr(used + 1, static_cast<size_t>(p.w) * p.h * 3);
    EXPECT_FALSE(p.rgb.empty()) << path;
    return p;
}

bool writePpm(const std::string& path, const Ppm& p) {
    return vqtest::writeFile(path, "P6\n" + std::to_string(p.w) + " " + std::to_string(p.h) + "\n255\n" + p.rgb);
}

// An output, as the checker names it, and the job tile sizes it is made at
// (0: the frames' own, where they are square).
struct SlideOutput {
    int type;
    const char* kind;
    std::vector<int> tileSizes;
};

// Every output, at the job tile sizes each is made at (Google Earth tiles
// are always 256; the tile folder and the pyramid TIFF re-tile the frames
// otherwise at 512 than at 256).
const SlideOutput kSlideOutputs[] = {{0, "folder", {256, 512}}, {1, "svs", {256}}, {2, "svs", {256}},
                     {4, "google", {256}},       {5, "svs", {256, 512}}, {7, "pff", {256}}};

// A slide of 3 x 3 cells of 176 x 112 frames (sides of multiples of 16, as
// a camera's are) coded 4:2:0, with frames coded otherwise: a picture of
// 528 x 336, larger than one tile of 256 or 512.
class OddFrameSlides : public ScannedSlides {
protected:
    inline static const IntPair kFrame{176, 112};

    struct OddFrame {
        IntPair cell;         // the frame's cell in the picture (column, row)
        IntPair size;         // its coded size
        // How cjpeg codes it: "-sample 1x1", "-grayscale", "-rgb"...; "cmyk"
        // and "ycck": the JPEG library codes it as inks ("plain cmyk": CMYK
        // without the Adobe marker); "two": as two components, which djpeg
        // shows no picture of.
        const char* cjpeg;
    };
    struct OddSlide {
        const char* name;
        std::vector<OddFrame> frames;
        const char* line;  // the log line of the failed job; null when it converts
        const char* sample = "2x2";  // cjpeg's sampling of the other frames' luma
    };

    // The frame's file in the slide (cells listed by stage row, then stage
    // column; the picture mirrors the stage on both axes).
    static std::string frameName(IntPair cell) {
        return "Da" + std::to_string((2 - cell.second) * 3 + (2 - cell.first));
    }

    // Makes the slide in `folder` and its picture in `reference`: each odd
    // frame is cut from the frame of its cell (smaller), or is the frame
    // repeated to its size (larger), coded by cjpeg as the case says, or as
    // inks (C, M and Y the light of R, G and B, no black), by the JPEG
    // library; in the picture it lies at the top left of its cell as djpeg
    // decodes it (as RGB, a grey frame and inks too), the rest of the cell
    // white.
    void makeSlide(const std::string& folder, const OddSlide& slide, const std::string& reference) {
        std::vector<IntPair> cells;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) cells.emplace_back(column, row);
        makeScannedBacusFolder(folder, kFrame, {3, 3}, cells, reference, slide.sample);
        const std::string cjpeg = vqtest::requireTool("cjpeg"), djpeg = vqtest::requireTool("djpeg");
        Ppm picture = readPpm(reference);
        for (const OddFrame& odd : slide.frames) {
            const std::string frame = folder + "/" + frameName(odd.cell) + ".jpg";
            ASSERT_EQ(vqtest::runCommand(djpeg + " -pnm -outfile '" + frame + ".ppm' '" + frame + "'"), 0);
            const Ppm original = readPpm(frame + ".ppm");
            Ppm coded{odd.size.first, odd.size.second, {}};
            for (int y = 0; y < coded.h; ++y)
                for (int x = 0; x < coded.w; ++x)
                    coded.rgb += original.rgb.substr(
                        (static_cast<size_t>(y % original.h) * original.w + x % original.w) * 3, 3);
            const std::string coding = odd.cjpeg;
            const bool inks = coding == "cmyk" || coding == "ycck" || coding == "plain cmyk";
            if (coding == "two") {
                ASSERT_TRUE(vqtest::writeFile(frame, jpegtest::componentsJpeg(coded.w, coded.h, 2)));
                fs::remove(frame + ".ppm");
                continue;
            }
            if (inks) {
                const std::string made =
                    jpegtest::cmykJpeg(coded.w, coded.h, 95, coding == "ycck", [&](int x, int y, int k) {
                        return k == 3 ? uint8_t(255) : uint8_t(coded.rgb[(size_t(y) * coded.w + x) * 3 + k]);
                    });
                ASSERT_TRUE(
                    vqtest::writeFile(frame, coding == "plain cmyk" ? jpegtest::withoutAdobeMarker(made) : made));
            } else {
                ASSERT_TRUE(writePpm(frame + ".ppm", coded));
                ASSERT_EQ(vqtest::runCommand(cjpeg + " -quality 95 " + odd.cjpeg + " -outfile '" + frame + "' '" +
                                             frame + ".ppm'"),
                          0);
            }
            // djpeg shows inks in RGB unasked, and refuses to be asked.
            ASSERT_EQ(vqtest::runCommand(djpeg + (inks ? "" : " -rgb") + " -pnm -outfile '" + frame + ".ppm' '" +
                                         frame + "'"),
                      0);
            const Ppm decoded = readPpm(frame + ".ppm");
            fs::remove(frame + ".ppm");
            ASSERT_EQ(decoded.w, odd.size.first);
            const int left = odd.cell.first * kFrame.first, top = odd.cell.second * kFrame.second;
            for (int y = 0; y < kFrame.second; ++y)
                for (int x = 0; x < kFrame.first; ++x)
                    picture.rgb.replace((static_cast<size_t>(top + y) * picture.w + left + x) * 3, 3,
                                        x < decoded.w && y < decoded.h
                                            ? decoded.rgb.substr((static_cast<size_t>(y) * decoded.w + x) * 3, 3)
                                            : std::string(3, '\xFF'));
        }
        if (slide.line == nullptr) {
            ASSERT_TRUE(writePpm(reference, picture));
        }
    }

    // One job of the slide into the output type on a number of loader
    // threads at a job tile size, queued as the window queues it; the
    // window's settings are put back afterwards. Null when it never ends.
    const ConversionJob* convertInto(const std::string& folder, int type, int threads, int tileSize) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        const int loaders = global->getLoaderThreadCount(), preferred = global->getPreferredTileSize();
        global->setLoaderThreadCount(threads);
        global->setPreferredTileSize(tileSize);
        const ConversionJob job = JobRunner::jobFor(juce::String(folder), type, *global);
        window_->queueJob(job);
        window_->startTimer(100);
        const bool ended = runUntilFinal(job.jobId, 1);
        global->setLoaderThreadCount(loaders);
        global->setPreferredTileSize(preferred);
        return ended ? &row(job.jobId) : nullptr;
    }

    // Converts the slide into every output (or those listed), at every job
    // tile size, on one loader thread and on three, each job into a folder
    // of its own under the source's; the runs on one and on three threads
    // must write the same files. Returns the outputs' checks for
    // check_outputs.py, a job tile size of 0 checked as `frameSide`.
    std::string convertIntoEveryOutput(const SourceFolder& src, const std::string& slide,
                                       const std::vector<SlideOutput>& outputs = {std::begin(kSlideOutputs),
                                                                                  std::end(kSlideOutputs)},
                                       int frameSide = 0) {
        std::string checks;
        for (const auto& output : outputs)
            for (const int tileSize : output.tileSizes) {
                std::map<std::string, std::string> first;
                for (const int threads : {0, 3}) {
                    const std::string dir = src.path(std::to_string(output.type) + "_" + std::to_string(tileSize) +
                                                     "_" + std::to_string(threads));
                    SCOPED_TRACE(dir);
                    fs::create_directories(dir);
                    fs::copy(slide, dir + "/scan", fs::copy_options::recursive);
                    const ConversionJob* job = convertInto(dir + "/scan", output.type, threads, tileSize);
                    EXPECT_NE(job, nullptr);
                    if (job == nullptr) return checks;
                    EXPECT_EQ(job->getStatus(), kStatusFinished) << job->getMessage() << joined(job->logLines);
                    // The output is the one entry beside the slide, but
                    // Google Earth's level folders, which go into the
                    // slide's folder (its KML file beside it).
                    std::string written = dir + "/scan";
                    for (const auto& entry : fs::directory_iterator(dir))
                        if (output.type != 4 && entry.path().filename() != "scan") written = entry.path().string();
                    const std::map<std::string, std::string> files = filesUnder(written, output.type == 4);
                    EXPECT_FALSE(files.empty());
                    if (threads == 0) {
                        first = files;
                        checks += std::string(" ") + output.kind + " '" + written + "' " +
                                  std::to_string(tileSize != 0 ? tileSize : frameSide);
                    } else {
                        EXPECT_TRUE(files == first) << "one and three loader threads wrote other files";
                    }
                }
            }
        return checks;
    }

    // Makes the slide of the case in the source folder ("made/scan") and
    // converts it into every output; every tile of every output is decoded
    // by djpeg or opj_decompress and held to the slide's picture.
    void expectEveryOutputShowsTheSlide(const SourceFolder& src, const OddSlide& odd) {
        SCOPED_TRACE(odd.name);
        makeSlide(src.path("made/scan"), odd, src.ppm());
        if (HasFatalFailure()) return;
        const std::string checks = convertIntoEveryOutput(src, src.path("made/scan"));
        vqtest::requireTool("opj_decompress");
        std::string report;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' --each-tile --levels-floor 22 '" +
                                              src.ppm() + "' 30" + checks + " 2>&1",
                                          &report);
        EXPECT_EQ(rc, 0) << report;
    }
};

// A frame coded smaller than the index's frame size, in the picture's
// corner cell and in its middle cell, is placed at the top left of its cell,
// the rest of the cell white, as where no frame lies. Frames sampled
// unlike the slide's 4:2:0 (4:4:4 in the middle cell and in the picture's
// first, 4:2:2), a grey frame (the one the slide is opened by) and one coded
// as RGB show as djpeg decodes them, brought to the slide's sampling. All
// on every output, at every job tile size, on one loader thread and on
// three, to the same files. The outputs' tiles are decoded by djpeg and
// opj_decompress against the frames and white beyond the smaller ones.
TEST_F(OddFrameSlides, SmallerOrOddlySampledFramesConvertOnEveryOutput) {
    const OddSlide cases[] = {
        {"corner", {{{2, 2}, {150, 90}, "-sample 2x2"}}, nullptr},
        {"middle", {{{1, 1}, {131, 77}, "-sample 2x2"}}, nullptr},
        {"sampled",
         {{{1, 1}, {176, 112}, "-sample 1x1"},
          {{0, 0}, {176, 112}, "-sample 1x1"},
          {{2, 1}, {176, 112}, "-sample 2x1"},
          {{2, 2}, {176, 112}, "-grayscale"},
          {{0, 2}, {176, 112}, "-rgb"}},
         nullptr},
    };
    for (const OddSlide& odd : cases) {
        const SourceFolder src(std::string("e2e_odd_frames_") + odd.name, 8, 8);
        expectEveryOutputShowsTheSlide(src, odd);
    }
}

// Frames of inks, CMYK (in the middle cell, and without the Adobe marker in
// a corner) and YCCK (coded smaller, in a corner), among the slide's 4:2:0
// frames; grey frames five of nine (the
// one the slide is opened by among them) beside colour frames, which keep
// their colours; grey frames alone. Each shows as djpeg decodes it, on every
// output, at every job tile size, on one loader thread and on three, to the
// same files.
TEST_F(OddFrameSlides, FramesOfInksOrGreyConvertOnEveryOutput) {
    const IntPair frame = kFrame;
    std::vector<OddFrame> grey;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) grey.push_back({{column, row}, frame, "-grayscale"});
    const OddSlide cases[] = {
        {"inks", {{{1, 1}, frame, "cmyk"}, {{0, 2}, {150, 90}, "ycck"}, {{2, 0}, frame, "plain cmyk"}}, nullptr},
        {"mostly grey", {grey[0], grey[1], grey[2], grey[4], grey[8]}, nullptr},
        {"grey alone", grey, nullptr},
    };
    for (const OddSlide& odd : cases) {
        const SourceFolder src(std::string("e2e_odd_frames_") + odd.name, 8, 8);
        expectEveryOutputShowsTheSlide(src, odd);
    }
}

// Frames whose chroma is coded coarser than the slide's either way: 4:2:0,
// 4:2:2 and 4:4:0 frames (one coded smaller) in a slide of 4:4:4 frames, and
// 4:2:2 and 4:2:0 frames in a slide of 4:4:0 frames. Each shows as djpeg
// decodes it, on every output, at every job tile size, on one loader thread
// and on three, to the same files. Into an SVS file of JPEG 2000 tiles with
// full chroma, which holds the full-chroma slide's RGB losslessly, every
// pixel of the full resolution is within one of djpeg's picture of its
// frame: the odd frames' chroma is brought up as djpeg's decoder brings it
// up, as the other frames' chroma is coded.
TEST_F(OddFrameSlides, FramesOfCoarserChromaConvertOnEveryOutput) {
    const IntPair frame = kFrame;
    const OddSlide cases[] = {
        {"full chroma",
         {{{1, 1}, frame, "-sample 2x2"}, {{0, 2}, frame, "-sample 2x1"}, {{2, 0}, {150, 90}, "-sample 1x2"}},
         nullptr,
         "1x1"},
        {"half-height chroma", {{{1, 1}, frame, "-sample 2x1"}, {{2, 2}, frame, "-sample 2x2"}}, nullptr, "1x2"},
    };
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    for (const OddSlide& odd : cases) {
        const SourceFolder src(std::string("e2e_odd_frames_") + odd.name, 8, 8);
        expectEveryOutputShowsTheSlide(src, odd);
        if (HasFatalFailure()) return;
        if (std::string(odd.sample) != "1x1") continue;
        SCOPED_TRACE(odd.name);
        const std::string slide = src.path("made/scan");
        const bool fullChroma = global->getJ2KFullChroma();
        global->setJ2KFullChroma(true);
        for (const int threads : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "JPEG 2000 with full chroma, " << threads << " loader threads");
            const std::string dir = src.path("full_chroma_" + std::to_string(threads));
            fs::create_directories(dir);
            fs::copy(slide, dir + "/scan", fs::copy_options::recursive);
            const ConversionJob* job = convertInto(dir + "/scan", 2, threads, 256);
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(job->getStatus(), kStatusFinished) << job->getMessage() << joined(job->logLines);
            const slidetest::J2KPages pages = slidetest::checkJ2KPages(dir + "/scan.svs", src.ppm(), "cubic");
            ASSERT_FALSE(pages.maxDiff.empty()) << pages.report;
            EXPECT_LE(pages.maxDiff[0], 1) << pages.report;
        }
        global->setJ2KFullChroma(fullChroma);
    }
}

// A slide whose colour frames are sampled at no subsampling code (luma 2x2,
// Cb 2x1, Cr 1x1, which djpeg decodes and no output codes), where they are
// the slide's sampling: every frame, or its only colour frame among grey
// ones. Each frame shows as djpeg decodes it, on every output, at every job
// tile size, on one loader thread and on three, to the same files.
TEST_F(OddFrameSlides, ASlideSampledAtNoCodeConvertsOnEveryOutput) {
    std::vector<OddFrame> grey;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (column != 1 || row != 1) grey.push_back({{column, row}, kFrame, "-grayscale"});
    const OddSlide cases[] = {
        {"no code", {}, nullptr, "2x2,2x1,1x1"},
        {"no code among grey", grey, nullptr, "2x2,2x1,1x1"},
    };
    for (const OddSlide& odd : cases) {
        const SourceFolder src(std::string("e2e_odd_frames_") + odd.name, 8, 8);
        expectEveryOutputShowsTheSlide(src, odd);
    }
}

// Slides of 3 x 3 frames of odd sides coded 4:2:0: the frames of the middle
// column and row start at odd pixels of the picture, halfway through a
// chroma sample of its 4:2:0 tiles. Frames of 333 x 217 go into every
// output at every job tile size; square frames of 333 x 333 into a tile
// folder of their own size (job tile size 0), whose levels below the full
// resolution merge four frames a tile. Each frame's colours are waves of Cb
// and Cr 16 pixels long, across and down, over a ramp of luma. On one
// loader thread and on three, to the same files, the tiles of every level
// decoded by djpeg or opj_decompress show each frame's chroma where djpeg's
// picture of the frame lies: the least-squares shift between them is at
// most a fifth of a pixel either way (the outputs' coding moves it by less
// than a tenth; chroma a pixel off moves it by one, half a pixel off on a
// level below by more than a third), and on the full resolution the chroma
// is within 8 of djpeg's on average (the coding at quality 80 of waves this
// fine, which also costs the levels' PSNR, takes up to 7).
TEST_F(OddFrameSlides, FramesAtOddPlacesShowTheirChromaThereOnEveryOutput) {
    const struct {
        const char* name;
        IntPair frame;
        std::vector<SlideOutput> outputs;
    } cases[] = {
        {"333x217", {333, 217}, {std::begin(kSlideOutputs), std::end(kSlideOutputs)}},
        {"333x333", {333, 333}, {{0, "folder", {0}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IntPair frame = c.frame;
        const SourceFolder src(std::string("e2e_odd_frame_places_") + c.name, 8, 8);
        std::vector<IntPair> cells;
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column) cells.emplace_back(column, row);
        const auto waves = [frame](int k, int x, int y, char* p) {
            const double luma = 110 + 40.0 * x / frame.first, turn = 2 * M_PI / 16;
            const double cb = 55 * std::sin(turn * (x + y + 3 * k)), cr = 55 * std::sin(turn * (x - y + 5 * k));
            const double rgb[3] = {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb};
            for (int i = 0; i < 3; ++i) p[i] = static_cast<char>(std::lround(std::clamp(rgb[i], 0.0, 255.0)));
        };
        makeScannedBacusFolder(src.path("made/scan"), frame, {3, 3}, cells, src.ppm(), "2x2", waves);
        if (HasFatalFailure()) return;
        const std::string checks = convertIntoEveryOutput(src, src.path("made/scan"), c.outputs, frame.first);
        vqtest::requireTool("opj_decompress");
        std::string report;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_OUTPUTS "' --each-tile --levels-floor 12 "
                                          "--frame-chroma " +
                                              std::to_string(frame.first) + " " + std::to_string(frame.second) +
                                              " 8 0.2 '" + src.ppm() + "' 27" + checks + " 2>&1",
                                          &report);
        EXPECT_EQ(rc, 0) << report;
    }
}

// A frame coded larger than the index's frame size (in the picture's first
// cell or in another), or coded as two components, which djpeg shows no
// picture of, fails the job on every output, at every job tile size, on one
// loader thread and on three: its log names the frame's file and why (both
// sizes, the components), and nothing is written.
TEST_F(OddFrameSlides, LargerFramesFailTheJobNamingThem) {
    const OddSlide cases[] = {
        {"larger", {{{1, 2}, {192, 128}, "-sample 2x2"}},
         "Bacus frame Da1.jpg is 192 x 128 pixels, larger than the slide's frames of 176 x 112 that its index gives"},
        {"wider", {{{2, 0}, {180, 112}, "-sample 2x2"}},
         "Bacus frame Da6.jpg is 180 x 112 pixels, larger than the slide's frames of 176 x 112 that its index gives"},
        {"two components", {{{0, 1}, {176, 112}, "two"}},
         "Bacus frame Da5.jpg holds 2 components, which are neither grey, colour nor inks"},
    };
    for (const OddSlide& odd : cases) {
        SCOPED_TRACE(odd.name);
        SourceFolder src(std::string("e2e_odd_frame_") + odd.name, 8, 8);
        const std::string slide = src.path("scan");
        makeSlide(slide, odd, src.ppm());
        if (HasFatalFailure()) return;
        for (const auto& output : kSlideOutputs)
            for (const int tileSize : output.tileSizes)
                for (const int threads : {0, 3}) {
                    SCOPED_TRACE(testing::Message() << "output " << output.type << ", tile " << tileSize << ", "
                                                    << threads << " loader threads");
                    const ConversionJob* job = convertInto(slide, output.type, threads, tileSize);
                    ASSERT_NE(job, nullptr);
                    EXPECT_EQ(job->getStatus(), kStatusFailed) << joined(job->logLines);
                    EXPECT_TRUE(job->logLines.contains(juce::String(odd.line) + ": it cannot be converted\n"))
                        << joined(job->logLines);
                    std::set<std::string> entries;
                    for (const auto& entry : fs::directory_iterator(src.dir()))
                        entries.insert(entry.path().filename().string());
                    EXPECT_EQ(entries, (std::set<std::string>{"reference.ppm", "scan"}));
                    EXPECT_EQ(std::distance(fs::directory_iterator(slide), fs::directory_iterator()), 10);
                }
    }
}

// A frame that is empty, cut in the middle of its scan or not a JPEG at all
// fails the job naming it, by its file where frames are placed into strips,
// or by its tile, with djpeg's words for the file, before the job's end, on
// the roads where the source's tiles are not read one by one: into a PFF
// file (the slide's own strips), into an SVS file of JPEG 2000 tiles
// (strips cut from decoded frames), from a slide with a frame off the stage
// grid (strips, into any output) and from one with a frame coded smaller
// (decoded frames), on one loader thread and on three (a strip-reader
// thread); a first frame that is empty or not a JPEG fails the opening,
// naming it. Nothing is written.
TEST_F(OddFrameSlides, DamagedFramesFailTheJobNamingThemOnEveryRoad) {
    const std::string djpeg = vqtest::requireTool("djpeg");
    const struct {
        const char* layout;  // "regular", "off-grid", "smaller" (Da4) or "first" (the frame opened first)
        const char* damage;  // "empty", "cut" or "not JPEG"
        int type;
        const char* named;
    } cases[] = {
        {"regular", "cut", 7, "Bacus frame Da2.jpg"},
        {"regular", "cut", 2, "JPEG tile x:0 y:2 on level 0"},
        {"off-grid", "not JPEG", 0, "Bacus frame Da2.jpg"},
        {"smaller", "empty", 1, "JPEG tile x:0 y:2 on level 0"},
        {"first", "empty", 0, "Bacus frame Da0.jpg"},
        {"first", "not JPEG", 0, "Bacus frame Da0.jpg"},
    };
    SourceFolder src("e2e_damaged_frames", 8, 8);
    const std::string regular = src.path("made/regular"), smaller = src.path("made/smaller");
    std::vector<IntPair> cells;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) cells.emplace_back(column, row);
    makeScannedBacusFolder(regular, kFrame, {3, 3}, cells, src.path("made/regular.ppm"));
    makeSlide(smaller, {"smaller", {{{1, 1}, {131, 77}, "-sample 2x2"}}, nullptr}, src.path("made/smaller.ppm"));
    if (HasFatalFailure()) return;
    for (const auto& c : cases) {
        const std::string slide = src.path("scan");
        fs::remove_all(slide);
        fs::copy(std::string(c.layout) == "smaller" ? smaller : regular, slide);
        if (std::string(c.layout) == "off-grid") {
            // Da1's stage x a tenth of a step off its column.
            std::string index = vqtest::readFile(slide + "/FinalScan.ini");
            index.replace(index.find("x=1000"), 6, "x=1100");
            ASSERT_TRUE(vqtest::writeFile(slide + "/FinalScan.ini", index));
        }
        const std::string frame = slide + (std::string(c.layout) == "first" ? "/Da0.jpg" : "/Da2.jpg");
        const std::string bytes = vqtest::readFile(frame);
        const size_t scan = bytes.find("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        ASSERT_TRUE(vqtest::writeFile(frame, std::string(c.damage) == "empty" ? std::string()
                                             : std::string(c.damage) == "cut"
                                                 ? bytes.substr(0, scan + (bytes.size() - scan) / 2)
                                                 : std::string(3000, 'x')));
        std::string djpegSays;
        EXPECT_NE(vqtest::runCommand(djpeg + " -outfile /dev/null '" + frame + "' 2>&1", &djpegSays), 0);
        const juce::String line =
            juce::String(c.named) + " cannot be decoded: " + djpegSays.substr(0, djpegSays.find('\n'));
        for (const int threads : {0, 3}) {
            if (std::string(c.layout) == "first" && threads != 0) continue;
            SCOPED_TRACE(testing::Message() << c.layout << " slide, " << c.damage << " frame, output " << c.type
                                            << ", " << threads << " loader threads");
            const ConversionJob* job = convertInto(slide, c.type, threads, 256);
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(job->getStatus(), kStatusFailed) << joined(job->logLines);
            const juce::StringArray lines = shownLines(*job);
            // The one line that says why: no other blames anything.
            const int said = lines.indexOf(line);
            EXPECT_GE(said, 0) << line << "\n" << joined(job->logLines);
            for (int i = 0; i < lines.size(); ++i) {
                if (i != said) {
                    EXPECT_FALSE(lines[i].contains("cannot be")) << lines[i];
                }
            }
            // The job's end: its output named as failed, or its source as not
            // opened.
            int end = 0;
            while (end < lines.size() && !lines[end].endsWith(" failed to process") &&
                   !lines[end].startsWith("Error: "))
                ++end;
            EXPECT_LT(said, end) << joined(job->logLines);
            std::set<std::string> entries;
            for (const auto& entry : fs::directory_iterator(src.dir()))
                entries.insert(entry.path().filename().string());
            EXPECT_EQ(entries, (std::set<std::string>{"made", "reference.ppm", "scan"}));
        }
    }
}

TEST_F(EndToEnd, GoogleEarthTiles) {
    SourceFolder src("e2e_google");
    ConversionJob job(juce::String(src.make("earth.jpg")));
    job.outputType = 4;
    job.tileSize = 256;
    job.quality = job.maxQuality = 80;
    window_->queueJob(job);
    window_->startTimer(100);
    ASSERT_TRUE(runUntilFinal(job.jobId, 1));
    const ConversionJob& done = row(job.jobId);
    EXPECT_EQ(done.getStatus(), kStatusFinished) << joined(done.logLines);
    EXPECT_EQ(done.logLines[0], "\nGenerating Google Earth tiles to folder " + juce::String(src.path("earth")) + "\n");
    EXPECT_EQ(src.check("google", src.path("earth")), "OK");
}

// While it lives, this thread opens files as a user without privileges
// does, root included: the capabilities that let root read any file leave
// the thread's effective set, and come back at the end.
class WithoutFileOverrides {
public:
    WithoutFileOverrides() {
        if (syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutFileOverrides() {
        if (lowered_) syscall(SYS_capset, &header_, saved_);
    }
    WithoutFileOverrides(const WithoutFileOverrides&) = delete;
    WithoutFileOverrides& operator=(const WithoutFileOverrides&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

bool opens(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A one-strip TIFF of 32-bit samples, which the converter does not read.
std::string floatTiff(int w, int h) {
    tifftest::TiffBuilder b;
    const uint64_t strip = b.addData(tifftest::Bytes(static_cast<size_t>(w) * h * 4, 0));
    b.addIfd({tifftest::longs(256, {uint32_t(w)}), tifftest::longs(257, {uint32_t(h)}), tifftest::shorts(258, {32}),
              tifftest::shorts(259, {1}), tifftest::shorts(262, {1}), tifftest::longs(273, {uint32_t(strip)}),
              tifftest::shorts(277, {1}), tifftest::longs(278, {uint32_t(h)}),
              tifftest::longs(279, {uint32_t(w * h * 4)}), tifftest::shorts(339, {3})});
    const tifftest::Bytes bytes = b.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// Every way the recognition of a source can end a job, each with its status:
// the row's message, the log (the reasons first, then the message, then the
// lines that end every failed job's log) and the failed-file list.
TEST_F(EndToEnd, RecognitionFailuresEndOnlyTheirJob) {
    apptest::ScratchTree tree("e2e_failures");
    const auto dir = [&](const std::string& p) { return fs::absolute(tree.path(p).toStdString()).string(); };
    tree.folder("tiles/TileGroup0");
    tree.file("tiles/ImageProperties.xml");
    tree.folder("badtiles/TileGroup0");
    tree.file("badtiles/ImageProperties.xml");
    tree.folder("bacus");
    tree.file("bacus/FinalScan.ini");
    for (const char* name : {"notes.txt", "picture.tiff", "slide.mrxs", "stack.pff", "code.jp2", "broken.svs",
                             "photo.jpg", "garbage.tif", "old.pff", "locked.jpg"})
        tree.file(name);
    ASSERT_TRUE(vqtest::writeFile(dir("float.tif"), floatTiff(16, 16)));
    // A slide folder with a frame off the stage's grid: it converts through
    // strips, but offers no tiles to verify.
    makeBacusFolder(dir("offgrid"), 64, 48);
    const std::string index = vqtest::readFile(dir("offgrid/FinalScan.ini"));
    ASSERT_NE(index.find("x=1000"), std::string::npos);
    ASSERT_TRUE(vqtest::writeFile(dir("offgrid/FinalScan.ini"),
                                  juce::String(index).replace("x=1000", "x=1500").toStdString()));
    // A file the user may not read. Root reads any file, so the window's
    // thread gives up root's privileges over files while the jobs run.
    fs::permissions(dir("locked.jpg"), fs::perms::none);
    std::optional<WithoutFileOverrides> asAUser;
    if (opens(dir("locked.jpg"))) asAUser.emplace();
    const bool locked = !opens(dir("locked.jpg"));
    if (!locked)
        std::printf("[  SKIPPED ] the unreadable file: this thread reads a file of mode 000 even without root's "
                    "privileges over files\n");

    struct Case {
        std::string path;
        int outputType;
        std::string message;  // "%" stands for the path, here and in the reasons
        int status;
        std::string readerLines = {};  // the reasons ahead of the message
    };
    std::vector<Case> cases = {
        {dir("missing.jpg"), 0, "Error: can't open file %.", kStatusFailed,
         "Unable to read %: No such file or directory\n"},
        // No slide-access component exists here: the slide cannot open, and the log says why.
        {dir("slide.mrxs"), 0, "Error: can't open file %.", kStatusFailed,
         "No slide-access component is available: Mirax slides cannot be opened here.\n"},
        {dir("notes.txt"), 0, "Cannot create format loader for file %.", kStatusInvalidFile},
        {dir("picture.tiff"), 0, "Cannot recognize format of file %\n", kStatusInvalidFile},
        {dir("old.pff"), 0, "Cannot create format loader for file %.", kStatusInvalidFile},
        {dir("garbage.tif"), 0, "Cannot recognize format of file %\n", kStatusInvalidFile},
        // A header the reader takes, of samples it does not read.
        {dir("float.tif"), 0, "Unable to process file %\n", kStatusInvalidFile,
         "TIFF samples (photometric 1, 1 per pixel of 32 bits) are not supported\n"},
        {dir("tiles"), 0, "Cannot Kestrix an existing Kestrix folder.", kStatusInvalidFile},
        // A tile folder without its first tile, which tells the folder's format.
        {dir("badtiles"), 6, "Error: can't create Kestrix loader for %.", kStatusFailed,
         "The tile folder's first tile %/TileGroup0/0-0-0.jpg cannot be read\n"},
        {dir("bacus"), 0, "Error: can't create Backus loader for %.", kStatusFailed},
        {dir("offgrid"), 6, "Error: can't verify Bacus file %.", kStatusFailed},
        {dir("stack.pff"), 6, "Cannot handle PFF file %.", kStatusFailed},
        // An empty code-stream: the JPEG 2000 reader's reason comes first.
        {dir("code.jp2"), 6, "Cannot handle JPEG 2000 file %.", kStatusFailed,
         "JPEG 2000 file refused: There is no data to read from input stream.\n"
         "The reason is the data damage in the input file.\n"
         "In cause of doubt, please, contact the program developers.\n"},
        {dir("broken.svs"), 6, "Cannot create loader for file %.", kStatusFailed},
        {dir("photo.jpg"), 6, "% is not suitable for verifying.", kStatusInvalidFile},
    };
    if (locked)
        cases.push_back({dir("locked.jpg"), 0, "Error: can't open file %.", kStatusFailed,
                         "Unable to read %: Permission denied\n"});
    const int first = jobIdCounter;
    for (const auto& c : cases) {
        if (MainAppWindow::qualifiesForDrop(c.path)) {
            drop(juce::StringArray(juce::String(c.path)), c.outputType);
            continue;
        }
        // A drop of nothing but this is refused at the window; it reaches
        // the queue beside items that qualify.
        ConversionJob job{juce::String(c.path)};
        job.outputType = c.outputType;
        window_->queueJob(job);
    }
    ASSERT_TRUE(runUntilFinal(first, static_cast<int>(cases.size())));
    asAUser.reset();

    juce::StringArray listed;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.path + " type " + std::to_string(c.outputType));
        const juce::String path(c.path);
        const juce::String message = juce::String(c.message).replace("%", path);
        const juce::String reasons = juce::String(c.readerLines).replace("%", path);
        const ConversionJob& job = row(first + static_cast<int>(i));
        EXPECT_EQ(job.getStatus(), c.status);
        EXPECT_EQ(job.getMessage(), message);
        // The failure text on a line of its own after the reasons, then the
        // end of every failed job: the file named, and that processing failed.
        juce::StringArray expectedLog;
        if (reasons.isNotEmpty()) expectedLog.add(reasons);
        expectedLog.add(message.endsWithChar('\n') ? message : message + "\n");
        expectedLog.add(path + " failed to process\n");
        expectedLog.add("Processing failed!\n");
        EXPECT_EQ(job.logLines, expectedLog);
        // Every job is listed with its reasons, the file named last.
        listed.add(reasons + message.trimEnd() + "\n" + path + " failed to process\n");
    }
    EXPECT_EQ(content().getFailedFileMessages(), listed);

    // A job whose output cannot be set up for lack of memory says so, and
    // ends as every other failed job.
    const juce::String source(dir("memory.ppm"));
    const int id = drop(juce::StringArray(source), 7);
    {
        // The job sets up its output on the dispatcher's next tick.
        const apptest::FailingAllocation noMemory(0);
        ASSERT_TRUE(runUntilFinal(id, 1));
        EXPECT_TRUE(noMemory.happened());
    }
    const juce::String message = "Error: not enough memory to set up the Kestrix PFF output for " + source + ".";
    EXPECT_EQ(row(id).getStatus(), kStatusFailed);
    EXPECT_EQ(row(id).getMessage(), message);
    EXPECT_EQ(row(id).logLines,
              juce::StringArray(message + "\n", source + " failed to process\n", "Processing failed!\n"));
    ASSERT_EQ(content().getFailedFileMessages().size(), listed.size() + 1);
    EXPECT_EQ(content().getFailedFileMessages()[listed.size()], message + "\n" + source + " failed to process\n");
}

// The first job cannot end before its cancel: its output holds the thread
// saving its first tile until the cancel has reached the worker.
TEST_F(EndToEnd, CancelEndsTheJobAndTheNextStarts) {
    SourceFolder big("e2e_cancel_big", 4000, 3000);
    SourceFolder small("e2e_cancel_small", 600, 400);
    const HeldOutputScope<vq_kestrix_output> held(0, [this] { return window_->getWorker().isCancelled(); });
    hold.arm(HoldAt::firstTile);
    const int first = drop({juce::String(big.make("large.ppm")), juce::String(small.make("small.ppm"))});
    ASSERT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 240000)) << "the job never reached the hold";
    ASSERT_TRUE(apptest::pumpUntil([&] { return content().getCancelButton().isEnabled(); }, 20000));
    content().getCancelButton().triggerClick();
    ASSERT_TRUE(runUntilFinal(first, 2));
    EXPECT_TRUE(hold.letGoByTheCondition) << "the cancel never reached the worker";
    EXPECT_EQ(row(first).getStatus(), kStatusCancelled) << joined(row(first).logLines);
    EXPECT_EQ(row(first + 1).getStatus(), kStatusFinished) << joined(row(first + 1).logLines);
    // The cancelled pyramid was removed, the next one is complete.
    EXPECT_FALSE(fs::exists(big.path("large")));
    EXPECT_TRUE(joined(row(first).logLines).contains("Removed the incomplete output " + juce::String(big.path("large"))))
        << joined(row(first).logLines);
    EXPECT_EQ(small.check("kestrix", small.path("small")), "OK");
}

// Each job cannot end before the window closes: its output holds the thread
// saving its first tile until the close's cancel has reached the worker.
TEST_F(EndToEnd, ClosingCancelsAndWaitsForTheWorker) {
    SourceFolder big("e2e_close", 4000, 3000);
    // The worker outlives the window's pointer while the window is deleted.
    KestrixThread& worker = window_->getWorker();
    const HeldOutputScope<vq_kestrix_output> held(0, [&worker] { return worker.isCancelled(); });
    hold.arm(HoldAt::firstTile);
    drop(juce::StringArray(juce::String(big.make("closing.ppm"))));
    ASSERT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 240000)) << "the job never reached the hold";
    ASSERT_TRUE(window_->getWorker().isThreadRunning());
    window_->closeButtonPressed();
    EXPECT_TRUE(hold.letGoByTheCondition) << "the close never cancelled the worker";
    EXPECT_FALSE(window_->getWorker().isThreadRunning());
    EXPECT_FALSE(window_->isTimerRunning());
    EXPECT_FALSE(window_->getWorker().getJob().isAssigned());
    // The cancelled job's half-made pyramid went with it.
    EXPECT_FALSE(fs::exists(big.path("closing")));

    // A window deleted while its worker runs waits for it before the preview goes.
    SourceFolder again("e2e_close_again", 4000, 3000);
    hold.arm(HoldAt::firstTile);
    drop(juce::StringArray(juce::String(again.make("deleted.ppm"))));
    ASSERT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 240000)) << "the job never reached the hold";
    window_.reset();
    EXPECT_TRUE(hold.letGoByTheCondition) << "the window went without cancelling its worker";
    EXPECT_FALSE(hold.holding);
}

// A 128 x 128 RGB tile at (x, y) of the level whose samples are
// sample(x, y, channel); null when its pixels cannot be had.
vq_ptr<vq_zoom_tile_base> rgbTile(int x, int y, int level, const std::function<uint8_t(int, int, int)>& sample) {
    vq_ptr<vq_zoom_tile_base> tile;
    createZoomTile(&tile);
    auto pixels = vq_ptr<imageContainer>::adopt(imageContainer::create());
    if (tile == nullptr || pixels == nullptr || !pixels->create(vq_fmtRGB24, 128, 128, false)) return nullptr;
    tile->setKey(vq_tileKey(x, y, level));
    uint8_t* data = nullptr;
    int32_t step = 0;
    pixels->lockPixels(&data, &step);
    for (int row = 0; row < 128; ++row)
        for (int column = 0; column < 128; ++column)
            for (int ch = 0; ch < 3; ++ch) data[row * step + column * 3 + ch] = sample(column, row, ch);
    pixels->unlockPixels();
    tile->setContainer(pixels.get());
    return tile;
}

// Edge tiles that keep their full container (as slide outputs ask of the
// driver) have a cell smaller than the tile on one axis and equal on the
// other; the cell is drawn, not left white. A tile the driver hands over
// with its still-compressed source bytes (saveRawTile) is drawn as well.
TEST(PreviewOutput, DrawsCellsOfUncroppedEdgeTiles) {
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "saveRawTile" : "saveTile");
        ImagePreview preview;
        preview.setOutputType(6);
        vq_ptr<vq_zoom_layer> base = apptest::previewLevel(128, 200, 150);
        ASSERT_NE(base, nullptr);
        preview.setBaseLayer(base.get());
        ASSERT_TRUE(preview.hasPreviewImage());
        EXPECT_EQ(preview.getPreviewImage().getWidth(), 202);

        const uint8_t colour[3] = {220, 30, 40};
        vq_ptr<vq_zoom_tile_base> tile = rgbTile(0, 1, base->getLevel(), [&](int, int, int ch) { return colour[ch]; });
        ASSERT_NE(tile, nullptr);
        if (raw)
            preview.saveRawTile(tile.get(), nullptr);
        else
            preview.saveTile(tile.get());
        ASSERT_TRUE(preview.waitForPreview(std::chrono::seconds(60)));

        const juce::Image image = preview.getPreviewImage();
        for (const auto& [x, y] : {std::pair{0, 128}, std::pair{127, 149}, std::pair{60, 140}}) {
            const juce::Colour c = image.getPixelAt(x, y);
            EXPECT_NEAR(c.getRed(), 220, 2) << x << " " << y;
            EXPECT_NEAR(c.getGreen(), 30, 2) << x << " " << y;
            EXPECT_NEAR(c.getBlue(), 40, 2) << x << " " << y;
        }
        EXPECT_EQ(image.getPixelAt(150, 140), juce::Colours::white);  // the next cell is untouched
        EXPECT_EQ(image.getPixelAt(60, 100), juce::Colours::white);
    }
}

// A level small enough to be shown at scale 1 draws each tile whose cell has
// the tile's own size pixel for pixel: an inner tile and a cropped corner
// tile of a 200 x 150 level, both with a pattern that any resampling blurs.
TEST(PreviewOutput, TilesAtTheirOwnSizeAreDrawnPixelForPixel) {
    const auto sample = [](int x, int y, int channel) {
        const int v[3] = {x * 37 + y * 11, (x * 5) ^ (y * 29), x * y + 3 * x};
        return static_cast<uint8_t>(v[channel] & 255);
    };
    struct Case {
        int x, y, left, top, w, h;
    };
    for (const Case& c : {Case{0, 0, 0, 0, 128, 128}, Case{1, 1, 128, 128, 72, 22}}) {
        SCOPED_TRACE(testing::Message() << "tile " << c.x << " " << c.y);
        ImagePreview preview;
        preview.setOutputType(6);
        vq_ptr<vq_zoom_layer> base = apptest::previewLevel(128, 200, 150);
        ASSERT_NE(base, nullptr);
        preview.setBaseLayer(base.get());
        ASSERT_EQ(preview.getPreviewImage().getWidth(), 202);

        vq_ptr<vq_zoom_tile_base> tile = rgbTile(c.x, c.y, base->getLevel(), sample);
        ASSERT_NE(tile, nullptr);
        if (c.w < 128) tile->cropEdges(true, true, IntPair(c.w, c.h));
        preview.saveTile(tile.get());
        ASSERT_TRUE(preview.waitForPreview(std::chrono::seconds(60)));

        const juce::Image image = preview.getPreviewImage();
        int wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const juce::Colour p = image.getPixelAt(c.left + x, c.top + y);
                if (p.getRed() != sample(x, y, 0) || p.getGreen() != sample(x, y, 1) || p.getBlue() != sample(x, y, 2))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A YCbCr tile reduced into its cell looks as the same tile turned into RGB
// first (as every tile was drawn before) does: for every chroma sampling, an
// inner tile and the cropped corner tile of a 1000 x 600 level (scale 0.256,
// cells of 65 x 65 and 60 x 22 pixels).
TEST(PreviewOutput, ReducedYCbCrTilesLookAsTheirRgbForm) {
    const auto smooth = [](int x, int y, int plane) {
        if (plane == 0) return static_cast<uint8_t>(40 + x / 2 + y / 3);
        if (plane == 1) return static_cast<uint8_t>(128 + 60 * std::sin(x / 20.0));
        return static_cast<uint8_t>(128 + 50 * std::cos(y / 25.0));
    };
    struct Cell {
        int x, y, left, top, w, h;
    };
    for (const int subsampling : {1, 2, 3, 4}) {
        for (const Cell& cell : {Cell{1, 0, 65, 0, 66, 65}, Cell{3, 2, 196, 131, 60, 22}}) {
            SCOPED_TRACE(testing::Message() << "subsampling " << subsampling << ", tile " << cell.x << " " << cell.y);
            ImagePreview planar, rgb;
            vq_ptr<vq_zoom_layer> base = apptest::previewLevel(256, 1000, 600);
            ASSERT_NE(base, nullptr);
            for (ImagePreview* preview : {&planar, &rgb}) {
                preview->setOutputType(6);
                preview->setBaseLayer(base.get());
                ASSERT_EQ(preview->getPreviewImage().getWidth(), 258);
            }

            auto tile = pyramidtest::makeYCbCrTile(cell.x, cell.y, base->getLevel(), 256, 256, subsampling, smooth);
            if (cell.x == 3) tile->cropEdges(true, true, IntPair(232, 88));
            // The tile in RGB, made from its planes whole.
            PreviewTile captured;
            ASSERT_TRUE(captured.capture(tile.get(), 0));
            vq_ptr<imageContainer> whole = captured.source();
            ASSERT_NE(whole, nullptr);
            ASSERT_EQ(whole->getWidth(), cell.x == 3 ? 232 : 256);
            vq_ptr<vq_zoom_tile_base> rgbTile;
            createZoomTile(&rgbTile);
            rgbTile->setKey(tile->getKey());
            rgbTile->setContainer(whole.get());

            planar.saveTile(tile.get());
            rgb.saveTile(rgbTile.get());
            ASSERT_TRUE(planar.waitForPreview(std::chrono::seconds(60)));
            ASSERT_TRUE(rgb.waitForPreview(std::chrono::seconds(60)));
            const juce::Image shown = planar.getPreviewImage();
            const juce::Image expected = rgb.getPreviewImage();
            int worst = 0;
            for (int y = cell.top; y < cell.top + cell.h; ++y)
                for (int x = cell.left; x < cell.left + cell.w; ++x) {
                    const juce::Colour a = shown.getPixelAt(x, y), b = expected.getPixelAt(x, y);
                    worst = std::max({worst, std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                      std::abs(a.getBlue() - b.getBlue())});
                }
            EXPECT_LE(worst, 3);
            // Both drew the cell: the test picture is nowhere white.
            EXPECT_NE(shown.getPixelAt(cell.left + cell.w / 2, cell.top + cell.h / 2), juce::Colours::white);
            EXPECT_EQ(shown.getPixelAt(cell.left + cell.w + 1, cell.top), juce::Colours::white);
        }
    }
}

// The errors of a job start empty with the job and end with one line naming
// the failed output, whether the run finished or was aborted; nothing of the
// previous job's failure is carried into the next.
TEST(PreviewOutput, EachJobsErrorsStartEmptyAndNameTheFailedOutputOnce) {
    ImagePreview preview;
    for (const bool aborted : {false, true, false}) {
        SCOPED_TRACE(aborted ? "aborted" : "finished");
        preview.setOutputType(6);
        EXPECT_EQ(preview.getErrors(), "");
        EXPECT_FALSE(preview.hasFailed());
        preview.addError("First cause.");
        preview.addError("Second cause.\n");
        EXPECT_TRUE(preview.hasFailed());
        if (aborted)
            preview.abort();
        else
            preview.finish();
        EXPECT_EQ(preview.getErrors(), "First cause.\nSecond cause.\n failed to process\n");
    }
}

// A failed job's output is taken back once: the preview lets it go, so a later
// call leaves alone a pyramid that has since been written in the same place.
TEST(PreviewOutput, AFailedJobsOutputIsRemovedOnce) {
    const std::string folder = vqtest::scratchDir("preview_remove_once") + "/pyramid";
    ImagePreview preview;
    preview.setOutputType(0);
    ASSERT_TRUE(preview.setOutputPath(folder, ".jpg"));
    ASSERT_TRUE(fs::is_directory(folder));
    preview.addError("Cause.");
    preview.finish();
    EXPECT_EQ(preview.removeIncompleteOutput().path, folder);
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder + "/TileGroup0");
    ASSERT_TRUE(vqtest::writeFile(folder + "/TileGroup0/0-0-0.jpg", "tile"));
    ASSERT_TRUE(vqtest::writeFile(folder + "/ImageProperties.xml", "<IMAGE_PROPERTIES/>"));
    EXPECT_EQ(preview.removeIncompleteOutput().path, "");
    EXPECT_TRUE(fs::exists(folder + "/TileGroup0/0-0-0.jpg"));
    EXPECT_TRUE(fs::exists(folder + "/ImageProperties.xml"));
}

// A run that cannot convert anything ends "Failed" with a reason, never
// "Finished" after nothing ran or "Processing" for ever, and stays so.
TEST(Worker, RunsWithoutAReaderEndFailed) {
    struct Case {
        bool levelLoop;
        const char* message;
    };
    const Case cases[] = {{false, "Error: no reader for /nowhere/x.jpg."},
                          {true, "/nowhere/x.jpg is not suitable for verifying."}};
    for (const auto& c : cases) {
        KestrixThread worker;
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        ConversionJob job("/nowhere/x.jpg");
        worker.setUp(job, driver.get(), nullptr, nullptr, nullptr);
        worker.setSourcePath("/nowhere/x.jpg");
        worker.setLevelLoop(c.levelLoop);
        ASSERT_TRUE(worker.startThread());
        ASSERT_TRUE(worker.waitForThreadToExit(10000));
        const ConversionJob done = worker.getJob();
        EXPECT_EQ(done.getStatus(), kStatusFailed) << c.levelLoop;
        EXPECT_EQ(done.getMessage(), c.message);
        // A cancel that comes after the end leaves the job as it ended.
        worker.cancel();
        EXPECT_EQ(worker.getJob().getStatus(), kStatusFailed) << c.levelLoop;
        worker.reset();
        EXPECT_FALSE(worker.getJob().isAssigned());
    }
}

// A cancel that reaches a job once its SVS file is complete and closed does
// not count: the job ends "Finished" with the file, the same bytes as a run
// without a cancel, and no word of a cancel in its log (the window removes
// the output of a "Cancelled" job). A cancel that lands while the job runs
// is the window's cancel tests' (CancelEndsTheJobAndTheNextStarts).
TEST(Worker, ACancelAfterTheOutputIsClosedLeavesAFinishedJob) {
    SourceFolder source("worker_late_cancel", 600, 400);
    registerOutputFactories();
    // The window's SVS output, telling when it is finished and closed.
    struct WatchedSvs : vq_zoomoutput_svs {
        std::function<void()> onFinished;
        bool finish() override {
            const bool done = vq_zoomoutput_svs::finish();
            if (onFinished) onFinished();
            return done;
        }
    };
    struct Ending {
        int status;
        std::string file;
        std::string log;
    };
    // Runs the job on the worker, cancelling it once its output is closed.
    auto run = [&](const std::string& name, bool cancelWhenClosed) {
        KestrixThread worker;
        vq_ptr<vq_stream> stream;
        vq_ptr<vq_loader_base> reader;
        vq_ptr<vq_stripLoader_base> strips;
        EXPECT_EQ(openReadStream(source.ppm().c_str(), stream.put()), 0);
        EXPECT_TRUE(createPPMLoader(stream.get(), reader.put()) && reader->getStripLoader(strips.put()));
        vq_ptr<WatchedSvs> out(new WatchedSvs);
        out->setCompression(7);
        vq_ptr<vq_kestrifier_base> driver;
        createKestrifier(&driver);
        driver->setOutputOption(3);
        driver->setOutput(out.get());
        driver->setPreferredTileSize(256);
        vq_ptr<pyramidtest::RecordingLog> log = pyramidtest::RecordingLog::make();
        driver->setLogOutput(log.get());
        if (cancelWhenClosed) out->onFinished = [&] { worker.cancel(); };
        ConversionJob job(source.ppm());
        worker.setUp(job, driver.get(), nullptr, strips.get(), nullptr);
        worker.setSourcePath(source.ppm());
        worker.setOutputBaseName(source.path(name));
        EXPECT_TRUE(worker.startThread());
        EXPECT_TRUE(worker.waitForThreadToExit(120000));
        Ending ending{worker.getJob().getStatus(), vqtest::readFile(source.path(name + ".svs")), {}};
        for (const auto& [level, text] : log->lines) ending.log += text;
        return ending;
    };
    const Ending plain = run("plain", false);
    ASSERT_EQ(plain.status, kStatusFinished) << plain.log;
    ASSERT_GT(plain.file.size(), 4096u);
    const Ending late = run("late", true);
    EXPECT_EQ(late.status, kStatusFinished) << late.log;
    EXPECT_TRUE(late.file == plain.file) << "the file of the late cancel differs";
    EXPECT_EQ(late.log.find("cancelled"), std::string::npos) << late.log;
    EXPECT_NE(late.log.find("File processed in"), std::string::npos) << late.log;
}

TEST(OutputNames, FollowTheSourcePath) {
    struct Case {
        std::string path;
        int outputType;
        bool folder;
        std::string fileName, baseName;
    };
    const Case cases[] = {
        {"/data/scans/slide.svs", 0, false, "slide.svs", "/data/scans/slide"},
        {"/data/v1.2/image", 0, false, "image", "/data/v1.2/image"},
        {"scans/photo.jpg", 0, false, "photo.jpg", "photo"},
        {"/data/bacus", 0, true, "bacus", "/data/bacus_K"},
        {"/data/bacus/", 0, true, "bacus", "/data/bacus_K"},
        {"/data/tiles", 6, true, "tiles", "/data/tiles"},
        {"/data/odd\\name.png", 0, false, "odd\\name.png", "/data/odd\\name"},
        // Only the last dot starts the extension: dated names keep their
        // date, and numbered files keep outputs of their own.
        {"/photos/IMG_2024.05.17.jpg", 0, false, "IMG_2024.05.17.jpg", "/photos/IMG_2024.05.17"},
        {"/photos/a.1.jpg", 0, false, "a.1.jpg", "/photos/a.1"},
        {"scans/a.2.jpg", 1, false, "a.2.jpg", "a.2"},
    };
    for (const auto& c : cases) {
        const OutputNames names = deriveOutputNames(c.path, c.outputType, c.folder, false);
        EXPECT_EQ(names.fileName, c.fileName) << c.path;
        EXPECT_EQ(names.baseName, c.baseName) << c.path;
    }
    EXPECT_EQ(KestrixThread::sourceExtension("/a/b.c/file"), "");
    EXPECT_EQ(KestrixThread::sourceExtension("/a/file.SVS"), ".SVS");
    EXPECT_EQ(KestrixThread::sourceExtension("/a/IMG_2024.05.17.jpg"), ".jpg");
}

// Where memory runs out while a source is recognised, the job ends with the
// failure of the step that lacked it, and its status. Each nothrow
// allocation of the recognition fails in turn (the factories allocate so);
// a run whose failing allocation never came recognises the source.
TEST(JobSources, LackOfMemoryEndsTheJobWithTheFailureOfTheStepThatLackedIt) {
    SourceFolder src("job_sources_memory", 300, 200);
    const std::string tiles = src.path("tiles");
    fs::create_directories(tiles + "/TileGroup0");
    ASSERT_TRUE(vqtest::writeFile(tiles + "/ImageProperties.xml",
                                  "<IMAGE_PROPERTIES WIDTH=\"300\" HEIGHT=\"200\" NUMTILES=\"4\" TILESIZE=\"256\" />"));
    fs::copy_file(src.make("tile.jpg"), tiles + "/TileGroup0/0-0-0.jpg");
    makeBacusFolder(src.path("bacus"), 64, 48);

    struct Case {
        std::string path;
        int outputType;
        // Every failure that the lack of memory may cause ("%" stands for
        // the path) with its status; each must be seen.
        std::map<std::string, int> failures;
    };
    const std::vector<Case> cases = {
        {tiles, 6, {{"Error: can't create Kestrix loader for %.", kStatusFailed},
                    {"Cannot recognize format of  %.", kStatusFailed}}},
        {src.path("bacus"), 6, {{"Error: can't create Backus loader for %.", kStatusFailed},
                                {"Cannot recognize format of  %.", kStatusFailed},
                                {"Error: can't create Bacus loader for %.", kStatusFailed}}},
        // A PFF file is written from strips: a tiled source gets a strip
        // reader over its tiles.
        {tiles, 7, {{"Error: can't create Kestrix loader for %.", kStatusFailed},
                    {"Cannot recognize format of file %\n", kStatusInvalidFile},
                    {"Unable to process file %\n", kStatusInvalidFile},
                    {"Cannot recognize format of  %\n", kStatusInvalidFile}}},
        {src.path("tile.jpg"), 0, {{"Error: can't open file %.", kStatusFailed},
                                   {"Cannot create format loader for file %.", kStatusInvalidFile},
                                   {"Cannot recognize format of file %\n", kStatusInvalidFile},
                                   {"Unable to process file %\n", kStatusInvalidFile}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const juce::String path(c.path);
        ConversionJob job(path);
        job.outputType = c.outputType;
        std::set<std::string> seen;
        bool recognised = false;
        for (int spared = 0; spared < 1000 && !recognised; ++spared) {
            SCOPED_TRACE(spared);
            JobSources sources;
            JobFailure failure;
            bool opened = false, ranOut = false;
            {
                const apptest::FailingAllocation noMemory(spared);
                opened = openJobSources(job, sources, failure);
                ranOut = noMemory.happened();
            }
            recognised = !ranOut;
            if (!ranOut) {
                EXPECT_TRUE(opened) << failure.message;
                continue;
            }
            if (opened) continue;  // the step did without
            const std::string message = failure.message.replace(path, "%").toStdString();
            const auto expected = c.failures.find(message);
            if (expected == c.failures.end()) {
                ADD_FAILURE() << "unexpected failure: " << failure.message;
                continue;
            }
            EXPECT_EQ(failure.status, expected->second) << message;
            seen.insert(message);
        }
        EXPECT_TRUE(recognised);
        for (const auto& [message, status] : c.failures) EXPECT_EQ(seen.count(message), 1u) << message;
    }
}

} // namespace
