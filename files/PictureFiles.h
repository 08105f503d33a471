#pragma once

#include <string>

#include "Picture.h"
#include "Writers.h"

// The open and save paths the window and the command-line tool share.

// Whether a file name takes the JPEG path: its extension, upper-cased, is ".JPEG" or ".JPG".
bool IsJpegFileName(const std::string& fileName);
// Whether an extension (no dot, any case) takes the JPEG path: "jpeg" or "jpg".
bool IsJpegExtension(const std::string& extension);

// Opens a picture as the open button does: by its content where its first bytes are a
// known format's signature (PictureSignatures.h) that another reader than its
// extension's takes, else by its extension: JPEG files through TJPEGImage into the
// picture's Bitmap, everything else through the registry. Then its embedded colour
// profile is applied (the pixels become sRGB), a transparent palette index becomes
// alpha (Transparency.h), and it is turned upright as its EXIF orientation says, unless
// SetAutoOrient(false). Returns the extension (no dot, lower
// case) whose reader read it. Memory running out raises EOutOfMemory naming the file;
// saves do the same.
std::string OpenPictureFile(TPicture& picture, const std::string& fileName);
// Whether opening turns pictures upright (the default) or keeps their stored order,
// for the whole process: the command line's --no-auto-orient.
void SetAutoOrient(bool turnUpright);
// Reads a picture from a stream the same way, its type named by `extension` (no dot,
// any case), or, when that is empty, by its content; content of no known signature
// raises EInvalidGraphic. `name` is what messages call the stream. Returns the
// extension that decided. The picture changes only when the load succeeds.
std::string OpenPictureStream(TPicture& picture, TStream& stream, const std::string& extension,
                              const std::string& name);

// The name a save writes to: the typed name with the extension appended,
// unless it already ends in that extension (any case).
std::string NameWithExtension(const std::string& typedName, const std::string& extension);

// What a save writes: the picture's shown pixels. A picture with nothing in it
// raises an Exception, so that no empty file is written.
const TBitmap& PictureToSave(const TPicture& picture);

// Saves the picture with one of the writers (Writers.h), into a fresh file that
// replaces `fileName` only when complete. A picture with nothing in it raises an
// Exception instead of writing an empty file.
void SavePicture(const TWriter& writer, const TPicture& picture, const std::string& fileName,
                 const TWriterSettings& settings = {});
