// Scattering speed: the engine against the textbook loop in the same run, its
// undoing against itself, and capture / write-back against one plain copy of the
// Bitmap's pixel bytes.
// Prints Google Benchmark's table, then a summary of the ratios.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PairedRuns.h"
#include "PictureGrid.h"
#include "Processors.h"
#include "Scatter.h"

namespace {

constexpr uint32_t BenchSeed = 0x5EED5EEDu;

struct TSize {
    int Width;
    int Height;
    std::string Name() const { return std::to_string(Width) + "x" + std::to_string(Height); }
};

struct TScatterCase {
    TSize Size;
    double TargetRatio;  // engine over textbook; 0 when there is none
};

const TScatterCase ScatterCases[] = {{{640, 480}, 0}, {{1000, 1000}, 1.4}, {{4000, 3000}, 2}, {{8000, 6000}, 2}};
// Sizes between the cases above, run on one thread and on every core only, to
// show where one thread stops being the better choice.
const TSize LineSizes[] = {{1400, 1000}, {2000, 1500}, {2800, 2100}};
const TSize CopySize{4000, 3000};
const TSize CounterSize{4000, 3000};
const TSize AlternatingSize{4000, 3000};
const TSize LiveViewSize{597, 385};  // the scroll box in the window's design

// Threads against the one-thread engine: at least this much faster on large
// pictures, and never slower on small ones.
double ThreadsTarget(TSize size) {
    const int64_t pixels = int64_t{size.Width} * size.Height;
    return pixels >= 8000 * 6000 ? 1.6 : pixels >= 4000 * 3000 ? 1.4 : 1.0;
}

// Unscattering against scattering, at every size and thread count.
constexpr double UndoTarget = 0.95;

unsigned AllCores() { return std::min(UsableProcessors(), MaxScatterThreads); }

// What the window does between two batches: a call the compiler cannot see into.
int BatchesUntilStop = 0;
bool BeginEnabled = false;
__attribute__((noinline)) void ProcessMessages() {
    benchmark::ClobberMemory();
    if (--BatchesUntilStop == 0) BeginEnabled = true;
}

TColor CellColor(size_t i) { return static_cast<TColor>(i * 2654435761u) & 0xFFFFFF; }

// The loop exactly as first written: an array of columns, the four draws and the
// swap one at a time, the counter and the stop test after every swap.
class TTextbookScatter {
public:
    explicit TTextbookScatter(TSize size) : grid_(static_cast<size_t>(size.Width)) {
        size_t i = 0;
        for (auto& column : grid_) {
            column.resize(static_cast<size_t>(size.Height));
            for (TColor& cell : column) cell = CellColor(i++);
        }
    }

    void ScatterPixels(TScatterRandom& random) {
        const auto limitX = static_cast<uint32_t>(grid_.size() - 2);
        const auto limitY = static_cast<uint32_t>(grid_[0].size() - 2);
        int counter = 0;
        do {
            const uint32_t x = random.Random(limitX) + 1;
            const uint32_t y = random.Random(limitY) + 1;
            const int dx = random.Random(2) == 1 ? 1 : -1;
            const int dy = random.Random(2) == 1 ? 1 : -1;
            std::swap(grid_[x][y], grid_[x + dx][y + dy]);
            if (++counter == static_cast<int>(SwapsPerBatch)) {
                counter = 0;
                ProcessMessages();
            }
        } while (!BeginEnabled);
    }

private:
    std::vector<std::vector<TColor>> grid_;
};

TBitmap Picture24(TSize size) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(size.Width, size.Height);
    for (int y = 0; y < size.Height; ++y) {
        const std::span<uint8_t> row = bitmap.Row(y);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y));
    }
    return bitmap;
}

// Made as the begin button makes it, so that it lives in the same kind of memory.
TPixelGrid CapturedGrid(TSize size) {
    TPixelGrid grid;
    CaptureGrid(grid, Picture24(size));
    return grid;
}

void CountSwaps(benchmark::State& state) {
    state.counters["swaps/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * SwapsPerBatch), benchmark::Counter::kIsRate);
}

// One iteration is one batch of swaps followed by the look at the messages.
void BM_Textbook(benchmark::State& state, TSize size) {
    TTextbookScatter scatter(size);
    TScatterRandom random(BenchSeed);
    for (auto _ : state) {
        BatchesUntilStop = 1;
        BeginEnabled = false;
        scatter.ScatterPixels(random);
    }
    CountSwaps(state);
}

// ScatterSwaps or UnscatterSwaps.
using TSwapsFunction = void (*)(TPixelGrid&, TScatterRandom&, uint64_t, unsigned);

void BM_Engine(benchmark::State& state, TSize size, TSwapsFunction swapsIn) {
    TPixelGrid grid = CapturedGrid(size);
    TScatterRandom random(BenchSeed);
    for (auto _ : state) {
        BatchesUntilStop = 1;
        swapsIn(grid, random, SwapsPerBatch, 1);
        ProcessMessages();
    }
    CountSwaps(state);
}

// The engine on several threads: as many as it picks itself (as the window and
// the CLI run it), or every core whatever the size, which shows where one thread
// is the better choice.
void BM_EngineThreads(benchmark::State& state, TSize size, unsigned threads, TSwapsFunction swapsIn) {
    TPixelGrid grid = CapturedGrid(size);
    TScatterRandom random(BenchSeed);
    for (auto _ : state) {
        BatchesUntilStop = 1;
        swapsIn(grid, random, SwapsPerBatch, threads);
        ProcessMessages();
    }
    CountSwaps(state);
    state.counters["most threads"] = threads == AnyScatterThreads ? ScatterThreadsFor(grid) : threads;
}

// Two kinds of batch in turn, each on its own generator, timed apart: so both
// meet the same load from other work, which on a busy machine sways far more
// than the engine does. Reports the second kind's swaps per second over the first's.
struct TBatchKind {
    TSwapsFunction SwapsIn;
    unsigned Threads;
};

void BM_Alternating(benchmark::State& state, TSize size, TBatchKind first, TBatchKind second) {
    using Clock = std::chrono::steady_clock;
    TPixelGrid grid = CapturedGrid(size);
    TScatterRandom firstRandom(BenchSeed), secondRandom(~BenchSeed);
    Clock::duration firstTime{}, secondTime{};
    for (auto _ : state) {
        BatchesUntilStop = 1;
        const auto start = Clock::now();
        first.SwapsIn(grid, firstRandom, SwapsPerBatch, first.Threads);
        const auto middle = Clock::now();
        second.SwapsIn(grid, secondRandom, SwapsPerBatch, second.Threads);
        firstTime += middle - start;
        secondTime += Clock::now() - middle;
        ProcessMessages();
    }
    state.counters["second over first"] =
        std::chrono::duration<double>(firstTime).count() / std::chrono::duration<double>(secondTime).count();
}

// The window's loop with its swap counter: a count and one clock reading per batch.
void BM_EngineWithCounter(benchmark::State& state, TSize size) {
    TPixelGrid grid = CapturedGrid(size);
    TScatterRandom random(BenchSeed);
    TSwapCounter counter;
    counter.Start();
    uint64_t shown = 0;
    for (auto _ : state) {
        BatchesUntilStop = 1;
        ScatterSwaps(grid, random, SwapsPerBatch, 1);
        counter.Add(SwapsPerBatch);
        if (counter.ShowDue()) shown = counter.Swaps();
        ProcessMessages();
    }
    benchmark::DoNotOptimize(shown);
    CountSwaps(state);
}

// The window's loop with the live view on: the visible part of the grid, the
// scroll box's size in the design, read out for the screen every 50 ms.
void BM_EngineWithLiveView(benchmark::State& state, TSize size) {
    TPixelGrid grid = CapturedGrid(size);
    TScatterRandom random(BenchSeed);
    std::vector<uint32_t> screen(static_cast<size_t>(LiveViewSize.Width * LiveViewSize.Height));
    auto nextFrame = std::chrono::steady_clock::now();
    for (auto _ : state) {
        BatchesUntilStop = 1;
        ScatterSwaps(grid, random, SwapsPerBatch, 1);
        if (const auto now = std::chrono::steady_clock::now(); now >= nextFrame) {
            grid.ReadArea(0, 0, LiveViewSize.Width, LiveViewSize.Height, screen.data(),
                          static_cast<size_t>(LiveViewSize.Width));
            nextFrame = now + std::chrono::milliseconds(50);
        }
        ProcessMessages();
    }
    benchmark::DoNotOptimize(screen.data());
    CountSwaps(state);
}

size_t PixelBytes(const TBitmap& bitmap) {
    return static_cast<size_t>(bitmap.RowStride()) * static_cast<size_t>(bitmap.Height());
}

void BM_CopyPixelBytes(benchmark::State& state, TSize size) {
    const TBitmap bitmap = Picture24(size);
    // Rows are stored bottom-up in one block, so the last row starts it.
    const uint8_t* pixels = bitmap.ScanLine(bitmap.Height() - 1);
    std::vector<uint8_t> copy(PixelBytes(bitmap));
    for (auto _ : state) {
        std::memcpy(copy.data(), pixels, copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

// The same copy into fresh memory of the kind a grid gets (2 MiB-aligned, huge
// pages asked for), so that it pays the first touch a capture pays. Printed
// beside the targets for comparison; the targets are judged against the copy above.
void BM_CopyPixelBytesToFreshMemory(benchmark::State& state, TSize size) {
    const TBitmap bitmap = Picture24(size);
    const uint8_t* pixels = bitmap.ScanLine(bitmap.Height() - 1);
    const size_t bytes = PixelBytes(bitmap);
    constexpr size_t HugePage = size_t{2} << 20;
    const size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    for (auto _ : state) {
        void* copy = std::aligned_alloc(HugePage, rounded);
        if (!copy) {
            state.SkipWithError("out of memory");
            break;
        }
        madvise(copy, rounded, MADV_HUGEPAGE);
        std::memcpy(copy, pixels, bytes);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::free(copy);
        state.ResumeTiming();
    }
}

// As the begin button does it: the grid is empty before every capture.
void BM_Capture(benchmark::State& state, TSize size) {
    const TBitmap bitmap = Picture24(size);
    TPixelGrid grid;
    for (auto _ : state) {
        CaptureGrid(grid, bitmap);
        benchmark::DoNotOptimize(grid.At(0, 0));
        state.PauseTiming();
        grid.Clear();
        state.ResumeTiming();
    }
}

void BM_WriteBack(benchmark::State& state, TSize size) {
    TBitmap bitmap = Picture24(size);
    TPixelGrid grid;
    CaptureGrid(grid, bitmap);
    for (auto _ : state) {
        WriteBackGrid(grid, bitmap);
        benchmark::ClobberMemory();
    }
}

// The Bitmap's own row conversions, all rows once, from the bottom row up as the
// grid walks them: SetRowColors runs the 24-bit row loop write-back shares with the
// platform (ColorsToBgr24); GetRowColors is capture's for pictures of other depths
// (24-bit rows are read straight into tiles).
void BM_GetRowColors(benchmark::State& state, TSize size) {
    const TBitmap bitmap = Picture24(size);
    std::vector<TColor> row(static_cast<size_t>(size.Width));
    for (auto _ : state) {
        for (int y = size.Height; y-- > 0;) bitmap.GetRowColors(y, row);
        benchmark::DoNotOptimize(row.data());
    }
}

void BM_SetRowColors(benchmark::State& state, TSize size) {
    TBitmap bitmap = Picture24(size);
    std::vector<TColor> row(static_cast<size_t>(size.Width), RGB(1, 2, 3));
    for (auto _ : state) {
        for (int y = size.Height; y-- > 0;) bitmap.SetRowColors(y, row);
        benchmark::ClobberMemory();
    }
}

// Keeps every measured run so the summary can set them side by side.
class TSummaryReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            TMeasurements& m = measured_[run.run_name.function_name];
            const auto swaps = run.counters.find("swaps/s");
            m.SwapsPerSecond.push_back(swaps == run.counters.end() ? 0.0 : swaps->second.value);
            const auto alternating = run.counters.find("second over first");
            m.SecondOverFirst.push_back(alternating == run.counters.end() ? 0.0 : alternating->second.value);
            const auto threads = run.counters.find("most threads");
            m.MostThreads.push_back(threads == run.counters.end() ? 0.0 : threads->second.value);
            m.Seconds.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit));
        }
    }

    void PrintSummary() const {
        std::printf("\nScattering, swaps per second (median of the runs), engine against the textbook loop:\n");
        std::printf("%-12s %16s %16s %8s %8s\n", "size", "textbook", "engine", "ratio", "target");
        for (const auto& [size, target] : ScatterCases) {
            const double plain = Median("Textbook/" + size.Name(), &TMeasurements::SwapsPerSecond);
            const double ours = Median("Engine/" + size.Name(), &TMeasurements::SwapsPerSecond);
            if (plain <= 0 || ours <= 0) continue;
            std::printf("%-12s %16.0f %16.0f %7.2fx", size.Name().c_str(), plain, ours, ours / plain);
            if (target > 0)
                std::printf(" %6.1fx %s\n", target, ours / plain >= target ? "met" : "MISSED");
            else
                std::printf("\n");
        }
        std::printf(
            "\nScattering on %u cores, swaps per second (median), against the one-thread engine above:\n"
            "(threads: as many as the engine picks for the size, as the window and the CLI run it;\n"
            " all cores: every core whatever the size)\n",
            AllCores());
        std::printf("%-12s %16s %8s %8s %8s %16s %8s\n", "size", "threads", "ratio", "target", "", "all cores",
                    "ratio");
        for (const auto& [size, target] : ScatterCases) {
            const double one = Median("Engine/" + size.Name(), &TMeasurements::SwapsPerSecond);
            const double picked = Median("Threads/" + size.Name(), &TMeasurements::SwapsPerSecond);
            const double all = Median("AllCores/" + size.Name(), &TMeasurements::SwapsPerSecond);
            if (one <= 0 || picked <= 0 || all <= 0) continue;
            const double threadsTarget = ThreadsTarget(size);
            // Where the engine keeps to one thread, "threads" runs the very code of
            // "engine", and the ratio shows only how much the machine wavered.
            const bool oneThread = Median("Threads/" + size.Name(), &TMeasurements::MostThreads) == 1;
            std::printf("%-12s %16.0f %7.2fx %7.1fx %-8s %16.0f %7.2fx%s\n", size.Name().c_str(), picked, picked / one,
                        threadsTarget, picked / one >= threadsTarget ? "met" : "MISSED", all, all / one,
                        oneThread ? "  (threads: one, the same engine)" : "");
        }
        std::printf(
            "\nUnscattering (the same swaps undone, last first) against scattering, swaps per second: the rows\n"
            "above and their own (median of each), and paired, a batch of each in turn (what a busy machine\n"
            "sways least, and what the target of at least %.2fx is judged by):\n",
            UndoTarget);
        std::printf("%-12s %14s %7s %14s %7s %14s %7s %12s %9s\n", "size", "one thread", "ratio", "threads", "ratio",
                    "all cores", "ratio", "paired: one", "all");
        for (const auto& [size, target] : ScatterCases) {
            std::printf("%-12s", size.Name().c_str());
            for (const char* kind : {"Engine/", "Threads/", "AllCores/"}) {
                const double forward = Median(kind + size.Name(), &TMeasurements::SwapsPerSecond);
                const double backward = Median("Un" + std::string(kind) + size.Name(), &TMeasurements::SwapsPerSecond);
                std::printf(" %14.0f %6.2fx", backward, forward > 0 ? backward / forward : 0);
            }
            bool met = true;
            for (const char* threads : {"/one", "/all"}) {
                const double paired = Median("UndoPaired/" + size.Name() + threads, &TMeasurements::SecondOverFirst);
                met = met && paired >= UndoTarget;
                std::printf(" %11.2fx", paired);
            }
            std::printf(" %s\n", met ? "met" : "MISSED");
        }
        std::printf("\nBetween those sizes, every core against one thread:\n");
        std::printf("%-12s %16s %16s %8s\n", "size", "one thread", "all cores", "ratio");
        for (const TSize& size : LineSizes) {
            const double one = Median("Engine/" + size.Name(), &TMeasurements::SwapsPerSecond);
            const double all = Median("AllCores/" + size.Name(), &TMeasurements::SwapsPerSecond);
            if (one <= 0 || all <= 0) continue;
            std::printf("%-12s %16.0f %16.0f %7.2fx\n", size.Name().c_str(), one, all, all / one);
        }
        const double alternating = Median("Alternating/" + AlternatingSize.Name(), &TMeasurements::SecondOverFirst);
        if (alternating > 0)
            std::printf("Every core right after one thread, batch by batch, on %s: %.2fx one thread's speed\n",
                        AlternatingSize.Name().c_str(), alternating);
        const double bare = Median("Engine/" + CounterSize.Name(), &TMeasurements::SwapsPerSecond);
        const double counted = Median("EngineWithCounter/" + CounterSize.Name(), &TMeasurements::SwapsPerSecond);
        if (bare > 0 && counted > 0)
            std::printf(
                "\nSwap counter on %s: %.0f swaps/s with it, %.0f without, ratio %.3f, target at least 0.99 %s\n",
                CounterSize.Name().c_str(), counted, bare, counted / bare, counted / bare >= 0.99 ? "met" : "MISSED");
        const double live = Median("EngineWithLiveView/" + CounterSize.Name(), &TMeasurements::SwapsPerSecond);
        if (bare > 0 && live > 0)
            std::printf(
                "Live view (%s visible, 20 frames/s) on %s: %.0f swaps/s with it, ratio %.3f, "
                "target at least 0.90 %s\n",
                LiveViewSize.Name().c_str(), CounterSize.Name().c_str(), live, live / bare,
                live / bare >= 0.90 ? "met" : "MISSED");
        const double copy = Median("CopyPixelBytes/" + CopySize.Name(), &TMeasurements::Seconds);
        if (copy <= 0) return;
        std::printf("\n%s 24-bit picture, time against one memcpy of its pixel bytes (%.2f ms), target at most 4x:\n",
                    CopySize.Name().c_str(), copy * 1e3);
        // The row conversions are shown for comparison: no target of their own.
        const std::pair<const char*, bool> steps[] = {
            {"Capture", true}, {"WriteBack", true}, {"GetRowColors", false}, {"SetRowColors", false}};
        for (const auto& [step, hasTarget] : steps) {
            const double seconds = Median(std::string(step) + "/" + CopySize.Name(), &TMeasurements::Seconds);
            if (seconds <= 0) continue;
            const double ratio = seconds / copy;
            const char* verdict = !hasTarget ? "(platform row conversion)" : ratio <= 4.0 ? "met" : "MISSED";
            std::printf("%-14s %8.2f ms %7.2fx %s\n", step, seconds * 1e3, ratio, verdict);
        }
        const double fresh = Median("CopyPixelBytesToFreshMemory/" + CopySize.Name(), &TMeasurements::Seconds);
        const double capture = Median("Capture/" + CopySize.Name(), &TMeasurements::Seconds);
        if (fresh > 0 && capture > 0)
            std::printf(
                "For comparison, the copy into fresh memory of the grid's kind: %.2f ms; capture is %.2fx that\n",
                fresh * 1e3, capture / fresh);
    }

private:
    struct TMeasurements {
        std::vector<double> SwapsPerSecond;
        std::vector<double> SecondOverFirst;
        std::vector<double> MostThreads;
        std::vector<double> Seconds;
    };

    double Median(const std::string& name, std::vector<double> TMeasurements::*field) const {
        const auto found = measured_.find(name);
        if (found == measured_.end() || (found->second.*field).empty()) return 0;
        std::vector<double> values = found->second.*field;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::map<std::string, TMeasurements> measured_;
};

// ---- Every thread count, on a quiet machine and beside busy processes ------

// Long runs as the command line makes them: calls as large as its progress line's.
constexpr uint64_t RowCallSwaps = uint64_t{1} << 24;
const TSize RowSizes[] = {{1000, 1000}, {4000, 3000}, {8000, 6000}};
// Processes kept busy beside the second set of rows.
constexpr unsigned BusyProcesses = 2;
constexpr int RowPairs = 3;

// Processes that each keep a core busy while this lives: started, and ended, here.
class TBusyProcesses {
public:
    explicit TBusyProcesses(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const pid_t child = fork();
            if (child == 0)
                for (volatile uint64_t n = 0;;) n = n + 1;
            if (child > 0) children_.push_back(child);
        }
    }
    ~TBusyProcesses() {
        for (const pid_t child : children_) kill(child, SIGKILL);
        for (const pid_t child : children_) waitpid(child, nullptr, 0);
    }
    TBusyProcesses(const TBusyProcesses&) = delete;
    TBusyProcesses& operator=(const TBusyProcesses&) = delete;

private:
    std::vector<pid_t> children_;
};

// Swaps a second over `calls` calls of RowCallSwaps on `threads` (AnyScatterThreads: the engine's choice).
double RowSwapsPerSecond(TPixelGrid& grid, TScatterRandom& random, TSwapsFunction swapsIn, unsigned threads,
                         int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) swapsIn(grid, random, RowCallSwaps, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(RowCallSwaps) * calls / seconds;
}

// One row: `threads` against one thread in pairs taking turns, and the undoing of
// each of its runs right after it, against the run.
void PrintThreadRow(TPixelGrid& grid, unsigned threads, const char* label, double target) {
    TScatterRandom random(BenchSeed);
    // About a quarter of a second of one thread per measurement.
    const int calls = grid.Width() * grid.Height() <= 1000 * 1000 ? 4 : 2;
    TPairedRuns againstOne, undo;
    std::vector<double> scatterRates, unscatterRates;
    for (int pair = 0; pair < RowPairs; ++pair) {
        againstOne.Add([&](bool many) {
            return RowSwapsPerSecond(grid, random, ScatterSwaps, many ? threads : 1, calls);
        });
        undo.Add([&](bool backward) {
            // Forward first keeps the grid from drifting: the undoing follows the run it undoes.
            return backward ? RowSwapsPerSecond(grid, random, UnscatterSwaps, threads, calls)
                            : RowSwapsPerSecond(grid, random, ScatterSwaps, threads, calls);
        });
    }
    const double ratio = Median(againstOne.Ratios), undoRatio = Median(undo.Ratios);
    std::printf("%-10s %5s %10.0f M %10.0f M %8.2fx %8.2fx", (std::to_string(grid.Width()) + "x" +
                                                             std::to_string(grid.Height())).c_str(),
                label, Median(againstOne.With) / 1e6, Median(undo.With) / 1e6, ratio, undoRatio);
    if (target > 0)
        std::printf("   target %.2fx %s, undo %s", target, ratio >= target ? "met" : "MISSED",
                    undoRatio >= UndoTarget ? "met" : "MISSED");
    std::printf("\n");
    std::fflush(stdout);
}

// The whole-process targets, applied to the engine's own choice.
double ChoiceTarget(TSize size, unsigned busy) {
    const unsigned cores = std::min(AllCores(), 16u);
    if (size.Width * size.Height <= 1000 * 1000) return cores >= 8 ? 2.0 : 1.0;
    if (busy == 0) return std::max(0.5 * cores, cores >= 2 ? 1.7 : 1.0);
    return std::max(0.4 * (static_cast<double>(cores) - busy), 1.0);
}

void PrintThreadRows() {
    const unsigned cores = AllCores();
    for (const unsigned busy : {0u, BusyProcesses}) {
        std::printf(
            "\nScattering on 1 to %u threads (the processors this process may run on), calls of %llu swaps,\n"
            "%s; swaps per second forward and undone, the median of %d pairs against one thread\n"
            "taking turns, and undoing against scattering on as many threads:\n",
            cores, static_cast<unsigned long long>(RowCallSwaps),
            busy == 0 ? "nothing else started" : "two processes started beside it, each keeping a core busy", RowPairs);
        std::printf("%-10s %5s %12s %12s %9s %9s\n", "size", "thr", "scatter", "unscatter", "vs one", "undo");
        const TBusyProcesses others(busy);
        for (const TSize& size : RowSizes) {
            TPixelGrid grid = CapturedGrid(size);
            for (unsigned threads = 1; threads <= cores; ++threads)
                PrintThreadRow(grid, threads, std::to_string(threads).c_str(), 0);
            PrintThreadRow(grid, AnyScatterThreads, "auto", ChoiceTarget(size, busy));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Wall-clock time: the threads' work does not show in the calling thread's processor time.
    for (const auto& [size, target] : ScatterCases) {
        benchmark::RegisterBenchmark(("Textbook/" + size.Name()).c_str(), BM_Textbook, size)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Engine/" + size.Name()).c_str(), BM_Engine, size, ScatterSwaps)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Threads/" + size.Name()).c_str(), BM_EngineThreads, size, AnyScatterThreads,
                                     ScatterSwaps)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("AllCores/" + size.Name()).c_str(), BM_EngineThreads, size, AllCores(),
                                     ScatterSwaps)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("UnEngine/" + size.Name()).c_str(), BM_Engine, size, UnscatterSwaps)
            ->MinTime(1.0)
            ->UseRealTime();
        for (const auto& [name, threads] : {std::pair{"UnThreads/", AnyScatterThreads}, {"UnAllCores/", AllCores()}})
            benchmark::RegisterBenchmark((name + size.Name()).c_str(), BM_EngineThreads, size, threads, UnscatterSwaps)
                ->MinTime(1.0)
                ->UseRealTime();
    }
    for (const TSize& size : LineSizes) {
        benchmark::RegisterBenchmark(("Engine/" + size.Name()).c_str(), BM_Engine, size, ScatterSwaps)
            ->MinTime(1.0)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("AllCores/" + size.Name()).c_str(), BM_EngineThreads, size, AllCores(),
                                     ScatterSwaps)
            ->MinTime(1.0)
            ->UseRealTime();
    }
    // Every core right after one thread, as when the engine tries one thread for a
    // while: the helper threads have waited through a whole batch, so this shows
    // how quickly they come back to work.
    benchmark::RegisterBenchmark(("Alternating/" + AlternatingSize.Name()).c_str(), BM_Alternating, AlternatingSize,
                                 TBatchKind{ScatterSwaps, 1}, TBatchKind{ScatterSwaps, AllCores()})
        ->MinTime(1.0)
        ->UseRealTime();
    for (const auto& [size, target] : ScatterCases)
        for (const auto& [name, threads] : {std::pair{"/one", 1u}, {"/all", AllCores()}})
            benchmark::RegisterBenchmark(("UndoPaired/" + size.Name() + name).c_str(), BM_Alternating, size,
                                         TBatchKind{ScatterSwaps, threads}, TBatchKind{UnscatterSwaps, threads})
                ->MinTime(1.0)
                ->UseRealTime();
    benchmark::RegisterBenchmark(("EngineWithCounter/" + CounterSize.Name()).c_str(), BM_EngineWithCounter, CounterSize)
        ->MinTime(1.0)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("EngineWithLiveView/" + CounterSize.Name()).c_str(), BM_EngineWithLiveView,
                                 CounterSize)
        ->MinTime(1.0)
        ->UseRealTime();
    const std::pair<const char*, void (*)(benchmark::State&, TSize)> copySteps[] = {
        {"CopyPixelBytes", BM_CopyPixelBytes},
        {"CopyPixelBytesToFreshMemory", BM_CopyPixelBytesToFreshMemory},
        {"Capture", BM_Capture},
        {"WriteBack", BM_WriteBack},
        {"GetRowColors", BM_GetRowColors},
        {"SetRowColors", BM_SetRowColors}};
    for (const auto& [name, function] : copySteps)
        benchmark::RegisterBenchmark((std::string(name) + "/" + CopySize.Name()).c_str(), function, CopySize)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();

    // --thread-rows: only the rows of every thread count.
    const bool threadRowsOnly = argc > 1 && std::string(argv[argc - 1]) == "--thread-rows";
    if (threadRowsOnly) {
        PrintThreadRows();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TSummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                    : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    PrintThreadRows();
    return 0;
}
