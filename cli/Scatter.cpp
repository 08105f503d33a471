#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "Commands.h"
#include "PictureFiles.h"
#include "PictureGrid.h"
#include "Progress.h"
#include "Scatter.h"
#include "StandardStreams.h"

namespace {

using TSwapRun = void (*)(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads);

// Runs `run` (ScatterSwaps or UnscatterSwaps) in batches as large as keep the
// progress line current; the same swaps as one call, as both go on from where
// the generator stands.
void RunShowingProgress(TSwapRun run, TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                        TProgressLine& progress) {
    // Large enough that the engine's threads seldom wait for each other at a batch's end.
    constexpr uint64_t ProgressBatch = uint64_t{1} << 24;
    for (uint64_t done = 0; done < swaps;) {
        const uint64_t batch = std::min(swaps - done, ProgressBatch);
        run(grid, random, batch, threads);
        progress.Update(done += batch);
    }
}

// The begin and stop buttons without the window: capture the picture's canvas
// Bitmap, make exactly N swaps (or undo them) from the generator `random`
// starts in, write the grid back into the same Bitmap. `started` is called
// once the swaps are about to begin.
template <class Started>
void SwapPicturePixels(TPicture& picture, const std::string& input, TSwapRun run, uint32_t seed, uint64_t swaps,
                       unsigned threads, bool progressWanted, Started&& started) {
    ForFile(InputName(input), [&] {
        const TGraphic* graphic = picture.Graphic();
        TBitmap& bitmap = picture.CanvasBitmap(graphic ? graphic->Width() : 0, graphic ? graphic->Height() : 0);
        TPixelGrid grid;
        CaptureGrid(grid, bitmap);
        // Before the seed is told: a seed printed for a run that never happens would mislead a script.
        RequireScatterSize(grid.Width(), grid.Height());
        started();
        TScatterRandom random(seed);
        TProgressLine progress("swaps", swaps, progressWanted);
        RunShowingProgress(run, grid, random, swaps, threads, progress);
        WriteBackGrid(grid, bitmap);
    });
}

// OUT is checked first, so that a run cannot end in a write that was bound to fail.
template <class Started>
int SwapPixels(const TScatterArgs& args, TSwapRun run, uint32_t seed, Started&& started) {
    CheckOutput(args.Output, args.Write);
    TPicture picture;
    LoadInput(picture, args.Input, args.From);
    SwapPicturePixels(picture, args.Input, run, seed, args.Swaps, args.Threads, ProgressWanted(args.Progress),
                      started);
    WriteOutput(picture, args.Output, args.Write);
    return ExitOk;
}

// A run whose output or input is lossy cannot be undone exactly; it is said
// before the work, but the work goes on.
void WarnOfLoss(const std::string& file, const std::string& why) {
    std::fprintf(stderr, "%s: warning: %s\n", file.c_str(), why.c_str());
}

// What a picture file's own bytes tell of its coding, for the warning of an
// unscatter: JPEG always loses; WebP loses in a VP8 chunk (not VP8L) as its
// picture or its first frame; AVIF loses unless it is 4:4:4 (or grey) with the
// identity matrix, since YUV of another matrix or subsampled does not give the
// RGB back; JPEG XL loses in XYB, its codestream's header says (xyb_encoded), and
// where it holds a JPEG's coefficients (a jbrd box).
// An identity-matrix AVIF may still be quantised, and a JPEG XL outside XYB
// coded with loss: neither is called lossy.
class TCodingOfFile {
public:
    explicit TCodingOfFile(const std::string& name) : file_(name, std::ios::binary) {}

    bool Lossy() {
        const std::vector<uint8_t> head = Read(0, 12);
        if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return true;
        if (head.size() == 12 && Is(head, 0, "RIFF") && Is(head, 8, "WEBP")) return WebPIsLossy(12);
        if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0x0A) return JxlIsLossy(Read(0, JxlHeaderBytes));
        if (head.size() == 12 && Is(head, 4, "JXL ")) return JxlContainerIsLossy();
        if (head.size() == 12 && Is(head, 4, "ftyp")) return AvifIsLossy();
        return false;
    }

private:
    std::vector<uint8_t> Read(uint64_t at, size_t count) {
        std::vector<uint8_t> bytes(count);
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(at));
        file_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        bytes.resize(file_ ? count : static_cast<size_t>(std::max<std::streamsize>(0, file_.gcount())));
        return bytes;
    }

    static bool Is(const std::vector<uint8_t>& bytes, size_t at, std::string_view tag) {
        return bytes.size() >= at + tag.size() && std::equal(tag.begin(), tag.end(), bytes.begin() + at);
    }
    static uint32_t LittleEndian32(const std::vector<uint8_t>& b, size_t at) {
        return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
    }
    static uint64_t BigEndian(const std::vector<uint8_t>& b, size_t at, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | b[at + i];
        return value;
    }

    // The chunks from `at` to `end`: the picture's coding is its first VP8 or VP8L
    // chunk, at the top or in the first animation frame (after the frame's 16 bytes;
    // a frame within a frame is passed over).
    bool WebPIsLossy(uint64_t at, uint64_t end = UINT64_MAX) {
        for (int chunks = 0; at < end && chunks < 64; ++chunks) {
            const std::vector<uint8_t> chunk = Read(at, 8);
            if (chunk.size() < 8) return false;
            if (Is(chunk, 0, "VP8 ")) return true;
            if (Is(chunk, 0, "VP8L")) return false;
            const uint64_t size = LittleEndian32(chunk, 4);
            if (Is(chunk, 0, "ANMF") && end == UINT64_MAX) return WebPIsLossy(at + 8 + 16, at + 8 + size);
            at += 8 + size + (size & 1);
        }
        return false;
    }

    // ISO boxes from `at` to `end` (the file's end when 0), into meta/iprp/ipco, where
    // av1C says the subsampling and an nclx colr the matrix.
    bool AvifIsLossy() {
        bool subsampled = false, identity = false;
        ForBoxes(0, 0, 0, subsampled, identity);
        return subsampled || !identity;
    }

    void ForBoxes(uint64_t at, uint64_t end, int depth, bool& subsampled, bool& identity) {
        for (int boxes = 0; (end == 0 || at < end) && boxes < 256; ++boxes) {
            const std::vector<uint8_t> box = Read(at, 16);
            if (box.size() < 8) return;
            uint64_t size = BigEndian(box, 0, 4), header = 8;
            if (size == 1 && box.size() == 16) size = BigEndian(box, 8, 8), header = 16;
            if (size < header) return;  // to the end, or broken: nothing that matters follows
            const std::string_view type(reinterpret_cast<const char*>(box.data()) + 4, 4);
            if (type == "meta" && depth == 0) ForBoxes(at + header + 4, at + size, 1, subsampled, identity);
            if ((type == "iprp" && depth == 1) || (type == "ipco" && depth == 2))
                ForBoxes(at + header, at + size, depth + 1, subsampled, identity);
            if (depth == 3 && type == "av1C") {
                const std::vector<uint8_t> config = Read(at + header, 3);
                const bool monochrome = config.size() == 3 && (config[2] & 0x10);
                if (config.size() == 3 && !monochrome && (config[2] & 0x0C)) subsampled = true;
            }
            if (depth == 3 && type == "colr") {
                const std::vector<uint8_t> colour = Read(at + header, 10);
                if (Is(colour, 0, "nclx") && colour.size() == 10 && BigEndian(colour, 8, 2) == 0) identity = true;
            }
            at += size;
        }
    }

    // The codestream's first bytes, from the container's jxlc box or its jxlp boxes
    // (each after a 4-byte index). A jbrd box marks a JPEG's coefficients, lossy.
    bool JxlContainerIsLossy() {
        std::vector<uint8_t> codestream;
        for (uint64_t at = 12, boxes = 0; boxes < 64 && codestream.size() < JxlHeaderBytes; ++boxes) {
            const std::vector<uint8_t> box = Read(at, 8);
            if (box.size() < 8) break;
            const uint64_t size = BigEndian(box, 0, 4);
            if (size < 8) break;
            if (Is(box, 4, "jbrd")) return true;
            const uint64_t skip = Is(box, 4, "jxlc") ? 8 : Is(box, 4, "jxlp") ? 12 : size;
            if (skip < size) {
                const std::vector<uint8_t> part = Read(at + skip, std::min<uint64_t>(size - skip, JxlHeaderBytes));
                codestream.insert(codestream.end(), part.begin(), part.end());
            }
            at += size;
        }
        return JxlIsLossy(std::move(codestream));
    }

    // Reads the codestream's SizeHeader and ImageMetadata as far as xyb_encoded.
    static constexpr size_t JxlHeaderBytes = 512;  // what the two hold, even with long names
    static bool JxlIsLossy(std::vector<uint8_t> codestream) {
        TJxlBits bits(std::move(codestream));
        if (bits.Take(16) != 0x0AFF) return false;
        SkipJxlSize(bits, false);
        if (bits.Take(1)) return !bits.Short();  // all_default: XYB
        if (bits.Take(1)) {                      // extra_fields
            bits.Take(3);                        // orientation
            if (bits.Take(1)) SkipJxlSize(bits, false);
            if (bits.Take(1)) SkipJxlSize(bits, true);  // the preview's
            if (bits.Take(1)) {                         // the animation's header
                bits.U32({{0, 100}, {0, 1000}, {10, 1}, {30, 1}});
                bits.U32({{0, 1}, {0, 1001}, {8, 1}, {10, 1}});
                bits.U32({{0, 0}, {3, 0}, {16, 0}, {32, 0}});
                bits.Take(1);
            }
        }
        SkipJxlBitDepth(bits);
        bits.Take(1);  // modular_16bit_buffer_sufficient
        const uint32_t extraChannels = bits.U32({{0, 0}, {0, 1}, {4, 2}, {12, 1}});
        for (uint32_t channel = 0; channel < extraChannels && !bits.Short(); ++channel) {
            if (bits.Take(1)) continue;  // all default: alpha
            const uint32_t type = bits.U32({{0, 0}, {0, 1}, {4, 2}, {6, 18}});
            SkipJxlBitDepth(bits);
            bits.U32({{0, 0}, {0, 3}, {0, 4}, {3, 1}});  // dim_shift
            const uint32_t nameBytes = bits.U32({{0, 0}, {4, 0}, {5, 16}, {10, 48}});
            for (uint32_t i = 0; i < nameBytes && !bits.Short(); ++i) bits.Take(8);
            if (type == 0) bits.Take(1);                // alpha_associated
            if (type == 2) for (int i = 0; i < 4; ++i) bits.Take(16);  // the spot colour
            if (type == 5) bits.U32({{0, 1}, {2, 0}, {4, 3}, {8, 19}});  // cfa_channel
        }
        const bool xyb = bits.Take(1);
        return xyb && !bits.Short();
    }

    // JPEG XL's fields, least significant bit first; past the bytes read it gives
    // zeros and says it ran short.
    class TJxlBits {
    public:
        explicit TJxlBits(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
        uint32_t Take(int count) {
            uint32_t value = 0;
            for (int i = 0; i < count; ++i, ++at_)
                if (at_ / 8 < bytes_.size()) value |= uint32_t{(bytes_[at_ / 8] >> (at_ % 8)) & 1u} << i;
            return value;
        }
        // The format's U32: two bits choose one of four (bits, offset) pairs.
        struct TChoice {
            int Bits;
            uint32_t Offset;
        };
        uint32_t U32(const TChoice (&choices)[4]) {
            const TChoice& choice = choices[Take(2)];
            return Take(choice.Bits) + choice.Offset;
        }
        bool Short() const { return at_ > bytes_.size() * 8; }

    private:
        std::vector<uint8_t> bytes_;
        size_t at_ = 0;
    };

    // A SizeHeader, or a preview's PreviewHeader, whose sizes the check does not need.
    static void SkipJxlSize(TJxlBits& bits, bool preview) {
        const bool small = bits.Take(1);
        const auto skipOne = [&] {
            if (preview && small)
                bits.U32({{0, 16}, {0, 32}, {5, 1}, {9, 33}});
            else if (preview)
                bits.U32({{6, 1}, {8, 65}, {10, 321}, {12, 1345}});
            else if (small)
                bits.Take(5);
            else
                bits.U32({{9, 1}, {13, 1}, {18, 1}, {30, 1}});
        };
        skipOne();
        if (bits.Take(3) == 0) skipOne();  // no ratio: the width is stated
    }

    static void SkipJxlBitDepth(TJxlBits& bits) {
        if (bits.Take(1)) {
            bits.U32({{0, 32}, {0, 16}, {0, 24}, {6, 1}});
            bits.Take(4);
        } else {
            bits.U32({{0, 8}, {0, 10}, {0, 12}, {6, 1}});
        }
    }

    std::ifstream file_;
};

// x -> Multiplier * x + Increment (mod 2^32): steps of the generator, and any
// number of them composed.
struct TAffineStep {
    uint32_t Multiplier;
    uint32_t Increment;
};

// `second` after `first`.
TAffineStep Then(TAffineStep first, TAffineStep second) {
    return {second.Multiplier * first.Multiplier, second.Multiplier * first.Increment + second.Increment};
}

}  // namespace

void ScatterShowingProgress(TPixelGrid& grid, TScatterRandom& random, uint64_t swaps, unsigned threads,
                            TProgressLine& progress) {
    RunShowingProgress(ScatterSwaps, grid, random, swaps, threads, progress);
}

uint32_t SeedAfterSwaps(uint32_t seed, uint64_t swaps) {
    TAffineStep swap{TScatterRandom::Multiplier, 1};
    swap = Then(swap, swap);
    swap = Then(swap, swap);  // four draws
    // Powers of one step commute, so the binary digits of the count may be taken in any order.
    TAffineStep all{1, 0};
    for (; swaps != 0; swaps >>= 1, swap = Then(swap, swap))
        if (swaps & 1) all = Then(all, swap);
    return all.Multiplier * seed + all.Increment;
}

// Without --seed, the seed comes from the clock and is printed before the swaps
// begin, so that a run stopped or finished can be undone: on standard output,
// or on standard error when the picture goes to standard output.
void WarnIfScatterIsLossy(const std::string& output, const TWriteOptions& write) {
    if (WritesLossily(OutputWriter(output, write), WriterSettings(write)))
        WarnOfLoss(OutputName(output),
                   "its type is lossy, so unscatter cannot give the picture back exactly (write a lossless "
                   "type, or with --lossless)");
}

void SwapPicture(TPicture& picture, const std::string& input, bool undo, uint32_t seed, uint64_t swaps) {
    if (undo)
        SwapPicturePixels(picture, input, UnscatterSwaps, SeedAfterSwaps(seed, swaps), swaps, 1, false, [] {});
    else
        SwapPicturePixels(picture, input, ScatterSwaps, seed, swaps, 1, false, [] {});
}

int RunScatter(const TScatterArgs& args) {
    CheckOutput(args.Output, args.Write);
    WarnIfScatterIsLossy(args.Output, args.Write);
    const uint32_t seed = args.Seed.value_or(SeedFromClock());
    return SwapPixels(args, ScatterSwaps, seed, [&] {
        if (args.Seed) return;
        FILE* to = IsStandardStream(args.Output) ? stderr : stdout;
        std::fprintf(to, "%u\n", seed);
        std::fflush(to);
    });
}

// The seed is the one the scatter started from; the undoing starts where that
// scatter's generator ended.
void WarnIfUnscatterIsLossy(const std::string& input, const std::string& from) {
    // Standard input is read once, by the load: only its --from can say.
    if (IsStandardStream(input) ? IsJpegExtension(from) : TCodingOfFile(input).Lossy())
        WarnOfLoss(InputName(input),
                   "a lossy file: the pixels its coding changed do not go back, so the picture comes out "
                   "near the original, not exact");
}

int RunUnscatter(const TScatterArgs& args) {
    WarnIfUnscatterIsLossy(args.Input, args.From);
    return SwapPixels(args, UnscatterSwaps, SeedAfterSwaps(*args.Seed, args.Swaps), [] {});
}
