// GraphicsMagick in a file of its own: its headers define names that clash with ours.
#include <magick/api.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Peers.h"

namespace {

// Reads and writes go by the type's name, as for a file named bench.<type>.
void NameFor(ImageInfo* info, const char* format) {
    std::snprintf(info->magick, sizeof info->magick, "%s", format);
    std::snprintf(info->filename, sizeof info->filename, "bench.%s", format);
}

void Check(bool ok, ExceptionInfo& exception, const char* what) {
    if (ok) return;
    const std::string reason = std::string(what) + ": " + (exception.reason ? exception.reason : "failed");
    DestroyExceptionInfo(&exception);
    throw std::runtime_error(reason);
}

}  // namespace

void InitializeGraphicsMagick() {
    // One thread: with its own (OpenMP) threads it decoded these files no faster, and
    // its idle threads spin on after every call, slowing whatever runs next.
    setenv("OMP_NUM_THREADS", "1", 1);
    InitializeMagick(nullptr);
}

Bytes WriteWithGraphicsMagick(const TSamplePicture& picture, const char* format, bool runLength) {
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    Image* image =
        ConstituteImage(static_cast<unsigned long>(picture.Width), static_cast<unsigned long>(picture.Height),
                        picture.Channels == 3 ? "RGB" : "I", CharPixel, picture.Samples.data(), &exception);
    Check(image, exception, "ConstituteImage");
    ImageInfo* info = CloneImageInfo(nullptr);
    NameFor(info, format);
    std::snprintf(image->magick, sizeof image->magick, "%s", format);
    info->compression = image->compression = runLength ? RLECompression : NoCompression;
    size_t length = 0;
    void* blob = ImageToBlob(info, image, &length, &exception);
    DestroyImage(image);
    DestroyImageInfo(info);
    Check(blob, exception, "ImageToBlob");
    Bytes bytes(static_cast<uint8_t*>(blob), static_cast<uint8_t*>(blob) + length);
    MagickFree(blob);
    DestroyExceptionInfo(&exception);
    return bytes;
}

void DecodeWithGraphicsMagick(TFileBytes file, const char* format) {
    ExceptionInfo exception;
    GetExceptionInfo(&exception);
    ImageInfo* info = CloneImageInfo(nullptr);
    NameFor(info, format);
    Image* image = BlobToImage(info, file.data(), file.size(), &exception);
    DestroyImageInfo(info);
    Check(image, exception, "BlobToImage");
    DestroyImage(image);
    DestroyExceptionInfo(&exception);
}
