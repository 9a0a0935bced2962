#include "j2k/handmade_codestream.h"

namespace j2ktest {

namespace {

constexpr uint16_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kQCD = 0xFF5C, kSOT = 0xFF90, kSOD = 0xFF93,
                   kEOC = 0xFFD9;

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

std::string Box(const std::string& type, const std::string& body) { return Be32(uint32_t(8 + body.size())) + type + body; }

} // namespace

std::string Be16(uint32_t v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
std::string Segment(uint16_t marker, const std::string& body) {
    return Be16(marker) + Be16(uint32_t(body.size() + 2)) + body;
}

std::string HandCodestream::MainHeader() const {
    std::string siz = Be16(0) + Be32(width) + Be32(height) + Be32(x0) + Be32(y0) + Be32(tileWidth) +
                      Be32(tileHeight) + Be32(tileX0) + Be32(tileY0) + Be16(uint32_t(components.size()));
    for (const auto& c : components)
        siz += std::string{char(c[0]), char(c[1]), char(c[2])};
    const std::string cod = std::string{char(precincts.empty() ? 0 : 1), char(order)} + Be16(layers) +
                            std::string{char(mct), char(levels), char(xcb), char(ycb), char(blockStyle),
                                        char(transform)} +
                            precincts;
    // One exponent byte per band, enough for any precision.
    std::string qcd(1, char(0x40));
    for (int k = 0; k < 1 + 3 * levels; ++k)
        qcd += char(10 << 3);
    return Be16(kSOC) + Segment(kSIZ, siz) + Segment(kCOD, cod) + Segment(kQCD, qcd) + extra;
}

uint32_t HandCodestream::TileCount() const {
    return uint32_t(CeilDiv(width - tileX0, tileWidth) * CeilDiv(height - tileY0, tileHeight));
}

uint32_t HandCodestream::PacketsPerTile() const {
    // Precincts per resolution of a tile at the grid's origin, by the
    // standard's partition of each resolution's range.
    const uint64_t tw = std::min<uint64_t>(tileWidth, width - x0), th = std::min<uint64_t>(tileHeight, height - y0);
    uint64_t packets = 0;
    for (const auto& c : components)
        for (uint32_t r = 0; r <= levels; ++r) {
            const uint32_t p = precincts.empty() ? 0xFF : uint8_t(precincts[r]);
            const uint64_t dx = uint64_t(c[1]) << (levels - r), dy = uint64_t(c[2]) << (levels - r);
            const uint64_t rx0 = CeilDiv(x0, dx), rx1 = CeilDiv(x0 + tw, dx);
            const uint64_t ry0 = CeilDiv(y0, dy), ry1 = CeilDiv(y0 + th, dy);
            const uint64_t px = uint64_t(1) << (p & 0x0F), py = uint64_t(1) << (p >> 4);
            if (rx1 > rx0 && ry1 > ry0)
                packets += (CeilDiv(rx1, px) - rx0 / px) * (CeilDiv(ry1, py) - ry0 / py);
        }
    return uint32_t(packets * layers);
}

std::string TilePart(uint16_t tile, const std::string& body, uint8_t part, uint8_t parts,
                     const std::string& segments, int64_t psot) {
    const uint32_t length = uint32_t(12 + segments.size() + 2 + body.size());
    return Be16(kSOT) + Be16(10) + Be16(tile) + Be32(psot < 0 ? length : uint32_t(psot)) +
           std::string{char(part), char(parts)} + segments + Be16(kSOD) + body;
}

std::string EmptyPackets(size_t n) { return std::string(n, '\0'); }

std::string EmptyImage(const HandCodestream& c) {
    std::string s = c.MainHeader();
    for (uint32_t t = 0; t < c.TileCount(); ++t)
        s += TilePart(uint16_t(t), EmptyPackets(c.PacketsPerTile()));
    return s + Eoc();
}

std::string Eoc() { return Be16(kEOC); }

std::string Jp2File(const std::string& codestream, uint32_t width, uint32_t height, uint16_t components) {
    const std::string ihdr = Be32(height) + Be32(width) + Be16(components) + std::string{7, 7, 0, 0};
    const std::string colr = std::string{1, 0, 0} + Be32(components >= 3 ? 16 : 17);
    return Box("jP  ", Be32(0x0D0A870A)) + Box("ftyp", "jp2 " + Be32(0) + "jp2 ") +
           Box("jp2h", Box("ihdr", ihdr) + Box("colr", colr)) + Box("jp2c", codestream);
}

} // namespace j2ktest
