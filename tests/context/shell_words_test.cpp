/*
 * Checks the quoting of names for a shell twice over, against one table. First quoted_word and
 * shell_word are compared with the exact text expected; then each result is put into a hint and
 * run by a real sh, where a function named tarnel prints the arguments it received. The second
 * test therefore proves the table's strings against the shell itself.
 */
#include "context/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_folder.h"

namespace tarnel::context {
namespace {

namespace fs = std::filesystem;

struct Case {
  // Also the argument the shell must hand over in the second test, whichever quoting was used.
  std::string name;
  std::string quoted;  // quoted_word
  std::string word;    // shell_word
};

// Plain names keep the double-quoted form hints use; names the shell would
// read are single-quoted.
const std::vector<Case> kCases = {
    {"cookie jar", "\"cookie jar\"", "\"cookie jar\""},
    {"level-2", "\"level-2\"", "level-2"},
    {"assets/Jar.rbxm", "\"assets/Jar.rbxm\"", "assets/Jar.rbxm"},
    {"Café Ünïcode", "\"Café Ünïcode\"", "\"Café Ünïcode\""},
    {"it's", "\"it's\"", "\"it's\""},
    {"a;reboot", "\"a;reboot\"", "\"a;reboot\""},
    {"a|b&c>d", "\"a|b&c>d\"", "\"a|b&c>d\""},
    {"*.png", "\"*.png\"", "\"*.png\""},
    {"~root", "\"~root\"", "\"~root\""},
    {"=ls", "\"=ls\"", "\"=ls\""},
    {"", "\"\"", "\"\""},
    {"$(touch pwned)", "'$(touch pwned)'", "'$(touch pwned)'"},
    {"`touch pwned`", "'`touch pwned`'", "'`touch pwned`'"},
    {"${HOME}", "'${HOME}'", "'${HOME}'"},
    {"back\\slash", "'back\\slash'", "'back\\slash'"},
    {"say \"hi\"", "'say \"hi\"'", "'say \"hi\"'"},
    {"wow!", "'wow!'", "'wow!'"},
    {"two\nlines", "'two\nlines'", "'two\nlines'"},
    {"it's $5", "'it'\\''s $5'", "'it'\\''s $5'"},
    {"'$(touch pwned)'", "''\\''$(touch pwned)'\\'''", "''\\''$(touch pwned)'\\'''"},
};

TEST(ShellWords, QuoteOnlyWhatTheShellWouldRead) {
  for (const Case& c : kCases) {
    EXPECT_EQ(quoted_word(c.name), c.quoted) << c.name;
    EXPECT_EQ(shell_word(c.name), c.word) << c.name;
  }
}

// The arguments a pasted hint gives a "tarnel" that prints its argv.
std::vector<std::string> pasted(const fs::path& folder, const std::string& hint) {
  // Changing folder first makes any file a name manages to create land in the scratch folder. Each
  // argument ends in a NUL because a name may itself hold a newline.
  std::string script = "cd " + testing::shell_quote(folder.string()) +
                       " && tarnel() { printf '%s\\0' \"$@\"; }; " + hint;
  std::string out = testing::shell_output("sh -c " + testing::shell_quote(script));
  std::vector<std::string> args;
  // An empty argument shows as two NULs in a row and is kept as an empty string, as the table's
  // empty name needs.
  for (std::size_t start = 0; start < out.size();) {
    std::size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    args.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

TEST(ShellWords, APastedHintPassesTheNameWholeAndRunsNothingElse) {
  testing::ScratchFolder folder;
  for (const Case& c : kCases) {
    for (const std::string& word : {quoted_word(c.name), shell_word(c.name)}) {
      const std::string hint = "tarnel start " + word + " --yes";
      EXPECT_EQ(pasted(folder.path(), hint), (std::vector<std::string>{"start", c.name, "--yes"})) << hint;
      // The folder serves all cases, so a file created by one hint would fail the later ones too.
      EXPECT_FALSE(fs::exists(folder / "pwned")) << hint;
    }
  }
}

}  // namespace
}  // namespace tarnel::context
