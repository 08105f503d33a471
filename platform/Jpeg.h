#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Graphics.h"

// A JPEG picture over libjpeg. It keeps the compressed bytes; the pixels are
// decoded on demand (full size, fancy upsampling, accurate integer DCT).
class TJPEGImage : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr std::string_view ClassName{"TJPEGImage"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TJPEGImage>(); }

    static constexpr int DefaultQuality = 90;

    bool Empty() const override { return data_.empty(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }

    // Reads the rest of the stream and its header; errors raise EJPEG "JPEG error #%d: "
    // and libjpeg's text.
    void LoadFromStream(TStream& stream) override;
    // Writes the compressed bytes; nothing when empty.
    void SaveToStream(TStream& stream) override;

    // Decodes into a Bitmap: 24 bits for colour (CMYK and YCCK converted to RGB),
    // 8 bits with a 256-grey palette for grey. The Bitmap changes only when the
    // whole picture decoded; errors raise EJPEG, EOutOfResources past the size cap
    // (which counts libjpeg's buffers too).
    void AssignTo(TBitmap& bitmap) const;
    // The same, but a CMYK or YCCK file's ink is kept as stored, for a colour profile
    // to convert: a 32-bit Bitmap of C, M, Y, K bytes, inverted (255 for no ink) where
    // InkInverted(). Other files decode as AssignTo does.
    void AssignInkTo(TBitmap& bitmap) const;
    // How many rows are decoded so far, told after each row; it must not throw.
    using TRowsDecoded = std::function<void(int rows)>;
    // Decodes as AssignTo does, but straight into `bitmap`, sized before the first row, so
    // that other threads may take each row as soon as `decoded` has told of it. After a
    // failure the Bitmap holds what was decoded so far.
    void DecodeInto(TBitmap& bitmap, const TRowsDecoded& decoded) const;
    bool IsCmyk() const { return cmyk_; }
    bool InkInverted() const { return inkInverted_; }
    // Compresses the Bitmap's pixels (quality 90, baseline, colour). An empty
    // Bitmap leaves the image empty.
    void Assign(const TBitmap& bitmap);
    // Compresses the Bitmap's pixels the same way straight into a stream, at the
    // given quality (1 to 100); an empty Bitmap writes nothing.
    static void Compress(const TBitmap& bitmap, TStream& stream, int quality = DefaultQuality);

    const TBitmap* DisplayBitmap() const override;

private:
    void DecodeApart(TBitmap& bitmap, bool keepInk) const;
    void Decode(TBitmap& decoded, bool keepInk, const TRowsDecoded& rowsDecoded) const;

    std::vector<uint8_t> data_;
    int width_ = 0;
    int height_ = 0;
    bool cmyk_ = false;
    bool inkInverted_ = false;
    mutable std::unique_ptr<TBitmap> decoded_;
};
