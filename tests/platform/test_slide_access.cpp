// The slide-access layer without a component, and the conversion of property
// values to 32-bit integers that the Mirax reader relies on.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/slide_access.h"

namespace sa = vq::platform;

namespace {

// A slide that a caller's pointer may still hold from before.
struct HeldSlide : sa::SlideObject {
    // Each override reports failure and ignores its arguments. The tests use this type only for a
    // non-null pointer and call none of these methods.
    int32_t loadSlide(const std::string&) override { return sa::kSlideFailed; }
    int32_t getSlideProperty(int32_t, sa::SlidePropertyValue*) override { return sa::kSlideFailed; }
    int32_t getTileMapImage(int32_t, sa::SlideImage*) override { return sa::kSlideFailed; }
    int32_t readTileRegion(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           sa::SlideImage*) override {
        return sa::kSlideFailed;
    }
};

} // namespace

TEST(SlideAccess, WithoutAComponentNothingIsCreated) {
    // The setter hands back the factory it replaces, which is kept so that the last line can
    // restore it for later tests. The checks between are EXPECTs, which do not leave the test on
    // failure, so the restore is still reached.
    sa::SlideAccessFactory* previous = sa::setSlideAccessFactory(nullptr);
    EXPECT_FALSE(sa::hasSlideAccessComponent());
    // Starts non-null, so the nullptr check below shows that a failed creation clears the caller's
    // pointer. The image starts out null, so its check shows only that nothing was stored.
    std::shared_ptr<sa::SlideObject> slide = std::make_shared<HeldSlide>();
    std::unique_ptr<sa::SlideImage> image;
    EXPECT_EQ(sa::createSlideObject(&slide), sa::kSlideNoComponent);
    EXPECT_EQ(sa::createSlideImage(&image), sa::kSlideNoComponent);
    EXPECT_EQ(slide, nullptr);
    EXPECT_EQ(image, nullptr);
    sa::setSlideAccessFactory(previous);
}

TEST(SlideAccess, AFactoryThatReportsSuccessWithoutAnObjectFails) {
    // Both methods return 0 but leave the out pointer untouched, so a caller that trusted the
    // status alone would report success with no object.
    struct Empty : sa::SlideAccessFactory {
        int32_t createSlide(std::shared_ptr<sa::SlideObject>*) override { return 0; }
        int32_t createImage(std::unique_ptr<sa::SlideImage>*) override { return 0; }
    } empty;
    sa::SlideAccessFactory* previous = sa::setSlideAccessFactory(&empty);
    EXPECT_TRUE(sa::hasSlideAccessComponent());
    std::shared_ptr<sa::SlideObject> slide;
    std::unique_ptr<sa::SlideImage> image;
    // Only the sign is checked: a negative status means failure, whichever code it is.
    EXPECT_LT(sa::createSlideObject(&slide), 0);
    EXPECT_LT(sa::createSlideImage(&image), 0);
    // Nor is an object the caller's pointer held before taken for a new one.
    slide = std::make_shared<HeldSlide>();
    EXPECT_LT(sa::createSlideObject(&slide), 0);
    EXPECT_EQ(slide, nullptr);
    // Restores the earlier factory and checks that the replaced one is returned. It has to happen
    // before the end of the test, because the registered pointer refers to a local.
    EXPECT_EQ(sa::setSlideAccessFactory(previous), &empty);
}

TEST(SlideAccess, PropertyValuesToInt32) {
    using K = sa::SlidePropertyValue::Kind;
    // The field that matches the kind holds the input and the other inputs are filler. The
    // expected value is compared only when the case converts.
    struct Case {
        K kind;
        int64_t integer;
        double real;
        const char* text;
        bool converts;
        int32_t value;
    };
    // Reals round to nearest with ties to even, so 2.5 gives 2 and 3.5 gives 4. The range applies
    // to the rounded result: 2147483647.4 rounds to INT32_MAX and fits, while 2147483647.6 rounds
    // to 2147483648 and is refused.
    const std::vector<Case> cases = {
        {K::Integer, 42, 0, "", true, 42},
        {K::Integer, -2147483648LL, 0, "", true, INT32_MIN},
        {K::Integer, 2147483647LL, 0, "", true, INT32_MAX},
        {K::Integer, 2147483648LL, 0, "", false, 0},
        {K::Integer, -2147483649LL, 0, "", false, 0},
        {K::Real, 0, 2.5, "", true, 2},
        {K::Real, 0, 3.5, "", true, 4},
        {K::Real, 0, -1.6, "", true, -2},
        {K::Real, 0, 2147483647.4, "", true, INT32_MAX},
        {K::Real, 0, 2147483647.6, "", false, 0},
        {K::Real, 0, 1.0 / 0.0, "", false, 0},
        {K::Text, 0, 0, "1234", true, 1234},
        {K::Text, 0, 0, " -17 ", true, -17},
        {K::Text, 0, 0, "12.5", true, 12},
        {K::Text, 0, 0, "12px", false, 0},
        {K::Text, 0, 0, "", false, 0},
        {K::Text, 0, 0, "99999999999", false, 0},
        {K::Empty, 0, 0, "", false, 0},
    };
    for (const Case& c : cases) {
        sa::SlidePropertyValue v;
        v.kind = c.kind;
        v.integer = c.integer;
        v.real = c.real;
        v.text = c.text;
        int32_t out = 0;
        const int32_t status = sa::slidePropertyToInt32(v, &out);
        SCOPED_TRACE(::testing::Message() << int(c.kind) << " " << c.integer << " " << c.real << " '" << c.text << "'");
        if (c.converts) {
            EXPECT_EQ(status, sa::kSlideOk);
            EXPECT_EQ(out, c.value);
        } else {
            EXPECT_EQ(status, sa::kSlideTypeMismatch);
        }
    }
    // A range error left behind by an earlier call does not refuse a text
    // that converts.
    sa::SlidePropertyValue text;
    text.kind = K::Text;
    text.text = "1234";
    int32_t out = 0;
    // Set by hand so the check does not depend on what the loop left behind. C library calls set
    // errno on an error but do not zero it on success.
    errno = ERANGE;
    EXPECT_EQ(sa::slidePropertyToInt32(text, &out), sa::kSlideOk);
    EXPECT_EQ(out, 1234);
}
