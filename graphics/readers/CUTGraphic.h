#pragma once

#include <string>
#include <string_view>

#include "Graphics.h"

// Dr. Halo CUT pictures: 8-bit run-length encoded rows, with their colours in a
// ".pal" file beside the picture, or greys when there is none.
class TCUTGraphic : public TBitmap {
public:
    using Inherited = TBitmap;
    static constexpr std::string_view ClassName{"TCUTGraphic"};
    const TGraphicClass& ClassType() const override { return GraphicClassOf<TCUTGraphic>(); }

    // The palette file of the picture last opened through LoadFromFile: its path with
    // the extension ".pal", in whatever case the picture's folder has it. Empty until then.
    std::string PalettePath;

    void LoadFromFile(const std::string& FileName) override;
    void LoadFromStream(TStream& Stream) override;
    // The palette from the file at PalettePath, or 256 greys when no file is there.
    void ApplyPalette();
};

// The entries of a CUT palette file, from the stream's position on: at most 256, none
// spanning two 512-byte blocks, each component scaled to a byte by the maximum the
// palette states for it. A block that is needed but short raises EReadError.
TLogPalette ReadCUTPalette(TStream& Stream);
