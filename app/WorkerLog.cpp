/*
 * Forwards log and progress calls to a sink, which may be null, and keeps a copy of the lines that
 * pass the log threshold. Lines are kept even without a sink.
 */
#include "app/WorkerLog.h"

#include "app/LogQueue.h"

WorkerLog::WorkerLog(vq_logoutput_base* sink) : sink_(sink) {}

void WorkerLog::setLogLevel(int32_t level) {
    if (sink_ != nullptr) sink_->setLogLevel(level);
}

void WorkerLog::log(int32_t level, const char* text) {
    if (sink_ != nullptr) sink_->log(level, text);
    // A line the log drops is no cause either.
    if (text == nullptr || level > logThreshold.load()) return;
    const juce::ScopedLock lock(linesLock_);
    lines_.add(logLineText(text));
}

void WorkerLog::setProgress(int32_t percent) {
    if (sink_ != nullptr) sink_->setProgress(percent);
}

void WorkerLog::stepProgress(int32_t tilesDone, int32_t sourceLevel) {
    if (sink_ != nullptr) sink_->stepProgress(tilesDone, sourceLevel);
}

int32_t WorkerLog::getProgress() { return sink_ != nullptr ? sink_->getProgress() : 0; }

// Returns a copy made under the lock, so the caller can read it while log() adds more.
juce::StringArray WorkerLog::getLines() const {
    const juce::ScopedLock lock(linesLock_);
    return lines_;
}
