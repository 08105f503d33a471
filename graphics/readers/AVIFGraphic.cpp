#include "AVIFGraphic.h"

#include <avif/avif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "WholeFile.h"

namespace {

struct TDecoderDeleter {
    void operator()(avifDecoder* decoder) const { avifDecoderDestroy(decoder); }
};

// libavif holds the coded picture's planes (up to 16 bits a sample, alpha beside) and
// we the RGB(A) samples it converts them into, before they are placed upright: all
// beside the Bitmap, counted before it decodes.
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
            case 1: outX = y, outY = Width - 1 - x; break;
            case 2: outX = Width - 1 - x, outY = Height - 1 - y; break;
            case 3: outX = Height - 1 - y, outY = x; break;
            default: outX = x, outY = y; break;
        }
        if (Mirror == 0) outY = OutHeight() - 1 - outY;
        if (Mirror == 1) outX = OutWidth() - 1 - outX;
    }
};

// A 16-bit sample as libavif stores it, in the machine's byte order.
uint8_t HighByte(const uint8_t* sample) {
    uint16_t value = 0;
    std::memcpy(&value, sample, sizeof value);
    return static_cast<uint8_t>(value >> 8);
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

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.depth = image->depth > 8 ? 16 : 8;
    const int channels = alpha ? 4 : 3;
    const size_t sampleBytes = rgb.depth / 8;
    rgb.rowBytes = static_cast<uint32_t>(size_t(rgb.width) * channels * sampleBytes);
    std::vector<uint8_t> samples(size_t(rgb.rowBytes) * rgb.height);
    rgb.pixels = samples.data();
    Check(avifImageYUVToRGB(image, &rgb));

    const TUpright upright{static_cast<int>(rgb.width), static_cast<int>(rgb.height),
                           image->transformFlags & AVIF_TRANSFORM_IROT ? image->irot.angle % 4 : 0,
                           image->transformFlags & AVIF_TRANSFORM_IMIR ? image->imir.mode % 2 : -1};
    SetPixelFormat(format);
    SetSizeForOverwrite(upright.OutWidth(), upright.OutHeight());
    const bool asStored = upright.Turns == 0 && upright.Mirror < 0;
    for (int y = 0; y < upright.Height; ++y) {
        const uint8_t* row = samples.data() + size_t(rgb.rowBytes) * y;
        if (asStored && sampleBytes == 1) {
            std::memcpy(ScanLine(y), row, size_t(upright.Width) * channels);
            continue;
        }
        for (int x = 0; x < upright.Width; ++x) {
            int outX = 0, outY = 0;
            upright.Place(x, y, outX, outY);
            uint8_t* to = ScanLine(outY) + size_t(outX) * channels;
            for (int c = 0; c < channels; ++c) {
                const size_t at = (size_t(x) * channels + c) * sampleBytes;
                // 16-bit samples keep their high byte.
                to[c] = sampleBytes == 1 ? row[at] : HighByte(row + at);
            }
        }
    }
    Metadata().HasAlpha = alpha;
}
