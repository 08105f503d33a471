// Runs the shared load and bitmap round trip on TPSDGraphic.
#define FUZZ_HEADER "PSDGraphic.h"
#define FUZZ_CLASS TPSDGraphic
#include "LoadFuzzer.cpp"
