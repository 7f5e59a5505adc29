#include "workspace/path_rules.h"

#include <algorithm>
#include <array>

#include "text/text.h"

namespace tarnel::workspace {
namespace {

// Code points that some file systems drop from names or fold to an ASCII
// letter, as UTF-8, with what they become in the folded copy. Matching on
// whole sequences is exact: each begins with a lead byte, which never
// appears inside another character.
struct Fold {
  std::string_view from;
  std::string_view to;
};

constexpr std::array kFolds = {
    Fold{"\xE2\x80\x8C", ""},  Fold{"\xE2\x80\x8D", ""}, Fold{"\xE2\x80\x8E", ""},
    Fold{"\xE2\x80\x8F", ""},  Fold{"\xE2\x80\xAA", ""}, Fold{"\xE2\x80\xAB", ""},
    Fold{"\xE2\x80\xAC", ""},  Fold{"\xE2\x80\xAD", ""}, Fold{"\xE2\x80\xAE", ""},
    Fold{"\xE2\x81\xAA", ""},  Fold{"\xE2\x81\xAB", ""}, Fold{"\xE2\x81\xAC", ""},
    Fold{"\xE2\x81\xAD", ""},  Fold{"\xE2\x81\xAE", ""}, Fold{"\xE2\x81\xAF", ""},
    Fold{"\xEF\xBB\xBF", ""},                          // U+FEFF
    Fold{"\xC4\xB0", "i"},     Fold{"\xC4\xB1", "i"},  // U+0130, U+0131
    Fold{"\xC5\xBF", "s"},                             // U+017F long s
    Fold{"\xE2\x84\xAA", "k"},                         // U+212A Kelvin sign
};

// Most names are plain ASCII that neither begins with "." nor holds "~":
// none of those can be reserved.
bool cannot_be_reserved(std::string_view name) {
  if (name.empty()) return true;
  return name.front() != '.' && std::ranges::all_of(name, [](char c) {
           return static_cast<unsigned char>(c) < 0x80 && c != '~';
         });
}

std::string folded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    auto fold = std::ranges::find_if(
        kFolds, [&](const Fold& f) { return name.substr(i).starts_with(f.from); });
    if (fold != kFolds.end()) {
      out += fold->to;
      i += fold->from.size();
      continue;
    }
    char c = name[i++];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
}

// 8.3 short names: "git~N", "tarnel~N", and the hashed forms "giXXXX~N" and
// "taXXXX~N". Every prefix that can match is ASCII, so the byte position of
// "~" is its character position whenever it matters.
bool is_short_name_of_reserved(std::string_view name) {
  std::size_t tilde = name.find('~');
  if (tilde == std::string_view::npos) return false;
  std::string_view number = name.substr(tilde + 1);
  if (number.empty() || !std::ranges::all_of(number, is_ascii_digit)) return false;
  std::string_view stem = name.substr(0, tilde);
  if (stem == "git" || stem == "tarnel") return true;
  return stem.size() == 6 && (stem.starts_with("gi") || stem.starts_with("ta")) &&
         std::ranges::all_of(stem.substr(2), is_hex_digit);
}

}  // namespace

bool is_reserved(std::string_view part) {
  if (cannot_be_reserved(part)) return false;
  std::string name = folded(part);
  if (name.size() > 1) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  }
  if (name == ".git" || name == ".tarnel") return true;
  return is_short_name_of_reserved(name);
}

bool is_game_path(std::string_view bytes) {
  if (!text::is_utf8(bytes)) return false;
  if (bytes.empty() || bytes.size() > kMaxPathLen) return false;
  if (bytes.find('\0') != std::string_view::npos || bytes.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = bytes.find('/', start);
    std::string_view part =
        bytes.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == ".." || is_reserved(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

WorkspaceResult<std::string> safe_path(std::string_view bytes) {
  if (!is_game_path(bytes))
    return std::unexpected(WorkspaceError::bad_path(text::utf8_lossy(bytes)));
  return std::string(bytes);
}

}  // namespace tarnel::workspace
