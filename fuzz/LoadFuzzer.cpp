// Arbitrary bytes into one graphic class's LoadFromStream. A load may fail with
// the platform's Exception; anything else (a crash, a sanitizer report, another
// exception type) is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Exception.h"
#include FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream(std::span<const uint8_t>(data, size));
    FUZZ_CLASS graphic;
    try {
        graphic.LoadFromStream(stream);
        if (const TBitmap* shown = graphic.DisplayBitmap()) (void)shown->GetPixel(0, 0);
    } catch (const Exception&) {
    }
    return 0;
}
