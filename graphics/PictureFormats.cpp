#include "PictureFormats.h"

#include <cstring>

#include "GIFGraphic.h"
#include "PCXGraphic.h"
#include "PPMGraphic.h"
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
    {"scr", "Word 5.x screen capture images", GraphicClassOf<TPCXGraphic>},
    {"rle", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"ppm", "Portable pixel map images", GraphicClassOf<TPPMGraphic>},
    {"pgm", "Portable grayscale images", GraphicClassOf<TPPMGraphic>},
    {"pbm", "Portable b&w images", GraphicClassOf<TPPMGraphic>},
    {"pcx", "ZSoft PCX images", GraphicClassOf<TPCXGraphic>},
    {"pcc", "ZSoft PCC images", GraphicClassOf<TPCXGraphic>},
    {"icb", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"gif", "CompuServe images", GraphicClassOf<TGIFGraphic>},
    {"dib", "Windows bitmap", GraphicClassOf<TBitmap>},
};

// The reader classes, in unregistration order.
const TGraphicClass& (*const ReaderClasses[])() = {
    GraphicClassOf<TTargaGraphic>,
    GraphicClassOf<TPCXGraphic>,
    GraphicClassOf<TPPMGraphic>,
    GraphicClassOf<TGIFGraphic>,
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
