// The codec's warnings in the job's log: the readers that decode with the
// built-in codec give their decoder this output, which writes each warning
// as "JPEG 2000 file warning: ..." or "JPEG 2000 tile warning: ...", once for
// the job however many tiles or decoding copies raise it. Notes of data the
// decoder skips without loss (a comment, positioning markers, unknown
// boxes) are left out. A warning that tells of data no encoder writes (the
// code-stream is damaged, J2KDamageText) ends the decoding instead: the
// output throws J2KDamageFound, which the readers catch as they catch the
// codec's errors, so the tile is refused as a cut code-stream is.
#pragma once

#include <string>

#include "j2k/diagnostics.h"

class J2KLogOutput : public BDiagnOutput {
public:
    explicit J2KLogOutput(const char* what) : what_(what) {}
    void Warning(const BDiagnDescr& descr) override;

    // The outputs of JP2 files and of the JPEG 2000 tiles of TIFF and SVS
    // files; they hold no state, so every decoder on every thread shares them.
    static J2KLogOutput* file();
    static J2KLogOutput* tile();

private:
    const char* what_;
};

// How the job's log names the JPEG 2000 tile at `position` (column, row) of
// a level: "JPEG 2000 tile (2, 1) of level 3", a slide's tile in its
// level's grid, a JP2 file's code-stream tile at the level's resolution.
std::string J2KTileName(int x, int y, int level);

// What a warning of the codec says of damage, in words for the job's log
// ("a packet header's padding bits are not zero"), when it reports data that
// no conforming encoder writes and that the decoder could only guess past:
// a packet header's padding that is not zero, a packet header without the
// EPH marker its coding style declares, a code-block whose data fail
// the checks of its coding style, declare more coding passes than its
// bit-planes hold (but for one that declares no missing bit-plane, whose
// encoder had samples deeper than declared) or more missing bit-planes
// than its band has, a coding
// style of code-blocks larger than the standard allows, a marker segment
// running past the end of the code-stream, a tile-part shorter than its own
// header or than the packets in it, and bytes left in a tile's tile-parts
// after its last packet that are not fill. Damage found in a tile's packets
// says in which of its tile-parts ("... in tile-part 1 of 3"), and, with
// `tile`, in which code-stream tile of a code-stream of several. Empty for
// any other warning: notes, and repairs of what encoders do write (an
// unknown marker, a repeated segment, an implementation limit, fill after a
// tile's last packet, which is padding).
std::string J2KDamageText(const BDiagnDescr& descr, bool tile = true);

// Where a walk over a tile's packet headers (DJP2Codestream::WalkPackets)
// for a tile OpenJPEG decodes tells what it reads: damage, bytes after the
// tile's last packet and packets named again there, which OpenJPEG passes
// over, go to `log` as a decoding's would; the rest is OpenJPEG's to judge.
class J2KWalkOutput : public BDiagnOutput {
public:
    explicit J2KWalkOutput(BDiagnOutput* log) : log_(log) {}
    void Warning(const BDiagnDescr& descr) override;

private:
    BDiagnOutput* log_;
};

// The codec's report of damage, thrown out of a decoding by J2KLogOutput:
// its message is "its code-stream is damaged: " and the damage's words.
class J2KDamageFound : public BDiagnDescr {
public:
    explicit J2KDamageFound(const char* damage);
    DiagnText Message() const override { return text_; }

private:
    DiagnText text_;
};
