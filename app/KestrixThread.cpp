#include "app/KestrixThread.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "engine/base/reader_messages.h"
#include "engine/base/vq_global.h"
#include "readers/mirax/mirax_reader.h"

namespace {

// Lines of the readers and codecs during the run join the job's log through
// the log sink, in order with the driver's own lines; without a sink they go
// straight into the job.
class RunMessages : public ReaderMessageSink {
public:
    explicit RunMessages(KestrixThread& worker, vq_logoutput_base* sink) : worker_(worker), sink_(sink) {}
    void readerMessage(const char* line) override {
        {
            // A tile decoded twice (as planes, then as RGB) reports its
            // damage twice in the same words; the log says it once.
            const std::lock_guard<std::mutex> lock(lastLock_);
            if (line != nullptr && last_ == line) return;
            last_ = line != nullptr ? line : "";
        }
        if (sink_ != nullptr)
            sink_->log(0, line);
        else
            worker_.appendLog(juce::String::fromUTF8(line));
    }

private:
    KestrixThread& worker_;
    vq_logoutput_base* sink_;
    std::mutex lastLock_;
    std::string last_;
};

} // namespace

KestrixThread::KestrixThread() : juce::Thread("Kestrix") {}

KestrixThread::~KestrixThread() {
    // The cancel flag ends a run that is still going; what it uses must outlive it.
    cancel();
    stopThread(-1);
}

void KestrixThread::setUp(const ConversionJob& job, vq_kestrifier_base* driver, vq_tileloader_base* tiles,
                          vq_stripLoader_base* strips, vq_loader_base* formatReader) {
    const juce::ScopedLock lock(jobLock_);
    job_ = job;
    cancelRequested_ = false;
    driver_ = driver;
    tileLoader_ = tiles;
    stripLoader_ = strips;
    formatReader_ = formatReader;
}

void KestrixThread::setLogOutput(vq_logoutput_base* sink) { logSink_ = sink; }

ConversionJob KestrixThread::getJob() const {
    const juce::ScopedLock lock(jobLock_);
    return job_;
}

void KestrixThread::appendLog(const juce::String& line) {
    const juce::ScopedLock lock(jobLock_);
    job_.appendLog(line);
}

void KestrixThread::beginLog(const juce::String& firstLine) {
    const juce::ScopedLock lock(jobLock_);
    job_.beginLog(firstLine);
}

void KestrixThread::endFailedLog() {
    const juce::ScopedLock lock(jobLock_);
    if (job_.isAssigned() && job_.status != kStatusFinished && job_.status != kStatusCancelled)
        job_.endFailedLog();
}

void KestrixThread::cancel() {
    const juce::ScopedLock lock(jobLock_);
    // A job that has already ended keeps its end: a cancel that comes after
    // the last tile must not turn a finished pyramid into a cancelled one
    // (and have its output removed as incomplete).
    if (job_.isAssigned() && (job_.status == kStatusPending || job_.status == kStatusProcessing))
        cancelRequested_ = true;
    if (driver_ != nullptr) driver_->cancel();
}

bool KestrixThread::isCancelled() const {
    const juce::ScopedLock lock(jobLock_);
    return cancelRequested_;
}

void KestrixThread::reset() {
    if (isThreadRunning()) return;
    const juce::ScopedLock lock(jobLock_);
    job_ = ConversionJob();
    cancelRequested_ = false;
    driver_.reset();
    tileLoader_.reset();
    stripLoader_.reset();
    formatReader_.reset();
    logSink_.reset();
}

std::string KestrixThread::sourceExtension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

void KestrixThread::fail(const juce::String& message, bool loggedByDriver) {
    {
        const juce::ScopedLock lock(jobLock_);
        job_.status = kStatusFailed;
        job_.message = message;
    }
    if (!loggedByDriver) logLine(message);
}

void KestrixThread::logLine(const juce::String& line) {
    // The line joins the log behind every line the run queued before it, so
    // the causes the run logged stand first.
    if (logSink_ != nullptr)
        logSink_->log(0, line.toRawUTF8());
    else
        appendLog(line);
}

void KestrixThread::tellCancel() { logLine("Processing cancelled"); }

void KestrixThread::logUnverifiedLevels(int first, int last) {
    logLine(first == last ? "Layer " + juce::String(first) + " was not verified"
                          : "Layers " + juce::String(first) + " to " + juce::String(last) + " were not verified");
}

void KestrixThread::endCancelled() {
    const juce::ScopedLock lock(jobLock_);
    job_.status = kStatusCancelled;
}

void KestrixThread::endRun(bool cancelled, bool failed, const juce::String& failure) {
    // An output that failed fails the job, whatever cancel came: the run
    // did not end as the cancel, and the output's errors say why.
    if (failOnOutputErrors(failure)) return;
    // So does a run that failed: a cancel that came after it (one that
    // stopped a later level of a verify job, or one the driver did not
    // take) does not undo what was found.
    if (failed)
        failWithRunErrors(failure);
    else if (cancelled)
        endCancelled();
}

bool KestrixThread::failOnOutputErrors(const juce::String& otherwise) {
    juce::String errors;
    if (!outputHasFailed(errors)) return false;
    // Without errors of its own the output's failure is told by the worker.
    if (errors.isEmpty())
        fail(otherwise);
    else
        fail(errors, true);
    return true;
}

void KestrixThread::failWithRunErrors(const juce::String& otherwise) {
    vq_zoomoutput_base* output = driver_->getOutput();
    const std::string errors = output != nullptr ? output->getErrors() : std::string();
    if (errors.empty())
        fail(otherwise);
    else
        fail(juce::String::fromUTF8(errors.c_str()), true);
}

bool KestrixThread::outputHasFailed(juce::String& errors) {
    vq_zoomoutput_base* output = driver_->getOutput();
    if (output == nullptr || !output->hasFailed()) return false;
    errors = juce::String::fromUTF8(output->getErrors().c_str());
    return true;
}

void KestrixThread::releaseRunObjects() {
    vq_ptr<vq_kestrifier_base> driver;
    {
        const juce::ScopedLock lock(jobLock_);
        driver = std::move(driver_);
    }
    logSink_.reset();
    formatReader_.reset();
    tileLoader_.reset();
    stripLoader_.reset();
    driver.reset();
}

void KestrixThread::run() {
    runToEnd();
    // Lets the last log lines of the run reach the queue before the dispatcher looks.
    juce::Thread::sleep(250);
}

void KestrixThread::runToEnd() {
    {
        // The run's readers report for this job until its objects are released.
        RunMessages messages(*this, logSink_.get());
        const ReaderMessageScope scope(&messages);
        runJob();
    }
    releaseRunObjects();
    {
        const juce::ScopedLock lock(jobLock_);
        if (job_.status == kStatusProcessing) job_.status = kStatusFinished;
    }
}

void KestrixThread::runJob() {
    {
        const juce::ScopedLock lock(jobLock_);
        job_.status = kStatusProcessing;
    }
    const std::string extension = sourceExtension(sourcePath_);
    const juce::String path = juce::String::fromUTF8(sourcePath_.c_str());
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    const int loaders = global->getLoaderThreadCount();
    const int encoders = global->getEncoderThreadCount();
    const int image = getJob().imageIndex;
    const bool mirax = juce::String(extension).equalsIgnoreCase(".mrxs");

    // The slide component's objects belong to the thread that made them, so
    // the worker opens the slide again for itself. A job that reads the slide
    // as strips (PFF output) keeps the strips the dispatcher set up.
    if (mirax && driver_ != nullptr && tileLoader_ != nullptr) {
        tileLoader_.reset();
        if (!createMiraxTileLoader(sourcePath_.c_str(), tileLoader_.put()) || tileLoader_ == nullptr) {
            const juce::ScopedLock lock(jobLock_);
            job_.status = kStatusFailed;
            return;
        }
    }

    if (driver_ == nullptr) {
        fail("Error: no pyramid driver for " + path + ".");
    } else if (levelLoop_) {
        const juce::String failure = "Verifying " + path + " failed.";
        if (tileLoader_ == nullptr && stripLoader_ == nullptr) {
            fail(path + " is not suitable for verifying.");
        } else if (tileLoader_ == nullptr) {
            // A source without tiles of its own (a one-tile JPEG 2000 file)
            // is verified in one run over its strips.
            driver_->setJ2KFullChroma(getJob().j2kFullChroma);
            driver_->setMultiImageMode(true);
            const bool ran = !isCancelled();
            const bool failed =
                ran && !driver_->kestrixStrips(stripLoader_.get(), outputBaseName_.c_str(), extension.c_str());
            if (!ran) tellCancel();
            endRun(!ran || driver_->isCancelled(), failed, failure);
        } else {
            driver_->setJ2KFullChroma(getJob().j2kFullChroma);
            driver_->setMultiImageMode(true);
            // The levels are read one after another with the encoders'
            // share of the machine as well, up to the engine's thread cap.
            if (mirax)
                global->setLoaderThreadCount(0);
            else if (loaders > 0)
                global->setLoaderThreadCount(std::min(loaders + encoders, global->getMaxThreads()));
            const int levels = static_cast<int>(tileLoader_->getLevelSizes(image).size());
            bool failed = false;
            // A cancel stopped the loop before a level, or the driver took
            // one during a level's run.
            bool cancelled = false;
            // The first level whose verdict the job does not have.
            int unverified = levels;
            // A cancel met between the driver's runs, which no run told.
            bool cancelledBetweenRuns = false;
            for (int level = 0; level < levels && !cancelled; ++level) {
                if (isCancelled()) {
                    cancelled = cancelledBetweenRuns = true;
                    unverified = level;
                    break;
                }
                // A run the driver cancelled reports success unless it
                // failed first: its failure counts as any level's, and is
                // that level's verdict.
                const bool ok = driver_->kestrixTiles(tileLoader_.get(), level, image, outputBaseName_.c_str(),
                                                      extension.c_str());
                failed = failed || !ok;
                cancelled = driver_->isCancelled();
                if (cancelled) unverified = ok ? level : level + 1;
            }
            if (cancelledBetweenRuns && !failed) tellCancel();
            if (unverified < levels) logUnverifiedLevels(unverified, levels - 1);
            // A failed level stays failed whatever the later levels do and
            // whatever cancel came after it; the errors of every level's
            // output are the job's message.
            endRun(cancelled, failed, failure);
        }
    } else {
        // The slide is read on this thread alone; the encoders take the whole machine.
        if (mirax) {
            global->setLoaderThreadCount(0);
            global->setEncoderThreadCount(global->getProcessorCount());
        }
        driver_->setMultiImageMode(false);
        if (tileLoader_ == nullptr && stripLoader_ == nullptr) {
            fail("Error: no reader for " + path + ".");
        } else {
            // A cancel that came before the run started ends the job without one.
            const bool ran = !isCancelled();
            bool ok = true;
            if (ran && tileLoader_ != nullptr)
                ok = driver_->kestrixTiles(tileLoader_.get(), 0, image, outputBaseName_.c_str(), extension.c_str());
            else if (ran)
                ok = driver_->kestrixStrips(stripLoader_.get(), outputBaseName_.c_str(), extension.c_str());
            if (!ran) tellCancel();
            endRun(!ran || driver_->isCancelled(), !ok, "Processing " + path + " failed.");
        }
    }

    global->setLoaderThreadCount(loaders);
    global->setEncoderThreadCount(encoders);
}
