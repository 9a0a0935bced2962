/*
 * Gives the dialogs their shared window behaviour: placement on a monitor, column layout and
 * dismissal. A window is built around a content component, install hands that content over, and
 * launchAndDeleteWhenDone shows it. The content finds its way back to the window through its
 * parents when it wants to close.
 */
#include "app/DialogSupport.h"

juce::DialogWindow* findEnclosingDialogWindow(juce::Component* component) {
    return component != nullptr ? component->findParentComponentOfClass<juce::DialogWindow>() : nullptr;
}

juce::Rectangle<int> monitorAreaOf(const juce::Component& component) {
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* display = displays.getDisplayForRect(component.getScreenBounds());
    if (display == nullptr) display = displays.getPrimaryDisplay();
    // Without any display a fixed area stands in, so callers can still compute a position.
    return display != nullptr ? display->userArea : juce::Rectangle<int>(0, 0, 1024, 768);
}

void DialogContent::closeDialog() {
    if (auto* dialog = findEnclosingDialogWindow(this)) dialog->exitModalState(0);
}

void DialogContent::layOutColumns(VerticalLayout& left, int leftWidthReduction, VerticalLayout* right) {
    auto* parent = getParentComponent();
    // Before the content has a parent there is no size to lay out in, so the call does nothing.
    if (parent == nullptr) return;
    const int w = parent->getWidth();
    // A parent 420 high with a title bar of 26 leaves 420 - 8 - 26 - 8 = 378.
    const int height = parent->getHeight() - 8 - titleBarHeight_ - 8;
    left.layOut(16, 8, w - leftWidthReduction, height);
    if (right != nullptr) right->layOut(96, 8, w - 80, height);
}

ModalDialogWindow::ModalDialogWindow(const juce::String& title)
    : juce::DialogWindow(title, juce::Colours::white, true, true) {
    setResizable(true, true);
}

ModalDialogWindow::~ModalDialogWindow() { clearContentComponent(); }

void ModalDialogWindow::closeButtonPressed() { exitModalState(0); }

// The dialog must come from new, and the caller must not use its pointer once it may have been
// dismissed.
void ModalDialogWindow::launchAndDeleteWhenDone() {
    setVisible(true);
    enterModalState(true, nullptr, true);
}

namespace {

// Text boxes keep Escape to themselves by default; in a dialog it closes the
// dialog wherever the focus is.
void passEscapeOn(juce::Component& component) {
    // The setting covers both keys, so Return is passed on by the text box as well.
    if (auto* box = dynamic_cast<juce::TextEditor*>(&component)) box->setEscapeAndReturnKeysConsumed(false);
    for (auto* child : component.getChildren()) passEscapeOn(*child);
}

} // namespace

void ModalDialogWindow::install(DialogContent* content, const Geometry& geometry) {
    setResizeLimits(geometry.minWidth, geometry.minHeight, geometry.maxWidth, geometry.maxHeight);
    // Reaches just the children present now, so the content must add its text boxes in its
    // constructor.
    passEscapeOn(*content);
    // With true the window follows the content's size, so the setSize at the end also sizes the
    // window.
    setContentOwned(content, true);
    content->setTitleBarHeight(getTitleBarHeight());
    const auto centre = monitorAreaOf(*this).getCentre();
    // The offset places the top-left corner: a centre of (960, 520) with offsets -110 and -160
    // gives (850, 360).
    setTopLeftPosition(centre.x + geometry.offsetX, centre.y + geometry.offsetY);
    content->setSize(geometry.contentWidth, geometry.contentHeight);
}
