/*
 * Gives the write tests in-memory files to write to and ways to check the result from outside the
 * library. Two sets of client procedures sit over test-owned structures: one stops accepting bytes
 * when its budget is spent, the other keeps data in 4 KiB pages so large offsets cost little
 * memory. Finished bytes can then be saved to disk and read by tifffile, or compared with the
 * output of a Python encoding model. Both checks run as child processes and exchange data through
 * files.
 */
#include "tests/tiff/tiff_write_support.h"

#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace tifftest {

namespace {

int64_t limitedRead(void* c, void* buf, int64_t n) {
    auto* f = static_cast<LimitedFile*>(c);
    MemFile& m = f->file;
    if (m.pos >= m.data.size()) return 0;
    n = std::min<int64_t>(n, int64_t(m.data.size() - m.pos));
    std::memcpy(buf, m.data.data() + m.pos, size_t(n));
    m.pos += uint64_t(n);
    return n;
}
// The budget counts bytes written over the whole run, not the file size, so rewriting a header
// uses it up too. With limit 100 and 90 written, a request for 20 stores 10 and returns 10; the
// next one returns 0.
int64_t limitedWrite(void* c, void* buf, int64_t n) {
    auto* f = static_cast<LimitedFile*>(c);
    MemFile& m = f->file;
    int64_t room = f->written >= f->limit ? 0 : int64_t(f->limit - f->written);
    if (n > room) n = room;
    if (n <= 0) return 0;
    // A write beyond the end grows the file, and the gap left by an earlier seek is filled with
    // zeros.
    if (m.pos + uint64_t(n) > m.data.size()) m.data.resize(size_t(m.pos + uint64_t(n)));
    std::memcpy(m.data.data() + m.pos, buf, size_t(n));
    m.pos += uint64_t(n);
    f->written += uint64_t(n);
    return n;
}
// Whence 1 is relative to the position and 2 to the end. The addition is unsigned and wraps, so a
// negative offset passed as uint64_t still moves backwards. Seeking alone never changes the file
// size.
uint64_t limitedSeek(void* c, uint64_t off, int whence) {
    MemFile& m = static_cast<LimitedFile*>(c)->file;
    if (whence == 1) off += m.pos;
    else if (whence == 2) off += m.data.size();
    return m.pos = off;
}
// The test owns the file, so closing frees nothing and the bytes can be inspected afterwards.
int limitedClose(void*) { return 0; }
uint64_t limitedSize(void* c) { return static_cast<LimitedFile*>(c)->file.data.size(); }

int64_t sparseRead(void* c, void* buf, int64_t n) {
    auto* f = static_cast<SparseWriteFile*>(c);
    if (f->pos >= f->size) return 0;
    n = std::min<int64_t>(n, int64_t(f->size - f->pos));
    Bytes got = f->read(f->pos, size_t(n));
    std::memcpy(buf, got.data(), got.size());
    f->pos += uint64_t(n);
    return n;
}
int64_t sparseWrite(void* c, void* buf, int64_t n) {
    auto* f = static_cast<SparseWriteFile*>(c);
    const auto* p = static_cast<const uint8_t*>(buf);
    f->write(f->pos, Bytes(p, p + n));
    f->pos += uint64_t(n);
    return n;
}
uint64_t sparseSeek(void* c, uint64_t off, int whence) {
    auto* f = static_cast<SparseWriteFile*>(c);
    if (whence == 1) off += f->pos;
    else if (whence == 2) off += f->size;
    return f->pos = off;
}
int sparseClose(void*) { return 0; }
uint64_t sparseSize(void* c) { return static_cast<SparseWriteFile*>(c)->size; }

} // namespace

// Rewinds the position but keeps the written count, so a file opened again goes on with what is
// left of its budget.
vqtiff::TIFFHandle* openLimited(LimitedFile& f, const char* mode) {
    f.file.pos = 0;
    return vqtiff::TIFFClientOpen("full.tif", mode, &f, limitedRead, limitedWrite, limitedSeek, limitedClose,
                                  limitedSize, nullptr, nullptr);
}

// Copies piece by piece, split at page borders: 10 bytes at offset 4090 take 6 from page 0 and 4
// from page 1. A page that was never written leaves the zeros that the buffer started with.
Bytes SparseWriteFile::read(uint64_t at, size_t n) const {
    Bytes out(n, 0);
    for (size_t i = 0; i < n;) {
        uint64_t page = (at + i) / 4096, in = (at + i) % 4096;
        size_t take = std::min<size_t>(n - i, size_t(4096 - in));
        auto it = pages.find(page);
        if (it != pages.end()) std::memcpy(out.data() + i, it->second.data() + in, take);
        i += take;
    }
    return out;
}

void SparseWriteFile::write(uint64_t at, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size();) {
        uint64_t page = (at + i) / 4096, in = (at + i) % 4096;
        size_t take = std::min<size_t>(bytes.size() - i, size_t(4096 - in));
        auto it = pages.find(page);
        if (it == pages.end()) {
            // A new page starts zeroed, so the bytes around a partial write read as zeros.
            it = pages.emplace(page, std::array<uint8_t, 4096>{}).first;
        }
        std::memcpy(it->second.data() + in, bytes.data() + i, take);
        i += take;
    }
    // Writing inside the file must not shrink it, so the size only moves up.
    size = std::max<uint64_t>(size, at + bytes.size());
}

vqtiff::TIFFHandle* openSparseWrite(SparseWriteFile& f, const char* mode) {
    f.pos = 0;
    return vqtiff::TIFFClientOpen("sparse.tif", mode, &f, sparseRead, sparseWrite, sparseSeek, sparseClose,
                                  sparseSize, nullptr, nullptr);
}

// Compares whole lines, so a search for "page 1" does not match "page 12".
bool TiffDump::has(const std::string& line) const {
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l == line) return true;
    return false;
}

TiffDump tifffileDump(const std::string& path, bool pixels) {
    TiffDump d;
    std::string raw = path + ".pixels";
    // A bounded run: tifffile follows a directory chain that loops forever.
    std::string cmd = "timeout 60 /usr/bin/python3 " + std::string(VQ_SOURCE_DIR) + "/tests/tiff/tifffile_dump.py '" + path +
                      "'" + (pixels ? " '" + raw + "'" : "");
    d.status = vqtest::runCommand(cmd, &d.text);
    // Pixels are loaded only after a successful run; otherwise they stay empty and the status
    // tells the caller why.
    if (pixels && d.status == 0) {
        std::string bytes = vqtest::readFile(raw);
        d.pixels.assign(bytes.begin(), bytes.end());
    }
    return d;
}

// The checks here are EXPECT, not ASSERT: a failure is recorded, but the function goes on and
// returns whatever the output file gave.
Bytes modelEncode(const std::string& script, const Bytes& input, const std::string& args) {
    const std::string dir = vqtest::scratchDir("tiff_codec_model");
    const std::string in = dir + "/input.bin", out = dir + "/coded.bin";
    EXPECT_TRUE(vqtest::writeFile(in, std::string(input.begin(), input.end())));
    const std::string cmd =
        "/usr/bin/python3 " + std::string(VQ_SOURCE_DIR) + "/tests/tiff/" + script + " " + in + " " + args + " " + out;
    EXPECT_EQ(vqtest::runCommand(cmd), 0) << cmd;
    const std::string coded = vqtest::readFile(out);
    return Bytes(coded.begin(), coded.end());
}

std::string saveFile(const std::string& folder, const std::string& name, const Bytes& bytes) {
    std::string path = folder + "/" + name;
    vqtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// Uses at(), so reading past the end throws instead of returning stray bytes. The bytes 34 12 give
// 0x1234; the wider readers put two halves together, low half first.
uint16_t le16(const Bytes& b, size_t at) { return uint16_t(b.at(at) | b.at(at + 1) << 8); }
uint32_t le32(const Bytes& b, size_t at) { return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16; }
uint64_t le64(const Bytes& b, size_t at) { return uint64_t(le32(b, at)) | uint64_t(le32(b, at + 4)) << 32; }

} // namespace tifftest
