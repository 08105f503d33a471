#include "PSDGraphic.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "ByteOrder.h"
#include "Exception.h"
#include "InParallel.h"
#include "LabConversions.h"
#include "PixelCodecs.h"
#include "PlanesToPixels.h"
#include "ProfiledInk.h"
#include "RowConversions.h"
#include "WideSamples.h"

namespace {

constexpr const char* NotPSD = "Not a valid psd file.";
constexpr const char* EmptyImage = "Photoshop: image has no rows, columns or channels.";
constexpr const char* TooFewChannels = "Photoshop: too few channels for the colour mode.";
constexpr const char* ColourTableTooLarge = "Photoshop: colour table larger than 768 bytes.";
constexpr const char* UnsupportedDepth = "Photoshop: unsupported bits per sample for the colour mode.";

constexpr uint8_t Signature[] = {'8', 'B', 'P', 'S'};
constexpr uint8_t ResourceSignature[] = {'8', 'B', 'I', 'M'};
constexpr uint16_t ICCProfileResource = 1039;
constexpr uint16_t LargeDocumentVersion = 2;  // .psb: 8-byte section lengths, 4-byte row counts
constexpr int PaletteEntriesPerComponent = 256;
constexpr uint8_t LabNeutral = 128;
constexpr int MaxPlanesUsed = 4;

struct TPSDHeader {
    uint16_t Version = 1;
    uint16_t Channels = 0;
    uint32_t Height = 0;
    uint32_t Width = 0;
    uint16_t Depth = 0;
    uint16_t Mode = 0;
};

// Multichannel documents show their first channel as grey.
bool IsSinglePlane(uint16_t mode) {
    return mode == psdBitmap || mode == psdGreyscale || mode == psdIndexed || mode == psdDuotone ||
           mode == psdMultichannel;
}
bool IsColour(uint16_t mode) { return mode == psdRGB || mode == psdCMYK || mode == psdLab; }

// The planes a colour mode is built from; the single-plane modes use the first.
int PlanesUsed(uint16_t mode) {
    if (mode == psdCMYK) return 4;
    return IsColour(mode) ? 3 : 1;
}

// 32-bit samples are floats, which Photoshop has for grey and RGB.
bool DepthFitsMode(uint16_t mode, uint16_t depth) {
    if (mode == psdBitmap) return depth == 1;
    if (mode == psdIndexed) return depth == 8;
    if (mode == psdGreyscale || mode == psdRGB) return depth == 8 || depth == 16 || depth == 32;
    return depth == 8 || depth == 16;
}

TPixelFormat PixelFormatFor(uint16_t mode) {
    if (mode == psdBitmap) return TPixelFormat::pf1bit;
    return IsSinglePlane(mode) ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
}

TPSDHeader ReadHeader(TStream& stream) {
    std::array<uint8_t, PSDHeaderSize> bytes{};
    stream.ReadBuffer(bytes.data(), PSDHeaderSize);
    if (!std::equal(std::begin(Signature), std::end(Signature), bytes.begin())) throw Exception(NotPSD);
    SpanReader reader(bytes);
    reader.Skip(sizeof Signature);
    TPSDHeader header;
    header.Version = reader.BE16();
    reader.Skip(6);  // reserved
    header.Channels = reader.BE16();
    header.Height = reader.BE32();
    header.Width = reader.BE32();
    header.Depth = reader.BE16();
    header.Mode = reader.BE16();
    return header;
}

// Refuses what no buffer of this reader could hold or convert.
void CheckHeader(const TPSDHeader& header) {
    if (header.Width == 0 || header.Height == 0 || header.Channels == 0) throw Exception(EmptyImage);
    RequireBitmapDimensions(header.Width, header.Height);
    if (!IsSinglePlane(header.Mode) && !IsColour(header.Mode)) return;
    if (header.Channels < PlanesUsed(header.Mode)) throw Exception(TooFewChannels);
    if (!DepthFitsMode(header.Mode, header.Depth)) throw Exception(UnsupportedDepth);
}

uint32_t ReadLength(TStream& stream) {
    uint8_t bytes[4];
    stream.ReadBuffer(bytes, sizeof bytes);
    return LoadBE32(bytes);
}

// A section length of the large document format's eight bytes.
uint64_t ReadLongLength(TStream& stream) {
    const uint64_t high = ReadLength(stream);
    return high << 32 | ReadLength(stream);
}

// Fails as the read itself would, but before anything is sized from a count the
// stream cannot back.
void RequireBytes(TStream& stream, uint64_t count) {
    if (count > static_cast<uint64_t>(stream.Remaining())) throw StreamReadError();
}

// The ICC profile among the image resources that stand from the stream's position on,
// `length` bytes; none when they hold none or are cut short.
std::vector<uint8_t> FindICCProfile(TStream& stream, uint32_t length) {
    const int64_t end = stream.Position() + length;
    // Each resource: its signature, id, a name of even length with its length byte, the
    // data's length and the data, padded to even.
    constexpr int64_t HeaderBytes = sizeof ResourceSignature + 2;
    while (end - stream.Position() >= HeaderBytes + 2 + 4) {
        std::array<uint8_t, HeaderBytes + 1> head{};
        stream.ReadBuffer(head.data(), static_cast<int64_t>(head.size()));
        if (!std::equal(std::begin(ResourceSignature), std::end(ResourceSignature), head.begin())) break;
        const uint16_t id = LoadBE16(&head[4]);
        stream.Seek((head[6] + 2) / 2 * 2 - 1, TSeekOrigin::soCurrent);
        const uint32_t size = ReadLength(stream);
        if (size > static_cast<uint64_t>(std::max<int64_t>(0, end - stream.Position()))) break;
        if (id == ICCProfileResource) {
            std::vector<uint8_t> profile(size);
            stream.ReadBuffer(profile.data(), size);
            return profile;
        }
        stream.Seek(size + size % 2, TSeekOrigin::soCurrent);
    }
    return {};
}

// The stored rows of the planes a picture uses (the first ones), one row at a time, so
// that a load needs no buffer beside the Bitmap larger than a few rows per plane.
// Planes lie one after the other, raw or as rows packed one by one; rows are taken top
// to bottom, each row of every plane in turn.
class TPlaneRows {
public:
    // Rows are handed out in groups that start where a cursor can be placed.
    static constexpr uint32_t GroupRows = 32;
    // Where a pass over consecutive rows of lent bytes stands in each plane.
    using TCursor = std::array<const uint8_t*, MaxPlanesUsed>;

    // Counts: the packed size of every row of the used planes, plane by plane; empty
    // for raw planes. The stream stands at the first plane's first row.
    TPlaneRows(TStream& stream, std::vector<uint32_t> counts, int planes, uint32_t height, size_t rowBytes)
        : stream_(stream),
          counts_(std::move(counts)),
          planes_(planes),
          height_(height),
          rowBytes_(rowBytes),
          groups_((height + GroupRows - 1) / GroupRows),
          start_(stream.Position()) {
        int64_t bytes = 0;
        for (int c = 0; c < planes; ++c) {
            next_[c] = bytes;
            bytes +=
                static_cast<int64_t>(counts_.empty() ? rowBytes * height : PackedBytes(c * size_t{height}, height));
            end_[c] = bytes;
        }
        RequireBytes(stream, static_cast<uint64_t>(bytes));
        lent_ = stream.ReadInPlace(bytes);
        if (lent_ && !counts_.empty()) MarkGroupStarts();
    }

    // Whether the stream lent every plane's bytes, so that groups of rows can be read
    // through cursors, on several threads at once.
    bool Lent() const { return lent_ != nullptr; }
    size_t Groups() const { return groups_; }

    // Bytes not lent: row y of plane c, rowBytes long. A raw row is given where it lies in
    // the plane's read-ahead buffer, until the plane's next row is read; a packed row is
    // unpacked into `row`, and one that comes out short leaves the rest of it 0.
    const uint8_t* Read(int c, uint32_t y, uint8_t* row) { return Unpack(c, y, Take(c, StoredBytes(c, y)), row); }

    // Lent bytes only: the first row of a group in every plane.
    TCursor CursorAt(size_t group) const {
        TCursor cursor{};
        for (int c = 0; c < planes_; ++c)
            cursor[c] = lent_ + (counts_.empty() ? c * rowBytes_ * height_ + group * GroupRows * rowBytes_
                                                 : groupStarts_[c * groups_ + group]);
        return cursor;
    }
    // Reads row y of plane c where the cursor stands, as Read above (raw rows where they
    // lie in the lent bytes), and moves the cursor to the plane's next row.
    const uint8_t* Read(TCursor& cursor, int c, uint32_t y, uint8_t* row) const {
        const uint8_t* read = Unpack(c, y, cursor[c], row);
        cursor[c] += StoredBytes(c, y);
        return read;
    }

    // What a plane's read-ahead buffer holds, or a row's packed bytes where they are more.
    static constexpr size_t WindowBytes = 256 * 1024;

private:
    // Bytes of plane c read ahead into the plane's buffer, many rows at a time, for a
    // seek and a read per row and plane cost a file stream more than the row's bytes.
    struct TWindow {
        const uint8_t* Next = nullptr;
        const uint8_t* End = nullptr;
        std::vector<uint8_t> Buffer;
    };

    size_t StoredBytes(int c, uint32_t y) const {
        return counts_.empty() ? rowBytes_ : counts_[c * size_t{height_} + y];
    }

    const uint8_t* Unpack(int c, uint32_t y, const uint8_t* bytes, uint8_t* row) const {
        if (counts_.empty()) return bytes;
        const uint32_t count = std::min<uint32_t>(counts_[c * size_t{height_} + y], INT32_MAX);
        const size_t written =
            TPackbitsRLE::DecodeCounted(bytes, row, static_cast<int32_t>(count), static_cast<int32_t>(rowBytes_));
        std::fill(row + written, row + rowBytes_, uint8_t{0});
        return row;
    }

    // Bytes not lent: the next `count` bytes of plane c, which the constructor found in
    // the stream.
    const uint8_t* Take(int c, size_t count) {
        const int64_t offset = next_[c];
        next_[c] += static_cast<int64_t>(count);
        TWindow& window = windows_[c];
        if (static_cast<size_t>(window.End - window.Next) < count) {
            const auto size = std::min(static_cast<size_t>(end_[c] - offset), std::max(WindowBytes, count));
            window.Buffer.resize(size);
            stream_.SetPosition(start_ + offset);
            stream_.ReadBuffer(window.Buffer.data(), static_cast<int64_t>(size));
            window.Next = window.Buffer.data();
            window.End = window.Next + size;
        }
        const uint8_t* bytes = window.Next;
        window.Next += count;
        return bytes;
    }

    void MarkGroupStarts() {
        groupStarts_.resize(planes_ * groups_);
        for (int c = 0; c < planes_; ++c) {
            uint64_t offset = static_cast<uint64_t>(next_[c]);
            for (size_t g = 0; g < groups_; ++g) {
                groupStarts_[c * groups_ + g] = offset;
                const size_t first = c * size_t{height_} + g * GroupRows;
                offset += PackedBytes(first, std::min<size_t>(GroupRows, height_ - g * GroupRows));
            }
        }
    }

    uint64_t PackedBytes(size_t first, size_t rows) const {
        return std::accumulate(counts_.begin() + static_cast<ptrdiff_t>(first),
                               counts_.begin() + static_cast<ptrdiff_t>(first + rows), uint64_t{0});
    }

    TStream& stream_;
    const std::vector<uint32_t> counts_;
    const int planes_;
    const uint32_t height_;
    const size_t rowBytes_;
    const size_t groups_;
    const int64_t start_;                        // where the first plane starts in the stream
    const uint8_t* lent_ = nullptr;              // the planes' bytes, where the stream lent them
    std::vector<uint64_t> groupStarts_;          // packed lent planes: each group's offset, plane by plane
    std::array<int64_t, MaxPlanesUsed> next_{};  // where plane c's next row starts, from start_
    std::array<int64_t, MaxPlanesUsed> end_{};
    std::array<TWindow, MaxPlanesUsed> windows_;
};

// The packed sizes of the rows of the first `planes` planes, of 2 bytes each (4 in the
// large document format); the table's entries for the other channels are passed over
// unread.
std::vector<uint32_t> ReadRowCounts(TStream& stream, const TPSDHeader& header, int planes) {
    const uint64_t entryBytes = header.Version == LargeDocumentVersion ? 4 : 2;
    const uint64_t stored = uint64_t{header.Channels} * header.Height;
    RequireBytes(stream, entryBytes * stored);
    const size_t used = size_t(planes) * header.Height;
    std::vector<uint8_t> bytes(static_cast<size_t>(entryBytes * used));
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::vector<uint32_t> counts(used);
    for (size_t i = 0; i < used; ++i)
        counts[i] = entryBytes == 4 ? LoadBE32(&bytes[4 * i]) : LoadBE16(&bytes[2 * i]);
    stream.Seek(static_cast<int64_t>(entryBytes * (stored - used)), TSeekOrigin::soCurrent);
    return counts;
}

// 16-bit samples are stored big-endian; the conversions take little-endian words.
void ToMachineWords(uint8_t* row, size_t rowBytes) { ByteSwapWords(row, static_cast<int>(rowBytes / 2)); }

}  // namespace

void TPSDGraphic::LoadFromStream(TStream& Stream) {
    Metadata() = {};
    const TPSDHeader header = ReadHeader(Stream);
    CheckHeader(header);
    const uint16_t mode = header.Mode;
    const bool singlePlane = IsSinglePlane(mode), colour = IsColour(mode);
    if (singlePlane || colour) SetPixelFormat(PixelFormatFor(mode));

    const uint32_t colourDataLength = ReadLength(Stream);
    if (mode == psdIndexed) {
        if (colourDataLength > PSDColourTableSize) throw Exception(ColourTableTooLarge);
        Stream.ReadBuffer(PaletteData.data(), colourDataLength);
    } else {
        Stream.Seek(colourDataLength, TSeekOrigin::soCurrent);
    }
    if (singlePlane) MakePalette(static_cast<uint8_t>(header.Depth), mode);

    const uint32_t resourcesLength = ReadLength(Stream);
    const int64_t resourcesStart = Stream.Position();
    Metadata().IccProfile = FindICCProfile(Stream, resourcesLength);
    Stream.SetPosition(resourcesStart + resourcesLength);
    // Ink with a CMYK profile is kept, 0 for no ink, and made light through it at the end.
    const bool keepsInk = mode == psdCMYK && KeepsInkFor(Metadata().IccProfile);
    if (keepsInk) SetPixelFormat(TPixelFormat::pf32bit);
    // Layers and masks are passed over.
    const uint64_t layersLength =
        header.Version == LargeDocumentVersion ? ReadLongLength(Stream) : ReadLength(Stream);
    Stream.Seek(static_cast<int64_t>(std::min<uint64_t>(layersLength, INT64_MAX / 2)), TSeekOrigin::soCurrent);

    uint8_t compressionBytes[2];
    Stream.ReadBuffer(compressionBytes, sizeof compressionBytes);
    const bool runLength = LoadBE16(compressionBytes) == psdRunLength;
    const int planes = PlanesUsed(mode);
    std::vector<uint32_t> counts;
    if (runLength) counts = ReadRowCounts(Stream, header, planes);

    const int width = static_cast<int>(header.Width), height = static_cast<int>(header.Height);
    if (!singlePlane && !colour) {
        // Modes without a reading here keep their pixel format and get the
        // picture's size only.
        SetSize(width, height);
        return;
    }

    // Alpha and spot planes after the used ones are not read.
    const size_t sampleBytes = header.Depth / 8 == 0 ? 1 : header.Depth / 8;
    const size_t rowBytes = mode == psdBitmap ? (size_t{header.Width} + 7) / 8 : size_t{header.Width} * sampleBytes;
    // Floats are made bytes as each row is read, and placed as 8-bit samples.
    const bool floats = header.Depth == 32;
    const size_t placedSampleBytes = floats ? 1 : sampleBytes;
    TPlaneRows rows(Stream, std::move(counts), planes, header.Height, rowBytes);
    // The picture and the row buffers of every thread that places rows share one budget:
    // where every core's buffers would not fit beside the picture, one pass places them.
    TMemoryBudget budget(width, height);
    budget.TakePicture(PixelFormat());
    if (keepsInk) budget.TakePicture(TPixelFormat::pf24bit);  // the light beside the ink
    const uint64_t rowBuffers = uint64_t(planes + 2) * rowBytes;  // the planes' rows, a 16-bit row reduced
    const uint64_t cores = ParallelThreads();
    const bool shared = rows.Lent() && budget.Fits(cores * rowBuffers);
    budget.Take(shared ? cores * rowBuffers : rowBuffers + (rows.Lent() ? 0 : planes * TPlaneRows::WindowBytes));
    SetSize(width, height);

    const auto depth = static_cast<uint8_t>(header.Depth);
    const uint32_t samples4 = header.Width * 4;
    // Rows [first, end) into the picture; read(c, y, buffer) gives row y of plane c, in
    // order of rows, where it lies or unpacked into the buffer. The buffers are a few
    // rows, one set per thread. The high byte of a 16-bit sample comes first.
    const auto placeRows = [&](const auto& readStored, uint32_t first, uint32_t end) {
        // Row y of plane c as placed: where it lies, or in `buffer` (rowBytes long).
        const auto read = [&](int c, uint32_t y, uint8_t* buffer) {
            const uint8_t* row = readStored(c, y, buffer);
            if (!floats) return row;
            if (row != buffer) std::memcpy(buffer, row, rowBytes);
            NarrowSamples(TWideSamples::Float32, {buffer, rowBytes}, header.Width, true);
            return static_cast<const uint8_t*>(buffer);
        };
        if (singlePlane) {
            std::vector<uint8_t> wide(sampleBytes > 1 ? rowBytes : 0);
            for (uint32_t y = first; y < end; ++y) {
                const std::span<uint8_t> dest = Row(static_cast<int>(y));
                const uint8_t* row = read(0, y, sampleBytes == 1 ? dest.data() : wide.data());
                if (placedSampleBytes == 2)
                    PlanesToPixels(std::array{row}, 2, dest, TPixelsInto::Picture);
                else if (row != dest.data())
                    std::memcpy(dest.data(), row, rowBytes / sampleBytes);
            }
            return;
        }

        std::vector<uint8_t> planeRows(planes * rowBytes);
        const auto plane = [&](int c) { return planeRows.data() + c * rowBytes; };
        // Rows changed before they are converted are read into their buffers, in machine order.
        const auto readIntoBuffer = [&](int c, uint32_t y) {
            const uint8_t* row = read(c, y, plane(c));
            if (row != plane(c)) std::memcpy(plane(c), row, rowBytes);
            if (sampleBytes == 2) ToMachineWords(plane(c), rowBytes);
        };
        // The Lab conversion reads 8-bit samples: 16-bit rows go through their high bytes.
        std::vector<uint8_t> labBytes(mode == psdLab && sampleBytes == 2 ? 3 * size_t{header.Width} : 0);
        for (uint32_t y = first; y < end; ++y) {
            const std::span<uint8_t> dest = Row(static_cast<int>(y));
            if (mode == psdRGB) {
                std::array<const uint8_t*, 3> rgb{};
                for (int c = 0; c < 3; ++c) rgb[c] = read(c, y, plane(c));
                PlanesToPixels(std::array{rgb[2], rgb[1], rgb[0]}, placedSampleBytes, dest, TPixelsInto::Picture);
                continue;
            }
            if (keepsInk) {
                std::array<const uint8_t*, 4> ink{};
                for (int c = 0; c < 4; ++c) ink[c] = read(c, y, plane(c));
                PlanesToPixels(ink, placedSampleBytes, dest, TPixelsInto::RowBuffer);
                for (uint8_t& v : dest) v = static_cast<uint8_t>(255 - v);  // stored as 0 for full ink
                continue;
            }
            for (int c = 0; c < planes; ++c) readIntoBuffer(c, y);
            if (mode == psdCMYK) {
                // The file stores 0 for full ink.
                for (uint8_t& v : planeRows) v = static_cast<uint8_t>(255 - v);
                PlanarCMYKToBGR(plane(0), plane(1), plane(2), plane(3), dest.data(), depth, samples4);
            } else {
                // a and b are stored with 128 for neutral; the conversion takes them
                // signed.
                for (size_t i = rowBytes; i < 3 * rowBytes; ++i)
                    planeRows[i] = static_cast<uint8_t>(planeRows[i] - LabNeutral);
                const uint8_t* lab[3] = {plane(0), plane(1), plane(2)};
                if (sampleBytes == 2)
                    for (int c = 0; c < 3; ++c) {
                        uint8_t* reduced = labBytes.data() + c * size_t{header.Width};
                        Samples16To8(lab[c], reduced, 16, header.Width);
                        lab[c] = reduced;
                    }
                PlanarLabToBGR(lab[0], lab[1], lab[2], dest.data(), 8, header.Width * 3);
            }
        }
    };

    if (!rows.Lent()) {
        placeRows([&](int c, uint32_t y, uint8_t* row) { return rows.Read(c, y, row); }, 0, header.Height);
    } else if (!shared) {
        TPlaneRows::TCursor cursor = rows.CursorAt(0);
        placeRows([&](int c, uint32_t y, uint8_t* row) { return rows.Read(cursor, c, y, row); }, 0, header.Height);
    } else {
        // Groups of rows hold whole rows of every plane, so that a thread's buffers stay a
        // small part of what it fills.
        const uint64_t groupBytes = uint64_t{TPlaneRows::GroupRows} * Row(0).size();
        ForPartsInParallel(rows.Groups(), groupBytes, [&](size_t firstGroup, size_t endGroup) {
            TPlaneRows::TCursor cursor = rows.CursorAt(firstGroup);
            const auto first = static_cast<uint32_t>(firstGroup * TPlaneRows::GroupRows);
            const auto end = static_cast<uint32_t>(std::min<size_t>(endGroup * TPlaneRows::GroupRows, header.Height));
            placeRows([&](int c, uint32_t y, uint8_t* row) { return rows.Read(cursor, c, y, row); }, first, end);
        });
    }
    if (keepsInk) InkIntoLight(*this);
}

void TPSDGraphic::MakePalette(uint8_t Depth, uint16_t Mode) {
    const int entries = Depth == 1 ? 2 : Depth == 4 ? 16 : 256;
    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(entries);
    for (int i = 0; i < entries; ++i) {
        TPaletteEntry& entry = logPalette.palPalEntry[i];
        if (Depth == 1) {
            const uint8_t level = i == 0 ? 255 : 0;  // a set bit is ink
            entry = {level, level, level, 0};
        } else if (Mode != psdIndexed) {
            entry = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
        } else {
            entry = {PaletteData[i], PaletteData[PaletteEntriesPerComponent + i],
                     PaletteData[2 * PaletteEntriesPerComponent + i], 0};
        }
    }
    if (std::unique_ptr<TPalette> palette = CreatePalette(logPalette)) SetPalette(std::move(palette));
}
