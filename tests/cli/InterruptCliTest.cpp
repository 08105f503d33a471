// kelvorin-cli told to end in the middle of a batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Graphics.h"
#include "ScratchFolder.h"

namespace {

namespace fs = std::filesystem;

int PartFilesIn(const fs::path& folder) {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().ends_with(".kelvorin-part")) ++count;
    return count;
}

class InterruptCli : public testing::TestWithParam<int> {};

// On a file system without unnamed files every running job has its temporary
// file beside its output; a signal that ends the batch takes them away, and the
// tool ends by that signal (a shell shows 128 + its number: 130, 143).
TEST_P(InterruptCli, ABatchToldToEndLeavesNoTemporaryFiles) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer defers signals, and may lose the one the handler raises again";
#endif
    const int signal = GetParam();
    const ScratchFolder scratch;
    fs::create_directories(scratch.Path() / "out");
    // Noise, the slowest to write as PNG, under many names (links to one file): the
    // batch lasts long enough on every core that the signal finds the jobs writing.
    std::vector<std::string> arguments = {"kelvorin-cli", "convert",       "--to", "png",
                                          "--out-dir",    scratch / "out", "-j",   "2"};
    std::mt19937 random(7);
    TBitmap noise;
    noise.SetPixelFormat(TPixelFormat::pf24bit);
    noise.SetSize(1600, 1200);
    for (int y = 0; y < noise.Height(); ++y)
        for (uint8_t& byte : noise.Row(y)) byte = static_cast<uint8_t>(random());
    const std::string first = scratch / "big0.bmp";
    noise.SaveToFile(first);
    arguments.push_back(first);
    for (int i = 1; i < 60; ++i) {
        arguments.push_back(scratch / ("big" + std::to_string(i) + ".bmp"));
        fs::create_hard_link(first, arguments.back());
    }

    const pid_t child = fork();
    if (child == 0) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        // The preloaded library comes before the address sanitizer's, which it would refuse.
        setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", KELVORIN_NO_UNNAMED_FILES, 1);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(KELVORIN_CLI, argv.data());
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PartFilesIn(scratch.Path() / "out") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool writing = PartFilesIn(scratch.Path() / "out") > 0;
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(writing) << "no temporary file seen while the batch ran";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_EQ(PartFilesIn(scratch.Path() / "out"), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptCli, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
