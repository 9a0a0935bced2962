#include <cerrno>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "outputs/google_output.h"
#include "outputs/output_factories.h"
#include "support/test_env.h"
#include "tests/outputs/output_fixtures.h"

namespace fs = std::filesystem;
using namespace outtest;

TEST(GoogleOutput, KmlMatchesGoldenFilesAndIsWellFormed)
{
    const std::string xmllint = vqtest::requireTool("xmllint");
    const struct {
        int32_t width;
        int32_t height;
    } sizes[] = {{2000, 1000}, {1000, 1000}, {1000, 2000}};
    for (const auto& size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::string root = vqtest::scratchDir("google_kml_" + name);
        auto base = makeChain(size.width, size.height, 256);
        ASSERT_NE(base, nullptr);
        auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
        ASSERT_TRUE(out->finish()) << out->getErrors();
        EXPECT_FALSE(out->hasFailed());

        const std::string kml = vqtest::readFile(root + "/earth.kml");
        EXPECT_EQ(kml, vqtest::readFile(std::string(VQ_GOLDEN_DIR) + "/earth_" + name + ".kml")) << name;
        EXPECT_EQ(vqtest::runCommand(xmllint + " --noout '" + root + "/earth.kml' 2>&1"), 0) << name;
    }
}

TEST(GoogleOutput, TilesGoToOneFolderPerLevel)
{
    const std::string root = vqtest::scratchDir("google_levels");
    auto base = makeChain(1000, 800, 256);
    auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
    const std::vector<TileSpec> tiles{{2, 3, 2, 232, 256}, {1, 0, 1, 256, 144}, {0, 0, 0, 250, 200}, {3, 5, 7, 64, 64}};
    for (const TileSpec& t : tiles)
        ASSERT_TRUE(out->saveTile(makeRgbTile(t).get()));
    ASSERT_TRUE(out->finish());
    EXPECT_EQ(listFiles(root), (std::vector<std::string>{"earth.kml", "earth/0/0-0.jpg", "earth/1/0-1.jpg",
                                                         "earth/2/3-2.jpg", "earth/3/5-7.jpg"}));
    EXPECT_EQ(djpegSize(root + "/earth/2/3-2.jpg"), IntPair(232, 256));
    EXPECT_EQ(djpegSize(root + "/earth/1/0-1.jpg"), IntPair(256, 144));
}

TEST(GoogleOutput, KmlNames)
{
    const std::string root = vqtest::scratchDir("google_names");
    auto base = makeChain(1000, 1000, 256);
    {   // A folder path ending in a separator leaves the name empty.
        auto out = openOutput(createGoogleOutput, root + "/trail/", base.get());
        ASSERT_TRUE(out->finish());
        const std::string kml = vqtest::readFile(root + "/trail/.kml");
        EXPECT_NE(kml.find("<name></name>\r\n"), std::string::npos);
        EXPECT_NE(kml.find("\t<href>/$[level]/$[x]-$[y].jpg</href>\r\n"), std::string::npos);
    }
    // Names that XML must escape, in the name and in the tiles' path.
    const struct {
        const char* folder;
        const char* xml;
    } escaped[] = {{"a&b", "a&amp;b"}, {"x<y>z", "x&lt;y&gt;z"}, {"<&>", "&lt;&amp;&gt;"}};
    for (const auto& c : escaped) {
        SCOPED_TRACE(c.folder);
        auto out = openOutput(createGoogleOutput, root + "/" + c.folder, base.get());
        ASSERT_TRUE(out->finish());
        const std::string kml = vqtest::readFile(root + "/" + c.folder + ".kml");
        EXPECT_NE(kml.find("<name>" + std::string(c.xml) + "</name>\r\n"), std::string::npos);
        EXPECT_NE(kml.find("\t<href>" + std::string(c.xml) + "/$[level]/$[x]-$[y].jpg</href>\r\n"), std::string::npos);
        EXPECT_EQ(vqtest::runCommand(vqtest::requireTool("xmllint") + " --noout '" + root + "/" + c.folder +
                                     ".kml' 2>&1"),
                  0);
    }
    {   // A null tile has no folder; the standard error stream says so.
        vq_ptr<vq_google_output> out(vq_google_output::create());
        testing::internal::CaptureStderr();
        EXPECT_EQ(out->getOutputFolderName(nullptr, 3), "");
        EXPECT_EQ(out->getOutputFolderIndex(nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "NULL tile passed to vq_kestrix_output::getOutputFolderName\n");
    }
    {   // A backslash is part of the folder name, not a separator.
        vq_ptr<vq_google_output> out(vq_google_output::create());
        ASSERT_EQ(out->createOutputFolder(root + "/mixed\\part"), root + "/mixed\\part");
        ASSERT_TRUE(out->setOutputPath(root + "/mixed\\part", ""));
        out->setBaseLayer(base.get());
        ASSERT_TRUE(out->finish());
        EXPECT_TRUE(fs::exists(root + "/mixed\\part.kml"));
        EXPECT_NE(vqtest::readFile(root + "/mixed\\part.kml").find("<name>mixed\\part</name>"), std::string::npos);
    }
}

TEST(GoogleOutput, KmlOrTilesThatCannotBeWrittenFailTheRun)
{
    const std::string root = vqtest::scratchDir("google_blocked");
    auto base = makeChain(1000, 1000, 256);
    fs::create_directories(root + "/earth.kml");
    auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
    EXPECT_FALSE(out->finish());
    EXPECT_TRUE(out->hasFailed());
    EXPECT_EQ(out->getErrors(), "Unable to write " + root + "/earth.kml: " + std::strerror(EISDIR) + "\n");

    {   // A KML file cut short (by a file size limit).
        auto full = openOutput(createGoogleOutput, root + "/full", base.get());
        EXPECT_TRUE(holdsInChildWithFileSizeLimit(16, [&] {
            return !full->finish() &&
                   full->getErrors() == "Unable to write " + root + "/full.kml: " + std::strerror(EFBIG) + "\n";
        }));
    }

    // A folder that could not be made leaves no path to put the KML beside.
    vq_ptr<vq_zoomoutput_base> unmade;
    ASSERT_TRUE(createGoogleOutput(unmade.put()));
    EXPECT_FALSE(unmade->setOutputPath(root + "/missing/earth", ""));
    unmade->setBaseLayer(base.get());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(unmade->finish());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to create KML file from path \n");
    EXPECT_FALSE(fs::exists(root + "/missing"));

    {   // A tile file that cannot be created fails the run, which ends with
        // its count and name; no KML describes the pyramid it left unmade.
        auto blocked = openOutput(createGoogleOutput, root + "/tiles", base.get());
        fs::create_directories(root + "/tiles/2/3-2.jpg");
        EXPECT_FALSE(blocked->saveTile(makeRgbTile({2, 3, 2, 256, 256}).get()));
        EXPECT_FALSE(blocked->finish());
        EXPECT_EQ(blocked->getErrors(), "1 tile files could not be written: " + std::string(std::strerror(EISDIR)) +
                                            "\nNot written: " + root + "/tiles/2/3-2.jpg\n");
        EXPECT_FALSE(fs::exists(root + "/tiles.kml"));
    }

    auto early = openOutput(createGoogleOutput, root + "/nobase", nullptr);
    EXPECT_FALSE(early->finish());
    EXPECT_TRUE(early->hasFailed());
}

// Links where the KML file or a level's folder goes are not written through:
// what they point at stays as it was, the links stay, and the run fails with
// the KML unwritten or with the linked level's tiles listed as not written
// (and no KML written then); the other level's tile is written.
TEST(GoogleOutput, LinksAreNotWrittenThrough)
{
    const std::string root = vqtest::scratchDir("google_links");
    auto base = makeChain(1000, 1000, 256);
    const std::string outsideBytes("mine\n\0\xFF", 7);
    const struct {
        const char* name;
        const char* link; // relative to the output folder
        bool toFolder;    // the link points at a folder, else at a file
    } cases[] = {{"kml", "../earth.kml", false}, {"level", "2", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string run = root + "/" + c.name;
        const std::string folder = run + "/earth";
        const std::string outside = run + "/outside";
        ASSERT_TRUE(linkOutOfFolder(folder, c.link, outside, c.toFolder, outsideBytes));

        auto out = openOutput(createGoogleOutput, folder, base.get());
        EXPECT_EQ(out->saveTile(makeRgbTile({2, 3, 2, 232, 256}).get()), !c.toFolder);
        EXPECT_EQ(out->saveTile(makeRgbTile({2, 0, 1, 256, 256}).get()), !c.toFolder);
        EXPECT_TRUE(out->saveTile(makeRgbTile({1, 0, 1, 256, 244}).get()));
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(out->getErrors(), c.toFolder ? "2 tile files could not be written: " +
                                                     std::string(std::strerror(ELOOP)) + "\nNot written: " + folder +
                                                     "/2/3-2.jpg\nNot written: " + folder + "/2/0-1.jpg\n"
                                               : "Unable to write " + run + "/earth.kml: " +
                                                     std::strerror(ELOOP) + "\n");

        EXPECT_TRUE(fs::is_symlink(folder + "/" + c.link));
        EXPECT_EQ(fs::read_symlink(folder + "/" + c.link), outside);
        if (c.toFolder) {
            EXPECT_TRUE(fs::is_empty(outside));
            EXPECT_FALSE(fs::exists(fs::symlink_status(run + "/earth.kml")));
        } else {
            EXPECT_EQ(vqtest::readFile(outside), outsideBytes);
            EXPECT_EQ(djpegSize(folder + "/2/3-2.jpg"), IntPair(232, 256));
        }
        EXPECT_EQ(djpegSize(folder + "/1/0-1.jpg"), IntPair(256, 244));
    }
}

// A KML file of the user's where the run's goes stays byte for byte when the
// run fails: when a tile was not written (the run writes no KML), and when
// its KML cannot be written whole (no file may grow past 16 bytes); nothing
// of the run's is left beside it. A run that writes every tile replaces it
// with its whole KML file, keeping the file's permissions.
TEST(GoogleOutput, AUsersKmlIsReplacedOnlyByTheKmlOfAWholeRun)
{
    const std::string root = vqtest::scratchDir("google_users_kml");
    const std::string kml = root + "/earth.kml";
    const std::string users = "<kml><Document><name>the user's own</name></Document></kml>\n";
    auto base = makeChain(1000, 1000, 256);
    ASSERT_TRUE(vqtest::writeFile(kml, users));
    fs::permissions(kml, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    {
        SCOPED_TRACE("a tile not written");
        auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
        fs::create_directories(root + "/earth/2/3-2.jpg");
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 3, 2, 256, 256}).get()));
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(vqtest::readFile(kml), users);
        fs::remove_all(root + "/earth");
    }
    {
        SCOPED_TRACE("the KML cut short");
        auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
        EXPECT_TRUE(holdsInChildWithFileSizeLimit(16, [&] {
            return !out->finish() && out->getErrors() == "Unable to write " + kml + ": " + std::strerror(EFBIG) + "\n";
        }));
        EXPECT_EQ(vqtest::readFile(kml), users);
    }
    EXPECT_EQ(listFiles(root), std::vector<std::string>{"earth.kml"});

    auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
    ASSERT_TRUE(out->finish()) << out->getErrors();
    EXPECT_EQ(vqtest::readFile(kml), vqtest::readFile(std::string(VQ_GOLDEN_DIR) + "/earth_1000x1000.kml"));
    EXPECT_EQ(fs::status(kml).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(listFiles(root), std::vector<std::string>{"earth.kml"});
}

// The KML file is written whole beside its place under a name not in use: a
// file of the user's named "<name>.kml.new" (or ".new1") stays byte for byte,
// and the run's KML file takes its place all the same, with or without a KML
// file of the user's there before.
TEST(GoogleOutput, TheUsersFilesOfTheNewKmlsNameStayAsTheyWere)
{
    const std::string users = "the user's own, not a KML file\n";
    auto base = makeChain(1000, 1000, 256);
    for (const bool usersKml : {false, true}) {
        SCOPED_TRACE(usersKml ? "a KML file of the user's" : "no KML file before");
        const std::string root = vqtest::scratchDir(usersKml ? "google_new_name_kml" : "google_new_name");
        const std::string kml = root + "/earth.kml";
        for (const char* name : {"/earth.kml.new", "/earth.kml.new1"})
            ASSERT_TRUE(vqtest::writeFile(root + name, users));
        if (usersKml) {
            ASSERT_TRUE(vqtest::writeFile(kml, users));
        }

        auto out = openOutput(createGoogleOutput, root + "/earth", base.get());
        ASSERT_TRUE(out->finish()) << out->getErrors();
        EXPECT_EQ(vqtest::readFile(kml), vqtest::readFile(std::string(VQ_GOLDEN_DIR) + "/earth_1000x1000.kml"));
        for (const char* name : {"/earth.kml.new", "/earth.kml.new1"})
            EXPECT_EQ(vqtest::readFile(root + name), users) << name;
        EXPECT_EQ(listFiles(root), (std::vector<std::string>{"earth.kml", "earth.kml.new", "earth.kml.new1"}));
    }
}

// A run into the folder of an earlier tile set removes the KML file beside
// the folder with the earlier tiles, as the output opens, and says so: a run
// that then fails leaves no KML file that names tiles no longer there. A KML
// file beside a folder that holds no tile set (a file of the user's named
// like a level), and a link in the KML file's place, stay as they were, and
// nothing is said.
TEST(GoogleOutput, AnEarlierTileSetsKmlGoesWithItsTilesWhenTheOutputOpens)
{
    const std::string root = vqtest::scratchDir("google_earlier_kml");
    const std::string folder = root + "/earth", kml = root + "/earth.kml", users = "the user's own\n";
    auto base = makeChain(1000, 1000, 256);
    const auto opened = [&](std::string* notes) {
        auto out = openOutput(createGoogleOutput, folder, base.get());
        auto* removable = dynamic_cast<vq_removable_output*>(out.get());
        *notes = removable != nullptr ? removable->takeOpeningNotes() : "no notes";
        return out;
    };
    const auto earlierTileSet = [&] {
        std::string notes;
        auto out = opened(&notes);
        ASSERT_TRUE(out->saveTile(makeRgbTile({2, 3, 2, 232, 256}).get()));
        ASSERT_TRUE(out->finish()) << out->getErrors();
        ASSERT_TRUE(fs::is_regular_file(kml));
    };

    {
        SCOPED_TRACE("an earlier tile set");
        earlierTileSet();
        std::string notes;
        auto out = opened(&notes);
        EXPECT_EQ(notes, "Removed the earlier KML file " + kml + " with the earlier tiles it named\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(kml)));
        EXPECT_FALSE(fs::exists(folder + "/2"));
        // The run fails on a tile, then takes back what it wrote.
        fs::create_directories(folder + "/2/0-1.jpg");
        EXPECT_FALSE(out->saveTile(makeRgbTile({2, 0, 1, 256, 256}).get()));
        EXPECT_FALSE(out->finish());
        dynamic_cast<vq_removable_output*>(out.get())->removeOutput();
        fs::remove_all(folder + "/2");
        EXPECT_EQ(listFiles(root), std::vector<std::string>{});
        // Said once.
        EXPECT_EQ(dynamic_cast<vq_removable_output*>(out.get())->takeOpeningNotes(), "");
    }
    {
        SCOPED_TRACE("a file of the user's named like a level");
        fs::create_directories(folder);
        ASSERT_TRUE(vqtest::writeFile(folder + "/0", users));
        ASSERT_TRUE(vqtest::writeFile(kml, users));
        std::string notes;
        auto out = opened(&notes);
        EXPECT_EQ(notes, "");
        EXPECT_EQ(vqtest::readFile(kml), users);
        out->abort();
        fs::remove_all(folder);
        fs::remove(kml);
    }
    {
        SCOPED_TRACE("a link in the KML file's place");
        earlierTileSet();
        fs::remove(kml);
        fs::create_symlink("elsewhere.kml", kml);
        ASSERT_TRUE(vqtest::writeFile(root + "/elsewhere.kml", users));
        std::string notes;
        auto out = opened(&notes);
        EXPECT_EQ(notes, "");
        EXPECT_TRUE(fs::is_symlink(kml));
        EXPECT_EQ(vqtest::readFile(root + "/elsewhere.kml"), users);
        out->abort();
    }
}

// A KML file its owner made read-only stays as it was at a run into the
// same name, written neither in place nor by a file moved over it: beside an
// earlier tile set (which the run removes, and with it any KML file it
// could replace) and beside a folder without one. The run fails on the KML
// file with the system's reason. Root may write any file, so the runs are
// made by an unprivileged user; the test is skipped where none can be had.
TEST(GoogleOutput, AKmlFileItsOwnerMadeReadOnlyStaysAtARunIntoItsName)
{
    const std::string root = vqtest::scratchDir("google_read_only_kml");
    const UnprivilegedAnswer ran = answerInChildAsUnprivilegedUser(root, [&]() -> std::string {
        const std::string folder = root + "/earth", kml = root + "/earth.kml";
        auto base = makeChain(1000, 1000, 256);
        std::string failed;
        const auto expect = [&](bool held, const std::string& what) {
            if (!held)
                failed += what + "\n";
        };
        for (const bool earlierTiles : {true, false}) {
            const std::string which = earlierTiles ? "beside an earlier tile set: " : "beside no tile set: ";
            std::string kept = "the user's own\n";
            if (earlierTiles) {
                auto earlier = openOutput(createGoogleOutput, folder, base.get());
                expect(earlier->saveTile(makeRgbTile({2, 3, 2, 232, 256}).get()) && earlier->finish(),
                       which + "the earlier run did not finish: " + earlier->getErrors());
                kept = vqtest::readFile(kml);
            } else {
                fs::create_directories(folder);
                expect(vqtest::writeFile(kml, kept), which + "the user's KML file was not written");
            }
            fs::permissions(kml, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

            auto out = openOutput(createGoogleOutput, folder, base.get());
            const std::string notes = dynamic_cast<vq_removable_output*>(out.get())->takeOpeningNotes();
            expect(notes.empty(), which + "the opening says: " + notes);
            expect(vqtest::readFile(kml) == kept, which + "the KML file changed as the output opened");
            expect(!out->finish(), which + "the run finished");
            const std::string error = "Unable to write " + kml + ": " + std::strerror(EACCES) + "\n";
            expect(out->getErrors() == error, which + "the run says " + out->getErrors());
            expect(vqtest::readFile(kml) == kept, which + "the KML file changed");
            expect(fs::status(kml).permissions() ==
                       (fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read),
                   which + "the KML file's permissions changed");
            expect(listFiles(root) == std::vector<std::string>{"earth.kml"},
                   which + "the earlier tiles, or files of the run, are left beside the KML file");
            fs::remove_all(folder);
            fs::remove(kml);
        }
        return failed;
    });
    if (!ran.ran)
        GTEST_SKIP() << "no unprivileged user to run as (" << ran.answer
                     << "): as root, every file may be written";
    EXPECT_EQ(ran.answer, "");
}
