#pragma once
// The peer libraries the decoding benchmark measures our readers against, and
// their writers where they make the benchmark's files.

#include <span>
#include <stdexcept>

#include "SampleWriters.h"

using TFileBytes = std::span<const uint8_t>;

// A peer library's call that failed ends the benchmark, naming the call.
inline void Require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// Group4: a one-channel picture of 0 and 1 (1 black), as 1-bit rows.
enum class TTIFFVariant { Raw, LZW, LZWPredictor, PackBits, Deflate, DeflatePredictor, JPEG, TiledLZW, Group4 };
enum class TPNGVariant { RGB, RGBA, Palette, RGB16 };

Bytes WriteTIFFWithLibtiff(const TSamplePicture& picture, TTIFFVariant variant);
Bytes WriteGIFWithGiflib(const TSamplePicture& indices, const Bytes& palette);
Bytes WriteTargaWithStb(const TSamplePicture& picture, bool runLength);
Bytes WriteBMPWithStb(const TSamplePicture& picture);
Bytes WriteJPEGWithLibjpeg(const TSamplePicture& picture);
// RGB and RGBA take a three-channel picture, Palette a one-channel one (SamplePalette).
Bytes WritePNGWithLibpng(const TSamplePicture& picture, TPNGVariant variant);
Bytes WriteWebPWithLibwebp(const TSamplePicture& rgb, bool lossless);
// HEIC (HEVC) or AVIF (AV1) of RGB samples, quality 80.
Bytes WriteWithLibheif(const TSamplePicture& rgb, bool av1);
Bytes WriteJXLWithLibjxl(const TSamplePicture& rgb, bool lossless);

// Each decodes the whole picture into the library's own buffer and frees it.
void DecodeWithLibtiff(TFileBytes file);
void DecodeWithGiflib(TFileBytes file);
void DecodeWithStb(TFileBytes file);
void DecodeWithLibjpeg(TFileBytes file);
void DecodeWithLibpng(TFileBytes file);
void DecodeWithLibwebp(TFileBytes file);
void DecodeWithLibheif(TFileBytes file);
void DecodeWithLibavif(TFileBytes file);
void DecodeWithLibjxl(TFileBytes file);

// GraphicsMagick, kept to one thread like our readers. `format` is its name for
// the file type ("PCX", "SGI", ...).
void InitializeGraphicsMagick();
Bytes WriteWithGraphicsMagick(const TSamplePicture& picture, const char* format, bool runLength);
void DecodeWithGraphicsMagick(TFileBytes file, const char* format);
