// Sets the PCX header and class before LoadFuzzer.cpp is included.
#define FUZZ_HEADER "PCXGraphic.h"
#define FUZZ_CLASS TPCXGraphic
#include "LoadFuzzer.cpp"
