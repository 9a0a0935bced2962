#include "app/MainAppWindow.h"

#include <unordered_set>

#include "app/MainComponent.h"
#include "platform/threads.h"
#include "primitives/core/processor.h"

namespace {

constexpr int kMaxThreads = 32;

// Engine thread counts for a machine with n processors.
void setThreadCounts(vq_global_base& settings, int n) {
    int loaders = 0, encoders = 0;
    if (n == 2) {
        loaders = 1;
        encoders = 2;
    } else if (n > 2) {
        loaders = n / 2;
        encoders = 3 * n / 4;
    }
    settings.setMultiThreaded(n > 1);
    settings.setLoaderThreadCount(std::min(loaders, kMaxThreads));
    settings.setEncoderThreadCount(std::min(encoders, kMaxThreads));
}

// The menu bar's menus open as components inside the window rather than in
// windows of their own. The toolkit closes a menu window whenever the main
// window's frame reports its geometry, which the window manager does each
// time the toolkit redraws the window from a new buffer (as it does after
// the window has sat idle for a few seconds, when a key opens a menu and
// its title lights up): a menu opened by F10 or an Alt key then closed at
// once.
class MenusInsideTheWindow : public juce::LookAndFeel_V4 {
public:
    MenusInsideTheWindow() {
        // The colours of the window's own look.
        if (auto* look = dynamic_cast<juce::LookAndFeel_V4*>(&juce::LookAndFeel::getDefaultLookAndFeel()))
            setColourScheme(look->getCurrentColourScheme());
    }
    juce::Component* getParentComponentForMenuOptions(const juce::PopupMenu::Options& options) override {
        if (auto* target = options.getTargetComponent()) return target->getTopLevelComponent();
        return juce::LookAndFeel_V4::getParentComponentForMenuOptions(options);
    }
};

} // namespace

MainAppWindow::MainAppWindow() : juce::DocumentWindow(kTitle, juce::Colours::white, juce::DocumentWindow::allButtons) {
    commandManager_ = std::make_unique<juce::ApplicationCommandManager>();
    content_ = new MainComponent(this);

    setResizable(true, true);

    commandManager_->registerAllCommandsForTarget(content_);
    commandManager_->setFirstCommandTarget(content_);
    // Key presses that reach the window invoke the commands they are mapped to.
    addKeyListener(commandManager_->getKeyMappings());
    setContentOwned(content_, false);
    setMenuBar(content_);
    menuLook_ = std::make_unique<MenusInsideTheWindow>();
    if (auto* bar = getMenuBarComponent()) bar->setLookAndFeel(menuLook_.get());
    updateResizeLimits();
    setVisible(true);

    getGlobal(settings_.put());
    setThreadCounts(*settings_, vq::platform::processorCount());
    initProcessorDispatch();
    settings_->setJ2KDecoder(0);
}

MainAppWindow::~MainAppWindow() {
    stopTimer();
    // The driver writes into the preview, which goes with the content.
    worker_.cancel();
    worker_.stopThread(-1);
    worker_.reset();
    // Its log sink passes lines on to the preview, which goes with the content.
    jobRunner_.release();
    if (auto* bar = getMenuBarComponent()) bar->setLookAndFeel(nullptr);
    setMenuBar(nullptr);
    clearContentComponent();
    content_ = nullptr;
    commandManager_.reset();
}

juce::BorderSize<int> MainAppWindow::nativeFrame() const {
    if (!isUsingNativeTitleBar()) return {};
    const auto* peer = getPeer();
    if (peer == nullptr) return {};
    const auto frame = peer->getFrameSizeIfPresent();
    return frame ? *frame : juce::BorderSize<int>();
}

void MainAppWindow::updateResizeLimits() {
    const auto monitor = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    const auto area = monitor != nullptr ? monitor->userArea : juce::Rectangle<int>(0, 0, 1600, 1200);
    // The limits of a window with a native title bar count the window
    // manager's frame (title bar and borders) around the client area, so the
    // frame is added to what the client area must hold: the menu bar and the
    // content's own minimum.
    limitsFrame_ = nativeFrame();
    const int minimumWidth = kMinimumClientWidth + limitsFrame_.getLeftAndRight();
    const int minimumHeight =
        limitsFrame_.getTopAndBottom() + getContentComponentBorder().getTopAndBottom() + content_->getMinimumHeight();
    setResizeLimits(minimumWidth, minimumHeight, std::max(minimumWidth, area.getWidth()),
                    std::max(minimumHeight, area.getHeight()));
}

void MainAppWindow::followFrame() {
    if (content_ != nullptr && nativeFrame() != limitsFrame_) updateResizeLimits();
}

void MainAppWindow::resized() {
    juce::DocumentWindow::resized();
    followFrame();
}

void MainAppWindow::moved() {
    juce::DocumentWindow::moved();
    followFrame();
}

bool MainAppWindow::keyPressed(const juce::KeyPress& key) {
    auto* bar = dynamic_cast<juce::MenuBarComponent*>(getMenuBarComponent());
    if (bar != nullptr && content_ != nullptr) {
        const juce::StringArray names = content_->getMenuBarNames();
        int menu = -1;
        if (key == juce::KeyPress(juce::KeyPress::F10Key)) {
            menu = 0;
        } else if (key.getModifiers() == juce::ModifierKeys::altModifier) {
            const auto letter = juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode()));
            for (int i = 0; i < names.size() && menu < 0; ++i)
                if (juce::CharacterFunctions::toLowerCase(names[i][0]) == letter) menu = i;
        }
        if (menu >= 0) {
            bar->showMenu(menu);
            return true;
        }
    }
    return juce::DocumentWindow::keyPressed(key);
}

bool MainAppWindow::qualifiesForDrop(const juce::String& path) {
    static const char* const kExtensions[] = {".jpg", ".bmp", ".png", ".jpeg", ".tif", ".tiff",
                                              ".mrxs", ".svs", ".scn", ".pff", ".jp2", ".ppm"};
    for (const char* extension : kExtensions)
        if (path.endsWithIgnoreCase(extension)) return true;
    return isKestrixFolder(path) || isBacusFolder(path);
}

// Every drop reaches filesDropped, which queues it or says why it refuses it:
// a drop the toolkit turned away would go by without a word.
bool MainAppWindow::isInterestedInFileDrag(const juce::StringArray& files) { return !files.isEmpty(); }

juce::String MainAppWindow::refusalLine(const juce::StringArray& files) {
    const juce::File first(files[0]);
    juce::String why;
    if (first.isDirectory())
        why = first.getFileName() +
              " is a folder that is neither a tile folder (ImageProperties.xml and TileGroup0) nor a Bacus slide "
              "folder (FinalScan.ini)";
    else if (!first.exists())
        why = first.getFileName() + " does not exist";
    else
        why = first.getFileName() + " is not an image or slide file the converter opens";
    if (files.size() > 1) why += ", nor is any of the " + juce::String(files.size() - 1) + " other items";
    return "Not converted: " + why + ".";
}

void MainAppWindow::filesDropped(const juce::StringArray& files, int, int) {
    bool qualifies = false;
    for (const auto& file : files) qualifies = qualifies || qualifiesForDrop(file);
    if (!qualifies) {
        content_->showRefusal(refusalLine(files));
        return;
    }
    content_->showRefusal({});
    for (const auto& file : files) queueJob(JobRunner::jobFor(file, content_->getOutputType(), *settings_));
    startTimer(100);
}

void MainAppWindow::queueJob(const ConversionJob& job) {
    jobQueue_.push_back(job);
    content_->addJob(job);
}

// ---- the job dispatcher -----------------------------------------------------------------

void MainAppWindow::timerCallback() {
    // The frame may become known without the window moving or changing size.
    followFrame();
    if (worker_.isThreadRunning()) {
        followRunningJob();
        return;
    }
    if (worker_.getJob().isAssigned()) completeJob();
    if (content_ == nullptr) {
        stopTimer();
        progress_ = 0.0;
        return;
    }
    content_->updatePreviewAndLog();

    if (jobQueue_.empty()) {
        // The bar and the preview keep the last job's end until the next job.
        if (getTimerInterval() != 1000) {
            startTimer(1000);
            content_->setCancelEnabled(false);
            content_->clearCancelRequest();
        }
        content_->updatePreviewAndLog();
        return;
    }
    startNextJob();
}

void MainAppWindow::followRunningJob() {
    if (content_ == nullptr) return;
    content_->updatePreviewAndLog();
    content_->setCancelEnabled(true);
    progress_ = content_->getProgressPercent() / 100.0;
    if (content_->isCancelRequested()) {
        worker_.cancel();
        if (jobQueue_.empty()) {
            content_->setCancelEnabled(false);
            progress_ = 0.0;
        }
        worker_.waitForThreadToExit(250);
        content_->updatePreviewAndLog();
        if (!jobQueue_.empty()) {
            content_->clearCancelRequest();
            startTimer(100);
        }
    } else if (worker_.isCancelled()) {
        // A run that started after the cancel cleared the driver's flag: raise it again.
        worker_.cancel();
    }
}

void MainAppWindow::completeJob() {
    auto* preview = content_ != nullptr ? content_->getPreview() : nullptr;
    if (preview == nullptr) {
        jobRunner_.release();
        return;
    }
    juce::StringArray causes;
    const ConversionJob job = jobRunner_.complete(*preview, causes);
    content_->updateJob(job);
    showJobEnd(job.getStatus());
    listFailedFile(job, causes);
}

juce::String MainAppWindow::failedFileEntry(const juce::StringArray& causes, const juce::String& sourcePath) {
    // One pass over the lines, each looked up in a hash set: a job whose
    // output failed on tens of thousands of tiles names each of them, and
    // the entry is built on the window's thread.
    juce::StringArray lines;
    std::unordered_set<juce::String> seen;
    int listedPaths = 0, unlistedPaths = 0, moreAt = -1;
    // The file is named last: by the last line that names it, else by its source.
    juce::String named = sourcePath + " failed to process";
    for (const auto& cause : causes)
        for (const auto& line : juce::StringArray::fromLines(cause)) {
            if (line.trim().isEmpty()) continue;
            if (line.trimEnd().endsWith(" failed to process")) {
                named = line.trimEnd();
                continue;
            }
            if (!seen.insert(line).second) continue;
            // The count line says how many tiles were not written; the list
            // names the first of them.
            if (line.startsWith(kNotWritten) && ++listedPaths > kListedPaths) {
                ++unlistedPaths;
                continue;
            }
            lines.add(line);
            if (listedPaths == kListedPaths && moreAt < 0) moreAt = lines.size();
        }
    if (unlistedPaths > 0) lines.insert(moreAt, "and " + juce::String(unlistedPaths) + " more");
    lines.add(named);
    return lines.joinIntoString("\n") + "\n";
}

void MainAppWindow::listFailedFile(const ConversionJob& job, const juce::StringArray& causes) {
    // A cancelled job is the user's choice, not a failure.
    if (job.getStatus() == kStatusFinished || job.getStatus() == kStatusCancelled) return;
    content_->getFailedFileMessages().add(failedFileEntry(causes, job.sourcePath));
}

void MainAppWindow::showJobEnd(int status) {
    progress_ = status == kStatusFinished ? 1.0 : 0.0;
    content_->setProgressText(FileListingComponent::statusText(status));
    // Only a finished pyramid stays on show.
    if (status != kStatusFinished && content_->getPreview() != nullptr)
        content_->getPreview()->setPreviewImage(juce::Image());
}

void MainAppWindow::startNextJob() {
    content_->clearCancelRequest();
    ConversionJob job = jobQueue_.front();
    jobQueue_.pop_front();
    content_->setJobStatus(job, kStatusProcessing);
    juce::StringArray causes;
    if (!jobRunner_.start(*content_->getPreview(), job, causes)) {
        content_->updateJob(job);
        showJobEnd(job.getStatus());
        listFailedFile(job, causes);
        return;
    }
    progress_ = 0.0;
    content_->setProgressText({});
    worker_.startThread();
    startTimer(100);
    content_->setCancelEnabled(true);
}

void MainAppWindow::addLogLineToRunningJob(const juce::String& line) { worker_.appendLog(line); }

void MainAppWindow::setOutputType(int type) { content_->setOutputType(type); }

int MainAppWindow::getOutputType() const { return content_->getOutputType(); }

void MainAppWindow::closeButtonPressed() {
    stopTimer();
    if (worker_.isThreadRunning()) worker_.cancel();
    // The quit goes on after the wait; a worker still running keeps what it
    // uses, and the window waits for it before letting the preview go.
    // A job that ended in time leaves no half-made output either.
    if (worker_.waitForThreadToExit(20000) && content_ != nullptr && content_->getPreview() != nullptr)
        jobRunner_.removeIncompleteOutput(*content_->getPreview());
    worker_.reset();
    if (auto* app = juce::JUCEApplication::getInstance()) app->systemRequestedQuit();
}
