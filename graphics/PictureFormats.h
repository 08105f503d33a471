#pragma once

#include <cstdint>

#include "Picture.h"

// Appends the format library's rows to the registry, in table order. Runs once
// at start-up, before the window exists.
void RegisterPictureFormats(TPictureFormats& formats = PictureFormats());
// Removes the format library's reader classes again, at shutdown.
void UnregisterPictureFormats(TPictureFormats& formats = PictureFormats());

// Byte order for big-endian formats; in place, Count of 0 does nothing.
void ByteSwapWords(void* p, int count);
void ByteSwapLongs(void* p, int count);
uint32_t ByteSwapLong(uint32_t value);
