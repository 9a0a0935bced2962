// The road most users take: a large image into a tile folder on disk, once
// from a baseline JPEG (strip path) and once from a tiled TIFF of 256 x 256
// JPEG tiles with shared JPEGTables (tile path, decoded tile by tile on
// loader threads). Both sources hold the same synthetic 20000 x 20000 picture,
// a smooth texture with noise, made here on first use and kept in the
// benchmark folder (VQ_BENCH_DIR, else the system's temporary folder).
//
// Thread counts are the window's defaults for this machine; a second series
// runs the tiled source with 1, 2, 4 and 8 loader threads. Wall time and the
// CPU time of the whole process are reported for every case.
//
// BM_TiledRoad/window_preview runs the JPEG (source:0), the tiled TIFF (1)
// and the slide (2) through the window's preview output, preview drawn.
//
// BM_TiledRoad/jpeg_decode_floor decodes the JPEG alone on one thread, the
// floor of its route.
//
// BM_TiledRoad/size_series converts a baseline JPEG or a tiled TIFF of a
// given side (20000 to 100000) in a process of its own and reports its peak
// resident memory and the cores it used.
//
// BM_TiledRoad/four_at_once converts the JPEG four times at once, 20 times
// over, each conversion in a process of its own, and reports whether every
// conversion finished (--benchmark_filter=four_at_once runs it alone).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/ImagePreview.h"
#include "bench/bench_main.h"
#include "engine/base/loader_base.h"
#include "engine/base/stream.h"
#include "engine/base/vq_global.h"
#include "engine/pyramid/kestrifier.h"
#include "jpeg/jpeg_reader.h"
#include "outputs/output_factories.h"
#include "platform/threads.h"
#include "readers/plain/ppm_reader.h"
#include "readers/tiff/svs_reader.h"
#include "readers/tiff/tiff_reader.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 20000;
constexpr int kTile = 256;
constexpr int kQuality = 90;

// ---- the picture -----------------------------------------------------------------

// Separable smooth waves plus a diagonal wave and hashed noise, all from
// tables so that 400 million pixels are made in seconds.
//
// A periodic picture repeats the top-left period x period block of that
// picture in both directions (the block is made once and kept), so that
// sources of any size are made at the speed of copying and their tiled form
// holds few distinct tiles.
class Picture {
public:
    explicit Picture(int side = kSide, int period = 0) : side_(side), period_(period)
    {
        const int n = period > 0 ? period : side;
        for (int c = 0; c < 3; ++c) {
            across[c].resize(n);
            down[c].resize(n);
            diagonal[c].resize(3 * static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                across[c][i] = static_cast<float>(50.0 * std::sin(i * 0.013 + c));
                down[c][i] = static_cast<float>(std::cos(i * 0.011 - c));
            }
            for (int i = 0; i < 3 * n; ++i)
                diagonal[c][i] = static_cast<float>(30.0 * std::sin(i * 0.0041 + 2 * c));
        }
        if (period > 0) {
            block.resize(static_cast<size_t>(period) * period * 3);
            for (int y = 0; y < period; ++y)
                waves(y, 0, period, period, block.data() + static_cast<size_t>(y) * period * 3);
        }
    }

    int side() const { return side_; }
    int period() const { return period_; }

    // One row of RGB samples from column x0 for `width` pixels; columns and
    // the row past the picture repeat its last column and row.
    void row(int y, int x0, int width, uint8_t* out) const
    {
        if (period_ == 0) {
            waves(y, x0, width, side_, out);
            return;
        }
        const uint8_t* line = block.data() + static_cast<size_t>(y % period_) * period_ * 3;
        for (int i = 0; i < width;) {
            const int x = (x0 + i) % period_;
            const int n = std::min(width - i, period_ - x);
            std::memcpy(out + static_cast<size_t>(i) * 3, line + static_cast<size_t>(x) * 3, static_cast<size_t>(n) * 3);
            i += n;
        }
    }

private:
    // The waves of a picture whose tables are `n` long.
    void waves(int y, int x0, int width, int n, uint8_t* out) const
    {
        y = y < n ? y : n - 1;
        for (int i = 0; i < width; ++i) {
            const int x = x0 + i < n ? x0 + i : n - 1;
            uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
            h ^= h >> 15;
            h *= 0x2C1B3C6Du;
            h ^= h >> 12;
            for (int c = 0; c < 3; ++c) {
                const int noise = static_cast<int>((h >> (8 * c)) & 31) - 16;
                const float v = 128.0f + across[c][x] * down[c][y] + diagonal[c][x + 2 * y] + static_cast<float>(noise);
                out[3 * i + c] = static_cast<uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
            }
        }
    }

    int side_;
    int period_;
    std::vector<float> across[3], down[3], diagonal[3];
    std::vector<uint8_t> block;
};

// ---- source files ----------------------------------------------------------------

struct Compressor {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};

    Compressor()
    {
        info.err = jpeg_std_error(&errors);
        jpeg_create_compress(&info);
    }
    ~Compressor() { jpeg_destroy_compress(&info); }

    void setUp(int width, int height)
    {
        info.image_width = static_cast<JDIMENSION>(width);
        info.image_height = static_cast<JDIMENSION>(height);
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info); // YCbCr with 2 x 2 chroma sampling
        jpeg_set_quality(&info, kQuality, TRUE);
    }
};

bool writeBaselineJpeg(const Picture& picture, const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    Compressor c;
    jpeg_stdio_dest(&c.info, file);
    const int side = picture.side();
    c.setUp(side, side);
    jpeg_start_compress(&c.info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(side) * 3);
    for (int y = 0; y < side; ++y) {
        picture.row(y, 0, side, row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c.info, rows, 1);
    }
    jpeg_finish_compress(&c.info);
    return std::fclose(file) == 0;
}

// Little-endian TIFF writing, classic or BigTIFF, enough for one tiled image.
class TiffFile {
public:
    TiffFile(FILE* f, bool big) : file(f), big(big) {}

    uint64_t tell() const { return static_cast<uint64_t>(ftello(file)); }
    void bytes(const void* data, size_t n) { ok = ok && std::fwrite(data, 1, n, file) == n; }
    void u16(uint16_t v) { bytes(&v, 2); }
    void u32(uint32_t v) { bytes(&v, 4); }
    void u64(uint64_t v) { bytes(&v, 8); }
    // An offset or a count in the file's own width.
    void word(uint64_t v) { big ? u64(v) : u32(static_cast<uint32_t>(v)); }
    // Aligns the next write to a word boundary, as directory data must be.
    void align()
    {
        if (tell() % 2 != 0)
            bytes("", 1);
    }

    void header()
    {
        bytes(big ? "II+\0" : "II*\0", 4);
        if (big)
            u32(8); // offset width 8, then the reserved 0
        word(0);    // directory offset, written at the end
    }

    // A directory entry and its value: values that do not fit in the entry
    // are written when the entry is added, the directory itself last.
    struct Field {
        uint16_t tag, type;
        uint64_t count;
        std::vector<uint8_t> value;
        uint64_t at = 0;
    };
    void add(uint16_t tag, uint16_t type, uint64_t count, const void* value, size_t size)
    {
        Field f{tag, type, count, {}, 0};
        f.value.assign(static_cast<const uint8_t*>(value), static_cast<const uint8_t*>(value) + size);
        if (size > entryValueSize()) {
            f.at = tell();
            bytes(value, size);
            align();
        }
        fields.push_back(std::move(f));
    }

    // Writes the directory and points the header at it.
    bool finish()
    {
        std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
        const uint64_t directoryAt = tell();
        big ? u64(fields.size()) : u16(static_cast<uint16_t>(fields.size()));
        for (const Field& f : fields) {
            u16(f.tag);
            u16(f.type);
            word(f.count);
            if (f.value.size() > entryValueSize()) {
                word(f.at);
            } else {
                std::vector<uint8_t> inline_(entryValueSize(), 0);
                std::memcpy(inline_.data(), f.value.data(), f.value.size());
                bytes(inline_.data(), inline_.size());
            }
        }
        word(0);
        std::fseek(file, big ? 8 : 4, SEEK_SET);
        word(directoryAt);
        return ok;
    }

    FILE* file;
    bool big;
    bool ok = true;

private:
    size_t entryValueSize() const { return big ? 8 : 4; }
    std::vector<Field> fields;
};

// 256 x 256 JPEG tiles, YCbCr with 2 x 2 chroma sampling, coded as
// abbreviated streams that share one JPEGTables stream, the way slide
// scanners store them. `description`, when not empty, becomes the
// ImageDescription, and the file is a slide: photometric RGB and no
// YCbCrSubsampling tag. A periodic picture's tiles repeat: each distinct
// tile is coded once and written wherever it occurs.
bool writeTiledTiff(const Picture& picture, const std::string& path, const std::string& description = {},
                    bool bigTiff = false)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    TiffFile tiff(f, bigTiff);
    tiff.header();

    Compressor c;
    c.setUp(kTile, kTile);
    c.info.write_JFIF_header = FALSE;
    c.info.write_Adobe_marker = FALSE;
    unsigned char* tables = nullptr;
    unsigned long tablesLength = 0;
    jpeg_mem_dest(&c.info, &tables, &tablesLength);
    jpeg_write_tables(&c.info);
    const std::vector<uint8_t> jpegTables(tables, tables + tablesLength);
    std::free(tables);

    const int side = picture.side();
    const int across = (side + kTile - 1) / kTile;
    const int distinct = picture.period() > 0 ? picture.period() / kTile : across;
    std::vector<std::vector<uint8_t>> codedTiles(static_cast<size_t>(distinct) * distinct);
    std::vector<uint64_t> offsets, counts;
    std::vector<uint8_t> tile(static_cast<size_t>(kTile) * kTile * 3);
    for (int ty = 0; ty < across; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            std::vector<uint8_t>& coded = codedTiles[static_cast<size_t>(ty % distinct) * distinct + tx % distinct];
            if (coded.empty()) {
                for (int r = 0; r < kTile; ++r)
                    picture.row(ty * kTile + r, tx * kTile, kTile, tile.data() + static_cast<size_t>(r) * kTile * 3);
                unsigned char* out = nullptr;
                unsigned long outLength = 0;
                jpeg_mem_dest(&c.info, &out, &outLength);
                jpeg_suppress_tables(&c.info, TRUE);
                jpeg_start_compress(&c.info, FALSE);
                for (int r = 0; r < kTile; ++r) {
                    JSAMPROW rows[1] = {tile.data() + static_cast<size_t>(r) * kTile * 3};
                    jpeg_write_scanlines(&c.info, rows, 1);
                }
                jpeg_finish_compress(&c.info);
                coded.assign(out, out + outLength);
                std::free(out);
            }
            offsets.push_back(tiff.tell());
            counts.push_back(coded.size());
            tiff.bytes(coded.data(), coded.size());
            tiff.align();
            // Distinct tiles are kept only while their row of tiles repeats.
            if (picture.period() == 0)
                coded = {};
        }
    }

    enum : uint16_t { kShort = 3, kLong = 4, kAscii = 2, kUndefined = 7, kLong8 = 16 };
    const auto n = offsets.size();
    std::vector<uint8_t> offsetValues, countValues;
    for (size_t i = 0; i < n; ++i) {
        if (bigTiff) {
            offsetValues.insert(offsetValues.end(), reinterpret_cast<const uint8_t*>(&offsets[i]),
                                reinterpret_cast<const uint8_t*>(&offsets[i]) + 8);
            countValues.insert(countValues.end(), reinterpret_cast<const uint8_t*>(&counts[i]),
                               reinterpret_cast<const uint8_t*>(&counts[i]) + 8);
        } else {
            const uint32_t o = static_cast<uint32_t>(offsets[i]), k = static_cast<uint32_t>(counts[i]);
            offsetValues.insert(offsetValues.end(), reinterpret_cast<const uint8_t*>(&o),
                                reinterpret_cast<const uint8_t*>(&o) + 4);
            countValues.insert(countValues.end(), reinterpret_cast<const uint8_t*>(&k),
                               reinterpret_cast<const uint8_t*>(&k) + 4);
        }
    }
    const uint32_t sideValue = static_cast<uint32_t>(side), tileValue = kTile;
    const uint16_t bits[3] = {8, 8, 8}, jpeg = 7, three = 3, one = 1, subsampling[2] = {2, 2};
    // A slide (with its description) says RGB and leaves the chroma sampling
    // to the tiles' frames, as Aperio scanners write it.
    const uint16_t photometric = description.empty() ? 6 : 2;
    // Values outside the entries in the order they have always been written;
    // the directory sorts its entries by tag.
    tiff.add(347, kUndefined, jpegTables.size(), jpegTables.data(), jpegTables.size());
    tiff.add(258, kShort, 3, bits, sizeof bits);
    tiff.add(324, bigTiff ? kLong8 : kLong, n, offsetValues.data(), offsetValues.size());
    tiff.add(325, bigTiff ? kLong8 : kLong, n, countValues.data(), countValues.size());
    if (!description.empty())
        tiff.add(270, kAscii, description.size() + 1, description.c_str(), description.size() + 1);
    tiff.add(256, kLong, 1, &sideValue, 4);
    tiff.add(257, kLong, 1, &sideValue, 4);
    tiff.add(259, kShort, 1, &jpeg, 2);
    tiff.add(262, kShort, 1, &photometric, 2);
    tiff.add(277, kShort, 1, &three, 2);
    tiff.add(284, kShort, 1, &one, 2);
    tiff.add(322, kLong, 1, &tileValue, 4);
    tiff.add(323, kLong, 1, &tileValue, 4);
    if (description.empty())
        tiff.add(530, kShort, 2, subsampling, sizeof subsampling);
    const bool written = tiff.finish();
    return std::fclose(f) == 0 && written;
}

std::string benchFolder()
{
    const char* dir = std::getenv("VQ_BENCH_DIR");
    fs::path folder = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::temp_directory_path();
    folder /= "vq_tiled_road";
    fs::create_directories(folder);
    return folder.string();
}

// Makes the source once; a file from an earlier run is reused. Files are
// written under a temporary name, so a cut-short set-up leaves none behind.
template <class Writer>
std::string sourceFile(const std::string& name, Writer write)
{
    static const Picture* picture = nullptr;
    const std::string path = benchFolder() + "/" + name;
    if (fs::exists(path))
        return path;
    if (picture == nullptr)
        picture = new Picture();
    const std::string partial = path + ".partial";
    if (!write(*picture, partial))
        return {};
    fs::rename(partial, path);
    return path;
}

// Sources of other sizes than the default hold the periodic picture (a
// block of 16 x 16 tiles repeated) and are made for this process: up to
// gigabytes each, they are removed when it ends.
constexpr int kPeriod = 16 * kTile;

// Files and folders made for this process, removed when it ends.
class MadeForThisProcess {
public:
    ~MadeForThisProcess()
    {
        std::error_code ignored;
        for (const auto& path : made)
            fs::remove_all(path, ignored);
    }

protected:
    std::vector<std::string> made;
};

class SizedSources : private MadeForThisProcess {
public:
    // The baseline JPEG (tiff false) or the tiled BigTIFF of a side; empty
    // when it cannot be made (a JPEG is at most 65535 pixels wide).
    std::string get(bool tiff, int side)
    {
        if (!tiff && side > 65535)
            return {};
        const std::string path =
            benchFolder() + "/road_p" + std::to_string(side) + "_" + std::to_string(::getpid()) + (tiff ? ".tif" : ".jpg");
        if (std::find(made.begin(), made.end(), path) != made.end())
            return path;
        const Picture picture(side, kPeriod);
        const std::string partial = path + ".partial";
        const bool ok = tiff ? writeTiledTiff(picture, partial, {}, true) : writeBaselineJpeg(picture, partial);
        if (!ok) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            return {};
        }
        fs::rename(partial, path);
        made.push_back(path);
        return path;
    }
};

SizedSources sizedSources;

const std::string& jpegSource()
{
    static const std::string path = sourceFile("road_v1.jpg", writeBaselineJpeg);
    return path;
}

const std::string& tiffSource()
{
    static const std::string path =
        sourceFile("road_v1.tif", [](const Picture& p, const std::string& out) { return writeTiledTiff(p, out); });
    return path;
}

const std::string& slideSource()
{
    static const std::string path = sourceFile("road_v1.svs", [](const Picture& p, const std::string& out) {
        return writeTiledTiff(p, out, "Aperio Image Library v10.0.50\r\n20000x20000 [0,0 20000x20000] (256x256) "
                                      "JPEG/RGB Q=90|AppMag = 20|MPP = 0.5");
    });
    return path;
}

// ---- one conversion -----------------------------------------------------------------

// The engine thread counts the window gives a machine with n processors.
void setWindowThreadCounts(vq_global_base* global, int n)
{
    int loaders = 0, encoders = 0;
    if (n == 2) {
        loaders = 1;
        encoders = 2;
    } else if (n > 2) {
        loaders = n / 2;
        encoders = 3 * n / 4;
    }
    global->setMultiThreaded(n > 1);
    global->setLoaderThreadCount(loaders < 32 ? loaders : 32);
    global->setEncoderThreadCount(encoders < 32 ? encoders : 32);
}

// The window's defaults for a tile folder: quality 80, cubic halving, YCbCr
// tiles of 256.
// With the window's preview on, the driver writes through the window's
// preview output (a tile folder behind it), as the window runs a job.
bool withPreview = false;

bool runDriver(vq_tileloader_base* tiles, vq_stripLoader_base* strips, vq_FileInfo* info,
               const std::string& outputFolder, std::string& error)
{
    vq_ptr<vq_kestrifier_base> driver;
    createKestrifier(&driver);
    std::unique_ptr<ImagePreview> preview;
    if (withPreview) {
        preview = std::make_unique<ImagePreview>();
        preview->setOutputType(0);
        driver->setOutput(preview.get());
        driver->setLogOutput(preview.get());
    } else {
        driver->setOutputOption(0);
    }
    driver->setQuality(80);
    driver->setMaxQuality(80);
    driver->setResampling(2);
    driver->setTilePixelFormat(3);
    driver->setPreferredTileSize(kTile);
    driver->setFileInfo(info);
    const bool ok = tiles != nullptr ? driver->kestrixTiles(tiles, 0, 0, outputFolder.c_str(), ".jpg")
                                     : driver->kestrixStrips(strips, outputFolder.c_str(), ".jpg");
    if (!ok)
        error = "the conversion failed";
    return ok;
}

// Opens the source as the window does, by its name's ending (a slide as
// tiles, a PPM, a TIFF file, else a JPEG), and converts it into a tile folder.
bool convert(const std::string& source, const std::string& outputFolder, std::string& error)
{
    vq_ptr<vq_stream> stream;
    if (source.empty() || openReadStream(source.c_str(), stream.put()) != 0 || stream == nullptr) {
        error = "cannot open the source";
        return false;
    }
    const auto endsWith = [&](const char* ending) {
        const size_t n = std::strlen(ending);
        return source.size() > n && source.compare(source.size() - n, n, ending) == 0;
    };
    if (endsWith(".svs")) {
        vq_ptr<vq_tileloader_base> slide;
        createSVSRawTileLoader(stream.get(), slide.put());
        if (slide == nullptr) {
            error = "cannot read the slide";
            return false;
        }
        return runDriver(slide.get(), nullptr, nullptr, outputFolder, error);
    }
    vq_ptr<vq_loader_base> reader;
    const bool tiff = endsWith(".tif");
    if (tiff)
        createTIFFLoader(stream.get(), reader.put());
    else if (endsWith(".ppm"))
        createPPMLoader(stream.get(), reader.put());
    else
        createJPEGLoader(stream.get(), reader.put());
    vq_ptr<vq_FileInfo> info;
    if (reader == nullptr || !reader->getFileInfo(info.put()) || info == nullptr) {
        error = "cannot read the source";
        return false;
    }
    vq_ptr<vq_tileloader_base> tiles;
    vq_ptr<vq_stripLoader_base> strips;
    if (info->isTiled())
        reader->getTileLoader(tiles.put());
    if (tiles == nullptr)
        reader->getStripLoader(strips.put());
    if (tiles == nullptr && strips == nullptr) {
        error = "the source is read neither as tiles nor as strips";
        return false;
    }
    return runDriver(tiles.get(), strips.get(), info.get(), outputFolder, error);
}

int64_t countFiles(const std::string& folder)
{
    int64_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        n += e.is_regular_file();
    return n;
}

// Every run writes into a folder of its own, and the folders are removed only
// when the process ends. Removing the previous run's thousands of files just
// before the next run creates as many would time the file system's inode
// reuse instead of the converter: a file system without a journal scans past
// recently deleted inodes on every create (in the directory's lock), which
// tripled the process's CPU time in the tile-writing threads.
class RunFolders : private MadeForThisProcess {
public:
    std::string next(const std::string& name)
    {
        const std::string folder = benchFolder() + "/" + name + "_" + std::to_string(::getpid()) + "_" +
                                   std::to_string(made.size());
        made.push_back(folder);
        return folder;
    }
};

RunFolders runFolders;

// One conversion per iteration, each into a new folder named after `name`;
// the thread counts and the files written by the last run are reported.
template <class Convert>
void measureRuns(benchmark::State& state, vq_global_base* global, const std::string& name, Convert convertOnce)
{
    state.counters["loaders"] = global->getLoaderThreadCount();
    state.counters["encoders"] = global->getEncoderThreadCount();
    std::string output;
    for (auto _ : state) {
        state.PauseTiming();
        output = runFolders.next(name);
        state.ResumeTiming();
        std::string error;
        if (!convertOnce(output, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    if (!output.empty() && fs::exists(output))
        state.counters["files"] = static_cast<double>(countFiles(output));
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

// Arguments: source (0 JPEG, 1 tiled TIFF), loader threads (0: the window's default).
void BM_TiledRoad(benchmark::State& state)
{
    const bool tiff = state.range(0) != 0;
    const std::string& source = tiff ? tiffSource() : jpegSource();
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    setWindowThreadCounts(global.get(), vq::platform::processorCount());
    if (state.range(1) != 0)
        global->setLoaderThreadCount(static_cast<int32_t>(state.range(1)));
    measureRuns(state, global.get(), tiff ? "out_tif" : "out_jpg",
                [&](const std::string& output, std::string& error) { return convert(source, output, error); });
}

// One conversion per repetition; wall time and the whole process's CPU time.
void oneRun(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Iterations(1)
        ->Repetitions(3)
        ->ReportAggregatesOnly(true);
}

void oneRunEach(benchmark::internal::Benchmark* b)
{
    oneRun(b->ArgNames({"tiff", "loaders"}));
}

// Both sources side by side with the window's thread counts.
BENCHMARK(BM_TiledRoad)->Name("BM_TiledRoad/window_defaults")->Apply(oneRunEach)->Args({0, 0})->Args({1, 0});

// The floor of the JPEG route: the JPEG source decoded by the JPEG library on
// one thread into YCbCr planes of whole batches, as the strip reader asks for
// them, the rows thrown away.
void BM_TiledRoadJpegDecodeFloor(benchmark::State& state)
{
    const std::string& source = jpegSource();
    for (auto _ : state) {
        FILE* file = std::fopen(source.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("cannot open the JPEG source");
            break;
        }
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_stdio_src(&info, file);
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_YCbCr;
        info.do_fancy_upsampling = FALSE;
        info.raw_data_out = TRUE;
        jpeg_start_decompress(&info);
        const int batch = info.max_v_samp_factor * DCTSIZE;
        std::vector<std::vector<uint8_t>> samples(3);
        std::vector<std::vector<JSAMPROW>> rows(3);
        JSAMPARRAY planes[3];
        for (int c = 0; c < info.num_components && c < 3; ++c) {
            const jpeg_component_info& comp = info.comp_info[c];
            const size_t width = static_cast<size_t>(comp.width_in_blocks) * DCTSIZE;
            const int n = comp.v_samp_factor * DCTSIZE;
            samples[c].resize(width * static_cast<size_t>(n));
            for (int r = 0; r < n; ++r)
                rows[c].push_back(samples[c].data() + width * static_cast<size_t>(r));
            planes[c] = rows[c].data();
        }
        while (info.output_scanline < info.output_height)
            if (jpeg_read_raw_data(&info, planes, static_cast<JDIMENSION>(batch)) == 0)
                break;
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        std::fclose(file);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

BENCHMARK(BM_TiledRoadJpegDecodeFloor)->Name("BM_TiledRoad/jpeg_decode_floor")->Apply(oneRun);

// The tiled source as loader threads are added.
BENCHMARK(BM_TiledRoad)
    ->Name("BM_TiledRoad/loader_series")
    ->Apply(oneRunEach)
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({1, 4})
    ->Args({1, 8});

// The slide reader as it was before its tiles could pass undecoded: it
// offers no raw tiles, so the driver decodes every tile and encodes the
// base level again.
class DecodingSlideReader : public SVSTileLoader {
public:
    using SVSTileLoader::SVSTileLoader;
    bool hasRawTiles(int) override { return false; }
    bool isRawYCbCr(int) override { return false; }
    bool isJPEG(int) override { return false; }
};

// Opens the slide as the window opens ".svs" files; with pass-through off,
// through the reader that offers no raw tiles.
bool convertSlide(bool passThrough, const std::string& outputFolder, std::string& error)
{
    vq_ptr<vq_stream> stream;
    if (slideSource().empty() || openReadStream(slideSource().c_str(), stream.put()) != 0 || stream == nullptr) {
        error = "cannot open the slide";
        return false;
    }
    vq_ptr<vq_tileloader_base> tiles;
    if (passThrough) {
        createSVSRawTileLoader(stream.get(), tiles.put());
    } else {
        auto* reader = new DecodingSlideReader(stream.get());
        reader->addRef();
        tiles = vq_ptr<vq_tileloader_base>::adopt(reader);
        if (!reader->readMetadata())
            tiles.reset();
    }
    if (tiles == nullptr) {
        error = "cannot read the slide";
        return false;
    }
    return runDriver(tiles.get(), nullptr, nullptr, outputFolder, error);
}

// Argument: raw pass-through (0 off, 1 on); the window's thread counts.
void BM_TiledRoadSlide(benchmark::State& state)
{
    const bool passThrough = state.range(0) != 0;
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    setWindowThreadCounts(global.get(), vq::platform::processorCount());
    measureRuns(state, global.get(), "out_svs",
                [&](const std::string& output, std::string& error) { return convertSlide(passThrough, output, error); });
}

// An SVS slide of the same picture (tiles as the tiled TIFF's, photometric
// RGB, no subsampling tag), pass-through off and on side by side.
BENCHMARK(BM_TiledRoadSlide)
    ->Name("BM_TiledRoad/svs_slide")
    ->Apply([](benchmark::internal::Benchmark* b) { oneRun(b->ArgNames({"raw"})); })
    ->Arg(0)
    ->Arg(1);

// Both sources and the slide side by side with the window's preview on.
void BM_TiledRoadPreview(benchmark::State& state)
{
    // The preview is a toolkit component: the toolkit runs, with no window
    // shown, to the end of the process (shutting it down among the static
    // destructors would outlive the objects it refers to).
    static auto* toolkit = new juce::ScopedJuceInitialiser_GUI();
    (void)toolkit;
    withPreview = true;
    if (state.range(0) == 2) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        setWindowThreadCounts(global.get(), vq::platform::processorCount());
        measureRuns(state, global.get(), "out_svs_preview",
                    [&](const std::string& output, std::string& error) { return convertSlide(true, output, error); });
    } else {
        BM_TiledRoad(state);
    }
    withPreview = false;
}

BENCHMARK(BM_TiledRoadPreview)
    ->Name("BM_TiledRoad/window_preview")
    ->Apply([](benchmark::internal::Benchmark* b) { oneRun(b->ArgNames({"source", "loaders"})); })
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0});

// ---- conversions at once --------------------------------------------------------------

// The driver's threads and queues belong to the process, so conversions at
// once run in processes of their own: the benchmark starts itself again with
// VQ_ROAD_CHILD naming an output folder, and such a process converts the
// JPEG into it with the window's thread counts and exits.
// VQ_ROAD_SOURCE, when set, names another source to convert.
constexpr char kChildVariable[] = "VQ_ROAD_CHILD";
constexpr char kChildSourceVariable[] = "VQ_ROAD_SOURCE";

// VQ_ROAD_PEAK, when set, names a file that receives the process's peak
// resident memory in kB. It is read from the process's own memory map: the
// peak that getrusage reports for a spawned child also holds the parent's,
// whose memory the child shared until it started the program.
constexpr char kChildPeakVariable[] = "VQ_ROAD_PEAK";

bool writePeakRss(const char* path)
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    char line[256];
    long peakKb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &peakKb) == 1)
            break;
    std::fclose(status);
    FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return false;
    const bool ok = peakKb > 0 && std::fprintf(out, "%ld\n", peakKb) > 0;
    return std::fclose(out) == 0 && ok;
}

int convertAsChild(const char* outputFolder)
{
    benchmarkSetUp();
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    setWindowThreadCounts(global.get(), vq::platform::processorCount());
    const char* source = std::getenv(kChildSourceVariable);
    std::string error;
    if (convert(source != nullptr ? std::string(source) : jpegSource(), outputFolder, error)) {
        if (const char* peakFile = std::getenv(kChildPeakVariable))
            return writePeakRss(peakFile) ? 0 : 1;
        return 0;
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
}

pid_t startConversion(const std::string& outputFolder, const std::string& source = {}, const std::string& peakFile = {})
{
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string child = std::string(kChildVariable) + "=" + outputFolder;
    std::string childSource = std::string(kChildSourceVariable) + "=" + source;
    std::string childPeak = std::string(kChildPeakVariable) + "=" + peakFile;
    std::vector<char*> env{child.data()};
    if (!source.empty())
        env.push_back(childSource.data());
    if (!peakFile.empty())
        env.push_back(childPeak.data());
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, kChildVariable, sizeof kChildVariable - 1) != 0 &&
            std::strncmp(*e, kChildSourceVariable, sizeof kChildSourceVariable - 1) != 0 &&
            std::strncmp(*e, kChildPeakVariable, sizeof kChildPeakVariable - 1) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The files a complete tile folder of the picture holds: every tile of every
// level, halving the side (rounded up) until it fits one tile, and the
// description file.
int64_t completeFolderFiles(int pictureSide = kSide)
{
    int64_t files = 1;
    for (int side = pictureSide;; side = (side + 1) / 2) {
        const int64_t across = (side + kTile - 1) / kTile;
        files += across * across;
        if (side <= kTile)
            return files;
    }
}

// Each iteration converts the JPEG four times at once and waits for all four,
// at most 10 minutes (a conversion takes well under one): a conversion that
// has not finished by then is stopped and reported, instead of waiting for
// ever. A conversion counts as finished when its process succeeded and its
// folder holds every tile. Wall time per iteration; the counters say how many
// conversions were started and how many finished.
void BM_TiledRoadFourAtOnce(benchmark::State& state)
{
    constexpr int kAtOnce = 4;
    constexpr auto kBound = std::chrono::minutes(10);
    if (jpegSource().empty()) {
        state.SkipWithError("cannot make the JPEG source");
        return;
    }
    int64_t started = 0, finished = 0;
    std::string failure;
    struct Conversion {
        std::string folder;
        pid_t pid = -1;
        bool running = false, succeeded = false;
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Conversion> conversions(kAtOnce);
        for (Conversion& c : conversions)
            c.folder = runFolders.next("out_four");
        state.ResumeTiming();
        for (Conversion& c : conversions) {
            c.pid = startConversion(c.folder);
            c.running = c.pid > 0;
        }
        started += kAtOnce;
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        const auto anyRunning = [&] {
            return std::any_of(conversions.begin(), conversions.end(), [](const Conversion& c) { return c.running; });
        };
        while (anyRunning() && std::chrono::steady_clock::now() < deadline) {
            for (Conversion& c : conversions) {
                int status = 0;
                if (c.running && waitpid(c.pid, &status, WNOHANG) == c.pid) {
                    c.running = false;
                    c.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        int64_t stopped = 0;
        for (const Conversion& c : conversions) {
            if (c.running) {
                kill(c.pid, SIGKILL);
                waitpid(c.pid, nullptr, 0);
                ++stopped;
            }
        }
        state.PauseTiming();
        for (const Conversion& c : conversions)
            finished += c.succeeded && fs::exists(c.folder) && countFiles(c.folder) == completeFolderFiles();
        // Thousands of tile files per conversion: the folders go at once.
        std::error_code ignored;
        for (const Conversion& c : conversions)
            fs::remove_all(c.folder, ignored);
        state.ResumeTiming();
        if (finished != started) {
            failure = std::to_string(started - finished) + " of " + std::to_string(started) +
                      " conversions failed, left tiles out or did not finish";
            if (stopped != 0)
                failure += " (" + std::to_string(stopped) + " stopped after 10 minutes)";
            break;
        }
    }
    state.counters["conversions"] = static_cast<double>(started);
    state.counters["finished"] = static_cast<double>(finished);
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    else
        state.SetLabel("all " + std::to_string(finished) + " conversions finished");
}

BENCHMARK(BM_TiledRoadFourAtOnce)
    ->Name("BM_TiledRoad/four_at_once")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// ---- sizes, memory and cores --------------------------------------------------------

// Arguments: source (0 baseline JPEG, 1 tiled TIFF) and side. Each
// conversion runs in a process of its own with the window's thread counts
// (preview off), so that its peak resident memory and CPU time are its own:
// the counters give the largest peak RSS of the runs in MB, and the cores
// used (the process's CPU time over its wall time). Side 20000 converts the
// default sources; other sides the periodic picture's, made first (the
// tiled one as BigTIFF). Each side is best run as a process of its own
// (--benchmark_filter=size_series/tiff:1/side:100000): the output folders,
// gigabytes at the largest sides, are removed when the process ends.
void BM_TiledRoadSize(benchmark::State& state)
{
    const bool tiff = state.range(0) != 0;
    const int side = static_cast<int>(state.range(1));
    const std::string source = side == kSide ? (tiff ? tiffSource() : jpegSource()) : sizedSources.get(tiff, side);
    if (source.empty()) {
        state.SkipWithError(tiff || side <= 65535 ? "cannot make the source" : "a JPEG is at most 65535 pixels wide");
        return;
    }
    double cpuSeconds = 0, wallSeconds = 0, peakKb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string output = runFolders.next("out_size");
        state.ResumeTiming();
        const std::string peakFile = output + ".peak";
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = startConversion(output, source, peakFile);
        int status = 0;
        rusage usage{};
        const bool waited = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
        wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        double runPeakKb = 0;
        if (FILE* in = std::fopen(peakFile.c_str(), "r")) {
            if (std::fscanf(in, "%lf", &runPeakKb) != 1)
                runPeakKb = 0;
            std::fclose(in);
            fs::remove(peakFile);
        }
        state.ResumeTiming();
        if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || runPeakKb <= 0) {
            state.SkipWithError("the conversion failed");
            return;
        }
        state.PauseTiming();
        const bool complete = countFiles(output) == completeFolderFiles(side);
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("the tile folder is not complete");
            return;
        }
        cpuSeconds += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        peakKb = std::max(peakKb, runPeakKb);
    }
    const auto across = static_cast<int64_t>((side + kTile - 1) / kTile);
    state.counters["peak_rss_MB"] = peakKb / 1024.0;
    state.counters["cores"] = wallSeconds > 0 ? cpuSeconds / wallSeconds : 0.0;
    state.counters["cpu_s"] = cpuSeconds / static_cast<double>(state.iterations());
    state.counters["tiles"] = static_cast<double>(across * across);
    state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}

BENCHMARK(BM_TiledRoadSize)
    ->Name("BM_TiledRoad/size_series")
    ->ArgNames({"tiff", "side"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Args({0, kSide})
    ->Args({1, kSide})
    ->Args({0, 25000})
    ->Args({1, 25000})
    ->Args({0, 50000})
    ->Args({1, 50000})
    ->Args({1, 100000});

// The tile-folder output reaches the driver through the output registry.
const bool outputsRegistered = (registerOutputFactories(), true);

} // namespace

int main(int argc, char** argv)
{
    if (const char* folder = std::getenv(kChildVariable))
        return convertAsChild(folder);
    return benchmarkMain(argc, argv);
}
