/*
 * Makes the inputs for the slide reader tests and decodes the pictures they are compared with.
 * cjpeg output is cut by splitJpeg into shared tables and abbreviated streams, and the level and
 * strip builders collect such pieces in a DirSpec without writing anything. addDir then puts the
 * pieces and their entries into a TiffBuilder, whose bytes a test holds in a MemorySource. Between
 * those two steps a test may still replace pieces, tables or extra entries of the DirSpec.
 */
#include "tests/readers/tiff/slide_fixture.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/jpeg/jpeg_fixtures.h"

namespace slidetest {

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }

MemorySource::MemorySource(Bytes bytes) : data(std::move(bytes)) {
    // Opened over the member, since the parameter has been moved from. stream is declared after
    // data and is therefore destroyed before it.
    openMemoryStream(data.data(), data.size(), stream.put());
}

std::unique_ptr<MemorySource> source(const Bytes& bytes) { return std::make_unique<MemorySource>(bytes); }

// Walks the segments after SOI. Each is FF, a marker byte and a big-endian length that counts
// itself but not the marker, so every segment before the scan must carry a length.
SplitJpeg splitJpeg(const std::string& jpeg) {
    SplitJpeg out;
    out.full = toBytes(jpeg);
    const Bytes& j = out.full;
    out.tables = {0xFF, 0xD8};
    out.abbreviated = {0xFF, 0xD8};
    size_t p = 2;
    while (p + 4 <= j.size()) {
        const uint8_t marker = j[p + 1];
        const size_t length = size_t(j[p + 2]) << 8 | j[p + 3];
        // DB is DQT and C4 is DHT. The frame header stays in the abbreviated part, so each piece
        // keeps its own size and sampling.
        Bytes& to = (marker == 0xDB || marker == 0xC4) ? out.tables : out.abbreviated;
        if (marker == 0xDA) {
            // SOS: the entropy-coded data behind it has no length, so the rest, EOI included, is
            // taken whole.
            out.abbreviated.insert(out.abbreviated.end(), j.begin() + long(p), j.end());
            break;
        }
        // Bytes FF DB 00 43 give length 67, so 69 bytes are copied.
        to.insert(to.end(), j.begin() + long(p), j.begin() + long(p + 2 + length));
        p += 2 + length;
    }
    out.tables.push_back(0xFF);
    out.tables.push_back(0xD9);
    return out;
}

std::string makeJpeg(int width, int height, int seed, const std::string& options) {
    return jpegtest::runTool("cjpeg", options, jpegtest::pnmBytes(width, height, false, seed));
}

Bytes damagedJpeg(const Bytes& jpeg, bool cut) {
    size_t scan = 2;
    while (scan + 4 <= jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA))
        scan += 2 + (size_t(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
    // No scan was found, so the stream comes back unchanged.
    if (scan + 4 > jpeg.size()) return jpeg;
    // Steps over the SOS header to the first entropy-coded byte; the 2 taken off below is the EOI
    // marker.
    scan += 2 + (size_t(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
    const size_t data = jpeg.size() - 2 - scan;
    // With a scan of 300 bytes starting at 600, the first 700 bytes remain.
    if (cut) return Bytes(jpeg.begin(), jpeg.begin() + long(scan + data / 3));
    Bytes out = jpeg;
    // FF 00 is how a scan stores a data byte FF, so the decoder reads one bits here and no marker.
    for (size_t i = scan + data / 2; i + 1 < jpeg.size() - 2; i += 2) {
        out[i] = 0xFF;
        out[i + 1] = 0x00;
    }
    return out;
}

std::string djpeg(const Bytes& jpeg) { return jpegtest::runTool("djpeg", "-ppm", toString(jpeg)); }

using namespace tifftest;

// The pieces are written first, because the entries must hold their offsets.
void addDir(TiffBuilder& b, const DirSpec& d) {
    std::vector<uint32_t> offsets, counts;
    for (const Bytes& p : d.pieces) {
        offsets.push_back(uint32_t(b.addData(p)));
        counts.push_back(uint32_t(p.size()));
        // Passed by reference: a change alters what the entries say while the piece stays where it
        // was written.
        if (d.locate) d.locate(offsets.size() - 1, offsets.back(), counts.back());
    }
    std::vector<Entry> e = {longs(256, {uint32_t(d.width)}), longs(257, {uint32_t(d.height)}),
                            shorts(258, std::vector<uint16_t>(size_t(d.samples), 8)),
                            shorts(259, {uint16_t(d.compression)}), shorts(262, {uint16_t(d.photometric)}),
                            shorts(277, {uint16_t(d.samples)})};
    // Tiles use tags 322 to 325, strips 273, 278 and 279; a directory never gets both sets.
    if (d.tileWidth) {
        e.push_back(longs(322, {uint32_t(d.tileWidth)}));
        e.push_back(longs(323, {uint32_t(d.tileHeight)}));
        e.push_back(longs(324, offsets));
        e.push_back(longs(325, counts));
    } else {
        e.push_back(longs(273, offsets));
        e.push_back(longs(278, {uint32_t(d.rowsPerStrip)}));
        e.push_back(longs(279, counts));
    }
    if (!d.tables.empty()) e.push_back(bytes(347, 7, d.tables));
    for (const Entry& x : d.extra) e.push_back(x);
    b.addIfd(e);
}

// Deterministic RGB bytes.
Bytes rgb(int w, int h, uint32_t seed) { return pattern(size_t(w) * h * 3, seed); }

std::string visible(imageContainer& c) {
    const uint8_t* px = nullptr;
    int32_t step = 0;
    c.lockPixelsConst(&px, &step);
    const size_t row = size_t(c.getWidth()) * size_t(imageContainer::bytesPerPixel(c.getFormat()));
    std::string out;
    // Rows are step bytes apart, which may be more than their pixels take, so only the pixel bytes
    // are copied.
    for (int y = 0; y < c.getHeight(); ++y) out.append(reinterpret_cast<const char*>(px) + ptrdiff_t(y) * step, row);
    c.unlockPixels();
    return out;
}

int largestDifference(const std::string& a, const std::string& b) {
    // 256 is more than two bytes can differ by, so any tolerance check fails on it.
    if (a.size() != b.size() || a.empty()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return most;
}

DirSpec j2kYccLevel(int w, int h, int tile, std::vector<Bytes> pieces) {
    DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = tile;
    d.compression = 33003;
    d.photometric = 6;
    d.extra = {shorts(530, {2, 1})};
    d.pieces = std::move(pieces);
    return d;
}

// A tiled JPEG level: every tile an abbreviated stream of one cjpeg picture
// sharing the tables of the first.
DirSpec jpegLevel(int w, int h, int tile, int seed, std::vector<SplitJpeg>* keep, const std::string& options) {
    DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = tile;
    d.compression = 7;
    // Rounded up: 40 x 24 in tiles of 16 gives 3 x 2, with edge tiles stored at full size.
    const int across = (w + tile - 1) / tile, down = (h + tile - 1) / tile;
    for (int i = 0; i < across * down; ++i) {
        SplitJpeg s = splitJpeg(makeJpeg(tile, tile, seed + i, options));
        // Tiles alternate between keeping their own SOI and not.
        Bytes stored = s.abbreviated;
        if (i % 2 == 1) stored.erase(stored.begin(), stored.begin() + 2);
        d.pieces.push_back(stored);
        // One set serves all tiles, as cjpeg writes the same tables for the same quality unless
        // told to optimize them.
        if (d.tables.empty()) d.tables = s.tables;
        if (keep) keep->push_back(s);
    }
    return d;
}

DirSpec rawLevel(int w, int h, int tile, int compression, uint32_t seed, std::vector<Bytes>* plain) {
    DirSpec d;
    d.width = w;
    d.height = h;
    d.tileWidth = d.tileHeight = tile;
    d.compression = compression;
    const int n = ((w + tile - 1) / tile) * ((h + tile - 1) / tile);
    for (int i = 0; i < n; ++i) {
        Bytes px = rgb(tile, tile, seed + uint32_t(i));
        if (plain) plain->push_back(px);
        // Only 5 is really coded. Any other number just labels plain RGB bytes, which suits tests
        // that never decode the tile.
        d.pieces.push_back(compression == 5 ? lzwEncode(px, false) : px);
    }
    return d;
}

// JPEG strips of one picture: each strip its own cjpeg stream of rps rows
// sharing the tables of the first.
DirSpec jpegStrips(int w, int h, int rps, int seed, const std::string& options, std::vector<SplitJpeg>* keep) {
    DirSpec d;
    d.width = w;
    d.height = h;
    d.rowsPerStrip = rps;
    d.compression = 7;
    for (int y = 0, i = 0; y < h; y += rps, ++i) {
        // The last strip takes the rows left: 40 rows in strips of 16 give 16, 16 and 8.
        SplitJpeg s = splitJpeg(makeJpeg(w, std::min(rps, h - y), seed + i, options));
        d.pieces.push_back(s.abbreviated);
        if (d.tables.empty()) d.tables = s.tables;
        if (keep) keep->push_back(s);
    }
    return d;
}

} // namespace slidetest
