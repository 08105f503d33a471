#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "Scatter.h"

// A run as a film: frame k of F shows the picture after floor(N k^2 / (F-1)^2)
// of the run's N swaps, so frame 0 is the picture and the last frame the whole
// run. The square spaces the frames so that the dissolve looks even, since the
// noise spreads with the root of the swaps.

constexpr int DefaultFilmFrames = 60;
constexpr int MinFilmFrames = 2;
constexpr int MaxFilmFrames = 100000;
constexpr int DefaultFilmRate = 20;  // frames a second
constexpr int MaxFilmRate = 100;     // a GIF counts its delays in hundredths of a second
constexpr int DefaultFilmQuality = 90;

struct TFilmSettings {
    uint64_t Swaps = 0;
    uint32_t Seed = 0;
    int Frames = DefaultFilmFrames;  // MinFilmFrames to MaxFilmFrames
    int Rate = DefaultFilmRate;      // 1 to MaxFilmRate
    bool Reverse = false;            // from the last frame back to the first
    bool Lossless = false;           // WebP: every frame exactly the run's
    int Quality = DefaultFilmQuality;  // lossy WebP, 1 to 100
    unsigned Threads = AnyScatterThreads;
};

// The swaps made before frame `k` (0 to frames - 1) of a film of `swaps` swaps.
uint64_t FrameSwaps(uint64_t swaps, int frames, int k);

// When the film's frame number `shown` (0: the first shown) starts, in
// milliseconds; FilmEndMs is when the last one ends, a second later than the
// rate alone would have it, so that the end of the film holds.
int64_t FrameStartMs(int shown, int rate);
int64_t FilmEndMs(int frames, int rate);

// A film's encoder, made by a TFilmWriter on the film's first frame. It has
// Slots() frames in flight at once: the run's thread copies the grid into a
// free slot and goes on swapping while other threads encode the slots' frames
// side by side, and each encoded frame is written out in the film's order as
// soon as those before it are.
class TFilmEncoder {
public:
    virtual ~TFilmEncoder() = default;
    // How many frames may be on their way before the first of them is written:
    // 1 where each frame is encoded against the one before it.
    virtual int Slots() const = 0;
    // On an encoder thread, while other slots are encoded on others: encodes
    // `frame`, shown from `startMs` to `endMs`, in `slot`.
    virtual void EncodeFrame(int slot, const TPixelGrid& frame, int64_t startMs, int64_t endMs) = 0;
    // On an encoder thread, one slot at a time in the frames' order, after its
    // EncodeFrame. An encoder of one slot may write as it encodes and leave this out.
    virtual void WriteFrame(int /*slot*/) {}
    // From any thread, when the film is to be dropped: encodings under way may
    // stop early (and raise).
    virtual void Abandon() {}
    // After the last frame is written: writes whatever the stream still lacks.
    virtual void Finish() = 0;
};

// What a film's encoder is told of its picture.
struct TFilmPicture {
    const TPixelGrid& Grid;  // the first frame
    bool Alpha;              // whether the cells' top bytes are alpha, as the PNG writer would keep it
};

struct TFilmWriter {
    std::vector<std::string_view> Extensions;  // lower case, no dot
    std::string_view FilterLabel;              // the save dialog's row, "Label (*.ext)|*.ext"
    std::unique_ptr<TFilmEncoder> (*Start)(const TFilmPicture& picture, TStream& stream,
                                           const TFilmSettings& settings) = nullptr;
};

// Every film type: animated WebP, then GIF.
const std::vector<TFilmWriter>& FilmWriters();
// The film type of files with this extension (no dot, any case), or nullptr.
const TFilmWriter* FindFilmWriter(std::string_view extension);
// The film types as a sentence, each with `prefix` in front: ".gif or .webp".
std::string FilmTypes(std::string_view prefix = "");
// The film type of `fileName` by its extension, or an Exception naming the types there are.
const TFilmWriter& FilmWriterOf(const std::string& fileName);

// How far a film has come: swaps made (undone ones too) and frames encoded.
struct TFilmProgress {
    uint64_t Swaps = 0;
    uint64_t TotalSwaps = 0;  // the run's swaps, twice over for a reverse film
    int Frames = 0;
    int TotalFrames = 0;
};
using TFilmProgressCallback = std::function<void(const TFilmProgress&)>;

// Writes the film of a run on `picture` into `fileName` (its type by its
// extension): the run goes once from frame to frame on the engine's threads
// while the frames are encoded on others as they come (see TFilmEncoder). A reverse film first
// makes the whole run, then undoes it frame by frame. `progress` is called from
// the run's thread every million swaps or so and after each frame; when
// `cancel` becomes true, the film stops there, no file is left behind and the
// call returns false. Failures raise an Exception, leaving no file either. The
// picture must be at least MinScatterSize on each side.
bool WriteFilm(const TBitmap& picture, const std::string& fileName, const TFilmSettings& settings,
               const TFilmProgressCallback& progress = {}, const std::atomic<bool>* cancel = nullptr);
