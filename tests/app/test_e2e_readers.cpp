// Source files of every kind the plain readers take, dropped on the window:
// each becomes a tile folder whose full-resolution tiles show the source
// pixels, and each file the readers refuse ends with the reader's reason in
// the job's log. The sources and the expected pixels are written by Python
// (numpy, zlib, tifffile) and by the test by hand, not by the converter.
#include "tests/app/e2e_fixture.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "app/JUCEKestrifier.h"
#include "tests/jpeg/jpeg_fixtures.h"
#include "tests/readers/tiff/slide_fixture.h"
#include "tiff/vqtiff.h"

namespace {

using namespace e2e;

// Writes the named source files into a folder. PNG files are put together
// chunk by chunk; "<name>.ppm" next to each holds the RGB pixels the
// converter must show for it.
const char* const kMakeSources = R"PY(
import struct, sys, zlib
import numpy as np

out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
names = sys.argv[4:]
y, x = np.mgrid[0:h, 0:w]
red = (x * 255 // w).astype(np.uint8)
green = (y * 255 // h).astype(np.uint8)
blue = np.where(((x // 100 + y // 100) % 2) == 1, 200, 40).astype(np.uint8)
rgb = np.dstack([red, green, blue])
grey = ((red.astype(np.int32) + green + blue) // 3).astype(np.uint8)
# Blocks fully opaque, fully transparent and half transparent.
alpha = np.choose((x // 64 + 2 * (y // 64)) % 3, [255, 0, 128]).astype(np.uint8)
noise = np.random.default_rng(7).integers(0, 256, (h, w, 4), dtype=np.uint8)

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

def png(name, depth, colour, rows, extra=b'', interlace=0):
    raw = b''.join(b'\0' + bytes(r) for r in rows)
    head = struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)
    with open(out + '/' + name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + extra + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))

def expect(name, pixels):
    with open(out + '/' + name + '.ppm', 'wb') as f:
        f.write(b'P6\n%d %d\n255\n' % (w, h) + np.ascontiguousarray(pixels, np.uint8).tobytes())

def over_white(colour, a):
    a = a.astype(np.int32)[..., None]
    return ((colour.astype(np.int32) * a + 255 * (255 - a)) // 255).astype(np.uint8)

def sixteen(samples):
    # The high byte carries the picture, the low byte noise a reader must drop.
    wide = samples.astype(np.uint16) * 256 + noise[..., :samples.shape[-1]] if samples.ndim == 3 \
        else samples.astype(np.uint16) * 256 + noise[..., 0]
    return wide.astype('>u2').reshape(h, -1).view(np.uint8)

def tiff(name, j2k, **layout):
    import tifffile
    path = out + '/' + name
    tifffile.imwrite(path, rgb, photometric='rgb', metadata=None, **layout)
    if j2k:
        with tifffile.TiffFile(path) as t:
            where = t.pages[0].tags['Compression'].valueoffset
        with open(path, 'r+b') as f:
            f.seek(where)
            f.write(struct.pack('<H', 33003))

def bmp(name, header_size, bits, compression, masks, pixels):
    # Rows bottom-up, each padded to 4 bytes; masks behind a 40-byte header,
    # inside the longer ones.
    rows = pixels.reshape(h, -1)
    stride = (rows.shape[1] + 3) // 4 * 4
    behind = b''.join(struct.pack('<I', m) for m in masks) if header_size == 40 else b''
    info = struct.pack('<IiiHHIIiiII', header_size, w, h, 1, bits, compression, stride * h, 2835, 2835, 0, 0)
    if header_size > 40:
        info += b''.join(struct.pack('<I', m) for m in masks)
        info += b'\0' * (header_size - len(info))
    offset = 14 + len(info) + len(behind)
    data = b''.join(bytes(r) + b'\0' * (stride - len(r)) for r in rows[::-1])
    with open(out + '/' + name, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', offset + len(data), 0, 0, offset) + info + behind + data)

def widen(v, bits):
    return np.rint(v.astype(np.float64) * 255 / ((1 << bits) - 1)).astype(np.uint8)

bgr = rgb[..., ::-1]
palette = np.random.default_rng(3).integers(0, 256, (256, 3), dtype=np.uint8)
index = (((x // 16) * 7 + (y // 16) * 13) % 256).astype(np.uint8)
palette_alpha = np.choose(np.arange(256) % 3, [0, 128, 255]).astype(np.uint8)

for name in names:
    if name == 'grey.png':
        png(name, 8, 0, grey)
        expect(name, np.dstack([grey] * 3))
    elif name == 'grey16.png':
        png(name, 16, 0, sixteen(grey))
        expect(name, np.dstack([grey] * 3))
    elif name == 'grey-alpha.png':
        png(name, 8, 4, np.dstack([grey, alpha]).reshape(h, -1))
        expect(name, over_white(np.dstack([grey] * 3), alpha))
    elif name == 'grey-alpha16.png':
        png(name, 16, 4, sixteen(np.dstack([grey, alpha])))
        expect(name, over_white(np.dstack([grey] * 3), alpha))
    elif name == 'palette.png':
        png(name, 8, 3, index, chunk(b'PLTE', palette.tobytes()))
        expect(name, palette[index])
    elif name == 'palette-transparent.png':
        png(name, 8, 3, index, chunk(b'PLTE', palette.tobytes()) + chunk(b'tRNS', palette_alpha.tobytes()))
        expect(name, over_white(palette[index], palette_alpha[index]))
    elif name == 'rgb16.png':
        png(name, 16, 2, sixteen(rgb))
        expect(name, rgb)
    elif name == 'rgba16.png':
        png(name, 16, 6, sixteen(np.dstack([rgb, alpha])))
        expect(name, over_white(rgb, alpha))
    elif name == 'plain40.bmp':
        bmp(name, 40, 24, 0, [], bgr)
        expect(name, rgb)
    elif name == 'header108.bmp':
        bmp(name, 108, 24, 0, [], bgr)
        expect(name, rgb)
    elif name == 'header124-8888.bmp':
        bmp(name, 124, 32, 3, [0xFF0000, 0xFF00, 0xFF, 0xFF000000], np.dstack([bgr, np.full((h, w), 255, np.uint8)]))
        expect(name, rgb)
    elif name == 'masks-888.bmp':
        bmp(name, 40, 32, 3, [0xFF0000, 0xFF00, 0xFF], np.dstack([bgr, np.zeros((h, w), np.uint8)]))
        expect(name, rgb)
    elif name in ('masks-565.bmp', 'masks-555.bmp', 'plain-555.bmp'):
        six = name == 'masks-565.bmp'
        r5, g, b5 = red.astype(np.uint16) >> 3, green.astype(np.uint16) >> (2 if six else 3), blue.astype(np.uint16) >> 3
        v = (r5 << (11 if six else 10)) | (g << 5) | b5
        masks = [0xF800, 0x07E0, 0x001F] if six else [0x7C00, 0x03E0, 0x001F]
        bmp(name, 40 if name != 'masks-555.bmp' else 124, 16, 0 if name == 'plain-555.bmp' else 3,
            [] if name == 'plain-555.bmp' else masks, v.astype('<u2').view(np.uint8))
        expect(name, np.dstack([widen(r5, 5), widen(g, 6 if six else 5), widen(b5, 5)]))
    elif name == 'odd-masks.bmp':
        bmp(name, 124, 32, 3, [0xFF, 0xFF00, 0xFF0000, 0], np.dstack([rgb, np.zeros((h, w), np.uint8)]))
    elif name == 'palette.bmp':
        bmp(name, 40, 8, 0, [], index)
    elif name == 'bad-depth.png':
        png(name, 4, 2, rgb.reshape(h, -1)[:, :w * 3 // 2])
    elif name == 'interlaced.png':
        png(name, 8, 2, rgb.reshape(h, -1), interlace=1)
    elif name == 'deep.ppm':
        with open(out + '/' + name, 'wb') as f:
            f.write(b'P6\n%d %d\n65535\n' % (w, h) + sixteen(rgb).tobytes())
    elif name == 'short.ppm':
        # The header promises more rows than the file holds.
        with open(out + '/' + name, 'wb') as f:
            f.write(b'P6\n%d %d\n255\n' % (w, h) + rgb[:h // 2].tobytes())
    elif name == 'j2k.svs':
        tiff(name, True, tile=(256, 256), description='Aperio Image Library v10.0.50\n%dx%d -> %dx%d' % (w, h, w, h))
    elif name == 'j2k.tif':
        tiff(name, True, rowsperstrip=64)
    elif name == 'palette.tif':
        import tifffile
        colours = (np.arange(3 * 256, dtype=np.uint16).reshape(3, 256) * 85) % 65536
        tifffile.imwrite(out + '/' + name, index, photometric='palette', colormap=colours, metadata=None,
                         rowsperstrip=64)
    elif name == 'notatiff.tif':
        with open(out + '/' + name, 'wb') as f:
            f.write(b'this is no TIFF file at all\n' * 4)
    else:
        sys.exit('no recipe for ' + name)
)PY";

class ReaderSources {
public:
    ReaderSources(const std::string& name, int w, int h) : dir_(fs::absolute(vqtest::scratchDir(name)).string()) {
        script_ = dir_ + "/make_sources.py";
        EXPECT_TRUE(vqtest::writeFile(script_, kMakeSources));
        size_ = std::to_string(w) + " " + std::to_string(h);
    }
    // Writes the named files; returns their paths.
    juce::StringArray make(const std::vector<std::string>& names) const {
        std::string list;
        juce::StringArray paths;
        for (const auto& n : names) {
            list += " '" + n + "'";
            paths.add(path(n));
        }
        std::string output;
        EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" + script_ + "' '" + dir_ + "' " + size_ + list + " 2>&1",
                                     &output),
                  0)
            << output;
        return paths;
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::string script_;
    std::string size_;
};

using ReaderEndToEnd = TiffLoggingEndToEnd;

TEST_F(ReaderEndToEnd, EveryKindOfPlainFileBecomesATileFolderOfItsPixels) {
    const std::vector<std::string> names = {
        "grey.png",     "grey16.png",         "grey-alpha.png",     "grey-alpha16.png", "palette.png",
        "palette-transparent.png", "rgb16.png", "rgba16.png",        "plain40.bmp",      "header108.bmp",
        "header124-8888.bmp", "masks-888.bmp", "masks-565.bmp",     "masks-555.bmp",    "plain-555.bmp"};
    ReaderSources src("e2e_kinds", 600, 400);
    const int first = drop(src.make(names));
    ASSERT_TRUE(runUntilFinal(first, static_cast<int>(names.size())));
    vqtest::requireTool("djpeg");
    for (size_t i = 0; i < names.size(); ++i) {
        const ConversionJob& job = row(first + static_cast<int>(i));
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
        // The independent checker compares the full-resolution tiles with the
        // pixels the file stands for.
        const std::string folder = src.path(fs::path(names[i]).stem().string());
        std::string output;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_PYRAMID "' kestrix '" + folder + "' '" +
                                              src.path(names[i] + ".ppm") + "' 2>&1",
                                          &output);
        EXPECT_EQ(rc, 0) << output;
    }
}

// Where a JPEG TIFF keeps the tables of its pieces.
enum class Tables { InEveryPiece, InJpegTables, Nowhere };

// A JPEG TIFF of the w x h test picture, strips of `rows` rows or square
// tiles of `tile` pixels, each piece coded by cjpeg (4:2:0) as a JPEG of the
// quality `quality(i)` gives piece i, complete or, with its tables in
// JPEGTables (every piece then of one quality) or nowhere, only its frame
// and scan. With `planes`, the picture's red, green and blue are stored as
// separate planes (PlanarConfiguration 2), every piece of each a grey JPEG
// of its channel. With `tall`, the last strip is coded at the full rows per
// strip, as some writers store it. `reference` receives the picture djpeg
// decodes from the pieces, cut to the image.
void writeJpegTiff(const std::string& path, const std::string& reference, int w, int h, int rows, int tile,
                   const std::function<int(int)>& quality, Tables tables, bool planes = false, bool tall = false) {
    slidetest::DirSpec d;
    d.width = w;
    d.height = h;
    d.rowsPerStrip = rows;
    d.tileWidth = d.tileHeight = tile;
    d.compression = 7;
    d.photometric = planes ? 2 : 6;
    d.extra = {planes ? tifftest::shorts(284, {2}) : tifftest::shorts(530, {2, 2})};
    const int pw = tile ? tile : w, ph = tile ? tile : rows;
    std::string picture(size_t(w) * h * 3, '\0');
    int i = 0;
    // Every plane's pieces follow the previous plane's, in the same order.
    for (int plane = 0; plane < (planes ? 3 : 1); ++plane)
        for (int y = 0; y < h; y += ph)
            for (int x = 0; x < w; x += pw, ++i) {
                // A piece of a strip image ends with the image (unless coded
                // taller); a tile is whole.
                const int pieceRows = tile ? tile : tall ? rows : std::min(rows, h - y);
                std::string ppm = ppmBytes(pw, pieceRows, x, y, w, h);
                if (planes) {
                    const std::string rgbPixels = ppm.substr(ppm.size() - size_t(pw) * pieceRows * 3);
                    ppm = "P5\n" + std::to_string(pw) + " " + std::to_string(pieceRows) + "\n255\n";
                    for (size_t k = size_t(plane); k < rgbPixels.size(); k += 3) ppm += rgbPixels[k];
                }
                const std::string options = "-quality " + std::to_string(quality(i)) + (planes ? "" : " -sample 2x2");
                const std::string jpeg = jpegtest::runTool("cjpeg", options, ppm);
                const slidetest::SplitJpeg split = slidetest::splitJpeg(jpeg);
                d.pieces.push_back(tables == Tables::InEveryPiece ? split.full : split.abbreviated);
                if (tables == Tables::InJpegTables && d.tables.empty()) d.tables = split.tables;
                const jpegtest::Pnm decoded = jpegtest::parsePnm(slidetest::djpeg(split.full));
                const int channels = planes ? 1 : 3;
                for (int r = 0; r < pieceRows && y + r < h; ++r)
                    for (int c = 0; c < std::min(pw, w - x); ++c)
                        for (int k = 0; k < channels; ++k)
                            picture[(size_t(y + r) * w + x + c) * 3 + size_t(planes ? plane : k)] =
                                decoded.pixels[(size_t(r) * pw + c) * channels + size_t(k)];
            }
    tifftest::TiffBuilder b;
    slidetest::addDir(b, d);
    ASSERT_TRUE(vqtest::writeFile(path, slidetest::toString(b.bytes())));
    ASSERT_TRUE(
        vqtest::writeFile(reference, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + picture));
}

// The files below a folder, by their path relative to it.
std::map<std::string, std::string> folderFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = vqtest::readFile(entry.path());
    return files;
}

// JPEG TIFFs without JPEGTables, every strip or tile a complete JPEG with
// tables of its own quality, as TIFF allows, become tile folders of the
// picture djpeg decodes from their pieces. Strips of one quality give the
// same folder, byte for byte, with their tables in every strip as with the
// tables in JPEGTables. Strips and tiles whose red, green and blue are stored
// as separate planes of grey JPEG pieces show all three, also where each
// plane's last strip is coded at the full rows per strip (cut to its strip,
// as interleaved strips are). Strips without tables anywhere fail the job,
// its log saying why.
TEST_F(ReaderEndToEnd, JpegTiffsWithoutJpegTablesConvertToThePictureOfTheirPieces) {
    vqtest::requireTool("cjpeg");
    vqtest::requireTool("djpeg");
    const int w = 600, h = 400;
    ReaderSources src("e2e_jpeg_own_tables", w, h);
    const auto each = [](int i) { return 35 + 9 * i; };
    const auto one = [](int) { return 85; };
    struct Source {
        const char* name;
        int rows, tile;
        std::function<int(int)> quality;
        Tables tables;
        bool planes = false;
        bool tall = false;
    };
    const Source sources[] = {{"strips.tif", 64, 0, each, Tables::InEveryPiece},
                              {"tiles.tif", 0, 256, each, Tables::InEveryPiece},
                              {"one-quality.tif", 64, 0, one, Tables::InEveryPiece},
                              {"shared.tif", 64, 0, one, Tables::InJpegTables},
                              {"plane-strips.tif", 64, 0, one, Tables::InJpegTables, true},
                              {"plane-tiles.tif", 0, 256, one, Tables::InJpegTables, true},
                              {"plane-strips-tall.tif", 64, 0, one, Tables::InJpegTables, true, true},
                              {"no-tables.tif", 64, 0, one, Tables::Nowhere}};
    juce::StringArray paths;
    for (const Source& s : sources) {
        writeJpegTiff(src.path(s.name), src.path(std::string(s.name) + ".ppm"), w, h, s.rows, s.tile, s.quality,
                      s.tables, s.planes, s.tall);
        paths.add(src.path(s.name));
    }
    const int first = drop(paths);
    ASSERT_TRUE(runUntilFinal(first, paths.size()));
    const ConversionJob& refused = row(first + paths.size() - 1);
    EXPECT_NE(refused.getStatus(), kStatusFinished);
    EXPECT_TRUE(joined(refused.logLines)
                    .contains("JPEG strip 0 holds no tables of its own, and the file keeps no JPEGTables\n"))
        << joined(refused.logLines);
    for (int i = 0; i < paths.size() - 1; ++i) {
        const ConversionJob& job = row(first + i);
        SCOPED_TRACE(sources[i].name);
        ASSERT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
        // The last strip of each plane (400 rows in strips of 64: strip 6
        // of each) is cut to its 16 rows, as an interleaved one would be.
        if (sources[i].tall) {
            for (const char* plane : {"0", "1", "2"})
                EXPECT_TRUE(job.logLines.contains(juce::String("JPEG strip 6 of plane ") + plane +
                                                  " holds 600 x 64 pixels, more than its 600 x 16: cut to them\n"))
                    << joined(job.logLines);
        }
        std::string output;
        const std::string folder = src.path(fs::path(sources[i].name).stem().string());
        EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_PYRAMID "' kestrix '" + folder + "' '" +
                                         src.path(std::string(sources[i].name) + ".ppm") + "' 2>&1",
                                     &output),
                  0)
            << output;
    }
    const std::map<std::string, std::string> own = folderFiles(src.path("one-quality")),
                                             shared = folderFiles(src.path("shared"));
    EXPECT_GT(own.size(), 6u);
    EXPECT_TRUE(own == shared) << own.size() << " files against " << shared.size();
}

// Four-ink JPEG files (CMYK and YCCK with the Adobe marker, CMYK without it)
// convert to tile folders of the RGB djpeg shows for them.
TEST_F(ReaderEndToEnd, CmykAndYcckJpegBecomeTileFoldersOfTheirRgb) {
    ReaderSources src("e2e_inks", 300, 200);
    const std::string djpeg = vqtest::requireTool("djpeg");
    const struct {
        const char* name;
        bool ycck, adobe;
    } files[] = {{"cmyk.jpg", false, true}, {"ycck.jpg", true, true}, {"plain-cmyk.jpg", false, false}};
    juce::StringArray paths;
    for (const auto& f : files) {
        const std::string coded = jpegtest::cmykJpeg(300, 200, 75, f.ycck, [](int x, int y, int k) {
            return static_cast<uint8_t>((x + y * 3 + k * 60) % 256);
        });
        ASSERT_TRUE(vqtest::writeFile(src.path(f.name), f.adobe ? coded : jpegtest::withoutAdobeMarker(coded)));
        ASSERT_EQ(vqtest::runCommand(djpeg + " -pnm -outfile '" + src.path(std::string(f.name) + ".ppm") + "' '" +
                                     src.path(f.name) + "'"),
                  0);
        paths.add(src.path(f.name));
    }
    const int first = drop(paths);
    ASSERT_TRUE(runUntilFinal(first, paths.size()));
    for (int i = 0; i < paths.size(); ++i) {
        const std::string name = files[i].name;
        SCOPED_TRACE(name);
        const ConversionJob& job = row(first + i);
        EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
        std::string output;
        const int rc = vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_PYRAMID "' kestrix '" +
                                              src.path(fs::path(name).stem().string()) + "' '" +
                                              src.path(name + ".ppm") + "' 2>&1",
                                          &output);
        EXPECT_EQ(rc, 0) << output;
    }
}

TEST_F(ReaderEndToEnd, RefusedFilesSayWhyInTheJobsLog) {
    struct Case {
        const char* name;
        const char* reason;
        bool atRecognition = true;
    };
    const std::vector<Case> cases = {
        {"interlaced.png", "Currently don't process PNG interlaced images\n"},
        {"bad-depth.png", "PNG library error: Invalid IHDR data (Invalid color type/bit depth combination in IHDR)\n"},
        {"odd-masks.bmp", "Bitmap bit masks 000000FF 0000FF00 00FF0000 00000000 are not a supported layout\n"},
        {"palette.bmp", "Bitmaps of 8 bits per pixel are not supported\n"},
        {"deep.ppm", "PPM file is not 8-bit"},
        // The header promises more rows than the file holds.
        {"short.ppm", "PPM image of 300 x 200 pixels needs 180015 bytes but the file holds 90015\n"},
        {"j2k.tif", "JPEG 2000 compressed TIFF strips are not supported\n"},
        {"notatiff.tif", "TIFF:"},
        {"palette.tif", "TIFF samples (photometric 3, 1 per pixel of 8 bits) are not supported\n"},
    };
    ReaderSources src("e2e_refused", 300, 200);
    std::vector<std::string> names;
    for (const auto& c : cases) names.push_back(c.name);
    juce::StringArray paths = src.make(names);
    const int first = drop(paths);
    ASSERT_TRUE(runUntilFinal(first, static_cast<int>(cases.size())));
    for (size_t i = 0; i < cases.size(); ++i) {
        const ConversionJob& job = row(first + static_cast<int>(i));
        SCOPED_TRACE(cases[i].name);
        EXPECT_NE(job.getStatus(), kStatusFinished);
        // The row keeps the dispatcher's or the run's message; the log says why.
        const juce::String log = joined(job.logLines);
        EXPECT_TRUE(log.contains(cases[i].reason)) << log;
        EXPECT_TRUE(log.contains(job.getMessage())) << log;
        if (cases[i].atRecognition) {
            EXPECT_TRUE(job.getMessage().contains(juce::String(src.path(cases[i].name)))) << job.getMessage();
            EXPECT_FALSE(fs::exists(src.path(fs::path(cases[i].name).stem().string()))) << "no output folder";
        }
    }
}

// A JPEG file whose Cb is sampled finer than its Cr (luma 2x2, Cb 2x1, Cr
// 1x1: its planes have no subsampling code's sizes) converts from its pixels
// to a tile folder of the picture djpeg shows, its tiles coded at the 4:2:0
// of its largest sampling factors.
TEST_F(ReaderEndToEnd, AJpegSampledAtNoCodeBecomesATileFolderOfItsPicture) {
    ReaderSources src("e2e_no_code", 600, 400);
    const std::string djpeg = vqtest::requireTool("djpeg");
    const std::string file = src.path("no-code.jpg");
    ASSERT_TRUE(
        vqtest::writeFile(file, jpegtest::runTool("cjpeg", "-quality 95 -sample 2x2,2x1,1x1", ppmBytes(600, 400))));
    ASSERT_EQ(vqtest::runCommand(djpeg + " -pnm -outfile '" + file + ".ppm' '" + file + "'"), 0);
    const int id = drop(juce::StringArray(juce::String(file)));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    EXPECT_EQ(job.getStatus(), kStatusFinished) << job.getMessage() << joined(job.logLines);
    std::string output;
    EXPECT_EQ(vqtest::runCommand("/usr/bin/python3 '" VQ_CHECK_PYRAMID "' kestrix '" + src.path("no-code") + "' '" +
                                     file + ".ppm' 256 --levels 3 --colour ycbcr --sampling 2x2 2>&1",
                                 &output),
              0)
        << output;
}

} // namespace
