#include "app/LogView.h"

LogView::LogView(int maxLines, int linesDropped)
    : juce::TextEditor("Log"), maxLines_(maxLines), linesDropped_(linesDropped) {
    setMultiLine(true);
    setReadOnly(true);
    setScrollbarsShown(true);
    setCaretVisible(false);
}

void LogView::addLine(const juce::String& line) {
    if (lineCount_ > maxLines_) {
        // The oldest lines end at the linesDropped_-th line break.
        const juce::String text = getText();
        int end = 0;
        for (int i = 0; i < linesDropped_ && end < text.length(); ++i) {
            const int lineBreak = text.indexOfChar(end, '\n');
            end = lineBreak < 0 ? text.length() : lineBreak + 1;
        }
        setHighlightedRegion({0, end});
        insertTextAtCaret({});
        // The count follows the text: counting on from the old total would
        // remove lines again at every later line and empty the view.
        lineCount_ -= linesDropped_;
    }
    moveCaretToEnd();
    insertTextAtCaret(line.endsWithChar('\n') ? line : line + "\n");
    ++lineCount_;
}
