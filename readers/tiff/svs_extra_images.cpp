// The thumbnail, label and macro images of a slide, each as one whole image:
// strip images (uncompressed or LZW) assembled into RGB rows, JPEG strips
// stacked into one JPEG on their DCT coefficients, and tiled JPEG images of
// SCN files decoded, assembled and encoded again.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "jpeg/jpeg_bridge.h"
#include "jpeg/jpeg_saver.h"
#include "jpeg/jpeg_tile_decoder.h"
#include "readers/tiff/lzw_decoder.h"
#include "readers/tiff/svs_reader.h"

namespace {

// Size of the per-component arrays in mergeJpegStrips, which refuses a first strip with more
// components before it fills them.
constexpr int kMaxComponents = 4;

// The added reference is the caller's own; the calling method's vq_ptr still holds the tile at
// this point.
void handOut(vq_raw_tile* tile, vq_raw_tile** out) {
    *out = tile;
    tile->addRef();
}

// Copies a finished stream into a new tile. The length comes from a seek to the end, so the stream
// must hold nothing after the image data. An empty stream, or one too long for the tile's int32_t
// length, is refused.
bool tileFromStream(vq_stream* s, IntPair size, int compression, vq_raw_tile** out) {
    if (s->seek(0, vq_seekEnd) != 0) return false;
    const int64_t length = s->tell();
    if (length <= 0 || length > INT32_MAX) return false;
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put()) || !tile->allocate(int32_t(length), size)) return false;
    tile->setCompression(compression);
    s->seek(0, vq_seekStart);
    if (s->read(tile->getData(), uint32_t(length)) != int32_t(length)) return false;
    handOut(tile.get(), out);
    return true;
}

// The container is created before decoding, so a false return can leave one in `out` without a
// usable picture.
bool decodeJpegTile(vq_raw_tile* tile, vq_ptr<imageContainer>& out) {
    vq_ptr<vq_TIFFJPEGTileDecoder> decoder = vq_ptr<vq_TIFFJPEGTileDecoder>::adopt(createTIFFJPEGTileDecoder());
    if (!decoder || !createImageContainer(out.put())) return false;
    return decoder->decodeTile(IntPair(0, 0), 0, tile->getData(), tile->getDataLength(), out.get());
}

} // namespace

// Finds where strip i is stored. Both arrays may lie outside the directory, so they are loaded
// before they are indexed. A byte count held in an 8-byte type is refused, because getValue32 does
// not read those, while offsets may be 64 bits wide. The results are written only on success.
bool SVSRawTileLoader::stripLocation(vq_svs_ifdDir_read& dir, int i, uint32_t* byteCount, uint64_t* offset) {
    vq::platform::ScopedLock lock(fileLock);
    if (!dir.findItem(273).isValid() || !dir.findItem(279).isValid()) return false;
    dir.loadItem(279, &tiffStream);
    dir.loadItem(273, &tiffStream);
    uint32_t n = 0;
    uint64_t at = 0;
    if (!dir.findItem(279).getValue32(&n, i) || !dir.findItem(273).getValue64(&at, i)) return false;
    // A strip must lie inside the file before its byte count sizes a buffer.
    const uint64_t length = uint64_t(std::max<int64_t>(fileSize, 0));
    // Comparing n with length - at, after at <= length is known, avoids a sum that could wrap. In
    // a file of 1000 bytes a strip at 900 may have 100 bytes but not 101.
    if (n > uint32_t(INT32_MAX - 64) || at > length || n > length - at) return false;
    *byteCount = n;
    *offset = at;
    return true;
}

// Turns strip i into a JPEG of its own by joining it with the shared tables of tag 347; a
// directory without that tag is refused. byteTotal is added to, not set, so that mergeJpegStrips
// can sum it over the strips.
bool SVSRawTileLoader::readJpegStrip(vq_svs_ifdDir_read& dir, int i, vq_raw_tile** out, int64_t* byteTotal) {
    vq::platform::ScopedLock lock(fileLock);
    uint32_t n = 0;
    uint64_t offset = 0;
    if (!dir.findItem(347).isValid() || !stripLocation(dir, i, &n, &offset)) return false;
    const std::vector<uint8_t> tables = dir.loadItem(347, &tiffStream);
    *byteTotal += n;
    return buildJpegWithTables(tables, n, offset, IntPair(1, 1), out);
}

// Compression 7 returns a JPEG, while 5 and 1 return plain sample bytes marked as compression 1.
// With any other value, or with one that cannot be read inline, the method fails.
bool SVSTileLoader::readStrip(vq_svs_ifdDir_read& dir, int i, vq_raw_tile** out, int64_t* byteTotal) {
    vq::platform::ScopedLock lock(fileLock);
    if (!dir.hasEntries() || !dir.findItem(259).isValid()) return false;
    const uint32_t c = dir.inlineValueOr(259, 0);
    if (c == 7) return readJpegStrip(dir, i, out, byteTotal);
    uint32_t n = 0;
    uint64_t offset = 0;
    if (!stripLocation(dir, i, &n, &offset)) return false;
    vq_ptr<vq_raw_tile> result;
    if (!createRawTile(result.put())) return false;
    if (c == 5) {
        uint32_t rps = 0;
        if (!dir.findItem(278).getInlineValue32(&rps) || rps == 0) return false;
        const IntPair size = dir.getImageSize();
        const int32_t strips = dir.findItem(279).getCount();
        int64_t rows = rps;
        // The last strip holds only the rows left over: with 1000 rows in strips of 300, the
        // fourth has 100. A remainder of 0 means that the last strip is full. The clamp after it
        // covers a rows-per-strip value larger than the image.
        if (i == strips - 1) rows = size.second % rps == 0 ? rps : size.second % rps;
        rows = std::min<int64_t>(rows, size.second);
        const int64_t rgbBytes = int64_t(size.first) * 3 * rows;
        // The limit uses 4 bytes a pixel although RGB needs 3, because the decoder below is
        // prepared with the larger figure and takes it as a 32-bit int.
        if (size.first <= 0 || rows <= 0 || int64_t(size.first) * 4 * rows > INT32_MAX - 16 ||
            !tileFitsItsBytes(rgbBytes, n))
            return false;
        if (!result->allocate(int32_t(rgbBytes), IntPair(size.first, int32_t(rows)))) return false;
        result->setCompression(1);
        // The decoder may exchange byte pairs in place and needs one byte after the data, hence a
        // private copy with an extra zero byte.
        std::vector<uint8_t> stored(size_t(n) + 1, 0);
        if (!readAt(offset, stored.data(), n)) return false;
        LzwWorkBuffers lzw;
        if (!lzw.prepare(int32_t(int64_t(size.first) * 4 * rows)) ||
            !lzw.decode(stored.data(), n, size.first * 3, int32_t(rows)))
            return false;
        std::memcpy(result->getData(), lzw.data(), size_t(rgbBytes));
        // With predictor 2 each sample is stored as its difference from the same channel one pixel
        // to the left. The row is restored from left to right because row[x - 3] must already be
        // final, and sums wrap at 256: 250 followed by a stored 10 gives 4. The first pixel of
        // each row is stored as it is.
        if (dir.inlineValueOr(317, 1) == 2) {
            uint8_t* p = result->getData();
            for (int64_t r = 0; r < rows; ++r) {
                uint8_t* row = p + r * size.first * 3;
                for (int x = 3; x < size.first * 3; ++x) row[x] = uint8_t(row[x] + row[x - 3]);
            }
        }
        handOut(result.get(), out);
        return true;
    }
    if (c == 1) {
        *byteTotal += n;
        // The bytes are handed on unchanged and the tile's size is left at 0 by 0, so a caller has
        // to go by the data length, as loadWholeImage does.
        if (n == 0 || !result->allocate(int32_t(n), IntPair(0, 0))) return false;
        result->setCompression(1);
        if (!readAt(offset, result->getData(), n)) return false;
        handOut(result.get(), out);
        return true;
    }
    return false;
}

// Tiles are numbered row by row: in a grid 5 tiles wide, x = 2 and y = 3 give index 17. The stored
// bytes are returned as they are, ready for decodeJpegTile.
bool SVSTileLoader::readExtraTile(int x, int y, vq_svs_ifdDir_read& dir, vq_raw_tile** out) {
    const int32_t n = x + y * dir.getTileGrid().first;
    if (slideCompression(dir) != 7 || dir.inlineValueOr(259, 0) != 7) return false;
    // Only files whose tiles are complete JPEG streams are read this way.
    if (hasAnyJpegTables()) return false;
    uint32_t count = 0;
    uint64_t offset = 0;
    if (!getTileLocation(dir, n, &count, &offset)) return false;
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put()) || !tile->allocate(int32_t(count), dir.getTileSize())) return false;
    tile->setCompression(7);
    if (!readAt(offset, tile->getData(), count)) return false;
    handOut(tile.get(), out);
    return true;
}

// Decodes into a canvas of whole tiles and crops at the end, so edge tiles need no special case: a
// 500 by 700 image in tiles of 256 is built at 512 by 768. The caller must hold fileLock, which is
// not taken here.
bool SVSTileLoader::assembleTiledExtraImage(vq_svs_ifdDir_read& dir, imageContainer* dst) {
    const IntPair grid = dir.getTileGrid(), tile = dir.getTileSize(), size = dir.getImageSize();
    // Once both sides are at most INT32_MAX / 4, the area times 3 stays below 2^60 and cannot wrap
    // in int64_t, and the int products passed to create cannot overflow.
    if (int64_t(grid.first) * tile.first > INT32_MAX / 4 || int64_t(grid.second) * tile.second > INT32_MAX / 4 ||
        !tileFitsItsBytes(int64_t(grid.first) * tile.first * grid.second * tile.second * 3, fileSize))
        return false;
    if (!dst->create(4, grid.first * tile.first, grid.second * tile.second, false)) return false;
    uint8_t* data = nullptr;
    int32_t step = 0;
    dst->lockPixels(&data, &step);
    // Failures inside the loops go through this flag instead of a return, so that unlockPixels is
    // reached on every path.
    bool ok = true;
    for (int r = 0; ok && r < grid.second; ++r) {
        for (int c = 0; ok && c < grid.first; ++c) {
            vq_ptr<vq_raw_tile> raw;
            vq_ptr<imageContainer> decoded;
            ok = readExtraTile(c, r, dir, raw.put()) && decodeJpegTile(raw.get(), decoded) &&
                 decoded->convertTo(4);
            if (!ok) break;
            // A tile never writes beyond its own cell.
            const int rows = std::min(decoded->getHeight(), tile.second);
            const int cols = std::min(decoded->getWidth(), tile.first);
            // The target is the cell's top left corner: r tile heights down, in units of step, and
            // c tile widths across at 3 bytes a pixel. With tiles of 256, the second column starts
            // 768 bytes in.
            ok = decoded->copyDataTo(data + int64_t(r) * tile.second * step + int64_t(c) * tile.first * 3, 0, rows,
                                     cols, step);
        }
    }
    dst->unlockPixels();
    return ok && dst->crop(size.first, size.second);
}

// False also means "not a tiled SCN image", which decodeExtraImage takes as the signal to go
// through loadWholeImage. By then dst may already have been changed by an attempt that failed
// halfway.
bool SVSTileLoader::decodeTiledExtraImage(vq_svs_ifdDir_read& dir, imageContainer* dst) {
    if (dst == nullptr || !dir.hasEntries()) return false;
    vq::platform::ScopedLock lock(fileLock);
    if (!dir.isTiled() || !isScn || slideCompression(dir) != 7) return false;
    return assembleTiledExtraImage(dir, dst);
}

// Tiled SCN images are decoded straight into dst, which avoids encoding them to JPEG and decoding
// them again. Other images come from loadWholeImage, and the compression noted on that tile
// decides between decoding a JPEG and copying RGB rows.
bool SVSTileLoader::decodeExtraImage(vq_svs_ifdDir_read& dir, imageContainer* dst, int format) {
    if (dst == nullptr) return false;
    if (decodeTiledExtraImage(dir, dst)) {
        dst->convertTo(format);
        return true;
    }
    vq_ptr<vq_raw_tile> whole;
    if (!loadWholeImage(dir, whole.put()) || !whole) return false;
    vq_ptr<imageContainer> image;
    if (whole->getCompression() == 7) {
        if (!decodeJpegTile(whole.get(), image) || !image->convertTo(format)) return false;
    } else if (whole->getCompression() == 1) {
        const IntPair size = whole->getSize();
        if (!createImageContainer(image.put()) || !image->create(4, size.first, size.second, false)) return false;
        uint8_t* data = nullptr;
        int32_t step = 0;
        image->lockPixels(&data, &step);
        const int64_t rowBytes = int64_t(size.first) * 3;
        // Rows are copied one at a time because the container's step need not equal width * 3. The
        // loop stops at the last row that the tile holds in full.
        for (int r = 0; r < size.second && rowBytes * (r + 1) <= whole->getDataLength(); ++r)
            std::memcpy(data + int64_t(r) * step, whole->getData() + rowBytes * r, size_t(rowBytes));
        image->unlockPixels();
        if (!image->convertTo(format)) return false;
    } else {
        return false;
    }
    return dst->cloneFrom(image.get(), false);
}

// Joins the strips without decoding to pixels: the first loop reads each strip's DCT coefficients
// and adds up the heights, then the blocks are stacked in arrays for the merged frame, and those
// are written as one JPEG. The picture is not quantised a second time. Quantisation tables,
// sampling factors and Huffman tables are taken from the first strip.
bool SVSRawTileLoader::mergeJpegStrips(vq_svs_ifdDir_read& dir, int strips, vq_raw_tile** out) {
    // The readers have to live until the JPEG is written: each one's coefficients sit in its own
    // libjpeg memory, and the merged arrays belong to the first one's.
    std::vector<std::unique_ptr<JpegCoefficientReader>> readers;
    int64_t byteTotal = 0;
    int width = 0, height = 0, components = 0;
    int widthInBlocks0[kMaxComponents] = {}, heightInBlocks[kMaxComponents] = {};
    int hs[kMaxComponents] = {}, vs[kMaxComponents] = {};
    for (int s = 0; s < strips; ++s) {
        auto reader = std::make_unique<JpegCoefficientReader>();
        vq_ptr<vq_raw_tile> strip;
        if (!readJpegStrip(dir, s, strip.put(), &byteTotal)) return false;
        reader->setTile(strip.get());
        if (!reader->read()) return false;
        const jpeg_decompress_struct& info = reader->decompressor.info;
        if (s == 0) {
            width = int(info.image_width);
            components = info.num_components;
            if (components < 1 || components > kMaxComponents) return false;
            for (int k = 0; k < components; ++k) {
                widthInBlocks0[k] = int(info.comp_info[k].width_in_blocks);
                hs[k] = info.comp_info[k].h_samp_factor;
                vs[k] = info.comp_info[k].v_samp_factor;
            }
        } else {
            // Every strip must be laid out like the first.
            if (int(info.image_width) != width || info.num_components != components) return false;
            for (int k = 0; k < components; ++k)
                if (info.comp_info[k].h_samp_factor != hs[k] || info.comp_info[k].v_samp_factor != vs[k])
                    return false;
        }
        height += int(info.image_height);
        // Heights are summed per component because subsampled ones have fewer block rows: three
        // 4:2:0 strips of 16 rows give 6 for luma and 3 for each chroma component.
        for (int k = 0; k < components; ++k) heightInBlocks[k] += int(info.comp_info[k].height_in_blocks);
        readers.push_back(std::move(reader));
    }
    JpegDecompressor& first = readers[0]->decompressor;
    j_common_ptr owner = first.common();
    jvirt_barray_ptr arrays[kMaxComponents] = {};
    int arrayRows[kMaxComponents] = {};
    const int maxH = first.info.max_h_samp_factor, maxV = first.info.max_v_samp_factor;
    bool ok = first.guarded([&] {
        for (int k = 0; k < components; ++k) {
            // Whole MCUs of the merged frame are always covered.
            const int needAcross = (width + 8 * maxH - 1) / (8 * maxH) * hs[k];
            const int needDown = (height + 8 * maxV - 1) / (8 * maxV) * vs[k];
            const int across = std::max(needAcross, roundUpToMultiple(widthInBlocks0[k], hs[k]));
            arrayRows[k] = std::max(needDown, roundUpToMultiple(heightInBlocks[k], vs[k]));
            // TRUE asks for zeroed blocks, so padding that no strip fills stays empty. The last
            // argument limits one access to vs[k] block rows, which is why the copy below moves in
            // steps of that size. The arrays have no memory until the realize call after the loop.
            arrays[k] = (*owner->mem->request_virt_barray)(owner, JPOOL_IMAGE, TRUE, JDIMENSION(across),
                                                           JDIMENSION(arrayRows[k]), JDIMENSION(vs[k]));
        }
        (*owner->mem->realize_virt_arrays)(owner);
    });
    if (!ok) return false;
    int rowOffset[kMaxComponents] = {};
    for (int s = 0; ok && s < strips; ++s) {
        JpegDecompressor& src = readers[s]->decompressor;
        bool inner = true;
        // Two libjpeg objects are at work here, and each reports errors through its own error
        // handler, so each needs its own guard. `inner` carries the result of the nested guard
        // out.
        ok = first.guarded([&] {
            inner = src.guarded([&] {
                for (int k = 0; k < components; ++k) {
                    const jpeg_component_info& ci = src.info.comp_info[k];
                    const int v = vs[k], rows = int(ci.height_in_blocks), cols = int(ci.width_in_blocks);
                    const int srcRows = roundUpToMultiple(rows, v);
                    for (int row = 0; row < rows; row += v) {
                        // With 3 block rows and v = 2 the second step still asks for 2 rows, the
                        // last being padding of the source array. The other bound keeps the access
                        // inside the merged array.
                        const int n = std::min(v, std::min(srcRows - row, arrayRows[k] - (rowOffset[k] + row)));
                        if (n <= 0) break;
                        JBLOCKARRAY from = (*src.info.mem->access_virt_barray)(
                            src.common(), readers[s]->coefficients[k], JDIMENSION(row), JDIMENSION(n), FALSE);
                        JBLOCKARRAY to = (*owner->mem->access_virt_barray)(
                            owner, arrays[k], JDIMENSION(rowOffset[k] + row), JDIMENSION(n), TRUE);
                        for (int i = 0; i < n; ++i)
                            std::memcpy(to[i][0], from[i][0], sizeof(JBLOCK) * size_t(std::min(cols, widthInBlocks0[k])));
                    }
                    // Advances by the real rows, not the rounded ones, so the next strip
                    // overwrites a padding row copied above.
                    rowOffset[k] += rows;
                }
            });
        }) && inner;
    }
    if (!ok) return false;
    // The stream's first growth reserves the strips' stored total, so it
    // grows once; its data is only what the compressor writes (a seek to the
    // total would extend it, leaving zero bytes after the EOI when the strips
    // stored more, such as tables in every strip).
    vq_ptr<vq_stream> memory;
    // The clamp keeps the total within int32_t for the cast.
    if (createMemoryWriteStream(int32_t(std::clamp<int64_t>(byteTotal, 4096, INT32_MAX)), memory.put()) != 0)
        return false;
    JpegCompressor c;
    if (!createJpegCompress(c)) return false;
    vq_stream* dest = memory.get();
    bool written = true;
    // The outer guard is needed again because writing reads the merged arrays, which belong to the
    // first strip's decompressor.
    ok = first.guarded([&] {
        written = c.guarded([&] {
            jpegStreamDestination(&c.info, dest);
            // This call resets the compressor to defaults and copies the first strip's dimensions,
            // so the Huffman tables and the merged size must be set after it. Otherwise the header
            // would give the height of one strip.
            jpeg_copy_critical_parameters(&first.info, &c.info);
            copyHuffmanTables(&first.info, &c.info);
            c.info.image_width = JDIMENSION(width);
            c.info.image_height = JDIMENSION(height);
            jpeg_write_coefficients(&c.info, arrays);
            jpeg_finish_compress(&c.info);
        });
    }) && written;
    if (!ok) return false;
    // The memory stream held the bytes written so far; the tile is its content.
    return tileFromStream(memory.get(), IntPair(width, height), 7, out);
}

// Returns the image as one tile, either a complete JPEG (compression 7) or packed RGB rows
// (compression 1). Tiled SCN images are assembled and encoded again, raw and LZW strips are placed
// end to end, and JPEG strips go to mergeJpegStrips.
bool SVSTileLoader::loadWholeImage(vq_svs_ifdDir_read& dir, vq_raw_tile** out) {
    if (out == nullptr || !dir.hasEntries()) return false;
    // The methods called below take fileLock again on the same thread, up to stripLocation at the
    // bottom, so the lock must be re-entrant.
    vq::platform::ScopedLock lock(fileLock);
    const int c = int(dir.inlineValueOr(259, 1));
    if (dir.isTiled() && isScn) {
        if (c != 7) return false;
        vq_ptr<imageContainer> image;
        if (!createImageContainer(image.put()) || !assembleTiledExtraImage(dir, image.get())) return false;
        vq_ptr<vq_stream> memory;
        if (createMemoryWriteStream(4096, memory.put()) != 0) return false;
        vq_JPEGSaver saver(memory.get());
        saver.setColourSpace(3);
        if (!saver.save(image.get(), 75, 4)) return false;
        return tileFromStream(memory.get(), dir.getImageSize(), 7, out);
    }
    if (!dir.findItem(273).isValid()) return false;
    dir.loadItem(273, &tiffStream);
    const int strips = dir.findItem(273).getCount();
    if (strips <= 0) return false;
    if (c == 1 || c == 5) {
        // Strips become 8-bit RGB rows: other sample layouts are refused.
        dir.loadItem(258, &tiffStream);
        uint32_t bits = 0;
        if (dir.inlineValueOr(277, 1) != 3 || !dir.findItem(258).getValue32(&bits, 0) || bits != 8) return false;
        const IntPair size = dir.getImageSize();
        const int64_t total = int64_t(size.first) * 3 * size.second;
        if (size.first <= 0 || size.second <= 0 || total > INT32_MAX || !tileFitsItsBytes(total, fileSize))
            return false;
        vq_ptr<vq_raw_tile> tile;
        if (!createRawTile(tile.put()) || !tile->allocate(int32_t(total), size)) return false;
        tile->setCompression(1);
        // Strips may bring fewer bytes than the image needs; the rest then stays black.
        std::memset(tile->getData(), 0, size_t(total));
        int64_t written = 0, byteTotal = 0;
        // Strips are appended in index order without gaps. A 100 by 50 image needs 15000 bytes:
        // with 16 rows a strip, three strips bring 4800 each and the fourth 600. One unreadable
        // strip fails the whole image.
        for (int i = 0; i < strips && written < total; ++i) {
            vq_ptr<vq_raw_tile> strip;
            if (!readStrip(dir, i, strip.put(), &byteTotal)) return false;
            // Strips never write past the image, however long they are.
            const int64_t n = std::min<int64_t>(strip->getDataLength(), total - written);
            std::memcpy(tile->getData() + written, strip->getData(), size_t(n));
            written += n;
        }
        handOut(tile.get(), out);
        return true;
    }
    if (c == 7) return mergeJpegStrips(dir, strips, out);
    return false;
}
