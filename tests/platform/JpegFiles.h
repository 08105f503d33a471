#pragma once

// JPEG files for tests, made with libjpeg's own compressor, and the surgery on
// their segments that turns a good file into a hostile one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

struct TJpegSettings {
    int Width = 16;
    int Height = 16;
    int Components = 3;
    J_COLOR_SPACE InputSpace = JCS_RGB;
    J_COLOR_SPACE FileSpace = JCS_YCbCr;
    bool AdobeMarker = false;
    bool Progressive = false;
};

// `samples`: rows top first, Components bytes per pixel.
inline std::vector<uint8_t> CompressJpeg(const TJpegSettings& settings, const std::vector<uint8_t>& samples) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    jpeg_mem_dest(&info, &output, &outputSize);
    info.image_width = static_cast<JDIMENSION>(settings.Width);
    info.image_height = static_cast<JDIMENSION>(settings.Height);
    info.input_components = settings.Components;
    info.in_color_space = settings.InputSpace;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, settings.FileSpace);
    info.write_Adobe_marker = settings.AdobeMarker ? TRUE : FALSE;
    jpeg_set_quality(&info, 95, TRUE);
    if (settings.Progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const size_t rowBytes = static_cast<size_t>(settings.Width) * settings.Components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(&samples[info.next_scanline * rowBytes]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(output, output + outputSize);
    std::free(output);
    return bytes;
}

struct TJpegMarker {
    size_t Offset;
    uint8_t Code;
};

// Every marker of the file in order, entropy-coded data skipped.
inline std::vector<TJpegMarker> JpegMarkers(const std::vector<uint8_t>& file) {
    std::vector<TJpegMarker> markers{{0, 0xD8}};
    size_t at = 2;
    while (at + 1 < file.size()) {
        if (file[at] != 0xFF) throw std::runtime_error("not a marker");
        const uint8_t code = file[at + 1];
        markers.push_back({at, code});
        if (code == 0xD9) break;
        at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3]);
        if (code == 0xDA)  // scan data runs to the next marker that is not a stuffed byte or a restart
            while (at + 1 < file.size() &&
                   !(file[at] == 0xFF && file[at + 1] != 0 && (file[at + 1] < 0xD0 || file[at + 1] > 0xD7)))
                ++at;
    }
    return markers;
}

// The file without its first segment of the given marker.
inline std::vector<uint8_t> WithoutSegment(const std::vector<uint8_t>& file, uint8_t code) {
    for (const TJpegMarker& m : JpegMarkers(file))
        if (m.Code == code) {
            std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(m.Offset));
            cut.insert(cut.end(),
                       file.begin() +
                           static_cast<std::ptrdiff_t>(m.Offset + 2 + (file[m.Offset + 2] << 8 | file[m.Offset + 3])),
                       file.end());
            return cut;
        }
    throw std::runtime_error("no such segment");
}

// The file with its frame header claiming another size.
inline std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> file, uint16_t width, uint16_t height) {
    for (const TJpegMarker& m : JpegMarkers(file))
        if (m.Code >= 0xC0 && m.Code <= 0xC2) {
            file[m.Offset + 5] = static_cast<uint8_t>(height >> 8);
            file[m.Offset + 6] = static_cast<uint8_t>(height);
            file[m.Offset + 7] = static_cast<uint8_t>(width >> 8);
            file[m.Offset + 8] = static_cast<uint8_t>(width);
            return file;
        }
    throw std::runtime_error("no frame header");
}

// A progressive file whose last scan (with the tables before it) comes `extra` more times.
inline std::vector<uint8_t> WithRepeatedLastScan(const std::vector<uint8_t>& file, int extra) {
    const std::vector<TJpegMarker> markers = JpegMarkers(file);
    std::vector<size_t> scans;
    for (size_t i = 0; i < markers.size(); ++i)
        if (markers[i].Code == 0xDA) scans.push_back(i);
    if (scans.size() < 2) throw std::runtime_error("not a multi-scan file");
    const size_t begin = markers[scans[scans.size() - 2] + 1].Offset, end = markers.back().Offset;
    std::vector<uint8_t> longer(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(end));
    for (int i = 0; i < extra; ++i)
        longer.insert(longer.end(), file.begin() + static_cast<std::ptrdiff_t>(begin),
                      file.begin() + static_cast<std::ptrdiff_t>(end));
    longer.insert(longer.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
    return longer;
}
