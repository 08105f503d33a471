#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Classes.h"
#include "Exception.h"
#include "ScratchFolder.h"

namespace {

TEST(Streams, PlainReadsDeliverWhatIsThereExactReadsRaise) {
    const uint8_t bytes[] = {1, 2, 3};
    TMemoryStream stream(bytes);
    uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 8), 3);
    EXPECT_EQ(buffer[2], 3);
    stream.SetPosition(1);
    try {
        stream.ReadBuffer(buffer, 3);
        FAIL() << "a short exact read must raise";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Stream read error");
    }
    stream.SetPosition(0);
    EXPECT_NO_THROW(stream.ReadBuffer(buffer, 3));
}

TEST(Streams, SeekingIsRelativeAndNeverNegative) {
    TMemoryStream stream(std::vector<uint8_t>(10));
    EXPECT_EQ(stream.Seek(4, TSeekOrigin::soBeginning), 4);
    EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soCurrent), 3);
    EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soEnd), 8);
    EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
    EXPECT_EQ(stream.Seek(INT64_MAX, TSeekOrigin::soEnd), INT64_MAX);
    uint8_t b;
    EXPECT_EQ(stream.Read(&b, 1), 0);
    EXPECT_EQ(stream.Remaining(), 0);
}

TEST(Streams, MemoryLendsWhatItHoldsAndNothingPastTheEnd) {
    TMemoryStream stream(std::vector<uint8_t>{10, 11, 12, 13, 14});
    stream.SetPosition(1);
    const uint8_t* lent = stream.ReadInPlace(3);
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent[0], 11);
    EXPECT_EQ(lent[2], 13);
    EXPECT_EQ(stream.Position(), 4);
    for (const int64_t count : {int64_t{2}, int64_t{-1}, INT64_MAX}) {
        EXPECT_EQ(stream.ReadInPlace(count), nullptr) << count;
        EXPECT_EQ(stream.Position(), 4);
    }
    stream.Seek(INT64_MAX, TSeekOrigin::soEnd);
    EXPECT_EQ(stream.ReadInPlace(1), nullptr);
}

TEST(Streams, FileErrorsNameTheFileAndTheReason) {
    const std::string missing = (std::filesystem::temp_directory_path() / "kelvorin-no-such-file.bmp").string();
    try {
        TFileStream file(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.Message().find(missing), std::string::npos);
        EXPECT_NE(e.Message().find("No such file"), std::string::npos);
    }
    EXPECT_THROW(TFileStream("/no-such-dir/x.bmp", fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(std::filesystem::temp_directory_path().string(), fmOpenRead), EFOpenError);
}

TEST(Streams, ReplacingWriteKeepsTheOldFileWhenItCannotWrite) {
    const ScratchFolder scratch;
    const std::string target = scratch / "out.bmp";
    const auto writing = [](std::vector<uint8_t> bytes) {
        return [bytes](TStream& file) { file.WriteBuffer(bytes.data(), std::ssize(bytes)); };
    };
    WriteFileReplacing(target, writing({1, 2, 3}));
    WriteFileReplacing(target, writing({4, 5}));
    EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({4, 5}));
    // A writer that fails half-way: the old file stays, the partial one goes.
    EXPECT_THROW(WriteFileReplacing(target,
                                    [&](TStream& file) {
                                        writing({6, 7, 8})(file);
                                        throw EWriteError("Stream write error");
                                    }),
                 EWriteError);
    EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({4, 5}));
    // A folder standing where the file would go: the write fails and leaves nothing behind.
    const std::string blocked = scratch / "folder";
    std::filesystem::create_directories(blocked);
    EXPECT_THROW(WriteFileReplacing(blocked, writing({1})), EFCreateError);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 2);
}

TEST(Streams, FileExtensions) {
    struct Case {
        const char* name;
        const char* extension;
    };
    const Case cases[] = {{"photo.JpEg", ".JpEg"}, {"image", ""},       {"c:\\my.pics\\image", ""},
                          {"/my.pics/image", ""},  {"a.b.tga", ".tga"}, {"dir/.hidden", ".hidden"}};
    for (const Case& c : cases) EXPECT_EQ(ExtractFileExt(c.name), c.extension) << c.name;
}

}  // namespace
