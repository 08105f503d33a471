#include "PictureFormats.h"

#include <cstring>

#include "AutodeskGraphic.h"
#include "CUTGraphic.h"
#include "PCDGraphic.h"
#include "TargaGraphic.h"

namespace {

struct FormatRow {
    const char* Extension;
    const char* Description;
    const TGraphicClass& (*Class)();
};

// The library's rows, in registration order; each reader adds its own here.
const FormatRow LibraryRows[] = {
    {"win", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"vst", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"vda", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"tga", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"rle", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"pic", "Autodesk images", GraphicClassOf<TAutodeskGraphic>},
    {"pcd", "Kodak Photo-CD images", GraphicClassOf<TPCDGraphic>},
    {"icb", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"dib", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"cut", "Dr. Halo images", GraphicClassOf<TCUTGraphic>},
    {"cel", "Autodesk images", GraphicClassOf<TAutodeskGraphic>},
};

// The reader classes, in unregistration order.
const TGraphicClass& (*const ReaderClasses[])() = {
    GraphicClassOf<TTargaGraphic>,
    GraphicClassOf<TAutodeskGraphic>,
    GraphicClassOf<TPCDGraphic>,
    GraphicClassOf<TCUTGraphic>,
};

}  // namespace

void RegisterPictureFormats(TPictureFormats& formats) {
    for (const FormatRow& row : LibraryRows) formats.Register(row.Extension, row.Description, row.Class());
}

void UnregisterPictureFormats(TPictureFormats& formats) {
    for (auto readerClass : ReaderClasses)
        if (readerClass) formats.Unregister(readerClass());
}

void ByteSwapWords(void* p, int count) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < count; ++i, bytes += 2) std::swap(bytes[0], bytes[1]);
}

void ByteSwapLongs(void* p, int count) {
    auto* bytes = static_cast<uint8_t*>(p);
    for (int i = 0; i < count; ++i, bytes += 4) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
}

uint32_t ByteSwapLong(uint32_t value) { return __builtin_bswap32(value); }
