/*
 * Recognises a job's source, opens the readers its output type needs, and derives the output names
 * from the path. Opening has two stages: the first finds out what the path is and leaves a folder
 * reader, a slide's tile loader or an open stream in the shared JobSources; the second builds on
 * that, for verifying or for converting, until there is tile or strip access. A stage that fails
 * fills in the JobFailure and ends the sequence. Lines the readers report meanwhile are collected
 * beside the sources and copied into the failure if there is one.
 */
#include "app/JobSources.h"

#include <cerrno>
#include <cstring>

#include "readers/folders/bacus_reader.h"
#include "readers/plain/bmp_reader.h"
#include "jpeg/jpeg_reader.h"
#include "readers/folders/kestrix_folder_reader.h"
#include "readers/jp2/jp2_loader.h"
#include "readers/mirax/mirax_reader.h"
#include "readers/plain/png_reader.h"
#include "readers/plain/ppm_reader.h"
#include "readers/pff/pff_tile_loader.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"
#include "engine/tilepath/zoomloader.h"
#include "engine/base/reader_messages.h"

namespace {

// Returns false in every case, so a caller can record the failure and leave in one statement. The
// reader lines are not set here; openJobSources adds them for whichever stage failed.
bool failWith(JobFailure& failure, const juce::String& message, int status) {
    failure.message = message;
    failure.status = status;
    return false;
}

// What the path is: a slide folder, a tile folder, a slide, or a file to open.
bool openSource(const ConversionJob& job, JobSources& s, JobFailure& failure) {
    const juce::String& path = job.sourcePath;
    const std::string narrow = path.toStdString();
    // The folder tests and the Mirax test come before the stream is opened, and each returns
    // early. For those sources s.stream stays null, and the later stage works from the reader or
    // loader set here.
    if (isBacusFolder(path)) {
        s.bacusFolder = true;
        if (!createBacusLoader(narrow.c_str(), false, s.formatReader.put()))
            return failWith(failure, "Error: can't create Backus loader for " + path + ".", kStatusFailed);
        return true;
    }
    if (isKestrixFolder(path)) {
        s.kestrixFolder = true;
        // Refused before a loader is made, and as an invalid file, not as a failed run. Other
        // output types, verifying included, may still read such a folder.
        if (job.outputType == kTileFolderOutput)
            return failWith(failure, "Cannot Kestrix an existing Kestrix folder.", kStatusInvalidFile);
        if (!createKestrixLoader(narrow.c_str(), s.formatReader.put()))
            return failWith(failure, "Error: can't create Kestrix loader for " + path + ".", kStatusFailed);
        return true;
    }
    // A Mirax slide opens through the slide-access component. This loader
    // only proves that it opens: the worker opens its own on its thread.
    if (job.pathEndsWith(".mrxs")) {
        if (!createMiraxTileLoader(narrow.c_str(), s.tileLoader.put()) || s.tileLoader == nullptr)
            return failWith(failure, "Error: can't open file " + path + ".", kStatusFailed);
        s.mirax = true;
        return true;
    }
    // Cleared first, because a successful or unrelated earlier call may have left a value behind
    // that would be reported as the reason for this failure. It is read straight after the open
    // fails, before the string work below can change it.
    errno = 0;
    if (openReadStream(narrow.c_str(), s.stream.put()) != 0 || s.stream == nullptr) {
        // The system's reason ("Permission denied") stands before the failure.
        const int reason = errno;
        // If the open failed without setting errno, no reason is logged and only the general
        // message remains.
        if (reason != 0)
            s.readerLines.add("Unable to read " + path + ": " + juce::String(std::strerror(reason)) + "\n");
        return failWith(failure, "Error: can't open file " + path + ".", kStatusFailed);
    }
    return true;
}

// Verify jobs read the stored pyramid tile by tile.
bool openVerifySource(const ConversionJob& job, JobSources& s, JobFailure& failure) {
    const juce::String& path = job.sourcePath;
    if (job.pathEndsWith(".pff")) {
        // Both the result and the pointer are tested, here and in the checks that follow, so
        // success means that a usable loader is in place.
        if (!createPFFTileLoader(s.stream.get(), s.tileLoader.put()) || s.tileLoader == nullptr)
            return failWith(failure, "Cannot handle PFF file " + path + ".", kStatusFailed);
        return true;
    }
    // openSource has already put the slide's tile loader in place and there is no stream to read,
    // so nothing is left to open.
    if (s.mirax) return true;
    if (job.pathEndsWith(".jp2")) {
        if (!createJ2KLoader(s.stream.get(), s.formatReader.put()))
            return failWith(failure, "Cannot handle JPEG 2000 file " + path + ".", kStatusFailed);
        // A file of one code-stream tile offers no tiles of its own; it is
        // verified through its strips, as it converts.
        if ((!s.formatReader->getTileLoader(s.tileLoader.put()) || s.tileLoader == nullptr) &&
            (!s.formatReader->getStripLoader(s.stripLoader.put()) || s.stripLoader == nullptr))
            return failWith(failure, "Cannot handle JPEG 2000 file " + path + ".", kStatusFailed);
        return true;
    }
    if (job.pathEndsWith(".svs") || job.pathEndsWith(".scn")) {
        if (!createSVSRawTileLoader(s.stream.get(), s.tileLoader.put()) || s.tileLoader == nullptr)
            return failWith(failure, "Cannot create loader for file " + path + ".", kStatusFailed);
        return true;
    }
    if (s.bacusFolder) {
        // The file information is fetched before the tile loader because the failure message below
        // depends on it: a tiled source has a loader that couldn't be made, while an untiled one
        // can't be verified.
        if (!s.formatReader->getFileInfo(s.fileInfo.put()) || s.fileInfo == nullptr)
            return failWith(failure, "Cannot recognize format of  " + path + ".", kStatusFailed);
        if (!s.formatReader->getTileLoader(s.tileLoader.put()) || s.tileLoader == nullptr)
            return failWith(failure,
                            s.fileInfo->isTiled() ? "Error: can't create Bacus loader for " + path + "."
                                                  : "Error: can't verify Bacus file " + path + ".",
                            kStatusFailed);
        return true;
    }
    if (s.kestrixFolder) {
        if (!s.formatReader->getTileLoader(s.tileLoader.put()) || s.tileLoader == nullptr)
            return failWith(failure, "Error: can't create Kestrix loader for " + path + ".", kStatusFailed);
        if (!s.formatReader->getFileInfo(s.fileInfo.put()) || s.fileInfo == nullptr)
            return failWith(failure, "Cannot recognize format of  " + path + ".", kStatusFailed);
        return true;
    }
    // Reached by files that can be converted but not verified here, such as .png, .bmp or .tif.
    return failWith(failure, path + " is not suitable for verifying.", kStatusInvalidFile);
}

// Every other output type: the format reader chosen by the path's ending,
// then tile or strip access to the source.
bool openConversionSource(const ConversionJob& job, JobSources& s, JobFailure& failure) {
    const juce::String& path = job.sourcePath;
    vq_stream* stream = s.stream.get();
    // The stream is null for folders and Mirax slides, whose reader or loader openSource has
    // already set; the choice by file ending is then skipped. The results of the create calls are
    // not looked at in this chain, since the pointers are tested together after it.
    if (stream != nullptr) {
        if (job.pathEndsWith(".pff")) {
            createPFFTileLoader(stream, s.tileLoader.put());
        } else if (job.pathEndsWith(".svs") || job.pathEndsWith(".scn")) {
            createSVSRawTileLoader(stream, s.tileLoader.put());
        } else if (job.pathEndsWith(".jpg") || job.pathEndsWith(".jpeg")) {
            createJPEGLoader(stream, s.formatReader.put());
        } else if (job.pathEndsWith(".tif") || job.pathEndsWith(".tiff")) {
            createTIFFLoader(stream, s.formatReader.put());
            // TIFF information is fetched at once, so a file the reader can't describe is refused
            // here. The general step further down then finds it present and doesn't ask again.
            if (s.formatReader != nullptr && (!s.formatReader->getFileInfo(s.fileInfo.put()) || s.fileInfo == nullptr))
                return failWith(failure, "Cannot recognize format of file " + path + "\n", kStatusInvalidFile);
        } else if (job.pathEndsWith(".png")) {
            createPNGLoader(stream, s.formatReader.put());
        } else if (job.pathEndsWith(".bmp")) {
            createBMPLoader(stream, s.formatReader.put());
        } else if (job.pathEndsWith(".jp2")) {
            createJ2KLoader(stream, s.formatReader.put());
        } else if (job.pathEndsWith(".ppm")) {
            createPPMLoader(stream, s.formatReader.put());
        }
    }

    // Catches both an ending that matched no case and a reader that couldn't be made.
    if (s.formatReader == nullptr && s.tileLoader == nullptr)
        return failWith(failure, "Cannot create format loader for file " + path + ".", kStatusInvalidFile);
    // Slides and PFF files opened straight as tiles have no format reader. They skip this block,
    // so their fileInfo stays null and code that uses it must allow for that.
    if (s.formatReader != nullptr && s.tileLoader == nullptr) {
        if (s.fileInfo == nullptr && (!s.formatReader->getFileInfo(s.fileInfo.put()) || s.fileInfo == nullptr))
            return failWith(failure, "Cannot recognize format of file " + path + "\n", kStatusInvalidFile);
        // A tiled source whose tile loader can't be had isn't refused yet: the next test falls
        // back to strips, and the job fails only if those are missing too.
        if (s.fileInfo->isTiled()) s.formatReader->getTileLoader(s.tileLoader.put());
        if (s.tileLoader == nullptr && (!s.formatReader->getStripLoader(s.stripLoader.put()) || s.stripLoader == nullptr))
            return failWith(failure, "Unable to process file " + path + "\n", kStatusInvalidFile);
    }
    // PFF output is built from strips even when the source has tiles. The format reader is asked
    // first; if it has no strips, or there is no format reader as with an .svs file, a zoom loader
    // over the tiles supplies them.
    if (job.outputType == kPffOutput && s.stripLoader == nullptr) {
        if (s.formatReader != nullptr) s.formatReader->getStripLoader(s.stripLoader.put());
        if (s.stripLoader == nullptr && s.tileLoader != nullptr)
            createZoomLoader(s.tileLoader.get(), s.stripLoader.put());
        if (s.stripLoader == nullptr)
            return failWith(failure, "Cannot recognize format of  " + path + "\n", kStatusInvalidFile);
    }
    return true;
}

} // namespace

namespace {

// Recognition runs on the calling thread; its reader lines are collected for
// the job, whose log the dispatcher fills.
class RecognitionMessages : public ReaderMessageSink {
public:
    explicit RecognitionMessages(juce::StringArray& lines) : lines_(lines) {}
    void readerMessage(const char* line) override {
        // A source tried as tiles and then as strips may be refused twice
        // for one reason; the job's log gives it once.
        const juce::String text = juce::String::fromUTF8(line);
        // Compares with the last line only, so A, A, B, A is kept as A, B, A. The test for an
        // empty list must come first, as there is no last line to compare with yet.
        if (lines_.isEmpty() || lines_[lines_.size() - 1] != text) lines_.add(text);
    }

private:
    // A reference, so the list must outlive this object. openJobSources meets that by passing the
    // list inside the caller's sources.
    juce::StringArray& lines_;
};

} // namespace

bool openJobSources(const ConversionJob& job, JobSources& sources, JobFailure& failure) {
    // Declared before the scope that points to it, so it is destroyed after that scope has ended.
    RecognitionMessages messages(sources.readerLines);
    const ReaderMessageScope scope(&messages);
    // The second stage depends on what the first stored in sources, and && keeps it from running
    // when the first has failed.
    const bool opened = openSource(job, sources, failure) &&
                        (job.outputType == kVerifyOutput ? openVerifySource(job, sources, failure)
                                                         : openConversionSource(job, sources, failure));
    // The caller ends a failed job from the failure alone, so the lines have to be copied into it
    // or they wouldn't reach the job's log.
    if (!opened) failure.readerLines = sources.readerLines;
    return opened;
}

OutputNames deriveOutputNames(const std::string& path, int outputType, bool folderSource, bool mirax) {
    std::string p = path;
    // A folder named with a trailing "/" is the same folder.
    while (folderSource && p.size() > 1 && p.back() == '/') p.pop_back();
    // Tells how much of the path the base name keeps: "/data/a.svs" gives "/data/a", while
    // "scans/a.svs" gives just "a".
    const bool absolute = !p.empty() && p.front() == '/';
    const auto slash = p.find_last_of('/');
    const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameStart = absolute ? 0 : fileStart;

    OutputNames names;
    names.fileName = p.substr(fileStart);
    if (folderSource) {
        // No extension is cut from a folder name, so a dot in it stays: "/data/run.1/" gives
        // "/data/run.1_K" for a tile folder and "/data/run.1" for other outputs.
        names.baseName = p.substr(nameStart) + (outputType == kTileFolderOutput ? "_K" : "");
    } else {
        // Only a dot of the file name starts an extension, not one of a folder.
        const auto dot = p.find_last_of('.');
        // For "/data/scan.v2/slide" the last dot lies before the file name, so the whole path is
        // kept. For "a.b.svs" only the last part goes, which leaves "a.b".
        const size_t end = dot == std::string::npos || dot < fileStart ? p.size() : dot;
        names.baseName = p.substr(nameStart, end - nameStart);
    }
    // Added for every output type, unlike the folder suffix: "/data/a.mrxs" gives "/data/a_K".
    // openSource never sets the Mirax flag together with a folder flag, so a job's name doesn't
    // get the suffix twice.
    if (mirax) names.baseName += "_K";
    return names;
}
