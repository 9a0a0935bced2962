// The codec's warnings in the job's log: see log_output.h.
#include "j2k/log_output.h"

#include "engine/base/reader_messages.h"

namespace {

template <class E, int32_t N>
bool is(const BDiagnDescr& descr) {
    return dynamic_cast<const DiagnDescrCT<E, N>*>(&descr) != nullptr;
}

// Data the decoder skips because the picture does not need it: a comment,
// the positioning markers (tile-part and packet lengths), the components'
// centres of mass, and boxes it does not know (XML, UUID and other metadata
// that a file may carry anywhere). Nearly every encoder writes some of these
// (opj_compress a comment in every file); the file is read as if they were
// not there, so the user is not told of them.
bool isNote(const BDiagnDescr& descr) {
    return is<DJP2CSWarning, 19>(descr) || is<DJP2CSWarning, 20>(descr) || is<DJP2CSWarning, 21>(descr) ||
           is<DJP2CSWarning, 22>(descr) || is<DJP2CSWarning, 23>(descr) || is<DJP2FileWarning, 1>(descr) ||
           is<DJP2BoxWarning, 0>(descr) || is<DJP2BoxWarning, 1>(descr);
}

} // namespace

void J2KLogOutput::Warning(const BDiagnDescr& descr) {
    if (isNote(descr)) return;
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
