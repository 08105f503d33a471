/*
 * Turns a file name into a loaded graphic. TPicture takes the extension, the registry picks a
 * class for it, and that class's fresh instance opens the file and reads itself from the stream.
 * Registry rows stay in the order they were added and are searched from the back, so a later row
 * overrides an earlier one. The picture swaps its held graphic only after a load has returned, so
 * an exception on the way leaves the old one in place.
 */
#include "Picture.h"

#include <sys/stat.h>

#include <algorithm>

#include "Exception.h"
#include "Icon.h"
#include "Jpeg.h"

// ---- TGraphic files -------------------------------------------------------

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead);
    try {
        LoadFromStream(stream);
    } catch (...) {
        // Bytes that vanished under the reader explain its failure better than the reader can.
        stream.RaiseIfShortened();
        throw;
    }
    // A reader may finish without an error on a file cut short meanwhile, so the check is needed
    // after success too.
    stream.RaiseIfShortened();
}

void TGraphic::SaveToFile(const std::string& fileName) {
    WriteFileReplacing(fileName, [&](TStream& file) { SaveToStream(file); });
}

// ---- Registry -------------------------------------------------------------

void TPictureFormats::Register(std::string_view extension, std::string_view description,
                               const TGraphicClass& graphicClass) {
    // The row keeps only a pointer to the class, which must outlive the registry.
    rows_.push_back({AsciiLowerCase(extension), std::string(description), &graphicClass});
}

void TPictureFormats::Unregister(const TGraphicClass& graphicClass) {
    // One call can drop several rows: unregistering TMetafile takes out both "wmf" and "emf".
    std::erase_if(rows_, [&](const Row& row) { return row.Class->InheritsFrom(graphicClass); });
}

const TGraphicClass* TPictureFormats::Find(std::string_view extension) const {
    const std::string wanted = AsciiLowerCase(extension);
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row)
        if (row->Extension == wanted) return row->Class;
    return nullptr;
}

const TGraphicClass* TPictureFormats::FindReader(std::string_view extension) const {
    const TGraphicClass* graphicClass = Find(extension);
    // Only the newest row counts: if its class has no Create, the result is nullptr even when an
    // older row for the same extension could read.
    return graphicClass && graphicClass->Create ? graphicClass : nullptr;
}

std::unique_ptr<TGraphic> TPictureFormats::LoadGraphic(std::string_view extension,
                                                       const std::function<void(TGraphic&)>& load) const {
    const TGraphicClass* graphicClass = FindReader(extension);
    if (!graphicClass)
        throw EInvalidGraphic(Format("Unknown picture file extension (.%s)", std::string(extension).c_str()));
    std::unique_ptr<TGraphic> graphic = graphicClass->Create();
    // If load throws, the half-filled graphic is freed here and the caller gets nothing.
    load(*graphic);
    return graphic;
}

std::string TPictureFormats::Filter() const {
    std::string all, entries;
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row) {
        const std::string pattern = "*." + row->Extension;
        if (!all.empty()) all += ';';
        all += pattern;
        // Each entry starts with its separator, so entries can follow the "All" part directly. A
        // lone "bmp" row gives "|Bitmaps (*.bmp)|*.bmp", and the return below cuts the first
        // character.
        entries += '|' + row->Description + " (" + pattern + ")|" + pattern;
    }
    if (rows_.size() > 1) return "All (" + all + ")|" + all + entries;
    return entries.empty() ? entries : entries.substr(1);
}

TPictureFormats TPictureFormats::WithPlatformFormats() {
    TPictureFormats formats;
    formats.Register("wmf", "Metafiles", GraphicClassOf<TMetafile>());
    formats.Register("emf", "Enhanced Metafiles", GraphicClassOf<TMetafile>());
    formats.Register("ico", "Icons", GraphicClassOf<TIcon>());
    formats.Register("bmp", "Bitmaps", GraphicClassOf<TBitmap>());
    formats.Register("jpeg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
    formats.Register("jpg", "JPEG Image File", GraphicClassOf<TJPEGImage>());
    return formats;
}

TPictureFormats& PictureFormats() {
    static TPictureFormats formats = TPictureFormats::WithPlatformFormats();
    return formats;
}

// ---- TPicture -------------------------------------------------------------

void TPicture::LoadFromFile(const std::string& fileName) { LoadFromFile(fileName, PictureFormats()); }

void TPicture::LoadFromFile(const std::string& fileName, const TPictureFormats& formats) {
    // A folder is no picture whatever its name says; a name without an extension
    // names no picture type.
    struct stat info {};
    // A failed stat is passed over; only an existing folder is turned away here.
    if (::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw EFOpenError(CannotOpenFile(fileName, IsAFolder));
    const std::string extension = ExtractFileExt(fileName);
    if (extension.empty()) throw EInvalidGraphic(CannotOpenFile(fileName, "It has no extension"));
    // substr(1) drops the dot, as registry extensions have none: ".jpg" is looked up as "jpg".
    graphic_ = formats.LoadGraphic(extension.substr(1), [&](TGraphic& graphic) { graphic.LoadFromFile(fileName); });
}

void TPicture::SaveToFile(const std::string& fileName) {
    if (!graphic_) throw EInvalidGraphicOperation("There is no picture to save");
    graphic_->SaveToFile(fileName);
}

const TBitmap* TPicture::DisplayBitmap() const { return graphic_ ? graphic_->DisplayBitmap() : nullptr; }

TBitmap& TPicture::Bitmap() {
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) return *bitmap;
    // This destroys the held graphic, so pointers got earlier from Graphic() or DisplayBitmap()
    // dangle afterwards.
    graphic_ = std::make_unique<TBitmap>();
    return static_cast<TBitmap&>(*graphic_);
}

TBitmap& TPicture::CanvasBitmap(int blankWidth, int blankHeight) {
    if (!graphic_) {
        auto blank = std::make_unique<TBitmap>();
        blank->SetSize(blankWidth, blankHeight);
        // A canvas starts white, like a fresh sheet.
        for (int y = 0; y < blank->Height(); ++y) std::ranges::fill(blank->Row(y), 0xFF);
        // Stored only once sized and filled, so a failure before this leaves the picture empty.
        // The cast below then finds the new Bitmap.
        graphic_ = std::move(blank);
    }
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic_.get())) return *bitmap;
    throw EInvalidGraphicOperation("Can only modify an image if it contains a bitmap");
}
