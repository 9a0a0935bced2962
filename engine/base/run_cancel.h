// The process-wide cancel flag of the conversion run (one run per process):
// set by the pyramid driver's cancel from any thread, cleared when a run
// starts. The driver's loops and threads poll it between tiles and strips;
// readers and decoders that may work long on one tile, strip or row poll it
// too, row by row, and stop early with a failure that the driver then reports
// as the cancel it is.
#pragma once

#include <atomic>

extern std::atomic<bool> cancelRequested;
