// Message texts of every diagnostic, by enumeration and number. A null entry
// is a number that no condition of the codec raises; it keeps its place.
#include "j2k/diagnostics.h"

#include <cstring>
#include <string>

// Copies the text into the object's own buffer, so the caller's string may go away afterwards. A
// null pointer gives the empty text, which lets a catalogue lookup that found nothing be passed in
// without a test. A text longer than kCapacity loses its tail without notice: were kCapacity 100,
// a text of 130 bytes would keep its first 100. Nothing is allocated here, so a text can still be
// made when memory has run out.
DiagnText::DiagnText(const char* text) {
    // std::strlen must not be given a null pointer, so null is counted as length 0 before the
    // call.
    size_t n = text ? std::strlen(text) : 0;
    // The limit counts bytes of text without the terminating zero. The cast brings kCapacity to
    // the unsigned type of n, so that both sides of the comparison have the same type.
    if (n > static_cast<size_t>(kCapacity))
        n = kCapacity;
    // With n at 0 the source may be the null pointer, which std::memcpy must not be given even for
    // a length of 0, so the copy is skipped.
    if (n)
        std::memcpy(text_, text, n);
    // Ends the text in every case, the empty one included. At full length n equals kCapacity, so
    // text_ needs kCapacity + 1 elements; a smaller buffer would be written past its end here.
    text_[n] = 0;
}

// Puts the place into words, leaving out what isn't known. With part 2, parts 5, column 1 and row
// 0 it gives "tile-part 2 of 5 of code-stream tile (1, 0)"; with parts 0 and column -1 it gives
// just "tile-part 2". The index is written as stored, with no 1 added. There is no leading or
// trailing space or punctuation, so the caller can set its own words around it.
std::string DJP2TilePartPlace::Words() const {
    std::string words = "tile-part " + std::to_string(part);
    // A count of 0 stands for "not known" and is left out, as "of 0" would read as a real count.
    if (parts != 0)
        words += " of " + std::to_string(parts);
    // A negative column alone marks the tile as not known. The row is not tested, so whoever sets
    // a column of 0 or more must set the row as well.
    if (column >= 0)
        words += " of code-stream tile (" + std::to_string(column) + ", " + std::to_string(row) + ")";
    return words;
}

// Wraps another diagnostic's message with the place where it arose, as in "at tile-part 2 of 5:
// ..." or "after tile-part 2 of 5: ...", depending on inTilePart. Only the finished text is taken
// from the wrapped diagnostic, not its type or number, so code that tells diagnostics apart by
// type or number has to look at `error` before it is wrapped. The joined string is a temporary
// that ends with this initializer, so text_ has to copy the characters; a pointer kept to them
// would dangle.
DJP2ErrorAtTilePart::DJP2ErrorAtTilePart(const BDiagnDescr& error, const DJP2TilePartPlace& place, bool inTilePart)
    : text_(((inTilePart ? "at " : "after ") + place.Words() + ": " + error.Message().c_str()).c_str()) {}

// Tells whether a diagnostic counts as a sign that a tile's packets were misread. Two types are
// judged by what they carry and are settled first; the others are judged by enumeration and
// number. Whatever matches none of the tests gives false. `regions` takes two signs off the list,
// passes left over and DEBCOTWarning 3, and leaves the others as they are.
bool MisreadPacketsTold(const BDiagnDescr& descr, bool regions) {
    // Bytes left after the packets count unless they are fill. The pointer form of dynamic_cast
    // yields null for another type instead of throwing, so the next test simply follows. A match
    // returns at once, so such a diagnostic is never judged by its number below.
    if (const auto* after = dynamic_cast<const DJP2BytesAfterPackets*>(&descr))
        return !after->Fill();
    // With `regions` set this is false whatever the diagnostic holds; without it, passes left over
    // count unless PastBandPlanes() is true.
    if (const auto* left = dynamic_cast<const DJP2PassesLeft*>(&descr))
        return !regions && !left->PastBandPlanes();
    // These numbers are positions in the tables below, so renumbering a table changes what is
    // matched here without a compile error. They stand for bad packet header padding (DPHWarning
    // 0), an absent EPH marker (1), a tile-part shorter than its progression needs (DJP2CSWarning
    // 27), damaged code-block data (DEBCOTWarning 0), a mismatch in the number of passes (1) and a
    // bit count below zero (3). DEBCOTWarning 2, too many bits, is left out: its text puts that
    // down to dynamic range, guard bits or quantization step, not to the packets.
    return IsDiagn<DPHWarning, 0>(descr) || IsDiagn<DPHWarning, 1>(descr) ||
           IsDiagn<DJP2CSWarning, 27>(descr) || IsDiagn<DEBCOTWarning, 0>(descr) ||
           IsDiagn<DEBCOTWarning, 1>(descr) || (!regions && IsDiagn<DEBCOTWarning, 3>(descr));
}

// Errors of the codestream's structure. Several conditions also have a DJP2CSWarning whose text
// says that decoding continues: 13 here beside 24 there for the tile-part index, 14 beside 25 for
// differing tile-part counts, and 15 beside 29 for too many tile-parts. The enumeration thus
// decides what the user is told, not the number alone.
template <>
const char* DiagnCatalogueText<DJP2CSException>(int32_t number) {
    // The position in the list is the diagnostic's number, so a new text goes at the end; one put
    // in the middle would give every later number its neighbour's text. Too many texts for the
    // stated size fail to compile, while too few leave null entries at the end. The literals last
    // as long as the program, so a returned pointer may be kept.
    static const char* const texts[19] = {
        "Tile index specified in SOT marker exceed number of tiles.",
        "SOC marker not found in begin of codestream.",
        "SIZ marker not found after SOC marker.",
        "Component index in COC marker greater than or equal to the number of components.",
        "Component index in QCC marker greater than or equal to the number of components.",
        "COD marker not found in Main Header.",
        "QCD marker not found in Main Header.",
        "QCD or QCC marker does not provide sufficient quantization parameters.",
        "A tile has no tile-part in the codestream, so it cannot be decoded.",
        "A tile has fewer tile-parts in the codestream than its SOT markers declare: the codestream is cut or damaged.",
        "A tile-part is shorter than the length its SOT marker declares: the codestream is cut or damaged.",
        "The codestream declares more packets than it has bytes: it is cut or damaged.",
        "The progression order changes of a tile would make the packet order take far more steps than the tile has packets.",
        "Tile-part index in SOT marker does not follow the tile's earlier tile-parts (it must count from 0 without gap or repeat): a tile-part is missing, repeated or out of order, so the tile cannot be decoded.",
        "Different non-zero numbers of tile-parts are specified in SOT markers of the same tile: the codestream is damaged.",
        "A tile has more tile-parts in the codestream than its SOT markers declare: the codestream is damaged.",
        "A tile whose component transform runs over subsampled components is too large to be decoded whole.",
        "A tile-part of length 0 runs to the end of the codestream, yet another tile-part follows it: only the codestream's last tile-part may have length 0.",
        "A tile-part header after the tile's first changes the tile's coding style or quantization once packets of the tile were decoded, so the tile cannot be decoded.",
    };
    // The number is signed, so it is tested against 0 before it is used as an index. The upper
    // bound repeats the array's size and has to change with it: if it lags behind, a new text is
    // never returned, and if it runs ahead, the read goes past the array. For this table 18 is the
    // last number with a text; 19 and -1 give null.
    return number >= 0 && number < 19 ? texts[number] : nullptr;
}

// Features of the format that this decoder refuses. The \n in these texts is part of the message,
// which puts the reason and the advice on lines of their own; whatever displays or logs them has
// to take several lines.
template <>
const char* DiagnCatalogueText<DJP2CSUnsuppException>(int32_t number) {
    // Only 2, 4, 18, 19, 20 and 21 have a text. The null entries between them are what keep those
    // numbers right: with one removed, PPM, RGN or a later entry would move down by one and be
    // reported as something else.
    static const char* const texts[22] = {
        nullptr,
        nullptr,
        "PPM marker was used during compression.\nThe reason is unsupported decoding mode.\nIn cause of doubt, please, contact the program developers.",
        nullptr,
        "RGN (roi coding) marker was used during compression.\nThe reason is unsupported decoding mode.\nIn cause of doubt, please, contact the program developers.",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Resampled multicomponent color transforms are not supported.\nThe reason is unsupported decoding mode.\nIn cause of doubt, please, contact the program developers.",
        "Part 2 extensions of JPEG 2000 were used during compression.\nThe reason is unsupported decoding mode.\nIn cause of doubt, please, contact the program developers.",
        "High-throughput (HTJ2K) code-blocks were used during compression.\nThe reason is unsupported decoding mode.\nIn cause of doubt, please, contact the program developers.",
        "PPT marker was used during compression.\nThe reason is unsupported decoding mode.\nIn cause of doubt, please, contact the program developers.",
    };
    // Null comes back both for a number out of range and for an empty entry inside it, such as 3,
    // so a caller can't tell the two apart and has to accept null even for a valid position.
    return number >= 0 && number < 22 ? texts[number] : nullptr;
}

// Conditions in the codestream that decoding survives. MisreadPacketsTold refers to number 27 of
// this table, so that entry must keep both its place and its meaning.
template <>
const char* DiagnCatalogueText<DJP2CSWarning>(int32_t number) {
    // Repeated markers have one entry for the main header (5 to 9) and one for a tile-part header
    // (12 to 16), but the two runs are ordered differently: COD, QCD, COC, QCC, POC in the first
    // and COD, COC, QCD, QCC, POC in the second. No fixed offset leads from one to the other: COD
    // goes from 5 to 12, QCD from 6 to 14. Entries 33 to 36 form two pairs in which the first
    // keeps the standard's reading of POC and the second takes OpenJPEG's. For a tile of 12
    // packets whose POC names 8, number 35 means all 12 are read and 36 only the 8.
    static const char* const texts[37] = {
        "Quantization style defined by QCD or QCC is unknown. The 'no quantization' styel will be used.",
        "Multichannel component transformation (MCT) is specified in COD marker and number of channels is not 3, so it's impossible to use any MCT defined in standard. Decoder will try do not use MCT.",
        "Multichannel component transformation (MCT) is specified in COD marker and different wavelet transforms used for different channels, so it's impossible to use any MCT defined in standard. Decoder will try do not use MCT.",
        nullptr,
        "Unknown marker was found in main header of codestream box. Decoder will try to ignore unknown marker and continue decoding.",
        "Extra COD marker was found in main header of codestream box. Decoder will try to ignore all previous COD markers and continue decoding.",
        "Extra QCD marker was found in main header of codestream box. Decoder will try to ignore all previous QCD markers and continue decoding.",
        "Extra COC marker was found in main header of codestream box. Decoder will try to ignore all previous COC markers and continue decoding.",
        "Extra QCC marker was found in main header of codestream box. Decoder will try to ignore all previous QCC markers and continue decoding.",
        "Extra POC marker was found in main header of codestream box. Decoder will try to ignore all previous POC markers and continue decoding.",
        "Only main header was found in codestream box. It's a degenerated instance of codestream.",
        "Unknown marker was found in tile-part header of codestream box. Decoder will try to ignore unknown marker and continue decoding.",
        "Extra COD marker was found in tile-part header of codestream box. Decoder will try to ignore all previous COD markers and continue decoding.",
        "Extra COC marker was found in tile-part header of codestream box. Decoder will try to ignore all previous COC markers and continue decoding.",
        "Extra QCD marker was found in tile-part header of codestream box. Decoder will try to ignore all previous QCD markers and continue decoding.",
        "Extra QCC marker was found in tile-part header of codestream box. Decoder will try to ignore all previous QCC markers and continue decoding.",
        "Extra POC marker was found in tile-part header of codestream box. Decoder will try to ignore all previous POC markers and continue decoding.",
        "Some of the markers has actual length less then specified in marker length field. Decoder will try to ignore marker body padding and continue decoding. But it can be a damage in marker length field and in that case the successful decoding will be impossible.",
        "The length specified for some of the markers exceeds tail space available in its container. Decoder will try to ignore and continue decoding use available marker body. But the data damage can be so that successful decoding will be impossible.",
        "TLM marker was found in the codestream. TLM marker is positioning marker. The current implementation does not support random access to stream. But sequential decoding is possible in any case. So decoder will ignore this marker and continue decoding.",
        "PLM marker was found in the codestream. PLM marker is positioning marker. The current implementation does not support random access to stream. But sequential decoding is possible in any case. So decoder will ignore this marker and continue decoding.",
        "CRG marker was found in the codestream. CRG marker is 'center of mass' of component's samples. Decoder will ignore all the data in this marker.",
        "COM marker was found in the codestream. COM marker is comment marker. Decoder will ignore all the data in this marker.",
        "PLT marker was found in the codestream. PLT marker is positioning marker. The current implementation does not support random access to stream. But sequential decoding is possible in any case. So decoder will ignore this marker and continue decoding.",
        "Tile-part index in SOT marker does not follow to contiguous order. Decoder will ignore tile-part index in SOT marker and will try to use index in contiguous order.",
        "Different values for number of tile-parts specified in SOT marker for the same tile. Decoder will try to use the lagest one and continue decoding.",
        "The value for length of tile-part specified in SOT marker less then even tile-part header length. Decoder will try to ignore and continue decoding.",
        "The value for length of tile-part specified in SOT marker less then tile-part length required by specified coding progression. Decoder will try to use available data only and continue decoding.",
        "The value for length of tile-part specified in SOT marker exceed tile-part length required by specified coding progression. Decoder will try to ignore padding and continue decoding.",
        "Actual number of tile-parts exceeds specified in SOT marker for the same tile (specified by index in SOT marker). Decoder will try to ignore SOT value for number of tile-parts and continue decoding.",
        "Unknown marker was found in the codestream box body. Decoder will try to ignore unknown marker and continue decoding.",
        "A tile-part header declares another number of decomposition levels for its tile than its packets were coded with; read with the main header's, every packet header and the tile's data fit. Decoder will read the tile so and continue decoding.",
        "COD, COC, QCD or QCC marker was found in a tile-part header after the tile's first, where the standard does not allow it. Decoder will apply it to the whole tile, as if it were in the tile's first tile-part header, and continue decoding.",
        "POC marker in a tile-part header: read as the standard reads it, from its own tile-part on and in place of the main header's, every packet header and the tile's data fit, where OpenJPEG, taking every POC marker in turn from the tile's first packet, reads other packets. Decoder will read it as the standard does and continue decoding.",
        "POC marker in a tile-part header: read as the standard reads it, from its own tile-part on, the tile's packets do not fit; taken after the POC markers before it from the tile's first packet, as OpenJPEG reads it, every packet header and the tile's data fit. Decoder will read it so and continue decoding.",
        "POC marker names fewer packets than the tile has: read as the standard reads it, the packets it leaves out after those it names in the coding style's order, every packet header and the tile's data fit, where OpenJPEG reads only the packets it names. Decoder will read it as the standard does and continue decoding.",
        "POC marker names fewer packets than the tile has: read as the standard reads it, the packets it leaves out after those it names in the coding style's order, the tile's packets do not fit; the packets it names alone, as OpenJPEG reads them, every packet header fits and only fill follows them. Decoder will read them so and continue decoding.",
    };
    // Number 3 lies within the range and still gives null; 36 is the last number with a text.
    return number >= 0 && number < 37 ? texts[number] : nullptr;
}

// Marker contents that can't be decoded. Some texts spell out the limit that was passed, so a
// limit changed where it is checked has to be changed here too, or the message will state the old
// figure.
template <>
const char* DiagnCatalogueText<DJP2MarkerException>(int32_t number) {
    // Numbers 4 and 8 name different limits for a reason: 32 decomposition levels make 33
    // resolution levels, as the lowest one counts as well. Number 16 limits the tiles alone and 18
    // the tiles times the components: 65535 tiles of 16 components make 1048560 and stay within
    // 1048576, while 17 components make 1114095 and pass it.
    static const char* const texts[20] = {
        "Negative length of marker body was found.",
        "One of the geometrical parameters (tile size or tile offset or image size or image offset in reference grid) defined for image in SIZ marker is greater than 2147483647. At the moment decoder can't deal with such a big numbers.",
        "Negative image size (width or height).",
        "Unknown progression order is specified in COD marker.(SGcodA parameter).",
        "Number of wavelet decomposition levels specified in COD or COC marker exceeds limit allowed by standard (32).",
        "Code block width specified COD or COC marker exceeds limit allowed by standard (1024).",
        "Code block height specified COD or COC marker exceeds limit allowed by standard (1024).",
        "Unknown wavelet transformation specified in COD or COC marker.",
        "Resolution level index in POC marker greater than maximal allowed by standard (33).",
        "Cmponent index in POC marker greater than or equal to the number of components.",
        "Inverse order specified in POC marker for progression of resolution levels.",
        "Inverse order specified in POC marker for progression of components.",
        "Zero tile size (width or height) is specified in SIZ marker.",
        "Zero sub-sampling factor (XRsiz or YRsiz) is specified in SIZ marker.",
        "Zero number of components is specified in SIZ marker.",
        "QCD or QCC marker body is too short for the quantization style it specifies.",
        "Number of tiles defined by SIZ marker exceeds 65535 limit allowed by standard.",
        "Precinct size exponent 0 specified in COD or COC marker for a resolution level above 0; the standard allows it only at resolution level 0.",
        "Number of tiles times number of components defined by SIZ marker exceeds 1048576, the limit of this decoder.",
        "Image defined by SIZ marker has rows of more than 16777216 samples, wider than this decoder holds.",
    };
    // This table has no null entries, so each number from 0 to 19 gives a text.
    return number >= 0 && number < 20 ? texts[number] : nullptr;
}

// Marker contents that are out of order but do not stop decoding.
template <>
const char* DiagnCatalogueText<DJP2MarkerWarning>(int32_t number) {
    // Number 7 goes with DJP2MarkerException 5 and 6, which limit each side of a code-block to
    // 1024. A block of 1024 by 1024 is within both side limits, yet its exponents 10 and 10 sum to
    // 20, past 12, and call for this warning; 1024 by 4 sums to 12 and does not.
    static const char* const texts[9] = {
        nullptr,
        nullptr,
        "Zero number of layers is specified in COD or COC or POC marker. It means that there is no actual data for any layer. Decoder will try to ignore and continue decoding.",
        "Unknown capabilities was denoted in SIZ marker. Decoder will try to ignore.",
        "According to data specified in SIZ marker tile grid origin is greater then image origin in reference grid. It does not strictly handled by the standard. But decoder will try to handle it in appropriate way.",
        "Bit depth specified in SIZ marker exceed 38 bit limit defined by standard. Decoder will try to ignore and continue decoding.",
        "Unknown multichannel component transformation (MCT) is specified in COD marker. Decoder will try do not use MCT.",
        "Code block width and height exponents specified in COD or COC marker sum past 12, the limit allowed by standard (4096 samples in a code block). Decoder will try to ignore and continue decoding.",
        "Unknown Scod value (reserved bits set) is specified in COD marker. Decoder will try to ignore the reserved bits and continue decoding.",
    };
    return number >= 0 && number < 9 ? texts[number] : nullptr;
}

// Errors in the boxes of the file around the codestream. Number 9 states the same row limit as
// DJP2MarkerException 19, once for the Image Header box and once for the SIZ marker, so the figure
// has to be kept equal in both texts.
template <>
const char* DiagnCatalogueText<DJP2BoxException>(int32_t number) {
    // LBox has 32 bits, so a length past 4 gigabytes can only come from XLBox. Number 3 therefore
    // tells of a length too large for this codec, and 2 of a value that is not acceptable in that
    // field at all.
    static const char* const texts[10] = {
        nullptr,
        "Not acceptable value for LBox (Box Length) was found.",
        "Not acceptable value for XLBox (Box Extended Length) was found.",
        "Too long box length was specified. Box of length more then 4 gigabyte is not supported",
        "Image Header box was not found.",
        "Heigth or width field in Image Header box is less than 1.",
        "Number of components in Image Header box is less than 1.",
        "Compression type in Image Header box is not equal 7.",
        nullptr,
        "Image defined by Image Header box has rows of more than 16777216 samples, wider than this decoder holds.",
    };
    return number >= 0 && number < 10 ? texts[number] : nullptr;
}

// Conditions in the boxes that decoding survives. Number 25 compares the bit depths of the Image
// Header box and the Bits Per Component box; the codestream's own depths are compared with each of
// these in DJP2FileWarning 5 and 6.
template <>
const char* DiagnCatalogueText<DJP2BoxWarning>(int32_t number) {
    // Repeated boxes have the numbers 4 to 9, except for Channel Definition, which stands at the
    // end as 26: placed beside the others it would shift every number after it. Numbers 18 and 19
    // tell of a component mapping that doesn't suit the palette, 23 and 24 of one of the two boxes
    // being absent while the other is there.
    static const char* const texts[27] = {
        "Unknown sub-box was found in the header superbox. Decoder will try to ignore unknown box and continue decoding.",
        "Unknown sub-box was found in the resolution superbox. Decoder will try to ignore unknown box and continue decoding.",
        "Some of the boxes has actual length less then specified in marker length field. Decoder will try to ignore box body padding and continue decoding. But it can be a damage in box length field and in that case the successful decoding will be impossible.",
        "The length specified for some of the boxes exceeds tail space available in its container. Decoder will try to ignore and continue decoding use available box body. But the data damage can be so that successful decoding will be impossible.",
        "Extra Palette boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
        "Extra Component Mapping boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
        "Extra Colour Specification boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
        "Extra Bits Per Component boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
        "Extra Capture Resolution boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
        "Extra Display Resolution boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
        "Bit depth specified in image header box exceed 38 bit limit defined by standard. Decoder will try to ignore and continue decoding.",
        "Unknown colourspace specified in Image Header box.",
        "Unknown specification method field value was found in Colour Specifiaction box. Colour specification box will be ignored.",
        "Unknown enumerated colourspace field value was found in Colour Specifiaction box. Colour specification box will be ignored.",
        "Bit depth specified in pallete box exceed 38 bit limit defined by standard. Decoder will try to ignore and continue decoding.",
        "Bit depth specified in bits per component box exceed 38 bit limit defined by standard. Decoder will try to ignore and continue decoding.",
        "Zero number of pallete entires specified in palette box. Decoder will try to ignore and continue decoding.",
        "Number of pallete entires specified in palette box exceed 1024 limit defined by standard. Decoder will try to ignore and continue decoding.",
        "It's impossible to interpret palette box because palette component specified in component mapping box. exceeds the number of palette columns specified in palette box. Decoder will try to ignore and continue decoding. The palette data loss is possible.",
        "It's impossible to interpret palette box because palette mapping does not specified in component mapping box. Decoder will try to ignore and continue decoding. The palette data loss is possible.",
        "Superfluous bits per component box.",
        "Number of colour channels specified in colour specification box and in component mapping boxes are different. Decoder will try to ignore and continue decoding.",
        "Not enumerated colourspace specified in colour specification box. We support only enumerated colourspaces (ICC profiles NOT supported). Decoder will try to ignore and continue decoding.",
        "Palette box is absent. Palette box is required when component mapping box is present in the stream. Decoder will try to ignore and continue decoding.",
        "Component box is absent. Component mapping box is required to decode palette box appropriately. Decoder will try to ignore and continue decoding.",
        "Bits per component value specified in image header box and another one specified in bits per component boxes are different. Decoder will try to ignore and continue decoding.",
        "Extra Channel Definition boxes was found. Decoder will try to ignore all previous box instances and continue decoding.",
    };
    return number >= 0 && number < 27 ? texts[number] : nullptr;
}

// Errors in the order of boxes a JP2 file has to open with: signature, file type, then the header
// superbox ahead of the codestream. Numbers 0 and 1 differ in that the signature box is not found
// at all or is found with the wrong content, and 2 and 3 divide the File Type box in the same way.
template <>
const char* DiagnCatalogueText<DJP2FileException>(int32_t number) {
    static const char* const texts[5] = {
        "JPEG2000 Signature box was not found in begin of file stream.",
        "Signature box isn't right.",
        "File Type box was not found after JPEG2000 Signature box.",
        "FileType box is incompatible with JP2 mode.",
        "JP2 Header Super box was not found before Codestream box.",
    };
    return number >= 0 && number < 5 ? texts[number] : nullptr;
}

// Differences between the file's boxes and its codestream, along with boxes that are passed over.
template <>
const char* DiagnCatalogueText<DJP2FileWarning>(int32_t number) {
    // Number 1 covers three causes in one text (unknown, not supported, or in the wrong place), so
    // the message alone doesn't tell which one applied.
    static const char* const texts[7] = {
        nullptr,
        "Some box was ignored because it is unknown not supported or unexpected (found not in the right place)",
        "Minor version field in FileType box is not equal zero.",
        "Number of components specified in image header box and in codestream boxes are different. Decoder will try to ignore and continue decoding.",
        "Image size specified in image header box and in codestream boxes are different. Decoder will try to ignore and continue decoding.",
        "Bits per component specified in image header box and in codestream boxes are different. Decoder will try to ignore and continue decoding.",
        "Bits per component value specified in main header of codestream box and another one specified in bits per component boxes are different. Decoder will try to ignore and continue decoding.",
    };
    return number >= 0 && number < 7 ? texts[number] : nullptr;
}

// Conditions met while reading packet headers. MisreadPacketsTold takes 0 and 1 as signs of a
// misreading but not 2 and 3, whose texts report packets that were found whole or headers that all
// fit.
template <>
const char* DiagnCatalogueText<DPHWarning>(int32_t number) {
    // Number 2 concerns the width of the length fields, which is Lblock plus the whole part of
    // log2 of the number of passes. If a first layer raised Lblock from 3 to 5, a next layer with
    // 4 passes normally has 5 + 2 = 7 bits; with Lblock starting again it has 3 + 2 = 5, and every
    // bit after that field would be read from another position.
    static const char* const texts[4] = {
        "Bad packet header bits padding was found. The bitstream is corrupted or incorrect. Decoder will try to ignore and continue decoding.",
        "EPH marker was not found after packet header, though COD marker specifies its use. The bitstream is corrupted or incorrect. Decoder will try to ignore and continue decoding.",
        "Packet headers code the code-block data lengths of every layer with Lblock starting again at 3, as some encoders write them; read so, every packet header and the tile's data fit. Decoder will read them so and continue decoding.",
        "Packets already read are written again after the tile's last packet, or counted among the tile-parts its SOT markers declare and left out, as some encoders do with the packets that overlapping progression changes name again and with the tile's last packet in each tile-part they count beyond its packets; every packet the progression names is present and whole. Decoder will pass over them and continue decoding.",
    };
    return number >= 0 && number < 4 ? texts[number] : nullptr;
}

// Conditions met while decoding code-blocks. MisreadPacketsTold depends on the numbers 0, 1 and 3
// of this table; 3 counts there only when its `regions` is false.
template <>
const char* DiagnCatalogueText<DEBCOTWarning>(int32_t number) {
    // Numbers 2 and 3 are the two ends of one range: the count of magnitude bits may run from 0 to
    // 31, with more giving 2 and less than 0 giving 3.
    static const char* const texts[4] = {
        "Data damage was detected during decode of some code block layer. Correct decoding can be impossible. Decoder will try to ignore and continue decoding.",
        "Number of passes mismatch was detected for some code block layer. Correct decoding can be impossible. Decoder will try to ignore and continue decoding.",
        "Number of code-block significant (non-sign) bits exceeds 31 bits that is implementation limit. The reason could be in wide dynamic range of input image actual data or in high number of guard bits. It could be also the result of increasing of dynamic range during applaying of relatively small quantization step in irreversible wavelet transform mode. Correct decoding can be impossible. Decoder will try to ignore and continue decoding.",
        "Number of code-block significant (non-sign) bits is below zero. The reason could be in inconsistency of dynamic range and number of zero bit planes for individual code-block. It could be the result of incorrect encoding or data damage. Decoder will try to ignore and continue decoding.",
    };
    return number >= 0 && number < 4 ? texts[number] : nullptr;
}

// The lookup returns a pointer to a literal and allocates nothing, so the text can be had even
// when an allocation has just failed.
template <>
const char* DiagnCatalogueText<MemoryException>(int32_t number) {
    static const char* const texts[1] = {
        "Memory allocation failure.\nThere is no sufficient memory resource in the system.",
    };
    // With a single text, only number 0 gives a message.
    return number >= 0 && number < 1 ? texts[number] : nullptr;
}

// Raised for input that ends too soon. If Message() hands this text on to DJP2ErrorAtTilePart, the
// place stands before the first of its three lines only.
template <>
const char* DiagnCatalogueText<ByteInputException>(int32_t number) {
    static const char* const texts[1] = {
        "There is no data to read from input stream.\nThe reason is the data damage in the input file.\nIn cause of doubt, please, contact the program developers.",
    };
    return number >= 0 && number < 1 ? texts[number] : nullptr;
}
