// The built tarnel program, run as a person or a script runs it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using testing::Ran;

class TarnelProgram : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }
  testing::TarnelGame game_{testing::tarnel_program()};
};

TEST_F(TarnelProgram, HelpListsWhatExistsAndWhatIsComing) {
  // The plain help goes to the output with status 0, unlike the help shown when nothing was asked,
  // which goes to the error stream with status 2.
  Ran help = game_.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // No such part when every command is available.
  const std::size_t coming = help.out.find("Coming, not available in this build yet:");
  for (const Command& command : commands()) {
    // The line break, the two spaces and the space after the name tie the match to the start of a
    // row, so a name inside a description or at the front of a longer name does not count.
    const std::size_t at = help.out.find("\n  " + std::string(command.name) + " ");
    ASSERT_NE(at, std::string::npos) << command.name;
    // A command that can run must be listed before the "Coming" heading and any other after it.
    // Without that heading the position is npos, the largest value, so every row counts as before
    // it.
    EXPECT_EQ(at < coming, command.run != nullptr) << command.name;

    // Each command must explain itself, even one that has no run function yet.
    Ran own = game_.run({std::string(command.name), "--help"});
    EXPECT_EQ(own.status, 0) << command.name;
    EXPECT_TRUE(own.out.starts_with("Usage: tarnel " + std::string(command.name))) << own.out;
    for (const Flag& flag : command.flags) EXPECT_NE(own.out.find(flag.name), std::string::npos) << flag.name;
  }
  EXPECT_EQ(game_.run({"help", "ship"}).out, game_.run({"ship", "-h"}).out);
  EXPECT_EQ(game_.run({"help", "help"}).out, help.out);
  for (const char* version : {"--version", "version"}) {
    Ran shown = game_.run({version});
    EXPECT_EQ(shown.status, 0) << version;
    // The version is joined to the text as a string literal while compiling, so TARNEL_VERSION
    // must be defined as a quoted string.
    EXPECT_EQ(shown.out, "tarnel " TARNEL_VERSION "\n");
  }
}

TEST_F(TarnelProgram, NothingAskedShowsHelpAndFails) {
  Ran ran = game_.run({});
  EXPECT_EQ(ran.status, 2);
  // A script that reads the output gets nothing here, since the usage goes to the error stream.
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("Usage: tarnel <command>"), std::string::npos);
}

TEST_F(TarnelProgram, AWrongCommandOrOptionChangesNothingAndEndsWithTwo) {
  // Messages are compared whole, with the hints one to a line after the first sentence.
  const std::vector<std::pair<Args, std::string>> wrong = {
      {{"shp"},
       "\"shp\" is not a Tarnel command.\nDid you mean: tarnel ship\nSee what there is: tarnel "
       "--help\n"},
      {{"ship", "--unchecekd"},
       "tarnel ship has no option --unchecekd.\nDid you mean --unchecked?\nSee: tarnel ship "
       "--help\n"},
      {{"save", "--keep", "both"},
       "--keep takes mine or theirs, not \"both\".\nSee: tarnel save --help\n"},
      {{"pin", "v1.0.0", "v2.0.0"},
       "tarnel pin does not take \"v2.0.0\".\nUsage: tarnel pin [<version>]\nSee: tarnel pin "
       "--help\n"},
      {{"--version", "pin"}, "tarnel --version does not take \"pin\".\nSee: tarnel --help\n"},
      {{"help", "pin", "v1.0.0"}, "tarnel help does not take \"v1.0.0\".\nSee: tarnel --help\n"},
  };
  for (const auto& [args, said] : wrong) {
    Ran ran = game_.run(args);
    EXPECT_EQ(ran.status, 2) << args.front();
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, said);
  }
  // One of the cases above is a pin with a valid first version and one word too many. That the
  // file is absent shows the line was refused before any of it was acted on.
  EXPECT_FALSE(fs::exists(game_.game() / ".tarnel-version"));
}

// What --help promises: a command without the argument it must have is a
// wrong command line, whatever the command.
TEST_F(TarnelProgram, ACommandMissingItsArgumentEndsWithTwo) {
  std::size_t tried = 0;
  for (const Command& command : commands()) {
    // An operand text that begins with "<" marks an argument that must be given, while one in
    // square brackets, such as pin's "[<version>]", may be left out.
    if (!command.run || !command.operands.starts_with('<')) continue;
    Ran ran = game_.run({std::string(command.name)});
    EXPECT_EQ(ran.status, 2) << command.name << "\n" << ran.err;
    EXPECT_EQ(ran.out, "") << command.name;
    EXPECT_NE(ran.err, "") << command.name;
    ++tried;
  }
  // Without this count the test would also pass if the condition above skipped every command.
  EXPECT_GE(tried, 8U);
}

TEST_F(TarnelProgram, CommandsNotBuiltYetSaySoPlainly) {
  for (const Command& command : commands()) {
    if (command.run) continue;
    Args args{std::string(command.name)};
    // The required operands are filled in so that the line parses; otherwise the answer would be
    // status 2 for a missing argument, not 3 for a command that is not available.
    for (std::size_t i = 0; i < command.least; ++i) args.push_back("README.md");
    Ran ran = game_.run(args);
    EXPECT_EQ(ran.status, 3) << command.name;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, std::string(command.name) + " is not available yet in this build.\nSee what is: tarnel --help\n");
  }
}

TEST_F(TarnelProgram, TypedTextReachesTheScreenWithoutControlCharacters) {
  // The typed word holds terminal sequences that would set the window's title and clear the
  // screen. Only the control characters are taken out; the printable rest, "]0;owned[2J", stays
  // visible in the message.
  Ran ran = game_.run({"\x1b]0;owned\x07\x1b[2Jsave"});
  EXPECT_EQ(ran.status, 2);
  EXPECT_EQ(ran.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(ran.err.find('\x07'), std::string::npos);
  EXPECT_TRUE(ran.err.starts_with("\"]0;owned[2Jsave\" is not a Tarnel command.")) << ran.err;
}

TEST_F(TarnelProgram, PinWritesTheVersionAtTheTopOfTheGame) {
  fs::create_directories(game_.game() / "levels");
  // Run from a folder inside the game, pin must still write at the top, and the version given
  // without a "v" is stored with one.
  Ran given = game_.run({"pin", "0.4.0"}, game_.game() / "levels");
  EXPECT_EQ(given.status, 0) << given.err;
  // The path is resolved first because the message is compared exactly and would differ if the
  // sandbox lay behind a symbolic link.
  const fs::path pin = fs::canonical(game_.game()) / ".tarnel-version";
  EXPECT_EQ(given.out, "✓ This game uses Tarnel v0.4.0, as " + pin.string() + " now says.\n");
  EXPECT_EQ(testing::shell_output("cat " + testing::shell_quote(pin.string())), "v0.4.0\n");

  // With no version given, pin records the running program's own, replacing the v0.4.0 written
  // just before.
  Ran own = game_.run({"pin"});
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(testing::shell_output("cat " + testing::shell_quote(pin.string())), "v" TARNEL_VERSION "\n");

  Ran wrong = game_.run({"pin", "V1"});
  // Status 1, not 2: the command line itself is well formed, and it is the command that turns the
  // value down.
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "\"V1\" is not a Tarnel version.\nUse the form v0.4.0.\n");

  Ran outside = game_.run({"pin", "1.0.0"}, game_.sandbox().root());
  EXPECT_EQ(outside.status, 1);
  EXPECT_EQ(outside.err,
            "This folder is not a git project, so there is nowhere to record a version.\n"
            "Run Tarnel from inside your game's project folder.\n");
}

TEST_F(TarnelProgram, OnATerminalTheSameCommandsAnswerAlike) {
  TARNEL_REQUIRE_TOOL("script");
  // On a terminal both streams arrive as one, so the refusals below are looked for in the output.
  // They are searched for rather than compared whole, as other text may surround them.
  Ran pinned = game_.run_on_terminal({"pin", "1.2.3"});
  EXPECT_EQ(pinned.status, 0) << pinned.out;
  EXPECT_NE(pinned.out.find("✓ This game uses Tarnel v1.2.3"), std::string::npos) << pinned.out;

  Ran refused = game_.run_on_terminal({"bridge", "off"}, "y\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("This game is kept with git already, so there is nothing to bridge.\n"), std::string::npos)
      << refused.out;

  Ran wrong = game_.run_on_terminal({"undo", "--yse"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.out.find("Did you mean --yes?"), std::string::npos) << wrong.out;
}

}  // namespace
}  // namespace tarnel::cli
