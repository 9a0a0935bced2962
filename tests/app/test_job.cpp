#include <gtest/gtest.h>

#include <algorithm>

#include "app/ConversionJob.h"
#include "app/MainAppWindow.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_env.h"

TEST(ConversionJob, IdsRiseByOnePerPathAndTheDefaultJobIsUnassigned) {
    const ConversionJob idle;
    EXPECT_FALSE(idle.isAssigned());
    EXPECT_EQ(idle.status, kStatusPending);

    const int next = jobIdCounter;
    EXPECT_GE(next, 1);
    const ConversionJob a("/data/a.svs"), b("/data/b.svs"), c("/data/c.svs");
    EXPECT_EQ(a.jobId, next);
    EXPECT_EQ(b.jobId, next + 1);
    EXPECT_EQ(c.jobId, next + 2);
    EXPECT_TRUE(a.isAssigned());
}

TEST(ConversionJob, PathTestsIgnoreCaseAndReportMissingCharacters) {
    const ConversionJob job("/slides/Scan.SVS");
    EXPECT_TRUE(job.pathEndsWith(".svs"));
    EXPECT_TRUE(job.pathEndsWith(".SVS"));
    EXPECT_FALSE(job.pathEndsWith(".scn"));
    EXPECT_EQ(job.lastIndexInPath('.'), 12);
    EXPECT_EQ(ConversionJob("/slides/noextension").lastIndexInPath('.'), -1);
}

TEST(ConversionJob, SetResultKeepsEveryTextInTheLogAndTheLastAsMessage) {
    ConversionJob job("/x.jpg");
    job.setResult("first\n", kStatusFailed);
    job.setResult("second\n", kStatusInvalidFile);
    EXPECT_EQ(job.getStatus(), kStatusInvalidFile);
    EXPECT_EQ(job.getMessage(), "second\n");
    EXPECT_EQ(job.logLines, juce::StringArray({"first\n", "second\n"}));

    // Copies carry their own log lines.
    ConversionJob copy = job;
    copy.appendLog("more");
    EXPECT_EQ(job.logLines.size(), 2);
    EXPECT_EQ(copy.logLines.size(), 3);
    copy.clearLog();
    EXPECT_TRUE(copy.logLines.isEmpty());
}

TEST(ConversionJob, LogLinesEndTheirLineAndARepeatedMessageStays) {
    struct Case {
        const char* name;
        juce::StringArray texts;
        juce::StringArray lines;
    };
    const Case cases[] = {
        {"a message without a line break ends its line", {"Error in strip loader", "Processing failed!\n"},
         {"Error in strip loader\n", "Processing failed!\n"}},
        // Two events that read alike are two lines: the log is not where
        // a message said twice is mended.
        {"the same text twice is kept twice", {"Not written: /a\n", "Not written: /a", "Done\n", "Done\n"},
         {"Not written: /a\n", "Not written: /a\n", "Done\n", "Done\n"}},
        {"empty lines are kept", {"\nKestrixing to folder /x\nUsing tile size 256\n", "\nDone\n"},
         {"\nKestrixing to folder /x\nUsing tile size 256\n", "\nDone\n"}},
        {"an empty text adds no line", {"one\n", ""}, {"one\n"}},
    };
    for (const auto& c : cases) {
        ConversionJob job;
        for (const auto& text : c.texts) job.appendLog(text);
        EXPECT_EQ(job.logLines, c.lines) << c.name;
    }
}

// A job's log begins with its first line, kept as a line of its own even
// when it is empty (a pyramid TIFF job's), whereas an empty text said later
// adds no line.
TEST(ConversionJob, TheFirstLineBeginsTheLogEvenWhenEmpty) {
    const struct {
        juce::String first;
        juce::String line;
    } cases[] = {
        {"", "\n"},
        {"\nCreating SVS JPEG file\nUsing tile size 256, quality 80\n",
         "\nCreating SVS JPEG file\nUsing tile size 256, quality 80\n"},
        {"\nGenerating Google Earth tiles to folder /d/earth", "\nGenerating Google Earth tiles to folder /d/earth\n"},
    };
    for (const auto& c : cases) {
        ConversionJob job("/d/a.jpg");
        job.beginLog(c.first);
        job.appendLog("");
        job.appendLog("Done");
        EXPECT_EQ(job.logLines, juce::StringArray(c.line, "Done\n")) << c.first;
    }
}

// A failed job's log ends with the file named and "Processing failed!",
// whoever stopped it: the name goes before the driver's "Processing
// failed!" when the run did not name its output, and a run that named it
// keeps its own line.
TEST(ConversionJob, AFailedLogEndsWithTheFileNamedAndProcessingFailed) {
    struct Case {
        const char* name;
        juce::StringArray log;
        juce::StringArray ended;
    };
    const juce::String named = "/d/a.tif failed to process\n", failed = "Processing failed!\n";
    const Case cases[] = {
        {"a message of the worker alone", {"Processing /d/a.tif failed.\n"},
         {"Processing /d/a.tif failed.\n", named, failed}},
        {"the driver ended it without the name", {"\nCreating Kestrix PFF file\n", "Too small.\n", failed},
         {"\nCreating Kestrix PFF file\n", "Too small.\n", named, failed}},
        {"the run named its output among its errors", {"Too small.\n/d/out.tif failed to process\n", failed},
         {"Too small.\n/d/out.tif failed to process\n", failed}},
        {"named, but not ended", {"Cause.\n", named}, {"Cause.\n", named, failed}},
        {"an empty log", {}, {named, failed}},
    };
    for (const auto& c : cases) {
        ConversionJob job("/d/a.tif");
        job.logLines = c.log;
        job.endFailedLog();
        EXPECT_EQ(job.logLines, c.ended) << c.name;
        // Ending it again adds nothing.
        job.endFailedLog();
        EXPECT_EQ(job.logLines, c.ended) << c.name;
    }
}

// The failed-file entry of a job whose output could not write n tiles, as a
// tile folder output reports them: the reader's line (said twice), the count
// and one line per tile, and the output named. The entry keeps the cause and
// the count, lists the first ten tiles in their order, says how many more
// there are on the line after them (before what the output found after its
// tiles), and names the file last; tiles named twice count once.
TEST(FailedFileEntry, ListsTheUnwrittenTilesToABoundAfterTheCauseAndTheCount) {
    const juce::String reader = "Writing JPEG data failed: Output file write error --- out of disk space?";
    for (const int n : {0, 1, 10, 11, 12, 32700}) {
        SCOPED_TRACE(n);
        const juce::String count = juce::String(n) + " tile files could not be written: No space left on device";
        juce::StringArray paths;
        for (int i = 0; i < n; ++i)
            paths.add("/out/big/TileGroup" + juce::String(i / 256) + "/8-" + juce::String(i) + "-0.jpg");
        juce::StringArray errors{count};
        for (const auto& path : paths) errors.add("Not written: " + path);
        // A tile named again (offered raw, then coded) is one tile.
        if (n > 0) errors.add("Not written: " + paths[n - 1]);
        // What finishing the output found after the tiles.
        errors.add("Unable to write /out/big/ImageProperties.xml");
        errors.add("/out/big failed to process\n");
        const juce::String entry = MainAppWindow::failedFileEntry(
            {reader + "\n", reader + "\n", errors.joinIntoString("\n")}, "/in/big.jpg");

        juce::StringArray expected{reader, count};
        for (int i = 0; i < std::min(n, 10); ++i) expected.add("Not written: " + paths[i]);
        if (n > 10) expected.add("and " + juce::String(n - 10) + " more");
        expected.add("Unable to write /out/big/ImageProperties.xml");
        expected.add("/out/big failed to process");
        EXPECT_EQ(entry, expected.joinIntoString("\n") + "\n");
    }
}

TEST(PathTests, FileStatusFillsModeAndUtcTime) {
    const auto dir = vqtest::scratchDir("app_file_status");
    FileStatus status;
    ASSERT_EQ(status.read(dir), 0);
    EXPECT_TRUE(status.isDirectory());
    EXPECT_GE(status.modifiedUtc.tm_year, 120);

    vqtest::writeFile(dir + "/plain", "x");
    FileStatus file;
    ASSERT_EQ(file.read(dir + "/plain"), 0);
    EXPECT_FALSE(file.isDirectory());
    EXPECT_EQ(file.status.st_size, 1);

    FileStatus missing;
    EXPECT_NE(missing.read(dir + "/missing"), 0);
    EXPECT_EQ(missing.modifiedUtc.tm_year, 0);
}

TEST(PathTests, RecognisesTileAndSlideFolders) {
    apptest::ScratchTree tree("app_folders");
    const auto tiles = tree.folder("tiles");
    tree.file("tiles/ImageProperties.xml");
    tree.folder("tiles/TileGroup0");
    const auto tilesWithFileGroup = tree.folder("tilesfile");
    tree.file("tilesfile/ImageProperties.xml");
    tree.file("tilesfile/TileGroup0");
    const auto noGroup = tree.folder("nogroup");
    tree.file("nogroup/ImageProperties.xml");
    const auto bacusMixed = tree.folder("bacus1");
    tree.file("bacus1/FinalScan.ini");
    const auto bacusLower = tree.folder("bacus2");
    tree.file("bacus2/Finalscan.ini");
    const auto bacusUpper = tree.folder("bacus3");
    tree.file("bacus3/FINALSCAN.INI");
    const auto plainFile = tree.file("plain.ini");
    tree.file("FinalScan.ini");  // next to a plain file, not inside a folder

    struct Case {
        juce::String path;
        bool kestrix, bacus;
    };
    const Case cases[] = {
        {tiles, true, false},
        {tiles + "/", true, false},
        {tilesWithFileGroup, true, false},
        {noGroup, false, false},
        {bacusMixed, false, true},
        {bacusLower + "/", false, true},
        {bacusUpper, false, true},
        {plainFile, false, false},
        {tree.path("missing"), false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isKestrixFolder(c.path), c.kestrix) << c.path;
        EXPECT_EQ(isBacusFolder(c.path), c.bacus) << c.path;
    }
}
