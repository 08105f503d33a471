#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Classes.h"
#include "LoadWatch.h"
#include "Pixels.h"

// Three-byte pixels with their first and last bytes swapped (RGB to BGR and back),
// a shuffle at a time; Source may be Dest.
void SwapRedAndBlue24(const uint8_t* Source, uint8_t* Dest, size_t Pixels);

// A colour field `bits` wide (1 to 32) as a byte: value x 255 / its maximum, rounded,
// so that full scale is 255 whatever the width.
constexpr uint8_t ScaleFieldToByte(uint32_t value, int bits) {
    const uint64_t maximum = (uint64_t{1} << bits) - 1;
    return static_cast<uint8_t>((value * uint64_t{255} + maximum / 2) / maximum);
}

// ---- Palettes -------------------------------------------------------------

struct TPaletteEntry {
    uint8_t peRed = 0;
    uint8_t peGreen = 0;
    uint8_t peBlue = 0;
    uint8_t peFlags = 0;
    bool operator==(const TPaletteEntry&) const = default;
};

constexpr uint16_t LogPaletteVersion = 0x300;
constexpr int MaxPaletteEntries = 256;

struct TLogPalette {
    uint16_t palVersion = LogPaletteVersion;
    uint16_t palNumEntries = 0;
    TPaletteEntry palPalEntry[MaxPaletteEntries] = {};
};

// The palette object a Bitmap takes over.
class TPalette {
public:
    explicit TPalette(std::span<const TPaletteEntry> entries) : entries_(entries.begin(), entries.end()) {}
    std::span<const TPaletteEntry> Entries() const { return entries_; }
    int Count() const { return static_cast<int>(entries_.size()); }
    TColor Color(int index) const;  // black for an index past the end

private:
    std::vector<TPaletteEntry> entries_;
};

// At most 256 entries are taken, whatever palNumEntries says.
std::unique_ptr<TPalette> CreatePalette(const TLogPalette& logPalette);

// The platform's stock palettes.
std::unique_ptr<TPalette> CreateDefault16Palette();    // the 16 VGA colours
std::unique_ptr<TPalette> CreateDefault8BitPalette();  // 256 entries
std::unique_ptr<TPalette> CreateGreyPalette();         // 256 entries, entry i = (i, i, i)

// ---- Graphic classes ------------------------------------------------------

class TGraphic;

// What the picture registry keeps per row: a class it can instantiate and ask
// about its ancestry (unregistering a class removes its descendants too).
struct TGraphicClass {
    std::string_view Name;
    const TGraphicClass* Parent;
    std::unique_ptr<TGraphic> (*Create)();

    bool InheritsFrom(const TGraphicClass& other) const {
        for (const TGraphicClass* c = this; c; c = c->Parent)
            if (c == &other) return true;
        return false;
    }
};

// Each graphic class declares `using Inherited = Base;` and
// `static constexpr std::string_view ClassName{"TName"};`.
template <class T>
const TGraphicClass& GraphicClassOf() {
    static const TGraphicClass cls{T::ClassName,
                                   [] {
                                       if constexpr (std::is_same_v<typename T::Inherited, void>)
                                           return static_cast<const TGraphicClass*>(nullptr);
                                       else
                                           return &GraphicClassOf<typename T::Inherited>();
                                   }(),
                                   []() -> std::unique_ptr<TGraphic> {
                                       if constexpr (std::is_abstract_v<T>)
                                           return nullptr;
                                       else
                                           return std::make_unique<T>();
                                   }};
    return cls;
}

// A large picture's memory is first touched as it loads: asked for in 2 MiB pages, it
// takes one fault per 2 MiB instead of one per 4 KiB (most of a near-cap load's time).
void AskForHugePages(void* block, size_t bytes) noexcept;

// Pixel memory comes from calloc and is not written again when it is sized: a large
// block is fresh zeroed pages from the system, so a picture whose file fills only a
// few rows never touches (or pays for) the rest. Memory for a Bitmap sized for
// overwriting comes from malloc: clearing reused memory costs as much as a copy.
template <class T>
struct TPixelAllocator {
    using value_type = T;
    // Every copy frees with free(), whichever way it allocated.
    using is_always_equal = std::true_type;
    TPixelAllocator() = default;
    explicit TPixelAllocator(bool zeroed) noexcept : Zeroed(zeroed) {}
    template <class U>
    TPixelAllocator(const TPixelAllocator<U>& other) noexcept : Zeroed(other.Zeroed) {}
    T* allocate(size_t n) {
        if (void* p = Zeroed ? std::calloc(n, sizeof(T)) : std::malloc(n * sizeof(T))) {
            AskForHugePages(p, n * sizeof(T));
            return static_cast<T*>(p);
        }
        throw std::bad_alloc();
    }
    void deallocate(T* p, size_t) noexcept { std::free(p); }
    // Elements made without a value keep what the allocation holds.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const TPixelAllocator&, const TPixelAllocator&) { return true; }

    bool Zeroed = true;
};
using TPixelBytes = std::vector<uint8_t, TPixelAllocator<uint8_t>>;

class TBitmap;

// What a reader learns of a picture beside its pixels, which opening applies
// afterwards so that every reader need not: the EXIF orientation (1 is as stored,
// 2-8 as EXIF numbers them), the embedded ICC profile, and whether the picture
// has an alpha channel the reader knows of (so that alpha 0 throughout stays
// transparent, where a bare 32-bit bitmap's zero fourth byte means opaque); in a
// picture of palette indices with alpha, the one index that is transparent.
struct TPictureMetadata {
    int Orientation = 1;
    std::vector<uint8_t> IccProfile;
    bool HasAlpha = false;
    int TransparentIndex = -1;  // -1: none
};

class TGraphic {
public:
    using Inherited = void;
    static constexpr std::string_view ClassName{"TGraphic"};

    virtual ~TGraphic() = default;
    virtual const TGraphicClass& ClassType() const = 0;

    virtual bool Empty() const = 0;
    virtual int Width() const = 0;
    virtual int Height() const = 0;

    virtual void LoadFromStream(TStream& stream) = 0;
    virtual void SaveToStream(TStream& stream) = 0;
    // Opens the file for reading and calls LoadFromStream at position 0.
    virtual void LoadFromFile(const std::string& fileName);
    // Writes beside the file and replaces it only when SaveToStream succeeded.
    void SaveToFile(const std::string& fileName);

    // The pixels to show for this graphic, or nullptr when there is nothing to show.
    virtual const TBitmap* DisplayBitmap() const = 0;

    // Filled by LoadFromStream; a reader that knows nothing of these leaves the defaults.
    TPictureMetadata& Metadata() { return metadata_; }
    const TPictureMetadata& Metadata() const { return metadata_; }

private:
    TPictureMetadata metadata_;
};

// ---- Bitmap ---------------------------------------------------------------

enum class TPixelFormat { pfNotSet, pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// Bits per pixel of a format; the device format is 32 bits here, "not set" 0.
int BitsPerPixel(TPixelFormat format);

// Raises EOutOfResources "Picture too large: W x H pixels" for sides no Bitmap can have
// (FitsBitmapDimensions, Pixels.h): a reader refuses such a header before it sizes
// anything by it.
void RequireBitmapDimensions(int64_t width, int64_t height);

// What one load holds at once beside the file's own bytes (the picture, and the tables
// and buffers of the reader or of a library it calls), counted against the one size
// cap, so that no header makes a load take more memory than the largest picture would.
// Taking more than is left raises EOutOfResources "Picture too large: W x H pixels".
class TMemoryBudget {
public:
    TMemoryBudget(int64_t width, int64_t height) : width_(width), height_(height) {}

    bool Fits(uint64_t bytes) const { return bytes <= left_; }
    uint64_t Left() const { return left_; }
    void Take(uint64_t bytes);
    // The rows of a Bitmap of the picture's size in the format, padded as a Bitmap pads them
    // (a format not set is the device's, as the Bitmap takes it).
    void TakePicture(TPixelFormat format);

private:
    int64_t width_, height_;
    uint64_t left_ = static_cast<uint64_t>(PictureBytesCap());
};

// A device-independent bitmap. Rows are padded to 4 bytes and stored bottom-up;
// row 0 is the top row as shown.
class TBitmap : public TGraphic {
public:
    using Inherited = TGraphic;
    static constexpr std::string_view ClassName{"TBitmap"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TBitmap>(); }

    TBitmap() = default;
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    TBitmap(TBitmap&&) noexcept = default;
    TBitmap& operator=(TBitmap&&) noexcept = default;

    bool Empty() const override { return width_ == 0 || height_ == 0; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    // Raise EOutOfResources past the size cap; existing pixels that still fit are kept.
    void SetWidth(int width) { SetSize(width, height_); }
    void SetHeight(int height) { SetSize(width_, height); }
    void SetSize(int width, int height);
    // Sizes the Bitmap afresh with its pixels left as memory holds them, for a
    // reader that writes every row whole or clears the Bitmap when it fails; the
    // padding past each row's bytes is zeroed here.
    void SetSizeForOverwrite(int width, int height);

    TPixelFormat PixelFormat() const { return pixelFormat_; }
    // A new indexed format brings its stock palette. On a non-empty Bitmap the
    // pixels are converted keeping their colours as far as the new format allows.
    void SetPixelFormat(TPixelFormat format);
    int BitsPerPixel() const { return ::BitsPerPixel(pixelFormat_); }

    // Releases the image: 0 by 0, pixel format not set, no palette.
    void Clear();
    // Copies another Bitmap's format, palette and pixels.
    void Assign(const TBitmap& source);

    int RowBytes() const;   // bytes of one row's pixels
    int RowStride() const;  // RowBytes padded to 4
    // Row y (0 = top). Row() is exactly that row's pixel bytes; writing through
    // it can never reach a neighbouring row. Both raise EInvalidGraphicOperation
    // for a row outside the picture.
    std::span<uint8_t> Row(int y);
    std::span<const uint8_t> Row(int y) const;
    uint8_t* ScanLine(int y) { return Row(y).data(); }
    const uint8_t* ScanLine(int y) const { return Row(y).data(); }

    // The Bitmap takes over the palette; it survives later size changes.
    void SetPalette(std::unique_ptr<TPalette> palette);
    const TPalette* Palette() const { return palette_.get(); }
    int PaletteEntries() const { return palette_ ? palette_->Count() : 0; }

    // Canvas pixel access. Indexed formats store the exact palette entry when
    // there is one, else the nearest. Outside the picture: reads 0, writes nothing.
    TColor GetPixel(int x, int y) const;
    void SetPixel(int x, int y, TColor color);
    // Whole rows at a time, for bulk capture and write-back (width colours).
    void GetRowColors(int y, std::span<TColor> colors) const;
    void SetRowColors(int y, std::span<const TColor> colors);

    // Windows bitmap file (".bmp", ".rle", ".dib").
    void LoadFromStream(TStream& stream) override;
    // Writes a Windows bitmap file in the Bitmap's own pixel format; nothing when empty.
    void SaveToStream(TStream& stream) override { WriteBitmapFile(stream); }
    // The Bitmap's own writer, which reader classes keep whatever format they write.
    void WriteBitmapFile(TStream& stream) const;

    const TBitmap* DisplayBitmap() const override { return Empty() ? nullptr : this; }

private:
    int64_t RowBytesFor(int width) const;
    int64_t StrideFor(int width) const;  // RowBytesFor padded to 4
    // Pixel rows for a new size, checked against the size cap.
    TPixelBytes AllocatePixels(int width, int height, bool zeroed);
    int NearestPaletteIndex(TColor color) const;
    // Colours of `colors.size()` pixels of row y from column `first` on.
    void ReadColors(int y, int first, std::span<TColor> colors) const;
    void WriteColors(int y, int first, std::span<const TColor> colors);

    TPixelFormat pixelFormat_ = TPixelFormat::pfNotSet;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<TPalette> palette_;
    TPixelBytes pixels_;  // bottom row first
};
