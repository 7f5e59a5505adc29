/*
 * These tests pin down how the words after the program's name become a request or a refusal. Each
 * test hands a list of words to parse, which yields either an error with a message and hints, or
 * one of four answers: an invocation, help for a command, help for the program, or the version.
 * Most cases are tables of words beside the expected result, and nothing is run. The last test
 * walks the program's own command table instead, so a command or option added there is covered
 * without a new case here.
 */
#include "cli/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::cli {
namespace {

using Args = std::vector<std::string>;

// Unwraps words that should parse to an invocation. A refusal or another kind of answer yields an
// empty invocation; only the refusal is reported here, so a wrong kind of answer shows up in the
// caller's own checks.
Invocation parsed(const Args& args) {
  auto request = parse(args);
  EXPECT_TRUE(request.has_value()) << (request ? "" : request.error().message());
  if (!request || !std::holds_alternative<Invocation>(*request)) return {};
  return std::get<Invocation>(*request);
}

TEST(Parse, OptionsInEveryWrittenForm) {
  // Options are looked up by their long name even when typed short, so -m is found as --message.
  // The "--" itself is dropped, and "--odd name" after it joins a.txt as an operand.
  Invocation call = parsed({"save", "-m", "first jar", "--keep=theirs", "a.txt", "--", "--odd name"});
  EXPECT_EQ(call.command->name, "save");
  EXPECT_EQ(call.value("--message"), "first jar");
  EXPECT_EQ(call.value("--keep"), "theirs");
  EXPECT_FALSE(call.has("--force"));
  EXPECT_EQ(call.operands, (Args{"a.txt", "--odd name"}));

  // A short option may have its value glued on, and --accept may be repeated: both ways of writing
  // it add to one list, in the order typed.
  call = parsed({"save", "-mglued", "--accept", "a.key", "--accept=b.pem", "--force"});
  EXPECT_EQ(call.value("--message"), "glued");
  EXPECT_EQ(call.values("--accept"), (Args{"a.key", "b.pem"}));
  EXPECT_TRUE(call.has("--force"));

  call = parsed({"undo", "3f2a9c1", "--yes"});
  EXPECT_EQ(call.operands, Args{"3f2a9c1"});
  EXPECT_TRUE(call.has("--yes"));

  call = parsed({"start", "cookie", "jar"});
  EXPECT_EQ(call.operands, (Args{"cookie", "jar"}));
  // A lone dash is an operand, not an option with its name missing.
  call = parsed({"read", "-", "HEAD"});
  EXPECT_EQ(call.operands, (Args{"-", "HEAD"}));
}

TEST(Parse, AfterDoubleDashEveryWordIsAFileOfEveryCommandThatTakesFiles) {
  // Each pair holds the typed words and the operands expected from them. Only the first "--" is a
  // separator: in the compare case the second one comes out as the last of three operands.
  const std::vector<std::pair<Args, Args>> cases = {
      {{"history", "--", "-rf"}, {"-rf"}},
      {{"read", "--", "--help", "HEAD"}, {"--help", "HEAD"}},
      {{"compare", "--", "-m", "HEAD", "--"}, {"-m", "HEAD", "--"}},
      {{"bring-back", "--replace", "--", "--replace", "HEAD"}, {"--replace", "HEAD"}},
      {{"save", "--keep", "mine", "--", "-rf"}, {"-rf"}},
      {{"lock", "--", "-h"}, {"-h"}},
      {{"unlock", "--yes", "--", "--yes"}, {"--yes"}},
  };
  for (const auto& [args, operands] : cases) {
    Invocation call = parsed(args);
    EXPECT_EQ(call.operands, operands) << args.front();
  }
  // The same word counts twice here: before the separator it sets the option, after it it names a
  // file.
  EXPECT_TRUE(parsed({"bring-back", "--replace", "--", "--replace", "HEAD"}).has("--replace"));
}

TEST(Parse, HelpAndVersionWinWhereverTheyStand) {
  // Gives the name of the command whose help was asked for. A refusal and every other kind of
  // answer both give an empty string, so the case that expects "" proves only that no command help
  // came back.
  auto command_help = [](const Args& args) {
    auto request = parse(args);
    return request && std::holds_alternative<CommandHelp>(*request)
               ? std::string(std::get<CommandHelp>(*request).command->name)
               : std::string();
  };
  EXPECT_EQ(command_help({"ship", "--help"}), "ship");
  // The request for help wins even over an unknown option that stands before it, which on its own
  // would be refused.
  EXPECT_EQ(command_help({"save", "--no-such", "-h"}), "save");
  EXPECT_EQ(command_help({"help", "unlock"}), "unlock");
  EXPECT_EQ(command_help({"save", "--", "--help"}), "");
  EXPECT_EQ(command_help({"-h", "read"}), "read");
  // The value of an option is its value, whatever it says.
  EXPECT_EQ(command_help({"save", "-m", "x", "--help"}), "save");
  EXPECT_EQ(command_help({"save", "--force", "-h"}), "save");
  // An option that needs a value takes the next word even if that word is --help or -h, so these
  // stay ordinary invocations. The check maps -m to --message because values are looked up by the
  // long name.
  for (const Args& args : {Args{"save", "-m", "--help"}, Args{"save", "--message", "-h"},
                           Args{"ship", "--notes", "--help"}}) {
    auto request = parse(args);
    ASSERT_TRUE(request && std::holds_alternative<Invocation>(*request)) << args[1];
    EXPECT_EQ(std::get<Invocation>(*request).value(args[1] == "-m" ? "--message" : args[1]), args[2]);
  }
  // Neither help nor version has a help page of its own, so asking for one gives the program's
  // help.
  for (const Args& args : {Args{"--help"}, Args{"help"}, Args{"help", "help"},
                           Args{"help", "--help"}, Args{"--help", "version"}}) {
    auto request = parse(args);
    EXPECT_TRUE(request && std::holds_alternative<ProgramHelp>(*request)) << args.back();
  }
  for (const Args& args : {Args{"--version"}, Args{"version"}}) {
    auto request = parse(args);
    EXPECT_TRUE(request && std::holds_alternative<ShowVersion>(*request)) << args.front();
  }
}

// One wrong command line with its exact message and its full list of hints. The hints are compared
// whole, so their order matters and an extra one fails the test.
struct Refusal {
  Args args;
  std::string message;
  std::vector<std::string> hints;
};

TEST(Parse, WrongCommandLinesAreRefusedWithTheWayOut) {
  // A suggestion appears only when a known word is close: "sav" leads to save, while "frobnicate"
  // gets just the pointer to the list. Messages name an option by its long form, so a bare -m is
  // told about --message, and -m together with --message counts as the same option given twice. A
  // line break in a work's name is refused in any of its words, a carriage return included.
  const std::vector<Refusal> refusals = {
      {{"sav"},
       "\"sav\" is not a Tarnel command.",
       {"Did you mean: tarnel save", "See what there is: tarnel --help"}},
      {{"frobnicate"},
       "\"frobnicate\" is not a Tarnel command.",
       {"See what there is: tarnel --help"}},
      {{"help", "shp"},
       "\"shp\" is not a Tarnel command.",
       {"Did you mean: tarnel ship", "See what there is: tarnel --help"}},
      {{"--verbose"}, "tarnel has no option --verbose.", {"See: tarnel --help"}},
      {{"--hepl"}, "tarnel has no option --hepl.", {"Did you mean --help?", "See: tarnel --help"}},
      {{"--verison"},
       "tarnel has no option --verison.",
       {"Did you mean --version?", "See: tarnel --help"}},
      {{"hlep"},
       "\"hlep\" is not a Tarnel command.",
       {"Did you mean: tarnel help", "See what there is: tarnel --help"}},
      {{"save", "--hepl"},
       "tarnel save has no option --hepl.",
       {"Did you mean --help?", "See: tarnel save --help"}},
      {{"--version", "now"}, "tarnel --version does not take \"now\".", {"See: tarnel --help"}},
      {{"version", "--yes"}, "tarnel version does not take \"--yes\".", {"See: tarnel --help"}},
      {{"help", "save", "now"}, "tarnel help does not take \"now\".", {"See: tarnel --help"}},
      {{"--help", "save", "--keep"},
       "tarnel --help does not take \"--keep\".",
       {"See: tarnel --help"}},
      {{"save", "--frce"},
       "tarnel save has no option --frce.",
       {"Did you mean --force?", "See: tarnel save --help"}},
      {{"save", "-x"}, "tarnel save has no option -x.", {"See: tarnel save --help"}},
      {{"who", "--yes"}, "tarnel who has no option --yes.", {"See: tarnel who --help"}},
      {{"save", "-m"}, "Say what --message is to be.", {"See: tarnel save --help"}},
      {{"save", "--force=yes"}, "--force takes no value.", {"See: tarnel save --help"}},
      {{"save", "--keep", "ours"},
       "--keep takes mine or theirs, not \"ours\".",
       {"See: tarnel save --help"}},
      {{"ship", "-m", "a", "--message", "b"},
       "--message is given twice.",
       {"See: tarnel ship --help"}},
      {{"history"}, "Say which file's history to show.", {"Usage: tarnel history <file>"}},
      {{"start"}, "Give the work a short name.", {"Usage: tarnel start <name>"}},
      {{"lock"}, "Say which files to hold.", {"Usage: tarnel lock <file>..."}},
      {{"history", "a", "b"},
       "tarnel history does not take \"b\".",
       {"Usage: tarnel history <file>", "See: tarnel history --help"}},
      {{"who", "now"},
       "tarnel who does not take \"now\".",
       {"Usage: tarnel who", "See: tarnel who --help"}},
      {{"bring-back", "a.txt"},
       "Say which file to bring back, and which version of it.",
       {"Usage: tarnel bring-back <file> <version>"}},
      {{"save", "a.txt"},
       "Files named to save say which clashing files --keep decides, and no --keep was given.",
       {"For example: tarnel save --keep mine assets/Jar.rbxm",
        "To save everything, name no files: tarnel save", "See: tarnel save --help"}},
      {{"start", "cookie\njar"},
       "A work's name is one line, and this one has a line break in it.",
       {"For example: tarnel start \"cookie jar\"", "See: tarnel start --help"}},
      {{"start", "cookie", "jar\r"},
       "A work's name is one line, and this one has a line break in it.",
       {"For example: tarnel start \"cookie jar\"", "See: tarnel start --help"}},
  };
  for (const Refusal& refusal : refusals) {
    auto request = parse(refusal.args);
    // This stops the test at the first line that is wrongly accepted, because the checks below
    // read an error that would not exist.
    ASSERT_FALSE(request.has_value()) << refusal.args.front();
    EXPECT_EQ(request.error().message(), refusal.message);
    EXPECT_EQ(request.error().hints(), refusal.hints) << refusal.message;
  }
}

TEST(Parse, EveryCommandAndOptionIsReachable) {
  for (const Command& command : commands()) {
    // Addresses are compared, not names: the lookup must return the entry of the table itself, so
    // two commands sharing a name would fail for one of them.
    EXPECT_EQ(find_command(command.name), &command);
    for (const Flag& flag : command.flags) {
      Args args{std::string(command.name), std::string(flag.name)};
      // An option with a fixed set of choices gets the first of them, since any other word would
      // be refused; an option with a free value gets "x".
      if (!flag.value.empty()) args.push_back(flag.choices.empty() ? "x" : std::string(flag.choices.front()));
      // The fewest operands the command accepts are added, so that a missing argument cannot be
      // the reason for a refusal. For ship with --force the words end up as ship --force, then any
      // such operands, then --release beta.
      for (std::size_t i = 0; i < command.least; ++i) args.push_back("x");
      // An option that only means something beside --release is reached with it.
      const bool with_release = (command.name == "ship" && flag.name == "--force") ||
                                (command.name == "undo" && flag.name == "--looked");
      if (with_release) args.insert(args.end(), {"--release", "beta"});
      Invocation call = parsed(args);
      // A command that reads its own options gets them as typed.
      if (command.own_options) {
        // Everything after the command's name must come back as operands, the option and its value
        // included.
        EXPECT_EQ(call.operands, Args(args.begin() + 1, args.end())) << command.name << " " << flag.name;
        continue;
      }
      EXPECT_TRUE(call.has(flag.name)) << command.name << " " << flag.name;
    }
  }
}

}  // namespace
}  // namespace tarnel::cli
