// Byte input and output for the OpenJPEG library.
//
// OpenJPEG moves every byte through an opj_stream_t whose callbacks we supply.
// `vq_opj_cio` is the object behind those callbacks: a memory buffer (read
// over the caller's bytes, or write into a buffer that grows as needed), and
// `vq_opj_stream_cio` does the same over a `vq_stream`. Callers open one per
// decode or encode, hand `stream()` to the library, and close it afterwards.
#pragma once

#include <openjpeg.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "j2k/openjpeg/ojpeg_tile_index.h"
#include "platform/threads.h"

class vq_stream;

class vq_opj_cio {
public:
    enum Mode : int32_t { kNone = 0, kRead = 1, kWrite = 2 };

    vq_opj_cio() = default;
    virtual ~vq_opj_cio();
    vq_opj_cio(const vq_opj_cio&) = delete;
    vq_opj_cio& operator=(const vq_opj_cio&) = delete;

    // Bytes between the position and the end of the data.
    virtual int64_t numbytesleft();
    virtual int64_t tell();
    // Absolute position from the start; false when it lies outside the data
    // (a write buffer grows to reach it).
    virtual bool seek(int64_t position);
    // Relative move; the bytes actually moved, or -1 when it cannot be done.
    virtual int64_t skip(int64_t count);
    // Bytes copied into buffer; 0 at the end of the data.
    virtual size_t read(void* buffer, size_t count);
    // Bytes stored; fewer than count only on failure.
    virtual size_t write(const void* buffer, size_t count);

    // Reads (buffer, length), which the caller keeps alive.
    void openRead(const uint8_t* buffer, size_t length);
    // Writes into an owned buffer that starts with `reserve` bytes of room.
    void openWrite(size_t reserve);

    Mode mode() const { return mode_; }
    // The bytes written so far (write mode) or the whole input (read mode).
    const uint8_t* data() const { return mode_ == kWrite ? owned_.data() : start_; }
    // Length of the written code-stream: the furthest byte written.
    size_t written() const { return written_; }

    // The library-side stream over this object, made on first use and
    // destroyed with it; null when the mode is none or the library refuses.
    opj_stream_t* stream();

protected:
    Mode mode_ = kNone;

private:
    const uint8_t* start_ = nullptr;  // read mode: caller's bytes
    size_t length_ = 0;               // read mode: input length
    std::vector<uint8_t> owned_;      // write mode: the growing buffer
    size_t written_ = 0;              // write mode: end of the written bytes
    size_t position_ = 0;
    opj_stream_t* stream_ = nullptr;
};

// The same operations over a stream, which it holds a reference to. Reads
// and writes go straight to the stream; positions are the stream's.
class vq_opj_stream_cio : public vq_opj_cio {
public:
    // Takes a reference to the stream and records its size. The mode is read
    // unless `forWriting` is true.
    vq_opj_stream_cio(vq_stream* stream, bool forWriting);
    ~vq_opj_stream_cio() override;

    int64_t numbytesleft() override;
    int64_t tell() override;
    bool seek(int64_t position) override;
    int64_t skip(int64_t count) override;
    size_t read(void* buffer, size_t count) override;
    size_t write(const void* buffer, size_t count) override;

private:
    vq_stream* source_ = nullptr;
    int64_t size_ = 0;
};

// Reads a file laid out as segments (see OjpegTileIndex): ranges of a
// stream that other threads read too, each read taking `lock` around its
// seek and read, and bytes of its own. The stream and the lock must outlive
// the object.
class vq_opj_segment_cio : public vq_opj_cio {
public:
    vq_opj_segment_cio(vq_stream* stream, vq::platform::CriticalSection* lock, std::vector<OjpegSegment> segments);

    int64_t numbytesleft() override;
    int64_t tell() override;
    bool seek(int64_t position) override;
    int64_t skip(int64_t count) override;
    size_t read(void* buffer, size_t count) override;
    size_t write(const void*, size_t) override { return 0; }

private:
    vq_stream* source_;
    vq::platform::CriticalSection* lock_;
    std::vector<OjpegSegment> segments_;
    std::vector<uint64_t> starts_;  // each segment's first byte in the laid-out file
    uint64_t total_ = 0;
    uint64_t position_ = 0;
};

// Opens a memory cio:
// - buffer and length both given: reads (buffer, length);
// - neither given and a codec present: writes into a growing buffer;
// - any other combination: null. Also null when the object cannot be made.
vq_opj_cio* vq_opj_cio_open(opj_codec_t* codec, const uint8_t* buffer, int64_t length);
// Destroys a cio and its library stream; null is allowed.
void vq_opj_cio_close(vq_opj_cio* cio);

// What OpenJPEG said while it decoded: the first warning or error that
// tells of data no encoder writes (vq_opj_damage_words), empty when none
// did; and, when `keepErrors` is set, the first of its other errors, which
// then are not reported (the caller tells of the failure in one line,
// vq_opj_refusal).
struct vq_opj_damage {
    std::string words;
    std::string error;
    bool keepErrors = false;
};

// Why a decoding that OpenJPEG failed or read damage in is refused, in
// words for the job's log: "its code-stream is damaged: OpenJPEG reports
// \"Expected EPH marker\"" for damage, else "OpenJPEG cannot decode it" and
// the error it gave.
std::string vq_opj_refusal(const vq_opj_damage& said);

// Whether what OpenJPEG said of damage is a predictable termination that
// failed its check. OpenJPEG checks it after a code-block's last pass
// decoded, wherever that pass ends: where rate allocation cut the block's
// passes, the encoder did not terminate it there, and legitimate streams
// fail the check (opj_compress -M 16 -r 10 or -M 48 -r 10: "PTERM check
// failure: 6 synthetized 0xFF markers read"). Only under termination on
// each pass does every block end where the encoder terminated it.
bool vq_opj_termination_report(const vq_opj_damage& said);

// The words of an OpenJPEG warning that tells of damage: a predictable
// termination that fails its check ("PTERM check failure"), an EPH marker
// missing where the coding style puts one, a code-block segment longer than
// its block holds; null for any other message.
const char* vq_opj_damage_words(const char* message);

// The words of an OpenJPEG warning of what a stream may leave out, which it
// reads past as our own codec does, without a word: an SOP marker segment
// missing before a packet ("Expected SOP marker"; the marker is optional in
// every packet even where the coding style declares them, and the packet's
// header starts where it would have); null for any other message. Such a
// warning is neither damage nor told.
const char* vq_opj_read_past_words(const char* message);

// Installs info, warning and error handlers on a codec. Errors and warnings
// are reported as reader messages (standard error stream and the job's log),
// prefixed "OpenJPEG error: " or "OpenJPEG warning: "; information lines go
// to the job's log only. Without `warnings`, warnings are dropped, and so
// are those of what a stream may leave out (vq_opj_read_past_words). With
// `damage`, a warning or error that tells of damage is kept there instead
// (the first one's words), for the caller to refuse what was decoded, and so
// are the other errors when it keeps errors; `damage` must outlive the
// codec.
void vq_opj_install_handlers(opj_codec_t* codec, bool warnings = true, vq_opj_damage* damage = nullptr);

// Decodes one J2K code-stream held in memory, at resolution reduction
// `reduce` (0 full size). The image, or null when the data cannot be decoded
// or when OpenJPEG warned of damage while decoding it. With `damage`, what
// OpenJPEG said of either is kept there, its errors included, for the
// caller to tell in one line (vq_opj_refusal); without, the library's
// errors reach the log. With `addEndMarker`, the code-stream is read as
// the `length` bytes followed by the end marker EOC, which they lack. Its
// warnings reach the log; with `readFirst` (the caller has read the
// code-stream with our own reader, which told the log what it found) but
// for those that tell the same (a marker OpenJPEG does not know, a
// tile-part beyond the count its tile declares). The caller frees the image
// with opj_image_destroy.
opj_image_t* vq_opj_decode_j2k(const uint8_t* data, int64_t length, int32_t reduce,
                               vq_opj_damage* damage = nullptr, bool addEndMarker = false, bool readFirst = false);
