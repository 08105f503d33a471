// Fuzzes TGIFGraphic's loading, then writes its shown picture as a bitmap.
#define FUZZ_HEADER "GIFGraphic.h"
#define FUZZ_CLASS TGIFGraphic
#include "LoadFuzzer.cpp"
