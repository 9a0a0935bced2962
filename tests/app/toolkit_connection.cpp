// The toolkit's own X connection, apart from the other helpers: it is declared
// only with the toolkit's X headers, whose macros clash with the test
// framework's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "tests/app/app_test_support.h"

namespace apptest {

void roundTripOnTheToolkitsConnection() {
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr) return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync(system->getDisplay(), False);
}

} // namespace apptest
