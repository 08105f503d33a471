// Runs the shared load and bitmap round trip on TPNGGraphic.
#define FUZZ_HEADER "PNGGraphic.h"
#define FUZZ_CLASS TPNGGraphic
#include "LoadFuzzer.cpp"
