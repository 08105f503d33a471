/*
 * Packs and unpacks Targa run-length data. DecodeTargaRLE keeps one current packet, read from
 * Source or taken over from Carry, and drains it into Dest until no whole pixel fits or Source
 * runs out. EncodeTargaRLE first asks CountDiffPixels for a raw stretch and, when there is none,
 * CountSamePixels for a run; both compare pixels through PixelValue.
 */
#include "TargaCodec.h"

#include <algorithm>
#include <cstring>

int TargaBytesPerPixel(int PixelBits) {
    switch (PixelBits) {
        case 8:
            return 1;
        case 15:
        case 16:
            return 2;
        case 24:
            return 3;
        case 32:
            return 4;
        default:
            return 0;
    }
}

size_t DecodeTargaRLE(std::span<const uint8_t> Source, std::span<uint8_t> Dest, int PixelBits, TTargaRLECarry* Carry) {
    const size_t pixelBytes = TargaBytesPerPixel(PixelBits);
    if (pixelBytes == 0) return 0;

    TTargaRLECarry packet = Carry ? *Carry : TTargaRLECarry{};
    // Rounded down to whole pixels: 10 bytes of 3-byte pixels give 9, and the tenth is zeroed by
    // the fill below.
    const size_t end = Dest.size() - Dest.size() % pixelBytes;
    size_t in = 0;
    size_t out = 0;
    while (out < end) {
        // A carried packet still has pixels here, so no header is read for it.
        if (packet.Pixels == 0) {
            if (in == Source.size()) break;
            const uint8_t header = Source[in++];
            // Header 0x82 gives 3 pixels and a run.
            packet.Pixels = (header & TargaPacketCountMask) + 1;
            packet.Run = (header & TargaRunPacket) != 0;
            if (packet.Run) {
                if (Source.size() - in < pixelBytes) {
                    // A run without its whole value is dropped, and the leftover bytes count as
                    // consumed.
                    packet = {};
                    in = Source.size();
                    break;
                }
                std::memcpy(packet.Value, &Source[in], pixelBytes);
                in += pixelBytes;
            }
        }
        // What does not fit stays in packet.Pixels for the code after the loop.
        const size_t wanted = std::min<size_t>(packet.Pixels, (end - out) / pixelBytes);
        if (packet.Run) {
            for (size_t i = 0; i < wanted; ++i, out += pixelBytes) std::memcpy(&Dest[out], packet.Value, pixelBytes);
        } else {
            const size_t available = std::min(wanted, (Source.size() - in) / pixelBytes);
            std::memcpy(&Dest[out], &Source[in], available * pixelBytes);
            in += available * pixelBytes;
            out += available * pixelBytes;
            if (available < wanted) {
                packet = {};
                in = Source.size();
                break;
            }
        }
        packet.Pixels -= static_cast<int>(wanted);
    }
    std::fill(Dest.begin() + static_cast<ptrdiff_t>(out), Dest.end(), uint8_t{0});

    if (Carry) {
        *Carry = packet;
        // False when Source ends just as Dest fills.
        Carry->SourceEnded = out < end;
    } else if (!packet.Run) {
        in += std::min(Source.size() - in, packet.Pixels * pixelBytes);
    }
    return in;
}

uint32_t PixelValue(const uint8_t* P, int PixelBytes) {
    uint32_t value = 0;
    for (int i = 0; i < PixelBytes; ++i) value = value << 8 | P[i];
    return value;
}

int CountDiffPixels(const uint8_t* P, int PixelBytes, int Count) {
    if (Count == 1) return 1;
    int n = 0;
    uint32_t previous = PixelValue(P, PixelBytes);
    while (Count > 1) {
        P += PixelBytes;
        const uint32_t next = PixelValue(P, PixelBytes);
        // The pair's first pixel is left out, to start the run: A B C C gives 2.
        if (next == previous) return n;
        previous = next;
        ++n;
        --Count;
    }
    // No pair found, so the last pixel counts too.
    return n + 1;
}

int CountSamePixels(const uint8_t* P, int PixelBytes, int Count) {
    const uint32_t value = PixelValue(P, PixelBytes);
    int n = 1;
    while (n < Count && PixelValue(P + n * PixelBytes, PixelBytes) == value) ++n;
    return n;
}

// With one-byte pixels, A A B becomes 0x81 A, then 0x00 B.
size_t EncodeTargaRLE(const uint8_t* Source, uint8_t* Dest, int PixelCount, int PixelBytes) {
    const size_t pixelBytes = PixelBytes;
    uint8_t* out = Dest;
    for (int count = PixelCount; count > 0;) {
        // Looking one pixel past the packet limit tells whether the 128th pixel starts a
        // run (then it stays out of the raw packet), exactly as counting the whole row would.
        const int diff = std::min(CountDiffPixels(Source, PixelBytes, std::min(count, TargaMaxPacketPixels + 1)),
                                  TargaMaxPacketPixels);
        // A pixel that differs from its successor (or is the last) makes diff > 0; a run
        // starts only where it equals its successor, so each pass writes one packet.
        if (diff > 0) {
            *out++ = static_cast<uint8_t>(diff - 1);
            std::memcpy(out, Source, diff * pixelBytes);
            out += diff * pixelBytes;
            Source += diff * pixelBytes;
            count -= diff;
        } else {
            // Longer runs are split: 130 equal pixels give runs of 128 and 2.
            const int same = CountSamePixels(Source, PixelBytes, std::min(count, TargaMaxPacketPixels));
            *out++ = static_cast<uint8_t>((same - 1) | TargaRunPacket);
            std::memcpy(out, Source, pixelBytes);
            out += pixelBytes;
            Source += same * pixelBytes;
            count -= same;
        }
    }
    return static_cast<size_t>(out - Dest);
}
