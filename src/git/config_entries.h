#pragma once
// Several git settings read in one run: "git config --get-regexp" lists
// every entry whose key matches, so a caller that needs a handful of keys
// (a person's name and email, every work's agent) asks once instead of once
// a key.

#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "error/error.h"
#include "git/git.h"

namespace tarnel::git {

struct ConfigEntry {
  std::string key;  // as git spells it: section and name in lower case
  // Nothing for a key written without "=" ("git config <key>" then gives
  // an empty value).
  std::optional<std::string> value;
};

// Every entry whose key matches the extended regular expression, in git's
// order, so that the last one of a key is the value "git config <key>"
// gives. A run that fails, also because no key matched, gives no entries.
TarnelResult<std::vector<ConfigEntry>> config_entries(const Git& git, std::string_view pattern);

// An extended regular expression that matches `text` itself, every
// character that means something to the pattern taken literally.
std::string literal_pattern(std::string_view text);

// The entries of a "git config -z --get-regexp" listing: each is the key, a
// line feed and the value, ended by NUL.
std::vector<ConfigEntry> read_config_entries(std::string_view listing);

}  // namespace tarnel::git
