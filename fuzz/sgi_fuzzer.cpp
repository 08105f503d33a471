// Runs the shared load and bitmap round trip on TSGIGraphic.
#define FUZZ_HEADER "SGIGraphic.h"
#define FUZZ_CLASS TSGIGraphic
#include "LoadFuzzer.cpp"
