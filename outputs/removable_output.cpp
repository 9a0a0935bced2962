#include "outputs/removable_output.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when nothing is at the path any more (a link is not followed).
bool gone(const std::string& item) {
    struct stat status {};
    return ::lstat(item.c_str(), &status) != 0 && errno == ENOENT;
}

} // namespace

void vq_removal::noteLeft(const std::string& item, int errorNumber) {
    if (left.empty()) error = errorNumber;
    left.push_back(item);
}

bool vq_removal::removeFile(const std::string& item) {
    if (::unlink(item.c_str()) == 0) return true;
    const int why = errno;
    if (gone(item)) return true;
    noteLeft(item, why);
    return false;
}

bool vq_removal::removeFolder(const std::string& item) {
    if (::rmdir(item.c_str()) == 0) return true;
    const int why = errno;
    if (gone(item)) return true;
    // Something this output did not write keeps the folder; what it wrote
    // inside has been accounted for one by one.
    if (why == ENOTEMPTY || why == EEXIST) return false;
    noteLeft(item, why);
    return false;
}
