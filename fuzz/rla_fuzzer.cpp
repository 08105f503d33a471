// Runs the shared load and bitmap round trip on TRLAGraphic.
#define FUZZ_HEADER "RLAGraphic.h"
#define FUZZ_CLASS TRLAGraphic
#include "LoadFuzzer.cpp"
