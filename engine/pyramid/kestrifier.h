// The pyramid driver: turns one source (read strip by strip or tile by tile)
// into every level of a pyramid handed to one output.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/raw_tile.h"
#include "engine/tilepath/raw_zoom_layer.h"
#include "engine/base/vq_logoutput.h"
#include "engine/base/vq_refcount.h"
#include "engine/pyramid/halving_pool.h"
#include "engine/pyramid/vq_zoomoutput.h"
#include "engine/pyramid/zoom_layer.h"
#include "engine/pyramid/zoom_tile.h"

class vq_FileInfo;
class vq_stripLoader_base;
class vq_tileloader_base;

class vq_kestrifier_base : public vq_refcount {
public:
    virtual bool kestrixStrips(vq_stripLoader_base* loader, const char* path, const char* extension) = 0;
    virtual bool kestrixTiles(vq_tileloader_base* loader, int32_t level, int32_t image, const char* path,
                              const char* extension) = 0;
    virtual int32_t hasSampleRawTile() = 0;
    virtual void setAuxFlag(bool flag) = 0;
    virtual void setResampling(int32_t option) = 0;
    virtual void setQuality(int32_t quality) = 0;
    virtual bool setSampleRawTile(vq_raw_tile* tile) = 0;
    virtual int32_t getQuality() = 0;
    virtual bool getSampleRawTile(vq_ptr<vq_raw_tile>* out) = 0;
    virtual void setMaxQuality(int32_t quality) = 0;
    virtual void setFileInfo(vq_FileInfo* info) = 0;
    virtual void setCropEdgeTiles(bool crop) = 0;
    virtual bool getCropEdgeTiles() = 0;
    virtual void setStrictRawSize(bool strict) = 0;
    virtual bool getStrictRawSize() = 0;
    virtual void setLogOutput(vq_logoutput_base* sink) = 0;
    virtual void setMultiImageMode(bool multi) = 0;
    virtual void setOutputOption(int32_t option) = 0;
    virtual void setOutput(vq_zoomoutput_base* output) = 0;
    virtual vq_zoomoutput_base* getOutput() = 0;
    virtual void setPreferredTileSize(int32_t size) = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() = 0;
    virtual int32_t getTilePixelFormat() = 0;
    virtual void setTilePixelFormat(int32_t format) = 0;
    virtual void setJ2KFullChroma(bool fullChroma) = 0;
    virtual bool getJ2KFullChroma() = 0;
};

class vq_kestrifier : public vq_kestrifier_base {
public:
    static vq_kestrifier* create();
    ~vq_kestrifier() override;

    bool kestrixStrips(vq_stripLoader_base* loader, const char* path, const char* extension) override;
    bool kestrixTiles(vq_tileloader_base* loader, int32_t level, int32_t image, const char* path,
                      const char* extension) override;
    int32_t hasSampleRawTile() override { return sampleRawTileFlag; }
    void setAuxFlag(bool flag) override { auxFlag = flag; }
    void setResampling(int32_t option) override { resampling = option; }
    void setQuality(int32_t q) override
    {
        quality = q;
        sampleRawTileFlag = 0;
    }
    bool setSampleRawTile(vq_raw_tile* tile) override;
    int32_t getQuality() override { return quality; }
    bool getSampleRawTile(vq_ptr<vq_raw_tile>* out) override;
    void setMaxQuality(int32_t q) override { maxQuality = q; }
    void setFileInfo(vq_FileInfo* info) override;
    void setCropEdgeTiles(bool crop) override { cropEdgeTiles = crop; }
    bool getCropEdgeTiles() override { return cropEdgeTiles; }
    void setStrictRawSize(bool strict) override;
    bool getStrictRawSize() override { return strictRawSize; }
    void setLogOutput(vq_logoutput_base* sink) override;
    void setMultiImageMode(bool multi) override { multiImageMode = multi; }
    void setOutputOption(int32_t option) override { outputOption = option; }
    void setOutput(vq_zoomoutput_base* out) override;
    vq_zoomoutput_base* getOutput() override { return output.get(); }
    void setPreferredTileSize(int32_t size) override { preferredTileSize = size; }
    void cancel() override;
    bool isCancelled() override;
    int32_t getTilePixelFormat() override { return tilePixelFormat; }
    void setTilePixelFormat(int32_t format) override { tilePixelFormat = format; }
    void setJ2KFullChroma(bool fullChroma) override { j2kFullChroma = fullChroma; }
    bool getJ2KFullChroma() override { return j2kFullChroma; }

    // Makes the output of the run from the output option.
    bool createOutput();
    // Cuts one RGB strip into tiles of one tile row (key: row and level).
    void splitStripRGB(std::vector<vq_ptr<vq_zoom_tile_base>>& tiles, vq_tileKey key, imageContainer* strip,
                       const IntPair& imageSize, int32_t tileSize);
    void splitStripYCbCr(std::vector<vq_ptr<vq_zoom_tile_base>>& tiles, vq_tileKey key, int32_t subsampling,
                         imageContainer* y, imageContainer* cb, imageContainer* cr, const IntPair& lumaTileSize,
                         const IntPair& chromaTileSize);
    // Takes loaded tiles from the queue until the total has arrived; returns
    // the number taken. It stops (consumerStopped) on a read that failed on
    // its own, a tile the levels refuse and an output that failed; a cancel
    // ends it without a stop, unless a read failed on its own before the
    // reading threads ended.
    int32_t consumeLoadedTiles(int32_t total, int32_t level);

    vq_zoom_layer* getBaseLayer() const { return baseLayer.get(); }

protected:
    vq_kestrifier();

    void log(int32_t level, const char* text);
    void logf(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Adds a message to the held output's errors, or keeps it for the output
    // the switch creates later in the run.
    void addRunError(const char* text);
    void releaseLayers();
    // The halving pool of the run's levels, with the halving threads the
    // settings give (none: the feeding thread halves); with reportFailures
    // a failed halving of a base-level quad fails the tile that completed
    // it, as when the level halves it itself.
    void startHalving(bool multiThreaded, int32_t encoderThreads, bool reportFailures);
    // Ends the halving threads; halves not handed back are dropped.
    void endHalving();
    // "Failed to add tile ..." for the tile whose quad failed to halve on
    // the halving threads (the tile at `fallback` when none did).
    std::string failedTileText(const IntPair& fallback, int32_t level);
    // Outputs the groups the raw level (when the run has one) still holds at
    // the end of a run; false, with "Failed to add the raw tiles left at the
    // end of layer %d" among the output's errors, when one of them could not
    // be merged, decoded or taken.
    bool flushRawLayer(int32_t level);
    // Logs a failed output, once per run: the errors it collected that this
    // driver has not logged before (the runs of a verify job share one
    // output), then "Processing failed!". True when the output failed.
    bool reportOutputFailure();
    // Ends a run that stops on an error it gave the output.
    bool failRun();
    // Ends a run whose smaller levels could not be made for a picture of
    // `size` (a level would be 0 pixels on a side before one tile holds the
    // picture), the output given the size: the same cause on every road.
    bool failPyramid(const IntPair& size);
    // Once a cancel has ended the consumer: waits for the reading threads to
    // end, then tells whether a read failed on its own meanwhile (or before,
    // `failedReadMet`), which is the run's failure whatever cancel is
    // pending; the first such read's error is given to the output (logged in
    // a multi-image run) unless the consumer met it already.
    bool failOnReadBeforeCancel(bool failedReadMet);
    // The output of a run that writes has failed while the run goes on: its
    // own failure, or a tile an encoder thread could not write.
    bool outputFailedMidRun();
    // Starts a run, its output open to a cancel. A cancel made while no
    // run was going on is the new run's: false then, and the run ends
    // cancelled before it makes or writes anything.
    bool beginRun();
    // Ends a run: a cancel that comes from now on is kept for the next run.
    void endRun();
    // Begins a run for its scope and ends it when the scope ends.
    class RunScope {
    public:
        explicit RunScope(vq_kestrifier& driver) : driver_(driver), cancelled_(!driver.beginRun()) {}
        ~RunScope() { driver_.endRun(); }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
        // A cancel made before the run began is the run's.
        bool cancelledBeforeStart() const { return cancelled_; }

    private:
        vq_kestrifier& driver_;
        const bool cancelled_;
    };
    // Decides, once a run has built its pyramid, that it finishes its
    // output: false when a cancel came first. A cancel that comes after
    // does not count: the run goes on to a finished file and is not
    // reported as cancelled.
    bool beginFinishing();
    // Decides, once a run has built its pyramid, whether it finishes its
    // output (true) or abandons it: a run that stopped on a failure
    // (`failed`), whose output failed, or that a cancel reached first
    // abandons it. A read that failed on damage is the run's failure
    // whatever cancel came: `failed` is set then too.
    bool finishesOutput(bool& failed);
    // Opens the output at the path; false, with the output failed and
    // abandoned, when it has no place to write to. No tile may follow then:
    // it would be written wherever the empty place leads.
    bool openOutput(const char* path, const char* extension);
    // Abandons the output once per run.
    void abortOutput();
    // The tile path on the calling thread alone; false after a failure
    // (the output is aborted and holds the error).
    // `rawRoute`: the tiles are read raw and decoded, as the raw loader
    // threads read them.
    bool tileLoop(vq_tileloader_base* loader, int32_t level, int32_t image, const IntPair& grid, int32_t total,
                  bool rawRoute, int32_t* done);
    // The road of the run's pixels, decided by what the job and the source
    // are and never by the thread count: Y, Cb and Cr planes as the source
    // holds them (`sourcePlanes`, sampled `sourceSubsampling`) when the job
    // codes YCbCr tiles no finer than the source's chroma in either
    // direction, so that no chroma is resampled up on the way and the
    // levels halve the source's own; RGB pixels otherwise, chroma then
    // coded from full-resolution pixels at every level.
    bool takesPlanes(bool sourcePlanes, int32_t sourceSubsampling);
    // Logs how many source tiles went into the output undecoded, when the
    // run took the source's JPEG tiles (`tookRawTiles`: their tables code
    // the base level where a tile cannot pass whole, so the count may be
    // 0), or when any did.
    void reportRawTilesCopied(bool tookRawTiles);
    // The strip path of kestrixStrips, without clearing a cancel that came
    // before it (the tile path hands its source over to it mid-run).
    bool runStrips(vq_stripLoader_base* loader, const char* path, const char* extension);
    // The strip path over strips made from a tile source, which also hands
    // the source's label and macro images to the output, as the tile path
    // does.
    bool stripsOfTiles(vq_stripLoader_base* strips, vq_tileloader_base* loader, int32_t image, const char* path,
                       const char* extension);
    // Gives the output the label (level -2) and macro (-3) images of the
    // image of a tile source, those it has, raw as stored.
    void saveExtraImages(vq_tileloader_base* loader, int32_t image);
    // Google Earth needs tiles of 64 to 2048 pixels, a power of 2: false,
    // logged, when the output is a Google Earth output (made by the driver
    // or handed in by the caller) and the first level's tiles are not.
    bool checkGoogleTileSize(vq_zoom_layer* first);
    // Reads, cuts and adds the strips on the calling thread; false when the
    // run stops on a failure: a strip that failed on its own (`readFailed`)
    // or an output that failed. A read that gave up for the cancel ends it
    // as the cancel (true).
    bool stripLoop(vq_stripLoader_base* loader, bool ycbcr, int32_t tileSize, int32_t tileRows,
                   const IntPair& imageSize, bool* readFailed);

    bool j2kFullChroma = false;
    bool auxFlag = false;
    bool multiImageMode = false;
    // Raw loader threads last told in the log; the runs of a multi-image job
    // (a verify job's levels) say their count again only when it changes.
    int32_t toldRawLoaders = 0;
    vq_ptr<vq_FileInfo> fileInfo;
    // The tile source of a strip run made from its tiles (stripsOfTiles).
    vq_ptr<vq_tileloader_base> extrasLoader;
    int32_t extrasImage = 0;
    vq_ptr<vq_logoutput_base> logSink;
    vq_ptr<vq_zoom_layer> baseLayer;
    // Reshapes raw source tiles that are not square for the base level.
    vq_ptr<vq_raw_zoom_layer> rawLayer;
    vq_ptr<vq_halvingPool> halving;
    vq_ptr<vq_zoomoutput_base> output;
    int32_t sampleRawTileFlag = 0;
    int32_t quality = 50;
    int32_t maxQuality = 70;
    int32_t resampling = 2;
    int32_t tilePixelFormat = 3;
    vq_ptr<vq_raw_tile> sampleRawTile;
    bool strictRawSize = false;
    bool cropEdgeTiles = true;
    int32_t preferredTileSize = 0;
    int32_t outputOption = 0;
    // The consumer stopped on an error record or a refused tile.
    bool consumerStopped = false;
    // The consumer met a read that failed on damage. A multi-image run (a
    // verify job's level) goes past it to its verdict, the output's count
    // of the level's tiles; when a cancel keeps that verdict from coming,
    // the read is the run's failure all the same.
    bool consumerMetFailedRead = false;
    bool outputAborted = false;
    // Guards the decision between a cancel and the finishing of the output,
    // and the hand-over of a cancel made between runs to the next run.
    std::mutex cancelGate;
    bool outputFinishing = false;
    bool running = false;
    bool cancelPending = false;
    // The run's failure has been logged.
    bool failureReported = false;
    // The output's error text as this driver last logged it.
    std::string reportedErrors;
    // Errors found before the output of the run exists.
    std::vector<std::string> pendingErrors;
};

void createKestrifier(vq_ptr<vq_kestrifier_base>* out);

// Moments of a driver's run at which a test may hold the run's thread.
enum class RunMoment {
    // The run begins, before it takes up a cancel made before it.
    begin,
    // The run has read its source, or stopped on a cancel, and is about to
    // decide whether it finishes its output or a cancel came first.
    finishing,
};
// Called, when set, on the thread of a driver's run at each of its moments
// (tests hold a run there); null: nothing.
void setRunTestHook(void (*hook)(RunMoment moment));

// How long a run took, for its last log line: seconds with one decimal under
// a minute ("0.4 seconds"), minutes with one decimal from then on.
std::string describeRunTime(std::chrono::steady_clock::duration elapsed);

// step when offset + step fits in total, else what is left.
inline int32_t remainingExtent(int32_t step, int32_t offset, int32_t total)
{
    return offset + step <= total ? step : total - offset;
}

// Fills one plane of a YCbCr tile from a strip plane: a full-size buffer
// cropped to the visible size.
bool copyStripPlane(imageContainer* plane, int32_t format, const IntPair& fullSize, const IntPair& visible,
                    const uint8_t* src, int32_t srcStep);
