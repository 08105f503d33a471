#include "PngFile.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "InParallel.h"
#include "PixelRows.h"

// The file is made here rather than by libpng, so that its one zlib stream can be
// compressed on every core: the filtered rows are cut into pieces, each deflated
// on its own by libdeflate (several times quicker than zlib at the same level, and
// smaller), and the pieces joined in order into one stream as parallel gzip joins
// them: every piece but the last has its final-block mark cleared and is ended on
// a byte boundary by an empty stored block. The rows' filters are chosen as libpng
// chooses them.

namespace {

constexpr uint8_t Signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Of filtered rows: small enough that a photo of a few megapixels keeps every core
// busy to the end, large enough that starting each without the bytes before it
// costs next to nothing in size.
constexpr size_t PieceBytes = 256 << 10;
// Pieces handed out at once, for each core: enough that the cores finish together.
constexpr size_t PiecesPerCore = 4;
constexpr size_t MaxChunkData = 1 << 30;
// The effort --compression 1-9 names is libdeflate's level of the same number;
// without it, 6, as zlib's default.
constexpr int DefaultLevel = 6;

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(value >> shift));
}

void WriteChunk(TStream& stream, const char (&type)[5], const uint8_t* data, size_t size) {
    std::vector<uint8_t> head;
    PutBigEndian(head, static_cast<uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, head.data() + 4, 4);
    if (size > 0) crc = crc32_z(crc, data, size);  // given no bytes, zlib gives its start value, not `crc`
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

// PNG's row filters but None (1 Sub, 2 Up, 3 Average, 4 Paeth), each a loop of its
// own so that the compiler vectorises the first three; `bpp` is the bytes a pixel
// (at least 1), `prior` the row above (zeros for the first). The first `bpp` bytes
// have no left neighbour.
void Filter(int type, const uint8_t* row, const uint8_t* prior, size_t size, size_t bpp, uint8_t* out) {
    const size_t head = std::min(bpp, size);
    switch (type) {
        case 1:
            std::copy_n(row, head, out);
            for (size_t i = head; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
            break;
        case 2:
            for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
            break;
        case 3:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i] / 2);
            for (size_t i = head; i < size; ++i)
                out[i] = static_cast<uint8_t>(row[i] - ((row[i - bpp] + prior[i]) >> 1));
            break;
        default:
            for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
            for (size_t i = head; i < size; ++i) {
                const int a = row[i - bpp], b = prior[i], c = prior[i - bpp];
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                out[i] = static_cast<uint8_t>(row[i] - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
            }
            break;
    }
}

uint64_t SignedSum(const uint8_t* bytes, size_t size) {
    uint64_t sum = 0;
    // In 32-bit sums of 64 KiB at most, which the compiler vectorises.
    for (size_t at = 0; at < size; at += 1 << 16) {
        uint32_t part = 0;
        for (size_t i = at; i < std::min(size, at + (1 << 16)); ++i)
            part += static_cast<uint8_t>(std::abs(static_cast<int8_t>(bytes[i])));
        sum += part;
    }
    return sum;
}

// The layout's rows [first, end) filtered, as the zlib stream holds them, each
// with libpng's choice of filter: the one whose bytes, read as signed, sum
// smallest in size. Indexed and sub-byte rows are left unfiltered, as libpng
// leaves them.
std::vector<uint8_t> FilteredRows(TPixelRows rows, int first, int end) {
    const size_t size = rows.RowBytes();
    const bool adaptive = rows.Kind() != TPixelKind::Palette && rows.BitsPerSample() == 8;
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(rows.Samples() * rows.BitsPerSample() / 8));
    std::vector<uint8_t> prior(size), row(size), trial(size), out((size + 1) * (end - first));
    if (first > 0) rows.Fill(first - 1, prior);
    for (int y = first; y < end; ++y) {
        uint8_t* const filtered = out.data() + (size + 1) * (y - first);
        rows.Fill(y, row);
        filtered[0] = 0;
        std::copy_n(row.data(), size, filtered + 1);
        if (adaptive) {
            uint64_t best = SignedSum(filtered + 1, size);
            for (int type = 1; type < 5; ++type) {
                Filter(type, row.data(), prior.data(), size, bpp, trial.data());
                if (const uint64_t sum = SignedSum(trial.data(), size); sum < best) {
                    best = sum;
                    filtered[0] = static_cast<uint8_t>(type);
                    std::copy_n(trial.data(), size, filtered + 1);
                }
            }
        }
        std::swap(row, prior);
    }
    return out;
}

struct TPiece {
    std::vector<uint8_t> Deflated;
    uint32_t Adler = 1;
    size_t Length = 0;
};

[[noreturn]] void RaiseCompressionError(const std::string& what) {
    throw EInvalidGraphicOperation("Cannot write the PNG file: " + what);
}

// Where a raw deflate stream's last block starts and where it ends, in bits from
// its first byte, found by inflating it with zlib stopping at each block's end.
struct TLastBlock {
    size_t Start = 0, End = 0;
};

TLastBlock FindLastBlock(const std::vector<uint8_t>& deflated, std::vector<uint8_t>& scratch) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw EOutOfResources("Out of memory for the PNG writer");
    struct TEnd {
        z_stream& Z;
        ~TEnd() { inflateEnd(&Z); }
    } ending{z};
    z.next_in = const_cast<uint8_t*>(deflated.data());
    z.avail_in = static_cast<uInt>(deflated.size());
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    TLastBlock last;
    for (;;) {
        const int result = inflate(&z, Z_BLOCK);
        if (result == Z_STREAM_END) return last;
        if (result != Z_OK) RaiseCompressionError("its deflate stream does not read back");
        // At a block's end (before the stream's end goes on to the byte boundary):
        // data_type's low six bits are those taken from the input but not yet used.
        const size_t at = z.total_in * 8 - (z.data_type & 63);
        if (z.data_type & 128) (z.data_type & 64 ? last.End : last.Start) = at;
    }
}

// A piece that another runs on after: its last block no longer final, and an
// empty stored block after it (three zero bits, zeros to the byte's end, then
// LEN 0 and NLEN 0xffff), so that the next piece starts on a byte boundary.
void LetTheNextPieceFollow(std::vector<uint8_t>& deflated, std::vector<uint8_t>& scratch) {
    const TLastBlock last = FindLastBlock(deflated, scratch);
    deflated[last.Start / 8] &= static_cast<uint8_t>(~(1u << (last.Start % 8)));
    deflated.resize((last.End + 3 + 7) / 8, 0);
    if (last.End % 8) deflated[last.End / 8] &= static_cast<uint8_t>((1u << (last.End % 8)) - 1);
    deflated.insert(deflated.end(), {0x00, 0x00, 0xff, 0xff});
}

[[noreturn]] void RaiseZlibError(int result) {
    if (result == Z_MEM_ERROR) throw EOutOfResources("Out of memory for the PNG writer");
    RaiseCompressionError("zlib error " + std::to_string(result));
}

// The bytes in Huffman codes alone, by zlib, ended on a byte boundary (or as the
// stream's end if last). On rows of noise, where there is little to match, this
// codes smaller than libdeflate's blocks.
std::vector<uint8_t> HuffmanCoded(const std::vector<uint8_t>& bytes, bool last) {
    z_stream z{};
    if (const int result = deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_HUFFMAN_ONLY); result != Z_OK)
        RaiseZlibError(result);
    struct TEnd {
        z_stream& Z;
        ~TEnd() { deflateEnd(&Z); }
    } ending{z};
    std::vector<uint8_t> coded(deflateBound(&z, bytes.size()) + 16);
    z.next_in = const_cast<uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = coded.data();
    z.avail_out = static_cast<uInt>(coded.size());
    const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || z.avail_in != 0) RaiseZlibError(result);
    coded.resize(coded.size() - z.avail_out);
    return coded;
}

struct TCompressorFree {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// Rows [first, end) as raw deflate, ready to be joined to the piece after it unless last.
TPiece DeflatePiece(const TPixelRows& rows, int first, int end, bool last, int level) {
    std::vector<uint8_t> filtered = FilteredRows(rows, first, end);
    const std::unique_ptr<libdeflate_compressor, TCompressorFree> compressor(libdeflate_alloc_compressor(level));
    if (!compressor) throw EOutOfResources("Out of memory for the PNG writer");
    TPiece piece;
    piece.Length = filtered.size();
    piece.Adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    piece.Deflated.resize(libdeflate_deflate_compress_bound(compressor.get(), filtered.size()));
    const size_t size = libdeflate_deflate_compress(compressor.get(), filtered.data(), filtered.size(),
                                                    piece.Deflated.data(), piece.Deflated.size());
    if (size == 0) RaiseCompressionError("libdeflate found no room");
    piece.Deflated.resize(size);
    // A piece deflate hardly shrinks is noise: Huffman codes alone may do better.
    if (size * 4 > piece.Length * 3) {
        if (std::vector<uint8_t> coded = HuffmanCoded(filtered, last); coded.size() < size) {
            piece.Deflated = std::move(coded);
            return piece;
        }
    }
    piece.Deflated.shrink_to_fit();  // held until its group is written
    // The filtered rows are done with: the reading back inflates them over themselves.
    if (!last) LetTheNextPieceFollow(piece.Deflated, filtered);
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
    const int levelBits = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const int head = 0x78 << 8 | levelBits << 6;
    return {0x78, static_cast<uint8_t>((head + 31 - head % 31) & 0xff)};
}

}  // namespace

void WritePng(TStream& stream, const TBitmap& bitmap, int compression) {
    const TPixelRows rows(bitmap, true);
    const int level = compression == DefaultPngCompression ? DefaultLevel : compression;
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
    // ForPartsInParallel's own, which hands out a mebibyte's worth at a time; each
    // is written as an IDAT chunk of its own, the first led by zlib's header and
    // the last followed by the stream's check.
    const int height = bitmap.Height();
    const int rowsPerPiece = static_cast<int>(std::max<size_t>(1, PieceBytes / (rows.RowBytes() + 1)));
    const int pieces = (height + rowsPerPiece - 1) / rowsPerPiece;
    const int group = static_cast<int>(PiecesPerCore * std::max<size_t>(1, ParallelThreads()));
    const std::array<uint8_t, 2> zlibHeader = ZlibHeader(level);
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
        for (int i = 0; i < count; ++i) {
            std::vector<uint8_t>& bytes = done[i].Deflated;
            if (firstPiece + i == 0) bytes.insert(bytes.begin(), zlibHeader.begin(), zlibHeader.end());
            adler = adler32_combine(adler, done[i].Adler, static_cast<z_off_t>(done[i].Length));
            if (firstPiece + i + 1 == pieces) PutBigEndian(bytes, static_cast<uint32_t>(adler));
            WriteImageData(stream, bytes);
            bytes = {};
        }
    }
    WriteChunk(stream, "IEND", nullptr, 0);
}
