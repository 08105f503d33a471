#pragma once
// What every decoder over libjpeg (API 62) shares. libjpeg reports errors by longjmp;
// every function that calls setjmp on these objects holds only trivially destructible
// locals, so a jump never skips a C++ destructor, and the error becomes an exception
// after it.

#include <csetjmp>
#include <cstdint>
#include <cstdio>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

// Each scan of a progressive file goes over the whole picture again; a few dozen
// is usual, and a file with thousands would keep the decoder busy for minutes.
constexpr int MaxJpegScans = 500;
// And the scans' work is bounded, not only their count: each scan goes over its pixels once
// for each component it holds, however few coefficients it carries, and a picture (or all
// the JPEG strips of a TIFF together) may take this many passes over each of its samples.
constexpr uint64_t MaxJpegScanPassesPerSample = 32;

struct TJpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool tooManyScans;
};

inline void JumpOnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<TJpegErrorManager*>(info->err)->jump, 1); }
inline void IgnoreJpegMessage(j_common_ptr) {}

// libjpeg's progress hook, called while it reads: stops a file with too many scans.
inline void StopAfterMaxJpegScans(j_common_ptr info) {
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= MaxJpegScans) return;
    auto* error = reinterpret_cast<TJpegErrorManager*>(info->err);
    error->tooManyScans = true;
    longjmp(error->jump, 1);
}

// The libjpeg decompressor, released whatever happens. Its errors jump to error.jump,
// which the function calling libjpeg sets; jpeg_create_decompress is left to it.
struct TJpegDecompressor {
    jpeg_decompress_struct info{};
    TJpegErrorManager error{};
    jpeg_progress_mgr progress{};
    TJpegDecompressor() {
        info.err = jpeg_std_error(&error.pub);
        error.pub.error_exit = JumpOnJpegError;
        error.pub.output_message = IgnoreJpegMessage;
        progress.progress_monitor = StopAfterMaxJpegScans;
    }
    ~TJpegDecompressor() { jpeg_destroy_decompress(&info); }
    TJpegDecompressor(const TJpegDecompressor&) = delete;
    TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

    // The message code of the error that jumped back; -1 when libjpeg gave none.
    int ErrorCode() const { return error.pub.msg_code ? error.pub.msg_code : -1; }
};
