#pragma once
// Replacing every occurrence of a text, left to right without overlaps: the
// step that undoes the escapes of part paths and of glTF member names.

#include <string>
#include <string_view>

namespace tarnel::scene::graph {

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(text.substr(start, at - start));
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace tarnel::scene::graph
