/*
 * Pins down how tarnel.json is read: the exact message for each refused form, the defaults, and
 * the values taken from a good file. read_config works on the text itself, and load_config finds
 * the file in a folder, where its absence is no error. Not every odd value is refused: some of the
 * wrong type are passed over, as are unknown keys at the top level, while unknown keys inside
 * "release" are errors. The tests keep these two kinds apart, so a change in strictness shows up
 * here.
 */
#include "project/config.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tarnel::project {
namespace {

TEST(ProjectFile, EveryMessageExactly) {
  struct Case {
    std::string_view file;
    std::string_view message;
  };
  // Some rows mark limits that are easy to miss. A "run" of blanks counts as none, and an empty
  // "inputs" list is refused although the key may be left out. One wrong entry, such as the 4
  // after "src", spoils the whole list. Paths may not leave the game folder or enter .git, and a
  // name Windows reserves, as in "a/con", is refused as an output. Upper and lower case matter in
  // "PR" and "Live".
  const Case cases[] = {
      {"[1, 2]", "tarnel.json must hold a JSON object."},
      {R"("text")", "tarnel.json must hold a JSON object."},
      {R"({"checks": {}})", R"(In tarnel.json, "checks" must be a list of { "name", "run" } entries.)"},
      {R"({"checks": [{"name": "x"}]})", R"(In tarnel.json, "checks" must be a list of { "name", "run" } entries.)"},
      {R"({"checks": [{"name": "x", "run": " \t "}]})",
       R"(In tarnel.json, "checks" must be a list of { "name", "run" } entries.)"},
      {R"({"checks": ["make"]})", R"(In tarnel.json, "checks" must be a list of { "name", "run" } entries.)"},
      {R"({"checks": [{"run": "make", "cache": "yes"}]})",
       R"(In tarnel.json, the "cache" of a check must be true or false.)"},
      {R"({"checks": [{"run": "make", "inputs": []}]})",
       R"(In tarnel.json, the "inputs" of a check must be a list of files and folders of the game.)"},
      {R"({"checks": [{"run": "make", "inputs": ["../outside"]}]})",
       R"(In tarnel.json, the "inputs" of a check must be a list of files and folders of the game.)"},
      {R"({"checks": [{"run": "make", "inputs": [".git/config"]}]})",
       R"(In tarnel.json, the "inputs" of a check must be a list of files and folders of the game.)"},
      {R"({"checks": [{"run": "make", "inputs": ["src", 4]}]})",
       R"(In tarnel.json, the "inputs" of a check must be a list of files and folders of the game.)"},
      {R"({"skip": "Build"})", R"(In tarnel.json, "skip" must be a list of the names of checks.)"},
      {R"({"skip": ["Build", 1]})", R"(In tarnel.json, "skip" must be a list of the names of checks.)"},
      {R"({"format": true})", R"(In tarnel.json, "format" must be false or { "run", "extensions" }.)"},
      {R"({"format": {"extensions": [".lua"]}})", R"(In tarnel.json, "format" must be false or { "run", "extensions" }.)"},
      {R"({"ship": "PR"})", R"(In tarnel.json, "ship" must be "merge" or "pr".)"},
      {R"({"ship": true})", R"(In tarnel.json, "ship" must be "merge" or "pr".)"},
      {R"({"release": {"targets": {"web": {"output": "b", "launch": "i"}}, "notes": 1}})",
       R"(In tarnel.json, "release" has no setting "notes".)"},
      {R"({"release": {"targets": {}}})",
       R"(In tarnel.json, "release" must be { "targets": { "web": { "build", "output", "launch" } } }.)"},
      {R"({"release": "web"})",
       R"(In tarnel.json, "release" must be { "targets": { "web": { "build", "output", "launch" } } }.)"},
      {R"({"release": {"public": ["Live"], "targets": {"web": {"output": "b", "launch": "i"}}}})",
       R"(In tarnel.json, the "public" of "release" must be a list of channels, such as "live".)"},
      {R"({"release": {"targets": {"xbox": {"output": "b", "launch": "i"}}}})",
       R"(In tarnel.json, "release" can be for windows, macos, linux, web and any, and "xbox" is none of them.)"},
      {R"({"release": {"targets": {"web": {"output": "b", "launch": "i", "icon": "x"}}}})",
       R"(In tarnel.json, the release for "web" has no setting "icon".)"},
      {R"({"release": {"targets": {"web": {"build": " ", "output": "b", "launch": "i"}}}})",
       R"(In tarnel.json, the "build" of the release for "web" must be a command, or be left out.)"},
      {R"({"release": {"targets": {"web": {"args": "-x", "output": "b", "launch": "i"}}}})",
       R"(In tarnel.json, the "args" of the release for "web" must be a list of texts.)"},
      {R"({"release": {"targets": {"web": {"launch": "i"}}}})",
       R"(In tarnel.json, the release for "web" must have an "output": the folder its build is in, such as "build/web".)"},
      {R"({"release": {"targets": {"web": {"output": "a/con", "launch": "i"}}}})",
       R"(In tarnel.json, the release for "web" must have an "output": the folder its build is in, such as "build/web".)"},
      {R"({"release": {"targets": {"web": {"output": "b", "launch": "../i"}}}})",
       R"(In tarnel.json, the release for "web" must have a "launch": the file in that folder to start, such as "index.html".)"},
      // The first wrong key in the reading order decides.
      {R"({"ship": "x", "checks": 3})", R"(In tarnel.json, "checks" must be a list of { "name", "run" } entries.)"},
  };
  for (const Case& c : cases) {
    auto read = read_config(c.file);
    // A row that is wrongly accepted ends the test, since there is no error to read; a wrong
    // message is noted and the loop goes on.
    ASSERT_FALSE(read.has_value()) << c.file;
    EXPECT_EQ(read.error().message(), c.message) << c.file;
    // These are plain mistakes in the file, so the message has to say everything: there are no
    // hints beside it.
    EXPECT_EQ(read.error().kind(), ErrorKind::Ordinary);
    EXPECT_TRUE(read.error().hints().empty());
  }
}

TEST(ProjectFile, NotJsonNamesLineAndColumn) {
  // The value is left out before the comma on the second line, which is where the parser stops.
  auto read = read_config("{\n  \"main\": ,\n}");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().message(), "tarnel.json could not be read.");
  // The message stays the same for unreadable text; the parser's position goes into the details.
  EXPECT_NE(read.error().details().find("line 2"), std::string::npos) << read.error().details();
}

TEST(ProjectFile, MissingFileGivesTheDefaults) {
  testing::ScratchFolder folder;
  auto config = load_config(folder.path());
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(*config, ProjectConfig{});
  // Not set at all, which is different from the empty list that "checks": [] gives.
  EXPECT_EQ(config->checks, std::nullopt);
  EXPECT_EQ(config->ship, ShipBy::Merge);
  EXPECT_EQ(config->format_choice, FormatChoice::Default);
}

TEST(ProjectFile, UnreadableFileSaysWhy) {
  testing::ScratchFolder folder;
  // A folder in place of the file exists but cannot be read as one, even by root, whom file
  // permissions would not stop. Unlike an absent file, this must not fall back to the defaults.
  folder.make_folder("tarnel.json");
  auto config = load_config(folder.path());
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message(), "tarnel.json could not be read.");
  EXPECT_FALSE(config.error().details().empty());
}

TEST(ProjectFile, ValuesAsRead) {
  testing::ScratchFolder folder;
  // The file mixes good values with ones that are tolerated: a number as "remote", a number among
  // the extensions, an empty check name, slashes at the end of paths and an unknown key.
  folder.write("tarnel.json", R"({
    "main": "trunk", "remote": 7, "project": "game.project.json",
    "checks": [
      {"run": "make test"},
      {"name": "", "run": "true"},
      {"name": "Lint", "run": "lint src", "cache": false, "inputs": ["src/", "tools/lint.cfg"]}
    ],
    "skip": ["Unity files"],
    "format": {"run": "fmt", "extensions": [".lua", 3]},
    "ship": "pr",
    "release": {"targets": {"web": {"output": "build/web/", "launch": "index.html"},
                            "windows": {"build": "make win", "args": ["-w"], "output": "out", "launch": "g.exe/"}},
                "public": []},
    "other": "ignored"
  })");
  auto config = load_config(folder.path()).value();
  EXPECT_EQ(config.main, "trunk");
  // The 7 is not a text, so "remote" counts as not set instead of causing an error.
  EXPECT_EQ(config.remote, std::nullopt);
  EXPECT_EQ(config.project, "game.project.json");
  ASSERT_TRUE(config.checks.has_value());
  // Without a "name" the command serves as the name, but an empty name stays empty. "cache" is
  // true unless the file says otherwise, and "src/" keeps its slash here.
  EXPECT_EQ(*config.checks, (std::vector<CheckSetting>{
                                {"make test", "make test", {}, true},
                                {"", "true", {}, true},
                                {"Lint", "lint src", {"src/", "tools/lint.cfg"}, false},
                            }));
  EXPECT_EQ(config.skip, std::vector<std::string>{"Unity files"});
  EXPECT_EQ(config.format_choice, FormatChoice::Own);
  // The 3 among the extensions is dropped and ".lua" stays, where a number in "skip" or "inputs"
  // would refuse the file.
  EXPECT_EQ(config.format, (Format{"fmt", {".lua"}, std::nullopt}));
  EXPECT_EQ(config.ship, ShipBy::PullRequest);
  ASSERT_TRUE(config.release.has_value());
  // An empty list is kept as it is; the default of "live" applies only when "public" is left out.
  EXPECT_EQ(config.release->public_channels, std::vector<std::string>{});
  // The slash at the end is removed from both "output" and "launch": "build/web/" becomes
  // "build/web" and "g.exe/" becomes "g.exe". A target without "build" has nullopt there, not an
  // empty command.
  EXPECT_EQ(config.release->targets,
            (std::vector<ReleaseTarget>{{"web", std::nullopt, {}, "build/web", "index.html"},
                                        {"windows", "make win", {"-w"}, "out", "g.exe"}}));
}

TEST(ProjectFile, SmallForms) {
  // An empty list is a choice of its own and must not turn into nullopt, which stands for a file
  // that does not mention checks.
  EXPECT_EQ(read_config(R"({"checks": []})")->checks, std::vector<CheckSetting>{});
  EXPECT_EQ(read_config(R"({"format": false})")->format_choice, FormatChoice::Off);
  // A "paths" that is a text is passed over without an error, and "extensions" may be left out.
  auto own = read_config(R"({"format": {"run": "x", "paths": "no"}})").value();
  EXPECT_EQ(own.format, (Format{"x", {}, std::nullopt}));
  auto release = read_config(R"({"release": {"targets": {"web": {"output": "b", "launch": "i"}}}})").value();
  EXPECT_EQ(release.release->public_channels, std::vector<std::string>{"live"});
  // Text that is not UTF-8 is read with replacement characters, not refused.
  EXPECT_EQ(read_config("{\"main\": \"ma\xffin\"}")->main, "ma\uFFFDin");
}

}  // namespace
}  // namespace tarnel::project
