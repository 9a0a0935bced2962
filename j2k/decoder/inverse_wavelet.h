// Inverse wavelet transform of one tile-component: the sub-band planes of
// every decomposition level are synthesised level by level, coarsest first,
// into the caller's plane.
//
// bands: the tile-component's SubbandPlanes (rect, levels, per level index 0
// finest the HL, LH and HH planes, and the coarsest LL plane). The sample type
// of the planes is the transform's: int32 (inverseDwt53), float stored in the
// same 4-byte planes (inverseDwt97), or int16 at the start of each row of the
// planes, row steps unchanged (the 16-bit forms). Bands are only read.
// out: the plane receiving rect.width x rect.height samples of that type,
// addressed at its first sample with its row step in bytes; it also serves as
// the work plane of intermediate levels.
// rect: the level-0 rectangle (the tile-component, or the reduced rectangle
// when the caller decodes fewer levels); its origin's parity on each axis
// says whether rows and columns start with a low-pass or a high-pass sample.
//
// The 5/3 forms are exact; the 9/7 float form equals the standard synthesis
// up to single-precision rounding; the 16-bit 9/7 form works in Q16 fixed
// point on whatever fraction bits the caller's samples carry. Throws
// MemoryException 0 when the temporary plane cannot be allocated (std::bad_alloc
// for row buffers).
#pragma once

#include <cstddef>
#include <memory>

#include "j2k/codec_types.h"
#include "j2k/decoder/tile.h"

void inverseDwt97(const SubbandPlanes& bands, const PlaneRef& out, const J2KRect& rect);

// Rows of a band pulled top-down, each into dst (the band's width in samples
// of the transform's type).
class DJP2RowSource {
public:
    virtual ~DJP2RowSource() = default;
    virtual void getRow(void* dst) = 0;
};

// The same transforms delivered row by row: each call of NextRow makes the
// next row of the level-0 rectangle (rect.width samples: float for 9/7, int32
// for 5/3), valid until the next call. The band rows are pulled from the
// sources as the levels' pipelines need them: ll the coarsest LL band, and
// per level index i (0 finest) bands[3i], bands[3i + 1], bands[3i + 2] the HL,
// LH and HH bands. Only a few rows per level are held, so a component is
// never held whole. A level's rectangle (rect scaled down by 2^i, i below
// levels) may have no column (its rows are empty) or no row (the next finer
// level, one row high, never asks it for one), as the coarse levels of a
// narrow or short tile away from the grid's origin have; rect itself must be
// non-empty. The rows equal those of the whole-plane forms.
class DJP2WaveletRows {
public:
    virtual ~DJP2WaveletRows() = default;
    virtual const void* NextRow() = 0;
    // Bytes of the rows the levels keep; fixed at construction.
    virtual size_t HeldBytes() const = 0;
};
std::unique_ptr<DJP2WaveletRows> streamDwt97(const J2KRect& rect, uint32_t levels, DJP2RowSource* ll,
                                             DJP2RowSource* const* bands);
std::unique_ptr<DJP2WaveletRows> streamDwt53(const J2KRect& rect, uint32_t levels, DJP2RowSource* ll,
                                             DJP2RowSource* const* bands);
void inverseDwt53(const SubbandPlanes& bands, const PlaneRef& out, const J2KRect& rect);
void inverseDwt97Int16(const SubbandPlanes& bands, const PlaneRef& out, const J2KRect& rect);
void inverseDwt53Int16(const SubbandPlanes& bands, const PlaneRef& out, const J2KRect& rect);
