#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Scatter.h"

// The window's runs apart from the window: the scatter and undo loops, the
// records that let a run be undone, the counter's texts and the pacing of the
// live view. Nothing here draws or touches a control, so it is testable
// without the form.

// "1 234 567 890 перестановок": the count in groups of three, the noun in its Russian plural form.
QString SwapCountText(uint64_t swaps);
// "310 млн/с", with one decimal below 10 million per second ("2,5 млн/с").
QString SwapRateText(double swapsPerSecond);
// The counter during a run: "1 234 567 перестановок, 310 млн/с".
QString SwapProgressText(uint64_t swaps, double swapsPerSecond);

// When the live view draws its next frame: about 20 times a second, and less
// often when a frame costs more than its share of the run's time.
class TLiveViewPacing {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds FrameInterval{50};
    // The share of a run's time a frame may take, which leaves room for what
    // frames cost the run besides their own time (the caches they take).
    static constexpr double FrameShare = 0.03;

    // The first frame is due at once.
    explicit TLiveViewPacing(Clock::time_point start = Clock::now()) : next_(start) {}
    bool FrameDue(Clock::time_point now = Clock::now()) const { return now >= next_; }
    // A frame was drawn from `began` to `ended`.
    void FrameDrawn(Clock::time_point began, Clock::time_point ended = Clock::now());

private:
    Clock::time_point next_;
};

// A run as it can be undone: the generator's state where it ended and its
// swaps, exact because runs stop between batches.
struct TRunRecord {
    uint32_t EndSeed = 0;
    uint64_t Swaps = 0;
};

// The runs on one picture, oldest first, and the counter of the run going on.
class TScatterRuns {
public:
    // Called after every batch but an undo's last: shows the run and lets the
    // user stop it; false ends the loop.
    using TBetweenBatches = std::function<bool()>;

    // A new run from `seed`: batches of SwapsPerBatch swaps on `grid` until `between` says stop.
    void Scatter(TPixelGrid& grid, uint32_t seed, const TBetweenBatches& between);
    // Undoes the last run (there must be one) swap for swap, back from where it
    // ended, until it is all undone (true; its record goes) or `between` says
    // stop (false). A stopped undo leaves the run's first swaps as its record,
    // still exact.
    bool UndoLast(TPixelGrid& grid, const TBetweenBatches& between);

    const std::vector<TRunRecord>& Runs() const { return runs_; }
    bool CanUndo() const { return !runs_.empty(); }
    // A new picture: nothing to undo.
    void Forget() { runs_.clear(); }

    // The swaps of the run going on, or of the last one (an undo counts the swaps it undid).
    uint64_t Swaps() const { return counter_.Swaps(); }
    // The counter's text with the rate, at most once per TSwapCounter::ShowInterval:
    // the swaps so far, or during an undo the swaps left to undo.
    std::optional<QString> DueProgressText();
    // The counter's text at the end of a run.
    QString EndText() const { return SwapCountText(shownSwaps_); }

private:
    // One generator for every run, seeded at the start of each.
    TScatterRandom random_;
    TSwapCounter counter_;
    std::vector<TRunRecord> runs_;
    uint64_t shownSwaps_ = 0;  // what the counter shows
};
