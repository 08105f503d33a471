/*
 * Checks the routines that turn rows of picture samples into bitmap bytes, mostly by comparing
 * whole output buffers with expected ones. Expected bytes come from literal tables, from a plain
 * loop or formula written in the test, from a double precision Lab reference, or from a second
 * routine that must agree. Many buffers carry marker bytes past the pixels, so a write beyond the
 * end shows up as a mismatch. Random samples come from generators with fixed seeds, so a failing
 * run repeats with the same data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "LabConversions.h"
#include "PlanesToPixels.h"
#include "Predictors.h"
#include "RowConversions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 16-bit samples as the routines read them: little-endian words.
Bytes Words(std::initializer_list<uint16_t> values) {
    Bytes bytes;
    // The low byte goes in first whatever the byte order of the machine, so 0x1234 becomes 0x34,
    // 0x12.
    for (uint16_t v : values) bytes.insert(bytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    return bytes;
}

// Clamping has to come before the cast, because converting a double far outside 0 to 255 to
// uint8_t is undefined. nearbyint follows the current rounding mode, by default to the nearest
// with ties to even, so 127.5 gives 128 and 126.5 gives 126.
uint8_t NearestClamped(double v) { return static_cast<uint8_t>(std::nearbyint(std::fmin(255, std::fmax(0, v)))); }

// CIE L*a*b* relative to D50 shown as sRGB, in double precision from the definitions:
// XYZ under D50, the Bradford adaptation to D65, the sRGB matrix and transfer curve.
// Blue, green, red.
Bytes LabReference(int l8, int a, int b) {
    constexpr double Epsilon = 216.0 / 24389, Kappa = 24389.0 / 27;
    // L is stored over the full byte, so 255 means 100 and 128 means about 50.2, while a and b are
    // used as they are. a moves only the X term and b only the Z term, so a = b = 0 leaves fx, fy
    // and fz equal.
    const double l = l8 * 100.0 / 255;
    const double fy = (l + 16) / 116, fx = fy + a / 500.0, fz = fy - b / 200.0;
    // Inverse of the L*a*b* curve. Both branches give 216 / 24389 at f = 6 / 29, so there is no
    // jump where they change over.
    const auto cubeOrLine = [&](double f) { return f * f * f > Epsilon ? f * f * f : (116 * f - 16) / Kappa; };
    // Y is derived from L directly, with the branch taken at L = 8. The factors 0.96422 and
    // 0.82521 scale X and Z to the D50 white, whose Y is 1.
    const double d50[3] = {0.96422 * cubeOrLine(fx), l > Kappa * Epsilon ? fy * fy * fy : l / Kappa,
                           0.82521 * cubeOrLine(fz)};
    constexpr double Bradford[3][3] = {
        {0.9555766, -0.0230393, 0.0631636},
        {-0.0282895, 1.0099416, 0.0210077},
        {0.0122982, -0.0204830, 1.3299098},
    };
    constexpr double ToSRGB[3][3] = {
        {3.2404542, -1.5371385, -0.4985314},
        {-0.9692660, 1.8760108, 0.0415560},
        {0.0556434, -0.2040259, 1.0572252},
    };
    double d65[3] = {}, rgb[3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) d65[i] += Bradford[i][j] * d50[j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rgb[i] += ToSRGB[i][j] * d65[j];
    const auto level = [](double linear) {
        // Saturated Lab colours can fall outside sRGB and give linear values below 0 or above 1.
        // Cut to the range here, they end at level 0 or 255.
        linear = std::fmin(1, std::fmax(0, linear));
        return NearestClamped(255 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055));
    };
    return {level(rgb[2]), level(rgb[1]), level(rgb[0])};
}

constexpr uint8_t Untouched = 0xEE;

TEST(SampleConversions, RowsConvertToBitmapPixels) {
    const struct {
        const char* name;
        ConversionRoutine routine;
        Bytes source;
        uint8_t bits;
        // Counted in samples over all channels, not in pixels: 3 is one RGB pixel, and 7 still
        // gives only two pixels because the odd sample completes no third one. For the 2-bit rows
        // 8 samples are two bytes.
        uint32_t count;
        // Example, CMYK mixed: cyan 100 with black 128 gives round(100 * 128 / 255) = 50, and 255
        // - (100 - 50 + 128) = 77 for red, the last byte. Magenta 50 gives 102 and yellow 25 gives
        // 115 in the same way. In the 2-bit rows 0x1B holds 0, 1, 2, 3, which become the nibbles
        // 0x01, 0x23.
        Bytes expected;  // the destination bytes written; the bytes after must stay untouched
    } cases[] = {
        {"Lab white", LabToBGR, {255, 0, 0}, 8, 3, {255, 255, 255}},
        {"Lab black", LabToBGR, {0, 0, 0}, 8, 3, {0, 0, 0}},
        {"Lab middle grey", LabToBGR, {128, 0, 0}, 8, 3, LabReference(128, 0, 0)},
        {"Lab saturated is clamped", LabToBGR, {128, 127, 0}, 8, 3, LabReference(128, 127, 0)},
        {"Lab dark, below the curve's knee", LabToBGR, {20, 100, 0}, 8, 3, LabReference(20, 100, 0)},
        {"Lab negative a and b", LabToBGR, {200, 0x9C, 0xE2}, 8, 3, LabReference(200, -100, -30)},
        {"Lab ignores bits per sample", LabToBGR, {255, 0, 0}, 16, 3, {255, 255, 255}},
        {"CMYK no ink is white", CMYKToBGR, {0, 0, 0, 0}, 8, 4, {255, 255, 255}},
        {"CMYK full black", CMYKToBGR, {10, 200, 77, 255}, 8, 4, {0, 0, 0}},
        {"CMYK full cyan", CMYKToBGR, {255, 0, 0, 0}, 8, 4, {255, 255, 0}},
        {"CMYK mixed", CMYKToBGR, {100, 50, 25, 128}, 8, 4, {115, 102, 77}},
        {"CMYK 16-bit cyan", CMYKToBGR, Words({65535, 0, 0, 0}), 16, 4, {255, 255, 0}},
        {"CMYK 16-bit black", CMYKToBGR, Words({1000, 30000, 65535, 65535}), 16, 4, {0, 0, 0}},
        {"RGB 8-bit", RGBToBGR, {1, 2, 3, 4, 5, 6}, 8, 6, {3, 2, 1, 6, 5, 4}},
        {"RGB 16-bit keeps high bytes", RGBToBGR, Words({300, 600, 900}), 16, 3, {3, 2, 1}},
        {"RGB count 7 drops the last sample", RGBToBGR, {1, 2, 3, 4, 5, 6, 7}, 8, 7, {3, 2, 1, 6, 5, 4}},
        {"RGBA 8-bit", RGBAToBGRA, {1, 2, 3, 4}, 8, 4, {3, 2, 1, 4}},
        {"RGBA 16-bit", RGBAToBGRA, Words({0x1ff, 0x2ff, 0x3ff, 0x4ff}), 16, 4, {3, 2, 1, 4}},
        {"Samples16To8", Samples16To8, Words({0x1234, 0xABCD, 0x00FF}), 16, 3, {0x12, 0xAB, 0x00}},
        {"Samples16To8 always reads words", Samples16To8, Words({0x1234}), 8, 1, {0x12}},
        {"RGB 4-bit writes nothing", RGBToBGR, {1, 2, 3}, 4, 3, {}},
        {"RGBA 12-bit writes nothing", RGBAToBGRA, {1, 2, 3, 4}, 12, 4, {}},
        {"CMYK 1-bit writes nothing", CMYKToBGR, {1, 2, 3, 4}, 1, 4, {}},
        {"count below one pixel", RGBToBGR, {1, 2, 3}, 8, 2, {}},
        {"grey and alpha", GreyAlphaToBGRA, {10, 200, 30, 40}, 8, 4, {10, 10, 10, 200, 30, 30, 30, 40}},
        {"grey and alpha 16-bit", GreyAlphaToBGRA, Words({0x1234, 0xABCD}), 16, 2, {0x12, 0x12, 0x12, 0xAB}},
        {"white is zero and alpha", WhiteIsZeroAlphaToBGRA, {10, 200}, 8, 2, {245, 245, 245, 200}},
        {"CMYK and alpha", CMYKAToBGRA, {255, 0, 0, 0, 77, 0, 0, 0, 255, 9}, 8, 10, {255, 255, 0, 77, 0, 0, 0, 9}},
        {"CMYK and alpha 16-bit", CMYKAToBGRA, Words({65535, 0, 0, 0, 0x4DFF}), 16, 5, {255, 255, 0, 0x4D}},
        {"2-bit samples to nibbles", Samples2To4, {0x1B, 0xE4}, 2, 8, {0x01, 0x23, 0x32, 0x10}},
        {"2-bit odd count", Samples2To4, {0xC0}, 2, 1, {0x30}},
    };
    for (const auto& c : cases) {
        // Four marker bytes follow the expected output. With an empty expected list they are the
        // whole buffer, which checks that the routine writes nothing at all.
        Bytes dest(c.expected.size() + 4, Untouched);
        c.routine(c.source.data(), dest.data(), c.bits, c.count);
        Bytes expected = c.expected;
        expected.resize(dest.size(), Untouched);
        EXPECT_EQ(dest, expected) << c.name;
    }
}

TEST(SampleConversions, PlanarRoutinesMatchTheInterleavedOnes) {
    std::mt19937 rng(11);
    const uint32_t pixels = 37;
    for (uint8_t bits : {uint8_t{8}, uint8_t{16}}) {
        SCOPED_TRACE(int{bits});
        const size_t sampleBytes = bits / 8;
        Bytes planes[4];
        for (Bytes& plane : planes) {
            plane.resize(pixels * sampleBytes);
            for (uint8_t& b : plane) b = static_cast<uint8_t>(rng());
        }
        // Interleave n planes sample by sample.
        const auto interleave = [&](int n) {
            Bytes row;
            for (uint32_t i = 0; i < pixels; ++i)
                for (int p = 0; p < n; ++p)
                    row.insert(row.end(), planes[p].begin() + i * sampleBytes,
                               planes[p].begin() + (i + 1) * sampleBytes);
            return row;
        };
        // Different fills, so the first comparison cannot pass if neither routine writes anything.
        Bytes fromPlanes(3 * pixels, 0), interleaved(3 * pixels, 1);

        // Blue, green, red planes at the high byte of each sample.
        const size_t high = sampleBytes - 1;
        // Plane k supplies byte k of a pixel, so the planes are passed in the order 2, 1, 0 to get
        // blue first. With 16-bit samples the start is moved to byte 1 and the step is 2, so only
        // high bytes are read.
        PlanesToPixels(std::array{planes[2].data() + high, planes[1].data() + high, planes[0].data() + high},
                       sampleBytes, fromPlanes, TPixelsInto::RowBuffer);
        RGBToBGR(interleave(3).data(), interleaved.data(), bits, 3 * pixels);
        EXPECT_EQ(fromPlanes, interleaved) << "RGB";

        PlanarCMYKToBGR(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), fromPlanes.data(), bits,
                        4 * pixels);
        CMYKToBGR(interleave(4).data(), interleaved.data(), bits, 4 * pixels);
        EXPECT_EQ(fromPlanes, interleaved) << "CMYK";

        // LabToBGR takes its samples as bytes whatever the bit count says, so only the 8-bit
        // planes suit it.
        if (bits == 8) {
            PlanarLabToBGR(planes[0].data(), planes[1].data(), planes[2].data(), fromPlanes.data(), bits, 3 * pixels);
            LabToBGR(interleave(3).data(), interleaved.data(), bits, 3 * pixels);
            EXPECT_EQ(fromPlanes, interleaved) << "Lab";
        }
    }
}

// Every count of planes and step the readers use, at lengths around the sixteen pixels
// the wide routines take at a time and at several alignments of the destination, into
// the picture and into a row buffer: byte k of pixel x is byte x * step of plane k, a
// plane named twice gives its bytes twice, and nothing past the pixels is written.
TEST(SampleConversions, PlanesBecomePixelsByteForByte) {
    std::mt19937 rng(5);
    // The furthest read is at 999 + 99 * 2 = 1197, since a plane starts below 1000 and has at most
    // 100 pixels of step 2.
    Bytes source(2048);
    for (uint8_t& b : source) b = static_cast<uint8_t>(rng());
    for (const size_t planeCount : {1, 2, 3, 4, 6})
        for (const size_t step : {1, 2})
            for (const size_t pixels : {0, 1, 15, 16, 17, 33, 100})
                for (const size_t offset : {0, 1, 5, 12})
                    for (const TPixelsInto into : {TPixelsInto::Picture, TPixelsInto::RowBuffer}) {
                        std::vector<const uint8_t*> planes;
                        for (size_t k = 0; k < planeCount; ++k) planes.push_back(&source[(k * 331 + 7 * step) % 1000]);
                        if (planeCount > 2) planes[2] = planes[0];
                        Bytes dest(offset + pixels * planeCount + 16, Untouched);
                        PlanesToPixels(planes, step, std::span(dest).subspan(offset, pixels * planeCount), into);
                        Bytes expected(dest.size(), Untouched);
                        for (size_t x = 0; x < pixels; ++x)
                            for (size_t k = 0; k < planeCount; ++k)
                                expected[offset + x * planeCount + k] = planes[k][x * step];
                        ASSERT_EQ(dest, expected)
                            << planeCount << " planes, step " << step << ", " << pixels << " pixels at " << offset;
                    }
}

TEST(SampleConversions, LabStaysWithinALevelOfTheExactConversionOverTheWholeCube) {
    // Every L, and a and b in steps of 5 from -128 with 127 added: one row per L.
    std::vector<int> steps;
    for (int v = -128; v < 128; v += 5) steps.push_back(v);
    steps.push_back(127);
    // The largest difference over all colours is collected and checked once, so a failure gives
    // one message with the first place where the worst value occurs.
    int worst = 0;
    std::string worstAt;
    for (int l8 = 0; l8 < 256; ++l8) {
        Bytes row, converted(3 * steps.size() * steps.size());
        // a and b go in as two's complement bytes, -100 as 0x9C for example, and are read back
        // through int8_t below for the reference.
        for (int a : steps)
            for (int b : steps) row.insert(row.end(), {uint8_t(l8), uint8_t(a), uint8_t(b)});
        LabToBGR(row.data(), converted.data(), 8, static_cast<uint32_t>(row.size()));
        for (size_t i = 0; i < row.size(); i += 3) {
            const int a = static_cast<int8_t>(row[i + 1]), b = static_cast<int8_t>(row[i + 2]);
            const Bytes expected = LabReference(l8, a, b);
            for (int c = 0; c < 3; ++c)
                if (std::abs(converted[i + c] - expected[c]) > worst) {
                    worst = std::abs(converted[i + c] - expected[c]);
                    worstAt = std::to_string(l8) + ", " + std::to_string(a) + ", " + std::to_string(b);
                }
        }
    }
    EXPECT_LE(worst, 1) << "at L8, a, b = " << worstAt;
}

TEST(SampleConversions, CMYKFollowsTheRoundedInkFormula) {
    // Every 8-bit ink against a spread of black levels, against the formula written out.
    for (int k : {0, 1, 64, 127, 128, 200, 254, 255})
        for (int x = 0; x < 256; ++x) {
            // Example: x = 200 and k = 64 give q = round(50.196) = 50, so the expected level is
            // 255 - (200 - 50 + 64) = 41.
            const int q = static_cast<int>(std::lround(x * k / 255.0));
            const auto expected = static_cast<uint8_t>(std::clamp(255 - (x - q + k), 0, 255));
            const Bytes source{static_cast<uint8_t>(x), 0, 0, static_cast<uint8_t>(k)};
            Bytes dest(3);
            CMYKToBGR(source.data(), dest.data(), 8, 4);
            ASSERT_EQ(dest[2], expected) << "c " << x << " k " << k;
        }
}

TEST(SampleConversions, PredictorsAddTheRestoredBytesBefore) {
    const struct {
        const char* name;
        PredictorRoutine routine;
        Bytes row;
        // Number of pixels after the first one. The first pixel is stored whole and has nothing
        // before it to add, so a row of one pixel passes 0.
        uint32_t count;
        // Sums wrap at 256: 250 + 10 gives 4, and adding 255 to that 4 gives 3.
        Bytes expected;
    } cases[] = {
        {"24-bit", UndoPredictor24, {10, 20, 30, 1, 2, 3, 1, 1, 1}, 2, {10, 20, 30, 11, 22, 33, 12, 23, 34}},
        {"8-bit wraps", UndoPredictor8, {250, 10, 255}, 2, {250, 4, 3}},
        {"32-bit", UndoPredictor32, {1, 2, 3, 4, 1, 1, 1, 1}, 1, {1, 2, 3, 4, 2, 3, 4, 5}},
        {"one pixel stays", UndoPredictor24, {7, 8, 9}, 0, {7, 8, 9}},
    };
    for (const auto& c : cases) {
        Bytes row = c.row;
        row.push_back(Untouched);  // the byte after the last pixel stays as it is
        c.routine(row.data(), c.count);
        Bytes expected = c.expected;
        expected.push_back(Untouched);
        EXPECT_EQ(row, expected) << c.name;
    }
}

TEST(SampleConversions, PredictorsOnWholeSamplesOfAnyPixel) {
    // Differences of 16-bit samples carry from the low byte into the high one.
    Bytes words = Words({0x00FF, 0x1000, 0x0001, 0xFFFF});
    words.push_back(Untouched);
    // One pixel follows the first, each of two samples. 0x00FF + 0x0001 becomes 0x0100, which
    // adding byte by byte would get wrong, and 0x1000 + 0xFFFF drops its carry and becomes 0x0FFF.
    UndoPredictorSamples16(words.data(), 1, 2);
    Bytes expected = Words({0x00FF, 0x1000, 0x0100, 0x0FFF});
    expected.push_back(Untouched);
    EXPECT_EQ(words, expected) << "16-bit, 2 samples";

    Bytes bytes{1, 2, 3, 4, 5, 1, 1, 1, 1, 1, Untouched};
    UndoPredictorSamples8(bytes.data(), 1, 5);
    EXPECT_EQ(bytes, Bytes({1, 2, 3, 4, 5, 2, 3, 4, 5, 6, Untouched})) << "8-bit, 5 samples";
}

TEST(SampleConversions, AssociatedAlphaIsDividedOut) {
    const struct {
        const char* name;
        Bytes pixel;  // blue, green, red, alpha
        // Each colour is multiplied by 255 and divided by the alpha: 21 * 255 / 128 = 41.8 gives
        // 42, and 200 * 255 / 100 = 510 is cut to 255. Alpha 0 has no quotient, so the colours
        // become 0.
        Bytes expected;
    } cases[] = {
        {"opaque stays", {10, 20, 30, 255}, {10, 20, 30, 255}},
        {"half alpha doubles, rounded", {10, 21, 64, 128}, {20, 42, 128, 128}},
        {"colour above the alpha is clamped", {200, 0, 99, 100}, {255, 0, 252, 100}},
        {"alpha 0 gives colour 0", {10, 20, 30, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes pixel = c.pixel;
        UnassociateAlpha(pixel.data(), 1);
        EXPECT_EQ(pixel, c.expected) << c.name;
    }
}

// Long rows go sixteen bytes at a time; every pixel must still be the running sum of
// its sample, across the pieces and in the bytes after the last whole piece.
TEST(SampleConversions, PredictorsKeepTheRunningSumAcrossLongRows) {
    const struct {
        PredictorRoutine routine;
        size_t pixelBytes;
    } widths[] = {{UndoPredictor8, 1}, {UndoPredictor24, 3}, {UndoPredictor32, 4}};
    for (const auto& w : widths)
        for (const uint32_t pixels : {5u, 6u, 16u, 17u, 33u, 100u, 1001u}) {
            // Five 8-bit pixels are less than one piece of sixteen bytes, and since 3 does not
            // divide 16, sixteen bytes of a 24-bit row end inside a pixel.
            Bytes row(w.pixelBytes * pixels);
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37 + (i >> 3) * 11 + 5);
            Bytes expected = row;
            // Going upwards matters, as each byte adds the one a pixel earlier after that one has
            // already been restored.
            for (size_t i = w.pixelBytes; i < expected.size(); ++i)
                expected[i] = static_cast<uint8_t>(expected[i] + expected[i - w.pixelBytes]);
            row.push_back(Untouched);
            w.routine(row.data(), pixels - 1);
            expected.push_back(Untouched);
            EXPECT_EQ(row, expected) << w.pixelBytes << " bytes per pixel, " << pixels << " pixels";
        }
}

}  // namespace
