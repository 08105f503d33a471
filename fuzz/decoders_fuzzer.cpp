// Arbitrary packed bytes into one stream decoder. The first four bytes choose the
// decoder, its field and the destination size (for the fax decoder: its coding, bit
// order and row width, and the rows); the rest is the packed block. Both
// buffers are exactly as large as the sizes passed, so the sanitizers report any read
// or write outside them. A decoder may fail with the platform's Exception only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "CCITTFax.h"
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
    ChooseFaxModifiedHuffman,
    ChooseFaxGroup3OneD,
    ChooseFaxGroup3TwoD,
    ChooseFaxGroup4,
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

// Rows of a width up to 4095 pixels, at most 64 KiB of them; the count must tell whole
// rows inside the destination.
void DecodeFax(TCCITTFax::TCoding coding, const uint8_t* header, const uint8_t* packed, size_t packedSize) {
    TCCITTFax decoder;
    decoder.Coding = coding;
    decoder.LeastSignificantBitFirst = header[1] & 0x80;
    decoder.Width = (header[1] & 0x0F) << 8 | header[2];
    const size_t rowBytes = (decoder.Width + 7) / 8;
    std::vector<uint8_t> dest(rowBytes == 0 ? 0 : std::min<size_t>(header[3] + 1, 65536 / rowBytes) * rowBytes);
    size_t written = 0;
    try {
        written = decoder.DecodeCounted(packed, dest.data(), static_cast<int32_t>(packedSize),
                                        static_cast<int32_t>(dest.size()));
    } catch (const Exception&) {
        return;
    }
    if (written > dest.size() || (rowBytes != 0 && written % rowBytes != 0)) std::abort();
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
        case ChooseFaxModifiedHuffman:
        case ChooseFaxGroup3OneD:
        case ChooseFaxGroup3TwoD:
        case ChooseFaxGroup4:
            DecodeFax(static_cast<TCCITTFax::TCoding>(choice - ChooseFaxModifiedHuffman), data, packed, packedSize);
            break;
        case Choices:
            break;
    }
    return 0;
}
