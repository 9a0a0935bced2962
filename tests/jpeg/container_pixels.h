// The visible pixels of an image container, rows packed, for comparing
// decoded images byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/base/imageContainer.h"

namespace jpegtest {

inline std::string pixelsOf(imageContainer* c) {
    std::string out(static_cast<size_t>(c->getWidth()) * c->getChannels() * c->getHeight(), '\0');
    EXPECT_TRUE(c->copyDataTo(out.data(), 0, c->getHeight(), c->getWidth(), c->getWidth() * c->getChannels()));
    return out;
}

} // namespace jpegtest
