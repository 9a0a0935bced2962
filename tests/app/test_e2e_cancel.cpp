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

#include <chrono>
#include <memory>
#include <string>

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

// The window, with a slide whose tile is damaged.
class DamagedSlides : public EndToEnd {
protected:
    // The converter's own SVS file of JPEG 2000 tiles of the folder's
    // picture (1200 x 900: four levels, 5 x 4 tiles of 256 at full
    // resolution), its middle full-resolution tile, the eleventh (0, 2), cut
    // by a tenth.
    std::string slideWithACutTile(const SourceFolder& folder) {
        const int made = drop(juce::StringArray(juce::String(folder.make("slide.jpg"))), 2);
        EXPECT_TRUE(runUntilFinal(made, 1));
        EXPECT_EQ(row(made).getStatus(), kStatusFinished) << joined(row(made).logLines);
        const std::string slide = folder.path("slide.svs");
        EXPECT_TRUE(cutTileByATenth(slide, 10)) << "python3 with tifffile is needed";
        return slide;
    }
};

class CancelClicks : public DamagedSlides {
protected:
    void SetUp() override {
        ASSERT_TRUE(clicks_.available()) << "the display has no XTest extension";
        DamagedSlides::SetUp();
        // The window's SVS output with JPEG tiles, holding the worker where the test says.
        holdOutputs<vq_zoomoutput_svs>(1);
    }
    void TearDown() override {
        held_.reset();
        DamagedSlides::TearDown();
    }

    // From now on the window's outputs of the type hold the worker where the
    // test says, until the click on Cancel has reached it.
    template <class Output>
    void holdOutputs(int type) {
        held_.reset();
        held_ = std::make_shared<HeldOutputScope<Output>>(type, [this] { return window_->getWorker().isCancelled(); });
    }

    // Clicks the window's Cancel button where it shows on the screen.
    void clickCancel() {
        juce::Button& cancel = content().getCancelButton();
        ASSERT_TRUE(apptest::pumpUntil([&] { return cancel.isShowing() && cancel.isEnabled(); }, 120000))
            << "Cancel never became enabled";
        const juce::Point<int> centre = cancel.getScreenBounds().getCentre();
        ASSERT_TRUE(juce::Desktop::getInstance().getDisplays().getTotalBounds(true).contains(centre));
        clicks_.click(centre);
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

    std::shared_ptr<void> held_;
    apptest::XTestInput clicks_;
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
    const std::string slide = slideWithACutTile(source_);
    ASSERT_FALSE(HasFailure());
    holdOutputs<vq_verify_output>(kVerifyOutput);
    const juce::String kRefused = "JPEG 2000 tile (0, 2) of level 0 refused: ";

    struct Case {
        const char* what;
        HoldAt at;
        int run;     // the driver's run, one per level from level 0
        bool taken;  // the driver takes the cancel
    };
    const Case cases[] = {
        {"while level 1's tiles are made", HoldAt::firstTile, 2, true},
        {"as level 2 is finished", HoldAt::beforeFinish, 3, false},
        {"as the last level is finished", HoldAt::beforeFinish, 4, false},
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
            EXPECT_EQ(job.getStatus(), kStatusFailed);
            EXPECT_EQ(content().getProgressText(), "Failed");
            // Level 0's refused tile and failure, then the later levels'
            // runs as far as the cancel let them go.
            const juce::StringArray lines = shownLines(job);
            const int refused = lineStartingWith(lines, kRefused);
            EXPECT_GE(refused, 0);
            EXPECT_GT(lines.indexOf("Processing failed!"), refused);
            EXPECT_EQ(lines.contains("Processing cancelled"), c.taken);
            const int lastLevel = c.run - 1;
            EXPECT_EQ(log.contains("Layer " + juce::String(lastLevel) + ": "), !c.taken);
            EXPECT_FALSE(log.contains("Layer " + juce::String(lastLevel + 1) + ": "));

            // Show Failed Files lists it, with the verdict, the slide named last.
            const juce::String listed = shownFailedFiles();
            EXPECT_EQ(content().getFailedFileMessages().size(), listedBefore + 1) << listed;
            const juce::String entry = content().getFailedFileMessages()[listedBefore];
            EXPECT_TRUE(listed.endsWith(entry)) << listed;
            EXPECT_TRUE(entry.startsWith(kRefused)) << entry;
            EXPECT_TRUE(entry.endsWith("\n" + juce::String(slide) + " failed to process\n")) << entry;
        }
    }
}

// The window, its Cancel button clicked while the reading thread of a job
// is held at a reader's line.
class RefusalCancels : public DamagedSlides {
protected:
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
    const std::string slide = slideWithACutTile(source_);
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
            const ReaderLineHoldScope held(c.refusal, [this] { return window_->getWorker().isCancelled(); });
            const int listedBefore = content().getFailedFileMessages().size();
            const int id = drop(juce::StringArray(juce::String(c.source)), c.type);
            ASSERT_TRUE(apptest::pumpUntil([] { return hold.holding.load(); }, 240000)) << "no refusal held the job";
            // Clicked as the button's listener is told of a click.
            content().getCancelButton().triggerClick();
            ASSERT_TRUE(apptest::pumpUntil([] { return !hold.holding; }, 240000));
            EXPECT_TRUE(hold.letGoByTheCondition) << "the click on Cancel never reached the worker";
            ASSERT_TRUE(runUntilFinal(id, 1));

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

} // namespace
