#include "PngFile.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "Exception.h"
#include "InParallel.h"
#include "PixelRows.h"

// The file is made here rather than by libpng, so that its one zlib stream can be
// compressed on every core: the rows are cut into pieces, each piece deflated
// with the 32 KiB before it as its dictionary and ended on a byte boundary (as
// parallel gzip does), and the pieces joined in order. The rows' filters are
// chosen as libpng chooses them, so files come out as small as libpng's.

namespace {

constexpr uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Of filtered rows: small enough that a photo of a few megapixels keeps every core
// busy to the end, large enough that the pieces' seams cost nothing in size.
constexpr size_t PieceBytes = 256 << 10;
// Pieces handed out at once, for each core: enough that the cores finish together.
constexpr size_t PiecesPerCore = 4;
constexpr size_t WindowBytes = 32 << 10;
constexpr size_t MaxChunkData = 1 << 30;

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(value >> shift));
}

void WriteChunk(TStream& stream, const char (&type)[5], const uint8_t* data, size_t size) {
    std::vector<uint8_t> head;
    PutBigEndian(head, static_cast<uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    crc = crc32_z(crc, data, size);
    stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()));
    stream.WriteBuffer(data, static_cast<int64_t>(size));
    std::vector<uint8_t> tail;
    PutBigEndian(tail, static_cast<uint32_t>(crc));
    stream.WriteBuffer(tail.data(), 4);
}

void WriteImageData(TStream& stream, const std::vector<uint8_t>& data) {
    for (size_t at = 0; at < data.size(); at += MaxChunkData)
        WriteChunk(stream, "IDAT", data.data() + at, std::min(MaxChunkData, data.size() - at));
}

// PNG's five row filters; `bpp` is the bytes a pixel (at least 1), `prior` the
// row above (zeros for the first).
void Filter(int type, const uint8_t* row, const uint8_t* prior, size_t size, size_t bpp, uint8_t* out) {
    for (size_t i = 0; i < size; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = (a + b) / 2;
                break;
            case 4: {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                break;
        }
        out[i] = static_cast<uint8_t>(row[i] - predicted);
    }
}

// libpng's choice: the filter whose bytes, read as signed, sum smallest in size.
// Indexed and sub-byte rows are left unfiltered, as libpng leaves them.
void FilterRow(const uint8_t* row, const uint8_t* prior, size_t size, size_t bpp, bool adaptive, uint8_t* out,
               std::vector<uint8_t>& trial) {
    if (!adaptive) {
        out[0] = 0;
        std::copy_n(row, size, out + 1);
        return;
    }
    uint64_t best = UINT64_MAX;
    trial.resize(size);
    for (int type = 0; type < 5; ++type) {
        Filter(type, row, prior, size, bpp, trial.data());
        uint64_t sum = 0;
        for (size_t i = 0; i < size; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(trial[i])));
        if (sum < best) {
            best = sum;
            out[0] = static_cast<uint8_t>(type);
            std::copy_n(trial.data(), size, out + 1);
        }
    }
}

// The layout's rows [first, end) filtered, as the zlib stream holds them.
class TRowFilter {
public:
    TRowFilter(const TPixelRows& rows) : rows_(rows) {}

    std::vector<uint8_t> Rows(int first, int end) {
        const size_t size = rows_.RowBytes();
        const bool adaptive = rows_.Kind() != TPixelKind::Palette && rows_.BitsPerSample() == 8;
        const size_t bpp = std::max<size_t>(1, static_cast<size_t>(rows_.Samples() * rows_.BitsPerSample() / 8));
        std::vector<uint8_t> prior(size), row(size), trial, out((size + 1) * (end - first));
        if (first > 0) rows_.Fill(first - 1, prior);
        for (int y = first; y < end; ++y) {
            rows_.Fill(y, row);
            FilterRow(row.data(), prior.data(), size, bpp, adaptive, out.data() + (size + 1) * (y - first), trial);
            std::swap(row, prior);
        }
        return out;
    }

private:
    TPixelRows rows_;  // its own: Fill keeps a buffer
};

struct TPiece {
    std::vector<uint8_t> Deflated;
    uLong Adler = 1;
    size_t Length = 0;
};

[[noreturn]] void RaiseZlibError(int result) {
    if (result == Z_MEM_ERROR) throw EOutOfResources("Out of memory for the PNG writer");
    throw EInvalidGraphicOperation("Cannot write the PNG file: zlib error " + std::to_string(result));
}

// Rows [first, end) as raw deflate that the previous piece's output runs on into:
// the 32 KiB before it as the dictionary, and a byte boundary at its end unless it is the last.
TPiece DeflatePiece(const TPixelRows& layout, int first, int end, bool last, int level) {
    TRowFilter filter(layout);
    const size_t rowSize = layout.RowBytes() + 1;
    const int before = first == 0 ? 0 : std::min<int>(first, static_cast<int>((WindowBytes + rowSize - 1) / rowSize));
    const std::vector<uint8_t> filtered = filter.Rows(first - before, end);
    const size_t dictionary = std::min(WindowBytes, rowSize * before);
    const uint8_t* data = filtered.data() + rowSize * before;

    TPiece piece;
    piece.Length = rowSize * (end - first);
    piece.Adler = adler32_z(1, data, piece.Length);
    z_stream z{};
    // As libpng deflates: a full window, and the strategy made for filtered rows.
    if (const int result = deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_FILTERED); result != Z_OK)
        RaiseZlibError(result);
    struct TEnd {
        z_stream& Z;
        ~TEnd() { deflateEnd(&Z); }
    } ending{z};
    if (dictionary) deflateSetDictionary(&z, data - dictionary, static_cast<uInt>(dictionary));
    piece.Deflated.resize(deflateBound(&z, piece.Length) + 16);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(piece.Length);
    z.next_out = piece.Deflated.data();
    z.avail_out = static_cast<uInt>(piece.Deflated.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) RaiseZlibError(result);
    piece.Deflated.resize(piece.Deflated.size() - z.avail_out);
    return piece;
}

std::vector<uint8_t> Header(const TBitmap& bitmap, const TPixelRows& rows) {
    const TPixelKind kind = rows.Kind();
    const uint8_t colourType = kind == TPixelKind::Palette ? 3 : kind == TPixelKind::Grey ? 0 : kind == TPixelKind::Rgb ? 2 : 6;
    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(bitmap.Width()));
    PutBigEndian(header, static_cast<uint32_t>(bitmap.Height()));
    header.insert(header.end(), {static_cast<uint8_t>(rows.BitsPerSample()), colourType, 0, 0, 0});
    return header;
}

// zlib's two header bytes for a level, its check bits making the pair a multiple of 31.
std::array<uint8_t, 2> ZlibHeader(int level) {
    const int levelBits = level == Z_DEFAULT_COMPRESSION ? 2 : level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const int head = 0x78 << 8 | levelBits << 6;
    return {0x78, static_cast<uint8_t>((head + 31 - head % 31) & 0xff)};
}

}  // namespace

void WritePng(TStream& stream, const TBitmap& bitmap, int compression) {
    const TPixelRows rows(bitmap, true);
    const int level = compression == DefaultPngCompression ? Z_DEFAULT_COMPRESSION : compression;
    stream.WriteBuffer(Signature, sizeof Signature);
    const std::vector<uint8_t> header = Header(bitmap, rows);
    WriteChunk(stream, "IHDR", header.data(), header.size());
    if (rows.Kind() == TPixelKind::Palette) {
        std::vector<uint8_t> palette;
        for (const TPaletteEntry& e : rows.Palette()) palette.insert(palette.end(), {e.peRed, e.peGreen, e.peBlue});
        WriteChunk(stream, "PLTE", palette.data(), palette.size());
    }

    // Pieces go to the cores a group at a time, so that what is held beside the
    // picture is a few pieces for each core, not the whole file. Each is a chunk of
    // ForPartsInParallel's own, which hands out a mebibyte's worth at a time.
    const int height = bitmap.Height();
    const int rowsPerPiece = static_cast<int>(std::max<size_t>(1, PieceBytes / (rows.RowBytes() + 1)));
    const int pieces = (height + rowsPerPiece - 1) / rowsPerPiece;
    const int group = static_cast<int>(PiecesPerCore * std::max<size_t>(1, ParallelThreads()));
    const std::array<uint8_t, 2> zlibHeader = ZlibHeader(level);
    std::vector<uint8_t> data(zlibHeader.begin(), zlibHeader.end());
    uLong adler = 1;
    for (int firstPiece = 0; firstPiece < pieces; firstPiece += group) {
        const int count = std::min(group, pieces - firstPiece);
        std::vector<TPiece> done(count);
        ForPartsInParallel(count, uint64_t{1} << 20, [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) {
                const int piece = firstPiece + static_cast<int>(i);
                done[i] = DeflatePiece(rows, piece * rowsPerPiece, std::min(height, (piece + 1) * rowsPerPiece),
                                       piece + 1 == pieces, level);
            }
        });
        for (const TPiece& piece : done) {
            data.insert(data.end(), piece.Deflated.begin(), piece.Deflated.end());
            adler = adler32_combine(adler, piece.Adler, static_cast<z_off_t>(piece.Length));
        }
        if (firstPiece + count == pieces) PutBigEndian(data, static_cast<uint32_t>(adler));
        WriteImageData(stream, data);
        data.clear();
    }
    WriteChunk(stream, "IEND", nullptr, 0);
}
