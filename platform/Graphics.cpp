/*
 * Holds a picture as rows stored bottom first and padded to four bytes, and converts between pixel
 * layouts by way of TColor values. Single pixels and whole rows share ReadColors and WriteColors,
 * which take the row from Row() and switch on the pixel format to the kernels for that layout.
 * SetSize and SetSizeForOverwrite get their block from AllocatePixels, which checks the size
 * before asking for memory, and swap it in once it is prepared. SetPixelFormat builds a second
 * bitmap the same way and then takes over its pixels and palette.
 */
#include "Graphics.h"

#include <emmintrin.h>
#include <sys/mman.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "ByteOrder.h"
#include "Exception.h"

// ---- Palettes -------------------------------------------------------------

TColor TPalette::Color(int index) const {
    // An index without an entry reads as 0, which is black. Pixels may hold such an index when the
    // palette is shorter than their bits allow, and NearestPaletteIndex counts on this answer.
    if (index < 0 || index >= Count()) return 0;
    const TPaletteEntry& e = entries_[static_cast<size_t>(index)];
    return RGB(e.peRed, e.peGreen, e.peBlue);
}

std::unique_ptr<TPalette> CreatePalette(const TLogPalette& logPalette) {
    // A larger palNumEntries is cut to the limit. palPalEntry must really hold as many entries as
    // remain after that, since they are read from it directly.
    const size_t count = std::min<size_t>(logPalette.palNumEntries, MaxPaletteEntries);
    return std::make_unique<TPalette>(std::span<const TPaletteEntry>(logPalette.palPalEntry, count));
}

std::unique_ptr<TPalette> CreateDefault16Palette() {
    // In the first seven entries bit 0 of the index adds red, bit 1 green and bit 2 blue, each at
    // 128. Entries 9 to 15 repeat the pattern at 255, so 9 is bright red and 11 yellow, with the
    // two greys between them at 7 and 8.
    static const TPaletteEntry vga[16] = {
        {0, 0, 0, 0},     {128, 0, 0, 0},     {0, 128, 0, 0},     {128, 128, 0, 0},   {0, 0, 128, 0}, {128, 0, 128, 0},
        {0, 128, 128, 0}, {128, 128, 128, 0}, {192, 192, 192, 0}, {255, 0, 0, 0},     {0, 255, 0, 0}, {255, 255, 0, 0},
        {0, 0, 255, 0},   {255, 0, 255, 0},   {0, 255, 255, 0},   {255, 255, 255, 0},
    };
    return std::make_unique<TPalette>(vga);
}

std::unique_ptr<TPalette> CreateDefault8BitPalette() {
    // A 6 x 6 x 6 colour cube followed by a 40-step grey ramp.
    std::vector<TPaletteEntry> entries;
    entries.reserve(MaxPaletteEntries);
    // Colour (r, g, b) of the cube sits at index 36 * r + 6 * g + b. The 216 cube entries and 40
    // greys make 256, one for each 8-bit index.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                entries.push_back(
                    {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51), static_cast<uint8_t>(b * 51), 0});
    for (int i = 0; i < 40; ++i) {
        // Black and white are already in the cube, so the ramp stops short of both: i = 0 gives 6
        // and i = 39 gives 248.
        const auto v = static_cast<uint8_t>((i + 1) * 255 / 41);
        entries.push_back({v, v, v, 0});
    }
    return std::make_unique<TPalette>(entries);
}

std::unique_ptr<TPalette> CreateGreyPalette() {
    TPaletteEntry entries[MaxPaletteEntries];
    for (int i = 0; i < MaxPaletteEntries; ++i) {
        const auto v = static_cast<uint8_t>(i);
        entries[i] = {v, v, v, 0};
    }
    return std::make_unique<TPalette>(entries);
}

namespace {

std::unique_ptr<TPalette> CreateMonochromePalette() {
    static const TPaletteEntry blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    return std::make_unique<TPalette>(blackWhite);
}

// Formats that store colours directly get nullptr, so a bitmap converted to one of them drops its
// palette.
std::unique_ptr<TPalette> StockPalette(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit:
            return CreateMonochromePalette();
        case TPixelFormat::pf4bit:
            return CreateDefault16Palette();
        case TPixelFormat::pf8bit:
            return CreateDefault8BitPalette();
        default:
            return nullptr;
    }
}

// The lower bound keeps out pfNotSet, whose size is 0 bits.
bool IsIndexed(TPixelFormat format) { return BitsPerPixel(format) > 0 && BitsPerPixel(format) <= 8; }

// Two-byte pixels: 5 bits per channel (15 bits) or 5-6-5 (16 bits), blue lowest.
TColor Decode15(uint16_t v) { return RGB((v >> 10 & 31) << 3, (v >> 5 & 31) << 3, (v & 31) << 3); }
// The low three bits of each channel are dropped and come back as zeros: 255 is stored as 31 and
// decodes to 248. A colour that was itself decoded from 15 bits encodes to the same 15 bits, so
// repeated round trips lose nothing more.
uint16_t Encode15(TColor c) {
    return static_cast<uint16_t>((GetRValue(c) >> 3) << 10 | (GetGValue(c) >> 3) << 5 | GetBValue(c) >> 3);
}
TColor Decode16(uint16_t v) { return RGB((v >> 11 & 31) << 3, (v >> 5 & 63) << 2, (v & 31) << 3); }
uint16_t Encode16(TColor c) {
    return static_cast<uint16_t>((GetRValue(c) >> 3) << 11 | (GetGValue(c) >> 2) << 5 | GetBValue(c) >> 3);
}

// Three- and four-byte pixels to and from colours. These run for every pixel of a
// write-back and a conversion, so 24-bit rows move four pixels per 16-byte shuffle.
// Rows are prefetched well ahead: a caller that walks the rows upwards in memory
// (bottom row first) has the next row's start fetched before it gets there.
__attribute__((target_clones("ssse3", "default"))) void ReadBgr24(const uint8_t* row, int count, TColor* out) {
    int i = 0;
    // Each step converts four pixels, 12 bytes, but loads 16. Six pixels left are 18 bytes, which
    // is enough; five would be 15, so the single-pixel loop below takes the last ones.
    for (; i + 6 <= count; i += 4) {  // the 16-byte load stays inside the row
        // Near the end of the picture this address lies past the pixels, which does no harm
        // because a prefetch does not fault.
        __builtin_prefetch(row + 3 * i + 2048);
        const TColorQuad colors = Bgr24ToColorQuad(row + 3 * i);
        std::memcpy(out + i, &colors, sizeof colors);
    }
    for (; i < count; ++i) out[i] = Bgr24Color(row + 3 * i);
}

// The loop itself is ColorsToBgr24 (Pixels.h), which the scattering engine's write-back shares.
__attribute__((target_clones("ssse3", "default"))) void WriteBgr24(const TColor* in, int count, uint8_t* row) {
    ColorsToBgr24(in, count, row);
}

using TBytes16 = uint8_t __attribute__((vector_size(16)));

// Sixteen pixels (48 bytes) per step: all three 16-byte pieces are loaded before any is
// stored, so Source may be Dest. Into another buffer the pieces are streamed past the
// cache from a 16-byte boundary on: a decoded picture is far larger than the cache, and
// an ordinary store would first read every line it is about to overwrite.
__attribute__((target_clones("ssse3", "default"))) void SwapEnds24(const uint8_t* source, uint8_t* dest,
                                                                   size_t pixels) {
    const auto swapPixel = [&](size_t i) {
        // Kept aside because, with equal buffers, the store to dest[3 * i] overwrites this byte
        // before it is written to its new place.
        const uint8_t first = source[3 * i];
        dest[3 * i + 1] = source[3 * i + 1];
        dest[3 * i] = source[3 * i + 2];
        dest[3 * i + 2] = first;
    };
    const auto from = reinterpret_cast<uintptr_t>(source), to = reinterpret_cast<uintptr_t>(dest);
    // Equal buffers are not apart and take the ordinary stores. Callers must pass either the same
    // buffer or disjoint ones: with a shifted overlap, one step's stores could overwrite pixels
    // that a later step has yet to load.
    const bool apart = from + 3 * pixels <= to || to + 3 * pixels <= from;
    size_t i = 0;
    // _mm_stream_si128 needs an address on a 16-byte boundary. As 3 and 16 share no factor, at
    // most 15 single pixels lead to one, and the 48-byte steps then stay on it.
    if (apart)
        for (; i < pixels && (to + 3 * i) % 16 != 0; ++i) swapPixel(i);
    for (; i + 16 <= pixels; i += 16) {
        TBytes16 a, b, c;
        std::memcpy(&a, source + 3 * i, 16);
        std::memcpy(&b, source + 3 * i + 16, 16);
        std::memcpy(&c, source + 3 * i + 32, 16);
        // Byte k of the 48 comes from byte k - 2, k or k + 2 by its place in the pixel;
        // the middle piece needs a byte from each neighbour.
        const TBytes16 ends = __builtin_shufflevector(a, c, 15, 16, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        // Pixel 5 covers bytes 15 to 17 and so straddles the first two pieces: byte 17, which is
        // b[1], goes to the end of out0, while b[0] and a[15] open out1. Pixel 10, bytes 30 to 32,
        // straddles the other seam in the same way.
        const TBytes16 out0 = __builtin_shufflevector(a, b, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 17);
        const TBytes16 out1 = __builtin_shufflevector(b, ends, 0, 16, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, 17, 15);
        const TBytes16 out2 =
            __builtin_shufflevector(b, c, 14, 19, 18, 17, 22, 21, 20, 25, 24, 23, 28, 27, 26, 31, 30, 29);
        if (apart) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 3 * i), reinterpret_cast<const __m128i&>(out0));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 3 * i + 16), reinterpret_cast<const __m128i&>(out1));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dest + 3 * i + 32), reinterpret_cast<const __m128i&>(out2));
        } else {
            std::memcpy(dest + 3 * i, &out0, 16);
            std::memcpy(dest + 3 * i + 16, &out1, 16);
            std::memcpy(dest + 3 * i + 32, &out2, 16);
        }
    }
    // Streamed stores are not ordered with later ones; whoever reads the row next must see them.
    if (apart) _mm_sfence();
    for (; i < pixels; ++i) swapPixel(i);
}

// Blue, green, red, alpha as one little-endian number: swapping red and blue gives the colour.
void ReadBgrx32(const uint8_t* row, int count, TColor* out) {
    for (int i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        // For example 0x80112233, with red 0x11, green 0x22 and blue 0x33, becomes 0x00332211; the
        // alpha byte is left out of the colour.
        out[i] = (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;
    }
}

// The fourth byte (alpha) stays with its place.
void WriteBgrx32(const TColor* in, int count, uint8_t* row) {
    for (int i = 0; i < count; ++i) {
        uint32_t v;
        std::memcpy(&v, row + 4 * i, 4);
        const TColor c = in[i];
        v = (v & 0xFF000000u) | (c >> 16 & 0xFF) | (c & 0xFF00) | (c & 0xFF) << 16;
        std::memcpy(row + 4 * i, &v, 4);
    }
}

}  // namespace

// A plain function around the clones: clang names an exported clone's resolver
// apart from the function, so callers in other files would not link.
void SwapRedAndBlue24(const uint8_t* Source, uint8_t* Dest, size_t Pixels) { SwapEnds24(Source, Dest, Pixels); }

// This is the size in storage, from which row sizes and palette limits are worked out, so a 15-bit
// pixel counts as 16.
int BitsPerPixel(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pfNotSet:
            return 0;
        case TPixelFormat::pf1bit:
            return 1;
        case TPixelFormat::pf4bit:
            return 4;
        case TPixelFormat::pf8bit:
            return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit:
            return 16;
        case TPixelFormat::pf24bit:
            return 24;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfDevice:
            return 32;
    }
    return 0;
}

// ---- TBitmap: shape -------------------------------------------------------

TBitmap::TBitmap(const TBitmap& other) : TGraphic() { Assign(other); }

TBitmap& TBitmap::operator=(const TBitmap& other) {
    if (this != &other) Assign(other);
    return *this;
}

void TBitmap::Assign(const TBitmap& source) {
    if (this == &source) return;
    pixelFormat_ = source.pixelFormat_;
    width_ = source.width_;
    height_ = source.height_;
    // Each bitmap is the sole owner of its palette, so the copy gets its own entries and a later
    // change to one bitmap does not reach the other.
    palette_ = source.palette_ ? std::make_unique<TPalette>(*source.palette_) : nullptr;
    pixels_ = source.pixels_;
}

void TBitmap::Clear() {
    pixelFormat_ = TPixelFormat::pfNotSet;
    width_ = height_ = 0;
    palette_.reset();
    pixels_.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory to be given back.
    pixels_.shrink_to_fit();
}

int TBitmap::RowBytes() const { return static_cast<int>(RowBytesFor(width_)); }

int TBitmap::RowStride() const { return static_cast<int>(StrideFor(width_)); }

void TBitmap::SetSize(int width, int height) {
    if (width == width_ && height == height_) return;
    // Zeroed, because the area that a larger size adds is not written below. The call must come
    // before the row sizes are computed: it may turn pfNotSet into pfDevice, and until then a
    // pixel counts as 0 bits.
    TPixelBytes pixels = AllocatePixels(width, height, true);
    // Keep the pixels that still fit, anchored at the top-left corner.
    const int64_t stride = StrideFor(width);
    // Rows lie bottom first, so a new height moves them all. Growing from 2 rows to 3 takes row 0
    // from offset 1 * stride to 2 * stride, which is why rows are copied one by one and not as a
    // block.
    const int keepRows = std::min(height, height_);
    const auto keepBytes = static_cast<size_t>(std::min<int64_t>(RowBytesFor(width), RowBytes()));
    for (int y = 0; y < keepRows && keepBytes > 0; ++y)
        std::memcpy(pixels.data() + static_cast<size_t>(height - 1 - y) * stride, Row(y).data(), keepBytes);

    width_ = width;
    height_ = height;
    pixels_ = std::move(pixels);
}

// The pixels are requested without zeroing, so the caller has to write every row before reading
// any. Only the padding at the row ends is cleared here, since the spans from Row() do not cover
// it.
void TBitmap::SetSizeForOverwrite(int width, int height) {
    TPixelBytes pixels = AllocatePixels(width, height, false);
    const int64_t rowBytes = RowBytesFor(width);
    const int64_t stride = StrideFor(width);
    if (stride > rowBytes)
        for (int y = 0; y < height; ++y)
            std::memset(pixels.data() + y * stride + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
    width_ = width;
    height_ = height;
    pixels_ = std::move(pixels);
}

// Rounds up to whole bytes: 10 pixels of 1 bit take 2 bytes. The product is formed in 64 bits
// because AllocatePixels calls this before the width has been checked.
int64_t TBitmap::RowBytesFor(int width) const { return (static_cast<int64_t>(width) * BitsPerPixel() + 7) / 8; }

// Rounds up to a multiple of four: 3 pixels of 24 bits are 9 bytes and get a stride of 12.
int64_t TBitmap::StrideFor(int width) const { return (RowBytesFor(width) + 3) & ~int64_t{3}; }

// Advises only the whole 2 MiB pages inside the block and skips blocks under 8 MiB. The start is
// rounded up and the end down, so neighbouring memory is not included: a 10 MiB block starting at
// 3 MiB is advised from 4 to 12 MiB.
void AskForHugePages(void* block, size_t bytes) noexcept {
    constexpr uintptr_t HugePage = uintptr_t{2} << 20;
    if (bytes < 4 * HugePage) return;
    const auto start = (reinterpret_cast<uintptr_t>(block) + HugePage - 1) & ~(HugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HugePage - 1);
    // Only a hint: where the kernel does without, the pages are the usual ones.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

void TMemoryBudget::Take(uint64_t bytes) {
    // Checked before the subtraction, so the unsigned left_ cannot wrap and a refused request
    // leaves the budget as it was.
    if (!Fits(bytes)) throw PictureTooLarge(width_, height_);
    left_ -= bytes;
}

void TMemoryBudget::TakePicture(TPixelFormat format) {
    // Counted as pfDevice because AllocatePixels gives that format to a bitmap that has none.
    if (format == TPixelFormat::pfNotSet) format = TPixelFormat::pfDevice;
    // The same stride as StrideFor, in one step: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12.
    const auto stride = (static_cast<uint64_t>(width_) * static_cast<uint64_t>(::BitsPerPixel(format)) + 31) / 32 * 4;
    uint64_t bytes = 0;
    // An overflowing product becomes the largest possible request; wrapped, it could look small
    // enough to fit.
    if (__builtin_mul_overflow(stride, static_cast<uint64_t>(height_), &bytes)) bytes = UINT64_MAX;
    Take(bytes);
}

void RequireBitmapDimensions(int64_t width, int64_t height) {
    if (!FitsBitmapDimensions(width, height)) throw PictureTooLarge(width, height);
}

TPixelBytes TBitmap::AllocatePixels(int width, int height, bool zeroed) {
    if (width < 0 || height < 0) throw EInvalidGraphic(Format("Invalid picture size %d x %d", width, height));
    if (pixelFormat_ == TPixelFormat::pfNotSet && width > 0 && height > 0) pixelFormat_ = TPixelFormat::pfDevice;

    const int64_t stride = StrideFor(width);
    // The dimension check stands first so that stride * height is only worked out for dimensions
    // that passed it.
    if (!FitsBitmapDimensions(width, height) || stride * height > PictureBytesCap()) throw PictureTooLarge(width, height);

    // resize() has no argument for leaving new bytes unset, so the allocator carries that choice.
    TPixelBytes pixels{TPixelAllocator<uint8_t>(zeroed)};
    try {
        pixels.resize(static_cast<size_t>(stride * height));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(Format("Not enough memory for a picture of %d x %d pixels", width, height));
    }
    return pixels;
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == pixelFormat_) return;
    if (format == TPixelFormat::pfNotSet) {
        Clear();
        return;
    }
    // With no pixels to convert, the format changes at once and brings its stock palette,
    // replacing any palette set earlier.
    if (Empty()) {
        pixelFormat_ = format;
        palette_ = StockPalette(format);
        pixels_.clear();
        return;
    }
    // A 16-entry palette survives the change from 4 to 8 bits. A 256-entry one does not fit 4
    // bits, so the stock 16 colours replace it and each pixel takes the nearest.
    const bool keepPalette =
        IsIndexed(pixelFormat_) && IsIndexed(format) && palette_ && palette_->Count() <= (1 << ::BitsPerPixel(format));
    std::unique_ptr<TPalette> newPalette = keepPalette ? std::make_unique<TPalette>(*palette_) : StockPalette(format);

    // Convert through colours, one row at a time; a kept palette makes every colour exact.
    TBitmap converted;
    // The format has to be in place before SetSize, which derives the stride from it and would
    // otherwise pick pfDevice. All work happens in this second bitmap, so an exception on the way
    // leaves the present picture unchanged.
    converted.pixelFormat_ = format;
    converted.palette_ = std::move(newPalette);
    converted.SetSize(width_, height_);
    std::vector<TColor> colors(static_cast<size_t>(width_));
    for (int y = 0; y < height_; ++y) {
        GetRowColors(y, colors);
        converted.SetRowColors(y, colors);
    }
    pixelFormat_ = format;
    palette_ = std::move(converted.palette_);
    pixels_ = std::move(converted.pixels_);
}

std::span<uint8_t> TBitmap::Row(int y) {
    if (y < 0 || y >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    // Row 0 is the top of the picture but the last in memory: with 3 rows it starts at 2 *
    // RowStride(). The span ends with the pixels, before the padding.
    return {pixels_.data() + static_cast<size_t>(height_ - 1 - y) * RowStride(), static_cast<size_t>(RowBytes())};
}

// The cast only shares the range check and the offset; the other Row() writes nothing and the
// result is handed on read-only.
std::span<const uint8_t> TBitmap::Row(int y) const { return const_cast<TBitmap*>(this)->Row(y); }

// Takes ownership and leaves the pixels' indices alone, so an indexed picture changes its colours
// with the palette. Without a palette, ReadColors shows each index as a grey of that value.
void TBitmap::SetPalette(std::unique_ptr<TPalette> palette) { palette_ = std::move(palette); }

// ---- TBitmap: pixels ------------------------------------------------------

int TBitmap::NearestPaletteIndex(TColor color) const {
    if (!palette_ || palette_->Count() == 0) return 0;
    const int indices = 1 << BitsPerPixel();
    const int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    const auto entries = palette_->Entries();
    // Only entries that a pixel's bits can address are searched: 16 of 256 at 4 bits. The reverse
    // also occurs: with 10 entries at 4 bits, indices 10 to 15 have none and read as black, so
    // black missing from the palette is returned as 10.
    const int limit = std::min<int>(palette_->Count(), indices);
    int best = 0;
    int bestDistance = INT32_MAX;
    for (int i = 0; i < limit; ++i) {
        const int dr = entries[i].peRed - r, dg = entries[i].peGreen - g, db = entries[i].peBlue - b;
        const int distance = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index among equally near entries. The largest
        // distance, 3 * 255 * 255 = 195075, fits an int easily.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
            if (distance == 0) return i;
        }
    }
    // Indices past the palette read as the palette's colour past its end: that colour goes
    // back to such an index, so those pixels keep it through a write-back.
    if (limit < indices && color == palette_->Color(limit)) return limit;
    return best;
}

void TBitmap::ReadColors(int y, int first, std::span<TColor> colors) const {
    const uint8_t* row = Row(y).data();
    // Cut at the row's right end; entries of colors beyond it stay as they were. first is not
    // checked here and must not be negative.
    const int count = std::min<int>(width_ - first, static_cast<int>(colors.size()));
    TColor* out = colors.data();
    switch (pixelFormat_) {
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit:
        case TPixelFormat::pf8bit: {
            const int bits = BitsPerPixel();
            const int mask = (1 << bits) - 1;
            for (int i = 0; i < count; ++i) {
                const int bit = (first + i) * bits;
                // The leftmost pixel sits in a byte's highest bits. At 1 bit, pixel 10 has bit =
                // 10, so it is read from byte 1 with a shift of 8 - 1 - 2 = 5.
                const int index = (row[bit >> 3] >> (8 - bits - (bit & 7))) & mask;
                out[i] = palette_ ? palette_->Color(index) : RGB(index, index, index);
            }
            break;
        }
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: {
            const auto decode = pixelFormat_ == TPixelFormat::pf15bit ? Decode15 : Decode16;
            row += 2 * first;
            for (int i = 0; i < count; ++i, row += 2) out[i] = decode(static_cast<uint16_t>(row[0] | row[1] << 8));
            break;
        }
        case TPixelFormat::pf24bit:
            ReadBgr24(row + 3 * first, count, out);
            break;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfDevice:
            ReadBgrx32(row + 4 * first, count, out);
            break;
        case TPixelFormat::pfNotSet:
            std::fill_n(out, std::max(count, 0), 0);
            break;
    }
}

void TBitmap::WriteColors(int y, int first, std::span<const TColor> colors) {
    uint8_t* row = Row(y).data();
    const int count = std::min<int>(width_ - first, static_cast<int>(colors.size()));
    const TColor* in = colors.data();
    switch (pixelFormat_) {
        case TPixelFormat::pf1bit:
        case TPixelFormat::pf4bit:
        case TPixelFormat::pf8bit: {
            // Scattered pictures keep their colours, so one search per distinct colour suffices.
            std::unordered_map<TColor, int> indexOf;
            const int bits = BitsPerPixel();
            const int mask = (1 << bits) - 1;
            for (int i = 0; i < count; ++i) {
                auto [it, added] = indexOf.try_emplace(in[i], 0);
                // The search runs only when the colour is new to this call; the map is not kept
                // from row to row, so a palette changed in between cannot leave stale indices.
                if (added) it->second = NearestPaletteIndex(in[i]);
                const int bit = (first + i) * bits;
                const int shift = 8 - bits - (bit & 7);
                // Neighbouring pixels share the byte, so only this pixel's bits are cleared first.
                // At 4 bits, writing index 0xA to pixel 2 turns byte 1 from 0x37 into 0xA7.
                row[bit >> 3] = static_cast<uint8_t>((row[bit >> 3] & ~(mask << shift)) | it->second << shift);
            }
            break;
        }
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: {
            const auto encode = pixelFormat_ == TPixelFormat::pf15bit ? Encode15 : Encode16;
            row += 2 * first;
            for (int i = 0; i < count; ++i, row += 2) StoreLE16(row, encode(in[i]));
            break;
        }
        case TPixelFormat::pf24bit:
            WriteBgr24(in, count, row + 3 * first);
            break;
        case TPixelFormat::pf32bit:
        case TPixelFormat::pfDevice:
            WriteBgrx32(in, count, row + 4 * first);
            break;
        case TPixelFormat::pfNotSet:
            break;
    }
}

void TBitmap::GetRowColors(int y, std::span<TColor> colors) const { ReadColors(y, 0, colors); }

void TBitmap::SetRowColors(int y, std::span<const TColor> colors) { WriteColors(y, 0, colors); }

TColor TBitmap::GetPixel(int x, int y) const {
    // Coordinates outside the picture read as 0, where Row() would raise an exception for a bad y.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    TColor color = 0;
    ReadColors(y, x, {&color, 1});
    return color;
}

void TBitmap::SetPixel(int x, int y, TColor color) {
    // A write outside is dropped. The test for negative x matters because WriteColors limits only
    // the right end and would otherwise reach in front of the row.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    WriteColors(y, x, {&color, 1});
}
