#pragma once

#include "Picture.h"

// The formats both programs open: the format library's rows, then the program's
// own readers on top of them (PNG, WebP, HEIF/HEIC, AVIF, JPEG XL), with the hooks the
// library's readers take: icons' PNG images, and profiled CMYK ink through LittleCMS.
// Runs once at start-up, before the window or a command reads a file.
void RegisterProgramFormats(TPictureFormats& formats = PictureFormats());
// Removes the program's and the library's reader classes again, at shutdown.
void UnregisterProgramFormats(TPictureFormats& formats = PictureFormats());
