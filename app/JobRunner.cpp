/*
 * Takes one conversion job from its queued settings to a configured worker, and afterwards turns
 * the finished run into a job record with its log and its causes of failure. The start step opens
 * the source and hands the readers to the set-up step, which fits the job's chroma and tile size
 * to that source before the driver and the worker see them. A job that can't get that far is ended
 * without touching the worker. After a run, complete or release must come before the next start,
 * because the worker and its log sink are reused from job to job.
 */
#include "app/JobRunner.h"

#include <cstring>

#include "app/ImagePreview.h"
#include "app/LogQueue.h"

namespace {


// The output of a type, as a failure names it.
const char* outputName(int type) {
    // Types without a case of their own, 0 among them, are named as a tile folder, so the result
    // is never null.
    switch (type) {
        case 1: return "SVS JPEG";
        case 2: return "SVS JPEG 2000";
        case kGoogleEarthOutput: return "Google Earth";
        case 5: return "pyramid TIFF";
        case kVerifyOutput: return "verify";
        case 7: return "Kestrix PFF";
        default: return "tile folder";
    }
}

} // namespace

// The settings are copied into the job here, so a change made while the job waits in the queue
// doesn't reach it.
ConversionJob JobRunner::jobFor(const juce::String& path, int outputType, vq_global_base& settings) {
    ConversionJob job(path);
    job.j2kFullChroma = settings.getJ2KFullChroma();
    job.quality = settings.getQuality();
    job.maxQuality = settings.getMaxQuality();
    job.subsampling = settings.getSubsampling();
    job.resampling = settings.getInterpolation();
    job.keepSourceSubsampling = settings.getSourceSubsampling();
    job.colourSpace = settings.getOutputColourSpace();
    job.outputType = outputType;
    // Google Earth output takes 256 whatever the user prefers. For the other types a preferred
    // size of 0 is passed on as it is, and setUpConversion looks for a size in the source.
    job.tileSize = outputType == kGoogleEarthOutput ? 256 : settings.getPreferredTileSize();
    return job;
}

// The log is emptied first, so it starts with the readers' reasons. The result is set before
// endFailedLog, so the log is closed with the status and message already in the job. The causes
// are overwritten, not added to.
void JobRunner::endBeforeRun(ConversionJob& job, const JobFailure& failure, juce::StringArray& causes) {
    job.clearLog();
    job.logLines.addArray(failure.readerLines);
    job.setResult(failure.message, failure.status);
    job.endFailedLog();
    causes = failure.readerLines;
    causes.add(failure.message);
}

bool JobRunner::start(ImagePreview& output, ConversionJob& job, juce::StringArray& causes) {
    // The job's own output type, recorded when it was queued; the toggles may
    // have changed since.
    output.setOutputType(job.outputType);

    // Every output type is built in; only a lack of memory leaves the job without one.
    if (!output.hasRealOutput()) {
        endBeforeRun(job,
                     {"Error: not enough memory to set up the " + juce::String(outputName(job.outputType)) +
                          " output for " + job.sourcePath + ".",
                      kStatusFailed},
                     causes);
        return false;
    }
    // Made afresh for each job, so the folder flags and reader lines of an earlier source can't
    // carry over into this one.
    JobSources sources;
    JobFailure failure;
    if (!openJobSources(job, sources, failure)) {
        endBeforeRun(job, failure, causes);
        return false;
    }
    // When this succeeds, causes is left as it was passed in; complete fills it after the run.
    return setUpConversion(output, job, sources, causes);
}

// Changes the job in place, and the worker is given the changed job. The order of the steps
// matters: the output type decides first, then the kind of source, then the colour space, and a
// later step can override an earlier one.
bool JobRunner::setUpConversion(ImagePreview& output, ConversionJob& job, JobSources& sources,
                                juce::StringArray& causes) {
    const juce::String& path = job.sourcePath;
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    if (driver == nullptr) {
        endBeforeRun(job, {"Error: can't create the pyramid driver for " + path + ".", kStatusFailed}, causes);
        return false;
    }
    const int type = job.outputType;
    const int image = job.imageIndex;
    vq_tileloader_base* tiles = sources.tileLoader.get();

    // Types without a case here, such as 0, keep the driver's own raw size setting.
    switch (type) {
        case 1:
        case 4:
        case 5: driver->setStrictRawSize(true); break;
        case 2:
            driver->setStrictRawSize(true);
            // The chroma comes from the full-chroma setting: 1 with it, 2 without. Clearing the
            // flag keeps the source's value from replacing that choice below, unless colour space
            // 4 sets the flag again.
            job.keepSourceSubsampling = false;
            job.subsampling = job.j2kFullChroma ? 1 : 2;
            break;
        case 7:
            driver->setStrictRawSize(false);
            // A PFF file is built from strips.
            sources.tileLoader.reset();
            // This pointer was taken from the loader just released, so it has to be cleared with
            // it. The later tests of it then take the path for strips.
            tiles = nullptr;
            break;
        default: break;
    }
    // Verifying goes by the stored tiles, so their chroma and size replace the settings. Tiles of
    // 240 x 240 give 240; tiles of 256 x 128 give 128 and then 0, since no single size fits. A
    // loader that reports 0 x 0 leaves the job's size alone.
    if (type == kVerifyOutput && tiles != nullptr) {
        output.setSubsampling(tiles->getSubsampling(image));
        job.keepSourceSubsampling = true;
        const IntPair tileSize = tiles->getTileSize(image);
        if (tileSize.second != 0) job.tileSize = tileSize.second;
        if (tileSize.first != tileSize.second) job.tileSize = 0;
    }
    const OutputNames names = deriveOutputNames(path.toStdString(), type,
                                                sources.bacusFolder || sources.kestrixFolder, sources.mirax);
    // Stands after the verify step, so for a Mirax slide it also undoes the flag set there.
    if (sources.mirax) job.keepSourceSubsampling = false;
    driver->setQuality(job.quality);
    driver->setMaxQuality(job.maxQuality);
    driver->setResampling(job.resampling);

    bool retileWarning = false;
    if (type != kVerifyOutput) {
        output.setColourSpace(job.colourSpace);
        // Must come before the flag is tested: colour space 4 turns it on even where the settings,
        // the JPEG 2000 case or a Mirax source had turned it off.
        if (job.colourSpace == 4) job.keepSourceSubsampling = true;
        if (job.keepSourceSubsampling) {
            const int source =
                keptSourceSubsampling(sources.fileInfo.get(), tiles, image, sources.stripLoader.get());
            // A result of 5 is not taken over; the job then keeps the subsampling it already had.
            if (source != 5) job.subsampling = source;
        }
        output.setSubsampling(job.subsampling);
        // A size of 0 asks for one that suits the source: 480 for a Bacus folder without tiles,
        // 256 for other strip sources, and the source's own size when its tiles are square. Tiles
        // of 256 x 128 leave it at 0.
        if (job.tileSize == 0) {
            if (tiles == nullptr) {
                job.tileSize = sources.bacusFolder ? 480 : 256;
            } else {
                const IntPair tileSize = tiles->getTileSize(image);
                if (tileSize.first == tileSize.second) job.tileSize = tileSize.second;
            }
        } else if (tiles != nullptr) {
            const IntPair tileSize = tiles->getTileSize(image);
            // Square source tiles of 240 with a job size of 256 give the warning; source tiles
            // that aren't square give none.
            retileWarning = tileSize.first == tileSize.second && tileSize.first != job.tileSize;
        }
    }

    driver->setTilePixelFormat(job.colourSpace);
    driver->setPreferredTileSize(job.tileSize);
    driver->setJ2KFullChroma(job.j2kFullChroma);
    driver->setLogOutput(&output);
    // A new sink for each job, so complete finds only this run's lines in it. It is kept in a
    // member because the worker gets a plain pointer and complete reads the sink after the run.
    workerLog_ = vq_ptr<WorkerLog>(new WorkerLog(&output));
    worker_.setLogOutput(workerLog_.get());
    worker_.setUp(job, driver.get(), tiles, sources.stripLoader.get(), sources.formatReader.get());
    worker_.setOutputBaseName(names.baseName);
    worker_.setSourcePath(path.toStdString());
    driver->setOutput(&output);
    // Turned off for each job, since the worker is reused; the verify case below turns it on.
    worker_.setLevelLoop(false);

    const juce::String baseName = juce::String::fromUTF8(names.baseName.c_str());
    // The levels are coded from the quality (the base) to the maximum quality
    // (the smallest level); a range says both.
    const juce::String qualityText = job.maxQuality != job.quality
                                         ? juce::String(job.quality) + ".." + juce::String(job.maxQuality)
                                         : juce::String(job.quality);
    // Quality 70 with maximum 90 reads "70..90"; with both at 70 it reads "70". The retiling
    // warning is part of this text, so a type whose first line leaves the text out doesn't show
    // it.
    const juce::String tileText = "\nUsing tile size " + juce::String(job.tileSize) + ", quality " + qualityText +
                                  "\n" + (retileWarning ? "Warning: converting to new tile size!\n" : "");
    juce::String firstLine;
    switch (type) {
        case 0: firstLine = "\nKestrixing to folder " + baseName + tileText; break;
        case 1: firstLine = "\nCreating SVS JPEG file" + tileText; break;
        case 2: firstLine = "\nCreating SVS JPEG 2000 file" + tileText; break;
        case 4: firstLine = "\nGenerating Google Earth tiles to folder " + baseName; break;
        case kVerifyOutput: {
            // Without tiles the strip loader must exist here: openVerifySource succeeds only with
            // one of the two.
            const IntPair size = tiles != nullptr ? tiles->getLevelSize(0, 0) : sources.stripLoader->getImageSize();
            firstLine = "\nVerifying " + juce::String::fromUTF8(names.fileName.c_str()) + "\n" + "Image is " +
                        juce::String(size.first) + " x " + juce::String(size.second) + " pixels\n";
            worker_.setLevelLoop(true);
            std::vector<std::pair<int, int>> grids;
            if (tiles != nullptr) {
                const auto levels = tiles->getLevelSizes(image);
                for (int level = 0; level < static_cast<int>(levels.size()); ++level) {
                    const IntPair grid = tiles->getLevelTileCounts(level, image);
                    grids.emplace_back(grid.first, grid.second);
                }
            } else {
                // One run over the strips, counted in the tiles of its base level.
                const int t = job.tileSize > 0 ? job.tileSize : 256;
                // Rounds up, so a partly filled edge tile counts. An image of 1000 x 700 with
                // tiles of 256 gives 1255 / 256 = 4 columns and 955 / 256 = 3 rows.
                grids.emplace_back((size.first + t - 1) / t, (size.second + t - 1) / t);
            }
            output.setVerifyTileTotal(grids);
            break;
        }
        case 7: firstLine = "\nCreating Kestrix PFF file" + tileText; break;
        default: break;
    }
    // The job's log begins with its first line (a pyramid TIFF job's is an
    // empty line); what the readers said while the source was recognised (a
    // damaged container's warning) follows it.
    worker_.beginLog(firstLine);
    // These lines were collected before the worker held the job, so they are added once its log
    // has been begun.
    for (const auto& line : sources.readerLines) worker_.appendLog(line);
    return true;
}

ConversionJob JobRunner::complete(ImagePreview& output, juce::StringArray& causes) {
    // The queue is emptied before the log is ended, so the run's own lines stand ahead of the
    // closing ones.
    juce::String line;
    while (popLogLine(line)) worker_.appendLog(line);
    // A run refused before its output was set up (a source too small) ends
    // its log as every failed job does.
    worker_.endFailedLog();
    // Has to run before the job is copied, or the lines it appends about the removal would be
    // absent from the returned job.
    removeIncompleteOutput(output);
    const ConversionJob job = worker_.getJob();
    // The causes of a failed run: what the readers and the worker said,
    // then the errors the run gave its output (or the job's message).
    causes.clear();
    if (workerLog_ != nullptr) causes = workerLog_->getLines();
    const std::string errors = output.getErrors();
    // The output's errors take precedence; the job's message stands in only when there are none.
    // Both they and the sink's lines are read before clearErrors and release discard them.
    causes.add(errors.empty() ? job.getMessage() : logLineText(errors.c_str()));
    output.clearErrors();
    release();
    return job;
}

void JobRunner::release() {
    workerLog_.reset();
    worker_.reset();
}

void JobRunner::removeIncompleteOutput(ImagePreview& output) {
    const int status = worker_.getJob().getStatus();
    // A run that ended with another status keeps its output.
    if (status != kStatusFailed && status != kStatusCancelled) return;
    const vq_removal removal = output.removeIncompleteOutput();
    // With no path there is nothing to report, so the log gets no line about a removal.
    if (removal.path.empty()) return;
    const juce::String path = juce::String::fromUTF8(removal.path.c_str());
    if (removal.complete()) {
        worker_.appendLog("Removed the incomplete output " + path + "\n");
        return;
    }
    // What is left is named, with the system's reason, so that the user can
    // take it away.
    const size_t count = removal.left.size();
    worker_.appendLog("The incomplete output " + path + " could not be removed: " + juce::String(count) +
                      (count == 1 ? " item is" : " items are") + " left (" +
                      juce::String::fromUTF8(std::strerror(removal.error)) + ")\n");
    for (const auto& item : removal.left) worker_.appendLog("Not removed: " + juce::String::fromUTF8(item.c_str()) + "\n");
}
