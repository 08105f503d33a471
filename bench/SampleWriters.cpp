/*
 * Builds repeatable test pictures from a seed and serialises pictures by hand into complete image
 * files held in byte vectors. The writers share a few appenders for 16-bit and 32-bit words, and a
 * planar format pulls one channel of a row out at a time. The run-length formats go through one
 * scanner that splits a row into runs and literal stretches, while small callbacks write the
 * packet codes of the format at hand. Where a position is known only after later data has been
 * laid down, the writer reserves the field first and fills it in place afterwards.
 */
#include "SampleWriters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ByteOrder.h"
#include "RLAGraphic.h"

namespace {

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// The source must not lie inside `out`: inserting a vector's own range into itself is undefined.
void Append(Bytes& out, const uint8_t* data, size_t count) { out.insert(out.end(), data, data + count); }

// Byte by byte: GCC 12 warns wrongly about inserting short lists into a vector.
void PutBE16(Bytes& out, uint32_t v) {
    // The casts keep just the low 16 bits of `v`; the 32-bit version leans on this when it passes
    // the whole value for its second half.
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void PutBE32(Bytes& out, uint32_t v) {
    PutBE16(out, v >> 16);
    PutBE16(out, v);
}
void PutLE16(Bytes& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void PutLE32(Bytes& out, uint32_t v) {
    // Low half first, so 0x00012345 becomes 45 23 01 00.
    PutLE16(out, v);
    PutLE16(out, v >> 16);
}
void PutRun(Bytes& out, uint8_t code, uint8_t value) {
    out.push_back(code);
    out.push_back(value);
}

// One channel of a row, its samples side by side.
Bytes ChannelOf(const TSamplePicture& picture, int y, int channel) {
    // Samples are interleaved in the picture, so one channel is every `Channels`-th byte starting
    // at `channel`. The planar writers need them contiguous.
    Bytes samples(picture.Width);
    const uint8_t* row = picture.Row(y);
    for (int x = 0; x < picture.Width; ++x) samples[x] = row[x * picture.Channels + channel];
    return samples;
}

size_t RunAt(const uint8_t* samples, size_t at, size_t count, size_t longest) {
    // Needs `at` < `count`. The result is 1 to `longest`, where 1 means that no run starts here.
    size_t run = 1;
    while (at + run < count && run < longest && samples[at + run] == samples[at]) ++run;
    return run;
}

// Literal stretches end where a run of two or more begins.
size_t LiteralAt(const uint8_t* samples, size_t at, size_t count, size_t longest) {
    // Starts at 1 without looking, since the caller has already found no run at `at`; this also
    // guarantees progress. For 1 2 3 3 the result is 2, because the pair of 3s begins a run. The
    // last byte has no neighbour to pair with and joins the stretch.
    size_t length = 1;
    while (at + length < count && length < longest &&
           !(at + length + 1 < count && samples[at + length] == samples[at + length + 1]))
        ++length;
    return length;
}

// Runs of two or more equal bytes and literal stretches, each at most `longest` long,
// written in the format's own packets.
template <class WriteRun, class WriteLiteral>
Bytes EncodeRuns(const uint8_t* samples, size_t count, size_t longest, WriteRun writeRun, WriteLiteral writeLiteral) {
    Bytes packed;
    // Both branches advance `i` by at least 1, and an empty input gives an empty result. A run
    // longer than the limit is split: 129 equal bytes with a limit of 128 become a run of 128 and
    // a literal of 1.
    for (size_t i = 0; i < count;) {
        const size_t run = RunAt(samples, i, count, longest);
        if (run >= 2) {
            writeRun(packed, run, samples[i]);
            i += run;
        } else {
            const size_t literal = LiteralAt(samples, i, count, longest);
            // The callback writes only the packet's code; the literal bytes are appended here, so
            // it must not add them itself.
            writeLiteral(packed, literal);
            Append(packed, samples + i, literal);
            i += literal;
        }
    }
    return packed;
}

// RLA packets: c >= 0 repeats the next byte c + 1 times, c < 0 copies -c bytes.
Bytes EncodeRLA(const Bytes& samples) {
    // The limit of 128 is what a signed byte holds both ways: a run of 128 is coded 127, a literal
    // of 128 is coded -128. The bytes 7 7 7 9 become 02 07 FF 09.
    return EncodeRuns(
        samples.data(), samples.size(), 128, [](Bytes& out, size_t n, uint8_t v) { PutRun(out, uint8_t(n - 1), v); },
        [](Bytes& out, size_t n) { out.push_back(uint8_t(-int(n))); });
}

// CUT codes: high bit set repeats the next byte (code & 127) times, otherwise copies
// `code` bytes; 0 ends the row.
Bytes EncodeCUTRow(const uint8_t* samples, size_t count) {
    // Seven bits of length allow 127 at most. Lengths are never 0, so no packet code can be
    // mistaken for the 0 that ends the row. Four bytes of 5 give the row 03 00 84 05 00.
    const Bytes codes = EncodeRuns(
        samples, count, 127, [](Bytes& out, size_t n, uint8_t v) { PutRun(out, uint8_t(0x80 | n), v); },
        [](Bytes& out, size_t n) { out.push_back(uint8_t(n)); });
    Bytes row;
    PutLE16(row, uint32_t(codes.size() + 1));  // the bytes after the count word
    Append(row, codes);
    row.push_back(0);
    return row;
}

}  // namespace

TSamplePicture MakeSamplePicture(TPictureKind kind, int width, int height, int channels, unsigned seed) {
    TSamplePicture picture{width, height, channels, Bytes(size_t(width) * height * channels)};
    // Unsigned arithmetic wraps, so a seed gives the same sequence on every run, and the added 1
    // keeps seed 0 from starting at state 0.
    uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The top bits are used because the low bits of a generator modulo a power of two repeat
        // after short periods.
        return state >> 24;
    };
    // Slow waves in x and y, a different mix per channel, plus or minus 2 of noise.
    std::vector<double> across(size_t(width) * channels), down(size_t(height) * channels);
    // Sines and cosines are worked out once per column and once per row, leaving a single addition
    // for each sample.
    for (int c = 0; c < channels; ++c) {
        for (int x = 0; x < width; ++x) across[size_t(x) * channels + c] = std::sin(x * (0.0011 + 0.0004 * c) + c);
        for (int y = 0; y < height; ++y) down[size_t(y) * channels + c] = std::cos(y * (0.0017 - 0.0003 * c));
    }
    uint8_t* out = picture.Samples.data();
    // Samples draw from the generator in row, column, channel order, which is also their storage
    // order; changing the loops would change the picture a seed yields.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                if (kind == TPictureKind::Noise) {
                    *out++ = uint8_t(next());
                    continue;
                }
                // The sum lies in -2 to 2, so the scaled value spans 0 to 256 and the noise takes
                // it to -2 to 258. Without the clamp, the cast to a byte would wrap bright samples
                // to black.
                const double wave = across[size_t(x) * channels + c] + down[size_t(y) * channels + c];
                const int noise = int(next() % 5) - 2;
                *out++ = uint8_t(std::clamp(int(64 * wave + 128) + noise, 0, 255));
            }
    return picture;
}

TSamplePicture MakeScannedPage(int width, int height, unsigned seed) {
    // The samples start at 0, the blank page, so only glyph cells need writing.
    TSamplePicture page{width, height, 1, Bytes(size_t(width) * height)};
    uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 16;
    };
    // 26 glyphs of 5 x 7 cells, each cell 4 x 4 pixels; lines 28 pixels high, 16 apart.
    constexpr int Cell = 4, GlyphWidth = 5, GlyphHeight = 7, Margin = 200;
    std::vector<uint64_t> glyphs(26);
    for (uint64_t& glyph : glyphs) glyph = uint64_t(next()) << 16 ^ next();
    // Glyphs stay inside the margins. A page no more than 420 wide or 428 high has room for none
    // and comes back blank.
    for (int top = Margin; top + GlyphHeight * Cell < height - Margin; top += GlyphHeight * Cell + 16) {
        // The loop has no step of its own: a space moves 12 pixels on, a glyph 24, its five cells
        // and an empty one.
        for (int left = Margin; left + GlyphWidth * Cell < width - Margin;) {
            if (next() % 6 == 0) {  // a space between words
                left += 3 * Cell;
                continue;
            }
            // The cell index used as a shift below reaches 6 * 5 + 4 = 34, too far for a 32-bit
            // value.
            const uint64_t glyph = glyphs[next() % glyphs.size()];
            for (int y = 0; y < GlyphHeight * Cell; ++y)
                for (int x = 0; x < GlyphWidth * Cell; ++x)
                    page.Samples[size_t(top + y) * width + left + x] =
                        uint8_t(glyph >> ((y / Cell) * GlyphWidth + x / Cell) & 1);
            left += (GlyphWidth + 1) * Cell;
        }
    }
    return page;
}

Bytes SamplePalette() {
    // Red, green and blue bytes of each entry stand together; entry 100 is 100, 155, 244.
    Bytes palette(3 * 256);
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = uint8_t(i);
        palette[3 * i + 1] = uint8_t(255 - i);
        palette[3 * i + 2] = uint8_t((i * 5) & 255);
    }
    return palette;
}

// PackBits: n in 0..127 copies n + 1 bytes, n in -127..-1 repeats the next byte 1 - n times.
Bytes PackBits(const uint8_t* samples, size_t count) {
    // A run of 3 is coded -2 and one of 128 is coded -127, so -128 is never produced.
    return EncodeRuns(
        samples, count, 128, [](Bytes& out, size_t n, uint8_t v) { PutRun(out, uint8_t(1 - int(n)), v); },
        [](Bytes& out, size_t n) { out.push_back(uint8_t(n - 1)); });
}

Bytes WritePortableMap(const TSamplePicture& picture) {
    // Any channel count but 1 gets the P6 header, so the samples must then be RGB triplets for the
    // file to agree with it.
    const std::string header = (picture.Channels == 1 ? "P5\n" : "P6\n") + std::to_string(picture.Width) + " " +
                               std::to_string(picture.Height) + "\n255\n";
    Bytes file(header.begin(), header.end());
    Append(file, picture.Samples);
    return file;
}

Bytes WritePhotoshop(const TSamplePicture& picture, bool compressed) {
    if (picture.Channels != 3) throw std::invalid_argument("Photoshop sample must be RGB");
    constexpr uint32_t RGBMode = 3;
    Bytes file{'8', 'B', 'P', 'S'};
    PutBE16(file, 1);
    file.insert(file.end(), 6, 0);
    PutBE16(file, 3);
    PutBE32(file, uint32_t(picture.Height));
    PutBE32(file, uint32_t(picture.Width));
    PutBE16(file, 8);
    PutBE16(file, RGBMode);
    // A zero length marks each section as empty.
    for (int section = 0; section < 3; ++section) PutBE32(file, 0);  // colour data, resources, layers
    PutBE16(file, compressed ? 1 : 0);
    // The packed lengths of all rows of all channels stand before the first packed row, so the two
    // are gathered apart and joined at the end. Uncompressed data leaves `counts` empty and adds
    // no table.
    Bytes counts, data;
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < picture.Height; ++y) {
            const Bytes row = ChannelOf(picture, y, c);
            if (!compressed) {
                Append(data, row);
                continue;
            }
            const Bytes packed = PackBits(row.data(), row.size());
            PutBE16(counts, uint32_t(packed.size()));
            Append(data, packed);
        }
    Append(file, counts);
    Append(file, data);
    return file;
}

Bytes WriteRLA(const TSamplePicture& picture) {
    if (picture.Channels != 3) throw std::invalid_argument("RLA sample must be RGB");
    constexpr int BitsField = 658;
    // A table of four-byte row offsets follows the header. It is reserved here and filled in as
    // each row is started.
    const size_t recordsStart = RLAHeaderSize + 4 * size_t(picture.Height);
    Bytes file(recordsStart, 0);
    // Overwrites bytes that already exist, unlike the appenders. It indexes `file` afresh each
    // time, so it still works after the vector has grown and moved.
    const auto put16 = [&](size_t offset, uint32_t v) {
        file[offset] = uint8_t(v >> 8);
        file[offset + 1] = uint8_t(v);
    };
    // The whole window is active; the bottom row is stored first.
    for (int window : {0, int(rlaActiveLeft)}) {
        put16(window, 0);
        // Window edges are inclusive, hence the minus 1.
        put16(window + 2, uint32_t(picture.Width - 1));
        put16(window + 4, 0);
        put16(window + 6, uint32_t(picture.Height - 1));
    }
    put16(rlaColorChannels, 3);
    put16(BitsField, 8);
    // Fields readers of the format check, as common writers fill them.
    constexpr int RevisionField = 26, ChannelsField = 580;
    put16(RevisionField, 0xFFFE);
    std::memcpy(&file[ChannelsField], "rgb", 3);

    for (int stored = 0; stored < picture.Height; ++stored) {
        const size_t entry = RLAHeaderSize + 4 * size_t(stored);
        // The current size is where this row is about to begin, so the offset must be stored
        // before its channels are appended. The second call keeps only the low 16 bits.
        put16(entry, uint32_t(file.size() >> 16));
        put16(entry + 2, uint32_t(file.size()));
        for (int c = 0; c < 3; ++c) {
            // Entry 0 takes row Height - 1. Each channel is packed on its own and preceded by its
            // packed length.
            const Bytes packed = EncodeRLA(ChannelOf(picture, picture.Height - 1 - stored, c));
            PutBE16(file, uint32_t(packed.size()));
            Append(file, packed);
        }
    }
    return file;
}

Bytes WriteTIFFPlanes(const TSamplePicture& picture) {
    if (picture.Channels != 3) throw std::invalid_argument("planar TIFF sample must be RGB");
    const auto width = uint32_t(picture.Width), height = uint32_t(picture.Height);
    // Strips hold about 8 KB: a width of 3000 gives 2 rows, and the maximum keeps 1 row for widths
    // above 8192. The division needs a width above 0. The strip count rounds up, so 5 rows in
    // strips of 2 make 3 strips.
    const uint32_t rowsPerStrip = std::max(1u, 8192 / width),
                   stripsPerPlane = (height + rowsPerStrip - 1) / rowsPerStrip;
    Bytes file{'I', 'I'};
    PutLE16(file, 42);
    PutLE32(file, 0);  // the directory's offset, set below
    // Each plane's strips, then the strip tables and the bits per sample.
    std::vector<uint32_t> offsets, counts;
    for (int c = 0; c < 3; ++c)
        for (uint32_t top = 0; top < height; top += rowsPerStrip) {
            offsets.push_back(uint32_t(file.size()));
            // The minimum cuts the last strip short when the height is no multiple of
            // `rowsPerStrip`.
            for (uint32_t y = top; y < std::min(height, top + rowsPerStrip); ++y)
                Append(file, ChannelOf(picture, int(y), c));
            counts.push_back(uint32_t(file.size()) - offsets.back());
        }
    const auto table = [&](const std::vector<uint32_t>& values) {
        const auto at = uint32_t(file.size());
        for (uint32_t v : values) PutLE32(file, v);
        return at;
    };
    // The initialisers run in this order, each recording the file's size as its position. The
    // three bit depths must be appended straight after, since `bitsAt` already points there.
    const uint32_t offsetsAt = table(offsets), countsAt = table(counts), bitsAt = uint32_t(file.size());
    for (int c = 0; c < 3; ++c) PutLE16(file, 8);

    constexpr uint16_t Short = 3, Long = 4;
    // Entries are in ascending tag order, as TIFF requires. A value field has four bytes; the
    // three bit depths and the strip tables are larger, so their entries hold offsets instead.
    const struct {
        uint16_t Tag, Type;
        uint32_t Count, Value;
    } entries[] = {
        {256, Long, 1, width}, {257, Long, 1, height},       {258, Short, 3, bitsAt},
        {259, Short, 1, 1},    {262, Short, 1, 2},           {273, Long, 3 * stripsPerPlane, offsetsAt},
        {277, Short, 1, 3},    {278, Long, 1, rowsPerStrip}, {279, Long, 3 * stripsPerPlane, countsAt},
        {284, Short, 1, 2},
    };
    // The directory comes last, and only now is its position known for the header.
    StoreLE32(&file[4], uint32_t(file.size()));
    PutLE16(file, uint32_t(std::size(entries)));
    for (const auto& e : entries) {
        PutLE16(file, e.Tag);
        PutLE16(file, e.Type);
        PutLE32(file, e.Count);
        PutLE32(file, e.Value);  // a single short stands in the low bytes
    }
    PutLE32(file, 0);  // no next directory
    return file;
}

Bytes WriteCUT(const TSamplePicture& picture) {
    if (picture.Channels != 1) throw std::invalid_argument("CUT sample must have one channel");
    Bytes file;
    PutLE16(file, uint32_t(picture.Width));
    PutLE16(file, uint32_t(picture.Height));
    PutLE16(file, 0);
    // Rows carry their own byte counts, so they can simply follow one another.
    for (int y = 0; y < picture.Height; ++y) Append(file, EncodeCUTRow(picture.Row(y), size_t(picture.Width)));
    return file;
}

Bytes WriteAutodesk(const TSamplePicture& picture) {
    if (picture.Channels != 1) throw std::invalid_argument("Autodesk sample must have one channel");
    constexpr int HeaderSize = 32;
    Bytes file(HeaderSize, 0);
    StoreLE16(&file[0], 0x9119);
    StoreLE16(&file[2], uint16_t(picture.Width));
    StoreLE16(&file[4], uint16_t(picture.Height));
    file[10] = 8;  // bits per pixel
    // Palette components shrink from 8 bits to 6, so 255 becomes 63. The 768 palette bytes put the
    // first pixel at offset 800.
    for (uint8_t component : SamplePalette()) file.push_back(component >> 2);
    Append(file, picture.Samples);
    return file;
}

Bytes WritePhotoCD(const TSamplePicture& picture) {
    constexpr int Width = 768, Height = 512;
    constexpr size_t SignatureAt = 0x800, BaseImageAt = 0x30000;
    if (picture.Width != Width || picture.Height != Height || picture.Channels != 3)
        throw std::invalid_argument("Photo-CD sample must be 768 x 512 x 3");
    // Zeros fill everything up to the image, so the rows appended below start exactly at
    // `BaseImageAt`.
    Bytes file(BaseImageAt, 0);
    std::memcpy(&file[SignatureAt], "PCD_IPI", 7);
    // Per row pair: two luma rows, then one row of each chroma at half size.
    for (int y = 0; y < Height; y += 2) {
        // Channels are stored as they stand, 0 as luma and 1 and 2 as chroma, with no colour
        // conversion.
        for (int row = y; row < y + 2; ++row) Append(file, ChannelOf(picture, row, 0));
        for (int c = 1; c <= 2; ++c) {
            // Chroma is taken from the even rows and columns without averaging. A row pair adds 2
            // * 768 + 2 * 384 = 2304 bytes.
            const Bytes full = ChannelOf(picture, y, c);
            for (int x = 0; x < Width; x += 2) file.push_back(full[x]);
        }
    }
    return file;
}
