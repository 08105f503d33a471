/*
 * Keeps one table of output types and derives from it the lookup by extension, the lists for
 * messages, and the save dialog's rows and filter. Each row's Write function takes a picture, gets
 * its bitmap through PictureToSave and hands that to the format's encoder with whichever settings
 * it uses. Lookups and dialog rows point into the table, which is built once and then stays
 * constant.
 */
#include "Writers.h"

#include <algorithm>

#include "AvifFile.h"
#include "JxlFile.h"
#include "PictureFiles.h"
#include "PngFile.h"
#include "TargaGraphic.h"
#include "Transparency.h"
#include "TiffFile.h"
#include "WebPFile.h"

namespace {

// The Bitmap's own writer, also for reader classes that write their own format.
void WriteBitmap(const TPicture& picture, TStream& stream, const TWriterSettings&) {
    PictureToSave(picture).WriteBitmapFile(stream);
}

// JPEG has no alpha: a transparent picture is written as it shows over white.
void WriteJpeg(const TPicture& picture, TStream& stream, const TWriterSettings& settings) {
    // Only a bitmap that uses its alpha is flattened; others go to the compressor directly.
    const TBitmap& shown = PictureToSave(picture);
    if (UsesAlpha(shown))
        TJPEGImage::Compress(OverWhite(shown), stream, settings.Quality);
    else
        TJPEGImage::Compress(shown, stream, settings.Quality);
}

void WritePngFile(const TPicture& picture, TStream& stream, const TWriterSettings& settings) {
    WritePng(stream, PictureToSave(picture), settings.Compression);
}

void WriteTiffFile(const TPicture& picture, TStream& stream, const TWriterSettings&) {
    WriteTiff(stream, PictureToSave(picture));
}

// The writers that take the settings whole.
template <void (*Write)(TStream&, const TBitmap&, const TWriterSettings&)>
void WriteWithSettings(const TPicture& picture, TStream& stream, const TWriterSettings& settings) {
    // The encoder is a template argument, so each instance is a plain function whose address fits
    // the table's Write field.
    Write(stream, PictureToSave(picture), settings);
}

// A loaded Targa keeps its image ID.
void WriteTargaFile(const TPicture& picture, TStream& stream, const TWriterSettings&) {
    // The cast gives null when the picture's graphic is of another class, and the ID is then
    // empty.
    const auto* loaded = dynamic_cast<const TTargaGraphic*>(picture.Graphic());
    TTargaGraphic::WriteTarga(stream, PictureToSave(picture), loaded ? loaded->ImageID : std::string(), true);
}

// "a, b or c"
std::string AsSentence(const std::vector<std::string>& items) {
    std::string text;
    // Nothing precedes the first item, so a single one stands alone. With three items, the second
    // gets ", " and the last " or ".
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

// The writers by their first extension, as lists of them are read.
std::vector<const TWriter*> WritersAlphabetically() {
    std::vector<const TWriter*> writers;
    for (const TWriter& writer : Writers()) writers.push_back(&writer);
    // Sorts pointers, leaving the table's own order to the dialog. front() needs every row to have
    // at least one extension.
    std::ranges::sort(writers, {}, [](const TWriter* writer) { return writer->Extensions.front(); });
    return writers;
}

}  // namespace

// The table is made on the first call and lives until the program ends, so pointers to its rows
// stay valid. The order of the rows sets the order in the save dialog.
const std::vector<TWriter>& Writers() {
    // The save dialog's rows of the original design come first: JPEG twice, then
    // bitmaps; PNG after them, then the newer types. The window has never offered Targa.
    static const std::vector<TWriter> writers = {
        {.Extensions = {"jpg", "jpeg"},
         .FilterLabel = "JPEG Image File",
         .Lossy = true,
         .TakesQuality = true,
         .Write = WriteJpeg},
        {.Extensions = {"bmp"}, .FilterLabel = "Bitmaps", .Write = WriteBitmap},
        {.Extensions = {"png"}, .FilterLabel = "PNG", .TakesCompression = true, .Write = WritePngFile},
        {.Extensions = {"tga"}, .Write = WriteTargaFile},
        {.Extensions = {"webp"},
         .FilterLabel = "WebP",
         .Lossy = true,
         .TakesQuality = true,
         .TakesLossless = true,
         .Write = WriteWithSettings<WriteWebP>},
        {.Extensions = {"tif", "tiff"}, .FilterLabel = "TIFF", .Write = WriteTiffFile},
        {.Extensions = {"avif"},
         .FilterLabel = "AVIF",
         .Lossy = true,
         .TakesQuality = true,
         .TakesLossless = true,
         .Write = WriteWithSettings<WriteAvif>},
        {.Extensions = {"jxl"},
         .FilterLabel = "JPEG XL",
         .Lossy = true,
         .TakesQuality = true,
         .TakesLossless = true,
         .Write = WriteWithSettings<WriteJxl>},
    };
    return writers;
}

bool WritesLossily(const TWriter& writer, const TWriterSettings& settings) {
    // Lossless counts only where the type takes it: with it set, "webp" is no longer lossy, but
    // "jpg" still is.
    return writer.Lossy && !(writer.TakesLossless && settings.Lossless);
}

const TWriter* FindWriter(std::string_view extension) {
    // Table extensions are lower case, so "JPG" finds the "jpg" row, while ".jpg" finds none
    // because of its dot.
    const std::string wanted = AsciiLowerCase(extension);
    for (const TWriter& writer : Writers())
        if (std::ranges::find(writer.Extensions, wanted) != writer.Extensions.end()) return &writer;
    return nullptr;
}

std::string WritableTypes(std::string_view prefix) {
    std::vector<std::string> types;
    for (const TWriter* writer : WritersAlphabetically())
        types.push_back(std::string(prefix) + std::string(writer->Extensions.front()));
    return AsSentence(types);
}

std::string WritableExtensions() {
    std::string text;
    for (const TWriter* writer : WritersAlphabetically()) {
        if (!text.empty()) text += ", ";
        // Each type is joined on its own first, so "tif or tiff" stays together between the
        // commas.
        text += AsSentence({writer->Extensions.begin(), writer->Extensions.end()});
    }
    return text;
}

const std::vector<TSaveRow>& SaveRows() {
    // Built once, with a row for each extension: JPEG gives two, and Targa, having no label, gives
    // none. The stored pointers refer to the static table, not to copies.
    static const std::vector<TSaveRow> rows = [] {
        std::vector<TSaveRow> all;
        for (const TWriter& writer : Writers())
            if (!writer.FilterLabel.empty())
                for (const std::string_view extension : writer.Extensions) all.push_back({extension, &writer});
        return all;
    }();
    return rows;
}

std::string SaveFilter() {
    std::string filter;
    for (const TSaveRow& row : SaveRows()) {
        // The first two rows give "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg".
        // The bar goes in front of every row but the first, so none trails at the end.
        const std::string pattern = "*." + std::string(row.Extension);
        if (!filter.empty()) filter += '|';
        filter += std::string(row.Writer->FilterLabel) + " (" + pattern + ")|" + pattern;
    }
    return filter;
}
