#include "Writers.h"

#include <algorithm>

#include "PictureFiles.h"
#include "PngFile.h"
#include "TargaGraphic.h"
#include "Transparency.h"

namespace {

// The Bitmap's own writer, also for reader classes that write their own format.
void WriteBitmap(const TPicture& picture, TStream& stream, const TWriterSettings&) {
    PictureToSave(picture).WriteBitmapFile(stream);
}

// JPEG has no alpha: a transparent picture is written as it shows over white.
void WriteJpeg(const TPicture& picture, TStream& stream, const TWriterSettings& settings) {
    const TBitmap& shown = PictureToSave(picture);
    if (UsesAlpha(shown))
        TJPEGImage::Compress(OverWhite(shown), stream, settings.Quality);
    else
        TJPEGImage::Compress(shown, stream, settings.Quality);
}

void WritePngFile(const TPicture& picture, TStream& stream, const TWriterSettings&) {
    WritePng(stream, PictureToSave(picture));
}

// A loaded Targa keeps its image ID.
void WriteTargaFile(const TPicture& picture, TStream& stream, const TWriterSettings&) {
    const auto* loaded = dynamic_cast<const TTargaGraphic*>(picture.Graphic());
    TTargaGraphic::WriteTarga(stream, PictureToSave(picture), loaded ? loaded->ImageID : std::string(), true);
}

// "a, b or c"
std::string AsSentence(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return text;
}

// The writers by their first extension, as lists of them are read.
std::vector<const TWriter*> WritersAlphabetically() {
    std::vector<const TWriter*> writers;
    for (const TWriter& writer : Writers()) writers.push_back(&writer);
    std::ranges::sort(writers, {}, [](const TWriter* writer) { return writer->Extensions.front(); });
    return writers;
}

}  // namespace

const std::vector<TWriter>& Writers() {
    // The save dialog's rows of the original design come first: JPEG twice, then
    // bitmaps. The window has never offered Targa.
    static const std::vector<TWriter> writers = {
        {.Extensions = {"jpg", "jpeg"},
         .FilterLabel = "JPEG Image File",
         .Lossy = true,
         .TakesQuality = true,
         .Write = WriteJpeg},
        {.Extensions = {"bmp"}, .FilterLabel = "Bitmaps", .Write = WriteBitmap},
        {.Extensions = {"png"}, .FilterLabel = "PNG", .Write = WritePngFile},
        {.Extensions = {"tga"}, .Write = WriteTargaFile},
    };
    return writers;
}

const TWriter* FindWriter(std::string_view extension) {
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
        text += AsSentence({writer->Extensions.begin(), writer->Extensions.end()});
    }
    return text;
}

const std::vector<TSaveRow>& SaveRows() {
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
        const std::string pattern = "*." + std::string(row.Extension);
        if (!filter.empty()) filter += '|';
        filter += std::string(row.Writer->FilterLabel) + " (" + pattern + ")|" + pattern;
    }
    return filter;
}
