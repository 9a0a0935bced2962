// Cancel clicked on the window through the display, as a user clicks it, at
// the moments that decide what a cancel means: after the window looked for
// a cancel but before the driver's run began, while the job's tiles are
// still being made, and once its file is written and closed but the job has
// not yet ended. The job's output (or the driver, as its run begins) holds
// the worker at that moment until the click has reached the worker, so the
// click lands there on any machine. And Cancel clicked as a reader refuses a
// damaged tile or strip, the reading thread held at the refusal's line.
#include "tests/app/e2e_fixture.h"
#include "tests/app/e2e_hold.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/FileListingComponent.h"
#include "engine/base/run_cancel.h"

#include "outputs/svs_output.h"
#include "outputs/verify_output.h"

namespace {

using namespace e2e;

// The first of the lines that begins with `start`; -1 when none does.
int lineStartingWith(const juce::StringArray& lines, const juce::String& start) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(start)) return i;
    return -1;
}

// How many of the lines are `line`.
int countOf(const juce::StringArray& lines, const juce::String& line) {
    int n = 0;
    for (const juce::String& l : lines) n += l == line ? 1 : 0;
    return n;
}

// The window, with a slide whose tile is damaged.
class DamagedSlides : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_TRUE(clicks_.available()) << "the display has no XTest extension";
        EndToEnd::SetUp();
    }

    // Clicks the window's Cancel button where it shows on the screen, once
    // no other window covers it there.
    void clickCancel() {
        juce::Button& cancel = content().getCancelButton();
        juce::Point<int> centre;
        ASSERT_TRUE(apptest::pumpUntil(
            [&] {
                centre = cancel.getScreenBounds().getCentre();
                juce::ComponentPeer* peer = cancel.getPeer();
                return cancel.isShowing() && cancel.isEnabled() && peer != nullptr && clicks_.showsPeerAt(*peer, centre);
            },
            120000))
            << "Cancel never became enabled and uncovered";
        ASSERT_TRUE(juce::Desktop::getInstance().getDisplays().getTotalBounds(true).contains(centre));
        clicks_.click(centre);
    }

    apptest::XTestInput clicks_;

    // The converter's own SVS file of JPEG 2000 tiles of the folder's
    // picture (1200 x 900: four levels, 5 x 4 tiles of 256 at full
    // resolution); with `cut`, its middle full-resolution tile, the eleventh
    // (0, 2), cut by a tenth.
    std::string svsSlide(const SourceFolder& folder, bool cut = true) {
        const int made = drop(juce::StringArray(juce::String(folder.make("slide.jpg"))), 2);
        EXPECT_TRUE(runUntilFinal(made, 1));
        EXPECT_EQ(row(made).getStatus(), kStatusFinished) << joined(row(made).logLines);
        const std::string slide = folder.path("slide.svs");
        if (cut) {
            EXPECT_TRUE(cutTileByATenth(slide, 10)) << "python3 with tifffile is needed";
        }
        return slide;
    }
};

class CancelClicks : public DamagedSlides {
protected:
    void SetUp() override {
        DamagedSlides::SetUp();
        // The window's SVS output with JPEG tiles, holding the worker where the test says.
        holdOutputs<vq_zoomoutput_svs>(1);
    }
    void TearDown() override {
        held_.reset();
        DamagedSlides::TearDown();
    }

    // From now on the window's outputs of the type hold the worker where the
    // test says, until the click on Cancel has reached it (or, with
    // `reached`, until that says so).
    template <class Output>
    void holdOutputs(int type, std::function<bool()> reached = {}) {
        held_.reset();
        if (!reached) reached = [this] { return window_->getWorker().isCancelled(); };
        held_ = std::make_shared<HeldOutputScope<Output>>(type, std::move(reached));
    }

    // Runs a job of the source into an output of the type (an SVS file with
    // JPEG tiles), its output holding the worker at `at` (in the driver's
    // run `inRun`, counted from 1; 0: any) until Cancel is clicked there.
    ConversionJob run(const std::string& source, HoldAt at, int type = 1, int inRun = 0) {
        hold.arm(at, inRun);
        const int id = drop(juce::StringArray(juce::String(source)), type);
        if (at != HoldAt::nowhere) {
            EXPECT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 240000))
                << "the job never reached the hold";
            if (at == HoldAt::afterClose) fileAtTheClick_ = vqtest::readFile(output_);
            clickCancel();
            EXPECT_TRUE(apptest::pumpUntil([] { return !hold.holding; }, 240000));
            EXPECT_TRUE(hold.letGoByTheCondition) << "the click on Cancel never reached the worker";
        }
        EXPECT_TRUE(runUntilFinal(id, 1));
        return row(id);
    }

    // The picture as a JPEG 2000 file of one tile, made by opj_compress: a
    // verify job reads it through its strips.
    std::string oneTileJp2() {
        std::string log;
        const std::string jp2 = source_.path("whole.jp2");
        EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + source_.ppm() + "' -o '" + jp2 +
                                         "' 2>&1",
                                     &log),
                  0)
            << log;
        return jp2;
    }

    // The line that refuses the damaged slide's cut tile (svsSlide).
    static constexpr const char* kRefused = "JPEG 2000 tile (0, 2) of level 0 refused: ";

    // A verify job of the damaged slide ended "Failed": its log gives the
    // refused tile, then "Processing failed!", and Show Failed Files lists
    // it as its entry after the `listedBefore` ones, the refused tile first
    // and the slide named last. The refused tile's place among the lines
    // the log shows.
    int expectFailedAndListed(const ConversionJob& job, const std::string& slide, int listedBefore) {
        EXPECT_EQ(job.getStatus(), kStatusFailed);
        EXPECT_EQ(content().getProgressText(), "Failed");
        const juce::StringArray lines = shownLines(job);
        const int refused = lineStartingWith(lines, kRefused);
        EXPECT_GE(refused, 0);
        EXPECT_GT(lines.indexOf("Processing failed!"), refused);

        const juce::String listed = shownFailedFiles();
        EXPECT_EQ(content().getFailedFileMessages().size(), listedBefore + 1) << listed;
        const juce::String entry = content().getFailedFileMessages()[listedBefore];
        EXPECT_TRUE(listed.endsWith(entry)) << listed;
        EXPECT_TRUE(entry.startsWith(kRefused)) << entry;
        EXPECT_TRUE(entry.endsWith("\n" + juce::String(slide) + " failed to process\n")) << entry;
        return refused;
    }

    std::shared_ptr<void> held_;
    SourceFolder source_{"e2e_cancel_clicks", 1200, 900};
    std::string output_ = source_.path("slide.svs");
    std::string fileAtTheClick_;
};

// A cancel clicked once the file is complete and closed does not count: the
// job ends Finished with its file in place, the same bytes as a job without
// a cancel, its output never aborted and its preview on show, and nothing in
// its log of a cancel or a removal. A cancel clicked while the tiles are
// made ends the job Cancelled and leaves nothing; the run aborts its output
// once, after the thread saving a tile has left it, not while it is inside.
// One clicked before the run began ends the job Cancelled too, and writes
// nothing at all.
TEST_F(CancelClicks, ACancelAfterTheFileIsClosedDoesNotCountOneBeforeDoes) {
    const std::string slide = source_.make("slide.ppm");

    const ConversionJob plain = run(slide, HoldAt::nowhere);
    ASSERT_EQ(plain.getStatus(), kStatusFinished) << joined(plain.logLines);
    const std::string expected = vqtest::readFile(output_);
    ASSERT_GT(expected.size(), 4096u);
    ASSERT_TRUE(fs::remove(output_));

    const ConversionJob late = run(slide, HoldAt::afterClose);
    const juce::String lateLog = joined(late.logLines);
    EXPECT_TRUE(fileAtTheClick_ == expected) << "the file was not complete when Cancel was clicked";
    EXPECT_EQ(late.getStatus(), kStatusFinished) << lateLog;
    EXPECT_TRUE(vqtest::readFile(output_) == expected) << "the file of the job cancelled late differs";
    EXPECT_FALSE(lateLog.contains("Processing cancelled")) << lateLog;
    EXPECT_FALSE(lateLog.contains("Removed the incomplete output")) << lateLog;
    EXPECT_TRUE(lateLog.contains("File processed in")) << lateLog;
    EXPECT_EQ(content().getProgressText(), "Finished");
    EXPECT_EQ(hold.aborts, 0);
    EXPECT_TRUE(preview().waitForPreview(std::chrono::seconds(60)));
    EXPECT_TRUE(preview().hasPreviewImage());
    ASSERT_TRUE(fs::remove(output_));

    const ConversionJob early = run(slide, HoldAt::firstTile);
    const juce::String earlyLog = joined(early.logLines);
    EXPECT_EQ(early.getStatus(), kStatusCancelled) << earlyLog;
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_TRUE(earlyLog.contains("Processing cancelled")) << earlyLog;
    EXPECT_TRUE(earlyLog.contains("Removed the incomplete output " + juce::String(output_))) << earlyLog;
    EXPECT_TRUE(content().getFailedFileMessages().isEmpty());
    EXPECT_EQ(hold.aborts, 1);
    EXPECT_EQ(hold.abortsWhileHolding, 0);

    const ConversionJob before = run(slide, HoldAt::runBegin);
    const juce::String beforeLog = joined(before.logLines);
    EXPECT_EQ(before.getStatus(), kStatusCancelled) << beforeLog;
    EXPECT_FALSE(fs::exists(output_));
    EXPECT_TRUE(beforeLog.contains("Processing cancelled")) << beforeLog;
    EXPECT_FALSE(beforeLog.contains("processed in")) << beforeLog;
    EXPECT_FALSE(beforeLog.contains("Removed the incomplete output")) << beforeLog;
    EXPECT_TRUE(content().getFailedFileMessages().isEmpty());
}

// A verify job fails on a level of its slide that does not verify, and a
// Cancel clicked in a later level does not undo that: the job ends Failed
// and File > Show Failed Files lists it with the refused tile, whether the
// driver takes the cancel while the next level's tiles are made (that level
// says it was cancelled) or no longer takes it as a later level, or the
// last, is finished (that level's run completes, and none runs after it).
// The slide is the converter's own SVS file of JPEG 2000 tiles, in four
// levels, whose middle full-resolution tile is cut by a tenth; each decoder
// kind, the converter's own on one thread and OpenJPEG's on three.
TEST_F(CancelClicks, AVerifyJobWhoseLevelFailedEndsFailedWhateverCancelCameAfter) {
    const std::string slide = svsSlide(source_);
    ASSERT_FALSE(HasFailure());
    holdOutputs<vq_verify_output>(kVerifyOutput);

    struct Case {
        const char* what;
        HoldAt at;
        int run;                 // the driver's run, one per level from level 0
        bool taken;              // the driver takes the cancel
        const char* unverified;  // the log's line on the levels left, if any
    };
    const Case cases[] = {
        {"while level 1's tiles are made", HoldAt::firstTile, 2, true, "Layers 1 to 3 were not verified"},
        {"as level 2 is finished", HoldAt::beforeFinish, 3, false, "Layer 3 was not verified"},
        {"as the last level is finished", HoldAt::beforeFinish, 4, false, nullptr},
    };
    // The engine's decoder kind for the job's JPEG 2000 tiles; its own after.
    struct DecoderKind {
        explicit DecoderKind(int kind) {
            getGlobal(global.put());
            global->setJ2KDecoder(kind);
        }
        ~DecoderKind() { global->setJ2KDecoder(0); }
        vq_ptr<vq_global_base> global;
    };
    for (const auto& [kind, processors] : {std::pair{0, 1}, std::pair{2, 3}}) {
        const Processors threads(processors);
        const DecoderKind decoder(kind);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", decoder kind " + std::to_string(kind) + ", " +
                         std::to_string(processors) + " processors");
            const int listedBefore = content().getFailedFileMessages().size();
            const ConversionJob job = run(slide, c.at, kVerifyOutput, c.run);
            const juce::String log = joined(job.logLines);
            SCOPED_TRACE(log);
            // Level 0's refused tile and failure, then the later levels'
            // runs as far as the cancel let them go; listed by Show Failed
            // Files with the verdict, the slide named last.
            const int refused = expectFailedAndListed(job, slide, listedBefore);
            const juce::StringArray lines = shownLines(job);
            EXPECT_EQ(lines.contains("Processing cancelled"), c.taken);
            const int lastLevel = c.run - 1;
            EXPECT_EQ(log.contains("Layer " + juce::String(lastLevel) + ": "), !c.taken);
            EXPECT_FALSE(log.contains("Layer " + juce::String(lastLevel + 1) + ": "));
            // The levels the cancel kept from being verified are named, after
            // the last level's run.
            if (c.unverified != nullptr) {
                EXPECT_GT(lines.indexOf(c.unverified), refused);
            } else {
                EXPECT_FALSE(log.contains("not verified"));
            }
        }
    }
}

// A cancel that comes after a damaged verify level's last tile, as its run
// is about to decide whether it finishes its check, does not undo the read
// that failed on damage in it: the job ends "Failed", listed by Show Failed
// Files with the refused tile first, and the log names the levels after it
// as not verified, never the level itself. The run is held there until the
// driver has the click's cancel. At three and eight processors, where loader
// threads read the tiles and the level's run goes past the refused tile to
// its check (on one thread the refusal stops the run before that moment).
TEST_F(CancelClicks, ACancelAsADamagedVerifyLevelIsFinishedLeavesItFailed) {
    const std::string slide = svsSlide(source_);
    ASSERT_FALSE(HasFailure());
    holdOutputs<vq_verify_output>(kVerifyOutput, [] { return cancelRequested.load(); });
    for (const int processors : {3, 8}) {
        const Processors threads(processors);
        SCOPED_TRACE(std::to_string(processors) + " processors");
        const int listedBefore = content().getFailedFileMessages().size();
        const ConversionJob job = run(slide, HoldAt::finishing, kVerifyOutput, 1);
        const juce::String log = joined(job.logLines);
        SCOPED_TRACE(log);
        const int refused = expectFailedAndListed(job, slide, listedBefore);
        const juce::StringArray lines = shownLines(job);
        EXPECT_GT(lines.indexOf("Layers 1 to 3 were not verified"), refused);
        EXPECT_EQ(lineStartingWith(lines, "Layers 0 "), -1);
        EXPECT_EQ(lineStartingWith(lines, "Layer 0 "), -1);
        EXPECT_FALSE(log.contains("Processing cancelled"));
        EXPECT_FALSE(log.contains("processed in"));
    }
}

// A verify job of a sound slide that a cancel stops ends "Cancelled", not
// listed, and its log names the levels left unverified after the last
// level's run: the levels from the one whose tiles were being made when the
// driver took the cancel, or those after a level whose finish the cancel
// came too late to stop. A cancel as the last level is finished comes too
// late for anything: the job ends "Finished" with every level verified. At
// one thread and at three.
TEST_F(CancelClicks, AVerifyJobStoppedBetweenLevelsSaysWhichLevelsWereNotVerified) {
    const std::string slide = svsSlide(source_, false);
    ASSERT_FALSE(HasFailure());
    holdOutputs<vq_verify_output>(kVerifyOutput);
    const struct {
        const char* what;
        HoldAt at;
        int run;  // the driver's run, one per level from level 0
        int status;
        const char* unverified;  // the log's line on the levels left, if any
    } cases[] = {
        {"while level 1's tiles are made", HoldAt::firstTile, 2, kStatusCancelled, "Layers 1 to 3 were not verified"},
        {"as level 1 is finished", HoldAt::beforeFinish, 2, kStatusCancelled, "Layers 2 to 3 were not verified"},
        {"as level 2 is finished", HoldAt::beforeFinish, 3, kStatusCancelled, "Layer 3 was not verified"},
        {"as the last level is finished", HoldAt::beforeFinish, 4, kStatusFinished, nullptr},
    };
    for (const int processors : {1, 3}) {
        const Processors threads(processors);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(processors) + " processors");
            const ConversionJob job = run(slide, c.at, kVerifyOutput, c.run);
            const juce::String log = joined(job.logLines);
            SCOPED_TRACE(log);
            EXPECT_EQ(job.getStatus(), c.status);
            EXPECT_EQ(content().getProgressText(), FileListingComponent::statusText(c.status));
            const juce::StringArray lines = shownLines(job);
            // A cancelled job says so once, whether a level's run took the
            // cancel or it came between the runs.
            EXPECT_EQ(countOf(lines, "Processing cancelled"), c.status == kStatusCancelled ? 1 : 0);
            // The last level that ran is the last said to be processed.
            const int lastProcessed = c.at == HoldAt::firstTile ? c.run - 2 : c.run - 1;
            for (int level = 1; level < 4; ++level)
                EXPECT_EQ(log.contains("Layer " + juce::String(level) + ": "), level <= lastProcessed) << level;
            if (c.unverified != nullptr) {
                EXPECT_EQ(lines.indexOf(c.unverified), lines.size() - 1);
            } else {
                EXPECT_FALSE(log.contains("not verified"));
            }
            EXPECT_TRUE(content().getFailedFileMessages().isEmpty());
        }
    }
}

// The window's verify output, except that in the driver's run `lossyRun`
// (counted from 1 since the hold was armed) one tile of the run's base level
// goes by unchecked and uncounted, as a tile of a level that never reached
// the output would.
std::atomic<int> lossyRun{0};
struct LossyVerifyOutput : Held<vq_verify_output> {
    void setBaseLayer(vq_zoom_layer* layer) override {
        baseLevel = layer != nullptr ? layer->getLevel() : -1;
        Held<vq_verify_output>::setBaseLayer(layer);
    }
    bool saveTile(vq_zoom_tile_base* tile) override {
        if (hold.runsBegun == lossyRun && tile != nullptr && tile->getLevel() == baseLevel && !dropped.exchange(true))
            return true;
        return Held<vq_verify_output>::saveTile(tile);
    }
    static vq_zoomoutput_base* make(vq_zoomoutput_base** out) {
        auto* output = new LossyVerifyOutput;
        output->addRef();
        *out = output;
        return output;
    }
    std::atomic<int> baseLevel{-1};
    std::atomic<bool> dropped{false};
};

// Each level of a verify job is checked by an output of its own, the level
// after a failed one as well (whose run aborted its output): that level's
// tiles are counted against its own grid and it passes ("Layer 1: 6 tiles
// processed", the 3 x 2 tiles of 600 x 450), and when one of its tiles never
// reaches the output its check says "Fewer tiles than expected" and the level
// is not said to be processed. The slide's level 0 fails on its cut tile; at
// one thread and at three.
TEST_F(CancelClicks, EachVerifyLevelIsCheckedByAnOutputOfItsOwn) {
    const std::string slide = svsSlide(source_);
    ASSERT_FALSE(HasFailure());
    holdOutputs<vq_verify_output>(kVerifyOutput);
    setOutputFactory(kVerifyOutput, &LossyVerifyOutput::make);
    const juce::String fewer = "Fewer tiles than expected";
    for (const int processors : {1, 3}) {
        const Processors threads(processors);
        SCOPED_TRACE(std::to_string(processors) + " processors");
        // "Fewer tiles" verdicts before level 2's run: level 0's own, where
        // its run ends in one, as the sound run counts them.
        int before = -1;
        for (const int lossy : {0, 2}) {
            lossyRun = lossy;
            const ConversionJob job = run(slide, HoldAt::nowhere, kVerifyOutput);
            const juce::String log = joined(job.logLines);
            SCOPED_TRACE(log);
            EXPECT_EQ(job.getStatus(), kStatusFailed);
            const juce::StringArray lines = shownLines(job);
            // Levels 2 and 3 verify (2 x 1 tiles of 300 x 225, then one tile).
            EXPECT_TRUE(log.contains("\nLayer 2: 2 tiles processed in "));
            EXPECT_TRUE(log.contains("\nLayer 3: 1 tile processed in "));
            int found = 0;
            for (int i = 0; i < lines.size() && !lines[i].startsWith("Layer 2: "); ++i)
                found += lines[i].contains(fewer) ? 1 : 0;
            if (lossy == 0) {
                EXPECT_TRUE(log.contains("\nLayer 1: 6 tiles processed in "));
                before = found;
            } else {
                EXPECT_FALSE(log.contains("Layer 1: "));
                EXPECT_EQ(found, before + 1);
            }
        }
    }
    lossyRun = 0;
}

// A verify job read through its strips (a JPEG 2000 file of one tile) that a
// cancel stops while its tiles are made ends "Cancelled", its log saying so,
// not listed; the same job without a cancel verifies. At one thread and at
// three.
TEST_F(CancelClicks, AVerifyJobOverStripsThatACancelStopsEndsCancelled) {
    const std::string jp2 = oneTileJp2();
    ASSERT_FALSE(HasFailure());
    holdOutputs<vq_verify_output>(kVerifyOutput);
    for (const int processors : {1, 3}) {
        const Processors threads(processors);
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::to_string(processors) + " processors" + (cancel ? ", cancelled" : ""));
            const ConversionJob job = run(jp2, cancel ? HoldAt::firstTile : HoldAt::nowhere, kVerifyOutput);
            const juce::String text = joined(job.logLines);
            SCOPED_TRACE(text);
            EXPECT_EQ(job.getStatus(), cancel ? kStatusCancelled : kStatusFinished);
            EXPECT_EQ(content().getProgressText(), cancel ? "Cancelled" : "Finished");
            EXPECT_EQ(text.contains("Processing cancelled"), cancel);
            EXPECT_EQ(text.contains("File processed in"), !cancel);
            EXPECT_TRUE(content().getFailedFileMessages().isEmpty());
        }
    }
}

// The window, its Cancel button clicked while the reading thread of a job
// is held at a reader's line.
class RefusalCancels : public DamagedSlides {
protected:
    // Runs a job of the source into an output of the type, the thread
    // reading the source held as a reader says the line that begins with
    // `line` until `reached` says that Cancel, clicked there, has reached the
    // run. The job's id once it has ended; 0 when no reader said the line or
    // the job did not end.
    int runCancelledAtLine(const std::string& source, int type, const std::string& line,
                           std::function<bool()> reached) {
        const ReaderLineHoldScope held(line, std::move(reached));
        const int id = drop(juce::StringArray(juce::String(source)), type);
        if (!apptest::pumpUntil([] { return hold.holding.load(); }, 240000)) {
            ADD_FAILURE() << "no reader said " << line;
            return 0;
        }
        clickCancel();
        EXPECT_TRUE(apptest::pumpUntil([] { return !hold.holding; }, 240000));
        EXPECT_TRUE(hold.letGoByTheCondition) << "the click on Cancel never reached the run";
        return runUntilFinal(id, 1) ? id : 0;
    }

    SourceFolder source_{"e2e_refusal_cancels", 1200, 900};
};

// A read that failed on damage is the job's failure whatever cancel is
// pending: Cancel clicked exactly as a reader refuses a damaged tile or strip
// (the reading thread held at the refusal's line, in the job's log by then,
// until the click has reached the worker) ends the job Failed, listed by
// Show Failed Files with the refusal first and the source named last, its
// log never saying "Processing cancelled". At one thread (the worker reads)
// and at three and eight (loader threads, or the strip reader, read): a
// verify job and a tile folder job of the converter's SVS file of JPEG 2000
// tiles whose middle full-resolution tile is cut by a tenth, and a tile
// folder job of a JPEG file cut in half, read as strips.
TEST_F(RefusalCancels, ACancelAtADamagedReadsRefusalEndsTheJobFailed) {
    const std::string slide = svsSlide(source_);
    ASSERT_FALSE(HasFailure());
    const std::string cut = source_.path("cut.jpg");
    const std::string whole = vqtest::readFile(source_.path("slide.jpg"));
    ASSERT_TRUE(vqtest::writeFile(cut, whole.substr(0, whole.size() / 2)));

    struct Case {
        const char* what;
        std::string source;
        int type;
        const char* refusal;  // the start of the reader's line
    };
    const Case cases[] = {
        {"verify, slide", slide, kVerifyOutput, "JPEG 2000 tile (0, 2) of level 0 refused: "},
        {"tile folder, slide", slide, 0, "JPEG 2000 tile (0, 2) of level 0 refused: "},
        {"tile folder, cut JPEG", cut, 0, "Premature end of JPEG file; rows from "},
    };
    for (const int processors : {1, 3, 8}) {
        const Processors threads(processors);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(processors) + " processors");
            const int listedBefore = content().getFailedFileMessages().size();
            const int id = runCancelledAtLine(c.source, c.type, c.refusal,
                                              [this] { return window_->getWorker().isCancelled(); });
            ASSERT_NE(id, 0);

            const ConversionJob& job = row(id);
            const juce::String log = joined(job.logLines);
            SCOPED_TRACE(log);
            EXPECT_EQ(job.getStatus(), kStatusFailed);
            EXPECT_EQ(content().getProgressText(), "Failed");
            expectEachMessageOnceOnItsOwnLine(job);
            const juce::StringArray lines = shownLines(job);
            const int refused = lineStartingWith(lines, c.refusal);
            EXPECT_GE(refused, 0);
            EXPECT_GT(lines.indexOf("Processing failed!"), refused);
            EXPECT_FALSE(log.contains("Processing cancelled"));
            EXPECT_FALSE(log.contains("processed in"));

            // Show Failed Files lists it, the refusal first, the source last.
            const juce::String listed = shownFailedFiles();
            ASSERT_EQ(content().getFailedFileMessages().size(), listedBefore + 1) << listed;
            const juce::String entry = content().getFailedFileMessages()[listedBefore];
            EXPECT_TRUE(listed.endsWith(entry)) << listed;
            EXPECT_TRUE(entry.startsWith(c.refusal)) << entry;
            EXPECT_TRUE(entry.endsWith("\n" + juce::String(c.source) + " failed to process\n")) << entry;
            // Nothing of the job's output is left.
            EXPECT_FALSE(fs::exists(fs::path(c.source).replace_extension("")));
        }
    }
}

// A grey JPEG 2000 file of one tile, 600 x 400 samples declared 12 bits
// deep, written by opj_compress, whose columns 8 to 15 hold samples deeper
// than that, as an encoder given 16-bit samples writes them: decoding their
// code-blocks, which every row of the picture needs from its first on, says
// so in one warning line, while the rows of the first strip are made.
std::string deepSampledJp2(const SourceFolder& folder) {
    std::string raw;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x) {
            const unsigned v = x >= 8 && x < 16 ? 30000u + unsigned(y * 97 % 500) : unsigned((x * 6 + y * 3) % 4096);
            raw += char(v >> 8);
            raw += char(v & 0xFF);
        }
    const std::string samples = folder.path("deep.raw"), jp2 = folder.path("deep.jp2");
    EXPECT_TRUE(vqtest::writeFile(samples, raw));
    std::string log;
    EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("opj_compress") + " -i '" + samples + "' -o '" + jp2 +
                                     "' -F 600,400,1,12,u -n 3 2>&1",
                                 &log),
              0)
        << log;
    return jp2;
}

// A read that the cancel itself stopped is the cancel's: Cancel clicked
// while a thread decodes the rows of a JPEG 2000 file of one tile (held at
// the decoding's warning line until the click has reached the worker) makes
// the decoding give up at its next row, and the job ends "Cancelled", not
// listed, its log saying so once, its tile folder removed. At one thread
// (the worker reads the strips) and at three and eight (the strip reader
// does).
TEST_F(RefusalCancels, ACancelInsideAJpeg2000DecodingEndsTheJobCancelled) {
    const std::string jp2 = deepSampledJp2(source_);
    ASSERT_FALSE(HasFailure());
    const std::string warning = "JPEG 2000 file warning: Number of passes mismatch";
    for (const int processors : {1, 3, 8}) {
        const Processors threads(processors);
        SCOPED_TRACE(std::to_string(processors) + " processors");
        const int id = runCancelledAtLine(jp2, 0, warning, [] { return cancelRequested.load(); });
        ASSERT_NE(id, 0);

        const ConversionJob& job = row(id);
        const juce::String log = joined(job.logLines);
        SCOPED_TRACE(log);
        EXPECT_EQ(job.getStatus(), kStatusCancelled);
        EXPECT_EQ(content().getProgressText(), "Cancelled");
        const juce::StringArray lines = shownLines(job);
        EXPECT_GE(lineStartingWith(lines, warning), 0);
        EXPECT_EQ(countOf(lines, "Processing cancelled"), 1);
        EXPECT_FALSE(log.contains("Failed to load")) << log;
        EXPECT_FALSE(log.contains("Processing failed!"));
        EXPECT_TRUE(content().getFailedFileMessages().isEmpty());
        EXPECT_FALSE(fs::exists(source_.path("deep")));
    }
}

// A cancel that reaches the worker before its run begins (clicked as the job
// starts) ends the job "Cancelled" at once, as the window shows it, with
// nothing written and nothing listed: a tile folder from a JPEG file (read
// as strips), an SVS file from a slide (read by its tiles), and verify jobs
// of a slide and of a one-tile JPEG 2000 file.
TEST_F(CancelClicks, ACancelBeforeTheRunBeginsEndsTheJobCancelled) {
    const std::string slide = svsSlide(source_, false);
    ASSERT_FALSE(HasFailure());
    const std::string jpeg = source_.make("picture.jpg");
    const std::string jp2 = oneTileJp2();
    ASSERT_FALSE(HasFailure());
    const struct {
        std::string source;
        int type;
        std::string output;  // what a job that ran would write
    } cases[] = {
        {jpeg, 0, source_.path("picture")},
        {slide, 1, source_.path("slidecopy.svs")},
        {slide, kVerifyOutput, ""},
        {jp2, kVerifyOutput, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " into type " + std::to_string(c.type));
        const std::set<std::string> before = entries(source_.dir());
        vq_ptr<vq_global_base> settings;
        getGlobal(settings.put());
        ConversionJob job = JobRunner::jobFor(juce::String(c.source), c.type, *settings);
        content().addJob(job);
        juce::StringArray causes;
        // As the dispatcher starts a job, with the cancel in before the run.
        ASSERT_TRUE(window_->getJobRunner().start(preview(), job, causes));
        window_->getWorker().cancel();
        window_->getWorker().startThread();
        window_->startTimer(100);
        ASSERT_TRUE(runUntilFinal(job.jobId, 1));
        const ConversionJob& ended = row(job.jobId);
        EXPECT_EQ(ended.getStatus(), kStatusCancelled) << joined(ended.logLines);
        EXPECT_EQ(countOf(shownLines(ended), "Processing cancelled"), 1) << joined(ended.logLines);
        EXPECT_EQ(content().getProgressText(), "Cancelled");
        EXPECT_TRUE(content().getFailedFileMessages().isEmpty());
        if (!c.output.empty()) {
            EXPECT_FALSE(fs::exists(c.output));
        }
        EXPECT_EQ(entries(source_.dir()), before);
    }
}

} // namespace
