/*
 * Compares the answers of a reader's objects with a struct of expected values, one function for
 * each kind of object: file info, loader, strip loader and tile reader. Plain getters are compared
 * directly, while loads are really made and judged by both the returned bool and what reached the
 * output. A null object ends only the helper that got it, since a fatal assertion returns from its
 * own function and the calling test runs on. The other checks are non-fatal, so one run reports
 * every mismatch.
 */
#include "tests/readers/reader_answers.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/base/imageContainer.h"
#include "engine/base/raw_tile.h"
#include "engine/base/tile_decoder_base.h"

namespace readertest {

namespace {

vq_ptr<imageContainer> emptyContainer() {
    vq_ptr<imageContainer> c;
    createImageContainer(c.put());
    return c;
}

// Relies on a new container reporting 0 by 0, so a size in either direction shows that a load
// wrote to it.
bool untouched(imageContainer* c) { return c->getWidth() == 0 && c->getHeight() == 0; }

} // namespace

void expectFileInfoAnswers(vq_FileInfo* info, const FileInfoAnswers& want) {
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->getLevelCount(), want.levelCount);
    EXPECT_EQ(info->getResolution(), want.resolution);
    EXPECT_EQ(info->hasAlpha(), want.alpha);
    EXPECT_EQ(info->isTiled(), want.tiled);
    EXPECT_EQ(info->getTileSize(), want.tileSize);
    EXPECT_EQ(info->hasPyramidLevels(), want.pyramid);
    EXPECT_EQ(info->getQuality(), want.quality);
    EXPECT_EQ(info->getSubsampling(), want.subsampling);
}

void expectLoaderAnswers(vq_loader_base* loader, const LoaderAnswers& want) {
    ASSERT_NE(loader, nullptr);
    vq_ptr<vq_tileloader_base> tiles;
    // The returned bool and the pointer are checked separately, so success without an object
    // fails, and so does a refusal that still hands one out.
    EXPECT_EQ(loader->getTileLoader(tiles.put()), want.tileLoader);
    EXPECT_EQ(tiles != nullptr, want.tileLoader);
    EXPECT_EQ(loader->canLoadYCbCr(), want.planes);
    auto y = emptyContainer(), cb = emptyContainer(), cr = emptyContainer();
    EXPECT_EQ(loader->loadImageYCbCr(y.get(), cb.get(), cr.get()), want.imagePlanes);
    EXPECT_EQ(!untouched(y.get()), want.imagePlanes);
}

// Moves the loader on: where planes are offered, it is left prepared and one strip into the image.
void expectStripAnswers(vq_stripLoader_base* strips, const StripAnswers& want) {
    ASSERT_NE(strips, nullptr);
    EXPECT_EQ(strips->getMinTileSize(), want.minTileSize);
    EXPECT_EQ(strips->getMaxStripHeight(), want.maxStripHeight);
    EXPECT_EQ(strips->getSubsampling(), want.subsampling);
    EXPECT_EQ(strips->getFormat(), want.format);
    EXPECT_EQ(strips->supportsYCbCr(), want.planes);
    EXPECT_EQ(strips->prepareStripsYCbCr(16), want.planes);
    auto y = emptyContainer(), cb = emptyContainer(), cr = emptyContainer();
    // No row count can be -7, so finding it unchanged proves that a refused read left the counter
    // alone; starting from 0 would hide a write of 0.
    int rowsDone = -7;
    EXPECT_EQ(strips->readNextStripYCbCr(&rowsDone, y.get(), cb.get(), cr.get()), want.planes);
    if (want.planes) {
        EXPECT_GT(rowsDone, 0);
        EXPECT_FALSE(untouched(y.get()));
    } else {
        EXPECT_EQ(rowsDone, -7);
        EXPECT_TRUE(untouched(y.get()) && untouched(cb.get()) && untouched(cr.get()));
    }
}

// Asks only about image 0 and, for tiles, the one at 0,0 of level 0.
void expectTileReaderAnswers(vq_tileloader_base* reader, const TileReaderAnswers& want) {
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getImageCount(), want.imageCount);
    EXPECT_EQ(reader->getTileCount(0), want.tileCount);
    EXPECT_EQ(reader->getFileSize(), want.fileSize);
    EXPECT_EQ(reader->getMagnification(0), want.magnification);
    EXPECT_EQ(reader->getQuality(), want.quality);
    EXPECT_EQ(reader->getPixelFormat(0, 0), want.pixelFormat);
    EXPECT_EQ(reader->getCompression(0), want.compression);
    EXPECT_EQ(reader->getSubsampling(0), want.subsampling);
    EXPECT_EQ(reader->hasRawTiles(0), want.rawTiles);
    EXPECT_EQ(reader->isRawYCbCr(0), want.rawYCbCr);
    EXPECT_EQ(reader->isRawCodecSupported(0), want.rawCodec);
    EXPECT_EQ(reader->isJPEG(0), want.jpeg);

    vq_ptr<vq_tileDecoder_base> decoder;
    EXPECT_EQ(reader->createTileDecoder(decoder.put(), 0), want.tileDecoder);
    EXPECT_EQ(decoder != nullptr, want.tileDecoder);

    auto rgb = emptyContainer();
    EXPECT_EQ(reader->loadTile(0, 0, 0, 0, rgb.get(), 4), want.decodedTile);
    auto y = emptyContainer(), cb = emptyContainer(), cr = emptyContainer();
    EXPECT_EQ(reader->loadTileYCbCr(0, 0, 0, 0, y.get(), cb.get(), cr.get()), want.planeTile);
    if (!want.planeTile) {
        EXPECT_TRUE(untouched(y.get()) && untouched(cb.get()) && untouched(cr.get()));
    }

    // Gives four calls with different parameters one shape, so that a single loop can check them.
    struct RawRead {
        const char* name;
        std::function<bool(vq_raw_tile**)> read;
        bool served;
    };
    const RawRead rawReads[] = {
        {"loadRawTile", [&](vq_raw_tile** t) { return reader->loadRawTile(0, 0, 0, 0, t); }, want.rawTile},
        {"loadRawTileAsStored", [&](vq_raw_tile** t) { return reader->loadRawTileAsStored(0, 0, 0, 0, t); },
         want.storedTile},
        {"getJpegTables", [&](vq_raw_tile** t) { return reader->getJpegTables(0, 0, t); }, want.jpegTables},
        {"loadThumbnail", [&](vq_raw_tile** t) { return reader->loadThumbnail(t, 0); }, want.thumbnail},
    };
    for (const RawRead& r : rawReads) {
        SCOPED_TRACE(r.name);
        // A new pointer for each call keeps an earlier call's tile from passing as this one's.
        vq_ptr<vq_raw_tile> tile;
        EXPECT_EQ(r.read(tile.put()), r.served);
        // A tile without bytes counts as not served, so returning true with an empty tile fails
        // here.
        EXPECT_EQ(tile != nullptr && tile->getDataLength() > 0, r.served);
    }

    // lock and unlock: a reader that keeps no busy flag serves tiles in
    // between; one that does refuses them until unlock.
    const bool serves = want.decodedTile || want.storedTile;
    // Uses the decoded read if the reader has one, otherwise the stored read, which must fail when
    // neither is expected.
    auto readTile = [&] {
        if (want.decodedTile) {
            auto c = emptyContainer();
            return reader->loadTile(0, 0, 0, 0, c.get(), 4);
        }
        vq_ptr<vq_raw_tile> t;
        return reader->loadRawTileAsStored(0, 0, 0, 0, t.put());
    };
    reader->lock();
    // With decodedTile and lockStopsReads both true, this expects false here and true after
    // unlock. Being non-fatal, a mismatch still lets unlock run.
    EXPECT_EQ(readTile(), serves && !want.lockStopsReads) << "between lock and unlock";
    reader->unlock();
    EXPECT_EQ(readTile(), serves) << "after unlock";
}

} // namespace readertest
