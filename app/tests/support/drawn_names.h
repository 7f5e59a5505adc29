#pragma once
// Names whose punctuation or script would be drawn out of place where a
// box clips their beginning. Each must be drawn as the same words on a
// plain left-to-right line are (the page measures both alike), and a name
// of left-to-right letters reads on screen as it is written. Both the real
// window's test and chromium's check them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::app::drawn_names {

struct Name {
  std::string file;
  bool left_to_right = true;
};

inline const std::vector<Name>& names() {
  static const std::vector<Name> table = {
      {".gitattributes"},
      {"notes!"},
      {"(x)"},
      // Hebrew "shalom": its letters run right to left, the extension after.
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt", false},
  };
  return table;
}

// What the page measured of an element: its words, their order on screen
// and their order on a plain line.
struct Measured {
  std::string words, drawn, plain;
};

// The checks of one name as the page measured it.
inline void expect_in_order(const Name& name, const Measured& measured) {
  EXPECT_EQ(measured.words, name.file);
  EXPECT_EQ(measured.drawn, measured.plain) << name.file << ": drawn out of order";
  if (name.left_to_right) {
    EXPECT_EQ(measured.drawn, name.file) << "reads as it is written";
  }
}

// The id of a file's name in its chip in the work's list.
inline std::string chip_words(const std::string& file) {
  return "file-mine-" + file + "-path";
}

}  // namespace tarnel::app::drawn_names
