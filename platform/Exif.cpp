/*
 * Finds the orientation in a TIFF-structured block by walking the entries of its first directory,
 * checking each offset against the block's size before loading from it and giving 1 once something
 * does not fit.
 */
#include "Exif.h"

#include <cstring>

#include "ByteOrder.h"

namespace {

constexpr uint16_t OrientationTag = 0x0112;
constexpr uint16_t ShortType = 3;
constexpr size_t EntryBytes = 12;

}  // namespace

int ExifOrientation(std::span<const uint8_t> exif) {
    if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
    if (exif.size() < 8) return 1;
    const bool little = exif[0] == 'I' && exif[1] == 'I';
    if (!little && !(exif[0] == 'M' && exif[1] == 'M')) return 1;
    const auto u16 = [&](size_t at) { return little ? LoadLE16(&exif[at]) : LoadBE16(&exif[at]); };
    const auto u32 = [&](size_t at) { return little ? LoadLE32(&exif[at]) : LoadBE32(&exif[at]); };
    if (u16(2) != 42) return 1;
    // Widened to 64 bits so that an offset such as 0xFFFFFFFF plus 2 cannot wrap and pass the size
    // check.
    const uint64_t directory = u32(4);
    if (directory + 2 > exif.size()) return 1;
    const uint64_t entries = u16(directory);
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t at = directory + 2 + i * EntryBytes;
        if (at + EntryBytes > exif.size()) return 1;
        if (u16(at) != OrientationTag) continue;
        if (u16(at + 2) != ShortType || u32(at + 4) != 1) return 1;
        const int value = u16(at + 8);  // a single short sits at the start of the value field
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}
