/*
 * Runs scatters and undoes them in batches, and words the counter's texts. Each run's record holds
 * the generator's state at its end and its swap count, rewritten after each batch; UndoLast starts
 * from that state and works backwards. The callback between batches is where a run can be stopped.
 */
#include "ScatterRuns.h"

#include <algorithm>
#include <cmath>

QString SwapCountText(uint64_t swaps) {
    QString digits = QString::number(swaps);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u' ');
    const uint64_t lastTwo = swaps % 100, last = swaps % 10;
    // The last two digits rule out the teens: 21 takes the singular and 22 the second form, but 11
    // and 12 keep this one.
    const char* noun = "перестановок";
    if (last == 1 && lastTwo != 11)
        noun = "перестановка";
    else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        noun = "перестановки";
    return digits + u' ' + QString::fromUtf8(noun);
}

QString SwapRateText(double swapsPerSecond) {
    const double millions = swapsPerSecond / 1e6;
    QString number =
        millions < 10 ? QString::number(millions, 'f', 1).replace(u'.', u',') : QString::number(std::llround(millions));
    return number + QStringLiteral(" млн/с");
}

QString SwapProgressText(uint64_t swaps, double swapsPerSecond) {
    return SwapCountText(swaps) + QStringLiteral(", ") + SwapRateText(swapsPerSecond);
}

void TLiveViewPacing::FrameDrawn(Clock::time_point began, Clock::time_point ended) {
    // A 3 ms frame asks for 3 / 0.03 = 100 ms of pause; a 1 ms frame asks for 33 and gets the 50
    // ms minimum.
    const auto cost = std::chrono::duration_cast<Clock::duration>((ended - began) / FrameShare);
    next_ = ended + std::max<Clock::duration>(FrameInterval, cost);
}

void TScatterRuns::Scatter(TPixelGrid& grid, uint32_t seed, const TBetweenBatches& between) {
    counter_.Start();
    random_.SetSeed(seed);
    // An empty record goes in first, so the loop can overwrite the last entry after each batch.
    runs_.push_back({random_.Seed(), 0});
    do {
        ScatterSwaps(grid, random_, SwapsPerBatch);
        counter_.Add(SwapsPerBatch);
        runs_.back() = {random_.Seed(), counter_.Swaps()};
        shownSwaps_ = counter_.Swaps();
    } while (between());
}

bool TScatterRuns::UndoLast(TPixelGrid& grid, const TBetweenBatches& between) {
    counter_.Start();
    random_.SetSeed(runs_.back().EndSeed);
    // Batches undo a run from its end, so a stopped undo leaves the run's first swaps, still exact.
    do {
        TRunRecord& run = runs_.back();
        const uint64_t batch = std::min(SwapsPerBatch, run.Swaps);
        UnscatterSwaps(grid, random_, batch);
        // State and count move back together, so a later undo can resume from here.
        run = {random_.Seed(), run.Swaps - batch};
        counter_.Add(batch);
        shownSwaps_ = run.Swaps;
        if (run.Swaps == 0) {
            runs_.pop_back();
            return true;
        }
    } while (between());
    return false;
}

std::optional<QString> TScatterRuns::DueProgressText() {
    if (!counter_.ShowDue()) return std::nullopt;
    return SwapProgressText(shownSwaps_, counter_.SwapsPerSecond());
}
