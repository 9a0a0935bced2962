// A slide-access component that answers the Mirax reader's questions from a
// script of bytes, for fuzzing the reader through everything a component may
// say: statuses, property values, scan map and rendered tiles of any size,
// row step and pixel format. Each answer takes the script's next bytes in
// the order the questions come; a script that ran out answers zeros.
//
// Every image the component hands out is a heap block of exactly the length
// it reports, so a reader that reads past it is caught by the sanitizer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/slide_access.h"

namespace fuzz {

// The largest buffers a script may ask for, small enough that every input
// stays cheap: a scan map of 2048 x 2048 tiles, and a rendered tile of 512 x
// 512 pixels with room to spare.
constexpr uint32_t kMaxScanMapBytes = 4u << 20;
constexpr uint32_t kMaxRenderedTileBytes = 1u << 20;

class SlideScript;

class FuzzSlideComponent : public vq::platform::SlideAccessFactory {
public:
    FuzzSlideComponent(const uint8_t* data, size_t size);
    ~FuzzSlideComponent() override;

    int32_t createSlide(std::shared_ptr<vq::platform::SlideObject>* out) override;
    int32_t createImage(std::unique_ptr<vq::platform::SlideImage>* out) override;

private:
    std::shared_ptr<SlideScript> script_;
};

// Writes a script in the order the reader asks: the seeds' builder.
class SlideScriptWriter {
public:
    // A status: success, or the component's general failure.
    SlideScriptWriter& status(bool ok);
    // A property answered as an integer.
    SlideScriptWriter& integerProperty(int64_t value);
    // An image: its answers (status, width, height, row step, pixel format,
    // buffer length) and the first bytes of its buffer; the rest is zero.
    SlideScriptWriter& image(int32_t width, int32_t height, int32_t stride, int32_t format, uint32_t length,
                             const std::vector<uint8_t>& bytes = {});
    // The locking of an image's pixels.
    SlideScriptWriter& lock(bool ok);
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void put32(uint32_t v);
    std::vector<uint8_t> bytes_;
};

} // namespace fuzz
