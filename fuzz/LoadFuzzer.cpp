// Arbitrary bytes into one graphic class's LoadFromStream. A load may fail with
// the platform's Exception; anything else (a crash, a sanitizer report, another
// exception type) is a finding, and so is a loaded picture that, written as a
// Windows bitmap, does not read back. A target for one class is a file NAME_fuzzer.cpp
// that defines FUZZ_HEADER and FUZZ_CLASS and includes this one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Colour.h"
#include "Exception.h"
#include "ProfiledInk.h"
#include FUZZ_HEADER

namespace {

// Whatever loaded can be saved as a Windows bitmap, and that file reads back.
void WriteAndReadBack(const TBitmap& shown) {
    TMemoryStream file;
    shown.WriteBitmapFile(file);
    file.SetPosition(0);
    TBitmap copy;
    try {
        copy.LoadFromStream(file);
    } catch (const Exception&) {
        __builtin_trap();
    }
    if (copy.Width() != shown.Width() || copy.Height() != shown.Height()) __builtin_trap();
}

}  // namespace

// The readers as the program sets them up: profiled CMYK ink through LittleCMS.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetProfiledInkConversion(InkToSrgb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream(std::span<const uint8_t>(data, size));
    FUZZ_CLASS graphic;
    try {
        graphic.LoadFromStream(stream);
        if (const TBitmap* shown = graphic.DisplayBitmap()) {
            (void)shown->GetPixel(0, 0);
            WriteAndReadBack(*shown);
        }
    } catch (const Exception&) {
    }
    return 0;
}
