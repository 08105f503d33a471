#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Classes.h"
#include "Jpeg.h"
#include "Picture.h"

// The table of output types both programs write. The command line's type lookup,
// its help and messages, `formats`, and the window's save dialog are all built
// from it, so a new output type is its writer and one row here.

// What a writer may be told besides the picture; a row says which of it its writer takes.
struct TWriterSettings {
    int Quality = TJPEGImage::DefaultQuality;  // 1 to 100
    bool Lossless = false;                     // for the types that can be either
    int Compression = 0;                       // PNG's effort, 1 to 9; 0: the default
};

struct TWriter {
    std::vector<std::string_view> Extensions;  // lower case, no dot; a save adds the first to a bare name
    // The save dialog's row of each extension, "Label (*.ext)|*.ext"; none for a
    // type the window does not offer.
    std::string_view FilterLabel = {};
    bool Lossy = false;             // whether a file read back may differ from the picture, unless Lossless
    bool TakesQuality = false;      // whether the settings' Quality changes what it writes
    bool TakesLossless = false;     // whether the settings' Lossless makes a lossy type keep every pixel
    bool TakesCompression = false;  // whether the settings' Compression changes what it writes
    // Writes the picture's shown pixels, which the caller has made sure there are.
    void (*Write)(const TPicture& picture, TStream& stream, const TWriterSettings& settings) = nullptr;
};

// Whether a file written with these settings may read back different from the picture.
bool WritesLossily(const TWriter& writer, const TWriterSettings& settings);

// Every writer, in the save dialog's order.
const std::vector<TWriter>& Writers();
// The writer of files with this extension (no dot, any case), or nullptr.
const TWriter* FindWriter(std::string_view extension);

// The writable types by the first extension of each, in alphabetical order, as a
// sentence lists them: "bmp, jpg, png or tga"; each with `prefix` in front (".bmp").
std::string WritableTypes(std::string_view prefix = "");
// Every writable extension, a type's together: "bmp, jpg or jpeg, png, tga".
std::string WritableExtensions();

// A row of the save dialog: one extension of a writer the window offers. The rows
// follow the table, each writer's extensions in its order; the dialog counts them from 1.
struct TSaveRow {
    std::string_view Extension;
    const TWriter* Writer;
};
const std::vector<TSaveRow>& SaveRows();
// The save dialog's filter, "Label (*.ext)|*.ext|...", a pair for each row.
std::string SaveFilter();
