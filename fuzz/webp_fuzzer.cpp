// Runs the shared load and bitmap round trip on TWebPGraphic.
#define FUZZ_HEADER "WebPGraphic.h"
#define FUZZ_CLASS TWebPGraphic
#include "LoadFuzzer.cpp"
