// A stream over bytes of its own for tests of readers and writers: it counts
// its flushes and can be made to refuse reads, writes or seeks from a moment
// on, as a damaged file, a full disk or a pipe would. And a memory file with
// room for so many bytes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/stream.h"

namespace vqtest {

class ScriptedStream : public vq_stream {
public:
    static vq_ptr<ScriptedStream> make(std::string bytes = {}) {
        vq_ptr<ScriptedStream> s(new ScriptedStream);
        s->bytes = std::move(bytes);
        return s;
    }
    int32_t read(void* out, uint32_t count) override {
        if (failReads)
            return -1;
        const size_t n = std::min<size_t>(count, bytes.size() - std::min(position, bytes.size()));
        std::memcpy(out, bytes.data() + position, n);
        position += n;
        return int32_t(n);
    }
    int32_t write(const void* in, uint32_t count) override {
        if (failWrites)
            return -1;
        if (bytes.size() < position + count)
            bytes.resize(position + count);
        std::memcpy(&bytes[position], in, count);
        position += count;
        return int32_t(count);
    }
    int32_t seek(int64_t offset, int32_t origin) override {
        const int64_t base = origin == vq_seekEnd ? int64_t(bytes.size()) : origin == vq_seekCurrent ? int64_t(position) : 0;
        if (failSeeks || base + offset < 0)
            return -1;
        position = size_t(base + offset);
        return 0;
    }
    int64_t tell() override { return int64_t(position); }
    bool isEOF() override { return position >= bytes.size(); }
    int32_t flush() override {
        ++flushes;
        return 0;
    }
    int32_t close() override { return 0; }
    int32_t copyTo(vq_stream*) override { return 2; }

    std::string bytes;
    size_t position = 0;
    int flushes = 0;
    bool failReads = false, failWrites = false, failSeeks = false;
};

// A file stream with room for `room` bytes: a write past it fails with the
// error, as on a full disk (ENOSPC) or past the file size limit (EFBIG).
class FullDisk : public vq_memoryWriteStream {
public:
    explicit FullDisk(uint64_t room, int error = ENOSPC) : room_(room), error_(error) {}
    int32_t write(const void* in, uint32_t count) override {
        if (static_cast<uint64_t>(tell()) + count > room_) {
            errno = error_;
            return -1;
        }
        return vq_memoryWriteStream::write(in, count);
    }

private:
    uint64_t room_;
    int error_;
};

} // namespace vqtest
