// The run's cancel flag: see run_cancel.h.
#include "engine/base/run_cancel.h"

std::atomic<bool> cancelRequested{false};

namespace {

// Each reading thread's own mark: a read is given up on the thread that
// polled the cancel, and that thread's caller looks at it.
thread_local bool stoppedByCancel = false;

} // namespace

void noteReadStoppedByCancel()
{
    stoppedByCancel = true;
}

bool readStoppedByCancel()
{
    return stoppedByCancel;
}

bool takeReadStoppedByCancel()
{
    const bool stopped = stoppedByCancel;
    stoppedByCancel = false;
    return stopped;
}

void clearReadStoppedByCancel()
{
    stoppedByCancel = false;
}
