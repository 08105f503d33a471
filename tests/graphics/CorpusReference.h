#pragma once

// Reference pixels for the sample pictures in tests/corpus: binary PPM (P6) and PGM (P5) files
// with a maximum value of 255, binary PBM (P4) files read as black and white RGB, and a decoded
// Bitmap turned into the same RGB bytes.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"

struct TReferenceImage {
    int Width = 0;
    int Height = 0;
    int Channels = 0;              // 3 for P6 and P4, 1 for P5
    std::vector<uint8_t> Samples;  // rows top first, channels interleaved
};

// A sample that is missing fails the test that asked for it, naming the file.
inline std::string CorpusPath(const std::string& relative) {
    const std::string path = std::string(KELVORIN_CORPUS) + "/" + relative;
    if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("missing test picture: " + path);
    return path;
}

// Loads a binary P6 or P5 file with maximum value 255, or a P4 file; throws std::runtime_error otherwise.
inline TReferenceImage LoadReferenceImage(const std::string& fileName) {
    const std::vector<uint8_t> bytes = ReadFileBytes(fileName);
    size_t pos = 0;
    const auto fail = [&](const char* what) { throw std::runtime_error(fileName + ": " + what); };
    const auto skipSpaceAndComments = [&] {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            else if (std::isspace(bytes[pos]))
                ++pos;
            else
                break;
        }
    };
    const auto number = [&] {
        skipSpaceAndComments();
        if (pos == bytes.size() || !std::isdigit(bytes[pos])) fail("expected a number");
        long value = 0;
        while (pos < bytes.size() && std::isdigit(bytes[pos]) && value < 1000000)
            value = value * 10 + (bytes[pos++] - '0');
        return static_cast<int>(value);
    };

    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '6' && bytes[1] != '5' && bytes[1] != '4'))
        fail("not a binary PPM, PGM or PBM");
    TReferenceImage image;
    const bool bits = bytes[1] == '4';
    image.Channels = bytes[1] == '5' ? 1 : 3;
    pos = 2;
    image.Width = number();
    image.Height = number();
    if (!bits && number() != 255) fail("maximum value is not 255");
    ++pos;  // the single whitespace byte before the samples
    if (bits) {
        // Rows of whole bytes, most significant bit first, 1 for black.
        const size_t rowBytes = (static_cast<size_t>(image.Width) + 7) / 8;
        if (bytes.size() < pos || bytes.size() - pos < rowBytes * image.Height) fail("samples cut short");
        for (int y = 0; y < image.Height; ++y)
            for (int x = 0; x < image.Width; ++x) {
                const bool black = bytes[pos + y * rowBytes + x / 8] >> (7 - x % 8) & 1;
                image.Samples.insert(image.Samples.end(), 3, black ? 0 : 255);
            }
        return image;
    }
    const size_t sampleCount = static_cast<size_t>(image.Width) * image.Height * image.Channels;
    if (bytes.size() < pos || bytes.size() - pos < sampleCount) fail("samples cut short");
    image.Samples.assign(bytes.begin() + static_cast<ptrdiff_t>(pos),
                         bytes.begin() + static_cast<ptrdiff_t>(pos + sampleCount));
    return image;
}

// The Bitmap's pixels as red, green, blue bytes, rows top first, through its palette or
// pixel format as the canvas reads them.
inline std::vector<uint8_t> BitmapToRGB(const TBitmap& bitmap) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(bitmap.Width()) * bitmap.Height() * 3);
    std::vector<TColor> colors(static_cast<size_t>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.GetRowColors(y, colors);
        for (TColor c : colors) rgb.insert(rgb.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
    }
    return rgb;
}

// A 32-bit Bitmap's fourth bytes, rows top first.
inline std::vector<uint8_t> BitmapAlpha(const TBitmap& bitmap) {
    std::vector<uint8_t> alpha;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) alpha.push_back(bitmap.Row(y)[4 * size_t(x) + 3]);
    return alpha;
}

// The largest difference between two runs of samples of one length (256 when the lengths differ).
inline int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// The largest difference of any sample between a Bitmap and a reference (256, more than
// any, when their sizes differ).
inline int LargestDifference(const TBitmap& bitmap, const TReferenceImage& reference) {
    if (bitmap.Width() != reference.Width || bitmap.Height() != reference.Height) return 256;
    return LargestDifference(BitmapToRGB(bitmap), reference.Samples);
}
