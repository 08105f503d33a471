// JPEG through libjpeg (API 62). libjpeg reports errors by longjmp; every
// function that calls setjmp here holds only trivially destructible locals, so
// a jump never skips a C++ destructor, and the error becomes an EJPEG after it.
#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "Exception.h"

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void ExitOnError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }
void IgnoreMessage(j_common_ptr) {}

[[noreturn]] void RaiseJpegError(int code) { throw EJPEG(Format("JPEG error #%d", code)); }

// The libjpeg objects, released whatever happens.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    Decompressor() {
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = ExitOnError;
        error.pub.output_message = IgnoreMessage;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
};

struct Compressor {
    jpeg_compress_struct info{};
    ErrorManager error{};
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    Compressor() {
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = ExitOnError;
        error.pub.output_message = IgnoreMessage;
    }
    ~Compressor() {
        jpeg_destroy_compress(&info);
        std::free(output);
    }
};

// Returns 0 on success, else libjpeg's message code.
int ReadHeader(Decompressor& d, const std::vector<uint8_t>& data) {
    if (setjmp(d.error.jump)) return d.error.pub.msg_code ? d.error.pub.msg_code : -1;
    jpeg_create_decompress(&d.info);
    jpeg_mem_src(&d.info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.info, TRUE);
    return 0;
}

int StartDecompress(Decompressor& d) {
    if (setjmp(d.error.jump)) return d.error.pub.msg_code ? d.error.pub.msg_code : -1;
    d.info.do_fancy_upsampling = TRUE;
    d.info.dct_method = JDCT_ISLOW;
    d.info.out_color_space = d.info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&d.info);
    return 0;
}

int ReadRows(Decompressor& d, TBitmap& bitmap) {
    if (setjmp(d.error.jump)) return d.error.pub.msg_code ? d.error.pub.msg_code : -1;
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = bitmap.Row(static_cast<int>(d.info.output_scanline)).data();
        jpeg_read_scanlines(&d.info, &row, 1);
    }
    jpeg_finish_decompress(&d.info);
    return 0;
}

int Compress(Compressor& c, const TBitmap& bitmap, int quality, uint8_t* rowBuffer, TColor* rowColors) {
    if (setjmp(c.error.jump)) return c.error.pub.msg_code ? c.error.pub.msg_code : -1;
    jpeg_create_compress(&c.info);
    jpeg_mem_dest(&c.info, &c.output, &c.outputSize);
    c.info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    c.info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    c.info.input_components = 3;
    c.info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, quality, TRUE);
    jpeg_start_compress(&c.info, TRUE);
    const bool direct = bitmap.PixelFormat() == TPixelFormat::pf24bit;
    const std::span<TColor> colors(rowColors, static_cast<size_t>(bitmap.Width()));
    while (c.info.next_scanline < c.info.image_height) {
        const int y = static_cast<int>(c.info.next_scanline);
        JSAMPROW row;
        if (direct) {
            row = const_cast<uint8_t*>(bitmap.Row(y).data());
        } else {
            bitmap.GetRowColors(y, colors);
            for (int x = 0; x < bitmap.Width(); ++x) {
                rowBuffer[3 * x] = GetBValue(colors[x]);
                rowBuffer[3 * x + 1] = GetGValue(colors[x]);
                rowBuffer[3 * x + 2] = GetRValue(colors[x]);
            }
            row = rowBuffer;
        }
        jpeg_write_scanlines(&c.info, &row, 1);
    }
    jpeg_finish_compress(&c.info);
    return 0;
}

}  // namespace

void TJPEGImage::LoadFromStream(TStream& stream) {
    std::vector<uint8_t> data(static_cast<size_t>(stream.Remaining()));
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    Decompressor d;
    if (const int code = ReadHeader(d, data)) RaiseJpegError(code);
    width_ = static_cast<int>(d.info.image_width);
    height_ = static_cast<int>(d.info.image_height);
    data_ = std::move(data);
    decoded_.reset();
}

void TJPEGImage::SaveToStream(TStream& stream) { stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size())); }

void TJPEGImage::AssignTo(TBitmap& bitmap) const {
    if (data_.empty()) {
        bitmap.Clear();
        return;
    }
    Decompressor d;
    if (const int code = ReadHeader(d, data_)) RaiseJpegError(code);
    // Sizing the Bitmap first refuses oversized pictures before libjpeg allocates for them.
    const bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE;
    bitmap.Clear();
    // Grey pictures keep all 256 levels in an 8-bit Bitmap with a grey palette.
    bitmap.SetPixelFormat(grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    if (grey) bitmap.SetPalette(CreateGreyPalette());
    bitmap.SetSize(static_cast<int>(d.info.image_width), static_cast<int>(d.info.image_height));
    if (const int code = StartDecompress(d)) RaiseJpegError(code);
    if (static_cast<int>(d.info.output_width) != bitmap.Width() ||
        static_cast<int>(d.info.output_height) != bitmap.Height())
        RaiseJpegError(JERR_IMAGE_TOO_BIG);
    if (const int code = ReadRows(d, bitmap)) RaiseJpegError(code);
}

void TJPEGImage::Assign(const TBitmap& bitmap) {
    decoded_.reset();
    if (bitmap.Empty()) {
        data_.clear();
        width_ = height_ = 0;
        return;
    }
    Compressor c;
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(bitmap.Width()) * 3);
    std::vector<TColor> rowColors(static_cast<size_t>(bitmap.Width()));
    if (const int code = Compress(c, bitmap, DefaultQuality, rowBuffer.data(), rowColors.data())) RaiseJpegError(code);
    data_.assign(c.output, c.output + c.outputSize);
    width_ = bitmap.Width();
    height_ = bitmap.Height();
}

const TBitmap* TJPEGImage::DisplayBitmap() const {
    if (data_.empty()) return nullptr;
    if (!decoded_) {
        auto bitmap = std::make_unique<TBitmap>();
        AssignTo(*bitmap);
        decoded_ = std::move(bitmap);
    }
    return decoded_.get();
}
