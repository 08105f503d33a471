#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Graphics.h"

// The format registry: rows of extension, description and graphic class,
// looked up newest first.
class TPictureFormats {
public:
    struct Row {
        std::string Extension;  // lower case, no dot
        std::string Description;
        const TGraphicClass* Class;
    };

    // Appends a row; the extension is lower-cased, a repeated one is appended again.
    void Register(std::string_view extension, std::string_view description, const TGraphicClass& graphicClass);
    // Removes every row whose class is graphicClass or derived from it.
    void Unregister(const TGraphicClass& graphicClass);
    // The newest row for the extension (without dot, any case), or nullptr.
    const TGraphicClass* Find(std::string_view extension) const;
    // The newest row's class for the extension when it reads pictures (it can be
    // created), or nullptr.
    const TGraphicClass* FindReader(std::string_view extension) const;
    // A fresh graphic of the extension's reader, filled by `load` (from a file or a
    // stream). No reader raises EInvalidGraphic "Unknown picture file extension
    // (.%s)" with the extension as given.
    std::unique_ptr<TGraphic> LoadGraphic(std::string_view extension, const std::function<void(TGraphic&)>& load) const;
    // "All (*.a;*.b)|*.a;*.b|Desc (*.b)|*.b|Desc (*.a)|*.a", newest row first.
    std::string Filter() const;
    const std::vector<Row>& Rows() const { return rows_; }

    // A registry holding the platform's own rows: "wmf", "emf", "ico", "bmp", "jpeg", "jpg".
    static TPictureFormats WithPlatformFormats();

private:
    std::vector<Row> rows_;
};

// The program's registry, filled with the platform's rows on first use.
TPictureFormats& PictureFormats();

// Holds one graphic (or none) and loads files by extension through the registry.
class TPicture {
public:
    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> graphic) { graphic_ = std::move(graphic); }
    bool HasGraphic() const { return graphic_ != nullptr; }

    // Loads through the registry's class for the file's extension. A fresh
    // instance replaces the held graphic only when loading succeeds. Unknown
    // extensions raise EInvalidGraphic "Unknown picture file extension (.%s)",
    // a name without one EInvalidGraphic "Cannot open file "%s". It has no
    // extension", a folder EFOpenError "Cannot open file "%s". It is a folder".
    void LoadFromFile(const std::string& fileName);
    void LoadFromFile(const std::string& fileName, const TPictureFormats& formats);
    // Raises EInvalidGraphicOperation when there is no graphic to save.
    void SaveToFile(const std::string& fileName);

    // The pixels the picture shows, or nullptr when it shows nothing.
    const TBitmap* DisplayBitmap() const;
    // The graphic as a Bitmap: a held Bitmap is returned as it is; nothing, an
    // icon or a metafile is first replaced by an empty Bitmap.
    TBitmap& Bitmap();
    // The Bitmap a canvas draws on: a blank one of the given size when the
    // picture holds nothing; a graphic that is not a Bitmap raises
    // EInvalidGraphicOperation "Can only modify an image if it contains a bitmap".
    TBitmap& CanvasBitmap(int blankWidth, int blankHeight);

private:
    std::unique_ptr<TGraphic> graphic_;
};
