// Sets the PPM header and class before LoadFuzzer.cpp is included.
#define FUZZ_HEADER "PPMGraphic.h"
#define FUZZ_CLASS TPPMGraphic
#include "LoadFuzzer.cpp"
