#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "Commands.h"
#include "Exception.h"
#include "PictureFiles.h"
#include "StandardStreams.h"
#include "Writers.h"

namespace {

// The reason, as an errno value, why no file can be made at `output` at all: its
// folder (where its links lead) is missing, no folder or not writable, or
// `output` is a folder; 0 if none.
int WhyNoFileCanBeMadeAt(const std::string& output) {
    std::string file = output;
    try {
        file = FileReplacedBy(output);
    } catch (const Exception&) {
        return ELOOP;
    }
    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    const std::string where = folder.empty() ? "." : folder.string();
    struct stat info {};
    if (::stat(where.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (::access(where.c_str(), W_OK | X_OK) != 0) return errno;
    if (::stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return EISDIR;
    return 0;
}

// Pictures are bytes that would garble a terminal, and a pipe is what `-` is for.
void CheckStandardOutput() {
    if (::isatty(STDOUT_FILENO))
        throw Exception("A picture is not written to a terminal: send standard output to a file or a pipe.");
}

// The reader's name for `info`: the class's without "T" and "Graphic", in capitals
// (TTIFFGraphic: TIFF), and JPEG for the JPEG files that load into a Bitmap; `found` is
// the extension whose reader read it.
std::string FormatName(const TPicture& picture, const std::string& found) {
    if (IsJpegExtension(found)) return "JPEG";
    std::string_view name = picture.Graphic()->ClassType().Name;
    if (name.starts_with('T')) name.remove_prefix(1);
    if (name.ends_with("Graphic")) name.remove_suffix(std::string_view("Graphic").size());
    return AsciiUpperCase(name);
}

}  // namespace

const TWriter& OutputWriter(const std::string& output, const TWriteOptions& options) {
    std::string extension = options.Extension;
    if (extension.empty()) {
        extension = AsciiLowerCase(ExtractFileExt(output));
        if (!extension.empty()) extension.erase(0, 1);
    }
    const TWriter* writer = FindWriter(extension);
    if (!writer && extension.empty())
        throw Exception("A name without an extension says no type to write: use " + WritableTypes(".") + ", or --to");
    if (!writer)
        throw Exception(
            Format("Cannot write pictures of type \".%s\": use %s", extension.c_str(), WritableTypes(".").c_str()));
    return *writer;
}

TWriterSettings WriterSettings(const TWriteOptions& options) {
    return {.Quality = options.Quality, .Lossless = options.Lossless, .Compression = options.Compression};
}

std::string LoadInput(TPicture& picture, const std::string& input, const std::string& from) {
    std::string found;
    if (!IsStandardStream(input)) {
        ForFile(input, [&] {
            // A device or a folder says so before its name is judged by its extension.
            struct stat info {};
            if (::stat(input.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                throw EFOpenError(Format("Cannot open file \"%s\". It is not a regular file", input.c_str()));
            found = OpenPictureFile(picture, input);
        });
        return found;
    }
    ForFile(StandardInputName, [&] {
        TReservedMemoryStream bytes = ReadAllInput(STDIN_FILENO);
        found = OpenPictureStream(picture, bytes, from, StandardInputName);
    });
    return found;
}

void WriteOutput(TPicture& picture, const std::string& output, const TWriteOptions& options) {
    ForFile(OutputName(output), [&] {
        // PictureToSave's words are the window's, which has an open button.
        if (!picture.DisplayBitmap()) throw Exception("The picture is empty (0 x 0 pixels): there is nothing to write.");
        const TWriter& writer = OutputWriter(output, options);
        const TWriterSettings settings = WriterSettings(options);
        if (IsStandardStream(output)) {
            CheckStandardOutput();
            TStandardOutputStream stream;
            writer.Write(picture, stream, settings);
            return;
        }
        SavePicture(writer, picture, output, settings);
    });
}

void CheckOutput(const std::string& output, const TWriteOptions& options) {
    ForFile(OutputName(output), [&] {
        OutputWriter(output, options);
        if (IsStandardStream(output)) {
            CheckStandardOutput();
            return;
        }
        CheckFileCanBeMade(output);
    });
}

void CheckFileCanBeMade(const std::string& output) {
    if (const int error = WhyNoFileCanBeMadeAt(output))
        throw EFCreateError(CannotCreateFile(output, std::strerror(error)));
}

int RunConvert(const TConvertArgs& args) {
    TProgressLine progress("files", 1, args.Progress);
    CheckOutput(args.Output, args.Write);
    TPicture picture;
    LoadInput(picture, args.Input, args.From);
    WriteOutput(picture, args.Output, args.Write);
    progress.Update(1);
    return ExitOk;
}

// A JSON string, quoted, with what JSON cannot hold as it is escaped.
std::string JsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// One line a file, in the order given: "NAME: FORMAT CLASS WIDTHxHEIGHT BITS
// PALETTE_ENTRIES", or a JSON object of the same; a file that fails is reported
// on standard error (and, as JSON, by an object with its error) and the others go on.
int RunInfo(const TInfoArgs& args) {
    int result = ExitOk;
    for (const std::string& input : args.Inputs) {
        try {
            TPicture picture;
            const std::string found = LoadInput(picture, input, args.From);
            const TGraphic& graphic = *picture.Graphic();
            const auto* bitmap = dynamic_cast<const TBitmap*>(&graphic);
            const TBitmap* shown = bitmap ? bitmap : graphic.DisplayBitmap();
            const std::string format = FormatName(picture, found);
            const std::string className(graphic.ClassType().Name);
            const int bits = shown ? shown->BitsPerPixel() : 0, entries = shown ? shown->PaletteEntries() : 0;
            if (args.Json)
                std::printf("{\"file\": %s, \"format\": %s, \"class\": %s, \"width\": %d, \"height\": %d, "
                            "\"bits\": %d, \"palette_entries\": %d}\n",
                            JsonString(input).c_str(), JsonString(format).c_str(), JsonString(className).c_str(),
                            graphic.Width(), graphic.Height(), bits, entries);
            else
                std::printf("%s: %s %s %dx%d %d %d\n", input.c_str(), format.c_str(), className.c_str(),
                            graphic.Width(), graphic.Height(), bits, entries);
        } catch (const Exception& e) {
            if (args.Json) std::printf("{\"file\": %s, \"error\": %s}\n", JsonString(input).c_str(), JsonString(e.Message()).c_str());
            std::fflush(stdout);  // the lines before it come first in a shared log
            std::fprintf(stderr, "%s\n", e.Message().c_str());
            result = ExitPictureFailed;
        }
    }
    return result;
}

// One line per registered extension, in the registry's order: extension,
// description, class and whether convert can write it, separated by tabs.
int RunFormats() {
    for (const TPictureFormats::Row& row : PictureFormats().Rows())
        std::printf("%s\t%s\t%.*s\t%s\n", row.Extension.c_str(), row.Description.c_str(),
                    static_cast<int>(row.Class->Name.size()), row.Class->Name.data(),
                    FindWriter(row.Extension) ? "writable" : "read-only");
    return ExitOk;
}
