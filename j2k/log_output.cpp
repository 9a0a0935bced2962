// The codec's warnings in the job's log: see log_output.h.
#include "j2k/log_output.h"

#include "engine/base/reader_messages.h"

void J2KLogOutput::Warning(const BDiagnDescr& descr) {
    reportReaderMessageOnce("%s warning: %s\n", what_, descr.Message().c_str());
}

J2KLogOutput* J2KLogOutput::file() {
    static J2KLogOutput output("JPEG 2000 file");
    return &output;
}

J2KLogOutput* J2KLogOutput::tile() {
    static J2KLogOutput output("JPEG 2000 tile");
    return &output;
}
