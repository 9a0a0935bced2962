// The log view: read-only lines appended at the end, each on a line of its
// own, and the oldest lines removed once the view holds more than its limit.
#include <gtest/gtest.h>

#include "app/LogView.h"

namespace {

juce::StringArray textLines(const LogView& view) {
    juce::StringArray lines;
    lines.addTokens(view.getText(), "\n", "");
    // The text ends in a line break, which leaves one empty token.
    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty()) lines.remove(lines.size() - 1);
    return lines;
}

} // namespace

TEST(LogView, LinesAreAppendedReadOnlyEachOnItsOwnLine) {
    LogView view;
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_TRUE(view.isMultiLine());
    view.addLine("first");
    view.addLine("second\n");
    view.addLine("");
    view.addLine("fourth");
    EXPECT_EQ(view.getText(), juce::String("first\nsecond\n\nfourth\n"));
    EXPECT_EQ(view.getLineCount(), 4);
}

// With a limit of 10 lines and 3 removed past it (every line appended to the
// editor costs time in proportion to its text, so 100000 would take hours
// here); the view's own limits are 100000 and 101.
TEST(LogView, PastTheLimitTheOldestLinesGoFirst) {
    constexpr int limit = 10, dropped = 3;
    LogView view(limit, dropped);
    view.setSize(600, 400);
    int added = 0;
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i, ++added) view.addLine("line " + juce::String(added));
    };
    // Up to one line past the limit nothing is removed.
    add(limit + 1);
    EXPECT_EQ(view.getLineCount(), limit + 1);
    juce::StringArray lines = textLines(view);
    ASSERT_EQ(lines.size(), limit + 1);
    EXPECT_EQ(lines[0], "line 0");

    // The next line first removes lines 0 to 2.
    add(1);
    lines = textLines(view);
    EXPECT_EQ(view.getLineCount(), limit + 1 - dropped + 1);
    ASSERT_EQ(lines.size(), view.getLineCount());
    EXPECT_EQ(lines[0], "line 3");
    EXPECT_EQ(lines[lines.size() - 1], "line " + juce::String(added - 1));

    // Later lines remove nothing until the limit is passed again, and then
    // the next three; the newest line is always there, and the text always
    // holds as many lines as the count says.
    add(dropped - 1);
    lines = textLines(view);
    EXPECT_EQ(lines.size(), limit + 1);
    EXPECT_EQ(lines[0], "line 3");
    add(1);
    lines = textLines(view);
    ASSERT_EQ(lines.size(), view.getLineCount());
    EXPECT_EQ(lines[0], "line 6");
    EXPECT_EQ(lines[lines.size() - 1], "line " + juce::String(added - 1));
    for (int i = 0; i < 5 * limit; ++i) {
        add(1);
        ASSERT_EQ(textLines(view).size(), view.getLineCount());
        ASSERT_GT(view.getLineCount(), limit - dropped);
    }
    EXPECT_EQ(textLines(view)[view.getLineCount() - 1], "line " + juce::String(added - 1));
}
