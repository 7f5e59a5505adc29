/*
 * Prints a StatusEntry field by field for GoogleTest, which finds PrintTo by argument-dependent
 * lookup.
 */
#include "support/git_print.h"

#include <gtest/gtest.h>

namespace tarnel::git {

void PrintTo(const StatusEntry& e, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(e.code) << ", " << ::testing::PrintToString(e.path)
       << ", " << e.untracked << "}";
}

}  // namespace tarnel::git
