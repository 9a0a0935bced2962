// The processor path of a test program: chosen once before the first test,
// as the program's window chooses it (VQ_MAX_PATH caps it), so the suite runs
// the code users run.
#pragma once

namespace vqtest {

// Initialises dispatch and has the run print the path in use before the
// first test (not when tests are only listed). Call after InitGoogleTest.
void startProcessorDispatch();

} // namespace vqtest
