#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/AboutDialog.h"
#include "app/BadFilesDialog.h"
#include "app/JPEGCustomisationDialog.h"
#include "app/TilingOptionsDialog.h"
#include "engine/base/vq_global.h"
#include "tests/app/app_test_support.h"

namespace {

vq_ptr<vq_global_base> settings() {
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    return global;
}

struct JpegValues {
    int quality, maxQuality, subsampling, colourSpace;
    bool keepSource, fullChroma;
};

void store(const JpegValues& v) {
    auto g = settings();
    g->setQuality(v.quality);
    g->setMaxQuality(v.maxQuality);
    g->setSubsampling(v.subsampling);
    g->setOutputColourSpace(v.colourSpace);
    g->setSourceSubsampling(v.keepSource);
    g->setJ2KFullChroma(v.fullChroma);
}

void expectStored(const JpegValues& v) {
    auto g = settings();
    EXPECT_EQ(g->getQuality(), v.quality);
    EXPECT_EQ(g->getMaxQuality(), v.maxQuality);
    EXPECT_EQ(g->getSubsampling(), v.subsampling);
    EXPECT_EQ(g->getOutputColourSpace(), v.colourSpace);
    EXPECT_EQ(g->getSourceSubsampling(), v.keepSource);
    EXPECT_EQ(g->getJ2KFullChroma(), v.fullChroma);
}

// Changes every control of an open JPEG dialog away from `v`.
void changeEverything(JpegOptionsDlg& dlg) {
    dlg.getQualitySlider().setMinValue(30, juce::sendNotificationSync, false);
    dlg.getQualitySlider().setMaxValue(95, juce::sendNotificationSync, false);
    dlg.getSubsamplingBox().setSelectedId(1);
    dlg.getKeepSourceToggle().setToggleState(false, juce::sendNotificationSync);
    dlg.getFullChromaToggle().setToggleState(true, juce::sendNotificationSync);
    dlg.getRgbToggle().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([&] { return dlg.getRgbToggle().getToggleState(); }));
}

// Pixels of the area darker than the given brightness.
int inkIn(const juce::Image& image, juce::Rectangle<int> area, float brightness) {
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() < brightness) ++ink;
    return ink;
}

// A control and the bounds it should have.
struct Placed {
    juce::Component* control;
    juce::Rectangle<int> bounds;
};

// Each control has its bounds, none overlaps one before it, and each is
// drawn there in the content, not only placed.
void expectPlaced(juce::Component& content, const std::vector<Placed>& expected) {
    const auto drawn = apptest::snapshotOnWhite(content);
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto bounds = expected[i].control->getBounds();
        EXPECT_EQ(bounds, expected[i].bounds) << i;
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(bounds.intersects(expected[j].control->getBounds())) << i << " overlaps " << j;
        EXPECT_GT(inkIn(drawn, expected[i].bounds, 0.9f), 50) << i << " is not drawn";
    }
}

void launch(ModalDialogWindow& dialog) {
    dialog.setVisible(true);
    dialog.enterModalState(true, nullptr, false);
}

} // namespace

TEST(JpegOptionsDialog, ReadsTheSettingsWhenItOpens) {
    store({80, 80, 2, 3, true, false});
    JPEGCustomisationDialog dialog;
    auto& dlg = dialog.getContent();
    EXPECT_EQ(dialog.getName(), "Set JPEG/JPEG 2000 Options");
    EXPECT_EQ(dlg.getQualitySlider().getMinValue(), 80.0);
    EXPECT_EQ(dlg.getQualitySlider().getMaxValue(), 80.0);
    EXPECT_EQ(dlg.getSubsamplingBox().getSelectedId(), 2);
    EXPECT_EQ(dlg.getSubsamplingBox().getText(), "4:2:2 subsampling (2:1 horizontal)");
    EXPECT_TRUE(dlg.getKeepSourceToggle().getToggleState());
    EXPECT_TRUE(dlg.getYCbCrToggle().getToggleState());
    EXPECT_FALSE(dlg.getRgbToggle().getToggleState());
    EXPECT_TRUE(dlg.getSubsamplingBox().isEnabled());

    // The value labels follow the slider once its change message arrives.
    EXPECT_TRUE(apptest::pumpUntil([&] { return dlg.getLowerValueLabel().getText() == "80"; }));
    EXPECT_EQ(dlg.getUpperValueLabel().getText(), "80");
    dlg.getQualitySlider().setMaxValue(90, juce::sendNotificationSync, false);
    EXPECT_EQ(dlg.getUpperValueLabel().getText(), "90");

    // OK at the bottom at x 16, Cancel at the bottom at x 96, both 60 wide,
    // once the window has its size (a loaded display may lay the content
    // out at a passing size first).
    EXPECT_TRUE(apptest::pumpUntil([&] { return dlg.getOkButton().getY() > dlg.getRgbToggle().getBottom(); }));
    const auto ok = dlg.getOkButton().getBounds();
    const auto cancel = dlg.getCancelButton().getBounds();
    EXPECT_EQ(ok.getX(), 16);
    EXPECT_EQ(cancel.getX(), 96);
    EXPECT_EQ(ok.getWidth(), 60);
    EXPECT_EQ(ok.getY(), cancel.getY());
    EXPECT_GT(ok.getY(), dlg.getRgbToggle().getBottom());
    // Both buttons are drawn in the dialog, where a click can reach them.
    const auto drawn = apptest::snapshotOnWhite(dlg);
    for (const auto& button : {ok, cancel}) EXPECT_GT(inkIn(drawn, button, 0.9f), 100) << button.getX();
    // The slider sits 30 pixels right of the column with its value labels beside it.
    EXPECT_EQ(dlg.getQualitySlider().getX(), 46);
    EXPECT_EQ(dlg.getLowerValueLabel().getX(), 20);
    EXPECT_EQ(dlg.getUpperValueLabel().getX(), dlg.getQualitySlider().getRight());
}

// Down the left column, 8 pixels apart: the quality caption and slider (30
// pixels in), a 5-pixel spacer, the subsampling caption, box and the two
// toggles below it, another 5-pixel spacer, the colour space caption and its
// two toggles; OK and Cancel at the bottom. Captions are one line high.
TEST(JpegOptionsDialog, ControlsStandEightPixelsApartDownTheLeftColumn) {
    JPEGCustomisationDialog dialog;
    auto& dlg = dialog.getContent();
    // The caption above the slider is one line of the dialog's font.
    const int h = dlg.getQualitySlider().getY() - 16;
    ASSERT_GT(h, 8);
    const int bottom = dialog.getHeight() - 8 - dialog.getTitleBarHeight() - 8;
    const std::vector<Placed> expected = {
        {&dlg.getQualitySlider(), {46, h + 16, 240, 20}},
        {&dlg.getSubsamplingBox(), {16, 2 * h + 65, 300, 24}},
        {&dlg.getKeepSourceToggle(), {16, 2 * h + 97, 300, 24}},
        {&dlg.getFullChromaToggle(), {16, 2 * h + 129, 300, 24}},
        {&dlg.getYCbCrToggle(), {16, 3 * h + 182, 300, 24}},
        {&dlg.getRgbToggle(), {16, 3 * h + 214, 300, 24}},
        {&dlg.getOkButton(), {16, bottom - 24, 60, 24}},
        {&dlg.getCancelButton(), {96, bottom - 24, 60, 24}},
    };
    expectPlaced(dlg, expected);
}

TEST(JpegOptionsDialog, CancelAndCloseWriteNothing) {
    const JpegValues before{60, 85, 4, 3, true, false};
    for (const bool useCloseButton : {false, true}) {
        store(before);
        JPEGCustomisationDialog dialog;
        launch(dialog);
        changeEverything(dialog.getContent());
        if (useCloseButton)
            dialog.closeButtonPressed();
        else
            dialog.getContent().getCancelButton().triggerClick();
        EXPECT_TRUE(apptest::pumpUntil([&] { return !dialog.isCurrentlyModal(); }));
        expectStored(before);
    }
}

TEST(JpegOptionsDialog, OkWritesEveryChoiceAlsoFromDisabledControls) {
    store({80, 80, 2, 3, true, false});
    JPEGCustomisationDialog dialog;
    launch(dialog);
    auto& dlg = dialog.getContent();
    changeEverything(dlg);
    // RGB output disables the subsampling choices, but OK still writes them.
    EXPECT_FALSE(dlg.getSubsamplingBox().isEnabled());
    EXPECT_FALSE(dlg.getKeepSourceToggle().isEnabled());
    dlg.getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([&] { return !dialog.isCurrentlyModal(); }));
    expectStored({30, 95, 1, 4, false, true});

    // Back to YCbCr enables them again.
    dlg.getYCbCrToggle().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([&] { return dlg.getSubsamplingBox().isEnabled(); }));
    EXPECT_TRUE(dlg.getKeepSourceToggle().isEnabled());
}

TEST(JpegOptionsDialog, UnofferedCodesAreLeftAsTheyAre) {
    store({70, 80, 3, 4, true, false});
    JPEGCustomisationDialog dialog;
    auto& dlg = dialog.getContent();
    EXPECT_EQ(dlg.getSubsamplingBox().getSelectedId(), 0);
    EXPECT_TRUE(dlg.getRgbToggle().getToggleState());
    EXPECT_FALSE(dlg.getSubsamplingBox().isEnabled());
    EXPECT_FALSE(dlg.getKeepSourceToggle().isEnabled());
    dlg.applySettings();
    expectStored({70, 80, 3, 4, true, false});
}

TEST(TilingOptionsDialog, SizeZeroTurnsUseSourceTileSizeOn) {
    auto g = settings();
    g->setPreferredTileSize(0);
    g->setInterpolation(3);
    TilingOptionsDialog dialog;
    EXPECT_EQ(dialog.getName(), "Set Tiling Options");
    auto& dlg = dialog.getContent();
    ASSERT_NE(dlg.getSizeToggle(0), nullptr);
    EXPECT_EQ(dlg.getSizeToggle(0)->getButtonText(), "Use source tile size");
    EXPECT_TRUE(dlg.getSizeToggle(0)->getToggleState());
    for (int size : {240, 256, 480, 512}) EXPECT_FALSE(dlg.getSizeToggle(size)->getToggleState()) << size;
    EXPECT_EQ(dlg.getResamplingBox().getText(), "Lanczos Interpolation");

    g->setPreferredTileSize(123);
    g->setInterpolation(1);
    launch(dialog);
    dlg.getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([&] { return !dialog.isCurrentlyModal(); }));
    EXPECT_EQ(g->getPreferredTileSize(), 0);
    EXPECT_EQ(g->getInterpolation(), 3);
}

// Down the left column, 8 pixels apart: the caption, the five size toggles,
// an 8-pixel spacer and the resampling box; OK and Cancel at the bottom.
TEST(TilingOptionsDialog, ControlsStandEightPixelsApartDownTheLeftColumn) {
    TilingOptionsDialog dialog;
    auto& dlg = dialog.getContent();
    const int h = static_cast<int>(dlg.getCaption().getFont().getHeight());
    const int bottom = dialog.getHeight() - 8 - dialog.getTitleBarHeight() - 8;
    const std::vector<Placed> expected = {
        {&dlg.getCaption(), {16, 8, 256, h}},
        {dlg.getSizeToggle(240), {16, h + 16, 300, 24}},
        {dlg.getSizeToggle(256), {16, h + 48, 300, 24}},
        {dlg.getSizeToggle(480), {16, h + 80, 300, 24}},
        {dlg.getSizeToggle(512), {16, h + 112, 300, 24}},
        {dlg.getSizeToggle(0), {16, h + 144, 300, 24}},
        {&dlg.getResamplingBox(), {16, h + 192, 300, 24}},
        {&dlg.getOkButton(), {16, bottom - 24, 60, 24}},
        {&dlg.getCancelButton(), {96, bottom - 24, 60, 24}},
    };
    expectPlaced(dlg, expected);
}

TEST(TilingOptionsDialog, ChoicesReachTheSettingsOnlyOnOk) {
    auto g = settings();
    g->setPreferredTileSize(256);
    g->setInterpolation(2);
    {
        TilingOptionsDialog dialog;
        launch(dialog);
        auto& dlg = dialog.getContent();
        EXPECT_TRUE(dlg.getSizeToggle(256)->getToggleState());
        dlg.getSizeToggle(480)->triggerClick();
        apptest::pumpUntil([&] { return dlg.getChosenTileSize() == 480; });
        EXPECT_EQ(dlg.getChosenTileSize(), 480);
        EXPECT_FALSE(dlg.getSizeToggle(256)->getToggleState());
        dlg.getResamplingBox().setSelectedId(1);
        dlg.getCancelButton().triggerClick();
        EXPECT_TRUE(apptest::pumpUntil([&] { return !dialog.isCurrentlyModal(); }));
        EXPECT_EQ(g->getPreferredTileSize(), 256);
        EXPECT_EQ(g->getInterpolation(), 2);

        launch(dialog);
        dialog.closeButtonPressed();
        EXPECT_TRUE(apptest::pumpUntil([&] { return !dialog.isCurrentlyModal(); }));
        EXPECT_EQ(g->getPreferredTileSize(), 256);

        dlg.getSizeToggle(512)->triggerClick();
        apptest::pumpUntil([&] { return dlg.getChosenTileSize() == 512; });
        dlg.applySettings();
        EXPECT_EQ(g->getPreferredTileSize(), 512);
        EXPECT_EQ(g->getInterpolation(), 1);
    }

    // Values the dialog does not offer: no toggle on, the size written back
    // unchanged, and an empty resampling box writes 0.
    g->setPreferredTileSize(300);
    g->setInterpolation(7);
    TilingOptionsDialog dialog;
    auto& dlg = dialog.getContent();
    for (int size : {240, 256, 480, 512, 0}) EXPECT_FALSE(dlg.getSizeToggle(size)->getToggleState()) << size;
    EXPECT_EQ(dlg.getResamplingBox().getSelectedId(), 0);
    dlg.applySettings();
    EXPECT_EQ(g->getPreferredTileSize(), 300);
    EXPECT_EQ(g->getInterpolation(), 0);
}

TEST(AboutDialog, OpensWithoutALogoWhenTheDrawingCannotBeRead) {
    const char* const broken[] = {"<svg this is not", "a drawing", nullptr};
    AboutDialog dialog(broken);
    EXPECT_EQ(dialog.getName(), "About Kestrix");
    auto& dlg = dialog.getContent();
    EXPECT_EQ(dlg.getLogo(), nullptr);
    EXPECT_TRUE(dlg.getTextBox().isReadOnly());
    EXPECT_TRUE(dlg.getTextBox().getText().contains("web browser"));
    // The text box starts below the logo's 98-pixel room, 16 pixels in, as
    // wide as the dialog window less 16 on either side (the window, frame
    // included, is the content's parent), and reaches down to its gap and
    // OK's 24 pixels and gap at the bottom: 98 + 8 + 8 + 24 + 8 fixed.
    const int bottom = dialog.getHeight() - 8 - dialog.getTitleBarHeight() - 8;
    EXPECT_EQ(dlg.getTextBox().getBounds(), juce::Rectangle<int>(16, 8 + 98 + 8, dialog.getWidth() - 2 * 16, bottom - 146));
    EXPECT_EQ(dlg.getOkButton().getBounds(), juce::Rectangle<int>(16, bottom - 24, 60, 24));
    launch(dialog);
    auto snapshot = apptest::snapshotOnWhite(dlg);
    EXPECT_EQ(snapshot.getPixelAt(210, 50).withAlpha(1.0f), juce::Colours::white);
    // The description is drawn in the dialog, not only held by the box (its
    // outline left out).
    EXPECT_GT(inkIn(snapshot, dlg.getTextBox().getBounds().reduced(3), 0.5f), 200);
    // The description, far wider than the box, wraps over several lines
    // (three at this width) rather than running off its right edge on one.
    const auto box = dlg.getTextBox().getBounds().reduced(3);
    int firstInked = -1, lastInked = -1;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        if (inkIn(snapshot, box.withY(y).withHeight(1), 0.5f) > 0) {
            if (firstInked < 0) firstInked = y;
            lastInked = y;
        }
    EXPECT_GT(lastInked - firstInked, 2 * dlg.getTextBox().getFont().getHeight()) << firstInked << ".." << lastInked;
    EXPECT_GT(inkIn(snapshot, dlg.getOkButton().getBounds(), 0.9f), 100) << "OK is drawn";
    dlg.getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([&] { return !dialog.isCurrentlyModal(); }));

    AboutDialog withLogo;
    ASSERT_NE(withLogo.getContent().getLogo(), nullptr);
    auto drawn = apptest::snapshotOnWhite(withLogo.getContent());
    const juce::Rectangle<int> logo(AboutDlg::kLogoX, AboutDlg::kLogoY, AboutDlg::kLogoWidth, AboutDlg::kLogoHeight);
    EXPECT_GT(inkIn(drawn, logo, 0.9f), 500);
}

// Every dialog of the window: its title, its resize limits, its top-left
// corner at its own offset from the centre of the monitor area it is on, and
// the size of its content. The About box's width is fixed and its height
// bounded; the others stretch far.
TEST(Dialogs, EachStandsAtItsOffsetFromTheMonitorCentreWithItsLimitsAndContentSize) {
    struct Case {
        std::function<std::unique_ptr<ModalDialogWindow>()> make;
        const char* title;
        int minWidth, minHeight, maxWidth, maxHeight;
        juce::Point<int> offset;
        int contentWidth, contentHeight;
    };
    const Case cases[] = {
        {[] { return std::make_unique<AboutDialog>(); }, "About Kestrix", 420, 320, 420, 420, {-110, -160}, 420, 420},
        {[] { return std::make_unique<JPEGCustomisationDialog>(); }, "Set JPEG/JPEG 2000 Options", 340, 360, 1500,
         1000, {-150, -150}, 330, 340},
        {[] { return std::make_unique<TilingOptionsDialog>(); }, "Set Tiling Options", 340, 320, 1500, 1000,
         {-150, -150}, 330, 300},
        {[] { return std::make_unique<BadFilesDialog>(); }, "Failed files list", 340, 320, 1500, 1000, {-200, -400},
         432, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const auto dialog = c.make();
        EXPECT_EQ(dialog->getName(), c.title);
        auto* limits = dialog->getConstrainer();
        ASSERT_NE(limits, nullptr);
        EXPECT_EQ(limits->getMinimumWidth(), c.minWidth);
        EXPECT_EQ(limits->getMaximumWidth(), c.maxWidth);
        EXPECT_EQ(limits->getMinimumHeight(), c.minHeight);
        EXPECT_EQ(limits->getMaximumHeight(), c.maxHeight);
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(dialog->getPosition(), display->userArea.getCentre() + c.offset);
        auto* content = dialog->getContentComponent();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->getWidth(), c.contentWidth);
        EXPECT_EQ(content->getHeight(), c.contentHeight);
    }
}

// The text box fills the dialog from 8 pixels below the top, 16 in on either
// side, down to an 8-pixel spacer above OK, which stands at the bottom: below
// the box come its gap, the spacer and its gap, 24 pixels, then OK's 24 and
// the 8 of its own gap at the foot.
TEST(BadFilesDialog, TextBoxFillsTheDialogDownToOk) {
    BadFilesDialog dialog;
    dialog.setLines({"/slides/a.svs failed to process\n"});
    auto& dlg = dialog.getContent();
    const int bottom = dialog.getHeight() - 8 - dialog.getTitleBarHeight() - 8;
    ASSERT_GT(bottom - 56, 400);
    expectPlaced(dlg, {
                          {&dlg.getTextBox(), {16, 8, dialog.getWidth() - 32, bottom - 56}},
                          {&dlg.getOkButton(), {16, bottom - 24, 60, 24}},
                      });
}

TEST(BadFilesDialog, PutsEachEntryOnItsOwnLine) {
    BadFilesDialog dialog;
    EXPECT_EQ(dialog.getName(), "Failed files list");
    auto& box = dialog.getContent().getTextBox();
    EXPECT_TRUE(box.isReadOnly());
    EXPECT_TRUE(box.isMultiLine());
    // The box is shown in the dialog, not only filled.
    EXPECT_EQ(box.getParentComponent(), &dialog.getContent());
    EXPECT_TRUE(box.isVisible());

    dialog.setLines({});
    EXPECT_TRUE(box.getText().isEmpty());
    dialog.setLines({"one\n", "two\n", "three\n"});
    EXPECT_EQ(box.getText(), "one\ntwo\nthree\n");
    // Messages without a line break of their own do not run together.
    dialog.setLines({"first failure.", "second failure.", "\nthird\n"});
    EXPECT_EQ(box.getText(), "first failure.\nsecond failure.\n\nthird\n");

    BadFilesDialog titled("Processing Result");
    EXPECT_EQ(titled.getName(), "Processing Result");
}
