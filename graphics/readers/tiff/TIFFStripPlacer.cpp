#include "TIFFStripPlacer.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "BitOrder.h"
#include "ByteOrder.h"
#include "InParallel.h"
#include "PlanesToPixels.h"
#include "Predictors.h"

namespace {

// Row r of a strip's place in the Bitmap: the tile's columns of it, or all of it from
// the first column on for strips and the last tile of a row, padding bits included.
std::span<uint8_t> PlaceOfRow(TBitmap& bitmap, const TStripPlan& plan, const TStrip& strip, uint32_t r) {
    const std::span<uint8_t> row = bitmap.Row(static_cast<int>(strip.FirstRow + r));
    const std::span<uint8_t> from = row.subspan(size_t{strip.FirstColumn} * plan.DestPixelBits / 8);
    if (uint64_t{strip.FirstColumn} + strip.Columns >= static_cast<uint64_t>(bitmap.Width())) return from;
    return from.first(size_t{strip.Columns} * plan.DestPixelBits / 8);
}

// Rows from `first` on of a strip's place.
void ZeroStripRows(TBitmap& bitmap, const TStripPlan& plan, const TStrip& strip, uint32_t first) {
    for (uint32_t r = first; r < strip.Rows; ++r) std::ranges::fill(PlaceOfRow(bitmap, plan, strip, r), uint8_t{0});
}

// How many of a piece's bytes to read, from its start: the packed bytes, or the plain
// ones up to the piece's size, cut at the stream's end.
int64_t PieceBytesToRead(TStream& stream, const TStripPlan& plan, const TStrip& strip, size_t piece) {
    const auto available = static_cast<uint64_t>(stream.Remaining());
    const uint64_t wanted =
        plan.Codec.Make ? std::min<uint64_t>(plan.ByteCounts[piece], INT32_MAX) : PieceSize(plan, strip);
    return static_cast<int64_t>(std::min(wanted, available));
}

void UndoRowPredictor(uint8_t* row, uint32_t count, const TStripPlan& plan) {
    if (plan.SampleBytes == 2) return UndoPredictorSamples16(row, count, plan.SamplesPerPixel);
    switch (plan.SamplesPerPixel) {
        case 1:
            return UndoPredictor8(row, count);
        case 3:
            return UndoPredictor24(row, count);
        case 4:
            return UndoPredictor32(row, count);
        default:
            return UndoPredictorSamples8(row, count, plan.SamplesPerPixel);
    }
}

// Undoes in place what the file did to a row's bytes (wide samples made bytes,
// big-endian words, then the predictor, which works on whole samples) and keeps of
// each pixel the samples the conversion takes; gives the row as it then stands.
std::span<const uint8_t> RestoreRow(std::span<uint8_t> row, const TStripPlan& plan) {
    if (plan.WideSamples != TWideSamples::None) {
        const uint64_t samples = uint64_t{plan.Width} * plan.SamplesPerPixel;
        NarrowSamples(plan.WideSamples, row, samples, plan.BigEndian);
        row = row.first(static_cast<size_t>(std::min<uint64_t>(samples, row.size())));
    }
    if (plan.SwapSampleWords) ByteSwapWords(row.data(), static_cast<int>(row.size() / 2));
    const uint64_t pixelBytes = uint64_t{plan.SamplesPerPixel} * plan.SampleBytes;
    const uint64_t pixels = pixelBytes == 0 ? 0 : std::min<uint64_t>(plan.Width, row.size() / pixelBytes);
    if (plan.Predictor && pixels > 0) UndoRowPredictor(row.data(), static_cast<uint32_t>(pixels - 1), plan);
    if (plan.KeepLeadingSamples) {
        const size_t keptBytes = size_t{plan.Conversion.SamplesPerPixel} * plan.SampleBytes;
        for (size_t x = 0; x < pixels; ++x)
            std::memmove(row.data() + x * keptBytes, row.data() + x * pixelBytes, keptBytes);
        row = row.first(pixels * keptBytes);
    }
    if (plan.AssociatedAlpha16)
        UnassociateAlpha16(row.data(), static_cast<uint32_t>(pixels), plan.Conversion.SamplesPerPixel);
    return row;
}

// One row of strip bytes into its place in a Bitmap row, `columns` pixels, every call
// cut to both rows. What the strip's row does not reach of the place is zeroed: it may
// hold anything.
void PlaceRow(std::span<const uint8_t> source, std::span<uint8_t> dest, const TStripPlan& plan, uint32_t columns) {
    const TRowConversion& conversion = plan.Conversion;
    size_t written = 0;
    if (!conversion.Routine) {
        written = std::min(source.size(), dest.size());
        std::copy_n(source.begin(), written, dest.begin());
    } else {
        const uint64_t pixels =
            std::min({uint64_t{columns}, source.size() * 8 / (conversion.SamplesPerPixel * plan.BitsPerSample),
                      dest.size() * 8 / conversion.DestPixelBits});
        conversion.Routine(source.data(), dest.data(), plan.BitsPerSample,
                           static_cast<uint32_t>(pixels * conversion.SamplesPerPixel));
        if (plan.AssociatedAlpha) UnassociateAlpha(dest.data(), static_cast<uint32_t>(pixels));
        written = static_cast<size_t>((pixels * conversion.DestPixelBits + 7) / 8);
    }
    std::fill(dest.begin() + static_cast<ptrdiff_t>(written), dest.end(), uint8_t{0});
}

// The Bitmap's pixels of a row straight from its planes, for planes that are the pixels
// by the order of their bytes: as many as the strip's columns, the stored row and the
// place hold, the rest of the place zeroed, as PlaceRow does.
void PlacePlanePixels(std::span<const uint8_t* const> planes, std::span<uint8_t> dest, const TStripPlan& plan,
                      uint32_t columns) {
    const size_t pixelBytes = plan.DestPixelBits / 8;
    const size_t pixels = std::min({size_t{columns}, size_t{plan.Width}, dest.size() / pixelBytes});
    PlanesToPixels(planes, plan.SampleBytes, dest.first(pixels * pixelBytes), TPixelsInto::Picture);
    if (plan.AssociatedAlpha) UnassociateAlpha(dest.data(), static_cast<uint32_t>(pixels));
    std::fill(dest.begin() + static_cast<ptrdiff_t>(pixels * pixelBytes), dest.end(), uint8_t{0});
}

// Places strips into their rows, with a decoder and buffers of its own, so that each
// thread that places strips has one.
class TStripPlacer {
public:
    explicit TStripPlacer(const TStripPlan& plan)
        : plan_(plan),
          decoder_(plan.Codec.Make ? plan.Codec.Make(plan) : nullptr),
          pieces_(plan.Planes),
          planes_(plan.Planes),
          planeRows_(plan.Planes),
          bytePlanes_(plan.PlaneBytes.size()) {}

    // What one placer holds at most, with `largest` the largest strip's piece.
    static uint64_t BytesHeld(const TStripPlan& plan, uint64_t largest) {
        if (plan.Planes > 1)
            // Decoded pieces, or a row of each plane where a piece ends within it; the
            // interleaved row unless the planes go straight into the Bitmap.
            return (plan.Codec.Make ? largest * plan.Planes : plan.BytesPerRow) +
                   (plan.PlanesArePixels ? 0 : plan.BytesPerRow) + plan.DecoderBytes;
        return plan.Codec.Make || plan.RestoresRows() ? largest + plan.DecoderBytes : 0;
    }

    // `bytes` holds each plane's piece of the strip from its start, maybe fewer bytes
    // than it needs. Rows they do not reach are zeroed, and the missing end of a row they
    // do reach counts as zero bytes (for plain rows copied or converted as they stand,
    // the pixels it cuts are zeroed).
    void Place(TBitmap& bitmap, const TStrip& strip, std::span<const std::span<const uint8_t>> bytes) {
        if (plan_.Planes > 1) return PlacePlanes(bitmap, strip, bytes);
        if (plan_.FromYCbCr) return PlaceYCbCr(bitmap, strip, bytes[0]);
        const uint64_t pieceSize = PieceSize(plan_, strip), rowBytes = plan_.PieceRowBytes;
        if (!decoder_ && !plan_.RestoresRows()) {
            // Plain rows that need nothing done are placed as they stand.
            const std::span<const uint8_t> plain = bytes[0].first(std::min<size_t>(bytes[0].size(), pieceSize));
            const auto rowsWithData = static_cast<uint32_t>((plain.size() + rowBytes - 1) / rowBytes);
            for (uint32_t r = 0; r < rowsWithData; ++r)
                PlaceRow(plain.subspan(r * rowBytes).first(std::min<size_t>(rowBytes, plain.size() - r * rowBytes)),
                         PlaceOfRow(bitmap, plan_, strip, r), plan_, strip.Columns);
            ZeroStripRows(bitmap, plan_, strip, rowsWithData);
            return;
        }
        const size_t reached = Fill(pieces_[0], bytes[0], pieceSize);
        const auto rowsWithData = static_cast<uint32_t>((reached + rowBytes - 1) / rowBytes);
        for (uint32_t r = 0; r < rowsWithData; ++r) {
            const std::span<uint8_t> row = std::span(pieces_[0]).subspan(r * rowBytes, rowBytes);
            const std::span<const uint8_t> restored = plan_.RestoresRows() ? RestoreRow(row, plan_) : row;
            PlaceRow(restored, PlaceOfRow(bitmap, plan_, strip, r), plan_, strip.Columns);
        }
        ZeroStripRows(bitmap, plan_, strip, rowsWithData);
    }

private:
    // A piece decoded or copied into `buffer`, zeros after what it reached; tells how
    // far that is.
    size_t Fill(std::vector<uint8_t>& buffer, std::span<const uint8_t> bytes, uint64_t size) {
        // Cleared after decoding, and only where the strip did not reach: clearing the
        // whole buffer first took a fifth of a PackBits load.
        buffer.resize(size);
        size_t reached = 0;
        if (decoder_) {
            reached = plan_.Codec.Decode(*decoder_, bytes, buffer);
        } else {
            reached = std::min(bytes.size(), buffer.size());
            std::copy_n(bytes.begin(), reached, buffer.begin());
        }
        std::fill(buffer.begin() + static_cast<ptrdiff_t>(reached), buffer.end(), 0);
        return reached;
    }

    // Rows of YCbCr data units, each made RGB into the rows it covers; what they do
    // not reach is zeroed.
    void PlaceYCbCr(TBitmap& bitmap, const TStrip& strip, std::span<const uint8_t> bytes) {
        const uint64_t groupBytes = plan_.PieceRowBytes;
        const uint32_t rowsPerGroup = plan_.RowsPerGroup;
        const size_t reached = Fill(pieces_[0], bytes, PieceSize(plan_, strip));
        const auto groupsWithData = static_cast<uint32_t>((reached + groupBytes - 1) / groupBytes);
        std::vector<std::span<uint8_t>> rows;
        for (uint32_t g = 0; g < groupsWithData; ++g) {
            rows.clear();
            for (uint32_t r = g * rowsPerGroup; r < (g + 1) * rowsPerGroup && r < strip.Rows; ++r) {
                rows.push_back(PlaceOfRow(bitmap, plan_, strip, r));
                std::ranges::fill(rows.back(), uint8_t{0});
            }
            const std::span<uint8_t> units = std::span(pieces_[0]).subspan(g * groupBytes, groupBytes);
            const uint32_t columns =
                std::min<uint32_t>(strip.Columns, static_cast<uint32_t>(rows.front().size() / 3));
            YCbCrUnitsToBGR(plan_.YCbCr, RestoreRow(units, plan_), columns, rows);
        }
        ZeroStripRows(bitmap, plan_, strip, std::min(strip.Rows, groupsWithData * rowsPerGroup));
    }

    // Pieces of separate planes: decoded into buffers of their own, or read where they
    // lie. Row by row the planes' rows become pixels, straight into the Bitmap where the
    // plan allows, else into a row of whole samples that is restored and converted.
    void PlacePlanes(TBitmap& bitmap, const TStrip& strip, std::span<const std::span<const uint8_t>> bytes) {
        const uint64_t pieceSize = PieceSize(plan_, strip), rowBytes = plan_.PieceRowBytes;
        uint64_t reached = pieceSize;
        for (uint32_t p = 0; p < plan_.Planes; ++p) {
            if (decoder_) {
                reached = std::min<uint64_t>(reached, Fill(pieces_[p], bytes[p], pieceSize));
                planes_[p] = pieces_[p];
            } else {
                planes_[p] = bytes[p].first(std::min<size_t>(bytes[p].size(), pieceSize));
                reached = std::min<uint64_t>(reached, planes_[p].size());
            }
        }
        if (!plan_.PlanesArePixels) row_.resize(plan_.BytesPerRow);
        const auto rowsWithData = static_cast<uint32_t>((reached + rowBytes - 1) / rowBytes);
        for (uint32_t r = 0; r < rowsWithData; ++r) {
            for (uint32_t p = 0; p < plan_.Planes; ++p) planeRows_[p] = PlaneRow(p, r);
            for (size_t k = 0; k < bytePlanes_.size(); ++k)
                bytePlanes_[k] = planeRows_[plan_.PlaneBytes[k].Plane] + plan_.PlaneBytes[k].Byte;
            const std::span<uint8_t> place = PlaceOfRow(bitmap, plan_, strip, r);
            if (plan_.PlanesArePixels) {
                PlacePlanePixels(bytePlanes_, place, plan_, strip.Columns);
                continue;
            }
            PlanesToPixels(bytePlanes_, plan_.SampleBytes, row_, TPixelsInto::RowBuffer);
            const std::span<const uint8_t> restored = plan_.RestoresRows() ? RestoreRow(row_, plan_) : row_;
            PlaceRow(restored, place, plan_, strip.Columns);
        }
        ZeroStripRows(bitmap, plan_, strip, rowsWithData);
    }

    // Row r of plane p, PieceRowBytes long: where it lies, or, where the plane's piece
    // ends within it, copied with zeros after.
    const uint8_t* PlaneRow(uint32_t p, uint32_t r) {
        const std::span<const uint8_t> piece = planes_[p];
        const uint64_t rowBytes = plan_.PieceRowBytes, start = uint64_t{r} * rowBytes;
        if (start + rowBytes <= piece.size()) return piece.data() + start;
        cutRows_.resize(plan_.BytesPerRow);
        uint8_t* const row = cutRows_.data() + p * rowBytes;
        const size_t kept = start < piece.size() ? static_cast<size_t>(piece.size() - start) : 0;
        std::copy_n(piece.begin() + static_cast<ptrdiff_t>(start), kept, row);
        std::fill(row + kept, row + rowBytes, uint8_t{0});
        return row;
    }

    const TStripPlan& plan_;
    std::unique_ptr<TDecoder> decoder_;
    std::vector<std::vector<uint8_t>> pieces_;
    std::vector<std::span<const uint8_t>> planes_;  // each plane's piece, decoded or lent
    std::vector<const uint8_t*> planeRows_;         // the row being placed, in each plane
    std::vector<const uint8_t*> bytePlanes_;        // where the plan's bytes of its pixels start
    std::vector<uint8_t> row_;
    std::vector<uint8_t> cutRows_;
};

void ZeroRows(TBitmap& bitmap, uint32_t first, uint32_t end) {
    for (uint32_t row = first; row < end; ++row) std::ranges::fill(bitmap.Row(static_cast<int>(row)), uint8_t{0});
}

// The pieces of every strip, in order, when the stream holds them in memory and lends
// them; none otherwise.
std::vector<std::span<const uint8_t>> LendPieces(TStream& stream, int64_t basePosition, const TStripPlan& plan,
                                                 std::span<const TStrip> strips) {
    std::vector<std::span<const uint8_t>> lent;
    // Bytes to reverse are read into buffers of the reader's own.
    if (plan.ReverseBits) return lent;
    for (const TStrip& strip : strips) {
        for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
            const size_t piece = PieceIndex(plan, strip, plane);
            stream.SetPosition(basePosition + plan.Offsets[piece]);
            const int64_t count = PieceBytesToRead(stream, plan, strip, piece);
            const uint8_t* bytes = stream.ReadInPlace(count);
            if (!bytes) return {};
            lent.emplace_back(bytes, static_cast<size_t>(count));
        }
    }
    return lent;
}

// Lent strips are placed on several cores, each with a strip's worth of buffers: so
// strips of more than a sixteenth of the picture stay on one, as do strips whose
// buffers for every core would not fit the budget. Tells whether they are shared, and
// takes what they hold from the budget.
bool ShareLentStrips(const TStripPlan& plan, std::span<const TStrip> strips, TMemoryBudget& budget) {
    uint64_t total = 0;
    for (const TStrip& strip : strips) total += PieceSize(plan, strip);
    const uint64_t largest = LargestPiece(plan, strips), held = TStripPlacer::BytesHeld(plan, largest);
    const uint64_t cores = ParallelThreads();
    const bool shared = largest * 16 <= total && budget.Fits(held * cores);
    budget.Take(shared ? held * cores : held);
    return shared;
}

void PlaceLentStrips(TBitmap& bitmap, const TStripPlan& plan, std::span<const TStrip> strips,
                     std::span<const std::span<const uint8_t>> lent, bool shared) {
    const auto placeStrips = [&](size_t first, size_t end) {
        TStripPlacer placer(plan);
        for (size_t s = first; s < end; ++s)
            placer.Place(bitmap, strips[s], lent.subspan(s * plan.Planes, plan.Planes));
    };
    if (shared)
        ForPartsInParallel(strips.size(), LargestPiece(plan, strips) * plan.Planes, placeStrips);
    else
        placeStrips(0, strips.size());
}

// The bytes read for one piece at most, when they are not lent.
uint64_t LargestRead(TStream& stream, const TStripPlan& plan, std::span<const TStrip> strips) {
    if (!plan.Codec.Make) return LargestPiece(plan, strips);
    uint32_t largest = 0;
    for (const TStrip& strip : strips)
        for (uint32_t plane = 0; plane < plan.Planes; ++plane)
            largest = std::max(largest, plan.ByteCounts[PieceIndex(plan, strip, plane)]);
    return std::min<uint64_t>({largest, INT32_MAX, static_cast<uint64_t>(stream.Size())});
}

// Strips read from the stream one piece after the other, on this thread.
void ReadAndPlaceStrips(TBitmap& bitmap, TStream& stream, int64_t basePosition, const TStripPlan& plan,
                        std::span<const TStrip> strips) {
    TStripPlacer placer(plan);
    std::vector<std::vector<uint8_t>> bytes(plan.Planes);
    std::vector<std::span<const uint8_t>> read(plan.Planes);
    for (const TStrip& strip : strips) {
        for (uint32_t plane = 0; plane < plan.Planes; ++plane) {
            const size_t piece = PieceIndex(plan, strip, plane);
            stream.SetPosition(basePosition + plan.Offsets[piece]);
            bytes[plane].resize(static_cast<size_t>(PieceBytesToRead(stream, plan, strip, piece)));
            const int64_t count = stream.Read(bytes[plane].data(), static_cast<int64_t>(bytes[plane].size()));
            read[plane] = std::span(bytes[plane]).first(static_cast<size_t>(count));
            if (plan.ReverseBits) ReverseBitsOfBytes(std::span(bytes[plane]).first(read[plane].size()));
        }
        placer.Place(bitmap, strip, read);
    }
}

}  // namespace

TStripBytes PrepareStripBytes(TStream& stream, int64_t basePosition, TStripPlan& plan, std::span<const TStrip> strips,
                              TMemoryBudget& budget) {
    // A JPEG frame may run on to the end of its last row of blocks, 16 rows at most.
    const uint64_t frameBytes =
        std::max(LargestPiece(plan, strips), uint64_t{plan.TileLength} * plan.PieceRowBytes) + 16 * plan.PieceRowBytes;
    plan.DecoderBytes = plan.Codec.WorkBytes + plan.Codec.WorkBytesPerFrameByte * frameBytes;
    TStripBytes bytes;
    bytes.Lent = LendPieces(stream, basePosition, plan, strips);
    bytes.Shared = !bytes.Lent.empty() && ShareLentStrips(plan, strips, budget);
    if (bytes.Lent.empty())
        budget.Take(TStripPlacer::BytesHeld(plan, LargestPiece(plan, strips)) +
                    plan.Planes * LargestRead(stream, plan, strips));
    return bytes;
}

void PlaceStrips(TBitmap& bitmap, TStream& stream, int64_t basePosition, const TStripPlan& plan,
                 std::span<const TStrip> strips, const TStripBytes& bytes) {
    if (bytes.Lent.empty())
        ReadAndPlaceStrips(bitmap, stream, basePosition, plan, strips);
    else
        PlaceLentStrips(bitmap, plan, strips, bytes.Lent, bytes.Shared);
    ZeroRows(bitmap, strips.empty() ? 0 : strips.back().FirstRow + strips.back().Rows,
             static_cast<uint32_t>(bitmap.Height()));
}
