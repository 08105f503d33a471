/*
 * Parses a TIFF or BigTIFF header and its first directory into entries in machine order, then
 * fills a flat set of fields from them by a table of tag rules. Construction does this in a fixed
 * order: the byte-order mark, the entries, then the fields, since each step decodes with the
 * results of the one before. Later queries look a tag up by binary search and take its values from
 * the entry or from an offset counted from the starting position. Those queries are const, yet the
 * ones that follow an offset move the shared stream, so a caller must not rely on its position
 * afterwards.
 */
#include "TIFFDirectory.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "Exception.h"

namespace {

constexpr int HeaderSize = 8;
// Tag 2, type 2, count 4 and value 4 bytes; a BigTIFF entry widens the last two to 8 bytes each,
// which gives 20.
constexpr int EntrySize = 12;
constexpr uint16_t TIFFMagic = 42;
constexpr uint16_t BigTIFFMagic = 43;
constexpr int BigEntrySize = 20;
// Both bytes are the same, so the mark compares equal before the byte order is known. Any other
// mark is taken as little-endian.
constexpr uint16_t BigEndianMark = 0x4D4D;  // "MM"

bool IsShort(uint16_t type) { return type == ftShort || type == ftSShort; }
bool IsLong(uint16_t type) { return type == ftLong || type == ftSLong; }
bool IsLong8(uint16_t type) { return type == ftLong8 || type == ftSLong8 || type == ftIFD8; }

// Bytes per value of the integer field types; 0 for the others.
int TypeSize(uint16_t type) {
    // The 0 for other types doubles as the test for "not an integer field". Callers must rule it
    // out before ReadEntryValues, which divides by the size.
    if (type == ftByte) return 1;
    if (IsShort(type)) return 2;
    if (IsLong(type)) return 4;
    if (IsLong8(type)) return 8;
    return 0;
}

// How a field is taken: its single value (the value field of an entry of many), how
// many values it has (of an integer type), or its first value, read where it stands.
enum class TTake { Value, Count, FirstValue };

// One rule: which tag to look up, how to take it, what to use when it yields nothing, and the
// member that receives it.
struct TFieldRow {
    uint16_t Tag;
    TTake Take;
    uint32_t Default;
    uint32_t TTIFFFields::*Field;
};

// A tag may have several rows, as StripOffsets does: its count, and its value for the case of a
// single strip. A count default of 1 makes a file without that tag count as one strip.
constexpr TFieldRow FieldRows[] = {
    {ttImageWidth, TTake::Value, 0, &TTIFFFields::ImageWidth},
    {ttImageLength, TTake::Value, 0, &TTIFFFields::ImageLength},
    {ttBitsPerSample, TTake::FirstValue, 1, &TTIFFFields::BitsPerSample},
    {ttCompression, TTake::Value, 1, &TTIFFFields::Compression},
    {ttPhotometricInterpretation, TTake::Value, 0, &TTIFFFields::Photometric},
    {ttSamplesPerPixel, TTake::Value, 1, &TTIFFFields::SamplesPerPixel},
    {ttPlanarConfiguration, TTake::Value, 1, &TTIFFFields::PlanarConfiguration},
    {ttExtraSamples, TTake::Count, 0, &TTIFFFields::ExtraSampleCount},
    {ttExtraSamples, TTake::FirstValue, 0, &TTIFFFields::FirstExtraSample},
    {ttStripOffsets, TTake::Count, 1, &TTIFFFields::StripCount},
    {ttStripOffsets, TTake::Value, 0, &TTIFFFields::StripOffset},
    {ttStripByteCounts, TTake::Value, 0, &TTIFFFields::StripByteCount},
    {ttTileWidth, TTake::Value, 0, &TTIFFFields::TileWidth},
    {ttTileLength, TTake::Value, 0, &TTIFFFields::TileLength},
    {ttTileOffsets, TTake::Count, 0, &TTIFFFields::TileOffsetCount},
    {ttTileByteCounts, TTake::Count, 0, &TTIFFFields::TileByteCountCount},
    {ttPredictor, TTake::Value, 0, &TTIFFFields::Predictor},
    {ttFillOrder, TTake::Value, 1, &TTIFFFields::FillOrder},
    {ttT4Options, TTake::Value, 0, &TTIFFFields::T4Options},
    {ttT6Options, TTake::Value, 0, &TTIFFFields::T6Options},
    {ttColorMap, TTake::Value, 0, &TTIFFFields::ColorMapOffset},
    {ttSampleFormat, TTake::FirstValue, 1, &TTIFFFields::SampleFormat},
    {ttOrientation, TTake::Value, 1, &TTIFFFields::Orientation},
};

}  // namespace

// The position is saved before the header is read, because offsets in the file are relative to it
// and the picture need not start at position 0 of the stream.
TTIFFDirectory::TTIFFDirectory(TStream& stream) : stream_(stream), basePosition_(stream.Position()) {
    std::array<uint8_t, HeaderSize> header{};
    stream.ReadBuffer(header.data(), HeaderSize);
    // Must be set before the first FileOrder call, which chooses whether to swap by it.
    byteOrder_ = LoadLE16(&header[0]);
    const uint16_t magic = FileOrder16(&header[2]);
    if (magic == BigTIFFMagic) {
        // Offsets of 8 bytes, then the first directory's.
        std::array<uint8_t, 8> offset{};
        stream.ReadBuffer(offset.data(), 8);
        if (FileOrder16(&header[4]) != 8) throw Exception(InvalidTIFFFile);
        ReadBigEntries(FileOrder64(offset.data()));
        fields_ = ReadFields();
        return;
    }
    if (magic != TIFFMagic) throw Exception(InvalidTIFFFile);

    // The directory may lie anywhere after the header, so the stream is moved to it rather than
    // read on.
    stream.SetPosition(basePosition_ + FileOrder32(&header[4]));
    std::array<uint8_t, 2> countBytes{};
    stream.ReadBuffer(countBytes.data(), 2);
    const uint16_t entryCount = FileOrder16(countBytes.data());
    std::vector<uint8_t> entryBytes(size_t{entryCount} * EntrySize);
    stream.ReadBuffer(entryBytes.data(), static_cast<int64_t>(entryBytes.size()));
    entries_.assign(entryCount, {});
    for (size_t i = 0; i < entries_.size(); ++i) {
        const uint8_t* p = &entryBytes[i * EntrySize];
        TIFDEntry& entry = entries_[i];
        // Tag, type, count and value are loaded as little-endian whatever the file's order;
        // SwapEntries corrects them in one pass below.
        entry.Tag = LoadLE16(p);
        entry.DataType = LoadLE16(p + 2);
        entry.Count = LoadLE32(p + 4);
        entry.Value = LoadLE32(p + 8);
        std::memcpy(entry.Stored.data(), p + 8, 4);
        // Converted here already, unlike Value, so SwapEntries must leave it alone. Stored keeps
        // the file's order and is converted when its values are read.
        entry.Offset = FileOrder32(p + 8);
    }
    // Has to come before ReadFields, whose tag search compares machine-order tags.
    if (BigEndian()) SwapEntries();
    fields_ = ReadFields();
}

// Converts each entry as it loads it, so SwapEntries must not run on the result.
void TTIFFDirectory::ReadBigEntries(int64_t directoryOffset) {
    stream_.SetPosition(basePosition_ + directoryOffset);
    std::array<uint8_t, 8> countBytes{};
    stream_.ReadBuffer(countBytes.data(), 8);
    // As many entries as a classic directory may hold: the fields the reader takes come first.
    const uint32_t entryCount = std::min<uint32_t>(FileOrder64(countBytes.data()), UINT16_MAX);
    std::vector<uint8_t> entryBytes(size_t{entryCount} * BigEntrySize);
    // A position past the end can make Remaining negative; it counts as 0 here, so the unsigned
    // comparison does not turn it into a huge number.
    if (entryBytes.size() > static_cast<uint64_t>(std::max<int64_t>(0, stream_.Remaining())))
        throw StreamReadError();
    stream_.ReadBuffer(entryBytes.data(), static_cast<int64_t>(entryBytes.size()));
    entries_.assign(entryCount, {});
    for (size_t i = 0; i < entries_.size(); ++i) {
        const uint8_t* p = &entryBytes[i * BigEntrySize];
        TIFDEntry& entry = entries_[i];
        entry.Tag = FileOrder16(p);
        entry.DataType = FileOrder16(p + 2);
        entry.Count = FileOrder64(p + 4);
        std::memcpy(entry.Stored.data(), p + 12, 8);
        // Raises the limit for values standing in the entry: three SHORTs take 6 bytes, which lie
        // at an offset in a classic file but in the entry here.
        entry.StoredBytes = 8;
        entry.Offset = FileOrder64(p + 12);
        const int size = TypeSize(entry.DataType);
        // A single value stands in the entry; so does the first of a short array.
        if (size == 0 || uint64_t{entry.Count} * size > 8)
            entry.Value = entry.Offset;
        else
            entry.Value = size == 1 ? p[12] : size == 2 ? FileOrder16(p + 12) : size == 4 ? FileOrder32(p + 12) : entry.Offset;
    }
}

TTIFFFields TTIFFDirectory::ReadFields() const {
    TTIFFFields fields;
    // Each rule writes through its member pointer, so a further field needs a member and a row but
    // no code here.
    for (const TFieldRow& row : FieldRows) {
        uint32_t& field = fields.*row.Field;
        if (row.Take == TTake::Value) {
            field = TagValue(row.Tag, row.Default);
        } else if (row.Take == TTake::Count) {
            field = TagCount(row.Tag, row.Default);
        } else {
            // An array's value field may be an offset, so the first element is fetched from where
            // it stands. For BitsPerSample 8, 8, 8 in a classic file this gives 8, not the offset
            // of the three values.
            const std::vector<uint32_t> first = Values(row.Tag, 1);
            field = first.empty() ? row.Default : first[0];
        }
    }
    // Kept as wide as the reader takes them.
    fields.Compression = static_cast<uint16_t>(fields.Compression);
    fields.Photometric = static_cast<uint8_t>(fields.Photometric);
    fields.SamplesPerPixel = static_cast<uint8_t>(fields.SamplesPerPixel);
    // Receives the index FindTag reports; just the presence of the tags matters here.
    size_t found = 0;
    fields.Tiled = FindTag(ttTileWidth, found) || FindTag(ttTileLength, found) || FindTag(ttTileOffsets, found);
    return fields;
}

bool TTIFFDirectory::BigEndian() const { return byteOrder_ == BigEndianMark; }

uint16_t TTIFFDirectory::FileOrder16(const uint8_t* p) const {
    const uint16_t value = LoadLE16(p);
    return BigEndian() ? __builtin_bswap16(value) : value;
}

uint32_t TTIFFDirectory::FileOrder32(const uint8_t* p) const {
    const uint32_t value = LoadLE32(p);
    return BigEndian() ? ByteSwapLong(value) : value;
}

uint32_t TTIFFDirectory::FileOrder64(const uint8_t* p) const {
    // The halves swap places with the byte order. Big-endian bytes 00 00 00 00 00 00 01 00 give
    // first = 0 and second = 256, so high is 0 and the result 256.
    const uint32_t first = FileOrder32(p), second = FileOrder32(p + 4);
    const uint32_t high = BigEndian() ? first : second, low = BigEndian() ? second : first;
    return high != 0 ? UINT32_MAX : low;
}

// Must run exactly once, as a second pass would undo the first.
void TTIFFDirectory::SwapEntries() {
    for (TIFDEntry& entry : entries_) {
        entry.Tag = __builtin_bswap16(entry.Tag);
        // Swapped before the tests below, which choose by the machine-order type and count.
        entry.DataType = __builtin_bswap16(entry.DataType);
        entry.Count = ByteSwapLong(entry.Count);
        // A lone SHORT fills the first two bytes of the value field. For 8 the bytes are 00 08 00
        // 00, loaded as 0x00000800, swapped to 0x00080000 and shifted down to 8. A longer SHORT
        // array, such as a colour map, holds an offset there and needs all 32 bits.
        if (IsShort(entry.DataType) && entry.Count <= 1)
            entry.Value = ByteSwapLong(entry.Value) >> 16;
        else if (IsShort(entry.DataType) || IsLong(entry.DataType))
            entry.Value = ByteSwapLong(entry.Value);
        else
            entry.Value = 0;
    }
}

// Relies on entries in ascending tag order. A match sets low above high, which ends the loop at
// once, so among duplicates the one probed first is returned, not necessarily the first stored. On
// a miss the index is the insertion point and may equal the number of entries, so it must not be
// used.
bool TTIFFDirectory::FindTag(uint16_t tag, size_t& index) const {
    int64_t low = 0;
    // Signed, so that an empty directory starts at -1 and skips the loop.
    int64_t high = static_cast<int64_t>(entries_.size()) - 1;
    bool found = false;
    while (low <= high) {
        const int64_t middle = (low + high) / 2;
        if (entries_[middle].Tag < tag) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (entries_[middle].Tag == tag) {
                found = true;
                low = middle;
            }
        }
    }
    index = static_cast<size_t>(low);
    return found;
}

uint32_t TTIFFDirectory::TagValue(uint16_t tag, uint32_t defaultValue) const {
    size_t index = 0;
    if (!FindTag(tag, index)) return defaultValue;
    const TIFDEntry& entry = entries_[index];
    // For an array too long for the entry this is its offset, which is how ColorMapOffset gets its
    // value.
    if (entry.Count != 1) return entry.Value;
    if (entry.DataType == ftByte) return entry.Value & 0xFF;
    // The upper two bytes of a classic value field are padding for a lone SHORT and are masked
    // off.
    if (IsShort(entry.DataType)) return entry.Value & 0xFFFF;
    if (IsLong(entry.DataType) || IsLong8(entry.DataType)) return entry.Value;
    return defaultValue;
}

uint32_t TTIFFDirectory::TagCount(uint16_t tag, uint32_t defaultValue) const {
    size_t index = 0;
    if (!FindTag(tag, index) || TypeSize(entries_[index].DataType) == 0) return defaultValue;
    return entries_[index].Count;
}

std::vector<uint32_t> TTIFFDirectory::TableValues(uint16_t tag, uint32_t total, uint32_t first, uint32_t count) const {
    size_t index = 0;
    // Stands in for a missing tag: offset 0 and zeroed stored bytes, so a one-value table comes
    // back as a single 0.
    TIFDEntry entry{.Tag = tag, .DataType = ftLong};
    if (FindTag(tag, index)) entry = entries_[index];
    if (TypeSize(entry.DataType) == 0) entry.DataType = ftLong;
    // The caller's total, not the entry's count, decides whether the table is in the entry. first
    // + count must stay within total, since the inline copy takes its range as given.
    return ReadEntryValues(entry, total, first, count, true);
}

std::vector<uint32_t> TTIFFDirectory::Values(uint16_t tag, uint32_t maxCount) const {
    size_t index = 0;
    if (!FindTag(tag, index)) return {};
    const TIFDEntry& entry = entries_[index];
    if (entry.Count == 1) return {entry.Value};
    // Values of other types are no integers to hand out.
    if (TypeSize(entry.DataType) == 0) return {};
    return ReadEntryValues(entry, entry.Count, 0, std::min(entry.Count, maxCount), false);
}

std::vector<uint8_t> TTIFFDirectory::FieldBytes(uint16_t tag) const {
    size_t index = 0;
    if (!FindTag(tag, index)) return {};
    const TIFDEntry& entry = entries_[index];
    // Bytes that fit in the entry's 4 bytes stand there instead of at an offset.
    if (entry.Count <= entry.StoredBytes) return {entry.Stored.begin(), entry.Stored.begin() + entry.Count};
    stream_.SetPosition(basePosition_ + entry.Offset);
    // Sized by what the stream still holds, so a huge count in the file cannot force a huge
    // allocation; the resize after it drops whatever the read did not deliver.
    std::vector<uint8_t> bytes(static_cast<size_t>(std::clamp<int64_t>(stream_.Remaining(), 0, entry.Count)));
    bytes.resize(static_cast<size_t>(stream_.Read(bytes.data(), static_cast<int64_t>(bytes.size()))));
    return bytes;
}

std::vector<float> TTIFFDirectory::Rationals(uint16_t tag, uint32_t count) const {
    size_t index = 0;
    if (!FindTag(tag, index)) return {};
    const TIFDEntry& entry = entries_[index];
    if (entry.DataType != ftRational || entry.Count < count) return {};
    stream_.SetPosition(basePosition_ + entry.Offset);
    std::vector<uint8_t> bytes(size_t{count} * 8);
    if (stream_.Read(bytes.data(), static_cast<int64_t>(bytes.size())) != static_cast<int64_t>(bytes.size())) return {};
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t denominator = FileOrder32(&bytes[8 * i + 4]);
        // Numerator first, then denominator: 299 and 1000 give 0.299. A zero denominator yields 0
        // instead of a division by zero.
        values[i] = denominator == 0 ? 0 : static_cast<float>(FileOrder32(&bytes[8 * i])) / denominator;
    }
    return values;
}

std::vector<uint32_t> TTIFFDirectory::ReadEntryValues(const TIFDEntry& entry, uint32_t total, uint32_t first,
                                                      uint32_t count, bool exact) const {
    const int size = TypeSize(entry.DataType);
    // Computed in 64 bits, as a 32-bit count times 8 could overflow.
    uint64_t length = uint64_t{count} * size;
    std::vector<uint8_t> bytes;
    // Values that fit in the entry's 4 bytes stand there instead of at an offset.
    if (uint64_t{total} * size <= entry.StoredBytes) {
        const auto from = entry.Stored.begin() + static_cast<ptrdiff_t>(first) * size;
        bytes.assign(from, from + static_cast<ptrdiff_t>(length));
    } else {
        // Skips straight to the wanted part: first = 100 in a LONG table starts 400 bytes into it.
        stream_.SetPosition(basePosition_ + entry.Offset + int64_t{first} * size);
        const auto remaining = static_cast<uint64_t>(std::max<int64_t>(0, stream_.Remaining()));
        if (exact && length > remaining) throw StreamReadError();
        // Rounded down to whole values: with 7 bytes left, SHORTs take 6.
        length = std::min(length, remaining / size * size);
        bytes.resize(length);
        bytes.resize(static_cast<size_t>(stream_.Read(bytes.data(), static_cast<int64_t>(length))) / size * size);
    }
    std::vector<uint32_t> values(bytes.size() / size);
    for (size_t i = 0; i < values.size(); ++i) {
        const uint8_t* p = &bytes[i * size];
        // Signed types come out as their unsigned bit pattern, so an SSHORT of -1 reads as 65535.
        values[i] = size == 1 ? *p : size == 2 ? FileOrder16(p) : size == 4 ? FileOrder32(p) : FileOrder64(p);
    }
    return values;
}

std::array<uint16_t, 768> TTIFFDirectory::ReadColorMap(int bitsPerPixel) const {
    // Three tables of 2^bits values: 4 bits give 48 and 8 bits give 768, which fills the array
    // exactly, so a larger depth would write past it.
    const size_t values = size_t{3} << bitsPerPixel;
    std::array<uint16_t, 768> map{};
    stream_.SetPosition(basePosition_ + fields_.ColorMapOffset);
    std::vector<uint8_t> bytes(2 * values);
    stream_.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    for (size_t i = 0; i < values; ++i) map[i] = FileOrder16(&bytes[i * 2]);
    return map;
}
