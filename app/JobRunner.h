// One job's way through the dispatcher, apart from the window's table, bar
// and timer: the output of the job's type made, the source recognised and
// its readers opened, the pyramid driver set up and handed to the worker
// with the job's first log line; and, once the worker's run has ended, the
// job as it ended, with every line its run queued, its output removed when
// it did not finish. The window's dispatcher takes every job this way and
// runs the worker's thread between the two halves; a program without a
// timer (the table tests) runs the worker's run on its own thread instead.
#pragma once

#include <juce_core/juce_core.h>

#include <string>

#include "app/ConversionJob.h"
#include "app/JobSources.h"
#include "app/KestrixThread.h"
#include "app/WorkerLog.h"
#include "engine/base/vq_global.h"

class ImagePreview;

class JobRunner {
public:
    explicit JobRunner(KestrixThread& worker) : worker_(worker) {}

    // A job for the path into the output type, with the settings' quality
    // range, chroma, colour space, resampling and tile size of this moment.
    static ConversionJob jobFor(const juce::String& path, int outputType, vq_global_base& settings);

    // Sets the job up on the proxy output: true when the worker holds it,
    // ready to run. False when it ended before its run (no output, a source
    // that cannot be opened): `job` then holds its end (status, message and
    // the log a failed run ends with) and `causes` what the failed-file
    // list gives for it.
    bool start(ImagePreview& output, ConversionJob& job, juce::StringArray& causes);

    // After the worker's run: the job as it ended, with the lines the run
    // queued, its output removed when it failed or was cancelled (its log
    // saying so), and in `causes` what the readers and the worker said and
    // the run's errors (or the job's message). The worker is idle again.
    ConversionJob complete(ImagePreview& output, juce::StringArray& causes);

    // The worker idle again without a look at its job (the window going).
    void release();

    // Takes away what the last job's output created when that job failed or
    // was cancelled, and says so in its log.
    void removeIncompleteOutput(ImagePreview& output);

private:
    // Fills the job's end when it ends before its run.
    static void endBeforeRun(ConversionJob& job, const JobFailure& failure, juce::StringArray& causes);
    // The driver set up for the job and handed to the worker.
    bool setUpConversion(ImagePreview& output, ConversionJob& job, JobSources& sources, juce::StringArray& causes);

    KestrixThread& worker_;
    // The worker's log sink of the job set up last.
    vq_ptr<WorkerLog> workerLog_;
};
