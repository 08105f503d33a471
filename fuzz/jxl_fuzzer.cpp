// Sets the JXL header and class before LoadFuzzer.cpp is included.
#define FUZZ_HEADER "JXLGraphic.h"
#define FUZZ_CLASS TJXLGraphic
#include "LoadFuzzer.cpp"
