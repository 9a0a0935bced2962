// The codec's warnings in the job's log: see log_output.h.
#include "j2k/log_output.h"

#include <string>

#include "engine/base/reader_messages.h"

namespace {

// Data the decoder skips because the picture does not need it: a comment,
// the positioning markers (tile-part and packet lengths), the components'
// centres of mass, and boxes it does not know (XML, UUID and other metadata
// that a file may carry anywhere). Nearly every encoder writes some of these
// (opj_compress a comment in every file); the file is read as if they were
// not there, so the user is not told of them.
bool isNote(const BDiagnDescr& descr) {
    return IsDiagn<DJP2CSWarning, 19>(descr) || IsDiagn<DJP2CSWarning, 20>(descr) ||
           IsDiagn<DJP2CSWarning, 21>(descr) || IsDiagn<DJP2CSWarning, 22>(descr) ||
           IsDiagn<DJP2CSWarning, 23>(descr) || IsDiagn<DJP2FileWarning, 1>(descr) ||
           IsDiagn<DJP2BoxWarning, 0>(descr) || IsDiagn<DJP2BoxWarning, 1>(descr);
}

// " in tile-part 1 of 3" (and its code-stream tile where `tile` is to be
// named) of a place that is known, else nothing.
std::string In(const DJP2TilePartPlace* place, bool tile) {
    if (!place || !place->Known())
        return {};
    DJP2TilePartPlace told = *place;
    if (!tile)
        told.column = told.row = -1;
    return " in " + told.Words();
}

template <class Placed>
const DJP2TilePartPlace* PlaceOf(const BDiagnDescr& descr) {
    const auto* placed = dynamic_cast<const Placed*>(&descr);
    return placed ? &placed->Place() : nullptr;
}

} // namespace

std::string J2KDamageText(const BDiagnDescr& descr, bool tile) {
    // Empty packets are written as a zero byte, so a padding bit of 1 is
    // never an encoder's.
    if (IsDiagn<DPHWarning, 0>(descr))
        return "a packet header's padding bits are not zero" + In(PlaceOf<DJP2PaddingBitsAt>(descr), tile);
    // A coding style that declares EPH markers puts one after every packet
    // header, an empty packet's included.
    if (IsDiagn<DPHWarning, 1>(descr))
        return "a packet header is not followed by its EPH marker" + In(PlaceOf<DJP2EphMissingAt>(descr), tile);
    // The segmentation symbol, or under predictable termination an MQ
    // segment's end or a raw segment's padding, that does not read as the
    // coding style writes it.
    if (IsDiagn<DEBCOTWarning, 0>(descr))
        return "a code-block's data fail the termination or segmentation check of its coding style";
    // Passes past the band's last bit-plane in a block that declares none
    // missing are an encoder's, given samples deeper than it declares.
    if (const auto* left = dynamic_cast<const DJP2PassesLeft*>(&descr); left && left->PastBandPlanes())
        return {};
    if (IsDiagn<DEBCOTWarning, 1>(descr))
        return "a code-block declares more coding passes than its data decode";
    if (IsDiagn<DEBCOTWarning, 3>(descr))
        return "a code-block declares more missing bit-planes than its band has";
    if (IsDiagn<DJP2MarkerWarning, 7>(descr))
        return "its coding style declares code-blocks of more than 4096 samples, which the standard forbids";
    // Reserved Scod bits and a component transform the standard does not
    // define declare a coding no encoder writes; decoded past, the picture
    // would be another (without its colour transform, for one).
    if (IsDiagn<DJP2MarkerWarning, 8>(descr))
        return "its coding style sets reserved bits of Scod in a COD marker";
    if (IsDiagn<DJP2MarkerWarning, 6>(descr))
        return "its coding style declares a multiple component transformation the standard does not define";
    if (IsDiagn<DJP2CSWarning, 18>(descr))
        return "a marker segment runs past the end of the code-stream";
    if (IsDiagn<DJP2CSWarning, 26>(descr))
        return "a tile-part's length is shorter than its own header";
    if (IsDiagn<DJP2CSWarning, 27>(descr)) {
        const std::string in = In(PlaceOf<DJP2PacketsPastTilePart>(descr), tile);
        return in.empty() ? "its packets run past the end of their tile-part"
                          : "its packets run past the end of" + in.substr(3);
    }
    // Fill after a tile's last packet is padding; anything else there is
    // taken for packets its header does not declare (a COD of fewer levels
    // or layers than were coded leaves the others' packets there). How many
    // of those bytes are wrong is not known: packets read at others' places
    // (bytes put into an earlier tile-part) leave as many bytes as the
    // shift makes, so no count is given.
    if (const auto* after = dynamic_cast<const DJP2BytesAfterPackets*>(&descr))
        if (!after->Fill())
            return "bytes that are not fill are left after its last packet" + In(&after->Place(), tile);
    return {};
}

std::string J2KTileName(int x, int y, int level) {
    return "JPEG 2000 tile (" + std::to_string(x) + ", " + std::to_string(y) + ") of level " + std::to_string(level);
}

J2KDamageFound::J2KDamageFound(const char* damage)
    : text_((std::string("its code-stream is damaged: ") + (damage ? damage : "")).c_str()) {}

void J2KLogOutput::Warning(const BDiagnDescr& descr) {
    // A JP2 file's refusal names the code-stream tile already.
    const std::string damage = J2KDamageText(descr, what_ != std::string("JPEG 2000 file"));
    if (!damage.empty())
        throw J2KDamageFound(damage.c_str());
    if (isNote(descr)) return;
    reportReaderMessageOnce("%s warning: %s\n", what_, descr.Message().c_str());
}

void J2KWalkOutput::Warning(const BDiagnDescr& descr) {
    // Packets named again after the tile's last packet are passed over by
    // OpenJPEG as by our own codec: the walk alone sees them.
    if (!J2KDamageText(descr).empty() || dynamic_cast<const DJP2BytesAfterPackets*>(&descr) ||
        IsDiagn<DPHWarning, 3>(descr))
        log_->Warning(descr);
}

J2KLogOutput* J2KLogOutput::file() {
    static J2KLogOutput output("JPEG 2000 file");
    return &output;
}

J2KLogOutput* J2KLogOutput::tile() {
    static J2KLogOutput output("JPEG 2000 tile");
    return &output;
}
