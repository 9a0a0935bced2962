// What the shell's objects answer through the toolkit's and the engine's
// interfaces: the application object's name, version and instance rules,
// the proxy output's settings, the content's command routing and quality;
// and the program itself, two instances side by side, each closed through
// its window.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/ImagePreview.h"
#include "app/JPEGCustomisationDialog.h"
#include "app/JUCEKestrifier.h"
#include "app/MainAppWindow.h"
#include "app/MainComponent.h"
#include "engine/base/vq_global.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_env.h"

// After the toolkit: its macros would clash with the toolkit's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

// A private home folder, so that the settings file of the test is its own.
std::string useTemporaryHome(const std::string& name) {
    const auto home = vqtest::scratchDir(name);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return home;
}

} // namespace

// The application object's fixed answers, and the toolkit's notices that it
// ignores: another instance starting, an exception the toolkit caught.
TEST(ApplicationAnswers, NameVersionInstancesAndIgnoredNotices) {
    useTemporaryHome("app_answers");
    JUCEKestrifier app;
    EXPECT_EQ(app.getApplicationName(), "Kestrix Converter");
    EXPECT_EQ(app.getApplicationVersion(), "2.1.7");
    EXPECT_TRUE(app.moreThanOneInstanceAllowed());
    app.initialise({});
    auto* window = app.getMainWindow();
    ASSERT_NE(window, nullptr);
    const auto jobs = window->getJobQueue().size();

    juce::JUCEApplicationBase& base = app;
    base.anotherInstanceStarted("/data/slide.svs");
    const std::runtime_error thrown("thrown in a callback");
    base.unhandledException(&thrown, "MainAppWindow.cpp", 42);
    base.unhandledException(nullptr, {}, 0);
    apptest::pumpMessages(200);
    EXPECT_EQ(app.getMainWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getJobQueue().size(), jobs) << "another instance's command line queues nothing";
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    app.shutdown();
}

// The proxy output keeps the colour space it is given and the option of its
// output type; the compression stays with it, the aux value goes to the
// real output and the description is ignored, none of them recording an
// error, for every kind of real output.
TEST(ProxyOutputAnswers, SettingsItKeepsPassesOnOrIgnores) {
    ImagePreview preview;
    vq_zoomoutput_base& out = preview;
    for (int type : {0, 1, 2, 5, 6, 7}) {
        SCOPED_TRACE(type);
        preview.setOutputType(type);
        ASSERT_TRUE(preview.hasRealOutput());
        for (int colourSpace : {4, 3}) {
            out.setColourSpace(colourSpace);
            EXPECT_EQ(out.getColourSpace(), colourSpace);
        }
        out.setAuxValue(-5);
        out.setCompression(type == 2 ? 7 : 33003);
        out.setImageDescription("Aperio Image Library |AppMag = 40");
        EXPECT_EQ(out.getOutputOption(), type);
        EXPECT_EQ(out.getColourSpace(), 3);
        EXPECT_FALSE(out.hasFailed());
        EXPECT_EQ(out.getErrors(), "");
    }
}

// The content hands the commands it does not know to the first command
// target among its parents: none in the main window, which is none, the
// component holding it where that is one. It tells the quality of the engine
// settings.
TEST(ContentAnswers, NextCommandTargetAndQuality) {
    MainAppWindow window;
    MainComponent* content = window.getMainComponent();
    ASSERT_NE(content, nullptr);
    juce::ApplicationCommandTarget& target = *content;
    EXPECT_EQ(target.getNextCommandTarget(), nullptr);

    struct Holder : juce::Component, juce::ApplicationCommandTarget {
        juce::ApplicationCommandTarget* getNextCommandTarget() override { return nullptr; }
        void getAllCommands(juce::Array<juce::CommandID>&) override {}
        void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
        bool perform(const InvocationInfo&) override { return false; }
    } holder;
    juce::Component between;
    MainComponent held(&window);
    holder.addAndMakeVisible(between);
    between.addAndMakeVisible(held);
    juce::ApplicationCommandTarget& heldTarget = held;
    EXPECT_EQ(heldTarget.getNextCommandTarget(), &holder);
    between.removeChildComponent(&held);

    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    const int before = settings->getQuality();
    for (int quality : {35, 95}) {
        settings->setQuality(quality);
        EXPECT_EQ(content->getQuality(), quality);
    }
    settings->setQuality(before);
}

// The quality slider's lower thumb dragged with the mouse through the
// display: the labels follow the value the pointer leaves it at, the upper
// value stays, and the start and end of the drag change nothing; the engine
// settings are untouched until OK.
TEST(JpegOptionsAnswers, DraggingTheQualityThumbMovesOnlyItsValue) {
    vq_ptr<vq_global_base> settings;
    getGlobal(settings.put());
    const int quality = settings->getQuality(), maxQuality = settings->getMaxQuality();
    settings->setQuality(60);
    settings->setMaxQuality(90);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test needs the display the tests run on";
    {
        JPEGCustomisationDialog dialog;
        // Above the windows of the other tests that share the display.
        dialog.setAlwaysOnTop(true);
        dialog.setVisible(true);
        dialog.toFront(true);
        JpegOptionsDlg& dlg = dialog.getContent();
        juce::Slider& slider = dlg.getQualitySlider();
        ASSERT_TRUE(apptest::pumpUntil([&] { return slider.isShowing() && dlg.getLowerValueLabel().getText() == "60"; }));
        // Where the thumbs of 60 and 30 stand on the screen.
        const auto at = [&](double value) {
            const auto onScreen = slider.localPointToGlobal(
                juce::Point<float>(slider.getPositionOfValue(value), float(slider.getHeight()) / 2.0f));
            const float scale = float(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->scale);
            return juce::Point<int>(juce::roundToInt(onScreen.x * scale), juce::roundToInt(onScreen.y * scale));
        };
        const auto from = at(60), to = at(30);
        XTestFakeMotionEvent(display, -1, from.x, from.y, CurrentTime);
        XFlush(display);
        apptest::pumpMessages(100);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        apptest::pumpMessages(100);
        for (int step = 1; step <= 10; ++step) {
            XTestFakeMotionEvent(display, -1, from.x + (to.x - from.x) * step / 10, from.y, CurrentTime);
            XFlush(display);
            apptest::pumpMessages(30);
        }
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        EXPECT_TRUE(apptest::pumpUntil([&] { return std::abs(slider.getMinValue() - 30.0) <= 1.0; }))
            << slider.getMinValue();
        apptest::pumpMessages(200);
        EXPECT_LE(std::abs(slider.getMinValue() - 30.0), 1.0) << "the value stays where the drag ended";
        EXPECT_EQ(slider.getMaxValue(), 90.0);
        EXPECT_TRUE(apptest::pumpUntil([&] {
            return dlg.getLowerValueLabel().getText() == juce::String(juce::roundToInt(slider.getMinValue()));
        })) << dlg.getLowerValueLabel().getText();
        EXPECT_EQ(dlg.getUpperValueLabel().getText(), "90");
        EXPECT_EQ(settings->getQuality(), 60) << "nothing is written before OK";
        EXPECT_EQ(settings->getMaxQuality(), 90);
    }
    XCloseDisplay(display);
    settings->setQuality(quality);
    settings->setMaxQuality(maxQuality);
}

namespace {

// Client windows of the display titled as the converter's main window, with
// the process id each one names.
std::vector<std::pair<::Window, pid_t>> converterWindows(Display* display) {
    std::vector<std::pair<::Window, pid_t>> found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    std::function<void(::Window)> walk = [&](::Window w) {
        XTextProperty title{};
        if (XGetWMName(display, w, &title) && title.value != nullptr) {
            const std::string name(reinterpret_cast<const char*>(title.value), title.nitems);
            if (name == "Kestrix Converter - Version 2.1.7") {
                Atom type = None;
                int format = 0;
                unsigned long items = 0, after = 0;
                unsigned char* value = nullptr;
                pid_t pid = 0;
                if (XGetWindowProperty(display, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                       &value) == Success &&
                    value != nullptr) {
                    if (items == 1) pid = pid_t(*reinterpret_cast<unsigned long*>(value));
                    XFree(value);
                }
                found.emplace_back(w, pid);
            }
            XFree(title.value);
        }
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, w, &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) walk(children[i]);
            if (children != nullptr) XFree(children);
        }
    };
    // Windows may go while the tree is walked; their errors are expected.
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    walk(DefaultRootWindow(display));
    XSync(display, False);
    XSetErrorHandler(previous);
    return found;
}

pid_t startConverter(const std::string& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char program[] = VQ_CONVERTER;
    char* argv[] = {program, nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, program, nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// Waits (bounded) until the process has ended; its exit status, or -1.
int waitForExit(pid_t pid, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// What the window manager sends when the user clicks a window's close box.
void closeAsTheWindowManagerDoes(Display* display, ::Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
}

} // namespace

// Two instances of the program started one after the other both run, each
// with its own window; each ends when its own window is closed, the other
// running on, and writes its settings at its end.
TEST(Program, TwoInstancesRunSideBySideAndEachEndsWithItsWindow) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the test needs the display the tests run on";
    const std::string home = vqtest::scratchDir("two_instances");
    // The shown window of the process (the toolkit may replace a window
    // while it starts); 0 when it has none.
    const auto shownWindowOf = [&](pid_t pid) -> ::Window {
        for (const auto& [w, owner] : converterWindows(display)) {
            XWindowAttributes attributes{};
            if (owner == pid && XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable)
                return w;
        }
        return 0;
    };
    // Closes the process's window as the user does, again should the window
    // have been replaced meanwhile, until the process ends; its exit status.
    const auto closeWindowOf = [&](pid_t pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < end) {
            if (const ::Window w = shownWindowOf(pid)) closeAsTheWindowManagerDoes(display, w);
            const int status = waitForExit(pid, std::chrono::seconds(10));
            if (status != -1 || kill(pid, 0) != 0) return status;
        }
        return -1;
    };
    const pid_t first = startConverter(home);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(apptest::pumpUntil([&] { return shownWindowOf(first) != 0; })) << "the first instance shows its window";
    const pid_t second = startConverter(home);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(apptest::pumpUntil([&] { return shownWindowOf(second) != 0; })) << "the second runs beside the first";
    EXPECT_NE(shownWindowOf(first), 0u);

    EXPECT_EQ(closeWindowOf(first), 0);
    EXPECT_EQ(kill(second, 0), 0) << "the second instance runs on";
    EXPECT_NE(shownWindowOf(second), 0u);
    EXPECT_EQ(closeWindowOf(second), 0);
    XCloseDisplay(display);
    for (pid_t pid : {first, second})
        if (kill(pid, 0) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    EXPECT_TRUE(juce::File(home + "/.config/Settings/VQ_Kestrixer.xml").existsAsFile());
}
