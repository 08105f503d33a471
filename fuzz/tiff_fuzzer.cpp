// Runs the shared load and bitmap round trip on TTIFFGraphic.
#define FUZZ_HEADER "TIFFGraphic.h"
#define FUZZ_CLASS TTIFFGraphic
#include "LoadFuzzer.cpp"
