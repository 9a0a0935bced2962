// A few rows of the damage table driven through the window as a user
// drives it, keys and clicks: each job ends in the window's job table as the
// table's road (the window's job runner, its worker's run on the test's
// thread) ends it.
#include "tests/app/damage_table.h"

#include <X11/keysym.h>

namespace {

using namespace damagetable;

// How long a wait for the window or the chooser may take: on a loaded
// machine a window shows, or takes the keyboard, many seconds late.
constexpr int kPatience = 120000;

// The lines a job's log shows, its times left out (they differ from run to
// run), in sorted order: lines of the reader's threads and the driver's
// meet in the order the threads come to them.
juce::StringArray untimed(const ConversionJob& job) {
    juce::StringArray lines;
    for (const auto& line : shownLines(job))
        lines.add(std::regex_replace(line.toStdString(), std::regex("[0-9.]+ (seconds|minutes)"), "T"));
    lines.sort(false);
    return lines;
}

// A few rows driven through the window as a user drives it: the output's
// toggle clicked, Ctrl+O, the file's path typed into the chooser's name box,
// Return; the pyramid TIFF, which has no toggle, queued with its type as
// the engine's callers queue it. Each job ends in the window's job table as
// the table's own road ended it: the same status, message and log lines.
TEST_F(DamageTable, TheWindowEndsEachJobAsTheTablesRoadEndsIt) {
    apptest::XTestInput keys;
    ASSERT_TRUE(keys.available()) << "the display has no XTest extension";
    // Each row into one output: a strip too short into a tile folder, a
    // MinIsWhite file (refused when recognised) into a PFF file, a tile too
    // narrow into an SVS file, a strip cut from its taller frame into an SVS
    // file of JPEG 2000 tiles, the intact tiles into a pyramid TIFF.
    const std::map<std::string, int> into = {{"strips-shorter-1.tif", kTileFolder},
                                             {"white-lzw.tif", kPff},
                                             {"svs-narrower-2.svs", kSvsJpeg},
                                             {"strips-taller-2.tif", kSvsJpeg2000},
                                             {"tiles-intact-0.tif", kPyramidTiff}};
    std::vector<Row> rows;
    for (const Layout& layout : kLayouts)
        for (const Row& r : damagedRows(layout))
            if (into.count(r.file) != 0) rows.push_back(r);
    for (const Row& r : whiteRows())
        if (into.count(r.file) != 0) rows.push_back(r);
    ASSERT_EQ(rows.size(), into.size());
    make("e2e_damage_window", rows);

    content().setUseNativeFileChooser(false);
    window_->startTimer(1000);
    auto* peer = window_->getPeer();
    ASSERT_NE(peer, nullptr);
    const auto nothingModal = [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; };
    const auto chooser = [] { return apptest::topModal<juce::FileChooserDialogBox>(); };
    for (const Row& r : rows) {
        const int type = into.at(r.file);
        SCOPED_TRACE(r.file + " into output " + std::to_string(type));
        const std::set<std::string> before = besideSources();
        const Ended road = run(path(r.file), type);
        // What the table's road wrote goes, for the window's job to write it anew.
        for (const std::string& made : besideSources())
            if (before.count(made) == 0) fs::remove_all(path(made));

        int id = jobIdCounter;
        if (type == kPyramidTiff) {
            vq_ptr<vq_global_base> global;
            getGlobal(global.put());
            const ConversionJob job = JobRunner::jobFor(juce::String(path(r.file)), type, *global);
            id = job.jobId;
            window_->queueJob(job);
            window_->startTimer(100);
        } else {
            // The output's toggle, clicked where it shows once nothing else
            // is over the window. A click that a loaded display lets go by
            // (the window system still busy with the last chooser) chooses
            // nothing: then, as a user does, the test clicks again.
            juce::ToggleButton& toggle = content().getOutputToggle(type);
            ASSERT_TRUE(apptest::pumpUntil(nothingModal, kPatience));
            const auto chosen = [&] { return window_->getOutputType() == type; };
            bool clicked = false;
            for (int clicks = 0; !clicked && clicks < kPatience / 5000; ++clicks) {
                keys.click(toggle.getScreenBounds().getCentre());
                clicked = apptest::pumpUntil(chosen, 5000);
            }
            ASSERT_TRUE(clicked) << "a click on the toggle did not choose the output";
            ASSERT_TRUE(apptest::pumpUntil([&] { return nothingModal() && keys.focusIsIn(*peer); }, kPatience))
                << "the window does not have the keyboard";
            // File > Open with the keys, the file's path typed, Return.
            keys.type(XK_o, {XK_Control_L});
            ASSERT_TRUE(apptest::pumpUntil([&] { return chooser() != nullptr && chooser()->isShowing(); }, kPatience))
                << "Ctrl+O opened no chooser";
            // The chooser's name box, while the chooser shows.
            const auto nameBox = [&]() -> juce::TextEditor* {
                return chooser() != nullptr ? apptest::fileNameBox(*chooser()) : nullptr;
            };
            // The name box takes the keyboard as the chooser opens. A chooser
            // that shows before the window system lets it have the keyboard
            // never gets it by itself: then, as a user does, the test clicks
            // into the box and selects what it holds, and waits again.
            const auto nameBoxFocused = [&] { return nameBox() != nullptr && nameBox()->hasKeyboardFocus(false); };
            bool focused = apptest::pumpUntil(nameBoxFocused, 5000);
            for (int clicks = 0; !focused && clicks < kPatience / 5000; ++clicks) {
                if (nameBox() == nullptr) break;
                keys.click(nameBox()->getScreenBounds().getCentre());
                focused = apptest::pumpUntil(nameBoxFocused, 5000);
                if (focused) keys.type(XK_a, {XK_Control_L});
            }
            ASSERT_TRUE(focused) << "the chooser's name box never took the keyboard";
            keys.typeText(path(r.file));
            ASSERT_TRUE(
                apptest::pumpUntil([&] { return nameBox()->getText() == juce::String(path(r.file)); }, kPatience))
                << "the name box holds " << nameBox()->getText();
            keys.type(XK_Return);
            ASSERT_TRUE(
                apptest::pumpUntil([&] { return content().getJobTable()->findRow(id) != nullptr; }, kPatience))
                << "Return in the chooser queued nothing";
            ASSERT_TRUE(apptest::pumpUntil(nothingModal, kPatience));
        }
        ASSERT_TRUE(runUntilFinal(id, 1));
        const ConversionJob& shown = row(id);
        EXPECT_EQ(shown.getStatus(), road.job.getStatus());
        EXPECT_EQ(shown.getMessage(), road.job.getMessage());
        EXPECT_EQ(untimed(shown).joinIntoString("\n"), untimed(road.job).joinIntoString("\n"));
        expectEnd(r, {shown, road.causes});
        if (r.end == End::refused) {
            EXPECT_EQ(besideSources(), before) << "the failed job left files beside its source";
            // The failed-file list gives the same entry.
            ASSERT_FALSE(content().getFailedFileMessages().isEmpty());
            EXPECT_EQ(content().getFailedFileMessages()[content().getFailedFileMessages().size() - 1],
                      MainAppWindow::failedFileEntry(road.causes, road.job.sourcePath));
        } else {
            keepOutput(r, type, before);
        }
    }
    checkOutputs();
}

} // namespace
