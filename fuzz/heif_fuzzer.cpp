// Fuzzes THEIFGraphic's loading; both macros must precede the harness's include.
#define FUZZ_HEADER "HEIFGraphic.h"
#define FUZZ_CLASS THEIFGraphic
#include "LoadFuzzer.cpp"
