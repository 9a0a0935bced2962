// Crop, halving, cells, merge and rotation of JPEG tiles on their quantised
// DCT coefficients: whole 8 x 8 blocks are copied between coefficient arrays,
// so no pixel is decoded and no coefficient changes. Crops, halves and merges
// keep the source's Huffman tables (tiles can keep sharing one JPEGTables
// field); no output carries a restart interval.
#include <algorithm>
#include <cstring>

#include <turbojpeg.h>

#include "engine/base/raw_tile.h"
#include "engine/base/stream.h"
#include "engine/base/reader_messages.h"
#include "jpeg/jpeg_bridge.h"
#include "jpeg/jpeg_tile_decoder.h"

namespace {

// Sizes the fixed per-component arrays in this file. SourceTile::open refuses frames with more
// components, which is what lets the loops below index those arrays by component without a further
// check.
constexpr int kMaxComponents = 4;

// A source tile opened for coefficient access.
struct SourceTile {
    // Declared before the decompressor so that it is destroyed after it.
    vq_ptr<vq_stream> stream;
    JpegDecompressor d;
    // Points into the decompressor's image pool, so it is valid only until finishSource or the end
    // of the decompressor. It stays null until a tile has been read whole.
    jvirt_barray_ptr* coefficients = nullptr;

    bool open(vq_raw_tile* tile) {
        if (tile == nullptr || tile->getData() == nullptr || tile->getDataLength() <= 0) return false;
        if (openMemoryStream(tile->getData(), static_cast<uint64_t>(tile->getDataLength()), stream.put()) != 0)
            return false;
        jvirt_barray_ptr* arrays = nullptr;
        bool ok = d.guarded([&] {
            jpegStreamSource(&d.info, stream.get());
            // libjpeg has to be told which markers to keep before it reads the header; with None,
            // no extra markers are saved.
            jcopyMarkersSetup(&d.info, JpegCopyMarkers::None);
            jpeg_read_header(&d.info, TRUE);
            // Nothing is sized from a frame larger than its data can hold.
            checkJpegFrame(&d.info, static_cast<uint64_t>(tile->getDataLength()));
            arrays = jpeg_read_coefficients(&d.info);
        });
        // The coefficients are read on to the end marker.
        if (!ok || !jpegReadWhole(d)) {
            reportJpegFailure(d, -1);
            arrays = nullptr;
        }
        // Set after the whole stream has been judged, so a damaged tile leaves null here.
        // mergeTiles relies on that to tell which of its four sources are open.
        coefficients = arrays;
        return coefficients != nullptr && d.info.num_components <= kMaxComponents;
    }
    int components() const { return d.info.num_components; }
    const jpeg_component_info& comp(int c) const { return d.info.comp_info[c]; }
    // Counts the blocks that cover the component's samples, without padding to whole MCUs. At a
    // width of 24 with 2x2 luma and 1x1 chroma, that is 3 luma and 2 chroma blocks.
    int blocksAcross(int c) const { return static_cast<int>(comp(c).width_in_blocks); }
    int blocksDown(int c) const { return static_cast<int>(comp(c).height_in_blocks); }
};

// An output stream with its compressor, framed like the source.
struct OutputPiece {
    // Declared before the compressor that writes into it, so it is destroyed last.
    vq_ptr<vq_stream> stream;
    JpegCompressor c;
    // Not freed here: the arrays belong to the image pool of whichever object was passed to
    // requestArrays as owner.
    jvirt_barray_ptr arrays[kMaxComponents] = {};

    bool createStream() { return createMemoryWriteStream(4096, stream.put()) == 0; }

    // Prepares the compressor but writes nothing yet. A stream made earlier by createStream is
    // kept; cropTile and mergeTiles make it themselves so that they can report that failure
    // separately.
    bool begin(SourceTile& src, int width, int height, bool keepHuffmanTables) {
        if (stream == nullptr && !createStream()) return false;
        if (!createJpegCompress(c)) return false;
        return c.guarded([&] {
            jpegStreamDestination(&c.info, stream.get());
            // Copies the source's size, sampling and quantisation tables and resets the rest to
            // libjpeg's defaults, standard Huffman tables included. The new size and the source's
            // Huffman tables therefore have to be set after it, or they would be overwritten.
            jpeg_copy_critical_parameters(&src.d.info, &c.info);
            c.info.image_width = static_cast<JDIMENSION>(width);
            c.info.image_height = static_cast<JDIMENSION>(height);
            if (keepHuffmanTables) copyHuffmanTables(&src.d.info, &c.info);
        });
    }

    static void copyTable(JHUFF_TBL* from, JHUFF_TBL** to, j_compress_ptr dst) {
        // An empty slot in the source empties the output's slot too, so that no default table is
        // left standing among the copied ones.
        if (from == nullptr) {
            *to = nullptr;
            return;
        }
        if (*to == nullptr) *to = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(dst));
        std::memcpy((*to)->bits, from->bits, sizeof(from->bits));
        // The code counts per length and the symbols make up a table only together. Clearing
        // sent_table marks it as not yet written, so the compressor puts it into the output.
        std::memcpy((*to)->huffval, from->huffval, sizeof(from->huffval));
        (*to)->sent_table = FALSE;
    }

    static void copyHuffmanTables(j_decompress_ptr src, j_compress_ptr dst) {
        // Goes through every slot and keeps the numbering: table 1 of the source becomes table 1
        // of the output.
        for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
            copyTable(src->dc_huff_tbl_ptrs[i], &dst->dc_huff_tbl_ptrs[i], dst);
            copyTable(src->ac_huff_tbl_ptrs[i], &dst->ac_huff_tbl_ptrs[i], dst);
        }
    }

    // Requests pre-zeroed arrays in `owner`'s image pool, at least the blocks
    // given per component and never fewer than the output frame codes (whole
    // MCUs), so no block the library reads is left unwritten or lies outside.
    bool requestArrays(j_common_ptr owner, JpegErrorManager& ownerErr, const SourceTile& src,
                       const int* blocksAcross, const int* blocksDown) {
        // The owner decides how long the arrays live. They vanish when its image pool is released,
        // so the owner must not be finished before write has returned. The error manager passed
        // must be the owner's, because its memory manager reports failures there.
        const int n = src.components();
        // The largest factors are read from the source, whose header is complete. The output has
        // the same sampling, copied in begin, which must have run first because the output's size
        // is used here as well.
        const int maxH = src.d.info.max_h_samp_factor, maxV = src.d.info.max_v_samp_factor;
        const long width = static_cast<long>(c.info.image_width), height = static_cast<long>(c.info.image_height);
        return jpegGuarded(ownerErr, [&] {
            for (int ci = 0; ci < n; ++ci) {
                const int h = src.comp(ci).h_samp_factor, v = src.comp(ci).v_samp_factor;
                // Rounds up to whole MCUs, then counts this component's blocks. A width of 100
                // with a largest factor of 2 gives (100 + 15) / 16 = 7 MCUs, so 14 blocks for luma
                // with factor 2 and 7 for chroma with factor 1.
                long needAcross = (width + 8L * maxH - 1) / (8L * maxH) * h;
                long needDown = (height + 8L * maxV - 1) / (8L * maxV) * v;
                // The caller's count is rounded up to a multiple of the factor, for example 13
                // blocks at factor 2 to 14, and the larger need wins.
                long across = std::max<long>(needAcross, (blocksAcross[ci] + h - 1) / h * h);
                long down = std::max<long>(needDown, (blocksDown[ci] + v - 1) / v * v);
                // TRUE asks for zeroed blocks, so whatever is not copied later is coded as zero
                // coefficients. The last argument is the most rows one access may ask for, which
                // is why copyBlocks moves at most v rows at a time. Realizing the arrays allocates
                // them and leaves earlier ones alone, so splitHalves can request twice from one
                // source.
                arrays[ci] = (*owner->mem->request_virt_barray)(owner, JPOOL_IMAGE, TRUE,
                                                                static_cast<JDIMENSION>(across),
                                                                static_cast<JDIMENSION>(down),
                                                                static_cast<JDIMENSION>(v));
            }
            (*owner->mem->realize_virt_arrays)(owner);
        });
    }

    // Writes the coefficient arrays and finishes the stream.
    bool write(jvirt_barray_ptr* coefficients) {
        // jpeg_write_coefficients only starts the stream; the blocks are read and coded in
        // jpeg_finish_compress. The arrays and the pool that owns them must stay alive until both
        // calls are done.
        return c.guarded([&] {
            jpeg_write_coefficients(&c.info, coefficients);
            jpeg_finish_compress(&c.info);
        });
    }
};

// Copies rows x cols blocks of component c from src at (srcRow, srcCol) to dst
// at (dstRow, dstCol), v block rows at a time; the copy is clipped to both
// arrays.
void copyBlocks(j_common_ptr cinfo, jvirt_barray_ptr srcArray, int srcRows, int srcCols, int srcRow,
                int srcCol, jvirt_barray_ptr dstArray, int dstRows, int dstCols, int dstRow, int dstCol,
                int rows, int cols, int v) {
    // An offset at or beyond the end of either array makes the count zero or negative, and the
    // next test then turns the call into a no-op. With 4 source rows, a start at row 2 and 4 rows
    // wanted, 2 are copied.
    rows = std::min({rows, srcRows - srcRow, dstRows - dstRow});
    cols = std::min({cols, srcCols - srcCol, dstCols - dstCol});
    if (rows <= 0 || cols <= 0) return;
    // The last strip may be shorter: 5 rows at v = 2 are copied as 2, 2 and 1.
    for (int r = 0; r < rows; r += v) {
        int n = std::min({v, rows - r, srcRows - (srcRow + r), dstRows - (dstRow + r)});
        // The source strip is opened for reading and the destination strip for writing. The two
        // arrays may belong to different objects; errors go to cinfo, so callers run this inside
        // the guard of that same object.
        JBLOCKARRAY s = (*cinfo->mem->access_virt_barray)(cinfo, srcArray, static_cast<JDIMENSION>(srcRow + r),
                                                           static_cast<JDIMENSION>(n), FALSE);
        JBLOCKARRAY d = (*cinfo->mem->access_virt_barray)(cinfo, dstArray, static_cast<JDIMENSION>(dstRow + r),
                                                           static_cast<JDIMENSION>(n), TRUE);
        // The blocks of one row lie side by side in memory, so a single copy moves all the
        // columns.
        for (int i = 0; i < n; ++i)
            std::memcpy(d[i][dstCol], s[i][srcCol], sizeof(JBLOCK) * static_cast<size_t>(cols));
    }
}

// Rows and columns of blocks an array holds (as requested).
struct ArrayShape {
    int rows = 0;
    int cols = 0;
};

// libjpeg pads a component's coefficient array to whole MCUs, and this repeats that rounding: 3
// blocks across at factor 2 are held in an array of 4.
ArrayShape sourceShape(const SourceTile& s, int c) {
    const jpeg_component_info& ci = s.comp(c);
    return {static_cast<int>((ci.height_in_blocks + ci.v_samp_factor - 1) / ci.v_samp_factor * ci.v_samp_factor),
            static_cast<int>((ci.width_in_blocks + ci.h_samp_factor - 1) / ci.h_samp_factor * ci.h_samp_factor)};
}

// Repeats the arithmetic of requestArrays and must be changed together with it: copyBlocks clips
// to this shape, so a shape larger than the real array would let it write outside. It must be
// given the same counts as the request.
ArrayShape outputShape(const OutputPiece& o, const SourceTile& s, int c, const int* across, const int* down) {
    const int maxH = s.d.info.max_h_samp_factor, maxV = s.d.info.max_v_samp_factor;
    const int h = s.comp(c).h_samp_factor, v = s.comp(c).v_samp_factor;
    const long width = o.c.info.image_width, height = o.c.info.image_height;
    long needAcross = (width + 8L * maxH - 1) / (8L * maxH) * h;
    long needDown = (height + 8L * maxV - 1) / (8L * maxV) * v;
    return {static_cast<int>(std::max<long>(needDown, (down[c] + v - 1) / v * v)),
            static_cast<int>(std::max<long>(needAcross, (across[c] + h - 1) / h * h))};
}

// A raw JPEG tile of the given pixel size from everything the stream holds.
bool rawTileFromStream(vq_stream* stream, const IntPair& size, vq_raw_tile** out) {
    vq_ptr<vq_raw_tile> tile;
    if (!createRawTile(tile.put())) return false;
    // The length is found by seeking to the end. An empty stream is refused, as is one too long
    // for the tile's signed 32-bit length.
    stream->seek(0, vq_seekEnd);
    int64_t length = stream->tell();
    if (length <= 0 || length > INT32_MAX) return false;
    if (!tile->allocate(static_cast<int32_t>(length), size)) return false;
    tile->setCompression(7);
    stream->seek(0, vq_seekStart);
    // A short read fails, and the caller's pointer is set only after the read has succeeded. The
    // extra reference is the caller's, since the local pointer gives up its own on return.
    if (stream->read(tile->getData(), static_cast<uint32_t>(length)) != static_cast<int32_t>(length)) return false;
    *out = tile.get();
    (*out)->addRef();
    return true;
}

// Releases the source's image pool, and with it the coefficients and any output arrays requested
// from that pool. It must therefore come after the last write that uses them.
bool finishSource(SourceTile& src) {
    return src.d.guarded([&] { jpeg_finish_decompress(&src.d.info); });
}

} // namespace

void copyHuffmanTables(j_decompress_ptr src, j_compress_ptr dst) { OutputPiece::copyHuffmanTables(src, dst); }

// Copies no blocks: the source's own coefficient arrays are written under a smaller frame size,
// and the compressor takes the leading blocks it needs. Cropping 256 x 256 to 100 x 60 with 2x2
// luma codes 7 x 4 MCUs. The crop is anchored at the top left.
bool vq_TIFFJPEGTileDecoder::cropTile(vq_raw_tile* tile, vq_raw_tile** out, const IntPair& size) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (tile == nullptr || !tile->hasData()) return false;
    SourceTile src;
    if (!src.open(tile)) {
        // A null stream means that open stopped before reading any JPEG data. Errors from the JPEG
        // library were already passed on inside open, so they get no second message here.
        if (src.stream == nullptr) reportReaderMessage("Unable to open JPEG memory stream\n");
        return false;
    }
    // The crop keeps the source's blocks: it cannot grow the frame.
    if (size.first <= 0 || size.second <= 0 || size.first > static_cast<int>(src.d.info.image_width) ||
        size.second > static_cast<int>(src.d.info.image_height))
        return false;
    OutputPiece piece;
    if (!piece.createStream()) {
        reportReaderMessage("Unable to create JPEG output memory stream\n");
        return false;
    }
    if (!piece.begin(src, size.first, size.second, true)) return false;
    if (!piece.write(src.coefficients)) return false;
    if (!finishSource(src)) return false;
    return rawTileFromStream(piece.stream.get(), size, out);
}

bool vq_TIFFJPEGTileDecoder::splitHalves(vq_raw_tile* tile, bool leftRight, vq_raw_tile** first,
                                         vq_raw_tile** second) {
    if (first == nullptr || second == nullptr) return false;
    *first = *second = nullptr;
    SourceTile src;
    if (!src.open(tile)) return false;
    const int n = src.components();
    // Any component with an odd block count rules the cut out, because the line would run through
    // a block. All components are checked before any output is begun.
    for (int c = 0; c < n; ++c) {
        int blocks = leftRight ? src.blocksAcross(c) : src.blocksDown(c);
        if (blocks % 2 != 0) return false;
    }
    const int width = static_cast<int>(src.d.info.image_width);
    const int height = static_cast<int>(src.d.info.image_height);
    const IntPair pieceSize = leftRight ? IntPair(width / 2, height) : IntPair(width, height / 2);
    int across[kMaxComponents], down[kMaxComponents];
    for (int c = 0; c < n; ++c) {
        // Only the direction of the cut is halved. A 256 x 256 tile with 2x2 luma cut left and
        // right gives 16 x 32 luma and 8 x 16 chroma blocks per half.
        across[c] = leftRight ? src.blocksAcross(c) / 2 : src.blocksAcross(c);
        down[c] = leftRight ? src.blocksDown(c) : src.blocksDown(c) / 2;
    }
    OutputPiece pieces[2];
    for (int half = 0; half < 2; ++half) {
        OutputPiece& p = pieces[half];
        if (!p.begin(src, pieceSize.first, pieceSize.second, true)) return false;
        // Both halves take their arrays from the source's pool, so finishSource waits until both
        // have been written.
        if (!p.requestArrays(src.d.common(), src.d.err, src, across, down)) return false;
        bool ok = src.d.guarded([&] {
            for (int c = 0; c < n; ++c) {
                ArrayShape s = sourceShape(src, c);
                ArrayShape o = outputShape(p, src, c, across, down);
                // The second half starts where the first one ends, measured in each component's
                // own blocks: in a 256-wide tile with 2x2 luma, at column 16 for luma and 8 for
                // chroma.
                int rowOffset = leftRight ? 0 : half * down[c];
                int colOffset = leftRight ? half * across[c] : 0;
                copyBlocks(src.d.common(), src.coefficients[c], s.rows, s.cols, rowOffset, colOffset, p.arrays[c],
                           o.rows, o.cols, 0, 0, down[c], across[c], src.comp(c).v_samp_factor);
            }
        });
        if (!ok || !p.write(p.arrays)) return false;
    }
    if (!finishSource(src)) return false;
    if (!rawTileFromStream(pieces[0].stream.get(), pieceSize, first)) return false;
    return rawTileFromStream(pieces[1].stream.get(), pieceSize, second);
}

bool vq_TIFFJPEGTileDecoder::splitLeftRight(vq_raw_tile* tile, vq_raw_tile** left, vq_raw_tile** right) {
    return splitHalves(tile, true, left, right);
}

bool vq_TIFFJPEGTileDecoder::splitTopBottom(vq_raw_tile* tile, vq_raw_tile** top, vq_raw_tile** bottom) {
    return splitHalves(tile, false, top, bottom);
}

bool vq_TIFFJPEGTileDecoder::splitIntoTiles(int x, int y, vq_rawTileMap& cells, vq_raw_tile* tile) {
    SourceTile src;
    if (!src.open(tile)) return false;
    // The division drops a remainder, so a width of 250 counts 15 cells; the divisibility test
    // below then refuses it, as 32 luma blocks do not split into 15.
    const int cellsAcross = static_cast<int>(src.d.info.image_width) / 16;
    const int cellsDown = static_cast<int>(src.d.info.image_height) / 16;
    // A tile smaller than 16 on a side has no whole cell, and a count of 0 would be a division by
    // zero below.
    if (cellsAcross == 0 || cellsDown == 0) return false;
    const int n = src.components();
    int across[kMaxComponents], down[kMaxComponents];
    for (int c = 0; c < n; ++c) {
        if (src.blocksAcross(c) % cellsAcross != 0 || src.blocksDown(c) % cellsDown != 0) return false;
        // The blocks of one cell: for 256 x 256 with 2x2 luma there are 16 cells a side, each with
        // 2 x 2 luma blocks and 1 x 1 for each chroma component.
        across[c] = src.blocksAcross(c) / cellsAcross;
        down[c] = src.blocksDown(c) / cellsDown;
    }
    for (int row = 0; row < cellsDown; ++row) {
        for (int col = 0; col < cellsAcross; ++col) {
            OutputPiece cell;
            if (!cell.begin(src, 16, 16, false)) return false;
            // Each cell's arrays live in its own compressor and go with it at the end of the loop
            // body. Taken from the source, the arrays of every cell would pile up until the source
            // was finished.
            if (!cell.requestArrays(cell.c.common(), cell.c.err, src, across, down)) return false;
            bool ok = src.d.guarded([&] {
                for (int c = 0; c < n; ++c) {
                    ArrayShape s = sourceShape(src, c);
                    ArrayShape o = outputShape(cell, src, c, across, down);
                    copyBlocks(src.d.common(), src.coefficients[c], s.rows, s.cols, row * down[c], col * across[c],
                               cell.arrays[c], o.rows, o.cols, 0, 0, down[c], across[c], src.comp(c).v_samp_factor);
                }
            });
            if (!ok || !cell.write(cell.arrays)) return false;
            vq_ptr<vq_raw_tile> piece;
            if (!rawTileFromStream(cell.stream.get(), IntPair(16, 16), piece.put())) return false;
            // Cells are numbered over the whole level, assuming that every tile has this tile's
            // cell counts. With 16 cells a side, row 5, column 3 of tile (2, 1) becomes cell (35,
            // 21).
            cells.emplace(IntPair(x * cellsAcross + col, y * cellsDown + row), piece);
        }
    }
    return true;
}

bool vq_TIFFJPEGTileDecoder::mergeTiles(vq_raw_tile* topLeft, vq_raw_tile* topRight, vq_raw_tile* bottomLeft,
                                        vq_raw_tile* bottomRight, vq_raw_tile** out, int32_t* failedMember) {
    int32_t unused = -1;
    int32_t& failed = failedMember != nullptr ? *failedMember : unused;
    // Stays -1 unless the fault lies with one member, whose index (0 top left, 1 top right, 2
    // bottom left, 3 bottom right) is then stored.
    failed = -1;
    if (out == nullptr) return false;
    *out = nullptr;
    if (topLeft == nullptr) return false;
    if (topRight == nullptr && bottomLeft == nullptr && bottomRight == nullptr) {
        reportReaderMessage("Trying to merge single tile\n");
        return false;
    }
    // The width counts the right column only through the top-right tile.
    if (bottomRight != nullptr && topRight == nullptr) return false;
    OutputPiece merged;
    if (!merged.createStream()) {
        reportReaderMessage("Unable to create JPEG output memory stream\n");
        return false;
    }
    vq_raw_tile* members[4] = {topLeft, topRight, bottomLeft, bottomRight};
    // All four stay open together, because their coefficients are copied only after every member
    // has been read and compared.
    SourceTile sources[4];
    for (int i = 0; i < 4; ++i) {
        if (members[i] == nullptr) continue;
        // Damage found in a member is told of that member where the caller
        // named the group's members.
        const ReaderMemberScope member(i);
        if (!sources[i].open(members[i])) {
            if (sources[i].stream == nullptr) reportReaderMessage("Unable to open JPEG memory stream\n");
            failed = i;
            return false;
        }
    }
    SourceTile& tl = sources[0];
    const int n = tl.components();
    // Every member must be coded like the top-left tile.
    for (int i = 1; i < 4; ++i) {
        if (members[i] == nullptr) continue;
        // Set before the comparisons so that any of the early returns already names this member;
        // it is reset once all have passed.
        failed = i;
        if (sources[i].components() != n) return false;
        for (int c = 0; c < n; ++c)
            if (sources[i].comp(c).h_samp_factor != tl.comp(c).h_samp_factor ||
                sources[i].comp(c).v_samp_factor != tl.comp(c).v_samp_factor)
                return false;
    }
    failed = -1;
    int across[kMaxComponents], down[kMaxComponents];
    int width = static_cast<int>(tl.d.info.image_width), height = static_cast<int>(tl.d.info.image_height);
    for (int c = 0; c < n; ++c) {
        across[c] = tl.blocksAcross(c);
        down[c] = tl.blocksDown(c);
    }
    if (topRight != nullptr) {
        // The merged width is the sum of the top row alone. Two 256-wide tiles with 2x2 luma give
        // 64 luma and 32 chroma blocks for a width of 512.
        for (int c = 0; c < n; ++c) across[c] += sources[1].blocksAcross(c);
        width += static_cast<int>(sources[1].d.info.image_width);
    }
    // The height of the lower row comes from the bottom-left tile, or from the bottom-right one
    // when the left is absent.
    SourceTile* bottom = bottomLeft ? &sources[2] : bottomRight ? &sources[3] : nullptr;
    if (bottom != nullptr) {
        for (int c = 0; c < n; ++c) down[c] += bottom->blocksDown(c);
        height += static_cast<int>(bottom->d.info.image_height);
    }
    // The quantisation and Huffman tables come from the top-left tile, while the coefficients of
    // each member are copied unchanged.
    if (!merged.begin(tl, width, height, true)) return false;
    if (!merged.requestArrays(tl.d.common(), tl.d.err, tl, across, down)) return false;
    bool ok = tl.d.guarded([&] {
        for (int i = 0; i < 4; ++i) {
            // An absent member is skipped, so its quarter keeps the zero coefficients that the
            // arrays started with.
            if (members[i] == nullptr) continue;
            SourceTile& s = sources[i];
            for (int c = 0; c < n; ++c) {
                ArrayShape shape = sourceShape(s, c);
                ArrayShape o = outputShape(merged, tl, c, across, down);
                // Members on the right and at the bottom are placed by the block counts of the
                // top-left tile, whatever their own size is.
                int colOffset = (i == 1 || i == 3) ? tl.blocksAcross(c) : 0;
                int rowOffset = (i == 2 || i == 3) ? tl.blocksDown(c) : 0;
                copyBlocks(tl.d.common(), s.coefficients[c], shape.rows, shape.cols, 0, 0, merged.arrays[c], o.rows,
                           o.cols, rowOffset, colOffset, s.blocksDown(c), s.blocksAcross(c), s.comp(c).v_samp_factor);
            }
        }
    });
    if (!ok || !merged.write(merged.arrays)) return false;
    // Comes after the write because the merged arrays live in the top-left source's pool. Sources
    // that were not opened have null coefficients and are passed over.
    for (auto& s : sources)
        if (s.coefficients != nullptr && !finishSource(s)) return false;
    return rawTileFromStream(merged.stream.get(), IntPair(width, height), out);
}

bool jpegWhiteTileLike(vq_raw_tile* like, vq_raw_tile** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    SourceTile src;
    // Just the header's parameters are used, but the tile has to be readable to its end, so a
    // damaged one cannot serve as the model.
    if (!src.open(like)) return false;
    // Which components carry the brightness: the luma of a YCbCr or grey
    // frame, every component of an RGB one; colour-difference components
    // stay 0, which is no colour.
    const J_COLOR_SPACE space = src.d.info.jpeg_color_space;
    if (space != JCS_YCbCr && space != JCS_GRAYSCALE && space != JCS_RGB) return false;
    const int n = src.components();
    const int width = static_cast<int>(src.d.info.image_width), height = static_cast<int>(src.d.info.image_height);
    int across[kMaxComponents], down[kMaxComponents];
    for (int c = 0; c < n; ++c) {
        across[c] = src.blocksAcross(c);
        down[c] = src.blocksDown(c);
    }
    OutputPiece piece;
    // The output keeps the frame's quantisation tables and sampling but codes
    // with the standard Huffman tables, which hold every code it needs.
    if (!piece.begin(src, width, height, false)) return false;
    if (!piece.requestArrays(piece.c.common(), piece.c.err, src, across, down)) return false;
    const bool filled = piece.c.guarded([&] {
        for (int c = 0; c < (space == JCS_RGB ? n : 1); ++c) {
            const jpeg_component_info& info = piece.c.info.comp_info[c];
            const JQUANT_TBL* table = piece.c.info.quant_tbl_ptrs[info.quant_tbl_no];
            // Entry 0 of the table is the DC step. A missing table or a step of 0 counts as 1,
            // which keeps the division below from dividing by zero.
            const int q = table != nullptr && table->quantval[0] > 0 ? table->quantval[0] : 1;
            // A flat block decodes to DC * q / 8 + 128: rounded up, the
            // quantised DC never falls short of 255, which the decoder clamps to.
            const JCOEF dc = static_cast<JCOEF>((8 * 127 + q - 1) / q);
            const ArrayShape o = outputShape(piece, src, c, across, down);
            // Covers the whole array, so blocks that pad the frame to whole MCUs are white as
            // well. Only the DC is set; the other 63 coefficients stay zero from the request,
            // which makes each block flat.
            for (int row = 0; row < o.rows; ++row) {
                JBLOCKARRAY blocks = (*piece.c.common()->mem->access_virt_barray)(
                    piece.c.common(), piece.arrays[c], static_cast<JDIMENSION>(row), 1, TRUE);
                for (int col = 0; col < o.cols; ++col) blocks[0][col][0] = dc;
            }
        }
    });
    if (!filled || !piece.write(piece.arrays)) return false;
    if (!finishSource(src)) return false;
    return rawTileFromStream(piece.stream.get(), IntPair(width, height), out);
}

// Goes through TurboJPEG's lossless transform, not the coefficient classes above, and so keeps no
// promise about the source's Huffman tables.
bool vq_TIFFJPEGTileDecoder::rotateTile(vq_raw_tile* tile, int rotation, vq_raw_tile** out) {
    if (tile == nullptr || out == nullptr) return false;
    *out = nullptr;
    if (tile->getData() == nullptr || tile->getDataLength() <= 0) return false;
    static const int kOps[3] = {TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
    // Rotation is an index into the table above: 0, 1 and 2 mean 90, 180 and 270 degrees
    // clockwise. The test keeps the lookup inside it.
    if (rotation < 0 || rotation > 2) return false;
    if (!jpegFrameFits(tile->getData(), tile->getDataLength(), IntPair(0, 0))) return false;
    tjhandle handle = tjInitTransform();
    if (handle == nullptr) return false;
    tjtransform transform;
    // Zeroing leaves the transform without a crop region, options or a coefficient filter; only
    // the operation is set.
    std::memset(&transform, 0, sizeof(transform));
    transform.op = kOps[rotation];
    // A null buffer with length 0 has TurboJPEG allocate the output, which then must be released
    // with tjFree.
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // TJFLAG_STOPONWARNING makes damaged data fail, where a mere warning would let the transform
    // go on.
    bool ok = tjTransform(handle, tile->getData(), static_cast<unsigned long>(tile->getDataLength()), 1,
                          &buffer, &length, &transform, TJFLAG_STOPONWARNING) == 0;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // The size is read back from the result because a quarter turn swaps the sides: 256 x 128
    // becomes 128 x 256.
    ok = ok && tjDecompressHeader3(handle, buffer, length, &width, &height, &subsampling, &colourspace) == 0;
    tjDestroy(handle);
    vq_ptr<vq_raw_tile> rotated;
    // The length is tested before it is narrowed to 32 bits, and each step runs only if those
    // before it succeeded.
    ok = ok && length <= static_cast<unsigned long>(INT32_MAX) && createRawTile(rotated.put()) &&
         rotated->allocate(static_cast<int32_t>(length), IntPair(width, height));
    if (ok) {
        std::memcpy(rotated->getData(), buffer, length);
        rotated->setCompression(7);
        *out = rotated.get();
        (*out)->addRef();
    }
    // Reached on success and on failure alike, since the tile holds its own copy of the bytes by
    // now.
    tjFree(buffer);
    return ok;
}
