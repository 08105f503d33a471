#pragma once

// Small pieces the reader tests share: building files byte by byte, loading them,
// and reading back what a load produced or raised.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Classes.h"
#include "CorpusReference.h"
#include "Exception.h"
#include "Graphics.h"
#include "Picture.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Leaves freed blocks of about `bytes` filled with 0xA5, so that a Bitmap sized for
// overwriting gets memory that shows any byte a load forgot to write.
inline void DirtyFreedMemory(size_t bytes) {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    for (int i = 0; i < 32; ++i) {
        blocks.emplace_back(new uint8_t[bytes]);
        std::fill_n(blocks.back().get(), bytes, uint8_t{0xA5});
        // Keeps the compiler from dropping the block and its filling as unused.
        asm volatile("" : : "r"(blocks.back().get()) : "memory");
    }
}

// A memory stream that lends nothing, as a file does: readers take their copying path.
class TCopyingStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    const uint8_t* ReadInPlace(int64_t) override { return nullptr; }
};

inline Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes BE16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
inline Bytes BE32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Every row's pixel bytes, top row first.
inline Bytes AllRows(const TBitmap& bitmap) {
    Bytes all;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const auto row = bitmap.Row(y);
        all.insert(all.end(), row.begin(), row.end());
    }
    return all;
}

// Loads the bytes from `skip` on, the stream standing at that position.
template <class TGraphicClass>
TGraphicClass LoadBytes(const Bytes& file, int64_t skip = 0) {
    TMemoryStream stream(file);
    stream.SetPosition(skip);
    TGraphicClass graphic;
    graphic.LoadFromStream(stream);
    return graphic;
}

// The file loaded through a stream that lends its bytes and through one that copies them.
template <class TGraphicClass>
std::vector<TGraphicClass> LoadLentAndCopied(const Bytes& file) {
    std::vector<TGraphicClass> loaded(2);
    TMemoryStream lending(file);
    loaded[0].LoadFromStream(lending);
    TCopyingStream copying(file);
    loaded[1].LoadFromStream(copying);
    return loaded;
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

// The message a load raised, or "no error".
template <class TGraphicClass>
std::string LoadError(const Bytes& file) {
    return ErrorOf([&] { LoadBytes<TGraphicClass>(file); });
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

// A damaged file, what it is, and the message its load must raise.
struct TDamagedFile {
    const char* What;
    Bytes File;
    std::string Message;
};

// Each damaged file fails with its message and leaves the graphic empty, though the
// graphic held the sample picture `earlier` before.
template <class TGraphicClass>
void ExpectDamagedFilesLeaveNothing(const std::string& earlier, std::span<const TDamagedFile> cases) {
    for (const TDamagedFile& c : cases) {
        SCOPED_TRACE(c.What);
        TGraphicClass graphic;
        graphic.LoadFromFile(CorpusPath(earlier));
        TMemoryStream stream(c.File);
        EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }), c.Message);
        EXPECT_TRUE(graphic.Empty());
    }
}

// Loads a sample picture and compares it with its reference pixels.
template <class TGraphicClass>
void ExpectMatchesReference(const std::string& name) {
    TGraphicClass graphic;
    graphic.LoadFromFile(CorpusPath(name));
    const TReferenceImage reference = LoadReferenceImage(CorpusPath(name + ".ref.ppm"));
    ASSERT_EQ(graphic.Width(), reference.Width) << name;
    ASSERT_EQ(graphic.Height(), reference.Height) << name;
    EXPECT_TRUE(BitmapToRGB(graphic) == reference.Samples) << name;
}

// Every prefix of a sample's first kilobyte (its headers and tables), and from there on
// prefixes at the given stride, either loads or fails with the platform's exception;
// the sanitizers catch anything worse.
template <class TGraphicClass>
void ExpectEveryPrefixLoadsOrFails(const std::string& name, size_t stride) {
    constexpr size_t HeaderPrefixes = 1024;
    const Bytes whole = ReadFileBytes(CorpusPath(name));
    for (size_t size = 0; size < whole.size(); size += size < HeaderPrefixes ? 1 : stride) {
        try {
            LoadBytes<TGraphicClass>(Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
        } catch (const Exception&) {
        }
    }
    EXPECT_THROW(LoadBytes<TGraphicClass>(Bytes{}), Exception) << name;
    EXPECT_NO_THROW(LoadBytes<TGraphicClass>(whole)) << name;
}

// A sample picture decoded against its reference (NAME.ref.ppm or NAME.ref.pbm), within
// `tolerance` levels, and its alpha against NAME.alpha.pgm where that exists.
inline void ExpectNearReference(const TBitmap& graphic, const std::string& name, int tolerance) {
    SCOPED_TRACE(name);
    const std::string path = CorpusPath(name);
    const std::string pbm = path + ".ref.pbm";
    const TReferenceImage reference = LoadReferenceImage(std::filesystem::exists(pbm) ? pbm : path + ".ref.ppm");
    ASSERT_EQ(graphic.Width(), reference.Width);
    ASSERT_EQ(graphic.Height(), reference.Height);
    EXPECT_LE(LargestDifference(BitmapToRGB(graphic), reference.Samples), tolerance);
    const std::string alpha = path + ".alpha.pgm";
    if (std::filesystem::exists(alpha)) {
        ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_LE(LargestDifference(BitmapAlpha(graphic), LoadReferenceImage(alpha).Samples), tolerance);
    }
}
