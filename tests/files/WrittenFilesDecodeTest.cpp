// Each writer's files as other programs read them: Pillow, libtiff's tools, and
// the reference decoders of WebP, AVIF and JPEG XL (dwebp, avifdec, djxl).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Classes.h"
#include "PictureFiles.h"
#include "PngFile.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "Writers.h"
#include "cli/RunCli.h"
#include "ProgramFormatsFixture.h"

namespace {

// What a decoder gave: the size, Pillow's mode for the file it read, and RGBA bytes.
struct TDecoded {
    // Both stay 0 when the decoder printed no numbers, so the size checks in WriteAndDecode then
    // fail.
    int Width = 0, Height = 0;
    std::string Mode;
    std::vector<uint8_t> Rgba;
};

// Runs the command with its error output merged into the result, so a tool's complaint can be
// shown in a failure. The exit status is dropped: callers judge by the text or by the files left
// behind. If the pipe cannot be opened the result is empty.
std::string Shell(const std::string& command) {
    std::string output;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
    return output;
}

// Reads `file` with Pillow, after `decoder` (a command with IN and OUT in it, or
// "") has turned it into a PNG.
TDecoded Decode(const ScratchFolder& scratch, const std::string& file, const std::string& decoder) {
    std::string readable = file;
    if (!decoder.empty()) {
        readable = scratch / "decoded.png";
        std::string command = decoder;
        // The paths are put in single quotes for the shell. A decoder command must hold both IN
        // and OUT, since replacing at a position that was not found throws std::out_of_range.
        command.replace(command.find("IN"), 2, "'" + file + "'");
        command.replace(command.find("OUT"), 3, "'" + readable + "'");
        const std::string said = Shell(command);
        // Reported here with the tool's own words; the test then goes on and its later checks fail
        // as well.
        if (!std::filesystem::exists(readable)) ADD_FAILURE() << command << ": " << said;
    }
    const std::string raw = scratch / "decoded.rgba";
    // The pixels travel through a file and standard output carries just the line "width height
    // mode". If Python stops with an error instead, its first word is not a number, and the
    // extraction below leaves the size at 0.
    std::istringstream said(Shell("/usr/bin/python3 -c 'import sys; from PIL import Image\n"
                                  "im = Image.open(sys.argv[1]); im.load()\n"
                                  "open(sys.argv[2], \"wb\").write(im.convert(\"RGBA\").tobytes())\n"
                                  "print(im.width, im.height, im.mode)' '" +
                                  readable + "' '" + raw + "'"));
    TDecoded decoded;
    said >> decoded.Width >> decoded.Height >> decoded.Mode;
    const std::string bytes = ReadWholeFile(raw);
    decoded.Rgba.assign(bytes.begin(), bytes.end());
    return decoded;
}

// RGBA as the writers mean the Bitmap: opaque unless it is 32-bit with its fourth byte used.
std::vector<uint8_t> ExpectedRgba(const TBitmap& bitmap, bool alpha) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            // The colour comes through GetPixel whatever the pixel format, while alpha is read
            // straight from byte 4 * x + 3 of the row. Alpha may therefore be asked for with
            // 32-bit Bitmaps alone; narrower rows have no such byte.
            const TColor c = bitmap.GetPixel(x, y);
            rgba.insert(rgba.end(), {GetRValue(c), GetGValue(c), GetBValue(c),
                                     alpha ? bitmap.Row(y)[4 * x + 3] : uint8_t{255}});
        }
    return rgba;
}

// Peak signal to noise ratio of channel `channel` (0-3) or of RGB (channel -1), in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channel = -1) {
    // Both buffers are RGBA and b must be at least as long as a, whose length drives the loop.
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // With channel -1 this skips every fourth byte, the alpha; otherwise it skips all bytes
        // but the wanted channel's, so channel 3 measures alpha alone.
        if (channel < 0 ? i % 4 == 3 : static_cast<int>(i % 4) != channel) continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++count;
    }
    // Equal buffers would divide by zero, so they count as infinitely good. For scale, 35 dB is a
    // mean squared error of about 65025 / 3162 = 20.6, or some 4.5 levels out of 255.
    return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / (sum / count));
}

// A photo, what lossy coding is made for.
TBitmap Photo() {
    TPicture picture;
    OpenPictureFile(picture, KELVORIN_CORPUS "/pnm/hopper.ppm");
    TBitmap bitmap;
    bitmap.Assign(*picture.DisplayBitmap());
    return bitmap;
}

// Every pixel its own colour and alpha, transparent ones with colours too.
TBitmap Translucent() {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap.SetSize(37, 23);
    for (int y = 0; y < 23; ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < 37; ++x) {
            // x + 37 * y numbers the pixels, and since 13 is odd, 256 pixels in a row take every
            // alpha value once; the 851 pixels therefore include fully transparent and fully
            // opaque ones. Pixel 256, at x 34 and y 6, has alpha 0 but the colour bytes 238, 66
            // and 204.
            const uint8_t pixel[] = {uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y), uint8_t((x + 37 * y) * 13 % 256)};
            std::copy(pixel, pixel + 4, row + 4 * x);
        }
    }
    return bitmap;
}

// Makes a 29 x 13 palette Bitmap whose palette is full: 2, 16 or 256 entries for 1, 4 or 8 bits.
// At 1 and 4 bits a row ends inside a byte, which exercises the packing at the right edge.
TBitmap Indexed(TPixelFormat format, bool grey) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(format);
    bitmap.SetSize(29, 13);
    const int entries = 1 << bitmap.BitsPerPixel();
    TLogPalette palette;
    palette.palNumEntries = static_cast<uint16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        // Spreads the levels over 0 to 255 whatever the palette's size: 0 and 255 for two entries,
        // steps of 17 for sixteen, and i itself for 256, which makes the grey 8-bit palette a
        // plain ramp.
        const uint8_t level = static_cast<uint8_t>(i * 255 / (entries - 1));
        palette.palPalEntry[i] = grey ? TPaletteEntry{level, level, level, 0}
                                      : TPaletteEntry{level, uint8_t(255 - level), uint8_t(i * 37), 0};
    }
    bitmap.SetPalette(CreatePalette(palette));
    const int bits = bitmap.BitsPerPixel();
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 29; ++x) {
            // Packs indices with the leftmost pixel in the high bits. At 4 bits, x = 0 shifts by 4
            // and x = 1 by 0; at 1 bit, x = 10 lands in byte 1 with a shift of 5. The bits are
            // ORed in, so this relies on the rows being zero after SetSize.
            const int bit = x * bits, index = (x * 3 + y * 5) % entries;
            bitmap.ScanLine(y)[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
        }
    return bitmap;
}

// Pairs a file type with the way from that file to pixels Pillow can read.
struct TDecoderCase {
    std::string Extension;
    std::string Decoder;  // "" for Pillow on the file itself
};

// The lossless test runs over every row and the lossy test over those whose writer is marked
// Lossy. A row added here needs a writer, as FindWriter's result is dereferenced unchecked, and
// that writer must be able to write without loss.
const std::vector<TDecoderCase> Decoders = {
    {"png", ""},
    {"tif", ""},
    {"webp", "dwebp -quiet IN -o OUT"},
    {"avif", "avifdec IN OUT"},
    {"jxl", "djxl IN OUT"},
};

class WrittenFilesDecodeTest : public TProgramFormatsFixture {
protected:
    // Writes `bitmap` with the writer of `extension` and reads it back.
    TDecoded WriteAndDecode(const TDecoderCase& type, const TBitmap& bitmap, const TWriterSettings& settings) {
        TPicture picture;
        picture.Bitmap().Assign(bitmap);
        // The name is fixed for each extension, so a test can run other tools on the same file
        // afterwards, and each call overwrites the file of the one before.
        const std::string file = scratch_ / ("written." + type.Extension);
        SavePicture(*FindWriter(type.Extension), picture, file, settings);
        TDecoded decoded = Decode(scratch_, file, type.Decoder);
        EXPECT_EQ(decoded.Width, bitmap.Width());
        EXPECT_EQ(decoded.Height, bitmap.Height());
        return decoded;
    }

};

TEST_F(WrittenFilesDecodeTest, LosslessFilesGiveEveryPixelAndAlphaBack) {
    for (const TDecoderCase& type : Decoders) {
        SCOPED_TRACE(type.Extension);
        const TWriterSettings lossless{.Lossless = true};
        // The table's claim is checked first, then the pixels that have to bear it out.
        EXPECT_FALSE(WritesLossily(*FindWriter(type.Extension), lossless));
        const TBitmap photo = Photo(), translucent = Translucent();
        EXPECT_EQ(WriteAndDecode(type, photo, lossless).Rgba, ExpectedRgba(photo, false));
        const TDecoded decoded = WriteAndDecode(type, translucent, lossless);
        // The comparison covers the colours under transparent pixels too, so a coding that clears
        // or alters them where alpha is 0 fails.
        EXPECT_EQ(decoded.Rgba, ExpectedRgba(translucent, true));
        // For the other types the mode would describe the PNG their decoder made, not the file the
        // writer wrote.
        if (type.Decoder.empty()) {
            EXPECT_EQ(decoded.Mode, "RGBA");
        }
    }
}

TEST_F(WrittenFilesDecodeTest, LossyFilesAtQuality90AreWithin35Decibels) {
    for (const TDecoderCase& type : Decoders) {
        // Types without a lossy coding have nothing to measure.
        if (!FindWriter(type.Extension)->Lossy) continue;
        SCOPED_TRACE(type.Extension);
        const TBitmap photo = Photo(), translucent = Translucent();
        const TDecoded decoded = WriteAndDecode(type, photo, {.Quality = 90});
        EXPECT_NE(decoded.Rgba, ExpectedRgba(photo, false));  // it is lossy
        EXPECT_GE(Psnr(decoded.Rgba, ExpectedRgba(photo, false)), 35);
        // Only alpha is measured here; the colours of the translucent picture are left out of the
        // figure.
        EXPECT_GE(Psnr(WriteAndDecode(type, translucent, {.Quality = 90}).Rgba, ExpectedRgba(translucent, true), 3),
                  35);
    }
}

TEST_F(WrittenFilesDecodeTest, TiffKeepsPalettesAndGreyAsTheyAreInDeflateStripsWithThePredictor) {
    const TDecoderCase tiff{"tif", ""};
    // Mode is what Pillow must report: "P" for a palette kept as a palette, "L" for grey samples.
    // The 8-bit format appears twice, so it is the palette's contents that decide between the two.
    const struct {
        TPixelFormat Format;
        bool Grey;
        const char* Mode;
    } cases[] = {{TPixelFormat::pf1bit, false, "P"},
                 {TPixelFormat::pf4bit, false, "P"},
                 {TPixelFormat::pf8bit, false, "P"},
                 {TPixelFormat::pf8bit, true, "L"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode + std::to_string(BitsPerPixel(c.Format)));
        const TBitmap bitmap = Indexed(c.Format, c.Grey);
        const TDecoded decoded = WriteAndDecode(tiff, bitmap, {});
        EXPECT_EQ(decoded.Mode, c.Mode);
        EXPECT_EQ(decoded.Rgba, ExpectedRgba(bitmap, false));
        // WriteAndDecode has just left this file in the scratch folder, so tiffinfo describes the
        // case at hand.
        const std::string info = Shell("tiffinfo '" + (scratch_ / "written.tif") + "'");
        EXPECT_NE(info.find("Bits/Sample: " + std::to_string(c.Grey ? 8 : BitsPerPixel(c.Format))), std::string::npos)
            << info;
        EXPECT_NE(info.find("AdobeDeflate"), std::string::npos) << info;
    }

    // A picture of many strips: each about 64 KiB of rows, predicted; tiff2rgba reads it whole.
    TBitmap large;
    large.SetPixelFormat(TPixelFormat::pf24bit);
    // A row is 3000 bytes, so 21 whole rows fit into 65536 bytes, and 70 rows make three full
    // strips and a last one of 7 rows.
    large.SetSize(1000, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 1000; ++x) large.SetPixel(x, y, RGB(uint8_t(x), uint8_t(y * 3), uint8_t(x ^ y)));
    // The decoded pixels are not compared here; the call checks the size and leaves the file for
    // tiffinfo and tiff2rgba.
    WriteAndDecode(tiff, large, {});
    const std::string written = scratch_ / "written.tif", info = Shell("tiffinfo '" + written + "'");
    EXPECT_NE(info.find("Rows/Strip: 21"), std::string::npos) << info;  // 65536 / 3000 bytes a row
    EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;
    const std::string rgba = scratch_ / "rgba.tif";
    // Here libtiff does the decoding and writes a second TIFF; Pillow merely reads that result
    // back.
    Shell("tiff2rgba '" + written + "' '" + rgba + "'");
    EXPECT_EQ(Decode(scratch_, rgba, "").Rgba, ExpectedRgba(large, false));
}


// The PNG writer deflates pieces of rows on every core and joins them: pictures of
// many pieces, with smooth rows (libdeflate's pieces) and noise (Huffman codes
// alone) meeting within them, and rows wider than a piece, come back exactly.
TEST_F(WrittenFilesDecodeTest, PngOfManyPiecesJoinsIntoOneStreamAtEveryEffort) {
    const auto mixed = [](TPixelFormat format, int width, int height) {
        TBitmap bitmap;
        bitmap.SetPixelFormat(format);
        bitmap.SetSize(width, height);
        // A fixed seed makes the noise the same in every run. The samples use the top byte,
        // because the low bits of such a generator repeat after short periods.
        uint32_t noise = 12345;
        const int bytes = format == TPixelFormat::pf32bit ? 4 : 3;
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            // The band number is y * 6 / height, and odd bands are noisy. With 900 rows each band
            // is 150 rows high; with 5 rows the bands are 0 to 4, so rows 1 and 3 are noise.
            const bool noisy = y * 6 / height % 2 == 1;  // in six bands
            for (int x = 0; x < width * bytes; ++x) {
                noise = noise * 1664525u + 1013904223u;
                // Smooth rows step by one every five pixels and every few rows, with a small
                // offset for each channel. In the 32-bit case the fourth byte is filled the same
                // way, so alpha is mixed too.
                row[x] = noisy ? static_cast<uint8_t>(noise >> 24) : static_cast<uint8_t>((x / bytes + 2 * y) / 5 + x % bytes);
            }
        }
        return bitmap;
    };
    const TDecoderCase png{"png", ""};
    // The three cases differ in what meets at the joins: 3-byte pixels, 4-byte pixels with alpha,
    // and single rows of 90001 * 3 = 270003 bytes.
    const struct {
        const char* Name;
        TBitmap Bitmap;
        bool Alpha;
    } cases[] = {{"RGB, 13 pieces", mixed(TPixelFormat::pf24bit, 1201, 900), false},
                 {"RGBA", mixed(TPixelFormat::pf32bit, 997, 400), true},
                 {"a row wider than a piece", mixed(TPixelFormat::pf24bit, 90001, 5), false}};
    // Every chunk's check, IEND's too, which Pillow does not look at.
    const std::string checkChunks =
        "/usr/bin/python3 -c 'import sys, struct, zlib\n"
        "d = open(sys.argv[1], \"rb\").read(); at = 8\n"
        "while at < len(d):\n"
        "    n = struct.unpack(\">I\", d[at:at + 4])[0]\n"
        "    if zlib.crc32(d[at + 4:at + 8 + n]) != struct.unpack(\">I\", d[at + 8 + n:at + 12 + n])[0]:\n"
        "        print(\"bad check of\", d[at + 4:at + 8])\n"
        "    at += 12 + n\n"
        "print(\"checked\")' '" + (scratch_ / "written.png") + "'";
    for (const auto& c : cases) {
        // The lowest effort, the default and the highest, each of which must give the same pixels
        // back.
        for (const int compression : {1, DefaultPngCompression, 9}) {
            SCOPED_TRACE(std::string(c.Name) + ", compression " + std::to_string(compression));
            EXPECT_EQ(WriteAndDecode(png, c.Bitmap, {.Compression = compression}).Rgba, ExpectedRgba(c.Bitmap, c.Alpha));
            // Has to follow WriteAndDecode, which writes the file the script reads. The script
            // starts after the 8-byte signature and moves on by 12 + n bytes for each chunk:
            // length, type, n data bytes and the CRC over type and data. A bad chunk or a Python
            // error adds text before or instead of "checked", so only the bare word passes.
            EXPECT_EQ(Shell(checkChunks), "checked\n");
        }
    }
}

}  // namespace
