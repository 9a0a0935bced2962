#include "app/ConversionJob.h"

#include <cstring>

int jobIdCounter = 1;

ConversionJob::ConversionJob(const juce::String& path) : sourcePath(path), jobId(jobIdCounter++) {}

bool ConversionJob::pathEndsWith(const juce::String& suffix) const {
    return sourcePath.endsWithIgnoreCase(suffix);
}

int ConversionJob::lastIndexInPath(juce::juce_wchar c) const { return sourcePath.lastIndexOfChar(c); }

void ConversionJob::setResult(const juce::String& text, int newStatus) {
    status = newStatus;
    message = text;
    appendLog(text);
}

namespace {

// The text ending its own line, so that it runs into no message after it.
juce::String asLine(const juce::String& text) { return text.endsWithChar('\n') ? text : text + "\n"; }

} // namespace

void ConversionJob::appendLog(const juce::String& text) {
    if (text.isEmpty()) return;
    // A text said twice is two events and shows twice.
    logLines.add(asLine(text));
}

void ConversionJob::beginLog(const juce::String& firstLine) { logLines.add(asLine(firstLine)); }

void ConversionJob::endFailedLog() {
    const juce::String failed = "Processing failed!\n";
    bool named = false;
    int ended = -1;
    for (int i = 0; i < logLines.size(); ++i) {
        // A run's errors may come as one entry of several lines.
        juce::StringArray lines;
        lines.addLines(logLines[i]);
        for (const auto& line : lines) named = named || line.trimEnd().endsWith(" failed to process");
        if (logLines[i] == failed) ended = i;
    }
    if (!named) {
        const juce::String line = sourcePath + " failed to process\n";
        if (ended < 0) {
            logLines.add(line);
        } else {
            logLines.insert(ended, line);
            ++ended;
        }
    }
    if (ended < 0) logLines.add(failed);
}

FileStatus::FileStatus() {
    std::memset(&status, 0, sizeof(status));
    std::memset(&modifiedUtc, 0, sizeof(modifiedUtc));
}

int FileStatus::read(const std::string& path) {
    const int result = ::stat(path.c_str(), &status);
    if (result == 0) {
        const std::time_t modified = status.st_mtime;
        gmtime_r(&modified, &modifiedUtc);
    }
    return result;
}

namespace {

// The path as the C runtime takes it, with a separator at its end.
bool directoryPrefix(const juce::String& path, std::string& prefix) {
    FileStatus st;
    if (st.read(path.toStdString()) != 0 || !st.isDirectory()) return false;
    prefix = folderBasePath(path.toStdString());
    return true;
}

bool entryExists(const std::string& path) {
    FileStatus st;
    return st.read(path) == 0;
}

// Linux names are case-sensitive while slide scanners write the index file
// in either case, so the folder is searched for the name without case.
bool holdsEntryIgnoringCase(const std::string& folder, const char* name) {
    return entryExists(folder + findNameIgnoringCase(folder, name));
}

} // namespace

bool isBacusFolder(const juce::String& path) {
    std::string prefix;
    return directoryPrefix(path, prefix) && holdsEntryIgnoringCase(prefix, "Finalscan.ini");
}

bool isKestrixFolder(const juce::String& path) {
    std::string prefix;
    if (!directoryPrefix(path, prefix)) return false;
    return entryExists(prefix + "ImageProperties.xml") && entryExists(prefix + "TileGroup0");
}
