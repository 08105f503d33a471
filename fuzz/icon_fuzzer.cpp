// Fuzzes TIcon's loading with the harness that the other graphic classes share.
#define FUZZ_HEADER "Icon.h"
#define FUZZ_CLASS TIcon
#include "LoadFuzzer.cpp"
