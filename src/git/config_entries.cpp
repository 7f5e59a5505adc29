#include "git/config_entries.h"

#include <regex.h>

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

// An extended regular expression compiled as git compiles a key pattern.
class KeyPattern {
 public:
  explicit KeyPattern(const std::string& pattern)
      : compiled_(::regcomp(&regex_, pattern.c_str(), REG_EXTENDED | REG_NOSUB) == 0) {}
  ~KeyPattern() {
    if (compiled_) ::regfree(&regex_);
  }
  KeyPattern(const KeyPattern&) = delete;
  KeyPattern& operator=(const KeyPattern&) = delete;

  bool compiled() const { return compiled_; }
  bool matches(const std::string& key) const { return ::regexec(&regex_, key.c_str(), 0, nullptr, 0) == 0; }

 private:
  regex_t regex_{};
  bool compiled_;
};

// The entries whose key matches, out of every setting listed in one run
// that the handle's memo keeps: a handle that keeps answers reads its
// settings once for all patterns. Our patterns are lower case where git
// would lower them, so matching the listed keys gives git's own choice.
// Nothing when the pattern does not compile.
TarnelResult<std::optional<std::vector<ConfigEntry>>> kept_entries(const Git& git, std::string_view pattern) {
  KeyPattern matcher{std::string(pattern)};
  if (!matcher.compiled()) return std::nullopt;
  Output output = TARNEL_TRY(git.run({"config", "-z", "--list"}));
  std::vector<ConfigEntry> entries;
  if (!output.ok) return entries;
  for (ConfigEntry& entry : read_config_entries(output.stdout_text)) {
    if (matcher.matches(entry.key)) entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace

TarnelResult<std::vector<ConfigEntry>> config_entries(const Git& git, std::string_view pattern) {
  if (git.memo()) {
    if (auto kept = TARNEL_TRY(kept_entries(git, pattern))) return std::move(*kept);
  }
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
