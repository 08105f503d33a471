#include "PngFile.h"

#include <png.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "Exception.h"
#include "PixelRows.h"
#include "WriteSink.h"

namespace {

// What libpng's callbacks report back. libpng leaves a failure by longjmp, so
// a stream error is kept in the sink instead of being thrown through C code.
struct TPngSink {
    TWriteSink Output;
    std::string Message;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    static_cast<TPngSink*>(png_get_error_ptr(png))->Message = message;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, png_size_t length) {
    if (!static_cast<TPngSink*>(png_get_io_ptr(png))->Output.Write(data, length)) png_error(png, "write failed");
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
bool WriteImage(png_structp png, png_infop info, TPngSink* sink, int width, int height, int compression,
                TPixelRows& rows, const std::vector<png_color>& palette, std::vector<uint8_t>& row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, OnPngWrite, OnPngFlush);
    const TPixelKind kind = rows.Kind();
    const int colorType = kind == TPixelKind::Palette ? PNG_COLOR_TYPE_PALETTE
                          : kind == TPixelKind::Grey  ? PNG_COLOR_TYPE_GRAY
                          : kind == TPixelKind::Rgb   ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), rows.BitsPerSample(),
                 colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (compression != DefaultPngCompression) png_set_compression_level(png, compression);
    if (kind == TPixelKind::Palette) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        rows.Fill(y, row);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

void WritePng(TStream& stream, const TBitmap& bitmap, int compression) {
    TPixelRows rows(bitmap, true);
    std::vector<png_color> palette;
    for (const TPaletteEntry& e : rows.Palette()) palette.push_back({e.peRed, e.peGreen, e.peBlue});
    std::vector<uint8_t> row(rows.RowBytes());

    TPngSink sink{TWriteSink(stream), {}};
    TPngWriter writer;
    writer.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnPngError, OnPngWarning);
    if (writer.Png) writer.Info = png_create_info_struct(writer.Png);
    if (!writer.Info) throw EOutOfResources("Out of memory for the PNG writer");
    if (WriteImage(writer.Png, writer.Info, &sink, bitmap.Width(), bitmap.Height(), compression, rows, palette, row))
        return;
    sink.Output.RaiseIfFailed();
    throw EInvalidGraphicOperation("Cannot write the PNG file: " + sink.Message);
}
