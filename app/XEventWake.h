// Keeps the window's X events from waiting unseen.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The toolkit reads X events when the connection to the X server has data to
// read. Whenever it asks the server for something and waits for the answer,
// the events that arrived before the answer are read with it and wait in the
// connection's queue, where nothing looks for them until the server sends
// something more: a key typed just then did nothing until, say, the mouse
// moved. This timer looks at the queue a few dozen times a second, and when
// events wait there it has the server send one more, empty event, so that the
// toolkit wakes and handles them all.
class StrandedXEventWake : private juce::Timer {
public:
    StrandedXEventWake();
    ~StrandedXEventWake() override;
    StrandedXEventWake(const StrandedXEventWake&) = delete;
    StrandedXEventWake& operator=(const StrandedXEventWake&) = delete;

private:
    void timerCallback() override;

    unsigned long window_ = 0;  // an unmapped window the empty events are sent to
    unsigned long message_ = 0; // the atom that names them
};
