/*
 * Checks the TIFF reader from end to end: bytes go in through a stream, and pixels, pixel format,
 * metadata or an error message are compared. Most files are put together here: helpers difference,
 * compress, tile or split the samples, TiffFile lays out header, data and directory, and Load or
 * LoadLentAndCopied reads the result. TiffFile does not swap sample bytes, so tests of both byte
 * orders prepare wide samples in the file's order themselves. Damaged, oversized or unsupported
 * files have to fail with an exact message. Later tests read sample files and compare them with
 * stored reference images.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "Classes.h"
#include "CorpusReference.h"
#include "Exception.h"
#include "Jpeg.h"
#include "JpegLibrary.h"
#include "PictureFormats.h"
#include "ReaderTestSupport.h"
#include "SparseStream.h"
#include "TIFFGraphic.h"

namespace {

// The codes are written into the directory as they are, and SHORT and LONG also decide the width
// of a value in Build.
enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };

struct Field {
    uint16_t Tag;
    uint16_t Type;
    // Held in 32 bits whatever the type; Build keeps only the low bytes that the type has room
    // for. An empty list makes an entry with count 0.
    std::vector<uint32_t> Values;
};

// A TIFF file put together field by field: header, strips, value arrays, then the
// directory. StripOffsets and StripByteCounts (TileOffsets and TileByteCounts when
// tiled) are added for the strips unless the fields already hold them.
struct TiffFile {
    // Governs the mark at the start and every number Put writes, but not the bytes in Strips.
    bool BigEndian = false;
    std::vector<Field> Fields;
    // Written as they are straight after the 8-byte header, one behind the other, so the first
    // begins at offset 8. Compression and byte order are up to the caller.
    std::vector<Bytes> Strips;
    // Only switches the tags the offsets and counts are stored under; the tile sizes must come
    // from Fields.
    bool Tiled = false;

    // Appends the low bytes of value, 1 to 4 of them, in the file's order: 0x1234 in two bytes is
    // 12 34 for MM and 34 12 for II.
    void Put(Bytes& out, uint32_t value, int size) const {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (BigEndian ? size - 1 - i : i);
            out.push_back(static_cast<uint8_t>(value >> shift));
        }
    }

    Bytes Build() const {
        Bytes file;
        file.insert(file.end(),
                    BigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
        Put(file, 42, 2);
        Put(file, 0, 4);  // directory offset, set below
        std::vector<Field> fields = Fields;
        std::vector<uint32_t> offsets, counts;
        for (const Bytes& strip : Strips) {
            // Taken before the strip is appended, so it is the strip's first byte counted from the
            // start of the file.
            offsets.push_back(static_cast<uint32_t>(file.size()));
            counts.push_back(static_cast<uint32_t>(strip.size()));
            file.insert(file.end(), strip.begin(), strip.end());
        }
        // Lets a test supply tables of its own, such as SHORT ones or ones with false values,
        // without getting a second entry for the tag.
        const auto has = [&](uint16_t tag) {
            return std::any_of(fields.begin(), fields.end(), [&](const Field& f) { return f.Tag == tag; });
        };
        const uint16_t offsetsTag = Tiled ? 324 : 273, countsTag = Tiled ? 325 : 279;
        if (!Strips.empty() && !has(offsetsTag)) fields.push_back({offsetsTag, LONG, offsets});
        if (!Strips.empty() && !has(countsTag)) fields.push_back({countsTag, LONG, counts});
        // TIFF wants directory entries in ascending order of tag, while tests list them in
        // whatever order suits them.
        std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.Tag < b.Tag; });

        Bytes directory;
        Put(directory, static_cast<uint32_t>(fields.size()), 2);
        Bytes arrays;
        // The value arrays will sit directly behind the strips, so an array's offset is known
        // before it is written: this start plus what has been collected so far. Appending anything
        // to the file between here and the arrays would make these offsets wrong.
        const uint32_t arraysStart = static_cast<uint32_t>(file.size());
        for (const Field& f : fields) {
            const int size = f.Type == SHORT ? 2 : f.Type == LONG ? 4 : 1;
            Bytes values;
            for (uint32_t v : f.Values) Put(values, v, size);
            Put(directory, f.Tag, 2);
            Put(directory, f.Type, 2);
            Put(directory, static_cast<uint32_t>(f.Values.size()), 4);
            // Values of at most four bytes stand in the entry itself, at its front and padded with
            // zeros: SHORT 6 is 00 06 00 00 in an MM file. Two SHORT values fit, three take six
            // bytes and go to the arrays.
            if (values.size() <= 4) {
                values.resize(4, 0);
                directory.insert(directory.end(), values.begin(), values.end());
            } else {
                Put(directory, arraysStart + static_cast<uint32_t>(arrays.size()), 4);
                arrays.insert(arrays.end(), values.begin(), values.end());
            }
        }
        file.insert(file.end(), arrays.begin(), arrays.end());
        const uint32_t directoryOffset = static_cast<uint32_t>(file.size());
        file.insert(file.end(), directory.begin(), directory.end());
        Put(file, 0, 4);  // no next directory
        Bytes offsetBytes;
        Put(offsetBytes, directoryOffset, 4);
        // The directory's place is known only now, so the zero written at byte 4 is replaced at
        // the end.
        std::copy(offsetBytes.begin(), offsetBytes.end(), file.begin() + 4);
        return file;
    }
};

// The usual fields of an uncompressed picture.
std::vector<Field> Basic(uint32_t width, uint32_t height, std::vector<uint32_t> bits, uint32_t photometric,
                         std::vector<Field> more = {}) {
    // The number of samples per pixel follows from the length of bits. Width and height are SHORT
    // here, so a side above 65535 has to come through more as LONG.
    std::vector<Field> fields{{256, SHORT, {width}},       {257, SHORT, {height}},
                              {258, SHORT, bits},          {259, SHORT, {1}},
                              {262, SHORT, {photometric}}, {277, SHORT, {static_cast<uint32_t>(bits.size())}}};
    // A field in more takes the place of the usual one with the same tag, which keeps tags unique.
    for (const Field& f : more) {
        std::erase_if(fields, [&](const Field& g) { return g.Tag == f.Tag; });
        fields.push_back(f);
    }
    return fields;
}

// Overwrites the value field of a little-endian file's directory entry.
void SetEntryValue(Bytes& file, uint16_t tag, uint32_t value) {
    // The offset of the directory is at byte 4 of the file. The directory starts with a 2-byte
    // entry count, and each entry has 12 bytes: tag, type, count at 4 and value at 8. A tag that
    // is not there changes nothing.
    const uint32_t directory = LoadLE32(&file[4]);
    for (uint32_t i = 0; i < LoadLE16(&file[directory]); ++i) {
        uint8_t* entry = &file[directory + 2 + 12 * i];
        if (LoadLE16(entry) == tag) StoreLE32(entry + 8, value);
    }
}

// A file whose one strip holds `data` and the file ends with it, whatever the fields say.
Bytes StripAtEnd(std::vector<Field> fields, const Bytes& data) {
    // Being last in fields, this entry can be reached through back() below; with no Strips given,
    // Build adds no table of its own.
    fields.push_back({273, LONG, {0}});
    // A first build with offset 0 measures the file. One LONG stands inside its entry, so the real
    // offset does not change the length. For Basic(2, 3, {8}, 1) there are seven entries, 8 + 2 +
    // 7 * 12 + 4 = 98 bytes, and the strip begins at 98.
    const uint32_t end = static_cast<uint32_t>(TiffFile{false, fields, {}}.Build().size());
    fields.back().Values = {end};
    Bytes file = TiffFile{false, fields, {}}.Build();
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// An exception from the reader passes through to the caller, which the failure tests rely on.
TTIFFGraphic Load(const Bytes& file) {
    TMemoryStream stream(file);
    TTIFFGraphic graphic;
    graphic.LoadFromStream(stream);
    return graphic;
}

Bytes RGBOf(TColor c) { return {GetRValue(c), GetGValue(c), GetBValue(c)}; }

Bytes Grey(uint8_t v) { return {v, v, v}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// 16-bit samples in the file's byte order.
Bytes Samples16(std::initializer_list<uint16_t> values, bool bigEndian) {
    Bytes bytes;
    for (uint16_t v : values) {
        // TiffFile copies strips unchanged, so wide samples need their byte order applied here.
        const uint8_t hi = static_cast<uint8_t>(v >> 8), lo = static_cast<uint8_t>(v);
        bytes.insert(bytes.end(),
                     bigEndian ? std::initializer_list<uint8_t>{hi, lo} : std::initializer_list<uint8_t>{lo, hi});
    }
    return bytes;
}

// 32-bit samples in the file's byte order.
Bytes Samples32(std::initializer_list<uint32_t> values, bool bigEndian) {
    Bytes bytes;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> 8 * (bigEndian ? 3 - i : i)));
    return bytes;
}
// The bits of a float as a number that Samples32 can put in either byte order; 1.0F is 0x3F800000.
uint32_t FloatBits(float value) { return std::bit_cast<uint32_t>(value); }

// A colour map of 3 tables of n values: red i * 0x1111 + 0x0100, green and blue distinct.
std::vector<uint32_t> ColorMapValues(int n) {
    std::vector<uint32_t> values;
    // Entry i of a table has the high byte (table * 80 + i * 7) % 256 and the low byte 0x5A. Green
    // entry 3 is 0x655A, so a reader that took the low byte would show 0x5A everywhere.
    for (int table = 0; table < 3; ++table)
        for (int i = 0; i < n; ++i) values.push_back(static_cast<uint32_t>((table * 80 + i * 7) % 256) << 8 | 0x5A);
    return values;
}
Bytes ColorMapColor(const std::vector<uint32_t>& map, int n, int index) {
    // The map is all reds, then all greens, then all blues, and the high bytes are the colour. For
    // n = 16 and index 3 these are entries 3, 19 and 35, giving 21, 101, 181.
    return {static_cast<uint8_t>(map[index] >> 8), static_cast<uint8_t>(map[n + index] >> 8),
            static_cast<uint8_t>(map[2 * n + index] >> 8)};
}

// ---- Pixel layouts -----------------------------------------------------------------

TEST(TIFFGraphic, DecodesEveryPixelLayoutInBothByteOrders) {
    const auto map4 = ColorMapValues(16), map8 = ColorMapValues(256);
    struct Case {
        const char* name;
        std::vector<Field> fields;
        // One row of two pixels. Small samples start at the high bits: 0x3C is 3 then 12, and 0x60
        // begins with the 2-bit samples 1 and 2.
        Bytes strip;
        TPixelFormat format;
        // Colours as GetPixel gives them, so palettes are included. White is zero turns a sample
        // round and spreads it over 0 to 255: 4-bit 3 gives (15 - 3) * 17 = 204, 2-bit 1 gives (3
        // - 1) * 85 = 170.
        Bytes rgb;  // the 2 x 1 picture's colours, left to right
    };
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        // Built anew for each byte order, because the wide samples are written in it. Float
        // samples are scaled by 255 and rounded: 0.5 gives 128, -1 gives 0, 2 gives 255 and a NaN
        // gives 0. YCbCr 76, 85, 255 gives red 76 + 1.402 * 127 = 254. The packed 12-bit samples
        // AB C1 23 are 0xABC and 0x123, of which 0xAB and 0x12 remain.
        const Case cases[] = {
            {"1-bit white is zero", Basic(2, 1, {1}, 0), {0x40}, TPixelFormat::pf1bit, Cat({Grey(255), Grey(0)})},
            {"1-bit black is zero", Basic(2, 1, {1}, 1), {0x40}, TPixelFormat::pf1bit, Cat({Grey(0), Grey(255)})},
            {"4-bit white is zero",
             Basic(2, 1, {4}, 0),
             {0x3C},
             TPixelFormat::pf4bit,
             Cat({Grey(12 * 17), Grey(3 * 17)})},
            {"4-bit black is zero",
             Basic(2, 1, {4}, 1),
             {0x3C},
             TPixelFormat::pf4bit,
             Cat({Grey(3 * 17), Grey(12 * 17)})},
            {"4-bit palette",
             Basic(2, 1, {4}, 3, {{320, SHORT, map4}}),
             {0x3C},
             TPixelFormat::pf4bit,
             Cat({ColorMapColor(map4, 16, 3), ColorMapColor(map4, 16, 12)})},
            {"2-bit white is zero", Basic(2, 1, {2}, 0), {0x60}, TPixelFormat::pf4bit, Cat({Grey(170), Grey(85)})},
            {"2-bit palette",
             Basic(2, 1, {2}, 3, {{320, SHORT, ColorMapValues(4)}}),
             {0xC0},
             TPixelFormat::pf4bit,
             Cat({ColorMapColor(ColorMapValues(4), 4, 3), ColorMapColor(ColorMapValues(4), 4, 0)})},
            {"8-bit white is zero", Basic(2, 1, {8}, 0), {10, 200}, TPixelFormat::pf8bit, Cat({Grey(245), Grey(55)})},
            {"8-bit black is zero", Basic(2, 1, {8}, 1), {10, 200}, TPixelFormat::pf8bit, Cat({Grey(10), Grey(200)})},
            {"8-bit palette",
             Basic(2, 1, {8}, 3, {{320, SHORT, map8}}),
             {10, 200},
             TPixelFormat::pf8bit,
             Cat({ColorMapColor(map8, 256, 10), ColorMapColor(map8, 256, 200)})},
            {"8-bit other photometric shows grey",
             Basic(2, 1, {8}, 4),
             {10, 200},
             TPixelFormat::pf8bit,
             Cat({Grey(10), Grey(200)})},
            {"16-bit grey keeps the high byte", Basic(2, 1, {16}, 1), Samples16({0x1234, 0xAB01}, bigEndian),
             TPixelFormat::pf8bit, Cat({Grey(0x12), Grey(0xAB)})},
            {"RGB", Basic(2, 1, {8, 8, 8}, 2), {1, 2, 3, 4, 5, 6}, TPixelFormat::pf24bit, {1, 2, 3, 4, 5, 6}},
            {"RGB 16-bit",
             Basic(2, 1, {16, 16, 16}, 2),
             Samples16({0x0100, 0x02FF, 0x0380, 4 << 8, 5 << 8, 6 << 8}, bigEndian),
             TPixelFormat::pf24bit,
             {1, 2, 3, 4, 5, 6}},
            {"grey and alpha 16-bit", Basic(2, 1, {16, 16}, 1, {{338, SHORT, {2}}}),
             Samples16({0x0AFF, 0x6300, 0xC801, 0x0000}, bigEndian), TPixelFormat::pf32bit, Cat({Grey(10), Grey(200)})},
            {"8-bit palette with alpha",
             Basic(2, 1, {8, 8}, 3, {{320, SHORT, map8}, {338, SHORT, {2}}}),
             {10, 1, 200, 2},
             TPixelFormat::pf8bit,
             Cat({ColorMapColor(map8, 256, 10), ColorMapColor(map8, 256, 200)})},
            {"RGBA",
             Basic(2, 1, {8, 8, 8, 8}, 2),
             {1, 2, 3, 99, 4, 5, 6, 98},
             TPixelFormat::pf32bit,
             {1, 2, 3, 4, 5, 6}},
            {"YCbCr of one sample each",
             Basic(2, 1, {8, 8, 8}, 6, {{530, SHORT, {1, 1}}}),
             {128, 128, 128, 76, 85, 255},
             TPixelFormat::pf24bit,
             Cat({Grey(128), {254, 0, 0}})},
            {"CMYK",
             Basic(2, 1, {8, 8, 8, 8}, 5),
             {0, 0, 0, 0, 255, 0, 0, 0},
             TPixelFormat::pf24bit,
             Cat({Grey(255), {0, 255, 255}})},
            {"Lab", Basic(2, 1, {8, 8, 8}, 8), {255, 0, 0, 0, 0, 0}, TPixelFormat::pf24bit, Cat({Grey(255), Grey(0)})},
            {"32-bit float RGB clamped to 0..1",
             Basic(2, 1, {32, 32, 32}, 2, {{339, SHORT, {3, 3, 3}}}),
             Samples32({FloatBits(0.5F), FloatBits(-1.0F), FloatBits(2.0F), FloatBits(10.0F / 255),
                        FloatBits(std::numeric_limits<float>::quiet_NaN()), FloatBits(1.0F)},
                       bigEndian),
             TPixelFormat::pf24bit,
             {128, 0, 255, 10, 0, 255}},
            {"16-bit float grey", Basic(2, 1, {16}, 1, {{339, SHORT, {3}}}), Samples16({0x3400, 0x3C00}, bigEndian),
             TPixelFormat::pf8bit, Cat({Grey(64), Grey(255)})},
            {"32-bit integer grey scaled from its range", Basic(2, 1, {32}, 1),
             Samples32({0x80000000, 0xFFFFFFFF}, bigEndian), TPixelFormat::pf8bit, Cat({Grey(128), Grey(255)})},
            {"32-bit float grey with alpha",
             Basic(2, 1, {32, 32}, 1, {{338, SHORT, {2}}, {339, SHORT, {3, 3}}}),
             Samples32({FloatBits(0.2F), FloatBits(1.0F), FloatBits(0.6F), FloatBits(1.0F)}, bigEndian),
             TPixelFormat::pf32bit, Cat({Grey(51), Grey(153)})},
            {"12-bit grey keeps the high 8 bits", Basic(2, 1, {12}, 1), {0xAB, 0xC1, 0x23}, TPixelFormat::pf8bit,
             Cat({Grey(0xAB), Grey(0x12)})},
        };
        for (const Case& c : cases) {
            TiffFile file{bigEndian, c.fields, {c.strip}};
            const TTIFFGraphic graphic = Load(file.Build());
            EXPECT_EQ(graphic.PixelFormat(), c.format) << c.name;
            // Stops here on a wrong width, since the next line reads the second pixel.
            ASSERT_EQ(graphic.Width(), 2) << c.name;
            EXPECT_EQ(Cat({RGBOf(graphic.GetPixel(0, 0)), RGBOf(graphic.GetPixel(1, 0))}), c.rgb) << c.name;
        }
    }
}

TEST(TIFFGraphic, AlphaIsKeptWhateverTheExtraSampleKind) {
    // Colours of associated alpha (kind 1) are stored multiplied by the alpha, 51 = 255 / 5.
    const struct {
        uint32_t kind;
        // The row's own bytes, as the alpha is not part of the colours RGBOf returns. For kind 1
        // the colours are divided by the alpha fraction: 10, 20, 30 times 5 become 50, 100, 150,
        // stored blue first.
        Bytes bgra;
    } cases[] = {{0, {30, 20, 10, 51}}, {1, {150, 100, 50, 51}}, {2, {30, 20, 10, 51}}};
    for (const auto& c : cases) {
        TiffFile file{false, Basic(1, 1, {8, 8, 8, 8}, 2, {{338, SHORT, {c.kind}}}), {{10, 20, 30, 51}}};
        const TTIFFGraphic graphic = Load(file.Build());
        ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf32bit) << c.kind;
        EXPECT_EQ(Bytes(graphic.Row(0).begin(), graphic.Row(0).end()), c.bgra) << c.kind;
    }
}

// ---- Strips, compression, predictor ---------------------------------------------------

// PackBits: every byte as a one-byte literal packet, runs of a repeated byte as a run.
Bytes PackBits(const Bytes& plain) {
    Bytes packed;
    for (size_t i = 0; i < plain.size();) {
        // A run is at most 128 bytes, and its header is 1 - run as a signed byte: three 7s become
        // 0xFE, 7. A lone byte gets the header 0, a literal packet of one. The header 0x80 never
        // comes out, as 1 - 128 is 0x81.
        size_t run = 1;
        while (i + run < plain.size() && plain[i + run] == plain[i] && run < 128) ++run;
        if (run > 1)
            packed.insert(packed.end(), {static_cast<uint8_t>(1 - static_cast<int>(run)), plain[i]});
        else
            packed.insert(packed.end(), {0, plain[i]});
        i += run;
    }
    return packed;
}

// 9-bit LZW codes, most significant bit first.
Bytes PackCodes9(const std::vector<uint32_t>& codes) {
    Bytes packed;
    // Bits not yet written are the lowest ones of the buffer; older ones move up and out of the 32
    // without harm. At most 7 wait before a code is added, so 16 are pending at the highest.
    uint32_t buffer = 0;
    int bits = 0;
    for (uint32_t code : codes) {
        buffer = buffer << 9 | code;
        bits += 9;
        while (bits >= 8) {
            packed.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
            bits -= 8;
        }
    }
    // The rest is moved to the high end of a last byte and filled with zeros. The codes 256 and
    // 257 give 0x80, 0x40, 0x40.
    if (bits > 0) packed.push_back(static_cast<uint8_t>(buffer << (8 - bits)));
    return packed;
}

// LZW with literal codes only: clear, one code per byte, end. Short enough inputs never
// reach the 10-bit width.
Bytes LZWLiterals(const Bytes& plain) {
    std::vector<uint32_t> codes{256};
    // The codes 0 to 255 stand for the bytes themselves, so no string table is needed to write a
    // valid stream.
    codes.insert(codes.end(), plain.begin(), plain.end());
    codes.push_back(257);
    return PackCodes9(codes);
}

// Differences of each byte from the one `step` bytes before it, row by row.
Bytes Differenced(const Bytes& rows, size_t rowBytes, size_t step) {
    Bytes out = rows;
    // The first pixel of each row stays whole, because the reader restarts its sums there.
    // Differences are taken from rows, not from out, which already holds changed bytes. The length
    // of rows must be a multiple of rowBytes. With step 3, 10 20 30 11 22 33 becomes 10 20 30 1 2
    // 3.
    for (size_t start = 0; start < rows.size(); start += rowBytes)
        for (size_t i = start + step; i < start + rowBytes; ++i)
            out[i] = static_cast<uint8_t>(rows[i] - rows[i - step]);
    return out;
}

TEST(TIFFGraphic, StripsDecodeThroughEachCompressionAndThePredictor) {
    // A 3 x 4 RGB picture in two strips of 2 rows.
    Bytes pixels(36);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + (i % 3 == 0 ? 200 : 0));
    // A row has 3 * 3 = 9 bytes, so each strip has 18.
    const Bytes top(pixels.begin(), pixels.begin() + 18), bottom(pixels.begin() + 18, pixels.end());
    const Bytes diffTop = Differenced(top, 9, 3), diffBottom = Differenced(bottom, 9, 3);
    const struct {
        const char* name;
        uint32_t compression;
        uint32_t predictor;
        std::vector<Bytes> strips;
    } cases[] = {
        {"uncompressed", 1, 1, {top, bottom}},
        {"PackBits", 32773, 1, {PackBits(top), PackBits(bottom)}},
        {"LZW", 5, 1, {LZWLiterals(top), LZWLiterals(bottom)}},
        {"LZW with predictor", 5, 2, {LZWLiterals(diffTop), LZWLiterals(diffBottom)}},
        {"uncompressed with predictor", 1, 2, {diffTop, diffBottom}},
    };
    for (const auto& c : cases) {
        for (bool bigEndian : {false, true}) {
            TiffFile file{bigEndian,
                          Basic(3, 4, {8, 8, 8}, 2,
                                {{259, SHORT, {c.compression}}, {317, SHORT, {c.predictor}}, {278, SHORT, {2}}}),
                          c.strips};
            for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(file.Build()))
                EXPECT_EQ(BitmapToRGB(graphic), pixels) << c.name << (bigEndian ? " MM" : " II");
        }
    }
}

// LZW with literal codes only, a clear code before every 200 bytes, so that the code
// width stays at 9 bits however long the input.
Bytes LZWLiteralsWithClears(const Bytes& plain) {
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < plain.size(); ++i) {
        // After a clear the first code adds no entry and each later one adds one, so 200 bytes
        // fill 258 to 456, short of the point near 511 where codes grow to 10 bits.
        if (i % 200 == 0) codes.push_back(256);
        codes.push_back(plain[i]);
    }
    codes.push_back(257);
    return PackCodes9(codes);
}

TEST(TIFFGraphic, LargePicturesDecodeAlikeHoweverTheStripsAreShared) {
    // 1024 x 760 RGB in 95 strips of 8 rows: megabytes of strips, which a stream that lends
    // them has decoded on several cores.
    constexpr uint32_t width = 1024, height = 760, rowsPerStrip = 8;
    constexpr size_t stripBytes = size_t{width} * 3 * rowsPerStrip;
    Bytes pixels(size_t{width} * height * 3);
    // Without the i / 3001 term the pattern would repeat every 256 bytes. A strip is 24576 bytes,
    // or 96 such repeats, so all strips would be alike and one decoded into the wrong place would
    // go unseen.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 3001);
    const struct {
        const char* name;
        uint32_t compression;
        uint32_t predictor;
        // A plain function pointer, which a lambda converts to only if it captures nothing; width
        // can be used inside because it is a constant expression.
        Bytes (*pack)(const Bytes&);
    } cases[] = {
        {"uncompressed", 1, 1, [](const Bytes& b) { return b; }},
        {"PackBits", 32773, 1, PackBits},
        {"LZW with predictor", 5, 2,
         [](const Bytes& b) { return LZWLiteralsWithClears(Differenced(b, width * 3, 3)); }},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> strips;
        // 760 rows are exactly 95 strips of 8, so no slice runs past the end of pixels.
        for (size_t at = 0; at < pixels.size(); at += stripBytes)
            strips.push_back(c.pack(Bytes(pixels.begin() + at, pixels.begin() + at + stripBytes)));
        TiffFile file{false,
                      Basic(width, height, {8, 8, 8}, 2,
                            {{259, SHORT, {c.compression}}, {317, SHORT, {c.predictor}}, {278, SHORT, {rowsPerStrip}}}),
                      strips};
        for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(file.Build()))
            EXPECT_TRUE(BitmapToRGB(graphic) == pixels) << c.name;

        // A bad strip near the end fails the load the same way whichever core meets it.
        if (c.compression != 5) continue;
        // Long enough that the strip could fill its rows.
        strips[strips.size() - 3] = Concat({PackCodes9({256, 1, 300}), Bytes(100, 0)});
        // In the bad strip code 300 follows a clear and one literal, when the next entry to be
        // made is 258, so it can name nothing. Only the third strip from the end is bad; the
        // others still decode.
        file.Strips = strips;
        const Bytes bad = file.Build();
        for (bool lent : {true, false}) {
            std::unique_ptr<TMemoryStream> stream =
                lent ? std::make_unique<TMemoryStream>(bad) : std::make_unique<TCopyingStream>(bad);
            TTIFFGraphic graphic;
            EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(*stream); }), "TIFF LZW: invalid opcode.") << lent;
            // A failed load must not leave a half-filled picture behind.
            EXPECT_TRUE(graphic.Empty()) << lent;
        }
    }
}

// ---- Deflate, JPEG, tiles --------------------------------------------------------------

Bytes Deflated(const Bytes& plain) {
    // compressBound is the most the packed data can take. compress2 replaces size with the length
    // really used, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    Bytes packed(size);
    compress2(packed.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION);
    packed.resize(size);
    return packed;
}

// A picture's pixels cut into tiles, row of tiles by row of tiles, what lies past the
// picture filled with 0xEE; with `planes`, each tile once per sample, one plane after the
// other.
std::vector<Bytes> Tiles(const Bytes& pixels, uint32_t width, uint32_t height, uint32_t samples, uint32_t sampleBytes,
                         uint32_t tileWidth, uint32_t tileLength, bool planes) {
    const uint32_t pixelBytes = samples * sampleBytes;
    std::vector<Bytes> tiles;
    // Separate planes go round the whole picture once per sample; otherwise one round writes whole
    // pixels. A 5 x 3 RGB picture in 2 x 2 tiles gives 3 * 2 = 6 tiles, or 18 in planes.
    for (uint32_t plane = 0; plane < (planes ? samples : 1); ++plane)
        for (uint32_t top = 0; top < height; top += tileLength)
            for (uint32_t left = 0; left < width; left += tileWidth) {
                Bytes tile;
                for (uint32_t y = top; y < top + tileLength; ++y)
                    for (uint32_t x = left; x < left + tileWidth; ++x) {
                        // The index is worked out for places outside the picture too, but pixels
                        // is read only where x and y lie inside. In a 5 x 3 RGB picture plane 1 of
                        // pixel (4, 2) is at (2 * 5 + 4) * 3 + 1 = 43.
                        const size_t at = (size_t{y} * width + x) * pixelBytes + (planes ? plane * sampleBytes : 0);
                        for (uint32_t b = 0; b < (planes ? sampleBytes : pixelBytes); ++b)
                            tile.push_back(x < width && y < height ? pixels[at + b] : 0xEE);
                    }
                tiles.push_back(tile);
            }
    return tiles;
}

TEST(TIFFGraphic, TilesAreDecodedIntoPlaceAndEdgeTilesCutToThePicture) {
    // 5 x 3 RGB in tiles of 2 x 2, and 600 x 300 in tiles of 64 x 48, enough to share
    // the tiles among cores: the last column and row of tiles reach past the picture.
    const struct {
        const char* name;
        uint32_t compression;
        uint32_t predictor;
        bool planes;
        Bytes (*pack)(const Bytes&);
    } cases[] = {
        {"uncompressed", 1, 1, false, [](const Bytes& b) { return b; }},
        {"PackBits", 32773, 1, false, PackBits},
        {"LZW", 5, 1, false, LZWLiteralsWithClears},
        {"Deflate", 8, 1, false, Deflated},
        {"Deflate in separate planes", 8, 1, true, Deflated},
        {"uncompressed in separate planes", 1, 1, true, [](const Bytes& b) { return b; }},
        {"old Deflate with predictor", 32946, 2, false, Deflated},
        {"LZW with predictor in separate planes", 5, 2, true, LZWLiteralsWithClears},
    };
    // Width, height, tile width and tile length. The larger picture needs 10 columns by 7 rows of
    // tiles, 70 in all or 210 in planes.
    for (const auto size : {std::array<uint32_t, 4>{5, 3, 2, 2}, std::array<uint32_t, 4>{600, 300, 64, 48}}) {
        const auto [width, height, tileWidth, tileLength] = size;
        Bytes pixels(size_t{width} * height * 3);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + i / 1001);
        for (const auto& c : cases) {
            for (bool bigEndian : {false, true}) {
                std::vector<Bytes> tiles = Tiles(pixels, width, height, 3, 1, tileWidth, tileLength, c.planes);
                // Distance between neighbouring values of one sample: a tile of a single plane has
                // nothing in between.
                const size_t step = c.planes ? 1 : 3;
                // The predictor runs over the full width of a tile, filler included, so
                // differencing uses the tile's row length. Packing comes last because the reader
                // undoes it first.
                for (Bytes& tile : tiles)
                    tile = c.pack(c.predictor == 2 ? Differenced(tile, tileWidth * step, step) : tile);
                TiffFile file{bigEndian,
                              Basic(width, height, {8, 8, 8}, 2,
                                    {{259, SHORT, {c.compression}},
                                     {284, SHORT, {c.planes ? 2u : 1u}},
                                     {317, SHORT, {c.predictor}},
                                     {322, SHORT, {tileWidth}},
                                     {323, SHORT, {tileLength}}}),
                              tiles, true};
                for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(file.Build()))
                    EXPECT_TRUE(BitmapToRGB(graphic) == pixels)
                        << c.name << " " << width << (bigEndian ? " MM" : " II");
            }
        }
    }
}

// The same samples stored pixel by pixel and plane by plane, in strips of two rows; the
// planar file optionally differenced for the predictor, as each plane's rows are.
struct TPlanarPair {
    Bytes Interleaved, Planar;
};
TPlanarPair InterleavedAndPlanar(uint32_t width, uint32_t height, std::vector<uint32_t> bits, uint32_t photometric,
                                 std::vector<Field> more, bool bigEndian, bool predictor) {
    const auto samples = static_cast<uint32_t>(bits.size());
    // All samples are taken to be as wide as the first.
    const uint32_t sampleBytes = bits[0] / 8, rowsPerStrip = 2;
    // Sample s of pixel i, in the file's byte order.
    const auto sample = [&](size_t i, uint32_t s) {
        // Depends on both the pixel and the sample, so that planes and rows differ from each
        // other. 8-bit samples keep the low byte.
        const auto v = static_cast<uint16_t>((i * samples + s) * 7919 + 13 * s);
        return sampleBytes == 1 ? Bytes{static_cast<uint8_t>(v)} : Samples16({v}, bigEndian);
    };
    std::vector<Bytes> interleaved, planar;
    for (uint32_t top = 0; top < height; top += rowsPerStrip) {
        // Five rows make strips of 2, 2 and 1.
        const uint32_t rows = std::min(rowsPerStrip, height - top);
        Bytes strip;
        for (size_t i = size_t{top} * width; i < size_t{top + rows} * width; ++i)
            for (uint32_t s = 0; s < samples; ++s) strip = Cat({strip, sample(i, s)});
        // Row length and step are counted in samples here, which are bytes only for 8-bit
        // pictures, so predictor must not be asked for with 16-bit samples.
        interleaved.push_back(predictor ? Differenced(strip, width * samples, samples) : strip);
    }
    // The order in the file is every strip of the first sample, then every strip of the next: RGB
    // of five rows gives nine strips, green's being 3 to 5 counted from 0.
    for (uint32_t s = 0; s < samples; ++s)
        for (uint32_t top = 0; top < height; top += rowsPerStrip) {
            const uint32_t rows = std::min(rowsPerStrip, height - top);
            Bytes strip;
            for (size_t i = size_t{top} * width; i < size_t{top + rows} * width; ++i)
                strip = Cat({strip, sample(i, s)});
            planar.push_back(predictor ? Differenced(strip, width, 1) : strip);
        }
    more.push_back({278, SHORT, {rowsPerStrip}});
    if (predictor) more.push_back({317, SHORT, {2}});
    // Copied before the planar field is added, so the interleaved file stays without it.
    std::vector<Field> planarMore = more;
    planarMore.push_back({284, SHORT, {2}});
    return {TiffFile{bigEndian, Basic(width, height, bits, photometric, more), interleaved}.Build(),
            TiffFile{bigEndian, Basic(width, height, bits, photometric, planarMore), planar}.Build()};
}

TEST(TIFFGraphic, SeparatePlanesDecodeAsTheSameSamplesInterleaved) {
    // 37 pixels a row: runs of sixteen pixels and a rest.
    const struct {
        const char* name;
        std::vector<uint32_t> bits;
        uint32_t photometric;
        std::vector<Field> more;
        bool predictor;
    } cases[] = {
        {"RGB", {8, 8, 8}, 2, {}, false},
        {"RGB 16-bit", {16, 16, 16}, 2, {}, false},
        {"RGBA, associated alpha", {8, 8, 8, 8}, 2, {{338, SHORT, {1}}}, false},
        {"RGBA 16-bit", {16, 16, 16, 16}, 2, {{338, SHORT, {2}}}, false},
        {"RGB with alpha and one more sample", {8, 8, 8, 8, 8}, 2, {{338, SHORT, {2, 0}}}, false},
        {"RGB with the predictor", {8, 8, 8}, 2, {}, true},
        {"CMYK", {8, 8, 8, 8}, 5, {}, false},
        {"Lab", {8, 8, 8}, 8, {}, false},
        {"grey and alpha 16-bit", {16, 16}, 1, {{338, SHORT, {2}}}, false},
    };
    for (const auto& c : cases)
        for (bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bigEndian ? " MM" : " II"));
            const TPlanarPair files =
                InterleavedAndPlanar(37, 5, c.bits, c.photometric, c.more, bigEndian, c.predictor);
            // The interleaved picture is the reference; the colours themselves are checked by the
            // layout test above.
            const TTIFFGraphic interleaved = Load(files.Interleaved);
            for (const TTIFFGraphic& planar : LoadLentAndCopied<TTIFFGraphic>(files.Planar)) {
                EXPECT_EQ(planar.PixelFormat(), interleaved.PixelFormat());
                EXPECT_EQ(AllRows(planar), AllRows(interleaved));
            }
        }
}

// A stream that copies and reads no further than `end`, though its size says more: a
// file cut short while it is read.
class TCutShortStream : public TCopyingStream {
public:
    TCutShortStream(const ::Bytes& bytes, int64_t end) : TCopyingStream(bytes), end_(end) {}
    int64_t Read(void* buffer, int64_t count) override {
        // The clamp gives what is left before end_, and 0 once the position has reached it, so a
        // read near the end comes back short and later ones empty.
        return TCopyingStream::Read(buffer, std::clamp<int64_t>(end_ - Position(), 0, count));
    }

private:
    // Counted from the start of the stream, like Position().
    int64_t end_;
};

TEST(TIFFGraphic, PlanesThatComeShortLeaveZeroSamples) {
    // 4 x 3 RGB in one strip a plane, the planes after the directory: the blue plane ends
    // halfway through its second row, which keeps red and green and takes blue as 0.
    const Bytes red(12, 0x11), green(12, 0x22), blue(12, 0x33);
    // The 12 bytes of each plane are 4 pixels by 3 rows. Offsets and counts are given here, as the
    // data does not go through Strips.
    std::vector<Field> fields = Basic(4, 3, {8, 8, 8}, 2, {{284, SHORT, {2}}, {279, LONG, {12, 12, 12}}});
    fields.push_back({273, LONG, {0, 0, 0}});
    // Zeros hold the place of the offsets while the length is measured; three LONG values take 12
    // bytes whatever they are, so the second build has the same length.
    const auto start = static_cast<uint32_t>(TiffFile{false, fields, {}}.Build().size());
    fields.back().Values = {start, start + 12, start + 24};
    const Bytes file = Concat({TiffFile{false, fields, {}}.Build(), red, green, blue});
    // The picture takes 4 * 3 * 3 = 36 bytes. Bytes the reader leaves unwritten could otherwise be
    // zero by chance and hide a missing fill.
    DirtyFreedMemory(36);
    // Six bytes less leave blue its first row and two pixels of the second.
    TCutShortStream stream(file, std::ssize(file) - 6);
    TTIFFGraphic graphic;
    graphic.LoadFromStream(stream);
    Bytes expected;
    for (int x = 0; x < 4; ++x) expected = Cat({expected, {0x33, 0x22, 0x11}});
    for (int x = 0; x < 4; ++x) expected = Cat({expected, x < 2 ? Bytes{0x33, 0x22, 0x11} : Bytes{0, 0x22, 0x11}});
    // The third row has no blue at all and is expected to be zero in red and green as well.
    expected.resize(36, 0);
    EXPECT_EQ(AllRows(graphic), expected);
}

TEST(TIFFGraphic, TilesOfPixelsSmallerThanAByteStartOnWholeBytes) {
    // 20 x 2 at 1 bit, tiles 8 x 2: each tile's rows go to their own bytes of the rows.
    const Bytes tiles[] = {{0xF0, 0x0F}, {0xAA, 0x55}, {0xC0, 0x30}};
    TiffFile file{
        false, Basic(20, 2, {1}, 1, {{322, SHORT, {8}}, {323, SHORT, {2}}}), {tiles[0], tiles[1], tiles[2]}, true};
    const TTIFFGraphic graphic = Load(file.Build());
    ASSERT_EQ(graphic.PixelFormat(), TPixelFormat::pf1bit);
    // Row 0 takes the first byte of each tile, row 1 the second: three bytes hold the 20 pixels,
    // the last 4 bits of each row being spare.
    EXPECT_EQ(AllRows(graphic), Bytes({0xF0, 0xAA, 0xC0, 0x0F, 0x55, 0x30}));
}

// The picture TJPEGImage decodes from a JPEG file, as RGB.
Bytes JPEGDecodedAlone(const Bytes& jpeg) {
    // JPEG loses detail, so tests compare with what the same data gives on its own and not with
    // the pixels that went in.
    TMemoryStream stream(jpeg);
    TJPEGImage image;
    image.LoadFromStream(stream);
    TBitmap bitmap;
    image.AssignTo(bitmap);
    return BitmapToRGB(bitmap);
}

// A JPEG file of a width x height picture, its pixels from `seed`.
Bytes JPEGOf(int width, int height, int seed) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) bitmap.Row(y)[x] = static_cast<uint8_t>(seed + x * 9 + y * 23 + x * y);
    TMemoryStream out;
    TJPEGImage::Compress(bitmap, out);
    return out.Bytes();
}

TEST(TIFFGraphic, JPEGStripsWithTheirOwnTablesDecodeAsTheJPEGsDo) {
    // 24 x 24 YCbCr in strips of 16 rows, each a whole JPEG file: the last one's JPEG is
    // taller than its 8 rows, and one narrower than the picture leaves its last columns black.
    const Bytes top = JPEGOf(24, 16, 1), bottom = JPEGOf(24, 16, 2), narrow = JPEGOf(16, 16, 3);
    const auto rows = [](const Bytes& rgb, int width, int first, int count) {
        return Bytes(rgb.begin() + first * width * 3, rgb.begin() + (first + count) * width * 3);
    };
    // The last strip has only 24 - 16 = 8 rows left, so just the first 8 rows of its 16-row JPEG
    // count.
    const Bytes bottomRows = rows(JPEGDecodedAlone(bottom), 24, 0, 8);
    // Each row is 16 decoded pixels followed by 8 black ones.
    Bytes narrowRows;
    for (int y = 0; y < 8; ++y)
        narrowRows = Concat({narrowRows, rows(JPEGDecodedAlone(narrow), 16, y, 1), Bytes(8 * 3, 0)});
    const std::vector<Field> fields = Basic(24, 24, {8, 8, 8}, 6, {{259, SHORT, {7}}, {278, SHORT, {16}}});
    const TiffFile file{false, fields, {top, bottom}}, narrowFile{false, fields, {top, narrow}};
    for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(file.Build()))
        EXPECT_TRUE(BitmapToRGB(graphic) == Concat({JPEGDecodedAlone(top), bottomRows}));
    EXPECT_TRUE(BitmapToRGB(Load(narrowFile.Build())) == Concat({JPEGDecodedAlone(top), narrowRows}));
}

// A grey progressive JPEG of `scans` scans (at most 64): the DC coefficients, then one
// AC coefficient a scan.
Bytes ProgressiveGreyJPEG(int width, int height, int scans) {
    jpeg_compress_struct c{};
    jpeg_error_mgr error{};
    // The error handler must be in place before jpeg_create_compress, which already reports
    // through it. The standard one ends the process on a fatal error.
    c.err = jpeg_std_error(&error);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The library allocates the output itself, and out and size are final only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // Needs in_color_space to be set, since the defaults are chosen by it.
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> script;
    // Scan i carries coefficient i alone, at full precision: start and end of the band are both i.
    // A block has 64 coefficients, hence the limit. Scan 0 is the DC one, which progressive JPEG
    // does not allow to share a scan with AC ones.
    for (int i = 0; i < scans; ++i) script.push_back({1, {0, 0, 0, 0}, i, i, 0, 0});
    // Only the pointer is kept, so script must live until compression ends.
    c.scan_info = script.data();
    c.num_scans = scans;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(x * 13 + y * 7 + x * y);
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&c, &pointer, 1);
    }
    jpeg_finish_compress(&c);
    Bytes bytes(out, out + size);
    // jpeg_destroy_compress does not release this buffer; it was allocated with malloc for the
    // caller.
    free(out);
    jpeg_destroy_compress(&c);
    return bytes;
}

TEST(TIFFGraphic, JPEGScansAreBoundedOverTheWholePicture) {
    // Eight strips of 16 rows, each a JPEG of 20 scans: ones of the strip's size load;
    // ones that each declare all 128 rows decode only their 16, but their scans would go
    // over the whole picture eight times over, and are refused.
    const std::vector<Field> fields = Basic(16, 128, {8}, 1, {{259, SHORT, {7}}, {278, SHORT, {16}}});
    const TiffFile fitting{false, fields, std::vector<Bytes>(8, ProgressiveGreyJPEG(16, 16, 20))};
    // Eight strips of 20 scans over 16 rows each come to 20 passes over the 128 rows; with 128
    // rows each they come to 160.
    const TiffFile tall{false, fields, std::vector<Bytes>(8, ProgressiveGreyJPEG(16, 128, 20))};
    for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(fitting.Build()))
        EXPECT_EQ(graphic.Height(), 128);
    EXPECT_EQ(ErrorOf([&] { Load(tall.Build()); }), "TIFF: the JPEG data is damaged.");
}

TEST(TIFFGraphic, RowsPerStripDecidesWhereEachStripsRowsGo) {
    // One grey row per value 0..5; strips as listed.
    const Bytes rows{10, 11, 12, 13, 14, 15};
    const auto slice = [&](size_t from, size_t to) { return Bytes(rows.begin() + from, rows.begin() + to); };
    const struct {
        const char* name;
        // Tables with offsets such as 8, 10, 12 can be written down in advance because Build
        // places the strips directly after the 8-byte header.
        std::vector<Field> more;
        std::vector<Bytes> strips;
        // The same six rows in every case. With one strip the RowsPerStrip of 2 is passed over.
        // Where the list 1, 2 is shorter than the strips, its last value goes on: rows 1, 2, 2 and
        // the 1 that remains. Without the field, three strips share six rows as 2 each.
        Bytes expected;
    } cases[] = {
        {"one strip with a wrong RowsPerStrip", {{278, SHORT, {2}}}, {rows}, rows},
        {"one strip without RowsPerStrip", {}, {rows}, rows},
        {"short last strip", {{278, SHORT, {4}}}, {slice(0, 4), slice(4, 6)}, rows},
        {"RowsPerStrip per strip", {{278, SHORT, {1, 2, 3}}}, {slice(0, 1), slice(1, 3), slice(3, 6)}, rows},
        {"fewer RowsPerStrip values than strips",
         {{278, SHORT, {1, 2}}},
         {slice(0, 1), slice(1, 3), slice(3, 5), slice(5, 6)},
         rows},
        {"several strips without RowsPerStrip share the rows", {}, {slice(0, 2), slice(2, 4), slice(4, 6)}, rows},
        {"strip tables of SHORT values",
         {{273, SHORT, {8, 10, 12}}, {279, SHORT, {2, 2, 2}}, {278, SHORT, {2}}},
         {slice(0, 2), slice(2, 4), slice(4, 6)},
         rows},
        {"strip tables of two inline SHORT values",
         {{273, SHORT, {8, 11}}, {279, SHORT, {3, 3}}, {278, SHORT, {3}}},
         {slice(0, 3), slice(3, 6)},
         rows},
    };
    for (const auto& c : cases) {
        for (bool bigEndian : {false, true}) {
            TiffFile file{bigEndian, Basic(1, 6, {8}, 1, c.more), c.strips};
            for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(file.Build())) {
                Bytes got;
                // The picture is one pixel wide, so the first byte is the whole row.
                for (int y = 0; y < graphic.Height(); ++y) got.push_back(graphic.Row(y)[0]);
                EXPECT_EQ(got, c.expected) << c.name << (bigEndian ? " MM" : " II");
            }
        }
    }
}

TEST(TIFFGraphic, OldStyleLZWWithItsCodesLeastSignificantBitFirstDecodes) {
    // Clear, 10, 200, the entry of 10 200, end; 9 bits each from the low bits up.
    Bytes packed;
    uint32_t buffer = 0;
    int bits = 0;
    for (uint32_t code : {256, 10, 200, 258, 257}) {
        // A new code goes in above the bits still waiting. 256 gives the byte 0x00 and leaves a 1;
        // 10 shifted by one joins it and gives 0x15. Five codes are 45 bits, so five bytes come
        // out of the loop and the 5 bits left over make the sixth.
        buffer |= code << bits;
        for (bits += 9; bits >= 8; bits -= 8, buffer >>= 8) packed.push_back(static_cast<uint8_t>(buffer));
    }
    packed.push_back(static_cast<uint8_t>(buffer));
    const TiffFile file{false, Basic(4, 1, {8}, 1, {{259, SHORT, {5}}}), {packed}};
    EXPECT_EQ(BitmapToRGB(Load(file.Build())), Cat({Grey(10), Grey(200), Grey(10), Grey(200)}));
}

TEST(TIFFGraphic, AFileWithoutCompressionIsUncompressed) {
    TiffFile file{false, Basic(2, 1, {8}, 1), {{10, 200}}};
    // Basic can replace a field but not leave one out, so it is removed afterwards.
    std::erase_if(file.Fields, [](const Field& f) { return f.Tag == 259; });
    EXPECT_EQ(BitmapToRGB(Load(file.Build())), Cat({Grey(10), Grey(200)}));
}

TEST(TIFFGraphic, OrientationProfileAndAlphaGoIntoTheMetadata) {
    const Bytes profile{'p', 'r', 'o', 'f', 'i', 'l', 'e'};
    // Build writes one byte for each value of the profile's type, and the seven bytes are too long
    // for the entry, so they go to the arrays.
    std::vector<uint32_t> profileValues(profile.begin(), profile.end());
    // One object serves all loads, so anything kept from an earlier file would show in a later
    // one.
    TTIFFGraphic graphic;
    // The return type is deduced as a value, so each result is a copy that the next load does not
    // change.
    const auto load = [&](const Bytes& file) {
        TMemoryStream stream(file);
        graphic.LoadFromStream(stream);
        return graphic.Metadata();
    };
    const TPictureMetadata tagged = load(
        TiffFile{false, Basic(2, 1, {8}, 1, {{274, SHORT, {6}}, {34675, 7, profileValues}}), {{1, 2}}}.Build());
    EXPECT_EQ(tagged.Orientation, 6);
    EXPECT_EQ(tagged.IccProfile, profile);
    EXPECT_FALSE(tagged.HasAlpha);
    // A second load keeps nothing of the first; orientations beyond 8 mean none.
    const TPictureMetadata plain =
        load(TiffFile{false, Basic(1, 1, {8, 8}, 1, {{274, SHORT, {9}}, {338, SHORT, {2}}}), {{1, 2}}}.Build());
    EXPECT_EQ(plain.Orientation, 1);
    EXPECT_TRUE(plain.IccProfile.empty());
    EXPECT_TRUE(plain.HasAlpha);

    // ImageMagick's file: Pillow reads orientation 6 and the 6922-byte sRGB profile.
    const TPictureMetadata written = load(ReadFileBytes(CorpusPath("tiff/oriented_icc.tif")));
    EXPECT_EQ(written.Orientation, 6);
    // Ends the test on a wrong size, because the next line reads bytes 36 to 39, where an ICC
    // profile has its signature.
    ASSERT_EQ(written.IccProfile.size(), 6922U);
    EXPECT_EQ(std::string(written.IccProfile.begin() + 36, written.IccProfile.begin() + 40), "acsp");
}

TEST(TIFFGraphic, OffsetsCountFromWhereTheLoadBegan) {
    TiffFile file{false, Basic(2, 1, {8}, 1), {{7, 9}}};
    // Five foreign bytes come first. The strip offset stored in the file is 8, which is byte 13 of
    // this stream.
    Bytes bytes(5, 0xCC);
    const Bytes tiff = file.Build();
    bytes.insert(bytes.end(), tiff.begin(), tiff.end());
    TMemoryStream stream(bytes);
    stream.SetPosition(5);
    TTIFFGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(Bytes(graphic.Row(0).begin(), graphic.Row(0).end()), Bytes({7, 9}));
}

TEST(TIFFGraphic, AnyMarkOtherThanMMReadsLittleEndian) {
    TiffFile file{false, Basic(2, 1, {8}, 1), {{7, 9}}};
    Bytes bytes = file.Build();
    // Only the two mark bytes change; the rest is still little-endian.
    bytes[0] = 'X';
    bytes[1] = 'Y';
    const TTIFFGraphic graphic = Load(bytes);
    EXPECT_EQ(Bytes(graphic.Row(0).begin(), graphic.Row(0).end()), Bytes({7, 9}));
}

TEST(TIFFGraphic, StripsThatDecodeShortLeaveZeroBytes) {
    // 2 x 3 grey whose PackBits strip decodes to 3 bytes: row 1 is half there, row 2 not at all.
    const Bytes data{5, 6, 7};
    TiffFile file{false, Basic(2, 3, {8}, 1, {{259, SHORT, {32773}}}), {PackBits(data)}};
    const TTIFFGraphic packed = Load(file.Build());
    EXPECT_EQ(BitmapToRGB(packed), Cat({Grey(5), Grey(6), Grey(7), Grey(0), Grey(0), Grey(0)}));

    // The same in memory that held other bytes before: rows a strip does not fill,
    // rows past the last strip.
    Bytes mixed(150);
    // All 150 values differ, so no byte can stand in for another, and the data ends in the middle
    // of a 100-byte row.
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes nines(6000, 9);
    Bytes ninesThenMixed(200, 9);
    ninesThenMixed.insert(ninesThenMixed.end(), mixed.begin(), mixed.end());
    const struct {
        const char* name;
        TiffFile file;
        const Bytes& filled;  // the picture's first bytes; the rest are zero
        // 100 x 4 gives 400 bytes. In the last case 300 x 40 gives 12000, of which two strips of
        // 10 rows supply 6000.
        size_t pictureBytes;
    } cases[] = {
        {"decoded short", {false, Basic(100, 4, {8}, 1, {{259, SHORT, {32773}}}), {PackBits(mixed)}}, mixed, 400},
        {"decoded short after a whole strip",
         {false,
          Basic(100, 4, {8}, 1, {{259, SHORT, {32773}}, {278, SHORT, {2}}}),
          {PackBits(Bytes(200, 9)), PackBits(mixed)}},
         ninesThenMixed,
         400},
        {"Deflate decoded short after a whole strip",
         {false,
          Basic(100, 4, {8}, 1, {{259, SHORT, {8}}, {278, SHORT, {2}}}),
          {Deflated(Bytes(200, 9)), Deflated(mixed)}},
         ninesThenMixed,
         400},
        {"LZW decoded short after a whole strip",
         {false,
          Basic(100, 4, {8}, 1, {{259, SHORT, {5}}, {278, SHORT, {2}}}),
          {LZWLiterals(Bytes(200, 9)), LZWLiterals(mixed)}},
         ninesThenMixed,
         400},
        {"past the last strip",
         {false, Basic(300, 40, {8}, 1, {{278, SHORT, {10}}}), {Bytes(3000, 9), Bytes(3000, 9)}},
         nines,
         12000},
    };
    for (const auto& c : cases) {
        // The file and the expected bytes are made before the memory is dirtied, so that their
        // allocations do not use up the dirtied blocks.
        const Bytes built = c.file.Build();
        Bytes expected(c.pictureBytes, 0);
        std::copy(c.filled.begin(), c.filled.end(), expected.begin());
        DirtyFreedMemory(c.pictureBytes);
        EXPECT_EQ(AllRows(Load(built)), expected) << c.name;
    }
}

TEST(TIFFGraphic, FaxStripsFillTheirRowsFromFewBytes) {
    // A blank group 4 page: each 1 bit (vertical mode 0 over a white row) a whole white row,
    // 8000 x 4000 pixels from 500 bytes.
    const TTIFFGraphic blank = Load(TiffFile{
        false,
        Basic(8000, 4000, {1}, 0, {{256, SHORT, {8000}}, {257, SHORT, {4000}}, {259, SHORT, {4}}}),
        {Bytes(500, 0xFF)}}.Build());
    ASSERT_EQ(blank.Height(), 4000);
    // White is zero in this picture, so a blank page is all zero bytes.
    EXPECT_TRUE(std::ranges::all_of(AllRows(blank), [](uint8_t b) { return b == 0; }));

    // A strip whose data ends after its first row, a black one (horizontal mode: white 0,
    // black 16): the rows after it are white (zero), whatever the memory held.
    DirtyFreedMemory(16);
    // The bits are 001 for horizontal mode, 00110101 for white 0, 0000010111 for black 16 and
    // three zeros of padding. Together they make 24 bits, the bytes 26 A0 B8.
    const TTIFFGraphic cut =
        Load(TiffFile{false, Basic(16, 4, {1}, 0, {{259, SHORT, {4}}}), {{0x26, 0xA0, 0xB8}}}.Build());
    Bytes rows;
    for (int y = 0; y < 4; ++y) rows.insert(rows.end(), {cut.Row(y)[0], cut.Row(y)[1]});
    EXPECT_EQ(rows, (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST(TIFFGraphic, LayoutsWiderThanTheBitmapRowAreCutToIt) {
    // Each of these would make a row of strip bytes larger than the Bitmap's row; the
    // load keeps to the row (ASan reports any overrun) and shows what fits.
    const struct {
        const char* name;
        std::vector<Field> fields;
        // Two RGB pixels with two extra samples take 10 bytes in the strip but 8 in the bitmap;
        // the CMYK case has 12 against 8.
        Bytes strip;  // one row
        TPixelFormat format;
        size_t copiedBytes;  // leading bytes copied unchanged, 0 when converted
    } cases[] = {
        {"RGB with two extra samples", Basic(2, 1, {8, 8, 8, 8, 8}, 2, {{338, SHORT, {0, 2}}}), Bytes(10, 3),
         TPixelFormat::pf32bit, 0},
        {"CMYK with two extra samples", Basic(2, 1, {8, 8, 8, 8, 8, 8}, 5, {{338, SHORT, {0, 0}}}), Bytes(12, 3),
         TPixelFormat::pf32bit, 0},
        {"predictor on 2-bit grey", Basic(8, 1, {2}, 1, {{317, SHORT, {2}}}), {0x1B, 0xE4}, TPixelFormat::pf4bit, 0},
    };
    for (const auto& c : cases) {
        TiffFile file{false, c.fields, {c.strip}};
        const TTIFFGraphic graphic = Load(file.Build());
        EXPECT_EQ(graphic.PixelFormat(), c.format) << c.name;
        const auto row = graphic.Row(0);
        EXPECT_EQ(Bytes(row.begin(), row.begin() + static_cast<ptrdiff_t>(c.copiedBytes)),
                  Bytes(c.strip.begin(), c.strip.begin() + static_cast<ptrdiff_t>(c.copiedBytes)))
            << c.name;
    }
}

// ---- Failures ------------------------------------------------------------------------

TEST(TIFFGraphic, BadFilesFailWithTheirMessage) {
    const auto build = [](bool bigEndian, std::vector<Field> fields, std::vector<Bytes> strips) {
        return TiffFile{bigEndian, std::move(fields), std::move(strips)}.Build();
    };
    const Bytes good = build(false, Basic(2, 1, {8}, 1), {{1, 2}});
    Bytes badMagic = good;
    // The 42 is at byte 2 in a little-endian file. 43 is BigTIFF's number, after which the offset
    // size of 8 is expected at byte 4; there the directory offset of good, 10, is found instead.
    badMagic[2] = 43;
    Bytes bigTIFFOffsetsOf4 = good;  // BigTIFF's magic, but offsets said to take 4 bytes
    bigTIFFOffsetsOf4[2] = 43;
    bigTIFFOffsetsOf4[4] = 4;
    Bytes directoryCut = good;
    // Ten bytes are the 4 of the next directory's offset and the last 6 of the 12 in the final
    // entry.
    directoryCut.resize(directoryCut.size() - 10);
    // Three strips whose offset table is moved past the end of the file.
    Bytes tablePastEnd = build(false, Basic(1, 3, {8}, 1, {{278, SHORT, {1}}}), {{1}, {2}, {3}});
    // The three LONG offsets lie outside the entry, so its value is where they start. From 8 bytes
    // before the end only two of the three fit in the file.
    SetEntryValue(tablePastEnd, 273, static_cast<uint32_t>(tablePastEnd.size()) - 8);
    const struct {
        const char* name;
        // How some fall short: 3 x 3 pixels in 2 x 2 tiles need four tiles and have three; 17 fax
        // rows need more than two bytes at eight rows a byte; 20000 x 20000 grey pixels need 400
        // million bytes and have ten.
        Bytes file;
        // Compared as a whole, so a change of wording in the reader fails here.
        std::string message;
    } cases[] = {
        {"magic other than 42", badMagic, "Invalid TIFF file."},
        {"width 0", build(false, Basic(0, 1, {8}, 1), {{1}}), "Invalid TIFF file."},
        {"height 0", build(true, Basic(1, 0, {8}, 1), {{1}}), "Invalid TIFF file."},
        {"StripOffsets without values", build(false, Basic(1, 1, {8}, 1, {{273, LONG, {}}}), {}), "Invalid TIFF file."},
        {"old-style JPEG compression", build(false, Basic(2, 1, {8}, 1, {{259, SHORT, {6}}}), {{1, 2}}),
         "TIFF: Unknown compression scheme"},
        {"header cut", Bytes(good.begin(), good.begin() + 7), "TIFF: the file ends early."},
        {"directory cut", directoryCut, "TIFF: the file ends early."},
        {"BigTIFF of 4-byte offsets", bigTIFFOffsetsOf4, "Invalid TIFF file."},
        {"strip table past the end", tablePastEnd, "TIFF: the file ends early."},
        {"colour map past the end", build(false, Basic(2, 1, {8}, 3, {{320, SHORT, {0}}}), {{1, 2}}),
         "TIFF: the file ends early."},
        {"16-bit palette", build(false, Basic(2, 1, {16}, 3, {{320, SHORT, ColorMapValues(256)}}), {{1, 2, 3, 4}}),
         "TIFF: palette images of more than 8 bits per pixel are not supported"},
        {"impossible LZW code", build(false, Basic(2, 1, {8}, 1, {{259, SHORT, {5}}}), {PackCodes9({256, 1, 300})}),
         "TIFF LZW: invalid opcode."},
        {"group 4 fax of 8-bit grey", build(false, Basic(8, 1, {8}, 1, {{259, SHORT, {4}}}), {{0xFF}}),
         "TIFF: Unknown compression scheme"},
        {"group 4 fax in uncompressed mode",
         build(false, Basic(8, 1, {1}, 0, {{259, SHORT, {4}}, {293, LONG, {2}}}), {{0xFF}}),
         "TIFF: Unknown compression scheme"},
        {"group 3 fax in uncompressed mode",
         build(false, Basic(8, 1, {1}, 0, {{259, SHORT, {3}}, {292, LONG, {3}}}), {{0xFF}}),
         "TIFF: Unknown compression scheme"},
        // Mode code 0000001 (uncompressed mode) used although the options do not allow it.
        {"broken fax code", build(false, Basic(8, 1, {1}, 0, {{259, SHORT, {4}}}), {{0x03, 0xFF}}),
         "TIFF: invalid CCITT fax code."},
        // A fax byte ends eight rows at most.
        {"fax strip too short for its rows", build(false, Basic(8, 17, {1}, 0, {{259, SHORT, {4}}}), {{0xFF, 0xFF}}),
         "Invalid TIFF file."},
        {"plain strip shorter than its rows", StripAtEnd(Basic(2, 3, {8}, 1), {5, 6, 7}), "Invalid TIFF file."},
        {"huge picture with little data",
         build(false, Basic(20000, 20000, {8}, 1, {{256, LONG, {20000}}, {257, LONG, {20000}}}), {Bytes(10, 1)}),
         "Invalid TIFF file."},
        {"16 samples of 16 bits", build(false, Basic(1, 1, std::vector<uint32_t>(16, 16), 2), {Bytes(32, 1)}),
         "Invalid TIFF file."},
        {"separate planes of 4-bit samples",
         build(false, Basic(2, 1, {4, 4, 4}, 2, {{284, SHORT, {2}}}), {{1}, {2}, {3}}), "Invalid TIFF file."},
        {"separate planes without a strip for each",
         build(false, Basic(2, 1, {8, 8, 8}, 2, {{284, SHORT, {2}}}), {{1}}), "Invalid TIFF file."},
        {"a tile table shorter than the tiles",
         TiffFile{false, Basic(3, 3, {8}, 1, {{322, SHORT, {2}}, {323, SHORT, {2}}}), {{1}, {2}, {3}}, true}.Build(),
         "Invalid TIFF file."},
        {"tiles of width 0",
         TiffFile{false, Basic(3, 3, {8}, 1, {{322, SHORT, {0}}, {323, SHORT, {2}}}), {{1}}, true}.Build(),
         "Invalid TIFF file."},
        {"1-bit tiles that do not start on a byte",
         TiffFile{false, Basic(8, 1, {1}, 1, {{322, SHORT, {4}}, {323, SHORT, {1}}}), {{0xF0}, {0xF0}}, true}.Build(),
         "Invalid TIFF file."},
        {"tiles with an unknown compression",
         TiffFile{false, Basic(3, 3, {8}, 1, {{259, SHORT, {6}}, {322, SHORT, {2}}, {323, SHORT, {2}}}), {{1}}, true}
             .Build(),
         "TIFF: Unknown compression scheme"},
        {"a corrupt Deflate stream",
         build(false, Basic(2, 1, {8}, 1, {{259, SHORT, {8}}}), {{0x78, 0x9C, 0xFF, 0xFF, 0xFF}}),
         "TIFF: the Deflate data is damaged."},
        {"a JPEG strip that is not JPEG", build(false, Basic(2, 1, {8}, 1, {{259, SHORT, {7}}}), {{1, 2, 3, 4}}),
         "TIFF: the JPEG data is damaged."},
        {"a JPEG strip wider than the picture",
         build(false, Basic(8, 8, {8, 8, 8}, 6, {{259, SHORT, {7}}}), {JPEGOf(16, 8, 0)}),
         "TIFF: the JPEG data is damaged."},
        {"a JPEG strip of another number of samples",
         build(false, Basic(8, 8, {8}, 1, {{259, SHORT, {7}}}), {JPEGOf(8, 8, 0)}), "TIFF: the JPEG data is damaged."},
        {"JPEG of 16-bit samples", build(false, Basic(2, 1, {16}, 1, {{259, SHORT, {7}}}), {{1, 2, 3, 4}}),
         "Invalid TIFF file."},
        // Samples no conversion takes are refused, not shown black or as raw bytes.
        {"4-bit RGB", build(false, Basic(4, 1, {4, 4, 4}, 2), {Bytes(6, 0x77)}), "Invalid TIFF file."},
        {"4-bit grey with alpha", build(false, Basic(3, 1, {4, 4}, 1, {{338, SHORT, {2}}}), {{1, 2, 3}}),
         "Invalid TIFF file."},
        {"16-bit Lab", build(false, Basic(2, 1, {16, 16, 16}, 8), {Bytes(12, 9)}), "Invalid TIFF file."},
        {"ICC Lab", build(false, Basic(2, 1, {8, 8, 8}, 9), {Bytes(6, 9)}), "Invalid TIFF file."},
        {"two samples without ExtraSamples", build(false, Basic(2, 1, {8, 8}, 1), {Bytes(4, 9)}),
         "Invalid TIFF file."},
        {"five samples without ExtraSamples", build(false, Basic(1, 1, {8, 8, 8, 8, 8}, 2), {{1, 2, 3, 4, 5}}),
         "Invalid TIFF file."},
        {"6-bit grey", build(false, Basic(4, 1, {6}, 1), {Bytes(3, 9)}), "Invalid TIFF file."},
        {"signed 32-bit samples", build(false, Basic(1, 1, {32}, 1, {{339, SHORT, {2}}}), {Bytes(4, 9)}),
         "Invalid TIFF file."},
        {"24-bit floats", build(false, Basic(1, 1, {24}, 1, {{339, SHORT, {3}}}), {Bytes(3, 9)}),
         "Invalid TIFF file."},
        {"floats with the predictor", build(false, Basic(1, 1, {32}, 1, {{339, SHORT, {3}}, {317, SHORT, {3}}}),
                                              {Bytes(4, 9)}),
         "Invalid TIFF file."},
        {"floats in separate planes",
         build(false, Basic(1, 1, {32, 32, 32}, 2, {{339, SHORT, {3, 3, 3}}, {284, SHORT, {2}}}),
               {Bytes(4, 9), Bytes(4, 9), Bytes(4, 9)}),
         "Invalid TIFF file."},
        {"16-bit YCbCr", build(false, Basic(2, 1, {16, 16, 16}, 6), {Bytes(12, 0x41)}), "Invalid TIFF file."},
        {"YCbCr in separate planes",
         build(false, Basic(2, 1, {8, 8, 8}, 6, {{284, SHORT, {2}}, {530, SHORT, {1, 1}}}), {{1, 2}, {3, 4}, {5, 6}}),
         "Invalid TIFF file."},
        {"YCbCr subsampled 1 x 2", build(false, Basic(2, 2, {8, 8, 8}, 6, {{530, SHORT, {1, 2}}}), {Bytes(8, 1)}),
         "Invalid TIFF file."},
        {"YCbCr subsampled with alpha",
         build(false, Basic(2, 2, {8, 8, 8, 8}, 6, {{338, SHORT, {2}}}), {Bytes(8, 1)}), "Invalid TIFF file."},
        {"picture beyond the size cap",
         build(false, Basic(1, 1, {8}, 1, {{256, LONG, {1u << 30}}, {257, LONG, {1u << 30}}}), {{1}}),
         "Picture too large: 1073741824 x 1073741824 pixels"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { Load(c.file); }), c.message) << c.name;
}

// Overwrites the count of a little-endian file's directory entry.
void SetEntryCount(Bytes& file, uint16_t tag, uint32_t count) {
    // Walks the entries as SetEntryValue does; the count stands 4 bytes into an entry, between
    // type and value.
    const uint32_t directory = LoadLE32(&file[4]);
    for (uint32_t i = 0; i < LoadLE16(&file[directory]); ++i) {
        uint8_t* entry = &file[directory + 2 + 12 * i];
        if (LoadLE16(entry) == tag) StoreLE32(entry + 4, count);
    }
}

TEST(TIFFGraphic, StripTablesAreReadNoFurtherThanTheRowsUseThem) {
    // Tables that claim four thousand million strips in a file of 20 GB: three rows use three.
    Bytes file = TiffFile{false, Basic(1, 3, {8}, 1, {{278, SHORT, {1}}}), {{7}, {8}, {9}}}.Build();
    // Only the counts grow; the offsets still lead to three true values each.
    for (uint16_t tag : {uint16_t{273}, uint16_t{279}}) SetEntryCount(file, tag, 4'000'000'000);
    // The sparse part brings the stream to 20 * 2^30 bytes. A table of 4,000,000,000 LONG values
    // takes 16 GB, so it would lie inside the stream and is not turned away as running past the
    // end.
    TSparseStream stream(file, (int64_t{20} << 30) - std::ssize(file), 0);
    TTIFFGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(AllRows(graphic), Bytes({7, 8, 9}));
}

TEST(TIFFGraphic, PictureAndStripBuffersTogetherKeepToTheSizeCap) {
    // An RGB picture just under the cap in one LZW strip, which needs a buffer of the
    // picture's size beside it: claimed by a few hundred kilobytes.
    const auto side = static_cast<uint32_t>(std::sqrt(MaxBitmapBytes / 3.0)) / 4 * 4;
    // Rounded down to a multiple of 4, the side gives rows of side * 3 bytes that are a multiple
    // of 4 too. The product is taken in 64 bits so that it cannot overflow.
    const uint64_t stripBytes = uint64_t{side} * side * 3;
    // If this did not hold, the size cap would refuse the picture alone, and the test would say
    // nothing about the buffer beside it.
    ASSERT_LE(stripBytes, static_cast<uint64_t>(MaxBitmapBytes));
    const auto packed = static_cast<uint32_t>(stripBytes / 1000);
    // No strip data is built. The offset 8 and the claimed length only have to lie inside the
    // stream, because the load is expected to stop before decoding.
    Bytes file = TiffFile{
        false,
        Basic(side, side, {8, 8, 8}, 2,
              {{256, LONG, {side}}, {257, LONG, {side}}, {259, SHORT, {5}}, {273, LONG, {8}}, {279, LONG, {packed}}}),
        {}}.Build();
    // Adds enough behind the directory for the range from 8 to 8 + packed to exist.
    TSparseStream stream(file, int64_t{8} + packed, 0);
    TTIFFGraphic graphic;
    EXPECT_EQ(ErrorOf([&] { graphic.LoadFromStream(stream); }),
              "Picture too large: " + std::to_string(side) + " x " + std::to_string(side) + " pixels");
    EXPECT_TRUE(graphic.Empty());
}

// ---- Sample files ----------------------------------------------------------------------

// A sample's decoding, lent and copied, against its reference, within `tolerance`
// levels; alpha exactly.
void ExpectSampleMatchesReference(const std::string& name, int tolerance) {
    SCOPED_TRACE(name);
    const std::string path = CorpusPath("tiff/" + name);
    // Black and white pictures have theirs as PBM.
    const bool bilevel = std::filesystem::exists(path + ".ref.pbm");
    for (const TTIFFGraphic& graphic : LoadLentAndCopied<TTIFFGraphic>(ReadFileBytes(path))) {
        const TReferenceImage reference = LoadReferenceImage(path + (bilevel ? ".ref.pbm" : ".ref.ppm"));
        // ASSERT in a helper leaves only the helper, so the caller goes on with its next sample.
        ASSERT_EQ(graphic.Width(), reference.Width);
        ASSERT_EQ(graphic.Height(), reference.Height);
        const Bytes rgb = BitmapToRGB(graphic);
        // The loop below indexes both by the same i, so the lengths have to agree first.
        ASSERT_EQ(rgb.size(), reference.Samples.size());
        // Keeps the largest difference, so a sample gives one message instead of one per byte.
        int difference = 0;
        for (size_t i = 0; i < rgb.size(); ++i)
            difference = std::max(difference, std::abs(rgb[i] - reference.Samples[i]));
        EXPECT_LE(difference, tolerance);
        // Only pictures with alpha go on from here and need an .alpha.pgm file.
        if (graphic.PixelFormat() != TPixelFormat::pf32bit) continue;
        const TReferenceImage alpha = LoadReferenceImage(path + ".alpha.pgm");
        Bytes alphaBytes;
        // Alpha is the fourth byte of each pixel, after blue, green and red. It is collected row
        // by row without any gaps, as the reference has it.
        for (int y = 0; y < graphic.Height(); ++y)
            for (int x = 0; x < graphic.Width(); ++x) alphaBytes.push_back(graphic.Row(y)[4 * x + 3]);
        EXPECT_EQ(alphaBytes, alpha.Samples);
    }
}

// The first group has to match exactly; the two smaller ones allow one level for the rounding
// described at each.
TEST(TIFFGraphic, SampleFilesDecodeToTheirReferencePixels) {
    for (const char* name :
         {"hopper.tif", "hopper_lzw.tif", "hopper4.tif", "grey2.tif", "palette2.tif", "rgb16_lzw_pred_le.tif",
          "rgb16_lzw_pred_be.tif", "grey16_lzw_pred_le.tif", "grey16_lzw_pred_be.tif", "grey_alpha.tif",
          "grey_alpha_lzw_pred.tif", "cmyk_alpha.tif", "rgb8_separate.tif", "rgb8_separate_lzw.tif",
          "rgb8_separate_packbits.tif", "rgb8_plane_im.tif", "rgb16_plane_lzw_be.tif", "rgb_float32.tif",
          "rgb_int32.tif", "bits_lsb_lzw.tif", "grey2_lsb.tif", "hopper4_lsb_packbits.tif"})
        ExpectSampleMatchesReference(name, 0);
    // GraphicsMagick rounds 12-bit samples to 8 bits where the reader keeps the high
    // bits, and half floats come out a level apart.
    for (const char* name : {"grey12.tif", "grey_float16.tif"}) ExpectSampleMatchesReference(name, 1);
    // ImageMagick truncates where it divides out associated alpha; the reader rounds.
    for (const char* name : {"assoc_alpha.tif", "assoc_alpha16.tif"}) ExpectSampleMatchesReference(name, 1);
}

TEST(TIFFGraphic, DeflateJPEGAndTiledSamplesDecodeAsPillowShowsThem) {
    for (const char* name : {"rgb8_deflate.tif", "rgb8_deflate_pred.tif", "grey8_olddeflate.tif", "rgb8_tiled.tif",
                             "rgb8_tiled_lzw_pred.tif", "rgb8_tiled_separate_lzw.tif", "bits_tiled_packbits.tif",
                             "rgb16_tiled_deflate_pred_be.tif", "rgb8_bigtiff_lzw.tif", "grey_alpha_bigtiff_be_tiled.tif"})
        ExpectSampleMatchesReference(name, 0);
    // libtiff rounds each YCbCr sample to a whole level before its tables give the
    // colour, so its colours stand a level apart from the reader's sums, two where the
    // reference black and white stretch the samples.
    for (const char* name : {"ycbcr_pil.tif", "ycbcr_im.tif", "ycbcr21.tif", "ycbcr22.tif", "ycbcr44.tif"})
        ExpectSampleMatchesReference(name, 1);
    ExpectSampleMatchesReference("ycbcr42_709_studio.tif", 2);
    // JPEG decoders may round their sums apart.
    for (const char* name :
         {"ycbcr_jpeg.tif", "rgb_jpeg.tif", "grey_jpeg.tif", "ycbcr_jpeg_tiled.tif", "rgb_jpeg_tiled_separate.tif"})
        ExpectSampleMatchesReference(name, 3);
}

// Black and white has no levels to round, so the match is exact.
TEST(TIFFGraphic, FaxSamplesDecodeAsPillowShowsThem) {
    for (const char* name :
         {"fax_mh.tif", "fax_g3.tif", "fax_g3_2d_fill.tif", "fax_g3_2d_white0.tif", "fax_g4.tif", "fax_g4_lsb.tif"})
        ExpectSampleMatchesReference(name, 0);
}

TEST(TIFFGraphic, EveryPrefixOfASampleLoadsOrFailsWithAMessage) {
    for (const char* name : {"hopper.tif", "hopper4.tif", "hopper_lzw.tif", "rgb8_deflate_pred.tif",
                             "ycbcr_jpeg_tiled.tif", "rgb8_tiled_separate_lzw.tif"}) {
        const Bytes bytes = ReadFileBytes(CorpusPath(std::string("tiff/") + name));
        size_t loaded = 0;
        // Runs from the empty file to the whole one, so every length of truncation is tried.
        for (size_t size = 0; size <= bytes.size(); ++size) {
            TMemoryStream stream(std::span<const uint8_t>(bytes.data(), size));
            TTIFFGraphic graphic;
            try {
                graphic.LoadFromStream(stream);
                // Reached only if nothing was thrown. An exception of another kind than Exception
                // escapes the handler and fails the test.
                ++loaded;
            } catch (const Exception&) {
            }
        }
        // The directory sits near the end: only prefixes that hold it can load.
        EXPECT_GT(loaded, 0u) << name;
        // One more prefix is tried than there are bytes, so at least two must fail.
        EXPECT_LT(loaded, bytes.size()) << name;
    }
}

// Cut in its header, its directory (before the strips, as Pillow writes an
// uncompressed file, or after them, as libtiff writes), or its strips.
TEST(TIFFGraphic, FilesCutShortSayTheyEndEarly) {
    const struct {
        const char* Name;
        std::vector<size_t> Cuts;  // bytes kept; 0 for all but the last
    } cases[] = {{"rgb8_directory_first.tif", {5, 100, 2000, 0}}, {"hopper_lzw.tif", {7, 20000, 38100}}};
    for (const auto& c : cases) {
        const Bytes bytes = ReadFileBytes(CorpusPath(std::string("tiff/") + c.Name));
        TTIFFGraphic whole;
        TMemoryStream all(bytes);
        // Shows that the uncut file loads, so the failures below come from the cut.
        EXPECT_NO_THROW(whole.LoadFromStream(all)) << c.Name;
        for (const size_t cut : c.Cuts) {
            const size_t kept = cut ? cut : bytes.size() - 1;
            SCOPED_TRACE(std::string(c.Name) + " cut to " + std::to_string(kept) + " bytes");
            TMemoryStream stream(std::span<const uint8_t>(bytes.data(), kept));
            TTIFFGraphic graphic;
            try {
                graphic.LoadFromStream(stream);
                // Reached only when the load threw nothing; it marks the test as failed and lets
                // the other cuts run.
                ADD_FAILURE() << "it loaded";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), "TIFF: the file ends early.");
            }
        }
    }
}

TEST(TIFFGraphic, SavingWritesNothing) {
    TiffFile file{false, Basic(2, 1, {8}, 1), {{7, 9}}};
    TTIFFGraphic graphic = Load(file.Build());
    TMemoryStream out;
    // The call has to return normally and leave the stream empty.
    graphic.SaveToStream(out);
    EXPECT_TRUE(out.Bytes().empty());
    // A graphic that has loaded nothing reports 24-bit pixels.
    EXPECT_EQ(TTIFFGraphic().PixelFormat(), TPixelFormat::pf24bit);
}

}  // namespace
