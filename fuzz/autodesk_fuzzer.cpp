// Fuzzes TAutodeskGraphic through the shared harness, which needs both macros defined first.
#define FUZZ_HEADER "AutodeskGraphic.h"
#define FUZZ_CLASS TAutodeskGraphic
#include "LoadFuzzer.cpp"
