// What opening does with what a reader learnt: pictures turned upright, embedded
// colour profiles into sRGB, alpha a reader knew of kept or laid over white. The
// fixtures were written by exiftool and Pillow; their references are Pillow's upright
// turn and its LittleCMS conversion (tests/fixtures/colour/make-fixtures.py).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "ByteOrder.h"
#include "Colour.h"
#include "Exif.h"
#include "PictureFiles.h"
#include "ProgramFormats.h"
#include "ScratchFolder.h"
#include "Transparency.h"
#include "Upright.h"
#include "Writers.h"
#include "graphics/CorpusReference.h"
#include "platform/JpegFiles.h"
#include "ProgramFormatsFixture.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(KELVORIN_FIXTURES) + "/colour/" + name; }

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// test opens the path. An existing file is truncated, which lets a loop write one case after
// another to the same path.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

// Returns a reference to the picture's own display bitmap and not a copy, so the caller has to
// keep the picture alive, and not open another file into it, for as long as it reads the result.
const TBitmap& Opened(TPicture& picture, const std::string& path) {
    OpenPictureFile(picture, path);
    return *picture.DisplayBitmap();
}

class OpeningMetadataTest : public TProgramFormatsFixture {
protected:
    // The turning switch is set through a free function and so outlives a test. It is put back on
    // here and not at the end of the test that clears it, because this runs even when an assertion
    // leaves that test early.
    void TearDown() override {
        SetAutoOrient(true);
        TProgramFormatsFixture::TearDown();
    }
};

// The allowed difference is 0: a turn only moves pixels, so a decoded file has to match its
// reference exactly. Orientation 1 is in the loop to show that an upright file is left alone.
TEST_F(OpeningMetadataTest, EveryExifOrientationOpensUpright) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::string name = "orient-" + std::to_string(orientation);
        TPicture picture;
        EXPECT_EQ(
            LargestDifference(Opened(picture, Fixture(name + ".jpg")), LoadReferenceImage(Fixture(name + ".ref.ppm"))),
            0)
            << name;
    }
}

// With turning off, orient-6.jpg shows its rows as stored. These are the rows that orientation 1
// shows, hence the reference of another file.
TEST_F(OpeningMetadataTest, TurningCanBeSwitchedOff) {
    SetAutoOrient(false);
    TPicture picture;
    EXPECT_EQ(
        LargestDifference(Opened(picture, Fixture("orient-6.jpg")), LoadReferenceImage(Fixture("orient-1.ref.ppm"))),
        0);
}

// Packed and indexed rows turn as 24-bit ones do, pixel for pixel.
TEST_F(OpeningMetadataTest, EveryPixelFormatTurnsAsColoursDo) {
    // The 24-bit format is left out because it is the yardstick: each of these formats is compared
    // with a 24-bit copy that went through the same turn.
    for (const TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                      TPixelFormat::pf16bit, TPixelFormat::pf32bit}) {
        TBitmap stored;
        stored.SetPixelFormat(format);
        stored.SetSize(11, 5);  // rows of 1 and 4 bits end inside a byte
        // Black and white alone survive in every format down to 1 bit. The pattern has little
        // symmetry, so a wrong turn shows: row 0 is black at x = 0, 5 and 10, row 1 at x = 1 and
        // 6.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) stored.SetPixel(x, y, (x * 7 + y * 3) % 5 ? RGB(255, 255, 255) : RGB(0, 0, 0));
        // Converted before the turn, not after, so that the expected picture comes from the 24-bit
        // path and shares no bit-shifting with the packed one.
        TBitmap colours = stored;
        colours.SetPixelFormat(TPixelFormat::pf24bit);
        for (int orientation = 2; orientation <= 8; ++orientation) {
            TBitmap turned = stored, expected = colours;
            TurnUpright(turned, orientation);
            TurnUpright(expected, orientation);
            // A turn that went through another format could still give the right colours, so the
            // format is checked separately.
            ASSERT_EQ(turned.PixelFormat(), format);
            EXPECT_EQ(BitmapToRGB(turned), BitmapToRGB(expected)) << "format " << int(format) << ", " << orientation;
        }
    }
}

// Rows finished during the turn (the colours converted as each is made) come out as a
// turn followed by the same work on every row: each row finished once, odd and even
// heights alike (the middle row of a flip in place).
TEST_F(OpeningMetadataTest, RowsFinishedDuringTheTurnAreEachFinishedOnce) {
    // Adding 1 leaves a trace of each call: a row missed stays 1 too low and a row finished twice
    // ends 1 too high. The samples set below reach at most 249, so none wraps round to 0.
    const TRowFinish brighten = [](uint8_t* row, int width) {
        for (int i = 0; i < 3 * width; ++i) row[i] = static_cast<uint8_t>(row[i] + 1);
    };
    // With 4 rows a vertical flip pairs 0 with 3 and 1 with 2. With 5 rows, row 2 is its own
    // partner, where code working on pairs could finish it twice or not at all.
    for (const int height : {4, 5}) {
        TBitmap stored;
        stored.SetPixelFormat(TPixelFormat::pf24bit);
        stored.SetSize(7, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 7; ++x) stored.SetPixel(x, y, RGB(x * 30, y * 40, (x * y * 9) % 250));
        // Starts at 1, unlike the test above: a picture that needs no turn still has to have its
        // rows finished.
        for (int orientation = 1; orientation <= 8; ++orientation) {
            TBitmap finished = stored, expected = stored;
            TurnUpright(finished, orientation, brighten);
            TurnUpright(expected, orientation);
            // Height and width are read after the turn, since orientations 5 to 8 swap the sides:
            // a stored picture of 7 by 4 has 7 rows of 4 pixels by now.
            for (int y = 0; y < expected.Height(); ++y) brighten(expected.ScanLine(y), expected.Width());
            EXPECT_EQ(BitmapToRGB(finished), BitmapToRGB(expected)) << "height " << height << ", " << orientation;
        }
    }
}

// A picture placed upright band by band, the bands in any order (as threads take them),
// comes out as the whole picture turned, rows finished alike.
TEST_F(OpeningMetadataTest, BandsPlacedInAnyOrderMakeTheTurnedPicture) {
    for (const TPixelFormat format : {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        // Bytes in one pixel, which the row finish needs because it is given the width in pixels
        // and not in bytes.
        const int bytes = format == TPixelFormat::pf8bit ? 1 : format == TPixelFormat::pf24bit ? 3 : 4;
        // Halving shows a repeated call as adding does: 200 becomes 100 when finished once and 50
        // when finished twice. In the 8-bit format it is the palette index that is halved, and in
        // the 32-bit one the fourth byte is halved too.
        const TRowFinish darken = [bytes](uint8_t* row, int width) {  // pixel by pixel, as colours convert
            for (int i = 0; i < width * bytes; ++i) row[i] = static_cast<uint8_t>(row[i] / 2);
        };
        TBitmap stored;
        stored.SetPixelFormat(format);
        if (format == TPixelFormat::pf8bit) stored.SetPalette(CreateGreyPalette());
        stored.SetSize(9, 7);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) stored.SetPixel(x, y, RGB(x * 25, x * 25, x * 25 + y));
        for (int orientation = 1; orientation <= 8; ++orientation) {
            TBitmap placed = stored, expected = stored;
            // The turned picture is fetched with Take() once the bands are placed; `placed` only
            // supplies the stored rows.
            TUprightBands bands(placed, orientation, darken);
            // Each pair is a half-open range of stored rows. 5 to 7, 0 to 2 and 2 to 5 cover the 7
            // rows once each, out of order and in unequal sizes, so no band can rely on the one
            // above it being done.
            for (const auto& [first, end] : {std::pair{5, 7}, std::pair{0, 2}, std::pair{2, 5}})
                bands.Place(first, end);
            TurnUpright(expected, orientation, darken);
            EXPECT_EQ(BitmapToRGB(bands.Take()), BitmapToRGB(expected))
                << "format " << int(format) << ", " << orientation;
        }
    }
}

TEST_F(OpeningMetadataTest, EmbeddedProfilesBecomeSrgb) {
    struct Case {
        const char* File;
        const char* Reference;
    };
    // The cases cover a colour JPEG, the same work combined with a turn, a grey JPEG, a turned
    // WebP and a bitmap, so each reader has to hand its profile on.
    for (const Case& c :
         {Case{"adobe.jpg", "adobe.ref.ppm"}, Case{"adobe-orient-6.jpg", "adobe-orient-6.ref.ppm"},
          Case{"grey-profile.jpg", "grey-profile.ref.ppm"}, Case{"adobe-orient-8.webp", "adobe-orient-8.webp.ref.ppm"},
          Case{"rgb24prof2.bmp", "rgb24prof2.ref.ppm"}}) {
        TPicture picture;
        const TBitmap& shown = Opened(picture, Fixture(c.File));
        // One step of difference is allowed, since colour conversion rounds, unlike a turn, which
        // has to match exactly.
        EXPECT_LE(LargestDifference(shown, LoadReferenceImage(Fixture(c.Reference))), 1) << c.File;
        EXPECT_TRUE(shown.Metadata().IccProfile.empty()) << c.File;  // applied once, not again on a save
    }
}

// A JPEG with a profile and an orientation that fails once its rows are decoded (a second
// frame header before its end, which libjpeg meets only then) fails with libjpeg's words
// while its rows are being turned and converted, and the picture shown before stays.
TEST_F(OpeningMetadataTest, AJpegFailingAfterItsRowsKeepsTheShownPicture) {
    std::vector<uint8_t> file = ReadFileBytes(Fixture("adobe-orient-6.jpg"));
    const std::vector<TJpegMarker> markers = JpegMarkers(file);
    // 0xC0 marks a baseline frame header. The search gives the end iterator if the fixture has
    // none, hence the assertion before it is dereferenced.
    const auto frame = std::ranges::find_if(markers, [](const TJpegMarker& m) { return m.Code == 0xC0; });
    ASSERT_NE(frame, markers.end());
    // The two length bytes, high byte first, count themselves but not the two marker bytes, so 2
    // is added. A frame of three components states 17 and takes 19 bytes.
    const size_t frameLength = 2 + (size_t{file[frame->Offset + 2]} << 8 | file[frame->Offset + 3]);
    // Copied out first, because inserting a vector's own range into itself is not allowed: the
    // insertion may move the bytes it is reading.
    const std::vector<uint8_t> header(file.begin() + static_cast<std::ptrdiff_t>(frame->Offset),
                                      file.begin() + static_cast<std::ptrdiff_t>(frame->Offset + frameLength));
    file.insert(file.end() - 2, header.begin(), header.end());  // before the end marker
    const std::string path = scratch_ / "two-frames.jpg";
    WriteBytes(path, file);

    TPicture shown;
    // Taken as pixels and not as a pointer, so that a decoder writing into the shown bitmap before
    // it fails would be noticed.
    const std::vector<uint8_t> before = BitmapToRGB(Opened(shown, Fixture("orient-3.jpg")));
    try {
        OpenPictureFile(shown, path);
        // Reached only if nothing was thrown; without it a file that opened would pass the test,
        // as the message is checked in the handler alone.
        ADD_FAILURE() << "opened";
    } catch (const EJPEG& e) {
        EXPECT_STREQ(e.what(), "JPEG error #58: Invalid JPEG file structure: two SOF markers");
    }
    EXPECT_EQ(BitmapToRGB(*shown.DisplayBitmap()), before);
}

// The file's APP2 segment with its profile, and the profile's bytes.
struct TProfileSegment {
    // Offset is that of the marker's 0xFF byte. Length covers the whole segment, marker included,
    // so Offset + Length is where the next one starts.
    size_t Offset, Length;
    std::vector<uint8_t> Profile;
};

// Takes the first APP2 segment and does not look at its signature or chunk numbers, so it suits
// only files whose profile lies whole in that segment. Throws when there is none, which fails the
// calling test.
TProfileSegment ProfileSegment(const std::vector<uint8_t>& file) {
    for (const TJpegMarker& m : JpegMarkers(file))
        if (m.Code == 0xE2) {
            const size_t length = 2 + (size_t{file[m.Offset + 2]} << 8 | file[m.Offset + 3]);
            // The profile starts 18 bytes in: 2 of marker, 2 of length, 12 of signature with its
            // closing zero, then the chunk's number and the count of chunks.
            const auto data = file.begin() + static_cast<std::ptrdiff_t>(m.Offset + 4 + 14);
            return {m.Offset, length, {data, file.begin() + static_cast<std::ptrdiff_t>(m.Offset + length)}};
        }
    throw std::runtime_error("no APP2 segment");
}

// The file with its profile in `count` chunks, numbered by `number` and written in the order given.
std::vector<uint8_t> WithProfileChunks(const std::vector<uint8_t>& file, const std::vector<int>& numbers, int count) {
    const TProfileSegment segment = ProfileSegment(file);
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(segment.Offset));
    // Rounded up, so that `count` parts always reach the end. A profile of 10 bytes in 3 chunks
    // has parts of 4, 4 and 2 bytes.
    const size_t part = (segment.Profile.size() + count - 1) / count;
    for (const int number : numbers) {
        // Chunk numbers start at 1. In the same example, number 3 runs from 8 to the smaller of 10
        // and 12. A number left out of the list or repeated in it gives a file with a gap or a
        // duplicate.
        const size_t from = part * (number - 1), to = std::min(segment.Profile.size(), from + part);
        const size_t length = 2 + 14 + (to - from);
        out.insert(out.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)});
        const char signature[] = "ICC_PROFILE";
        // sizeof counts the terminating zero, which belongs to the signature in the file: 12
        // bytes, not 11.
        out.insert(out.end(), signature, signature + sizeof signature);
        out.insert(out.end(), {uint8_t(number), uint8_t(count)});
        out.insert(out.end(), segment.Profile.begin() + static_cast<std::ptrdiff_t>(from),
                   segment.Profile.begin() + static_cast<std::ptrdiff_t>(to));
    }
    // Continues after the original segment, so that the chunks replace it and no second copy of
    // the profile is left.
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(segment.Offset + segment.Length), file.end());
    return out;
}

TEST_F(OpeningMetadataTest, AProfileInChunksIsJoinedAndABrokenOneIsIgnored) {
    const std::vector<uint8_t> file = ReadFileBytes(Fixture("adobe.jpg"));
    const TReferenceImage converted = LoadReferenceImage(Fixture("adobe.ref.ppm"));
    TPicture plain;
    const std::string plainPath = scratch_ / "plain.jpg";
    // Dropping the APP2 segment shows what the pixels look like with no conversion, which is what
    // a file with an unusable profile has to match.
    WriteBytes(plainPath, WithoutSegment(file, 0xE2));
    const std::vector<uint8_t> unconverted = BitmapToRGB(Opened(plain, plainPath));
    // If conversion changed the colours by only a step or two, the cases below could not tell a
    // used profile from an ignored one.
    ASSERT_GT(LargestDifference(*plain.DisplayBitmap(), converted), 10);  // the profile matters

    std::vector<uint8_t> damaged = file;
    const TProfileSegment segment = ProfileSegment(file);
    // The signature lies 36 bytes into the profile header, and the profile 18 bytes into its
    // segment. Everything else stays intact, lengths included, so the chunks still join and only
    // the profile itself is refused.
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(segment.Offset + 18 + 36), 4, 'x');  // not "acsp"
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Converted;
    };
    for (const Case& c : {Case{"three chunks in reverse order", WithProfileChunks(file, {3, 2, 1}, 3), true},
                          Case{"a chunk missing", WithProfileChunks(file, {1, 3}, 3), false},
                          Case{"a chunk twice", WithProfileChunks(file, {1, 1, 2}, 2), false},
                          Case{"a damaged profile", damaged, false}}) {
        const std::string path = scratch_ / "chunks.jpg";
        WriteBytes(path, c.Bytes);
        TPicture picture;
        const TBitmap& shown = Opened(picture, path);
        // An ignored profile has to give exactly the unconverted pixels, and without an exception:
        // a broken profile must not keep the picture from opening.
        if (c.Converted)
            EXPECT_LE(LargestDifference(shown, converted), 1) << c.Name;
        else
            EXPECT_EQ(BitmapToRGB(shown), unconverted) << c.Name;
    }
}

// A CMYK printing profile of LittleCMS's making whose cyan ink prints red, Lab
// (50, 60, 0), and whose black ink black: where ink turned into light without a
// profile makes cyan cyan.
std::vector<uint8_t> RedCyanCmykProfile() {
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* toLab = cmsPipelineAlloc(nullptr, 4, 3);
    // Two grid points for each of the four inks, none and full, make 16 nodes; LittleCMS
    // interpolates between them. The table is passed as null because the sampler below fills it.
    cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        grid,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void*) -> cmsInt32Number {
            // Only cyan and black count; magenta and yellow are ignored. No ink gives Lab (100, 0,
            // 0), full cyan (50, 60, 0), and full black takes lightness and colour down to 0.
            const double cyan = in[0] / 65535.0, light = 1.0 - in[3] / 65535.0;
            const cmsCIELab lab{(100 - 50 * cyan) * light, 60 * cyan * light, 0};
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        nullptr, 0);
    // The pipeline owns the stage from here on, so freeing the pipeline frees the grid too.
    // Writing the tag stores a copy, which is why the pipeline can be freed before the profile is
    // saved.
    cmsPipelineInsertStage(toLab, cmsAT_BEGIN, grid);
    cmsWriteTag(profile, cmsSigAToB0Tag, toLab);
    cmsPipelineFree(toLab);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size; the second fills a buffer of that
    // size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The JPEG with the profile as one APP2 chunk after its start.
std::vector<uint8_t> WithProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile) {
    // The length counts itself, the 14 bytes of signature and chunk numbers, and the profile. It
    // has to fit in 16 bits, so a profile of up to 65519 bytes can go in this way.
    const size_t length = 2 + 14 + profile.size();
    std::vector<uint8_t> out{0xFF, 0xD8, 0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)};
    const char signature[] = "ICC_PROFILE";
    out.insert(out.end(), signature, signature + sizeof signature);
    out.insert(out.end(), {1, 1});
    out.insert(out.end(), profile.begin(), profile.end());
    // The first two bytes are skipped, as the start marker has already been written ahead of the
    // profile.
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST_F(OpeningMetadataTest, CmykInkGoesThroughItsProfile) {
    const std::vector<uint8_t> profile = RedCyanCmykProfile();
    for (const bool adobe : {false, true}) {  // Adobe's files store ink inverted, 255 for none
        const uint8_t none = adobe ? 255 : 0, full = adobe ? 0 : 255;
        std::vector<uint8_t> samples;
        // 256 pixels in rows of 16, so pixel 128 begins row 8. The samples read below, in rows 2
        // and 13, lie well inside their halves.
        for (int i = 0; i < 16 * 16; ++i) {
            const bool black = i >= 128;  // the top half full cyan, the bottom half full black ink
            samples.insert(samples.end(), {black ? none : full, none, none, black ? full : none});
        }
        const std::vector<uint8_t> jpeg = CompressJpeg(
            {.Components = 4, .InputSpace = JCS_CMYK, .FileSpace = JCS_CMYK, .AdobeMarker = adobe}, samples);
        const std::string path = scratch_ / "cmyk.jpg";
        WriteBytes(path, WithProfile(jpeg, profile));
        TPicture picture;
        const TBitmap& shown = Opened(picture, path);
        const TColor cyan = shown.GetPixel(8, 2), black = shown.GetPixel(8, 13);
        // The margins are wide on purpose: they prove that the cyan ink came out red through the
        // profile without fixing exact sRGB values.
        EXPECT_GT(GetRValue(cyan), GetGValue(cyan) + 60) << "Adobe " << adobe;
        EXPECT_GT(GetRValue(cyan), GetBValue(cyan) + 30) << "Adobe " << adobe;
        EXPECT_LT(GetRValue(black) + GetGValue(black) + GetBValue(black), 30) << "Adobe " << adobe;

        // The control: the same ink with no profile has to give little red and nearly full green,
        // so the red above can come only from the profile.
        WriteBytes(path, jpeg);  // without the profile: ink to light as before
        TPicture plain;
        const TColor plainCyan = Opened(plain, path).GetPixel(8, 2);
        EXPECT_LT(GetRValue(plainCyan), 10) << "Adobe " << adobe;
        EXPECT_GT(GetGValue(plainCyan), 245) << "Adobe " << adobe;
    }
}

TEST_F(OpeningMetadataTest, ABitmapProfileOutsideTheFileIsIgnored) {
    std::vector<uint8_t> file = ReadFileBytes(Fixture("rgb24prof2.bmp"));
    // 116 bytes into the header that follows the 14-byte file header. The value is still positive
    // as a signed 32-bit number, but adding an offset of 16 or more passes that type's limit, so a
    // bounds check done in 32 bits could be fooled.
    StoreLE32(&file[14 + 116], 0x7FFFFFF0);  // the profile's size
    const std::string path = scratch_ / "far.bmp";
    WriteBytes(path, file);
    TPicture picture;
    const TBitmap& shown = Opened(picture, path);
    EXPECT_EQ(shown.Width(), 12);
    // Far from the converted reference means the profile was left out, while the width above shows
    // that the picture itself was still read.
    EXPECT_GT(LargestDifference(shown, LoadReferenceImage(Fixture("rgb24prof2.ref.ppm"))), 10);
}

TEST_F(OpeningMetadataTest, ExifOrientationReadsOnlyItsOwnBytes) {
    // A directory of one entry: tag 0x0112, SHORT, count 1, the value.
    const auto exif = [](bool little, uint16_t type, uint32_t count, uint16_t value) {
        // Byte order, the number 42, the directory's offset of 8, one entry, and its tag. The
        // entry starts at byte 10 and the finished block is 22 bytes long.
        std::vector<uint8_t> b = little ? std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01}
                                        : std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12};
        const auto put16 = [&](uint16_t v) {
            little ? b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)})
                   : b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
        };
        put16(type);
        // The count takes four bytes, written as two halves: the low half comes first in
        // little-endian order and last in big-endian order.
        put16(little ? uint16_t(count) : 0);
        put16(little ? 0 : uint16_t(count));
        put16(value);
        // A short fills only the first two bytes of the four-byte value field; these zeros pad the
        // rest.
        put16(0);
        return b;
    };
    std::vector<uint8_t> withPrefix = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> bigEndianFive = exif(false, 3, 1, 5);
    withPrefix.insert(withPrefix.end(), bigEndianFive.begin(), bigEndianFive.end());
    std::vector<uint8_t> farDirectory = exif(true, 3, 1, 6);
    // Leaves 19 of the 22 bytes, so the entry ends in the middle of its value. Copied before the
    // offset is changed below, so that the cut is its only defect.
    const std::vector<uint8_t> cut(farDirectory.begin(), farDirectory.end() - 3);
    // Moves the directory's offset from 8 to 240, past the end of the 22 bytes.
    farDirectory[4] = 0xF0;
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int Orientation;
    };
    // Whatever cannot be used gives 1, upright. The case that is not a short still holds 6 in its
    // first value bytes, so only a check of the type turns it down.
    for (const Case& c :
         {Case{"little-endian 6", exif(true, 3, 1, 6), 6}, Case{"big-endian 5 after Exif\\0\\0", withPrefix, 5},
          Case{"out of range", exif(true, 3, 1, 9), 1}, Case{"not a short", exif(true, 4, 1, 6), 1},
          Case{"entry cut short", cut, 1}, Case{"directory past the end", farDirectory, 1},
          Case{"no header", {'I', 'I', 42}, 1}})
        EXPECT_EQ(ExifOrientation(c.Bytes), c.Orientation) << c.Name;
}

TEST_F(OpeningMetadataTest, AlphaKnownToTheReaderIsKeptOrLaidOverWhite) {
    for (const char* name : {"clear.webp", "clear.png"}) {  // alpha 0 throughout, over magenta in the PNG
        TPicture clear;
        OpenPictureFile(clear, Fixture(name));
        const std::string png = scratch_ / "clear.png", jpeg = scratch_ / "clear.jpg";
        SavePicture(*FindWriter("png"), clear, png);
        SavePicture(*FindWriter("jpg"), clear, jpeg);

        TPicture backAsPng, backAsJpeg;
        const TBitmap& keptAlpha = Opened(backAsPng, png);
        ASSERT_EQ(keptAlpha.PixelFormat(), TPixelFormat::pf32bit) << name;
        // Every fourth byte from index 3 is an alpha. All have to be 0 still, so the transparency
        // survived both opening and saving.
        for (int y = 0; y < keptAlpha.Height(); ++y)
            for (size_t i = 3; i < keptAlpha.Row(y).size(); i += 4) EXPECT_EQ(keptAlpha.Row(y)[i], 0) << name;
        // JPEG has no alpha, so a clear picture has to come out white. If alpha were simply
        // dropped, the magenta would show with green near 0; 254 leaves room for JPEG's rounding.
        for (const uint8_t sample : BitmapToRGB(Opened(backAsJpeg, jpeg))) EXPECT_GE(sample, 254) << name;
    }

    // Without the reader's word, a fourth byte 0 throughout still means opaque.
    TBitmap unknown;
    unknown.SetPixelFormat(TPixelFormat::pf32bit);
    unknown.SetSize(2, 1);
    EXPECT_FALSE(UsesAlpha(unknown));
    unknown.Metadata().HasAlpha = true;
    EXPECT_TRUE(UsesAlpha(unknown));
}

TEST_F(OpeningMetadataTest, WrittenPicturesCarryNothingOfTheSourcesMetadata) {
    TPicture picture;
    OpenPictureFile(picture, Fixture("adobe-orient-6.jpg"));  // EXIF and a profile
    const std::string jpeg = scratch_ / "out.jpg", png = scratch_ / "out.png";
    SavePicture(*FindWriter("jpg"), picture, jpeg);
    SavePicture(*FindWriter("png"), picture, png);
    for (const TJpegMarker& m : JpegMarkers(ReadFileBytes(jpeg))) {
        EXPECT_NE(m.Code, 0xE1);  // EXIF
        EXPECT_NE(m.Code, 0xE2);  // ICC profile
    }
    const std::vector<uint8_t> pngBytes = ReadFileBytes(png);
    // Built from the whole range, so zero bytes do not end the text, and the chunk names are
    // looked for in the entire file.
    const std::string text(pngBytes.begin(), pngBytes.end());
    for (const char* chunk : {"eXIf", "iCCP", "tEXt", "zTXt", "iTXt"})
        EXPECT_EQ(text.find(chunk), std::string::npos) << chunk;
}

TEST_F(OpeningMetadataTest, OverWhiteBlendsByAlpha) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap.SetSize(3, 1);
    const uint8_t pixels[] = {10, 20, 30, 0, 0, 0, 0, 128, 200, 100, 50, 255};  // blue, green, red, alpha
    std::copy(std::begin(pixels), std::end(pixels), bitmap.Row(0).begin());
    const TBitmap flat = OverWhite(bitmap);
    ASSERT_EQ(flat.PixelFormat(), TPixelFormat::pf24bit);
    // Red comes first here, while the bitmap stores blue first. Alpha 0 gives white, black at
    // alpha 128 gives 255 - 128 = 127, and the opaque pixel 200, 100, 50 keeps its colours as 50,
    // 100, 200.
    EXPECT_EQ(BitmapToRGB(flat), (std::vector<uint8_t>{255, 255, 255, 127, 127, 127, 50, 100, 200}));
}

}  // namespace
