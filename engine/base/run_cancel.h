// The process-wide cancel flag of the conversion run (one run per process):
// set by the pyramid driver's cancel from any thread, cleared when a run
// starts. The driver's loops and threads poll it between tiles and strips;
// readers and decoders that may work long on one tile, strip or row poll it
// too, row by row, and stop early with a failure that the driver then reports
// as the cancel it is.
#pragma once

#include <atomic>

extern std::atomic<bool> cancelRequested;

// A reader or decoder that gives a read up part-way because it saw the
// cancel says so on its own thread, so that the driver tells that failure
// (the cancel's) from a read that failed on damage (the job's, whatever
// cancel is pending).
void noteReadStoppedByCancel();
// Whether a read on the calling thread gave up for the cancel since the
// mark was last cleared (clearReadStoppedByCancel, or a take).
bool readStoppedByCancel();
// The mark, cleared: the driver takes it after a read that failed.
bool takeReadStoppedByCancel();
void clearReadStoppedByCancel();
