#include "FilmPalette.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace {

constexpr uint32_t ColourCount = 1u << 24;

constexpr int BinBits = TFilmPalette::BinBits;
constexpr uint32_t BinSide = 1u << BinBits;

// The colours of one bin: how many pixels, and their channels' sums.
struct TBin {
    std::array<uint8_t, 3> At;  // red, green, blue in bin units
    uint32_t Pixels = 0;
    std::array<uint64_t, 3> Sums{};
};

uint8_t Channel(TColor c, int i) { return static_cast<uint8_t>(c >> (8 * i)); }

// A box of bins, bins[Begin, End). The box whose pixels lie farthest from its
// mean (the most squared error) is cut next, across the channel where they
// spread most, at the point that leaves the two halves the least error: plain
// median cut leaves a few sparse colours far from every entry.
struct TBox {
    size_t Begin, End;
    uint64_t Pixels = 0;
    int Side = 0;        // the channel of the most error
    double Error = 0;    // squared, in bin units, over all three channels

    bool Splittable() const { return Error > 0; }
};

TBox MakeBox(const std::vector<TBin>& bins, size_t begin, size_t end) {
    TBox box{begin, end};
    std::array<double, 3> sums{}, squares{};
    for (size_t i = begin; i < end; ++i) {
        const double n = bins[i].Pixels;
        box.Pixels += bins[i].Pixels;
        for (int c = 0; c < 3; ++c) {
            sums[c] += n * bins[i].At[c];
            squares[c] += n * bins[i].At[c] * bins[i].At[c];
        }
    }
    double most = -1;
    for (int c = 0; c < 3; ++c) {
        const double error = std::max(0.0, squares[c] - sums[c] * sums[c] / static_cast<double>(box.Pixels));
        box.Error += error;
        if (error > most) {
            most = error;
            box.Side = c;
        }
    }
    return box;
}

// Cuts `box` in two along its side where the halves' squared error along it is
// least; both halves keep at least one bin.
std::pair<TBox, TBox> Split(std::vector<TBin>& bins, const TBox& box) {
    const auto first = bins.begin() + static_cast<ptrdiff_t>(box.Begin);
    const auto last = bins.begin() + static_cast<ptrdiff_t>(box.End);
    const int side = box.Side;
    std::sort(first, last, [side](const TBin& a, const TBin& b) { return a.At[side] < b.At[side]; });
    double pixels = 0, sum = 0, square = 0;
    for (size_t i = box.Begin; i < box.End; ++i) {
        pixels += bins[i].Pixels;
        sum += double(bins[i].Pixels) * bins[i].At[side];
        square += double(bins[i].Pixels) * bins[i].At[side] * bins[i].At[side];
    }
    const auto error = [](double n, double s, double q) { return n > 0 ? q - s * s / n : 0.0; };
    double lowPixels = 0, lowSum = 0, lowSquare = 0, best = -1;
    size_t cut = box.Begin + 1;
    for (size_t i = box.Begin; i + 1 < box.End; ++i) {
        lowPixels += bins[i].Pixels;
        lowSum += double(bins[i].Pixels) * bins[i].At[side];
        lowSquare += double(bins[i].Pixels) * bins[i].At[side] * bins[i].At[side];
        if (bins[i + 1].At[side] == bins[i].At[side]) continue;  // a cut between equal colours separates nothing
        const double halves =
            error(lowPixels, lowSum, lowSquare) + error(pixels - lowPixels, sum - lowSum, square - lowSquare);
        if (best < 0 || halves < best) {
            best = halves;
            cut = i + 1;
        }
    }
    return {MakeBox(bins, box.Begin, cut), MakeBox(bins, cut, box.End)};
}

TColor MeanColour(const std::vector<TBin>& bins, const TBox& box) {
    std::array<uint64_t, 3> sums{};
    for (size_t i = box.Begin; i < box.End; ++i)
        for (int c = 0; c < 3; ++c) sums[c] += bins[i].Sums[c];
    const auto mean = [&](int c) { return static_cast<uint8_t>((sums[c] + box.Pixels / 2) / box.Pixels); };
    return RGB(mean(0), mean(1), mean(2));
}

}  // namespace

TFilmPalette::TFilmPalette(const TPixelGrid& grid, bool alpha) : alpha_(alpha) {
    // One pass over the pixels: which colours there are (while they may still be
    // few enough to keep) and how many pixels fall in each bin.
    std::vector<bool> seen(ColourCount);
    std::vector<TColor> distinct;
    bool anyTransparent = false;
    std::vector<TBin> histogram(size_t{1} << (3 * BinBits));
    grid.WriteBack(grid.Width(), grid.Height(), [&](int, std::span<const TColor> cells) {
        for (const TColor cell : cells) {
            if (alpha && cell >> 24 < 128) {
                anyTransparent = true;
                continue;
            }
            const TColor colour = cell & 0xFFFFFF;
            if (distinct.size() <= MaxColours && !seen[colour]) {
                seen[colour] = true;
                distinct.push_back(colour);
            }
            TBin& bin = histogram[BinOf(colour)];
            ++bin.Pixels;
            for (int c = 0; c < 3; ++c) bin.Sums[c] += Channel(colour, c);
        }
    });
    const size_t room = MaxColours - (anyTransparent ? 1 : 0);
    exact_ = distinct.size() <= room;
    if (exact_) {
        indices_.assign(ColourCount, 0);
        std::ranges::sort(distinct);
        colours_ = distinct;
        for (size_t i = 0; i < colours_.size(); ++i) indices_[colours_[i]] = static_cast<uint8_t>(i);
    } else {
        std::vector<TBin> bins;
        for (uint32_t i = 0; i < histogram.size(); ++i)
            if (histogram[i].Pixels != 0) {
                TBin bin = histogram[i];
                bin.At = {static_cast<uint8_t>(i >> (2 * BinBits)), static_cast<uint8_t>(i >> BinBits & (BinSide - 1)),
                          static_cast<uint8_t>(i & (BinSide - 1))};
                bins.push_back(bin);
            }
        histogram = {};
        indices_.assign(size_t{1} << (3 * BinBits), 0);
        std::vector<TBox> boxes{MakeBox(bins, 0, bins.size())};
        while (boxes.size() < room) {
            const auto widest = std::ranges::max_element(boxes, {}, &TBox::Error);
            if (!widest->Splittable()) break;
            const auto [low, high] = Split(bins, *widest);
            *widest = low;
            boxes.push_back(high);
        }
        for (const TBox& box : boxes) {
            const auto index = static_cast<uint8_t>(colours_.size());
            colours_.push_back(MeanColour(bins, box));
            // Every colour of the box's bins shows as its entry.
            for (size_t i = box.Begin; i < box.End; ++i)
                indices_[bins[i].At[0] << (2 * BinBits) | bins[i].At[1] << BinBits | bins[i].At[2]] = index;
        }
    }
    if (anyTransparent) {
        transparent_ = static_cast<int>(colours_.size());
        colours_.push_back(0);
    }
}
