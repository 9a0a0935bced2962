// A read-only, multi-line log of text lines, appended one at a time at the
// end. Each line ends in a line break (one is added where it lacks one). The
// view keeps a count of the lines it holds; once that passes its limit
// (100000), the oldest lines (101) are removed before the next one is added,
// so a long run cannot grow the text without bound.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LogView : public juce::TextEditor {
public:
    static constexpr int kMaxLines = 100000;
    static constexpr int kLinesDropped = 101;

    // The limit and the lines removed past it; other values serve tests,
    // since every line appended costs time in proportion to the text held.
    explicit LogView(int maxLines = kMaxLines, int linesDropped = kLinesDropped);

    void addLine(const juce::String& line);
    // Lines added and not yet removed.
    int getLineCount() const { return lineCount_; }

private:
    const int maxLines_;
    const int linesDropped_;
    int lineCount_ = 0;
};
