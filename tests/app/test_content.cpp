/*
 * Drives the main window's content the way a user would and checks what comes back: control
 * positions, menus and commands, modal dialogs, output type toggles, the per-tick step and the
 * Open command. Apart from the Open command's test, the tests start from a fresh window built by
 * the shared fixture and read its state through the content's getters. Actions that JUCE delivers
 * by message, such as triggered clicks, are followed by pumping the message loop until their
 * effect shows, because an immediate check would run too early. Geometry is checked twice, once
 * from component bounds and once from the pixels of a rendered image.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/AboutDialog.h"
#include "app/BadFilesDialog.h"
#include "app/JPEGCustomisationDialog.h"
#include "app/LogQueue.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "app/TilingOptionsDialog.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_env.h"

namespace {

// Builds the window anew for each test, so toggles, messages and preview state do not carry over.
// The log queue is not part of the window and has to be emptied by the test that uses it.
struct WindowFixture : ::testing::Test {
    void SetUp() override {
        window = std::make_unique<MainAppWindow>();
        window->setUsingNativeTitleBar(true);
        window->centreWithSize(MainAppWindow::kWidth, MainAppWindow::kHeight);
        content = window->getMainComponent();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // content without checking it again.
        ASSERT_NE(content, nullptr);
    }
    std::unique_ptr<MainAppWindow> window;
    // Borrowed from the window, so it must not be used once the window is gone.
    MainComponent* content = nullptr;
};

using ContentComponent = WindowFixture;

// Channels from 251 to 255 count as white, so slight rendering differences are not taken for ink;
// a single channel at 250 or less is ink. Alpha is not looked at.
bool isWhite(juce::Colour c) { return c.getRed() > 250 && c.getGreen() > 250 && c.getBlue() > 250; }

// First x from `from` along row y whose pixel is not white, -1 when none.
int firstInkX(const juce::Image& image, int y, int from, int to) {
    // The end of the range is exclusive: from 0 to 100 looks at x 0 to 99.
    for (int x = from; x < to; ++x)
        if (!isWhite(image.getPixelAt(x, y))) return x;
    return -1;
}

// The same search down column x, with the same exclusive end and -1 when the column is white.
int firstInkY(const juce::Image& image, int x, int from, int to) {
    for (int y = from; y < to; ++y)
        if (!isWhite(image.getPixelAt(x, y))) return y;
    return -1;
}

} // namespace

TEST_F(ContentComponent, RightColumnGeometryInAPngSnapshot) {
    // The window takes the size its limits give once the window manager has
    // framed it: until then (for a while on a loaded machine, whose manager
    // is slow to frame a new window) it keeps the size it was asked for,
    // which is below its minimum.
    ASSERT_TRUE(apptest::pumpUntil(
        [&] {
            // The frame size is optional and stays empty until the peer knows it, so it is tested
            // before it is read. A top border above 0 shows that the title bar has been added; the
            // height check then waits for the content to follow.
            const auto frame = window->getPeer()->getFrameSizeIfPresent();
            return frame && frame->getTop() > 0 && content->getHeight() >= content->getMinimumHeight();
        },
        120000))
        << "no window manager framed the window; its content is " << content->getHeight() << " high";
    // Cut to a whole pixel, because the credit line's height enters both the table's height and
    // the credit label's bounds below.
    const int h = static_cast<int>(content->getCreditLabel().getFont().getHeight());
    EXPECT_EQ(content->getPreview()->getBounds(), juce::Rectangle<int>(16, 8, 256, 256));
    EXPECT_EQ(content->getInstructionLabel().getBounds(), juce::Rectangle<int>(288, 8, 512, 20));
    // The window opens at its default size or, where the window manager's
    // frame leaves less, at its minimum: the content holds every control.
    ASSERT_GE(content->getHeight(), content->getMinimumHeight());
    // The right column fills the content's height less 8 above and below.
    const int tableHeight = content->getHeight() - 16 - (20 + 8) - (h + 8) - 8;
    // Subtracted are the margins (16), the instruction line and its gap (28), the credit line and
    // its gap (h + 8) and one more gap of 8. With a content height of 700 and h 15 the table is
    // 625 high, the credit line starts at 669 and ends at 684, 16 above the bottom.
    EXPECT_EQ(content->getJobTable()->getBounds(), juce::Rectangle<int>(288, 36, 584, tableHeight));
    EXPECT_EQ(content->getCreditLabel().getBounds(), juce::Rectangle<int>(288, 36 + tableHeight + 8, 800, h));
    // The left column adds up from the preview: 8 + 256 + 8 = 272 for the bar, then steps of 20 +
    // 8 give 300 for Cancel and 328 for the first toggle.
    EXPECT_EQ(content->getProgressBar().getBounds(), juce::Rectangle<int>(16, 272, 256, 20));
    EXPECT_EQ(content->getCancelButton().getBounds(), juce::Rectangle<int>(16, 300, 80, 20));
    EXPECT_EQ(content->getOutputToggle(0).getBounds(), juce::Rectangle<int>(16, 328, 150, 20));
    // The argument is an output type, not a row number: 440 is 328 + 4 * 28, so type 6 stands in
    // the fifth place.
    EXPECT_EQ(content->getOutputToggle(6).getBounds(), juce::Rectangle<int>(16, 440, 150, 20));

    // Render the content, store it as PNG and read the geometry back from pixels.
    const auto snapshot = apptest::snapshotOnWhite(*content);
    const auto path = vqtest::scratchDir("app_content_snapshot") + "/content.png";
    {
        // The inner block closes the stream, and so flushes it, before the file is read back.
        juce::FileOutputStream out{juce::File(path)};
        ASSERT_TRUE(out.openedOk());
        juce::PNGImageFormat png;
        ASSERT_TRUE(png.writeImageToStream(snapshot, out));
    }
    const auto image = juce::ImageFileFormat::loadFrom(juce::File(path));
    ASSERT_TRUE(image.isValid());
    // Equal widths mean one image pixel per component unit, which lets the checks below use layout
    // coordinates directly.
    ASSERT_EQ(image.getWidth(), content->getWidth());

    // The preview's outline starts the left column at (16, 8).
    EXPECT_EQ(firstInkX(image, 100, 0, 100), 16);
    EXPECT_EQ(firstInkY(image, 100, 0, 100), 8);
    // The instruction text starts in the right column, just after x 288.
    int labelInk = 10000;
    // Letters start at different x in different rows, so the leftmost ink over the label's 20 rows
    // counts. The search starts at 273, past the preview's last column at 271. If no row has ink,
    // the starting value 10000 remains and fails the upper check.
    for (int y = 8; y < 28; ++y) {
        const int x = firstInkX(image, y, 273, 400);
        if (x >= 0) labelInk = std::min(labelInk, x);
    }
    EXPECT_GE(labelInk, 288);
    EXPECT_LT(labelInk, 300);
    // The table lies 8 pixels inside the job table (x 288, y 36, 584 wide):
    // its header's bottom line runs from x 296 to 288 + 584 - 8 - 1, and the
    // Operation column (120 wide) ends in a separator at x 296 + 119.
    const int headerBottom = 36 + 8 + content->getJobTable()->getTable().getHeader().getHeight() - 1;
    // Column 400 lies inside the Operation column, left of its separator at 415, so the scan
    // reaches the bottom line without meeting the separator first.
    EXPECT_EQ(firstInkY(image, 400, 30, 100), headerBottom);
    EXPECT_EQ(firstInkX(image, headerBottom, 273, 420), 296);
    int rightInk = -1;
    // Scans leftwards from outside the table, so the first ink met is the line's right end: 288 +
    // 584 - 8 is 864, exclusive, which makes 863 the last pixel.
    for (int x = 900; x > 700; --x)
        if (!isWhite(image.getPixelAt(x, headerBottom))) {
            rightInk = x;
            break;
        }
    EXPECT_EQ(rightInk, 288 + 584 - 8 - 1);
    // Two pixels below the header's top the scan has to pass the column's title without touching
    // ink, so that the separator is the first thing found.
    EXPECT_EQ(firstInkX(image, 36 + 8 + 2, 273, 420), 296 + 119);
}

TEST_F(ContentComponent, MenusAndCommands) {
    EXPECT_EQ(content->getMenuBarNames(), juce::StringArray({"File", "Options", "About"}));

    const std::vector<std::vector<std::pair<int, const char*>>> menus = {
        {{0x1000, "Open"}, {0x1001, "Exit"}, {0x1002, "Show Failed Files"}},
        {{0x2000, "Jpeg/Jpeg 2000"}, {0x2001, "Tiling"}},
        {{0x3000, "About Kestrix"}},
    };
    for (int index = 0; index < 3; ++index) {
        auto menu = content->getMenuForIndex(index, {});
        juce::PopupMenu::MenuItemIterator items(menu);
        // Expected entries and menu items advance together, so the order counts as well as the
        // content; the check after the loop rejects surplus items.
        for (const auto& [id, text] : menus[static_cast<size_t>(index)]) {
            ASSERT_TRUE(items.next());
            EXPECT_EQ(items.getItem().itemID, id);
            EXPECT_EQ(items.getItem().text, text);
            // An item that carries the command manager is invoked through it, so the menus and the
            // registered commands must share this one manager.
            EXPECT_EQ(items.getItem().commandManager, &window->getCommandManager());
        }
        EXPECT_FALSE(items.next());
    }

    juce::Array<juce::CommandID> ids;
    content->getAllCommands(ids);
    // The comparison depends on order, and this order differs from the menus': Show Failed Files
    // comes after the two option commands.
    EXPECT_EQ(ids, juce::Array<juce::CommandID>({0x1000, 0x1001, 0x2000, 0x2001, 0x1002, 0x3000}));

    struct Info {
        int id;
        const char *name, *description, *category;
    };
    const Info infos[] = {
        {0x1000, "Open", "Choose a file to be kestrixed.", "File"},
        {0x1001, "Exit", "Closes window and ends application", "File"},
        {0x1002, "Show Failed Files", "Displays list of failed files.", "File"},
        {0x2000, "Jpeg/Jpeg 2000", "Sets options for JPEG and JPEG 2000 compression", "Options"},
        {0x2001, "Tiling", "Sets options for tiling", "Options"},
        {0x3000, "About Kestrix", "About the software.", "About"},
    };
    for (const auto& info : infos) {
        const auto* registered = window->getCommandManager().getCommandForID(info.id);
        ASSERT_NE(registered, nullptr) << info.id;
        EXPECT_EQ(registered->shortName, info.name);
        EXPECT_EQ(registered->description, info.description);
        EXPECT_EQ(registered->categoryName, info.category);
        // Zero flags mean the command is neither disabled nor ticked.
        EXPECT_EQ(registered->flags, 0);
        // Open alone has a key: Ctrl+O.
        if (info.id == 0x1000)
            EXPECT_EQ(registered->defaultKeypresses,
                      juce::Array<juce::KeyPress>({juce::KeyPress('o', juce::ModifierKeys::commandModifier, 0)}));
        else
            EXPECT_TRUE(registered->defaultKeypresses.isEmpty());
    }
    // Returning true for an unknown id tells JUCE the command was handled, so it is not offered to
    // a further target.
    EXPECT_TRUE(content->perform(juce::ApplicationCommandTarget::InvocationInfo(0x4242)));
}

TEST_F(ContentComponent, DialogCommandsOpenModalDialogsThatCloseOnOk) {
    // Calling perform directly leaves out the command manager's dispatch, and the dialog is
    // expected to be modal as soon as it returns.
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kShowFailedFiles));
    auto* failed = apptest::topModal<BadFilesDialog>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->getName(), "Failed files list");
    EXPECT_TRUE(failed->getContent().getTextBox().getText().isEmpty());
    // A triggered click is posted as a message, so the dialog closes only while messages are
    // pumped. The wait searches by dialog type instead of using the earlier pointer.
    failed->getContent().getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<BadFilesDialog>() == nullptr; }));

    // These messages carry no line break of their own, yet the text expected below ends each with
    // one. They also show that reopening picks up messages added since the first dialog.
    content->getFailedFileMessages().add("Error: can't open file /a.jpg.");
    content->getFailedFileMessages().add("Error: can't open file /b.jpg.");
    content->perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kShowFailedFiles));
    failed = apptest::topModal<BadFilesDialog>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->getContent().getTextBox().getText(),
              "Error: can't open file /a.jpg.\nError: can't open file /b.jpg.\n");
    failed->closeButtonPressed();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<BadFilesDialog>() == nullptr; }));

    content->perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kJpegOptions));
    auto* jpeg = apptest::topModal<JPEGCustomisationDialog>();
    ASSERT_NE(jpeg, nullptr);
    jpeg->getContent().getCancelButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<JPEGCustomisationDialog>() == nullptr; }));

    content->perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kTilingOptions));
    auto* tiling = apptest::topModal<TilingOptionsDialog>();
    ASSERT_NE(tiling, nullptr);
    tiling->getContent().getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<TilingOptionsDialog>() == nullptr; }));

    content->perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kAbout));
    auto* about = apptest::topModal<AboutDialog>();
    ASSERT_NE(about, nullptr);
    EXPECT_NE(about->getContent().getLogo(), nullptr);
    about->getContent().getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<AboutDialog>() == nullptr; }));
}

TEST_F(ContentComponent, OutputTypeToggles) {
    auto* preview = content->getPreview();
    EXPECT_EQ(content->getOutputType(), 0);

    const int offered[] = {0, 1, 2, 6, 7};
    for (int type : offered) {
        content->setOutputType(type);
        EXPECT_EQ(content->getOutputType(), type);
        EXPECT_EQ(preview->getOutputType(), type);
        // Going through all the offered types shows that switching one on switches the others off.
        for (int other : offered) EXPECT_EQ(content->getOutputToggle(other).getToggleState(), other == type);
    }

    // Google Earth and pyramid TIFF have no toggle: nothing changes.
    content->setOutputType(4);
    content->setOutputType(5);
    // 7 is the last type the loop above set.
    EXPECT_EQ(content->getOutputType(), 7);
    EXPECT_EQ(preview->getOutputType(), 7);

    // Choosing a toggle does not reach the preview until a job starts.
    content->getOutputToggle(1).setToggleState(true, juce::sendNotificationSync);
    EXPECT_EQ(content->getOutputType(), 1);
    EXPECT_EQ(preview->getOutputType(), 7);
    content->applyOutputTypeToPreview();
    EXPECT_EQ(preview->getOutputType(), 1);

    // With no toggle on, the window reports verify and the preview keeps its type.
    content->getOutputToggle(1).setToggleState(false, juce::dontSendNotification);
    EXPECT_EQ(content->getOutputType(), 6);
    content->applyOutputTypeToPreview();
    EXPECT_EQ(preview->getOutputType(), 1);
}

TEST_F(ContentComponent, CancelRequestAndPerTickStep) {
    auto& cancel = content->getCancelButton();
    EXPECT_FALSE(cancel.isEnabled());
    // JUCE ignores a triggered click on a disabled button, so Cancel has to be enabled before the
    // click can register.
    content->setCancelEnabled(true);
    EXPECT_FALSE(content->isCancelRequested());
    cancel.triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([&] { return content->isCancelRequested(); }));
    content->clearCancelRequest();
    EXPECT_FALSE(content->isCancelRequested());

    // One tick moves at most one queued line and clears the preview's changed flag.
    juce::String line;
    // The queue is shared by the whole program, so lines left from earlier work would be taken
    // before the two pushed here.
    while (popLogLine(line)) {
    }
    pushLogLine(0, "a\n");
    pushLogLine(0, "b\n");
    EXPECT_TRUE(content->getPreview()->isPreviewChanged());
    content->updatePreviewAndLog();
    EXPECT_FALSE(content->getPreview()->isPreviewChanged());
    {
        // The queue is guarded by this lock, and the inner block holds it just for the comparison.
        const juce::ScopedLock lock(logQueueLock);
        // The oldest line leaves first: "a" has gone and "b" waits for the next tick.
        EXPECT_EQ(logLineQueue, juce::StringArray({"b\n"}));
    }
}

TEST_F(ContentComponent, PreviewShowsTheDropHintOrTheCentredImage) {
    auto* preview = content->getPreview();
    auto hint = apptest::snapshotOnWhite(*preview);
    // Row 100 touches the outline at both edges, x 0 and x 255. Colour comparison includes alpha,
    // so it is set to opaque first.
    EXPECT_EQ(hint.getPixelAt(0, 100).withAlpha(1.0f), juce::Colours::black);
    EXPECT_EQ(hint.getPixelAt(255, 100).withAlpha(1.0f), juce::Colours::black);

    juce::Image image(juce::Image::RGB, 100, 50, true);
    image.clear(image.getBounds(), juce::Colours::red);
    preview->setPreviewImage(image);
    EXPECT_TRUE(preview->hasPreviewImage());
    auto shown = apptest::snapshotOnWhite(*preview);
    // Centred: (256 - 100) / 2 = 78 across, (256 - 50) / 2 = 103 down.
    EXPECT_EQ(shown.getPixelAt(78, 103).withAlpha(1.0f), juce::Colours::red);
    // The image's last pixel: 78 + 100 - 1 = 177 across and 103 + 50 - 1 = 152 down.
    EXPECT_EQ(shown.getPixelAt(177, 152).withAlpha(1.0f), juce::Colours::red);
    EXPECT_NE(shown.getPixelAt(77, 103).withAlpha(1.0f), juce::Colours::red);
    // The black outline belongs to the empty state and must be gone while an image is shown.
    EXPECT_NE(shown.getPixelAt(0, 100).withAlpha(1.0f), juce::Colours::black);

    // Setting the red image may have raised the flag already, so it is cleared to tie the last
    // check to the removal of the image.
    preview->clearPreviewChanged();
    preview->setPreviewImage(juce::Image());
    EXPECT_FALSE(preview->hasPreviewImage());
    EXPECT_TRUE(preview->isPreviewChanged());
}

TEST(ContentOpenCommand, QueuesTheChosenFileAndRemembersItsFolder) {
    apptest::ScratchTree tree("app_open");
    const auto home = tree.folder("home");
    tree.folder("home/slides");
    const auto photo = tree.file("home/slides/photo.jpg");
    // Must come before the window is built, because the starting folder is expected to be this
    // home.
    setenv("HOME", home.toRawUTF8(), 1);

    MainAppWindow window;
    auto* content = window.getMainComponent();
    // JUCE's own chooser is a component in this process, so the test can find it and press its
    // buttons; a native one could not be reached this way.
    content->setUseNativeFileChooser(false);
    EXPECT_EQ(content->getLastFolder(), juce::File(home));

    auto openChooser = [&]() -> juce::FileChooserDialogBox* {
        content->perform(juce::ApplicationCommandTarget::InvocationInfo(MainComponent::kOpen));
        juce::FileChooserDialogBox* box = nullptr;
        // A timeout leaves box null and the callers assert on it, since a GoogleTest ASSERT cannot
        // be used in a function that returns a value.
        apptest::pumpUntil([&] { return (box = apptest::topModal<juce::FileChooserDialogBox>()) != nullptr; });
        return box;
    };

    // Cancelling the chooser changes nothing.
    auto* box = openChooser();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->getName(), "Choose file to kestrix");
    auto* browser = apptest::findDescendant<juce::FileBrowserComponent>(*box);
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->getRoot(), juce::File(home));
    box->exitModalState(0);
    // There is no event to wait for when nothing should happen, so messages run for a fixed time
    // to let a wrong effect show.
    apptest::pumpMessages(100);
    EXPECT_TRUE(window.getJobQueue().empty());
    EXPECT_EQ(content->getLastFolder(), juce::File(home));

    box = openChooser();
    ASSERT_NE(box, nullptr);
    browser = apptest::findDescendant<juce::FileBrowserComponent>(*box);
    ASSERT_NE(browser, nullptr);
    browser->setRoot(juce::File(photo).getParentDirectory());
    browser->setFileName("photo.jpg");
    auto* open = apptest::findDescendant<juce::TextButton>(
        *box, [](juce::TextButton& b) { return b.getButtonText() == "Open"; });
    ASSERT_NE(open, nullptr);
    // Read before the click, because the new job is expected to take the counter's present value
    // as its id.
    const int id = jobIdCounter;
    open->triggerClick();
    // The job's row stays, while the queue empties again as soon as the
    // dispatcher takes the job: the row is what a loaded machine may see.
    auto* table = content->getJobTable();
    ASSERT_TRUE(apptest::pumpUntil([&] { return table->findRow(id) != nullptr; }));
    EXPECT_EQ(table->findRow(id)->sourcePath, photo);
    // A single row also confirms that the cancelled chooser added no job.
    EXPECT_EQ(table->getNumRows(), 1);
    EXPECT_EQ(content->getLastFolder(), juce::File(photo).getParentDirectory());
}
