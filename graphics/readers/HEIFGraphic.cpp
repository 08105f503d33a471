#include "HEIFGraphic.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "Exception.h"
#include "WholeFile.h"

namespace {

struct THeifDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
    void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
    void operator()(heif_image* image) const { heif_image_release(image); }
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
template <class T>
using THeifPointer = std::unique_ptr<T, THeifDeleter>;

// libheif's own words where the file is damaged otherwise, without their line ending.
[[noreturn]] void Fail(const heif_error& error) {
    if (error.subcode == heif_suberror_End_of_data)
        throw Exception("Invalid HEIF file: the file ends before the picture does.");
    if (error.subcode == heif_suberror_No_ftyp_box) throw Exception("Not a valid HEIF file.");
    std::string why = error.message ? error.message : "";
    while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
    throw Exception("Invalid HEIF file: " + (why.empty() ? std::string("the picture data is damaged") : why) + ".");
}

void Check(const heif_error& error) {
    if (error.code != heif_error_Ok) Fail(error);
}

// libheif holds the coded picture's planes (up to 16 bits a sample, alpha beside),
// their conversion to interleaved 8-bit samples and, for a rotation or crop, a copy of
// those: all beside the Bitmap, counted before it decodes.
constexpr uint64_t LibraryBytesPerPixel = 4 * 2 + 4 + 4;

void RequireRoom(int width, int height, TPixelFormat format) {
    TMemoryBudget budget(width, height);
    budget.TakePicture(format);
    budget.Take(uint64_t(width) * uint64_t(height) * LibraryBytesPerPixel);
}

// The largest side libheif is to accept in the header: the largest picture's pixel count as one row.
constexpr int MaxSide = static_cast<int>(std::min<int64_t>(MaxBitmapBytes / 3, INT32_MAX));

// The longest side libheif is to decode: the side of the largest square whose planes the
// budget holds. The coded picture may claim other sides than the header does (a 1 KB file
// claimed 49383 x 64528 for 24 x 16), and libheif takes planes of the coded sides, which
// only its one limit for either side bounds: a thin picture's long side would let a square
// of that side through.
constexpr int BudgetSquareSide() {
    int64_t side = 1;
    while ((side + 1) * (side + 1) * int64_t{LibraryBytesPerPixel} <= MaxBitmapBytes) ++side;
    return static_cast<int>(side);
}
constexpr int MaxDecodedSide = BudgetSquareSide();

// Stored straight (not premultiplied) colours are what a 32-bit Bitmap holds.
void Unpremultiply(uint8_t* pixel) {
    const unsigned alpha = pixel[3];
    if (alpha == 0 || alpha == 255) return;
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(std::min(255u, (pixel[c] * 255u + alpha / 2) / alpha));
}

}  // namespace

void THEIFGraphic::LoadFromStream(TStream& Stream) {
    Clear();  // a failed load leaves nothing of the picture before
    Metadata() = {};
    const TWholeFile file(Stream, "HEIF");

    const THeifPointer<heif_context> context(heif_context_alloc());
    if (!context) throw EOutOfMemory("HEIF: no memory for the decoder");
    heif_context_set_maximum_image_size_limit(context.get(), MaxSide);
    Check(heif_context_read_from_memory_without_copy(context.get(), file.Bytes().data(), file.Bytes().size(), nullptr));
    heif_image_handle* primary = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &primary));
    const THeifPointer<const heif_image_handle> handle(primary);

    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    const TPixelFormat format = alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    const int headerWidth = heif_image_handle_get_width(primary), headerHeight = heif_image_handle_get_height(primary);
    RequireRoom(headerWidth, headerHeight, format);
    if (std::max(headerWidth, headerHeight) > MaxDecodedSide)
        throw Exception(Format("HEIF: pictures longer than %d pixels on a side are not read.", MaxDecodedSide));
    heif_context_set_maximum_image_size_limit(context.get(), MaxDecodedSide);

    const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(primary);
    if (profile == heif_color_profile_type_rICC || profile == heif_color_profile_type_prof) {
        std::vector<uint8_t> icc(heif_image_handle_get_raw_color_profile_size(primary));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(primary, icc.data()).code == heif_error_Ok)
            Metadata().IccProfile = std::move(icc);
    }

    const THeifPointer<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options) throw EOutOfMemory("HEIF: no memory for the decoder");
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    Check(heif_decode_image(primary, &decoded, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    const THeifPointer<heif_image> image(decoded);

    int stride = 0;
    const uint8_t* planes = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!planes || width <= 0 || height <= 0 ||
        heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != 8)
        throw Exception("Invalid HEIF file: the picture cannot be decoded.");

    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(primary);
    const int channels = alpha ? 4 : 3;
    SetPixelFormat(format);
    SetSizeForOverwrite(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = planes + size_t(stride) * y;
        uint8_t* to = ScanLine(y);
        if (!alpha) {
            SwapRedAndBlue24(from, to, static_cast<size_t>(width));
            continue;
        }
        for (int x = 0; x < width; ++x, from += channels, to += channels) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
            if (premultiplied) Unpremultiply(to);
        }
    }
    Metadata().HasAlpha = alpha;
}
