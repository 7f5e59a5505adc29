// The README's command reference and the program's own table of commands
// cannot drift apart: every command and option the program knows is in the
// reference, and every command the README shows is one the program knows.
// The builders' layout notes name every module the build declares.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "support/built_paths.h"

namespace tarnel::cli {
namespace {

std::string readme_doc_text(const std::filesystem::path& relative) {
  std::ifstream in(testing::source_dir() / relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The README's "Commands" section, up to the next section of its level.
std::string readme_command_reference(const std::string& readme) {
  const auto start = readme.find("\n## Commands\n");
  if (start == std::string::npos) return {};
  const auto end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The row of the reference's table that describes `name`.
std::string reference_row_of(const std::string& reference, std::string_view name) {
  const std::string opening = "| `tarnel " + std::string(name);
  for (auto at = reference.find(opening); at != std::string::npos; at = reference.find(opening, at + 1)) {
    const char after = reference[at + opening.size()];
    if (after == '`' || after == ' ') return reference.substr(at, reference.find('\n', at) - at);
  }
  return {};
}

TEST(Readme, TheReferenceHasEveryCommandAndEachOfItsOptions) {
  const std::string reference = readme_command_reference(readme_doc_text("README.md"));
  ASSERT_FALSE(reference.empty()) << "README.md has no \"## Commands\" section";
  for (const Command& command : commands()) {
    if (!command.run) continue;
    const std::string row = reference_row_of(reference, command.name);
    ASSERT_FALSE(row.empty()) << "README.md's reference has no row for tarnel " << command.name;
    for (const Flag& flag : command.flags) {
      if (flag.name == "--help") continue;
      EXPECT_NE(row.find("`" + std::string(flag.name)), std::string::npos)
          << "README.md's row for tarnel " << command.name << " does not name " << flag.name;
    }
  }
}

TEST(Readme, EveryCommandItShowsIsOneTheProgramKnows) {
  const std::string readme = readme_doc_text("README.md");
  // A command as typed: "tarnel " and a word, in a code span or a block.
  static const std::regex typed(R"((?:^|[`$ ])tarnel ([a-z][a-z-]*))", std::regex::ECMAScript | std::regex::multiline);
  const std::set<std::string> beside_commands = {"help"};
  std::set<std::string> unknown;
  for (std::sregex_iterator it(readme.begin(), readme.end(), typed), end; it != end; ++it) {
    const std::string word = (*it)[1];
    if (!find_command(word) && !beside_commands.contains(word)) unknown.insert(word);
  }
  std::string named;
  for (const std::string& word : unknown) named += " " + word;
  EXPECT_TRUE(unknown.empty()) << "README.md shows commands tarnel does not have:" << named;
}

TEST(Readme, TheLayoutNotesNameEveryModuleOfTheBuild) {
  const std::string layout = readme_doc_text("docs/layout.md");
  static const std::regex declared(R"(^tarnel(?:_app)?_module\(([a-z0-9_/]+))",
                                   std::regex::ECMAScript | std::regex::multiline);
  for (std::string_view list : {"CMakeLists.txt", "app/CMakeLists.txt"}) {
    const std::string build = readme_doc_text(list);
    std::size_t found = 0;
    for (std::sregex_iterator it(build.begin(), build.end(), declared), end;
         it != end; ++it, ++found) {
      const std::string module = (*it)[1];
      EXPECT_NE(layout.find("`" + module + "`"), std::string::npos)
          << "docs/layout.md does not say what the module " << module << " of " << list << " is";
    }
    EXPECT_GT(found, 0u) << list << " declares no module";
  }
}

}  // namespace
}  // namespace tarnel::cli
