#include "outputs/google_output.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/raw_tile.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"

namespace {

// Folder names may hold characters that XML text must not carry bare.
std::string escapeXml(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace

vq_google_output* vq_google_output::create()
{
    return new (std::nothrow) vq_google_output();
}

bool vq_google_output::removeEarlierPyramid(vq_removal* removal)
{
    return removeTileFolders(
        outputFolder, [](const std::string& name) { return isNumberedName(name, "", 1, ""); },
        [](const std::string& name) { return isNumberedName(name, "", 2, ".jpg"); }, removal);
}

void vq_google_output::removeEarlierKml()
{
    const std::string kml = kmlPath();
    // Only a file this output could replace goes: a link in its place, or
    // a file its owner keeps from being written, stays as it is (and the
    // KML of this run cannot replace it either).
    struct stat found {};
    if (kml.empty() || ::lstat(kml.c_str(), &found) != 0 || !S_ISREG(found.st_mode) ||
        ::access(kml.c_str(), W_OK) != 0 || ::unlink(kml.c_str()) != 0)
        return;
    openingNotes += "Removed the earlier KML file " + kml + " with the earlier tiles it named\n";
}

std::string vq_google_output::takeOpeningNotes()
{
    return std::exchange(openingNotes, std::string());
}

std::string vq_google_output::kmlPath() const
{
    // The KML file goes beside the output folder, named after its last
    // component. Only "/" separates folders here; on Windows "\\" does too,
    // and the later of the two decides.
    size_t separator = outputFolder.rfind('/');
#ifdef _WIN32
    const size_t backslash = outputFolder.rfind('\\');
    if (backslash != std::string::npos && (separator == std::string::npos || backslash > separator))
        separator = backslash;
#endif
    if (separator == std::string::npos)
        return std::string();
    return outputFolder.substr(0, separator) + "/" + outputFolder.substr(separator + 1) + ".kml";
}

vq_removal vq_google_output::removeOutput()
{
    vq_removal removal = vq_kestrix_output::removeOutput();
    // The KML file goes with the tiles it describes, when this output made
    // it; one that was there before stays.
    if (!madeKml.empty()) {
        removal.removeFile(madeKml);
        madeKml.clear();
    }
    return removal;
}

bool vq_google_output::setOutputPath(const std::string& path, const std::string&)
{
    outputFolder = createOutputFolder(path);
    // The KML file of an earlier tile set in the folder names its tiles: it
    // goes with them, so that a run that then fails leaves no KML file
    // naming tiles that are gone.
    if (!outputFolder.empty() && removeEarlierPyramid(nullptr))
        removeEarlierKml();
    std::printf("Google tile output to folder name \"%s\"\n", outputFolder.c_str());
    return !errorFlag;
}

std::string vq_google_output::getOutputFolderName(vq_zoom_tile_base* tile, int32_t index)
{
    if (tile == nullptr) {
        std::fputs("NULL tile passed to vq_kestrix_output::getOutputFolderName\n", stderr);
        return outputFolder;
    }
    return outputFolder + "/" + std::to_string(index);
}

int32_t vq_google_output::getOutputFolderIndex(vq_zoom_tile_base* tile)
{
    return tile == nullptr ? 0 : tile->getLevel();
}

std::string vq_google_output::getTileFileName(vq_zoom_tile_base* tile)
{
    char name[48];
    std::snprintf(name, sizeof(name), "/%d-%d.jpg", tile->getX(), tile->getY());
    return name;
}

bool vq_google_output::saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw)
{
    if (tile != nullptr && raw != nullptr && tile->getLevel() >= 0) {
        const vq_zoom_layer* level = levelOf(tile);
        if (level == nullptr || raw->getSize() != level->getTileSize())
            return false;
    }
    return vq_kestrix_output::saveRawTile(tile, raw);
}

bool vq_google_output::finish()
{
    reportUnwrittenTiles();
    const bool written = writeKml();
    // Levels hold the output; letting them go here ends the cycle.
    baseLevel.reset();
    return written;
}

FILE* vq_google_output::createNewFile(const std::string& path, std::string* created)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *created = path + ".new" + (attempt > 0 ? std::to_string(attempt) : std::string());
        errno = 0;
        if (FILE* file = createFileNoLink(*created, true))
            return file;
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
}

bool vq_google_output::writeKml()
{
    const std::string kmlPath = this->kmlPath();
    if (kmlPath.empty()) {
        std::fprintf(stderr, "Failed to create KML file from path %s\n", outputFolder.c_str());
        return true;
    }
    // The KML file describes a whole pyramid: an output that failed (a tile
    // not written, say) writes none, and leaves a KML file found in its
    // place as it was.
    if (errorFlag)
        return false;
    if (baseLevel == nullptr) {
        reportError("Unable to write KML file as base layer is not set\n");
        return false;
    }

    // The folder's last component, between the separator kmlPath joined and ".kml".
    const size_t slash = kmlPath.rfind('/');
    const std::string name = kmlPath.substr(slash + 1, kmlPath.size() - slash - 1 - 4);

    const IntPair size = baseLevel->getImageSize();
    const double w = size.first;
    const double h = size.second;
    double across = 36.0 * w / h;
    double down = 36.0;
    if (h < w) {
        across = 24.0 * w / h;
        down = 24.0;
    }
    const double pi = 3.141592653589793;
    const double a = std::atan(across / 100.0) * 180.0 / pi;
    const double b = std::atan(down / 100.0) * 180.0 / pi;

    // The file is written whole beside its place and then moved into it, so
    // that a KML file found there is replaced only by a complete one and
    // stays as it was when the new one cannot be written. A link in its
    // place is not replaced, nor a file its owner keeps from being written.
    struct stat found {};
    const bool existed = ::lstat(kmlPath.c_str(), &found) == 0;
    if (existed && S_ISLNK(found.st_mode)) {
        reportUnwritable(kmlPath, ELOOP);
        return false;
    }
    if (existed && ::access(kmlPath.c_str(), W_OK) != 0) {
        reportUnwritable(kmlPath, errno);
        return false;
    }
    std::string newPath;
    FILE* file = createNewFile(kmlPath, &newPath);
    if (file == nullptr) {
        reportUnwritable(kmlPath, errno);
        return false;
    }
    if (existed && S_ISREG(found.st_mode))
        ::fchmod(::fileno(file), found.st_mode & 07777);
    const char* nl = "\r\n";
    // The system's reason for the first write that failed.
    int error = 0;
    auto line = [&](const char* text) {
        if (std::fprintf(file, "%s%s", text, nl) < 0 && error == 0)
            error = errno != 0 ? errno : EIO;
    };
    auto lineWith = [&](const char* format, auto value) {
        char text[64];
        std::snprintf(text, sizeof(text), format, value);
        line(text);
    };
    line("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    line("<kml xmlns=\"http://www.opengis.net/kml/2.2\">");
    line("<Document>");
    line("<PhotoOverlay>");
    const std::string xmlName = escapeXml(name);
    line(("<name>" + xmlName + "</name>").c_str());
    line("<description>Test</description>");
    line("<Camera>");
    line("\t<longitude>-0.134721</longitude>");
    line("\t<latitude>51.522</latitude>");
    line("\t<altitude>100.37</altitude>");
    line("\t<heading>0</heading>");
    line("\t<tilt>90</tilt>");
    line("\t<roll>0</roll>");
    line("</Camera>");
    line("<Style>");
    line("\t<IconStyle>");
    line("\t\t<Icon>");
    line("\t\t\t<href>http://maps.google.com/mapfiles/kml/shapes/camera.png</href>");
    line("\t\t</Icon>");
    line("\t</IconStyle>");
    line("</Style>");
    line("<Icon>");
    line(("\t<href>" + xmlName + "/$[level]/$[x]-$[y].jpg</href>").c_str());
    line("</Icon>");
    line("<shape>rectangle</shape>");
    line("<ViewVolume>");
    line("\t<near>20.0</near>");
    lineWith("\t<leftFov>%f</leftFov>", -a);
    lineWith("\t<rightFov>%f</rightFov>", a);
    lineWith("\t<topFov>%f</topFov>", b);
    lineWith("\t<bottomFov>%f</bottomFov>", -b);
    line("</ViewVolume>");
    line("<roll>0</roll>");
    line("<ImagePyramid>");
    lineWith("<tileSize>%d</tileSize>", baseLevel->getTileSize().first);
    lineWith("<maxWidth>%d</maxWidth>", size.first);
    lineWith("<maxHeight>%d</maxHeight>", size.second);
    line("<gridOrigin>upperLeft</gridOrigin>");
    line("</ImagePyramid>");
    line("\t <Point>");
    line("\t\t\t<coordinates>-0.134721,51.522</coordinates>");
    line("\t</Point>");
    line("</PhotoOverlay>");
    line("</Document>");
    line("</kml>");
    // The text is buffered: a full disk shows when it is closed.
    if (std::fclose(file) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(newPath.c_str(), kmlPath.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(newPath.c_str());
        reportUnwritable(kmlPath, error);
        return false;
    }
    if (!existed)
        madeKml = kmlPath;
    return true;
}
