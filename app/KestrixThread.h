// The worker thread: runs one conversion job at a time off the message thread.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

#include "app/ConversionJob.h"
#include "engine/pyramid/kestrifier.h"
#include "engine/base/loader_base.h"

class KestrixThread : public juce::Thread {
public:
    KestrixThread();
    ~KestrixThread() override;

    // Copies the job and takes a reference to each object (empty ones stay empty).
    void setUp(const ConversionJob& job, vq_kestrifier_base* driver, vq_tileloader_base* tiles,
               vq_stripLoader_base* strips, vq_loader_base* formatReader);
    void setLogOutput(vq_logoutput_base* sink);
    void setOutputBaseName(const std::string& name) { outputBaseName_ = name; }
    void setSourcePath(const std::string& path) { sourcePath_ = path; }
    // Verify jobs: one driver run per stored level.
    void setLevelLoop(bool levelLoop) { levelLoop_ = levelLoop; }

    ConversionJob getJob() const;
    void appendLog(const juce::String& line);
    // Begins the job's log with its first line (ConversionJob::beginLog).
    void beginLog(const juce::String& firstLine);
    // Ends the log of a job that did not finish and was not cancelled as
    // every failed job's log ends (ConversionJob::endFailedLog).
    void endFailedLog();
    // Asks the job to stop: notes the request and raises the driver's cancel
    // flag. Only the flag: the driver abandons its output on its own thread.
    // The job's status is how its run ends: "Cancelled" only when the run
    // ended as the cancel; a cancel that the driver no longer takes (it has
    // begun to finish its output) changes nothing, and a job whose output
    // or one of whose runs failed ends "Failed" whatever cancel came.
    void cancel();
    // A cancel has reached the job.
    bool isCancelled() const;
    // Idle again: an unassigned job and no driver or readers. Does nothing
    // while the thread runs, which still uses them.
    void reset();

    // The thread's body: the run, then a pause for its last log lines.
    void run() override;
    // The run on the calling thread, up to the job's end and the release of
    // its objects (a program that runs jobs one after another without the
    // window's timer, as the table tests do).
    void runToEnd();

    // The path from its last '.' (the file name's, not a folder's), dot included.
    static std::string sourceExtension(const std::string& path);

private:
    // Runs the driver over the job's source; run() wraps it.
    void runJob();
    // Ends the job "Failed" with the message, which joins the log unless the
    // driver has logged it already.
    void fail(const juce::String& message, bool loggedByDriver = false);
    // Adds a line of the worker's own to the job's log, after what the run
    // logged so far.
    void logLine(const juce::String& line);
    // Ends the job "Cancelled".
    void endCancelled();
    // Says "Processing cancelled" for a cancel that no run of the driver
    // took (one met before a run began), as the driver says it for its own.
    void tellCancel();
    // Says in the job's log that the levels `first` to `last` of a verify
    // job were not verified (a cancel stopped the job before them).
    void logUnverifiedLevels(int first, int last);
    // Ends the job as its runs ended: "Failed" when its output failed or a
    // run failed (`failed`: a verify job's level among them), whatever
    // cancel came before or after: the failure stands. Otherwise
    // "Cancelled" when a cancel stopped the job (`cancelled`: the driver
    // took it, or it kept a run from beginning). A job that succeeded
    // stays "Processing" (it becomes "Finished" once its objects are
    // released).
    void endRun(bool cancelled, bool failed, const juce::String& failure);
    // Fails the job with its output's errors, which the driver logged when
    // its run failed; true when the output has failed.
    bool failOnOutputErrors(const juce::String& otherwise);
    bool outputHasFailed(juce::String& errors);
    // Fails the job with the errors its runs gave the output (a verify job's
    // failed level, whatever the later levels did), or with `otherwise`.
    void failWithRunErrors(const juce::String& otherwise);
    void releaseRunObjects();

    juce::CriticalSection jobLock_;  // the job and the driver reference
    ConversionJob job_;
    vq_ptr<vq_logoutput_base> logSink_;
    vq_ptr<vq_loader_base> formatReader_;
    bool levelLoop_ = false;
    // A cancel has reached the job (under jobLock_).
    bool cancelRequested_ = false;
    std::string outputBaseName_;
    std::string sourcePath_;
    vq_ptr<vq_kestrifier_base> driver_;
    vq_ptr<vq_tileloader_base> tileLoader_;
    vq_ptr<vq_stripLoader_base> stripLoader_;
};
