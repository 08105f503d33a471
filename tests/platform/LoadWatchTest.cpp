/*
 * Reads files and sizes bitmaps under a TLoadWatch, and checks what the watch records and what it
 * forbids. A TLoadWatchScope puts the watch in force for the current thread, and from then on
 * stream reads move its progress and bitmap sizes are held to its cap. Scopes nest, and the one
 * that ends hands the thread back to the watch before it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "LoadWatch.h"
#include "ScratchFolder.h"

namespace {

// A file big enough to be mapped rather than copied, so both ways of reading it are watched.
std::string WriteFile(const ScratchFolder& folder, int64_t size) {
    const std::string name = folder / "watched.bin";
    std::ofstream(name, std::ios::binary) << std::string(static_cast<size_t>(size), 'x');
    return name;
}

TEST(LoadWatch, FileReadsReportTheFurthestByteAndStopOnceCancelled) {
    ScratchFolder folder;
    constexpr int64_t size = 3 * TFileStream::SmallFileBytes;
    TFileStream stream(WriteFile(folder, size), fmOpenRead);
    TLoadWatch watch;
    TLoadWatchScope scope(watch);
    std::vector<uint8_t> buffer(1000);
    stream.ReadBuffer(buffer.data(), 1000);
    EXPECT_EQ(watch.BytesRead, 1000);
    EXPECT_EQ(watch.FileBytes, size);
    ASSERT_NE(stream.ReadInPlace(size / 2), nullptr);
    // The lend began at position 1000, where the first read ended, so it reaches 1000 + size / 2.
    EXPECT_EQ(watch.BytesRead, 1000 + size / 2);
    stream.SetPosition(0);  // going back is no step back in progress
    stream.ReadBuffer(buffer.data(), 10);
    EXPECT_EQ(watch.BytesRead, 1000 + size / 2);

    watch.Cancel = true;
    EXPECT_THROW(stream.ReadBuffer(buffer.data(), 10), ELoadCancelled);
    EXPECT_THROW(stream.ReadInPlace(10), ELoadCancelled);
}

TEST(LoadWatch, AScopeEndsWithItsThreadsWatchAsBefore) {
    ScratchFolder folder;
    TFileStream stream(WriteFile(folder, 100), fmOpenRead);
    TLoadWatch outer, inner;
    uint8_t byte = 0;
    {
        TLoadWatchScope outerScope(outer);
        {
            TLoadWatchScope innerScope(inner);
            stream.ReadBuffer(&byte, 1);
        }
        stream.ReadBuffer(&byte, 1);
    }
    outer.Cancel = true;  // no longer watched: reads go on
    EXPECT_NO_THROW(stream.ReadBuffer(&byte, 1));
    EXPECT_EQ(inner.BytesRead, 1);
    // This watch saw a single one-byte read yet holds 2: BytesRead is the position reached in the
    // file, not a sum. The unwatched third read would have made it 3.
    EXPECT_EQ(outer.BytesRead, 2);
    EXPECT_EQ(ThreadLoadWatch(), nullptr);
}

TEST(LoadWatch, AWatchsPictureCapRefusesLargerBitmapsAndBudgets) {
    TLoadWatch watch;
    // 160000 bytes, which a 400 x 100 bitmap of 32 bits fills exactly and may still have. One more
    // row needs 1600 more and is refused.
    watch.MaxPictureBytes = 400 * 100 * 4;
    TLoadWatchScope scope(watch);
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    EXPECT_NO_THROW(bitmap.SetSize(400, 100));
    EXPECT_THROW(bitmap.SetSize(400, 101), EOutOfResources);
    TMemoryBudget budget(400, 101);
    EXPECT_FALSE(budget.Fits(400 * 101 * 4));
    watch.MaxPictureBytes = MaxBitmapBytes * 2;  // never above the size cap
    EXPECT_EQ(PictureBytesCap(), MaxBitmapBytes);
}

}  // namespace
