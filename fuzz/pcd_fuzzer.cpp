// Photo-CD packs are mostly empty space: the signature, the orientation byte and the
// samples lie far apart. The input supplies the parts that matter and the fuzzer lays
// them out at their places: a resolution byte, the orientation byte, 7 signature
// bytes, then the samples from the selected size's image start on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Exception.h"
#include "PCDGraphic.h"

namespace {
constexpr size_t SignatureOffset = 0x800;
constexpr size_t OrientationOffset = 0x2F84B;
constexpr size_t ImageStarts[] = {0x2000, 0xB800, 0x30000};
constexpr size_t PartsSize = 9;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PartsSize) return 0;
    const uint8_t resolution = data[0];
    const size_t imageStart = ImageStarts[resolution % std::size(ImageStarts)];
    std::vector<uint8_t> file(std::max(imageStart, OrientationOffset + 1) + size - PartsSize, 0);
    file[OrientationOffset] = data[1];
    std::copy(data + 2, data + PartsSize, file.begin() + SignatureOffset);
    std::copy(data + PartsSize, data + size, file.begin() + static_cast<ptrdiff_t>(imageStart));

    TMemoryStream stream(file);
    TPCDGraphic graphic;
    graphic.Resolution = resolution;
    try {
        graphic.LoadFromStream(stream);
        if (const TBitmap* shown = graphic.DisplayBitmap()) (void)shown->GetPixel(0, 0);
    } catch (const Exception&) {
    }
    return 0;
}
