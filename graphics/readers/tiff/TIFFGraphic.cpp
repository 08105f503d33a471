#include "TIFFGraphic.h"

#include "Exception.h"
#include "ProfiledInk.h"
#include "TIFFDirectory.h"
#include "TIFFStripPlacer.h"
#include "TIFFStripPlan.h"

namespace {

constexpr const char* DeepPalette = "TIFF: palette images of more than 8 bits per pixel are not supported";

}  // namespace

TTIFFGraphic::TTIFFGraphic() { SetPixelFormat(TPixelFormat::pf24bit); }

void TTIFFGraphic::LoadFromStream(TStream& Stream) {
    Clear();
    Metadata() = {};
    const TTIFFDirectory directory(Stream);
    const TTIFFFields& fields = directory.Fields();
    const uint32_t width = fields.ImageWidth, height = fields.ImageLength;
    TMemoryBudget budget(width, height);
    TStripPlan plan = PlanStrips(directory, budget);

    std::vector<uint8_t> profile = directory.FieldBytes(ttICCProfile);
    // Ink with a CMYK profile is kept as stored and made light through it at the end.
    const TPixelLayout ink = KeepsInkFor(profile) ? InkLayout(fields) : TPixelLayout{};
    const bool keepsInk = ink.Format != TPixelFormat::pfNotSet;
    const TPixelLayout layout = keepsInk ? ink : ChooseLayout(fields);
    SetPixelFormat(layout.Format);
    // A palette index is one sample, whatever extra samples stand beside it.
    if (layout.HasPalette) {
        const auto bits = static_cast<int>(fields.BitsPerSample);
        std::array<uint16_t, 768> colorMap{};
        if (fields.Photometric == phPalette) {
            // The colour map holds three tables of 2^bits values, at most 256 each.
            if (bits > 8) throw Exception(DeepPalette);
            colorMap = directory.ReadColorMap(bits);
        }
        BuildPalette(bits, static_cast<int>(fields.Photometric), colorMap);
    }

    if (width == 0 || height == 0) throw Exception(InvalidTIFFFile);
    RequireBitmapDimensions(width, height);
    const TPixelFormat format = layout.Format;
    PlanRows(plan, directory, layout, format, budget);

    // A header that claims more picture than the file's strips could ever fill fails
    // before the picture's memory is taken, and so does a picture whose strip buffers
    // would not fit beside it.
    const std::vector<TStrip> strips = StripsToPlace(plan, width, height);
    if (!StripsCanFill(Stream, directory.BasePosition(), plan, strips)) throw Exception(InvalidTIFFFile);
    budget.TakePicture(format);
    if (keepsInk) budget.TakePicture(TPixelFormat::pf24bit);  // the light beside the ink
    const TStripBytes bytes = PrepareStripBytes(Stream, directory.BasePosition(), plan, strips, budget);
    SetSizeForOverwrite(static_cast<int>(width), static_cast<int>(height));
    try {
        PlaceStrips(*this, Stream, directory.BasePosition(), plan, strips, bytes);
    } catch (...) {
        Clear();  // no half-read picture of stale memory
        throw;
    }
    // What the picture is to be shown with, applied where it is opened.
    TPictureMetadata& metadata = Metadata();
    metadata.Orientation = fields.Orientation >= 1 && fields.Orientation <= 8 ? static_cast<int>(fields.Orientation) : 1;
    metadata.IccProfile = std::move(profile);
    metadata.HasAlpha = layout.Format == TPixelFormat::pf32bit;
    if (keepsInk) InkIntoLight(*this);
}

void TTIFFGraphic::BuildPalette(int BitsPerPixel, int Photometric, const std::array<uint16_t, 768>& ColorMap) {
    const int entries =
        BitsPerPixel == 1 || BitsPerPixel == 2 || BitsPerPixel == 4 ? 1 << BitsPerPixel : MaxPaletteEntries;
    // Grey levels spread evenly from black to white.
    const int greyStep = UINT8_MAX / (entries - 1);
    TLogPalette logPalette;
    logPalette.palNumEntries = static_cast<uint16_t>(entries);
    for (int j = 0; j < entries; ++j) {
        TPaletteEntry& entry = logPalette.palPalEntry[j];
        if (Photometric == phPalette) {
            entry.peRed = static_cast<uint8_t>(ColorMap[j] >> 8);
            entry.peGreen = static_cast<uint8_t>(ColorMap[entries + j] >> 8);
            entry.peBlue = static_cast<uint8_t>(ColorMap[2 * entries + j] >> 8);
        } else {
            // Other photometric values show as black is zero.
            const int level = Photometric == phWhiteIsZero ? entries - 1 - j : j;
            entry.peRed = entry.peGreen = entry.peBlue = static_cast<uint8_t>(level * greyStep);
        }
    }
    if (auto palette = CreatePalette(logPalette)) SetPalette(std::move(palette));
}
