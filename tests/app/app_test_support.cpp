/*
 * Lets tests drive a JUCE program from outside its own code: it runs the message loop in short
 * slices and sends real key and mouse events through the X server. The X helpers open connections
 * of their own, so what they send reaches the toolkit as a user's input would, and is handled only
 * once the test runs the message loop again. A test therefore sends input, then pumps until the
 * effect shows. When a display cannot be opened, the X helpers hold a null display and their calls
 * do nothing or answer false or empty. The rest finds components, draws them to images and builds
 * scratch files.
 */
#include "tests/app/app_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>

#include "tests/support/test_env.h"

// After the toolkit: the X headers' macros would clash with its names.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace apptest {

void pumpMessages(int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds); }

// The condition is tested before any message runs, so one that already holds returns at once with
// the queue untouched. The time is looked at only between slices of about 10 ms, so a slow
// callback can carry the wait past its bound.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() > end) return false;
        pumpMessages(10);
    }
    return true;
}

bool runPendingMessages(int timeoutMs) {
    // Messages run in the order they were posted: once this one has run, so
    // has every one posted before it. Shared, as it may outlive a wait that
    // gave up.
    auto ran = std::make_shared<bool>(false);
    // Messages that the pending ones post in their turn queue up behind this marker, and the wait
    // does not cover them.
    juce::MessageManager::callAsync([ran] { *ran = true; });
    return pumpUntil([&] { return *ran; }, timeoutMs);
}

juce::TextEditor* fileNameBox(juce::FileChooserDialogBox& chooser) {
    auto* browser = findDescendant<juce::FileBrowserComponent>(chooser);
    if (browser == nullptr) return nullptr;
    // Only a direct child of the browser counts; a text editor nested deeper, such as one opened
    // inside a combo box's label, is passed over.
    return findDescendant<juce::TextEditor>(
        *browser, [browser](juce::TextEditor& box) { return box.getParentComponent() == browser; });
}

vq_ptr<vq_zoom_layer> previewLevel(int32_t tile, int32_t width, int32_t height) {
    vq_ptr<vq_zoom_layer> base;
    createZoomLayer(&base);
    base->setMinTileSize(IntPair(64, 64));
    base->setMaxTileSize(IntPair(2048, 2048));
    base->setTileSize(IntPair(tile, tile));
    base->setImageSize(IntPair(width, height));
    return base->createPyramid(true) ? base : nullptr;
}

// The image has no alpha channel, so the white goes in first: whatever the component leaves
// unpainted or half transparent shows white. The true passed to paintEntireComponent ignores the
// component's own alpha level.
juce::Image snapshotOnWhite(juce::Component& component) {
    juce::Image image(juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g(image);
    g.fillAll(juce::Colours::white);
    component.paintEntireComponent(g, true);
    return image;
}

namespace {

Display* asDisplay(void* display) { return static_cast<Display*>(display); }

// Latin-1 characters have keysyms equal to their codes. The default case goes through unsigned
// char so that a negative char is not sign-extended into a huge keysym.
unsigned long keysymOf(char c) {
    switch (c) {
        case '.': return XK_period;
        case '/': return XK_slash;
        case '_': return XK_underscore;
        case '-': return XK_minus;
        case ' ': return XK_space;
        default: return static_cast<unsigned char>(c);  // letters and digits are their own keysyms
    }
}

} // namespace

// A missing XTest extension ends like a display that will not open, with display_ null, so that
// one test covers both.
XTestInput::XTestInput() {
    Display* display = XOpenDisplay(nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    if (display != nullptr && !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        display = nullptr;
    }
    display_ = display;
}

XTestInput::~XTestInput() {
    if (display_ != nullptr) XCloseDisplay(asDisplay(display_));
}

void XTestInput::type(unsigned long keysym, std::initializer_list<unsigned long> modifiers) {
    if (display_ == nullptr) return;
    Display* display = asDisplay(display_);
    // XTest events carry key codes, not keysyms, so each keysym is looked up in the current
    // keyboard map. One without a key fails the test but does not stop the sequence.
    const auto press = [&](unsigned long sym, bool down) {
        const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(sym));
        EXPECT_NE(code, 0) << "no key for keysym " << sym;
        XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    };
    // A character on a key's second level (a capital letter, '_') is typed
    // with Shift, as on a keyboard.
    const KeyCode code = XKeysymToKeycode(display, static_cast<KeySym>(keysym));
    // On a US layout '_' shares a key with '-': level 0 gives the minus, level 1 the underscore,
    // so Shift is held. A '7' is found on level 0 and needs none.
    const bool shifted = (keysym >= 'A' && keysym <= 'Z') ||
                         (code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) != static_cast<KeySym>(keysym) &&
                          XkbKeycodeToKeysym(display, code, 0, 1) == static_cast<KeySym>(keysym));
    if (shifted) press(XK_Shift_L, true);
    for (auto modifier : modifiers) press(modifier, true);
    // A capital is sent as its lower-case keysym, 'Q' (81) as 81 - 65 + 97 = 113, 'q'; the Shift
    // held around it makes the capital.
    press(keysym >= 'A' && keysym <= 'Z' ? keysym - 'A' + 'a' : keysym, true);
    press(keysym >= 'A' && keysym <= 'Z' ? keysym - 'A' + 'a' : keysym, false);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) press(*it, false);
    if (shifted) press(XK_Shift_L, false);
    XSync(display, False);
}

void XTestInput::typeText(const std::string& text) {
    for (char c : text) type(keysymOf(c));
}

void XTestInput::click(juce::Point<int> screen, int clicks) {
    if (display_ == nullptr) return;
    Display* display = asDisplay(display_);
    // Screen -1 stands for the screen the pointer is on now.
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
    XSync(display, False);
    for (int i = 0; i < clicks; ++i) {
        // Presses and releases some milliseconds apart, as the server stamps
        // them with its own time and the toolkit counts clicks by it.
        juce::Thread::sleep(30);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        juce::Thread::sleep(30);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
}

bool XTestInput::focusIsIn(juce::ComponentPeer& peer) const {
    if (display_ == nullptr) return false;
    Display* display = asDisplay(display_);
    // A window that goes while it is looked at is no error here (the error
    // handler is the process's, the toolkit's own, which reports it).
    XSync(display, False);
    // The handler is shared by the whole process, so it is swapped only after the XSync above has
    // delivered errors of earlier requests to the old one.
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(peer.getNativeHandle()));
    // Up from the focus window to the root: the peer's window or a child of it.
    bool inside = false;
    while (focus != 0 && focus != PointerRoot && focus != None && !inside) {
        inside = focus == window;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // XQueryTree returns 0 when the window has gone meanwhile; the walk then ends with the
        // answer false.
        if (inside || XQueryTree(display, focus, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        // A parent equal to the root means a top-level window was reached without meeting the
        // peer's, so the walk stops.
        focus = parent == root ? None : parent;
    }
    // Errors arrive asynchronously: this round trip brings in those of the requests above while
    // the silent handler is still set.
    XSync(display, False);
    XSetErrorHandler(previous);
    return inside;
}

bool XTestInput::showsPeerAt(juce::ComponentPeer& peer, juce::Point<int> screen) const {
    if (display_ == nullptr) return false;
    Display* display = asDisplay(display_);
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto window = static_cast<Window>(reinterpret_cast<uintptr_t>(peer.getNativeHandle()));
    const Window root = DefaultRootWindow(display);
    // Down from the root through the topmost mapped window holding the point
    // at each step (the window manager's frame, then what it frames, ...).
    bool shown = false;
    // With a framed peer the walk goes root, frame, peer window, and ends there as shown. A window
    // covering the point leads it down another branch, until no child holds the point and the
    // answer is false.
    for (Window at = root; at != None && !shown;) {
        Window child = None;
        int x = 0, y = 0;
        if (XTranslateCoordinates(display, root, at, screen.x, screen.y, &x, &y, &child) == 0) break;
        shown = at == window;
        at = child;
    }
    XSync(display, False);
    XSetErrorHandler(previous);
    return shown;
}

OtherProgramWindow::OtherProgramWindow(juce::Rectangle<int> screen) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    display_ = display;
    const int screenNumber = DefaultScreen(display);
    window_ = XCreateSimpleWindow(display, RootWindow(display, screenNumber), screen.getX(), screen.getY(),
                                  static_cast<unsigned>(screen.getWidth()), static_cast<unsigned>(screen.getHeight()),
                                  0, BlackPixel(display, screenNumber), WhitePixel(display, screenNumber));
    // Where it was asked to be: the window manager places it there.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = screen.getX();
    hints.y = screen.getY();
    hints.width = screen.getWidth();
    hints.height = screen.getHeight();
    // The hints go in before the window is mapped, as a window manager reads them when it places
    // the window.
    XSetWMNormalHints(display, window_, &hints);
    XStoreName(display, window_, "Another program");
    XMapRaised(display, window_);
    // This waits for the server, not for the window manager, which may map the window later; poll
    // shows() before relying on it.
    XSync(display, False);
}

OtherProgramWindow::~OtherProgramWindow() {
    if (display_ == nullptr) return;
    XDestroyWindow(asDisplay(display_), window_);
    XCloseDisplay(asDisplay(display_));
}

// IsViewable needs the window and its ancestors mapped, so a frame not yet mapped gives false. A
// window merely covered by others still counts.
bool OtherProgramWindow::shows() const {
    if (display_ == nullptr) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(asDisplay(display_), window_, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

juce::Rectangle<int> OtherProgramWindow::screenBounds() const {
    if (display_ == nullptr) return {};
    Display* display = asDisplay(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window_, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be the window manager's
    // frame, so the window's own origin is translated to the root instead.
    XTranslateCoordinates(display, window_, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

bool OtherProgramWindow::hasTheKeyboard() const {
    if (display_ == nullptr) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(asDisplay(display_), &focus, &revert);
    return focus == window_;
}

ScratchTree::ScratchTree(const std::string& name) : root_(vqtest::scratchDir(name)) {}

// Creates nothing. An absolute argument replaces the root rather than being joined to it, as
// std::filesystem::path does.
juce::String ScratchTree::path(const std::string& relative) const {
    return juce::String((std::filesystem::path(root_) / relative).string());
}

// A folder that already exists is left as it is, so repeated calls are fine; a failure to create
// one throws.
juce::String ScratchTree::folder(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(root_) / relative);
    return path(relative);
}

juce::String ScratchTree::file(const std::string& relative) {
    vqtest::writeFile(path(relative).toStdString(), "x");
    return path(relative);
}

} // namespace apptest
