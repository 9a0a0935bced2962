/*
 * Checks the way of a log line from its source to the reader: engine sinks and the TIFF handler
 * push lines into one process-wide queue, and popLogLine takes them out. The global logThreshold
 * decides which levels get through, so the tests set it, and most empty the queue, before they
 * push. ImagePreview is the sink that also turns steps into a percentage, while WorkerLog stands
 * before another sink and keeps the shown lines for itself.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "app/ImagePreview.h"
#include "app/JUCEKestrifier.h"
#include "app/LogQueue.h"
#include "app/WorkerLog.h"

namespace {

// The queue outlives a single test, so lines left by an earlier one would otherwise be popped
// first.
void emptyQueue() {
    juce::String line;
    while (popLogLine(line)) {
    }
}

// The handler takes a va_list, which only a variadic function can build, so this one stands in for
// the library's call.
void reportTiff(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    tiffMessageHandler(module, format, args);
    va_end(args);
}

} // namespace

TEST(LogQueue, KeepsLinesUpToTheThresholdFirstInFirstOut) {
    emptyQueue();
    logThreshold = 1;
    pushLogLine(0, "zero\n");
    pushLogLine(2, "dropped\n");
    pushLogLine(1, "one\n");

    juce::String line = "untouched";
    ASSERT_TRUE(popLogLine(line));
    EXPECT_EQ(line, "zero\n");
    ASSERT_TRUE(popLogLine(line));
    EXPECT_EQ(line, "one\n");
    EXPECT_FALSE(popLogLine(line));
    // A pop from an empty queue returns false and leaves the caller's string alone.
    EXPECT_EQ(line, "one\n");
}

TEST(LogQueue, ConcurrentProducersLoseNothing) {
    emptyQueue();
    logThreshold = 1;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([] {
            for (int i = 0; i < 500; ++i) pushLogLine(1, "line");
        });
    // All producers must have ended before the count: a pop that finds the queue empty for a
    // moment would end the loop too early.
    for (auto& p : producers) p.join();
    int count = 0;
    juce::String line;
    while (popLogLine(line)) ++count;
    EXPECT_EQ(count, 2000);
}

TEST(LogQueue, TiffMessagesBecomeLevelZeroLinesWithoutTheModule) {
    emptyQueue();
    // Even at the lowest threshold used here TIFF messages come through, as they are pushed at
    // level 0.
    logThreshold = 0;
    reportTiff("TIFFReadDirectory", "Bad value %d for \"%s\" tag", 7, "Orientation");
    juce::String line;
    ASSERT_TRUE(popLogLine(line));
    EXPECT_EQ(line, "TIFF:Bad value 7 for \"Orientation\" tag\n");

    // A message longer than the usual 512-byte line is carried whole.
    const std::string longText(2000, 'x');
    reportTiff("m", "%s|end", longText.c_str());
    ASSERT_TRUE(popLogLine(line));
    // The prefix "TIFF:" has 5 characters, the text 2000, "|end" 4 and the added line break 1.
    EXPECT_EQ(line.length(), 5 + 2000 + 4 + 1);
    EXPECT_TRUE(line.endsWith("x|end\n"));
}

TEST(LogQueue, NonUtf8BytesAreKeptOnePerCharacter) {
    emptyQueue();
    // The byte E9 alone is not valid UTF-8. It becomes the character of the same number, which
    // UTF-8 writes as C3 A9.
    pushLogLine(0, "caf\xe9\n");
    juce::String line;
    ASSERT_TRUE(popLogLine(line));
    EXPECT_EQ(line, juce::String(juce::CharPointer_UTF8("caf\xc3\xa9\n")));
}

TEST(PreviewLogSink, ThresholdProgressAndVerifySteps) {
    emptyQueue();
    logThreshold = 0;
    {
        ImagePreview preview;
        // Creating the preview has raised the threshold from 0 to 1.
        EXPECT_EQ(logThreshold.load(), 1);
        vq_logoutput_base& sink = preview;

        // A tile-folder job shows what setProgress gave; steps change nothing.
        sink.setProgress(42);
        sink.stepProgress(1, 0);
        EXPECT_EQ(sink.getProgress(), 42);

        // A verify job counts verified tiles against the level grids.
        preview.setOutputType(6);
        // The grids hold 2 * 1 + 1 + 1 = 4 tiles, so each step adds 25 percent.
        preview.setVerifyTileTotal({{2, 1}, {1, 1}, {1, 1}});
        const int expected[] = {25, 50, 75, 100};
        for (int step : expected) {
            sink.stepProgress(0, 0);
            // For a verify job a percentage given directly is ignored; only the steps count.
            sink.setProgress(3);
            EXPECT_EQ(sink.getProgress(), step);
        }

        // Without a total the percentage stays as it was.
        preview.setVerifyTileTotal({});
        sink.stepProgress(0, 0);
        EXPECT_EQ(sink.getProgress(), 100);

        // The sink's level sets the queue's threshold, without which the level 2 line below would
        // be dropped.
        sink.setLogLevel(2);
        sink.log(2, "detail\n");
        juce::String line;
        ASSERT_TRUE(popLogLine(line));
        EXPECT_EQ(line, "detail\n");
        sink.log(1, "left behind\n");
    }
    // Destroying the sink empties the queue.
    juce::String line;
    EXPECT_FALSE(popLogLine(line));
}

TEST(PreviewLogSink, EngineReleasesNeverDeleteThePreview) {
    ImagePreview preview;
    {
        vq_ptr<vq_logoutput_base> held(&preview);
        // The preview lives on the stack, so a release that deleted it would be fatal. The
        // holder's reference takes the count from 1 to 2 and back, never to 0.
        EXPECT_EQ(preview.refCount(), 2);
    }
    EXPECT_EQ(preview.refCount(), 1);
}

namespace {

// A log sink that records what reaches it.
class RecordingLog : public vq_logoutput_base {
public:
    void setLogLevel(int32_t level) override { calls.push_back("level " + std::to_string(level)); }
    void log(int32_t level, const char* text) override {
        // Adding a null pointer to a std::string is undefined, so null is recorded as a word.
        calls.push_back("log " + std::to_string(level) + " " + (text != nullptr ? text : "(null)"));
    }
    void setProgress(int32_t percent) override { calls.push_back("progress " + std::to_string(percent)); }
    void stepProgress(int32_t tilesDone, int32_t sourceLevel) override {
        calls.push_back("step " + std::to_string(tilesDone) + " " + std::to_string(sourceLevel));
    }
    // An unusual value, so that the test can tell a forwarded answer from the 0 given without a
    // sink.
    int32_t getProgress() override { return 37; }
    std::vector<std::string> calls;
};

} // namespace

// The worker's sink passes every call on to the job's log and keeps the lines
// the log shows (up to the threshold) as the job's causes; without a sink it
// keeps lines all the same and reports no progress.
TEST(WorkerLog, PassesEveryCallOnAndKeepsTheLinesTheLogShows) {
    // The threshold is global, so it is saved here and put back at the end. The checks between are
    // all EXPECT, which do not leave the test early.
    const int threshold = logThreshold.load();
    logThreshold.store(1);
    vq_ptr<RecordingLog> sink(new RecordingLog);
    vq_ptr<WorkerLog> log(new WorkerLog(sink.get()));
    log->setLogLevel(2);
    log->log(0, "Premature end of JPEG file\n");
    log->log(2, "detail the log drops\n");
    log->setProgress(40);
    log->stepProgress(12, 3);
    EXPECT_EQ(log->getProgress(), 37);
    EXPECT_EQ(sink->calls, (std::vector<std::string>{"level 2", "log 0 Premature end of JPEG file\n",
                                                     "log 2 detail the log drops\n", "progress 40", "step 12 3"}));
    // The level 2 line reached the sink but is not kept: setLogLevel was only forwarded, and the
    // recording sink leaves the threshold at 1.
    EXPECT_EQ(log->getLines().joinIntoString("|").toStdString(), "Premature end of JPEG file\n");

    vq_ptr<WorkerLog> alone(new WorkerLog(nullptr));
    // With no sink to pass it to, this level has no effect: the level 1 line below is still kept
    // under the threshold of 1.
    alone->setLogLevel(0);
    alone->setProgress(50);
    alone->stepProgress(1, 0);
    alone->log(1, "kept\n");
    EXPECT_EQ(alone->getProgress(), 0);
    EXPECT_EQ(alone->getLines().joinIntoString("|").toStdString(), "kept\n");
    logThreshold.store(threshold);
}
