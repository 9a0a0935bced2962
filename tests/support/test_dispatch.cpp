#include "support/test_dispatch.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "primitives/core/dispatch.h"
#include "primitives/core/processor.h"
#include "support/path_harness.h"

namespace vqtest {

namespace {

// Printing from the environment rather than from main keeps the test
// listing that CTest parses free of other lines.
class PathReport : public ::testing::Environment {
public:
    void SetUp() override {
        std::printf("processor path %d (%s)\n", static_cast<int>(processorDispatchIndex),
                    pathName(processorDispatchIndex).c_str());
        std::fflush(stdout);
    }
};

} // namespace

void startProcessorDispatch() {
    initProcessorDispatch();
    ::testing::AddGlobalTestEnvironment(new PathReport);
}

} // namespace vqtest
