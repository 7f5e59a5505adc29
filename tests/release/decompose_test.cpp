#include "release/decompose.h"

#include <gtest/gtest.h>

namespace tarnel::release {
namespace {

TEST(Decompose, DecomposedForms) {
  struct Case {
    std::string name;
    std::string decomposed;
  };
  const Case cases[] = {
      {"\u00e9", "e\u0301"},
      {"\u00c9", "E\u0301"},                   // a capital through its small letter
      {"\u01dc", "u\u0308\u0300"},             // the base is decomposed again
      {"\u01db", "U\u0308\u0300"},
      {"\ud55c", "\u1112\u1161\u11ab"},        // Hangul with a final consonant
      {"\uac00", "\u1100\u1161"},              // and without one
      {"\u0958", "\u0915\u093c"},
      {"\u0130", "I\u0307"},
      {"plain ASCII.txt", "plain ASCII.txt"},
      {"a\u0305", "a\u0305"},                  // a mark the table does not know
      {"\u1e69", "s\u0323\u0307"},
      {"bad\xff\u00e9", "bad\xff" "e\u0301"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_name(c.name), c.decomposed) << c.name;
}

TEST(Decompose, ComposedForms) {
  struct Case {
    std::string name;
    std::string composed;
  };
  const Case cases[] = {
      {"e\u0301", "\u00e9"},
      {"E\u0301", "\u00c9"},
      {"\u1112\u1161\u11ab", "\ud55c"},
      {"\u1100\u1161", "\uac00"},
      {"\u0915\u093c", "\u0915\u093c"},        // excluded from composition
      {"plain ASCII.txt", "plain ASCII.txt"},
      // Only the last character is joined, and marks are not reordered.
      {"e\u0301\u0323", "\u00e9\u0323"},
      {"u\u0308\u0300", "\u01dc"},
      {"U\u0308\u0300", "\u01db"},
      {"a\u0305", "a\u0305"},
      {"\u0301", "\u0301"},
      {"I\u0307", "\u0130"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_name_composed(c.name), c.composed) << c.name;
}

TEST(Decompose, BothFormsGoBackAndForth) {
  for (std::string name : {"Caf\u00e9 \u00c5ngstr\u00f6m", "\u1ec7\u01d5\u0390", "\ud55c\uad6d\uc5b4",
                           "\u304c\u30d1"}) {
    EXPECT_EQ(fold_name_composed(fold_name(name)), name) << name;
    EXPECT_EQ(fold_name(fold_name_composed(fold_name(name))), fold_name(name)) << name;
  }
}

}  // namespace
}  // namespace tarnel::release
