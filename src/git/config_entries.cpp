#include "git/config_entries.h"

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::git {

TarnelResult<std::vector<ConfigEntry>> config_entries(const Git& git, std::string_view pattern) {
  Output output = TARNEL_TRY(git.run({"config", "-z", "--get-regexp", std::string(pattern)}));
  if (!output.ok) return std::vector<ConfigEntry>{};
  return read_config_entries(output.stdout_text);
}

std::string literal_pattern(std::string_view text) {
  constexpr std::string_view kSpecial = ".[]()*+?{}|^$\\";
  std::string pattern;
  for (char c : text) {
    if (kSpecial.find(c) == std::string_view::npos) {
      pattern += c;
    } else if (c == '\\' || c == '^' || c == ']') {
      // A bracket cannot hold these plainly; a backslash before them is
      // what both git's and the C library's patterns read as literal.
      pattern += '\\';
      pattern += c;
    } else {
      pattern += '[';
      pattern += c;
      pattern += ']';
    }
  }
  return pattern;
}

std::vector<ConfigEntry> read_config_entries(std::string_view listing) {
  std::vector<ConfigEntry> entries;
  for (std::string_view entry : text::split(listing, '\0')) {
    if (entry.empty()) continue;
    std::size_t feed = entry.find('\n');
    if (feed == std::string_view::npos) {
      entries.push_back({std::string(entry), std::nullopt});
    } else {
      entries.push_back({std::string(entry.substr(0, feed)), std::string(entry.substr(feed + 1))});
    }
  }
  return entries;
}

}  // namespace tarnel::git
