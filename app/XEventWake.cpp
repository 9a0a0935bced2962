// The toolkit's X display and its entry points into the X library, which it
// loads at run time, are declared only with its X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/XEventWake.h"

namespace {

constexpr int kCheckIntervalMs = 20;

::Display* toolkitDisplay() {
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

} // namespace

StrandedXEventWake::StrandedXEventWake() {
    auto* display = toolkitDisplay();
    if (display == nullptr) return;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSetWindowAttributes attributes{};
    window_ = x->xCreateWindow(display, x->xDefaultRootWindow(display), -1, -1, 1, 1, 0, 0, InputOnly,
                               nullptr, 0, &attributes);
    message_ = x->xInternAtom(display, "KESTRIX_WAKE", False);
    startTimer(kCheckIntervalMs);
}

StrandedXEventWake::~StrandedXEventWake() {
    stopTimer();
    auto* display = toolkitDisplay();
    if (display == nullptr || window_ == 0) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xDestroyWindow(display, window_);
}

void StrandedXEventWake::timerCallback() {
    auto* display = toolkitDisplay();
    if (display == nullptr) return;
    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    // Reads what the connection holds without waiting; what is read joins the
    // queue, which the toolkit empties once it wakes.
    if (x->xEventsQueued(display, QueuedAfterReading) == 0) return;
    XEvent wake{};
    wake.xclient.type = ClientMessage;
    wake.xclient.window = window_;
    wake.xclient.message_type = message_;
    wake.xclient.format = 32;
    x->xSendEvent(display, window_, False, NoEventMask, &wake);
    x->xFlush(display);
}
