#include "TIFFJPEG.h"

#include <algorithm>

#include "Exception.h"
#include "JpegLibrary.h"

namespace {

constexpr const char* Damaged = "TIFF: the JPEG data is damaged.";
// Rows asked of libjpeg at once: enough for its tallest row group.
constexpr JDIMENSION RowsPerRead = 16;

}  // namespace

// libjpeg's progress hook with the strip's share of the picture's scan work: called
// as it reads, it counts each scan as it begins and stops the one that would pass the
// limit, besides a file of too many scans.
struct TTIFFJPEG::TScanMonitor {
    jpeg_progress_mgr Progress{};
    TJPEGScanWork* Work = nullptr;
    int CountedScans = 0;

    static void Monitor(j_common_ptr info) {
        StopAfterMaxJpegScans(info);
        auto* self = reinterpret_cast<TScanMonitor*>(info->progress);
        const auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (!self->Work || d->input_scan_number <= self->CountedScans) return;
        const uint64_t samples = uint64_t{d->image_width} * d->image_height *
                                 static_cast<uint64_t>(std::max(d->comps_in_scan, 1)) *
                                 static_cast<uint64_t>(d->input_scan_number - self->CountedScans);
        self->CountedScans = d->input_scan_number;
        if (self->Work->Done.fetch_add(samples) + samples > self->Work->Limit)
            longjmp(reinterpret_cast<TJpegErrorManager*>(info->err)->jump, 1);
    }
};

namespace {

// Each returns 0 on success, else libjpeg's message code (JpegLibrary.h).
int Create(TJpegDecompressor& d, jpeg_progress_mgr* progress, int64_t memoryLimit, const uint8_t* tables,
           size_t tableBytes) {
    if (setjmp(d.error.jump)) return d.ErrorCode();
    jpeg_create_decompress(&d.info);
    d.info.progress = progress;
    if (memoryLimit > 0) d.info.mem->max_memory_to_use = memoryLimit;
    if (tableBytes > 0) {
        jpeg_mem_src(&d.info, tables, static_cast<unsigned long>(tableBytes));
        // A tables-only stream; one that holds a picture too gives its tables all the same.
        jpeg_read_header(&d.info, FALSE);
        jpeg_abort_decompress(&d.info);
    }
    return 0;
}

int ReadHeader(TJpegDecompressor& d, const uint8_t* data, size_t size, bool fromYCbCr) {
    if (setjmp(d.error.jump)) return d.ErrorCode();
    jpeg_mem_src(&d.info, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d.info, TRUE);
    // The photometric field says what the components are, not the stream's markers.
    d.info.jpeg_color_space = fromYCbCr ? JCS_YCbCr : JCS_UNKNOWN;
    d.info.out_color_space = fromYCbCr ? JCS_RGB : JCS_UNKNOWN;
    d.info.do_fancy_upsampling = TRUE;
    d.info.dct_method = JDCT_ISLOW;
    return 0;
}

int StartDecompress(TJpegDecompressor& d) {
    if (setjmp(d.error.jump)) return d.ErrorCode();
    jpeg_start_decompress(&d.info);
    return 0;
}

int ReadRows(TJpegDecompressor& d, uint8_t* dest, size_t rowBytes, JDIMENSION rows) {
    if (setjmp(d.error.jump)) return d.ErrorCode();
    JSAMPROW pointers[RowsPerRead];
    while (d.info.output_scanline < rows) {
        const JDIMENSION first = d.info.output_scanline, count = std::min(RowsPerRead, rows - first);
        for (JDIMENSION r = 0; r < count; ++r) pointers[r] = dest + (first + r) * rowBytes;
        // A memory source never suspends: every call gives a row at least.
        if (jpeg_read_scanlines(&d.info, pointers, count) == 0) break;
    }
    return 0;
}

void Check(int code) {
    if (code) throw EInvalidGraphic(Damaged);
}

}  // namespace

TTIFFJPEG::TTIFFJPEG()
    : decompressor_(std::make_unique<TJpegDecompressor>()), monitor_(std::make_unique<TScanMonitor>()) {
    monitor_->Progress.progress_monitor = TScanMonitor::Monitor;
}
TTIFFJPEG::~TTIFFJPEG() = default;

void TTIFFJPEG::Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    DecodeCounted(Source, Dest, PackedSize, UnpackedSize);
}

size_t TTIFFJPEG::DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) {
    const size_t rowBytes = size_t{Width} * Components;
    const size_t destRows = rowBytes == 0 ? 0 : static_cast<size_t>(std::max(UnpackedSize, 0)) / rowBytes;
    if (destRows == 0 || PackedSize <= 0) return 0;
    TJpegDecompressor& d = *decompressor_;
    if (!ready_) {
        monitor_->Work = ScanWork;
        if (Create(d, &monitor_->Progress, MemoryLimit, Tables.data(), Tables.size())) {
            jpeg_destroy_decompress(&d.info);  // so that a later call starts afresh
            throw EInvalidGraphic(Damaged);
        }
        ready_ = true;
    }
    // Ends what an earlier strip left half done; the tables stay.
    jpeg_abort_decompress(&d.info);
    monitor_->CountedScans = 0;
    Check(ReadHeader(d, Source, static_cast<size_t>(PackedSize), FromYCbCr));
    const bool fits = d.info.image_width <= Width && d.info.num_components == static_cast<int>(Components) &&
                      (!FromYCbCr || Components == 3);
    if (!fits) throw EInvalidGraphic(Damaged);
    Check(StartDecompress(d));
    const auto rows = static_cast<JDIMENSION>(std::min<size_t>(d.info.output_height, destRows));
    Check(ReadRows(d, Dest, rowBytes, rows));
    // Only the rows libjpeg wrote: the rest of the buffer may hold an earlier strip's.
    const size_t done = std::min<size_t>(d.info.output_scanline, rows);
    const size_t written = size_t{d.info.output_width} * Components;
    if (written < rowBytes)
        for (size_t r = 0; r < done; ++r) std::fill(Dest + r * rowBytes + written, Dest + (r + 1) * rowBytes, 0);
    jpeg_abort_decompress(&d.info);
    return done * rowBytes;
}
