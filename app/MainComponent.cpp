#include "app/MainComponent.h"

#include <algorithm>
#include <cmath>

#include "app/AboutDialog.h"
#include "app/BadFilesDialog.h"
#include "app/JPEGCustomisationDialog.h"
#include "app/LogQueue.h"
#include "app/MainAppWindow.h"
#include "app/TilingOptionsDialog.h"

namespace {

struct ToggleSpec {
    int type;
    const char* caption;
};
// Layout order of the output toggles.
constexpr ToggleSpec kToggles[] = {
    {0, "Kestrix Output"}, {1, "SVS with JPEG"}, {2, "SVS with JPEG 2000"}, {7, "Kestrix PFF File"},
    {6, "Verify Pyramid"},
};
constexpr int kOutputToggleGroup = 1;
constexpr int kInstructionWidth = 512;
constexpr int kInstructionHeight = 20;
// A refusal longer than this wraps no further and ends in an ellipsis.
constexpr int kInstructionMaxLines = 5;

// The file name box of the toolkit's own chooser: the text box of its file
// browser.
juce::TextEditor* fileNameBoxOf(juce::Component& chooser) {
    for (auto* child : chooser.getChildren()) {
        if (auto* browser = dynamic_cast<juce::FileBrowserComponent*>(child)) {
            for (auto* part : browser->getChildren())
                if (auto* box = dynamic_cast<juce::TextEditor*>(part)) return box;
            return nullptr;
        }
        if (auto* box = fileNameBoxOf(*child)) return box;
    }
    return nullptr;
}

// While the toolkit's own file chooser is open, its keys go to its file name
// box: the toolkit gives the keyboard focus to the chooser window itself
// (where typed text reaches nothing) when the window manager hands the
// chooser the keyboard, so the focus goes on to the box, and keys the window
// itself gets meanwhile are the box's.
class FileNameBoxFocus : public juce::FocusChangeListener, public juce::KeyListener {
public:
    FileNameBoxFocus() { juce::Desktop::getInstance().addFocusChangeListener(this); }
    ~FileNameBoxFocus() override {
        juce::Desktop::getInstance().removeFocusChangeListener(this);
        if (chooser_ != nullptr) chooser_->removeKeyListener(this);
    }
    // Takes up the chooser now on show, if it is the toolkit's own.
    void follow(juce::FileChooserDialogBox* chooser) {
        if (chooser == nullptr || chooser == chooser_.getComponent()) return;
        auto* box = fileNameBoxOf(*chooser);
        if (box == nullptr) return;
        chooser_ = chooser;
        box_ = box;
        chooser->addKeyListener(this);
        // Escape goes on from the box to the chooser, which cancels; the box
        // would keep it to itself.
        box->setEscapeAndReturnKeysConsumed(false);
        box->grabKeyboardFocus();
    }
    // The focus that enters the chooser from outside (when the window
    // manager gives it the keyboard) lands in the box; within the chooser
    // it moves as the user moves it.
    void globalFocusChanged(juce::Component* focused) override {
        const bool entered = focused != nullptr && chooser_ != nullptr && chooser_->isParentOf(focused) &&
                             (lastFocused_ == nullptr || !chooser_->isParentOf(lastFocused_));
        const bool onWindow = focused != nullptr && focused == chooser_.getComponent();
        lastFocused_ = focused;
        if ((entered || onWindow) && box_ != nullptr && focused != box_.getComponent()) box_->grabKeyboardFocus();
    }
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override {
        if (chooser_ == nullptr || box_ == nullptr) return false;
        // A key for the chooser window itself, which has the focus; Escape
        // is the chooser's own (it cancels).
        if (origin != chooser_.getComponent() || !chooser_->hasKeyboardFocus(false) ||
            key.isKeyCode(juce::KeyPress::escapeKey))
            return false;
        box_->grabKeyboardFocus();
        return box_->keyPressed(key);
    }

private:
    juce::Component::SafePointer<juce::FileChooserDialogBox> chooser_;
    juce::Component::SafePointer<juce::TextEditor> box_;
    juce::Component::SafePointer<juce::Component> lastFocused_;
};

} // namespace

MainComponent::MainComponent(MainAppWindow* mainWindow)
    : lastFolder_(juce::File::getSpecialLocation(juce::File::userHomeDirectory)), mainWindow_(mainWindow) {
    setOpaque(false);

    preview_ = std::make_unique<ImagePreview>();
    preview_->setSize(256, 256);
    addAndMakeVisible(*preview_);
    progressBar_ = std::make_unique<juce::ProgressBar>(mainWindow_->getProgressValue());
    addAndMakeVisible(*progressBar_);
    jobTable_ = std::make_unique<FileListingComponent>();
    addAndMakeVisible(*jobTable_);

    creditLabel_ = std::make_unique<juce::Label>("Version", "Powered by Velquist");
    addAndMakeVisible(*creditLabel_);
    // A refusal too long for one line wraps between words instead of being squeezed.
    instructionLabel_ = std::make_unique<InstructionLabel>("Instruction", kInstruction, kInstructionMaxLines);
    addAndMakeVisible(*instructionLabel_);
    creditLabel_->setFont(juce::Font(creditLabel_->getFont().getHeight() * 0.9f, juce::Font::plain));
    const int creditHeight = static_cast<int>(creditLabel_->getFont().getHeight());

    cancelButton_ = std::make_unique<juce::TextButton>("Cancel");
    cancelButton_->addListener(this);
    cancelButton_->setEnabled(false);
    addAndMakeVisible(*cancelButton_);

    for (const auto& spec : kToggles) {
        auto button = std::make_unique<juce::ToggleButton>(spec.caption);
        button->setRadioGroupId(kOutputToggleGroup);
        button->setToggleState(spec.type == 0, juce::dontSendNotification);
        addAndMakeVisible(*button);
        outputToggles_.push_back({spec.type, std::move(button)});
    }

    leftColumn_.setGap(8);
    leftColumn_.addComponent(preview_.get(), 256, 256, 256);
    leftColumn_.addComponent(progressBar_.get(), 20, 20, 256);
    leftColumn_.addComponent(cancelButton_.get(), 20, 20, 80);
    for (auto& toggle : outputToggles_) leftColumn_.addComponent(toggle.button.get(), 20, 20, 150);

    rightColumn_.setGap(8);
    rightColumn_.addComponent(instructionLabel_.get(), kInstructionHeight, kInstructionHeight, kInstructionWidth);
    rightColumn_.addComponent(jobTable_.get(), 100, 800, 0);
    rightColumn_.addComponent(creditLabel_.get(), creditHeight, creditHeight, 800);
}

MainComponent::~MainComponent() {
    cancelButton_->removeListener(this);
    chooserFocus_.reset();
    chooser_.reset();
}

juce::ToggleButton& MainComponent::getOutputToggle(int type) {
    for (auto& toggle : outputToggles_)
        if (toggle.type == type) return *toggle.button;
    jassertfalse;
    return *outputToggles_.front().button;
}

void MainComponent::setOutputType(int type) {
    bool known = false;
    for (const auto& toggle : outputToggles_) known = known || toggle.type == type;
    if (!known) return;
    for (auto& toggle : outputToggles_) toggle.button->setToggleState(toggle.type == type, juce::dontSendNotification);
    if (preview_ != nullptr) preview_->setOutputType(type);
}

int MainComponent::getOutputType() const {
    for (int type : {0, 6, 1, 2, 7})
        for (const auto& toggle : outputToggles_)
            if (toggle.type == type && toggle.button->getToggleState()) return type;
    return 6;
}

void MainComponent::applyOutputTypeToPreview() {
    if (preview_ == nullptr) return;
    for (int type : {0, 1, 2, 7, 6})
        for (const auto& toggle : outputToggles_)
            if (toggle.type == type && toggle.button->getToggleState()) {
                preview_->setOutputType(type);
                return;
            }
}

void MainComponent::updatePreviewAndLog() {
    if (preview_ != nullptr && preview_->isPreviewChanged()) {
        preview_->repaint();
        preview_->clearPreviewChanged();
    }
    juce::String line;
    if (popLogLine(line)) addLogLine(line);
}

void MainComponent::showRefusal(const juce::String& text) {
    instructionLabel_->setText(text.isEmpty() ? juce::String(kInstruction) : text, juce::dontSendNotification);
    if (text.isEmpty())
        instructionLabel_->removeColour(juce::Label::textColourId);
    else
        instructionLabel_->setColour(juce::Label::textColourId, juce::Colours::red);
    // The line may need another height.
    parentSizeChanged();
}

void MainComponent::setProgressText(const juce::String& text) {
    progressText_ = text;
    if (text.isEmpty())
        progressBar_->setPercentageDisplay(true);
    else
        progressBar_->setTextToDisplay(text);
    // The bar redraws on its own only when its value or its text changes: a
    // job that fails as the last one did, before its bar moved, would leave
    // the percentage of its start on the screen.
    progressBar_->repaint();
}

void MainComponent::addLogLine(const juce::String& line) { mainWindow_->addLogLineToRunningJob(line); }

void MainComponent::addJob(const ConversionJob& job) {
    if (jobTable_ != nullptr) jobTable_->addJob(job);
}

void MainComponent::setJobStatus(const ConversionJob& job, int status) {
    if (jobTable_ != nullptr) jobTable_->setJobStatus(job, status);
}

void MainComponent::updateJob(const ConversionJob& job) {
    if (jobTable_ != nullptr) jobTable_->updateJob(job);
}

int MainComponent::getQuality() {
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    return global->getQuality();
}

void MainComponent::parentSizeChanged() {
    auto* parent = getParentComponent();
    if (parent == nullptr) return;
    const int w = parent->getWidth();
    const int a = parent->getHeight() - leftColumn_.getGap();
    leftColumn_.layOut(16, 8, w, a);
    const int x2 = preview_->getX() + preview_->getWidth() + 16;
    sizeInstructionLabel(w - x2 - 32);
    rightColumn_.layOut(x2, 8, w - x2 - 32, a - 32);
}

void MainComponent::sizeInstructionLabel(int columnWidth) {
    // Never wider than the column, and as many lines high as the text needs.
    const int width = std::clamp(columnWidth, 1, kInstructionWidth);
    const auto border = instructionLabel_->getBorderSize();
    const auto& font = instructionLabel_->getFont();
    const int lines = instructionLabel_->linesFor(width - border.getLeftAndRight()).size();
    const int height =
        lines == 1 ? kInstructionHeight
                   : border.getTopAndBottom() + static_cast<int>(std::ceil(lines * font.getHeight()));
    rightColumn_.setItemGeometry(instructionLabel_.get(), height, height, width);
}

juce::StringArray MainComponent::getMenuBarNames() { return {"File", "Options", "About"}; }

juce::PopupMenu MainComponent::getMenuForIndex(int menuIndex, const juce::String&) {
    juce::PopupMenu menu;
    auto* commands = &mainWindow_->getCommandManager();
    switch (menuIndex) {
        case 0:
            menu.addCommandItem(commands, kOpen);
            menu.addCommandItem(commands, kExit);
            menu.addCommandItem(commands, kShowFailedFiles);
            break;
        case 1:
            menu.addCommandItem(commands, kJpegOptions);
            menu.addCommandItem(commands, kTilingOptions);
            break;
        case 2: menu.addCommandItem(commands, kAbout); break;
        default: break;
    }
    return menu;
}

bool MainComponent::isInterestedInFileDrag(const juce::StringArray& files) {
    return mainWindow_->isInterestedInFileDrag(files);
}

void MainComponent::filesDropped(const juce::StringArray& files, int x, int y) {
    mainWindow_->filesDropped(files, x, y);
}

void MainComponent::buttonClicked(juce::Button* button) {
    if (button == cancelButton_.get()) cancelRequested_ = true;
}

juce::ApplicationCommandTarget* MainComponent::getNextCommandTarget() { return findFirstTargetParentComponent(); }

void MainComponent::getAllCommands(juce::Array<juce::CommandID>& commands) {
    commands.addArray({kOpen, kExit, kJpegOptions, kTilingOptions, kShowFailedFiles, kAbout});
}

void MainComponent::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) {
    switch (commandID) {
        case kOpen:
            result.setInfo("Open", "Choose a file to be kestrixed.", "File", 0);
            // Ctrl+O, as in other desktop programs; the menu shows it beside the item.
            result.addDefaultKeypress('o', juce::ModifierKeys::commandModifier);
            break;
        case kExit: result.setInfo("Exit", "Closes window and ends application", "File", 0); break;
        case kShowFailedFiles: result.setInfo("Show Failed Files", "Displays list of failed files.", "File", 0); break;
        case kJpegOptions:
            result.setInfo("Jpeg/Jpeg 2000", "Sets options for JPEG and JPEG 2000 compression", "Options", 0);
            break;
        case kTilingOptions: result.setInfo("Tiling", "Sets options for tiling", "Options", 0); break;
        case kAbout: result.setInfo("About Kestrix", "About the software.", "About", 0); break;
        default: break;
    }
}

bool MainComponent::perform(const juce::ApplicationCommandTarget::InvocationInfo& info) {
    switch (info.commandID) {
        case kOpen: showOpenDialog(); break;
        case kExit: mainWindow_->closeButtonPressed(); break;
        case kShowFailedFiles: {
            auto* dialog = new BadFilesDialog();
            dialog->setLines(failedFileMessages_);
            dialog->launchAndDeleteWhenDone();
            break;
        }
        case kJpegOptions: (new JPEGCustomisationDialog())->launchAndDeleteWhenDone(); break;
        case kTilingOptions: (new TilingOptionsDialog())->launchAndDeleteWhenDone(); break;
        case kAbout: (new AboutDialog())->launchAndDeleteWhenDone(); break;
        default: break;
    }
    return true;
}

void MainComponent::showOpenDialog() {
    chooser_ = std::make_unique<juce::FileChooser>("Choose file to kestrix", lastFolder_, kOpenPatterns,
                                                  useNativeFileChooser_);
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    chooserFocus_ = std::make_unique<FileNameBoxFocus>();
    chooser_->launchAsync(flags, [this](const juce::FileChooser& chooser) {
        chooserFocus_.reset();
        const auto file = chooser.getResult();
        if (file == juce::File()) return;
        mainWindow_->filesDropped(juce::StringArray(file.getFullPathName()), 0, 0);
        lastFolder_ = file.getParentDirectory();
    });
    // The toolkit's own chooser is on show by now (a native one is not).
    auto* manager = juce::ModalComponentManager::getInstance();
    if (chooserFocus_ != nullptr && manager->getNumModalComponents() > 0)
        static_cast<FileNameBoxFocus*>(chooserFocus_.get())
            ->follow(dynamic_cast<juce::FileChooserDialogBox*>(manager->getModalComponent(0)));
}
