// How a job that fails or is cancelled ends, run from the window on a small
// file system of its own: the job's status is how its run ended (a run whose
// output failed is "Failed" and listed by Show Failed Files whatever Cancel
// was clicked; "Cancelled" only when the run ended as the cancel), what the
// job wrote goes (the Google Earth KML file with its tiles), the log says it
// went only when it did, else which files are left and why, and it names only
// causes that happened. The job's output holds the thread saving a tile or
// the worker as the output is finished while the test fills the disk, makes
// it read-only or clicks Cancel, so that each happens at that moment on any
// machine.
#include "tests/app/e2e_fixture.h"
#include "tests/app/e2e_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "outputs/google_output.h"
#include "outputs/kestrix_output.h"
#include "outputs/pff/pff_output.h"
#include "outputs/svs_output.h"

namespace {

using namespace e2e;

// Fills the file system of `dir` with one file until nothing more goes in,
// then gives `room` bytes of it back (whole pages of the file system).
void fillDisk(const std::string& dir, off_t room = 0) {
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int why = errno;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    EXPECT_GE(size, room);
    if (room > 0) {
        EXPECT_EQ(::ftruncate(fd, size - room), 0) << std::strerror(errno);
    }
    ::close(fd);
    EXPECT_EQ(why, ENOSPC) << std::strerror(why);
}

// Names in a folder, without descending.
std::set<std::string> names(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
}

// The first line that contains the text, -1 when none does.
int lineWith(const juce::StringArray& lines, const juce::String& text) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].contains(text)) return i;
    return -1;
}

// The regular files under a folder (or the file itself), as full paths.
std::set<std::string> filePathsUnder(const std::string& path) {
    std::set<std::string> found;
    if (fs::is_regular_file(path)) found.insert(path);
    if (fs::is_directory(path))
        for (const auto& entry : fs::recursive_directory_iterator(path))
            if (entry.is_regular_file()) found.insert(entry.path().string());
    return found;
}

class JobEnds : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        disk_ = std::make_unique<SmallDisk>(dir_, kDiskBytes);
        if (!disk_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << disk_->error() << "); needs root";
        fs::copy_file(source_.make("src.jpg"), dir_ + "/src.jpg");
    }
    void TearDown() override {
        held_.reset();
        EndToEnd::TearDown();
        disk_.reset();
    }

    // Holds the job of `type` (from `source`, in the disk's folder) at `at`,
    // does what the test does there, then lets the job go on, and returns
    // its row once it has ended.
    template <class Output>
    ConversionJob run(int type, HoldAt at, const std::function<void()>& whileHeld,
                      const std::string& source = "src.jpg") {
        letGo_ = false;
        held_.reset();
        held_ = std::make_shared<HeldOutputScope<Output>>(type, [this] { return letGo_.load(); });
        hold.arm(at);
        // Queued as a drop queues it; the job names its type, so the window
        // runs Google Earth jobs too, which it offers no toggle for.
        const int id = jobIdCounter;
        vq_ptr<vq_global_base> settings;
        getGlobal(settings.put());
        window_->queueJob(JobRunner::jobFor(juce::String(dir_ + "/" + source), type, *settings));
        window_->startTimer(100);
        if (at != HoldAt::nowhere) {
            EXPECT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 120000)) << "never held";
            whileHeld();
            letGo_ = true;
        }
        EXPECT_TRUE(runUntilFinal(id, 1, 120000)) << "the job never ended";
        held_.reset();
        return row(id);
    }

    // run() with the window's output of that type.
    ConversionJob runOfType(int type, HoldAt at, const std::function<void()>& whileHeld,
                            const std::string& source = "src.jpg") {
        switch (type) {
            case 0: return run<vq_kestrix_output>(type, at, whileHeld, source);
            case 1:
            case 2: return run<vq_zoomoutput_svs>(type, at, whileHeld, source);
            case 4: return run<vq_google_output>(type, at, whileHeld, source);
            case 5: return run<vq_zoomoutput_pyramid>(type, at, whileHeld, source);
            case 7: return run<vq_kestrixpff_output>(type, at, whileHeld, source);
            default: ADD_FAILURE() << "no held output of type " << type; return ConversionJob();
        }
    }

    // Clicks Cancel and waits until the cancel has reached the worker.
    void clickCancel() {
        ASSERT_TRUE(apptest::pumpUntil([&] { return content().getCancelButton().isEnabled(); }, 30000));
        content().getCancelButton().triggerClick();
        ASSERT_TRUE(apptest::pumpUntil([&] { return window_->getWorker().isCancelled(); }, 30000))
            << "the cancel never reached the worker";
    }

    // A failed job: its cause in the log before its end, which is the file
    // named (`named`, in the disk's folder), "Processing failed!" and then
    // the removal of its output; listed by Show Failed Files with the cause.
    void expectFailedAndRemoved(const ConversionJob& job, const juce::String& cause, const std::string& output,
                                int listedBefore, const std::string& named = "src.jpg") {
        const juce::String source(dir_ + "/" + named);
        const juce::String log = joined(job.logLines);
        SCOPED_TRACE(log);
        EXPECT_EQ(job.getStatus(), kStatusFailed);
        expectEachMessageOnceOnItsOwnLine(job);
        const juce::StringArray lines = shownLines(job);
        ASSERT_GE(lines.size(), 4);
        const int why = lineWith(lines, cause);
        EXPECT_GE(why, 0);
        EXPECT_LT(why, lines.size() - 3);
        EXPECT_EQ(lines[lines.size() - 3], source + " failed to process");
        EXPECT_EQ(lines[lines.size() - 2], "Processing failed!");
        EXPECT_EQ(lines[lines.size() - 1], "Removed the incomplete output " + juce::String(output));
        EXPECT_FALSE(log.contains("Processing cancelled"));
        EXPECT_FALSE(log.contains("processed in"));
        // Show Failed Files lists it, with the cause.
        const juce::String listed = shownFailedFiles();
        ASSERT_EQ(content().getFailedFileMessages().size(), listedBefore + 1) << listed;
        const juce::String& entry = content().getFailedFileMessages()[listedBefore];
        EXPECT_TRUE(listed.endsWith(entry)) << listed;
        EXPECT_TRUE(entry.contains(cause)) << entry;
        EXPECT_TRUE(entry.endsWith(source + " failed to process\n")) << entry;
        EXPECT_EQ(content().getProgressText(), "Failed");
    }

    static constexpr uintmax_t kDiskBytes = 1u << 20;
    // A KML file of the user's, where a Google Earth job writes its own.
    static constexpr const char* kUsersKml = "<kml><Document><name>the user's own</name></Document></kml>\n";
    SourceFolder source_{"e2e_job_ends", 600, 400};
    std::string dir_ = source_.path("disk");
    std::unique_ptr<SmallDisk> disk_;
    std::atomic<bool> letGo_{false};
    // The window's outputs of the job's type, held where the test says.
    std::shared_ptr<void> held_;
};

// A job whose output fails ends "Failed", listed with its cause, and its
// output goes, whatever Cancel was clicked: a cancel clicked while the output
// is finished (which the driver no longer takes), the finish then failing
// for the disk that filled meanwhile, at one thread and at three; and a
// cancel the driver takes as the first tile is saved on a disk full from the
// start, whose write then fails (the run stops there: no second tile is
// made for an output that failed). A KML file of the user's where a Google
// Earth job could not write its own stays byte for byte. A cancel that the
// driver takes while the output is sound ends the job "Cancelled", not
// listed.
TEST_F(JobEnds, AJobWhoseOutputFailedEndsFailedWhateverCancelCame) {
    struct Case {
        const char* what;
        int type;
        int processors;
        HoldAt at;
        bool fullFromTheStart;  // else the disk fills while the job is held
        std::string output;     // in the disk's folder
        std::string cause;      // "%" stands for the disk's folder
        bool usersKml;          // a KML file of the user's stands where a Google Earth job writes its own
    };
    const Case cases[] = {
        {"SVS JPEG, finish", 1, 1, HoldAt::beforeFinish, false, "src.svs", "No space left on device", false},
        {"SVS JPEG, finish", 1, 3, HoldAt::beforeFinish, false, "src.svs", "No space left on device", false},
        {"tile folder, finish", 0, 3, HoldAt::beforeFinish, false, "src", "Unable to write %/src/ImageProperties.xml",
         false},
        {"Google Earth, finish", 4, 1, HoldAt::beforeFinish, false, "src", "Unable to write %/src.kml", false},
        {"Google Earth, finish", 4, 3, HoldAt::beforeFinish, false, "src", "Unable to write %/src.kml", false},
        {"Google Earth, finish, the user's KML", 4, 1, HoldAt::beforeFinish, false, "src",
         "Unable to write %/src.kml", true},
        {"Google Earth, finish, the user's KML", 4, 3, HoldAt::beforeFinish, false, "src",
         "Unable to write %/src.kml", true},
        {"tile folder, failed tiles", 0, 1, HoldAt::firstTile, true, "src",
         "tile files could not be written: No space left on device", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.processors) + " processors");
        const Processors processors(c.processors);
        if (c.usersKml) {
            ASSERT_TRUE(vqtest::writeFile(dir_ + "/src.kml", kUsersKml));
        }
        if (c.fullFromTheStart) fillDisk(dir_);
        const int listedBefore = content().getFailedFileMessages().size();
        const auto held = [&] {
            if (!c.fullFromTheStart) fillDisk(dir_);
            clickCancel();
        };
        const ConversionJob job = runOfType(c.type, c.at, held);
        expectFailedAndRemoved(job, juce::String(c.cause).replace("%", dir_), dir_ + "/" + c.output, listedBefore);
        // Nothing of the job is left, no KML file of its own either; the
        // user's stays as it was.
        fs::remove(dir_ + "/filler");
        if (c.usersKml) {
            EXPECT_EQ(vqtest::readFile(dir_ + "/src.kml"), kUsersKml);
            EXPECT_EQ(names(dir_), (std::set<std::string>{"src.jpg", "src.kml"}));
            fs::remove(dir_ + "/src.kml");
        }
        EXPECT_EQ(names(dir_), std::set<std::string>{"src.jpg"});
    }

    // The same cancel on a sound output.
    const Processors processors(3);
    const ConversionJob cancelled = run<vq_kestrix_output>(0, HoldAt::secondTile, [&] { clickCancel(); });
    const juce::String log = joined(cancelled.logLines);
    EXPECT_EQ(cancelled.getStatus(), kStatusCancelled) << log;
    const juce::StringArray lines = shownLines(cancelled);
    EXPECT_GE(lines.indexOf("Processing cancelled"), 0) << log;
    EXPECT_EQ(lines[lines.size() - 1], "Removed the incomplete output " + juce::String(dir_ + "/src")) << log;
    EXPECT_EQ(content().getFailedFileMessages().size(), int(std::size(cases)));
    EXPECT_EQ(names(dir_), std::set<std::string>{"src.jpg"});
}

// A disk that fills as the output is finished fails the job on the file the
// finish writes, the tile folder's description or the Google Earth KML file,
// and the cause gives the system's reason, as a tile's does: the line, on
// its own in the log and in Show Failed Files, names the file and says "No
// space left on device". At one thread and at three.
TEST_F(JobEnds, AFileTheFinishCannotWriteIsNamedWithTheSystemsReason) {
    const struct {
        int type;
        const char* written;  // in the disk's folder
    } cases[] = {{0, "/src/ImageProperties.xml"}, {4, "/src.kml"}};
    for (const auto& c : cases)
        for (const int n : {1, 3}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(n) + " processors");
            const Processors processors(n);
            const int listedBefore = content().getFailedFileMessages().size();
            const auto fill = [&] { fillDisk(dir_); };
            const ConversionJob job = c.type == 0 ? run<vq_kestrix_output>(c.type, HoldAt::beforeFinish, fill)
                                                  : run<vq_google_output>(c.type, HoldAt::beforeFinish, fill);
            const juce::String cause = "Unable to write " + juce::String(dir_ + c.written) + ": No space left on device";
            expectFailedAndRemoved(job, cause, dir_ + "/src", listedBefore);
            EXPECT_GE(shownLines(job).indexOf(cause), 0) << joined(job.logLines);
            juce::StringArray listed;
            listed.addLines(content().getFailedFileMessages()[listedBefore]);
            EXPECT_GE(listed.indexOf(cause), 0) << listed.joinIntoString("\n");
            fs::remove(dir_ + "/filler");
            EXPECT_EQ(names(dir_), std::set<std::string>{"src.jpg"});
        }
}

// What the program writes on its error stream while the capture lives.
class ErrorStream {
public:
    explicit ErrorStream(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << std::strerror(errno);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~ErrorStream() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    std::string text() const {
        std::fflush(stderr);
        return vqtest::readFile(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

// A tile folder or Google Earth job on a disk full from the start fails on
// its tiles and names that cause only, at one thread and at three, from a
// JPEG file and from a Bacus slide: no source tile is named and nothing
// "cannot be decoded", on the log and the error stream (on one thread the
// slide's frames are cut undecoded into the job's tiles as those are coded
// and written). An output aborted on its tiles' failures is not finished
// afterwards, which would add a KML file "as base layer is not set" to the
// log or "Unable to save XML file" on the error stream. The KML file goes
// with the tiles; the slide stays as it was.
TEST_F(JobEnds, AnOutputAbandonedOnItsTilesIsNotFinishedAfterwards) {
    // Frames of 352 x 224, sides of multiples of 16 as a camera's are.
    makeBacusFolder(dir_ + "/scan", 704, 448);
    const std::set<std::string> slide = names(dir_ + "/scan");
    const struct {
        const char* source;
        int type;
        const char* output;  // and the name the log's end gives the job
    } cases[] = {{"src.jpg", 0, "src"}, {"src.jpg", 4, "src"}, {"scan", 0, "scan_K"}, {"scan", 4, "scan"}};
    for (const auto& c : cases) {
        for (const int n : {1, 3}) {
            SCOPED_TRACE(std::string(c.source) + ", type " + std::to_string(c.type) + ", " + std::to_string(n) +
                         " processors");
            const Processors processors(n);
            fillDisk(dir_);
            const int listedBefore = content().getFailedFileMessages().size();
            const ErrorStream errors(source_.path("stderr.txt"));
            const ConversionJob job = runOfType(c.type, HoldAt::nowhere, [] {}, c.source);
            const bool fromJpeg = std::string(c.source) == "src.jpg";
            expectFailedAndRemoved(job, "tile files could not be written: No space left on device",
                                   dir_ + "/" + c.output, listedBefore, fromJpeg ? c.source : c.output);
            const juce::String log = joined(job.logLines);
            EXPECT_FALSE(log.contains("base layer is not set")) << log;
            EXPECT_EQ(errors.text().find("Unable to save XML file"), std::string::npos) << errors.text();
            for (const char* blame : {"cannot be decoded", "JPEG tile x:", "Failed to add tile"}) {
                EXPECT_FALSE(log.contains(blame)) << log;
                EXPECT_EQ(errors.text().find(blame), std::string::npos) << errors.text();
            }
            fs::remove(dir_ + "/filler");
            EXPECT_EQ(names(dir_), (std::set<std::string>{"src.jpg", "scan"}));
            EXPECT_EQ(names(dir_ + "/scan"), slide);
        }
    }
}

// A Google Earth job that fails writes no KML file: where a file stands in
// the place of a level's folder, the job's tiles go and no KML file is left
// beside them, and a KML file of the user's that was there before the job
// stays byte for byte, as does the user's file in the output folder; at one
// thread, where the output is finished with its tile missing, and at three.
TEST_F(JobEnds, AGoogleEarthJobThatFailsLeavesTheUsersKmlAsItWas) {
    const std::string kml = dir_ + "/src.kml";
    for (const int n : {1, 3}) {
        const Processors processors(n);
        for (const bool usersKml : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + " processors, " + (usersKml ? "the user's KML" : "no KML before"));
            fs::create_directories(dir_ + "/src");
            ASSERT_TRUE(vqtest::writeFile(dir_ + "/src/0", "the user's"));
            if (usersKml) {
                ASSERT_TRUE(vqtest::writeFile(kml, kUsersKml));
            }
            const int listedBefore = content().getFailedFileMessages().size();
            const ConversionJob job = run<vq_google_output>(4, HoldAt::nowhere, [] {});
            expectFailedAndRemoved(job, "1 tile files could not be written: Not a directory", dir_ + "/src",
                                   listedBefore);
            if (usersKml) {
                EXPECT_EQ(vqtest::readFile(kml), kUsersKml);
            }
            const std::set<std::string> left = usersKml ? std::set<std::string>{"src", "src.jpg", "src.kml"}
                                                        : std::set<std::string>{"src", "src.jpg"};
            EXPECT_EQ(names(dir_), left);
            EXPECT_EQ(filePathsUnder(dir_ + "/src"), std::set<std::string>{dir_ + "/src/0"});
            fs::remove_all(dir_ + "/src");
            fs::remove(kml);
        }
    }
}

// A Google Earth job into the name of an earlier finished one removes that
// job's KML file with its tiles as it opens its output, and its log says so:
// when the job then fails (its JPEG file cut short), no KML file is left to
// name tiles that are gone, and the folder holds nothing; when it finishes,
// its own KML file describes its own tiles, which show the picture. At one
// thread and at three.
TEST_F(JobEnds, AGoogleEarthReRunLeavesNoKmlThatNamesTilesThatAreGone) {
    const std::string kml = dir_ + "/src.kml";
    const std::string jpeg = vqtest::readFile(dir_ + "/src.jpg");
    const juce::String removed = "Removed the earlier KML file " + juce::String(kml) + " with the earlier tiles it named";
    for (const int n : {1, 3}) {
        const Processors processors(n);
        for (const bool cut : {true, false}) {
            SCOPED_TRACE(std::to_string(n) + " processors, " + (cut ? "the source cut short" : "the same source"));
            ASSERT_TRUE(vqtest::writeFile(dir_ + "/src.jpg", jpeg));
            const ConversionJob first = run<vq_google_output>(4, HoldAt::nowhere, [] {});
            ASSERT_EQ(first.getStatus(), kStatusFinished) << joined(first.logLines);
            ASSERT_TRUE(fs::is_regular_file(kml));
            EXPECT_FALSE(joined(first.logLines).contains("Removed the earlier KML file")) << joined(first.logLines);
            if (cut) {
                ASSERT_TRUE(vqtest::writeFile(dir_ + "/src.jpg", jpeg.substr(0, jpeg.size() / 2)));
            }

            const ConversionJob again = run<vq_google_output>(4, HoldAt::nowhere, [] {});
            const juce::String log = joined(again.logLines);
            SCOPED_TRACE(log);
            const juce::StringArray lines = shownLines(again);
            // Said once, after the job's first line.
            EXPECT_EQ(lines.indexOf(removed), 1);
            EXPECT_EQ(lines.indexOf(removed, false, 2), -1);
            if (cut) {
                EXPECT_EQ(again.getStatus(), kStatusFailed);
                EXPECT_FALSE(fs::exists(fs::symlink_status(kml)));
                EXPECT_EQ(names(dir_), (std::set<std::string>{"src", "src.jpg"}));
                EXPECT_EQ(filePathsUnder(dir_ + "/src"), std::set<std::string>{});
            } else {
                EXPECT_EQ(again.getStatus(), kStatusFinished);
                EXPECT_EQ(source_.check("google", dir_ + "/src", 256), "OK");
            }
            fs::remove_all(dir_ + "/src");
            fs::remove(kml);
        }
    }
}

// What a failed job whose output could not be removed shows: listed, never
// "Removed the incomplete output"; after "Processing failed!" the output
// named with the count of what is left and the system's reason, then each
// of them, which are `left`.
void expectLeft(const ConversionJob& job, const std::string& output, const std::set<std::string>& left,
                const juce::String& reason) {
    const juce::String log = job.logLines.joinIntoString("");
    SCOPED_TRACE(log);
    EXPECT_EQ(job.getStatus(), kStatusFailed);
    expectEachMessageOnceOnItsOwnLine(job);
    EXPECT_FALSE(log.contains("Removed the incomplete output"));
    const juce::StringArray lines = shownLines(job);
    const int end = lines.indexOf("Processing failed!");
    ASSERT_GE(end, 0);
    ASSERT_EQ(lines.size(), end + 2 + int(left.size()));
    const int count = int(left.size());
    EXPECT_EQ(lines[end + 1], "The incomplete output " + juce::String(output) + " could not be removed: " +
                                  juce::String(count) + (count == 1 ? " item is" : " items are") + " left (" +
                                  reason + ")");
    std::set<std::string> named;
    for (int i = end + 2; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith("Not removed: ")) << lines[i];
        named.insert(lines[i].fromFirstOccurrenceOf("Not removed: ", false, false).toStdString());
    }
    EXPECT_EQ(named, left);
}

// Writes a JPEG of w x h pixels in `path` (cjpeg over a picture of flat
// 256-pixel squares in three colours, made band by band); true when done.
bool writeBigJpeg(const std::string& path, int w, int h) {
    static const char* const script = R"PY(
import sys
import numpy as np
w, h = int(sys.argv[1]), int(sys.argv[2])
out = sys.stdout.buffer
out.write(b'P6\n%d %d\n255\n' % (w, h))
x = np.arange(w, dtype=np.uint32)[None, :]
for y0 in range(0, h, 256):
    y = np.arange(y0, min(h, y0 + 256), dtype=np.uint32)[:, None]
    square = (x // 256 + y // 256) % 3
    band = np.empty((y.shape[0], w, 3), np.uint8)
    band[..., 0] = square * 100 + 20
    band[..., 1] = 200 - square * 60
    band[..., 2] = 90
    out.write(band.tobytes())
)PY";
    const std::string cjpeg = vqtest::requireTool("cjpeg");
    return vqtest::writeFile(path + ".py", script) &&
           vqtest::runCommand("/usr/bin/python3 '" + path + ".py' " + std::to_string(w) + " " + std::to_string(h) +
                              " | " + cjpeg + " -quality 75 -outfile '" + path + "'") == 0;
}

// The count a log gives of the tile files that could not be written; -1
// when it gives none.
int unwrittenCount(const juce::String& log) {
    const juce::String said = " tile files could not be written";
    const int at = log.indexOf(said);
    if (at < 0) return -1;
    const int start = log.substring(0, at).lastIndexOfChar('\n') + 1;
    return log.substring(start, at).getIntValue();
}

// The lines of a failed job's Failed Files entry that give causes: all but
// the tiles it names as not written, the count of those it leaves out and
// the file named last.
juce::StringArray causeLines(const juce::String& entry) {
    juce::StringArray lines = juce::StringArray::fromLines(entry.trimEnd());
    lines.remove(lines.size() - 1);
    juce::StringArray causes;
    for (const auto& line : lines)
        if (!line.startsWith("Not written: ") && !(line.startsWith("and ") && line.endsWith(" more"))) causes.add(line);
    return causes;
}

// The tile ends a PFF file's tile table holds, in the file's tile order
// (all 0 until a finish writes them); none when the file is shorter than
// its table.
std::vector<uint64_t> pffTileEnds(const std::string& path) {
    const std::string bytes = vqtest::readFile(path);
    const auto be = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v = (v << 8) | static_cast<uint8_t>(bytes[at + k]);
        return v;
    };
    if (bytes.size() < 1060) return {};
    const uint64_t count = be(124, 4), table = 1060 + be(116, 4);
    if (table + 8 * count > bytes.size()) return {};
    std::vector<uint64_t> ends;
    for (uint64_t i = 0; i < count; ++i) ends.push_back(be(table + 8 * i, 8));
    return ends;
}

// A big job whose output fails early stops there, as soon as a tile could
// not be written, and its output, which failed, is not finished: a JPEG of
// 8192 x 4096 pixels (683 tiles in 6 levels, read as strips) to a tile
// folder, Google Earth tiles, an SVS file of JPEG tiles or of JPEG 2000
// tiles, a pyramid TIFF and a PFF file, on a disk full from the start or
// one that fills after the first tiles, at one processor, three and eight. Once the output
// has failed it is given at most 12 tiles (what the tile being added
// completes: its quad of 4 tiles, and early in the run little above it) and
// at most 12 tiles are tried in all (a tile on each encoder thread, 9 at
// most; the slide files' encoder threads take none once one failed), where
// a run that went on would give and try all 683; its finish, which would add
// "Unable to write" its description or KML file, or say that the slide
// file's directories could not be written, never runs. The job fails with
// the tiles' cause, the same at every thread count, is listed with it and
// with no other cause (a tile folder's names the tiles not written, the
// JPEG library's words for its write error are not one), and all it wrote
// goes. A PFF file whose disk fills at one of its last tiles, written on a
// worker after the driver gave its last tile (a JPEG of 4000 x 3000, 257
// tiles), fails with the same cause at three and eight processors, and its
// failed file is not finished: no tile table is written into it after the
// failed write.
TEST_F(JobEnds, ABigJobWhoseOutputFailsEarlyStopsThereAndFinishesNothing) {
    constexpr int kTilesAfterTheFailure = 12;
    constexpr int kTilesTried = 12;
    // Room for the start of a slide file and its first tiles: of this
    // picture's 683, some tens of JPEG tiles or tile files, a third of the
    // small JPEG 2000 tiles.
    constexpr off_t kRoom = 64 << 10;
    disk_.reset();
    disk_ = std::make_unique<SmallDisk>(dir_, 8u << 20);
    ASSERT_TRUE(disk_->mounted()) << disk_->error();
    const std::string big = source_.path("big.jpg");
    ASSERT_TRUE(writeBigJpeg(big, 8192, 4096)) << "python3 with numpy and cjpeg are needed";
    fs::copy_file(big, dir_ + "/big.jpg");
    const struct {
        int type;
        const char* output;  // in the disk's folder
        const char* cause;   // "%" stands for the disk's folder
        // The cause on a disk full from the start, where the output's
        // first write is not a tile's; null: the same.
        const char* fullCause = nullptr;
    } outputs[] = {
        {0, "big", "tile files could not be written: No space left on device"},
        {4, "big", "tile files could not be written: No space left on device"},
        {1, "big.svs", "Writing %/big.svs failed: a tile could not be written: No space left on device"},
        {2, "big.svs", "Writing %/big.svs failed: a tile could not be written: No space left on device"},
        {5, "big.ptif", "Writing %/big.ptif failed: a tile could not be written: No space left on device"},
        {7, "big.pff", "Writing %/big.pff failed: a tile could not be written: No space left on device",
         "Writing %/big.pff failed: the start of the file could not be written: No space left on device"},
    };
    for (const auto& o : outputs) {
        const bool folder = o.type == 0 || o.type == 4;
        for (const off_t room : {off_t(0), kRoom}) {
            for (const int n : {1, 3, 8}) {
                SCOPED_TRACE("type " + std::to_string(o.type) + ", room " + std::to_string(room) + ", " +
                             std::to_string(n) + " processors");
                const Processors processors(n);
                fillDisk(dir_, room);
                const int listedBefore = content().getFailedFileMessages().size();
                const ErrorStream errors(source_.path("stderr.txt"));
                const ConversionJob job = runOfType(o.type, HoldAt::nowhere, [] {}, "big.jpg");
                const juce::String cause(room == 0 && o.fullCause != nullptr ? o.fullCause : o.cause);
                expectFailedAndRemoved(job, cause.replace("%", dir_), dir_ + "/" + o.output, listedBefore,
                                       "big.jpg");
                const juce::String log = joined(job.logLines);
                const juce::String entry = content().getFailedFileMessages()[listedBefore];
                const juce::StringArray causes = causeLines(entry);
                ASSERT_EQ(causes.size(), 1) << entry;
                if (folder) {
                    // "<n> tile files could not be written: <reason>", then the tiles.
                    EXPECT_TRUE(causes[0].upToFirstOccurrenceOf(" ", false, false).containsOnly("0123456789"))
                        << entry;
                    EXPECT_TRUE(causes[0].endsWith(cause)) << entry;
                    EXPECT_TRUE(entry.contains("\nNot written: " + juce::String(dir_) + "/big/")) << entry;
                } else {
                    EXPECT_EQ(causes[0], cause.replace("%", dir_)) << entry;
                }
                EXPECT_FALSE(log.contains("Unable to write")) << log;
                EXPECT_FALSE(log.contains("could not be completed")) << log;
                EXPECT_EQ(hold.finishes, 0);
                EXPECT_GT(hold.tilesGiven, 0);
                EXPECT_LE(hold.tilesGivenAfterAFailure, kTilesAfterTheFailure) << hold.tilesGiven;
                // Where the disk fills part-way, tiles went in before the failure.
                if (room > 0) {
                    EXPECT_GT(hold.tilesGiven - hold.tilesGivenAfterAFailure, 4);
                }
                // The folders count the tile files they tried; the slide
                // files say each tile whose write failed; the PFF file,
                // written in order by one writer, says neither and is held
                // to the tiles it is given.
                if (o.type != 7) {
                    int tried = unwrittenCount(log);
                    if (!folder) {
                        tried = 0;
                        const std::string said = errors.text();
                        for (size_t at = said.find("Failed to write tile "); at != std::string::npos;
                             at = said.find("Failed to write tile ", at + 1))
                            ++tried;
                    }
                    EXPECT_GE(tried, folder || room > 0 ? 1 : 0) << log;
                    EXPECT_LE(tried, kTilesTried);
                }
                fs::remove(dir_ + "/filler");
                EXPECT_EQ(names(dir_), std::set<std::string>{"big.jpg"});
            }
        }
    }

    fs::remove(dir_ + "/big.jpg");
    const std::string v5 = source_.path("v5.jpg");
    ASSERT_TRUE(writeBigJpeg(v5, 4000, 3000));
    fs::copy_file(v5, dir_ + "/v5.jpg");
    const std::string pff = dir_ + "/v5.pff";
    // Where the tiles end in the whole file, made first.
    std::vector<uint64_t> ends;
    {
        const Processors one(1);
        const ConversionJob whole = runOfType(7, HoldAt::nowhere, [] {}, "v5.jpg");
        ASSERT_EQ(whole.getStatus(), kStatusFinished) << joined(whole.logLines);
        ends = pffTileEnds(pff);
        fs::remove(pff);
    }
    ASSERT_EQ(ends.size(), 257u);
    // Room for the file up to the page its last tile but one ends in: the
    // write that fails is the last tile's (the single tile of the smallest
    // level, which the driver gives last), on a worker after the driver
    // gave its last tile.
    const off_t room = off_t((ends[ends.size() - 2] + 4095) / 4096 * 4096);
    ASSERT_GT(off_t(ends.back()), room);
    for (const int n : {3, 8}) {
        SCOPED_TRACE("PFF, its last tiles, " + std::to_string(n) + " processors");
        const Processors processors(n);
        fillDisk(dir_, room);
        const int listedBefore = content().getFailedFileMessages().size();
        // A finish the driver still reached (the worker's write failed
        // after the driver last asked) leaves the table as it was: zeros.
        int tableEntriesWritten = 0;
        hold.afterFinish = [&] {
            for (const uint64_t end : pffTileEnds(pff)) tableEntriesWritten += end != 0;
        };
        const ConversionJob job = runOfType(7, HoldAt::nowhere, [] {}, "v5.jpg");
        hold.afterFinish = nullptr;
        const juce::String cause = "Writing " + juce::String(pff) +
                                   " failed: a tile could not be written: No space left on device";
        expectFailedAndRemoved(job, cause, pff, listedBefore, "v5.jpg");
        const juce::String entry = content().getFailedFileMessages()[listedBefore];
        EXPECT_EQ(causeLines(entry).joinIntoString("\n"), cause) << entry;
        EXPECT_FALSE(joined(job.logLines).contains("could not be completed")) << joined(job.logLines);
        EXPECT_EQ(tableEntriesWritten, 0);
        EXPECT_EQ(hold.tilesGiven, int(ends.size()));
        fs::remove(dir_ + "/filler");
        EXPECT_EQ(names(dir_), std::set<std::string>{"v5.jpg"});
    }
}

// A tile folder or Google Earth job whose disk is made read-only while it
// runs fails, and what it wrote cannot be taken away: its log says so, with
// all of it named, at one thread and at three. So does an SVS job whose file
// the system will not let go (a file mounted over it while it was written).
TEST_F(JobEnds, AnOutputThatCannotBeRemovedIsNamedWithWhatIsLeftAndWhy) {
    for (const int type : {0, 4}) {
        for (const int n : {1, 3}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(n) + " processors");
            const Processors processors(n);
            const int listedBefore = content().getFailedFileMessages().size();
            const std::string output = dir_ + "/src";
            const auto readOnly = [&] {
                // The first tile is written (on an encoder thread, with
                // threads); a file still open for writing keeps the disk
                // writable a moment.
                EXPECT_TRUE(apptest::pumpUntil([&] { return !filePathsUnder(output).empty(); }, 60000));
                EXPECT_TRUE(apptest::pumpUntil([&] { return disk_->makeReadOnly(); }, 60000)) << disk_->error();
            };
            const ConversionJob job = runOfType(type, HoldAt::secondTile, readOnly);
            EXPECT_EQ(content().getFailedFileMessages().size(), listedBefore + 1);
            // Everything the job made is still there: the output folder and all in it.
            EXPECT_FALSE(filePathsUnder(output).empty());
            std::set<std::string> left = {output};
            for (const auto& entry : fs::recursive_directory_iterator(output)) left.insert(entry.path().string());
            expectLeft(job, output, left, "Read-only file system");
            // A fresh disk for the next job.
            disk_.reset();
            disk_ = std::make_unique<SmallDisk>(dir_, kDiskBytes);
            ASSERT_TRUE(disk_->mounted()) << disk_->error();
            fs::copy_file(source_.path("src.jpg"), dir_ + "/src.jpg");
        }
    }

    const Processors processors(3);
    const std::string svs = dir_ + "/src.svs";
    const std::string over = source_.path("over.svs");
    ASSERT_TRUE(vqtest::writeFile(over, "mounted over the job's file"));
    bool mounted = false;
    const ConversionJob job = run<vq_zoomoutput_svs>(1, HoldAt::beforeFinish, [&] {
        fillDisk(dir_);
        mounted = ::mount(over.c_str(), svs.c_str(), nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(mounted) << std::strerror(errno);
    });
    expectLeft(job, svs, {svs}, "Device or resource busy");
    if (mounted) ::umount2(svs.c_str(), MNT_DETACH);
    EXPECT_TRUE(fs::exists(svs));
}

} // namespace
