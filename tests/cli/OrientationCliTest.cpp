// The command line sees pictures upright, unless --no-auto-orient keeps the stored order.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "RunCli.h"
#include "ScratchFolder.h"

namespace {

// Checks that `info`, `convert` and `scatter` agree on a picture's orientation: a JPEG stored as
// 16x8 must be reported and written as 8x16, and as 16x8 once --no-auto-orient is given.
const std::string Turned = std::string(KELVORIN_FIXTURES) + "/colour/orient-6.jpg";  // stored 16x8

// The WIDTHxHEIGHT word of `info`'s line for the file.
std::string InfoSize(const std::string& options, const std::string& file, const ScratchFolder& scratch) {
    std::istringstream words(RunCli("info " + options + " '" + file + "'", scratch.Path()).Out);
    // A path holding an 'x' is skipped because it does not begin with a digit; with no match the
    // result is "", which fails the caller's comparison.
    for (std::string word; words >> word;)
        if (word.find('x') != std::string::npos && std::isdigit(static_cast<unsigned char>(word[0]))) return word;
    return "";
}

TEST(OrientationCli, InfoAndOutputsAreUprightUnlessAskedNot) {
    ScratchFolder scratch;
    EXPECT_EQ(InfoSize("", Turned, scratch), "8x16");
    EXPECT_EQ(InfoSize("--no-auto-orient", Turned, scratch), "16x8");
    const std::string out = scratch / "out.bmp";
    ASSERT_EQ(RunCli("convert '" + Turned + "' '" + out + "'", scratch.Path()).ExitCode, 0);
    EXPECT_EQ(InfoSize("", out, scratch), "8x16");
    // The option must reach the written pixels too, so the size is read back from the output.
    ASSERT_EQ(
        RunCli("scatter --no-auto-orient --swaps 3 --seed 1 '" + Turned + "' '" + out + "'", scratch.Path()).ExitCode,
        0);
    EXPECT_EQ(InfoSize("", out, scratch), "16x8");
}

}  // namespace
