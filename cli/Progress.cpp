/*
 * Draws a throttled progress line on standard error and formats its rate and time left. Update
 * records the count under the mutex and calls Draw only once the redraw interval has passed; the
 * destructor draws again regardless, so a skipped last count still shows. Report takes the same
 * mutex, so its message cannot land amid a redraw.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace {

constexpr auto RedrawInterval = std::chrono::milliseconds(100);

// Rounds to the nearest second: 3725.4 gives 1:02:05.
std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

}  // namespace

std::string PlainRate(double perSecond) {
    constexpr const char* Prefixes[] = {"", " k", " M", " G", " T"};
    size_t prefix = 0;
    // The limit is 999.5, not 1000, because 999.7 would round to four figures; it becomes 1.00 k
    // instead.
    for (; perSecond >= 999.5 && prefix + 1 < std::size(Prefixes); ++prefix) perSecond /= 1000;
    char text[32];
    // Three figures: 647 M/s, 64.7 M/s, 6.47 M/s.
    const int decimals = perSecond >= 99.95 ? 0 : perSecond >= 9.995 ? 1 : 2;
    std::snprintf(text, sizeof text, "%.*f%s/s", decimals, perSecond, Prefixes[prefix]);
    return text;
}

bool ProgressWanted(bool forced) { return forced || isatty(STDERR_FILENO); }

TProgressLine::TProgressLine(std::string what, uint64_t total, bool shown)
    : what_(std::move(what)), total_(total), shown_(shown) {}

TProgressLine::~TProgressLine() {
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    Draw(done_);
    std::fputc('\n', stderr);
}

void TProgressLine::Update(uint64_t done) {
    if (!shown_) return;
    const std::lock_guard lock(mutex_);
    // Threads may report out of order: after 5, a late 3 leaves the count at 5.
    done_ = std::max(done_, done);
    if (std::chrono::steady_clock::now() - lastDrawn_ >= RedrawInterval) Draw(done_);
}

void TProgressLine::Report(const std::string& message) {
    const std::lock_guard lock(mutex_);
    // An open progress line is ended first, so the message starts below it and the next Draw
    // begins afresh.
    std::fprintf(stderr, "%s%s\n", lineOpen_ ? "\n" : "", message.c_str());
    lineOpen_ = false;
}

void TProgressLine::Draw(uint64_t done) {
    const auto now = std::chrono::steady_clock::now();
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    std::string line = "\r" + what_ + " " + std::to_string(done) + "/" + std::to_string(total_);
    char figures[96];
    // Before anything is done the rate is 0 and cannot divide what remains.
    if (rate > 0) {
        std::snprintf(figures, sizeof figures, ", %s, %s left", PlainRate(rate).c_str(),
                      Duration(static_cast<double>(total_ - done) / rate).c_str());
        line += figures;
    }
    line += "   ";  // covers the tail of a longer earlier line
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    lineOpen_ = true;
}
