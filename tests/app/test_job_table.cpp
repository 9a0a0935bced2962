/*
 * Drives FileListingComponent, the table of conversion jobs, by calling it directly: jobs go in
 * through addJob, change through updateJob or setJobStatus, and are read back with findRow, the
 * header or the painting calls. The table keeps a job of its own per row, so a change to a test's
 * job counts only once it is handed over, and the job id ties the two together. Painting is
 * checked by drawing into images and counting pixels, and text by measuring it in a font of height
 * 14. The last test follows a job's log into the modal dialog.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/BadFilesDialog.h"
#include "app/FileListingComponent.h"
#include "tests/app/app_test_support.h"

namespace {

// Building the job from a path gives it a fresh id, so two calls with the same path would still
// make two different rows.
ConversionJob jobFor(const juce::String& path, int outputType = 0) {
    ConversionJob job(path);
    job.outputType = outputType;
    return job;
}

// Reads the width the header really uses, after its minimum was applied, whereas
// getColumnAutoSizeWidth gives the width before that.
int filenameWidth(FileListingComponent& table) {
    return table.getTable().getHeader().getColumnWidth(FileListingComponent::kFilenameColumn);
}

// Counts the pixels of an image for which the test holds.
template <class Test>
int countPixels(const juce::Image& image, Test test) {
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (test(image.getPixelAt(x, y))) ++count;
    return count;
}

// Alpha is set to opaque first, so only red, green and blue are compared. The match is exact,
// which suits flat fills but not the blended edges of text.
int countPixels(const juce::Image& image, juce::Colour c) {
    return countPixels(image, [c](juce::Colour p) { return p.withAlpha(1.0f) == c; });
}

} // namespace

TEST(JobTable, StatusTextsColoursAndOperationTexts) {
    struct Status {
        int code;
        const char* text;
        juce::Colour colour;
    };
    // Besides the codes 0 to 6 the table has one on either side, 7 and -1: an unknown code gives
    // an empty text and black.
    const Status statuses[] = {
        {0, "Finished", juce::Colour(0, 128, 0)},     {1, "Cancelled", juce::Colour(0, 0, 255)},
        {2, "Failed", juce::Colour(255, 0, 0)},       {3, "Pending", juce::Colour(0, 0, 0)},
        {4, "Processing", juce::Colour(255, 165, 0)}, {5, "Not Supported", juce::Colour(255, 0, 0)},
        {6, "Invalid File", juce::Colour(255, 0, 0)}, {7, "", juce::Colour(0, 0, 0)},
        {-1, "", juce::Colour(0, 0, 0)},
    };
    for (const auto& s : statuses) {
        EXPECT_EQ(FileListingComponent::statusText(s.code), s.text) << s.code;
        EXPECT_EQ(FileListingComponent::statusColour(s.code), s.colour) << s.code;
    }

    // The named types are not one unbroken range: 3 and 4 lie between named ones and still read
    // "Other", as does 8 after the last.
    const std::pair<int, const char*> operations[] = {{0, "Kestrix"}, {1, "SVS:JPEG"}, {2, "SVS:JP2K"},
                                                      {3, "Other"},   {4, "Other"},    {5, "TIFF"},
                                                      {6, "Verify"},  {7, "Kestrix:PFF"}, {8, "Other"}};
    for (const auto& [type, text] : operations) EXPECT_EQ(FileListingComponent::operationText(type), text) << type;
}

TEST(JobTable, ColumnsAndTheFilenameWidthRule) {
    FileListingComponent table;
    auto& header = table.getTable().getHeader();
    ASSERT_EQ(header.getNumColumns(true), 3);
    // Positions and ids differ: these calls take a position from the left, while getColumnName and
    // getColumnWidth below take an id. Filename has id 1 but stands last.
    EXPECT_EQ(header.getColumnIdOfIndex(0, true), FileListingComponent::kOperationColumn);
    EXPECT_EQ(header.getColumnIdOfIndex(1, true), FileListingComponent::kStatusColumn);
    EXPECT_EQ(header.getColumnIdOfIndex(2, true), FileListingComponent::kFilenameColumn);
    EXPECT_EQ(header.getColumnName(2), "Operation");
    EXPECT_EQ(header.getColumnName(3), "Status");
    EXPECT_EQ(header.getColumnName(1), "Filename");
    EXPECT_EQ(header.getColumnWidth(2), 120);
    EXPECT_EQ(header.getColumnWidth(3), 100);
    EXPECT_EQ(table.getTable().getName(), "Results");

    // No rows: 32 + 8, raised to the column's minimum of 300.
    EXPECT_EQ(table.getColumnAutoSizeWidth(FileListingComponent::kFilenameColumn), 40);
    table.setSize(600, 300);
    EXPECT_EQ(filenameWidth(table), 300);
    // The table keeps a margin of 8 on each side: 600 - 16 = 584 and 300 - 16 = 284.
    EXPECT_EQ(table.getTable().getBounds(), juce::Rectangle<int>(8, 8, 584, 284));

    const juce::String shortPath = "/a.jpg";
    const juce::String longPath = "/" + juce::String::repeatedString("very-long-folder-name/", 20) + "slide.svs";
    table.addJob(jobFor(shortPath));
    // A short path needs less than the minimum, so adding it leaves the column at 300.
    EXPECT_EQ(filenameWidth(table), 300);
    table.addJob(jobFor(longPath));
    const int expected = juce::Font(14.0f).getStringWidth(longPath) + 8;
    // Makes sure the long path (450 characters) really needs more than the minimum; otherwise the
    // next check could not tell a fitted column from one held at 300.
    ASSERT_GT(expected, 300);
    EXPECT_EQ(filenameWidth(table), expected);
    // The other two columns report their set widths, whatever their rows contain.
    EXPECT_EQ(table.getColumnAutoSizeWidth(FileListingComponent::kStatusColumn), 100);
    EXPECT_EQ(table.getColumnAutoSizeWidth(FileListingComponent::kOperationColumn), 120);
}

TEST(JobTable, RowsFollowTheDispatchersUpdatesByJobId) {
    FileListingComponent table;
    table.setSize(700, 300);
    const auto first = jobFor("/one.jpg");
    const auto second = jobFor("/two.svs", 4);
    table.addJob(first);
    table.addJob(second);
    ASSERT_EQ(table.getNumRows(), 2);
    EXPECT_EQ(table.findRow(first.jobId)->status, kStatusPending);

    // The job passed in is const and still pending: it only names the row by its id, and the
    // second argument is the status the row takes.
    table.setJobStatus(second, kStatusProcessing);
    EXPECT_EQ(table.findRow(second.jobId)->status, kStatusProcessing);
    EXPECT_EQ(table.findRow(first.jobId)->status, kStatusPending);

    // A copy keeps the job id, so updateJob finds the row of the second job and replaces its
    // status, message and log together.
    ConversionJob finished = second;
    finished.logLines = {"\nKestrixing to folder /two\n", "done\n"};
    finished.message = "all fine";
    finished.status = kStatusFinished;
    table.updateJob(finished);
    const auto* row = table.findRow(second.jobId);
    EXPECT_EQ(row->status, kStatusFinished);
    EXPECT_EQ(row->getMessage(), "all fine");
    EXPECT_EQ(row->logLines, finished.logLines);

    // An id without a row changes nothing.
    ConversionJob stranger("/stranger.jpg");
    // Built from a path, this job has an id of its own that was never given to addJob.
    stranger.status = kStatusFailed;
    stranger.message = "x";
    table.updateJob(stranger);
    table.setJobStatus(stranger, kStatusFailed);
    EXPECT_EQ(table.getNumRows(), 2);
    EXPECT_EQ(table.findRow(stranger.jobId), nullptr);
    EXPECT_EQ(table.findRow(first.jobId)->status, kStatusPending);
}

TEST(JobTable, CellsAndRowsPaintInTheirColours) {
    FileListingComponent table;
    auto job = jobFor("/slides/a.svs");
    table.addJob(job);
    table.setJobStatus(job, kStatusFinished);

    juce::Image cell(juce::Image::RGB, 100, 20, true);
    {
        juce::Graphics g(cell);
        g.fillAll(juce::Colours::white);
        table.paintCell(g, 0, FileListingComponent::kStatusColumn, 100, 20, false);
    }
    // Anti-aliased green text: ink whose green clearly exceeds red and blue.
    EXPECT_GT(countPixels(cell, [](juce::Colour p) { return p.getGreen() > p.getRed() + 40 && p.getGreen() > p.getBlue() + 40; }), 20);
    // Neither red nor orange ink may appear: red exceeds green by 255 in the one status colour and
    // by 255 - 165 = 90 in the other.
    EXPECT_EQ(countPixels(cell, [](juce::Colour p) { return p.getRed() > p.getGreen() + 40; }), 0);
    // The separator at the right edge: black at 20 % over white.
    EXPECT_NEAR(cell.getPixelAt(99, 10).getRed(), 204, 1);

    // A Filename cell wholly in view (at 600 pixels the column stands after
    // the 120 + 100 of the others, 300 wide) shows the whole path: as much
    // dark ink as the font draws for it.
    table.setSize(600, 300);
    juce::Image name(juce::Image::RGB, 300, 20, true), expected(juce::Image::RGB, 300, 20, true);
    {
        juce::Graphics g(name);
        g.fillAll(juce::Colours::white);
        table.paintCell(g, 0, FileListingComponent::kFilenameColumn, 300, 20, false);
        juce::Graphics e(expected);
        e.fillAll(juce::Colours::white);
        e.setColour(juce::Colours::black);
        e.setFont(juce::Font(14.0f));
        // The reference drawing leaves 2 pixels free at each side of the cell, 300 - 4 = 296, and
        // must use the same font, colour and justification as the table for the counts to agree.
        e.drawText(job.sourcePath, 2, 0, 296, 20, juce::Justification::centredLeft, true);
    }
    // The limit of one half leaves out the separator, which only the table's cell has: at about
    // 204 of 255 its brightness is 0.8.
    const auto dark = [](juce::Colour p) { return p.getBrightness() < 0.5f; };
    // Without this, two images with no text at all would agree at 0 and pass.
    EXPECT_GT(countPixels(expected, dark), 20);
    EXPECT_EQ(countPixels(name, dark), countPixels(expected, dark));

    juce::Image rows(juce::Image::RGB, 50, 20, true);
    {
        juce::Graphics g(rows);
        g.fillAll(juce::Colours::white);
        table.paintRowBackground(g, 0, 50, 20, false);
        // The unselected row is painted first, on white, and must leave all 1000 pixels as they
        // were; the selected one then covers the same image completely.
        EXPECT_EQ(countPixels(rows, juce::Colours::white), 50 * 20);
        table.paintRowBackground(g, 0, 50, 20, true);
    }
    EXPECT_EQ(countPixels(rows, juce::Colour(173, 216, 230)), 50 * 20);
}

// The Filename cell's text at every kind of width: the whole path when it
// fits; otherwise a start of the path, an ellipsis and an end of it, never
// wider than the cell. The end is the file's own name with its separator
// while that fits beside the ellipsis, and the start then takes all the room
// left; below that start and end share the room until neither can take one
// more character. Every width from 0 up.
TEST(JobTable, FilenameCellsGiveUpTheMiddleOfTheirPath) {
    const juce::Font font(14.0f);
    const juce::String dots = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
    // Narrow letters at the start and wide ones at the end, so that at some
    // widths only the start still has room for one more.
    const juce::String name = "/WMWMWMWMWM-section.svs";
    const juce::String path = "/iiilllscanner/illexports/iiilllbatch" + name;
    FileListingComponent table;
    table.addJob(jobFor(path));
    const auto width = [&](const juce::String& text) { return font.getStringWidthFloat(text); };
    const int whole = static_cast<int>(std::ceil(width(path)));
    const int named = static_cast<int>(std::ceil(width(dots + name)));
    // The path must outgrow ellipsis plus name, so that the loop meets widths where the path is
    // cut but the name is still whole, as well as those too narrow for the name.
    ASSERT_LT(named, whole);
    for (int cell = 0; cell <= whole + 1; ++cell) {
        SCOPED_TRACE(cell);
        const juce::String shown = table.filenameText(0, cell);
        if (width(path) <= cell) {
            EXPECT_EQ(shown, path);
            continue;
        }
        const int cut = shown.indexOf(dots);
        // Stops here if there is no ellipsis, as the split into head and tail below depends on its
        // position. The ellipsis is one character, hence cut + 1.
        ASSERT_GE(cut, 0) << shown;
        const juce::String head = shown.substring(0, cut), tail = shown.substring(cut + 1);
        EXPECT_TRUE(path.startsWith(head) && path.endsWith(tail)) << shown;
        // At least one character has to be missing, so head and tail can never overlap or merely
        // have an ellipsis put between them.
        EXPECT_LT(head.length() + tail.length(), path.length()) << shown;
        // Measures the text that h characters from the start and t from the end would give, to ask
        // whether one more would still have fitted.
        const auto fits = [&](int h, int t) {
            return width(path.substring(0, h) + dots + path.substring(path.length() - t)) <= cell;
        };
        const int h = head.length(), t = tail.length();
        // In a cell too narrow even for the ellipsis, the ellipsis is shown alone and may be wider
        // than the cell, so the fit is checked only when some of the path is left.
        if (h + t > 0) {
            EXPECT_TRUE(fits(h, t)) << shown;
        }
        EXPECT_FALSE(fits(h + 1, t)) << shown;
        // While the name fits, the end stops at exactly the name even if a narrow letter more had
        // room, so only the start is tested for growth. Below that width neither side may have
        // room left.
        if (width(dots + name) <= cell) {
            EXPECT_EQ(tail, name);
        } else {
            EXPECT_FALSE(fits(h, t + 1)) << shown;
        }
    }
}

TEST(JobTable, OnlyOneRowIsSelectedAtATime) {
    FileListingComponent table;
    table.setSize(700, 300);
    table.addJob(jobFor("/a.jpg"));
    table.addJob(jobFor("/b.jpg"));
    table.getTable().selectRow(0);
    // The last argument asks to keep the other rows selected, so it is the table's single
    // selection, not this call, that drops row 0.
    table.getTable().selectRow(1, false, false);
    EXPECT_EQ(table.getTable().getNumSelectedRows(), 1);
    EXPECT_EQ(table.getTable().getSelectedRow(), 1);
}

TEST(JobTable, DoubleClickShowsTheRowsLog) {
    FileListingComponent table;
    table.setSize(700, 300);
    auto failed = jobFor("/broken.jpg");
    table.addJob(failed);
    failed.setResult("Error: can't open file /broken.jpg.", kStatusFailed);
    // setResult changed only the test's own job; the row has the new log after this call.
    table.updateJob(failed);

    table.showResult(0);
    auto* dialog = apptest::topModal<BadFilesDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getName(), "Processing Result");
    // The text given to setResult had no line break. The log adds one, so the box is shown to hold
    // the log line and not the bare message.
    EXPECT_EQ(dialog->getContent().getTextBox().getText(), "Error: can't open file /broken.jpg.\n");

    // triggerClick only posts the click, so messages have to be pumped until the dialog has gone.
    dialog->getContent().getOkButton().triggerClick();
    EXPECT_TRUE(apptest::pumpUntil([] { return apptest::topModal<BadFilesDialog>() == nullptr; }));
}
