// JPEG through libjpeg (API 62), its errors turned into EJPEG after the jump
// back (JpegLibrary.h).
#include "Jpeg.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "Exception.h"
#include "Exif.h"
#include "JpegLibrary.h"

namespace {

// "JPEG error #N: " and libjpeg's own words for its last error.
[[noreturn]] void RaiseJpegError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX] = "";
    info->err->format_message(info, text);
    throw EJPEG(Format("JPEG error #%d: %s", info->err->msg_code, text));
}

// libjpeg's progress hook: counts each scan's work as the scan begins, before any of
// it is decoded, and stops the one that would pass the bound. This bounds the count
// of scans too: every scan goes over a component at least.
struct TScanWorkMonitor {
    jpeg_progress_mgr Progress{};
    uint64_t Done = 0;
    int CountedScans = 0;
    bool TooMuchWork = false;

    static void Monitor(j_common_ptr info) {
        auto* self = reinterpret_cast<TScanWorkMonitor*>(info->progress);
        const auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (d->input_scan_number <= self->CountedScans) return;
        const uint64_t pixels = uint64_t{d->image_width} * d->image_height;
        self->Done += pixels * static_cast<uint64_t>(std::max(d->comps_in_scan, 1)) *
                      static_cast<uint64_t>(d->input_scan_number - self->CountedScans);
        self->CountedScans = d->input_scan_number;
        if (self->Done <= MaxJpegScanPassesPerSample * pixels * static_cast<uint64_t>(std::max(d->num_components, 1)))
            return;
        self->TooMuchWork = true;
        longjmp(reinterpret_cast<TJpegErrorManager*>(info->err)->jump, 1);
    }
};

struct Decompressor : TJpegDecompressor {
    TScanWorkMonitor monitor;
    Decompressor() { monitor.Progress.progress_monitor = TScanWorkMonitor::Monitor; }

    [[noreturn]] void RaiseError() {
        if (monitor.TooMuchWork)
            throw EJPEG(Format("JPEG file's scans go over the picture more than %d times",
                               static_cast<int>(MaxJpegScanPassesPerSample)));
        RaiseJpegError(reinterpret_cast<j_common_ptr>(&info));
    }
};

// libjpeg writes its compressed bytes through this into a stream. A stream that
// takes fewer bytes ends the compression with libjpeg's write error.
struct StreamDestination {
    jpeg_destination_mgr pub;
    TStream* stream;
    JOCTET buffer[64 * 1024];

    static void Init(j_compress_ptr info) {
        auto* self = reinterpret_cast<StreamDestination*>(info->dest);
        self->pub.next_output_byte = self->buffer;
        self->pub.free_in_buffer = sizeof self->buffer;
    }
    // No exception may cross libjpeg's C frames: a failed write becomes its error.
    static void WriteBuffer(j_compress_ptr info, int64_t count) {
        auto* self = reinterpret_cast<StreamDestination*>(info->dest);
        bool written = false;
        try {
            written = self->stream->Write(self->buffer, count) == count;
        } catch (...) {
        }
        if (!written) ERREXIT(info, JERR_FILE_WRITE);
    }
    static boolean EmptyBuffer(j_compress_ptr info) {
        WriteBuffer(info, sizeof buffer);
        Init(info);
        return TRUE;
    }
    static void Term(j_compress_ptr info) {
        WriteBuffer(info, static_cast<int64_t>(sizeof buffer - info->dest->free_in_buffer));
    }
};

struct Compressor {
    jpeg_compress_struct info{};
    TJpegErrorManager error{};
    StreamDestination destination{};
    explicit Compressor(TStream& stream) {
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = JumpOnJpegError;
        error.pub.output_message = IgnoreJpegMessage;
        destination.pub.init_destination = StreamDestination::Init;
        destination.pub.empty_output_buffer = StreamDestination::EmptyBuffer;
        destination.pub.term_destination = StreamDestination::Term;
        destination.stream = &stream;
    }
    ~Compressor() { jpeg_destroy_compress(&info); }
};

// Each returns whether libjpeg went through; else its error manager holds what went wrong.
bool ReadHeader(Decompressor& d, const std::vector<uint8_t>& data) {
    if (setjmp(d.error.jump)) return false;
    jpeg_create_decompress(&d.info);
    d.info.progress = &d.monitor.Progress;
    jpeg_mem_src(&d.info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d.info, TRUE);
    return true;
}

// What the header's APP1 (EXIF) and APP2 (ICC profile, in numbered chunks) segments
// say. A profile with a chunk missing, repeated or numbered past its count is none.
TPictureMetadata MetadataOf(const jpeg_decompress_struct& info) {
    static constexpr char ExifSignature[] = "Exif\0";  // and a second NUL, the literal's own
    static constexpr char IccSignature[] = "ICC_PROFILE";
    constexpr size_t IccHeader = sizeof IccSignature + 2;  // the signature, chunk number, chunk count
    TPictureMetadata metadata;
    std::vector<std::span<const uint8_t>> chunks;
    bool chunksValid = true;
    bool exifSeen = false;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        const std::span<const uint8_t> bytes(m->data, m->data_length);
        if (m->marker == JPEG_APP0 + 1 && !exifSeen && bytes.size() >= sizeof ExifSignature &&
            std::memcmp(bytes.data(), ExifSignature, sizeof ExifSignature) == 0) {
            exifSeen = true;
            metadata.Orientation = ExifOrientation(bytes);
        } else if (m->marker == JPEG_APP0 + 2 && bytes.size() >= IccHeader &&
                   std::memcmp(bytes.data(), IccSignature, sizeof IccSignature) == 0) {
            const size_t number = bytes[sizeof IccSignature], count = bytes[sizeof IccSignature + 1];
            if (chunks.empty()) chunks.resize(count);
            if (number == 0 || count != chunks.size() || number > count || !chunks[number - 1].empty()) {
                chunksValid = false;
                continue;
            }
            chunks[number - 1] = bytes.subspan(IccHeader);
        }
    }
    if (chunksValid && !chunks.empty() && std::ranges::none_of(chunks, [](auto c) { return c.empty(); }))
        for (const auto chunk : chunks)
            metadata.IccProfile.insert(metadata.IccProfile.end(), chunk.begin(), chunk.end());
    return metadata;
}

// Bytes that libjpeg keeps besides the picture: a file of several scans holds
// every block's coefficients until the last one.
int64_t CoefficientBytes(Decompressor& d) {
    if (!jpeg_has_multiple_scans(&d.info)) return 0;
    const auto roundUp = [](int64_t value, int64_t step) { return (value + step - 1) / step * step; };
    int64_t total = 0;
    for (int c = 0; c < d.info.num_components; ++c) {
        const jpeg_component_info& component = d.info.comp_info[c];
        total += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * int64_t{sizeof(JBLOCK)};
    }
    return total;
}

bool IsCmykFile(const Decompressor& d) {
    return d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
}

bool StartDecompress(Decompressor& d, int64_t memoryLimit) {
    if (setjmp(d.error.jump)) return false;
    d.info.mem->max_memory_to_use = memoryLimit;
    d.info.do_fancy_upsampling = TRUE;
    d.info.dct_method = JDCT_ISLOW;
    d.info.out_color_space = d.info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE
                             : IsCmykFile(d)                          ? JCS_CMYK
                                                                      : JCS_EXT_BGR;
    jpeg_start_decompress(&d.info);
    return true;
}

// Ink as print programs write it, to the light it leaves: Adobe's files store the
// ink inverted (255 for none), others as it is.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const int black = inverted ? cmyk[3] : 255 - cmyk[3];
        for (int channel = 0; channel < 3; ++channel) {
            const int ink = inverted ? cmyk[2 - channel] : 255 - cmyk[2 - channel];
            bgr[channel] = static_cast<uint8_t>((ink * black + 127) / 255);
        }
    }
}

// cmykRow: a buffer for one row of four-byte pixels when the file is CMYK, else null.
bool ReadRows(Decompressor& d, TBitmap& bitmap, uint8_t* cmykRow, const TJPEGImage::TRowsDecoded& decoded) {
    if (setjmp(d.error.jump)) return false;
    while (d.info.output_scanline < d.info.output_height) {
        uint8_t* out = bitmap.Row(static_cast<int>(d.info.output_scanline)).data();
        JSAMPROW row = cmykRow ? cmykRow : out;
        if (jpeg_read_scanlines(&d.info, &row, 1) == 1 && cmykRow)
            CmykToBgr(cmykRow, out, bitmap.Width(), d.info.saw_Adobe_marker);
        if (decoded) decoded(static_cast<int>(d.info.output_scanline));
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

bool CompressRows(Compressor& c, const TBitmap& bitmap, int quality, uint8_t* rowBuffer, TColor* rowColors) {
    if (setjmp(c.error.jump)) return false;
    jpeg_create_compress(&c.info);
    c.info.dest = &c.destination.pub;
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
            // libjpeg's row type is not const, but compressing only reads the row.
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
    return true;
}

}  // namespace

void TJPEGImage::LoadFromStream(TStream& stream) {
    Metadata() = {};
    std::vector<uint8_t> data(static_cast<size_t>(stream.Remaining()));
    stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    Decompressor d;
    if (!ReadHeader(d, data)) d.RaiseError();
    width_ = static_cast<int>(d.info.image_width);
    height_ = static_cast<int>(d.info.image_height);
    Metadata() = MetadataOf(d.info);
    cmyk_ = IsCmykFile(d);
    inkInverted_ = d.info.saw_Adobe_marker;
    data_ = std::move(data);
    decoded_.reset();
}

void TJPEGImage::SaveToStream(TStream& stream) { stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size())); }

void TJPEGImage::AssignTo(TBitmap& bitmap) const { DecodeApart(bitmap, false); }

void TJPEGImage::DecodeInto(TBitmap& bitmap, const TRowsDecoded& decoded) const {
    if (data_.empty())
        bitmap.Clear();
    else
        Decode(bitmap, false, decoded);
}

void TJPEGImage::AssignInkTo(TBitmap& bitmap) const { DecodeApart(bitmap, cmyk_); }

// Decoded apart, so that a failure leaves the Bitmap as it was.
void TJPEGImage::DecodeApart(TBitmap& bitmap, bool keepInk) const {
    if (data_.empty()) {
        bitmap.Clear();
        return;
    }
    TBitmap decoded;
    Decode(decoded, keepInk, {});
    bitmap = std::move(decoded);
}

void TJPEGImage::Decode(TBitmap& decoded, bool keepInk, const TRowsDecoded& rowsDecoded) const {
    Decompressor d;
    if (!ReadHeader(d, data_)) d.RaiseError();
    const int width = static_cast<int>(d.info.image_width), height = static_cast<int>(d.info.image_height);
    const bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE;
    const bool convertInk = IsCmykFile(d) && !keepInk;
    const TPixelFormat format = grey ? TPixelFormat::pf8bit : keepInk ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    // The picture and what libjpeg keeps while decoding it share the load's budget,
    // checked before either is allocated.
    TMemoryBudget budget(width, height);
    budget.TakePicture(format);
    // libjpeg may allocate all that the picture leaves; what it took for the header is small.
    const auto libraryLimit = static_cast<int64_t>(budget.Left());
    budget.Take(static_cast<uint64_t>(CoefficientBytes(d) + (convertInk ? int64_t{width} * 4 : 0)));

    // Grey pictures keep all 256 levels in an 8-bit Bitmap with a grey palette.
    decoded.SetPixelFormat(format);
    if (grey) decoded.SetPalette(CreateGreyPalette());
    decoded.SetSizeForOverwrite(width, height);
    std::vector<uint8_t> cmykRow(convertInk ? static_cast<size_t>(width) * 4 : 0);
    if (!StartDecompress(d, libraryLimit)) d.RaiseError();
    if (static_cast<int>(d.info.output_width) != width || static_cast<int>(d.info.output_height) != height) {
        d.error.pub.msg_code = JERR_IMAGE_TOO_BIG;
        d.error.pub.msg_parm.i[0] = JPEG_MAX_DIMENSION;
        d.RaiseError();
    }
    if (!ReadRows(d, decoded, cmykRow.empty() ? nullptr : cmykRow.data(), rowsDecoded)) d.RaiseError();
}

void TJPEGImage::Assign(const TBitmap& bitmap) {
    decoded_.reset();
    Metadata() = {};
    cmyk_ = inkInverted_ = false;
    if (bitmap.Empty()) {
        data_.clear();
        width_ = height_ = 0;
        return;
    }
    TMemoryStream compressed;
    Compress(bitmap, compressed);
    data_ = compressed.Bytes();
    width_ = bitmap.Width();
    height_ = bitmap.Height();
}

void TJPEGImage::Compress(const TBitmap& bitmap, TStream& stream, int quality) {
    if (bitmap.Empty()) return;
    Compressor c(stream);
    std::vector<uint8_t> rowBuffer(static_cast<size_t>(bitmap.Width()) * 3);
    std::vector<TColor> rowColors(static_cast<size_t>(bitmap.Width()));
    if (!CompressRows(c, bitmap, quality, rowBuffer.data(), rowColors.data()))
        RaiseJpegError(reinterpret_cast<j_common_ptr>(&c.info));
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
