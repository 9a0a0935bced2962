// Content of the text-list dialog: a read-only text box and OK.
#pragma once

#include "app/DialogSupport.h"
#include "app/VerticalLayout.h"

class BadFilesDlg : public DialogContent, public juce::Button::Listener {
public:
    BadFilesDlg();
    ~BadFilesDlg() override;

    // The lines are joined in order; an entry without a line break at its
    // end gets one, so each message stands on its own line.
    void setLines(const juce::StringArray& lines);
    juce::TextEditor& getTextBox() { return textBox_; }
    juce::TextButton& getOkButton() { return okButton_; }

    void buttonClicked(juce::Button*) override;
    void parentSizeChanged() override;

private:
    juce::TextButton okButton_{"OK"};
    VerticalLayout leftColumn_;
    VerticalLayout rightColumn_;
    juce::TextEditor textBox_;
};
