#pragma once

#include <gtest/gtest.h>

#include "ProgramFormats.h"
#include "ScratchFolder.h"

// For tests of what both programs open and write: the program's formats registered for
// each test, and a scratch folder of its own.
class TProgramFormatsFixture : public testing::Test {
protected:
    void SetUp() override { RegisterProgramFormats(); }
    void TearDown() override { UnregisterProgramFormats(); }

    ScratchFolder scratch_;
};
