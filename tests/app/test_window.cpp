#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "app/BadFilesDialog.h"
#include "app/JUCEKestrifier.h"
#include "app/LogQueue.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "platform/threads.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_env.h"
#include "tiff/vqtiff.h"

// After the toolkit: its macros would clash with the toolkit's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

vq_ptr<vq_global_base> settings() {
    vq_ptr<vq_global_base> global;
    getGlobal(global.put());
    return global;
}

// A private home folder so that the settings file of the test is its own.
juce::File useTemporaryHome(const std::string& name) {
    const auto home = vqtest::scratchDir(name);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return juce::File(juce::String(home));
}

juce::File settingsFileIn(const juce::File& home) {
    return home.getChildFile(".config").getChildFile("Settings").getChildFile("VQ_Kestrixer.xml");
}

std::vector<std::pair<std::string, std::string>> readKeys(const juce::File& file) {
    std::vector<std::pair<std::string, std::string>> keys;
    auto xml = juce::parseXML(file);
    if (xml == nullptr || !xml->hasTagName("PROPERTIES")) return keys;
    for (auto* value : xml->getChildIterator()) {
        EXPECT_TRUE(value->hasTagName("VALUE"));
        keys.emplace_back(value->getStringAttribute("name").toStdString(),
                          value->getStringAttribute("val").toStdString());
    }
    return keys;
}

// One glyph as a component draws it: its character, where it stands (its
// left edge and baseline, in the component) and how far the font squeezed it.
struct DrawnGlyph {
    juce::juce_wchar character;
    float x, baseline, right;
    float horizontalScale;
};

// A software renderer that notes every glyph drawn through it.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer {
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;
    void drawGlyph(int glyphNumber, const juce::AffineTransform& transform) override {
        drawn.push_back({glyphNumber, getFont(), transform});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph(glyphNumber, transform);
    }
    struct Drawn {
        int glyph;
        juce::Font font;
        juce::AffineTransform transform;
    };
    std::vector<Drawn> drawn;
};

// The glyphs of the text that the component draws when it paints, in the
// order drawn; the text's characters tell which glyph is which.
std::vector<DrawnGlyph> drawnGlyphs(juce::Component& component, const juce::String& text) {
    juce::Image image(juce::Image::ARGB, std::max(1, component.getWidth()), std::max(1, component.getHeight()), true);
    GlyphRecorder recorder(image);
    {
        juce::Graphics g(recorder);
        component.paintEntireComponent(g, true);
    }
    std::vector<DrawnGlyph> glyphs;
    for (const auto& d : recorder.drawn) {
        DrawnGlyph glyph{0, d.transform.getTranslationX(), d.transform.getTranslationY(), 0.0f,
                         d.font.getHorizontalScale()};
        for (int i = 0; i < text.length() && glyph.character == 0; ++i) {
            juce::Array<int> numbers;
            juce::Array<float> offsets;
            d.font.getGlyphPositions(juce::String::charToString(text[i]), numbers, offsets);
            if (numbers.size() == 1 && numbers[0] == d.glyph) {
                glyph.character = text[i];
                glyph.right = glyph.x + offsets[1];
            }
        }
        glyphs.push_back(glyph);
    }
    return glyphs;
}

// Whether the label's text shows whole in the part of the label inside the
// area, as the label paints it: every character drawn, in order, inside the
// area and unsqueezed, and each line made of whole words (a line breaks only
// between words, or after a hyphen).
::testing::AssertionResult labelTextShowsWhole(juce::Label& label, juce::Rectangle<int> area) {
    const juce::String text = label.getText();
    const auto shown = area.toFloat() - label.getPosition().toFloat();
    // Lines by their baselines, top first; characters left to right.
    std::map<float, std::vector<DrawnGlyph>> lines;
    for (const auto& glyph : drawnGlyphs(label, text)) {
        if (glyph.character == 0)
            return ::testing::AssertionFailure() << "\"" << text << "\" draws a glyph that is none of its characters";
        if (glyph.horizontalScale < 0.99f)
            return ::testing::AssertionFailure() << "\"" << text << "\" squeezed to " << glyph.horizontalScale;
        if (glyph.x < shown.getX() || glyph.right > shown.getRight() + 0.5f || glyph.baseline > shown.getBottom() ||
            glyph.baseline - label.getFont().getAscent() < shown.getY())
            return ::testing::AssertionFailure() << "\"" << text << "\": '" << juce::String::charToString(glyph.character)
                                                 << "' at " << glyph.x << ", " << glyph.baseline << " outside "
                                                 << shown.toString();
        lines[glyph.baseline].push_back(glyph);
    }
    // A line may end at a space or after a hyphen.
    juce::StringArray words;
    for (auto token : juce::StringArray::fromTokens(text, " ", "")) {
        while (token.containsChar('-') && token.indexOfChar('-') + 1 < token.length()) {
            words.add(token.upToFirstOccurrenceOf("-", true, false));
            token = token.fromFirstOccurrenceOf("-", false, false);
        }
        words.add(token);
    }
    words.removeEmptyStrings();
    juce::StringArray drawn;
    int word = 0;
    for (auto& [baseline, glyphs] : lines) {
        std::sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
        juce::String line;
        for (const auto& glyph : glyphs) line += juce::String::charToString(glyph.character);
        drawn.add(line);
        // The line must be the next words, whole.
        juce::String whole;
        while (word < words.size() && whole.length() < line.length()) whole += words[word++];
        if (whole != line)
            return ::testing::AssertionFailure() << "\"" << text << "\" breaks inside a word: the line \"" << line
                                                 << "\" (lines drawn: " << drawn.joinIntoString(" / ") << ")";
    }
    if (word != words.size())
        return ::testing::AssertionFailure() << "\"" << text << "\" shows only \"" << drawn.joinIntoString(" / ") << "\"";
    return ::testing::AssertionSuccess();
}

// Every child of the content lies inside it; a label may reach past it as
// long as its text shows whole inside it. Returns how many controls other
// than labels were checked.
int expectEveryControlShows(MainComponent& content) {
    int controls = 0;
    for (auto* child : content.getChildren()) {
        if (auto* label = dynamic_cast<juce::Label*>(child)) {
            EXPECT_TRUE(labelTextShowsWhole(*label, content.getLocalBounds()));
            continue;
        }
        EXPECT_TRUE(content.getLocalBounds().contains(child->getBounds()))
            << child->getName() << " " << child->getBounds().toString() << " outside "
            << content.getLocalBounds().toString();
        ++controls;
    }
    return controls;
}

} // namespace

TEST(Application, StartsTheWindowWithTheSavedChoicesOrTheDefaults) {
    const auto home = useTemporaryHome("app_start");
    // A file from an earlier run: usable values come back, a missing or
    // unusable value gives way to the application's default.
    const auto file = settingsFileIn(home);
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"Quality\" val=\"33\"/>"
        "<VALUE name=\"Interpolation\" val=\"1\"/><VALUE name=\"MaxQuality\" val=\"5\"/>"
        "<VALUE name=\"Subsampling\" val=\"3\"/><VALUE name=\"SourceSubsampling\" val=\"0\"/>"
        "<VALUE name=\"PreferredTileSize\" val=\"300\"/><VALUE name=\"OutputColorspace\" val=\"x4\"/>"
        "<VALUE name=\"OutputType\" val=\"4\"/></PROPERTIES>\n"));
    auto g = settings();
    g->setQuality(11);
    g->setMaxQuality(12);
    g->setSubsampling(4);
    g->setSourceSubsampling(true);
    g->setOutputColourSpace(4);
    g->setPreferredTileSize(512);
    g->setInterpolation(3);
    g->setJ2KDecoder(2);

    JUCEKestrifier app;
    app.initialise({});
    auto* window = app.getMainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "Kestrix Converter - Version 2.1.7");
    EXPECT_EQ(window->getWidth(), 904);
    // 480 high, or taller where the menu bar would push controls out of sight.
    EXPECT_GE(window->getHeight(), 480);
    EXPECT_LE(window->getHeight(), 520);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_TRUE(window->isTimerRunning());
    EXPECT_EQ(window->getTimerInterval(), 1000);
    EXPECT_EQ(window->getOutputType(), 0);  // Google Earth tiles have no toggle
    EXPECT_EQ(window->getContentComponent(), window->getMainComponent());
    EXPECT_NE(window->getMenuBarComponent(), nullptr);
    // The window is white with black text in the light colour scheme.
    EXPECT_EQ(window->getBackgroundColour(), juce::Colours::white);
    EXPECT_EQ(window->getMainComponent()->getInstructionLabel().findColour(juce::Label::textColourId),
              juce::Colours::black);

    EXPECT_EQ(g->getInterpolation(), 1);
    EXPECT_EQ(g->getQuality(), 33);
    EXPECT_EQ(g->getMaxQuality(), 80);
    EXPECT_EQ(g->getSubsampling(), 2);
    EXPECT_FALSE(g->getSourceSubsampling());
    EXPECT_EQ(g->getOutputColourSpace(), 3);
    EXPECT_EQ(g->getPreferredTileSize(), 256);
    EXPECT_EQ(g->getJ2KDecoder(), 0);

    // TIFF warnings and errors from then on are queued as level-0 log lines.
    juce::String line;
    while (popLogLine(line)) {
    }
    vqtiff::TIFFReportWarning("TIFFReadDirectory", "Unknown field with tag %d (0x%x) ignored", 700, 700);
    vqtiff::TIFFReportError("slide.tif", "Cannot read tile %u", 12u);
    ASSERT_TRUE(popLogLine(line));
    EXPECT_EQ(line, "TIFF:Unknown field with tag 700 (0x2bc) ignored\n");
    ASSERT_TRUE(popLogLine(line));
    EXPECT_EQ(line, "TIFF:Cannot read tile 12\n");

    app.shutdown();
    EXPECT_EQ(app.getMainWindow(), nullptr);
}

TEST(Application, ShutdownWritesItsKeysInOrder) {
    const auto home = useTemporaryHome("app_settings");
    JUCEKestrifier app;
    app.initialise({});
    app.getMainWindow()->setOutputType(7);
    auto g = settings();
    g->setQuality(55);
    g->setSourceSubsampling(false);
    g->setPreferredTileSize(0);
    g->setOutputColourSpace(4);
    g->setInterpolation(3);
    g->setJ2KFullChroma(true);
    app.shutdown();

    const auto file = settingsFileIn(home);
    ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"OutputType", "7"},        {"Quality", "55"},         {"MaxQuality", "80"},
        {"Subsampling", "2"},       {"SourceSubsampling", "0"}, {"PreferredTileSize", "0"},
        {"OutputColorspace", "4"}, {"Interpolation", "3"},     {"J2KFullChroma", "1"},
    };
    EXPECT_EQ(readKeys(file), expected);

    // The next run starts from these values and writes its own at its end.
    JUCEKestrifier again;
    again.initialise({});
    EXPECT_EQ(g->getQuality(), 55);
    EXPECT_EQ(again.getMainWindow()->getOutputType(), 7);
    g->setQuality(60);
    again.shutdown();
    EXPECT_EQ(readKeys(file)[1], std::make_pair(std::string("Quality"), std::string("60")));
    EXPECT_EQ(readKeys(file)[0], std::make_pair(std::string("OutputType"), std::string("7")));
}

TEST(MainWindow, ThreadCountsFollowTheProcessorCount) {
    struct Case {
        int processors;
        bool multiThreaded;
        int loaders, encoders;
    };
    // The engine keeps at most 12 encoder threads.
    const Case cases[] = {{1, false, 0, 0}, {2, true, 1, 2}, {4, true, 2, 3}, {8, true, 4, 6}, {64, true, 32, 12}};
    auto g = settings();
    for (const auto& c : cases) {
        vq::platform::setProcessorCountOverride(c.processors);
        g->setMultiThreaded(!c.multiThreaded);
        g->setLoaderThreadCount(99);
        g->setEncoderThreadCount(99);
        MainAppWindow window;
        EXPECT_EQ(g->isMultiThreaded(), c.multiThreaded) << c.processors;
        EXPECT_EQ(g->getLoaderThreadCount(), c.loaders) << c.processors;
        EXPECT_EQ(g->getEncoderThreadCount(), c.encoders) << c.processors;
    }
    vq::platform::setProcessorCountOverride(0);
}

TEST(MainWindow, DropsAreQueuedOrRefusedWithTheReason) {
    apptest::ScratchTree tree("app_drag");
    const auto tiles = tree.folder("tiles");
    tree.file("tiles/ImageProperties.xml");
    tree.folder("tiles/TileGroup0");
    const auto noGroup = tree.folder("nogroup");
    tree.file("nogroup/ImageProperties.xml");
    const auto bacus = tree.folder("bacus");
    tree.file("bacus/FinalScan.ini");
    const auto bacusLower = tree.folder("bacuslower");
    tree.file("bacuslower/finalscan.ini");
    const auto plainFolder = tree.folder("plain");

    // A drop with one item the converter takes queues every item; a drop of
    // none queues nothing and says in the instruction line why.
    struct Case {
        juce::StringArray items;
        const char* refusal;  // null when the drop is taken
    };
    const Case cases[] = {
        {{"/slides/a.svs"}, nullptr},
        {{"/notes/readme.txt"}, "Not converted: readme.txt does not exist."},
        {{"/notes/readme.txt", "/pics/photo.jpg"}, nullptr},
        {{"/scans/IMAGE.TIF"}, nullptr},
        {{"/scans/image.tiff"}, nullptr},
        {{"/scans/IMAGE.TIFF"}, nullptr},
        {{"/pics/PHOTO.JPG"}, nullptr},
        {{"/slides/s.MRXS"}, nullptr},
        {{"/a.bmp"}, nullptr},
        {{"/a.png"}, nullptr},
        {{"/a.jpeg"}, nullptr},
        {{"/a.scn"}, nullptr},
        {{"/a.pff"}, nullptr},
        {{"/a.jp2"}, nullptr},
        {{"/a.ppm"}, nullptr},
        {{tree.file("a.jpg.txt")}, "Not converted: a.jpg.txt is not an image or slide file the converter opens."},
        {{tiles}, nullptr},
        {{noGroup}, "Not converted: nogroup is a folder that is neither a tile folder (ImageProperties.xml and "
                    "TileGroup0) nor a Bacus slide folder (FinalScan.ini)."},
        {{bacus}, nullptr},
        {{bacusLower}, nullptr},
        {{plainFolder, "/x.txt", "/y.doc"},
         "Not converted: plain is a folder that is neither a tile folder (ImageProperties.xml and TileGroup0) nor a "
         "Bacus slide folder (FinalScan.ini), nor is any of the 2 other items."},
    };
    MainAppWindow window;
    auto& instruction = window.getMainComponent()->getInstructionLabel();
    EXPECT_FALSE(window.isInterestedInFileDrag({}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items.joinIntoString(", "));
        // Every drop is taken up, so that a refusal can be explained.
        EXPECT_TRUE(window.isInterestedInFileDrag(c.items));
        EXPECT_TRUE(window.getMainComponent()->isInterestedInFileDrag(c.items));
        const size_t queued = window.getJobQueue().size();
        window.filesDropped(c.items, 0, 0);
        if (c.refusal == nullptr) {
            EXPECT_EQ(window.getJobQueue().size(), queued + static_cast<size_t>(c.items.size()));
            EXPECT_EQ(instruction.getText(), MainComponent::kInstruction);
        } else {
            EXPECT_EQ(window.getJobQueue().size(), queued);
            EXPECT_EQ(instruction.getText(), c.refusal);
            EXPECT_EQ(instruction.findColour(juce::Label::textColourId), juce::Colours::red);
        }
    }
    window.stopTimer();
}

TEST(MainWindow, DropQueuesEveryItemWithTheSettingsOfTheMoment) {
    auto g = settings();
    g->setQuality(40);
    g->setMaxQuality(90);
    g->setSubsampling(1);
    g->setInterpolation(3);
    g->setSourceSubsampling(false);
    g->setOutputColourSpace(4);
    g->setPreferredTileSize(512);
    g->setJ2KFullChroma(true);

    MainAppWindow window;
    window.setOutputType(7);
    window.filesDropped({"/a.jpg", "/notes.txt", "/c.svs"}, 10, 10);
    EXPECT_EQ(window.getTimerInterval(), 100);

    const auto& queue = window.getJobQueue();
    ASSERT_EQ(queue.size(), 3u);
    auto* table = window.getMainComponent()->getJobTable();
    ASSERT_EQ(table->getNumRows(), 3);
    const char* paths[] = {"/a.jpg", "/notes.txt", "/c.svs"};
    for (size_t i = 0; i < queue.size(); ++i) {
        const auto& job = queue[i];
        EXPECT_EQ(job.sourcePath, paths[i]);
        EXPECT_EQ(job.jobId, queue[0].jobId + static_cast<int>(i));
        EXPECT_EQ(job.quality, 40);
        EXPECT_EQ(job.maxQuality, 90);
        EXPECT_EQ(job.subsampling, 1);
        EXPECT_EQ(job.resampling, 3);
        EXPECT_FALSE(job.keepSourceSubsampling);
        EXPECT_EQ(job.colourSpace, 4);
        EXPECT_EQ(job.tileSize, 512);
        EXPECT_TRUE(job.j2kFullChroma);
        EXPECT_EQ(job.outputType, 7);
        const auto* row = table->findRow(job.jobId);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->status, kStatusPending);
        EXPECT_EQ(row->sourcePath, paths[i]);
    }

    // Later settings reach only later drops.
    g->setQuality(70);
    window.setOutputType(1);
    window.filesDropped({"/d.png"}, 0, 0);
    EXPECT_EQ(queue.front().quality, 40);
    EXPECT_EQ(queue.back().quality, 70);
    EXPECT_EQ(queue.back().outputType, 1);
    EXPECT_EQ(table->findRow(queue.front().jobId)->outputType, 7);
}

TEST(Program, WithoutADisplayItSaysSoInOneLineAndEndsWithAFailure) {
    // The program itself, not a window of this process.
    for (const std::string& display : {std::string(), std::string(":987")}) {
        std::string output;
        const std::string command =
            (display.empty() ? "env -u DISPLAY " : "env DISPLAY=" + display + " ") + "'" VQ_CONVERTER "' 2>&1";
        // The conventional failure status, which scripts that start the
        // program test for; a crash would give -1 here.
        EXPECT_EQ(vqtest::runCommand(command, &output), EXIT_FAILURE) << display;
        // A debug build of the toolkit announces its version first.
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines(juce::String(output).trimEnd()))
            if (!line.startsWith("JUCE v")) lines.add(line);
        ASSERT_EQ(lines.size(), 1) << output;
        EXPECT_TRUE(lines[0].startsWith("Kestrix Converter needs a display: ")) << lines[0];
        EXPECT_TRUE(lines[0].contains(display.empty() ? "DISPLAY is not set" : "\"" + display + "\"")) << lines[0];
    }
}

TEST(MainWindow, ResizeLimitsAndClose) {
    JUCEKestrifier app;
    useTemporaryHome("app_close");
    app.initialise({});
    auto* window = app.getMainWindow();
    auto* limits = window->getConstrainer();
    ASSERT_NE(limits, nullptr);
    // The limits count the window manager's frame around the client area.
    // A frame the window manager has not reported yet counts as none.
    const auto present = window->getPeer()->getFrameSizeIfPresent();
    const auto frame = present ? *present : juce::BorderSize<int>();
    EXPECT_EQ(limits->getMinimumWidth(), 576 + frame.getLeftAndRight());
    EXPECT_GE(limits->getMinimumHeight(), 400);
    EXPECT_GE(limits->getMaximumWidth(), 904);

    // At the smallest size the window allows, and at its starting size, every
    // control lies inside the content, and the content inside the window.
    auto* content = window->getMainComponent();
    juce::Rectangle<int> smallest(window->getX(), window->getY(), 100, 100);
    limits->checkBounds(smallest, window->getBounds(), window->getParentMonitorArea(), false, false, true, true);
    for (const auto& size : {std::make_pair(smallest.getWidth(), smallest.getHeight()), std::make_pair(904, 480)}) {
        window->setSize(size.first, size.second);
        if (window->getHeight() < limits->getMinimumHeight()) window->setSize(size.first, limits->getMinimumHeight());
        SCOPED_TRACE(juce::String(window->getWidth()) + " x " + juce::String(window->getHeight()));
        EXPECT_TRUE(window->getLocalBounds().contains(content->getBounds())) << content->getBounds().toString();
        EXPECT_EQ(expectEveryControlShows(*content), 9);  // preview, bar, Cancel, five toggles, table
    }

    window->closeButtonPressed();
    EXPECT_FALSE(window->isTimerRunning());
    EXPECT_TRUE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    app.shutdown();
}

// The window as its window manager shows it: asked through the X server for a
// size far below its minimum, the manager gives it the smallest client area
// the window allows, and in it every control shows whole, the job table at
// least at its own minimum height. Needs a window manager that draws title
// bars (tools/with-xvfb.sh runs one).
TEST(MainWindow, AtItsSmallestUnderTheWindowManagerEveryControlShows) {
    JUCEKestrifier app;
    useTemporaryHome("app_smallest");
    app.initialise({});
    auto* window = app.getMainWindow();
    auto* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(apptest::pumpUntil([&] {
        const auto frame = peer->getFrameSizeIfPresent();
        return frame && frame->getTop() > 0;
    })) << "no window manager framed the window";

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto handle = static_cast<::Window>(reinterpret_cast<uintptr_t>(peer->getNativeHandle()));
    const auto clientSize = [&] {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, handle, &attributes);
        return juce::Point<int>(attributes.width, attributes.height);
    };
    // A refusal of a long folder name, and a job whose path is long.
    auto* content = window->getMainComponent();
    const juce::String folder = "/media/scanner/exports/2026-12-12 pathology batch 14 (second run)";
    content->showRefusal(MainAppWindow::refusalLine({folder, folder + " copy"}));
    const juce::String name = "liver-section-0042-he-40x.svs";
    ConversionJob job(folder + "/" + name);
    content->addJob(job);

    const juce::Point<int> before = clientSize();
    XResizeWindow(display, handle, 1, 1);
    XSync(display, False);
    // The manager clamps the request to the window's size hints and the
    // window takes the size it was given.
    EXPECT_TRUE(apptest::pumpUntil([&] {
        const auto now = clientSize();
        return now != before && window->getWidth() == now.x && window->getHeight() == now.y;
    })) << clientSize().toString();
    XCloseDisplay(display);

    SCOPED_TRACE("client " + window->getLocalBounds().toString() + ", content " + content->getBounds().toString());
    EXPECT_GE(window->getWidth(), 576);
    EXPECT_TRUE(window->getLocalBounds().contains(content->getBounds()));
    EXPECT_EQ(expectEveryControlShows(*content), 9);
    EXPECT_TRUE(content->getLocalBounds().contains(content->getOutputToggle(6).getBounds()))
        << content->getOutputToggle(6).getButtonText();
    EXPECT_GE(content->getJobTable()->getHeight(), 100);

    // The refusal wraps over lines of its own, between words, red, whole and
    // inside the window.
    auto& refusal = content->getInstructionLabel();
    EXPECT_TRUE(refusal.getText().startsWith("Not converted: 2026-12-12 pathology batch 14 (second run) does not exist"));
    EXPECT_GT(refusal.getHeight(), 20);
    EXPECT_TRUE(content->getLocalBounds().contains(refusal.getBounds())) << refusal.getBounds().toString();
    EXPECT_TRUE(labelTextShowsWhole(refusal, content->getLocalBounds()));
    // The refusals of drops of a plain folder and of a file of another kind.
    apptest::ScratchTree tree("app_smallest_drops");
    for (const juce::String& item : {tree.folder("plain"), tree.folder("Scans of the second microscope"),
                                     tree.file("notes-for-the-pathology-meeting.txt")}) {
        window->filesDropped(juce::StringArray(item), 0, 0);
        SCOPED_TRACE(refusal.getText());
        EXPECT_TRUE(refusal.getText().startsWith("Not converted: "));
        EXPECT_TRUE(content->getLocalBounds().contains(refusal.getBounds())) << refusal.getBounds().toString();
        EXPECT_TRUE(labelTextShowsWhole(refusal, content->getLocalBounds()));
    }
    EXPECT_TRUE(window->getJobQueue().empty());
    content->showRefusal(MainAppWindow::refusalLine({folder, folder + " copy"}));
    // The job's file name is seen without scrolling: its column comes first
    // and the path gives up its middle to the name.
    auto& table = content->getJobTable()->getTable();
    auto& header = table.getHeader();
    EXPECT_EQ(header.getColumnIdOfIndex(0, true), FileListingComponent::kFilenameColumn);
    const int seen = table.getViewport()->getMaximumVisibleWidth() - 4;
    const juce::String shown = content->getJobTable()->filenameText(0, seen);
    EXPECT_TRUE(shown.endsWith("/" + name)) << shown;
    EXPECT_TRUE(shown.startsWith("/media")) << shown;
    EXPECT_LE(juce::Font(14.0f).getStringWidthFloat(shown), static_cast<float>(seen)) << shown;
    EXPECT_EQ(content->getJobTable()->getCellTooltip(0, FileListingComponent::kFilenameColumn), job.sourcePath);

    // At the usual size the Filename column goes back behind the others.
    window->setSize(MainAppWindow::kWidth, std::max(window->getHeight(), MainAppWindow::kHeight));
    EXPECT_EQ(header.getColumnIdOfIndex(2, true), FileListingComponent::kFilenameColumn);
    EXPECT_TRUE(labelTextShowsWhole(refusal, content->getLocalBounds()));
    app.shutdown();
}

namespace {

// The popup menu on show, if any: menus are modal while they are open.
juce::Component* openMenu() {
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (manager->getModalComponent(i)->getName() == "menu") return manager->getModalComponent(i);
    return nullptr;
}

bool nothingModal() { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }

} // namespace

// Keys typed on the keyboard, sent through the X server under a window
// manager: F10 and Alt with a menu's first letter open the menus, whose items
// the arrow and Return keys choose; Ctrl+O opens the file chooser, whose file
// name box has the keys at once; Escape closes a dialog. Every key works as
// well after the window has sat idle (the toolkit then redraws it from a new
// buffer, which makes the window manager report its geometry again), and
// right after a dialog, the chooser or a job's log box has closed, as soon as
// the window has the keyboard back. In the chooser Escape cancels, also from
// the file name box; the name box has the keys whenever the keyboard enters
// the chooser from outside, and Tab or a click moves them on to another of its
// controls for good.
TEST(MainWindowKeys, MenusChooserAndDialogsAnswerKeysTypedOnTheKeyboard) {
    apptest::XTestInput keys;
    ASSERT_TRUE(keys.available()) << "the display has no XTest extension";
    const auto home = useTemporaryHome("app_keys");
    const auto photo = home.getChildFile("photo.jpg");
    ASSERT_TRUE(photo.replaceWithText("not a picture"));
    JUCEKestrifier app;
    app.initialise({});
    auto* window = app.getMainWindow();
    auto* content = window->getMainComponent();
    content->setUseNativeFileChooser(false);
    auto* peer = window->getPeer();
    ASSERT_NE(peer, nullptr);
    // The keyboard is the window's: the window manager gave it the focus and
    // no dialog is open.
    const auto windowHasTheKeyboard = [&] {
        return apptest::pumpUntil([&] { return nothingModal() && keys.focusIsIn(*peer); });
    };
    ASSERT_TRUE(windowHasTheKeyboard()) << "the window never had the focus";

    const auto chooser = [] { return apptest::topModal<juce::FileChooserDialogBox>(); };
    // The chooser is on the screen and the window manager gave it the keyboard.
    const auto chooserShows = [&] {
        return chooser() != nullptr && chooser()->isShowing() && chooser()->getPeer() != nullptr &&
               keys.focusIsIn(*chooser()->getPeer());
    };
    // The dialog is on top, on the screen, and has the keyboard.
    const auto dialogNamed = [&](const juce::String& name) {
        return [&keys, name] {
            auto* top = juce::ModalComponentManager::getInstance()->getModalComponent(0);
            return top != nullptr && top->getName() == name && top->isShowing() && top->getPeer() != nullptr &&
                   keys.focusIsIn(*top->getPeer());
        };
    };
    // Opens a menu with the key, then chooses its item `index` (0 first)
    // with the arrow keys and Return.
    const auto choose = [&](unsigned long key, std::initializer_list<unsigned long> modifiers, int index) {
        keys.type(key, modifiers);
        if (!apptest::pumpUntil([] { return openMenu() != nullptr; }, 20000)) return false;
        for (int i = 0; i <= index; ++i) keys.type(XK_Down);
        keys.type(XK_Return);
        return apptest::pumpUntil([] { return openMenu() == nullptr; }, 20000);
    };
    // The window sits idle, as when a user looks before typing.
    const auto idle = [] { apptest::pumpMessages(4000); };

    // F10 after a while: File, Open. The chooser's file name box takes the
    // name typed at once, and Return opens it.
    idle();
    ASSERT_TRUE(choose(XK_F10, {}, 0)) << "F10 opened no menu";
    ASSERT_TRUE(apptest::pumpUntil(chooserShows));
    auto* nameBox = apptest::fileNameBox(*chooser());
    ASSERT_NE(nameBox, nullptr);
    EXPECT_TRUE(apptest::pumpUntil([&] { return nameBox->hasKeyboardFocus(false); }, 20000))
        << "the file name box does not have the keys";
    keys.typeText("photo.jpg");
    EXPECT_TRUE(apptest::pumpUntil([&] { return nameBox->getText() == "photo.jpg"; }, 20000))
        << "the file name box holds \"" << nameBox->getText() << "\"";
    const int id = jobIdCounter;
    keys.type(XK_Return);
    if (!apptest::pumpUntil([&] { return content->getJobTable()->findRow(id) != nullptr; }, 20000)) {
        ADD_FAILURE() << "Return in the chooser queued nothing";
        // The rest of the keys are tried all the same, with the job queued
        // as a drop queues it.
        keys.type(XK_Escape);
        ASSERT_TRUE(apptest::pumpUntil(nothingModal, 20000));
        window->filesDropped(juce::StringArray(photo.getFullPathName()), 0, 0);
    }
    ASSERT_NE(content->getJobTable()->findRow(id), nullptr);
    EXPECT_EQ(content->getJobTable()->findRow(id)->sourcePath, photo.getFullPathName());

    // Alt+O right after the chooser: Options, Jpeg/Jpeg 2000; Escape closes it.
    ASSERT_TRUE(windowHasTheKeyboard());
    ASSERT_TRUE(choose(XK_o, {XK_Alt_L}, 0)) << "Alt+O after the chooser opened no menu";
    ASSERT_TRUE(apptest::pumpUntil(dialogNamed("Set JPEG/JPEG 2000 Options")));
    keys.type(XK_Escape);

    // Alt+A right after a dialog: About, About Kestrix.
    ASSERT_TRUE(windowHasTheKeyboard()) << "Escape did not close the options";
    ASSERT_TRUE(choose(XK_a, {XK_Alt_L}, 0)) << "Alt+A after a dialog opened no menu";
    ASSERT_TRUE(apptest::pumpUntil(dialogNamed("About Kestrix")));
    // Escape closes it from its text box too, which a click gives the keys.
    auto* aboutText = apptest::findDescendant<juce::TextEditor>(
        *juce::ModalComponentManager::getInstance()->getModalComponent(0));
    ASSERT_NE(aboutText, nullptr);
    keys.click(aboutText->localPointToGlobal(aboutText->getLocalBounds().getCentre()));
    ASSERT_TRUE(apptest::pumpUntil([&] { return aboutText->hasKeyboardFocus(false); }))
        << "a click gave the about box's text no keys";
    keys.type(XK_Escape);

    // Ctrl+O right after a dialog: the chooser, where Tab moves on from the
    // file name box and the focus stays where Tab put it, also once the
    // toolkit's delayed focus callbacks have run.
    ASSERT_TRUE(windowHasTheKeyboard()) << "Escape did not close the about box";
    keys.type(XK_o, {XK_Control_L});
    ASSERT_TRUE(apptest::pumpUntil(chooserShows, 20000)) << "Ctrl+O after a dialog opened no chooser";
    nameBox = apptest::fileNameBox(*chooser());
    ASSERT_NE(nameBox, nullptr);
    EXPECT_TRUE(apptest::pumpUntil([&] { return nameBox->hasKeyboardFocus(false); }, 20000))
        << "the file name box does not have the keys";
    const auto focused = [] { return juce::Component::getCurrentlyFocusedComponent(); };
    // The focus is on a control of the chooser other than the name box, and
    // stays there.
    const auto focusStaysOn = [&](juce::Component* control) {
        return apptest::runPendingMessages() && focused() == control;
    };
    keys.type(XK_Tab);
    juce::Component* tabbedTo = nullptr;
    EXPECT_TRUE(apptest::pumpUntil(
        [&] {
            tabbedTo = focused();
            return tabbedTo != nullptr && tabbedTo != nameBox && chooser()->isParentOf(tabbedTo);
        },
        20000))
        << "Tab did not move on from the file name box";
    EXPECT_TRUE(focusStaysOn(tabbedTo)) << "the focus went from where Tab put it to "
                                        << (focused() == nameBox ? "the file name box" : "another control");
    // The user switches to another program and comes back when it closes:
    // the window manager gives the keyboard back to the chooser, from
    // outside, and the file name box has it.
    {
        const auto chooserArea = chooser()->getScreenBounds();
        // Beside the chooser, where the screen (1600 wide) has room.
        apptest::OtherProgramWindow other({chooserArea.getCentreX() > 800 ? 20 : 1380, 700, 200, 150});
        ASSERT_TRUE(apptest::pumpUntil([&] { return other.shows(); }, 20000))
            << "the other program's window never showed";
        keys.click(other.screenBounds().getCentre());
        // Away until the chooser has lost the keyboard and heard of it.
        ASSERT_TRUE(apptest::pumpUntil([&] { return other.hasTheKeyboard() && focused() == nullptr; }, 20000))
            << "a click on the other program's window did not give it the keyboard";
        ASSERT_TRUE(apptest::runPendingMessages());
    }
    EXPECT_TRUE(apptest::pumpUntil([&] { return keys.focusIsIn(*chooser()->getPeer()); }, 20000))
        << "the chooser did not get the keyboard back when the other program closed";
    EXPECT_TRUE(apptest::pumpUntil([&] { return nameBox->hasKeyboardFocus(false); }, 20000))
        << "back from another program, the file name box does not have the keys";
    // A click on the file list gives it the keys, and they stay there.
    auto* list = apptest::findDescendant<juce::FileListComponent>(*chooser());
    ASSERT_NE(list, nullptr);
    keys.click(list->localPointToGlobal(list->getLocalBounds().getCentre()));
    EXPECT_TRUE(apptest::pumpUntil([&] { return list->hasKeyboardFocus(true); }, 20000))
        << "a click on the file list gave it no keys";
    juce::Component* clicked = focused();
    EXPECT_TRUE(focusStaysOn(clicked)) << "the focus went from the file list to "
                                       << (focused() == nameBox ? "the file name box" : "another control");
    keys.type(XK_Escape);

    // The job's log box, opened with a double-click on its row and closed
    // with Escape; then Alt+F: File, Show Failed Files, which lists the job.
    ASSERT_TRUE(windowHasTheKeyboard()) << "Escape did not close the chooser";
    ASSERT_TRUE(apptest::pumpUntil([&] {
        const int status = content->getJobTable()->findRow(id)->getStatus();
        return status != kStatusPending && status != kStatusProcessing;
    }));
    auto& table = content->getJobTable()->getTable();
    keys.click(table.localPointToGlobal(table.getRowPosition(0, true).getCentre()), 2);
    ASSERT_TRUE(apptest::pumpUntil(dialogNamed("Processing Result"), 20000)) << "no log box";
    keys.type(XK_Escape);
    ASSERT_TRUE(windowHasTheKeyboard()) << "Escape did not close the log box";
    ASSERT_TRUE(choose(XK_f, {XK_Alt_L}, 2)) << "Alt+F after the log box opened no menu";
    ASSERT_TRUE(apptest::pumpUntil(dialogNamed("Failed files list")));
    auto* failed = apptest::topModal<BadFilesDialog>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->getContent().getTextBox().getText().contains(photo.getFullPathName() + " failed to process"))
        << failed->getContent().getTextBox().getText();
    keys.type(XK_Escape);

    // F10 after a dialog and a while: File, Open; Escape from the file name
    // box cancels.
    ASSERT_TRUE(windowHasTheKeyboard()) << "Escape did not close the failed files list";
    idle();
    ASSERT_TRUE(choose(XK_F10, {}, 0)) << "F10 after a dialog opened no menu";
    ASSERT_TRUE(apptest::pumpUntil(chooserShows, 20000));
    nameBox = apptest::fileNameBox(*chooser());
    ASSERT_NE(nameBox, nullptr);
    EXPECT_TRUE(apptest::pumpUntil([&] { return nameBox->hasKeyboardFocus(false); }, 20000));
    // A letter typed lands in the box, which keeps the keys from then on.
    keys.typeText("x");
    EXPECT_TRUE(apptest::pumpUntil([&] { return nameBox->getText() == "x"; }, 20000))
        << "the file name box holds \"" << nameBox->getText() << "\"";
    EXPECT_TRUE(focusStaysOn(nameBox)) << "the focus left the file name box";
    keys.type(XK_Escape);
    ASSERT_TRUE(windowHasTheKeyboard()) << "Escape in the file name box did not cancel the chooser";
    EXPECT_EQ(content->getJobTable()->getNumRows(), 1);
    app.shutdown();
}

// The application's window, on the screen with the keyboard, for tests that
// type into it.
class MainWindowTyping : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keys_.available()) << "the display has no XTest extension";
        app_.initialise({});
        peer_ = app_.getMainWindow()->getPeer();
        ASSERT_NE(peer_, nullptr);
        ASSERT_TRUE(apptest::pumpUntil([&] { return nothingModal() && keys_.focusIsIn(*peer_); }))
            << "the window never had the focus";
    }
    void TearDown() override { app_.shutdown(); }

    apptest::XTestInput keys_;
    const juce::File home_ = useTemporaryHome("app_typing");
    JUCEKestrifier app_;
    juce::ComponentPeer* peer_ = nullptr;
};

// The toolkit reads X events when its connection has something to read. An
// answer it waits for carries the events that came before it into the
// connection's queue, where they wait for the next thing the server sends; a
// key typed just then reaches the window all the same, without another event
// to follow it.
TEST_F(MainWindowTyping, AKeyReadAlongWithAnAnswerFromTheServerStillArrives) {
    ASSERT_TRUE(apptest::runPendingMessages());
    // The window sits idle, as when a user looks before typing: the server
    // has long sent what it had to say of the window's opening.
    apptest::pumpMessages(4000);
    // The server has the key once `type` returns; the answer on the
    // toolkit's connection comes after it.
    keys_.type(XK_F10);
    apptest::roundTripOnTheToolkitsConnection();
    EXPECT_TRUE(apptest::pumpUntil([] { return openMenu() != nullptr; }, 20000))
        << "F10 read along with an answer opened no menu";
    keys_.type(XK_Escape);
    EXPECT_TRUE(apptest::pumpUntil(nothingModal, 20000));
}

// A menu opened by a key stays open until the user closes it, also when the
// window has sat idle before (the toolkit then redraws it from a new buffer,
// and the window manager reports its geometry again) and after other menus
// have come and gone. Each menu is watched for two seconds; menus that
// closed by themselves did so well within half a second.
TEST_F(MainWindowTyping, AMenuOpenedByAKeyStaysOpenUntilClosed) {
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("menu " + std::to_string(round));
        // The window sits idle, as when a user looks before typing.
        apptest::pumpMessages(4000);
        keys_.type(XK_F10);
        ASSERT_TRUE(apptest::pumpUntil([] { return openMenu() != nullptr; }, 20000)) << "F10 opened no menu";
        const auto opened = juce::Time::getMillisecondCounter();
        while (openMenu() != nullptr && juce::Time::getMillisecondCounter() - opened < 2000) apptest::pumpMessages(20);
        EXPECT_NE(openMenu(), nullptr) << "the menu closed by itself after "
                                       << juce::Time::getMillisecondCounter() - opened << " ms";
        keys_.type(XK_Escape);
        ASSERT_TRUE(apptest::pumpUntil(nothingModal, 20000)) << "Escape did not close the menu";
        ASSERT_TRUE(apptest::pumpUntil([&] { return keys_.focusIsIn(*peer_); }));
    }
}
