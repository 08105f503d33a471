#include "PCDGraphic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "Exception.h"

namespace {

constexpr const char* WrongFormat = "PCD: wrong image format.";
constexpr const char* SizeNotSupported = "PCD: image size currently not supported";

constexpr int64_t SignatureOffset = 0x800;
constexpr std::array<uint8_t, 7> Signature{'P', 'C', 'D', '_', 'I', 'P', 'I'};
constexpr int64_t OrientationOffset = 0x2F84B;
constexpr uint8_t OrientationBits = 3;
constexpr uint8_t OrientationTransposed = 1;  // bit 0: stored rows become Bitmap columns
constexpr uint8_t OrientationFlipped = 2;     // value 2: mirrored top to bottom

struct TPCDSize {
    int Width;
    int Height;
    int64_t ImageStart;
};
constexpr TPCDSize StoredSizes[] = {{192, 128, 0x2000}, {384, 256, 0xB800}, {768, 512, 0x30000}};
constexpr int MaxStoredWidth = 768;

// One row pair as stored: luma of both rows, then one chroma sample of each kind per
// two columns.
constexpr int PairBytes(int width) { return 3 * width; }
using TPairBuffer = std::array<uint8_t, PairBytes(MaxStoredWidth)>;
// A chroma row with one extra sample repeating its last, so that the right-hand
// neighbour of every column pair exists.
using TChromaRow = std::array<uint8_t, MaxStoredWidth / 2 + 1>;
using TUpsampledRow = std::array<uint8_t, MaxStoredWidth>;
using TBgrRow = std::array<uint8_t, 3 * MaxStoredWidth>;

// The products of the colour formula for every byte value. Adding them in the
// formula's order gives exactly the formula's sums.
template <class Real>
struct TYCCProducts {
    std::array<Real, 256> Luma, RedC2, GreenC2, GreenC1, BlueC1;
};

template <class Real>
const TYCCProducts<Real>& YCCProducts() {
    static const TYCCProducts<Real> products = [] {
        TYCCProducts<Real> p;
        for (int v = 0; v < 256; ++v) {
            p.Luma[v] = static_cast<Real>(1.3584L * v);
            p.RedC2[v] = static_cast<Real>(1.8215L * (v - 137));
            p.GreenC2[v] = static_cast<Real>(0.9271435L * (v - 137));
            p.GreenC1[v] = static_cast<Real>(0.4302726L * (v - 156));
            p.BlueC1[v] = static_cast<Real>(2.2179L * (v - 156));
        }
        return p;
    }();
    return products;
}

enum class TChannel { Red, Green, Blue };

template <class Real>
Real ChannelSum(TChannel channel, uint8_t luma, uint8_t c1, uint8_t c2) {
    const TYCCProducts<Real>& p = YCCProducts<Real>();
    switch (channel) {
        case TChannel::Red:
            return p.Luma[luma] + p.RedC2[c2];
        case TChannel::Green:
            return p.Luma[luma] - p.GreenC2[c2] - p.GreenC1[c1];
        case TChannel::Blue:
            break;
    }
    return p.Luma[luma] + p.BlueC1[c1];
}

uint8_t ClampToByte(int64_t value) { return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255)); }

// The sums are defined in extended precision, rounded to nearest with halves to even.
// The same sum in double lies within far less than 1e-9 of it, so double decides the
// rounding alone unless the sum comes that close to a half.
uint8_t ChannelByte(TChannel channel, uint8_t luma, uint8_t c1, uint8_t c2) {
    constexpr double Positive = 1024;  // above any sum's magnitude, so truncation is floor
    constexpr double NearHalf = 1e-9;
    const double shifted = ChannelSum<double>(channel, luma, c1, c2) + Positive;
    const auto whole = static_cast<int64_t>(shifted);
    const double fraction = shifted - static_cast<double>(whole);
    if (std::fabs(fraction - 0.5) > NearHalf)
        return ClampToByte(whole - static_cast<int64_t>(Positive) + (fraction > 0.5 ? 1 : 0));
    return ClampToByte(std::lrint(ChannelSum<long double>(channel, luma, c1, c2)));
}

void ConvertRow(const uint8_t* luma, const uint8_t* c1, const uint8_t* c2, int width, uint8_t* bgr) {
    for (int x = 0; x < width; ++x, bgr += 3) {
        bgr[0] = ChannelByte(TChannel::Blue, luma[x], c1[x], c2[x]);
        bgr[1] = ChannelByte(TChannel::Green, luma[x], c1[x], c2[x]);
        bgr[2] = ChannelByte(TChannel::Red, luma[x], c1[x], c2[x]);
    }
}

void ExtendChroma(const uint8_t* stored, int half, TChromaRow& row) {
    std::memcpy(row.data(), stored, static_cast<size_t>(half));
    row[half] = row[half - 1];
}

// Chroma of the pair's upper row from its own samples, of the lower row halfway to
// the next pair's.
void UpsampleChroma(const TChromaRow& cur, const TChromaRow& nxt, int half, uint8_t* upper, uint8_t* lower) {
    for (int i = 0; i < half; ++i) {
        upper[2 * i] = cur[i];
        upper[2 * i + 1] = static_cast<uint8_t>((cur[i] + cur[i + 1]) / 2);
        lower[2 * i] = static_cast<uint8_t>((cur[i] + nxt[i]) / 2);
        lower[2 * i + 1] = static_cast<uint8_t>((cur[i] + cur[i + 1] + nxt[i] + nxt[i + 1]) / 4);
    }
}

}  // namespace

void TPCDGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    BasePosition = Stream.Position();

    std::array<uint8_t, Signature.size()> signature{};
    Stream.SetPosition(BasePosition + SignatureOffset);
    Stream.ReadBuffer(signature.data(), signature.size());
    if (signature != Signature) throw Exception(WrongFormat);

    uint8_t orientationByte = 0;
    Stream.SetPosition(BasePosition + OrientationOffset);
    Stream.ReadBuffer(&orientationByte, 1);
    const int orientation = orientationByte & OrientationBits;

    SetPixelFormat(TPixelFormat::pf24bit);
    if (Resolution >= std::size(StoredSizes)) throw Exception(SizeNotSupported);
    const TPCDSize size = StoredSizes[Resolution];
    const bool transposed = (orientation & OrientationTransposed) != 0;
    SetWidth(transposed ? size.Height : size.Width);
    SetHeight(transposed ? size.Width : size.Height);

    // Pairs lie one after another, so reading ahead by one whole pair gives the next
    // pair's chroma; the stream must hold that pair before the current one is shown.
    const int width = size.Width;
    const int half = width / 2;
    const auto pairBytes = static_cast<int64_t>(PairBytes(width));
    std::array<TPairBuffer, 2> pairs;
    TChromaRow curC1, curC2, nxtC1, nxtC2;
    std::array<TUpsampledRow, 2> upC1, upC2;
    std::array<TBgrRow, 2> bgr;

    Stream.SetPosition(BasePosition + size.ImageStart);
    Stream.ReadBuffer(pairs[0].data(), pairBytes);
    const int pairCount = size.Height / 2;
    for (int k = 0; k < pairCount; ++k) {
        const uint8_t* pair = pairs[k % 2].data();
        const uint8_t* next = pair;  // the last pair is its own next
        if (k + 1 < pairCount) {
            Stream.ReadBuffer(pairs[(k + 1) % 2].data(), pairBytes);
            next = pairs[(k + 1) % 2].data();
        }
        ExtendChroma(pair + 2 * width, half, curC1);
        ExtendChroma(pair + 2 * width + half, half, curC2);
        ExtendChroma(next + 2 * width, half, nxtC1);
        ExtendChroma(next + 2 * width + half, half, nxtC2);
        UpsampleChroma(curC1, nxtC1, half, upC1[0].data(), upC1[1].data());
        UpsampleChroma(curC2, nxtC2, half, upC2[0].data(), upC2[1].data());
        for (int r = 0; r < 2; ++r) ConvertRow(pair + r * width, upC1[r].data(), upC2[r].data(), width, bgr[r].data());
        StorePair(2 * k, orientation, bgr[0].data(), bgr[1].data(), width);
    }
}

// Puts stored rows Y and Y + 1 where the orientation says: 1 is a quarter turn
// anticlockwise, 2 mirrors top to bottom, 3 mirrors about the main diagonal.
void TPCDGraphic::StorePair(int Y, int Orientation, const uint8_t* Upper, const uint8_t* Lower, int StoredWidth) {
    const auto rowBytes = static_cast<size_t>(3 * StoredWidth);
    if ((Orientation & OrientationTransposed) == 0) {
        const bool flipped = Orientation == OrientationFlipped;
        const int last = Height() - 1;
        std::memcpy(Row(flipped ? last - Y : Y).data(), Upper, rowBytes);
        std::memcpy(Row(flipped ? last - Y - 1 : Y + 1).data(), Lower, rowBytes);
        return;
    }
    const bool turned = Orientation == OrientationTransposed;
    for (int x = 0; x < StoredWidth; ++x) {
        uint8_t* pixel = Row(turned ? StoredWidth - 1 - x : x).subspan(3 * static_cast<size_t>(Y), 6).data();
        std::memcpy(pixel, Upper + 3 * x, 3);
        std::memcpy(pixel + 3, Lower + 3 * x, 3);
    }
}
