// Mirax reader through a slide-access component that answers from the
// input: statuses, properties, scan map and rendered tiles of any shape.
#include "readers/mirax/mirax_reader.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_slide_component.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::FuzzSlideComponent component(data, size);
    vq::platform::SlideAccessFactory* previous = vq::platform::setSlideAccessFactory(&component);
    {
        vq_ptr<vq_tileloader_base> tiles;
        if (createMiraxTileLoader("/slides/fuzz.mrxs", tiles.put())) fuzz::exerciseTileLoader(tiles.get());
    }
    vq::platform::setSlideAccessFactory(previous);
    return 0;
}
