/*
 * Writes a Bitmap as a Deflate-compressed TIFF by driving libtiff. A seekable stream is written
 * directly through callbacks on a TWriteSink; any other gets the file from a temporary one, copied
 * over once it is complete. Both ways meet in WriteAndClose, which writes the image, closes the
 * TIFF and only then decides whether it worked. Errors are gathered in a string owned by the
 * calling function, which has to outlive the TIFF because closing can still report into it.
 */
#include "TiffFile.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "PixelRows.h"
#include "WriteSink.h"

namespace {

constexpr size_t StripBytes = 64 << 10;

// libtiff's messages about one file; the first error is the one reported.
int OnTiffError(TIFF*, void* message, const char*, const char* format, va_list arguments) {
    // An empty text means no error so far, so later messages, often mere consequences of the
    // first, are dropped. A message longer than 511 characters is cut.
    auto& text = *static_cast<std::string*>(message);
    if (text.empty()) {
        char line[512];
        std::vsnprintf(line, sizeof line, format, arguments);
        text = line;
    }
    // A nonzero result tells libtiff the message is dealt with, so its global handler does not
    // print it as well.
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

tmsize_t OnTiffRead(thandle_t sink, void* data, tmsize_t size) {
    return static_cast<tmsize_t>(static_cast<TWriteSink*>(sink)->Stream().Read(data, size));
}

// Failure goes back to libtiff as -1 instead of an exception; WriteAndClose raises it afterwards
// from the sink.
tmsize_t OnTiffWrite(thandle_t sink, void* data, tmsize_t size) {
    return static_cast<TWriteSink*>(sink)->Write(data, static_cast<size_t>(size)) ? size : -1;
}

toff_t OnTiffSeek(thandle_t sink, toff_t offset, int whence) {
    const TSeekOrigin origin = whence == SEEK_SET   ? TSeekOrigin::soBeginning
                               : whence == SEEK_CUR ? TSeekOrigin::soCurrent
                                                    : TSeekOrigin::soEnd;
    // An exception must not unwind through libtiff's C frames, so a failed seek becomes the error
    // value it expects.
    try {
        return static_cast<toff_t>(
            static_cast<TWriteSink*>(sink)->Stream().Seek(static_cast<int64_t>(offset), origin));
    } catch (const Exception&) {
        return static_cast<toff_t>(-1);
    }
}

// The stream belongs to the caller and stays open when the TIFF is closed.
int OnTiffClose(thandle_t) { return 0; }

toff_t OnTiffSize(thandle_t sink) { return static_cast<toff_t>(static_cast<TWriteSink*>(sink)->Stream().Size()); }

// 0 means the file cannot be mapped, which makes libtiff use the read callback.
int OnTiffMap(thandle_t, void**, toff_t*) { return 0; }

void OnTiffUnmap(thandle_t, void*, toff_t) {}

struct TTiffClose {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TTiffFile = std::unique_ptr<TIFF, TTiffClose>;

// `open` makes the TIFF with the options that route its messages into `message`.
template <class Open>
TTiffFile OpenTiff(std::string& message, Open&& open) {
    // The options are needed only during the open: libtiff copies the handlers and the message's
    // address into the TIFF, so they can be freed straight after. A failed open gives an empty
    // pointer, which WriteAndClose checks.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) throw EOutOfResources("Out of memory for the TIFF writer");
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, nullptr);
    TTiffFile tiff(open(options));
    TIFFOpenOptionsFree(options);
    return tiff;
}

// Returns false when libtiff failed.
bool WriteImage(TIFF* tiff, const TBitmap& bitmap) {
    TPixelRows rows(bitmap, true);
    const TPixelKind kind = rows.Kind();
    const uint16_t photometric = kind == TPixelKind::Palette ? PHOTOMETRIC_PALETTE
                                 : kind == TPixelKind::Grey  ? PHOTOMETRIC_MINISBLACK
                                                             : PHOTOMETRIC_RGB;
    // The chain stops at the first tag refused. Rows per strip is the strip size divided by the
    // row size: an RGB row 1000 pixels wide has 3000 bytes, so 65536 / 3000 gives 21 rows. A row
    // longer than a strip would give 0 and is raised to 1; the inner maximum avoids dividing by
    // zero.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.Width())) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.Height())) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(rows.BitsPerSample())) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(rows.Samples())) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                           static_cast<uint32_t>(std::max<size_t>(1, StripBytes / std::max<size_t>(1, rows.RowBytes()))));
    // Differences of neighbouring indices mean nothing: the predictor is for samples.
    if (kind != TPixelKind::Palette) ok = ok && TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (kind == TPixelKind::Rgba) {
        // Unassociated means that the colours are stored without being multiplied by alpha.
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = ok && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t{1}, extra);
    }
    if (kind == TPixelKind::Palette) {
        // TIFF colour maps hold 16-bit values. Multiplying by 257 repeats the byte, so 128 becomes
        // 32896 and 255 becomes exactly 65535. libtiff reads 1 << BitsPerSample entries from each
        // array, so the palette has to supply that many, and the bit depth has to be set first.
        std::vector<uint16_t> red, green, blue;
        for (const TPaletteEntry& e : rows.Palette()) {
            red.push_back(static_cast<uint16_t>(e.peRed * 257));
            green.push_back(static_cast<uint16_t>(e.peGreen * 257));
            blue.push_back(static_cast<uint16_t>(e.peBlue * 257));
        }
        ok = ok && TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    std::vector<uint8_t> row(rows.RowBytes());
    for (int y = 0; ok && y < bitmap.Height(); ++y) {
        // Filled anew for each line, also because libtiff's predictor may take the differences in
        // this very buffer.
        rows.Fill(y, row);
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
    }
    // Flushing here lets a late failure show in the result; TIFFClose returns nothing.
    return ok && TIFFFlush(tiff) == 1;
}

// Writes the picture and closes the file, which writes what is left.
void WriteAndClose(TTiffFile tiff, const TBitmap& bitmap, const std::string& message,
                   const TWriteSink* sink = nullptr) {
    const bool written = tiff && WriteImage(tiff.get(), bitmap);
    // Closing comes before the checks, since it can still write and so still fail. The sink's own
    // error is raised first, being nearer the cause than libtiff's message about it.
    tiff.reset();
    if (sink) sink->RaiseIfFailed();
    if (!written || !message.empty())
        throw EInvalidGraphicOperation("Cannot write the TIFF file: " + (message.empty() ? "libtiff failed" : message));
}

// Classic TIFF's offsets end at 4 GiB; a picture that may not fit takes BigTIFF.
const char* ModeFor(const TBitmap& bitmap) {
    // Reckons four bytes a pixel before compression, and 3 GiB as the limit to leave room. 30000 x
    // 30000 makes 3.6 billion bytes, above 3221225472, so it takes BigTIFF (the 8 in the mode);
    // 28000 x 28000 stays classic. The cast keeps the product from overflowing an int.
    return static_cast<int64_t>(bitmap.Width()) * bitmap.Height() * 4 > (int64_t{3} << 30) ? "w8" : "w";
}

// libtiff goes back to fill in the header, which a pipe cannot: such a stream
// gets the file from an unnamed temporary one.
void WriteThroughTemporaryFile(TStream& stream, const TBitmap& bitmap) {
    const std::unique_ptr<FILE, int (*)(FILE*)> temporary(std::tmpfile(), std::fclose);
    if (!temporary) throw EFCreateError("Cannot create a temporary file for the TIFF file");
    const int fd = fileno(temporary.get());
    std::string message;
    // libtiff closes the descriptor it is given.
    WriteAndClose(OpenTiff(message, [&](TIFFOpenOptions* options) {
                      // With a duplicate to close, the original descriptor stays open for the
                      // copying below.
                      const int own = ::dup(fd);
                      return own < 0 ? nullptr : TIFFFdOpenExt(own, "TIFF", ModeFor(bitmap), options);
                  }),
                  bitmap, message);
    std::vector<uint8_t> chunk(1 << 20);
    ssize_t n;
    // Duplicated descriptors share one file position, which libtiff has moved; pread takes its own
    // offset and ignores it. 0 ends the loop at the end of the file, a negative count is an error.
    for (off_t at = 0; (n = ::pread(fd, chunk.data(), chunk.size(), at)) > 0; at += n) stream.WriteBuffer(chunk.data(), n);
    if (n < 0) throw EReadError("Cannot read the temporary file of the TIFF file");
}

}  // namespace

void WriteTiff(TStream& stream, const TBitmap& bitmap) {
    if (!stream.Seekable()) {
        WriteThroughTemporaryFile(stream, bitmap);
        return;
    }
    TWriteSink sink(stream);
    std::string message;
    WriteAndClose(OpenTiff(message,
                           [&](TIFFOpenOptions* options) {
                               return TIFFClientOpenExt("TIFF", ModeFor(bitmap), &sink, OnTiffRead, OnTiffWrite,
                                                        OnTiffSeek, OnTiffClose, OnTiffSize, OnTiffMap, OnTiffUnmap,
                                                        options);
                           }),
                  bitmap, message, &sink);
}
