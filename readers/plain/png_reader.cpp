#include "readers/plain/png_reader.h"

#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/base/imageContainer.h"
#include "engine/base/reader_messages.h"
#include "readers/plain/pixel_rows.h"

// Calls into the PNG library return here through its jump buffer when the
// library reports an error or a warning. The functions that set the jump
// buffer hold nothing that needs destroying, so the jump skips no destructor.
namespace {

void readFromStream(png_structp png, png_bytep data, size_t length) {
    auto* stream = static_cast<vq_stream*>(png_get_io_ptr(png));
    // A short read would leave the library decoding whatever the buffer
    // happened to hold; stop the read instead.
    if (!stream || length > UINT32_MAX || stream->read(data, uint32_t(length)) != int32_t(length))
        png_error(png, "read past the end of the data");
}

void writeToStream(png_structp png, png_bytep data, size_t length) {
    auto* stream = static_cast<vq_stream*>(png_get_io_ptr(png));
    if (!stream || length > UINT32_MAX || stream->write(data, uint32_t(length)) != int32_t(length))
        png_error(png, "write failed");
}

void flushStream(png_structp png) {
    if (auto* stream = static_cast<vq_stream*>(png_get_io_ptr(png)))
        stream->flush();
}

// Errors end the library call in progress, saying why. The library often
// names the fault in a warning just before a general error ("Invalid IHDR
// data"), so the warning of the same call goes with it.
void stopOnMessage(png_structp png, png_const_charp message) {
    auto* state = static_cast<PngStreamState*>(png_get_error_ptr(png));
    const char* text = message != nullptr ? message : "";
    if (state != nullptr && !state->lastWarning.empty())
        reportReaderMessage("PNG library error: %s (%s)\n", text, state->lastWarning.c_str());
    else
        reportReaderMessage("PNG library error: %s\n", text);
    png_longjmp(png, 1);
}

// Warnings do not: current libraries warn about harmless things that many
// ordinary files carry (a known-incorrect sRGB profile, a malformed ancillary
// chunk that the library skips), and the image still decodes correctly.
// The last one is kept for an error that may follow.
void ignoreWarning(png_structp png, png_const_charp message) {
    if (auto* state = static_cast<PngStreamState*>(png_get_error_ptr(png)))
        state->lastWarning = message != nullptr ? message : "";
}

// Each guarded call names only its own warnings with an error.
void forgetWarnings(png_structp png) {
    if (auto* state = static_cast<PngStreamState*>(png_get_error_ptr(png)))
        state->lastWarning.clear();
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
};

bool readPngInfo(png_structp png, png_infop info, PngHeader* header) {
    forgetWarnings(png);
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    int compression = 0, filter = 0;
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth,
                 &header->colourType, &header->interlace, &compression, &filter);
    return true;
}

// Rows are delivered with 8-bit samples, one to four per pixel: the library
// expands palettes and grey below 8 bits, turns a transparency chunk into an
// alpha channel, drops the low byte of 16-bit samples and, where asked, turns
// grey into RGB. Refuses a row layout other than `channels` bytes per pixel.
bool startPngRows(png_structp png, png_infop info, const PngRowPlan& plan, int channels) {
    forgetWarnings(png);
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (plan.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (plan.colourType == PNG_COLOR_TYPE_GRAY && plan.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (plan.transparency)
        png_set_tRNS_to_alpha(png);
    if (plan.bitDepth > 8)
        png_set_strip_16(png);
    if (plan.greyToRgb)
        png_set_gray_to_rgb(png);
    png_read_update_info(png, info);
    return png_get_bit_depth(png, info) == 8 && png_get_channels(png, info) == channels &&
           png_get_rowbytes(png, info) == size_t(png_get_image_width(png, info)) * size_t(channels);
}

bool readPngRow(png_structp png, png_bytep row) {
    forgetWarnings(png);
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_row(png, row, nullptr);
    return true;
}

// Deflate turns one byte of compressed data into at most 1032 bytes (a
// 258-byte match in two bits), so no image yields more pixel data than 1032
// times the bytes of its data chunks, whatever its header declares.
constexpr int64_t kDeflateMostBytesPerByte = 1032;

// The most stored rows of `rowBytes` that `dataBytes` of compressed data can
// hold; INT64_MAX when the data's size is unknown.
int64_t rowsDataCanHold(int64_t dataBytes, int64_t rowBytes) {
    if (dataBytes < 0 || dataBytes > INT64_MAX / kDeflateMostBytesPerByte)
        return INT64_MAX;
    return dataBytes * kDeflateMostBytesPerByte / rowBytes;
}

// Bytes of the run of IDAT chunks whose first header the library has just
// read, with the stream standing behind it: the library decompresses those
// chunks and no others. Their headers are walked until `enough` bytes are
// counted; a chunk cut short by the end of the file counts what it holds.
// -1, the stream left where it stood, when no IDAT header lies just behind.
int64_t imageDataBytes(vq_stream* stream, int64_t enough) {
    const int64_t start = stream->tell();
    const int64_t length = streamLength(stream);
    int64_t at = start - 8, total = 0;
    bool found = false;
    uint8_t header[8];
    while (at >= 0 && length >= 0 && total < enough && stream->seek(at, vq_seekStart) == 0 &&
           stream->read(header, 8) == 8 && std::memcmp(header + 4, "IDAT", 4) == 0) {
        found = true;
        const int64_t size = png_get_uint_32(header);
        total += std::min(size, std::max<int64_t>(length - at - 8, 0));
        at += 12 + size;
    }
    stream->seek(start, vq_seekStart);
    return found ? total : -1;
}

} // namespace

int64_t PngRowPlan::storedRowBytes(int width) const {
    int samples = 1;
    if (colourType == PNG_COLOR_TYPE_RGB)
        samples = 3;
    else if (colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        samples = 2;
    else if (colourType == PNG_COLOR_TYPE_RGB_ALPHA)
        samples = 4;
    return (int64_t(width) * samples * bitDepth + 7) / 8 + 1;
}

// Limits that do not depend on how libpng was built.
// Rows of at most a million pixels (8 MB at 16-bit RGBA), and as many rows.
constexpr png_uint_32 kMaxPngSide = 1000000;
// Ancillary chunks the library keeps a record of; the reader needs none.
constexpr png_uint_32 kMaxPngChunks = 1000;
// The largest chunk, decompressed text or profile the library holds.
constexpr png_alloc_size_t kMaxPngChunkBytes = 8u << 20;

bool PngStreamState::openRead(vq_stream* s) {
    if (!s)
        return false;
    unbind();
    stream = s;
    rewind();
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, stopOnMessage, ignoreWarning);
    if (!png)
        return false;
    info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
    png_set_chunk_cache_max(png, kMaxPngChunks);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    // Only the image chunks are read (header, palette, transparency, pixel
    // data, end): every other chunk is skipped by reading past its bytes,
    // never held. The library allocates a text, palette-suggestion or
    // calibration chunk at the length it declares before reading it, past
    // the limits above, so a few bytes declaring 1.6 GB of text would cost
    // 1.6 GB.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_read_fn(png, s, readFromStream);
    kind = 1;
    return true;
}

bool PngStreamState::openWrite(vq_stream* s) {
    if (!s)
        return false;
    unbind();
    stream = s;
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, stopOnMessage, ignoreWarning);
    if (!png)
        return false;
    info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_set_write_fn(png, s, writeToStream, flushStream);
    kind = 2;
    return true;
}

void PngStreamState::rewind() {
    if (stream != nullptr)
        stream->seek(0, vq_seekStart);
}

void PngStreamState::unbind() {
    if (kind == 1 || (png && kind == 0))
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    else if (kind == 2)
        png_destroy_write_struct(&png, info ? &info : nullptr);
    png = nullptr;
    info = nullptr;
    kind = 0;
    lastWarning.clear();
    stream.reset();
}

vq_PNGFileInfo* vq_PNGFileInfo::create() {
    auto* info = new vq_PNGFileInfo;
    info->addRef();
    return info;
}

bool vq_PNGFileInfo::readHeader(PngStreamState& state) {
    invalidate();
    plan = PngRowPlan();
    if (!state.isReady() || state.kind != 1)
        return false;
    state.rewind();
    PngHeader header;
    if (!readPngInfo(state.png, state.info, &header))
        return false;
    if (header.interlace == PNG_INTERLACE_ADAM7) {
        reportReaderMessage("Currently don't process PNG interlaced images\n");
        return false;
    }
    imageSize = IntPair(int(header.width), int(header.height));
    if (header.width == 0 || header.height == 0 || header.width > INT32_MAX ||
        header.height > INT32_MAX) {
        reportReaderMessage("PNG image size %u x %u is not supported\n", unsigned(header.width),
                            unsigned(header.height));
        return false;
    }
    // The library has checked the colour type and bit depth against each other.
    plan.colourType = header.colourType;
    plan.bitDepth = header.bitDepth;
    plan.transparency = png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0;
    const bool grey = !(header.colourType & PNG_COLOR_MASK_COLOR);
    const bool withAlpha = (header.colourType & PNG_COLOR_MASK_ALPHA) || plan.transparency;
    // Grey with alpha has no pixel format of its own: it is read as RGBA.
    plan.greyToRgb = grey && withAlpha;
    const int w = int(header.width), h = int(header.height);
    if (withAlpha)
        accept(w, h, 5, {2, 5}, true);
    else if (grey)
        accept(w, h, 6, {4, 6}, false);
    else
        accept(w, h, 4, {1, 4}, false);
    return true;
}

void vq_PNGFileInfo::printReport(FILE* out) {
    if (!valid)
        return;
    const char* line = pixelFormat == 4 ? "RGB format\n"
                     : pixelFormat == 5 ? "RGBA format\n"
                                        : "Grayscale format\n";
    printSizeAndFormat(out, line);
}

vq_PNGLoader* vq_PNGLoader::create(vq_stream* stream) {
    auto* loader = new vq_PNGLoader(stream);
    loader->addRef();
    if (!loader->state.openRead(stream)) {
        loader->release();
        return nullptr;
    }
    return loader;
}

bool vq_PNGLoader::getFileInfo(vq_FileInfo** out) {
    if (!out || !state.isReady())
        return false;
    auto info = vq_ptr<vq_PNGFileInfo>::adopt(vq_PNGFileInfo::create());
    PngStreamState local;
    if (!local.openRead(stream.get()) || !info->readHeader(local))
        return false;
    *out = info.get();
    info->addRef();
    return true;
}

bool vq_PNGLoader::getStripLoader(vq_stripLoader_base** out) {
    if (!out || !state.isReady())
        return false;
    auto strips = vq_ptr<vq_PNGStripLoader>::adopt(vq_PNGStripLoader::create());
    if (!strips->open(stream.get()))
        return false;
    *out = strips.get();
    strips->addRef();
    return true;
}

vq_PNGStripLoader* vq_PNGStripLoader::create() {
    auto* strips = new vq_PNGStripLoader;
    strips->addRef();
    return strips;
}

bool vq_PNGStripLoader::open(vq_stream* s) {
    rowsStarted = false;
    if (!state.openRead(s) || !info.readHeader(state) || !info.isValid())
        return false;
    stream = s;
    imageSize = info.getImageSize();
    return true;
}

bool vq_PNGStripLoader::prepareStrips(int height, int fmt) {
    if (!state.isReady())
        return false;
    // The library reads forward only and takes its row transformations once:
    // a new pass starts from a new binding.
    if (rowsStarted && !open(stream.get()))
        return false;
    const int stored = info.getPixelFormat();
    compose = false;
    PngRowPlan plan = info.getRowPlan();
    rowFormat = stored;
    if (fmt == 4 && stored == 6) {
        // Grey becomes RGB in the library.
        plan.greyToRgb = true;
        rowFormat = 4;
    } else if (!info.canDeliver(fmt)) {
        if (fmt != 4 || stored != 5)
            return false;
        compose = true;
    }
    if (!startPass(height, fmt))
        return false;
    rowsStarted = true;
    if (!startPngRows(state.png, state.info, plan, vq_pixel_rows::bytesPerPixel(rowFormat))) {
        reportReaderMessage("PNG rows cannot be read as 8-bit pixels\n");
        return false;
    }
    workRow.assign(size_t(imageSize.first) * size_t(vq_pixel_rows::bytesPerPixel(rowFormat)), 0);
    // The library stands behind the header of the first data chunk; where
    // it does not, the whole file bounds the data.
    const int64_t rowBytes = plan.storedRowBytes(imageSize.first);
    const int64_t enough = rowBytes * imageSize.second / kDeflateMostBytesPerByte + 1;
    int64_t dataBytes = imageDataBytes(stream.get(), enough);
    if (dataBytes < 0)
        dataBytes = streamLength(stream.get());
    rowsTheDataCanHold = rowsDataCanHold(dataBytes, rowBytes);
    return true;
}

bool vq_PNGStripLoader::readRowsBeyondTheData(int* rowsDone, int n) {
    bool ok = true;
    for (int r = 0; ok && r < n; ++r) {
        ok = readPngRow(state.png, workRow.data());
        if (ok)
            ++delivered;
    }
    // Deflate's ratio leaves the library short of data before this; the
    // strip fails all the same, never handed out unfilled.
    if (ok)
        reportReaderMessage("PNG image holds more rows than its data can\n");
    reportRowsDone(rowsDone);
    return false;
}

bool vq_PNGStripLoader::readNextStrip(int* rowsDone, imageContainer* dst) {
    const int n = nextStripRows();
    if (!state.isReady() || !rowsStarted || n == 0)
        return false;
    if (delivered + int64_t(n) > rowsTheDataCanHold)
        return readRowsBeyondTheData(rowsDone, n);
    if (!createStrip(dst, format, imageSize.first, n))
        return false;
    uint8_t* pixels = nullptr;
    int32_t step = 0;
    dst->lockPixels(&pixels, &step);
    bool ok = true;
    for (int r = 0; r < n; ++r) {
        uint8_t* row = pixels + int64_t(r) * step;
        if (format == rowFormat) {
            ok = readPngRow(state.png, row);
        } else {
            ok = readPngRow(state.png, workRow.data());
            if (ok && compose)
                vq_pixel_rows::composeOverWhite(workRow.data(), row, imageSize.first);
            else if (ok)
                ok = vq_pixel_rows::convertRow(workRow.data(), rowFormat, row, format, imageSize.first);
        }
        if (!ok)
            break;
        ++delivered;
    }
    dst->unlockPixels();
    reportRowsDone(rowsDone);
    return ok;
}

bool createPNGLoader(vq_stream* stream, vq_loader_base** out) {
    if (!stream || !out)
        return false;
    vq_PNGLoader* loader = vq_PNGLoader::create(stream);
    if (!loader)
        return false;
    *out = loader;
    return true;
}
