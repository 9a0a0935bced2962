/*
 * Runs the image readers over whatever a fuzz input produced and ignores nearly every result,
 * since a refused read is a normal outcome here. Control descends from exerciseLoader, which needs
 * valid file info first, to exerciseStrips for each pixel format and then to exerciseTileLoader.
 * Null loaders are accepted at each level, so a caller can pass on what a failed open gave it. The
 * remaining functions prepare input: a stream over bytes in memory, or files in a scratch folder
 * that is emptied on each request.
 */
#include "fuzz_common.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/tile_decoder_base.h"
#include "jpeg/jpeg_saver.h"
#include "primitives/core/dispatch.h"
#include "primitives/core/processor.h"

// Called once before the first input, by libFuzzer and by the replay
// driver alike: the readers run the processor path the program would run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initProcessorDispatch();
    std::fprintf(stderr, "processor path %d\n", static_cast<int>(processorDispatchIndex));
    return 0;
}

namespace fuzz {

vq_ptr<vq_stream> streamOver(const uint8_t* data, size_t size) {
    vq_ptr<vq_stream> s;
    // A non-zero result means the open failed; the caller then gets a null pointer and has to test
    // for it.
    if (openMemoryStream(data, uint64_t(size), s.put()) != 0) return vq_ptr<vq_stream>();
    return s;
}

// The process id in the name keeps fuzz processes running side by side apart. Within one process
// the path is the same each time, so a second call deletes what was written after the first.
std::string scratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::filesystem::path dir = std::filesystem::path(base && *base ? base : "/tmp") /
                                ("vq_fuzz_" + std::to_string(::getpid()));
    // Errors land in ec instead of being thrown, so a folder that could not be made shows up only
    // when a later write into it fails.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir.string() + "/";
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // The close comes first in the condition so that it happens even after a short write; it also
    // reports buffered bytes that could not be flushed.
    return std::fclose(f) == 0 && ok;
}

bool writeSmallJpeg(const std::string& path, int width, int height) {
    vq_ptr<imageContainer> image = vq_ptr<imageContainer>::adopt(imageContainer::create());
    vq_ptr<vq_stream> file;
    vq_ptr<vq_saver_base> saver;
    if (!image || !image->create(4, width, height, false) || openWriteStream(path.c_str(), file.put()) != 0 ||
        !createJPEGSaver(file.get(), saver.put()))
        return false;
    image->fill(120);
    const bool ok = saver->save(image.get(), 75, 4);
    // The saver was made over the stream, so it is released before the stream is closed.
    saver.reset();
    return file->close() == 0 && ok;
}

namespace {

vq_ptr<imageContainer> newContainer() { return vq_ptr<imageContainer>::adopt(imageContainer::create()); }

// The product is taken in 64 bits because declared sizes can be huge: 65536 x 65536 would overflow
// 32. A 4096 x 4096 image just passes, 4097 x 4096 does not.
bool small(const IntPair& size) {
    return size.first > 0 && size.second > 0 && int64_t(size.first) * size.second <= kMaxWholePixels;
}

} // namespace

void exerciseStrips(vq_stripLoader_base* strips, int format) {
    if (!strips) return;
    IntPair size = strips->getImageSize();
    if (size.first <= 0 || size.second <= 0) return;
    const int stripHeight = 16;
    if (strips->prepareStrips(stripHeight, format)) {
        vq_ptr<imageContainer> c = newContainer();
        int done = 0;
        // The reader advances done, and the strip count ends the loop even if it reports success
        // without advancing. With 16 rows a strip, 64 strips get as far as row 1024.
        for (int i = 0; i < kMaxStrips && done < size.second; ++i)
            if (!strips->readNextStrip(&done, c.get())) break;
    }
    if (strips->supportsYCbCr() && strips->prepareStripsYCbCr(stripHeight)) {
        vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
        int done = 0;
        for (int i = 0; i < kMaxStrips && done < size.second; ++i)
            if (!strips->readNextStripYCbCr(&done, y.get(), cb.get(), cr.get())) break;
    }
}

void exerciseLoader(vq_loader_base* loader) {
    if (!loader) return;
    vq_ptr<vq_FileInfo> info;
    if (!loader->getFileInfo(info.put()) || !info || !info->isValid()) return;
    // The report is formatted in full but its text is thrown away.
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink) {
        info->printReport(sink);
        std::fclose(sink);
    }
    for (int format : info->getPixelFormats()) {
        // Each format gets a new strip loader, so no state carries over from the previous one.
        vq_ptr<vq_stripLoader_base> strips;
        if (loader->getStripLoader(strips.put())) exerciseStrips(strips.get(), format);
        if (small(info->getImageSize())) {
            vq_ptr<imageContainer> c = newContainer();
            loader->loadImage(c.get(), format);
        }
    }
    if (small(info->getImageSize()) && loader->canLoadYCbCr()) {
        vq_ptr<imageContainer> y = newContainer(), cb = newContainer(), cr = newContainer();
        loader->loadImageYCbCr(y.get(), cb.get(), cr.get());
    }
    vq_ptr<vq_tileloader_base> tiles;
    if (loader->getTileLoader(tiles.put())) exerciseTileLoader(tiles.get());
}

void exerciseTileLoader(vq_tileloader_base* tiles) {
    if (!tiles) return;
    tiles->getDescription();
    const int images = std::min(tiles->getImageCount(), 4);
    for (int image = 0; image < images; ++image) {
        std::vector<IntPair> levels = tiles->getLevelSizes(image);
        // Tiles are decoded when no larger than a whole image the passes
        // decode: a JPEG 2000 tile of a few bytes may declare a picture of
        // hundreds of megabytes, which its decoding then rightly writes.
        const bool decodable = small(tiles->getTileSize(image));
        vq_ptr<vq_tileDecoder_base> decoder;
        // The result is not checked: a decoder that could not be made stays null, and the tile
        // loop tests for that.
        tiles->createTileDecoder(decoder.put(), image);
        for (int level = 0; level < int(levels.size()) && level < 8; ++level) {
            IntPair counts = tiles->getLevelTileCounts(level, image);
            int n = 0;
            // Cells without a valid tile count towards the limit too, because n advances with x
            // even on continue. In a grid 10 wide, the 16 cells are row 0 and the first six of row
            // 1.
            for (int y = 0; y < counts.second && n < kMaxTilesPerLevel; ++y)
                for (int x = 0; x < counts.first && n < kMaxTilesPerLevel; ++x, ++n) {
                    if (!tiles->isValidTile(x, y, level, image)) continue;
                    vq_ptr<vq_raw_tile> raw, stored;
                    tiles->loadRawTile(x, y, level, image, raw.put());
                    tiles->loadRawTileAsStored(x, y, level, image, stored.put());
                    if (!decodable) continue;
                    vq_ptr<imageContainer> c = newContainer();
                    tiles->loadTile(x, y, level, image, c.get(), tiles->getPixelFormat(level, image));
                    if (tiles->isRawYCbCr(image)) {
                        vq_ptr<imageContainer> py = newContainer(), pcb = newContainer(), pcr = newContainer();
                        tiles->loadTileYCbCr(x, y, level, image, py.get(), pcb.get(), pcr.get());
                    }
                    // Decodes the raw bytes directly, a second route to the pixels beside
                    // loadTile.
                    if (decoder && raw && raw->getData()) {
                        vq_ptr<imageContainer> d = newContainer();
                        decoder->decodeTile(IntPair(x, y), level, raw->getData(), raw->getDataLength(), d.get());
                    }
                }
            vq_ptr<vq_raw_tile> tables;
            tiles->getJpegTables(level, image, tables.put());
        }
        vq_ptr<vq_raw_tile> thumb;
        tiles->loadThumbnail(thumb.put(), image);
    }
    // Negative levels select the label (-2) and the macro (-3), read as tile (0, 0) of image 0.
    for (int extra : {-2, -3}) {
        vq_ptr<vq_raw_tile> raw;
        tiles->loadRawTile(0, 0, extra, 0, raw.put());
        vq_ptr<imageContainer> c = newContainer();
        tiles->loadTile(0, 0, extra, 0, c.get(), 1);
    }
}

} // namespace fuzz
