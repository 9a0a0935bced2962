/*
 * Opens a folder of JPEG tiles as a pyramid by working out its layout from the image and tile size
 * alone, without listing the folder. createKestrixLoader makes a loader and has it read the
 * properties, which fills the level tables in its file information. Tile loaders get their own
 * copy of that information and a table of running tile numbers derived from it. A tile request
 * then becomes a file path by arithmetic: level and position give the tile's running number, and
 * that number gives its TileGroup directory.
 */
#include "readers/folders/kestrix_folder_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "engine/base/reader_messages.h"

namespace {

// Reads NAME="<integer>" from the upper-cased, space-free properties text;
// a number outside 32 bits is not read.
bool readAttribute(const std::string& text, const char* name, int& value)
{
    // The "=" is part of the search, so the name has to be followed directly by its value; the
    // first match in the text decides.
    const size_t at = text.find(std::string(name) + "=");
    if (at == std::string::npos)
        return false;
    const char* p = text.c_str() + at + std::char_traits<char>::length(name) + 1;
    if (*p != '"')
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an old ERANGE has
    // to be cleared first.
    errno = 0;
    const long long number = std::strtoll(p + 1, &end, 10);
    // An end pointer that has not moved means there were no digits after the quote.
    if (end == p + 1 || errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

} // namespace

// For a 1000x600 image with 256 tiles the levels are 1000x600 (4x3 tiles), 500x300 (2x2) and
// 250x150 (1x1), 17 tiles in all, with folder numbers 2, 1, 0. The four lists are filled in step
// and share one index, so a change to one must be made to all.
bool vq_ZOOMFileInfo::buildLevels()
{
    const int t = tileSize.first;
    if (t < 1 || imageSize.first < 1 || imageSize.second < 1)
        return false;
    levelSizes.clear();
    levelTileCounts.clear();
    edgeTileSizes.clear();
    levelNumbers.clear();
    int w = imageSize.first;
    int h = imageSize.second;
    int k = 0;
    // Tiles are numbered across all levels in 32 bits; the sums run in 64.
    int64_t total = 1;
    while (w > t || h > t) {
        const int64_t across = (int64_t(w) + t - 1) / t;
        const int64_t down = (int64_t(h) + t - 1) / t;
        total += across * down;
        // Returning here leaves the lists partly filled; the caller then never sets the valid
        // flag.
        if (total > INT32_MAX)
            return false;
        levelTileCounts.emplace_back(int(across), int(down));
        levelSizes.emplace_back(w, h);
        // Size of the last column and row: 1000 % 256 gives 232, while an exact multiple keeps a
        // full tile instead of 0.
        edgeTileSizes.emplace_back(w % t == 0 ? t : w % t, h % t == 0 ? t : h % t);
        ++k;
        w /= 2;
        h /= 2;
    }
    // The level that ended the loop fits in one tile, already counted by the 1 that total starts
    // from.
    levelTileCounts.emplace_back(1, 1);
    levelSizes.emplace_back(w, h);
    edgeTileSizes.emplace_back(w, h);
    for (int n = k; n >= 0; --n)
        levelNumbers.push_back(n);
    return true;
}

vq_KestrixLoader* vq_KestrixLoader::create()
{
    return new (std::nothrow) vq_KestrixLoader();
}

bool vq_KestrixLoader::readImageProperties()
{
    if (folderPath.empty())
        return false;
    const std::string base = folderBasePath(folderPath);
    std::vector<char> bytes;
    if (!readWholeFile(base + "ImageProperties.xml", bytes))
        return false;
    // The folder's pixel format is learnt from its first tile; a tile that
    // cannot be read there stops the open, and the log says which.
    JpegProbe probe;
    const std::string first = base + "TileGroup0/0-0-0.jpg";
    if (!probeJpegFile(first, probe)) {
        reportReaderMessage("The tile folder's first tile %s cannot be read\n", first.c_str());
        return false;
    }

    // Attribute names match in any letter case, and spaces anywhere are
    // ignored; tabs and line breaks stay.
    std::string text;
    text.reserve(bytes.size());
    // Comparing i + 1 with the size lets an empty buffer run no pass, where size() - 1 would wrap
    // around.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != ' ')
            text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    int width = 0;
    int height = 0;
    int tiles = 0;
    int tile = 0;
    if (!readAttribute(text, "WIDTH", width) || !readAttribute(text, "HEIGHT", height) ||
        !readAttribute(text, "NUMTILES", tiles) || !readAttribute(text, "TILESIZE", tile))
        return false;

    fileInfo.imageSize = IntPair(width, height);
    fileInfo.tileSize = IntPair(tile, tile);
    fileInfo.takeProbe(probe);
    fileInfo.declaredTileCount = tiles;
    // Needs the image and tile size set above. The valid flag follows last, so getFileInfo refuses
    // until the whole description is complete.
    if (!fileInfo.buildLevels())
        return false;
    fileInfo.valid = true;
    return true;
}

bool vq_KestrixLoader::getFileInfo(vq_FileInfo** out)
{
    return fileInfo.valid && handOut(new (std::nothrow) vq_ZOOMFileInfo(fileInfo), out);
}

bool vq_KestrixLoader::getTileLoader(vq_tileloader_base** out)
{
    ZoomTileLoader* loader = ZoomTileLoader::create();
    if (loader != nullptr) {
        loader->folderPath = folderBasePath(folderPath);
        loader->fileInfo = fileInfo;
        // Reads the level tables, so the file information has to be copied in first.
        loader->computeTileOffsets();
    }
    return handOut(loader, out);
}

ZoomTileLoader* ZoomTileLoader::create()
{
    ZoomTileLoader* loader = new (std::nothrow) ZoomTileLoader();
    if (loader == nullptr)
        return nullptr;
    vq_tileDecoder_base* decoder = nullptr;
    // A failure here does not fail the creation: the loader is returned with dimensionDecoder
    // unset.
    if (createJpegTileDecoder(IntPair(0, 0), {}, {}, &decoder))
        loader->dimensionDecoder = vq_ptr<vq_tileDecoder_base>::adopt(decoder);
    return loader;
}

// Entry z becomes the number of tiles in the folder levels before z. With level grids 1x1, 2x2 and
// 4x3 the table is 0, 1, 5, 17.
void ZoomTileLoader::computeTileOffsets()
{
    // Engine level c is folder level n - 1 - c.
    const int n = fileInfo.getLevelCount();
    tileOffsets.assign(n + 1, 0);
    for (int z = 0; z < n; ++z) {
        const IntPair grid = fileInfo.levelTileCounts[n - 1 - z];
        tileOffsets[z + 1] = tileOffsets[z] + int64_t(grid.first) * grid.second;
    }
}

bool ZoomTileLoader::isValidTile(int x, int y, int level, int image)
{
    // The level is checked before it indexes levelTileCounts.
    if (x < 0 || y < 0 || level < 0 || image > 0 || level >= fileInfo.getLevelCount())
        return false;
    const IntPair grid = fileInfo.levelTileCounts[level];
    return x < grid.first && y < grid.second;
}

bool ZoomTileLoader::loadRawTile(int x, int y, int level, int image, vq_raw_tile** out)
{
    // The size is cast before 1 is subtracted, so a table not yet computed gives -1 and every
    // level is refused.
    if (out == nullptr || level < 0 || image > 0 || level >= fileInfo.getLevelCount() ||
        level >= static_cast<int>(tileOffsets.size()) - 1)
        return false;
    const int z = fileInfo.levelNumbers[level];
    if (!isValidTile(x, y, level, image))
        return false;
    // Tiles are numbered row by row within a level, after all smaller levels. In a 4x3 level whose
    // offset is 5, tile (3, 2) is 5 + 3 + 2 * 4 = 16. Each TileGroup directory takes 256
    // consecutive numbers, so 255 is in TileGroup0 and 256 in TileGroup1.
    const int64_t running = tileOffsets[z] + x + int64_t(y) * fileInfo.levelTileCounts[level].first;
    char name[96];
    std::snprintf(name, sizeof(name), "TileGroup%lld/%d-%d-%d.jpg", static_cast<long long>(running / 256), z, x, y);
    // Reading the tile's size decodes its header: damage found there names
    // the tile as its decoding does.
    const ReaderPieceScope piece(jpegTileName(x, y, level));
    return loadJpegFileAsRawTile(folderPath + name, dimensionDecoder.get(), IntPair(0, 0), false, out);
}

bool createKestrixLoader(const char* folderPath, vq_loader_base** out)
{
    if (folderPath == nullptr || out == nullptr)
        return false;
    vq_KestrixLoader* loader = vq_KestrixLoader::create();
    if (loader == nullptr)
        return false;
    // This reference passes to the caller on success; on failure release() gives it back and *out
    // stays untouched.
    loader->addRef();
    loader->folderPath = folderPath;
    if (!loader->readImageProperties()) {
        loader->release();
        return false;
    }
    *out = loader;
    return true;
}
