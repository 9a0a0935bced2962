// Diagnostics, memory operations and the POSIX file layer of the TIFF library.
#include "tiff/vqtiff_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vqtiff {

namespace {

// The default handlers stand in for a desktop message box: they show the
// message on the standard error stream under the module name.
void defaultHandler(const char* kind, const char* module, const char* format, va_list args) {
    // A null module is replaced by a general name, because passing null to %s is undefined.
    std::fprintf(stderr, "%s %s: ", module ? module : "TIFF library", kind);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}
void defaultWarningHandler(const char* module, const char* format, va_list args) {
    defaultHandler("Warning", module, format, args);
}
void defaultErrorHandler(const char* module, const char* format, va_list args) {
    defaultHandler("Error", module, format, args);
}

// These four pointers are shared by the whole process and are read and swapped without a lock. The
// plain and the extended handler of a kind are independent: both run when both are set, and a null
// one is skipped.
TIFFMessageHandler warningHandler = defaultWarningHandler;
TIFFMessageHandlerExt warningHandlerExt = nullptr;
TIFFMessageHandler errorHandler = defaultErrorHandler;
TIFFMessageHandlerExt errorHandlerExt = nullptr;

// A va_list is consumed by its first use, so every handler gets its own copy.
void dispatch(TIFFMessageHandler plain, TIFFMessageHandlerExt ext, void* clientData,
              const char* module, const char* format, va_list args) {
    // The plain handler runs before the extended one. With both null the message is dropped
    // without a trace.
    if (plain) {
        va_list copy;
        va_copy(copy, args);
        plain(module, format, copy);
        va_end(copy);
    }
    if (ext) {
        va_list copy;
        va_copy(copy, args);
        ext(clientData, module, format, copy);
        va_end(copy);
    }
}

} // namespace

// Returns the handler it replaces, so a caller can put it back later. Passing null silences the
// plain channel and leaves the extended one as it is; the three installers below work the same
// way.
TIFFMessageHandler TIFFInstallWarningHandler(TIFFMessageHandler handler) {
    TIFFMessageHandler previous = warningHandler;
    warningHandler = handler;
    return previous;
}
TIFFMessageHandlerExt TIFFInstallWarningHandlerExt(TIFFMessageHandlerExt handler) {
    TIFFMessageHandlerExt previous = warningHandlerExt;
    warningHandlerExt = handler;
    return previous;
}
TIFFMessageHandler TIFFInstallErrorHandler(TIFFMessageHandler handler) {
    TIFFMessageHandler previous = errorHandler;
    errorHandler = handler;
    return previous;
}
TIFFMessageHandlerExt TIFFInstallErrorHandlerExt(TIFFMessageHandlerExt handler) {
    TIFFMessageHandlerExt previous = errorHandlerExt;
    errorHandlerExt = handler;
    return previous;
}

// No handle or client value is known here, so an extended handler receives null as its client
// data.
void TIFFReportWarning(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dispatch(warningHandler, warningHandlerExt, nullptr, module, format, args);
    va_end(args);
}
void TIFFReportWarningExt(void* clientData, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dispatch(warningHandler, warningHandlerExt, clientData, module, format, args);
    va_end(args);
}
void TIFFReportError(const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dispatch(errorHandler, errorHandlerExt, nullptr, module, format, args);
    va_end(args);
}
void TIFFReportErrorExt(void* clientData, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dispatch(errorHandler, errorHandlerExt, clientData, module, format, args);
    va_end(args);
}
// The handle is used just for its client data and may be null, which lets code report errors
// before a handle exists.
void errorExt(TIFFHandle* h, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dispatch(errorHandler, errorHandlerExt, h ? h->clientData : nullptr, module, format, args);
    va_end(args);
}
void warningExt(TIFFHandle* h, const char* module, const char* format, ...) {
    va_list args;
    va_start(args, format);
    dispatch(warningHandler, warningHandlerExt, h ? h->clientData : nullptr, module, format, args);
    va_end(args);
}

// ---- memory ----

void* memAlloc(size_t n) { return std::malloc(n ? n : 1); }
void memFree(void* p) { std::free(p); }
// The size is raised to 1 here too, since realloc to 0 may free the block. On failure the old
// block stays valid and still belongs to the caller.
void* memResize(void* p, size_t n) { return std::realloc(p, n ? n : 1); }
void memFill(void* p, int value, size_t n) { std::memset(p, value, n); }
void memCopy(void* dst, const void* src, size_t n) {
    // memcpy requires valid pointers even for 0 bytes, so the test lets callers pass null together
    // with an empty length.
    if (n) std::memcpy(dst, src, n);
}
// Bytes compare as unsigned values and the result is the difference at the first mismatch: 0x80
// against 0x7F gives 1, where signed bytes would give a negative result.
int memCompare(const void* a, const void* b, size_t n) {
    const uint8_t* pa = static_cast<const uint8_t*>(a);
    const uint8_t* pb = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i)
        if (pa[i] != pb[i]) return int(pa[i]) - int(pb[i]);
    return 0;
}

// Returns null and reports an error for a zero count or size, for a product that overflows, for
// more than 0xFFFFFFFF bytes, and when memory runs out. The original block is not freed in these
// cases, so the caller must keep its old pointer until the result is checked.
void* TIFFCheckedRealloc(TIFFHandle* h, void* block, size_t count, size_t size, const char* what) {
    void* p = nullptr;
    size_t bytes = count * size;
    // Dividing the product back exposes wraparound. With a 64-bit size_t, 0x10000 items of 0x10000
    // bytes pass that test, but their 0x100000000 bytes fail the upper limit.
    if (count != 0 && size != 0 && bytes / size == count && bytes <= 0xFFFFFFFFu)
        p = memResize(block, bytes);
    if (!p) errorExt(h, h ? h->fileName : "", "No space %s", what);
    return p;
}
// Resizing a null block allocates a new one, so the checks above apply here as well. The contents
// are uninitialised.
void* TIFFCheckedMalloc(TIFFHandle* h, size_t count, size_t size, const char* what) {
    return TIFFCheckedRealloc(h, nullptr, count, size, what);
}

// ---- POSIX file layer ----
// The client value is the file descriptor. Reads and writes loop over short
// transfers, so a short count means end of file or an error.

namespace {

// The descriptor itself is stored in the pointer value and nothing is allocated, so the client
// value must not be dereferenced or freed. Descriptor 0 normally appears as a null pointer, which
// makes null a valid client here.
void* fdToClient(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd)); }
int clientToFd(void* client) { return static_cast<int>(reinterpret_cast<intptr_t>(client)); }

int64_t posixRead(void* client, void* buffer, int64_t count) {
    int fd = clientToFd(client);
    uint8_t* p = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, p + done, size_t(count - done));
        // A signal that arrives before any byte is moved gives EINTR. That is no real failure, so
        // the call is repeated.
        if (n < 0 && errno == EINTR) continue;
        // End of file (0) and an error (negative) both stop the loop, and the bytes moved so far
        // are still returned. The caller compares the result with the count it asked for.
        if (n <= 0) break;
        done += n;
    }
    return done;
}
int64_t posixWrite(void* client, void* buffer, int64_t count) {
    int fd = clientToFd(client);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, p + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        // A write that makes no progress ends the loop too, which keeps it from spinning forever.
        if (n <= 0) break;
        done += n;
    }
    return done;
}
uint64_t posixSeek(void* client, uint64_t offset, int origin) {
    // An origin of 1 means from the current position and 2 from the end; other values count from
    // the start.
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(clientToFd(client), off_t(offset), whence);
    // A failed lseek returns -1, which turns into the largest 64-bit value here, so callers can
    // tell it from a real offset.
    return uint64_t(r);
}
int posixClose(void* client) { return ::close(clientToFd(client)) == 0 ? 0 : -1; }
uint64_t posixSize(void* client) {
    struct stat st;
    // A failed query gives 0, the same as an empty file, and posixMap then refuses to map it.
    if (::fstat(clientToFd(client), &st) != 0) return 0;
    return uint64_t(st.st_size);
}
int posixMap(void* client, void** base, uint64_t* size) {
    uint64_t n = posixSize(client);
    // mmap rejects a length of 0, and a size beyond size_t would be cut short by the cast below. A
    // return of 0 leaves the two outputs unwritten.
    if (n == 0 || n > uint64_t(SIZE_MAX)) return 0;
    void* p = ::mmap(nullptr, size_t(n), PROT_READ, MAP_SHARED, clientToFd(client), 0);
    if (p == MAP_FAILED) return 0;
    *base = p;
    *size = n;
    return 1;
}
void posixUnmap(void*, void* base, uint64_t size) {
    if (base) ::munmap(base, size_t(size));
}
// This pair takes the place of the mapping functions when the mode has the 'u' letter: the map
// call reports that no mapping was made, so there is nothing to undo.
int noMap(void*, void**, uint64_t*) { return 0; }
void noUnmap(void*, void*, uint64_t) {}
int lastErrno() { return errno; }

} // namespace

TIFFHandle* TIFFOpenDescriptor(int fd, const char* name, const char* mode) {
    // A 'u' as the second or third letter keeps the file unmapped.
    bool noMapping = mode[0] && (mode[1] == 'u' || (mode[1] && mode[2] == 'u'));
    TIFFHandle* h = TIFFClientOpen(name, mode, fdToClient(fd), posixRead, posixWrite, posixSeek,
                                   posixClose, posixSize, noMapping ? noMap : posixMap,
                                   noMapping ? noUnmap : posixUnmap);
    // The descriptor and the errno reader are attached after the open returns, so they are not yet
    // set while TIFFClientOpen runs.
    if (h) {
        h->fileDescriptor = fd;
        h->osErrorHook = lastErrno;
    }
    return h;
}

namespace {

// Opens the named file as the mode asks and hands it to TIFFOpenDescriptor;
// a refused open is reported under the caller's module name.
TIFFHandle* openNamed(const char* module, const char* path, const char* mode) {
    // The mode is parsed before the file is touched, so a bad mode string can neither create nor
    // truncate a file.
    int m = parseOpenMode(mode, module);
    if (m == -1) return nullptr;
    int flags;
    // Just the truncating mode empties an existing file. The other writing modes create the file
    // if it is missing and keep its contents, and they open it for reading as well.
    if (m == OPEN_RDONLY)
        flags = O_RDONLY;
    else if (m & OPEN_TRUNC)
        flags = O_RDWR | O_CREAT | O_TRUNC;
    else
        flags = O_RDWR | O_CREAT;
    // The permission bits are reduced by the process umask, and close-on-exec keeps the descriptor
    // from passing to programs started later.
    int fd = ::open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        TIFFReportError(module, "%s: Cannot open (%d)", path, errno);
        return nullptr;
    }
    TIFFHandle* h = TIFFOpenDescriptor(fd, path, mode);
    // Without a handle nobody else would hold the descriptor opened above, so it is closed here.
    if (!h) ::close(fd);
    return h;
}

// UTF-16 to the system's file-name encoding (UTF-8); false for an unpaired
// surrogate, which names no file here.
bool utf16ToUtf8(const char16_t* in, std::string& out) {
    for (; *in; ++in) {
        uint32_t c = *in;
        if (c >= 0xD800 && c < 0xDC00) {
            // Looking one unit ahead stays inside the string: at its end in[1] is the zero
            // terminator, which fails the range test.
            if (in[1] < 0xDC00 || in[1] >= 0xE000) return false;
            // Joins the two halves and steps onto the second, so the loop's own increment moves
            // past the pair. For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(*++in) - 0xDC00);
        } else if (c >= 0xDC00 && c < 0xE000) {
            return false;
        }
        // The code point's size decides between one and four bytes, six bits to each trailing
        // byte. 0x20AC takes three: E2, 82, AC.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return true;
}

} // namespace

TIFFHandle* TIFFOpen(const char* path, const char* mode) {
    return openNamed("TIFFOpen", path, mode);
}

TIFFHandle* TIFFOpenW(const char16_t* path, const char* mode) {
    static const char module[] = "TIFFOpenW";
    std::string name;
    // A null, malformed or empty name is refused before any file is touched. The text converted so
    // far may be incomplete, so the message does not print it.
    if (path == nullptr || !utf16ToUtf8(path, name) || name.empty()) {
        TIFFReportError(module, "%s: Cannot open (%d)", "<unknown>", EILSEQ);
        return nullptr;
    }
    return openNamed(module, name.c_str(), mode);
}

} // namespace vqtiff
