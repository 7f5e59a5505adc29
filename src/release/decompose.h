#pragma once
// The decomposed and composed forms of file names. A name with accented
// letters can be written with precomposed characters or with base letters
// followed by combining marks; volumes and builds use either. These forms
// follow Unicode's canonical pairs through a built-in table of 567 pairs,
// reach capital letters through their small letter, never reorder marks and
// never change a letter's case.

#include <string>
#include <string_view>

namespace tarnel::release {

// Appends the decomposition of `c` to `out`: Hangul syllables by the
// standard arithmetic (no empty final consonant), other characters through
// the pair table, again for each base, a capital through its small letter.
void take_apart(char32_t c, std::u32string& out);

// Every character of `name` decomposed. Bytes that are not UTF-8 are kept.
std::string fold_name(std::string_view name);

// Marks joined to the character before them wherever the table (or Hangul's
// arithmetic) has a composed character. Only the last character written is
// ever joined with the next one.
std::string fold_name_composed(std::string_view name);

}  // namespace tarnel::release
