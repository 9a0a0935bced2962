// The line above the job table: the instruction, or why a drop was refused.
// A text too long for one line wraps between words, never inside one that
// fits on a line of its own; past the most lines it may take, its last line
// ends in an ellipsis.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InstructionLabel : public juce::Label {
public:
    InstructionLabel(const juce::String& name, const juce::String& text, int maxLines);

    // The lines of the text in this width, each as wide as the font draws it
    // at most, and at most maxLines of them (the last one then holds the rest
    // of the text). A word wider than the whole width is broken where it
    // reaches the edge, the only place it can be broken.
    static juce::StringArray wrapLines(const juce::Font& font, const juce::String& text, float width, int maxLines);
    // The lines the label draws in a text area this wide.
    juce::StringArray linesFor(int width) const;
    int getMaxLines() const { return maxLines_; }

    void paint(juce::Graphics& g) override;

private:
    int maxLines_;
};
