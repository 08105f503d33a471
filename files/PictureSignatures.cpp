#include "PictureSignatures.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

#include "ByteOrder.h"

namespace {

using THead = std::span<const uint8_t>;

bool StartsWith(THead head, std::string_view bytes, size_t at = 0) {
    return head.size() >= at + bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), head.begin() + at, [](char a, uint8_t b) { return uint8_t(a) == b; });
}

bool OneOf(int value, std::initializer_list<int> values) { return std::ranges::find(values, value) != values.end(); }

// "BM" and a header size a Windows or OS/2 bitmap has.
bool IsBitmap(THead head) {
    return StartsWith(head, "BM") && head.size() >= 18 &&
           OneOf(LoadLE32(&head[14]), {12, 16, 40, 52, 56, 64, 108, 124});
}

// An ISO base media file (HEIF, AVIF) starts with its file-type box: size, "ftyp", major brand.
bool HasMajorBrand(THead head, std::initializer_list<std::string_view> brands) {
    return StartsWith(head, "ftyp", 4) &&
           std::ranges::any_of(brands, [&](std::string_view brand) { return StartsWith(head, brand, 8); });
}

bool IsAvif(THead head) { return HasMajorBrand(head, {"avif", "avis"}); }
bool IsHeif(THead head) {
    return HasMajorBrand(head, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"});
}

bool IsJpegXl(THead head) {
    using namespace std::string_view_literals;
    return StartsWith(head, "\xFF\x0A"sv) || StartsWith(head, "\0\0\0\x0CJXL \x0D\x0A\x87\x0A"sv);
}

// netpbm: "P", the kind's digit, white space. P7 is PAM, the rest the older maps.
bool IsNetpbm(THead head, char first, char last) {
    return head.size() >= 3 && head[0] == 'P' && head[1] >= first && head[1] <= last &&
           OneOf(head[2], {' ', '\t', '\n', '\r'});
}

// Reserved 0, type 1, some images; the first entry's reserved byte 0, at most one plane
// and its image past the directory.
bool IsIcon(THead head) {
    using namespace std::string_view_literals;
    if (!StartsWith(head, "\0\0\1\0"sv) || head.size() < 22) return false;
    const unsigned count = LoadLE16(&head[4]);
    return count > 0 && head[9] == 0 && LoadLE16(&head[10]) <= 1 && LoadLE32(&head[18]) >= 6 + 16 * count;
}

// Manufacturer 10, a version ZSoft numbered, run-length encoding, a bit depth it has.
bool IsPcx(THead head) {
    return head.size() >= 4 && head[0] == 0x0A && OneOf(head[1], {0, 2, 3, 4, 5}) && head[2] == 1 &&
           OneOf(head[3], {1, 2, 4, 8});
}

// The magic number, then verbatim or run-length storage and one or two bytes a sample.
bool IsSgi(THead head) {
    return head.size() >= 4 && head[0] == 0x01 && head[1] == 0xDA && head[2] <= 1 && OneOf(head[3], {1, 2});
}

struct TSignature {
    std::string_view Extension;
    bool (*Matches)(THead head);
};

const std::array Signatures{
    TSignature{"png", [](THead h) { return StartsWith(h, "\x89PNG\r\n\x1A\n"); }},
    TSignature{"jpg", [](THead h) { return StartsWith(h, "\xFF\xD8\xFF"); }},
    TSignature{"gif", [](THead h) { return StartsWith(h, "GIF87a") || StartsWith(h, "GIF89a"); }},
    TSignature{"bmp", IsBitmap},
    TSignature{"tif",
               [](THead h) {
                   using namespace std::string_view_literals;
                   return StartsWith(h, "II*\0"sv) || StartsWith(h, "MM\0*"sv) || StartsWith(h, "II+\0"sv) ||
                          StartsWith(h, "MM\0+"sv);
               }},
    TSignature{"webp", [](THead h) { return StartsWith(h, "RIFF") && StartsWith(h, "WEBP", 8); }},
    TSignature{"avif", IsAvif},
    TSignature{"heic", IsHeif},
    TSignature{"jxl", IsJpegXl},
    TSignature{"psd", [](THead h) { return StartsWith(h, "8BPS"); }},
    TSignature{"ico", IsIcon},
    TSignature{"pam", [](THead h) { return IsNetpbm(h, '7', '7'); }},
    TSignature{"ppm", [](THead h) { return IsNetpbm(h, '1', '6'); }},
    TSignature{"sgi", IsSgi},
    TSignature{"pcx", IsPcx},
    TSignature{"pcd", [](THead h) { return StartsWith(h, "PCD_IPI", 0x800); }},
    TSignature{"cel", [](THead h) { return h.size() >= 2 && LoadLE16(h.data()) == 0x9119; }},
};

// Closes the descriptor whatever happens.
struct TDescriptor {
    int Value;
    ~TDescriptor() {
        if (Value >= 0) ::close(Value);
    }
};

}  // namespace

std::string_view ExtensionOfContent(std::span<const uint8_t> head) {
    for (const TSignature& signature : Signatures)
        if (signature.Matches(head)) return signature.Extension;
    return {};
}

std::string ExtensionOfFileContent(const std::string& fileName) {
    // Not blocking: a pipe is no regular file and is left for its opening to refuse.
    const TDescriptor file{::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info {};
    if (file.Value < 0 || ::fstat(file.Value, &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::vector<uint8_t> head(SignatureBytes);
    const ssize_t got = ::pread(file.Value, head.data(), head.size(), 0);
    if (got <= 0) return {};
    return std::string(ExtensionOfContent({head.data(), static_cast<size_t>(got)}));
}
