/*
 * Fills a picture format registry from one constant table and withdraws the reader classes through
 * a second one. Each row of the first pairs a file extension with a description and a function
 * that yields the graphic class. Registering walks the rows from top to bottom, while
 * unregistering goes by class, with one call however many extensions the class has. The two tables
 * are kept in step by hand: a new reader class needs its rows in the first and an entry in the
 * second.
 */
#include "PictureFormats.h"

#include "AutodeskGraphic.h"
#include "CUTGraphic.h"
#include "GIFGraphic.h"
#include "PCDGraphic.h"
#include "PCXGraphic.h"
#include "PPMGraphic.h"
#include "PSDGraphic.h"
#include "RLAGraphic.h"
#include "SGIGraphic.h"
#include "TIFFGraphic.h"
#include "TargaGraphic.h"

namespace {

// One extension of one format; a class with several has a row for each, as TTargaGraphic has for
// win, vst, vda, tga and icb.
struct FormatRow {
    const char* Extension;
    const char* Description;
    // A function rather than a reference, so that building the table asks for no class object; the
    // call waits until registration.
    const TGraphicClass& (*Class)();
};

// The library's rows, in registration order.
const FormatRow LibraryRows[] = {
    {"win", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"vst", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"vda", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"tiff", "TIFF images", GraphicClassOf<TTIFFGraphic>},
    {"tif", "TIFF images", GraphicClassOf<TTIFFGraphic>},
    {"tga", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"sgi", "SGI true color images", GraphicClassOf<TSGIGraphic>},
    {"scr", "Word 5.x screen capture images", GraphicClassOf<TPCXGraphic>},
    {"rpf", "SGI Wavefront images", GraphicClassOf<TRLAGraphic>},
    {"rle", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"rla", "SGI Wavefront images", GraphicClassOf<TRLAGraphic>},
    {"rgba", "SGI true color images", GraphicClassOf<TSGIGraphic>},
    {"rgb", "SGI true color images", GraphicClassOf<TSGIGraphic>},
    {"psd", "Photoshop images", GraphicClassOf<TPSDGraphic>},
    {"ppm", "Portable pixel map images", GraphicClassOf<TPPMGraphic>},
    {"pgm", "Portable grayscale images", GraphicClassOf<TPPMGraphic>},
    {"pbm", "Portable b&w images", GraphicClassOf<TPPMGraphic>},
    {"pic", "Autodesk images", GraphicClassOf<TAutodeskGraphic>},
    {"pcx", "ZSoft PCX images", GraphicClassOf<TPCXGraphic>},
    {"pdd", "Photoshop images", GraphicClassOf<TPSDGraphic>},
    {"pcd", "Kodak Photo-CD images", GraphicClassOf<TPCDGraphic>},
    {"pcc", "ZSoft PCC images", GraphicClassOf<TPCXGraphic>},
    {"icb", "Truevision images", GraphicClassOf<TTargaGraphic>},
    {"gif", "CompuServe images", GraphicClassOf<TGIFGraphic>},
    {"dib", "Windows bitmap", GraphicClassOf<TBitmap>},
    {"cut", "Dr. Halo images", GraphicClassOf<TCUTGraphic>},
    {"cel", "Autodesk images", GraphicClassOf<TAutodeskGraphic>},
    {"bw", "SGI black/white images", GraphicClassOf<TSGIGraphic>},
};

// The reader classes, in unregistration order.
const TGraphicClass& (*const ReaderClasses[])() = {
    GraphicClassOf<TTargaGraphic>, GraphicClassOf<TTIFFGraphic>,     GraphicClassOf<TSGIGraphic>,
    GraphicClassOf<TPCXGraphic>,   GraphicClassOf<TAutodeskGraphic>, GraphicClassOf<TPCDGraphic>,
    GraphicClassOf<TPPMGraphic>,   GraphicClassOf<TCUTGraphic>,      GraphicClassOf<TGIFGraphic>,
    GraphicClassOf<TRLAGraphic>,   GraphicClassOf<TPSDGraphic>,
};

}  // namespace

void RegisterPictureFormats(TPictureFormats& formats) {
    for (const FormatRow& row : LibraryRows) formats.Register(row.Extension, row.Description, row.Class());
}

// TBitmap has the rle and dib rows but no entry in ReaderClasses, so no Unregister call is made
// for it here.
void UnregisterPictureFormats(TPictureFormats& formats) {
    for (auto readerClass : ReaderClasses)
        if (readerClass) formats.Unregister(readerClass());
}
