// Fuzzes TBitmap itself, so bitmaps are both the input and the read-back format.
#define FUZZ_HEADER "Graphics.h"
#define FUZZ_CLASS TBitmap
#include "LoadFuzzer.cpp"
