// Helpers of the shell's tests: the message loop and window lookups.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "engine/pyramid/zoom_layer.h"

namespace apptest {

// Runs the message loop for the given time.
void pumpMessages(int milliseconds);
// Runs the message loop until the condition holds or the time is up. The
// default bound is generous: a loaded machine may take many seconds for what
// usually takes milliseconds, and a condition that holds ends the wait at once.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs = 60000);
// Runs the message loop until every message posted so far has run (the
// toolkit's delayed callbacks, such as its focus change callback, among
// them); false if that takes longer than the bound.
bool runPendingMessages(int timeoutMs = 60000);

// Asks the X server a question on the toolkit's own connection and waits for
// the answer, as the toolkit itself does now and then: the events that
// reached the connection before the answer are read along with it, and wait
// in the connection's queue rather than on the line.
void roundTripOnTheToolkitsConnection();

// The component as drawn over a white background (the window's colour).
juce::Image snapshotOnWhite(juce::Component& component);

// The topmost modal component of the given type, or null.
template <class T>
T* topModal() {
    auto* manager = juce::ModalComponentManager::getInstance();
    for (int i = 0; i < manager->getNumModalComponents(); ++i)
        if (auto* c = dynamic_cast<T*>(manager->getModalComponent(i))) return c;
    return nullptr;
}

// The first component of type T below the parent, depth first, or null.
template <class T>
T* findDescendant(juce::Component& parent, const std::function<bool(T&)>& test = nullptr) {
    for (auto* child : parent.getChildren()) {
        if (auto* match = dynamic_cast<T*>(child))
            if (test == nullptr || test(*match)) return match;
        if (auto* found = findDescendant<T>(*child, test)) return found;
    }
    return nullptr;
}

// The file chooser's file name box: the text box of the file browser itself.
juce::TextEditor* fileNameBox(juce::FileChooserDialogBox& chooser);

// A level of square tiles with the levels below it, for the preview tests;
// null when the pyramid cannot be made.
vq_ptr<vq_zoom_layer> previewLevel(int32_t tile, int32_t width, int32_t height);

// Keys and clicks sent through the X server with the XTest extension, as a
// user types and clicks: a key goes to the window that holds the X input
// focus, a click to the window under the pointer, and from there through the
// toolkit's own handling. Needs the display the toolkit uses (DISPLAY) and a
// window manager.
class XTestInput {
public:
    XTestInput();
    ~XTestInput();
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;

    // False when the display cannot be opened or has no XTest extension.
    bool available() const { return display_ != nullptr; }
    // Presses the modifiers in order (keysyms such as XK_Control_L or
    // XK_Alt_L), presses and releases the key, releases the modifiers in
    // reverse order, and waits until the server has taken the events.
    void type(unsigned long keysym, std::initializer_list<unsigned long> modifiers = {});
    // Types each character (letters, digits, '.', '/', '_', '-' and space).
    void typeText(const std::string& text);
    // Moves the pointer to the screen point and clicks the left button that
    // many times, at a pace a hand clicks (a double click with 2).
    void click(juce::Point<int> screen, int clicks = 1);
    // Whether the X input focus is in the window of the peer or in one of its
    // child windows.
    bool focusIsIn(juce::ComponentPeer& peer) const;
    // Whether the window the server shows at the screen point, on top of the
    // others there, is the peer's window or one of its child windows: a click
    // there reaches the peer, not a window that covers it (a dialog being
    // closed, say).
    bool showsPeerAt(juce::ComponentPeer& peer, juce::Point<int> screen) const;

private:
    void* display_ = nullptr;  // the X display, kept out of this header
};

// A plain window of another program on the same display, as a user switches
// to: a click on it gives it the keyboard, away from the toolkit's windows.
class OtherProgramWindow {
public:
    // Opens at the screen rectangle (the window manager may frame it).
    explicit OtherProgramWindow(juce::Rectangle<int> screen);
    ~OtherProgramWindow();
    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

    // Whether the window is mapped on the screen.
    bool shows() const;
    // The window's client area on the screen.
    juce::Rectangle<int> screenBounds() const;
    // Whether the window holds the X input focus.
    bool hasTheKeyboard() const;

private:
    void* display_ = nullptr;  // a connection of its own, as another program has
    unsigned long window_ = 0;
};

// A scratch folder in which a test builds a small tree of folders and files.
class ScratchTree {
public:
    explicit ScratchTree(const std::string& name);
    juce::String path(const std::string& relative) const;
    // Creates the folder (with its parents) and returns its path.
    juce::String folder(const std::string& relative);
    // Writes a one-byte file and returns its path.
    juce::String file(const std::string& relative);

private:
    std::string root_;
};

} // namespace apptest
