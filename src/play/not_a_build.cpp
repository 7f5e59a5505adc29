/*
 * Words the refusal of an unusable build, and quotes text so that control characters show as
 * escapes.
 */
#include "play/not_a_build.h"

#include <cstdio>
#include <string>

namespace tarnel::play {

TarnelError not_a_build(std::string_view phrase) {
  return TarnelError(std::string(kNotABuild)).details(phrase);
}

std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u{%x}", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace tarnel::play
