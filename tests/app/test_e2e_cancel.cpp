// Cancel clicked on the window through the display, as a user clicks it, at
// the moments that decide what a cancel means: after the window looked for
// a cancel but before the driver's run began, while the job's tiles are
// still being made, and once its file is written and closed but the job has
// not yet ended. The job's output (or the driver, as its run begins) holds
// the worker at that moment until the click has reached the worker, so the
// click lands there on any machine.
#include "tests/app/e2e_fixture.h"
#include "tests/app/e2e_hold.h"

#include <chrono>
#include <memory>

#include "outputs/svs_output.h"

namespace {

using namespace e2e;

class CancelClicks : public EndToEnd {
protected:
    void SetUp() override {
        ASSERT_TRUE(clicks_.available()) << "the display has no XTest extension";
        EndToEnd::SetUp();
        // The window's SVS output with JPEG tiles, holding the worker where the test says.
        held_ = std::make_unique<HeldOutputScope<vq_zoomoutput_svs>>(
            1, [this] { return window_->getWorker().isCancelled(); });
    }
    void TearDown() override {
        held_.reset();
        EndToEnd::TearDown();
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

    // Runs a job of the source into an SVS file with JPEG tiles, its output
    // holding the worker at `at` until Cancel is clicked there.
    ConversionJob run(const std::string& source, HoldAt at) {
        hold.arm(at);
        const int id = drop(juce::StringArray(juce::String(source)), 1);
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

    std::unique_ptr<HeldOutputScope<vq_zoomoutput_svs>> held_;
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

} // namespace
