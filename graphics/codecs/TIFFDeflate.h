#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "PixelCodecs.h"

// TIFF compressions 8 and 32946: one strip or tile as a zlib stream, inflated through
// zlib. One object serves many strips: its state is reset, not rebuilt, for each.
//
// Bounds as for every TDecoder: it reads at most PackedSize bytes of Source and writes
// at most UnpackedSize bytes of Dest, stopping where either ends or the stream does,
// and leaves the rest of Dest untouched. A stream that is no zlib stream, or breaks
// off into bad codes, raises EInvalidGraphic "TIFF: the Deflate data is damaged.".
class TTIFFDeflate final : public TDecoder {
public:
    // zlib's state and its window for one stream, at most.
    static constexpr size_t WorkBytes = 64 * 1024;

    TTIFFDeflate();
    ~TTIFFDeflate() override;

    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Decode, telling how many bytes of Dest it wrote.
    size_t DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize);
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}

private:
    struct TStream;
    std::unique_ptr<TStream> stream_;
};
