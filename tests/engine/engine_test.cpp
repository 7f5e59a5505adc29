/*
 * Builds throwaway folders that look like Unity, Unreal, Godot and Roblox projects and checks what
 * the engine code finds in them and writes for them. The tests follow that code from the bottom
 * up: the folder listing, then detection and the project search, then the attribute lines and the
 * file that holds them, and last the starter ignore and attribute texts. Expected vectors are
 * compared in order, so the order of results is tested along with their content. The last two
 * tests run outside tools, sha256sum and git, and skip themselves where the tool is missing.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "support/scratch_folder.h"

namespace tarnel::engine {
namespace {

using testing::ScratchFolder;
using testing::shell_quote;

// Binary mode keeps line endings as they are on disk, which the exact comparisons need. A file
// that cannot be opened gives an empty string, not an error.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A folder is listed in whatever order the file system gives, so a listing has to be sorted before
// it can be compared with a fixed one. Works on its own copy.
std::vector<ListingEntry> sorted(std::vector<ListingEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

// Layouts as each engine's editor leaves a new project.
void make_unity_project(const ScratchFolder& root, const std::string& at) {
  // The path is joined to the given folder name, so "." puts the project in the scratch folder
  // itself and "Client" puts it one level down. The same holds for the other project makers.
  root.write(at + "/Assets/Scenes/Main.unity", "%YAML 1.1\n");
  root.write(at + "/Assets/Scenes/Main.unity.meta", "fileFormatVersion: 2\n");
  root.write(at + "/Packages/manifest.json", "{}\n");
  // This file alone is enough for the folder to count as Unity, as the layout cases below show;
  // the rest fills the project out as an editor would.
  root.write(at + "/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.10f1\n");
  root.make_folder(at + "/Library");
}

void make_unreal_project(const ScratchFolder& root, const std::string& at) {
  root.write(at + "/Shooter.uproject", "{\"FileVersion\": 3}\n");
  root.write(at + "/Config/DefaultEngine.ini", "[/Script/EngineSettings.GameMapsSettings]\n");
  // The length belongs to the four bytes of the literal and must change with them: a larger one
  // would read past its end.
  root.write(at + "/Content/Maps/Arena.umap", std::string("\xC1\x83\x2A\x9E", 4));
}

void make_godot_project(const ScratchFolder& root, const std::string& at) {
  root.write(at + "/project.godot", "config_version=5\n");
  root.write(at + "/scenes/main.tscn", "[gd_scene format=3]\n");
  root.make_folder(at + "/.godot/imported");
}

void make_roblox_project(const ScratchFolder& root, const std::string& at) {
  root.write(at + "/default.project.json", "{\"name\": \"obby\", \"tree\": {}}\n");
  root.write(at + "/src/server/init.server.luau", "print('hi')\n");
}

TEST(Engine, ListingLeavesOutMacLeftoversAndNamesThatAreNotUtf8) {
  ScratchFolder dir;
  dir.write(".DS_Store", "x");
  dir.write("._Hero.png", "x");
  dir.write("__MACOSX/x", "x");
  dir.make_folder(".git");
  dir.make_folder("Assets");
  dir.write("Hero.png", "png");
  // The byte 0xFF never occurs in UTF-8, so this entry must be dropped from the listing. The
  // escape stops at the "n" because that is not a hex digit; a following letter from a to f would
  // be taken into it.
  dir.write("bad\xFFname", "x");
  // A link to a folder is listed, but with is_folder false. The search for projects looks into
  // folders, so a link is not followed.
  std::filesystem::create_directory_symlink(dir.path() / "Assets", dir.path() / "link-to-assets");
  EXPECT_EQ(sorted(listed(dir.path())), (std::vector<ListingEntry>{
                                            {".git", true},
                                            {"Assets", true},
                                            {"Hero.png", false},
                                            {"link-to-assets", false},
                                        }));
}

// A missing path and a path that is a file both give an empty listing instead of an exception, and
// the search on top of it then finds no projects.
TEST(Engine, ListingOfAFolderThatCannotBeReadIsEmpty) {
  ScratchFolder dir;
  EXPECT_TRUE(listed(dir.path() / "missing").empty());
  dir.write("file", "x");
  EXPECT_TRUE(listed(dir.path() / "file").empty());
  EXPECT_TRUE(projects(dir.path() / "missing").empty());
}

// One folder layout and the engines it must be taken for, in the order detect gives them: Unity,
// Unreal, Godot, Roblox. An empty list means the folder is no project.
struct LayoutCase {
  const char* what;
  std::vector<std::string> files;    // relative paths, written with a line of text
  std::vector<std::string> folders;  // empty folders
  std::vector<Engine> engines;
};

TEST(Engine, ProjectTestsOnTheFolderItself) {
  // Unity is accepted in two ways: a regular file ProjectSettings/ProjectVersion.txt, or entries
  // named ProjectSettings and Assets side by side, where ProjectSettings may even be a file. Names
  // are matched with their case. The .uproject and .project.json suffixes need at least one
  // character before them, so "G.uproject" counts and ".uproject" does not.
  const LayoutCase cases[] = {
      {"Unity with its version file and no Assets", {"ProjectSettings/ProjectVersion.txt"}, {}, {Engine::Unity}},
      {"Unity with Assets", {}, {"ProjectSettings", "Assets"}, {Engine::Unity}},
      {"ProjectSettings alone", {}, {"ProjectSettings"}, {}},
      {"version file that is a folder", {}, {"ProjectSettings/ProjectVersion.txt"}, {}},
      {"Assets alone", {}, {"Assets"}, {}},
      {"a file named ProjectSettings and Assets", {"ProjectSettings"}, {"Assets"}, {Engine::Unity}},
      {"lower-case names", {}, {"projectsettings", "Assets"}, {}},
      {"a bare .uproject", {".uproject"}, {}, {}},
      {"Game.uproject", {"Game.uproject"}, {}, {Engine::Unreal}},
      {"G.uproject", {"G.uproject"}, {}, {Engine::Unreal}},
      {"a bare .project.json", {".project.json"}, {}, {}},
      {"default.project.json", {"default.project.json"}, {}, {Engine::Roblox}},
      {"project.godot", {"project.godot"}, {}, {Engine::Godot}},
      {"Project.godot", {"Project.godot"}, {}, {}},
      {"project.godot as a folder", {}, {"project.godot"}, {Engine::Godot}},
      {"all four", {"project.godot", "a.project.json", "A.uproject", "ProjectSettings/ProjectVersion.txt"}, {},
       {Engine::Unity, Engine::Unreal, Engine::Godot, Engine::Roblox}},
  };
  for (const LayoutCase& c : cases) {
    ScratchFolder dir;
    for (const std::string& f : c.files) dir.write(f, "x\n");
    for (const std::string& f : c.folders) dir.make_folder(f);
    // In the "all four" case the files are written with Godot first and Unity last, yet Unity must
    // come first: the order is that of the engines, not of the files.
    EXPECT_EQ(detect(dir.path()), c.engines) << c.what;
  }
}

TEST(Engine, FindsRealProjectsOneLevelDown) {
  ScratchFolder dir;
  make_unity_project(dir, "Client");
  make_unreal_project(dir, "Cinematics");
  make_godot_project(dir, "Prototype");
  make_roblox_project(dir, "Obby");
  dir.write("README.md", "# The game\n");
  // By name alone Cinematics would come before Client; Unity's place before Unreal decides, so the
  // engine is the first sort key.
  EXPECT_EQ(projects(dir.path()), (std::vector<Project>{
                                      {Engine::Unity, "Client"},
                                      {Engine::Unreal, "Cinematics"},
                                      {Engine::Godot, "Prototype"},
                                      {Engine::Roblox, "Obby"},
                                  }));
  // detect looks one level down too, as nothing in the top folder itself marks a project here.
  EXPECT_EQ(detect(dir.path()), (std::vector<Engine>{Engine::Unity, Engine::Unreal, Engine::Godot, Engine::Roblox}));

  ScratchFolder alone;
  make_unreal_project(alone, ".");
  // A project in the searched folder itself has an empty name, not ".".
  EXPECT_EQ(projects(alone.path()), (std::vector<Project>{{Engine::Unreal, ""}}));
}

TEST(Engine, OneFolderCanCountForTwoEngines) {
  ScratchFolder dir;
  make_unity_project(dir, ".");
  dir.write("default.project.json", "{}\n");
  // The folder gives one entry for each engine it matches, both with the same empty name; a match
  // for one engine does not end the checks for the others.
  EXPECT_EQ(projects(dir.path()), (std::vector<Project>{{Engine::Unity, ""}, {Engine::Roblox, ""}}));
  EXPECT_EQ(detect(dir.path()), (std::vector<Engine>{Engine::Unity, Engine::Roblox}));
}

TEST(Engine, ProjectsSortByEngineThenName) {
  ScratchFolder dir;
  make_godot_project(dir, "Zeta");
  make_godot_project(dir, "Alpha");
  make_godot_project(dir, ".");
  make_unity_project(dir, "beta");
  // Within Godot the empty name of the top folder sorts before "Alpha" and "Zeta", though it was
  // made last.
  EXPECT_EQ(projects(dir.path()), (std::vector<Project>{
                                      {Engine::Unity, "beta"},
                                      {Engine::Godot, ""},
                                      {Engine::Godot, "Alpha"},
                                      {Engine::Godot, "Zeta"},
                                  }));
  // Three Godot projects give a single Godot entry: detect names each engine once.
  EXPECT_EQ(detect(dir.path()), (std::vector<Engine>{Engine::Unity, Engine::Godot}));
}

TEST(Engine, SearchStaysWithinItsBounds) {
  ScratchFolder hidden;
  make_godot_project(hidden, ".hidden");
  make_godot_project(hidden, "Games/Deep");  // two levels down
  EXPECT_TRUE(projects(hidden.path()).empty());

  ScratchFolder linked;
  ScratchFolder elsewhere;
  make_godot_project(elsewhere, ".");
  std::filesystem::create_directory_symlink(elsewhere.path(), linked.path() / "Linked");
  // The link leads to a folder that would count as Godot if it were entered.
  EXPECT_TRUE(projects(linked.path()).empty());

  // 210 folders plus hidden ones between them; only the first 200 that are
  // not hidden, in listing order, are looked into.
  ScratchFolder many;
  for (int i = 0; i < 210; ++i) many.make_folder("f" + std::to_string(i));
  for (int i = 0; i < 20; ++i) many.make_folder(".h" + std::to_string(i));
  many.write("loose-file", "x\n");
  std::vector<std::string> order;
  // Which 200 folders come first depends on the file system, so the order is taken from the
  // listing itself instead of from the numbers in the names. The filter has to match the search's
  // own: hidden folders and loose files do not use up any of the 200.
  for (const ListingEntry& e : listed(many.path())) {
    if (e.is_folder && !e.name.starts_with('.')) order.push_back(e.name);
  }
  // Stops the test before order[199] and order[200] could be read out of range.
  ASSERT_EQ(order.size(), 210u);
  // Index 199 is the 200th folder, the last one looked into, and index 200 is the first one left
  // out. Adding files inside them leaves the parent's entries unchanged. The two get different
  // engines, so a limit that is off by one shows in the result.
  many.write(order[199] + "/project.godot", "x\n");
  many.write(order[200] + "/default.project.json", "{}\n");
  EXPECT_EQ(projects(many.path()), (std::vector<Project>{{Engine::Godot, order[199]}}));
}

TEST(Engine, DefaultAttributes) {
  // With merge=binary git does not mix the two sides line by line: it keeps the current branch's
  // file and reports a conflict. Unreal adds no lines of its own, so a list with only Unreal gives
  // the same empty text as an empty list.
  EXPECT_EQ(default_attributes(std::vector<Engine>{Engine::Unity, Engine::Godot}),
            "*.unity merge=binary\n*.prefab merge=binary\n*.tscn merge=binary\n");
  EXPECT_EQ(default_attributes(std::vector<Engine>{Engine::Roblox, Engine::Unreal}),
            "*.rbxlx merge=binary\n*.rbxmx merge=binary\n");
  EXPECT_EQ(default_attributes(std::vector<Engine>{Engine::Unreal}), "");
  EXPECT_EQ(default_attributes(std::vector<Engine>{}), "");
}

class WriteDefaults : public ::testing::Test {
 protected:
  std::filesystem::path target() const { return git_folder_.path() / "tarnel-attributes"; }
  ScratchFolder git_folder_;
};

TEST_F(WriteDefaults, UnrealAloneWritesNothing) {
  const auto written = write_defaults(git_folder_.path(), std::vector<Engine>{Engine::Unreal}, std::nullopt);
  ASSERT_TRUE(written.has_value());
  // The result has two layers: the outer one tells success from failure, the inner one holds the
  // path of the written file. Success with no path means there was nothing to write.
  EXPECT_EQ(*written, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(WriteDefaults, NamesTheEnginesThatAddLines) {
  const auto written =
      write_defaults(git_folder_.path(), std::vector<Engine>{Engine::Unity, Engine::Godot}, std::nullopt);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, target());
  EXPECT_EQ(read_text(target()),
            "# Written by Tarnel, each time it runs, for a game made with Unity and Godot. Git reads this after the\n"
            "# game's own .gitattributes, which is the place to say otherwise: changes made here are lost.\n"
            "*.unity merge=binary\n*.prefab merge=binary\n*.tscn merge=binary\n");

  // This second call finds the file of the first and must replace it whole. Unreal is asked for
  // but not named in the heading, since it adds no lines. The assertion checks only that the call
  // succeeded, not that it returned a path.
  ASSERT_TRUE(write_defaults(git_folder_.path(), std::vector<Engine>{Engine::Unreal, Engine::Roblox}, std::nullopt));
  const std::string text = read_text(target());
  EXPECT_TRUE(text.starts_with("# Written by Tarnel, each time it runs, for a game made with Roblox. Git reads"))
      << text;
  EXPECT_TRUE(text.ends_with("lost.\n*.rbxlx merge=binary\n*.rbxmx merge=binary\n")) << text;
}

TEST_F(WriteDefaults, CarriesTheUsersOwnFileAndLeavesAnUnchangedFileAlone) {
  ScratchFolder home;
  // The text has no newline at its end, while the written file must end with one.
  home.write("attributes", "*.psd binary");
  const std::vector<Engine> engines = {Engine::Godot};
  ASSERT_TRUE(write_defaults(git_folder_.path(), engines, home.path() / "attributes"));
  EXPECT_TRUE(read_text(target()).ends_with("*.tscn merge=binary\n# From your own git settings:\n*.psd binary\n"));

  // The file is dated back a day so that a rewrite within the same moment would still show. The
  // time catches a rewrite in place, and the inode number catches a new file renamed over the old
  // one; both must stay the same.
  const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  std::filesystem::last_write_time(target(), old_time);
  struct stat before {};
  ASSERT_EQ(::stat(target().c_str(), &before), 0);
  ASSERT_TRUE(write_defaults(git_folder_.path(), engines, home.path() / "attributes"));
  struct stat after {};
  ASSERT_EQ(::stat(target().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(std::filesystem::last_write_time(target()), old_time);
}

TEST_F(WriteDefaults, GivesTheErrorOfAFolderThatIsNotThere) {
  const auto written =
      write_defaults(git_folder_.path() / "missing", std::vector<Engine>{Engine::Unity}, std::nullopt);
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error());
}

// SHA-256 of a text, by the system's own tool.
std::string sha256_of(const ScratchFolder& dir, const std::string& text) {
  // The text goes through a file, so none of it has to pass through the shell's quoting. sha256sum
  // prints 64 hex digits before the file name; if it prints nothing, the result is empty and the
  // comparison fails.
  dir.write("digest-input", text);
  const std::string out = testing::shell_output("sha256sum " + shell_quote((dir.path() / "digest-input").string()));
  return out.substr(0, 64);
}

// Size and digest together pin every byte, so a change to one of these texts, even in a comment or
// a space, needs both of its numbers updated here. Sizes are in bytes.
TEST(Engine, NewGameTextsAreExact) {
  if (testing::run_shell("sha256sum --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sha256sum is missing";
  const struct {
    Engine engine;
    std::size_t ignore_size;
    const char* ignore_sha256;
    std::size_t attributes_size;
    const char* attributes_sha256;
  } cases[] = {
      {Engine::Unity, 895, "8c3870ebd8ecd1c9ed6bfb7afec9ca3b13f5e2f40cd33f559f7672849a874343", 307,
       "c7a2a0efce5e5eef8a5726eefdf40150396cfc505b91ad78d1229d1f837c01fc"},
      {Engine::Unreal, 436, "8d971e9f2919c52ad49c7547e2a070e8d1901c9c1aed556e4eb8d058aa97b53e", 305,
       "6b914cffe936507f9fdbd960a9f78531ba42e82ea5e284b158416fabbc9c6057"},
      {Engine::Godot, 512, "b4dc32046819d1344d3eebab32bf3b12cf8146c9740c797f2e0d224b34e573d3", 363,
       "4f403bab90eda79a18d381fa1c2c02afbf41d66a9b12f370af9ccd6499941444"},
      {Engine::Roblox, 227, "d1bafae24c44ba6f34133b2a2baa5feec70dee9f718bd6283787ebf0df34ef75", 318,
       "5aa74c9fbf6f32aae7ddf3a8db864f3cd96e24ea589aaf6f895b651fefe6b252"},
  };
  ScratchFolder dir;
  for (const auto& c : cases) {
    const std::string ignore = gitignore(c.engine);
    const std::string attributes = gitattributes(c.engine);
    EXPECT_EQ(ignore.size(), c.ignore_size) << name(c.engine);
    EXPECT_EQ(sha256_of(dir, ignore), c.ignore_sha256) << name(c.engine);
    EXPECT_EQ(attributes.size(), c.attributes_size) << name(c.engine);
    EXPECT_EQ(sha256_of(dir, attributes), c.attributes_sha256) << name(c.engine);
    // The leading newline makes sure the shared block starts on a line of its own and does not run
    // on from the engine's last pattern.
    EXPECT_TRUE(ignore.ends_with("\n.DS_Store\n._*\n__MACOSX/\nThumbs.db\n*.blend1\n"));
    EXPECT_TRUE(attributes.starts_with("# How this game's files are kept."));
  }
}

// What git makes of the texts in a real repository.
TEST(Engine, GitReadsTheNewGameTextsAsMeant) {
  testing::use_reproducible_git();
  if (testing::run_shell("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  ScratchFolder repo;
  const std::string in_repo = "cd " + shell_quote(repo.path().string()) + " && ";
  ASSERT_EQ(testing::run_shell(in_repo + "git init -q"), 0);
  repo.write(".gitignore", gitignore(Engine::Unity));
  repo.write(".gitattributes", gitattributes(Engine::Unity));
  // git check-ignore exits with 0 for an ignored path, 1 for one that is not, and 128 on an error,
  // so an error reads as "not ignored" here. The paths need not exist: git matches the names
  // against the patterns.
  const auto ignored = [&](const std::string& path) {
    return testing::run_shell(in_repo + "git check-ignore -q --no-index " + shell_quote(path)) == 0;
  };
  for (const char* path : {"Library/cache.bin", "Game/Library/cache.bin", "Temp/x", "Logs/a.log", "x.csproj",
                           "Game/UserSettings/a", ".DS_Store", "Assets/._Hero.png", "scene.blend1"}) {
    EXPECT_TRUE(ignored(path)) << path;
  }
  // Library and Builds inside Assets are the game's own content, so the patterns for generated
  // folders must not reach them, even though Game/Library one level down is ignored.
  for (const char* path : {"Assets/Library/a.png", "Assets/Builds/b.png", "Assets/Hero.png", "Packages/manifest.json"}) {
    EXPECT_FALSE(ignored(path)) << path;
  }
  EXPECT_EQ(testing::shell_output(in_repo + "git check-attr merge -- Assets/Main.unity"),
            "Assets/Main.unity: merge: binary\n");
  // A union merge keeps the lines of both sides, so two people adding patterns do not get a
  // conflict.
  EXPECT_EQ(testing::shell_output(in_repo + "git check-attr merge -- .gitattributes"), ".gitattributes: merge: union\n");

  const std::vector<Engine> engines = {Engine::Godot};
  ASSERT_TRUE(write_defaults(repo.path() / ".git", engines, std::nullopt));
  // The relative attributes path works because the command first changes into the repository. A
  // Godot scene is asked about while the repository's .gitattributes is Unity's, which puts the
  // generated file to the test; with no matching line git would answer "unspecified".
  EXPECT_EQ(testing::shell_output(in_repo + "git -c core.attributesFile=.git/tarnel-attributes check-attr merge -- "
                                            "levels/one.tscn"),
            "levels/one.tscn: merge: binary\n");
}

}  // namespace
}  // namespace tarnel::engine
