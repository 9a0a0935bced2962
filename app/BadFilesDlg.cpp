/*
 * Shows a list of messages as one read-only text above an OK button, which closes the enclosing
 * dialog. The column follows the parent's size.
 */
#include "app/BadFilesDlg.h"

BadFilesDlg::BadFilesDlg() {
    textBox_.setMultiLine(true, true);
    textBox_.setReadOnly(true);
    addAndMakeVisible(textBox_);
    addAndMakeVisible(okButton_);
    okButton_.addListener(this);

    leftColumn_.setGap(8);
    leftColumn_.addComponent(&textBox_, 400, 1200, 0);
    leftColumn_.addSpacer(8);
    leftColumn_.addComponent(&okButton_, 24, 24, 60, true);
    setSize(300, 260);
}

BadFilesDlg::~BadFilesDlg() { okButton_.removeListener(this); }

// Replaces the earlier text instead of adding to it. The entries "a", "b\n" and "" give "a\nb\n":
// an empty entry adds no blank line.
void BadFilesDlg::setLines(const juce::StringArray& lines) {
    juce::String text;
    // Each entry ends its own line, so two messages never run together.
    for (const auto& line : lines) text += line.isEmpty() || line.endsWithChar('\n') ? line : line + "\n";
    textBox_.setText(text, true);
}

void BadFilesDlg::buttonClicked(juce::Button*) { closeDialog(); }

void BadFilesDlg::parentSizeChanged() { layOutColumns(leftColumn_, 32, &rightColumn_); }
