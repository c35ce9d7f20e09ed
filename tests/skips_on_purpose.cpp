// A case that always skips, for the check that a skip no list expects
// fails its program (tests/CMakeLists.txt).
#include <gtest/gtest.h>

TEST(SkipsOnPurpose, Skips) { GTEST_SKIP() << "on purpose"; }
