/*
 * Writes a small shell script named gh into the sandbox and puts its folder first on PATH. Test
 * and script talk only through files in that folder: answers go in, logged calls come out.
 */
#include "support/stand_in_gh.h"

#include <cstdlib>
#include <string_view>

namespace tarnel::testing {
namespace {

// With one argument "$1 $2" ends in a space, hence the pattern "--version ". A command that
// matches no case is logged and succeeds silently.
constexpr std::string_view kScript = R"(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do printf '%s\n' "$a"; done >> "$here/calls"
echo --- >> "$here/calls"
case "$1 $2" in
  "--version ") [ -e "$here/broken" ] && exit 1; echo "gh version 2.40.1"; exit 0 ;;
  "pr view") [ -e "$here/view" ] || { echo "no pull requests found for branch" >&2; exit 1; }; cat "$here/view" ;;
  "pr create") [ -e "$here/refused" ] && { cat "$here/refused" >&2; exit 1; }; cat "$here/created" ;;
esac
)";

}  // namespace

StandInGh::StandInGh(GitSandbox& sandbox) : sandbox_(sandbox), folder_(sandbox.root() / "bin") {
  std::filesystem::create_directories(folder_);
  sandbox_.write(folder_, "gh", kScript);
  sandbox_.sh(folder_, "chmod +x gh");
  const char* path = std::getenv("PATH");
  sandbox_.env().set("PATH", folder_.string() + ":" + (path ? path : ""));
}

void StandInGh::answer(const std::string& file, const std::string& text) { sandbox_.write(folder_, file, text); }

std::string StandInGh::calls() {
  // Before the first call there is no log, and "|| true" turns that into empty text.
  std::string text = sandbox_.sh(folder_, "cat calls 2>/dev/null || true");
  sandbox_.sh(folder_, "rm -f calls view created refused broken");
  return text;
}

}  // namespace tarnel::testing
