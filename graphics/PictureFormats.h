#pragma once

#include "Picture.h"

// Appends the format library's rows to the registry, in table order. Runs once
// at start-up, before the window exists.
void RegisterPictureFormats(TPictureFormats& formats = PictureFormats());
// Removes the format library's reader classes again, at shutdown.
void UnregisterPictureFormats(TPictureFormats& formats = PictureFormats());
