// Fuzzes TAVIFGraphic's loading; the harness includes and instantiates what these macros name.
#define FUZZ_HEADER "AVIFGraphic.h"
#define FUZZ_CLASS TAVIFGraphic
#include "LoadFuzzer.cpp"
