// Every kind of damaged strip or tile, at the first, a middle and the last
// place of each layout (interleaved strips, strips of separate planes,
// tiles, tiles of separate planes, the tiles of an Aperio slide, JPEG 2000
// tiles), converted into every output (tile folder, SVS JPEG, SVS JPEG
// 2000, PFF, pyramid TIFF) by the job code the window runs: the job ends
// "Failed" or "Invalid File", its log names the strip or tile and what is
// wrong with it on one line, ahead of the file's "... failed to process"
// and "Processing failed!", and nothing is left beside the source. A strip
// frame larger than its strip is no damage: the strip is cut from it, the
// log saying so once. Nor is fill after a JPEG 2000 tile's last packet:
// such a tile converts, the log saying once that padding was skipped.
// Grey MinIsWhite files of every compression are refused when recognised.
// Real files that look odd (JPEG 2000 tiles whose tag disagrees with their
// code-streams or is missing, that hold Y, Cb, Cr at full resolution, a
// slide whose smaller level is coded 4:2:0 under 4:2:2, JPEG strips and
// tiles coded 4:4:4 or 4:2:2 under a YCbCrSubSampling of 2,2 or none, a
// smaller level coded at another sampling, edge tiles coded to their
// visible part, separate-plane strips coded taller than their last strip, a
// slide whose JPEG 2000 tiles are padded after their last packet, the log
// saying so once) and the intact layouts convert, no line of their logs speaking of damage
// or in the TIFF library's words, every level of every output held by
// djpeg, opj_decompress and tifffile to the picture their stored strips or
// tiles decode to.
#include "tests/app/damage_table.h"

// The table runs as one test per layout, so that ctest runs them side by
// side; each makes its files in one run of the maker and reads every output
// back in one run of the checker.
namespace damagetable {

// Every row of the layout of that name.
std::vector<Row> damageTableLayoutRows(const std::string& name) {
    for (const Layout& layout : kLayouts)
        if (name == layout.name) return damagedRows(layout);
    ADD_FAILURE() << "no layout " << name;
    return {};
}

TEST_F(DamageTable, InterleavedStripsFailOnEveryOutputNamingTheStrip) {
    runTable("e2e_damage_table_strips", damageTableLayoutRows("strips"));
}

TEST_F(DamageTable, SeparatePlaneStripsFailOnEveryOutputNamingTheStrip) {
    runTable("e2e_damage_table_planestrips", damageTableLayoutRows("planestrips"));
}

TEST_F(DamageTable, TilesFailOnEveryOutputNamingTheTile) {
    runTable("e2e_damage_table_tiles", damageTableLayoutRows("tiles"));
}

TEST_F(DamageTable, SeparatePlaneTilesFailOnEveryOutputNamingTheTile) {
    runTable("e2e_damage_table_planetiles", damageTableLayoutRows("planetiles"));
}

TEST_F(DamageTable, SlideTilesFailOnEveryOutputNamingTheTile) {
    runTable("e2e_damage_table_svs", damageTableLayoutRows("svs"));
}

TEST_F(DamageTable, DamagedJpegTwoThousandTilesFailOnEveryOutputNamingTheTile) {
    runTable("e2e_damage_table_j2ktiles", damageTableLayoutRows("j2ktiles"));
}

TEST_F(DamageTable, PlainJpegFilesFailWithBytesLeftOverAndConvertWithoutTheirEndMarker) {
    runTable("e2e_damage_table_jpg", jpegFileRows());
}

TEST_F(DamageTable, MinIsWhiteFilesOfEveryCompressionAreRefused) { runTable("e2e_damage_table_white", whiteRows()); }

TEST_F(DamageTable, RealFilesThatLookOddConvertWhole) { runTable("e2e_damage_table_real", realRows()); }

} // namespace damagetable
