/*
 * Inflates a strip with a single inflate call into the caller's buffer. The z_stream is set up by
 * the first call that has room to fill and is reset by later ones. ZLIB_CONST has to precede
 * zlib.h: it makes next_in a pointer to const, which Source needs.
 */
#define ZLIB_CONST
#include "TIFFDeflate.h"

#include <zlib.h>

#include <algorithm>

#include "Exception.h"

namespace {

constexpr const char* Damaged = "TIFF: the Deflate data is damaged.";

}  // namespace

struct TTIFFDeflate::TStream {
    z_stream zlib{};
    bool initialised = false;
    ~TStream() {
        // inflateEnd is due only once inflateInit has succeeded.
        if (initialised) inflateEnd(&zlib);
    }
};

TTIFFDeflate::TTIFFDeflate() : stream_(std::make_unique<TStream>()) {}
TTIFFDeflate::~TTIFFDeflate() = default;

void TTIFFDeflate::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    // Source goes on by value, so the caller's pointer does not advance.
    DecodeCounted(Source, Dest, PackedSize, UnpackedSize);
}

size_t TTIFFDeflate::DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    const auto packed = static_cast<uInt>(std::max(PackedSize, 0));
    const auto unpacked = static_cast<uInt>(std::max(UnpackedSize, 0));
    if (unpacked == 0) return 0;
    z_stream& zlib = stream_->zlib;
    if (!stream_->initialised) {
        if (inflateInit(&zlib) != Z_OK) throw EOutOfMemory(OutOfMemoryMessage);
        stream_->initialised = true;
    } else if (inflateReset(&zlib) != Z_OK) {
        throw EInvalidGraphic(Damaged);
    }
    zlib.next_in = Source;
    zlib.avail_in = packed;
    zlib.next_out = Dest;
    zlib.avail_out = unpacked;
    // All of the strip is there at once: one call inflates all it can.
    const int result = inflate(&zlib, Z_FINISH);
    if (result == Z_MEM_ERROR) throw EOutOfMemory(OutOfMemoryMessage);
    // A stream cut short, or longer than the strip, leaves what it gave.
    if (result != Z_STREAM_END && result != Z_OK && result != Z_BUF_ERROR) throw EInvalidGraphic(Damaged);
    // avail_out counts down as zlib writes: room for 100 with 30 left gives 70.
    return unpacked - zlib.avail_out;
}
