// Arbitrary packed bytes into one stream decoder. The first four bytes choose the
// decoder, its field and the destination size; the rest is the packed block. Both
// buffers are exactly as large as the sizes passed, so the sanitizers report any read
// or write outside them. A decoder may fail with the platform's Exception only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "Exception.h"
#include "PixelCodecs.h"

namespace {

constexpr size_t HeaderBytes = 4;

enum TChoice : uint8_t {
    ChooseTIFFLZW,
    ChooseGIFLZW,
    ChoosePackbits,
    ChoosePCX,
    ChooseSGI,
    ChooseRLA,
    ChooseCUT,
    Choices
};

void DecodeIgnoringFailure(TDecoder& decoder, const uint8_t* packed, size_t packedSize, std::vector<uint8_t>& dest) {
    const uint8_t* source = packed;
    try {
        decoder.Decode(source, dest.data(), static_cast<int32_t>(packedSize), static_cast<int32_t>(dest.size()));
    } catch (const Exception&) {
    }
    if (source != packed) std::abort();  // only the CUT decoder moves Source
}

// Row after row, as the CUT reader walks one buffer: every call must move on, and
// never past the end.
void DecodeCUTRows(const uint8_t* packed, size_t packedSize, std::vector<uint8_t>& dest) {
    TCUTRLE decoder;
    const uint8_t* const end = packed + packedSize;
    for (const uint8_t* cursor = packed; cursor != end;) {
        const uint8_t* const before = cursor;
        decoder.Decode(cursor, dest.data(), static_cast<int32_t>(end - cursor), static_cast<int32_t>(dest.size()));
        if (cursor <= before || cursor > end) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderBytes || size - HeaderBytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
    const auto choice = static_cast<TChoice>(data[0] % Choices);
    const uint8_t field = data[1];
    std::vector<uint8_t> dest(static_cast<size_t>(data[2] | data[3] << 8));  // up to 64 KiB
    const uint8_t* const packed = data + HeaderBytes;
    const size_t packedSize = size - HeaderBytes;

    switch (choice) {
        case ChooseTIFFLZW: {
            // Two blocks through one object: the table above the roots outlives a call.
            TTIFFLZW decoder;
            DecodeIgnoringFailure(decoder, packed, packedSize / 2, dest);
            DecodeIgnoringFailure(decoder, packed, packedSize, dest);
            break;
        }
        case ChooseGIFLZW: {
            TGIFLZW decoder;
            decoder.MinimumCodeSize = field & 0x0F;
            DecodeIgnoringFailure(decoder, packed, packedSize / 2, dest);
            decoder.MinimumCodeSize = field >> 4;
            DecodeIgnoringFailure(decoder, packed, packedSize, dest);
            break;
        }
        case ChoosePackbits: {
            TPackbitsRLE decoder;
            DecodeIgnoringFailure(decoder, packed, packedSize, dest);
            break;
        }
        case ChoosePCX: {
            TPCXRLE decoder;
            DecodeIgnoringFailure(decoder, packed, packedSize, dest);
            break;
        }
        case ChooseSGI: {
            TSGIRLE decoder;
            decoder.SampleBytes = field;
            DecodeIgnoringFailure(decoder, packed, packedSize, dest);
            break;
        }
        case ChooseRLA: {
            TRLADecoder decoder;
            DecodeIgnoringFailure(decoder, packed, packedSize, dest);
            break;
        }
        case ChooseCUT:
            DecodeCUTRows(packed, packedSize, dest);
            break;
        case Choices:
            break;
    }
    return 0;
}
