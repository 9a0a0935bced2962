// The converter's single window: owns the job queue and the content, accepts
// dropped files and carries the dispatcher's timer.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <deque>
#include <memory>

#include "app/ConversionJob.h"
#include "app/JobRunner.h"
#include "app/KestrixThread.h"
#include "engine/base/vq_global.h"

class MainComponent;

class MainAppWindow : public juce::DocumentWindow, public juce::FileDragAndDropTarget, public juce::Timer {
public:
    static constexpr const char* kTitle = "Kestrix Converter - Version 2.1.7";
    static constexpr int kWidth = 904;
    static constexpr int kHeight = 480;
    static constexpr int kMinimumClientWidth = 576;

    MainAppWindow();
    ~MainAppWindow() override;

    void closeButtonPressed() override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;
    // F10 opens the first menu; Alt with a menu's first letter opens that menu.
    bool keyPressed(const juce::KeyPress& key) override;

    // True for a name the converter may open, a tile folder or a slide folder.
    static bool qualifiesForDrop(const juce::String& path);
    // The one line that says why a drop of items none of which qualifies is
    // refused.
    static juce::String refusalLine(const juce::StringArray& files);
    // Limits the window so that its client area shows every control: at
    // least 576 wide, and as high as the menu bar and the content's own
    // minimum; a native frame around the client area is added, as the
    // toolkit counts it. Called again when the title bar or the frame
    // changes.
    void updateResizeLimits();
    void resized() override;
    void moved() override;

    // The failed-file list's entry of a job that did not finish: its causes,
    // each line once (empty ones left out), and the file named last ("...
    // failed to process"): the name a cause gives, or else the source's. Of
    // the tiles an output could not write ("Not written: ..." lines, which
    // follow the line that counts them) the first kListedPaths are listed
    // and one line "and N more" stands for the rest. Takes time linear in
    // the causes' lines.
    static juce::String failedFileEntry(const juce::StringArray& causes, const juce::String& sourcePath);
    static constexpr int kListedPaths = 10;
    static constexpr const char* kNotWritten = "Not written: ";

    // Appends a line to the job the worker holds.
    void addLogLineToRunningJob(const juce::String& line);
    // Appends the job to the queue and its "Pending" row to the table.
    void queueJob(const ConversionJob& job);
    void setOutputType(int type);
    int getOutputType() const;

    juce::ApplicationCommandManager& getCommandManager() { return *commandManager_; }
    double& getProgressValue() { return progress_; }
    MainComponent* getMainComponent() { return content_; }
    const std::deque<ConversionJob>& getJobQueue() const { return jobQueue_; }
    KestrixThread& getWorker() { return worker_; }
    JobRunner& getJobRunner() { return jobRunner_; }

private:
    // Dispatcher steps of one tick.
    void followRunningJob();
    void completeJob();
    void startNextJob();
    // Adds a job that did not finish to the failed-file list with its causes.
    void listFailedFile(const ConversionJob& job, const juce::StringArray& causes);
    // The bar (full and "Finished", or empty and the status that ended the
    // job) and the preview (kept only for a finished job) after a job.
    void showJobEnd(int status);
    // The window manager's frame around the client area; none while the
    // window draws its own title bar or the manager has not framed it yet.
    juce::BorderSize<int> nativeFrame() const;
    // Limits again when the frame is not the one they were made with.
    void followFrame();

    std::unique_ptr<juce::ApplicationCommandManager> commandManager_;
    double progress_ = 0.0;
    MainComponent* content_ = nullptr;  // owned by the window as its content
    std::deque<ConversionJob> jobQueue_;
    vq_ptr<vq_global_base> settings_;
    KestrixThread worker_;
    // Sets each job up for the worker and takes its end from it.
    JobRunner jobRunner_{worker_};
    juce::BorderSize<int> limitsFrame_;
    // The menu bar's look: its menus open inside the window.
    std::unique_ptr<juce::LookAndFeel> menuLook_;
};
