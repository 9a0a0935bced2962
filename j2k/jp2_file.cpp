// JP2 boxes: see jp2_file.h.
#include "j2k/jp2_file.h"

#include <algorithm>
#include <array>

namespace {

// Reads the boxes in front of a JP2 file's code-stream and decides which decoded components make
// the picture. Each box is a length and type followed by a body. The body is read inside a bound
// pushed on the shared input, and that bound must be popped before the next box is opened.
// DJP2FileReader goes through the file in order, with ReadFileHeader before ReadToCodestream,
// while DJP2Header collects the JP2 header's inner boxes and cross-checks them once they have been
// read. The free functions at the end work on that finished header: they choose colours, give a
// reason for refusal, or copy palette and resolution into an image.
uint32_t MapBoxType(uint32_t type) {
    switch (type) {
    case kBoxSignature: case kBoxBPCC: case kBoxCDEF: case kBoxCMAP: case kBoxCOLR:
    case kBoxFTYP: case kBoxIHDR: case kBoxJP2C: case kBoxJP2H: case kBoxJP2I:
    case kBoxPCLR: case kBoxRES: case kBoxRESC: case kBoxRESD: case kBoxUCST:
    case kBoxUINF: case kBoxURL: case kBoxUUID: case kBoxXML:
        return type;
    default:
        return kBoxUnknown;
    }
}

// Opens the body bound of a box; a body longer than its container has left
// is read as far as it goes.
uint64_t OpenBox(BoundedInputBE& in, const DiagnOutputRef& diag, uint64_t bodyLength) {
    // PushBound returns the length it granted, which is smaller than the one asked for when the
    // container ends first.
    const uint64_t pushed = in.PushBound(bodyLength);
    if (pushed < bodyLength)
        diag.Warn<DJP2BoxWarning, 3>();
    // The granted length goes back to the caller because ReadMapping derives its channel count
    // from it; the declared length could promise entries that are not there.
    return pushed;
}

// Closes a read box; unread bytes are skipped with a warning.
void CloseBox(BoundedInputBE& in, const DiagnOutputRef& diag) {
    if (in.PopBound() != 0)
        diag.Warn<DJP2BoxWarning, 2>();
}

// Closes a box that is skipped as unknown or unexpected.
void SkipBox(BoundedInputBE& in) { in.PopBound(); }

// Header and bound of the next box.
JP2BoxHeader OpenNextBox(BoundedInputBE& in, const DiagnOutputRef& diag) {
    // Leaves the bound pushed, so each call must be matched by one CloseBox or SkipBox.
    const JP2BoxHeader box = ReadBoxHeader(in);
    OpenBox(in, diag, box.bodyLength);
    return box;
}

// The low seven bits hold the depth minus one and bit 7 the sign: 0x25 is 38 bits and passes, 0x26
// is 39 and does not. The sign bit is masked off so that signed depths are not taken for large
// ones.
bool DepthAboveLimit(uint8_t stored) { return (stored & 0x7F) + 1 > 38; }

} // namespace

// Leaves the input at the first body byte and pushes no bound; that is up to the caller.
JP2BoxHeader ReadBoxHeader(BoundedInputBE& in) {
    JP2BoxHeader box;
    const uint32_t lbox = in.Read32();
    // The length counts its own 8 header bytes, so 2 to 7 cannot be valid, while 0 and 1 have
    // meanings of their own below. A length of 8 is an empty body.
    if (lbox >= 2 && lbox <= 7)
        ThrowDiagn<DJP2BoxException, 1>();
    // The type comes before the extended length in the file, so it is read before the branches on
    // lbox.
    box.type = MapBoxType(in.Read32());
    if (lbox == 0) {
        box.bodyLength = in.Remaining();
    } else if (lbox == 1) {
        // The extended length counts a 16-byte header: 8 bytes as usual and these 8. The check
        // against 16 comes first so that the subtraction cannot wrap below zero.
        const uint64_t xl = in.Read64();
        if (xl < 16)
            ThrowDiagn<DJP2BoxException, 2>();
        // Bodies are limited to less than 4 GiB: an extended length of 2^32 + 15 still passes,
        // 2^32 + 16 throws.
        if (xl - 16 >= (uint64_t(1) << 32))
            ThrowDiagn<DJP2BoxException, 3>();
        box.bodyLength = xl - 16;
    } else {
        box.bodyLength = lbox - 8;
    }
    return box;
}

// Every part of the header has its own diagnostic reference, so a new part with one must be added
// here too.
void DJP2Header::SetOutput(BDiagnOutput* output) {
    diag.SetOutput(output);
    imageHeader.diag.SetOutput(output);
    bitsPerComponent.diag.SetOutput(output);
    colour.diag.SetOutput(output);
    palette.diag.SetOutput(output);
    mapping.diag.SetOutput(output);
    channelDefinition.diag.SetOutput(output);
    resolution.diag.SetOutput(output);
}

// Opens and closes its own box, unlike the other readers, whose bound Read handles. It must run
// first, since ReadBitsPerComponent sizes its table by the component count found here.
void DJP2Header::ReadImageHeader(BoundedInputBE& in) {
    const JP2BoxHeader box = OpenNextBox(in, diag);
    if (box.type != kBoxIHDR)
        ThrowDiagn<DJP2BoxException, 4>();
    // The file stores height before width, while size is (width, height). A value of 2^31 or more
    // turns negative in the cast and is rejected with zero.
    const int32_t height = int32_t(in.Read32());
    const int32_t width = int32_t(in.Read32());
    if (height <= 0 || width <= 0)
        ThrowDiagn<DJP2BoxException, 5>();
    imageHeader.size = IntPair(width, height);
    imageHeader.nc = in.Read16();
    if (imageHeader.nc == 0)
        ThrowDiagn<DJP2BoxException, 6>();
    imageHeader.bpc = in.Read8();
    // 255 means that the components' depths are given separately. It is ruled out before the depth
    // check, which would otherwise read it as 128 bits.
    imageHeader.uniform = imageHeader.bpc != 255;
    if (imageHeader.uniform && DepthAboveLimit(imageHeader.bpc))
        imageHeader.diag.Warn<DJP2BoxWarning, 10>();
    if (in.Read8() != 7)
        ThrowDiagn<DJP2BoxException, 7>();
    if (in.Read8() != 0)
        imageHeader.diag.Warn<DJP2BoxWarning, 11>();
    in.Read8();  // IPR
    CloseBox(in, diag);
}

void DJP2Header::ReadPalette(BoundedInputBE& in) {
    // A repeated box only warns, and its values then replace the earlier ones.
    if (!palette.unread)
        palette.diag.Warn<DJP2BoxWarning, 4>();
    palette.ne = in.Read16();
    if (palette.ne == 0)
        palette.diag.Warn<DJP2BoxWarning, 16>();
    else if (palette.ne > 1024)
        palette.diag.Warn<DJP2BoxWarning, 17>();
    palette.npc = in.Read8();
    palette.depths.assign(palette.npc, 0);
    uint64_t entryBytes = 0;
    for (uint32_t c = 0; c < palette.npc; ++c) {
        palette.depths[c] = in.Read8();
        if (DepthAboveLimit(palette.depths[c]))
            palette.diag.Warn<DJP2BoxWarning, 14>();
        // Each value takes whole bytes: a stored depth of 9 means 10 bits, so 2 bytes. The sum
        // over the columns is the size of one entry.
        entryBytes += ((palette.depths[c] & 0x7Fu) + 1 + 7) / 8;
    }
    // The entries are sized only once the box is seen to hold them: a box
    // that ends first fails as its reading would.
    if (uint64_t(palette.ne) * entryBytes > in.Remaining())
        ThrowDiagn<ByteInputException, 0>();
    palette.columns.assign(palette.npc, std::vector<uint64_t>(palette.ne, 0));
    // The file stores entry by entry, with one value per column in each, while memory holds one
    // vector per column.
    for (uint32_t e = 0; e < palette.ne; ++e) {
        for (uint32_t c = 0; c < palette.npc; ++c) {
            const uint32_t depth = (palette.depths[c] & 0x7Fu) + 1;
            const uint32_t bytes = (depth + 7) / 8;
            uint64_t value = 0;
            for (uint32_t b = 0; b < bytes; ++b) {
                // Big-endian: of two bytes the first lands at bit 8 and the second at bit 0.
                const uint32_t position = 8 * (bytes - 1 - b);
                const uint64_t byte = in.Read8();
                // A stored depth can reach 128 bits, or 16 bytes. Bytes above the low 64 bits are
                // still read, to keep the input in step, but dropped, since shifting a 64-bit
                // value by 64 or more is undefined.
                if (position < 64)
                    value |= byte << position;
            }
            // Sign-extends signed columns: 0xF0 at 8 bits has bit 7 set and becomes the 64-bit
            // pattern of -16. Depths of 64 and more already fill the value, and a shift by 64
            // would be undefined.
            if ((palette.depths[c] & 0x80) && depth < 64 && (value >> (depth - 1)) & 1)
                value |= ~uint64_t(0) << depth;
            palette.columns[c][e] = value;
        }
    }
    palette.unread = false;
}

// The body is itself a run of boxes, read until the bound that Read opened is used up.
void DJP2Header::ReadResolution(BoundedInputBE& in) {
    while (in.Remaining()) {
        const JP2BoxHeader box = OpenNextBox(in, resolution.diag);
        DJP2ResolutionValues* values = nullptr;
        if (box.type == kBoxRESC) {
            if (!resolution.capture.unread)
                resolution.diag.Warn<DJP2BoxWarning, 8>();
            values = &resolution.capture;
        } else if (box.type == kBoxRESD) {
            if (!resolution.display.unread)
                resolution.diag.Warn<DJP2BoxWarning, 9>();
            values = &resolution.display;
        } else {
            resolution.diag.Warn<DJP2BoxWarning, 1>();
            SkipBox(in);
            // SkipBox has already popped this box's bound; falling through to CloseBox would pop
            // the enclosing one.
            continue;
        }
        // The vertical pair comes before the horizontal one, and both exponents follow the four
        // 16-bit numbers, 10 bytes in all.
        values->vrN = in.Read16();
        values->vrD = in.Read16();
        values->hrN = in.Read16();
        values->hrD = in.Read16();
        // Exponents are signed bytes: 0xFE is -2.
        values->vrE = int8_t(in.Read8());
        values->hrE = int8_t(in.Read8());
        values->unread = false;
        CloseBox(in, resolution.diag);
    }
    // Set even when neither inner box was found; whether a resolution exists is told by the flags
    // of capture and display.
    resolution.unread = false;
}

void DJP2Header::ReadColour(BoundedInputBE& in) {
    if (!colour.unread)
        colour.diag.Warn<DJP2BoxWarning, 6>();
    const uint32_t meth = in.Read8();
    if (meth == 1 || meth == 2) {
        in.Read8();  // PREC
        in.Read8();  // APPROX
        // Method 2 leaves enumCS as it was, so enumCS means something only while meth is 1. Bytes
        // after APPROX are not read here, and CloseBox reports them.
        colour.meth = meth;
        if (meth == 1) {
            colour.enumCS = in.Read32();
            // Another colour space only warns at this point; JP2UnconvertibleReason decides
            // whether it can be converted.
            if (colour.enumCS != 16 && colour.enumCS != 17)
                colour.diag.Warn<DJP2BoxWarning, 13>();
        }
        colour.unread = false;
    } else {
        // Puts the defaults back, so an unsupported method also discards what an earlier colour
        // box gave.
        colour.diag.Warn<DJP2BoxWarning, 12>();
        colour.unread = true;
        colour.enumCS = 17;
        colour.meth = 0;
    }
}

void DJP2Header::ReadBitsPerComponent(BoundedInputBE& in) {
    if (!bitsPerComponent.unread)
        bitsPerComponent.diag.Warn<DJP2BoxWarning, 7>();
    // A box too short for every component fails before anything is sized
    // by the image header's count, as its reading would.
    if (in.Remaining() < imageHeader.nc)
        ThrowDiagn<ByteInputException, 0>();
    bitsPerComponent.bytes.assign(imageHeader.nc, 0);
    for (uint32_t c = 0; c < imageHeader.nc; ++c) {
        bitsPerComponent.bytes[c] = in.Read8();
        if (DepthAboveLimit(bitsPerComponent.bytes[c]))
            bitsPerComponent.diag.Warn<DJP2BoxWarning, 15>();
    }
    bitsPerComponent.unread = false;
}

void DJP2Header::ReadMapping(BoundedInputBE& in, uint64_t bodyLength) {
    if (!mapping.unread)
        mapping.diag.Warn<DJP2BoxWarning, 5>();
    // Four bytes per channel: a 12-byte body gives 3. From 262144 bytes the quotient would be
    // 65536 or more and wrap in 16 bits, so it is capped at 65535.
    mapping.channels = bodyLength >= 262144 ? 65535 : uint16_t(bodyLength / 4);
    mapping.cmp.assign(mapping.channels, 0);
    mapping.mtyp.assign(mapping.channels, 0);
    mapping.pcol.assign(mapping.channels, 0);
    for (uint32_t i = 0; i < mapping.channels; ++i) {
        mapping.cmp[i] = in.Read16();
        mapping.mtyp[i] = in.Read8();
        mapping.pcol[i] = in.Read8();
    }
    mapping.unread = false;
}

void DJP2Header::ReadChannelDefinition(BoundedInputBE& in) {
    if (!channelDefinition.unread)
        channelDefinition.diag.Warn<DJP2BoxWarning, 26>();
    // A box too short for its count fails as reading past it does.
    channelDefinition.channels.assign(in.Read16(), DJP2ChannelDefinition::Channel());
    // Entries stay in file order, because JP2ColourChannels moves channels in that order and
    // another order can give another result.
    for (DJP2ChannelDefinition::Channel& c : channelDefinition.channels) {
        c.cn = in.Read16();
        c.typ = in.Read16();
        c.asoc = in.Read16();
    }
    channelDefinition.unread = false;
}

// Sets a flag only for a channel of type 1 whose column is below npc. CopyPaletteToImage indexes
// the palette's columns on the strength of that flag, so loosening the test here would let it read
// out of range.
void DJP2Header::CheckPalette() {
    paletteMapped.clear();
    if (mapping.unread && palette.unread)
        return;
    // With only a palette read, mapping.channels is still 0 and the list stays empty.
    paletteMapped.assign(mapping.channels, false);
    if (palette.unread) {
        diag.Warn<DJP2BoxWarning, 23>();
    } else if (mapping.unread) {
        diag.Warn<DJP2BoxWarning, 24>();
    } else {
        for (uint32_t j = 0; j < mapping.channels; ++j) {
            if (mapping.pcol[j] >= palette.npc)
                diag.Warn<DJP2BoxWarning, 18>();
            else if (mapping.mtyp[j] == 1)
                paletteMapped[j] = true;
            else
                diag.Warn<DJP2BoxWarning, 19>();
        }
    }
}

// Compares two boxes, so it has to run after the loop in Read.
void DJP2Header::CheckBitsPerComponent() {
    if (bitsPerComponent.unread || !imageHeader.uniform)
        return;
    // A bits-per-component box is superfluous when the image header gives one
    // depth for all components; it is reported once more when it agrees.
    diag.Warn<DJP2BoxWarning, 20>();
    bool same = true;
    for (uint8_t b : bitsPerComponent.bytes)
        same = same && b == imageHeader.bpc;
    if (same)
        diag.Warn<DJP2BoxWarning, 20>();
    else
        diag.Warn<DJP2BoxWarning, 25>();
}

void DJP2Header::CheckColour() {
    if (colour.unread)
        return;
    if (colour.meth != 1) {
        diag.Warn<DJP2BoxWarning, 22>();
        return;
    }
    // The channel count compared below comes from the mapping, so without one there is nothing to
    // check.
    if (mapping.unread)
        return;
    if ((colour.enumCS == 16 && mapping.channels != 3) || (colour.enumCS == 17 && mapping.channels != 1))
        diag.Warn<DJP2BoxWarning, 21>();
}

// Expects the image header first and takes the other boxes in any order. An exception leaves
// unread true, since it is cleared on the last line.
void DJP2Header::Read(BoundedInputBE& in) {
    ReadImageHeader(in);
    while (in.Remaining()) {
        const JP2BoxHeader box = ReadBoxHeader(in);
        // Opened by hand instead of through OpenNextBox, because ReadMapping needs the granted
        // length.
        const uint64_t body = OpenBox(in, diag, box.bodyLength);
        switch (box.type) {
        case kBoxPCLR: ReadPalette(in); break;
        case kBoxRES: ReadResolution(in); break;
        case kBoxCOLR: ReadColour(in); break;
        case kBoxBPCC: ReadBitsPerComponent(in); break;
        case kBoxCMAP: ReadMapping(in, body); break;
        case kBoxCDEF: ReadChannelDefinition(in); break;
        default:
            diag.Warn<DJP2BoxWarning, 0>();
            SkipBox(in);
            continue;
        }
        CloseBox(in, diag);
    }
    // The checks wait until all boxes are read, as a palette may come before or after its mapping.
    CheckPalette();
    CheckBitsPerComponent();
    CheckColour();
    unread = false;
}

void DJP2FileReader::SetOutput(BDiagnOutput* output) {
    diag_.SetOutput(output);
    header_.SetOutput(output);
    codestream_.SetOutput(output);
}

// Signature and file type must be the first two boxes; other boxes may stand between them and the
// JP2 header, each skipped with a warning.
void DJP2FileReader::ReadFileHeader() {
    BoundedInputBE& in = *input_;
    JP2BoxHeader box = OpenNextBox(in, diag_);
    if (box.type != kBoxSignature)
        ThrowDiagn<DJP2FileException, 0>();
    if (in.Read32() != kJP2SignatureBody)
        ThrowDiagn<DJP2FileException, 1>();
    CloseBox(in, diag_);

    box = OpenNextBox(in, diag_);
    if (box.type != kBoxFTYP)
        ThrowDiagn<DJP2FileException, 2>();
    const uint32_t brand = in.Read32();
    if (in.Read32() != 0)
        diag_.Warn<DJP2FileWarning, 2>();
    bool listed = false;
    // Counts whole 4-byte entries, so 14 remaining bytes are at most three brands and the odd two
    // are never read as one.
    for (uint64_t n = in.Remaining() / 4; n && !listed; --n)
        listed = in.Read32() == kJP2Brand;
    // Either the main brand or an entry of the list is enough.
    if (brand != kJP2Brand && !listed)
        ThrowDiagn<DJP2FileException, 3>();
    CloseBox(in, diag_);

    // Tested before opening another box, so that a file without a JP2 header fails with its own
    // error and not as a short read.
    if (in.Remaining() == 0)
        ThrowDiagn<DJP2FileException, 4>();
    box = OpenNextBox(in, diag_);
    while (box.type != kBoxJP2H) {
        diag_.Warn<DJP2FileWarning, 1>();
        SkipBox(in);
        if (in.Remaining() == 0)
            ThrowDiagn<DJP2FileException, 4>();
        box = OpenNextBox(in, diag_);
    }
    header_.Read(in);
    CloseBox(in, diag_);
    // Says that no code-stream box is open, so the next ReadToCodestream pops no bound.
    scanning_ = false;
}

// Needs ReadFileHeader to have run. It may be called again: it then closes the code-stream box
// left open by the last call and looks for the next one.
bool DJP2FileReader::ReadToCodestream() {
    BoundedInputBE& in = *input_;
    if (scanning_) {
        CloseBox(in, diag_);
        scanning_ = false;
    }
    if (in.Remaining() == 0)
        return false;
    JP2BoxHeader box = OpenNextBox(in, diag_);
    while (box.type != kBoxJP2C) {
        diag_.Warn<DJP2FileWarning, 1>();
        SkipBox(in);
        if (in.Remaining() == 0)
            return false;
        box = OpenNextBox(in, diag_);
    }
    // The code-stream box stays open while its tile-parts are read.
    scanning_ = true;
    // The code-stream reads from this same input, within the box's bound. scanning_ is already
    // set, so if the main header throws, a later call still pops that bound.
    codestream_.AttachInput(&in);
    codestream_.ReadMainHeader();
    CheckAgainstMainHeader();
    return true;
}

// Disagreements only warn, and each component loop stops at its first mismatch, so a file with
// many components gets one warning per kind.
void DJP2FileReader::CheckAgainstMainHeader() {
    const DJP2MainHeader& mh = codestream_.MainHeader();
    const DJP2ImageHeader& ih = header_.imageHeader;
    if (ih.nc != mh.componentCount)
        diag_.Warn<DJP2FileWarning, 3>();
    if (uint32_t(ih.size.first) != mh.imageRect.width || uint32_t(ih.size.second) != mh.imageRect.height)
        diag_.Warn<DJP2FileWarning, 4>();
    if (ih.uniform) {
        for (uint32_t c = 0; c < mh.componentCount; ++c) {
            // Both bytes use the same coding, depth minus one with the sign in bit 7, so they
            // compare without decoding.
            if (mh.ssiz[c] != ih.bpc) {
                diag_.Warn<DJP2FileWarning, 5>();
                break;
            }
        }
    }
    if (!header_.bitsPerComponent.unread) {
        // The two component counts may differ, which has only been warned about, so the loop stays
        // within the smaller.
        const uint32_t n = std::min<uint32_t>(ih.nc, mh.componentCount);
        const std::vector<uint8_t>& bytes = header_.bitsPerComponent.bytes;
        for (uint32_t c = 0; c < n && c < bytes.size(); ++c) {
            if (bytes[c] != mh.ssiz[c]) {
                diag_.Warn<DJP2FileWarning, 6>();
                break;
            }
        }
    }
}

// Two components count as grey plus one that is not taken; four give the first three.
JP2Colours JP2Colours::Default(uint32_t n) { return InOrder(n >= 3 ? 3 : 1); }

JP2Colours JP2Colours::InOrder(uint32_t count) {
    JP2Colours colours;
    // Any count but 3 becomes 1, which keeps count to the two values the other methods expect.
    colours.count = count == 3 ? 3 : 1;
    return colours;
}

// For an RGB picture from components {2, 0, 1} the highest is 2, so 3 are decoded. A grey picture
// needs only component[0] + 1.
uint32_t JP2Colours::Decoded(bool rgb) const {
    uint32_t last = component[0];
    for (uint32_t ch = 1; rgb && ch < count; ++ch)
        last = std::max(last, component[ch]);
    return last + 1;
}

std::string JP2ColourChannels(const DJP2Header& header, const DJP2MainHeader& main, JP2Colours& colours) {
    // Set before any check, so a refusal leaves the default in colours, not a half-filled choice.
    colours = JP2Colours::Default(main.componentCount);
    const DJP2ChannelDefinition& definition = header.channelDefinition;
    if (definition.unread)
        return {};
    const std::string box = "its channel definition (cdef box) ";
    // The channels are the component mapping's where there is one (a
    // palette's columns among them), else the components.
    const uint32_t channels = header.mapping.unread ? main.componentCount : header.mapping.channels;
    if (definition.channels.empty())
        return box + "describes no channel";
    // Decoders put each colour channel associated with a colour at that
    // colour's place (channel 0 the first's), in the box's order, trading
    // places with the channel there; the others stay where they are. The
    // picture takes the channel each colour's place ends with where the box
    // names it that colour: associated with it, or a colour channel
    // associated with none (0 or 65535) left at its place. Every other
    // channel, opacity (premultiplied too: the colours are taken as stored)
    // or one of no type among them, is dropped.
    std::vector<uint32_t> at(channels), place(channels);
    // at[p] is the channel now at place p and place[c] the place of channel c. They are inverses
    // of each other, and each swap below must update both.
    for (uint32_t j = 0; j < channels; ++j)
        at[j] = place[j] = j;
    std::vector<uint8_t> described(channels, 0);
    // Per channel, bit k where the box names it colour k + 1.
    std::vector<uint8_t> names(channels, 0);
    for (const DJP2ChannelDefinition::Channel& c : definition.channels) {
        // Comes before the first use of cn as an index into the per-channel tables.
        if (c.cn >= channels)
            return box + "names channel " + std::to_string(c.cn) + " of a file of " + std::to_string(channels);
        described[c.cn] = 1;
        // Opacity and untyped channels count as described but neither move nor name a colour.
        if (c.typ != 0)
            continue;
        if (c.asoc == 0 || c.asoc == 0xFFFF) {
            // A channel without an association can stand only for the colour of its own number, so
            // just channels 0 to 2 get a bit.
            if (c.cn < 3)
                names[c.cn] |= uint8_t(1u << c.cn);
            continue;
        }
        // Places are numbered like channels, so a larger colour number would index past at.
        if (c.asoc > channels)
            return box + "associates channel " + std::to_string(c.cn) + " with colour " + std::to_string(c.asoc) +
                   " of a file of " + std::to_string(channels) + " channels";
        // Only the first three colours can enter a picture, but a channel given a higher colour
        // still trades places below.
        if (c.asoc <= 3)
            names[c.cn] |= uint8_t(1u << (c.asoc - 1));
        // The start is looked up in place, since an earlier entry may have moved this channel. For
        // blue, green, red (channels 0, 1, 2 with colours 3, 2, 1), the first entry swaps places 0
        // and 2, the others find their channels in place, and at ends as {2, 1, 0}.
        const uint32_t from = place[c.cn], to = c.asoc - 1u;
        std::swap(at[from], at[to]);
        place[at[from]] = from;
        place[at[to]] = to;
    }
    for (uint32_t j = 0; j < channels; ++j)
        if (!described[j])
            return box + "leaves channel " + std::to_string(j) + " undescribed";
    // The colour space says how many colours the picture has; without an
    // enumerated one the box does: RGB where it names a second or third
    // colour.
    const DJP2ColourSpec& space = header.colour;
    const bool enumerated = !space.unread && space.meth == 1;
    // The mask 6 covers the bits of colours 2 and 3.
    const bool named23 = std::any_of(names.begin(), names.end(), [](uint8_t n) { return (n & 6) != 0; });
    const uint32_t wanted = enumerated ? (space.enumCS == 16 ? 3 : 1) : named23 ? 3 : 1;
    std::array<uint32_t, 3> colour = {0, 0, 0};
    for (uint32_t k = 0; k < wanted; ++k) {
        // The range test guards at[k]. The bit test refuses a place whose channel was not named
        // that colour: with channels 0, 1, 2 given colours 1, 2, 2, the last swap leaves channel 1
        // at the third place, though it was named only colour 2.
        if (k >= channels || !(names[at[k]] >> k & 1))
            return box + "does not give each colour of " + (wanted == 3 ? "an RGB" : "a grey") + " picture one channel";
        colour[k] = at[k];
    }
    colours.count = wanted;
    // Turns channels into components through the mapping. With a palette several channels may come
    // from one component, so {0, 0, 0} is a normal result.
    for (uint32_t k = 0; k < wanted; ++k)
        colours.component[k] = header.mapping.unread ? colour[k] : header.mapping.cmp[colour[k]];
    return {};
}

// Returns the first reason that applies. colours is filled only once the colour space, palette and
// mapping tests have passed, so use it only when the result is empty.
std::string JP2UnconvertibleReason(const DJP2Header& header, const DJP2MainHeader& main, bool paletteApplied,
                                   JP2Colours& colours) {
    const DJP2ColourSpec& colour = header.colour;
    if (!colour.unread && colour.meth == 1 && colour.enumCS != 16 && colour.enumCS != 17) {
        const uint32_t cs = colour.enumCS;
        const bool ycc = cs == 1 || cs == 3 || cs == 4 || cs == 9 || cs == 13 || cs == 18 || (cs >= 22 && cs <= 24);
        // Luma alone (one component, or one and alpha) is grey.
        if (!(ycc && main.componentCount < 3))
            return "its colour space (enumerated " + std::to_string(cs) + (ycc ? ", YCbCr" : "") +
                   ") is neither sRGB nor greyscale, and the converter does not convert it";
    }
    if (!header.palette.unread && !paletteApplied)
        return "it has a palette (pclr box), which the converter does not apply";
    // Without a palette the mapping must be the identity: {0, 1, 2} passes, {2, 1, 0} is refused.
    if (!header.mapping.unread && header.palette.unread)
        for (uint32_t j = 0; j < header.mapping.channels; ++j)
            if (header.mapping.cmp[j] != j)
                return "its component mapping (cmap box) reorders the components, which the converter does not do";
    const std::string channels = JP2ColourChannels(header, main, colours);
    if (!channels.empty())
        return channels;
    // Only components the picture takes are tested, so a subsampled or very deep opacity component
    // does not refuse the file.
    for (uint32_t k = 0; k < colours.count; ++k) {
        const uint32_t c = colours.component[k];
        // Keeps the lookups in sampling and ssiz within the components the main header declares.
        if (c >= main.componentCount)
            continue;
        if (main.sampling[c] != IntPair(1, 1))
            return "its component " + std::to_string(c) + " is subsampled (" + std::to_string(main.sampling[c].first) +
                   " x " + std::to_string(main.sampling[c].second) + "), which the converter does not upsample";
        // The sign bit is masked off: 0x8F is 16 signed bits and passes, 0x10 is 17 bits and is
        // refused.
        if ((main.ssiz[c] & 0x7F) + 1 > 16)
            return "its component " + std::to_string(c) + " has " + std::to_string((main.ssiz[c] & 0x7F) + 1) +
                   "-bit samples; the converter takes at most 16 bits";
    }
    return {};
}

// Relies on paletteMapped, so the header's Read must have finished first.
void CopyPaletteToImage(const DJP2Header& header, DJP2Image& image) {
    // Frees and zeroes everything, so an image used before keeps no palette from an earlier file.
    if (header.mapping.unread || header.palette.unread) {
        image.channelComponent.Free();
        image.channelDirect.Free();
        image.channelPaletteColumn.Free();
        image.paletteColumns.Free();
        image.paletteDepths.Free();
        image.channelCount = 0;
        image.paletteEntries = 0;
        image.paletteColumnCount = 0;
        return;
    }
    const DJP2ComponentMapping& map = header.mapping;
    const DJP2Palette& pal = header.palette;
    image.channelCount = map.channels;
    image.paletteEntries = pal.ne;
    image.paletteColumnCount = pal.npc;
    image.channelComponent.Resize(map.channels);
    image.channelDirect.Resize(map.channels);
    image.channelPaletteColumn.Resize(map.channels);
    image.paletteColumns.Resize(pal.npc);
    image.paletteDepths.Resize(pal.npc);
    for (uint32_t i = 0; i < map.channels; ++i) {
        image.channelComponent[i] = map.cmp[i];
        const bool mapped = i < header.paletteMapped.size() && header.paletteMapped[i];
        // An unmapped channel takes its component's samples directly, and its palette column is
        // not set here.
        if (!mapped) {
            image.channelDirect[i] = 1;
            continue;
        }
        const uint8_t column = map.pcol[i];
        image.channelDirect[i] = map.mtyp[i] == 0 ? 1 : 0;
        image.channelPaletteColumn[i] = column;
        // Passes the stored depth minus one and the sign apart: 0x87 gives 7 and true.
        image.paletteDepths[column] = DJP2BitDepth(pal.depths[column] & 0x7F, (pal.depths[column] & 0x80) != 0);
        // Columns are copied as channels refer to them: one used by two channels is written twice
        // with the same values, one used by none is not sized here.
        image.paletteColumns[column].Resize(pal.ne);
        for (uint32_t e = 0; e < pal.ne; ++e)
            image.paletteColumns[column][e] = pal.columns[column][e];
    }
}

void CopyResolutionToImage(const DJP2ResolutionBox& resolution, DJP2Resolution& capture,
                           DJP2Resolution& display) {
    const auto copy = [](const DJP2ResolutionValues& v, DJP2Resolution& out) {
        out.present = v.unread ? 0 : 1;
        // Leaves the output's numbers as they were, so callers must look at present before using
        // them.
        if (v.unread)
            return;
        out.horizontal = DJP2ResolutionValue{v.hrN, v.hrD, v.hrE};
        out.vertical = DJP2ResolutionValue{v.vrN, v.vrD, v.vrE};
    };
    copy(resolution.capture, capture);
    copy(resolution.display, display);
}
