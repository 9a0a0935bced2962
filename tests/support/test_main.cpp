// Test main of every GoogleTest program of the suite.
#include <gtest/gtest.h>

#include "support/test_dispatch.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vqtest::startProcessorDispatch();
    return RUN_ALL_TESTS();
}
