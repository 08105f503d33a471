#include "AVIFGraphic.h"

#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "RowConversions.h"
#include "TopFirstRows.h"
#include "WholeFile.h"

namespace {

struct TDecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

struct TImageDeleter {
    void operator()(avifImage* image) const { avifImageDestroy(image); }
};

// libavif holds the coded picture's planes (up to 16 bits a sample, alpha beside) and,
// for a turned or deep picture, we the RGB(A) samples it converts them into before they
// are placed upright: all beside the Bitmap, counted before it decodes.
constexpr uint64_t LibraryBytesPerPixel = 4 * 2 + 4 * 2;

[[noreturn]] void Fail(avifResult result) {
    switch (result) {
        case AVIF_RESULT_INVALID_FTYP:  // another brand
            throw Exception("Not a valid AVIF file.");
        case AVIF_RESULT_TRUNCATED_DATA:
            throw Exception("Invalid AVIF file: the file ends before the picture does.");
        default:
            throw Exception(std::string("Invalid AVIF file: ") + avifResultToString(result) + ".");
    }
}

void Check(avifResult result) {
    if (result != AVIF_RESULT_OK) Fail(result);
}

// Where the decoded pixel (x, y) of a width x height image goes once the file's rotation
// (quarter turns anticlockwise) and then its mirroring (0: top and bottom exchanged, 1:
// left and right) are applied.
struct TUpright {
    int Width, Height, Turns, Mirror;  // Mirror: -1 for none

    int OutWidth() const { return Turns % 2 ? Height : Width; }
    int OutHeight() const { return Turns % 2 ? Width : Height; }
    void Place(int x, int y, int& outX, int& outY) const {
        switch (Turns) {
            case 1:
                outX = y, outY = Width - 1 - x;
                break;
            case 2:
                outX = Width - 1 - x, outY = Height - 1 - y;
                break;
            case 3:
                outX = Height - 1 - y, outY = x;
                break;
            default:
                outX = x, outY = y;
                break;
        }
        if (Mirror == 0) outY = OutHeight() - 1 - outY;
        if (Mirror == 1) outX = OutWidth() - 1 - outX;
    }
};

// The clean aperture (clap), cut before the picture is turned, as HEIF's viewers show
// it (libavif only reports it); the whole picture where there is none or libavif finds
// it invalid (past the picture, or at an offset its chroma subsampling cannot start at).
avifCropRect ShownRect(const avifImage* image) {
    const avifCropRect whole{0, 0, image->width, image->height};
    avifCropRect aperture = whole;
    avifDiagnostics diagnostics;
    if (!(image->transformFlags & AVIF_TRANSFORM_CLAP) ||
        !avifCropRectConvertCleanApertureBox(&aperture, &image->clap, image->width, image->height, image->yuvFormat,
                                             &diagnostics))
        return whole;
    return aperture;
}

}  // namespace

void TAVIFGraphic::LoadFromStream(TStream& Stream) {
    Clear();  // a failed load leaves nothing of the picture before
    Metadata() = {};
    const TWholeFile file(Stream, "AVIF");
    // An ISO base media file starts with its file-type box: size, "ftyp".
    static constexpr uint8_t FileType[] = {'f', 't', 'y', 'p'};
    if (file.Bytes().size() < 12 || !std::equal(FileType, FileType + 4, file.Bytes().begin() + 4))
        throw Exception("Not a valid AVIF file.");

    const std::unique_ptr<avifDecoder, TDecoderDeleter> owner(avifDecoderCreate());
    avifDecoder* const decoder = owner.get();
    if (!decoder) throw EOutOfMemory("AVIF: no memory for the decoder");
    // One thread: libavif's files are one tile, which dav1d's threads did not decode any
    // faster here, and they slowed a small picture down.
    decoder->maxThreads = 1;
    decoder->strictFlags = AVIF_STRICT_DISABLED;  // files viewers open, not only the strictest
    decoder->ignoreExif = decoder->ignoreXMP = AVIF_TRUE;
    // libavif refuses headers past its own limit (it takes none higher); the budget below decides
    // for the rest.
    decoder->imageSizeLimit = AVIF_DEFAULT_IMAGE_SIZE_LIMIT;
    Check(avifDecoderSetIOMemory(decoder, file.Bytes().data(), file.Bytes().size()));
    Check(avifDecoderParse(decoder));

    const avifImage* image = decoder->image;
    const bool alpha = decoder->alphaPresent != 0;
    const TPixelFormat format = alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    {
        TMemoryBudget budget(image->width, image->height);
        budget.TakePicture(format);
        budget.Take(uint64_t(image->width) * image->height * LibraryBytesPerPixel);
    }
    Check(avifDecoderNextImage(decoder));
    image = decoder->image;
    if (image->icc.size > 0) Metadata().IccProfile.assign(image->icc.data, image->icc.data + image->icc.size);

    // What is shown of the decoded planes, lent by a view of them.
    const std::unique_ptr<avifImage, TImageDeleter> view(avifImageCreateEmpty());
    if (!view) throw EOutOfMemory("AVIF: no memory for the decoder");
    const avifCropRect shown = ShownRect(image);
    if (avifImageSetViewRect(view.get(), image, &shown) != AVIF_RESULT_OK)
        throw Exception("Invalid AVIF file: the picture data is damaged.");

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, view.get());
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = image->depth > 8 ? 16 : 8;
    const int channels = alpha ? 4 : 3;
    const TUpright upright{static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                           image->transformFlags & AVIF_TRANSFORM_IROT ? image->irot.angle % 4 : 0,
                           image->transformFlags & AVIF_TRANSFORM_IMIR ? image->imir.mode % 2 : -1};
    SetPixelFormat(format);
    SetSizeForOverwrite(upright.OutWidth(), upright.OutHeight());
    const auto convert = [&] {
        if (avifImageYUVToRGB(view.get(), &rgb) == AVIF_RESULT_OK) return;
        Clear();
        throw Exception("Invalid AVIF file: the picture data is damaged.");
    };

    if (upright.Turns == 0 && upright.Mirror < 0 && rgb.depth == 8) {
        // As stored: straight into the Bitmap's rows, then turned its way up.
        rgb.pixels = ScanLine(Height() - 1);
        rgb.rowBytes = static_cast<uint32_t>(RowStride());
        convert();
        TurnTopFirstRows(*this, [&](const uint8_t* from, uint8_t* to) { std::memcpy(to, from, RowBytes()); });
    } else {
        const size_t sampleBytes = rgb.depth / 8, rowSamples = size_t(rgb.width) * channels;
        rgb.rowBytes = static_cast<uint32_t>(rowSamples * sampleBytes);
        const std::unique_ptr<uint8_t[]> samples(new uint8_t[size_t(rgb.rowBytes) * rgb.height]);
        rgb.pixels = samples.get();
        convert();
        std::vector<uint8_t> row(rowSamples);
        for (int y = 0; y < upright.Height; ++y) {
            const uint8_t* stored = samples.get() + size_t(rgb.rowBytes) * y;
            if (sampleBytes == 2) {
                Samples16To8(stored, row.data(), 16, static_cast<uint32_t>(rowSamples));  // their high bytes
                stored = row.data();
            }
            for (int x = 0; x < upright.Width; ++x) {
                int outX = 0, outY = 0;
                upright.Place(x, y, outX, outY);
                std::memcpy(ScanLine(outY) + size_t(outX) * channels, stored + size_t(x) * channels, channels);
            }
        }
    }
    Metadata().HasAlpha = alpha;
}
