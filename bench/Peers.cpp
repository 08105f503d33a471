/*
 * Writes sample pictures as TIFF, GIF, Targa, BMP, JPEG, PNG and WebP through the common C
 * libraries, and decodes such files with the same libraries into buffers that are then dropped.
 * Writers return the file's bytes; decoders return nothing and report failure by an exception.
 * Small callbacks let the libraries read from a cursor over memory or append to a growing byte
 * vector, while libtiff's writer works on a memory file. libjpeg and libpng report errors by a
 * long jump, which their callers turn into exceptions. libtiff's warning handler and stb's
 * run-length flag are state shared by the whole process.
 */
#include "Peers.h"

#include <gif_lib.h>
#include <png.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// ---- libtiff over bytes in memory ----------------------------------------------

struct TMemoryFile {
    // The library keeps only a pointer to this struct as its handle, so it must outlive the open
    // file; the decoders hold it on their stack until after the close.
    TFileBytes Bytes;
    // May stand past the end after a seek; MemoryRead then finds nothing left.
    toff_t Position = 0;
};

// Gives at most what is left and moves the cursor by that much. With 10 bytes and the cursor at 8,
// a request for 4 returns 2 and the next returns 0.
tsize_t MemoryRead(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto& file = *static_cast<TMemoryFile*>(handle);
    // The types are unsigned, so without the comparison a cursor past the end would wrap round to
    // a huge remainder.
    const toff_t left = file.Position < file.Bytes.size() ? file.Bytes.size() - file.Position : 0;
    const auto count = static_cast<tsize_t>(std::min<toff_t>(left, static_cast<toff_t>(size)));
    std::memcpy(buffer, file.Bytes.data() + file.Position, static_cast<size_t>(count));
    file.Position += static_cast<toff_t>(count);
    return count;
}
// DecodeWithLibtiff opens its bytes for reading only; 0 tells libtiff that nothing was written.
tsize_t MemoryWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<TMemoryFile*>(handle);
    // The offset is unsigned, yet seeking backwards works by wrap-around: 8 before the end of 100
    // bytes arrives as 2^64 - 8, and the sum is 92.
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.Position : file.Bytes.size();
    file.Position = base + offset;
    return file.Position;
}
// Nothing to release, as the handle is the caller's own variable; 0 means success.
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<TMemoryFile*>(handle)->Bytes.size(); }
// Lets libtiff read strips in place, its fastest way, as it does for a mapped file.
int MemoryMap(thandle_t handle, tdata_t* base, toff_t* size) {
    auto& file = *static_cast<TMemoryFile*>(handle);
    *base = const_cast<uint8_t*>(file.Bytes.data());
    *size = file.Bytes.size();
    return 1;
}
void MemoryUnmap(thandle_t, tdata_t, toff_t) {}

// The handler is global to libtiff, so the static initialiser sets it just once, on the first call
// from either the writer or the decoder. Errors are still reported.
void QuietTIFFWarnings() {
    static const bool quiet = [] {
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)quiet;
}

// Takes the size from the end of the file. The seek moves the descriptor's offset, but pread is
// given its own offset of 0 and so still reads from the start. The descriptor stays open for the
// caller to close.
Bytes ReadWholeFd(int fd) {
    Bytes bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    Require(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
            "reading back a memory file");
    return bytes;
}

// ---- giflib --------------------------------------------------------------------

int GifRead(GifFileType* gif, GifByteType* buffer, int count) {
    // UserData is the pointer given to DGifOpen. A short count from MemoryRead passes through, and
    // giflib takes it as a failed read.
    auto& file = *static_cast<TMemoryFile*>(gif->UserData);
    return static_cast<int>(MemoryRead(&file, buffer, count));
}

// UserData is the output vector given to EGifOpen. Returning count tells giflib that everything
// was taken; any other number would be a write error.
int GifWrite(GifFileType* gif, const GifByteType* buffer, int count) {
    static_cast<Bytes*>(gif->UserData)->insert(static_cast<Bytes*>(gif->UserData)->end(), buffer, buffer + count);
    return count;
}

// ---- stb -----------------------------------------------------------------------

void AppendToBytes(void* context, void* data, int size) {
    // stb may deliver a file in several pieces, so each is added at the end of the vector passed
    // as context.
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// ---- libjpeg -------------------------------------------------------------------

struct TJpegError {
    // Must stay the first member: libjpeg only knows the address of the manager, and
    // JumpOnJpegError casts that back to the whole struct.
    jpeg_error_mgr Manager;
    // Filled by setjmp in the calling function, which must still be running when an error jumps
    // here.
    std::jmp_buf Jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return. The jump makes the
// caller's setjmp return 1, which leads to its cleanup branch.
void JumpOnJpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1); }

// ---- libtiff's writer ------------------------------------------------------------

uint16_t CompressionOf(TTIFFVariant variant) {
    switch (variant) {
        case TTIFFVariant::Raw:
            return COMPRESSION_NONE;
        case TTIFFVariant::PackBits:
            return COMPRESSION_PACKBITS;
        case TTIFFVariant::Deflate:
        // Shares the scheme with plain Deflate; the predictor is a tag of its own, set by
        // WriteTIFFWithLibtiff.
        case TTIFFVariant::DeflatePredictor:
            return COMPRESSION_ADOBE_DEFLATE;
        case TTIFFVariant::JPEG:
            return COMPRESSION_JPEG;
        case TTIFFVariant::Group4:
            return COMPRESSION_CCITTFAX4;
        // The LZW variants end here, LZWPredictor and TiledLZW among them.
        default:
            return COMPRESSION_LZW;
    }
}

// The tiles of the tiled variant, written with TIFFWriteTile; the parts past the
// picture are zero.
void WriteTiles(TIFF* tiff, const TSamplePicture& picture, uint32_t tileWidth, uint32_t tileLength) {
    const size_t pixelBytes = size_t(picture.Channels);
    // One buffer serves all tiles, each stored at full size: 256 x 256 pixels in three channels
    // take 196,608 bytes.
    Bytes tile(size_t{tileWidth} * tileLength * pixelBytes);
    for (uint32_t top = 0; top < uint32_t(picture.Height); top += tileLength)
        for (uint32_t left = 0; left < uint32_t(picture.Width); left += tileWidth) {
            // Without this, a tile at the right or bottom edge would keep pixels of the tile
            // before it in the part past the picture.
            std::fill(tile.begin(), tile.end(), 0);
            // For a picture 1000 wide and tiles of 256, the last tile starts at 768 and takes 232
            // columns. Its rows still lie a full tile width apart.
            const uint32_t columns = std::min(tileWidth, uint32_t(picture.Width) - left);
            for (uint32_t y = top; y < std::min(top + tileLength, uint32_t(picture.Height)); ++y)
                std::memcpy(tile.data() + (y - top) * tileWidth * pixelBytes, picture.Row(int(y)) + left * pixelBytes,
                            columns * pixelBytes);
            Require(TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0, "TIFFWriteTile");
        }
}

}  // namespace

// libtiff seeks back while writing to fill in offsets, so it gets an anonymous memory file rather
// than an append callback. The tags go in first, then tiles or rows; the bytes are read back after
// the close. Group4 expects one channel with samples of 0 or 1.
Bytes WriteTIFFWithLibtiff(const TSamplePicture& picture, TTIFFVariant variant) {
    QuietTIFFWarnings();
    const int fd = memfd_create("bench.tif", 0);
    Require(fd >= 0, "memfd_create");
    // TIFFClose closes the descriptor it was given.
    TIFF* tiff = TIFFFdOpen(dup(fd), "bench.tif", "w");
    Require(tiff, "TIFFFdOpen");
    const bool jpeg = variant == TTIFFVariant::JPEG, colour = picture.Channels == 3;
    const bool fax = variant == TTIFFVariant::Group4;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(picture.Width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(picture.Height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(picture.Channels));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(fax ? 1 : 8));
    // JPEG as scanners and cameras write it: YCbCr, subsampled 2 x 2.
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 fax       ? PHOTOMETRIC_MINISWHITE
                 : !colour ? PHOTOMETRIC_MINISBLACK
                 : jpeg    ? PHOTOMETRIC_YCBCR
                           : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Has to come before the predictor and JPEG tags, which libtiff knows only once their codec
    // has been chosen.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, CompressionOf(variant));
    if (variant == TTIFFVariant::LZWPredictor || variant == TTIFFVariant::DeflatePredictor)
        TIFFSetField(tiff, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    if (jpeg) {
        TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // takes RGB rows
    }
    if (variant == TTIFFVariant::TiledLZW) {
        // TIFF wants tile sides in multiples of 16.
        constexpr uint32_t TileSize = 256;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, TileSize);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, TileSize);
        WriteTiles(tiff, picture, TileSize, TileSize);
    } else {
        // The default strip height is worked out from the width, samples, depth and compression
        // set above, so it is asked for after them.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
        // libtiff applies the predictor in place, so it gets a copy of each row.
        Bytes row(fax ? size_t(picture.Width + 7) / 8 : size_t(picture.Width) * picture.Channels);
        for (int y = 0; y < picture.Height; ++y) {
            if (fax) {
                // The bits are joined in with |=, so ones left from the previous row would
                // otherwise stay.
                std::fill(row.begin(), row.end(), 0);
                // Packs eight pixels to a byte, the leftmost in the highest bit. Pixel 10 goes to
                // byte 1, shifted by 7 - 2 = 5, so a sample of 1 adds 0x20. A width of 1001 needs
                // (1001 + 7) / 8 = 126 bytes.
                for (int x = 0; x < picture.Width; ++x) row[x / 8] |= uint8_t(picture.Row(y)[x] << (7 - x % 8));
            } else {
                std::memcpy(row.data(), picture.Row(y), row.size());
            }
            Require(TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1, "TIFFWriteScanline");
        }
    }
    // Writes out the last strip and the directory, so the file is complete only now. fd is still
    // open, because libtiff closed its duplicate.
    TIFFClose(tiff);
    Bytes bytes = ReadWholeFd(fd);
    close(fd);
    return bytes;
}

// Decodes every strip or tile in file order, each into its own slot of one buffer. Tiles stay one
// after another and are not put together into picture rows.
void DecodeWithLibtiff(TFileBytes bytes) {
    QuietTIFFWarnings();
    TMemoryFile file{bytes};
    TIFF* tiff = TIFFClientOpen("bench.tif", "rm", &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                                MemoryMap, MemoryUnmap);
    Require(tiff, "TIFFClientOpen");
    uint16_t compression = 0, photometric = 0;
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    // As a viewer asks for it: RGB, not the stored subsampled YCbCr.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // Asked after the colour mode is set, because libtiff then gives piece sizes for full RGB
    // rather than for subsampled YCbCr.
    const bool tiled = TIFFIsTiled(tiff);
    const tmsize_t pieceBytes = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    // Every piece gets a full-sized slot, even a last strip with fewer rows. The array is left
    // uninitialised, so no zero filling counts as decoding time.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[static_cast<size_t>(pieceBytes) * pieces]);
    for (uint32_t p = 0; p < pieces; ++p) {
        uint8_t* into = pixels.get() + static_cast<size_t>(pieceBytes) * p;
        Require((tiled ? TIFFReadEncodedTile(tiff, p, into, pieceBytes)
                       : TIFFReadEncodedStrip(tiff, p, into, pieceBytes)) >= 0,
                "TIFFReadEncoded");
    }
    TIFFClose(tiff);
}

Bytes WriteGIFWithGiflib(const TSamplePicture& indices, const Bytes& palette) {
    // The palette holds 256 colours as red, green and blue bytes, and each sample is an index into
    // it.
    Require(indices.Channels == 1 && palette.size() == 3 * 256, "GIF sample must be indexed");
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    Require(gif, "EGifOpen");
    std::vector<GifColorType> colours(256);
    // Entry 2, for example, takes palette bytes 6, 7 and 8.
    for (int i = 0; i < 256; ++i) colours[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    // giflib makes its own copy of the map for the screen, so ours is still to be freed below. The
    // 8 is the colour resolution in bits and the 0 the background index.
    bool ok = EGifPutScreenDesc(gif, indices.Width, indices.Height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, indices.Width, indices.Height, false, nullptr) == GIF_OK;
    // Stops at the first line that fails. The error is thrown only after the file is closed and
    // the map freed, so a failure releases both.
    for (int y = 0; ok && y < indices.Height; ++y)
        ok = EGifPutLine(gif, const_cast<uint8_t*>(indices.Row(y)), indices.Width) == GIF_OK;
    // Adds the trailer through GifWrite, so out is complete only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    Require(ok, "writing GIF");
    return out;
}

void DecodeWithGiflib(TFileBytes bytes) {
    TMemoryFile file{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&file, GifRead, &error);
    Require(gif, "DGifOpen");
    // Reads all frames and keeps them as colour indices; no conversion to RGB takes place. The
    // result is checked after the close, so a failed decode still frees giflib's memory.
    const bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &error);
    Require(ok, "DGifSlurp");
}

Bytes WriteTargaWithStb(const TSamplePicture& picture, bool runLength) {
    Bytes out;
    // A global of stb's, set on each call so that an earlier call's choice does not carry over.
    // Two Targa writers must not run at the same time.
    stbi_write_tga_with_rle = runLength ? 1 : 0;
    Require(stbi_write_tga_to_func(AppendToBytes, &out, picture.Width, picture.Height, picture.Channels,
                                   picture.Samples.data()) != 0,
            "stbi_write_tga");
    return out;
}

Bytes WriteBMPWithStb(const TSamplePicture& picture) {
    Bytes out;
    Require(stbi_write_bmp_to_func(AppendToBytes, &out, picture.Width, picture.Height, picture.Channels,
                                   picture.Samples.data()) != 0,
            "stbi_write_bmp");
    return out;
}

void DecodeWithStb(TFileBytes bytes) {
    int width = 0, height = 0, channels = 0;
    // The final 0 keeps the file's own number of channels, so stb adds no conversion. The length
    // is passed as an int, which limits the file to 2 GB.
    uint8_t* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 0);
    Require(pixels, stbi_failure_reason());
    stbi_image_free(pixels);
}

Bytes WriteJPEGWithLibjpeg(const TSamplePicture& picture) {
    // Zeroed so that jpeg_destroy_compress in the error branch finds no memory manager, and does
    // nothing, if creation itself fails.
    jpeg_compress_struct info{};
    TJpegError error;
    info.err = jpeg_std_error(&error.Manager);
    // Set after jpeg_std_error, which fills in every handler, this one included.
    error.Manager.error_exit = JumpOnJpegError;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Comes before the first call that can fail. No object with a destructor is created between
    // here and the last libjpeg call, as the jump would skip it.
    if (setjmp(error.Jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        throw std::runtime_error("writing JPEG");
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(picture.Width);
    info.image_height = static_cast<JDIMENSION>(picture.Height);
    info.input_components = picture.Channels;
    info.in_color_space = picture.Channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    // Chooses its settings from in_color_space, so that must be set already. It also resets the
    // quality, which is why jpeg_set_quality follows.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // next_scanline is advanced by jpeg_write_scanlines itself and so serves as the loop counter.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(picture.Row(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Flushes the rest and stores the final address and length in buffer and size, which are not
    // to be read earlier. The memory comes from malloc, hence std::free.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

void DecodeWithLibjpeg(TFileBytes bytes) {
    jpeg_decompress_struct info{};
    TJpegError error;
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JumpOnJpegError;
    // Not a vector: its zero filling would be charged to libjpeg.
    uint8_t* volatile pixels = nullptr;
    // pixels is volatile because it changes after setjmp; otherwise its value would be
    // indeterminate after the jump. If the error came before the allocation, it is null and
    // delete[] does nothing.
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        delete[] pixels;
        throw std::runtime_error("decoding JPEG");
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output size and channel count are settled by jpeg_start_decompress, so the buffer can be
    // sized only here.
    const size_t rowBytes = size_t{info.output_width} * info.output_components;
    pixels = new uint8_t[rowBytes * info.output_height];
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + rowBytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    delete[] pixels;
}

// ---- libpng and libwebp ----------------------------------------------------------

namespace {

// The picture as libpng's simplified writer takes it: RGB, RGBA (alpha from the
// samples), 16-bit RGB (the samples as high bytes, a pattern as low bytes), or
// indices with SamplePalette.
Bytes PngImageSamples(const TSamplePicture& picture, TPNGVariant variant, png_image& image) {
    // Fills in image and returns the matching samples. Both must agree, since libpng reads the
    // buffer purely by format, width and height.
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.Width);
    image.height = static_cast<png_uint_32>(picture.Height);
    const size_t pixels = size_t(picture.Width) * picture.Height;
    switch (variant) {
        case TPNGVariant::RGB:
            image.format = PNG_FORMAT_RGB;
            return picture.Samples;
        case TPNGVariant::Palette:
            image.format = PNG_FORMAT_RGB_COLORMAP;
            // With three bytes per entry, libpng reads 768 bytes from the palette passed by
            // WritePNGWithLibpng.
            image.colormap_entries = 256;
            return picture.Samples;
        case TPNGVariant::RGBA: {
            image.format = PNG_FORMAT_RGBA;
            Bytes rgba(pixels * 4);
            for (size_t i = 0; i < pixels; ++i) {
                std::memcpy(&rgba[4 * i], &picture.Samples[3 * i], 3);
                // Alpha is red XOR green: 200 and 100 give 172. The source must have three
                // channels.
                rgba[4 * i + 3] = uint8_t(picture.Samples[3 * i] ^ picture.Samples[3 * i + 1]);
            }
            return rgba;
        }
        case TPNGVariant::RGB16: {
            image.format = PNG_FORMAT_LINEAR_RGB;
            Bytes wide(pixels * 3 * 2);
            for (size_t i = 0; i < pixels * 3; ++i) {
                // A sample of 200 becomes 0xC878: 200 is the high byte, and 200 * 7 = 1400 leaves
                // 120 as the low one. It is stored in the machine's byte order, as the simplified
                // interface expects.
                const uint16_t sample = uint16_t(picture.Samples[i] << 8 | (picture.Samples[i] * 7 & 255));
                std::memcpy(&wide[2 * i], &sample, 2);
            }
            return wide;
        }
    }
    // A value outside the cases above ends here, with no samples.
    return {};
}

// Read cursor for libpng. Position cannot pass the end, because ReadPngMemory checks before it
// advances.
struct TPngMemory {
    TFileBytes Bytes;
    size_t Position = 0;
};

void ReadPngMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* memory = static_cast<TPngMemory*>(png_get_io_ptr(png));
    // libpng expects exactly count bytes and has no short read. png_error does not return but
    // jumps to the setjmp in DecodeWithLibpng, so nothing is copied.
    if (count > memory->Bytes.size() - memory->Position) png_error(png, "end of data");
    std::memcpy(out, memory->Bytes.data() + memory->Position, count);
    memory->Position += count;
}

}  // namespace

Bytes WritePNGWithLibpng(const TSamplePicture& picture, TPNGVariant variant) {
    png_image image{};
    const Bytes samples = PngImageSamples(picture, variant, image);
    const Bytes palette = SamplePalette();
    const void* colormap = variant == TPNGVariant::Palette ? palette.data() : nullptr;
    png_alloc_size_t size = 0;
    // With no buffer, this call only finds the size; the second call writes. The first 0 keeps
    // 16-bit samples from being cut to 8, and the second says that rows are packed without
    // padding.
    Require(png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, colormap), image.message);
    Bytes out(size);
    Require(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, colormap), image.message);
    out.resize(size);
    return out;
}

// libpng as an application uses it bare: rows in its own layout (16-bit samples cut to
// their high byte, 2-bit indices widened, as ours), into one buffer, without the byte
// order our Bitmap needs.
void DecodeWithLibpng(TFileBytes bytes) {
    TPngMemory memory{bytes};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    uint8_t* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    // An error in any libpng call below lands here. Both pointers are volatile since they change
    // after setjmp, and either may still be null, which free accepts.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        std::free(rows);
        throw std::runtime_error("decoding PNG");
    }
    png_set_read_fn(png, &memory, ReadPngMemory);
    png_read_info(png, info);
    png_set_strip_16(png);
    // Palettes with transparency become RGBA, and grey below 8 bits is widened to 8. A palette
    // without transparency keeps its indices, unpacked to one per byte.
    if (png_get_valid(png, info, PNG_INFO_tRNS) || png_get_color_type(png, info) != PNG_COLOR_TYPE_PALETTE)
        png_set_expand(png);
    else
        png_set_packing(png);
    png_set_interlace_handling(png);
    // Applies the requests above to info, so the row size asked for next is that of the output. A
    // 16-bit RGB row of 100 pixels then counts 300 bytes, not 600.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    // libpng wants one pointer per row; all of them point into the single buffer.
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowBytes * y;
    png_read_image(png, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(pixels);
    std::free(rows);
}

Bytes WriteWebPWithLibwebp(const TSamplePicture& picture, bool lossless) {
    uint8_t* out = nullptr;
    // Rows are packed at three bytes per pixel, so the picture must have three channels.
    const int stride = picture.Width * 3;
    const size_t size = lossless
                            ? WebPEncodeLosslessRGB(picture.Samples.data(), picture.Width, picture.Height, stride, &out)
                            : WebPEncodeRGB(picture.Samples.data(), picture.Width, picture.Height, stride, 80, &out);
    // libwebp returns a size of 0 on failure. On success it has allocated out itself, so the bytes
    // are copied and the memory goes back through WebPFree.
    Require(size > 0, "encoding WebP");
    Bytes file(out, out + size);
    WebPFree(out);
    return file;
}

void DecodeWithLibwebp(TFileBytes bytes) {
    int width = 0, height = 0;
    // Allocates the RGB buffer itself and returns null when the data cannot be decoded, so the
    // allocation is part of the decoding.
    uint8_t* pixels = WebPDecodeRGB(bytes.data(), bytes.size(), &width, &height);
    Require(pixels, "decoding WebP");
    WebPFree(pixels);
}
