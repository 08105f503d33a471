#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Targa run-length packets: a header byte holds the pixel count minus 1 in its low
// seven bits; with the top bit set one pixel value stands for all of them (a run),
// otherwise that many pixel values follow (raw).
constexpr uint8_t TargaRunPacket = 0x80;
constexpr uint8_t TargaPacketCountMask = 0x7F;
constexpr int TargaMaxPacketPixels = 128;

// Bytes of one stored pixel for a Targa pixel depth: 8 → 1, 15 and 16 → 2, 24 → 3,
// 32 → 4; 0 for any other depth.
int TargaBytesPerPixel(int PixelBits);

// A packet that reached past the end of one destination. Handed to the next call, its
// remaining pixels start the next destination: a run repeats Value, a raw packet's
// remaining values are the first bytes of the next Source.
struct TTargaRLECarry {
    int Pixels = 0;
    bool Run = false;
    uint8_t Value[4] = {};
    // Set by each call: Source ended before Dest was full.
    bool SourceEnded = false;
};

// Fills Dest (its size is the unpacked size) from the packets in Source and returns
// the number of Source bytes consumed. PixelBits other than 8, 15, 16, 24 and 32 do
// nothing and return 0. Only whole pixels are written; when Source ends first, the
// rest of Dest is zeroed.
// Without Carry, the pixels of a packet that do not fit Dest are dropped (the values
// of a raw packet are skipped, so the result ends on a packet boundary). With Carry,
// decoding starts with the carried packet and a packet cut off by Dest's end is
// carried out again, so that consecutive calls decode one continuous pixel stream.
size_t DecodeTargaRLE(std::span<const uint8_t> Source, std::span<uint8_t> Dest, int PixelBits,
                      TTargaRLECarry* Carry = nullptr);

// Encodes one row of PixelCount pixels of PixelBytes (1 to 4) bytes each into Dest and
// returns the bytes written. Dest must hold 2 × PixelCount × PixelBytes bytes: a raw
// packet of n pixels costs 1 + n × PixelBytes and a run of n ≥ 2 pixels costs
// 1 + PixelBytes, both at most 2 × n × PixelBytes.
size_t EncodeTargaRLE(const uint8_t* Source, uint8_t* Dest, int PixelCount, int PixelBytes);

// The pixel's bytes as one number, the first byte most significant; for comparing pixels.
uint32_t PixelValue(const uint8_t* P, int PixelBytes);

// How many pixels from P onward (at most Count) go into a raw packet: those before the
// first pair of equal neighbours, or all Count when no such pair follows.
int CountDiffPixels(const uint8_t* P, int PixelBytes, int Count);

// How many pixels from P onward (P included, at most Count) equal P; at least 1.
int CountSamePixels(const uint8_t* P, int PixelBytes, int Count);
