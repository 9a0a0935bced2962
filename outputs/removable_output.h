// Outputs that can take back what they wrote, so that a job that failed or
// was cancelled leaves nothing half-made behind.
#pragma once

#include <string>
#include <vector>

// What a removal did: the output's path (empty when the output had written
// nothing), and what it wrote that is still there, with the system's error
// of the first removal that failed.
struct vq_removal {
    std::string path;
    std::vector<std::string> left;
    int error = 0;

    bool complete() const { return left.empty(); }
    // Removes the file or the empty folder at `item`; when it stays, notes it
    // as left (a folder that only holds what this output did not write is
    // not this output's to remove). False when it stays.
    bool removeFile(const std::string& item);
    bool removeFolder(const std::string& item);
    void noteLeft(const std::string& item, int errorNumber);
};

class vq_removable_output {
public:
    virtual ~vq_removable_output() = default;
    // Removes the files and folders this output created, never anything it
    // found in place, and says what went and what is left.
    virtual vq_removal removeOutput() = 0;
    // The same, giving the output's path only.
    std::string removeWrittenOutput() { return removeOutput().path; }
    // Lines for the job's log on what opening the output removed that it did
    // not write itself (beyond the earlier pyramid's tiles); empty once taken.
    virtual std::string takeOpeningNotes() { return std::string(); }
};
