/*
 * Builds TIFF files byte by byte for tests, serves them to the library from memory, and records
 * the messages the library emits. Entries made by the tag helpers are collected into directories
 * by a builder, which lays out data first and directories after it, then patches the links and
 * writes the header. The result can be opened through client callbacks over a plain buffer or over
 * a mostly empty file of large size. Small encoders produce the strip and tile data, and the
 * sample set at the end combines them all into complete files. Pixel data has to be added before
 * the directory that names its offsets is composed, since adding it is what yields those offsets.
 */
#include "tests/tiff/tiff_fixture.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <zlib.h>
#include <cstdio>
#include <jpeglib.h>

namespace tifftest {

namespace {

// Bytes of one value of each file type (0 and unknown types: none), kept
// here so that the files built do not lean on the library's own table.
int typeWidth(uint16_t type) {
    static const int widths[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < sizeof(widths) / sizeof(widths[0]) ? widths[type] : 0;
}

// Values are kept in host byte order here; encodeValues swaps them later if the file needs it. The
// count is the number of vector elements, so a byte vector given a wider type gets a count in
// bytes.
template <typename T>
Entry make(uint16_t tag, uint16_t type, const std::vector<T>& v) {
    Entry e;
    e.tag = tag;
    e.type = type;
    e.count = v.size();
    e.values.resize(v.size() * sizeof(T));
    if (!v.empty()) std::memcpy(e.values.data(), v.data(), e.values.size());
    return e;
}

} // namespace

Entry shorts(uint16_t tag, std::vector<uint16_t> v) { return make(tag, vqtiff::TYPE_SHORT, v); }
Entry longs(uint16_t tag, std::vector<uint32_t> v) { return make(tag, vqtiff::TYPE_LONG, v); }
Entry long8s(uint16_t tag, std::vector<uint64_t> v) { return make(tag, vqtiff::TYPE_LONG8, v); }
Entry bytes(uint16_t tag, uint16_t type, Bytes v) { return make(tag, type, v); }
Entry ascii(uint16_t tag, const std::string& text) {
    Bytes b(text.begin(), text.end());
    // The terminating NUL is part of the count: "fuzz" becomes five bytes with count 5, one too
    // many for the four-byte field of a classic entry.
    b.push_back(0);
    return make(tag, vqtiff::TYPE_ASCII, b);
}
Entry rationals(uint16_t tag, std::vector<uint32_t> numDen) {
    Entry e = make(tag, vqtiff::TYPE_RATIONAL, numDen);
    // One rational is two 32-bit numbers, so {72, 1} is eight bytes of data but a count of 1.
    e.count = numDen.size() / 2;
    return e;
}
Entry doubles(uint16_t tag, std::vector<double> v) { return make(tag, vqtiff::TYPE_DOUBLE, v); }
Entry floats(uint16_t tag, std::vector<float> v) { return make(tag, vqtiff::TYPE_FLOAT, v); }

// A bodyOffset of 0 means directly after the header, which takes 16 bytes in BigTIFF and 8 in
// classic TIFF. A larger value leaves a gap between header and body.
TiffBuilder::TiffBuilder(bool bigTiff, bool bigEndian, uint64_t bodyOffset)
    : big_(bigTiff), bigEndian_(bigEndian), bodyOffset_(bodyOffset ? bodyOffset : (bigTiff ? 16 : 8)) {}

// Returns the file offset of the data, not its index in the body. The padding byte keeps the next
// block on an even offset: at body offset 8, three bytes go to 8 and the following block to 12.
// The pad is not part of the data, so byte counts must come from the caller's own size.
uint64_t TiffBuilder::addData(const Bytes& data) {
    uint64_t at = bodyOffset_ + body_.size();
    body_.insert(body_.end(), data.begin(), data.end());
    if (body_.size() & 1) body_.push_back(0);
    return at;
}

// The sort is stable, so duplicate tags stay in the order given. Passing false for sortTags keeps
// the entries exactly as listed, which allows directories with tags out of order. The returned
// index is the position in the chain.
size_t TiffBuilder::addIfd(std::vector<Entry> entries, bool sortTags) {
    if (sortTags)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    ifds_.push_back(std::move(entries));
    return ifds_.size() - 1;
}

// The three put methods append the value's bytes as they lie in memory and swap them first for
// big-endian output, which relies on a little-endian host.
void TiffBuilder::put16(Bytes& out, uint16_t v) const {
    if (bigEndian_) v = uint16_t((v >> 8) | (v << 8));
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 2);
}
void TiffBuilder::put32(Bytes& out, uint32_t v) const {
    if (bigEndian_) v = __builtin_bswap32(v);
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
}
void TiffBuilder::put64(Bytes& out, uint64_t v) const {
    if (bigEndian_) v = __builtin_bswap64(v);
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
}

Bytes TiffBuilder::encodeValues(const Entry& e) const {
    Bytes out = e.values;
    if (!bigEndian_) return out;
    int w = typeWidth(e.type);
    // A rational is swapped as two 4-byte halves. Reversing its full 8 bytes would also exchange
    // numerator and denominator. Types of width 0 or 1 are left as they are.
    int unit = (e.type == vqtiff::TYPE_RATIONAL || e.type == vqtiff::TYPE_SRATIONAL) ? 4 : w;
    if (unit > 1)
        for (size_t i = 0; i + unit <= out.size(); i += unit) std::reverse(out.begin() + i, out.begin() + i + unit);
    return out;
}

// Writes each directory as count, entries, next link and then the values too long for their
// entries. All offsets are known only once every directory is placed, so links start as zero and
// are filled in by a second pass.
TiffBuilder::Image TiffBuilder::build() {
    Image img;
    img.bodyOffset = bodyOffset_;
    // Working on a copy leaves body_ holding only the added data, so another build does not append
    // the directories twice.
    Bytes body = body_;
    ifdOffsets_.clear();
    const size_t entrySize = big_ ? 20 : 12;
    const size_t inlineSize = big_ ? 8 : 4;
    std::vector<size_t> linkPositions;
    for (auto& ifd : ifds_) {
        if (body.size() & 1) body.push_back(0);
        uint64_t at = bodyOffset_ + body.size();
        ifdOffsets_.push_back(at);
        // Size of the directory itself, needed before it is written because long values follow it
        // directly. A classic directory of 9 entries takes 2 + 9 * 12 + 4 = 114 bytes, so its
        // first long value lies 114 bytes after its start.
        size_t headerBytes = (big_ ? 8 : 2) + ifd.size() * entrySize + (big_ ? 8 : 4);
        uint64_t dataAt = at + headerBytes;
        Bytes dir, extra;
        if (big_) put64(dir, ifd.size()); else put16(dir, uint16_t(ifd.size()));
        for (const Entry& e : ifd) {
            put16(dir, e.tag);
            put16(dir, e.type);
            if (big_) put64(dir, e.count); else put32(dir, uint32_t(e.count));
            Bytes v = encodeValues(e);
            if (e.rawField) {
                // A raw field goes out as given, in file byte order, and the entry's values are
                // ignored. This lets an entry hold an arbitrary offset or value.
                if (big_) put64(dir, e.field); else put32(dir, uint32_t(e.field));
            } else if (v.size() <= inlineSize) {
                // Short values sit at the start of the field with zeros after them, in both byte
                // orders: a single big-endian SHORT 8 is stored as 00 08 00 00.
                v.resize(inlineSize, 0);
                dir.insert(dir.end(), v.begin(), v.end());
            } else {
                uint64_t off = dataAt + extra.size();
                if (big_) put64(dir, off); else put32(dir, uint32_t(off));
                extra.insert(extra.end(), v.begin(), v.end());
                // Padding here keeps each long value, and the directory that follows, on an even
                // offset.
                if (extra.size() & 1) extra.push_back(0);
            }
        }
        // This is an index into the body, unlike the file offsets in ifdOffsets_, because the
        // second pass patches the body buffer directly.
        linkPositions.push_back(body.size() + dir.size());
        if (big_) put64(dir, 0); else put32(dir, 0);
        body.insert(body.end(), dir.begin(), dir.end());
        body.insert(body.end(), extra.begin(), extra.end());
    }
    for (size_t i = 0; i < ifds_.size(); ++i) {
        uint64_t next = i + 1 < ifds_.size() ? ifdOffsets_[i + 1] : 0;
        // Only the last directory's link can be redirected, which makes the chain loop back. The
        // target must be the index of an existing directory.
        if (i + 1 == ifds_.size() && loopTarget_ >= 0) next = ifdOffsets_[size_t(loopTarget_)];
        Bytes link;
        if (big_) put64(link, next); else put32(link, uint32_t(next));
        std::copy(link.begin(), link.end(), body.begin() + long(linkPositions[i]));
    }
    // Without directories or an override, the header points to offset 0.
    uint64_t first = haveFirstOverride_ ? firstOverride_ : (ifdOffsets_.empty() ? 0 : ifdOffsets_[0]);
    Bytes& head = img.head;
    head.push_back(bigEndian_ ? 'M' : 'I');
    head.push_back(bigEndian_ ? 'M' : 'I');
    if (big_) {
        // BigTIFF has version 43, followed by the offset size of 8 and a zero word before the
        // 64-bit offset. Classic TIFF has version 42 and a 32-bit offset.
        put16(head, 43);
        put16(head, 8);
        put16(head, 0);
        put64(head, first);
    } else {
        put16(head, 42);
        put32(head, uint32_t(first));
    }
    img.body = std::move(body);
    return img;
}

// Joins header and body with zeros in the gap between them. The whole gap is allocated, so this
// suits small body offsets; the offset must not be less than the header length, or resize would
// cut the header.
Bytes TiffBuilder::Image::contiguous() const {
    Bytes out = head;
    out.resize(size_t(bodyOffset), 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- in-memory clients ----

namespace {

// Gives a short count near the end and 0 at or past it. Every call is counted, including those
// that return nothing.
int64_t memRead(void* c, void* buf, int64_t n) {
    auto* f = static_cast<MemFile*>(c);
    f->reads++;
    if (f->pos >= f->data.size()) return 0;
    int64_t avail = int64_t(f->data.size() - f->pos);
    if (n > avail) n = avail;
    std::memcpy(buf, f->data.data() + f->pos, size_t(n));
    f->pos += uint64_t(n);
    return n;
}
int64_t memWrite(void* c, void* buf, int64_t n) {
    auto* f = static_cast<MemFile*>(c);
    // Writing past the end grows the buffer, and a gap left by an earlier seek is filled with
    // zeros.
    if (f->pos + uint64_t(n) > f->data.size()) f->data.resize(size_t(f->pos + uint64_t(n)));
    std::memcpy(f->data.data() + f->pos, buf, size_t(n));
    f->pos += uint64_t(n);
    return n;
}
// Offsets are unsigned, so a negative relative move arrives as a huge number and wraps to the
// right position when added. Seeking past the end is allowed; reads there return 0.
uint64_t memSeek(void* c, uint64_t off, int whence) {
    auto* f = static_cast<MemFile*>(c);
    if (whence == 1) off += f->pos;
    else if (whence == 2) off += f->data.size();
    f->pos = off;
    return off;
}
int memClose(void* c) {
    static_cast<MemFile*>(c)->closeCount++;
    return 0;
}
uint64_t memSize(void* c) { return static_cast<MemFile*>(c)->data.size(); }
int memMap(void* c, void** base, uint64_t* size) {
    auto* f = static_cast<MemFile*>(c);
    // Returning 0 refuses the mapping, so a test can force access through the read callback.
    if (!f->allowMap) return 0;
    // The mapping is the vector's own storage, not a copy, so it stays valid only while the vector
    // is not resized.
    f->mapCount++;
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}
void memUnmap(void* c, void*, uint64_t) { static_cast<MemFile*>(c)->unmapCount++; }

// Presents a file of the stated size that is zero except where chunks lie, without allocating that
// size.
int64_t sparseRead(void* c, void* buf, int64_t n) {
    auto* f = static_cast<SparseFile*>(c);
    if (f->pos >= f->size) return 0;
    if (uint64_t(n) > f->size - f->pos) n = int64_t(f->size - f->pos);
    auto* out = static_cast<uint8_t*>(buf);
    std::memset(out, 0, size_t(n));
    for (auto& [at, chunk] : f->chunks) {
        // Intersects the chunk with the requested range. For a 10-byte chunk at 100 and a read of
        // 10 bytes at 95, lo is 100 and hi is 105, so five bytes land at out + 5. Where chunks
        // overlap, the later one in iteration order wins.
        uint64_t lo = std::max(at, f->pos), hi = std::min(at + chunk.size(), f->pos + uint64_t(n));
        if (lo < hi) std::memcpy(out + (lo - f->pos), chunk.data() + (lo - at), size_t(hi - lo));
    }
    f->pos += uint64_t(n);
    return n;
}
// Reports zero bytes written, since sparse files serve reading only.
int64_t sparseWrite(void*, void*, int64_t) { return 0; }
uint64_t sparseSeek(void* c, uint64_t off, int whence) {
    auto* f = static_cast<SparseFile*>(c);
    if (whence == 1) off += f->pos;
    else if (whence == 2) off += f->size;
    f->pos = off;
    return off;
}
int sparseClose(void*) { return 0; }
uint64_t sparseSize(void* c) { return static_cast<SparseFile*>(c)->size; }

} // namespace

// The handle works on the caller's MemFile through a pointer, so the file must outlive it.
// Position restarts at 0, but contents and counters carry over between opens.
vqtiff::TIFFHandle* openMem(MemFile& file, const char* mode, const char* name) {
    file.pos = 0;
    return vqtiff::TIFFClientOpen(name, mode, &file, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

vqtiff::TIFFHandle* openSparse(SparseFile& file, const char* mode) {
    file.pos = 0;
    // There are no map callbacks, because the bytes do not exist as one block in memory.
    return vqtiff::TIFFClientOpen("sparse.tif", mode, &file, sparseRead, sparseWrite, sparseSeek, sparseClose,
                                  sparseSize, nullptr, nullptr);
}

// ---- messages ----

namespace {

// The handlers get no context argument, so the current log is reached through this global. Keep
// one MessageLog alive at a time: a second takes over the messages, and its destruction clears the
// pointer.
MessageLog* activeLog = nullptr;

std::string format(const char* module, const char* fmt, va_list ap) {
    // Messages longer than 4095 characters are cut. The module name precedes the text, so searches
    // in the log can match it too.
    char buf[4096];
    std::vsnprintf(buf, sizeof(buf), fmt, ap);
    return std::string(module ? module : "") + ": " + buf;
}
void onWarning(const char* module, const char* fmt, va_list ap) {
    if (activeLog) activeLog->warnings.push_back(format(module, fmt, ap));
}
void onError(const char* module, const char* fmt, va_list ap) {
    if (activeLog) activeLog->errors.push_back(format(module, fmt, ap));
}

} // namespace

MessageLog::MessageLog() {
    activeLog = this;
    vqtiff::TIFFInstallWarningHandler(onWarning);
    vqtiff::TIFFInstallErrorHandler(onError);
}
// Null handlers are installed here; the ones in place before construction are not remembered.
MessageLog::~MessageLog() {
    activeLog = nullptr;
    vqtiff::TIFFInstallWarningHandler(nullptr);
    vqtiff::TIFFInstallErrorHandler(nullptr);
}
bool MessageLog::hasError(const std::string& part) const {
    for (auto& e : errors)
        if (e.find(part) != std::string::npos) return true;
    return false;
}
bool MessageLog::hasWarning(const std::string& part) const { return countWarnings(part) > 0; }
// Counts messages, not occurrences, so a warning that contains the text twice adds one. An empty
// text matches every warning.
int MessageLog::countWarnings(const std::string& part) const {
    int n = 0;
    for (auto& w : warnings)
        if (w.find(part) != std::string::npos) ++n;
    return n;
}
// Errors come before warnings, so the result does not show the order in which the two kinds
// arrived.
std::string MessageLog::all() const {
    std::string s;
    for (auto& e : errors) s += "E " + e + "\n";
    for (auto& w : warnings) s += "W " + w + "\n";
    return s;
}

// ---- encoders ----

Bytes packBitsEncode(const Bytes& in) {
    // Alternates between repeat packets and literal packets. For example AA AA AA 01 02 becomes FE
    // AA 01 01 02: a run of three, then two literal bytes.
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t run = 1;
        while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
        if (run >= 3) {
            // A repeat header is 1 - run as a signed byte: 3 gives FE and the limit of 128 gives
            // 81. The value 80, a no-op in PackBits, is thus never produced.
            out.push_back(uint8_t(1 - int(run)));
            out.push_back(in[i]);
            i += run;
            continue;
        }
        // Collects literals until three equal bytes begin or 128 are gathered. Pairs stay inside
        // the literal, as a packet of their own would save nothing. The run test above failed at
        // this position, so at least one byte is taken and n - 1 cannot go below zero.
        size_t start = i, n = 0;
        while (i < in.size() && n < 128) {
            size_t r = 1;
            while (i + r < in.size() && in[i + r] == in[i] && r < 3) ++r;
            if (r >= 3) break;
            ++i;
            ++n;
        }
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), in.begin() + long(start), in.begin() + long(start + n));
    }
    return out;
}

// Code 256 clears the table, 257 ends the data and new strings are numbered from 258. Three bytes
// of 65 give the codes 256, 65, 258, 257. The old style differs in bit order and in when the code
// width grows.
Bytes lzwEncode(const Bytes& in, bool oldStyle, bool clearWhenFull, size_t* codes) {
    Bytes out;
    uint64_t acc = 0;
    int accBits = 0;
    int nbits = 9;
    auto put = [&](int code) {
        if (oldStyle) {
            // Old-style codes fill each byte from the low bit up, so the opening 9-bit Clear
            // starts with byte 00; the new style starts with 80.
            acc |= uint64_t(code) << accBits;
            accBits += nbits;
            while (accBits >= 8) {
                out.push_back(uint8_t(acc & 0xFF));
                acc >>= 8;
                accBits -= 8;
            }
        } else {
            // Bits already written stay above the low accBits and are shifted out in time, and the
            // narrowing to a byte hides them. At most 19 bits are pending, so nothing unsent is
            // lost.
            acc = (acc << nbits) | uint64_t(code);
            accBits += nbits;
            while (accBits >= 8) {
                out.push_back(uint8_t(acc >> (accBits - 8)));
                accBits -= 8;
            }
        }
    };
    // Maps a prefix code and the next byte to the code of the longer string.
    std::map<std::pair<int, int>, int> dict;
    int next = 258;
    size_t sent = 0;
    put(256);
    if (in.empty()) {
        put(257);
    } else {
        int w = in[0];
        for (size_t i = 1; i < in.size(); ++i) {
            int c = in[i];
            auto it = dict.find({w, c});
            if (it != dict.end()) {
                w = it->second;
                continue;
            }
            put(w);
            ++sent;
            // Without Clear the table stops growing at its last 12-bit code.
            if (next <= 4095)
                dict[{w, c}] = next++;
            w = c;
            if (next == 4094 && clearWhenFull) {
                // Clear is still sent at the old width, so the reset to 9 bits must come after it.
                // The byte in w has not been sent yet and begins the first string of the new
                // table.
                put(256);
                dict.clear();
                next = 258;
                nbits = 9;
            } else if (nbits < 12 && (oldStyle ? next > (1 << nbits) : next > (1 << nbits) - 1)) {
                // The new style widens once code 511 has been assigned, when next is 512; the old
                // style waits one code longer, until next is 513. The same step repeats at 1024
                // and 2048, and the width stops at 12.
                nbits++;
            }
        }
        put(w);
        ++sent;
        put(257);
    }
    // Counts data codes only, without Clear and end codes, so empty input reports 0.
    if (codes != nullptr)
        *codes = sent;
    // Flushes the last partial byte with zero bits as filler, at its low end in the new style and
    // its high end in the old. Empty input in the new style gives 80 40 40.
    if (accBits > 0) {
        if (oldStyle)
            out.push_back(uint8_t(acc & 0xFF));
        else
            out.push_back(uint8_t(acc << (8 - accBits)));
    }
    return out;
}

Bytes zlibEncode(const Bytes& in) {
    // compressBound is the worst-case size; compress2 replaces n with the real length, to which
    // the buffer is then trimmed.
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), 6);
    out.resize(n);
    return out;
}

// Encodes RGB images as abbreviated YCbCr streams sharing one tables stream.
JpegSet encodeAbbreviated(const std::vector<Bytes>& rgb, const std::vector<std::pair<int, int>>& sizes, int h,
                          int v, bool ycbcr) {
    // One compressor serves all streams so that the images match the shared tables. Sizes needs at
    // least one entry, and each RGB buffer must hold width * height * 3 bytes.
    JpegSet out;
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    c.image_width = JDIMENSION(sizes[0].first);
    c.image_height = JDIMENSION(sizes[0].second);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, ycbcr ? JCS_YCbCr : JCS_RGB);
    // This has to follow jpeg_set_colorspace, which resets the sampling factors. Only the first
    // component is changed; the others stay at 1 x 1, so 2, 2 halves the chroma both ways.
    c.comp_info[0].h_samp_factor = h;
    c.comp_info[0].v_samp_factor = v;
    jpeg_set_quality(&c, 85, TRUE);
    // Without these markers the stream does not name its colour space, so a reader must learn it
    // from the TIFF tags. jpeg_set_colorspace sets both flags, hence the order.
    c.write_JFIF_header = FALSE;
    c.write_Adobe_marker = FALSE;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    // The quality must be set by now, as the quantization tables are written here and the images
    // depend on them.
    jpeg_write_tables(&c);
    out.tables.assign(mem, mem + size);
    free(mem);
    for (size_t i = 0; i < rgb.size(); ++i) {
        // A null pointer makes libjpeg allocate a new buffer; the previous one has already been
        // freed.
        mem = nullptr;
        size = 0;
        jpeg_mem_dest(&c, &mem, &size);
        c.image_width = JDIMENSION(sizes[i].first);
        c.image_height = JDIMENSION(sizes[i].second);
        // Marks the tables as already sent, and the FALSE passed to jpeg_start_compress keeps them
        // so. The images then contain no tables and need the separate stream to be decoded.
        jpeg_suppress_tables(&c, TRUE);
        jpeg_start_compress(&c, FALSE);
        for (int y = 0; y < sizes[i].second; ++y) {
            JSAMPROW row = const_cast<JSAMPLE*>(rgb[i].data() + size_t(y) * sizes[i].first * 3);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        out.images.emplace_back(mem, mem + size);
        free(mem);
    }
    jpeg_destroy_compress(&c);
    return out;
}


// The same size and seed give the same bytes, so expected data can be generated again instead of
// stored.
Bytes pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        // Mix of runs and noise, so run-length and dictionary coders see both.
        if ((i / 37) % 3 == 0) {
            // Each 111-byte cycle has 37 equal bytes and then 74 of noise. Bytes 0 to 36 are 0,
            // and the next run, from 111 to 147, is 21. The generator advances only in the noise.
            b[i] = uint8_t((i / 37) * 7);
        } else {
            x = x * 1103515245u + 12345u;
            b[i] = uint8_t(x >> 16);
        }
    }
    return b;
}

// Returns seven small files covering both byte orders, classic and BigTIFF, strips and tiles, and
// several compression schemes.
std::vector<Bytes> sampleTiffs() {
    std::vector<Bytes> files;
    // Stores the coded blocks in order and returns their offsets and sizes for the offset and
    // count tags.
    auto strips = [](TiffBuilder& b, const std::vector<Bytes>& coded) {
        std::vector<uint32_t> offsets, counts;
        for (auto& c : coded) {
            offsets.push_back(uint32_t(b.addData(c)));
            counts.push_back(uint32_t(c.size()));
        }
        return std::make_pair(offsets, counts);
    };
    // Each strip is encoded on its own, and the last may be shorter: 20 rows at 6 per strip give
    // strips of 6, 6, 6 and 2 rows.
    auto rows = [](const Bytes& image, size_t rowBytes, size_t perStrip, auto encode) {
        std::vector<Bytes> out;
        for (size_t at = 0; at < image.size(); at += rowBytes * perStrip)
            out.push_back(encode(Bytes(image.begin() + long(at),
                                       image.begin() + long(std::min(image.size(), at + rowBytes * perStrip)))));
        return out;
    };
    const uint32_t w = 24, l = 20;
    // None, classic little-endian, two directories with assorted tags.
    {
        TiffBuilder b;
        Bytes img = pattern(w * l);
        auto [o, c] = strips(b, rows(img, w, 6, [](Bytes x) { return x; }));
        std::vector<Entry> e = {longs(256, {w}), longs(257, {l}), shorts(258, {8}), shorts(259, {1}),
                                shorts(262, {1}), longs(273, o), longs(278, {6}), longs(279, c),
                                ascii(270, "fuzz"), rationals(282, {72, 1}), rationals(283, {72, 1}),
                                shorts(296, {2}), shorts(297, {0, 2}), bytes(37000, vqtiff::TYPE_UNDEFINED, Bytes(9, 3))};
        b.addIfd(e);
        std::vector<uint16_t> map(3 * 256);
        // The largest entry is 767 * 85 = 65195, so the 16-bit values do not wrap.
        for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(i * 85);
        auto e2 = e;
        // Index 4 is the photometric tag in the list above, so reordering that list would replace
        // the wrong entry. The second directory shares the first one's strips and reads them as
        // palette indices.
        e2[4] = shorts(262, {3});
        e2.push_back(shorts(320, map));
        b.addIfd(e2);
        files.push_back(b.bytes());
    }
    // PackBits, big-endian.
    {
        TiffBuilder b(false, true);
        Bytes img = pattern(w * l * 3, 2);
        auto [o, c] = strips(b, rows(img, w * 3, 5, packBitsEncode));
        b.addIfd({longs(256, {w}), longs(257, {l}), shorts(258, {8, 8, 8}), shorts(259, {32773}), shorts(262, {2}),
                  shorts(277, {3}), longs(273, o), longs(278, {5}), longs(279, c)});
        files.push_back(b.bytes());
    }
    // LZW new and old style, with the horizontal predictor on the new one.
    for (bool oldStyle : {false, true}) {
        TiffBuilder b;
        Bytes img = pattern(w * l, 3);
        auto [o, c] = strips(b, rows(img, w, 10, [&](Bytes x) { return lzwEncode(x, oldStyle); }));
        std::vector<Entry> e = {longs(256, {w}), longs(257, {l}), shorts(258, {8}), shorts(259, {5}),
                                shorts(262, {1}), longs(273, o), longs(278, {10}), longs(279, c)};
        // The pattern is not differenced before coding, so decoded pixels differ from the pattern
        // once the predictor is undone.
        if (!oldStyle) e.push_back(shorts(317, {2}));
        b.addIfd(e);
        files.push_back(b.bytes());
    }
    // Deflate tiles in a BigTIFF, 16-bit, separate planes, predictor.
    {
        TiffBuilder b(true, false);
        std::vector<Bytes> tiles;
        // A 24 x 20 image needs 2 x 2 tiles of 16 x 16, and two separate planes make that eight.
        // Each holds 512 bytes before compression.
        for (int t = 0; t < 2 * 2 * 2; ++t) tiles.push_back(zlibEncode(pattern(16 * 16 * 2, uint32_t(t))));
        auto [o, c] = strips(b, tiles);
        std::vector<uint64_t> o8(o.begin(), o.end()), c8(c.begin(), c.end());
        b.addIfd({longs(256, {w}), longs(257, {l}), shorts(258, {16, 16}), shorts(259, {32946}), shorts(262, {1}),
                  shorts(277, {2}), shorts(284, {2}), shorts(317, {2}), longs(322, {16}), longs(323, {16}),
                  long8s(324, o8), long8s(325, c8), shorts(338, {0})});
        files.push_back(b.bytes());
    }
    // JPEG tiles with tables, 2 x 2 subsampling.
    {
        std::vector<Bytes> rgb;
        std::vector<std::pair<int, int>> sizes;
        for (int t = 0; t < 2; ++t) {
            rgb.push_back(pattern(16 * 16 * 3, uint32_t(t + 5)));
            sizes.push_back({16, 16});
        }
        JpegSet js = encodeAbbreviated(rgb, sizes, 2, 2);
        TiffBuilder b;
        auto [o, c] = strips(b, js.images);
        // The tag 530 values must equal the sampling factors given to the encoder, and tag 347
        // carries the tables that the tiles lack.
        b.addIfd({longs(256, {32}), longs(257, {16}), shorts(258, {8, 8, 8}), shorts(259, {7}), shorts(262, {6}),
                  shorts(277, {3}), longs(322, {16}), longs(323, {16}), longs(324, o), longs(325, c),
                  bytes(347, vqtiff::TYPE_UNDEFINED, js.tables), shorts(530, {2, 2})});
        files.push_back(b.bytes());
    }
    // NeXT, one strip per row.
    {
        TiffBuilder b;
        // A row is 8 pixels of 2 bits, or two bytes. Code 00 is followed by a whole row; code 40
        // by a 16-bit offset, a 16-bit length and the bytes, here one byte 9 at offset 0. Other
        // codes are runs with the grey value in the top two bits and the length in the low six, so
        // 85 is grey 2 five times.
        std::vector<Bytes> coded = {Bytes{0x00, 1, 2}, Bytes{0x40, 0, 1, 0, 1, 9}, Bytes{0x85, 0x42}};
        auto [o, c] = strips(b, coded);
        b.addIfd({longs(256, {8}), longs(257, {3}), shorts(258, {2}), shorts(259, {32766}), shorts(262, {1}),
                  longs(273, o), longs(278, {1}), longs(279, c)});
        files.push_back(b.bytes());
    }
    return files;
}

} // namespace tifftest
