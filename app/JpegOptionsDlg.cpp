/*
 * Shows the engine's global settings in a set of controls and writes the choices back when OK is
 * clicked. The constructor copies settings into the controls, and applySettings() is the way back;
 * in between, edits live in the controls alone, so Cancel has nothing to undo. The subsampling
 * controls are enabled only for YCbCr output, a rule set up in the constructor and kept by
 * buttonClicked().
 */
#include "app/JpegOptionsDlg.h"

namespace {
// JUCE lets one button be on among siblings that share a nonzero group id, so both colour toggles
// must use this one.
constexpr int kColourToggleGroup = 7;
// These two values go into the settings as they are. The constructor tests only for kYCbCr, so a
// stored value other than 3 shows as RGB.
constexpr int kYCbCr = 3;
constexpr int kRgb = 4;
} // namespace

JpegOptionsDlg::JpegOptionsDlg() {
    // Must come first: every control below takes its starting value through this pointer.
    getGlobal(settings_.put());

    qualitySlider_.setRange(10.0, 100.0, 1.0);
    // The maximum goes in before the minimum because, without nudging, the slider holds the
    // minimum at or below the current maximum. After setRange() both thumbs sit at 10, so setting
    // a minimum of 75 first would leave it at 10. The notification is asynchronous, so the
    // listener added below still hears of a changed value and fills the value labels.
    qualitySlider_.setMaxValue(settings_->getMaxQuality(), juce::sendNotificationAsync, false);
    qualitySlider_.setMinValue(settings_->getQuality(), juce::sendNotificationAsync, false);
    qualitySlider_.addListener(this);
    addAndMakeVisible(qualitySlider_);

    addAndMakeVisible(lowerValueLabel_);
    addAndMakeVisible(upperValueLabel_);
    addAndMakeVisible(qualityCaption_);
    addAndMakeVisible(subsamplingCaption_);

    subsamplingBox_.setEditableText(false);
    // The item ids are the stored values themselves: luma samples per chroma sample, so 4:2:0 is 2
    // x 2 = 4. Numbering the items 1, 2, 3 would make applySettings() ignore the last one.
    subsamplingBox_.addItem("4:4:4 subsampling (all planes equal size)", 1);
    subsamplingBox_.addItem("4:2:2 subsampling (2:1 horizontal)", 2);
    subsamplingBox_.addItem("4:2:0 subsampling (2:1 horizontal and vertical)", 4);
    subsamplingBox_.setSelectedId(settings_->getSubsampling(), juce::dontSendNotification);
    addAndMakeVisible(subsamplingBox_);

    keepSourceToggle_.setToggleState(settings_->getSourceSubsampling(), juce::dontSendNotification);
    addAndMakeVisible(keepSourceToggle_);

    addAndMakeVisible(colourSpaceCaption_);
    yCbCrToggle_.setRadioGroupId(kColourToggleGroup);
    rgbToggle_.setRadioGroupId(kColourToggleGroup);
    if (settings_->getOutputColourSpace() == kYCbCr) {
        yCbCrToggle_.setToggleState(true, juce::dontSendNotification);
    } else {
        rgbToggle_.setToggleState(true, juce::dontSendNotification);
        // Setting a toggle without notification does not reach buttonClicked(), so the RGB case
        // has to disable these controls here.
        keepSourceToggle_.setEnabled(false);
        subsamplingBox_.setEnabled(false);
    }
    addAndMakeVisible(yCbCrToggle_);
    addAndMakeVisible(rgbToggle_);

    fullChromaToggle_.setToggleState(settings_->getJ2KFullChroma(), juce::dontSendNotification);
    addAndMakeVisible(fullChromaToggle_);

    const int h = static_cast<int>(qualityCaption_.getFont().getHeight());
    leftColumn_.setGap(8);
    leftColumn_.addComponent(&qualityCaption_, h, h, 256);
    leftColumn_.addComponent(&qualitySlider_, 20, 20, 240);
    leftColumn_.addSpacer(5);
    leftColumn_.addComponent(&subsamplingCaption_, h, h, 256);
    leftColumn_.addComponent(&subsamplingBox_, 24, 24, 300);
    leftColumn_.addComponent(&keepSourceToggle_, 24, 24, 300);
    leftColumn_.addComponent(&fullChromaToggle_, 24, 24, 300);
    leftColumn_.addSpacer(5);
    leftColumn_.addComponent(&colourSpaceCaption_, h, h, 256);
    leftColumn_.addComponent(&yCbCrToggle_, 24, 24, 300);
    leftColumn_.addComponent(&rgbToggle_, 24, 24, 300);
    leftColumn_.addComponent(&okButton_, 24, 24, 60, true);
    rightColumn_.addComponent(&cancelButton_, 24, 24, 60, true);
    addAndMakeVisible(okButton_);
    addAndMakeVisible(cancelButton_);

    // The casts give the braced list a single element type, which the loop needs as the buttons
    // are of two classes. The other controls need no button listener, since their state is read on
    // OK.
    for (auto* button : {static_cast<juce::Button*>(&yCbCrToggle_), static_cast<juce::Button*>(&rgbToggle_),
                         static_cast<juce::Button*>(&cancelButton_), static_cast<juce::Button*>(&okButton_)})
        button->addListener(this);
    setSize(300, 260);
}

JpegOptionsDlg::~JpegOptionsDlg() {
    qualitySlider_.removeListener(this);
    for (auto* button : {static_cast<juce::Button*>(&yCbCrToggle_), static_cast<juce::Button*>(&rgbToggle_),
                         static_cast<juce::Button*>(&cancelButton_), static_cast<juce::Button*>(&okButton_)})
        button->removeListener(this);
}

void JpegOptionsDlg::applySettings() {
    settings_->setJ2KFullChroma(fullChromaToggle_.getToggleState());
    if (rgbToggle_.getToggleState())
        settings_->setOutputColourSpace(kRgb);
    else if (yCbCrToggle_.getToggleState())
        settings_->setOutputColourSpace(kYCbCr);
    // The slider's interval of 1.0 keeps both values whole, so the casts cut nothing off.
    settings_->setQuality(static_cast<int>(qualitySlider_.getMinValue()));
    settings_->setMaxQuality(static_cast<int>(qualitySlider_.getMaxValue()));
    // The box returns 0 when no item is selected, and the stored value then stays as it was.
    const int subsampling = subsamplingBox_.getSelectedId();
    if (subsampling == 1 || subsampling == 2 || subsampling == 4) settings_->setSubsampling(subsampling);
    // Saved under RGB output too: a disabled toggle keeps its state, so the choice is still there
    // on a return to YCbCr.
    settings_->setSourceSubsampling(keepSourceToggle_.getToggleState());
}

void JpegOptionsDlg::buttonClicked(juce::Button* button) {
    if (button == &okButton_) {
        applySettings();
        closeDialog();
    } else if (button == &yCbCrToggle_ || button == &rgbToggle_) {
        const bool yCbCr = button == &yCbCrToggle_;
        keepSourceToggle_.setEnabled(yCbCr);
        subsamplingBox_.setEnabled(yCbCr);
    } else if (button == &cancelButton_) {
        closeDialog();
    }
}

void JpegOptionsDlg::sliderValueChanged(juce::Slider* slider) {
    lowerValueLabel_.setText(slider->getTextFromValue(slider->getMinValue()), juce::dontSendNotification);
    upperValueLabel_.setText(slider->getTextFromValue(slider->getMaxValue()), juce::dontSendNotification);
}

void JpegOptionsDlg::parentSizeChanged() {
    if (getParentComponent() == nullptr) return;
    layOutColumns(leftColumn_, 0, &rightColumn_);
    // The shift makes room for the lower value label, which spans x 20 to 50. It is relative, so
    // the columns must be laid out afresh before it; otherwise each resize would push the slider
    // another 30 to the right.
    const auto slider = qualitySlider_.getBounds().translated(30, 0);
    qualitySlider_.setBounds(slider);
    lowerValueLabel_.setBounds(20, slider.getY(), 30, slider.getHeight());
    upperValueLabel_.setBounds(slider.getRight(), slider.getY(), 30, slider.getHeight());
}
