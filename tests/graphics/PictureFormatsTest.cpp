/*
 * Checks how the picture format table grows, is searched and shrinks again. Each test builds a
 * TPictureFormats, lets RegisterPictureFormats add the library's rows, looks at Find, Rows or
 * Filter, and then calls UnregisterPictureFormats to see which rows remain. Classes are compared
 * by the address GraphicClassOf yields, so a match means the very same class object. The tests
 * share no state, since each has its own table.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "AutodeskGraphic.h"
#include "CUTGraphic.h"
#include "Classes.h"
#include "GIFGraphic.h"
#include "PCDGraphic.h"
#include "PCXGraphic.h"
#include "PPMGraphic.h"
#include "PSDGraphic.h"
#include "PictureFormats.h"
#include "RLAGraphic.h"
#include "SGIGraphic.h"
#include "TIFFGraphic.h"
#include "TargaGraphic.h"

namespace {

TEST(Registration, LibraryRowsFollowThePlatformRowsAndGoAgainAtShutdown) {
    TPictureFormats formats = TPictureFormats::WithPlatformFormats();
    // Taken before registration, so that platformRows - 1 still indexes the last platform row
    // afterwards; finding "jpg" there shows that the library's rows were appended behind it.
    const size_t platformRows = formats.Rows().size();
    RegisterPictureFormats(formats);
    ASSERT_GT(formats.Rows().size(), platformRows);
    EXPECT_EQ(formats.Rows()[platformRows - 1].Extension, "jpg");
    for (const char* ext : {"rle", "dib", "RLE", "Dib"})
        EXPECT_EQ(formats.Find(ext), &GraphicClassOf<TBitmap>()) << ext;

    // Every pattern shows up in the "All" entry, which comes first.
    const std::string filter = formats.Filter();
    // The filter text separates its fields with '|', so everything before the first one is the
    // caption of the "All" entry.
    const std::string all = filter.substr(0, filter.find('|'));
    for (const auto& row : formats.Rows()) EXPECT_NE(all.find("*." + row.Extension), std::string::npos);

    UnregisterPictureFormats(formats);
    // TBitmap counts as inheriting from itself, so the two sides differ only for a row whose class
    // is a true descendant of TBitmap: none of those may be left.
    for (const auto& row : formats.Rows())
        EXPECT_EQ(row.Class->InheritsFrom(GraphicClassOf<TBitmap>()), row.Class == &GraphicClassOf<TBitmap>());
    EXPECT_EQ(formats.Find("bmp"), &GraphicClassOf<TBitmap>());
    EXPECT_EQ(formats.Find("rle"), &GraphicClassOf<TBitmap>());
    EXPECT_EQ(formats.Find("dib"), &GraphicClassOf<TBitmap>());
}

// Each reader's extensions, in either case, find its class; at shutdown the readers'
// rows go and the Bitmap's own rows stay.
TEST(Registration, EveryExtensionFindsItsReaderUntilShutdown) {
    struct TReaderRows {
        // A reference, so that &reader.Class is the address Find is expected to return.
        const TGraphicClass& Class;
        std::vector<const char*> Extensions;
    };
    const TReaderRows readers[] = {
        {GraphicClassOf<TTargaGraphic>(), {"win", "vst", "vda", "tga", "icb"}},
        {GraphicClassOf<TTIFFGraphic>(), {"tiff", "tif"}},
        {GraphicClassOf<TSGIGraphic>(), {"sgi", "rgba", "rgb", "bw"}},
        {GraphicClassOf<TPCXGraphic>(), {"scr", "pcx", "pcc"}},
        {GraphicClassOf<TRLAGraphic>(), {"rpf", "rla"}},
        {GraphicClassOf<TPSDGraphic>(), {"psd", "pdd"}},
        {GraphicClassOf<TPPMGraphic>(), {"ppm", "pgm", "pbm"}},
        {GraphicClassOf<TAutodeskGraphic>(), {"pic", "cel"}},
        {GraphicClassOf<TPCDGraphic>(), {"pcd"}},
        {GraphicClassOf<TGIFGraphic>(), {"gif"}},
        {GraphicClassOf<TCUTGraphic>(), {"cut"}},
        {GraphicClassOf<TBitmap>(), {"rle", "dib"}},
    };
    // Built without the platform formats, so that a reader's extension has nothing to fall back on
    // and Find gives nullptr once its rows are gone.
    TPictureFormats formats;
    RegisterPictureFormats(formats);
    for (const TReaderRows& reader : readers)
        for (const char* extension : reader.Extensions) {
            EXPECT_EQ(formats.Find(extension), &reader.Class) << extension;
            EXPECT_EQ(formats.Find(AsciiUpperCase(extension)), &reader.Class) << extension;
        }

    UnregisterPictureFormats(formats);
    for (const TReaderRows& reader : readers)
        for (const char* extension : reader.Extensions)
            EXPECT_EQ(formats.Find(extension), &reader.Class == &GraphicClassOf<TBitmap>() ? &reader.Class : nullptr)
                << extension;
}

// The open dialog's first entry: every pattern, newest row first, the library's table
// from its last row up, then the platform's own rows.
TEST(Registration, AllEntryListsEveryPatternNewestFirst) {
    TPictureFormats formats = TPictureFormats::WithPlatformFormats();
    RegisterPictureFormats(formats);
    // In registration order, which the reverse walk below turns into display order: "*.bw" comes
    // first and "*.win" is followed by "*.jpg".
    const char* const tableOrder[] = {"win", "vst",  "vda", "tiff", "tif", "tga", "sgi", "scr", "rpf", "rle",
                                      "rla", "rgba", "rgb", "psd",  "ppm", "pgm", "pbm", "pic", "pcx", "pdd",
                                      "pcd", "pcc",  "icb", "gif",  "dib", "cut", "cel", "bw"};
    const char* const platformOrder[] = {"wmf", "emf", "ico", "bmp", "jpeg", "jpg"};
    std::vector<std::string> patterns;
    for (auto it = std::rbegin(tableOrder); it != std::rend(tableOrder); ++it)
        patterns.push_back(std::string("*.") + *it);
    for (auto it = std::rbegin(platformOrder); it != std::rend(platformOrder); ++it)
        patterns.push_back(std::string("*.") + *it);
    // 28 library rows and 6 platform rows.
    ASSERT_EQ(patterns.size(), 34u);
    std::string joined;
    // The separator goes before each pattern but the first, giving "*.bw;*.cel;*.cut" and so on.
    for (const std::string& pattern : patterns) joined += (joined.empty() ? "" : ";") + pattern;

    const std::string filter = formats.Filter();
    EXPECT_EQ(filter.substr(0, filter.find('|')), "All (" + joined + ")");

    UnregisterPictureFormats(formats);
    std::vector<std::string> left;
    for (const auto& row : formats.Rows()) left.push_back(row.Extension);
    // The surviving rows keep their relative order: "rle" stands before "dib" in the library's
    // table and still does here, behind the six platform rows.
    EXPECT_EQ(left, (std::vector<std::string>{"wmf", "emf", "ico", "bmp", "jpeg", "jpg", "rle", "dib"}));
}

}  // namespace
