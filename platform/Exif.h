#pragma once

#include <cstdint>
#include <span>

// The orientation an EXIF block records (tag 0x0112 of its first directory): 1 for
// as stored, 2-8 as EXIF numbers the mirrorings and turns. `exif` is the block as
// JPEG's APP1 segment, PNG's eXIf or WebP's EXIF chunk hold it: TIFF-structured, with
// or without the "Exif\0\0" in front. Anything missing, damaged or out of range is 1;
// nothing past the block's bytes is read.
int ExifOrientation(std::span<const uint8_t> exif);
