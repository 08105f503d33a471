#include "PngFile.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <exception>
#include <string>
#include <vector>

#include "Exception.h"
#include "Transparency.h"

namespace {

enum class TPngKind { Palette, Grey, Rgb, Rgba };

// The palette padded to every index the pixel depth can hold: an index past
// the palette's end shows black, and a PNG reader must see the same.
std::vector<TPaletteEntry> FullPalette(const TBitmap& bitmap) {
    std::vector<TPaletteEntry> entries(size_t{1} << bitmap.BitsPerPixel());
    const auto own = bitmap.Palette()->Entries();
    std::copy_n(own.begin(), std::min(own.size(), entries.size()), entries.begin());
    return entries;
}

TPngKind KindOf(const TBitmap& bitmap) {
    if (bitmap.BitsPerPixel() <= 8 && bitmap.Palette()) {
        const auto entries = FullPalette(bitmap);
        const bool grey = std::ranges::all_of(
            entries, [](const TPaletteEntry& e) { return e.peRed == e.peGreen && e.peGreen == e.peBlue; });
        return grey ? TPngKind::Grey : TPngKind::Palette;
    }
    if (UsesAlpha(bitmap)) return TPngKind::Rgba;
    return TPngKind::Rgb;
}

int SamplesOf(TPngKind kind) {
    switch (kind) {
        case TPngKind::Rgb:
            return 3;
        case TPngKind::Rgba:
            return 4;
        default:
            return 1;
    }
}

// Row y in the PNG's layout. The Bitmap's indexed rows already pack pixels
// most significant bits first, as PNG does.
void FillRow(const TBitmap& bitmap, int y, TPngKind kind, std::vector<TColor>& colors, std::vector<uint8_t>& row) {
    if (kind == TPngKind::Palette) {
        const auto pixels = bitmap.Row(y);
        std::copy_n(pixels.begin(), std::min(pixels.size(), row.size()), row.begin());
        return;
    }
    bitmap.GetRowColors(y, colors);
    const auto alpha = bitmap.Row(y);
    uint8_t* out = row.data();
    for (size_t x = 0; x < colors.size(); ++x) {
        const TColor c = colors[x];
        *out++ = GetRValue(c);
        if (kind == TPngKind::Grey) continue;
        *out++ = GetGValue(c);
        *out++ = GetBValue(c);
        if (kind == TPngKind::Rgba) *out++ = alpha[4 * x + 3];
    }
}

// What libpng's callbacks report back. libpng leaves a failure by longjmp, so
// a stream error is kept here instead of being thrown through C code.
struct TPngSink {
    TStream* Stream;
    std::exception_ptr WriteFailure;
    std::string Message;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    static_cast<TPngSink*>(png_get_error_ptr(png))->Message = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        sink->Stream->WriteBuffer(data, static_cast<int64_t>(length));
    } catch (...) {
        sink->WriteFailure = std::current_exception();
        failed = true;
    }
    if (failed) png_error(png, "write failed");
}

void OnPngFlush(png_structp) {}

// Owns libpng's write and info structures.
struct TPngWriter {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~TPngWriter() { png_destroy_write_struct(&Png, Info ? &Info : nullptr); }
};

// The only frame libpng may longjmp into: it holds nothing with a destructor.
// Returns false when libpng failed.
bool WriteImage(png_structp png, png_infop info, TPngSink* sink, const TBitmap& bitmap, TPngKind kind,
                const std::vector<png_color>& palette, std::vector<TColor>& colors, std::vector<uint8_t>& row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, OnPngWrite, OnPngFlush);
    const int colorType = kind == TPngKind::Palette ? PNG_COLOR_TYPE_PALETTE
                          : kind == TPngKind::Grey  ? PNG_COLOR_TYPE_GRAY
                          : kind == TPngKind::Rgb   ? PNG_COLOR_TYPE_RGB
                                                    : PNG_COLOR_TYPE_RGB_ALPHA;
    const int depth = kind == TPngKind::Palette ? bitmap.BitsPerPixel() : 8;
    png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()), static_cast<png_uint_32>(bitmap.Height()), depth,
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (kind == TPngKind::Palette) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (int y = 0; y < bitmap.Height(); ++y) {
        FillRow(bitmap, y, kind, colors, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

void WritePng(TStream& stream, const TBitmap& bitmap) {
    const TPngKind kind = KindOf(bitmap);
    std::vector<png_color> palette;
    if (kind == TPngKind::Palette)
        for (const TPaletteEntry& e : FullPalette(bitmap)) palette.push_back({e.peRed, e.peGreen, e.peBlue});
    const int depth = kind == TPngKind::Palette ? bitmap.BitsPerPixel() : 8 * SamplesOf(kind);
    std::vector<uint8_t> row((int64_t{bitmap.Width()} * depth + 7) / 8);
    std::vector<TColor> colors(bitmap.Width());

    TPngSink sink{&stream, nullptr, {}};
    TPngWriter writer;
    writer.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (writer.Png) writer.Info = png_create_info_struct(writer.Png);
    if (!writer.Info) throw EOutOfResources("Out of memory for the PNG writer");
    if (WriteImage(writer.Png, writer.Info, &sink, bitmap, kind, palette, colors, row)) return;
    if (sink.WriteFailure) std::rethrow_exception(sink.WriteFailure);
    throw EInvalidGraphicOperation("Cannot write the PNG file: " + sink.Message);
}
