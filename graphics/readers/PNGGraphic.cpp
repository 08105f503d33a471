// PNG through libpng. libpng reports errors by longjmp; the two functions that
// call setjmp here hold only trivially destructible locals, so a jump never skips
// a C++ destructor, and the error becomes an Exception after they return.
#include "PNGGraphic.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "Exception.h"
#include "Exif.h"

namespace {

// What libpng's callbacks hand back: a stream's exception is kept here rather than
// thrown through C code, and so is libpng's message.
struct TPngSource {
    TStream* Stream;
    std::exception_ptr ReadFailure;
    char Message[160];
    // Once the rows are being read: libpng would go on to inflate whatever the image data
    // holds past the last row, however long, so its first read after that row ends the
    // load instead, as complete.
    bool ReadingRows;
    png_uint_32 Height;
    bool PictureComplete;
    png_uint_32 RowsSwapped;  // rows whose red and blue are already swapped
    int Orientation;          // from the first eXIf chunk; 0 until one is seen
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* source = static_cast<TPngSource*>(png_get_error_ptr(png));
    std::snprintf(source->Message, sizeof source->Message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Every chunk libpng passes over comes here, read whole only when within the chunk
// limit; the first eXIf gives the orientation. All are then dropped.
int OnPassedOverChunk(png_structp png, png_unknown_chunkp chunk) {
    auto* source = static_cast<TPngSource*>(png_get_user_chunk_ptr(png));
    if (source->Orientation == 0 && std::memcmp(chunk->name, "eXIf", 4) == 0)
        source->Orientation = ExifOrientation({chunk->data, chunk->size});
    return 1;
}

// libpng counts a pass past the seventh, or a row past the last, only once the picture is whole.
bool PictureIsComplete(png_structp png, const TPngSource& source) {
    return source.ReadingRows &&
           (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= source.Height);
}

void ReadFromStream(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
    if (PictureIsComplete(png, *source)) {
        source->PictureComplete = true;
        png_longjmp(png, 1);
    }
    int64_t got = 0;
    try {
        got = source->Stream->Read(data, static_cast<int64_t>(length));
    } catch (...) {
        source->ReadFailure = std::current_exception();
    }
    // Outside the handler: png_error leaves by longjmp.
    if (source->ReadFailure) png_error(png, "read failed");
    if (got != static_cast<int64_t>(length)) png_error(png, "the file ends before the picture does");
}

// Owns libpng's read and info structures.
struct TPngReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    ~TPngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

struct TPngLayout {
    TPixelFormat Format;
    bool Grey;
    bool SwapRedAndBlue;  // RGB rows into the Bitmap's blue, green, red
    bool Interlaced;
    png_uint_32 Width;
    png_uint_32 Height;
    png_size_t RowBytes;
};

// Reads the chunks before the pixels and asks libpng for rows in the Bitmap's layout.
bool ReadHeader(png_structp png, png_infop info, TPngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    layout->Grey = colorType == PNG_COLOR_TYPE_GRAY;
    if (depth == 16) png_set_strip_16(png);  // the high byte
    if (colorType == PNG_COLOR_TYPE_PALETTE && !transparency) {
        layout->Format = depth == 1 ? TPixelFormat::pf1bit : depth == 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
        if (depth == 2) png_set_packing(png);
    } else if (colorType == PNG_COLOR_TYPE_GRAY && !transparency) {
        layout->Format = depth == 1 ? TPixelFormat::pf1bit : TPixelFormat::pf8bit;
        if (depth == 2 || depth == 4) png_set_expand_gray_1_2_4_to_8(png);
    } else if (colorType == PNG_COLOR_TYPE_RGB && !transparency) {
        // Red and blue are swapped here after each row, quicker than libpng's own swap.
        layout->Format = TPixelFormat::pf24bit;
        layout->SwapRedAndBlue = true;
    } else {
        // An alpha channel, or transparency from the tRNS chunk made into one.
        layout->Format = TPixelFormat::pf32bit;
        layout->Grey = false;
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
    }
    layout->Interlaced = png_set_interlace_handling(png) > 1;
    png_read_update_info(png, info);
    layout->Width = png_get_image_width(png, info);
    layout->Height = png_get_image_height(png, info);
    layout->RowBytes = png_get_rowbytes(png, info);
    return true;
}

// Returns whether every row was read; rows past source->RowsSwapped still need their swap.
bool ReadRows(png_structp png, const TPngLayout* layout, png_bytepp rows, TPngSource* source) {
    if (setjmp(png_jmpbuf(png))) return source->PictureComplete;
    source->Height = layout->Height;
    source->ReadingRows = true;
    // Each row is swapped while it is still in the cache; interlaced rows only once complete.
    if (!layout->SwapRedAndBlue || layout->Interlaced) {
        png_read_image(png, rows);
        return true;
    }
    for (png_uint_32 y = 0; y < layout->Height; ++y) {
        png_read_row(png, rows[y], nullptr);
        SwapRedAndBlue24(rows[y], rows[y], layout->Width);
        source->RowsSwapped = y + 1;
    }
    return true;
}

// Profiles come inflated and bounded by the chunk limit; a damaged one libpng drops.
std::vector<uint8_t> IccProfileOf(png_structp png, png_infop info) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (!png_get_iCCP(png, info, &name, &compression, &profile, &length)) return {};
    return {profile, profile + length};
}

[[noreturn]] void RaiseFailure(const TPngSource& source) {
    if (source.ReadFailure) std::rethrow_exception(source.ReadFailure);
    throw Exception(Format("Invalid PNG file: %s.", source.Message));
}

std::unique_ptr<TPalette> PaletteOf(png_structp png, png_infop info) {
    png_colorp colors = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colors, &count);
    TLogPalette palette;
    palette.palNumEntries = static_cast<uint16_t>(count);
    for (int i = 0; i < count && i < MaxPaletteEntries; ++i)
        palette.palPalEntry[i] = {colors[i].red, colors[i].green, colors[i].blue, 0};
    return CreatePalette(palette);
}

}  // namespace

void TPNGGraphic::LoadFromStream(TStream& Stream) {
    Clear();  // a failed load leaves nothing of the picture before
    Metadata() = {};
    png_byte signature[8] = {};
    if (Stream.Read(signature, sizeof signature) != sizeof signature || png_sig_cmp(signature, 0, sizeof signature))
        throw Exception("Not a valid PNG file.");

    TPngSource source{&Stream, nullptr, {}, false, 0, false, 0, 0};
    TPngReader reader;
    reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, OnPngError, OnPngWarning);
    if (reader.Png) reader.Info = png_create_info_struct(reader.Png);
    if (!reader.Info) throw EOutOfResources("Out of memory for the PNG reader");
    png_set_read_fn(reader.Png, &source, ReadFromStream);
    png_set_sig_bytes(reader.Png, sizeof signature);
    png_set_user_limits(reader.Png, MaxBitmapDimension, MaxBitmapDimension);
    png_set_chunk_malloc_max(reader.Png, MaxChunkBytes);
    // Text, suggested palettes and the other ancillary chunks are passed over uninflated,
    // held only when within the chunk limit whatever length they claim; only transparency
    // and the colour profile change how the picture looks, the eXIf orientation how it stands.
    png_set_keep_unknown_chunks(reader.Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static constexpr png_byte KeptChunks[] = "iCCP";
    png_set_keep_unknown_chunks(reader.Png, PNG_HANDLE_CHUNK_AS_DEFAULT, KeptChunks, 1);
    png_set_read_user_chunk_fn(reader.Png, &source, OnPassedOverChunk);

    TPngLayout layout{};
    if (!ReadHeader(reader.Png, reader.Info, &layout)) RaiseFailure(source);

    SetPixelFormat(layout.Format);
    if (layout.Grey && layout.Format == TPixelFormat::pf1bit) {
        TLogPalette blackAndWhite;
        blackAndWhite.palNumEntries = 2;
        blackAndWhite.palPalEntry[1] = {255, 255, 255, 0};
        SetPalette(CreatePalette(blackAndWhite));
    } else if (layout.Grey) {
        SetPalette(CreateGreyPalette());
    } else if (layout.Format != TPixelFormat::pf24bit && layout.Format != TPixelFormat::pf32bit) {
        SetPalette(PaletteOf(reader.Png, reader.Info));
    }
    // Every pixel of every row is written below, or the Bitmap is cleared.
    SetSizeForOverwrite(static_cast<int>(layout.Width), static_cast<int>(layout.Height));
    if (static_cast<png_size_t>(RowBytes()) != layout.RowBytes) {
        Clear();
        throw Exception("Invalid PNG file: unexpected row layout.");
    }
    std::vector<png_bytep> rows(layout.Height);
    for (int y = 0; y < Height(); ++y) rows[y] = ScanLine(y);
    if (!ReadRows(reader.Png, &layout, rows.data(), &source)) {
        Clear();
        RaiseFailure(source);
    }
    if (layout.SwapRedAndBlue)
        for (png_uint_32 y = source.RowsSwapped; y < layout.Height; ++y)
            SwapRedAndBlue24(rows[y], rows[y], layout.Width);
    Metadata().IccProfile = IccProfileOf(reader.Png, reader.Info);
    if (source.Orientation != 0) Metadata().Orientation = source.Orientation;
    Metadata().HasAlpha = layout.Format == TPixelFormat::pf32bit;  // alpha, or tRNS made into it
}
