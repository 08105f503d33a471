#pragma once

// Helpers the reader tests share: files put together in memory, loads, messages, and
// the checks every reader faces with the sample pictures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Classes.h"
#include "CorpusReference.h"
#include "Exception.h"
#include "Graphics.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Loads from a stream positioned at `start`, as the container hands over a stream.
template <class TGraphicClass>
TGraphicClass LoadBytes(const Bytes& file, int64_t start = 0) {
    TMemoryStream stream(file);
    stream.SetPosition(start);
    TGraphicClass graphic;
    graphic.LoadFromStream(stream);
    return graphic;
}

// The message of the platform exception an action raises, or "no error".
template <class F>
std::string ErrorOf(F&& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

inline std::vector<TPaletteEntry> PaletteOf(const TBitmap& bitmap) {
    if (!bitmap.Palette()) return {};
    const auto entries = bitmap.Palette()->Entries();
    return {entries.begin(), entries.end()};
}

inline std::vector<TPaletteEntry> PaletteOf(const std::unique_ptr<TPalette>& palette) {
    const auto entries = palette->Entries();
    return {entries.begin(), entries.end()};
}

// Every row's pixel bytes, top row first.
inline Bytes AllRows(const TBitmap& bitmap) {
    Bytes all;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

// A sample picture from tests/corpus against its reference pixels.
template <class TGraphicClass>
void ExpectSampleMatchesReference(const std::string& relative) {
    SCOPED_TRACE(relative);
    const std::string path = CorpusPath(relative);
    TGraphicClass graphic;
    graphic.LoadFromFile(path);
    const TReferenceImage reference = LoadReferenceImage(path + ".ref.ppm");
    ASSERT_EQ(graphic.Width(), reference.Width);
    ASSERT_EQ(graphic.Height(), reference.Height);
    EXPECT_EQ(BitmapToRGB(graphic), reference.Samples);
}

// A file cut anywhere loads or fails with the platform's exception, never anything else.
// The first 512 prefixes are all tried, longer ones every `stride` bytes.
template <class TGraphicClass>
void ExpectPrefixesLoadOrFail(const std::string& relative, size_t stride = 1) {
    SCOPED_TRACE(relative);
    const Bytes file = ReadFileBytes(CorpusPath(relative));
    for (size_t length = 0; length < file.size(); length += length < 512 ? 1 : stride) {
        const Bytes prefix(file.begin(), file.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_NO_THROW({
            try {
                LoadBytes<TGraphicClass>(prefix);
            } catch (const Exception&) {
            }
        }) << "first "
           << length << " bytes";
    }
    EXPECT_NO_THROW(LoadBytes<TGraphicClass>(file));
}
