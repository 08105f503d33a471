// A chunk of the sequence drawn once, by whichever thread is free, and sorted
// into the swaps each stripe performs on its own and those at its seams. Why the
// order then holds: two swaps that touch a common cell must keep their order, and
// the others may be done in any. A stripe's own swaps touch only its cells and
// keep their order among themselves. A seam's swap is one that crosses the seam,
// or any later swap of the chunk that touches a cell a seam's swap touched
// before it; so no stripe's own swap comes after a seam's swap on the same cell,
// and every stripe may do all of its own swaps first. The seams' swaps then
// follow in order. Those reached from one seam stay in the two stripes beside it
// unless a chain of them crosses a further seam, which joins the two seams into
// one group; so each group waits only for the stripes around its seams.

#include "ScatterChunks.h"

#include <algorithm>
#include <array>
#include <climits>

#include "Exception.h"

namespace ScatterEngine {

TStripeLayout::TStripeLayout(const TPixelGrid& grid, unsigned stripes) {
    const uint32_t tileColumns = std::max(grid.TileColumns(), 1u);
    const auto stripesOf = [&](uint32_t tileShift) { return ((tileColumns - 1) >> tileShift) + 1; };
    // The widest that still gives as many stripes as asked for (or as there are tile columns).
    uint32_t tileShift = 0;
    while (tileShift < 31 && stripesOf(tileShift + 1) >= std::min(stripes, tileColumns)) ++tileShift;
    while (stripesOf(tileShift) > MaxStripes) ++tileShift;
    shift_ = tileShift + 2;  // four pixel columns to a tile column
    stripes_ = stripesOf(tileShift);
}

std::span<const TPackedSwap> TSortedChunk::GroupSwaps(uint32_t group) const {
    const uint32_t start = group == 0 ? 0 : groups_[group - 1].End;
    return {seamSwaps_.data() + start, groups_[group].End - start};
}

void TChunkSorter::TSeamCells::Start() {
    if (table_.empty()) table_.resize(4096);
    if (++generation_ == 0) {
        // After 2^32 chunks: no entry may look current by chance.
        std::fill(table_.begin(), table_.end(), TEntry{});
        generation_ = 1;
    }
    count_ = 0;
}

size_t TChunkSorter::TSeamCells::SlotOf(uint32_t cell) const {
    // Fibonacci hashing: neighbouring cells land far apart.
    return static_cast<size_t>(cell * 2654435761u) & (table_.size() - 1);
}

std::optional<uint32_t> TChunkSorter::TSeamCells::Find(uint32_t cell) const {
    for (size_t slot = SlotOf(cell);; slot = (slot + 1) & (table_.size() - 1)) {
        const TEntry& entry = table_[slot];
        if (entry.Generation != generation_) return std::nullopt;
        if (entry.Cell == cell) return entry.Seam;
    }
}

void TChunkSorter::TSeamCells::Mark(uint32_t cell, uint32_t seam) {
    if (2 * (count_ + 1) > table_.size()) Grow();
    for (size_t slot = SlotOf(cell);; slot = (slot + 1) & (table_.size() - 1)) {
        TEntry& entry = table_[slot];
        if (entry.Generation != generation_) {
            entry = {cell, generation_, seam};
            ++count_;
            return;
        }
        if (entry.Cell == cell) {
            entry.Seam = seam;
            return;
        }
    }
}

void TChunkSorter::TSeamCells::Grow() {
    std::vector<TEntry> old(table_.size() * 2);
    old.swap(table_);
    const uint32_t generation = generation_;
    count_ = 0;
    for (const TEntry& entry : old)
        if (entry.Generation == generation) Mark(entry.Cell, entry.Seam);
}

void TChunkSorter::Sort(TDirection direction, TGridShape shape, const TStripeLayout& layout, uint32_t seed,
                        uint32_t swaps, TSortedChunk& out) {
    if (direction == TDirection::Forward)
        SortIn<TDirection::Forward>(shape, layout, seed, swaps, out);
    else
        SortIn<TDirection::Backward>(shape, layout, seed, swaps, out);
}

namespace {

// The kinds of a drawn block's swaps as far as their columns tell: the stripe of
// a swap that stays within one stripe and Band columns of its seams, else
// `look`. Shifts and compares only, so the loop runs as wide as the vector unit.
KELVORIN_VECTOR_CLONES void KindsByColumns(const TPackedSwapBlock& block, uint32_t shift, uint32_t band, uint8_t look,
                                           uint8_t* kinds) {
    const uint32_t last = (1u << shift) - 1;  // a stripe's last column, within it
    for (int j = 0; j < BlockSwaps; ++j) {
        const uint32_t first = block.FirstX[j], second = block.SecondX[j];
        const uint32_t firstIn = first & last, secondIn = second & last;
        const bool near = firstIn < band || last - firstIn < band || secondIn < band || last - secondIn < band;
        kinds[j] = (first >> shift) != (second >> shift) || near ? look : static_cast<uint8_t>(first >> shift);
    }
}

}  // namespace

template <TDirection D>
void TChunkSorter::SortIn(TGridShape shape, const TStripeLayout& layout, uint32_t seed, uint32_t swaps,
                          TSortedChunk& out) {
    Start(layout, swaps, out);
    const TNeighbourSteps steps(shape.TileColumnCells);
    TPackedSwapBlock block;
    uint64_t left = swaps;
    for (int count; (count = DrawNextBlock<D>(seed, left, shape, block)) > 0;) {
        std::array<uint8_t, BlockSwaps> kinds;
        KindsByColumns(block, layout.Shift(), band_, LookKind, kinds.data());
        for (int j = 0; j < count; ++j) {
            if (kinds[j] != LookKind) [[likely]]
                continue;
            const uint32_t band = band_;
            kinds[j] = ToSeams(layout, steps, block.Swaps[j], block.FirstX[j], block.SecondX[j])
                           ? SeamKind
                           : static_cast<uint8_t>(layout.StripeOf(block.FirstX[j]));
            // The band grew: the rest of the block is looked at again.
            if (band_ != band) {
                std::array<uint8_t, BlockSwaps> again;
                KindsByColumns(block, layout.Shift(), band_, LookKind, again.data());
                std::copy(again.begin() + j + 1, again.end(), kinds.begin() + j + 1);
            }
        }
        Append(out, block, count, kinds.data());
    }
    Finish(layout, out);
}

void TChunkSorter::Append(TSortedChunk& out, const TPackedSwapBlock& block, int count, const uint8_t* kinds) {
    TSortedChunk::TSwapLine* const lines = lines_.data();
    uint32_t* const counts = lineCounts_.data();
    // Without a branch on the kind: a seam's swap is stored too, into a place past
    // the stripes' lines that nothing reads (the seams keep their swaps apart).
    for (int j = 0; j < count; ++j) {
        const uint8_t kind = kinds[j];
        const bool own = kind != SeamKind;
        const uint32_t line = own ? kind : MaxStripes;
        const uint32_t filled = counts[line];
        lines[line].Swaps[filled] = block.Swaps[j];
        counts[line] = filled + own;
        if (own && filled + 1 == LineSwaps) [[unlikely]] {
            WriteLine(out, kind, LineSwaps);
            counts[line] = 0;
        }
    }
}

void TChunkSorter::WriteLine(TSortedChunk& out, uint32_t stripe, uint32_t count) {
    TChainEnd& end = chainEnds_[stripe];
    if (end.At == end.End) NewBlock(out, stripe);
    // The line last held a chunk that other threads read: streamed, it is not
    // fetched first. A part line ends the chain, so it needs no such care.
    if (count == LineSwaps)
        StreamLine(end.At, lines_[stripe].Swaps.data());
    else
        std::copy_n(lines_[stripe].Swaps.data(), count, end.At);
    end.At += count;
}

void TChunkSorter::Start(const TStripeLayout& layout, uint32_t swaps, TSortedChunk& out) {
    const uint32_t stripes = layout.Stripes();
    band_ = 0;
    seamCells_.Start();
    linked_.assign(layout.Seams(), 0);
    seamSwaps_.clear();

    // Every block but the last of each chain is full.
    const size_t blocks = swaps / TSortedChunk::ChainBlockSwaps + stripes;
    if (out.nextBlock_.size() < blocks) {
        out.blocks_.resize(blocks * TSortedChunk::BlockLines);
        out.nextBlock_.resize(blocks);
        out.blockCount_.resize(blocks);
    }
    out.firstBlock_.assign(stripes, TSortedChunk::NoBlock);
    // Every chain starts with no room, so that its first block takes it one.
    chainEnds_.assign(stripes, {});
    lines_.resize(MaxStripes + 1);
    lineCounts_.assign(MaxStripes + 1, 0);
    lastBlock_.assign(stripes, TSortedChunk::NoBlock);
    blocksUsed_ = 0;
}

void TChunkSorter::CloseBlock(TSortedChunk& out, uint32_t stripe) {
    if (const uint32_t last = lastBlock_[stripe]; last != TSortedChunk::NoBlock)
        out.blockCount_[last] = static_cast<uint32_t>(chainEnds_[stripe].At - out.BlockStart(last));
}

void TChunkSorter::NewBlock(TSortedChunk& out, uint32_t stripe) {
    const uint32_t block = blocksUsed_++;
    CloseBlock(out, stripe);
    if (lastBlock_[stripe] == TSortedChunk::NoBlock)
        out.firstBlock_[stripe] = block;
    else
        out.nextBlock_[lastBlock_[stripe]] = block;
    out.nextBlock_[block] = TSortedChunk::NoBlock;
    lastBlock_[stripe] = block;
    TPackedSwap* const at = out.BlockStart(block);
    chainEnds_[stripe] = {at, at + TSortedChunk::ChainBlockSwaps};
}

bool TChunkSorter::ToSeams(const TStripeLayout& layout, const TNeighbourSteps& steps, TPackedSwap swap,
                           uint32_t firstX, uint32_t secondX) {
    const uint32_t first = TNeighbourSteps::First(swap), second = steps.Second(swap);
    const uint32_t firstStripe = layout.StripeOf(firstX), secondStripe = layout.StripeOf(secondX);
    // The seams this swap is reached from: the one it crosses, and those of the seam cells it touches.
    uint32_t lowest = UINT32_MAX, highest = 0;
    const auto reach = [&](uint32_t seam) {
        lowest = std::min(lowest, seam);
        highest = std::max(highest, seam);
    };
    if (firstStripe != secondStripe) reach(std::min(firstStripe, secondStripe));
    if (Near(layout, firstX))
        if (const auto seam = seamCells_.Find(first)) reach(*seam);
    if (Near(layout, secondX))
        if (const auto seam = seamCells_.Find(second)) reach(*seam);
    if (lowest == UINT32_MAX) return false;

    std::fill(linked_.begin() + lowest, linked_.begin() + highest, 1);
    seamCells_.Mark(first, lowest);
    seamCells_.Mark(second, lowest);
    const uint32_t last = (1u << layout.Shift()) - 1;
    for (const uint32_t x : {firstX, secondX}) band_ = std::max(band_, std::min(x & last, last - (x & last)) + 1);
    seamSwaps_.push_back({swap, lowest});
    return true;
}

// Groups the seams and lays their swaps out group by group.
void TChunkSorter::Finish(const TStripeLayout& layout, TSortedChunk& out) {
    for (uint32_t s = 0; s < layout.Stripes(); ++s) {
        if (lineCounts_[s] > 0) WriteLine(out, s, lineCounts_[s]);
        CloseBlock(out, s);
    }
    StreamedLinesDone();
    out.groups_.clear();
    out.groupOfSeam_.resize(layout.Seams());
    for (uint32_t seam = 0; seam < layout.Seams(); ++seam) {
        if (seam == 0 || !linked_[seam - 1])
            out.groups_.push_back({seam, seam, 0});
        else
            out.groups_.back().LastSeam = seam;
        out.groupOfSeam_[seam] = static_cast<uint32_t>(out.groups_.size() - 1);
    }
    groupAt_.assign(out.groups_.size(), 0);
    for (const TSeamSwap& seamSwap : seamSwaps_) ++groupAt_[out.groupOfSeam_[seamSwap.Seam]];
    for (uint32_t g = 0, end = 0; g < out.groups_.size(); ++g) {
        const uint32_t count = groupAt_[g];
        groupAt_[g] = end;
        out.groups_[g].End = end += count;
    }
    out.seamSwaps_.resize(seamSwaps_.size());
    for (const TSeamSwap& seamSwap : seamSwaps_) out.seamSwaps_[groupAt_[out.groupOfSeam_[seamSwap.Seam]]++] = seamSwap.Swap;
}

}  // namespace ScatterEngine
