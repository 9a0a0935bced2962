/*
 * Plays a slide-reading component whose every answer comes from a byte script, so a fuzz input
 * decides what the calling code is told. The component, its slides and its images share one script
 * and one read position; the meaning of a byte therefore depends on the order of the calls made
 * before it. SlideScriptWriter builds such scripts by hand and has to append answers in the order
 * the caller will ask for them.
 */
#include "tests/fuzz/fuzz_slide_component.h"

#include <algorithm>
#include <cstring>

namespace sa = vq::platform;

namespace fuzz {

// The script as the component reads it. A status byte below 0x80 means
// success; an image's numbers are little-endian 32-bit values.
class SlideScript {
public:
    SlideScript(const uint8_t* data, size_t size) : bytes_(data, data + size) {}

    // Past the end the script reads as zeros, so a script that runs out goes on answering with
    // success and zero values.
    uint8_t next8() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }
    // The lowest byte comes first: 10 27 00 00 reads as 0x2710, which is 10000.
    uint32_t next32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(next8()) << (8 * i);
        return v;
    }
    int64_t next64() {
        // The low half is read in a statement of its own, since the order in which the operands of
        // | are evaluated is not fixed.
        const uint64_t low = next32();
        return int64_t(low | uint64_t(next32()) << 32);
    }
    int32_t status() { return next8() < 0x80 ? sa::kSlideOk : sa::kSlideFailed; }
    // Up to n of the script's next bytes into out.
    void take(uint8_t* out, size_t n) {
        // The position never passes the end, so the subtraction cannot wrap. When fewer than n
        // bytes remain, the rest of out keeps what it held.
        n = std::min(n, bytes_.size() - position_);
        std::memcpy(out, bytes_.data() + position_, n);
        position_ += n;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
};

namespace {

class ScriptedImage : public sa::SlideImage {
public:
    explicit ScriptedImage(std::shared_ptr<SlideScript> script) : script_(std::move(script)) {}

    // The component's answers for a filled image, and its buffer of at most
    // `maxBytes`.
    int32_t fill(uint32_t maxBytes) {
        // The status does not cut the reading short: a failed fill still consumes its numbers and
        // replaces the image's contents.
        const int32_t s = script_->status();
        width_ = int32_t(script_->next32());
        height_ = int32_t(script_->next32());
        stride_ = int32_t(script_->next32());
        format_ = int32_t(script_->next32());
        pixels_.reset();
        length_ = std::min(script_->next32(), maxBytes);
        // The buffer's length and the bytes supplied for it are separate. A length of 100 with 40
        // given yields 40 script bytes and 60 zeros, as make_unique clears the array. Stride and
        // height are not matched to the length, so they may describe more than the buffer holds.
        const uint32_t given = std::min(script_->next32(), length_);
        if (length_ > 0) {
            pixels_ = std::make_unique<uint8_t[]>(length_);
            script_->take(pixels_.get(), given);
        }
        return s;
    }

    // Takes one status byte per call. An image with no buffer gives null and length 0 even when
    // the status is success.
    int32_t lockImageData(const uint8_t** data, int64_t* length) override {
        const int32_t s = script_->status();
        *data = s < 0 ? nullptr : pixels_.get();
        *length = *data != nullptr ? int64_t(length_) : 0;
        return s;
    }
    int32_t unlockImageData(const uint8_t*) override { return sa::kSlideOk; }
    int32_t getImageWidth(int32_t* v) override { return *v = width_, sa::kSlideOk; }
    int32_t getImageHeight(int32_t* v) override { return *v = height_, sa::kSlideOk; }
    int32_t getImageStride(int32_t* v) override { return *v = stride_, sa::kSlideOk; }
    int32_t getImagePixelFormat(int32_t* v) override { return *v = format_, sa::kSlideOk; }

private:
    std::shared_ptr<SlideScript> script_;
    int32_t width_ = 0, height_ = 0, stride_ = 0, format_ = 0;
    uint32_t length_ = 0;
    std::unique_ptr<uint8_t[]> pixels_;
};

class ScriptedSlide : public sa::SlideObject {
public:
    explicit ScriptedSlide(std::shared_ptr<SlideScript> script) : script_(std::move(script)) {}

    int32_t loadSlide(const std::string&) override { return script_->status(); }
    // Reads a status byte, a kind byte taken modulo 4, then the payload of that kind. The value is
    // filled in even when the status returned is a failure.
    int32_t getSlideProperty(int32_t, sa::SlidePropertyValue* value) override {
        const int32_t s = script_->status();
        switch (script_->next8() % 4) {
        case 0: value->kind = sa::SlidePropertyValue::Kind::Empty; break;
        case 1:
            value->kind = sa::SlidePropertyValue::Kind::Integer;
            value->integer = script_->next64();
            break;
        case 2: {
            value->kind = sa::SlidePropertyValue::Kind::Real;
            const int64_t bits = script_->next64();
            // The bits are copied unchanged, so the number can also be an infinity or a NaN.
            std::memcpy(&value->real, &bits, sizeof bits);
            break;
        }
        default: {
            value->kind = sa::SlidePropertyValue::Kind::Text;
            // One byte gives the length, so a text has at most 255 characters; those the script
            // cannot supply stay zero.
            value->text.assign(script_->next8(), '\0');
            script_->take(reinterpret_cast<uint8_t*>(value->text.data()), value->text.size());
            break;
        }
        }
        return s;
    }
    int32_t getTileMapImage(int32_t, sa::SlideImage* image) override { return fillImage(image, kMaxScanMapBytes); }
    int32_t readTileRegion(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           sa::SlideImage* image) override {
        return fillImage(image, kMaxRenderedTileBytes);
    }

private:
    int32_t fillImage(sa::SlideImage* image, uint32_t maxBytes) {
        // An image of another class is refused before any script byte is used.
        auto* scripted = dynamic_cast<ScriptedImage*>(image);
        return scripted != nullptr ? scripted->fill(maxBytes) : sa::kSlideFailed;
    }
    std::shared_ptr<SlideScript> script_;
};

} // namespace

FuzzSlideComponent::FuzzSlideComponent(const uint8_t* data, size_t size)
    : script_(std::make_shared<SlideScript>(data, size)) {}

FuzzSlideComponent::~FuzzSlideComponent() = default;

int32_t FuzzSlideComponent::createSlide(std::shared_ptr<sa::SlideObject>* out) {
    const int32_t s = script_->status();
    // The slide holds the script jointly with the component, so it can outlive it. On failure *out
    // is left untouched.
    if (s >= 0) *out = std::make_shared<ScriptedSlide>(script_);
    return s;
}

int32_t FuzzSlideComponent::createImage(std::unique_ptr<sa::SlideImage>* out) {
    const int32_t s = script_->status();
    if (s >= 0) *out = std::make_unique<ScriptedImage>(script_);
    return s;
}

SlideScriptWriter& SlideScriptWriter::status(bool ok) {
    bytes_.push_back(ok ? 0x00 : 0xFF);
    return *this;
}

// Ten bytes, as getSlideProperty reads them: status, kind 1 for an integer, then the low and the
// high half.
SlideScriptWriter& SlideScriptWriter::integerProperty(int64_t value) {
    status(true);
    bytes_.push_back(1);
    put32(uint32_t(uint64_t(value)));
    put32(uint32_t(uint64_t(value) >> 32));
    return *this;
}

// Follows the order of ScriptedImage::fill: 25 bytes of status and numbers, then the pixels. Keep
// bytes no longer than length, because fill leaves the surplus in the script, where it would be
// read as the next answers.
SlideScriptWriter& SlideScriptWriter::image(int32_t width, int32_t height, int32_t stride, int32_t format,
                                            uint32_t length, const std::vector<uint8_t>& bytes) {
    status(true);
    for (const int32_t v : {width, height, stride, format}) put32(uint32_t(v));
    put32(length);
    put32(uint32_t(bytes.size()));
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

SlideScriptWriter& SlideScriptWriter::lock(bool ok) { return status(ok); }

void SlideScriptWriter::put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
}

} // namespace fuzz
