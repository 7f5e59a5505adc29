/*
 * Finds out whether the installed git is at least 2.38. The text of "git --version" becomes a
 * major and a minor number, which are compared with kNeeded. A pass is kept in one flag for the
 * whole process, so later checks run no git; a refusal is not kept, so the next check asks git
 * again.
 */
#include <atomic>
#include <limits>

#include "git/git.h"
#include "git/settings.h"
#include "platform/try.h"

namespace tarnel::git {
namespace {

constexpr Version kNeeded{2, 38};

// Set once a git new enough was found; never cleared but by tests.
std::atomic<bool> g_new_enough{false};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Takes digits only; the caller sees to that. It stops at the first value over 4294967295, so the
// 64-bit sum cannot wrap: "4294967296" gives 4294967295.
std::uint32_t saturating_number(std::string_view digits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > kMax) return static_cast<std::uint32_t>(kMax);
  }
  return static_cast<std::uint32_t>(value);
}

// The minor number counts only when the majors are equal: 2.37 is too old, 3.0 is not.
bool older_than_needed(Version found) {
  return found.major < kNeeded.major ||
         (found.major == kNeeded.major && found.minor < kNeeded.minor);
}

std::string numbers(Version v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor);
}

}  // namespace

// Gives the first "digits.digits" in the text: "git version 2.39.2" gives 2.39. A text with no
// such pair gives the default Version.
Version read_version(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t major_end = i;
    while (major_end < text.size() && is_digit(text[major_end])) ++major_end;
    // May be one past the end of the text, so `pair` tests major_end against the size before it
    // reads the dot.
    std::size_t minor_end = major_end + 1;
    while (minor_end < text.size() && is_digit(text[minor_end])) ++minor_end;
    bool pair = major_end < text.size() && text[major_end] == '.' && minor_end > major_end + 1;
    if (pair) {
      return {saturating_number(text.substr(i, major_end - i)),
              saturating_number(text.substr(major_end + 1, minor_end - major_end - 1))};
    }
    i = major_end;  // a run not followed by ".digits" is skipped whole
  }
  return {};
}

TarnelResult<Version> Git::version() const {
  std::optional<std::string> text = TARNEL_TRY(try_({"--version"}));
  if (!text) return Version{};
  return read_version(*text);
}

TarnelResult<void> Git::require_new_enough() const {
  if (g_new_enough.load()) return {};
  return require_new_enough(TARNEL_TRY(try_({"--version"})));
}

TarnelResult<void> Git::require_new_enough(const std::optional<std::string>& version_text) {
  if (g_new_enough.load()) return {};
  Version found = version_text ? read_version(*version_text) : Version{};
  if (older_than_needed(found)) {
    std::string this_computer;
    // With no number read there is nothing to tell, and the message names only the version needed.
    if (found != Version{}) this_computer = " This computer has " + numbers(found) + ".";
    return std::unexpected(
        TarnelError("Tarnel needs Git " + numbers(kNeeded) + " or later." + this_computer)
            .hint(kUpdateGitHint));
  }
  g_new_enough.store(true);
  return {};
}

bool Git::known_new_enough() {
  return g_new_enough.load();
}

void forget_version_check() {
  g_new_enough.store(false);
}

}  // namespace tarnel::git
