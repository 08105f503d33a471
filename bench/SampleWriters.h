#pragma once
// Small writers for the decoding benchmark's pictures, for the formats (or the
// variants) no peer library writes. Each writes a plain, valid file of its kind.

#include <cstddef>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Samples row by row, top row first, channels interleaved (R, G, B or one index).
struct TSamplePicture {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    Bytes Samples;

    const uint8_t* Row(int y) const { return &Samples[size_t(y) * Width * Channels]; }
};

enum class TPictureKind { Photo, Noise };

// Photo: smooth gradients with mild noise; Noise: every sample random. With one
// channel the samples are palette indices (the photo kind still varies slowly).
TSamplePicture MakeSamplePicture(TPictureKind kind, int width, int height, int channels, unsigned seed);

// A scanned text page: lines of words in made-up glyphs on white, one channel, 1 for ink.
TSamplePicture MakeScannedPage(int width, int height, unsigned seed);

// The palette the one-channel pictures are written with: 256 entries of R, G, B.
Bytes SamplePalette();

Bytes PackBits(const uint8_t* samples, size_t count);

Bytes WritePortableMap(const TSamplePicture& picture);                 // P6, or P5 for one channel
Bytes WritePhotoshop(const TSamplePicture& picture, bool compressed);  // RGB, raw or PackBits rows
Bytes WriteRLA(const TSamplePicture& picture);                         // 3 colour channels, 8 bits
Bytes WriteCUT(const TSamplePicture& picture);                         // one channel
Bytes WriteAutodesk(const TSamplePicture& picture);                    // one channel, SamplePalette
// A Photo-CD file holding only its 768 x 512 base image; the picture gives the
// luma and chroma samples (channels 0, 1, 2) and must be 768 x 512.
Bytes WritePhotoCD(const TSamplePicture& picture);
// Uncompressed RGB in separate planes, strips of about 8 KB a plane as libtiff
// makes them, little-endian.
Bytes WriteTIFFPlanes(const TSamplePicture& picture);
