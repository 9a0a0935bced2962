// The worker's log sink for one run: every line goes on to the job's log
// through the preview, as the driver's own lines go, and what the worker and
// the readers it runs said (a reader's reason for giving up on the source,
// the worker's own failure) is kept, so that the failed-file list gives the
// cause the log names.
#pragma once

#include <juce_core/juce_core.h>

#include "engine/base/vq_logoutput.h"

class WorkerLog : public vq_logoutput_base {
public:
    explicit WorkerLog(vq_logoutput_base* sink);

    void setLogLevel(int32_t level) override;
    void log(int32_t level, const char* text) override;
    void setProgress(int32_t percent) override;
    void stepProgress(int32_t tilesDone, int32_t sourceLevel) override;
    int32_t getProgress() override;

    // The lines kept so far, oldest first.
    juce::StringArray getLines() const;

private:
    vq_ptr<vq_logoutput_base> sink_;
    juce::CriticalSection linesLock_;
    juce::StringArray lines_;
};
