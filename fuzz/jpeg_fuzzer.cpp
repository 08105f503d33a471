// Names the header and class LoadFuzzer.cpp is compiled with.
#define FUZZ_HEADER "Jpeg.h"
#define FUZZ_CLASS TJPEGImage
#include "LoadFuzzer.cpp"
