/*
 * Moves bytes to and from three kinds of storage, a file descriptor, a caller's block and a
 * growing vector, behind one stream interface. The openers build a concrete stream through
 * makeStream and hand it out with one reference, which the caller must release. A file stream
 * leaves its position to the kernel, while the memory streams keep their own and clamp or extend
 * on seek. Copying pushes the content from its first byte into the destination's write, and a
 * short write there ends the copy with 2. Nothing here locks, so threads sharing a stream must
 * take turns themselves.
 */
#include "engine/base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// Shared body of the create functions. The output is nulled before the allocation, so after a
// failure the caller finds null there and not a stale pointer.
template <class S>
int32_t makeStream(S** out) {
    if (!out) return 2;
    *out = nullptr;
    S* s = new (std::nothrow) S();
    if (!s) return 2;
    s->addRef();
    *out = s;
    return 0;
}

// Writes a block of any length to a stream whose writes take 32-bit counts;
// false when a write came up short (a full disk, a broken file).
bool writeAll(vq_stream* destination, const uint8_t* data, uint64_t length) {
    while (length > 0) {
        // Write reports its count as a signed 32-bit number, so a chunk must stay below 2 GiB to
        // be comparable. A block of 2.5 GiB goes out as 1 GiB, 1 GiB and 0.5 GiB.
        uint32_t chunk = length > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(length);
        // The exact comparison catches an error (-1), a partial write and a stream that refuses
        // writes (0) alike.
        if (destination->write(data, chunk) != static_cast<int32_t>(chunk)) return false;
        data += chunk;
        length -= chunk;
    }
    return true;
}

// The file's name in a path: what follows its last '/'.
std::string lastPathComponent(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // A path without '/' is returned whole; one that ends in '/' gives an empty name.
    return slash != nullptr ? slash + 1 : path;
}

// Magnitude of a negative offset, without overflow at INT64_MIN.
uint64_t magnitude(int64_t negativeOffset) { return 0 - static_cast<uint64_t>(negativeOffset); }

} // namespace

// ---------------------------------------------------------------- file stream

int32_t vq_streamImpl::create(vq_streamImpl** out) { return makeStream(out); }

vq_streamImpl::~vq_streamImpl() {
    // The result of this close is lost, so a caller who must know whether the data reached the
    // file calls close() first.
    if (fd != -1) ::close(fd);
}

bool vq_streamImpl::openRead(const char* path) {
    if (!path) return false;
    // Without this, reopening would overwrite fd and leak the old descriptor.
    if (fd != -1) close();
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
    name = fd != -1 ? lastPathComponent(path) : std::string();
    return fd != -1;
}

bool vq_streamImpl::openWrite(const char* path) {
    if (!path) return false;
    if (fd != -1) close();
    // Opened for reading too, because copyTo reads the file back through the same descriptor.
    // Existing content is gone as soon as the open succeeds.
    fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    name = fd != -1 ? lastPathComponent(path) : std::string();
    return fd != -1;
}

namespace {
// Repeats a runtime read or write until count bytes have moved, the data ends
// or an error occurs. One request moves at most INT32_MAX bytes so that the
// count fits the result; -1 when an error stops it before any byte moved.
template <class Buffer, class Io>
int32_t transfer(Buffer* buffer, uint32_t count, Io io) {
    // A larger request simply comes back short: 3000000000 is cut to 2147483647.
    size_t want = count > INT32_MAX ? INT32_MAX : count;
    size_t done = 0;
    while (done < want) {
        ssize_t n = io(buffer + done, want - done);
        if (n < 0) {
            // A signal arrived before this call moved anything, so the same request is repeated.
            if (errno == EINTR) continue;
            // Bytes already moved must be reported, or the caller would lose track of the
            // position; a lasting error shows up on the next call.
            return done ? static_cast<int32_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(done);
}
} // namespace

int32_t vq_streamImpl::read(void* buffer, uint32_t count) {
    // On a closed stream fd is -1, so the system call fails and a non-empty request returns -1.
    return transfer(static_cast<uint8_t*>(buffer), count, [this](uint8_t* p, size_t n) { return ::read(fd, p, n); });
}

int32_t vq_streamImpl::write(const void* buffer, uint32_t count) {
    return transfer(static_cast<const uint8_t*>(buffer), count,
                    [this](const uint8_t* p, size_t n) { return ::write(fd, p, n); });
}

int32_t vq_streamImpl::seek(int64_t offset, int32_t origin) {
    int whence;
    switch (origin) {
    case vq_seekStart: whence = SEEK_SET; break;
    case vq_seekCurrent: whence = SEEK_CUR; break;
    case vq_seekEnd: whence = SEEK_END; break;
    default: return -1;
    }
    // Going past the end succeeds and does not lengthen the file by itself, unlike in the growing
    // memory stream.
    return ::lseek(fd, static_cast<off_t>(offset), whence) == static_cast<off_t>(-1) ? -1 : 0;
}

int64_t vq_streamImpl::tell() { return ::lseek(fd, 0, SEEK_CUR); }

bool vq_streamImpl::isEOF() {
    off_t pos = ::lseek(fd, 0, SEEK_CUR);
    struct stat st;
    // A closed or unseekable descriptor has no position to compare, and answers false.
    if (pos == static_cast<off_t>(-1) || ::fstat(fd, &st) != 0) return false;
    return pos >= st.st_size;
}

int32_t vq_streamImpl::flush() {
    if (fd == -1) return 2;
    ::fsync(fd);
    return 0;
}

int32_t vq_streamImpl::close() {
    if (fd == -1) return 0;
    // A file system may report a failed write only when the file is closed.
    const int result = ::close(fd);
    // Forgotten even when close failed, so that neither a second close() nor the destructor can
    // hit a descriptor number reused elsewhere. The name is kept, so fileName() still answers.
    fd = -1;
    return result == 0 ? 0 : -1;
}

int32_t vq_streamImpl::copyTo(vq_stream* destination) {
    if (!destination) return 2;
    // Reading moves the descriptor's only offset, so it is saved here and put back after the loop,
    // also when the destination fell short.
    int64_t where = tell();
    seek(0, vq_seekStart);
    uint8_t block[4096];
    bool complete = true;
    for (;;) {
        // A 10000-byte file passes through as 4096, 4096 and 1808 bytes.
        int32_t n = read(block, sizeof block);
        if (n <= 0) break;
        if (destination->write(block, static_cast<uint32_t>(n)) != n) {
            complete = false;
            break;
        }
    }
    seek(where, vq_seekStart);
    return complete ? 0 : 2;
}

// ------------------------------------------------------ read-only memory stream

int32_t vq_memoryStream::create(vq_memoryStream** out) { return makeStream(out); }

void vq_memoryStream::setBuffer(const void* block, uint64_t length) {
    data = static_cast<const uint8_t*>(block);
    size = length;
    position = 0;
}

int32_t vq_memoryStream::read(void* buffer, uint32_t count) {
    if (!data) return 0;
    // Cannot wrap, because every method keeps position at or below size. With size 10, position 7
    // and count 8, left is 3, so 3 bytes are copied and the next read returns 0.
    uint64_t left = size - position;
    uint64_t n = count < left ? count : left;
    if (n > INT32_MAX) n = INT32_MAX;
    std::memcpy(buffer, data + position, n);
    position += n;
    return static_cast<int32_t>(n);
}

// Returning 0 makes a copy of any bytes into this stream fail as a short write.
int32_t vq_memoryStream::write(const void*, uint32_t) { return 0; }

// Targets outside the block are clamped, not refused; only an unknown origin fails, and it leaves
// the position alone.
int32_t vq_memoryStream::seek(int64_t offset, int32_t origin) {
    switch (origin) {
    case vq_seekStart:
        position = offset > 0 ? (static_cast<uint64_t>(offset) > size ? size : static_cast<uint64_t>(offset)) : 0;
        break;
    case vq_seekCurrent:
        if (offset < 0) {
            uint64_t d = magnitude(offset);
            position = d > position ? 0 : position - d;
        } else if (offset > 0) {
            uint64_t d = static_cast<uint64_t>(offset);
            // Comparing with the room left avoids an overflowing sum. With size 100 and position
            // 90, an offset of 20 exceeds the 10 left and lands on 100.
            position = d > size - position ? size : position + d;
        }
        break;
    case vq_seekEnd:
        if (offset >= 0) {
            position = size;
        } else {
            uint64_t d = magnitude(offset);
            position = d >= size ? 0 : size - d;
        }
        break;
    default:
        return -1;
    }
    return 0;
}

int64_t vq_memoryStream::tell() { return static_cast<int64_t>(position); }

bool vq_memoryStream::isEOF() { return position == size; }

int32_t vq_memoryStream::flush() { return 0; }

int32_t vq_memoryStream::close() {
    // The block is only forgotten, never freed, since it belongs to the caller.
    data = nullptr;
    size = 0;
    position = 0;
    return 0;
}

int32_t vq_memoryStream::copyTo(vq_stream* destination) {
    if (!destination) return 2;
    // Reads the block directly, so the position does not move. A stream over nothing succeeds
    // here, whereas an empty growing stream reports 2.
    if (data && !writeAll(destination, data, size)) return 2;
    return 0;
}

// ------------------------------------------------------- growing memory stream

vq_memoryWriteStream::vq_memoryWriteStream() { buffer.reserve(4096); }

int32_t vq_memoryWriteStream::create(vq_memoryWriteStream** out) { return makeStream(out); }

// Extends the data to end bytes (new bytes zero), reserving the growth beyond
// it. Capacity also grows geometrically so that long runs of writes stay
// linear in time.
bool vq_memoryWriteStream::growTo(uint64_t end) {
    if (end <= buffer.size()) return true;
    try {
        if (end > buffer.capacity()) {
            uint64_t want = end + static_cast<uint64_t>(growth > 0 ? growth : 0);
            uint64_t geometric = buffer.capacity() + buffer.capacity() / 2;
            // With capacity 4096, growth 4096 and end 5000, want is 9096 against 6144, so 9096 is
            // reserved. At capacity 1000000 the geometric 1500000 wins over a small step.
            // Reserving may move the bytes, so pointers from getData() do not outlive it.
            buffer.reserve(want > geometric ? want : geometric);
        }
        buffer.resize(end);
    } catch (const std::exception&) {
        // A failed reservation leaves the old bytes untouched, so the stream remains usable at its
        // old size.
        return false;
    }
    return true;
}

int32_t vq_memoryWriteStream::read(void* out, uint32_t count) {
    uint64_t size = buffer.size();
    if (size == 0 || position >= size) return 0;
    uint64_t left = size - position;
    uint64_t n = count < left ? count : left;
    if (n > INT32_MAX) n = INT32_MAX;
    std::memcpy(out, buffer.data() + position, n);
    position += n;
    return static_cast<int32_t>(n);
}

int32_t vq_memoryWriteStream::write(const void* in, uint32_t count) {
    if (count == 0 || !in) return 0;
    if (count > INT32_MAX) count = INT32_MAX;
    // Bytes under the position are overwritten and only the excess grows the buffer: size 10,
    // position 8 and count 5 replace two bytes and add three. The input must not lie in this
    // buffer, which growTo may move.
    uint64_t end = position + count;
    if (!growTo(end)) return -1;
    std::memcpy(buffer.data() + position, in, count);
    position = end;
    return static_cast<int32_t>(count);
}

int32_t vq_memoryWriteStream::seek(int64_t offset, int32_t origin) {
    uint64_t size = buffer.size();
    uint64_t target = position;
    switch (origin) {
    case vq_seekStart:
        target = offset > 0 ? static_cast<uint64_t>(offset) : 0;
        break;
    case vq_seekCurrent:
        if (offset == 0) return 0;
        if (offset < 0) {
            uint64_t d = magnitude(offset);
            target = d > position ? 0 : position - d;
        } else {
            target = position + static_cast<uint64_t>(offset);
        }
        break;
    case vq_seekEnd:
        if (offset >= 0) {
            // With size 100, an offset of 20 gives 120, and growTo then adds 20 zero bytes.
            target = size + static_cast<uint64_t>(offset);
        } else {
            uint64_t d = magnitude(offset);
            target = d >= size ? 0 : size - d;
        }
        break;
    default:
        return -1;
    }
    // A seek past the end extends the data; when that memory cannot be had the
    // position stays where it was.
    if (!growTo(target)) return -1;
    position = target;
    return 0;
}

int64_t vq_memoryWriteStream::tell() { return static_cast<int64_t>(position); }

bool vq_memoryWriteStream::isEOF() { return position == buffer.size(); }

int32_t vq_memoryWriteStream::flush() { return 0; }

int32_t vq_memoryWriteStream::close() {
    buffer.clear();
    // Clearing alone would keep the capacity; this asks for the memory back. The growth setting
    // survives.
    buffer.shrink_to_fit();
    position = 0;
    return 0;
}

int32_t vq_memoryWriteStream::copyTo(vq_stream* destination) {
    if (!destination || buffer.empty()) return 2;
    return writeAll(destination, buffer.data(), buffer.size()) ? 0 : 2;
}

// -------------------------------------------------------------------- openers

namespace {
int32_t openFile(const char* path, bool forWriting, vq_stream** out) {
    if (!out) return 2;
    *out = nullptr;
    vq_streamImpl* s = nullptr;
    if (vq_streamImpl::create(&s) != 0) return 2;
    if (!(forWriting ? s->openWrite(path) : s->openRead(path))) {
        // The caller tells the user why the file would not open.
        const int reason = errno;
        // Releasing the stream may run calls that overwrite errno, hence the save before and the
        // restore after.
        s->release();
        errno = reason;
        return 2;
    }
    *out = s;
    return 0;
}
} // namespace

int32_t openReadStream(const char* path, vq_stream** out) { return openFile(path, false, out); }

int32_t openReadStreamW(const wchar_t* path, vq_stream** out) {
    if (!out) return 2;
    *out = nullptr;
    if (!path) return 2;
    // The first call only measures. It fails when a character has no form in the current locale's
    // encoding.
    size_t n = std::wcstombs(nullptr, path, 0);
    if (n == static_cast<size_t>(-1)) return 2;
    std::string narrow(n, '\0');
    // The extra byte lets the terminator be written over the string's own.
    std::wcstombs(narrow.data(), path, n + 1);
    return openFile(narrow.c_str(), false, out);
}

int32_t openWriteStream(const char* path, vq_stream** out) { return openFile(path, true, out); }

int64_t streamLength(vq_stream* stream) {
    if (!stream) return -1;
    const int64_t at = stream->tell();
    if (stream->seek(0, vq_seekEnd) != 0) return -1;
    const int64_t length = stream->tell();
    // The saved position is absolute, so it is restored from the start whatever the stream kind.
    stream->seek(at, vq_seekStart);
    return length;
}

int32_t openMemoryStream(const void* data, uint64_t size, vq_stream** out) {
    if (!out) return 2;
    *out = nullptr;
    if (!data) return 2;
    vq_memoryStream* s = nullptr;
    if (vq_memoryStream::create(&s) != 0) return 2;
    s->setBuffer(data, size);
    *out = s;
    return 0;
}

int32_t createMemoryWriteStream(int32_t growth, vq_stream** out) {
    if (!out) return 2;
    *out = nullptr;
    vq_memoryWriteStream* s = nullptr;
    if (vq_memoryWriteStream::create(&s) != 0) return 2;
    // A negative growth is kept as given, and growTo then treats it as no extra reserve.
    s->setGrowth(growth == 0 ? 4096 : growth);
    *out = s;
    return 0;
}

extern "C" {
int32_t readStream(void* buffer, uint32_t count, vq_stream* stream) { return stream ? stream->read(buffer, count) : 0; }

int32_t writeStream(const void* buffer, uint32_t count, vq_stream* stream) {
    return stream ? stream->write(buffer, count) : 0;
}

// Folds every other flush result, such as the 2 of a closed file stream, into -1.
int32_t flushStream(vq_stream* stream) { return stream && stream->flush() == 0 ? 0 : -1; }
}
