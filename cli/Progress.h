#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// A progress line on standard error for long runs: "WHAT done/total", the rate
// and the time left, redrawn in place at most ten times a second. Off unless
// asked for or standard error is a terminal, so scripts see only errors.
class TProgressLine {
public:
    // `shown`: whether to draw at all (see ProgressWanted).
    TProgressLine(std::string what, uint64_t total, bool shown);
    ~TProgressLine();  // draws the final count and ends the line
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // `done` of the total are finished; safe from several threads.
    void Update(uint64_t done);
    // Prints a message on its own line, keeping the progress line intact.
    void Report(const std::string& message);
    // Whether the line is drawn.
    bool Shown() const { return shown_; }

private:
    void Draw(uint64_t done);  // with mutex_ held

    const std::string what_;
    const uint64_t total_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDrawn_{};
    uint64_t done_ = 0;
    bool lineOpen_ = false;  // a drawn line waits for its newline
    std::mutex mutex_;
};

// A rate in plain units, three figures and a metric prefix: "647 M/s", "12.5/s".
std::string PlainRate(double perSecond);

// --progress given, or standard error is a terminal.
bool ProgressWanted(bool forced);
