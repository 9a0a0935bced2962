// A slide saver that accepts every call and keeps nothing: tests derive from
// it and override the calls they watch.
#pragma once

#include "engine/base/svs_saver_base.h"

// Gives each overridden saver call an empty body or a fixed answer, so nothing passed in is
// remembered and calls may come in whatever order. A test replaces the calls it records and
// inherits the rest.
class NullSlideSaver : public vq_svs_saver_base {
public:
    void setTileSize(int) override {}
    void beginStripImage(IntPair, int, int) override {}
    void setBaseLevel(IntPair, int, int, vq_raw_tile*) override {}
    void addLevel(int, IntPair, int, vq_raw_tile*) override {}
    bool addRawTile(int, int, int, vq_raw_tile*) override { return true; }
    bool addTile(int, int, int, imageContainer*) override { return true; }
    // Unlike the other add calls this one answers false, so a caller sees the strip as not taken.
    bool addStrip(int, imageContainer*) override { return false; }
    bool addTileYCbCr(int, int, int, imageContainer*, imageContainer*, imageContainer*, int) override { return true; }
    bool setThumbnail(int, IntPair, IntPair, int) override { return true; }
    bool addRawThumbnail(vq_raw_tile*) override { return true; }
    bool finish() override { return true; }
    void abort() override {}
    void setCompression(int) override {}
    void setSubsampling(int) override {}
    void setColourSpace(int) override {}
    void setQuality(int) override {}
    // Stays 7 whatever setCompression was given, because the setter stores nothing.
    int getCompression() override { return 7; }
    void setDescription(const char*) override {}
    void setFullChroma(bool) override {}
    bool getFullChroma() override { return false; }
    void setScanInfo(double, double) override {}
};
