// The tile folder output: every tile of every pyramid level as its own JPEG
// file in folders of 256 tiles ("TileGroup%d/%d-%d-%d.jpg"), and a one-line
// ImageProperties.xml beside them that web viewers read. The Google Earth
// output derives it and only renames folders and files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/IntPair.h"
#include "engine/pyramid/vq_zoomoutput.h"
#include "outputs/removable_output.h"

class vq_zoom_layer;
class vq_zoom_tile_base;
class vq_raw_tile;

class vq_kestrix_output : public vq_zoomoutput_base, public vq_removable_output {
public:
    static vq_kestrix_output* create();
    ~vq_kestrix_output() override;

    bool saveTile(vq_zoom_tile_base* tile) override;
    bool finish() override;
    // The run is over: the level chain is let go (levels hold the output,
    // so keeping them would keep both alive).
    void abort() override;
    void setQuality(int32_t value, vq_raw_tile*) override { quality = value; }
    void setAuxValue(int32_t value) override { auxValue = value; }
    void setBaseLayer(vq_zoom_layer* layer) override;
    bool setOutputPath(const std::string& path, const std::string& extension) override;
    bool saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) override;
    void setThreadedSave(bool value) override { threaded = value; }
    // Source tiles are YCbCr: an RGB folder takes none of them.
    bool acceptsRawTiles() override { return colourSpace == 3; }
    bool acceptsYCbCrTiles() override { return true; }
    // A source tile is written as it is only when it holds what the folder
    // writes: YCbCr at the job's subsampling.
    bool rawTileFits(vq_raw_tile* raw) override;
    void setCompression(int32_t) override {}
    void setSubsampling(int32_t code) override { subsampling = code; }
    int32_t getSubsampling() override { return subsampling; }
    bool hasFailed() override { return errorFlag; }
    void addError(const std::string& text) override;
    void setImageDescription(const std::string&) override {}
    std::string getErrors() override { return errorText; }
    int32_t getOutputOption() override { return 0; }
    int32_t getColourSpace() override { return colourSpace; }
    void setColourSpace(int32_t code) override { colourSpace = code; }

    // The pyramid's tiles, tile folders and description file (the earlier
    // pyramid went when the output was opened), and the output folder when
    // this output made it and nothing else is left in it.
    vq_removal removeOutput() override;

    // Folder that holds the tiles of `group`.
    virtual std::string getOutputFolderName(vq_zoom_tile_base* tile, int32_t group);
    // Number of the folder a tile belongs to: its group of 256 tiles.
    virtual int32_t getOutputFolderIndex(vq_zoom_tile_base* tile);
    // File name of a tile inside its folder, with a leading separator.
    virtual std::string getTileFileName(vq_zoom_tile_base* tile);

    // Absolute path of `path` (relative paths are taken from the working
    // directory), created one level deep; empty on failure.
    std::string createOutputFolder(const std::string& path);
    // Removes what an earlier pyramid of this kind left in the output folder:
    // its tile files, its tile folders once they are empty, and its
    // description file. Anything else in the folder stays. With `removal`,
    // what could not be removed is noted there. True when the folder held
    // tiles of such a pyramid.
    virtual bool removeEarlierPyramid(vq_removal* removal);
    // Folder of a tile, created the first time one of its tiles is written.
    // `folderError`, when given, is set to ELOOP or ENOTDIR when a link or a
    // file stands in the folder's place (no tile may go there), else to 0.
    std::string getTileFolderPath(vq_zoom_tile_base* tile, int* folderError = nullptr);
    // The tile's file path; false, with the tile counted as not written,
    // when its folder is a link or a file that cannot take tiles.
    bool tilePathInUsableFolder(vq_zoom_tile_base* tile, std::string& path);
    bool saveTileAtQuality(vq_zoom_tile_base* tile, const std::string& path, int32_t q);
    // The part of the tile inside its level's picture; the whole tile when
    // its level is not known.
    IntPair shownPart(vq_zoom_tile_base* tile);
    // The level whose tiles the tile is one of (a re-tiling level writes
    // none); null when not known.
    vq_zoom_layer* levelOf(vq_zoom_tile_base* tile);
    // False when the file could not be written.
    bool writeImageProperties();

    const std::string& getOutputFolder() const { return outputFolder; }

protected:
    vq_kestrix_output() = default;

    // Sets the error flag and appends a line to the error text.
    void reportError(const std::string& text);
    // A tile file that could not be written completely: whatever was begun is
    // removed and the path is kept for the report at the end of the run.
    void tileNotWritten(const std::string& path, bool begun);
    // Adds the count and names of the unwritten tiles to the error text.
    void reportUnwrittenTiles();
    // Removes from `folder` every sub-folder whose name `isGroup` accepts,
    // after removing from it the files whose names `isTile` accepts; a
    // sub-folder that still holds anything else stays. With `removal`, what
    // could not be removed is noted there. True when a tile was found.
    static bool removeTileFolders(const std::string& folder, bool (*isGroup)(const std::string&),
                                  bool (*isTile)(const std::string&), vq_removal* removal);
    // True for `prefix`, then `numbers` decimal numbers joined by '-', then
    // `suffix`, and nothing else: ("TileGroup", 1, "") takes "TileGroup12".
    static bool isNumberedName(const std::string& name, const char* prefix, int numbers, const char* suffix);
    // Creates or empties `path` for writing, refusing a link in its place
    // (errno ELOOP); `exclusive`: creates it only where nothing is there
    // (errno EEXIST otherwise). Null on failure.
    static FILE* createFileNoLink(const std::string& path, bool exclusive = false);
    // printf-style `format` with one string argument.
    static std::string formatText(const char* format, const std::string& value);
    // Sets the error flag and says that the file at `path` (the description
    // or KML file) could not be written, with the system's reason for
    // `error` (an errno value; none for 0).
    void reportUnwritable(const std::string& path, int error);

    std::string errorText;
    std::set<int32_t> createdGroups;
    // Groups whose folder is a link or a file, with the reason their tiles
    // are not written.
    std::map<int32_t, int> unusableGroups;
    std::vector<std::string> unwrittenTiles;
    // errno of the first tile file that could not be written.
    int unwrittenError = 0;
    vq_ptr<vq_zoom_layer> baseLevel;
    std::string outputFolder;
    // The output folder did not exist before this output made it.
    bool createdFolder = false;
    bool threaded = false;
    bool errorFlag = false;
    int32_t quality = 70;
    int32_t auxValue = 0;
    int32_t subsampling = 4;
    int32_t colourSpace = 3;
};
