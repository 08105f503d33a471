#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "PixelCodecs.h"

#include <atomic>

struct TJpegDecompressor;

// The work of every JPEG strip of a picture together, counted against
// MaxJpegScanPassesPerSample (JpegLibrary.h), so that strips which all hold the same
// file of hundreds of scans fail soon instead of keeping the decoder busy.
struct TJPEGScanWork {
    std::atomic<uint64_t> Done{0};  // samples gone over by the scans begun so far
    uint64_t Limit = 0;
};

// TIFF compression 7: one strip or tile as a JPEG stream, decoded through libjpeg
// (accurate integer DCT, smooth upsampling). The quantisation and Huffman tables that
// the file's strips share (the JPEGTables field) are read once per object, before its
// first strip; a strip's own tables replace them.
//
// Dest receives rows of Width pixels of Components bytes each, the samples as stored,
// or RGB from YCbCr. A JPEG narrower than Width leaves zeros at each row's end; one
// taller than Dest's rows is decoded no further. Bounds as for every TDecoder. A
// stream that is no JPEG, breaks off into bad data, is wider than Width or holds
// another number of components raises EInvalidGraphic "TIFF: the JPEG data is
// damaged."; so does one that would take libjpeg past MemoryLimit, and a scan that
// would take the picture's scans past their work limit, checked as each scan begins.
class TTIFFJPEG final : public TDecoder {
public:
    std::span<const uint8_t> Tables;  // none, or a tables-only JPEG stream
    uint32_t Width = 0;               // pixels per row of Dest; 0 decodes nothing
    uint32_t Components = 1;          // bytes per pixel: the stream's components
    bool FromYCbCr = false;           // three components of YCbCr, turned into RGB
    int64_t MemoryLimit = 0;          // bytes libjpeg may hold for one strip; 0: no limit
    TJPEGScanWork* ScanWork = nullptr;  // shared by the picture's strips; none: no bound

    TTIFFJPEG();
    ~TTIFFJPEG() override;

    void Decode(const uint8_t*& Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize) override;
    // Decode, telling how many bytes of Dest it wrote: whole rows.
    size_t DecodeCounted(const uint8_t* Source, uint8_t* Dest, int32_t PackedSize, int32_t UnpackedSize);
    void Reserved(uintptr_t, uintptr_t, uintptr_t) override {}

private:
    struct TScanMonitor;
    std::unique_ptr<TJpegDecompressor> decompressor_;
    std::unique_ptr<TScanMonitor> monitor_;
    bool ready_ = false;  // created, with the shared tables read
};
