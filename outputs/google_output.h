// The Google Earth tile set: one folder per pyramid level of tiles named
// "%d-%d.jpg" by column and row, and a KML photo overlay beside the folder.
#pragma once

#include "outputs/kestrix_output.h"

class vq_google_output : public vq_kestrix_output {
public:
    static vq_google_output* create();

    bool finish() override;
    bool setOutputPath(const std::string& path, const std::string& extension) override;
    int32_t getOutputOption() override { return 4; }
    std::string getOutputFolderName(vq_zoom_tile_base* tile, int32_t index) override;
    // The tile's level number: one folder per level.
    int32_t getOutputFolderIndex(vq_zoom_tile_base* tile) override;
    std::string getTileFileName(vq_zoom_tile_base* tile) override;
    // Every tile is written whole, of its level's tile size, as the KML
    // declares: a source tile of any other size (one coded only as far as
    // the picture goes, in the last column or row) is refused, and the tile
    // is coded from its pixels with the picture's edge repeated beyond it.
    bool saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) override;
    // The level folders and their "x-y.jpg" tiles of an earlier tile set;
    // true when it held tiles. Opening the output removes them and then the
    // KML file beside the folder, which names them (removeEarlierKml);
    // otherwise a KML file found there is replaced only at the end of a run
    // that wrote every tile.
    bool removeEarlierPyramid(vq_removal* removal) override;
    // What opening the output removed that this output did not write: the
    // line "Removed the earlier KML file <path> with the earlier tiles it
    // named", for the job's log; empty once taken.
    std::string takeOpeningNotes() override;
    // The tiles and level folders, the output folder when this output made
    // it, and the KML file when this output created it (not one it found).
    vq_removal removeOutput() override;

    // Writes "<name>.kml" beside the output folder, replacing a file found
    // there only once the new one is whole; false when it could not be
    // written, and when the output has failed (it writes none then).
    bool writeKml();

protected:
    vq_google_output() = default;

private:
    // "<name>.kml" beside the output folder "<...>/<name>"; empty when the
    // folder's path has no separator.
    std::string kmlPath() const;
    // Removes the KML file beside the output folder when it is a file this
    // output could replace, and notes that it did.
    void removeEarlierKml();

    // A file of a name not in use, beside `path` (its name followed by
    // ".new" and a number when needed), created for writing; its name in
    // `created`. Null when none could be created.
    static FILE* createNewFile(const std::string& path, std::string* created);

    // The KML file this output created (none was there before); empty when
    // it created none or it has been removed.
    std::string madeKml;
    std::string openingNotes;
};
