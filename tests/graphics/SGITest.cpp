#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "SGIGraphic.h"
#include "SparseStream.h"

namespace {

const std::string InvalidImage = "Not a valid sgi, bw or rgb(a) image.";

using Samples = std::vector<uint16_t>;

// Packets of the SGI run-length scheme: a header with the count in its low seven bits,
// bit 7 set for literal samples, else one sample repeated; a zero count ends the row.
Bytes EncodeSGIRow(const Samples& row, int sampleBytes) {
    Bytes packed;
    const auto put = [&](uint32_t value) {
        if (sampleBytes == 2) packed.push_back(uint8_t(value >> 8));
        packed.push_back(uint8_t(value));
    };
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 127) ++run;
        if (run >= 3) {
            put(uint32_t(run));
            put(row[i]);
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < row.size() && literal < 127 &&
               !(i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] &&
                 row[i + literal] == row[i + literal + 2]))
            ++literal;
        put(0x80 | uint32_t(literal));
        for (size_t k = 0; k < literal; ++k) put(row[i + k]);
        i += literal;
    }
    put(0);
    return packed;
}

// An SGI file put together field by field. Channels hold their rows as the file
// stores them, the bottom row first.
struct SGIFile {
    uint8_t Storage = 0;
    uint8_t BytesPerChannel = 1;
    uint16_t XSize = 0;
    uint16_t YSize = 0;
    std::vector<Samples> Channels;
    Bytes Prefix;  // bytes before the picture; offsets count from the picture's start

    Bytes Build() const {
        const auto zSize = static_cast<uint16_t>(Channels.size());
        Bytes header =
            Concat({BE16(SGIMagic), {Storage, BytesPerChannel}, BE16(3), BE16(XSize), BE16(YSize), BE16(zSize)});
        header.resize(SGIHeaderSize, 0);
        Bytes data;
        if (Storage != SGIStorageRLE) {
            for (const Samples& channel : Channels)
                for (uint16_t s : channel) data = Concat({data, BytesPerChannel == 2 ? BE16(s) : Bytes{uint8_t(s)}});
            return Concat({Prefix, header, data});
        }
        // Packed rows go in backwards, so only the tables can place them.
        const size_t rows = size_t{YSize} * zSize;
        std::vector<Bytes> packed;
        for (const Samples& channel : Channels)
            for (int r = 0; r < YSize; ++r)
                packed.push_back(EncodeSGIRow(Samples(channel.begin() + r * XSize, channel.begin() + (r + 1) * XSize),
                                              BytesPerChannel));
        Bytes offsets, lengths;
        std::vector<uint32_t> at(rows);
        uint32_t next = static_cast<uint32_t>(SGIHeaderSize + 8 * rows);
        for (size_t i = rows; i-- > 0;) {
            at[i] = next;
            next += static_cast<uint32_t>(packed[i].size());
            data = Concat({data, packed[i]});
        }
        for (size_t i = 0; i < rows; ++i) {
            offsets = Concat({offsets, BE32(at[i])});
            lengths = Concat({lengths, BE32(static_cast<uint32_t>(packed[i].size()))});  // in bytes
        }
        return Concat({Prefix, header, offsets, lengths, data});
    }
};

// Samples in runs and stretches, all channels different.
std::vector<Samples> MakeChannels(int count, int width, int height, int sampleBytes, std::mt19937& rng) {
    std::vector<Samples> channels(static_cast<size_t>(count));
    const uint32_t range = sampleBytes == 2 ? 65536 : 256;
    for (Samples& channel : channels) {
        while (channel.size() < size_t(width) * height) {
            const auto value = static_cast<uint16_t>(rng() % range);
            const size_t times = rng() % 3 == 0 ? 1 + rng() % 6 : 1;
            channel.insert(channel.end(), times, value);
        }
        channel.resize(size_t(width) * height);
    }
    return channels;
}

// The Bitmap rows the file should give: top row first, blue-green-red(-alpha), or
// the grey channel alone, each sample's high byte.
Bytes ExpectedRows(const SGIFile& file) {
    const size_t z = file.Channels.size();
    const int channels = z == 3 || z == 4 ? int(z) : 1;
    const int order[] = {2, 1, 0, 3};
    Bytes rows;
    for (int y = file.YSize - 1; y >= 0; --y)
        for (int x = 0; x < file.XSize; ++x)
            for (int k = 0; k < channels; ++k) {
                const uint16_t s = file.Channels[channels == 1 ? 0 : order[k]][size_t(y) * file.XSize + x];
                rows.push_back(file.BytesPerChannel == 2 ? uint8_t(s >> 8) : uint8_t(s));
            }
    return rows;
}

TEST(SGIGraphic, LoadsEveryChannelCountSampleSizeAndStorage) {
    std::mt19937 rng(7);
    const struct {
        int channels;
        TPixelFormat format;
    } counts[] = {{1, TPixelFormat::pf8bit},
                  {2, TPixelFormat::pf8bit},
                  {3, TPixelFormat::pf24bit},
                  {4, TPixelFormat::pf32bit},
                  {5, TPixelFormat::pf8bit}};
    for (const auto& count : counts)
        for (uint8_t storage : {uint8_t{0}, SGIStorageRLE})
            for (uint8_t sampleBytes : {1, 2}) {
                SGIFile file;
                file.Storage = storage;
                file.BytesPerChannel = sampleBytes;
                file.XSize = 5;
                file.YSize = 3;
                file.Channels = MakeChannels(count.channels, file.XSize, file.YSize, sampleBytes, rng);
                const std::string what = std::to_string(count.channels) + " channels, storage " +
                                         std::to_string(storage) + ", " + std::to_string(sampleBytes) + " bytes";
                const TSGIGraphic graphic = LoadBytes<TSGIGraphic>(file.Build());
                ASSERT_EQ(graphic.PixelFormat(), count.format) << what;
                EXPECT_EQ(graphic.Width(), file.XSize) << what;
                EXPECT_EQ(graphic.Height(), file.YSize) << what;
                EXPECT_EQ(AllRows(graphic), ExpectedRows(file)) << what;
                if (count.format == TPixelFormat::pf8bit) {
                    ASSERT_EQ(graphic.PaletteEntries(), 256) << what;
                    for (int i = 0; i < 256; ++i)
                        ASSERT_EQ(graphic.Palette()->Entries()[i],
                                  (TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
                }
            }
}

TEST(SGIGraphic, OffsetsCountFromWhereTheLoadBegan) {
    std::mt19937 rng(8);
    for (uint8_t storage : {uint8_t{0}, SGIStorageRLE}) {
        SGIFile file;
        file.Storage = storage;
        file.XSize = 4;
        file.YSize = 2;
        file.Channels = MakeChannels(3, file.XSize, file.YSize, 1, rng);
        file.Prefix = Bytes(37, 0xEE);
        const TSGIGraphic graphic = LoadBytes<TSGIGraphic>(file.Build(), 37);
        EXPECT_EQ(AllRows(graphic), ExpectedRows(file)) << int{storage};
    }
}

TEST(SGIGraphic, MalformedFilesFailWithTheFormatsMessage) {
    SGIFile rgb;
    rgb.XSize = 4;
    rgb.YSize = 2;
    rgb.Channels = std::vector<Samples>(3, Samples(8, 9));
    SGIFile packed = rgb;
    packed.Storage = SGIStorageRLE;
    const Bytes plainFile = rgb.Build(), packedFile = packed.Build();

    Bytes badMagic = plainFile;
    badMagic[1] ^= 1;
    Bytes threeByteSamples = plainFile;
    threeByteSamples[3] = 3;
    Bytes noChannels = packedFile;
    noChannels[11] = 0;
    // The first packed row (the last one stored) moved past the end.
    Bytes rowPastTheEnd = packedFile;
    rowPastTheEnd[SGIHeaderSize + 3] = 0xFF;
    rowPastTheEnd[SGIHeaderSize + 2] = 0xFF;
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"header cut short", Bytes(plainFile.begin(), plainFile.begin() + 100)},
        {"wrong magic", badMagic},
        {"three-byte samples", threeByteSamples},
        {"verbatim rows cut short", Bytes(plainFile.begin(), plainFile.end() - 1)},
        {"tables cut short", Bytes(packedFile.begin(), packedFile.begin() + SGIHeaderSize + 40)},
        {"run-length with no channels", noChannels},
        {"row past the end", rowPastTheEnd},
        {"run-length rows cut short", Bytes(packedFile.begin(), packedFile.end() - 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError<TSGIGraphic>(c.file), InvalidImage) << c.name;
}

TEST(SGIGraphic, HugeHeadersFailBeforeAllocating) {
    // 65535 x 65535 pixels, with or without tables, in a file of a few hundred bytes.
    for (uint8_t storage : {uint8_t{0}, SGIStorageRLE}) {
        Bytes file = Concat({BE16(SGIMagic), {storage, 1}, BE16(3), BE16(0xFFFF), BE16(0xFFFF), BE16(3)});
        file.resize(SGIHeaderSize + 64, 0);
        EXPECT_EQ(LoadError<TSGIGraphic>(file), InvalidImage) << int{storage};
    }
}

TEST(SGIGraphic, TablesAreSizedByTheChannelsReadNotByTheChannelsClaimed) {
    // A grey picture 2 x 65535 whose header claims 65535 channels: tables of 2 x 17 GB,
    // all zeros in the sparse stream. Only channel 0's entries are kept; its rows, all
    // of length 0, stay black.
    Bytes header = Concat({BE16(SGIMagic), {SGIStorageRLE, 1}, BE16(3), BE16(2), BE16(0xFFFF), BE16(0xFFFF)});
    header.resize(SGIHeaderSize, 0);
    const int64_t tableBytes = int64_t{0xFFFF} * 0xFFFF * 4;
    TSparseStream stream(header, 2 * tableBytes, 0);
    TSGIGraphic graphic;
    graphic.LoadFromStream(stream);
    ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf8bit);
    ASSERT_EQ(graphic.Height(), 0xFFFF);
    EXPECT_EQ(graphic.Row(0)[0], 0);
    EXPECT_EQ(graphic.Row(0xFFFE)[1], 0);
}

TEST(SGIGraphic, OverlongRowsAndPacketsStayInsideTheirBuffers) {
    // One grey row of 4 pixels whose length claims far more than the row buffer holds,
    // and whose packets describe 127 + 127 samples.
    const Bytes packets = {0x7F, 0x11, 0x7F, 0x22, 0x00};
    Bytes file = Concat({BE16(SGIMagic), {SGIStorageRLE, 1}, BE16(3), BE16(4), BE16(1), BE16(1)});
    file.resize(SGIHeaderSize, 0);
    file = Concat({file, BE32(SGIHeaderSize + 8), BE32(0x7FFFFFFF), packets, Bytes(40, 0x33)});
    const TSGIGraphic graphic = LoadBytes<TSGIGraphic>(file);
    EXPECT_EQ(AllRows(graphic), Bytes(4, 0x11));
}

TEST(SGIGraphic, SamplePicturesMatchTheirReferences) {
    // rgb16_rle and grey16_rle come from netpbm's pnmtosgi -rle with 16-bit samples: row
    // lengths that count bytes, the last row ending at the end of the file. rgb16_pil is
    // Pillow's 16-bit verbatim file.
    for (const char* name : {"sgi/hopper.sgi", "sgi/hopper.rgb", "sgi/hopper.bw", "sgi/rgb16_rle.sgi",
                             "sgi/grey16_rle.sgi", "sgi/rgb16_pil.sgi"})
        ExpectMatchesReference<TSGIGraphic>(name);
}

TEST(SGIGraphic, EveryPrefixOfTheSamplesLoadsOrFails) {
    for (const char* name :
         {"sgi/hopper.sgi", "sgi/hopper.rgb", "sgi/hopper.bw", "sgi/rgb16_rle.sgi", "sgi/grey16_rle.sgi"})
        ExpectEveryPrefixLoadsOrFails<TSGIGraphic>(name, 61);
}

}  // namespace
