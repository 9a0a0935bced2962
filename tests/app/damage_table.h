// The damage table's rows and the harness that runs them: TIFF and SVS
// sources with one damaged strip or tile, and real files that look odd,
// made by damaged_tiffs.py; each row's jobs run by the window's own job
// runner and worker, one after another on the test's thread (the worker's
// thread adds a pause to every job that hundreds of jobs cannot afford),
// and held to how the row says they end; the outputs of the jobs that
// finish read back by djpeg, opj_decompress and tifffile.
#pragma once

#include <algorithm>
#include <regex>
#include <sstream>

#include "app/JobRunner.h"
#include "tests/app/e2e_fixture.h"

namespace damagetable {

using namespace e2e;

constexpr int kTileFolder = 0, kSvsJpeg = 1, kSvsJpeg2000 = 2, kPyramidTiff = 5, kVerify = 6, kPff = 7;
// Every output of the table, by the window's type codes.
constexpr int kOutputs[] = {kTileFolder, kSvsJpeg, kSvsJpeg2000, kPff, kPyramidTiff};

// The layouts the maker writes (damaged_tiffs.py), with the tile size their
// outputs take (the source's own tiles, 256 for strips) and the kinds of
// damage the table holds them to, each at the first, a middle and the last
// strip or tile. The kinds: "cut" and "overwritten" entropy-coded data,
// "leftover" (overwritten so that every row decodes and the decoder finds
// the damage only at the end marker, bytes left over before it),
// "grey", "sampling" (4:4:4 among 4:2:0) and "rgb" (coded without the
// colour transform) strips or tiles among colour ones (not for separate
// planes, every one of them grey), frames "shorter", "narrower", "taller"
// and "wider" than their strip or tile, an "offset" or a byte "count"
// running past the end of the file, and a byte count of 0 ("zero"); and
// JPEG 2000 tiles overwritten, with bytes that are not fill after their
// last packet ("trailing"), a COD of fewer decomposition levels than were
// coded ("levels"), code-blocks larger than the standard allows ("blocks")
// or a tile-part length below its header ("psot"); and JPEG 2000 tiles
// padded after their last packet with zero bytes ("zeros") or 0xFF bytes
// ("ff"), which convert, the first and the last tile of the layout.
struct Layout {
    const char* name;
    const char* extension;
    int count;  // strips or tiles of one plane
    bool planes;
    bool strips;
    int outputTile;
    std::vector<std::string> kinds;
};
inline const Layout kLayouts[] = {
    {"strips", ".tif", 3, false, true, 256,
     {"cut", "overwritten", "leftover", "grey", "sampling", "rgb", "shorter", "narrower", "taller", "wider", "offset", "count",
      "zero"}},
    {"planestrips", ".tif", 3, true, true, 256,
     {"cut", "overwritten", "leftover", "shorter", "narrower", "taller", "wider", "offset", "count", "zero"}},
    {"tiles", ".tif", 3, false, false, 128,
     {"cut", "overwritten", "leftover", "grey", "sampling", "rgb", "shorter", "narrower", "taller", "wider", "offset", "count",
      "zero"}},
    {"planetiles", ".tif", 3, true, false, 128,
     {"cut", "overwritten", "leftover", "shorter", "narrower", "taller", "wider", "offset", "count", "zero"}},
    {"svs", ".svs", 3, false, false, 128,
     {"cut", "overwritten", "leftover", "grey", "sampling", "rgb", "shorter", "narrower", "taller", "wider", "offset", "count",
      "zero"}},
    // JPEG 2000 tiles whose packets are overwritten, their tile-parts'
    // lengths intact, or whose headers or tile-parts hold what no encoder
    // writes (damaged_tiffs.py's j2k_structural): the decoder reports data
    // no encoder writes.
    {"j2ktiles", ".tif", 3, false, false, 128, {"overwritten", "trailing", "levels", "blocks", "psot", "zeros", "ff"}},
};
// Grey MinIsWhite files of every compression, in strips ("white") and in
// tiles ("whitetiles").
inline const char* const kWhiteLayouts[] = {"white", "whitetiles"};

// How a row's jobs end.
enum class End {
    refused,    // "Failed" or "Invalid File", one line naming the strip or tile and why
    cut,        // "Finished", the strip cut from a larger frame, one line saying so
    converted,  // "Finished", no line of damage
    unended,    // "Finished", no line of damage, one line saying that end markers are missing
    padded,     // "Finished", no line of damage, one line saying that padding after a tile's packets was skipped
};

// Kinds of padding, each at one place of its layout: the first tile, or the
// last.
inline const std::map<std::string, bool> kPaddingAtLast = {{"zeros", false}, {"ff", true}};
// The line that says padding after a tile's last packet was skipped.
inline const char* const kPadding = "^JPEG 2000 tile warning: .*Decoder will try to ignore padding";

struct Row {
    std::string file;    // in the sources' folder
    std::string layout;  // the maker's layout
    std::string kind;    // the maker's kind
    int index = 0;       // the strip or tile damaged, as the TIFF numbers them
    End end = End::refused;
    std::string named;   // what names the strip or tile on the line (a pattern)
    std::string others;  // what names the layout's other strips or tiles, none of them blamed (a pattern)
    std::string reason;  // what says why (a pattern)
    int mostLines = 1;   // lines that may say it: one, or one per plane
    int outputTile = 256;  // every output's but the PFF file's, made from strips in tiles of 256
    std::vector<int> outputs{std::begin(kOutputs), std::end(kOutputs)};
};

// The line that says pieces without their end marker were read whole.
inline const char* const kUnended = "without (its|their) end-of-image marker";

// Why each kind is refused, in words a user reads.
inline const std::map<std::string, std::string> kReasons = {
    {"cut", "premature end|cut short|ends too soon|truncated"},
    {"overwritten", "corrupt|bad huffman|damaged"},
    {"leftover", "corrupt JPEG data: \\d+ extraneous bytes before marker 0xd9"},
    {"grey", "grey|one-component"},
    {"sampling", "sampl"},
    {"rgb", "\\bRGB\\b"},
    {"shorter", "not cover"},
    {"narrower", "not cover"},
    // A tile frame larger than its tile: both sizes.
    {"taller", "\\d+ x \\d+\\D+\\d+ x \\d+"},
    {"wider", "\\d+ x \\d+\\D+\\d+ x \\d+"},
    {"offset", "end of the file"},
    {"count", "end of the file"},
    {"zero", "byte count of 0|stores nothing|no bytes"},
    {"trailing", "damaged: bytes that are not fill are left after its last packet in tile-part \\d+ of \\d+"},
    {"levels", "damaged: bytes that are not fill are left after its last packet in tile-part \\d+ of \\d+"},
    {"blocks", "damaged: its coding style declares code-blocks of more than 4096 samples"},
    {"psot", "damaged: a tile-part's length is shorter than its own header"},
};

// The strip or tile `index` (the TIFF's numbering, plane after plane) as a
// log line names it: a strip by its number, a tile by its column and row;
// a plane's strip counted within its plane ("strip 2 of plane 2"), a plane's
// tile by the TIFF's number or with its plane.
inline std::string namedAs(const Layout& layout, int index) {
    const std::string i = std::to_string(index), k = std::to_string(index % layout.count),
                      p = std::to_string(index / layout.count);
    if (layout.strips && !layout.planes) return "\\bstrip " + i + "\\b";
    if (layout.strips) return "\\bstrip " + k + " of plane " + p + "\\b";
    const std::string tile = "tile x:" + k + " y:0\\b|tile \\(" + k + ", 0\\)";
    if (!layout.planes) return tile;
    return "\\btile " + i + "\\b|(" + tile + ").*\\bplane " + p + "\\b|\\bplane " + p + "\\b.*(" + tile + ")";
}

// The damaged rows of a layout: every kind that makes sense for it, at the
// first, a middle and the last strip or tile, and the intact file.
inline std::vector<Row> damagedRows(const Layout& layout) {
    std::vector<Row> rows;
    const std::string stem = layout.name;
    const auto add = [&](const std::string& kind, int index, End end) {
        Row r;
        r.file = stem + "-" + kind + "-" + std::to_string(index) + layout.extension;
        r.layout = stem;
        r.kind = kind;
        r.index = index;
        r.end = end;
        r.outputTile = layout.outputTile;
        r.named = namedAs(layout, index);
        for (int other = 0; other < layout.count * (layout.planes ? 3 : 1); ++other)
            if (other != index) r.others += (r.others.empty() ? "" : "|") + namedAs(layout, other);
        // A slide is verified too, which reads every tile.
        if (std::string(layout.extension) == ".svs") r.outputs.push_back(kVerify);
        if (end == End::refused) r.reason = kReasons.at(kind);
        if (end == End::cut) r.reason = "cut";
        if (end == End::unended) r.named = r.reason = kUnended;
        if (end == End::padded) r.named = r.reason = kPadding;
        rows.push_back(r);
    };
    add("intact", 0, End::converted);
    // Every strip or tile without its end marker, the first, the middle and
    // the last among them: a JPEG layout's (one whose pieces can have bytes
    // left over before their end marker).
    if (std::find(layout.kinds.begin(), layout.kinds.end(), "leftover") != layout.kinds.end())
        add("unended", 0, End::unended);
    const int stored = layout.count * (layout.planes ? 3 : 1);
    for (const std::string& kind : layout.kinds) {
        const auto padding = kPaddingAtLast.find(kind);
        if (padding != kPaddingAtLast.end()) {
            add(kind, padding->second ? stored - 1 : 0, End::padded);
            continue;
        }
        const bool larger = kind == "taller" || kind == "wider";
        for (const int index : {0, stored / 2, stored - 1})
            add(kind, index, larger && layout.strips ? End::cut : End::refused);
    }
    return rows;
}

// A plain JPEG file overwritten so that the decoder finds the damage only at
// its end marker, refused, one without its end marker, converted, and two
// with bytes before a restart marker, refused though no row is lost, their
// lines saying where the bytes lie: 20 after row 47, and one after row 31,
// which the JPEG library alone would tell at a marker after row 143.
inline std::vector<Row> jpegFileRows() {
    std::vector<Row> rows;
    for (const End end : {End::refused, End::unended}) {
        Row r;
        r.layout = "jpg";
        r.kind = end == End::refused ? "leftover" : "unended";
        r.file = "jpg-" + r.kind + ".jpg";
        r.end = end;
        r.named = end == End::refused ? "after the last row of the image" : kUnended;
        r.reason = end == End::refused ? kReasons.at("leftover") : kUnended;
        rows.push_back(r);
    }
    const struct {
        const char* kind;
        const char* named;
        const char* reason;
    } restarts[] = {
        {"restart", "; found after row 47, before restart marker 2: the image is refused for them$",
         "^corrupt JPEG data: 20 extraneous bytes before marker 0xd2;"},
        {"restartbyte", "; found after row 31, before restart marker 1: the image is refused for them$",
         "^corrupt JPEG data: 1 extraneous bytes before marker 0xd1;"},
    };
    for (const auto& r : restarts) {
        Row restart;
        restart.layout = "jpg";
        restart.kind = r.kind;
        restart.file = std::string("jpg-") + r.kind + ".jpg";
        restart.named = r.named;
        restart.reason = r.reason;
        rows.push_back(restart);
    }
    return rows;
}

// Grey MinIsWhite strips and tiles of every compression: refused when the
// file is recognised.
inline std::vector<Row> whiteRows() {
    std::vector<Row> rows;
    for (const char* layout : kWhiteLayouts)
        for (const char* compression : {"none", "lzw", "deflate", "packbits", "jpeg"}) {
            Row r;
            r.file = std::string(layout) + "-" + compression + ".tif";
            r.layout = layout;
            r.kind = compression;
            r.named = "photometric 0|MinIsWhite";
            // Grey JPEG tiles are refused as such, MinIsWhite or not.
            if (std::string(layout) == "whitetiles" && std::string(compression) == "jpeg")
                r.named = "grey \\(one-component\\) JPEG tiles";
            r.reason = "not supported|cannot be converted";
            rows.push_back(r);
        }
    return rows;
}

// Real files that convert: their pictures are whole.
inline std::vector<Row> realRows() {
    struct Real {
        const char* file;
        const char* layout;
        int tile;
        End end;
        bool verify;  // verified too, which reads every level (a slide's)
    };
    // damaged_tiffs.py says what each holds.
    const Real reals[] = {{"j2kycc444.tif", "j2kycc444", 128, End::converted, false},
                          {"j2kycc444svs.svs", "j2kycc444svs", 128, End::converted, false},
                          {"j2knotag.tif", "j2knotag", 128, End::converted, false},
                          {"j2klevelssvs.svs", "j2klevelssvs", 128, End::converted, true},
                          {"j2kpaddedsvs.svs", "j2kpaddedsvs", 128, End::padded, true},
                          {"levels.tif", "levels", 128, End::converted, false},
                          {"levelssvs.svs", "levelssvs", 128, End::converted, true},
                          {"edges.tif", "edges", 128, End::converted, false},
                          {"edgessvs.svs", "edgessvs", 128, End::converted, false},
                          {"planestall.tif", "planestall", 256, End::cut, false},
                          {"j2k11.tif", "j2k11", 128, End::converted, false},
                          {"j2k22.tif", "j2k22", 128, End::converted, false},
                          // JPEG pieces sampled otherwise than a tag of 2,2, or its absence, gives: the pieces decide.
                          {"strips444tagged.tif", "strips444tagged", 256, End::converted, false},
                          {"strips444.tif", "strips444", 256, End::converted, false},
                          {"strips422tagged.tif", "strips422tagged", 256, End::converted, false},
                          {"strips422.tif", "strips422", 256, End::converted, false},
                          {"tiles444tagged.tif", "tiles444tagged", 128, End::converted, false},
                          {"tiles444.tif", "tiles444", 128, End::converted, false},
                          {"tiles422tagged.tif", "tiles422tagged", 128, End::converted, false},
                          {"tiles422.tif", "tiles422", 128, End::converted, false}};
    std::vector<Row> rows;
    for (const Real& real : reals) {
        Row r;
        r.file = real.file;
        r.layout = real.layout;
        r.kind = "-";
        r.end = real.end;
        r.outputTile = real.tile;
        if (real.end == End::cut) {
            // The last strip of each plane is cut to its 8 rows: the log
            // says so once, or once for each plane.
            r.named = namedAs(kLayouts[1], 2) + "|" + namedAs(kLayouts[1], 5) + "|" + namedAs(kLayouts[1], 8);
            r.reason = "cut";
            r.mostLines = 3;
        }
        if (real.end == End::padded) r.named = r.reason = kPadding;
        if (real.verify) r.outputs.push_back(kVerify);
        rows.push_back(r);
    }
    return rows;
}

// Words of a log line about damage, which a whole file's job never shows.
inline const char* const kDamageWords = "^TIFF:|corrupt|premature|warning|cut to|refused|cannot";

inline std::regex pattern(const std::string& text) { return std::regex(text, std::regex::icase); }

inline bool matches(const juce::String& line, const std::regex& pattern) {
    return std::regex_search(line.toStdString(), pattern);
}

// Whether the line names a strip or tile of the file that `pattern` names:
// a tile of a JPEG 2000 code-stream's own grid ("code-stream tile (0, 0)",
// the place in a file's tile where the reading stopped) is none of them.
inline bool names(const juce::String& line, const std::regex& pattern) {
    static const std::regex codestreamTile("code-stream tile \\(\\d+, \\d+\\)");
    return std::regex_search(std::regex_replace(line.toStdString(), codestreamTile, ""), pattern);
}

// The checker's name for an output of the type.
inline const char* checkedAs(int type) {
    switch (type) {
        case kTileFolder: return "folder";
        case kPff: return "pff";
        default: return "svs";  // an SVS file or a pyramid TIFF: tiled TIFF pages
    }
}

inline const char* const kMaker = VQ_DAMAGED_TIFFS;

class DamageTable : public TiffLoggingEndToEnd {
protected:
    void SetUp() override {
        TiffLoggingEndToEnd::SetUp();
        // The table's jobs run one after another on this thread; the
        // dispatcher must not take them up between.
        window_->stopTimer();
        // Outputs in the sources' own tiles, so that their tiles take the
        // roads of raw tiles too.
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        global->setPreferredTileSize(0);
    }

    // Makes the rows' files in one run of the maker.
    void make(const std::string& name, const std::vector<Row>& rows) {
        vqtest::requireTool("cjpeg");
        vqtest::requireTool("djpeg");
        vqtest::requireTool("opj_compress");
        dir_ = fs::absolute(vqtest::scratchDir(name)).string();
        std::string listing;
        for (const Row& r : rows) listing += r.file + " " + r.layout + " " + r.kind + " " + std::to_string(r.index) + "\n";
        ASSERT_TRUE(vqtest::writeFile(dir_ + "/made.txt", listing));
        std::string output;
        ASSERT_EQ(vqtest::runCommand("/usr/bin/python3 '" + std::string(kMaker) + "' make '" + dir_ + "' '" + dir_ +
                                         "/made.txt' 2>&1",
                                     &output),
                  0)
            << output;
        fs::create_directories(dir_ + "/out");
    }
    std::string path(const std::string& file) const { return dir_ + "/" + file; }
    // The names in the sources' folder, where every output is written.
    std::set<std::string> besideSources() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
        return names;
    }

    struct Ended {
        ConversionJob job;
        juce::StringArray causes;  // what the failed-file list gives
    };

    // One job of the source into the output type, as the window's
    // dispatcher sets it up and ends it, its worker's run on this thread.
    Ended run(const std::string& source, int type) {
        vq_ptr<vq_global_base> global;
        getGlobal(global.put());
        ConversionJob job = JobRunner::jobFor(juce::String(source), type, *global);
        JobRunner& runner = window_->getJobRunner();
        juce::StringArray causes;
        if (!runner.start(preview(), job, causes)) return {job, causes};
        window_->getWorker().runToEnd();
        const ConversionJob ended = runner.complete(preview(), causes);
        return {ended, causes};
    }

    // Runs every row into each of its outputs and checks how each job
    // ended; the outputs of converted rows are kept for the decoders.
    void runRows(const std::vector<Row>& rows) {
        for (const Row& r : rows)
            for (const int type : r.outputs) {
                SCOPED_TRACE(r.file + " into output " + std::to_string(type));
                const std::set<std::string> before = besideSources();
                const Ended ended = run(path(r.file), type);
                expectEnd(r, ended);
                if (r.end == End::refused) {
                    EXPECT_EQ(besideSources(), before) << "the failed job left files beside its source";
                } else if (type != kVerify) {
                    keepOutput(r, type, before, r.end != End::cut || type == kTileFolder || type == kSvsJpeg2000);
                }
            }
    }

    // The row's end, on the job's status and log.
    static void expectEnd(const Row& r, const Ended& ended) {
        const ConversionJob& job = ended.job;
        SCOPED_TRACE(job.logLines.joinIntoString(""));
        expectEachMessageOnceOnItsOwnLine(job);
        const juce::StringArray lines = shownLines(job);
        std::vector<int> saying;
        if (!r.reason.empty()) {
            const std::regex named = pattern(r.named), reason = pattern(r.reason);
            for (int i = 0; i < lines.size(); ++i)
                if (names(lines[i], named) && matches(lines[i], reason)) saying.push_back(i);
        }
        if (r.end != End::refused) {
            EXPECT_EQ(job.getStatus(), kStatusFinished);
            if (r.end == End::cut) {
                EXPECT_GE(saying.size(), 1u) << "no line names the strip cut from its frame";
                EXPECT_LE(saying.size(), size_t(r.mostLines)) << "lines that name the strip cut from its frame";
            } else {
                // Nothing of the file is damaged, and the log says nothing of
                // damage: padding is said once, however many pieces hold it.
                static const std::regex damage = pattern(kDamageWords);
                for (int i = 0; i < lines.size(); ++i)
                    if (r.end != End::padded || std::find(saying.begin(), saying.end(), i) == saying.end()) {
                        EXPECT_FALSE(matches(lines[i], damage)) << lines[i];
                    }
                // Pieces without their end marker are said once, however many.
                if (r.end == End::unended || r.end == End::padded) {
                    EXPECT_EQ(saying.size(), 1u) << "lines that say end markers are missing or padding was skipped";
                }
            }
            return;
        }
        EXPECT_TRUE(job.getStatus() == kStatusFailed || job.getStatus() == kStatusInvalidFile) << job.getStatus();
        ASSERT_EQ(saying.size(), 1u) << "lines that name the strip or tile (" << r.named << ") and why (" << r.reason
                                     << ")";
        // No other strip or tile is blamed in its place (a first tile unlike
        // the rest is named itself, not the tiles after it).
        if (!r.others.empty()) {
            const std::regex others = pattern(r.others), reason = pattern(r.reason);
            for (const auto& line : lines)
                EXPECT_FALSE(names(line, others) && matches(line, reason)) << "blames another piece: " << line;
        }
        const int failedToProcess = lines.indexOf(job.sourcePath + " failed to process");
        const int processingFailed = lines.indexOf("Processing failed!");
        EXPECT_GE(failedToProcess, 0);
        EXPECT_LT(saying[0], failedToProcess);
        EXPECT_LT(failedToProcess, processingFailed);
        // The TIFF library adds no line of its own to the reader's.
        static const std::regex library = pattern("^TIFF:");
        for (const auto& line : lines) EXPECT_FALSE(matches(line, library)) << line;
        // The failed-file list gives the cause.
        EXPECT_TRUE(MainAppWindow::failedFileEntry(ended.causes, job.sourcePath).contains(lines[saying[0]]))
            << MainAppWindow::failedFileEntry(ended.causes, job.sourcePath);
    }

    // Moves a finished job's output aside and, when `decoded`, lists it for
    // the decoders. A strip cut from its frame is decoded in two ways, into
    // Y, Cb and Cr planes (the tile folder's road, as the SVS JPEG, pyramid
    // TIFF and PFF outputs of a 4:2:0 source) or into RGB (the SVS JPEG 2000
    // output's): the table decodes those two outputs of such a row.
    void keepOutput(const Row& r, int type, const std::set<std::string>& before, bool decoded = true) {
        for (const std::string& made : besideSources()) {
            if (before.count(made) != 0) continue;
            const std::string kept = dir_ + "/out/" + std::to_string(type) + "-" + made;
            fs::rename(path(made), kept);
            if (!decoded) continue;
            // A PFF file is made from strips, in tiles of 256.
            const int tile = type == kPff ? 256 : r.outputTile;
            checks_ += path(r.file) + ".ppm " + checkedAs(type) + " " + kept + " " + std::to_string(tile) + "\n";
        }
    }

    // Every kept output, every level of it, against the picture its source's
    // stored strips or tiles decode to: one run of the checker.
    void checkOutputs() {
        if (checks_.empty()) return;
        ASSERT_TRUE(vqtest::writeFile(dir_ + "/checks.txt", checks_));
        std::string output;
        const int rc = vqtest::runCommand(
            "/usr/bin/python3 '" + std::string(kMaker) + "' check '" + dir_ + "/checks.txt' 2>&1", &output);
        EXPECT_EQ(rc, 0) << output;
        std::istringstream lines(output);
        int ok = 0;
        for (std::string line; std::getline(lines, line);) ok += line.rfind("OK ", 0) == 0;
        EXPECT_EQ(ok, std::count(checks_.begin(), checks_.end(), '\n')) << output;
    }

    // The rows' files made, every row run into each of its outputs, every
    // output of a job that finished read back.
    void runTable(const std::string& name, const std::vector<Row>& rows) {
        make(name, rows);
        if (HasFatalFailure()) return;
        runRows(rows);
        checkOutputs();
    }

    std::string dir_;
    std::string checks_;
};

} // namespace damagetable
