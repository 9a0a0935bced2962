// The window tells the truth: lost tiles fail the job with their count and
// names, a refused drop leaves the window ready for the next, a second
// conversion replaces the earlier pyramid, settings come back after a restart
// and ".tiff" files convert like ".tif" files.
#include "tests/app/e2e_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/JUCEKestrifier.h"

namespace {

using namespace e2e;

// Tile files below the folder, as paths relative to it.
std::vector<std::string> tileFiles(const std::string& folder) {
    std::vector<std::string> tiles;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg")
            tiles.push_back(fs::relative(entry.path(), folder).string());
    return tiles;
}

// Bytes that a tmpfs gives the files below the folder: whole pages.
uintmax_t pagesBytes(const std::string& folder) {
    uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += (entry.file_size() + 4095) / 4096 * 4096;
    return total;
}

// A full disk fails the job: the log counts and names the tiles that could
// not be written, once each, and the half-made pyramid goes, giving the
// space back.
TEST_F(EndToEnd, TilesLostOnAFullDiskFailTheJobWithTheirCountAndNames) {
    SourceFolder src("e2e_full_disk");
    // The same conversion on an ordinary disk gives the pyramid's tiles and size.
    const int reference = drop(juce::StringArray(juce::String(src.ppm())));
    ASSERT_TRUE(runUntilFinal(reference, 1));
    ASSERT_EQ(row(reference).getStatus(), kStatusFinished) << row(reference).getMessage();
    const size_t allTiles = tileFiles(src.path("reference")).size();
    const uintmax_t pyramidBytes = pagesBytes(src.path("reference"));
    ASSERT_GT(allTiles, 50u);

    // Room for the source and half of its pyramid.
    const uintmax_t sourceBytes = (fs::file_size(src.ppm()) + 4095) / 4096 * 4096;
    SmallDisk disk(src.path("disk"), sourceBytes + pyramidBytes / 2);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (" << disk.error() << "); needs root";
    const std::string source = src.path("disk/full.ppm");
    fs::copy_file(src.ppm(), source);
    const std::string folder = src.path("disk/full");

    const int id = drop(juce::StringArray(juce::String(source)));
    ASSERT_TRUE(runUntilFinal(id, 1));
    const ConversionJob& job = row(id);
    EXPECT_EQ(job.getStatus(), kStatusFailed) << job.getMessage();

    // The unwritten tiles are counted and named, each a tile of the pyramid.
    juce::StringArray named;
    for (const auto& line : juce::StringArray::fromLines(job.getMessage()))
        if (line.startsWith("Not written: ")) named.add(line.fromFirstOccurrenceOf(": ", false, false));
    ASSERT_GT(named.size(), 0);
    ASSERT_LT(named.size(), static_cast<int>(allTiles));
    // The count says why in the system's words.
    const juce::String count =
        juce::String(named.size()) + " tile files could not be written: " + juce::String(std::strerror(ENOSPC));
    EXPECT_TRUE(job.getMessage().startsWith(count)) << job.getMessage();
    // The log says each once, then that the pyramid went.
    juce::StringArray shown;
    shown.addLines(joined(job.logLines));
    shown.removeEmptyStrings();
    const auto times = [&](const juce::String& line) { return std::count(shown.begin(), shown.end(), line); };
    EXPECT_EQ(times(count), 1);
    for (const auto& path : named) {
        EXPECT_TRUE(path.startsWith(folder + "/TileGroup")) << path;
        EXPECT_TRUE(fs::exists(src.path("reference") + path.substring(static_cast<int>(folder.size())).toStdString()))
            << path;
        EXPECT_EQ(times("Not written: " + path), 1) << path;
    }
    EXPECT_EQ(shown[shown.size() - 1], "Removed the incomplete output " + juce::String(folder)) << joined(job.logLines);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(EndToEnd, ARefusedDropSaysWhyAndTheSquareTakesTheNextDrop) {
    SourceFolder src("e2e_refused_drop", 600, 400);
    // A plain folder of images is not a source.
    fs::create_directories(src.path("photos"));
    src.make("photos/a.ppm");
    const std::string picture = src.make("wanted.ppm");

    auto* peer = window_->getPeer();
    ASSERT_NE(peer, nullptr) << "the window needs a display";
    const auto square = window_->getLocalPoint(&preview(), preview().getLocalBounds().getCentre());
    ASSERT_EQ(window_->getComponentAt(square), &preview());

    const int id = jobIdCounter;
    juce::ComponentPeer::DragInfo refused;
    refused.files.add(src.path("photos"));
    refused.position = square;
    // The drop is taken up only to say, in one line, why nothing is queued.
    peer->handleDragDrop(refused);
    ASSERT_TRUE(apptest::pumpUntil([&] { return content().getInstructionLabel().getText().startsWith("Not converted: "); }));
    EXPECT_EQ(content().getInstructionLabel().getText(),
              "Not converted: photos is a folder that is neither a tile folder (ImageProperties.xml and TileGroup0) "
              "nor a Bacus slide folder (FinalScan.ini).");
    EXPECT_EQ(content().getJobTable()->getNumRows(), 0);

    juce::ComponentPeer::DragInfo wanted;
    wanted.files.add(picture);
    wanted.position = square;
    EXPECT_TRUE(peer->handleDragDrop(wanted));
    ASSERT_TRUE(apptest::pumpUntil([&] { return content().getJobTable()->findRow(id) != nullptr; }));
    EXPECT_EQ(row(id).sourcePath, juce::String(picture));
    EXPECT_EQ(content().getInstructionLabel().getText(), MainComponent::kInstruction);
    ASSERT_TRUE(runUntilFinal(id, 1));
    EXPECT_EQ(row(id).getStatus(), kStatusFinished) << row(id).getMessage();
}

TEST_F(EndToEnd, ASecondConversionIntoTheSameFolderLeavesOnlyTheNewPyramid) {
    SourceFolder src("e2e_convert_again");
    const std::string source = src.make("again.ppm");
    const std::string folder = src.path("again");
    const int first = drop(juce::StringArray(juce::String(source)));
    ASSERT_TRUE(runUntilFinal(first, 1));
    ASSERT_EQ(row(first).getStatus(), kStatusFinished) << row(first).getMessage();
    ASSERT_EQ(src.check("kestrix", folder), "OK");
    // A file of the user's own in the folder is not the pyramid's.
    ASSERT_TRUE(vqtest::writeFile(folder + "/notes.txt", "mine"));

    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    global->setPreferredTileSize(512);
    const int second = drop(juce::StringArray(juce::String(source)));
    ASSERT_TRUE(runUntilFinal(second, 1));
    ASSERT_EQ(row(second).getStatus(), kStatusFinished) << row(second).getMessage();

    // The checker fails on any tile that the new description does not hold.
    EXPECT_EQ(src.check("kestrix", folder), "OK");
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{"ImageProperties.xml", "TileGroup0", "notes.txt"}));
    EXPECT_EQ(vqtest::readFile(folder + "/notes.txt"), "mine");
    EXPECT_TRUE(vqtest::readFile(folder + "/ImageProperties.xml").find("TILESIZE=\"512\"") != std::string::npos);
}

TEST_F(EndToEnd, TiffFilesConvertWhateverTheCaseOfTheirExtension) {
    SourceFolder src("e2e_tiff_names", 600, 400);
    const std::string tif = src.make("made.tif");
    const std::vector<std::string> names = {"upper.TIFF", "lower.tiff", "mixed.Tif"};
    juce::StringArray paths;
    for (const auto& name : names) {
        fs::copy_file(tif, src.path(name));
        paths.add(src.path(name));
        EXPECT_TRUE(window_->isInterestedInFileDrag(juce::StringArray(src.path(name)))) << name;
    }
    const int first = drop(paths);
    ASSERT_TRUE(runUntilFinal(first, static_cast<int>(names.size())));
    for (size_t i = 0; i < names.size(); ++i) {
        const ConversionJob& job = row(first + static_cast<int>(i));
        EXPECT_EQ(job.getStatus(), kStatusFinished) << names[i] << ": " << job.getMessage();
        EXPECT_EQ(src.check("kestrix", src.path(fs::path(names[i]).stem().string())), "OK") << names[i];
    }
}

// Every option of the window, each at both ends of its range and between
// them, chosen before closing and found again at the next start, whatever the
// engine held in between.
TEST(EndToEndRestart, EveryOptionChangedBeforeClosingComesBackAtTheNextStart) {
    struct Options {
        int outputType, quality, maxQuality, subsampling;
        bool keepSourceSubsampling;
        int tileSize, colourSpace, interpolation;
        bool j2kFullChroma;
    };
    const Options rounds[] = {
        {0, 10, 10, 1, false, 0, 3, 1, false},    // the low ends
        {7, 100, 100, 4, true, 512, 4, 3, true},  // the high ends
        {2, 55, 70, 2, false, 256, 4, 2, true},   // between
        {1, 11, 99, 1, true, 240, 3, 3, false},   // the other toggles and tile sizes
        {6, 99, 100, 4, false, 480, 4, 1, true},
    };
    // The engine holds these between the two runs (the application's
    // defaults, the full-chroma choice off), so a value the next start does
    // not read back shows at the end of its range where it differs from them.
    const Options between = {0, 80, 80, 2, true, 256, 3, 2, false};
    const std::string home = vqtest::scratchDir("e2e_restart_home");
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    vq_ptr<vq_global_base> g;
    getGlobal(g.put());
    const auto apply = [&](const Options& o) {
        g->setQuality(o.quality);
        g->setMaxQuality(o.maxQuality);
        g->setSubsampling(o.subsampling);
        g->setSourceSubsampling(o.keepSourceSubsampling);
        g->setOutputColourSpace(o.colourSpace);
        g->setPreferredTileSize(o.tileSize);
        g->setInterpolation(o.interpolation);
        g->setJ2KFullChroma(o.j2kFullChroma);
    };
    for (const Options& o : rounds) {
        SCOPED_TRACE(testing::Message() << "output type " << o.outputType << ", quality " << o.quality);
        {
            JUCEKestrifier app;
            app.initialise({});
            auto* window = app.getMainWindow();
            ASSERT_NE(window, nullptr);
            // The choices the option dialogs and the output toggles make.
            apply(o);
            window->getMainComponent()->getOutputToggle(o.outputType).setToggleState(true, juce::sendNotification);
            window->closeButtonPressed();
            app.shutdown();
        }
        apply(between);
        JUCEKestrifier app;
        app.initialise({});
        auto* window = app.getMainWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(g->getQuality(), o.quality);
        EXPECT_EQ(g->getMaxQuality(), o.maxQuality);
        EXPECT_EQ(g->getSubsampling(), o.subsampling);
        EXPECT_EQ(g->getSourceSubsampling(), o.keepSourceSubsampling);
        EXPECT_EQ(g->getOutputColourSpace(), o.colourSpace);
        EXPECT_EQ(g->getPreferredTileSize(), o.tileSize);
        EXPECT_EQ(g->getInterpolation(), o.interpolation);
        EXPECT_EQ(g->getJ2KFullChroma(), o.j2kFullChroma);
        EXPECT_EQ(window->getOutputType(), o.outputType);
        for (int type : {0, 1, 2, 6, 7})
            EXPECT_EQ(window->getMainComponent()->getOutputToggle(type).getToggleState(), type == o.outputType) << type;
        app.shutdown();
    }
}

}  // namespace

namespace {

// The preview of a finished job is the picture to its last row and column,
// whatever the output: the 2000 x 1500 picture drawn at scale 0.128 fills
// 256 x 192 pixels of the preview image, and every pixel of its edges shows
// the picture's colour there, as a plain reduction of the picture gives it.
TEST_F(EndToEnd, ThePreviewOfEveryOutputShowsThePictureToItsLastRowAndColumn) {
    SourceFolder src("e2e_preview_edges");
    const double scale = 0.128;
    const int shownWidth = static_cast<int>(kWidth * scale);
    const int shownHeight = static_cast<int>(kHeight * scale);
    // The picture's mean colour over the source pixels of one preview pixel.
    const auto expected = [&](int x, int y, int c) {
        const int x0 = static_cast<int>(x / scale), x1 = std::min(kWidth, static_cast<int>((x + 1) / scale));
        const int y0 = static_cast<int>(y / scale), y1 = std::min(kHeight, static_cast<int>((y + 1) / scale));
        double sum = 0.0;
        for (int sy = y0; sy < y1; ++sy)
            for (int sx = x0; sx < x1; ++sx) sum += sample(sx, sy, c, kWidth, kHeight);
        return sum / ((x1 - x0) * (y1 - y0));
    };
    for (int type : {0, 1, 2, 7}) {
        SCOPED_TRACE("output type " + std::to_string(type));
        const int id = drop(juce::StringArray(juce::String(src.ppm())), type);
        ASSERT_TRUE(runUntilFinal(id, 1));
        ASSERT_EQ(row(id).getStatus(), kStatusFinished) << joined(row(id).logLines);
        ASSERT_TRUE(preview().waitForPreview(std::chrono::seconds(60)));
        const juce::Image image = preview().getPreviewImage();
        ASSERT_GE(image.getWidth(), shownWidth);
        ASSERT_GE(image.getHeight(), shownHeight);
        // The last column and the last row of the picture, and the pixels
        // just inside them.
        int wrong = 0;
        std::string first;
        const auto check = [&](int x, int y) {
            const juce::Colour shown = image.getPixelAt(x, y);
            const int channels[] = {shown.getRed(), shown.getGreen(), shown.getBlue()};
            for (int c = 0; c < 3; ++c) {
                // A preview pixel near a block edge may mix the blocks of the
                // pixels around it (chroma subsampling smears the edge); JPEG
                // tiles are near their source. A white pixel is far off
                // anywhere.
                double low = 255.0, high = 0.0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int ex = std::clamp(x + dx, 0, shownWidth - 1), ey = std::clamp(y + dy, 0, shownHeight - 1);
                        low = std::min(low, expected(ex, ey, c));
                        high = std::max(high, expected(ex, ey, c));
                    }
                const double nearest = std::max({0.0, low - channels[c], channels[c] - high});
                if (nearest > 20) {
                    if (wrong++ == 0)
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                                shown.toDisplayString(false).toStdString() + ", channel " + std::to_string(c) +
                                " should be about " + std::to_string(expected(x, y, c));
                    return;
                }
            }
        };
        for (int y = 0; y < shownHeight; ++y) {
            check(shownWidth - 1, y);
            check(shownWidth - 2, y);
        }
        for (int x = 0; x < shownWidth; ++x) {
            check(x, shownHeight - 1);
            check(x, shownHeight - 2);
        }
        EXPECT_EQ(wrong, 0) << first;
    }
}

}  // namespace
