// The codec's warnings in the job's log: the readers that decode with the
// built-in codec give their decoder this output, which writes each warning
// as "JPEG 2000 file warning: ..." or "JPEG 2000 tile warning: ...", once for
// the job however many tiles or decoding copies raise it. Notes of data the
// decoder skips without loss (a comment, positioning markers, unknown
// boxes) are left out.
#pragma once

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
