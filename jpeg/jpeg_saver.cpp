/*
 * Encodes one image as a complete JPEG stream, written from position 0 of the bound stream.
 * Interleaved pixels go through save, which feeds the library one row at a time. Separate Y, Cb
 * and Cr planes go through saveYCbCr, which first brings the chroma to the subsampling asked for
 * and then has compressYCbCrPlanes hand over whole block rows. When the colour space code is not
 * 3, saveYCbCr turns the planes into pixels and falls back on save. The order of library calls
 * matters: input format, defaults, sampling, start, data, finish.
 */
#include "jpeg/jpeg_saver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "engine/base/imageContainer.h"
#include "engine/base/stream.h"
#include "primitives/core/copy.h"
#include "primitives/jpeg/sampling/sampling.h"
#include "primitives/resample/resize_gen.h"

namespace {

// Copies the top-left part of src that fits into dst.
bool copyPlane(imageContainer* src, imageContainer* dst) {
    // The copy is cut to the smaller size on each axis, so neither plane is read or written
    // outside its bounds when the sizes differ.
    int w = std::min(src->getWidth(), dst->getWidth());
    int h = std::min(src->getHeight(), dst->getHeight());
    ContainerPixels s(src), d(dst);
    if (s.data == nullptr || d.data == nullptr) return false;
    copyRoi8uC1(s.data, s.step, d.data, d.step, PrimSize{w, h});
    return true;
}

// Resamples the whole of src into dst by the two factors.
bool resizePlane(const ContainerPixels& s, imageContainer* src, const ContainerPixels& d, imageContainer* dst,
                 double fx, double fy, int interpolation) {
    PrimSize srcSize{src->getWidth(), src->getHeight()};
    const int dw = dst->getWidth(), dh = dst->getHeight();
    // Only a negative status counts as failure; zero and positive results go on to the edge
    // filling below.
    if (resizeByFactors8uC1(s.data, srcSize, s.step, PrimRect{0, 0, srcSize.width, srcSize.height}, d.data, d.step,
                            PrimSize{dw, dh}, fx, fy, interpolation) < 0)
        return false;
    // The resize covers floor(n x factor) samples; halving an odd size rounds
    // up, so the last column or row would stay empty: it repeats its neighbour.
    const int coveredW = std::max(1, std::min(dw, static_cast<int>(srcSize.width * fx))),
              coveredH = std::max(1, std::min(dh, static_cast<int>(srcSize.height * fy)));
    // Columns are filled before rows, so the rows copied below already carry their right edge.
    // Example: 5 x 5 halved both ways into 3 x 3 covers 2 x 2; column 2 repeats column 1 in rows 0
    // and 1, then row 2 repeats row 1.
    for (int y = 0; y < coveredH; ++y)
        for (int x = coveredW; x < dw; ++x) d.data[y * d.step + x] = d.data[y * d.step + coveredW - 1];
    for (int y = coveredH; y < dh; ++y)
        std::memcpy(d.data + y * d.step, d.data + (coveredH - 1) * d.step, static_cast<size_t>(dw));
    return true;
}

} // namespace

bool createJPEGSaver(vq_stream* stream, vq_saver_base** out) {
    if (stream == nullptr || out == nullptr) return false;
    vq_JPEGSaver* saver = new (std::nothrow) vq_JPEGSaver(stream);
    if (saver == nullptr) return false;
    // The reference added here goes to the caller with the pointer. On failure *out is left
    // untouched.
    saver->addRef();
    *out = saver;
    return true;
}

vq_JPEGSaver::vq_JPEGSaver(vq_stream* stream) : stream_(stream) {}
vq_JPEGSaver::~vq_JPEGSaver() = default;

bool vq_JPEGSaver::save(imageContainer* src, int quality, int subsampling) {
    if (src == nullptr || stream_ == nullptr || !src->isAllocated()) return false;
    JpegCompressor c;
    if (!createJpegCompress(c)) return false;
    stream_->seek(0, vq_seekStart);
    const int format = src->getFormat();
    const int channels = src->getChannels();
    const int width = src->getWidth();
    const int height = src->getHeight();
    const int colourSpace = colourSpace_;
    vq_stream* stream = stream_.get();
    ContainerPixels lock(src);
    bool rowsOk = true;
    // The calls run under the compressor's guard, so a library error ends the block and shows up
    // in ok. A row that was not taken is no library error and is carried out separately in rowsOk.
    bool ok = c.guarded([&] {
        c.info.in_color_space = jpegColorSpaceForFormat(format);
        c.info.input_components = channels;
        // The library derives its defaults from in_color_space, so the input format has to be set
        // first. The defaults also reset quality and sampling factors, which is why those are set
        // after this call.
        jpeg_set_defaults(&c.info);
        setJpegColorSpace(&c.info, colourSpace);
        jpegStreamDestination(&c.info, stream);
        c.info.image_width = static_cast<JDIMENSION>(width);
        c.info.image_height = static_cast<JDIMENSION>(height);
        jpeg_set_quality(&c.info, quality, TRUE);
        setJpegSubsampling(&c.info, subsampling);
        startJpegCompress(&c.info, true);
        rowsOk = writeJpegRows(&c.info, lock.data, lock.step);
        if (rowsOk) jpeg_finish_compress(&c.info);
    });
    return ok && rowsOk;
}

bool vq_JPEGSaver::saveYCbCr(imageContainer* y, imageContainer* cb, imageContainer* cr,
                             int planeSubsampling, int quality, int subsampling) {
    // Code 5 stands for sampling factors outside the four regular layouts, so no plane size
    // follows from it and neither side may use it.
    if (stream_ == nullptr || y == nullptr || !y->isAllocated() || planeSubsampling == 5 ||
        subsampling == 5)
        return false;
    if (cb == nullptr || cr == nullptr) return false;
    if (colourSpace_ != 3) {
        // Another colour space takes the pixels the planes make.
        vq_ptr<imageContainer> rgb = vq_ptr<imageContainer>::adopt(imageContainer::create());
        return rgb != nullptr && rgb->fromYCbCrPlanes(y, cb, cr, planeSubsampling) &&
               save(rgb.get(), quality, subsampling);
    }
    // The stream has the subsampling asked for: finer planes are halved with
    // box filters, coarser ones resampled up (a tile of a 4:2:0 source asked
    // for at 4:4:4 is written 4:4:4, as every level of the pyramid is).
    const int coded = subsampling;
    // Declared outside the block below because cb and cr are redirected to these planes, which
    // must live until compression has read them.
    vq_ptr<imageContainer> newCb, newCr;
    if (coded != planeSubsampling) {
        newCr = vq_ptr<imageContainer>::adopt(imageContainer::create());
        newCb = vq_ptr<imageContainer>::adopt(imageContainer::create());
        if (newCr == nullptr || newCb == nullptr) return false;
        // True when the coded layout is the coarser one: planes at 1 coded at 4 give 4 and are
        // halved. Planes at 4 coded at 1 also give 4, which is not the coded value, so they are
        // resampled. Codes 2 and 3 are never finer than each other, so both directions between
        // them take convertChromaPlane.
        const bool planesFiner = coarserSubsampling(planeSubsampling, coded) == coded;
        for (auto [src, dst] : {std::pair{cr, newCr.get()}, std::pair{cb, newCb.get()}})
            if (!(planesFiner ? downsampleChromaPlane(planeSubsampling, coded, src, dst)
                        : convertChromaPlane(planeSubsampling, coded, src, dst)))
                return false;
        cb = newCb.get();
        cr = newCr.get();
    }
    JpegCompressor c;
    if (!createJpegCompress(c)) return false;
    stream_->seek(0, vq_seekStart);
    vq_stream* stream = stream_.get();
    const int width = y->getWidth();
    const int height = y->getHeight();
    bool ok = c.guarded([&] {
        c.info.in_color_space = JCS_YCbCr;
        c.info.input_components = 3;
        jpeg_set_defaults(&c.info);
        jpegStreamDestination(&c.info, stream);
        c.info.image_width = static_cast<JDIMENSION>(width);
        c.info.image_height = static_cast<JDIMENSION>(height);
        jpeg_set_quality(&c.info, quality, TRUE);
        setJpegSubsampling(&c.info, coded);
        // The planes are handed to the library as they are.
        c.info.raw_data_in = TRUE;
        // raw_data_in must be set before the start, which fixes how the library takes its input
        // and works out the component sizes that compressYCbCrPlanes needs.
        startJpegCompress(&c.info, true);
    });
    if (!ok || !compressYCbCrPlanes(c, y, cb, cr)) return false;
    return finishJpegCompress(c);
}

bool writeJpegRows(j_compress_ptr info, const uint8_t* data, int32_t step) {
    // The library advances next_scanline with each row it takes, so the loop needs no counter of
    // its own. A row not taken must end it, or it would offer the same row forever.
    while (info->next_scanline < info->image_height) {
        // Widening before the multiplication keeps the offset of a late row in a large image from
        // overflowing 32 bits.
        JSAMPROW row = const_cast<uint8_t*>(data) + static_cast<ptrdiff_t>(info->next_scanline) * step;
        if (jpeg_write_scanlines(info, &row, 1) != 1) return false;
    }
    return true;
}

bool compressYCbCrPlanes(JpegCompressor& compressor, imageContainer* y, imageContainer* cb,
                         imageContainer* cr) {
    if (!compressor.created || y == nullptr || cb == nullptr || cr == nullptr) return false;
    jpeg_compress_struct& info = compressor.info;
    if (info.num_components != 3) return false;
    // Raw data goes in one full row of MCUs per call: 16 luma rows when the largest vertical
    // factor is 2, 8 when it is 1. An image 20 rows high at factor 2 takes two passes, starting at
    // rows 0 and 16.
    const int passRows = DCTSIZE * info.max_v_samp_factor;
    JpegPlaneBuffer buffers[3];
    for (int c = 0; c < 3; ++c)
        if (!buffers[c].setup(&info.comp_info[c], info.max_v_samp_factor, passRows, 7 + c)) return false;
    // The planes are read at their visible size: other threads may read
    // them at the same time, and the partial blocks at a cropped edge tile's
    // right and bottom edges repeat its last column and row.
    int chromaRow = 0;
    bool ok = true;
    for (int row = 0; ok && row < static_cast<int>(info.image_height); row += passRows) {
        buffers[0].fillFromPlane(y, row, passRows);
        // The count returned for Cb moves the chroma position for both planes, so Cb and Cr must
        // have the same subsampling.
        int filled = buffers[1].fillFromPlane(cb, chromaRow, passRows);
        buffers[2].fillFromPlane(cr, chromaRow, passRows);
        chromaRow += filled;
        JSAMPARRAY arrays[3] = {buffers[0].rowArray(), buffers[1].rowArray(), buffers[2].rowArray()};
        ok = compressor.guarded(
            [&] { jpeg_write_raw_data(&info, arrays, static_cast<JDIMENSION>(passRows)); });
    }
    return ok;
}

int coarserSubsampling(int a, int b) {
    // Pairs not listed fall through to b: (1, 4) and (2, 4) give 4, as does (4, 1) through the
    // last test. The function is not symmetric: (2, 3) gives 2 and (3, 2) gives 3.
    if (a != b) {
        if (a == 2 && (b == 1 || b == 3)) return a;
        if (a == 3 && (b == 1 || b == 2)) return a;
        if (a == 4) return a;
    }
    return b;
}

bool downsampleChromaPlane(int from, int to, imageContainer* src, imageContainer* dst) {
    if (src == nullptr || dst == nullptr) return false;
    // With equal codes dst is not created here: it must already be allocated, and its own size
    // limits the copy. The other accepted pairs create dst at the halved size.
    if (from == to) return copyPlane(src, dst);
    bool halveWidth = false, halveHeight = false;
    if (from == 1 && to == 2) halveWidth = true;
    else if (from == 1 && to == 3) halveHeight = true;
    else if (from == 1 && to == 4) halveWidth = halveHeight = true;
    else if (from == 2 && to == 4) halveHeight = true;
    else if (from == 3 && to == 4) halveWidth = true;
    else return false;
    const int w = src->getWidth(), h = src->getHeight();
    // Halving rounds up so that an odd last column keeps a sample: a width of 5 gives 3.
    const int dw = halveWidth ? (w + 1) / 2 : w;
    const int dh = halveHeight ? (h + 1) / 2 : h;
    if (!dst->create(src->getFormat(), dw, dh, false)) return false;
    ContainerPixels s(src), d(dst);
    if (halveWidth && halveHeight)
        downsampleH2V2Box(s.data, s.step, PrimSize{w, h}, d.data, d.step, PrimSize{dw, dh});
    else if (halveWidth)
        downsampleH2V1Box(s.data, s.step, PrimSize{w, h}, d.data, d.step, PrimSize{dw, dh});
    else if (h == 1)
        copyRoi8uC1(s.data, s.step, d.data, d.step, PrimSize{dw, dh});
    else {
        // Super-sampling at one half gives the mean of each pair of rows; an
        // odd height's last row, which has no partner, stays as it is, as the
        // other box filters repeat a missing row.
        if (!resizePlane(s, src, d, dst, 1.0, 0.5, 8)) return false;
        // With h = 5, dh is 3 and the resize covers rows 0 and 1. resizePlane has filled row 2
        // with a repeat of row 1, which is replaced here by source row 4.
        if (h % 2 != 0)
            copyRoi8uC1(s.data + static_cast<ptrdiff_t>(h - 1) * s.step, s.step,
                        d.data + static_cast<ptrdiff_t>(dh - 1) * d.step, d.step, PrimSize{w, 1});
    }
    return true;
}

bool convertChromaPlane(int from, int to, imageContainer* src, imageContainer* dst) {
    if (src == nullptr || dst == nullptr || from == to) return false;
    const int w = src->getWidth(), h = src->getHeight();
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    double fx = 1.0, fy = 1.0;
    int dw = w, dh = h;
    bool plainCopy = false;
    // The two codes form one decimal key, so 14 means from 1 to 4. Sides of one sample keep factor
    // 1, since half of one would round down to no sample at all.
    switch (from * 10 + to) {
    case 12: fx = 0.5; dw = hw; plainCopy = w == 1; break;
    case 13: fy = 0.5; dh = hh; plainCopy = h == 1; break;
    case 14:
        fx = w == 1 ? 1.0 : 0.5;
        fy = h == 1 ? 1.0 : 0.5;
        dw = hw;
        dh = hh;
        plainCopy = w == 1 && h == 1;
        break;
    case 21: fx = 2.0; dw = 2 * w; break;
    case 23: fx = 2.0; fy = h == 1 ? 1.0 : 0.5; dw = 2 * w; dh = hh; break;
    case 24: fy = 0.5; dh = hh; plainCopy = h == 1; break;
    case 31: fy = 2.0; dh = 2 * h; break;
    case 32: fx = w == 1 ? 1.0 : 0.5; fy = 2.0; dw = hw; dh = 2 * h; break;
    case 34: fx = 0.5; dw = hw; plainCopy = w == 1; break;
    // Doubling starts from the chroma size, not the luma size: a luma width of 5 has 3 chroma
    // samples, which become 6 here.
    case 41: fx = 2.0; fy = 2.0; dw = 2 * w; dh = 2 * h; break;
    case 42: fy = 2.0; dh = 2 * h; break;
    case 43: fx = 2.0; dw = 2 * w; break;
    default: break;
    }
    if (!dst->create(src->getFormat(), dw, dh, false)) return false;
    if (plainCopy) return copyPlane(src, dst);
    ContainerPixels s(src), d(dst);
    // Comparing the factors exactly is sound because they are only ever assigned 0.5, 1.0 or 2.0.
    // Halving the height alone has no box filter here and goes to resizePlane with the
    // enlargements.
    if (fx == 0.5 && fy == 0.5)
        downsampleH2V2Box(s.data, s.step, PrimSize{w, h}, d.data, d.step, PrimSize{dw, dh});
    else if (fx == 0.5 && fy == 1.0)
        downsampleH2V1Box(s.data, s.step, PrimSize{w, h}, d.data, d.step, PrimSize{dw, dh});
    else
        return resizePlane(s, src, d, dst, fx, fy, 4);
    return true;
}
