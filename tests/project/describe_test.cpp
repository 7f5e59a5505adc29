/*
 * Checks how a game folder becomes a project description (source folders, project file, checks,
 * formatter, install command) and how command-line tools are found. The Describe tests write files
 * into a scratch folder and compare the answers; each later expectation also sees the files of the
 * steps before it, so the order of the writes matters. The ProjectTools tests put fake shell
 * scripts first on PATH, under a HOME of their own. Found tools are remembered between calls, so
 * that fixture clears the memory before and after each test.
 */
#include "project/describe.h"

#include <gtest/gtest.h>

#include "project/tools.h"
#include "support/git_sandbox.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::project {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

std::vector<std::string> names_of(const std::vector<Check>& checks) {
  std::vector<std::string> names;
  for (const Check& c : checks) names.push_back(c.name);
  return names;
}

class Describe : public ::testing::Test {
 protected:
  // The folder is read anew at each call, so a test can add files between two calls and see the
  // description change.
  ProjectDescription describe(const ProjectConfig& config = {}) { return describe_project(game_.path(), config); }
  ScratchFolder game_;
};

TEST_F(Describe, SourceFoldersFromThePathsOfTheProjectFile) {
  game_.make_folder("src/Shared");
  game_.make_folder("lib");
  game_.write("file.lua", "");
  game_.write("default.project.json",
              R"({"tree": {"$path": "src", "Shared": {"$path": "src/Shared"}, "$className": "DataModel"}})");
  // "src/Shared" lies inside "src", so naming both gives only the outer folder.
  EXPECT_EQ(source_dirs(game_.path(), "default.project.json"), std::vector<std::string>{"src"});
  game_.write("default.project.json",
              R"({"tree": [{"$path": "src/Shared"}, {"$path": {"optional": "lib"}}, {"$path": "file.lua"},
                           {"$path": "../outside"}, {"$path": "missing"}, {"$path": 3}, {"$path": "./lib/../lib"}]})");
  // Seven entries leave two folders. "lib" is named as an optional path and again as
  // "./lib/../lib", which comes down to the same folder, so it appears once. The file, the path
  // leading out of the game, the missing path and the number are dropped without spoiling the
  // rest. "lib" comes first although the file names "src/Shared" first.
  EXPECT_EQ(source_dirs(game_.path(), "default.project.json"), (std::vector<std::string>{"lib", "src/Shared"}));
  // A project file that is missing, or below is not JSON, falls back to "src". That folder exists
  // here because making "src/Shared" made its parent too.
  EXPECT_EQ(source_dirs(game_.path(), "nothing.project.json"), std::vector<std::string>{"src"});
  game_.write("default.project.json", "not json");
  EXPECT_EQ(source_dirs(game_.path(), "default.project.json"), std::vector<std::string>{"src"});
}

TEST_F(Describe, ProjectFileChoice) {
  EXPECT_EQ(find_project_file(game_.path(), {}), std::nullopt);
  game_.write("b.project.json", "{}");
  game_.write("a.project.json", "{}");
  game_.write("._x.project.json", "{}");
  // "._x.project.json" would sort ahead of both others, since a dot comes before letters, so it
  // must be passed over for "a" to win. "b" was written first, which shows that the name decides
  // and not the order of creation.
  EXPECT_EQ(find_project_file(game_.path(), {}), "a.project.json");
  // The default name wins by being there: here it is even a folder, and it still goes ahead of
  // "a.project.json".
  game_.make_folder("default.project.json");
  EXPECT_EQ(find_project_file(game_.path(), {}), "default.project.json");
  ProjectConfig config;
  // A configured name is returned as written although no such file exists; the default that does
  // exist is not put in its place.
  config.project = "named/but-missing.json";
  EXPECT_EQ(find_project_file(game_.path(), config), "named/but-missing.json");
}

TEST_F(Describe, RobloxDefaultsWhenTheProjectNamesNoChecks) {
  game_.write("default.project.json", R"({"tree": {"$path": "src"}})");
  game_.make_folder("src");
  game_.write("selene.toml", "");
  game_.write("stylua.toml", "");
  ProjectDescription d = describe();
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(names_of(d.checks), (std::vector<std::string>{"Build", "Lint", "Formatting", "File names"}));
  // "{tmp}" is still a placeholder in the description. The last argument names the tool that the
  // command needs.
  EXPECT_EQ(d.checks[0], Check::command("Build", "rojo build 'default.project.json' --output '{tmp}/build.rbxl'", "rojo"));
  EXPECT_EQ(d.checks[1], Check::command("Lint", "selene 'src'", "selene"));
  EXPECT_EQ(d.checks[2], Check::command("Formatting", "stylua --check 'src'", "stylua"));
  EXPECT_EQ(d.checks[3].inspection, inspect::Inspection::file_names());
  EXPECT_EQ(d.format, (Formatter{Format{"stylua --respect-ignores", {".luau", ".lua"}, std::vector<std::string>{"src"}},
                                 "stylua"}));
  EXPECT_EQ(d.project_file, "default.project.json");

  ProjectConfig off;
  off.format_choice = FormatChoice::Off;
  EXPECT_EQ(describe(off).format, std::nullopt);
  ProjectConfig own;
  own.format_choice = FormatChoice::Own;
  own.format = Format{"fmt", {".lua"}, std::nullopt};
  // The own format named no folders, so the project's source folders are filled in. It carries no
  // tool name, unlike the stylua default above.
  EXPECT_EQ(describe(own).format, (Formatter{Format{"fmt", {".lua"}, std::vector<std::string>{"src"}}, std::nullopt}));
}

TEST_F(Describe, NoSourceFolderNoLintAndNoProjectFileNoBuild) {
  game_.write("selene.toml", "");
  // selene.toml alone gives no Lint check, because there is no folder to run it on yet.
  EXPECT_EQ(names_of(describe().checks), std::vector<std::string>{"File names"});
  game_.make_folder("src");
  ProjectDescription d = describe();
  EXPECT_EQ(d.source_dirs, std::vector<std::string>{"src"});
  EXPECT_EQ(names_of(d.checks), (std::vector<std::string>{"Lint", "File names"}));
}

TEST_F(Describe, OwnChecksThenInspectionsLessTheSkipped) {
  game_.write("Assets/x.png", "");
  game_.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.1f1\n");
  game_.write("world/project.godot", "");
  ProjectConfig config;
  config.checks = std::vector<CheckSetting>{{"Tests", "make test", {"src"}, false}};
  ProjectDescription d = describe(config);
  // The configured check takes the place of the default commands, but the inspections still follow
  // it. Each engine is recognised by its own files.
  ASSERT_EQ(names_of(d.checks), (std::vector<std::string>{"Tests", "File names", "Unity files", "Godot files"}));
  EXPECT_EQ(d.checks[0], (Check{"Tests", "make test", {"src"}, std::nullopt, std::nullopt, false}));
  // The engine's root is relative to the game folder: Assets lies at the top, so Unity's root is
  // the empty path, while project.godot lies in "world".
  EXPECT_EQ(d.checks[2].inspection, inspect::Inspection::of_engine(Engine::Unity, {""}));
  EXPECT_EQ(d.checks[3].inspection, inspect::Inspection::of_engine(Engine::Godot, {"world"}));

  config.checks = std::vector<CheckSetting>{};
  // Skipped names match whatever their case: "unity FILES" takes out "Unity files".
  config.skip = {"unity FILES", "file names"};
  EXPECT_EQ(names_of(describe(config).checks), std::vector<std::string>{"Godot files"});
}

TEST_F(Describe, InstallCommandByTheFirstManagerFile) {
  EXPECT_EQ(install_command(game_.path()), std::nullopt);
  game_.write("foreman.toml", "");
  EXPECT_EQ(install_command(game_.path()), "foreman install");
  // rokit.toml wins although foreman.toml is still there and was written first, so the order is
  // fixed by the function.
  game_.write("rokit.toml", "");
  EXPECT_EQ(install_command(game_.path()), "rokit install");
}

class ProjectTools : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_tools_found();
    fs::create_directories(bin_);
    env_.set("HOME", (scratch_ / "home").string());
    // The scripts' folder stands first, so a fake tool hides an installed one of the same name.
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
  }
  void TearDown() override { forget_tools_found(); }
  // Calling this again with the same name replaces the script. The file needs its execute
  // permission, or it could not be started by name.
  void tool(const std::string& name, const std::string& body) {
    ScratchFolder::write_file(bin_ / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  ScratchFolder scratch_;
  // Members are initialised in the order they are declared, so scratch_ must stay above bin_,
  // which is built from it.
  fs::path bin_ = scratch_ / "bin";
  testing::ScopedEnv env_;
};

TEST_F(ProjectTools, AvailabilityIsRememberedOnlyOnceFound) {
  fs::path count = scratch_ / "count";
  EXPECT_FALSE(tool_available("selene"));
  EXPECT_FALSE(tool_available("selene"));
  // Two failed lookups came before this, and the tool is still found afterwards: a miss is not
  // remembered. Each run adds a line to the count file, so the single "run" read below proves that
  // the second success came from memory.
  tool("selene", "echo run >> '" + count.string() + "'; echo selene 0.27");
  EXPECT_TRUE(tool_available("selene"));
  EXPECT_TRUE(tool_available("selene"));
  EXPECT_EQ(testing::read_file_text(count), "run\n");
  // Being on the path is not enough; a tool that exits with an error counts as unavailable.
  tool("broken", "exit 3");
  EXPECT_FALSE(tool_available("broken"));
}

TEST_F(ProjectTools, VersionIsTheWholeOutputTrimmed) {
  tool("rojo", "printf '  Rojo 7.4.1\\nbuilt today  \\n\\n'");
  // Blanks and newlines go from both ends only; the newline between the two lines stays.
  EXPECT_EQ(tool_version("rojo"), "Rojo 7.4.1\nbuilt today");
  // The rewritten script is asked again, so an earlier version is not reused. Its output is
  // ignored because it exits with 1.
  tool("rojo", "echo no; exit 1");
  EXPECT_EQ(tool_version("rojo"), std::nullopt);
  EXPECT_EQ(tool_version("not-here"), std::nullopt);
}

TEST_F(ProjectTools, ManagersFoldersFollowPath) {
  fs::create_directories(scratch_ / "home/.rokit/bin");
  fs::create_directories(scratch_ / "home/.foreman/bin");
  // The managers' folders come after everything on PATH, foreman's before rokit's, so a tool on
  // PATH is preferred to a managed one.
  EXPECT_EQ(tool_path(), (std::vector<fs::path>{bin_, "/usr/bin", "/bin", scratch_ / "home/.foreman/bin",
                                                scratch_ / "home/.rokit/bin"}));
  ScratchFolder::write_file(scratch_ / "home/.rokit/bin/stylua", "#!/bin/sh\necho stylua from rokit\n");
  fs::permissions(scratch_ / "home/.rokit/bin/stylua", fs::perms::owner_all);
  EXPECT_EQ(tool_version("stylua"), "stylua from rokit");
}

}  // namespace
}  // namespace tarnel::project
