/*
 * Feeds hand-written fax codes to TCCITTFax and compares the rows it draws with pictures spelled
 * in '#' and '.'. Codes are written as strings of bits, which Bits packs into bytes and
 * ReverseBitsOfEachByte turns round for the other bit order; Decode then sets up a decoder, runs
 * it and unpacks its output into text rows. The tests go from plain rows in each coding through
 * the two-dimensional modes and long runs to broken codes, data that ends early and destinations
 * too small for a row. The bits are worked out for one width and one row above, so changing either
 * means working them out again.
 */
#include "CCITTFax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exception.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TCoding = TCCITTFax::TCoding;

// Codes written as their bits ("0111 11", spaces ignored), packed first bit first and
// padded with zeros to a byte.
Bytes Bits(const std::string& codes) {
    Bytes packed;
    // Starting at 8, as if a full byte came before, makes the first bit open a new byte, and an
    // empty string give no bytes at all. "0111 11" becomes 0x7C.
    int used = 8;
    for (char c : codes) {
        if (c == ' ') continue;
        if (used == 8) packed.push_back(0), used = 0;
        if (c == '1') packed.back() |= static_cast<uint8_t>(0x80 >> used);
        ++used;
    }
    return packed;
}

Bytes ReverseBitsOfEachByte(Bytes bytes) {
    for (uint8_t& b : bytes) {
        uint8_t r = 0;
        // Bit i moves to bit 7 - i, so 0x7C becomes 0x3E.
        for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>((b >> i & 1) << (7 - i));
        b = r;
    }
    return bytes;
}

struct TDecoded {
    std::vector<std::string> Rows;  // '#' black, '.' white
    // The byte count the decoder returned, not a count of rows.
    size_t Written = 0;
};

// Decodes into room for `rows` rows (and a guard byte after them, which must stay).
TDecoded Decode(TCoding coding, uint32_t width, size_t rows, const Bytes& packed, bool reversed = false) {
    // The width must not be 0 here, because the row size it gives is a divisor below.
    TCCITTFax fax;
    fax.Coding = coding;
    fax.Width = width;
    fax.LeastSignificantBitFirst = reversed;
    const size_t rowBytes = (width + 7) / 8;
    // The fill is neither all black nor all white, so bytes the decoder leaves alone can be told
    // from rows it wrote. The decoder is told the size without the extra byte.
    Bytes dest(rows * rowBytes + 1, 0xA5);
    TDecoded decoded;
    decoded.Written = fax.DecodeCounted(packed.data(), dest.data(), static_cast<int32_t>(packed.size()),
                                        static_cast<int32_t>(rows * rowBytes));
    EXPECT_EQ(dest.back(), 0xA5) << "written past the destination";
    // Rows are taken from the returned count, so rows the decoder did not claim are not looked at.
    for (size_t y = 0; y < decoded.Written / rowBytes; ++y) {
        std::string row;
        for (uint32_t x = 0; x < width; ++x) row += dest[y * rowBytes + x / 8] >> (7 - x % 8) & 1 ? '#' : '.';
        // Bits past the width stay clear.
        if (width % 8) {
            // For width 11 the last byte holds 3 pixels, and the mask 0xFF >> 3 = 0x1F picks the 5
            // spare bits.
            EXPECT_EQ(dest[y * rowBytes + rowBytes - 1] & (0xFF >> (width % 8)), 0);
        }
        decoded.Rows.push_back(row);
    }
    return decoded;
}

std::string Pixels(size_t n, char pixel) { return std::string(n, pixel); }

// Some codes by name, so that the streams below read as what they say.
constexpr const char* EOL = "000000000001 ";
// Must be followed by two run codes, the first in the colour of the current position.
constexpr const char* Horizontal = "001 ";
// Moves the current position to below b2, the end of the next run above, without changing colour.
constexpr const char* Pass = "0001 ";
// The vertical codes place the next change relative to b1, the next change above towards the
// opposite colour: V0 straight below it, VR1 to VR3 that many pixels to the right, VL1 to VL3 to
// the left.
constexpr const char* V0 = "1 ";
constexpr const char* VR1 = "011 ";
constexpr const char* VR2 = "000011 ";
constexpr const char* VL1 = "010 ";
constexpr const char* VL2 = "000010 ";
constexpr const char* VR3 = "0000011 ";
constexpr const char* VL3 = "0000010 ";

TEST(CCITTFax, EachCodingDecodesItsRows) {
    // White 2 = 0111, 3 = 1000, 0 = 00110101; black 2 = 11, 3 = 10, 4 = 011.
    const std::string first = "..###....##", second = "...####..##";
    // All cases draw the same two rows. In the two-dimensional ones the first row changes at 2, 5
    // and 9 and the second at 3, 7 and 9, so VR1 turns 2 into 3, VR2 turns 5 into 7, V0 keeps 9,
    // and a last V0 runs to the end at 11.
    const struct {
        const char* name;
        TCoding coding;
        std::string codes;
    } cases[] = {
        {"modified Huffman: rows start on a byte", TCoding::ModifiedHuffman,
         "0111 10 1011 11 0000 "
         "1000 011 0111 11"},
        {"group 3: rows after ends of line", TCoding::Group3OneD,
         std::string(EOL) + "0111 10 1011 11 " + EOL + "1000 011 0111 11"},
        {"group 3 with fill bits before each end of line", TCoding::Group3OneD,
         "0000" + std::string(EOL) + "0111 10 1011 11 00000000 0000" + EOL + "1000 011 0111 11"},
        {"group 3 two-dimensional: a one-dimensional row, then one against it", TCoding::Group3TwoD,
         std::string(EOL) + "1 0111 10 1011 11 " + EOL + "0 " + VR1 + VR2 + V0 + V0},
        {"group 4", TCoding::Group4,
         std::string(Horizontal) + "0111 10 " + Horizontal + "1011 11 " + VR1 + VR2 + V0 + V0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same codes are read again with every byte's bits turned round and the decoder told
        // so; the rows must not differ.
        for (bool reversed : {false, true}) {
            const Bytes packed = reversed ? ReverseBitsOfEachByte(Bits(c.codes)) : Bits(c.codes);
            const TDecoded decoded = Decode(c.coding, 11, 2, packed, reversed);
            // Eleven pixels take 2 bytes, and there are two rows.
            EXPECT_EQ(decoded.Written, 4u);
            EXPECT_EQ(decoded.Rows, (std::vector<std::string>{first, second})) << reversed;
        }
    }
}

TEST(CCITTFax, TwoDimensionalModesFollowTheRowAbove) {
    // Row 0 by horizontal mode; each later row by the modes named, against the one above.
    const std::string row0 = "....####....####....";
    // The row above changes at 4, 8, 12 and 16. In the second case the changes become 4 + 3 = 7, 8
    // + 2 = 10, 12 - 1 = 11 and 16 - 2 = 14. In the third, pass mode moves on to 8 while still
    // white, and VR1 then makes 12 into 13. In the fourth, V0 reaches 4, the two runs end at 6 and
    // 10, and V0 ends the black run at 16.
    const struct {
        const char* name;
        std::string codes;
        std::string row1;
    } cases[] = {
        {"vertical 0 copies the row", std::string(V0) + V0 + V0 + V0 + V0, row0},
        {"vertical right and left move the changes", std::string(VR3) + VR2 + VL1 + VL2 + V0, ".......###.###......"},
        {"pass mode skips a black run above", std::string(Pass) + VR1 + V0 + V0, ".............###...."},
        // Black 2 = 11, white 4 = 1011: runs of the colour at a0 first.
        {"horizontal mode inside a row", std::string(V0) + Horizontal + "11 1011 " + V0 + V0, "....##....######...."},
    };
    // White 4 = 1011, black 4 = 011; a0 moves to 20 with V0 once b1 is the row's end.
    const std::string top = std::string(Horizontal) + "1011 011 " + Horizontal + "1011 011 " + V0;
    for (const auto& c : cases) {
        const TDecoded decoded = Decode(TCoding::Group4, 20, 2, Bits(top + c.codes));
        EXPECT_EQ(decoded.Rows, (std::vector<std::string>{row0, c.row1})) << c.name;
    }
}

TEST(CCITTFax, LongRunsTakeSeveralMakeUpCodes) {
    // 2700 white = 2560 + 128 + 12; 2600 black after white 0 = 2560 + 40; then white 100 = 64 + 36.
    const std::string white2700 = "000000011111 10010 001000 ";
    // A row begins with a white run even when its first pixel is black, hence the code for 0 white
    // in front.
    const std::string black2600 = "00110101 000000011111 000001101100 ";
    // The single 0 between the rows pads the first row's 23 bits to 24, since rows in this coding
    // start on a byte.
    const TDecoded decoded =
        Decode(TCoding::ModifiedHuffman, 2700, 2, Bits(white2700 + "0 " + black2600 + "11011 00010101"));
    EXPECT_EQ(decoded.Rows, (std::vector<std::string>{Pixels(2700, '.'), Pixels(2600, '#') + Pixels(100, '.')}));
    // In horizontal mode: 5000 white = 2560 + 2432 (000000011101) + 8 (10011), then black 0.
    EXPECT_EQ(Decode(TCoding::Group4, 5000, 1,
                     Bits(std::string(Horizontal) + "000000011111 000000011101 10011 " + "0000110111"))
                  .Rows,
              std::vector<std::string>{Pixels(5000, '.')});
}

TEST(CCITTFax, BrokenCodesRaiseTheirMessage) {
    // The ones at the end keep data in hand after the broken code; data that runs out is not an
    // error, as the next test shows. Examples: 1100 is 5 white in a row of 4, 11011 is 64 white in
    // a row of 60, and VL3 under a change at 2 would land at -1.
    const struct {
        const char* name;
        TCoding coding;
        uint32_t width;
        std::string codes;
        const char* message;
    } cases[] = {
        {"nine zeros and a one", TCoding::ModifiedHuffman, 8, "000000001 1111 1111", "TIFF: invalid CCITT fax code."},
        {"an end of line inside a row", TCoding::Group3OneD, 8, std::string(EOL) + "0111 " + EOL + "1111 1111",
         "TIFF: invalid CCITT fax code."},
        {"uncompressed mode", TCoding::Group4, 8, "0000001111 1111 1111", "TIFF: invalid CCITT fax code."},
        {"a white run past the row", TCoding::ModifiedHuffman, 4, "1100 1111",
         "TIFF: CCITT fax run past the end of the row."},
        {"a make-up code past the row", TCoding::Group3OneD, 60, "11011 1111",
         "TIFF: CCITT fax run past the end of the row."},
        {"a horizontal run past the row", TCoding::Group4, 4, std::string(Horizontal) + "0111 011 1111",
         "TIFF: CCITT fax run past the end of the row."},
        {"vertical right of the row's end", TCoding::Group4, 8, std::string(VR1) + "1111",
         "TIFF: CCITT fax run past the end of the row."},
        {"pass mode over an all-white row", TCoding::Group4, 8, std::string(Pass) + "1111",
         "TIFF: CCITT fax code refers to a change the row above does not have."},
        {"pass mode past the last change above", TCoding::Group4, 8,
         std::string(Horizontal) + "0111 11 " + V0 + Pass + Pass + "1111",
         "TIFF: CCITT fax code refers to a change the row above does not have."},
        {"vertical left before the row's start", TCoding::Group4, 8,
         std::string(Horizontal) + "0111 11 " + V0 + VL3 + "1111", "TIFF: CCITT fax change before the one it follows."},
    };
    for (const auto& c : cases) {
        const Bytes packed = Bits(c.codes);
        try {
            Decode(c.coding, c.width, 4, packed);
            // Without this a decoder that accepted the broken code would pass unnoticed.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), c.message) << c.name;
        }
    }
}

TEST(CCITTFax, DataThatEndsEarlyStopsWhereItEnds) {
    const std::string row = "....##..";  // white 4 = 1011, black 2 = 11, white 2 = 0111
    const std::string rowCodes = "1011 11 0111 ";
    // Two ends of line in succession close the page, and codes after them are not decoded. A row
    // cut short still counts once a run of it was read: "1011 11 0" gives 4 white and 2 black with
    // the rest white, and a lone white 2 gives a white row. Zero bits alone make no row.
    const struct {
        const char* name;
        TCoding coding;
        std::string codes;
        std::vector<std::string> rows;
    } cases[] = {
        {"group 4 end of page",
         TCoding::Group4,
         std::string(Horizontal) + "1011 11 " + V0 + V0 + V0 + V0 + EOL + EOL,
         {row, row}},
        {"group 3 end of page", TCoding::Group3OneD, std::string(EOL) + rowCodes + EOL + EOL + EOL + rowCodes, {row}},
        {"group 3 two-dimensional end of page",
         TCoding::Group3TwoD,
         std::string(EOL) + "1 " + rowCodes + EOL + "1 " + EOL + "1 " + rowCodes,
         {row}},
        {"zero bytes after the last row",
         TCoding::ModifiedHuffman,
         rowCodes + "000000 " + rowCodes + std::string(40, '0'),
         {row, row}},
        {"a row cut inside a code shows what came before it",
         TCoding::ModifiedHuffman,
         rowCodes + "000000 1011 11 0",
         {row, "....##.."}},
        {"a row cut after its first run",
         TCoding::Group4,
         std::string(Horizontal) + "1011 11 " + V0 + V0 + V0 + V0 + V0 + V0 + V0 + Horizontal + "0111",
         {row, row, row, "........"}},
        {"nothing", TCoding::Group4, "", {}},
    };
    for (const auto& c : cases) {
        // There is room for 6 rows, more than any case holds, so it is the data that ends the
        // decoding.
        const TDecoded decoded = Decode(c.coding, 8, 6, Bits(c.codes));
        // At 8 pixels a row is one byte, so the byte count is also the row count.
        EXPECT_EQ(decoded.Written, c.rows.size()) << c.name;
        EXPECT_EQ(decoded.Rows, c.rows) << c.name;
    }
}

TEST(CCITTFax, DecodesWholeRowsOnlyAndNothingWithoutWidth) {
    const Bytes allWhite = Bits("1111 1111");  // eight V0: eight white rows
    TCCITTFax fax;
    Bytes dest(5, 0xA5);
    // The width has not been set yet, so no row can be formed and nothing is written.
    EXPECT_EQ(fax.DecodeCounted(allWhite.data(), dest.data(), 1, 5), 0u);
    fax.Width = 16;
    // Room for two rows and a half: the half stays as it was.
    EXPECT_EQ(fax.DecodeCounted(allWhite.data(), dest.data(), 1, 5), 4u);
    EXPECT_EQ(dest, (Bytes{0, 0, 0, 0, 0xA5}));
    // A negative source size is treated as no data.
    EXPECT_EQ(fax.DecodeCounted(allWhite.data(), dest.data(), -1, 5), 0u);
}

}  // namespace
