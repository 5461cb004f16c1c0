// The cases the grouping check is tried on: one declared on a line of its own, as the filters
// read them, and one declared through a macro, which a filter read from the lines misses.

#include <gtest/gtest.h>

TEST(Listed, OnALineOfItsOwn) {}

#define DECLARED_THROUGH_A_MACRO(name) TEST(Hidden, name)
DECLARED_THROUGH_A_MACRO(ThroughAMacro) {}
