/*
 * Tests how TRLAGraphic loads RLA pictures, mostly from files assembled in memory.
 * EncodeRLAChannel packs a channel's samples, ChannelRecord puts the length in front, and
 * RLAFile::Build lays the records out behind header and offset table. The bytes go through
 * LoadBytes, and AllRows returns the pixels for comparison with values worked out from the same
 * samples; bad input goes through LoadError, which yields the message instead. RLAFile checks
 * nothing and reads its fields when Build or Header is called, so a test sets them first and may
 * describe a file that contradicts itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RLAGraphic.h"
#include "ReaderTestSupport.h"

namespace {

const std::string NotRGB = "RLA: image must be RGB(A).";
const std::string ReadError = "Stream read error";

// RLA packets: a header c >= 0 repeats the next byte c + 1 times, c < 0 copies -c bytes.
Bytes EncodeRLAChannel(const Bytes& samples) {
    Bytes packed;
    size_t i = 0;
    while (i < samples.size()) {
        size_t run = 1;
        while (i + run < samples.size() && samples[i + run] == samples[i] && run < 128) ++run;
        // Two equal samples already make a run packet, and the limit of 128 keeps the header
        // within 127, the largest non-negative signed byte. {5, 5, 5, 9, 7, 7} packs to 2 5, 0xFF
        // 9, 1 7.
        if (run >= 2) {
            packed.insert(packed.end(), {uint8_t(run - 1), samples[i]});
            i += run;
            continue;
        }
        // Sample i differs from its successor or is the last one, so the scan can start at 1. It
        // stops just before the next equal pair, which the outer loop then packs as a run. A full
        // literal of 128 gets the header -128, stored as 0x80.
        size_t literal = 1;
        while (i + literal < samples.size() && literal < 128 &&
               !(i + literal + 1 < samples.size() && samples[i + literal] == samples[i + literal + 1]))
            ++literal;
        packed.push_back(uint8_t(-int(literal)));
        packed.insert(packed.end(), samples.begin() + i, samples.begin() + i + literal);
        i += literal;
    }
    return packed;
}

Bytes ChannelRecord(const Bytes& samples) {
    // The length counts packed bytes, not samples: {1, 2} becomes 0 3 followed by 0xFE 1 2.
    const Bytes packed = EncodeRLAChannel(samples);
    return Concat({BE16(uint32_t(packed.size())), packed});
}

// An RLA file put together field by field. Scanlines[i] holds the channels of the
// i-th stored scanline; they go into the file last first, so only the table places them.
struct RLAFile {
    // Both edges belong to the window, so the width is Right - Left + 1 and the defaults describe
    // a single pixel.
    int16_t Left = 0, Right = 0, Bottom = 0, Top = 0;
    uint16_t ColourChannels = 3;
    uint16_t MatteChannels = 0;
    std::vector<std::vector<Bytes>> Scanlines;
    // Filler ahead of the header; the table's offsets leave it out.
    size_t PrefixBytes = 0;

    Bytes Header() const {
        Bytes header(RLAHeaderSize, 0);
        const auto put16 = [&](int offset, uint32_t v) {
            header[offset] = uint8_t(v >> 8);
            header[offset + 1] = uint8_t(v);
        };
        // The casts keep the two's complement bits of negative edges: -2 is written as 0xFFFE.
        put16(rlaActiveLeft, uint16_t(Left));
        put16(rlaActiveRight, uint16_t(Right));
        put16(rlaActiveBottom, uint16_t(Bottom));
        put16(rlaActiveTop, uint16_t(Top));
        put16(rlaColorChannels, ColourChannels);
        put16(rlaMatteChannels, MatteChannels);
        put16(658, 8);
        return header;
    }

    Bytes Build() const {
        const size_t tableEnd = RLAHeaderSize + 4 * Scanlines.size();
        std::vector<uint32_t> at(Scanlines.size());
        Bytes records;
        for (size_t i = Scanlines.size(); i-- > 0;) {
            // Offsets count from the header's first byte. With two scanlines of three 5-byte
            // records each, scanline 1 lands at RLAHeaderSize + 8 and scanline 0 at RLAHeaderSize
            // + 23.
            at[i] = uint32_t(tableEnd + records.size());
            for (const Bytes& channel : Scanlines[i]) records = Concat({records, ChannelRecord(channel)});
        }
        Bytes table;
        for (uint32_t offset : at) table = Concat({table, BE32(offset)});
        return Concat({Bytes(PrefixBytes, 0x5A), Header(), table, records});
    }
};

Bytes RandomChannel(int width, std::mt19937& rng) {
    Bytes samples;
    while (samples.size() < size_t(width)) samples.insert(samples.end(), 1 + rng() % 4, uint8_t(rng() % 5 * 60));
    // The last stretch can overshoot the width by up to three samples.
    samples.resize(size_t(width));
    return samples;
}

TEST(RLAGraphic, ChannelCountsAndRowOrders) {
    const struct {
        uint16_t colour, matte;
        TPixelFormat format;
        int alphaRecord;  // which stored record becomes alpha, -1 for none
    } kinds[] = {
        {3, 0, TPixelFormat::pf24bit, -1},
        {3, 1, TPixelFormat::pf32bit, 3},
        {4, 0, TPixelFormat::pf24bit, -1},
        {4, 2, TPixelFormat::pf32bit, 4},  // the first matte, not the fourth colour channel
    };
    // One generator with a fixed seed serves all cases, so they differ in samples yet repeat from
    // run to run.
    std::mt19937 rng(3);
    const int width = 6, height = 4;
    for (const auto& kind : kinds)
        for (bool upwards : {true, false}) {
            RLAFile file;
            file.Left = -2;
            file.Right = file.Left + width - 1;
            // Bottom below Top (10 and 13) means the first stored scanline is the lowest row; the
            // other way round it is the top row.
            file.Bottom = upwards ? 10 : 10 + height - 1;
            file.Top = upwards ? 10 + height - 1 : 10;
            file.ColourChannels = kind.colour;
            file.MatteChannels = kind.matte;
            for (int i = 0; i < height; ++i) {
                std::vector<Bytes> channels;
                for (int c = 0; c < kind.colour + kind.matte; ++c) channels.push_back(RandomChannel(width, rng));
                file.Scanlines.push_back(channels);
            }
            Bytes expected;
            for (int y = 0; y < height; ++y) {
                // Upwards, output row 0 comes from Scanlines[3], the last one stored.
                const auto& scanline = file.Scanlines[upwards ? height - 1 - y : y];
                for (int x = 0; x < width; ++x) {
                    // Records are stored red, green, blue, while the bitmap holds blue first. A
                    // fourth colour channel is left out of the expectation.
                    expected.insert(expected.end(), {scanline[2][x], scanline[1][x], scanline[0][x]});
                    if (kind.alphaRecord >= 0) expected.push_back(scanline[kind.alphaRecord][x]);
                }
            }
            const std::string what =
                std::to_string(kind.colour) + "+" + std::to_string(kind.matte) + (upwards ? " upwards" : " downwards");
            const TRLAGraphic graphic = LoadBytes<TRLAGraphic>(file.Build());
            EXPECT_EQ(graphic.PixelFormat(), kind.format) << what;
            EXPECT_EQ(graphic.Metadata().HasAlpha, kind.alphaRecord >= 0) << what;
            EXPECT_EQ(graphic.Width(), width) << what;
            EXPECT_EQ(graphic.Height(), height) << what;
            EXPECT_EQ(AllRows(graphic), expected) << what;
        }
}

TEST(RLAGraphic, OffsetsCountFromWhereTheLoadBegan) {
    RLAFile file;
    file.Right = 1;
    file.Top = 1;
    file.PrefixBytes = 500;
    file.Scanlines = {{{1, 2}, {3, 4}, {5, 6}}, {{7, 8}, {9, 10}, {11, 12}}};
    const TRLAGraphic graphic = LoadBytes<TRLAGraphic>(file.Build(), 500);
    // Top is above Bottom, so the second scanline leads: its first pixel has blue 11, green 9, red
    // 7.
    EXPECT_EQ(AllRows(graphic), Bytes({11, 9, 7, 12, 10, 8, 5, 3, 1, 6, 4, 2}));
}

TEST(RLAGraphic, SwapHeaderTurnsTheNumericFields) {
    std::array<uint8_t, RLAHeaderSize> header{};
    // Neighbouring bytes differ by 7 modulo 256, so a field left unturned, or a byte moved by
    // mistake, shows up.
    for (size_t i = 0; i < header.size(); ++i) header[i] = uint8_t(i * 7);
    const std::array<uint8_t, RLAHeaderSize> stored = header;
    TRLAGraphic::SwapHeader(header);
    const auto swapped = [&](int offset, int size) {
        for (int k = 0; k < size; ++k)
            if (header[offset + k] != stored[offset + size - 1 - k]) return false;
        return true;
    };
    for (int offset = 0; offset <= 26; offset += 2) EXPECT_TRUE(swapped(offset, 2)) << offset;
    for (int offset : {612, 658, 660, 662, 664, 666}) EXPECT_TRUE(swapped(offset, 2)) << offset;
    for (int offset : {140, 736}) EXPECT_TRUE(swapped(offset, 4)) << offset;
    // These are the first and last bytes of the gaps between the numeric fields, where a swap that
    // is too wide or misplaced would reach first.
    for (int offset : {28, 139, 144, 611, 614, 657, 668, 735}) EXPECT_EQ(header[offset], stored[offset]) << offset;
}

TEST(RLAGraphic, MalformedFilesFail) {
    RLAFile good;
    good.Right = 1;
    good.Scanlines = {{{1, 2}, {3, 4}, {5, 6}}};
    RLAFile grey = good;
    grey.ColourChannels = 1;
    RLAFile backwards = good;
    // With Left at 0 this makes the width 0.
    backwards.Right = -1;
    Bytes offsetPastEnd = good.Build();
    // Sets the top byte of the only table entry, which lifts the offset beyond 268 million.
    offsetPastEnd[RLAHeaderSize] = 0x10;
    const Bytes goodFile = good.Build();
    // 65536 x 65536 pixels claimed by a header with no table behind it.
    RLAFile huge;
    huge.Left = -32768;
    huge.Right = 32767;
    huge.Bottom = -32768;
    huge.Top = 32767;
    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } cases[] = {
        {"grey", grey.Build(), NotRGB},
        {"active right left of active left", backwards.Build(), "RLA: invalid active window."},
        {"header cut short", Bytes(goodFile.begin(), goodFile.begin() + 700), ReadError},
        {"scanline past the end", offsetPastEnd, ReadError},
        {"records cut short", Bytes(goodFile.begin(), goodFile.end() - 1), ReadError},
        {"huge picture, no table", huge.Header(), ReadError},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError<TRLAGraphic>(c.file), c.message) << c.name;
}

TEST(RLAGraphic, OverlongRecordsStayInsideTheirBuffers) {
    // Two pixels wide: the red record claims 300 bytes, more than the 4-byte packed
    // buffer, and its first packet alone would write 128 pixels.
    RLAFile file;
    file.Right = 1;
    const Bytes header = file.Header();
    // The claimed 300 bytes are really there, 2 + 298, so green and blue come out right only if
    // the load steps over the whole record and not just the part it can hold.
    const Bytes red = Concat({BE16(300), {127, 0x44}, Bytes(298, 0x01)});
    const Bytes green = Concat({BE16(2), {1, 0x55}});
    const Bytes blue = Concat({BE16(3), {uint8_t(-2), 0x66, 0x77}});
    // Put together by hand because ChannelRecord writes true lengths. The single table entry
    // points just past itself.
    const Bytes bytes = Concat({header, BE32(RLAHeaderSize + 4), red, green, blue});
    const TRLAGraphic graphic = LoadBytes<TRLAGraphic>(bytes);
    EXPECT_EQ(AllRows(graphic), Bytes({0x66, 0x55, 0x44, 0x77, 0x55, 0x44}));
}

TEST(RLAGraphic, SampleWithAFourthColourChannelTakesAlphaFromTheMatte) {
    TRLAGraphic graphic;
    graphic.LoadFromFile(CorpusPath("rla/rgbx_matte.rla"));
    ExpectMatchesReference<TRLAGraphic>("rla/rgbx_matte.rla");
    // Stops the test here on any other format, since the loop below relies on four bytes per pixel
    // with alpha at index 3.
    ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_TRUE(graphic.Metadata().HasAlpha);
    Bytes alpha;
    for (int y = 0; y < graphic.Height(); ++y)
        for (int x = 0; x < graphic.Width(); ++x) alpha.push_back(graphic.Row(y)[4 * x + 3]);
    EXPECT_EQ(alpha, LoadReferenceImage(CorpusPath("rla/rgbx_matte.rla.alpha.pgm")).Samples);
}

}  // namespace
