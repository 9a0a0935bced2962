// Refusal and diagnostic lines of the readers and codec libraries.
//
// A reader that refuses a file says why in one line. The line goes to the
// standard error stream, as it always has, and to the log of the job whose
// source is being read, so the user sees the reason in the job's log.
//
// Where a line goes: the sink installed on the calling thread, else the most
// recently installed sink still alive (loader and strip-reader threads run
// readers for the job on threads that installed nothing), else nowhere but
// the standard error stream. The application runs one job at a time, so the
// most recent sink is that job's.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

class ReaderMessageSink {
public:
    virtual ~ReaderMessageSink() = default;
    // One line as the reader wrote it, usually ending in a line feed. Called
    // from any thread that reads for the job; calls do not overlap.
    virtual void readerMessage(const char* line) = 0;
};

// Installs a sink for as long as the scope lives: on the constructing thread,
// and for threads without a sink of their own. Scopes may nest and may end in
// any order; once the destructor returns the sink is never called again.
class ReaderMessageScope {
public:
    explicit ReaderMessageScope(ReaderMessageSink* sink);
    ~ReaderMessageScope();
    ReaderMessageScope(const ReaderMessageScope&) = delete;
    ReaderMessageScope& operator=(const ReaderMessageScope&) = delete;

private:
    ReaderMessageSink* sink_;
    ReaderMessageSink* previousOnThread_;
};

// Formats one line with printf rules, writes it to the standard error stream
// and delivers it to the sink in force.
void reportReaderMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportReaderMessageV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// As reportReaderMessage, but a line the sink in force has already received
// through this call (for as long as its scope lives) is dropped, and so is a
// line already written when no sink is in force. For diagnostics that every
// tile of a file may raise again; their texts come from a fixed catalogue.
void reportReaderMessageOnce(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Delivers a finished line to the sink in force without writing it to the
// standard error stream; false when no sink is installed. For message
// handlers that have a destination of their own when no job is reading.
bool deliverReaderMessage(const char* line);

// Called, when set, on the reading thread with each line once the sink in
// force has it (tests hold a run at a reader's refusal there); null:
// nothing.
void setReaderMessageTestHook(void (*hook)(const char* line));

// Names the strip or tile a reader decodes on this thread while the scope
// lives ("JPEG strip 3", "JPEG tile x:1 y:0 on level 0"), so that a codec
// that finds the piece's data damaged says which piece it was. Scopes nest;
// the innermost names the piece.
class ReaderPieceScope {
public:
    explicit ReaderPieceScope(const char* format, ...) __attribute__((format(printf, 2, 3)));
    explicit ReaderPieceScope(const std::string& name);
    ~ReaderPieceScope();
    ReaderPieceScope(const ReaderPieceScope&) = delete;
    ReaderPieceScope& operator=(const ReaderPieceScope&) = delete;
    const char* name() const { return name_.c_str(); }

private:
    std::string name_;
    const char* outerName_;
};

// The piece the innermost scope on this thread names; null when none does.
const char* readerPieceName();

// Names the members of a group of pieces that one call reads together (the
// 2 x 2 tiles merged undecoded into one, top-left, top-right, bottom-left,
// bottom-right) while the scope lives; the code that reads them says which
// member it reads (ReaderMemberScope), so that damage found in a member is
// told of that member. A member without a name (not there) names nothing.
class ReaderGroupScope {
public:
    explicit ReaderGroupScope(std::vector<std::string> names);
    ~ReaderGroupScope();
    ReaderGroupScope(const ReaderGroupScope&) = delete;
    ReaderGroupScope& operator=(const ReaderGroupScope&) = delete;
    const char* member(int index) const;

private:
    std::vector<std::string> names_;
    const ReaderGroupScope* outer_;
};

// While it lives, member `index` of the innermost group on this thread is
// the piece read (readerPieceName); nothing changes when no group is in
// force or it does not name that member.
class ReaderMemberScope {
public:
    explicit ReaderMemberScope(int index);
    ~ReaderMemberScope();
    ReaderMemberScope(const ReaderMemberScope&) = delete;
    ReaderMemberScope& operator=(const ReaderMemberScope&) = delete;

private:
    const char* outerName_;
};

// How the job's log names JPEG tile (x, y) of a level, and its plane where
// samples are stored in separate planes (plane >= 0): "JPEG tile x:1 y:0 on
// level 0", "JPEG tile x:1 y:0 on level 0 of plane 2". Every road that reads
// or decodes such a tile names it so.
std::string jpegTileName(int x, int y, int level, int plane = -1);
