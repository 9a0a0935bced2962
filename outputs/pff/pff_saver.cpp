// The PFF saver's settings, level declarations, header chunks, the file's
// fixed part, finish and abort. Tile jobs and workers: pff_tile_writer.cpp.
#include "outputs/pff/pff_saver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <new>
#include <unistd.h>

#include "engine/base/vq_global.h"
#include "jpeg/jpeg_bridge.h"
#include "outputs/slide/jpeg_tables_builder.h"
#include "outputs/slide/jpeg_tile_encoder.h"
#include "readers/pff/pff_format.h"

namespace {

// Version 1.01, no density unit, density 1 x 1, no thumbnail.
constexpr uint8_t kJfifSegment[18] = {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00,
                                      0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
// Version 100, no flags, transform 0: the components are R, G, B as they
// stand, which JPEG decoders assume for JFIF streams only after a YCbCr
// conversion.
constexpr uint8_t kAdobeSegment[16] = {0xFF, 0xEE, 0x00, 0x0E, 0x41, 0x64, 0x6F, 0x62,
                                       0x65, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};

// High byte first, the order JPEG segments use: 300 (0x012C) becomes 01 2C.
void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Writes in pieces of at most 1 MiB, so 2.5 MiB goes out as 1, 1 and 0.5 MiB. A short write counts
// as failure and is not retried; a length of 0 succeeds without touching the stream.
bool writeAll(vq_stream* s, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, 1u << 20));
        if (s->write(p, piece) != static_cast<int32_t>(piece)) return false;
        p += piece;
        length -= piece;
    }
    return true;
}

} // namespace

bool createPffSaver(vq_stream* stream, vq_svs_saver_base** out) {
    if (out == nullptr) return false;
    auto* saver = new (std::nothrow) vq_pff_saver(stream);
    if (saver == nullptr) return false;
    // The first reference, which passes to the caller through *out.
    saver->addRef();
    *out = saver;
    return true;
}

vq_pff_saver::vq_pff_saver(vq_stream* output) : output_(output) {
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    if (global != nullptr) pool_.setThreadLimit(global->isMultiThreaded() ? global->getEncoderThreadCount() : 0);
    // Each worker keeps one encoder for its life.
    pool_.setWorkerFactory([this]() -> EncoderPool<vq_pfftile_saver>::Worker {
        // When no encoder can be made, an empty worker is returned in place of one that could not
        // encode.
        vq_jpeg_tileEncoder* e = nullptr;
        if (!createJpegTileEncoder(&e)) return {};
        auto encoder = vq_ptr<vq_jpeg_tileEncoder>::adopt(e);
        // The closure shares ownership of the encoder but holds the saver as a plain pointer, so
        // the pool has to be stopped before the saver's members go away.
        return [this, encoder](vq_pfftile_saver& job) { workOn(encoder.get(), job); };
    });
}

vq_pff_saver::~vq_pff_saver() {
    // A saver released without finish or abort still lets no worker outlive it.
    pool_.stop(true);
    std::lock_guard<std::mutex> lock(writerMutex_);
    deleteTemporaryFile();
}

// Leaves either an open stream with its path recorded, or a null stream and an empty path. Failure
// is not reported from here. The caller holds writerMutex_.
void vq_pff_saver::createTemporaryFile() {
    deleteTemporaryFile();
    const char* folder = std::getenv("TMPDIR");
    // An unset or empty TMPDIR gives "/tmp/opathXXXXXX"; mkstemp replaces the six X's inside the
    // string itself, which is why it needs a writable buffer.
    std::string name = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") + "/opathXXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    ::close(fd);
    // The name is ours alone now; the stream reopens it for reading and writing.
    if (openWriteStream(name.c_str(), temporary_.put()) != 0 || temporary_ == nullptr) {
        temporary_.reset();
        ::unlink(name.c_str());
        return;
    }
    // Recorded only once the stream is open; the failure branch above has to unlink the file
    // itself, since deleteTemporaryFile would not know its name.
    temporaryPath_ = name;
}

// Can be called repeatedly: after the first call the stream is null and the path empty, so finish,
// abort and the destructor may each call it.
void vq_pff_saver::deleteTemporaryFile() {
    if (temporary_ != nullptr) temporary_->close();
    temporary_.reset();
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

// Starts the level lists, tile count and chunks afresh, so it has to come before any addLevel; a
// later call would drop the levels declared until then.
void vq_pff_saver::setBaseLevel(IntPair size, int level, int quality, vq_raw_tile*) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    createTemporaryFile();
    baseSize_ = size;
    const int t = std::max(tileSize_, 1);
    const IntPair grid(pff::tilesFor(size.first, t), pff::tilesFor(size.second, t));
    const IntPair edge(pff::edgeExtent(size.first, t), pff::edgeExtent(size.second, t));
    levelNumbers_.assign(1, level);
    levelQualities_.assign(1, quality);
    levelEdges_.assign(1, edge);
    levelGrids_.assign(1, grid);
    levelFirstTile_.assign(1, 0);
    tileCount_ = static_cast<uint32_t>(grid.first) * static_cast<uint32_t>(grid.second);
    // The 4 bytes of the chunk count that writeFixedPart puts before the chunks.
    chunkBlockLength_ = 4;
    chunks_.clear();
    addLevelChunks(quality, grid, edge);
}

void vq_pff_saver::addLevel(int level, IntPair size, int quality, vq_raw_tile*) {
    std::lock_guard<std::mutex> lock(writerMutex_);
    const int t = std::max(tileSize_, 1);
    const IntPair grid(pff::tilesFor(size.first, t), pff::tilesFor(size.second, t));
    const IntPair edge(pff::edgeExtent(size.first, t), pff::edgeExtent(size.second, t));
    levelNumbers_.push_back(level);
    levelQualities_.push_back(quality);
    levelEdges_.push_back(edge);
    levelGrids_.push_back(grid);
    // Taken before the count grows: after a 5 x 4 base, the next level starts at tile 20, and if
    // its grid is 3 x 2 the total becomes 26.
    levelFirstTile_.push_back(tileCount_);
    tileCount_ += static_cast<uint32_t>(grid.first) * static_cast<uint32_t>(grid.second);
    addLevelChunks(quality, grid, edge);
}

// Every tile size the level can have: interior T x T, last column ew x T,
// last row T x eh, corner ew x eh.
void vq_pff_saver::addLevelChunks(int quality, IntPair grid, IntPair edge) {
    const int t = tileSize_;
    // With T = 256, a 5 x 4 grid and an edge of 100 x 40, the keys are 100 x 40, 100 x 256, 256 x
    // 40 and 256 x 256. A grid of one tile needs the corner alone, and a single row or column has
    // no interior tile.
    std::vector<ChunkKey> keys{{quality, edge.first, edge.second}};
    if (grid.first != 1 || grid.second != 1) {
        keys.push_back({quality, edge.first, t});
        keys.push_back({quality, t, edge.second});
    }
    if (grid.first != 1 && grid.second != 1) keys.push_back({quality, t, t});
    for (const ChunkKey& key : keys) {
        // Levels with the same quality and tile size share one chunk, so its length is counted
        // once.
        if (chunks_.count(key) != 0) continue;
        HeaderChunk chunk;
        if (!buildHeaderChunk(key, colourSpace_, subsampling_, chunk)) continue;
        // Each chunk is stored behind a 4-byte length. Two chunks of 600 bytes make the block 4 +
        // 604 + 604 = 1212 bytes long. This sum has to match what writeFixedPart writes, because
        // it goes into the file header.
        chunkBlockLength_ += 4 + static_cast<uint32_t>(chunk.bytes.size());
        chunks_.emplace(key, std::move(chunk));
    }
}

// Builds the JPEG start that tiles of one size and quality have in common: SOI, application
// segment, quantisation tables, frame header, Huffman tables and the SOS marker. No pixels are
// compressed; the tables are read from a compressor that has only been configured. `out` changes
// only on success. The size limit comes from the 16-bit height and width fields of the frame
// header.
bool vq_pff_saver::buildHeaderChunk(const ChunkKey& key, int colourSpace, int subsampling, HeaderChunk& out) {
    if (key.width < 1 || key.height < 1 || key.width > 65535 || key.height > 65535) return false;
    JpegCompressor c;
    if (!createJpegCompress(c)) return false;
    // Set up exactly as the tile encoder sets up its compressor.
    const bool ok = c.guarded([&] {
        c.info.in_color_space = JCS_RGB;
        c.info.input_components = 3;
        jpeg_set_defaults(&c.info);
        setJpegColorSpace(&c.info, colourSpace);
        jpeg_set_quality(&c.info, key.quality, TRUE);
        setJpegSubsampling(&c.info, subsampling);
    });
    // The frame header below is laid out for exactly three components.
    if (!ok || c.info.num_components != 3) return false;
    const jpeg_compress_struct& info = c.info;

    JpegTablesBuilder tables;
    std::vector<uint8_t>& b = tables.bytes;
    // SOI and the application segment that says how the components are
    // coded, sized in one step.
    const bool ycc = info.jpeg_color_space == JCS_YCbCr;
    const uint8_t* segment = ycc ? kJfifSegment : kAdobeSegment;
    const size_t segmentLength = ycc ? sizeof kJfifSegment : sizeof kAdobeSegment;
    // Room for the two SOI bytes and the segment: 20 bytes for YCbCr, 18 otherwise.
    b.assign(2 + segmentLength, 0);
    b[0] = 0xFF;
    b[1] = 0xD8;
    std::memcpy(b.data() + 2, segment, segmentLength);
    tables.appendQuantSegments(info);
    b.insert(b.end(), {0xFF, 0xC0});
    // The segment length counts itself: 2 for the length, 1 for precision, 2 for height, 2 for
    // width, 1 for the component count and 3 per component, 17 in all.
    put16(b, 8 + 3 * 3);
    b.push_back(8);
    // The frame header holds the height before the width.
    put16(b, static_cast<unsigned>(key.height));
    put16(b, static_cast<unsigned>(key.width));
    b.push_back(3);
    for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_info& comp = info.comp_info[ci];
        b.push_back(static_cast<uint8_t>(comp.component_id));
        // Both sampling factors share a byte, horizontal in the high half: 2 across and 1 down
        // gives 0x21.
        b.push_back(static_cast<uint8_t>(comp.h_samp_factor * 16 + comp.v_samp_factor));
        b.push_back(static_cast<uint8_t>(comp.quant_tbl_no));
    }
    tables.appendHuffmanSegments(info);
    // The chunk stops at the bare SOS marker; the scan header's length and fields are not part of
    // it.
    b.insert(b.end(), {0xFF, 0xDA});
    out.bytes = std::move(b);
    out.quantTables = std::move(tables.quantTables);
    return true;
}

// Runs twice, before the tiles and again in finish, each time from offset 0. The size and content
// depend on the tile count, base size and chunk block length, so these must not change in between:
// longer records would run over the chunks behind them. The caller holds writerMutex_.
bool vq_pff_saver::writeHeaderAndRecords() {
    std::vector<uint8_t> header(pff::kHeaderLength, 0);
    pff::put32(&header[pff::kVersionOffset], pff::kVersion);
    pff::put32(&header[pff::kTileSizeOffset], static_cast<uint32_t>(tileSize_));
    pff::put32(&header[pff::kChunkBlockLengthOffset], chunkBlockLength_);
    pff::put32(&header[pff::kPairCountOffset], 1);
    pff::put32(&header[pff::kTileCountOffset], tileCount_);
    const std::vector<uint8_t> records = pff::recordBytes(tileCount_, static_cast<uint32_t>(baseSize_.first),
                                                          static_cast<uint32_t>(baseSize_.second));
    return output_->seek(0, vq_seekStart) == 0 && writeAll(output_.get(), header.data(), header.size()) &&
           writeAll(output_.get(), records.data(), records.size());
}

// Lays down all that precedes the tiles: header, records, chunk count, length-prefixed chunks and
// a zeroed table of 8 bytes per tile. Every level has to be declared before, since the tile count
// and chunks are now fixed in the file. Once it has succeeded, further calls return true without
// writing.
bool vq_pff_saver::writeFixedPart() {
    {
        std::lock_guard<std::mutex> lock(writerMutex_);
        if (failed_) return false;
        if (tablePosition_ != 0) return true;
        if (output_ == nullptr) {
            markFailed("there is no output file");
            return false;
        }
        tileEnds_.assign(tileCount_, 0);
        // Cleared so that withSystemReason cannot report an error left over from an earlier,
        // unrelated call.
        errno = 0;
        bool ok = writeHeaderAndRecords();
        uint8_t word[4];
        pff::put32(word, static_cast<uint32_t>(chunks_.size()));
        ok = ok && writeAll(output_.get(), word, 4);
        int number = 0;
        for (auto& [key, chunk] : chunks_) {
            // A chunk's number is its position in the file, known only now that no more chunks are
            // added.
            chunk.number = number++;
            pff::put32(word, static_cast<uint32_t>(chunk.bytes.size()));
            ok = ok && writeAll(output_.get(), word, 4) &&
                 writeAll(output_.get(), chunk.bytes.data(), chunk.bytes.size());
        }
        const int64_t table = ok ? output_->tell() : -1;
        // A buffer of at most 64 KiB serves tables of any length: 10000 tiles need 80000 bytes,
        // written as 65536 and then 14464.
        const std::vector<uint8_t> zeros(std::min<size_t>(size_t{8} * tileCount_, size_t{1} << 16), 0);
        for (size_t left = size_t{8} * tileCount_; ok && left > 0;) {
            const size_t piece = std::min(left, zeros.size());
            ok = writeAll(output_.get(), zeros.data(), piece);
            left -= piece;
        }
        if (!ok || table <= 0) {
            markFailed(withSystemReason("the start of the file could not be written"));
            return false;
        }
        // Set only after the whole part is written, because a non-zero position also marks the
        // part as done.
        tablePosition_ = table;
        // Tiles start right behind the table: a table at 2000 for 26 tiles puts the first one at
        // 2208.
        appendPosition_ = table + int64_t{8} * tileCount_;
    }
    // The first worker starts with the first tile; more only under pressure.
    pool_.startThread();
    return true;
}

bool vq_pff_saver::finish() {
    // Stopped before the mutex is taken: a worker waiting for the mutex could not end while this
    // thread held it and waited for the worker.
    pool_.stop(false);
    std::lock_guard<std::mutex> lock(writerMutex_);
    // From here on markFailed leaves tilesFailed_ alone, so tileFailure reports only what went
    // wrong before finishing.
    finishing_ = true;
    if (failed_) {
        // A file that failed while its tiles came is not finished: nothing
        // more is written into it after the failed write.
        parked_.clear();
        deleteTemporaryFile();
        return false;
    }
    const bool written = [&] {
        if (output_ == nullptr) {
            markFailed("there is no output file");
            return false;
        }
        if (tablePosition_ == 0) {
            markFailed("no tile was written");
            return false;
        }
        // Tiles are appended as soon as their turn comes, so a parked tile
        // means the tile before it never arrived.
        if (!parked_.empty()) {
            char text[128];
            std::snprintf(text, sizeof text, "tile %lld is missing and %zu later tiles wait for it",
                          static_cast<long long>(nextTileIndex_), parked_.size());
            markFailed(text);
            return false;
        }
        return true;
    }();
    if (written) {
        // A run that ended early is marked failed, yet its header and table are still written
        // below. With 20 of 26 tiles, the text is "only 20 of 26 tiles were written" and the
        // result is false.
        if (nextTileIndex_ < static_cast<int64_t>(tileCount_)) {
            char text[96];
            std::snprintf(text, sizeof text, "only %lld of %u tiles were written",
                          static_cast<long long>(nextTileIndex_), tileCount_);
            markFailed(text);
        }
        std::vector<uint8_t> table(tileEnds_.size() * 8);
        // Entry i takes bytes 8 * i to 8 * i + 7, so tile 3 starts at byte 24; this replaces the
        // zeros that reserved the space.
        for (size_t i = 0; i < tileEnds_.size(); ++i) pff::put64(&table[8 * i], tileEnds_[i]);
        errno = 0;
        if (!writeHeaderAndRecords() || output_->seek(tablePosition_, vq_seekStart) != 0 ||
            !writeAll(output_.get(), table.data(), table.size()) || output_->flush() != 0)
            markFailed(withSystemReason("the header and tile table could not be written"));
    }
    parked_.clear();
    deleteTemporaryFile();
    // `written` says only that the checks passed; a tile shortfall or failed write after them
    // shows in failed_.
    return written && !failed_;
}

// Drops parked tiles and the temporary file but leaves output_ as it stands, without completing
// the tile table or recording a failure.
void vq_pff_saver::abort() {
    pool_.stop(true);
    std::lock_guard<std::mutex> lock(writerMutex_);
    parked_.clear();
    deleteTemporaryFile();
}

// Has to be called straight after the failed write, before another call changes errno, and relies
// on errno having been cleared before the write.
std::string vq_pff_saver::withSystemReason(const char* what) {
    // A write cut short without an error from the system is a full disk.
    const int error = errno != 0 ? errno : ENOSPC;
    return std::string(what) + ": " + std::strerror(error);
}

// Keeps the first reason, so later failures that follow from it do not hide the cause. The caller
// holds writerMutex_. The text is stored before the flag is released, which lets tileFailure read
// it without the mutex.
void vq_pff_saver::markFailed(const std::string& why) {
    if (failed_) return;
    failure_ = why;
    failed_ = true;
    if (!finishing_) tilesFailed_.store(true, std::memory_order_release);
}

std::string vq_pff_saver::getFailure() const {
    std::lock_guard<std::mutex> lock(writerMutex_);
    return failure_;
}

// Takes no lock: once the acquire load sees the flag, failure_ is complete, and markFailed does
// not change it again.
std::string vq_pff_saver::tileFailure() const {
    return tilesFailed_.load(std::memory_order_acquire) ? failure_ : std::string();
}
