// Runs the shared load and bitmap round trip on TTargaGraphic.
#define FUZZ_HEADER "TargaGraphic.h"
#define FUZZ_CLASS TTargaGraphic
#include "LoadFuzzer.cpp"
