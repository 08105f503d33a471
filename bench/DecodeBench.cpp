// Decoding speed: each reader against the peer libraries on the same file held in
// memory, in one process, with the peak memory of one load of ours measured in a
// fresh child process. Prints a Markdown table.
//
//   kelvorin_bench_decode [--rounds N] [--only TEXT]
//   kelvorin_bench_decode --write-files DIR [--only TEXT]
//
// The second form only writes the benchmark's files into DIR, named
// FORMAT-VARIANT-KIND.EXT, for whole-process comparisons (bench/convert-vs-gm.sh).
//
// Every round runs every decoder of a file once, in turn, so that a busy machine
// slows all of them alike; the figure is the median over the rounds.
//
// Freed memory stays with the process, so that every decoder writes into pages it
// has touched before: a page touched for the first time costs up to 15 us on a
// virtual machine, which would swamp the decoding and measure the host instead.

#include <lcms2.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Classes.h"
#include "Peers.h"
#include "PictureFiles.h"
#include "ProgramFormats.h"

namespace {

constexpr int PictureWidth = 4000, PictureHeight = 3000;
constexpr int PhotoCDWidth = 768, PhotoCDHeight = 512;
constexpr double MemoryAllowance = 1.10;

// A read-only stream over bytes held elsewhere, so that no copy is charged to a reader.
class TBytesStream : public TStream {
public:
    explicit TBytesStream(TFileBytes bytes) : bytes_(bytes) {}
    int64_t Read(void* buffer, int64_t count) override {
        count = std::clamp<int64_t>(count, 0, Size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
        position_ += count;
        return count;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                             : origin == TSeekOrigin::soCurrent ? position_
                                                                : Size();
        position_ = std::max<int64_t>(0, base + offset);
        return position_;
    }
    int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
    // As a memory stream lends its bytes.
    const uint8_t* ReadInPlace(int64_t count) override {
        if (count < 0 || count > Size() - position_) return nullptr;
        position_ += count;
        return bytes_.data() + (position_ - count);
    }

private:
    TFileBytes bytes_;
    int64_t position_ = 0;
};

// Loads the file as the command line does. Returns the Bitmap's bytes.
size_t DecodeWithOurs(TStream& stream, const std::string& extension) {
    TPicture picture;
    OpenPictureStream(picture, stream, extension, "the ." + extension + " sample");
    const TBitmap* bitmap = picture.DisplayBitmap();
    return bitmap ? size_t(bitmap->RowStride()) * bitmap->Height() : 0;
}

size_t DecodeWithOurs(TFileBytes file, const std::string& extension) {
    TBytesStream stream(file);
    return DecodeWithOurs(stream, extension);
}

struct TPeer {
    std::string Name;
    std::function<void(TFileBytes)> Decode;
};

struct TCase {
    std::string Format;
    std::string Variant;
    std::string Extension;
    Bytes File;
    size_t DecodedBytes;
    std::vector<TPeer> Peers;
    bool FullSizeBuffers = false;  // the reader holds a picture-sized buffer besides the Bitmap, by design
};

double Milliseconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Peak resident memory of one load, in a child started afresh so that nothing
// this process holds counts: the file's bytes reach it through a memory file.
struct TPeak {
    double Megabytes = 0;
    double AllowedMegabytes = 0;
};

TPeak MeasurePeak(const TCase& c) {
    const int fd = memfd_create("bench-file", 0);
    if (fd < 0 || write(fd, c.File.data(), c.File.size()) != static_cast<ssize_t>(c.File.size()))
        throw std::runtime_error("memfd");
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) throw std::runtime_error("readlink");
    const std::string command = std::string("'") + self + "' --peak " + c.Extension + " " + std::to_string(fd);
    FILE* child = popen(command.c_str(), "r");
    long peakKB = 0;
    unsigned long long bitmapBytes = 0;
    const bool read = child && std::fscanf(child, "%ld %llu", &peakKB, &bitmapBytes) == 2;
    if (child) pclose(child);
    close(fd);
    if (!read) throw std::runtime_error("peak measurement failed for " + c.Format);
    const double megabyte = 1 << 20;
    return {peakKB * 1024.0 / megabyte, MemoryAllowance * (double(bitmapBytes) + double(c.File.size())) / megabyte};
}

// Loads from the memory file through a file stream, as the command line loads a
// file: the bytes the reader keeps are counted, and no copy of ours besides them.
int RunPeakChild(const std::string& extension, int fd) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    RegisterProgramFormats();
    TFileStream file("/proc/self/fd/" + std::to_string(fd), fmOpenRead);
    const size_t bitmapBytes = DecodeWithOurs(file, extension);
    getrusage(RUSAGE_SELF, &after);
    std::printf("%ld %zu\n", after.ru_maxrss - before.ru_maxrss, bitmapBytes);
    return 0;
}

TPeer GraphicsMagick(const char* format) {
    return {"GraphicsMagick", [format](TFileBytes f) { DecodeWithGraphicsMagick(f, format); }};
}
const TPeer Libtiff{"libtiff", DecodeWithLibtiff};
const TPeer Giflib{"giflib", DecodeWithGiflib};
const TPeer Stb{"stb_image", DecodeWithStb};
const TPeer Libjpeg{"libjpeg-turbo", DecodeWithLibjpeg};
const TPeer Libpng{"libpng", DecodeWithLibpng};
const TPeer Libwebp{"libwebp", DecodeWithLibwebp};
const TPeer Libheif{"libheif", DecodeWithLibheif};
const TPeer Libavif{"libavif", DecodeWithLibavif};
const TPeer Libjxl{"libjxl", DecodeWithLibjxl};

// A copy of the picture's bytes into fresh memory, as a decoder's output must be.
// The JPEG with what a camera adds in front of its frame: an EXIF block turning it a
// quarter (orientation 6) and an Adobe RGB (1998) profile made by LittleCMS.
Bytes WithProfileAndOrientation(const Bytes& jpeg) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE adobe = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(adobe, nullptr, &size);
    Bytes profile(size);
    cmsSaveProfileToMem(adobe, profile.data(), &size);
    cmsCloseProfile(adobe);
    cmsFreeToneCurve(gamma);

    const auto segment = [](uint8_t marker, const Bytes& body) {
        Bytes s{0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    // "Exif\0\0", a little-endian TIFF header and one directory entry: 0x0112 SHORT 1 = 6.
    const Bytes exif{'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                     0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
    Bytes icc{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    icc.insert(icc.end(), profile.begin(), profile.end());
    Bytes out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    for (const Bytes& s : {segment(0xE1, exif), segment(0xE2, icc)}) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TPeer CopyOfPixels(size_t offset, size_t count) {
    return {"memcpy", [offset, count](TFileBytes f) {
                std::unique_ptr<uint8_t[]> out(new uint8_t[count]);
                std::memcpy(out.get(), f.data() + offset, count);
                // Keeps the copy from being optimised away.
                asm volatile("" : : "r"(out.get()) : "memory");
            }};
}

std::vector<TCase> MakeCases(TPictureKind kind, const std::string& only) {
    const unsigned seed = kind == TPictureKind::Photo ? 1 : 2;
    const TSamplePicture rgb = MakeSamplePicture(kind, PictureWidth, PictureHeight, 3, seed);
    const TSamplePicture indices = MakeSamplePicture(kind, PictureWidth, PictureHeight, 1, seed);
    const TSamplePicture photoCD = MakeSamplePicture(kind, PhotoCDWidth, PhotoCDHeight, 3, seed);
    const size_t rgbBytes = rgb.Samples.size(), indexBytes = indices.Samples.size();
    const auto plainJpeg = std::make_shared<const Bytes>(WriteJPEGWithLibjpeg(rgb));

    struct TRecipe {
        std::string Format, Variant, Extension;
        std::function<Bytes()> Write;
        size_t DecodedBytes;
        std::vector<TPeer> Peers;
        bool FullSizeBuffers = false;
    };
    const size_t autodeskPixelsAt = 32 + 3 * 256;
    std::vector<TRecipe> recipes = {
        {"TIFF",
         "raw",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::Raw); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "raw, separate planes",
         "tif",
         [&] { return WriteTIFFPlanes(rgb); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "LZW",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::LZW); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "LZW + predictor",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::LZWPredictor); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "PackBits",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::PackBits); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "Deflate",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::Deflate); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "Deflate + predictor",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::DeflatePredictor); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "JPEG (YCbCr)",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::JPEG); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"TIFF",
         "LZW tiles",
         "tif",
         [&] { return WriteTIFFWithLibtiff(rgb, TTIFFVariant::TiledLZW); },
         rgbBytes,
         {Libtiff, GraphicsMagick("TIFF")}},
        {"GIF",
         "8-bit",
         "gif",
         [&] { return WriteGIFWithGiflib(indices, SamplePalette()); },
         indexBytes,
         {Giflib, Stb, GraphicsMagick("GIF")}},
        {"Targa", "raw", "tga", [&] { return WriteTargaWithStb(rgb, false); }, rgbBytes, {Stb, GraphicsMagick("TGA")}},
        {"Targa", "RLE", "tga", [&] { return WriteTargaWithStb(rgb, true); }, rgbBytes, {Stb, GraphicsMagick("TGA")}},
        {"Photoshop", "raw", "psd", [&] { return WritePhotoshop(rgb, false); }, rgbBytes, {Stb}, true},
        {"Photoshop", "RLE", "psd", [&] { return WritePhotoshop(rgb, true); }, rgbBytes, {Stb}, true},
        {"PPM", "P6", "ppm", [&] { return WritePortableMap(rgb); }, rgbBytes, {Stb, GraphicsMagick("PPM")}},
        {"PGM", "P5", "pgm", [&] { return WritePortableMap(indices); }, indexBytes, {Stb, GraphicsMagick("PGM")}},
        {"BMP", "24-bit", "bmp", [&] { return WriteBMPWithStb(rgb); }, rgbBytes, {Stb, GraphicsMagick("BMP")}},
        {"JPEG", "quality 90", "jpg", [&] { return WriteJPEGWithLibjpeg(rgb); }, rgbBytes, {Libjpeg}},
        // Against our own opening of the same file without them: what the profile and the turn cost.
        {"JPEG",
         "quality 90, profile and orientation",
         "jpg",
         [&] { return WithProfileAndOrientation(*plainJpeg); },
         rgbBytes,
         {{"ours without them", [plainJpeg](TFileBytes) { DecodeWithOurs(*plainJpeg, "jpg"); }}}},
        {"PCX",
         "24-bit RLE",
         "pcx",
         [&] { return WriteWithGraphicsMagick(rgb, "PCX", true); },
         rgbBytes,
         {GraphicsMagick("PCX")}},
        {"SGI",
         "RLE",
         "sgi",
         [&] { return WriteWithGraphicsMagick(rgb, "SGI", true); },
         rgbBytes,
         {GraphicsMagick("SGI")}},
        {"SGI",
         "verbatim",
         "sgi",
         [&] { return WriteWithGraphicsMagick(rgb, "SGI", false); },
         rgbBytes,
         {GraphicsMagick("SGI")}},
        {"RLA", "RGB", "rla", [&] { return WriteRLA(rgb); }, rgbBytes, {GraphicsMagick("RLA")}},
        {"CUT", "8-bit", "cut", [&] { return WriteCUT(indices); }, indexBytes, {GraphicsMagick("CUT")}},
        {"Photo-CD",
         "768 x 512 base",
         "pcd",
         [&] { return WritePhotoCD(photoCD); },
         photoCD.Samples.size(),
         {GraphicsMagick("PCD")}},
        {"PNG", "RGB", "png", [&] { return WritePNGWithLibpng(rgb, TPNGVariant::RGB); }, rgbBytes, {Libpng, Stb}},
        {"PNG",
         "RGBA",
         "png",
         [&] { return WritePNGWithLibpng(rgb, TPNGVariant::RGBA); },
         size_t(PictureWidth) * PictureHeight * 4,
         {Libpng, Stb}},
        {"PNG",
         "palette",
         "png",
         [&] { return WritePNGWithLibpng(indices, TPNGVariant::Palette); },
         indexBytes,
         {Libpng, Stb}},
        {"PNG",
         "16-bit RGB",
         "png",
         [&] { return WritePNGWithLibpng(rgb, TPNGVariant::RGB16); },
         rgbBytes,
         {Libpng, Stb}},
        {"WebP", "lossy", "webp", [&] { return WriteWebPWithLibwebp(rgb, false); }, rgbBytes, {Libwebp}},
        // libwebp's lossless decoder keeps the whole picture as 32-bit pixels of its own.
        {"WebP", "lossless", "webp", [&] { return WriteWebPWithLibwebp(rgb, true); }, rgbBytes, {Libwebp}, true},
        // libheif and libavif decode into planes of their own, then convert them into RGB.
        {"HEIC", "quality 80", "heic", [&] { return WriteWithLibheif(rgb, false); }, rgbBytes, {Libheif}, true},
        {"AVIF", "quality 80", "avif", [&] { return WriteWithLibheif(rgb, true); }, rgbBytes, {Libavif}, true},
        // libjxl keeps the frame in floating point while it decodes.
        {"JPEG XL", "lossy", "jxl", [&] { return WriteJXLWithLibjxl(rgb, false); }, rgbBytes, {Libjxl}, true},
        {"JPEG XL", "lossless", "jxl", [&] { return WriteJXLWithLibjxl(rgb, true); }, rgbBytes, {Libjxl}, true},
        {"Autodesk",
         "8-bit",
         "cel",
         [&] { return WriteAutodesk(indices); },
         indexBytes,
         {CopyOfPixels(autodeskPixelsAt, indexBytes)}},
    };
    // A text page has no photo or noise kind: it is measured once.
    if (kind == TPictureKind::Photo)
        recipes.push_back(
            {"TIFF",
             "group 4 fax (text page)",
             "tif",
             [] { return WriteTIFFWithLibtiff(MakeScannedPage(PictureWidth, PictureHeight, 3), TTIFFVariant::Group4); },
             size_t(PictureWidth + 7) / 8 * PictureHeight,
             {Libtiff, GraphicsMagick("TIFF")}});
    std::vector<TCase> cases;
    for (const TRecipe& r : recipes) {
        if (!only.empty() && (r.Format + " " + r.Variant).find(only) == std::string::npos) continue;
        cases.push_back({r.Format, r.Variant, r.Extension, r.Write(), r.DecodedBytes, r.Peers, r.FullSizeBuffers});
    }
    return cases;
}

void RunCase(const TCase& c, const char* kindName, int rounds) {
    std::vector<std::function<void()>> decoders{[&] { DecodeWithOurs(c.File, c.Extension); }};
    for (const TPeer& peer : c.Peers) decoders.push_back([&] { peer.Decode(c.File); });
    std::vector<std::vector<double>> times(decoders.size());
    for (auto& decode : decoders) decode();  // warm-up, and a failing decoder stops here
    for (int round = 0; round < rounds; ++round)
        for (size_t d = 0; d < decoders.size(); ++d) times[d].push_back(Milliseconds(decoders[d]));

    const double ours = Median(times[0]);
    double fastest = 0;
    std::string peerColumns;
    for (size_t p = 0; p < c.Peers.size(); ++p) {
        const double t = Median(times[p + 1]);
        char column[96];
        std::snprintf(column, sizeof column, "%s %.1f", c.Peers[p].Name.c_str(), t);
        peerColumns += (p ? ", " : "") + std::string(column);
        if (p == 0 || t < fastest) fastest = t;
    }
    const TPeak peak = MeasurePeak(c);
    const double mb = double(c.DecodedBytes) / (1 << 20);
    std::printf("| %s | %s, %s | %.1f | %.1f | %.0f | %s | %.2f | %.1f / %.1f%s |\n", c.Format.c_str(),
                c.Variant.c_str(), kindName, double(c.File.size()) / (1 << 20), ours, mb / (ours / 1000),
                peerColumns.c_str(), ours / fastest, peak.Megabytes, peak.AllowedMegabytes,
                peak.Megabytes > peak.AllowedMegabytes ? (c.FullSizeBuffers ? " (by design)" : " OVER") : "");
    std::fflush(stdout);
}

// The case's file as FOLDER/FORMAT-VARIANT-KIND.EXT, blanks and signs turned into dashes.
void WriteCaseFile(const TCase& c, const char* kindName, const std::string& folder) {
    std::string name = c.Format + "-" + c.Variant + "-" + kindName;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
    const std::string path = folder + "/" + name + "." + c.Extension;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(c.File.data(), 1, c.File.size(), file) != c.File.size() || std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
    std::printf("%s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--peak") return RunPeakChild(argv[2], std::atoi(argv[3]));
    int rounds = 9;
    std::string only, writeFolder;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--only")
            only = argv[i + 1];
        else if (option == "--write-files")
            writeFolder = argv[i + 1];
    }
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    InitializeGraphicsMagick();
    RegisterProgramFormats();
    if (!writeFolder.empty()) {
        try {
            for (TPictureKind kind : {TPictureKind::Photo, TPictureKind::Noise})
                for (const TCase& c : MakeCases(kind, only))
                    WriteCaseFile(c, kind == TPictureKind::Photo ? "photo" : "noise", writeFolder);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "decode benchmark: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    std::printf("Decoding %d x %d pictures (Photo-CD %d x %d), median of %d rounds; times in ms.\n\n", PictureWidth,
                PictureHeight, PhotoCDWidth, PhotoCDHeight, rounds);
    std::printf("| format | file | file MB | ours ms | ours MB/s | peers ms | ours / fastest | peak MB / allowed |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    try {
        for (TPictureKind kind : {TPictureKind::Photo, TPictureKind::Noise}) {
            const char* kindName = kind == TPictureKind::Photo ? "photo" : "noise";
            for (const TCase& c : MakeCases(kind, only)) RunCase(c, kindName, rounds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "decode benchmark: %s\n", e.what());
        return 1;
    }
    UnregisterProgramFormats();
    return 0;
}
