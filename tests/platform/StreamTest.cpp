/*
 * Exercises the memory, reserved-memory and file streams, and the file writes that give a target
 * its new content only once it is complete. The reading tests compare plain reads, exact reads and
 * bytes lent in place, also while a mapped file is cut short under the reader. The replacing tests
 * run with unnamed and with named temporary files, chosen by the global
 * ReplacingWritesMayBeUnnamed, which is set back to true afterwards. Two of them fork a child that
 * a signal ends in the middle of a save, and the parent then inspects the folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Classes.h"
#include "Exception.h"
#include "Graphics.h"
#include "Interrupts.h"
#include "ScratchFolder.h"

namespace {

TEST(Streams, PlainReadsDeliverWhatIsThereExactReadsRaise) {
    const uint8_t bytes[] = {1, 2, 3};
    TMemoryStream stream(bytes);
    uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 8), 3);
    EXPECT_EQ(buffer[2], 3);
    // Two bytes are left from here, one fewer than the exact read asks for. From position 0 the
    // same request fits.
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
    // A target before the start, here 3 + 8 - 3 - 100 from the end of these steps, stops at 0
    // instead of failing.
    EXPECT_EQ(stream.Seek(-100, TSeekOrigin::soCurrent), 0);
    // The size 10 plus INT64_MAX would overflow, so the position stops at INT64_MAX. Lying past
    // the end is allowed: reads there deliver nothing, and Remaining is 0, not negative.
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
    // One of the five bytes is left. 2 is one too many, -1 is no length, and INT64_MAX would
    // overflow if added to the position. A refused lend returns null and leaves the position
    // alone, so the caller can still read by copying.
    for (const int64_t count : {int64_t{2}, int64_t{-1}, INT64_MAX}) {
        EXPECT_EQ(stream.ReadInPlace(count), nullptr) << count;
        EXPECT_EQ(stream.Position(), 4);
    }
    // From here even position + 1 overflows, so the end cannot be checked by that sum.
    stream.Seek(INT64_MAX, TSeekOrigin::soEnd);
    EXPECT_EQ(stream.ReadInPlace(1), nullptr);
}

TEST(Streams, ReservedMemoryGrowsInPlaceUpToItsCapacity) {
    constexpr int64_t Capacity = int64_t{3} << 30;  // reserved, never taken unless written
    TReservedMemoryStream stream(Capacity);
    // This byte goes in front of the blocks, so block i starts at 1 + i * 1 MiB and the stream's
    // first byte can be told from block 0.
    const uint8_t first = 7;
    stream.WriteBuffer(&first, 1);
    // Taken before the stream grows. Memory that was reallocated on growth, as a vector's is,
    // would move and leave lent pointers dangling.
    const uint8_t* start = stream.Bytes().data();
    std::vector<uint8_t> block(1 << 20);
    for (int i = 0; i < 20; ++i) {
        std::fill(block.begin(), block.end(), static_cast<uint8_t>(i));
        stream.WriteBuffer(block.data(), std::ssize(block));
    }
    EXPECT_EQ(stream.Bytes().data(), start) << "what was written moved as the stream grew";
    EXPECT_EQ(stream.Size(), 1 + 20 * std::ssize(block));
    // The start of the last block, which was filled with 19.
    stream.SetPosition(1 + 19 * std::ssize(block));
    const uint8_t* lent = stream.ReadInPlace(std::ssize(block));
    ASSERT_NE(lent, nullptr);
    EXPECT_EQ(lent[0], 19);
    // Reading ends at what was written, 20 MiB and one byte, not at the 3 GiB reserved.
    EXPECT_EQ(stream.ReadInPlace(1), nullptr);
    stream.SetPosition(0);
    uint8_t got = 0;
    EXPECT_EQ(stream.Read(&got, 1), 1);
    EXPECT_EQ(got, 7);

    // A write that does not fit is refused whole: 5 bytes into a capacity of 4 store none, and the
    // 4 that follow still find all the room.
    TReservedMemoryStream small(4);
    EXPECT_EQ(small.Write(block.data(), 5), 0);
    EXPECT_EQ(small.Write(block.data(), 4), 4);
    EXPECT_EQ(small.Write(block.data(), 1), 0);
    EXPECT_EQ(small.Size(), 4);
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
    // A file that cannot be created and one that cannot be opened raise different classes. The
    // second case opens a folder for reading.
    EXPECT_THROW(TFileStream("/no-such-dir/x.bmp", fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(std::filesystem::temp_directory_path().string(), fmOpenRead), EFOpenError);
}

TEST(Streams, ReplacingWriteKeepsTheOldFileWhenItCannotWrite) {
    const ScratchFolder scratch;
    const std::string target = scratch / "out.bmp";
    // Makes a writer that owns a copy of its bytes. The parameter is gone when the outer lambda
    // returns, before WriteFileReplacing calls the writer, so a reference to it would dangle.
    const auto writing = [](std::vector<uint8_t> bytes) {
        return [bytes](TStream& file) { file.WriteBuffer(bytes.data(), std::ssize(bytes)); };
    };
    WriteFileReplacing(target, writing({1, 2, 3}));
    // Shorter than the content before it: overwriting in place without cutting the file would
    // leave the 3 at the end.
    WriteFileReplacing(target, writing({4, 5}));
    EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({4, 5}));
    // A writer that fails half-way: the old file stays, the partial one goes.
    EXPECT_THROW(WriteFileReplacing(target,
                                    [&](TStream& file) {
                                        // The bytes are written before the error comes, so the old
                                        // content survives only because they went somewhere other
                                        // than the target.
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
    // Two entries, out.bmp and the folder. A temporary file left behind would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 2);
}

// Opens `fifo` for writing, once and only after a while, so that a reader waiting
// for a writer is let go: a regression then fails instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(std::string fifo)
        : thread_([fifo = std::move(fifo)](std::stop_token stop) {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
              while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              if (stop.stop_requested()) return;
              // With O_NONBLOCK this open fails at once when no reader has the pipe open. Without
              // it the thread would wait for one, and the destructor would wait for the thread.
              const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) ::close(fd);
          }) {}

private:
    // Its destructor asks the thread to stop and joins it, so a test that passes waits for about
    // one sleep of 20 ms, not for the five seconds.
    std::jthread thread_;
};

TEST(Streams, OnlyRegularFilesAreRead) {
    const ScratchFolder scratch;
    const std::string pipe = scratch / "x.bmp", folder = scratch / "folder.bmp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    std::filesystem::create_directories(folder);
    const FifoWatchdog watchdog(pipe);
    // Each of these would do harm if opened as a picture: the pipe waits for a writer, the folder
    // has no bytes to read, and /dev/zero never ends.
    for (const std::string& name : {pipe, folder, std::string("/dev/zero")}) {
        try {
            TFileStream file(name, fmOpenRead);
            ADD_FAILURE() << name << " was opened";
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + name + "\". " +
                                       (name == folder ? "It is a folder" : "It is not a regular file"));
        }
    }
    // A link to a regular file is that file.
    std::ofstream(scratch / "real.bmp") << "BM";
    // The link's target is relative and is resolved from the folder that holds the link, so the
    // bare name is enough.
    std::filesystem::create_symlink("real.bmp", scratch / "link.bmp");
    EXPECT_EQ(ReadFileBytes(scratch / "link.bmp"), std::vector<uint8_t>({'B', 'M'}));
}

// Names in the folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
}

// Runs its tests once with unnamed temporary files and once with the named fallback. The switch is
// a global of the whole process, so TearDown puts it back for the tests that follow.
class ReplacingWrites : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { ReplacingWritesMayBeUnnamed = GetParam(); }
    void TearDown() override { ReplacingWritesMayBeUnnamed = true; }

    ScratchFolder scratch_;
};

TEST_P(ReplacingWrites, TheNewFileHasItsNameOnlyOnceComplete) {
    const bool unnamed = GetParam();
    const std::string fresh = scratch_ / "fresh.bmp", old = scratch_ / "old.bmp";
    std::ofstream(old) << "old";
    // One target does not exist yet and the other does, so both creating and replacing are
    // covered. The list of names is taken afresh for each, as the first round adds a file.
    for (const std::string& target : {fresh, old}) {
        const std::vector<std::string> before = FolderNames(scratch_.Path());
        TReplacingFileStream file(target);
        file.WriteBuffer("new", 3);
        const std::vector<std::string> during = FolderNames(scratch_.Path());
        if (unnamed) {
            EXPECT_EQ(during, before) << target;
        } else {
            // The fallback: one temporary name beside the target while the write goes on.
            ASSERT_EQ(during.size(), before.size() + 1) << target;
            EXPECT_TRUE(
                std::ranges::any_of(during, [](const std::string& n) { return n.ends_with(".kelvorin-part"); }));
        }
        file.Commit();
        EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({'n', 'e', 'w'})) << target;
    }
    EXPECT_EQ(FolderNames(scratch_.Path()), std::vector<std::string>({"fresh.bmp", "old.bmp"}));
    // A new file gets the permissions that creating it by name gives.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // The mask can be read only by setting it, hence the two umask calls above. With a mask of 022
    // the expected mode is 0644. The 0600 that private temporary files usually get would fail
    // here.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

// Where files cannot be unnamed, a temporary name says whose it is; the next save
// into the folder removes those of processes gone (killed outright) and nothing else.
TEST(ReplacingWrites, TemporaryFilesOfEndedProcessesGoAtTheNextSave) {
    ScratchFolder scratch;
    ReplacingWritesMayBeUnnamed = false;
    const std::string running = "." + std::to_string(::getpid()) + "-abcdefgh.kelvorin-part";
    // Names the clean-up must leave alone: two belong to running processes, one is a letter short
    // after the dash, one lacks the leading dot and one has no process number.
    const std::vector<std::string> kept = {running, ".1-abcdefgh.kelvorin-part" /* init: runs */,
                                           ".4194305-abcdefg.kelvorin-part", "4194305-abcdefgh.kelvorin-part",
                                           ".notapid-abcdefgh.kelvorin-part"};
    for (const std::string& name : kept) std::ofstream(scratch / name) << "part";
    std::ofstream(scratch / ".4194305-abcdefgh.kelvorin-part") << "left by a process past the largest number";
    // Opening the stream is enough to trigger the clean-up; the checks below come before anything
    // is written or committed.
    TReplacingFileStream file(scratch / "out.bmp");
    std::vector<std::string> during = FolderNames(scratch.Path());
    // With the kept names taken out, only this stream's own temporary file may remain. The
    // leftover of the ended process would make two.
    std::erase_if(during, [&](const std::string& n) { return std::ranges::find(kept, n) != kept.end(); });
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(during[0].starts_with("." + std::to_string(::getpid()) + "-")) << during[0];
    file.Commit();
    ReplacingWritesMayBeUnnamed = true;
    std::vector<std::string> after = kept;
    after.push_back("out.bmp");
    std::ranges::sort(after);
    EXPECT_EQ(FolderNames(scratch.Path()), after);
}

TEST_P(ReplacingWrites, AWriteKilledHalfWayLeavesTheOldFileAlone) {
    const std::string target = scratch_ / "out.bmp";
    std::ofstream(target) << "old";
    const pid_t child = fork();
    if (child == 0) {
        TReplacingFileStream file(target);
        // The bytes are written but not committed when the child dies. SIGKILL cannot be handled,
        // so neither a destructor nor a signal handler gets to tidy up.
        file.WriteBuffer("new", 3);
        ::kill(::getpid(), SIGKILL);
        // Reached only if the kill fails. The child must not return into the test runner it is a
        // copy of, and the parent's WIFSIGNALED check then reports the normal exit.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(ReadFileBytes(target), std::vector<uint8_t>({'o', 'l', 'd'}));
    // Nothing is left behind, unless the file system has no unnamed files.
    if (GetParam()) {
        // An unnamed file has no entry in the folder, and the system frees it when the process
        // that held it ends.
        EXPECT_EQ(FolderNames(scratch_.Path()), std::vector<std::string>{"out.bmp"});
    }
}

// Saves in progress, then the process told to end by `signal`: no temporary file
// stays, and the process ends by that signal, as a parent sees it.
TEST_P(ReplacingWrites, AnEndingSignalRemovesTheTemporaryFiles) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer hands no signal to a child forked after other threads started";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer hands no signal to a child forked after other threads started";
#endif
#endif
    const std::string old = scratch_ / "old.bmp", fresh = scratch_ / "fresh.bmp";
    std::ofstream(old) << "old";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The child reports through this pipe once both files are written. A signal sent earlier
        // could arrive before its handlers are in place.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            ::close(ready[0]);
            // Called in the child alone, so the test runner keeps its own handling of signals.
            RemovePartFilesOnSignals();
            TReplacingFileStream replacing(old), creating(fresh);
            replacing.WriteBuffer("new", 3);
            creating.WriteBuffer("new", 3);
            ::write(ready[1], "r", 1);
            // The child never ends by itself, so the status the parent collects comes from the
            // signal.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent has closed its own writing end, so if the child dies early this read returns
        // 0 instead of waiting for ever.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // The named fallback shows its two files here; the signal must take them away.
        EXPECT_EQ(FolderNames(scratch_.Path()).size(), GetParam() ? 1u : 3u) << signal;
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that tidied up and then called exit would fail here, as its status would show a
        // normal end.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
        // The next signal's round also relies on this: its count of files starts from old.bmp
        // alone.
        EXPECT_EQ(FolderNames(scratch_.Path()), std::vector<std::string>{"old.bmp"}) << signal;
        EXPECT_EQ(ReadFileBytes(old), std::vector<uint8_t>({'o', 'l', 'd'}));
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ReplacingWrites, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });

TEST(Streams, RunningOutOfMemoryWhileWritingNamesTheFile) {
    const ScratchFolder scratch;
    const std::string target = scratch / "out.bmp";
    try {
        // A bad_alloc carries no file name, so it has to become an EOutOfMemory that names the
        // target on its way out. Neither the target nor a temporary file may remain.
        WriteFileReplacing(target, [](TStream&) { throw std::bad_alloc(); });
        FAIL();
    } catch (const EOutOfMemory& e) {
        EXPECT_EQ(e.Message(), "Cannot write file \"" + target + "\". Out of memory");
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

// A file of `size` bytes, none of them 0.
std::vector<uint8_t> WriteBytes(const std::string& name, size_t size) {
    std::vector<uint8_t> bytes(size);
    // The remainder is 0 to 254, so the bytes run from 1 to 255. The zeros that a shortened
    // mapping delivers can then not pass for content of the file.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 255 + 1);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
    return bytes;
}

TEST(Streams, FilesLendTheirBytesAndReadLikeMemory) {
    const ScratchFolder scratch;
    const std::string name = scratch / "x.bin";
    const std::vector<uint8_t> bytes = WriteBytes(name, 300 * 1024 + 5);
    TFileStream file(name, fmOpenRead);
    ASSERT_TRUE(file.IsMapped());
    EXPECT_EQ(file.Size(), static_cast<int64_t>(bytes.size()));
    const uint8_t* lent = file.ReadInPlace(100);
    ASSERT_NE(lent, nullptr);
    EXPECT_TRUE(std::equal(lent, lent + 100, bytes.begin()));
    // Small reads, large reads (which the system copies) and seeks over the same bytes.
    std::vector<uint8_t> small(10), large(200 * 1024);
    // Continues at 100, because lending moves the position as a read does. The large read after it
    // starts at 110.
    file.ReadBuffer(small.data(), 10);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), bytes.begin() + 100));
    file.ReadBuffer(large.data(), static_cast<int64_t>(large.size()));
    EXPECT_TRUE(std::equal(large.begin(), large.end(), bytes.begin() + 110));
    EXPECT_EQ(file.Seek(-5, TSeekOrigin::soEnd), static_cast<int64_t>(bytes.size()) - 5);
    // Five bytes are left: a lend of six is refused whole and does not move, while the plain read
    // of ten delivers the five.
    EXPECT_EQ(file.ReadInPlace(6), nullptr);
    EXPECT_EQ(file.Read(small.data(), 10), 5);
    EXPECT_EQ(small[4], bytes.back());
    // From the end of the file this target lies far below zero and stops at 0.
    EXPECT_EQ(file.Seek(-INT64_MAX, TSeekOrigin::soCurrent), 0);
    EXPECT_NO_THROW(file.RaiseIfShortened());
    // An empty file has nothing to map and reads as empty.
    std::ofstream(scratch / "empty.bin").flush();
    TFileStream empty(scratch / "empty.bin", fmOpenRead);
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Read(small.data(), 1), 0);
    // A small file is read whole and lent from the stream's own copy.
    const std::vector<uint8_t> few = WriteBytes(scratch / "small.bin", 1000);
    TFileStream smallFile(scratch / "small.bin", fmOpenRead);
    EXPECT_FALSE(smallFile.IsMapped());
    EXPECT_EQ(smallFile.Size(), 1000);
    smallFile.SetPosition(990);
    const uint8_t* tail = smallFile.ReadInPlace(10);
    ASSERT_NE(tail, nullptr);
    EXPECT_TRUE(std::equal(tail, tail + 10, few.begin() + 990));
    // The lend took the last ten bytes and moved to the end, so nothing is left to read.
    EXPECT_EQ(smallFile.Read(small.data(), 1), 0);
}

// A file that cannot be mapped, such as one of the system's whose size reads as 0
// though it has bytes, is read as asked.
TEST(Streams, AFileThatCannotBeMappedIsRead) {
    TFileStream file("/proc/self/status", fmOpenRead);
    EXPECT_FALSE(file.LendsBytes());
    // Null is no error here: it tells the caller to copy the bytes with a read instead.
    EXPECT_EQ(file.ReadInPlace(1), nullptr);
    char start[5] = {};
    file.ReadBuffer(start, 5);
    EXPECT_EQ(std::string(start, 5), "Name:");
}

// Another program cuts the file short while it is mapped: the bytes past the new
// end read as zeros instead of ending the process with SIGBUS, and the stream says so.
TEST(Streams, AFileCutShortWhileMappedIsAFailureNotACrash) {
    const ScratchFolder scratch;
    const std::string name = scratch / "x.bin";
    // Kept does not fall on a page boundary. With pages of 4096 bytes the cut lies inside the
    // second one, whose rest reads as zeros anyway, while touching the pages after it raises
    // SIGBUS. The checks from Size / 2 onwards look at those later pages.
    constexpr size_t Size = 1 << 20, Kept = 5000;
    const std::vector<uint8_t> bytes = WriteBytes(name, Size);
    for (const bool lending : {true, false}) {
        TFileStream file(name, fmOpenRead);
        ASSERT_TRUE(file.IsMapped());
        // Lent before the cut, so the pointer is already in the reader's hands when the bytes
        // behind it vanish, and no check at the time of lending could help.
        const uint8_t* lent = lending ? file.ReadInPlace(Size) : nullptr;
        ASSERT_EQ(::truncate(name.c_str(), Kept), 0);
        if (lending) {
            EXPECT_TRUE(std::equal(lent, lent + Kept, bytes.begin()));
            EXPECT_TRUE(std::all_of(lent + Size / 2, lent + Size, [](uint8_t b) { return b == 0; }));
        } else {
            // Small reads come from the mapping, large ones from the system; both end short.
            std::vector<uint8_t> some(100);
            file.SetPosition(Size / 2);
            // Even an exact read does not raise here: it delivers zeros from the mapping.
            file.ReadBuffer(some.data(), 100);
            EXPECT_EQ(some, std::vector<uint8_t>(100));
            std::vector<uint8_t> rest(Size);
            file.SetPosition(0);
            // The system knows the new end and stops there, so this read returns 5000 of the bytes
            // asked for.
            EXPECT_EQ(file.Read(rest.data(), Size), static_cast<int64_t>(Kept));
        }
        try {
            // Must be asked after the bytes were used, since zeros alone look like valid data to
            // the reader.
            file.RaiseIfShortened();
            ADD_FAILURE() << "no failure; lending " << lending;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Cannot read file \"" + name + "\". It became shorter while it was read");
        }
        // The next round needs the full length again, both to be mapped and to match bytes.
        WriteBytes(name, Size);
    }
}

// A reader whose file is cut short under it while it reads in place.
class TShrinkingGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TShrinkingGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TShrinkingGraphic>(); }
    // The reader is handed a stream and not a path, so the test leaves the name of the file to cut
    // here.
    static inline std::string FileName;
    void LoadFromStream(TStream& stream) override {
        const int64_t size = stream.Size();
        const uint8_t* bytes = stream.ReadInPlace(size);
        // If nothing was lent or the cut failed, the load simply succeeds, and the test reports
        // that.
        if (!bytes || ::truncate(FileName.c_str(), 0) != 0) return;
        int sum = 0;
        // Touching the bytes is what reaches the missing pages. The file held no zeros, so a sum
        // of 0 means that the cut took effect.
        for (int64_t i = 0; i < size; ++i) sum += bytes[i];
        // Complains about the format, as a reader fed zeros would. The test expects EReadError all
        // the same, so the load must report the shortened file in place of the reader's own error.
        if (sum == 0) throw EInvalidGraphic("Not a shrinking file.");
    }
};

TEST(Streams, ALoadWhoseFileIsCutShortFailsSayingSo) {
    const ScratchFolder scratch;
    TShrinkingGraphic::FileName = scratch / "x.shrink";
    WriteBytes(TShrinkingGraphic::FileName, 1 << 20);
    TShrinkingGraphic graphic;
    try {
        graphic.LoadFromFile(TShrinkingGraphic::FileName);
        FAIL() << "the load succeeded";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(),
                  "Cannot read file \"" + TShrinkingGraphic::FileName + "\". It became shorter while it was read");
    }
}

TEST(Streams, FileExtensions) {
    struct Case {
        const char* name;
        const char* extension;
    };
    // The last dot after the last separator starts the extension, and both kinds of slash
    // separate. So a.b.tga gives .tga, my.pics/image gives nothing, and .hidden is all extension.
    // The case is kept as written.
    const Case cases[] = {{"photo.JpEg", ".JpEg"}, {"image", ""},       {"c:\\my.pics\\image", ""},
                          {"/my.pics/image", ""},  {"a.b.tga", ".tga"}, {"dir/.hidden", ".hidden"}};
    for (const Case& c : cases) EXPECT_EQ(ExtractFileExt(c.name), c.extension) << c.name;
}

}  // namespace
