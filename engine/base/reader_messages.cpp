/*
 * Turns a reader's printf-style message into a line, writes it to stderr and hands it to the
 * calling thread's sink or, failing that, to the newest registered one. The list of sinks and the
 * record of lines already sent sit behind one mutex, while the current sink, piece name and group
 * are thread-local pointers. Piece, group and member scopes save the pointer they replace and put
 * it back, so they must end in reverse order on the thread that opened them.
 */
#include "engine/base/reader_messages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

thread_local ReaderMessageSink* threadSink = nullptr;
thread_local const char* threadPiece = nullptr;

// Sinks of live scopes, oldest first. The lock is held while a line is
// delivered through one of them, so a scope that ends waits for a delivery
// in progress and its sink is never used after it has gone.
std::mutex sharedLock;
std::vector<ReaderMessageSink*>& sharedSinks() {
    static std::vector<ReaderMessageSink*> sinks;
    return sinks;
}

// Lines reportReaderMessageOnce has delivered, per sink (null: no sink in
// force); a sink's set goes when its last scope ends. Guarded by sharedLock.
std::map<ReaderMessageSink*, std::set<std::string>>& onceLines() {
    static std::map<ReaderMessageSink*, std::set<std::string>> lines;
    return lines;
}

std::string formatLine(const char* format, va_list args) {
    // Measuring uses up a va_list, so it works on a copy and leaves args for the real write.
    va_list measure;
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed <= 0) return {};
    // One extra character takes the terminator: for "abc" needed is 3, the buffer 4, and the
    // resize cuts it back to 3.
    std::string line(size_t(needed) + 1, '\0');
    std::vsnprintf(&line[0], line.size(), format, args);
    line.resize(size_t(needed));
    return line;
}

} // namespace

ReaderMessageScope::ReaderMessageScope(ReaderMessageSink* sink) : sink_(sink), previousOnThread_(threadSink) {
    if (sink_ == nullptr) return;
    threadSink = sink_;
    const std::lock_guard<std::mutex> lock(sharedLock);
    sharedSinks().push_back(sink_);
}

ReaderMessageScope::~ReaderMessageScope() {
    if (sink_ == nullptr) return;
    threadSink = previousOnThread_;
    const std::lock_guard<std::mutex> lock(sharedLock);
    auto& sinks = sharedSinks();
    // Searching from the back removes the newest entry of a sink registered twice: A, B, A becomes
    // A, B.
    const auto it = std::find(sinks.rbegin(), sinks.rend(), sink_);
    if (it != sinks.rend()) sinks.erase(std::next(it).base());
    // The lines are forgotten with the sink's last entry, so a later sink at the same address
    // starts with none.
    if (std::find(sinks.begin(), sinks.end(), sink_) == sinks.end()) onceLines().erase(sink_);
}

namespace {

std::atomic<void (*)(const char*)> messageTestHook{nullptr};

bool deliverToSink(const char* line) {
    if (threadSink != nullptr) {
        threadSink->readerMessage(line);
        return true;
    }
    // The mutex is not recursive and stays locked during the call, so a sink reached this way must
    // not open or end a ReaderMessageScope.
    const std::lock_guard<std::mutex> lock(sharedLock);
    if (sharedSinks().empty()) return false;
    sharedSinks().back()->readerMessage(line);
    return true;
}

} // namespace

void setReaderMessageTestHook(void (*hook)(const char* line)) { messageTestHook = hook; }

bool deliverReaderMessage(const char* line) {
    if (line == nullptr) return false;
    const bool delivered = deliverToSink(line);
    // Outside the sinks' lock: a hook may hold this thread a while.
    if (void (*hook)(const char*) = messageTestHook.load()) hook(line);
    return delivered;
}

void reportReaderMessageV(const char* format, va_list args) {
    if (format == nullptr) return;
    const std::string line = formatLine(format, args);
    std::fputs(line.c_str(), stderr);
    deliverReaderMessage(line.c_str());
}

void reportReaderMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportReaderMessageV(format, args);
    va_end(args);
}

void reportReaderMessageOnce(const char* format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::string line = formatLine(format, args);
    va_end(args);
    ReaderMessageSink* sink = threadSink;
    {
        const std::lock_guard<std::mutex> lock(sharedLock);
        // The same choice as in deliverToSink, so the line is recorded under the sink due to
        // receive it.
        if (sink == nullptr && !sharedSinks().empty()) sink = sharedSinks().back();
        // The formatted text is compared, so the same format with other numbers is a new line. The
        // lock is freed before delivery because deliverToSink may take it again.
        if (!onceLines()[sink].insert(line).second) return;
    }
    std::fputs(line.c_str(), stderr);
    deliverReaderMessage(line.c_str());
}

ReaderPieceScope::ReaderPieceScope(const char* format, ...) : outerName_(threadPiece) {
    va_list args;
    va_start(args, format);
    name_ = formatLine(format, args);
    va_end(args);
    // Set only once name_ is final, since assigning it can move its characters.
    threadPiece = name_.c_str();
}

ReaderPieceScope::ReaderPieceScope(const std::string& name) : name_(name), outerName_(threadPiece) {
    threadPiece = name_.c_str();
}

ReaderPieceScope::~ReaderPieceScope() { threadPiece = outerName_; }

namespace {
thread_local const ReaderGroupScope* threadGroup = nullptr;
} // namespace

ReaderGroupScope::ReaderGroupScope(std::vector<std::string> names) : names_(std::move(names)), outer_(threadGroup) {
    threadGroup = this;
}

ReaderGroupScope::~ReaderGroupScope() { threadGroup = outer_; }

const char* ReaderGroupScope::member(int index) const {
    if (index < 0 || size_t(index) >= names_.size() || names_[size_t(index)].empty()) return nullptr;
    return names_[size_t(index)].c_str();
}

// outerName_ is saved before the early return, so the destructor is right even when nothing was
// replaced.
ReaderMemberScope::ReaderMemberScope(int index) : outerName_(threadPiece) {
    if (threadGroup == nullptr) return;
    if (const char* name = threadGroup->member(index)) threadPiece = name;
}

ReaderMemberScope::~ReaderMemberScope() { threadPiece = outerName_; }

// An empty innermost name gives null; it does not fall back to the outer scope's name.
const char* readerPieceName() { return threadPiece != nullptr && *threadPiece != '\0' ? threadPiece : nullptr; }

std::string jpegTileName(int x, int y, int level, int plane) {
    std::string name =
        "JPEG tile x:" + std::to_string(x) + " y:" + std::to_string(y) + " on level " + std::to_string(level);
    if (plane >= 0) name += " of plane " + std::to_string(plane);
    return name;
}
