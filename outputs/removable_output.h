// Outputs that can take back what they wrote, so that a job that failed or
// was cancelled leaves nothing half-made behind.
#pragma once

#include <string>

class vq_removable_output {
public:
    virtual ~vq_removable_output() = default;
    // Removes the files and folders this output created, never anything it
    // found in place; returns the output's path, empty when it had written
    // nothing.
    virtual std::string removeWrittenOutput() = 0;
};
