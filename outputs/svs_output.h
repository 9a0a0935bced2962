// The slide-file outputs: the pyramid written into one SVS file (JPEG tiles,
// or JPEG 2000 tiles where an encoder for them exists) or one pyramid TIFF
// file through the SVS saver, or into one Leica SCN file through the SCN
// saver; the savers run their own encoder threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "engine/base/svs_saver_base.h"
#include "engine/pyramid/vq_zoomoutput.h"
#include "outputs/removable_output.h"

class vq_stream;

class vq_zoomoutput_svs : public vq_zoomoutput_base, public vq_removable_output {
public:
    static vq_zoomoutput_svs* create();
    ~vq_zoomoutput_svs() override;

    bool saveTile(vq_zoom_tile_base* tile) override;
    bool finish() override;
    void abort() override;
    void setQuality(int32_t quality, vq_raw_tile* firstRawTile) override;
    void setAuxValue(int32_t value) override { auxValue_ = value; }
    void setBaseLayer(vq_zoom_layer* layer) override;
    bool setOutputPath(const std::string& path, const std::string& extension) override;
    bool saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) override;
    void setThreadedSave(bool) override {}
    // Source JPEG tiles are YCbCr: a file of RGB JPEG tiles takes none.
    bool acceptsRawTiles() override { return compression_ != 7 || colourSpace_ == 3; }
    bool acceptsYCbCrTiles() override { return true; }
    // A JPEG or JPEG 2000 tile of the level's tile size that holds what the
    // level's other tiles hold (its page's tables aside).
    bool rawTileFits(vq_raw_tile* raw) override;
    void setCompression(int32_t code) override { compression_ = code; }
    void setSubsampling(int32_t code) override { subsampling_ = code; }
    int32_t getSubsampling() override { return subsampling_; }
    bool hasFailed() override;
    void addError(const std::string& text) override;
    void setImageDescription(const std::string& text) override;
    std::string getErrors() override;
    int32_t getOutputOption() override;
    int32_t getColourSpace() override { return colourSpace_; }
    void setColourSpace(int32_t code) override { colourSpace_ = code; }
    void setScanInfo(double magnificationValue, double micronsPerPixelValue) override;

    // The name of the file written for an output path.
    virtual std::string fileName(const std::string& path) const;
    // The file this output opened for writing, once the run has finished or
    // been abandoned.
    vq_removal removeOutput() override;

protected:
    vq_zoomoutput_svs() = default;
    // Opens the file and creates the saver on it.
    bool openSaver(const std::string& name);
    // The saver of this output's file kind, on the opened stream.
    virtual bool createSaver(vq_stream* stream, vq_svs_saver_base** out);
    // Records the base level's tile size and, when there is a saver, gives
    // it the settings and the base level; false without a saver.
    bool declareBaseLevel(vq_zoom_layer* base);
    // Why the saver failed; empty when it does not say.
    virtual std::string saverFailure(vq_svs_saver_base* saver);
    // `failure`, or when it is empty the reason of a failed tile write.
    static std::string withWriteFailure(vq_svs_saver_base* saver, const std::string& failure);
    // Why tiles failed in the saver (one could not be written, or an
    // encoder thread could not encode one); empty while none did. Reads
    // atomic state only.
    virtual std::string tileFailureIn(vq_svs_saver_base* saver);
    // Fails the output with the saver's failure, naming the file, unless it
    // is in the error text already; with `otherwise` when no failure of the
    // saver was ever noted.
    void noteSaverFailure(vq_svs_saver_base* saver, const std::string& otherwise = std::string());
    // The same with the saver's failure given: `why`, when not empty.
    void noteFailure(const std::string& why, const std::string& otherwise = std::string());
    // Fails the output with the text (none when empty) as whole lines.
    void recordFailure(const std::string& text);
    // Under stateLock_: appends the text as whole lines.
    void appendError(const std::string& text);

    // Guards the error state (the error text, the failure already in it and
    // the failed flag) and the written file's name, which the driver's
    // threads and an abort from another thread (the window's) reach, and
    // every change of the saver, which such an abort takes under it. Held
    // for no call out of this output (no saver call, no log line), so
    // whoever holds another lock may take it and no thread it waits for
    // ever needs it.
    mutable std::mutex stateLock_;
    std::string errorText_;
    int32_t subsampling_ = 4;
    int32_t colourSpace_ = 3;
    int32_t compression_ = 7;
    int32_t quality_ = 70;
    int32_t auxValue_ = 0;
    int32_t tileSize_ = 0;
    vq_ptr<vq_raw_tile> firstRawTile_;
    vq_ptr<vq_svs_saver_base> saver_;
    vq_ptr<vq_stream> file_;
    // The file opened for writing; empty while none was.
    std::string writtenFile_;
    // errno of a failed open of the file.
    int openError_ = 0;
    // The saver failure already in the error text.
    std::string notedFailure_;
    bool errorFlag_ = false;
};

// A pyramid TIFF file: no thumbnail, no colour space and no raw source tiles
// for the levels.
class vq_zoomoutput_pyramid : public vq_zoomoutput_svs {
public:
    static vq_zoomoutput_pyramid* create();

    void setBaseLayer(vq_zoom_layer* layer) override;
    int32_t getOutputOption() override { return 5; }
    std::string fileName(const std::string& path) const override { return path + ".ptif"; }

protected:
    vq_zoomoutput_pyramid() = default;
};

// A Leica SCN file: the SVS output's levels and thumbnail choice (the
// thumbnail level becomes the file's second image), JPEG tiles through the
// SCN saver. No output type code selects it.
class vq_zoomoutput_leica : public vq_zoomoutput_svs {
public:
    static vq_zoomoutput_leica* create();

    std::string fileName(const std::string& path) const override;
    // The label and macro images have no place in the file: they are left
    // out, as from a tile folder. Other raw tiles as for an SVS file.
    bool saveRawTile(vq_zoom_tile_base* tile, vq_raw_tile* raw) override;

protected:
    vq_zoomoutput_leica() = default;
    bool createSaver(vq_stream* stream, vq_svs_saver_base** out) override;
    std::string saverFailure(vq_svs_saver_base* saver) override;
};
