#include "j2k/j2k_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "j2k/byte_input.h"
#include "j2k/decoder/codestream.h"
#include "j2k/diagnostics.h"
#include "j2k/handmade_codestream.h"
#include "j2k/tile_decoder_fixture.h"
#include "primitives/j2k/codeblock/codeblock_decoder.h"
#include "support/test_env.h"

namespace j2ktest {

namespace {

std::string Pattern(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + (rng() & 31)) & 0xFF);
    return s;
}

int IntAfter(const std::string& line, const std::string& key) {
    const size_t p = line.find(key);
    return p == std::string::npos ? 0 : std::stoi(line.substr(p + key.size()), nullptr, 0);
}

std::vector<std::pair<int, int>> Pairs(const std::string& line) {
    std::vector<std::pair<int, int>> out;
    // The values follow the "(w,h)=" or "(m,e)=" label.
    size_t p = line.find('=');
    while ((p = line.find('(', p)) != std::string::npos) {
        int a = 0, b = 0;
        if (std::sscanf(line.c_str() + p, "(%d,%d)", &a, &b) == 2)
            out.emplace_back(a, b);
        ++p;
    }
    return out;
}

} // namespace

std::string WriteRaw(const std::string& dir, const std::string& name, int width, int height, int components,
                     int bits, uint32_t seed) {
    const size_t bytes = size_t(width) * height * components * (bits > 8 ? 2 : 1);
    std::string data = Pattern(bytes, seed);
    if (bits > 8)
        for (size_t i = 0; i < bytes; i += 2)
            data[i] = static_cast<char>(data[i] & ((1 << (bits - 8)) - 1));
    const std::string path = dir + "/" + name + ".raw";
    vqtest::writeFile(path, data);
    return path;
}

std::string WritePnm(const std::string& dir, const std::string& name, int width, int height, int components,
                     uint32_t seed) {
    std::ostringstream s;
    s << (components == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n255\n";
    const std::string path = dir + "/" + name + (components == 1 ? ".pgm" : ".ppm");
    vqtest::writeFile(path, s.str() + Pattern(size_t(width) * height * components, seed));
    return path;
}

std::string Compress(const std::string& dir, const std::string& input, const std::string& options) {
    const std::string tool = vqtest::requireTool("opj_compress");
    const std::string out = input + ".j2k";
    std::remove(out.c_str());
    std::string log;
    const int rc = vqtest::runCommand(tool + " -i '" + input + "' -o '" + out + "' " + options + " 2>&1", &log);
    EXPECT_EQ(rc, 0) << options << "\n" << log;
    const std::string bytes = vqtest::readFile(out);
    EXPECT_FALSE(bytes.empty()) << options << "\n" << log;
    return bytes;
}

Dump DumpHeader(const std::string& dir, const std::string& bytes) {
    const std::string tool = vqtest::requireTool("opj_dump");
    const std::string path = dir + "/dump.j2k";
    vqtest::writeFile(path, bytes);
    std::string text;
    EXPECT_EQ(vqtest::runCommand(tool + " -i '" + path + "' 2>/dev/null", &text), 0);
    Dump d;
    std::istringstream lines(text);
    std::string line;
    enum { kNone, kImage, kTile } section = kNone;
    DumpComponent* comp = nullptr;
    int imageComp = -1, tileComp = -1;
    while (std::getline(lines, line)) {
        if (line.find("Image info") != std::string::npos) section = kImage;
        else if (line.find("default tile") != std::string::npos) section = kTile;
        else if (line.find("Codestream index") != std::string::npos) section = kNone;
        if (section == kImage) {
            if (line.find("x0=") != std::string::npos && line.find("tx0") == std::string::npos) {
                d.x0 = IntAfter(line, "x0=");
                d.y0 = IntAfter(line, "y0=");
            } else if (line.find("x1=") != std::string::npos) {
                d.x1 = IntAfter(line, "x1=");
                d.y1 = IntAfter(line, "y1=");
            } else if (line.find("numcomps=") != std::string::npos) {
                d.numcomps = IntAfter(line, "numcomps=");
                d.comps.resize(d.numcomps);
            } else if (line.find("component ") != std::string::npos) {
                comp = &d.comps.at(++imageComp);
            } else if (comp && line.find("dx=") != std::string::npos) {
                comp->dx = IntAfter(line, "dx=");
                comp->dy = IntAfter(line, "dy=");
            } else if (comp && line.find("prec=") != std::string::npos) {
                comp->prec = IntAfter(line, "prec=");
            } else if (comp && line.find("sgnd=") != std::string::npos) {
                comp->sgnd = IntAfter(line, "sgnd=");
            }
            if (line.find("Codestream info") != std::string::npos)
                section = kNone;
        }
        if (line.find("tx0=") != std::string::npos) {
            d.tx0 = IntAfter(line, "tx0=");
            d.ty0 = IntAfter(line, "ty0=");
        } else if (line.find("tdx=") != std::string::npos) {
            d.tdx = IntAfter(line, "tdx=");
            d.tdy = IntAfter(line, "tdy=");
        } else if (line.find("tw=") != std::string::npos) {
            d.tw = IntAfter(line, "tw=");
            d.th = IntAfter(line, "th=");
        }
        if (section == kTile) {
            if (line.find("comp ") != std::string::npos && line.find('{') != std::string::npos) {
                comp = &d.comps.at(++tileComp);
            } else if (tileComp < 0) {
                if (line.find("csty=") != std::string::npos) d.csty = IntAfter(line, "csty=");
                if (line.find("prg=") != std::string::npos) d.prg = IntAfter(line, "prg=");
                if (line.find("numlayers=") != std::string::npos) d.numlayers = IntAfter(line, "numlayers=");
                if (line.find("mct=") != std::string::npos) d.mct = IntAfter(line, "mct=");
            } else if (comp) {
                if (line.find("numresolutions=") != std::string::npos) comp->numresolutions = IntAfter(line, "numresolutions=");
                else if (line.find("cblkw=2^") != std::string::npos) comp->cblkw = IntAfter(line, "cblkw=2^");
                else if (line.find("cblkh=2^") != std::string::npos) comp->cblkh = IntAfter(line, "cblkh=2^");
                else if (line.find("cblksty=") != std::string::npos) comp->cblksty = IntAfter(line, "cblksty=");
                else if (line.find("qmfbid=") != std::string::npos) comp->qmfbid = IntAfter(line, "qmfbid=");
                else if (line.find("preccintsize") != std::string::npos) comp->precincts = Pairs(line);
                else if (line.find("qntsty=") != std::string::npos) comp->qntsty = IntAfter(line, "qntsty=");
                else if (line.find("numgbits=") != std::string::npos) comp->numgbits = IntAfter(line, "numgbits=");
                else if (line.find("stepsizes") != std::string::npos) comp->stepsizes = Pairs(line);
                else if (line.find("csty=") != std::string::npos) comp->csty = IntAfter(line, "csty=");
            }
        }
    }
    EXPECT_GT(d.numcomps, 0) << text;
    return d;
}

size_t FindMarker(const std::string& bytes, uint16_t marker, size_t from) {
    for (size_t i = from; i + 1 < bytes.size(); ++i)
        if (uint8_t(bytes[i]) == (marker >> 8) && uint8_t(bytes[i + 1]) == (marker & 0xFF))
            return i;
    return std::string::npos;
}

SplitCodestream SplitTileParts(const std::string& codestream) {
    SplitCodestream split;
    size_t at = FindMarker(codestream, 0xFF90);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return split;
    split.head = codestream.substr(0, at);
    const auto be = [&](size_t i, int n) {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k)
            v = v << 8 | uint8_t(codestream[i + k]);
        return v;
    };
    while (at + 12 <= codestream.size() && be(at, 2) == 0xFF90) {
        const uint32_t psot = be(at + 6, 4);
        EXPECT_GT(psot, 0u);
        if (psot == 0 || at + psot > codestream.size())
            break;
        split.parts.push_back(TilePartBytes{uint16_t(be(at + 4, 2)), codestream.substr(at, psot)});
        at += psot;
    }
    return split;
}

std::string SplitCodestream::Join() const {
    std::string out = head;
    for (const TilePartBytes& p : parts)
        out += p.bytes;
    return out + "\xFF\xD9";
}

size_t SplitCodestream::Find(uint16_t tile, uint8_t part) const {
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].tile == tile && parts[i].Part() == part)
            return i;
    ADD_FAILURE() << "no tile-part " << int(part) << " of tile " << tile;
    return 0;
}

std::vector<TilePartFault> TilePartFaults(const std::string& codestream) {
    const SplitCodestream sound = SplitTileParts(codestream);
    const size_t p0 = sound.Find(0, 0), p1 = sound.Find(0, 1), p2 = sound.Find(0, 2);
    EXPECT_EQ(sound.parts[p0].Parts(), 3);
    const auto text = [](const BDiagnDescr& d) { return std::string(d.Message().c_str()); };
    const std::string order = text(DiagnDescrCT<DJP2CSException, 13>());
    std::vector<TilePartFault> faults;
    const auto add = [&](const char* name, const SplitCodestream& s, const std::string& reason) {
        faults.push_back(TilePartFault{name, s.Join(), reason});
    };
    SplitCodestream s = sound;
    s.parts.erase(s.parts.begin() + long(p1));
    add("tile-part 1 removed", s, order);
    s = sound;
    s.parts.insert(s.parts.begin() + long(p1), s.parts[p1]);
    add("tile-part 1 repeated", s, order);
    s = sound;
    std::swap(s.parts[p1], s.parts[p2]);
    add("tile-parts 1 and 2 swapped", s, order);
    s = sound;
    s.parts[p1].Renumber(1, 4);
    add("tile-part 1 declaring 4 tile-parts", s, text(DiagnDescrCT<DJP2CSException, 14>()));
    s = sound;
    s.parts.erase(s.parts.begin() + long(p2));
    add("last tile-part removed", s, text(DiagnDescrCT<DJP2CSException, 9>()));
    return faults;
}

std::string ThreePartTiles(const std::string& dir, int width, int height) {
    const std::string ppm = WritePnm(dir, "three_part_tiles", width, height, 3, 77);
    return Compress(dir, ppm,
                    "-n 3 -TP R -t " + std::to_string((width + 1) / 2) + "," + std::to_string((height + 1) / 2));
}

namespace {

void PutBe32(std::string& bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        bytes[at + size_t(k)] = char((v >> (24 - 8 * k)) & 0xFF);
}

uint32_t Be32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        v = v << 8 | uint8_t(bytes[at + size_t(k)]);
    return v;
}

} // namespace

namespace {

// Marker segments of at most 65535 bytes holding `data`, each body the
// segment's index (counted on from `index`) and the next piece of data.
std::string IndexedSegments(uint16_t marker, const std::string& data, uint8_t& index) {
    constexpr size_t kPiece = 65535 - 3;
    std::string out;
    for (size_t at = 0; at < data.size(); at += kPiece)
        out += Segment(marker, std::string(1, char(index++)) + data.substr(at, kPiece));
    return out;
}

// Offset of the marker that ends the marker segments starting at `at`.
size_t AfterSegments(const std::string& bytes, size_t at, uint16_t end) {
    while (at + 4 <= bytes.size() && Be32At(bytes, at) >> 16 != end)
        at += 2 + (Be32At(bytes, at) & 0xFFFF);
    return at;
}

} // namespace

std::string PackedPacketHeaders(const std::string& codestream, bool inMainHeader, bool keepSop) {
    SplitCodestream split = SplitTileParts(codestream);
    std::string ppm;
    std::vector<uint8_t> zppt(65536, 0);
    for (TilePartBytes& part : split.parts) {
        const std::string& b = part.bytes;
        const size_t sod = AfterSegments(b, 12, 0xFF93);
        EXPECT_LT(sod + 2, b.size()) << "a tile-part without SOD";
        // Each packet: SOP (6 bytes), its header up to and with EPH, its
        // body up to the next SOP. Neither marker can stand inside a header
        // or a body, whose 0xFF bytes are followed by bytes below 0x90.
        std::string headers, bodies;
        for (size_t at = sod + 2; at < b.size();) {
            EXPECT_EQ(Be32At(b, at) >> 16, 0xFF91u) << "a packet without SOP";
            const size_t eph = FindMarker(b, 0xFF92, at + 6);
            EXPECT_NE(eph, std::string::npos) << "a packet header without EPH";
            if (eph == std::string::npos)
                return std::string();
            const size_t next = std::min(FindMarker(b, 0xFF91, eph + 2), b.size());
            headers += b.substr(at + 6, eph + 2 - (at + 6));
            bodies += (keepSop ? b.substr(at, 6) : std::string()) + b.substr(eph + 2, next - (eph + 2));
            at = next;
        }
        std::string packed = b.substr(0, sod);
        if (inMainHeader)
            ppm += Be32(uint32_t(headers.size())) + headers;
        else
            packed += IndexedSegments(0xFF61, headers, zppt[part.tile]);
        part.bytes = packed + "\xFF\x93" + bodies;
        PutBe32(part.bytes, 6, uint32_t(part.bytes.size()));
    }
    uint8_t zppm = 0;
    if (inMainHeader)
        split.head += IndexedSegments(0xFF60, ppm, zppm);
    if (!keepSop) {
        const size_t cod = AfterSegments(split.head, 2, 0xFF52);
        EXPECT_LT(cod, split.head.size()) << "a main header without COD";
        split.head[cod + 4] = char(split.head[cod + 4] & ~0x02);
    }
    return split.Join();
}

std::string SlideTilePpm(const std::string& dir) {
    const std::string side = std::to_string(kSlideTile);
    std::string ppm = "P6\n" + side + " " + side + "\n255\n";
    uint32_t s = 7;
    for (int y = 0; y < kSlideTile; ++y)
        for (int x = 0; x < kSlideTile; ++x) {
            s = s * 1664525u + 1013904223u;
            ppm += char(2 * x);
            ppm += char(2 * y);
            ppm += char(((x / 16 + y / 16) % 2 ? 160 : 100) + int((s >> 24) & 7));
        }
    const std::string path = dir + "/slide.ppm";
    vqtest::writeFile(path, ppm);
    return path;
}

bool StructuralDamage::Matches(const std::string& damage) const {
    return std::regex_match(damage, std::regex(words));
}

namespace {

// The offsets of the code-stream's SOT markers, tile-part after tile-part.
std::vector<size_t> TilePartStarts(const std::string& codestream) {
    std::vector<size_t> starts;
    for (size_t at = FindMarker(codestream, 0xFF90); at != std::string::npos;
         at = FindMarker(codestream, 0xFF90, at + 2))
        starts.push_back(at);
    return starts;
}

// The code-stream with `bytes` at the end of the tile-part at `sot`, its
// length raised to hold them.
std::string AtEndOfTilePart(const std::string& codestream, size_t sot, const std::string& bytes) {
    std::string out = codestream;
    const uint32_t psot = Be32At(codestream, sot + 6);
    EXPECT_NE(psot, 0u) << "a tile-part that gives its length";
    out.insert(sot + psot, bytes);
    PutBe32(out, sot + 6, psot + uint32_t(bytes.size()));
    return out;
}

} // namespace

std::string AfterLastPacket(const std::string& codestream, const std::string& bytes) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_FALSE(starts.empty());
    // The last tile-part ends where EOC begins.
    EXPECT_EQ(Be32At(codestream, starts.back() + 6), codestream.size() - 2 - starts.back())
        << "the last tile-part's length";
    return AtEndOfTilePart(codestream, starts.back(), bytes);
}

std::string LastPartToEndMarker(const std::string& codestream, const std::string& after) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_FALSE(starts.empty());
    EXPECT_EQ(Be32At(codestream, starts.back() + 6), codestream.size() - 2 - starts.back())
        << "the last tile-part's length";
    std::string out = codestream;
    PutBe32(out, starts.back() + 6, 0);
    return out + after;
}

std::vector<std::pair<std::string, std::string>> PaddedForms(const std::string& codestream) {
    const std::string zeros(32, '\0'), ones(32, '\xFF');
    const std::string mixed = "\xFF" + std::string(15, '\0');
    // A tile-part of length 0 padded before its end marker: the fill, then
    // the marker, which the padded stream moves to its end.
    std::string padded = LastPartToEndMarker(codestream, "");
    padded.insert(padded.size() - 2, mixed);
    return {{"64 zero bytes after the last packet", AfterLastPacket(codestream, zeros + zeros)},
            {"16 bytes of 0xFF after the last packet", AfterLastPacket(codestream, std::string(16, '\xFF'))},
            {"32 zero bytes, then 32 of 0xFF after the last packet", AfterLastPacket(codestream, zeros + ones)},
            {"0xFF, then 15 zero bytes after the last packet", AfterLastPacket(codestream, mixed)},
            {"0xFF and 15 zero bytes before the end marker of a last tile-part of length 0, 2 zero bytes after it",
             padded + std::string(2, '\0')}};
}

std::vector<std::pair<std::string, std::string>> AfterEndMarkerForms(const std::string& codestream) {
    const std::string stray("\x12\x00\xFF\xD9\x5A\x01\x90", 7);
    return {{"2 zero bytes after the end marker of a last tile-part of length 0",
             LastPartToEndMarker(codestream, std::string(2, '\0'))},
            {"7 stray bytes after the end marker of a last tile-part of length 0",
             LastPartToEndMarker(codestream, stray)},
            {"7 stray bytes after the end marker", codestream + stray}};
}

std::vector<EndMarkerless> WithoutEndMarkerForms(const std::string& codestream) {
    EXPECT_EQ(codestream.substr(codestream.size() - 2), "\xFF\xD9") << "a code-stream that ends with EOC";
    const auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() - 2); };
    const std::string toEnd = cut(LastPartToEndMarker(codestream, ""));
    return {{"tile-part lengths given, no end marker", cut(codestream)},
            {"tile-part lengths given, no end marker, a zero byte after the last tile-part",
             cut(codestream) + std::string(1, '\0')},
            {"a last tile-part of length 0, no end marker", toEnd},
            {"a last tile-part of length 0, 7 zero bytes of fill, no end marker", toEnd + std::string(7, '\0'),
             true},
            {"the end marker overwritten by 00 00", cut(codestream) + std::string(2, '\0'), false, true},
            {"the end marker overwritten by FF FF", cut(codestream) + std::string(2, '\xFF'), false, true}};
}

std::string WithLengthZero(const std::string& codestream, size_t part) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_LT(part, starts.size());
    std::string out = codestream;
    if (part < starts.size())
        PutBe32(out, starts[part] + 6, 0);
    return out;
}

std::string StrayAfterFirstTilePart(const std::string& codestream, const std::string& bytes) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_GE(starts.size(), 2u);
    std::string out = codestream;
    out.insert(starts.size() >= 2 ? starts[1] : out.size(), bytes);
    return out;
}

std::string AtEndOfFirstTilePart(const std::string& codestream, const std::string& bytes) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_FALSE(starts.empty());
    return AtEndOfTilePart(codestream, starts.empty() ? 0 : starts[0], bytes);
}

std::string InTilePartHeader(const std::string& codestream, size_t part, const std::string& segment) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_LT(part, starts.size());
    if (part >= starts.size())
        return codestream;
    std::string out = codestream;
    const size_t sot = starts[part];
    EXPECT_NE(Be32At(codestream, sot + 6), 0u) << "a tile-part that gives its length";
    out.insert(sot + 12, segment);
    PutBe32(out, sot + 6, Be32At(codestream, sot + 6) + uint32_t(segment.size()));
    return out;
}

std::string WithTileIndex(const std::string& codestream, size_t part, uint16_t tile) {
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_LT(part, starts.size());
    std::string out = codestream;
    if (part < starts.size()) {
        out[starts[part] + 4] = char(tile >> 8);
        out[starts[part] + 5] = char(tile & 0xFF);
    }
    return out;
}

std::string ZeroedFromAPacketBody(const std::string& codestream, size_t part) {
    SplitCodestream split = SplitTileParts(codestream);
    EXPECT_LT(part, split.parts.size());
    if (part >= split.parts.size())
        return codestream;
    std::string& b = split.parts[part].bytes;
    const size_t body = AfterSegments(b, 12, 0xFF93) + 2;
    // No 0xFF in a packet's header or body is followed by a byte above 0x8F.
    const size_t eph = FindMarker(b, 0xFF92, body + (b.size() - body) / 10);
    EXPECT_NE(eph, std::string::npos) << "an EPH marker after a tenth of the tile-part's body";
    for (size_t i = eph == std::string::npos ? b.size() : eph + 2; i < b.size(); ++i)
        b[i] = 0;
    return split.Join();
}

std::vector<PassesPastPlanes> PassesPastBandPlanes(const std::string& dir, bool damaged) {
    std::vector<PassesPastPlanes> forms;
    if (!damaged) {
        // A ramp in range, columns 8 to 15 far past 12 bits.
        std::string raw;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t v = x >= 8 && x < 16 ? 30000 + uint32_t(y * 97 % 500) : uint32_t(x * 60 + y * 3);
                raw += Be16(v);
            }
        vqtest::writeFile(dir + "/deep.raw", raw);
        forms.push_back({"samples deeper than declared",
                         Compress(dir, dir + "/deep.raw", "-n 3 -F 64,64,1,12,u"), 12});
    }
    HandCodestream c;
    c.xcb = c.ycb = 3;
    // MQ data without 0xFF, which no decoding checks under this coding style.
    std::string body = Pattern(48, 5);
    for (char& b : body)
        b = char(uint8_t(b) % 0xFF);
    const std::string last = body.substr(0, 20);
    const auto form = [&](const char* name, uint32_t zeroPlanes, uint32_t passes, bool passesLeft = true) {
        const std::string packet = BlocksPacket(2, 2, {{0, zeroPlanes, passes, body, 40}, {3, 2, 4, last}});
        forms.push_back({name, c.MainHeader() + TilePart(0, packet) + Eoc(), 8, passesLeft});
    };
    if (!damaged) {
        form("100 passes in one packet", 0, 100);
        // At the boundary: the band's 11 bit-planes hold 3 * 11 - 2 passes.
        form("31 passes, as many as the band's bit-planes hold", 0, 31, false);
        form("32 passes, one past the band's bit-planes", 0, 32);
        form("33 passes, two past the band's bit-planes", 0, 33);
    } else {
        form("a missing bit-plane declared", 1, 100);
        form("more passes than a code-block can have", 0, 120);
    }
    return forms;
}

std::string OpjGreyTo8Bits(const std::string& dir, const std::string& codestream, uint8_t bits) {
    const std::string samples = OpjDecompress(dir, codestream, "pgm");
    const size_t bytes = bits > 8 ? 2 : 1;
    std::string eight(samples.size() / bytes, '\0');
    for (size_t i = 0; i < eight.size(); ++i) {
        const uint8_t* v = reinterpret_cast<const uint8_t*>(samples.data()) + i * bytes;
        eight[i] = char(bytes == 2 ? (v[0] << 8 | v[1]) >> (bits - 8) : v[0]);
    }
    return eight;
}

std::string PassesLeftWarning(const std::string& what) {
    return what + " warning: Number of passes mismatch was detected for some code block layer. Correct decoding "
                  "can be impossible. Decoder will try to ignore and continue decoding.\n";
}

std::string CocOfComponentFive() {
    // Marker, Lcoc 9, Ccoc, Scoc, levels, xcb - 2, ycb - 2, style, 5/3.
    return std::string("\xFF\x53\x00\x09\x05\x00\x05\x04\x04\x00\x01", 11);
}

std::string PaddingWarning(const std::string& what) {
    return what + " warning: " + DiagnDescrCT<DJP2CSWarning, 28>().Message().c_str() + "\n";
}

std::string OverwrittenEndWarning(const std::string& what) {
    return what + " warning: " + DiagnDescrCT<DJP2CSWarning, 30>().Message().c_str() + "\n";
}

std::vector<std::string> EndMarkerless::Lines(const std::string& what) const {
    if (fill)
        return {PaddingWarning(what)};
    if (overwritten)
        return {OverwrittenEndWarning(what)};
    return {};
}

std::vector<std::string> EncoderForm::Lines(const std::string& what) const {
    std::vector<std::string> lines;
    if (!line.empty())
        lines.push_back(what + " warning: " + line + "\n");
    if (fillAfter)
        lines.push_back(PaddingWarning(what));
    return lines;
}

std::string WithoutSop(const std::string& codestream, size_t sop) {
    size_t at = FindMarker(codestream, 0xFF91);
    for (size_t k = 0; k < sop && at != std::string::npos; ++k)
        at = FindMarker(codestream, 0xFF91, at + 2);
    EXPECT_NE(at, std::string::npos) << "SOP marker segment " << sop;
    if (at == std::string::npos)
        return codestream;
    size_t sot = std::string::npos;
    for (const size_t start : TilePartStarts(codestream))
        if (start < at)
            sot = start;
    EXPECT_NE(sot, std::string::npos);
    if (sot == std::string::npos)
        return codestream;
    const uint32_t psot = Be32At(codestream, sot + 6);
    EXPECT_GT(psot, 0u) << "a tile-part that gives its length";
    std::string out = codestream;
    out.erase(at, 6);
    PutBe32(out, sot + 6, psot - 6);
    return out;
}

std::vector<StructuralDamage> StructuralDamages(const std::string& codestream) {
    const size_t cod = FindMarker(codestream, 0xFF52);
    const std::vector<size_t> starts = TilePartStarts(codestream);
    EXPECT_FALSE(starts.empty());
    EXPECT_NE(cod, std::string::npos);
    // COD: marker, length, Scod, order, layers (2), MCT, then levels, xcb, ycb.
    EXPECT_EQ(codestream[cod + 9], char(5)) << "decomposition levels";
    EXPECT_EQ(codestream[cod + 10], char(4)) << "code-block width exponent - 2";
    const bool oneLayer = codestream[cod + 6] == 0 && codestream[cod + 7] == 1;
    // What the packet reading finds where packets lie elsewhere than the
    // headers say, and in which tile-part: padding bits set in a header read
    // at the wrong place, a packet running past its tile-part, or bytes left
    // after the last.
    const std::string parts = " of " + std::to_string(starts.size());
    const std::string leftOver = "bytes that are not fill are left after its last packet in tile-part \\d+" + parts;
    // Under EPH markers, a header read at the wrong place is not followed by
    // one.
    const bool eph = (codestream[cod + 4] & 4) != 0;
    const std::string packets = "a packet header's padding bits are not zero in tile-part \\d+" + parts +
                                "|its packets run past the end of tile-part \\d+" + parts + "|" + leftOver +
                                (eph ? "|a packet header is not followed by its EPH marker in tile-part \\d+" + parts
                                     : "");
    std::vector<StructuralDamage> cases;

    std::string shortPart = codestream;
    PutBe32(shortPart, starts[0] + 6, 13);  // SOT's 12 bytes and SOD's 2 make 14
    cases.push_back({"tile-part length below its header", shortPart,
                     "a tile-part's length is shorter than its own header", true,
                     "at tile-part 0" + parts + " of code-stream tile (0, 0): "});

    // The bytes follow the last packet in the last tile-part.
    cases.push_back({"64 bytes after the last packet", AfterLastPacket(codestream, Pattern(64, 7)),
                     "bytes that are not fill are left after its last packet in tile-part " +
                         std::to_string(starts.size() - 1) + parts});

    // One layer: every packet of the levels left out is left over at the
    // end. Where every band of every resolution is one code-block (an image
    // of at most 128 x 128), the packets of the resolutions kept read as
    // they were coded, so what is left over starts in the tile-part after
    // theirs: in tile-parts by resolution (six of one layer, as the SOT
    // segments count them) the one of resolution `levels` + 1, though the
    // bytes run on to the last. Several layers: the first layer's packets
    // of those levels are read in the next layer's places.
    const uint32_t width = Be32At(codestream, 8) - Be32At(codestream, 16);
    const uint32_t height = Be32At(codestream, 12) - Be32At(codestream, 20);
    const bool blockBands = width <= 128 && height <= 128 && (starts.size() == 1 || starts.size() == 6);
    for (const char levels : {4, 3}) {
        std::string fewer = codestream;
        fewer[cod + 9] = levels;
        const std::string firstLeft = "bytes that are not fill are left after its last packet in tile-part " +
                                      std::to_string(starts.size() == 1 ? 0 : levels + 1) + parts;
        cases.push_back({std::to_string(levels) + " decomposition levels in COD, 5 coded", fewer,
                         !oneLayer ? packets : blockBands ? firstLeft : leftOver});
    }

    // Bytes lost before the end marker, the last tile-part's length kept:
    // the marker's 0xFF, or the whole marker, falls within that length, and
    // the last packet needs the bytes lost.
    const size_t end = codestream.size() - 2;
    EXPECT_EQ(codestream.substr(end), "\xFF\xD9");
    EXPECT_EQ(starts.back() + Be32At(codestream, starts.back() + 6), end) << "the last tile-part's length";
    for (const size_t lost : {1, 2})
        cases.push_back({std::to_string(lost) + (lost == 1 ? " byte" : " bytes") + " lost before the end marker",
                         codestream.substr(0, end - lost) + codestream.substr(end),
                         "its packets run past the end of tile-part " + std::to_string(starts.size() - 1) + parts});

    std::string blocks = codestream;
    blocks[cod + 10] = char(5);
    cases.push_back({"128 x 64 code-blocks where 64 x 64 were coded", blocks,
                     "its coding style declares code-blocks of more than 4096 samples, which the standard forbids",
                     true});

    if (starts.size() > 1)
        for (const size_t n : {1, 2, 64})
            cases.push_back({std::to_string(n) + " zero bytes at the end of the first tile-part",
                             AtEndOfFirstTilePart(codestream, std::string(n, '\0')), packets});

    // COD values opj_decompress refuses, in the main header and, in a
    // code-stream of several tile-parts, in a copy of the COD put in the
    // last tile-part's header (which a COD there would apply to the whole
    // tile): a reserved Scod bit, a code-block width byte with its upper
    // bits set (0x24, an exponent of 38) and a component transform byte the
    // standard does not define (0x11). COD: marker, length, Scod, order,
    // layers (2), MCT, levels, xcb.
    const size_t codLength = 2 + size_t(Be32At(codestream, cod) & 0xFFFF);
    const std::string lastPart = "at tile-part " + std::to_string(starts.size() - 1) + parts +
                                 " of code-stream tile (0, 0): ";
    struct CodValue {
        const char* name;
        size_t at;
        uint8_t value;
        const char* words;
        bool damaged;
    };
    for (const CodValue& v : {CodValue{"Scod bit 0x80", 4, uint8_t(codestream[cod + 4] | 0x80),
                                       "its coding style sets reserved bits of Scod in a COD marker", true},
                              CodValue{"code-block width byte 0x24", 10, 0x24,
                                       "Code block width specified COD or COC marker exceeds limit allowed by "
                                       "standard \\(1024\\)\\.",
                                       false},
                              CodValue{"MCT byte 0x11", 8, 0x11,
                                       "its coding style declares a multiple component transformation the "
                                       "standard does not define",
                                       true}}) {
        std::string main = codestream;
        main[cod + v.at] = char(v.value);
        cases.push_back(
            {std::string(v.name) + " in the main header's COD", main, v.words, true, "", v.damaged, "", true});
        if (starts.size() < 2)
            continue;
        std::string segment = codestream.substr(cod, codLength);
        segment[v.at] = char(v.value);
        cases.push_back({std::string(v.name) + " in a COD in the last tile-part's header",
                         InTilePartHeader(codestream, starts.size() - 1, segment), v.words, true, lastPart,
                         v.damaged, "", true});
    }

    // A QCC of component 1 whose exponents are one lower than the main
    // header's QCD, in the last tile-part's header, which applies it to the
    // whole tile: in a reversible code-stream every code-block then
    // declares more coding passes than its band's bit-planes hold.
    // QCD: marker, length, Sqcd, one exponent byte a band.
    const size_t qcd = FindMarker(codestream, 0xFF5C);
    EXPECT_NE(qcd, std::string::npos);
    if (starts.size() > 1 && codestream[cod + 13] == 1 && (uint8_t(codestream[qcd + 4]) & 0x1F) == 0) {
        const std::string body = codestream.substr(qcd + 5, (Be32At(codestream, qcd) & 0xFFFF) - 3);
        std::string qcc = "\xFF\x5D" + std::string(1, '\0') + char(body.size() + 4) + '\x01' + codestream[qcd + 4];
        for (const char e : body)
            qcc += char(uint8_t(e) - 8);
        cases.push_back({"a QCC of exponents one lower in the last tile-part's header",
                         InTilePartHeader(codestream, starts.size() - 1, qcc),
                         "a code-block declares more coding passes than its data decode", false, "", true,
                         DiagnDescrCT<DJP2CSWarning, 32>().Message().c_str()});
    }

    // Where the coding style declares SOP and EPH markers, the last packet
    // of the last tile-part left out (that tile-part's length put right):
    // the next packet's header, which the tile's bytes end before, has no
    // EPH marker, which opj_decompress refuses.
    if ((codestream[cod + 4] & 6) == 6) {
        size_t sop = std::string::npos;
        for (size_t at = FindMarker(codestream, 0xFF91, starts.back()); at != std::string::npos;
             at = FindMarker(codestream, 0xFF91, at + 2))
            sop = at;
        EXPECT_NE(sop, std::string::npos);
        std::string lost = codestream.substr(0, sop) + codestream.substr(end);
        PutBe32(lost, starts.back() + 6, uint32_t(sop - starts.back()));
        cases.push_back({"the last packet lost, SOP and EPH markers declared", lost,
                         "a packet header is not followed by its EPH marker in tile-part " +
                             std::to_string(starts.size() - 1) + parts,
                         false, "", true, "", true});
    }
    return cases;
}

std::vector<RawSegmentEnd> RawSegmentEnds(const std::string& codestream) {
    MemoryBoundedInputBE in;
    const auto* bytes = reinterpret_cast<const uint8_t*>(codestream.data());
    in.Attach(bytes, codestream.size());
    DJP2Codestream<MemoryBoundedInputBE> cs;
    cs.AttachInput(&in);
    cs.ReadMainHeader();
    cs.IndexTileParts();
    std::vector<RawSegmentEnd> ends;
    for (uint32_t t = 0; t < cs.TileCount(); ++t) {
        auto walk = std::make_unique<DJP2Tile>();
        walk->SetPlaneless(true);
        walk->SetRecording(true);
        walk = cs.PrepareTileCopy(t, std::move(walk), 0);
        DJP2Codestream<MemoryBoundedInputBE>::DecodeCopyPackets(*walk, in, cs.Tile(t).tilePartExtents);
        walk->FinishRecording();
        const std::vector<DJP2RecordedSegment>& segments = walk->RecordedSegments();
        const auto noteEnds = [&](const DJP2Band& band) {
            for (const DJP2BlockNote& note : band.notes) {
                const int32_t w = int32_t(note.rect.width), h = int32_t(note.rect.height);
                int32_t size = 0;
                ASSERT_EQ(codeBlockDecoderGetSize(w, h, &size), 0);
                std::vector<uint8_t> memory(size_t(size) + 32);
                std::vector<int32_t> coefficients(size_t(w) * size_t(h));
                auto* context = reinterpret_cast<CodeBlockDecoderContext*>(memory.data());
                const int64_t planes = int64_t(band.guardBits) + band.rangeBits + band.offset - note.zeroBitPlanes - 1;
                ASSERT_EQ(codeBlockDecoderInit(context), 0);
                ASSERT_EQ(codeBlockDecoderAttach(coefficients.data(), 4 * w, w, h, context,
                                                 int32_t(band.orientation), int32_t(planes), band.mode),
                          0);
                ASSERT_EQ(codeBlockDecoderSetPassCount(int32_t(note.passes), context), 0);
                for (uint32_t i = note.firstSegment; i < note.firstSegment + note.segments; ++i) {
                    const DJP2RecordedSegment& s = segments[i];
                    const bool raw = context->passState == 5;
                    ASSERT_EQ(codeBlockDecoderDecodePass(bytes + s.position, int32_t(s.length), context), 0);
                    // The bits of its last byte the raw passes left unread.
                    if (raw && context->rawBitIndex >= 0 && context->rawPosition == int32_t(s.length))
                        ends.push_back({size_t(s.position + s.length - 1), context->rawBitIndex + 1});
                }
            }
        };
        for (uint32_t c = 0; c < cs.MainHeader().componentCount; ++c) {
            const DJP2TileComponentPackets& p = walk->Packets(c);
            noteEnds(p.ll);
            for (uint32_t l = 0; l < p.levels.Count(); ++l) {
                noteEnds(p.levels[l].hl);
                noteEnds(p.levels[l].lh);
                noteEnds(p.levels[l].hh);
            }
        }
    }
    return ends;
}

std::string RawPaddingRewritten(const std::string& dir, const std::string& codestream, bool ones, size_t* count,
                                size_t most) {
    std::string out = codestream;
    size_t n = 0;
    for (const RawSegmentEnd& end : RawSegmentEnds(codestream)) {
        const uint8_t b = uint8_t(codestream[end.last]), padding = uint8_t((1u << end.padding) - 1);
        const uint8_t to = ones ? uint8_t(b | padding) : uint8_t(b & ~padding);
        // A byte 0xFF would run into the next one as a marker might.
        if (n < most && to != b && to != 0xFF) {
            out[end.last] = char(to);
            ++n;
        }
    }
    if (count)
        *count = n;
    // The passes read none of those bits: the picture is the same.
    EXPECT_EQ(OpjDecompress(dir, out, "ppm"), OpjDecompress(dir, codestream, "ppm"));
    return out;
}

namespace {

// Packet-header bits as the standard reads them: after a 0xFF byte the next
// byte holds 7 bits (its first, a stuffed 0, skipped).
class HeaderBits {
public:
    HeaderBits(const std::string& bytes, size_t at) : bytes_(bytes), at_(at) {}
    uint32_t Bit() {
        if (left_ == 0) {
            left_ = last_ == 0xFF ? 7 : 8;
            last_ = uint8_t(bytes_.at(at_++));
        }
        const uint32_t b = (last_ >> --left_) & 1;
        bits.push_back(uint8_t(b));
        return b;
    }
    uint32_t Bits(uint32_t n) {
        uint32_t v = 0;
        while (n-- > 0)
            v = v << 1 | Bit();
        return v;
    }
    // Where the header ends: past its last byte, and past the byte that
    // follows a last 0xFF.
    size_t End() const { return at_ + (last_ == 0xFF ? 1 : 0); }
    std::vector<uint8_t> bits;  // every bit read, in order

private:
    const std::string& bytes_;
    size_t at_;
    uint8_t last_ = 0;
    uint32_t left_ = 0;
};

// Bits packed into packet-header bytes, 7 after each 0xFF, the last byte
// padded with zeros (`padding` of them) and a 0xFF followed by a zero byte.
std::string PackHeaderBits(const std::vector<uint8_t>& bits, uint32_t* padding) {
    std::string out;
    uint32_t v = 0, n = 0, room = 8;
    for (const uint8_t b : bits) {
        v = v << 1 | b;
        if (++n == room) {
            out += char(v);
            room = v == 0xFF ? 7 : 8;
            v = n = 0;
        }
    }
    *padding = n != 0 ? room - n : 0;
    if (n != 0)
        out += char(v << (room - n));
    if (!out.empty() && uint8_t(out.back()) == 0xFF)
        out += '\0';
    return out;
}

// A tag tree's decoding (ISO/IEC 15444-1, B.10.2): nodes level by level,
// leaves first, each with its value once known and its lower bound.
class TagTreeReading {
public:
    TagTreeReading(uint32_t columns, uint32_t rows) {
        for (uint32_t w = columns, h = rows;; w = (w + 1) / 2, h = (h + 1) / 2) {
            levels_.push_back({w, h});
            if (w == 1 && h == 1)
                break;
        }
        for (const auto& [w, h] : levels_)
            nodes_.emplace_back(size_t(w) * h);
    }
    // Whether leaf (x, y)'s value is below `threshold`.
    bool Below(HeaderBits& bits, uint32_t x, uint32_t y, uint32_t threshold) {
        uint32_t m = 0;
        for (size_t k = levels_.size(); k-- > 0;) {
            Node& node = nodes_[k][size_t(y >> k) * levels_[k].first + (x >> k)];
            node.low = std::max(node.low, m);
            while (!node.known && node.low < threshold) {
                if (bits.Bit())
                    node.known = true;
                else
                    ++node.low;
            }
            if (!node.known)
                return false;
            m = node.low;
        }
        return m < threshold;
    }

private:
    struct Node {
        uint32_t low = 0;
        bool known = false;
    };
    std::vector<std::pair<uint32_t, uint32_t>> levels_;
    std::vector<std::vector<Node>> nodes_;
};

uint32_t FloorLog2(uint32_t v) {
    uint32_t r = 0;
    while (v >>= 1)
        ++r;
    return r;
}

uint32_t BitLength(uint32_t v) { return v == 0 ? 0 : FloorLog2(v) + 1; }

uint32_t CeilShift(uint32_t v, uint32_t k) { return (v + (1u << k) - 1) >> k; }

} // namespace

std::string LengthsFromLblock3EachLayer(const std::string& codestream, size_t* changed, bool paddingBitSet) {
    const auto be16 = [&](size_t at) { return uint32_t(uint8_t(codestream[at])) << 8 | uint8_t(codestream[at + 1]); };
    // SIZ: the image at the origin in one tile.
    const uint32_t width = Be32At(codestream, 8), height = Be32At(codestream, 12);
    EXPECT_EQ(Be32At(codestream, 16) | Be32At(codestream, 20), 0u) << "an image at the origin";
    EXPECT_TRUE(Be32At(codestream, 24) >= width && Be32At(codestream, 28) >= height) << "one tile";
    const uint32_t components = be16(40);
    const size_t cod = FindMarker(codestream, 0xFF52);
    EXPECT_NE(cod, std::string::npos);
    EXPECT_EQ(codestream[cod + 4], 0) << "default precincts, no SOP or EPH markers";
    const uint8_t order = uint8_t(codestream[cod + 5]);
    EXPECT_LE(order, 4) << "a progression order of the standard";
    EXPECT_EQ(codestream[cod + 12], 0) << "the default code-block style";
    const uint32_t layers = be16(cod + 6), levels = uint8_t(codestream[cod + 9]);
    const uint32_t xcb = uint8_t(codestream[cod + 10]) + 2u, ycb = uint8_t(codestream[cod + 11]) + 2u;
    const size_t sot = FindMarker(codestream, 0xFF90), sod = FindMarker(codestream, 0xFF93, sot);
    const size_t end = sot + Be32At(codestream, sot + 6);
    EXPECT_EQ(FindMarker(codestream, 0xFF90, sot + 2), std::string::npos) << "one tile-part";

    // Per resolution, its bands' sizes (the image's origin at 0): LL, or HL,
    // LH and HH of the level it adds.
    struct Band {
        uint32_t columns = 0, rows = 0;
        std::unique_ptr<TagTreeReading> inclusion, zeroPlanes;
        std::vector<uint8_t> included;
        std::vector<uint32_t> lblock;
    };
    std::vector<std::vector<std::vector<Band>>> bands(components);  // [c][r][b]
    for (uint32_t c = 0; c < components; ++c) {
        // The component's size on its own grid (XRsiz, YRsiz).
        const uint32_t w = (width + uint8_t(codestream[43 + 3 * c]) - 1) / uint8_t(codestream[43 + 3 * c]);
        const uint32_t h = (height + uint8_t(codestream[44 + 3 * c]) - 1) / uint8_t(codestream[44 + 3 * c]);
        for (uint32_t r = 0; r <= levels; ++r) {
            std::vector<std::pair<uint32_t, uint32_t>> sizes;
            if (r == 0) {
                sizes.push_back({CeilShift(w, levels), CeilShift(h, levels)});
            } else {
                const uint32_t d = levels - r + 1, half = 1u << (d - 1);
                const uint32_t low[2] = {CeilShift(w, d), CeilShift(h, d)};
                const uint32_t high[2] = {w > half ? CeilShift(w - half, d) : 0, h > half ? CeilShift(h - half, d) : 0};
                sizes = {{high[0], low[1]}, {low[0], high[1]}, {high[0], high[1]}};
            }
            std::vector<Band>& out = bands[c].emplace_back();
            for (const auto& [w, h] : sizes) {
                Band& b = out.emplace_back();
                if (w == 0 || h == 0)
                    continue;
                b.columns = CeilShift(w, xcb);
                b.rows = CeilShift(h, ycb);
                b.inclusion = std::make_unique<TagTreeReading>(b.columns, b.rows);
                b.zeroPlanes = std::make_unique<TagTreeReading>(b.columns, b.rows);
                b.included.assign(size_t(b.columns) * b.rows, 0);
                b.lblock.assign(size_t(b.columns) * b.rows, 3);
            }
        }
    }

    // The packets in the order's sequence: with one precinct a resolution,
    // the position orders go by resolution or component, then layer.
    struct PacketOf {
        uint32_t l, r, c;
    };
    std::vector<PacketOf> sequence;
    const uint32_t most = std::max({layers, levels + 1, components});
    for (uint32_t i = 0; i < most; ++i)
        for (uint32_t j = 0; j < most; ++j)
            for (uint32_t k = 0; k < most; ++k) {
                const PacketOf p = order == 0   ? PacketOf{i, j, k}   // LRCP
                                   : order == 1 ? PacketOf{j, i, k}   // RLCP
                                   : order == 2 ? PacketOf{k, i, j}   // RPCL
                                                : PacketOf{k, j, i};  // PCRL, CPRL
                if (p.l < layers && p.r <= levels && p.c < components)
                    sequence.push_back(p);
            }
    std::string body;
    size_t at = sod + 2, different = 0;
    for (const auto& [l, r, c] : sequence) {
        HeaderBits in(codestream, at);
        std::vector<uint8_t> bits;  // the header rewritten
        size_t copied = 0;          // bits of `in` taken over into it
        uint64_t bodyBytes = 0;
        if (in.Bit())
            for (Band& b : bands[c][r])
                for (uint32_t i = 0; i < size_t(b.columns) * b.rows; ++i) {
                    const uint32_t x = i % b.columns, y = i / b.columns;
                    const bool first = !b.included[i];
                    if (!(first ? b.inclusion->Below(in, x, y, l + 1) : in.Bit()))
                        continue;
                    if (first) {
                        b.included[i] = 1;
                        for (uint32_t t = 1; !b.zeroPlanes->Below(in, x, y, t); ++t) {
                        }
                    }
                    uint32_t passes = 1;
                    if (in.Bit()) {
                        passes = 2;
                        if (in.Bit()) {
                            const uint32_t v = in.Bits(2);
                            passes = v != 3 ? 3 + v : 6 + in.Bits(5);
                            if (passes == 37)
                                passes += in.Bits(7);
                        }
                    }
                    // Lblock and the length: read as the standard
                    // codes them, written from Lblock 3.
                    bits.insert(bits.end(), in.bits.begin() + long(copied), in.bits.end());
                    while (in.Bit())
                        ++b.lblock[i];
                    const uint32_t length = in.Bits(b.lblock[i] + FloorLog2(passes));
                    copied = in.bits.size();
                    bodyBytes += length;
                    const uint32_t bitsNeeded = BitLength(length), offered = FloorLog2(passes);
                    const uint32_t lblock = std::max(3u, bitsNeeded > offered ? bitsNeeded - offered : 0);
                    bits.insert(bits.end(), lblock - 3, 1);
                    bits.push_back(0);
                    for (uint32_t k = lblock + FloorLog2(passes); k-- > 0;)
                        bits.push_back(uint8_t((length >> k) & 1));
                    different += lblock != b.lblock[i] ? 1 : 0;
                }
        bits.insert(bits.end(), in.bits.begin() + long(copied), in.bits.end());
        uint32_t padding = 0;
        std::string header = PackHeaderBits(bits, &padding);
        // The last padding bit of a later layer's packet with data.
        const uint8_t set = uint8_t(header.back() | 1);
        if (paddingBitSet && l > 0 && bodyBytes > 0 && padding > 0 && set != 0xFF) {
            header.back() = char(set);
            paddingBitSet = false;
        }
        body += header + codestream.substr(in.End(), size_t(bodyBytes));
        at = in.End() + size_t(bodyBytes);
    }
    EXPECT_EQ(at, end) << "every packet read, up to the end of the tile-part";
    EXPECT_FALSE(paddingBitSet) << "a later layer's packet header with padding bits";
    if (changed)
        *changed = different;
    std::string out = codestream.substr(0, sod + 2) + body + codestream.substr(end);
    PutBe32(out, sot + 6, uint32_t(sod + 2 - sot + body.size()));
    return out;
}

namespace {

std::string Line(const BDiagnDescr& d) { return d.Message().c_str(); }

// Two progression changes over component 2: opj_compress writes its packets
// a second time, in a tile-part of their own after the tile's last packet.
constexpr const char* kOverlappingPoc = "-POC T1=0,0,2,6,3,LRCP/T1=0,2,3,6,3,RLCP";

} // namespace

TilePackets::TilePackets(const std::string& codestream, uint16_t tile, uint32_t layers, uint32_t resolutions,
                         uint32_t components)
    : split_(SplitTileParts(codestream)), tile_(tile), resolutions_(resolutions) {
    const size_t cod = FindMarker(split_.head, 0xFF52);
    EXPECT_NE(cod, std::string::npos);
    split_.head[cod + 4] = char(uint8_t(split_.head[cod + 4]) & ~2u);
    const std::string b = split_.parts.at(split_.Find(tile, 0)).bytes;
    // The other tiles' packets lose their SOP segments too.
    for (TilePartBytes& part : split_.parts) {
        std::string& other = part.bytes;
        for (size_t at = FindMarker(other, 0xFF91); at != std::string::npos; at = FindMarker(other, 0xFF91, at))
            other.erase(at, 6);
        PutBe32(other, 6, uint32_t(other.size()));
    }
    EXPECT_EQ(b[11], char(1)) << "the tile in one tile-part";
    const size_t sod = FindMarker(b, 0xFF93);
    for (size_t at = sod + 2; at < b.size();) {
        EXPECT_EQ(Be32At(b, at) >> 16, 0xFF91u) << "a packet without SOP";
        const uint32_t n = Be32At(b, at + 2) & 0xFFFF;
        const size_t next = std::min(FindMarker(b, 0xFF91, at + 6), b.size());
        packets_[{n / (resolutions * components), n / components % resolutions, n % components}] =
            b.substr(at + 6, next - (at + 6));
        at = next;
    }
    EXPECT_EQ(packets_.size(), size_t(layers) * resolutions * components);
}

std::vector<TilePackets::Key> TilePackets::Order(const std::string& order, uint32_t first, uint32_t end,
                                                 uint32_t cs, uint32_t ce, const std::vector<Key>& named) const {
    EXPECT_TRUE(order == "LRCP" || order == "RLCP" || order == "CPRL") << order;
    std::vector<Key> keys;
    // The packets in the order's loops, outermost first: the i-th of n
    // layers, the resolutions and m components.
    const uint32_t n = end - first, m = ce - cs;
    for (uint32_t i = 0; i < n * resolutions_ * m; ++i) {
        uint32_t l = 0, r = 0, c = 0;
        if (order == "LRCP") {
            l = i / (resolutions_ * m), r = i / m % resolutions_, c = i % m;
        } else if (order == "RLCP") {
            r = i / (n * m), l = i / m % n, c = i % m;
        } else {
            c = i / (resolutions_ * n), r = i / n % resolutions_, l = i % n;
        }
        const Key key{first + l, r, cs + c};
        if (std::find(named.begin(), named.end(), key) == named.end())
            keys.push_back(key);
    }
    return keys;
}

std::string TilePackets::Join(const std::vector<std::pair<std::string, std::vector<Key>>>& parts,
                              const std::string& mainSegments) const {
    return Joined(parts, mainSegments, "", true);
}

std::string TilePackets::JoinLeavingOut(const std::vector<std::pair<std::string, std::vector<Key>>>& parts,
                                        const std::string& mainSegments, const std::string& fill) const {
    return Joined(parts, mainSegments, fill, false);
}

std::string TilePackets::Joined(const std::vector<std::pair<std::string, std::vector<Key>>>& parts,
                                const std::string& mainSegments, const std::string& fill, bool every) const {
    SplitCodestream out = split_;
    out.head += mainSegments;
    const size_t at = out.Find(tile_, 0);
    out.parts.erase(out.parts.begin() + long(at));
    std::set<Key> used;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string body;
        for (const Key& key : parts[k].second) {
            EXPECT_TRUE(used.insert(key).second) << "a packet twice";
            body += packets_.at(key);
        }
        if (k + 1 == parts.size())
            body += fill;
        const std::string part = TilePart(tile_, body, uint8_t(k), uint8_t(parts.size()), parts[k].first);
        out.parts.insert(out.parts.begin() + long(at + k), TilePartBytes{tile_, part});
    }
    if (every) {
        EXPECT_EQ(used.size(), packets_.size()) << "every packet once";
    } else {
        EXPECT_LT(used.size(), packets_.size()) << "packets left out";
    }
    return out.Join();
}

std::vector<TilePackets::Key> Then(std::vector<TilePackets::Key> a, const std::vector<TilePackets::Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string PocSegment(const std::vector<std::array<uint8_t, 6>>& entries) {
    std::string body;
    for (const auto& e : entries)
        body += std::string{char(e[0]), char(e[1])} + Be16(e[2]) + std::string{char(e[3]), char(e[4]), char(e[5])};
    return Segment(0xFF5F, body);
}

namespace {

// Options of a code-stream of the slide tile for TilePackets: three layers
// of six resolutions in LRCP, with SOP markers.
constexpr const char* kLayersWithSop = "-r 40,10,1 -SOP";

} // namespace

LaterCod CodInLaterTilePart(const std::string& into, const std::string& from, uint16_t tile, uint8_t part) {
    const SplitCodestream a = SplitTileParts(into), b = SplitTileParts(from);
    const size_t cod = FindMarker(b.head, 0xFF52);
    EXPECT_NE(cod, std::string::npos);
    const std::string segment = b.head.substr(cod, 2 + size_t(Be32At(b.head, cod) & 0xFFFF));
    // The tile's tile-parts of `from` in place of those of `into`, at the
    // first one's place, the segment in the header of tile-part `at`.
    const auto with = [&](uint8_t at) {
        SplitCodestream out = a;
        const size_t first = out.Find(tile, 0);
        out.parts.erase(std::remove_if(out.parts.begin(), out.parts.end(),
                                       [&](const TilePartBytes& p) { return p.tile == tile; }),
                        out.parts.end());
        std::vector<TilePartBytes> own;
        for (const TilePartBytes& p : b.parts)
            if (p.tile == tile)
                own.push_back(p);
        EXPECT_GT(own.size(), size_t(part));
        for (TilePartBytes& p : own)
            if (p.Part() == at) {
                p.bytes.insert(12, segment);
                PutBe32(p.bytes, 6, uint32_t(p.bytes.size()));
            }
        out.parts.insert(out.parts.begin() + long(first), own.begin(), own.end());
        return out.Join();
    };
    return {with(part), with(0)};
}

std::vector<EncoderForm> EncoderForms(const std::string& dir) {
    const std::string ppm = SlideTilePpm(dir);
    std::vector<EncoderForm> forms;
    const std::string bypass = Compress(dir, ppm, "-M 1");
    for (const bool ones : {true, false}) {
        size_t n = 0;
        forms.push_back({std::string("-M 1, raw segments padded with ") + (ones ? "ones" : "zeros"),
                         RawPaddingRewritten(dir, bypass, ones, &n), bypass, kSlideTile, "", true});
        EXPECT_GE(n, 8u) << forms.back().name;
    }

    // TNsot one short: the last tile-part of each tile is numbered as the
    // count (TPsot equal to TNsot).
    const std::string parts = Compress(dir, ppm, "-t 64,64 -TP R");
    SplitCodestream split = SplitTileParts(parts);
    for (TilePartBytes& p : split.parts)
        p.Renumber(p.Part(), uint8_t(p.Parts() - 1));
    forms.push_back({"-TP R, TNsot one short in every SOT", split.Join(), parts, 64,
                     Line(DiagnDescrCT<DJP2CSWarning, 29>()), true});

    // CEpoc 255 in every entry that ends at the last component.
    const std::string poc =
        Compress(dir, ppm, "-n 3 -r 20,5,1 -POC T1=0,0,1,3,3,CPRL/T1=0,0,3,4,3,LRCP");
    const size_t sot = FindMarker(poc, 0xFF90), at = FindMarker(poc, 0xFF5F, sot);
    EXPECT_NE(at, std::string::npos) << "opj_compress writes the POC in the tile-part header";
    std::string wide = poc;
    const size_t length = (uint8_t(poc[at + 2]) << 8 | uint8_t(poc[at + 3])) + 2;
    size_t ends = 0;
    // Entries of 7 bytes: RSpoc, CSpoc, LYEpoc (2), REpoc, CEpoc, Ppoc.
    for (size_t e = at + 4; e + 7 <= at + length; e += 7)
        if (wide[e + 5] == 3) {
            wide[e + 5] = char(255);
            ++ends;
        }
    EXPECT_GT(ends, 0u);
    forms.push_back({"POC of CEpoc 255 in the first tile-part header", wide, poc, kSlideTile, "", true});
    // The segment moved before the first SOT, the tile-part's length
    // without it.
    std::string inMain =
        wide.substr(0, sot) + wide.substr(at, length) + wide.substr(sot, at - sot) + wide.substr(at + length);
    PutBe32(inMain, sot + length + 6, Be32At(wide, sot + 6) - uint32_t(length));
    forms.push_back({"POC of CEpoc 255 in the main header", inMain, poc, kSlideTile, "", true});

    // Each layer's code-block lengths coded from Lblock 3 again, which
    // OpenJPEG reads as the standard codes them, to another picture.
    const std::string layered = Compress(dir, ppm, "-r 40,10,1 -b 32,32");
    size_t changed = 0;
    const std::string fromThree = LengthsFromLblock3EachLayer(layered, &changed);
    EXPECT_GE(changed, 8u);
    EXPECT_NE(OpjDecompress(dir, fromThree, "ppm"), OpjDecompress(dir, layered, "ppm"));
    forms.push_back({"-r 40,10,1, each layer's lengths from Lblock 3", fromThree, layered, kSlideTile,
                     Line(DiagnDescrCT<DPHWarning, 2>()), false});

    // Progression changes that overlap, lossless: opj_compress writes the
    // packets the second names again a second time, and opj_decompress
    // passes over them to the picture. Two over component 2 (RLCP after
    // LRCP, with and without EPH markers): a tile-part of their own after the
    // tile's last packet. Component 2, then every component (CPRL), in two
    // layers, the second lossless: they come last in the second tile-part,
    // after the last packet of the progression change that names them
    // again.
    const std::string lossless = Compress(dir, ppm, "");
    const std::string repeats = Line(DiagnDescrCT<DPHWarning, 3>());
    for (const std::string& options : {std::string(kOverlappingPoc), std::string(kOverlappingPoc) + " -EPH",
                                       std::string("-r 20,1 -POC T1=0,2,2,6,3,CPRL/T1=0,0,2,6,3,CPRL")})
        forms.push_back({options + ", lossless", Compress(dir, ppm, options), lossless, kSlideTile, repeats, true});

    // The same in tile-parts (-TP), one layer: opj_compress counts in TNsot
    // the tile-parts of every progression change, the packets named again
    // included, and writes fewer (by resolution: 12 of 30; by layer: 2 of
    // 5); by component it writes in each tile-part it counted beyond the
    // tile's packets the last packet again, overlap or none (24 of 24 after
    // LRCP over component 0 and RLCP over components 1 and 2, the last 6
    // alone, the same packet). opj_decompress reads the tile-parts there
    // are and passes over the repeats; so it does where the tile-parts of
    // the packets named again are left out too.
    const auto tileParts = [](const std::string& codestream) { return SplitTileParts(codestream).parts; };
    const std::string byResolution = Compress(dir, ppm, std::string("-TP R ") + kOverlappingPoc);
    SplitCodestream namedOnce = SplitTileParts(byResolution);
    EXPECT_EQ(namedOnce.parts.size(), 12u);
    EXPECT_EQ(namedOnce.parts[0].Parts(), 30);
    namedOnce.parts.resize(6);
    const std::string lastByComponent = "-TP C -POC T1=0,0,1,6,1,LRCP/T1=0,1,1,6,3,RLCP";
    const std::vector<TilePartBytes> repeated = tileParts(Compress(dir, ppm, lastByComponent));
    EXPECT_EQ(repeated.size(), 24u);
    for (size_t k = 18; k < repeated.size(); ++k)
        EXPECT_EQ(repeated[k].bytes.substr(12), repeated[17].bytes.substr(12)) << "the last packet again";
    const struct {
        std::string options;
        bool lossy;
    } parted[] = {{std::string("-TP L -r 20 ") + kOverlappingPoc, true},
                  {std::string("-TP C ") + kOverlappingPoc, false},
                  {lastByComponent, false},
                  {lastByComponent + " -r 20", true}};
    forms.push_back({std::string("-TP R ") + kOverlappingPoc + ", lossless", byResolution, lossless, kSlideTile,
                     repeats, true});
    for (const auto& p : parted) {
        const std::string form = Compress(dir, ppm, p.options);
        forms.push_back({p.options + (p.lossy ? "" : ", lossless"), form, p.lossy ? form : lossless, kSlideTile,
                         repeats, true});
    }
    forms.push_back({std::string("-TP R ") + kOverlappingPoc + ", lossless, the tile-parts of the packets named again "
                     "left out",
                     namedOnce.Join(), lossless, kSlideTile, repeats, true});

    const std::string plain = Compress(dir, ppm, "-t 64,64");
    std::string mainMarker = plain;
    mainMarker.insert(FindMarker(plain, 0xFF90), "\xFF\x30");
    forms.push_back(
        {"0xFF30 in the main header", mainMarker, plain, 64, Line(DiagnDescrCT<DJP2CSWarning, 4>()), true});
    forms.push_back({"0xFF3F in the header of tile (1, 0)", InTilePartHeader(plain, 1, "\xFF\x3F"), plain, 64,
                     Line(DiagnDescrCT<DJP2CSWarning, 11>()), false});

    // A tile's COD in its third tile-part's header: resolution-first packets
    // of three layers in raw segments, under the component transform, where
    // the main header has one layer layer-first, no transform.
    const std::string later = Line(DiagnDescrCT<DJP2CSWarning, 32>());
    const std::string coded = "-TP R -r 40,10,1 -p RLCP -M 1";
    const LaterCod one =
        CodInLaterTilePart(Compress(dir, ppm, "-TP R -r 20 -mct 0"), Compress(dir, ppm, coded), 0, 2);
    forms.push_back(
        {"a COD in tile-part 2 of the only tile", one.codestream, one.firstTilePart, kSlideTile, later, true});
    // In one tile of four, the others coded as the main header says (all
    // under the transform: an SVS or TIFF tile's code-stream takes it in
    // every tile or none).
    const LaterCod four = CodInLaterTilePart(Compress(dir, ppm, "-t 64,64 -TP R -r 20"),
                                             Compress(dir, ppm, "-t 64,64 " + coded), 1, 1);
    forms.push_back({"a COD in tile-part 1 of tile (1, 0) of four", four.codestream, four.firstTilePart, 64, later,
                     true});
    // A QCD of 3 guard bits where 2 were coded, in tile-part 3 of the only
    // tile (lossless): applied to the whole tile it puts every code-block's
    // bit-planes one higher, which no check can tell from an encoder's
    // choice; opj_decompress reads it so, as from the first tile-part.
    const std::string byResolutionParts = Compress(dir, ppm, "-TP R");
    const size_t qcd = FindMarker(byResolutionParts, 0xFF5C);
    std::string guards = byResolutionParts.substr(qcd, 2 + size_t(Be32At(byResolutionParts, qcd) & 0xFFFF));
    EXPECT_EQ(guards[4], '\x40') << "2 guard bits, no quantisation";
    guards[4] = '\x60';
    forms.push_back({"a QCD of 3 guard bits in tile-part 3 of the only tile",
                     InTilePartHeader(byResolutionParts, 3, guards), InTilePartHeader(byResolutionParts, 0, guards),
                     kSlideTile, later, true});

    // Progression order changes (POC) in tile-part headers: the packets of
    // one code-stream opj_compress wrote (three layers, LRCP) in the order
    // each form's changes name them, as the standard reads them (each
    // tile-part's from its first packet on, in place of the main header's)
    // or, where that reading does not fit them, as OpenJPEG does (every
    // change in turn from the tile's first packet). Each original holds the
    // same packets where the changes mean what the form's encoder meant,
    // and makes the code-stream's picture.
    const std::string layers = Compress(dir, ppm, kLayersWithSop);
    const TilePackets packets(layers, 0, 3, 6, 3);
    using Poc = std::array<uint8_t, 6>;  // RSpoc, CSpoc, LYEpoc, REpoc, CEpoc, Ppoc
    const Poc layer0{0, 0, 1, 6, 3, 0}, lrcp{0, 0, 3, 6, 3, 0}, rlcp{0, 0, 3, 6, 3, 1};
    const Poc cprl2{0, 2, 3, 6, 3, 4}, cprl01{0, 0, 3, 6, 2, 4};
    const auto first = packets.Order("LRCP", 0, 1, 0, 3);
    const auto restRlcp = packets.Order("RLCP", 0, 3, 0, 3, first);
    const auto restLrcp = packets.Order("LRCP", 1, 3, 0, 3);
    const auto restCprl = Then(packets.Order("CPRL", 1, 3, 2, 3), packets.Order("CPRL", 1, 3, 0, 2));
    const std::string inLrcp = packets.Join({{"", Then(first, restLrcp)}});
    const std::string rlcpAfter = packets.Join({{PocSegment({layer0, rlcp}), Then(first, restRlcp)}});
    const std::string cprlAfter = packets.Join({{PocSegment({layer0, cprl2, cprl01}), Then(first, restCprl)}});
    const Poc rlcp1{0, 0, 2, 6, 3, 1};
    const auto layer1 = packets.Order("RLCP", 1, 2, 0, 3), layer2 = packets.Order("LRCP", 2, 3, 0, 3);
    const std::string everyLayerListed =
        packets.Join({{PocSegment({layer0, rlcp1, lrcp}), Then(Then(first, layer1), layer2)}});
    for (const std::string* sound : {&inLrcp, &rlcpAfter, &cprlAfter, &everyLayerListed}) {
        EXPECT_EQ(OpjDecompress(dir, *sound, "ppm"), OpjDecompress(dir, layers, "ppm"));
    }
    const std::string standard = Line(DiagnDescrCT<DJP2CSWarning, 33>());
    const std::string fromFirst = Line(DiagnDescrCT<DJP2CSWarning, 34>());
    const std::vector<TilePackets::Key> c2(restCprl.begin(), restCprl.begin() + 12),
        c01(restCprl.begin() + 12, restCprl.end());
    forms.push_back({"a POC in each tile-part header naming its packets, the second's from component 2 on, the third "
                     "tile-part going on without one",
                     packets.Join({{PocSegment({layer0}), first}, {PocSegment({cprl2, cprl01}), c2}, {"", c01}}),
                     cprlAfter, kSlideTile, "", true});
    forms.push_back({"a POC in tile-part 1 after layer 0 in the coding style's LRCP, tile-part 0 without one",
                     packets.Join({{"", first}, {PocSegment({rlcp}), restRlcp}}), rlcpAfter, kSlideTile, standard,
                     false});
    forms.push_back({"a POC in tile-part 1 after tile-part 0's of three layers, of which it holds one",
                     packets.Join({{PocSegment({lrcp}), first}, {PocSegment({rlcp}), restRlcp}}), rlcpAfter,
                     kSlideTile, standard, false});
    forms.push_back({"a POC in tile-parts 0 and 1, layer 2 after them in the coding style's LRCP, which no POC "
                     "names",
                     packets.Join({{PocSegment({layer0}), first}, {PocSegment({rlcp1}), layer1}, {"", layer2}}),
                     everyLayerListed, kSlideTile, standard, false});
    forms.push_back({"a POC in the main header and one in tile-part 0",
                     packets.Join({{PocSegment({lrcp}), Then(first, restLrcp)}}, PocSegment({rlcp})), inLrcp,
                     kSlideTile, standard, false});
    forms.push_back({"a POC in tile-part 1 whose packets go on with tile-part 0's",
                     packets.Join({{PocSegment({lrcp}), first}, {PocSegment({rlcp}), restLrcp}}), inLrcp, kSlideTile,
                     fromFirst, true});
    // OpenJPEG reads component 1's first packet first, then the tile-part's
    // POC: the two readings differ in the first two packets' components
    // alone.
    forms.push_back({"a POC in the main header naming component 1's first packet and one in tile-part 0",
                     packets.Join({{PocSegment({lrcp}), Then(first, restLrcp)}}, PocSegment({{0, 1, 1, 1, 2, 0}})),
                     inLrcp, kSlideTile, standard, false});

    // A POC that names some of the tile's packets, in the first tile-part
    // header or the main header alone. The standard's reading names the
    // others after them in the coding style's order; OpenJPEG names none of
    // them. Where the tile holds them so, the standard's reading is taken,
    // with a line (OpenJPEG makes the picture of the packets the POC names).
    // Where the tile ends with the packets the POC names, an encoder left
    // the others out: zero bytes after them, which the standard's reading
    // reads as empty packets, or nothing, make the same picture both ways;
    // other fill is passed over after them, with a line. The original of
    // those holds layer 0's packets alone under a coding style of one layer.
    const std::string leftOut = Line(DiagnDescrCT<DJP2CSWarning, 35>());
    const std::string listedAlone = Line(DiagnDescrCT<DJP2CSWarning, 36>());
    const Poc lowRlcp{0, 0, 3, 3, 3, 1};
    std::vector<TilePackets::Key> low;
    for (const TilePackets::Key& key : packets.Order("RLCP", 0, 3, 0, 3))
        if (key[1] < 3)
            low.push_back(key);
    std::string layer0Alone = packets.JoinLeavingOut({{"", first}}, "", "");
    const size_t cod = FindMarker(layer0Alone, 0xFF52);
    layer0Alone.replace(cod + 6, 2, Be16(1));  // COD: marker, length, Scod, order, layers
    forms.push_back({"a POC in tile-part 0 naming layer 0 alone, the other layers after it in the coding style's LRCP",
                     packets.Join({{PocSegment({layer0}), Then(first, restLrcp)}}), inLrcp, kSlideTile, leftOut,
                     false});
    forms.push_back({"a POC in the main header naming resolutions 0 to 2 in RLCP, the others after them in the coding "
                     "style's LRCP in a tile-part without one",
                     packets.Join({{"", low}, {"", packets.Order("LRCP", 0, 3, 0, 3, low)}}, PocSegment({lowRlcp})),
                     inLrcp, kSlideTile, leftOut, false});
    // The same through layer 10 of the coding style's 3: the POC names no
    // packet of a layer the tile does not have, and leaves the others out.
    forms.push_back({"a POC in the main header naming resolutions 0 to 2 in RLCP through layer 10 of 3, the others "
                     "after them in the coding style's LRCP",
                     packets.Join({{"", Then(low, packets.Order("LRCP", 0, 3, 0, 3, low))}},
                                  PocSegment({{0, 0, 10, 3, 3, 1}})),
                     inLrcp, kSlideTile, leftOut, false});
    forms.push_back({"a POC in the main header naming layer 0 alone, nothing after its packets",
                     packets.JoinLeavingOut({{"", first}}, PocSegment({layer0}), ""), layer0Alone, kSlideTile, "",
                     true});
    forms.push_back({"a POC in tile-part 0 naming layer 0 alone, 16 zero bytes after its packets",
                     packets.JoinLeavingOut({{PocSegment({layer0}), first}}, "", std::string(16, '\0')), layer0Alone,
                     kSlideTile, "", true});
    forms.push_back({"a POC in tile-part 0 naming layer 0 alone, 0xFF and 15 zero bytes after its packets",
                     packets.JoinLeavingOut({{PocSegment({layer0}), first}}, "", "\xFF" + std::string(15, '\0')),
                     layer0Alone, kSlideTile, listedAlone, true, true});
    forms.push_back({"a POC in the main header naming layer 0 alone, 16 bytes of 0xFF after its packets",
                     packets.JoinLeavingOut({{"", first}}, PocSegment({layer0}), std::string(16, '\xFF')),
                     layer0Alone, kSlideTile, listedAlone, true, true});

    for (const EncoderForm& f : forms) {
        if (f.openJpegDecodes) {
            EXPECT_EQ(OpjDecompress(dir, f.codestream, "ppm"), OpjDecompress(dir, f.original, "ppm")) << f.name;
        }
    }
    // OpenJPEG reads the forms of the standard's reading otherwise, to
    // another picture.
    for (const EncoderForm& f : forms)
        if (f.line == standard || f.line == leftOut) {
            EXPECT_NE(OpjDecompress(dir, f.codestream, "ppm"), OpjDecompress(dir, f.original, "ppm")) << f.name;
        }
    return forms;
}

std::vector<RefusedForm> RefusedForms(const std::string& dir) {
    const std::string ppm = SlideTilePpm(dir);
    std::vector<RefusedForm> forms;
    size_t n = 0;
    forms.push_back({"-M 17, a raw segment's padding rewritten",
                     RawPaddingRewritten(dir, Compress(dir, ppm, "-M 17"), true, &n, 1), kSlideTile,
                     "its code-stream is damaged: a code-block's data fail the termination or segmentation check of "
                     "its coding style",
                     "", "", false, false});
    EXPECT_EQ(n, 1u);

    // Read with each layer's lengths from Lblock 3 again, a packet header
    // has a padding bit that is not zero: that reading does not fit, and
    // the standard's refuses the tile.
    forms.push_back({"each layer's lengths from Lblock 3, a padding bit set",
                     LengthsFromLblock3EachLayer(Compress(dir, ppm, "-r 40,10,1 -b 32,32"), nullptr, true),
                     kSlideTile,
                     "its code-stream is damaged: a packet header's padding bits are not zero in tile-part 0 of 1", "",
                     "", true, false});

    const std::string beyond = Line(DiagnDescrCT<DJP2CSWarning, 29>());
    const std::string parts = Compress(dir, ppm, "-t 64,64 -TP R");
    SplitCodestream split = SplitTileParts(parts);
    const size_t last = split.Find(0, 5);
    split.parts.insert(split.parts.begin() + long(last) + 1, split.parts[split.Find(0, 1)]);
    split.parts[last + 1].Renumber(6, 6);
    forms.push_back({"-TP R, tile-part 1 repeated after the last as one beyond TNsot", split.Join(), 64,
                     "its code-stream is damaged: bytes that are not fill are left after its last packet in "
                     "tile-part 6 of 7",
                     " of code-stream tile (0, 0)", beyond, true, false});

    // Packets of overlapping progression changes written a second time
    // after the tile's last packet, which no longer read whole as those
    // packets: the first EPH marker among them left out (its tile-part's
    // length lowered to match), or bytes that are not fill after them.
    const std::string named = "its code-stream is damaged: bytes that are not fill are left after its last packet in "
                              "tile-part 1 of 2";
    split = SplitTileParts(Compress(dir, ppm, std::string(kOverlappingPoc) + " -EPH"));
    if (split.parts.size() == 2) {
        std::string& again = split.parts[1].bytes;
        const size_t eph = FindMarker(again, 0xFF92);
        EXPECT_NE(eph, std::string::npos);
        if (eph != std::string::npos) {
            again.erase(eph, 2);
            PutBe32(again, 6, uint32_t(again.size()));
        }
    }
    EXPECT_EQ(split.parts.size(), 2u);
    forms.push_back({"-POC of two overlapping entries, an EPH marker of the packets named again left out",
                     split.Join(), kSlideTile, named, "", "", true, false});
    forms.push_back({"-POC of two overlapping entries, 16 bytes that are not fill after the packets named again",
                     AfterLastPacket(Compress(dir, ppm, kOverlappingPoc), Pattern(16, 9)), kSlideTile, named, "", "",
                     true, false});

    // Progression changes in tile-parts by resolution whose last tile-parts
    // are left out: TNsot counts more, as opj_compress counts them, but the
    // packets of resolution 5 are gone with them. In tile-parts by
    // component, the last packet written again with its last byte changed.
    split = SplitTileParts(Compress(dir, ppm, std::string("-TP R ") + kOverlappingPoc));
    split.parts.resize(5);
    forms.push_back({"-TP R -POC of two overlapping entries, tile-parts 5 and after left out", split.Join(),
                     kSlideTile, Line(DiagnDescrCT<DJP2CSException, 9>()), "", "", true, false});
    split = SplitTileParts(Compress(dir, ppm, "-TP C -POC T1=0,0,1,6,1,LRCP/T1=0,1,1,6,3,RLCP"));
    split.parts.back().bytes.back() ^= 1;
    forms.push_back({"-TP C -POC, the last of the last packet's repeats with a byte changed", split.Join(),
                     kSlideTile,
                     "its code-stream is damaged: bytes that are not fill are left after its last packet in "
                     "tile-part 18 of 24",
                     "", "", true, false});

    // A POC in tile-part 1 whose packets follow neither reading of it: in
    // CPRL after layer 0 in the coding style's LRCP, where the change names
    // RLCP. The standard's reading refuses it where it goes wrong, in
    // tile-part 1 (OpenJPEG's, reading RLCP from the first packet, would
    // go wrong in tile-part 0).
    const TilePackets packets(Compress(dir, ppm, kLayersWithSop), 0, 3, 6, 3);
    forms.push_back({"a POC in tile-part 1 whose packets follow neither reading of it",
                     packets.Join({{"", packets.Order("LRCP", 0, 1, 0, 3)},
                                   {PocSegment({{0, 0, 3, 6, 3, 1}}), packets.Order("CPRL", 1, 3, 0, 3)}}),
                     kSlideTile,
                     "its code-stream is damaged: a packet header's padding bits are not zero in tile-part 1 of 2", "",
                     "", true, false});
    // A POC in the main header naming layer 0 alone, the other layers
    // after its packets in RLCP, where the coding style names LRCP: the
    // standard's reading finds them damaged, and they are no fill after the
    // packets the POC names (OpenJPEG, naming those alone, would make their
    // picture).
    forms.push_back({"a POC in the main header naming layer 0 alone, the other layers after it in RLCP",
                     packets.Join({{"", Then(packets.Order("LRCP", 0, 1, 0, 3), packets.Order("RLCP", 1, 3, 0, 3))}},
                                  PocSegment({{0, 0, 1, 6, 3, 0}})),
                     kSlideTile,
                     "its code-stream is damaged: a packet header's padding bits are not zero in tile-part 0 of 1", "",
                     "", true, false});

    split = SplitTileParts(parts);
    // An SOT segment whose length takes in the zeros after it.
    const TilePartBytes stray{0, TilePart(0, "", 6, 6, "", 12 + 16).substr(0, 12) + std::string(16, '\0')};
    split.parts.insert(split.parts.begin() + long(split.Find(0, 5)) + 1, stray);
    forms.push_back({"-TP R, 16 zero bytes after an SOT segment beyond TNsot", split.Join(), 64,
                     "at tile-part 6 of 7 of code-stream tile (0, 0): " + Line(DiagnDescrCT<DJP2MarkerException, 0>()),
                     "", beyond, true, true});
    return forms;
}

} // namespace j2ktest
