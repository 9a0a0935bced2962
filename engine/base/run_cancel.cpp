// The run's cancel flag: see run_cancel.h.
#include "engine/base/run_cancel.h"

std::atomic<bool> cancelRequested{false};
