#include "outputs/kestrix_output.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/pyramid/driver_threads.h"
#include "engine/base/stream.h"
#include "engine/pyramid/tile_saver.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"
#include "jpeg/jpeg_stream_parser.h"

namespace {

// A network path, a drive-letter path or a path from the root.
bool isAbsolutePath(const std::string& path)
{
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\')
        return true;
    if (path.size() >= 2 && path[1] == ':')
        return true;
    return !path.empty() && path[0] == '/';
}

} // namespace

vq_kestrix_output* vq_kestrix_output::create()
{
    return new (std::nothrow) vq_kestrix_output();
}

vq_kestrix_output::~vq_kestrix_output() = default;

std::string vq_kestrix_output::formatText(const char* format, const std::string& value)
{
    std::vector<char> buffer(value.size() + 128);
    std::snprintf(buffer.data(), buffer.size(), format, value.c_str());
    return buffer.data();
}

void vq_kestrix_output::reportError(const std::string& text)
{
    errorFlag = true;
    errorText += text;
}

void vq_kestrix_output::reportUnwritable(const std::string& path, int error)
{
    reportError("Unable to write " + path + (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) +
                "\n");
}

void vq_kestrix_output::addError(const std::string& text)
{
    reportError(text);
}

void vq_kestrix_output::setBaseLayer(vq_zoom_layer* layer)
{
    baseLevel = layer;
    if (layer != nullptr)
        quality = layer->getQuality();
}

std::string vq_kestrix_output::createOutputFolder(const std::string& path)
{
    std::vector<char> buffer(512);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            std::fputs("Unable to get current directory", stderr);
            errorFlag = true;
            return std::string();
        }
        buffer.resize(buffer.size() + 256);
    }

    const std::string folder = isAbsolutePath(path) ? path : std::string(buffer.data()) + "/" + path;
    createdFolder = mkdir(folder.c_str(), 0777) == 0;
    int error = createdFolder ? 0 : errno;
    // A folder found in place must be one this output can fill: tiles that
    // cannot go in would otherwise fail one by one, or a file of that name
    // would take the tile folders' place.
    if (error == EEXIST) {
        struct stat status {};
        if (stat(folder.c_str(), &status) != 0)
            error = errno;
        else if (!S_ISDIR(status.st_mode))
            error = ENOTDIR;
        else
            error = access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
    }
    if (error == 0)
        return folder;

    const std::string reason = std::string(" (") + std::strerror(error) + ")\n";
    switch (error) {
    case EPERM:
    case EACCES:
    case EROFS:
        reportError("File system is read-only or doesn't allow folder creation: " + folder + reason);
        break;
    case ENOMEM:
        reportError("Out of memory\n");
        break;
    case ENOSPC:
        reportError("Insufficient space to create folder " + folder + reason);
        break;
    default:
        reportError("Unknown error trying to create folder " + folder + reason);
        break;
    }
    return std::string();
}

bool vq_kestrix_output::isNumberedName(const std::string& name, const char* prefix, int numbers, const char* suffix)
{
    const std::string head(prefix);
    const std::string tail(suffix);
    if (name.size() < head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    size_t pos = head.size();
    const size_t end = name.size() - tail.size();
    for (int i = 0; i < numbers; ++i) {
        if (i > 0 && (pos >= end || name[pos++] != '-'))
            return false;
        const size_t start = pos;
        while (pos < end && std::isdigit(static_cast<unsigned char>(name[pos])))
            ++pos;
        if (pos == start)
            return false;
    }
    return pos == end;
}

bool vq_kestrix_output::removeTileFolders(const std::string& folder, bool (*isGroup)(const std::string&),
                                          bool (*isTile)(const std::string&), vq_removal* removal)
{
    namespace fs = std::filesystem;
    std::error_code error;
    bool found = false;
    for (fs::directory_iterator group(folder, error), end; !error && group != end; group.increment(error)) {
        // A link named like a tile folder is not followed: what it points at
        // is not this pyramid's.
        if (!group->is_directory(error) || group->is_symlink(error) || !isGroup(group->path().filename().string()))
            continue;
        std::vector<fs::path> tiles;
        for (fs::directory_iterator tile(group->path(), error), tileEnd; !error && tile != tileEnd;
             tile.increment(error))
            if (!tile->is_directory(error) && isTile(tile->path().filename().string()))
                tiles.push_back(tile->path());
        found = found || !tiles.empty();
        for (const fs::path& tile : tiles) {
            if (removal != nullptr)
                removal->removeFile(tile.string());
            else
                fs::remove(tile, error);
        }
        error.clear();
        // Fails, as it should, while anything else is inside.
        if (removal != nullptr)
            removal->removeFolder(group->path().string());
        else
            fs::remove(group->path(), error);
        error.clear();
    }
    return found;
}

bool vq_kestrix_output::removeEarlierPyramid(vq_removal* removal)
{
    const bool tiles = removeTileFolders(
        outputFolder, [](const std::string& name) { return isNumberedName(name, "TileGroup", 1, ""); },
        [](const std::string& name) { return isNumberedName(name, "", 3, ".jpg"); }, removal);
    const std::string description = outputFolder + "/ImageProperties.xml";
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(description, error)))
        return tiles;
    if (removal != nullptr)
        removal->removeFile(description);
    else
        std::filesystem::remove(description, error);
    return tiles;
}

vq_removal vq_kestrix_output::removeOutput()
{
    vq_removal removal;
    if (outputFolder.empty())
        return removal;
    removal.path = outputFolder;
    removeEarlierPyramid(&removal);
    // Fails, as it should, while anything else is inside.
    if (createdFolder)
        removal.removeFolder(outputFolder);
    return removal;
}

void vq_kestrix_output::tileNotWritten(const std::string& path, bool begun)
{
    if (unwrittenTiles.empty())
        unwrittenError = errno;
    if (begun)
        ::unlink(path.c_str());
    errorFlag = true;
    // A tile offered raw and then coded from its pixels may fail twice: it
    // is one file not written.
    if (std::find(unwrittenTiles.begin(), unwrittenTiles.end(), path) == unwrittenTiles.end())
        unwrittenTiles.push_back(path);
}

void vq_kestrix_output::reportUnwrittenTiles()
{
    if (unwrittenTiles.empty())
        return;
    reportError(describeUnwrittenTiles(unwrittenTiles, unwrittenError));
    unwrittenTiles.clear();
    unwrittenError = 0;
}

bool vq_kestrix_output::setOutputPath(const std::string& path, const std::string&)
{
    outputFolder = createOutputFolder(path);
    if (!outputFolder.empty())
        removeEarlierPyramid(nullptr);
    std::printf("Kestrix to folder name \"%s\"\n", outputFolder.c_str());
    return !errorFlag;
}

std::string vq_kestrix_output::getOutputFolderName(vq_zoom_tile_base* tile, int32_t group)
{
    if (tile == nullptr) {
        std::fputs("NULL tile passed to vq_kestrix_output::getOutputFolderName\n", stderr);
        return outputFolder;
    }
    return outputFolder + "/TileGroup" + std::to_string(group);
}

int32_t vq_kestrix_output::getOutputFolderIndex(vq_zoom_tile_base* tile)
{
    if (tile == nullptr) {
        std::fputs("NULL tile passed to vq_kestrix_output::getOutputFolderIndex\n", stderr);
        return 0;
    }
    for (vq_zoom_layer* level = baseLevel.get(); level != nullptr; level = level->getNextLayer()) {
        if (level->getLevel() == tile->getLevel())
            return level->getTileGroupIndex(tile);
    }
    return 0;
}

std::string vq_kestrix_output::getTileFileName(vq_zoom_tile_base* tile)
{
    char name[64];
    std::snprintf(name, sizeof(name), "/%d-%d-%d.jpg", tile->getLevel(), tile->getX(), tile->getY());
    return name;
}

FILE* vq_kestrix_output::createFileNoLink(const std::string& path, bool exclusive)
{
    // A link left in the file's place is not followed: writing through it
    // would overwrite whatever it points at.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        ::close(fd);
        // A file this call made is not left behind.
        if (exclusive)
            ::unlink(path.c_str());
    }
    return file;
}

std::string vq_kestrix_output::getTileFolderPath(vq_zoom_tile_base* tile, int* folderError)
{
    const int32_t group = getOutputFolderIndex(tile);
    std::string folder = getOutputFolderName(tile, group);
    if (createdGroups.insert(group).second && mkdir(folder.c_str(), 0777) != 0) {
        // A link or a file found in the folder's place takes no tiles: they
        // would land outside the output, or nowhere.
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(folder, error);
        if (std::filesystem::is_symlink(status))
            unusableGroups[group] = ELOOP;
        else if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
            unusableGroups[group] = ENOTDIR;
    }
    const auto unusable = unusableGroups.find(group);
    if (folderError != nullptr)
        *folderError = unusable == unusableGroups.end() ? 0 : unusable->second;
    return folder;
}

bool vq_kestrix_output::tilePathInUsableFolder(vq_zoom_tile_base* tile, std::string& path)
{
    int folderError = 0;
    path = getTileFolderPath(tile, &folderError) + getTileFileName(tile);
    if (folderError == 0)
        return true;
    // The tile counts as not written, with the folder's reason.
    errno = folderError;
    tileNotWritten(path, false);
    return false;
}

bool vq_kestrix_output::saveTile(vq_zoom_tile_base* tile)
{
    if (baseLevel == nullptr) {
        std::fputs("Unable to save tile as base layer is not set\n", stderr);
        errorFlag = true;
        return false;
    }
    if (tile == nullptr) {
        std::fputs("Passed NULL tile to saveTile\n", stderr);
        reportError("Passed NULL tile to saveTile\n");
        return false;
    }
    // Without its folder a tile would land beside it, or in the root folder.
    if (outputFolder.empty()) {
        errorFlag = true;
        return false;
    }
    const int32_t q = baseLevel->getLevelQuality(tile->getLevel());
    std::string path;
    if (!tilePathInUsableFolder(tile, path))
        return false;
    return saveTileAtQuality(tile, path, q);
}

bool vq_kestrix_output::saveTileAtQuality(vq_zoom_tile_base* tile, const std::string& path, int32_t q)
{
    if (tile == nullptr) {
        std::fputs("Tried to save NULL tile\n", stderr);
        errorFlag = true;
        return false;
    }
    if (tile->isSaved())
        return true;

    const int32_t format = tile->getFormat();
    if (format != vq_fmtRGB24 && format != vq_fmtYCbCr)
        return false;

    // The pixels to code. A tile stored whole (Google Earth tiles) repeats
    // the picture's last column and row beyond it, as every tile coded from
    // pixels does; a tile cut to the picture holds nothing beyond it.
    const IntPair part = shownPart(tile);
    const int32_t tileSubsampling = format == vq_fmtYCbCr ? tile->getSubsampling() : 5;
    vq_ptr<imageContainer> planes[3];
    const int32_t kinds[3] = {format == vq_fmtRGB24 ? vq_fmtRGB24 : vq_fmtPlaneY, vq_fmtPlaneCb, vq_fmtPlaneCr};
    for (int32_t i = 0; i < (format == vq_fmtRGB24 ? 1 : 3); ++i) {
        vq_ptr<imageContainer> given;
        tile->getContainer(given, kinds[i]);
        planes[i] = given;
        if (given != nullptr && given->isAllocated() &&
            !repeatEdgeBeyond(given.get(), i == 0 ? part : chromaPlaneSize(part, tileSubsampling), planes[i])) {
            tileNotWritten(path, false);
            return false;
        }
    }

    // An RGB tile hands out an empty container when it has no pixels.
    if (planes[0] == nullptr || !planes[0]->isAllocated()) {
        std::fputs("Trying to save with empty container\n", stderr);
        reportError("Trying to save with empty container\n");
        return false;
    }
    vq_tile_saver job;
    job.outputPath = path;
    job.quality = q;
    job.colourSpace = colourSpace;
    if (format == vq_fmtRGB24) {
        job.setContainer(planes[0].get());
    } else {
        job.setYCbCrPlanes(planes[0].get(), planes[1].get(), planes[2].get());
        if (job.holder != nullptr)
            job.holder->setSubsampling(tileSubsampling);
    }
    job.subsampling = subsampling;

    if (threaded) {
        vq::platform::ScopedLock lock(tileJobLock);
        queueTileJob(job);
        tile->setSaved();
        return true;
    }
    // Written as an encoder thread writes it: a full disk fails the file's
    // write, with the system's reason, at every thread count.
    int error = 0;
    if (!writeTileFile(job, &error)) {
        errno = error;
        tileNotWritten(path, false);
        return false;
    }
    tile->setSaved();
    return true;
}

vq_zoom_layer* vq_kestrix_output::levelOf(vq_zoom_tile_base* tile)
{
    for (vq_zoom_layer* level = baseLevel.get(); level != nullptr; level = level->getNextLayer())
        if (level->getLevel() == tile->getLevel() && !level->isRetiling())
            return level;
    return nullptr;
}

IntPair vq_kestrix_output::shownPart(vq_zoom_tile_base* tile)
{
    const vq_zoom_layer* level = levelOf(tile);
    if (level == nullptr)
        return IntPair(INT32_MAX, INT32_MAX);
    return pictureInTile(level->getImageSize(), IntPair(tile->getX(), tile->getY()), level->getTileSize());
}

bool vq_kestrix_output::rawTileFits(vq_raw_tile* raw)
{
    return raw != nullptr && colourSpace == 3 && isYCbCrJpegOf(raw->getData(), raw->getDataLength(), subsampling);
}

bool vq_kestrix_output::saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw)
{
    if (tile == nullptr || raw == nullptr || baseLevel == nullptr)
        return false;
    // The label and macro images have no place in a tile folder.
    if (tile->getLevel() < 0)
        return true;
    // A source tile is written as it is only when it holds what the folder
    // writes; any other is coded from its pixels, as a tile not offered raw
    // (one without bytes fails below).
    if (raw->getDataLength() > 0 && !rawTileFits(raw))
        return false;
    if (outputFolder.empty()) {
        errorFlag = true;
        return false;
    }

    std::string path;
    if (!tilePathInUsableFolder(tile, path))
        return false;
    if (threaded) {
        vq_tile_saver job;
        job.outputPath = path;
        job.setRawTile(raw);
        vq::platform::ScopedLock lock(tileJobLock);
        tileJobList.push_front(job);
        tileJobEvent.set();
        return true;
    }

    vq_ptr<vq_stream> file;
    errno = 0;
    if (openWriteStream(path.c_str(), file.put()) != 0 || file == nullptr) {
        const int error = errno;
        std::fputs(formatText("Cannot create raw output path %s\n", path).c_str(), stderr);
        errno = error;
        tileNotWritten(path, false);
        return false;
    }
    const int32_t length = raw->getDataLength();
    const bool written = length > 0 && raw->getData() != nullptr &&
                         file->write(raw->getData(), static_cast<uint32_t>(length)) == length;
    const bool closed = file->close() == 0;
    if (!written || !closed) {
        tileNotWritten(path, true);
        return false;
    }
    return true;
}

bool vq_kestrix_output::writeImageProperties()
{
    if (outputFolder.empty()) {
        errorFlag = true;
        return false;
    }
    vq_zoom_layer* level = baseLevel.get();
    while (level != nullptr && level->isRetiling())
        level = level->getNextLayer();
    if (level == nullptr) {
        std::fputs("Unable to save XML file\n", stderr);
        errorFlag = true;
        return false;
    }

    const IntPair size = level->getImageSize();
    const IntPair tileSize = level->getTileSize();
    const int32_t tiles = level->countTiles();
    const std::string path = outputFolder + "/ImageProperties.xml";
    errno = 0;
    FILE* file = createFileNoLink(path);
    bool written = file != nullptr;
    // The system's reason for the first call that failed.
    int error = errno;
    if (file != nullptr) {
        errno = 0;
        written = std::fprintf(file,
                               "<IMAGE_PROPERTIES WIDTH=\"%d\" HEIGHT=\"%d\" NUMTILES=\"%d\" NUMIMAGES=\"1\" "
                               "VERSION=\"1.8\" TILESIZE=\"%d\" />",
                               size.first, size.second, tiles, tileSize.first) > 0;
        error = errno;
        // The text is buffered: a full disk shows when it is closed.
        if (std::fclose(file) != 0 && written) {
            written = false;
            error = errno;
        }
        // A cut description would misdescribe the pyramid to a viewer.
        if (!written)
            ::unlink(path.c_str());
    }
    if (!written)
        reportUnwritable(path, error);
    return written;
}

void vq_kestrix_output::abort()
{
    reportUnwrittenTiles();
    baseLevel.reset();
}

bool vq_kestrix_output::finish()
{
    const bool complete = unwrittenTiles.empty();
    reportUnwrittenTiles();
    const bool written = writeImageProperties() && complete;
    // Levels hold the output; letting them go here ends the cycle.
    baseLevel.reset();
    return written;
}
