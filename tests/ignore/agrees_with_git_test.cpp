// The ignore rules judged by git itself: `git check-ignore --no-index` in a
// git of its own (no user or system settings, no global ignore file) decides
// every path of real game projects given nested `.gitignore` files, and
// every case of a table in the style of git's wildmatch tests. Where the
// rules differ from git on purpose, the table says what both answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ignore/ignored.h"
#include "support/git_sandbox.h"
#include "support/test_data.h"

namespace tarnel::ignore {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string path;
  bool is_folder = false;
};

// Every file and folder below `root` but `.git`, as paths relative to it.
std::vector<Entry> entries_below(const fs::path& root) {
  std::vector<Entry> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    entries.push_back({fs::relative(it->path(), root).string(), it->is_directory()});
  }
  std::ranges::sort(entries, {}, &Entry::path);
  return entries;
}

// Whether git leaves out each entry, in their order.
std::vector<bool> git_leaves_out(testing::GitSandbox& git, const fs::path& repo,
                                 const std::vector<Entry>& entries) {
  std::string paths;
  for (const Entry& entry : entries) paths += entry.path + '\0';
  const fs::path list = git.root() / "paths";
  testing::ScratchFolder::write_file(list, paths);
  // Exit status 1 only says that no path was left out.
  const std::string out = git.sh(repo, "git check-ignore --no-index -v -n -z --stdin < " +
                                           testing::shell_quote(list.string()) + " || test $? = 1");
  // Records of four fields: source, line, pattern, path. A path that no
  // pattern matches has empty ones; a negated pattern shows its "!".
  std::map<std::string, bool, std::less<>> verdicts;
  std::vector<std::string_view> fields;
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
       start = end + 1) {
    fields.emplace_back(std::string_view(out).substr(start, end - start));
    if (fields.size() < 4) continue;
    verdicts[std::string(fields[3])] = !fields[2].empty() && !fields[2].starts_with('!');
    fields.clear();
  }
  std::vector<bool> verdict_of;
  for (const Entry& entry : entries) {
    const auto found = verdicts.find(entry.path);
    EXPECT_NE(found, verdicts.end()) << "git said nothing of " << entry.path;
    verdict_of.push_back(found != verdicts.end() && found->second);
  }
  return verdict_of;
}

// Compares the rules with git on `entries` of `repo`; gives how many git
// left out, so that a test can see its tree exercised the rules at all.
std::size_t expect_agreement(testing::GitSandbox& git, const fs::path& repo,
                             const std::vector<Entry>& entries,
                             const std::map<std::string, std::string>& notes = {}) {
  const std::vector<bool> theirs = git_leaves_out(git, repo, entries);
  const Ignored ignored(repo);
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    const auto note = notes.find(entry.path);
    EXPECT_EQ(ignored.leaves_out(entry.path, entry.is_folder), theirs[i])
        << entry.path << (entry.is_folder ? " (folder)" : "")
        << (note == notes.end() ? "" : " with the pattern " + note->second);
    if (theirs[i]) ++left_out;
  }
  return left_out;
}

struct PatternCase {
  std::string pattern;
  std::string path;
  bool is_folder = false;
};

// Each case in a folder of its own whose `.gitignore` holds the pattern, so
// that anchored patterns are relative to that folder and cases cannot meet.
std::vector<Entry> lay_out_cases(testing::GitSandbox& git, const fs::path& repo,
                                 const std::vector<PatternCase>& cases,
                                 std::map<std::string, std::string>& notes) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string folder = "case" + std::to_string(i);
    git.write(repo, folder + "/.gitignore", cases[i].pattern + "\n");
    const std::string path = folder + "/" + cases[i].path;
    if (cases[i].is_folder) {
      fs::create_directories(repo / path);
    } else {
      git.write(repo, path, "");
    }
    entries.push_back({path, cases[i].is_folder});
    notes[path] = "\"" + cases[i].pattern + "\"";
  }
  return entries;
}

TEST(IgnoreAgreesWithGit, WildmatchStyleCases) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox git;
  const fs::path repo = git.init("game");
  const std::vector<PatternCase> cases = {
      // Literals, "?" and "*".
      {"foo", "foo"},
      {"foo", "bar"},
      {"???", "foo"},
      {"??", "foo"},
      {"*", "foo"},
      {"f*", "foo"},
      {"*f", "foo"},
      {"*foo*", "foo"},
      {"*ob*a*r*", "foobar"},
      {"*ab", "aaaaaaabababab"},
      {"foo\\*", "foo*"},
      {"foo\\*bar", "foobar"},
      {"f\\\\oo", "f\\oo"},
      {"*[al]?", "ball"},
      {"[ten]", "ten"},
      {"**[!te]", "ten"},
      {"**[!ten]", "ten"},
      {"t[a-g]n", "ten"},
      {"t[!a-g]n", "ten"},
      {"t[!a-g]n", "ton"},
      {"t[^a-g]n", "ton"},
      {"*.PNG", "a.png"},
      {"*.png", "a.png"},
      {"é*", "éa"},
      {"*é", "aé"},
      // Sets: "]" first, "-" at either end, escapes, ranges after ranges.
      {"a[]]b", "a]b"},
      {"a[]-]b", "a-b"},
      {"a[]-]b", "a]b"},
      {"a[]-]b", "aab"},
      {"a[]a-]b", "aab"},
      {"]", "]"},
      {"[!]a]x", "]x"},
      {"[!]a]x", "bx"},
      {"[\\]]", "]"},
      {"[\\-_]", "-"},
      {"[--0]x", ".x"},
      {"[a-c-e]", "-"},
      {"[a-c-e]", "d"},
      {"[a-c-e]", "e"},
      {"[z-a]", "m"},
      {"[!a-c]x", "dx"},
      {"[!a-c]x", "ax"},
      {"x[\\a-c]", "xb"},
      // Named classes, and "[:" that names none.
      {"[[:alpha:]]x", "ax"},
      {"[[:digit:][:upper:]]", "5"},
      {"[[:digit:][:upper:]]", "Q"},
      {"[[:digit:][:upper:]]", "q"},
      {"[[:punct:]]", "_"},
      {"[[:xdigit:]]", "f"},
      {"[[:xdigit:]]", "g"},
      {"[[:lower:]]", "A"},
      {"[[:alnum:]-]x", "-x"},
      {"[[:al]pha:]]", "lpha:]]"},
      {"[[:al]pha:]]", "[pha:]]"},
      {"[[:]x", ":x"},
      {"[[:]x", "[x"},
      // Folders: "*" stays within one, "**" crosses them.
      {"foo*bar", "foo/baz/bar"},
      {"foo/*/bar", "foo/baz/bar"},
      {"foo/*/bar", "foo/b/a/z/bar"},
      {"foo/**/bar", "foo/baz/bar"},
      {"foo/**/bar", "foo/b/a/z/bar"},
      {"foo/**/bar", "foo/bar"},
      {"foo/**/**/bar", "foo/bar"},
      {"foo/**/**/bar", "foo/b/a/bar"},
      {"foo?bar", "foo/bar"},
      {"foo[/]bar", "foo/bar"},
      {"f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo/bar"},
      {"**/foo", "foo"},
      {"**/foo", "XXX/foo"},
      {"**/foo", "bar/baz/foo"},
      {"*/foo", "bar/baz/foo"},
      {"**/bar*", "foo/bar/baz"},
      {"**/bar/*", "deep/foo/bar/baz"},
      {"**/bar/**", "deep/foo/bar/baz/x"},
      {"**/bar/**", "deep/foo/bar", true},
      {"*/bar/**", "deep/foo/bar/baz/x"},
      {"**/bar/**/baz", "a/bar/x/y/baz"},
      {"**/*.txt", "a/b/c.txt"},
      {"/**/x", "x"},
      {"/**/x", "a/b/x"},
      {"**", "a/b"},
      {"/**", "a/b"},
      {"a/**", "a", true},
      {"abc/**", "abc/x/y"},
      {"**/", "a/b"},
      {"**/", "a", true},
      {"**foo", "x/yfoo"},
      {"a/**b", "a/x/yb"},
      {"a/**b", "a/yb"},
      {"**\\/x", "a/b/x"},
      {"**\\/x", "x"},
      {"/out", "out"},
      {"/out", "some/out"},
      {"out", "some/out"},
      {"doc/*.txt", "doc/a.txt"},
      {"doc/*.txt", "doc/sub/a.txt"},
      {"doc/**/a.txt", "doc/x/y/a.txt"},
      // Folders only.
      {"build/", "build"},
      {"build/", "build", true},
      {"build/", "x/build/y"},
      {"logs/**", "logs"},
      {"logs/**", "logs/a/b.log"},
      {"a/b/", "a/b", true},
      {"a//", "a", true},
      // The lines themselves: escapes, comments, spaces, "!" alone.
      {"\\#notes", "#notes"},
      {"#notes", "#notes"},
      {"\\!important", "!important"},
      {"!foo", "foo"},
      {"foo  ", "foo"},
      {"foo\\ ", "foo "},
      {"foo\\ ", "foo"},
      {"foo \\ ", "foo  "},
      {"a\\\\ ", "a\\"},
      {"foo\t", "foo"},
      // Long patterns that make a backtracking matcher crawl.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(60, 'a')},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a", std::string(60, 'a')},
      {"**/a/**/a/**/a/**/a/**/a/**/a/**/b", "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a"},
      {"-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*-*",
       "-adobe-courier-bold-o-normal--12-120-75-75-/-70-iso8859-1"},
      {"*X*i", "XxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxXxi"},
  };
  std::map<std::string, std::string> notes;
  const std::vector<Entry> entries = lay_out_cases(git, repo, cases, notes);
  EXPECT_GT(expect_agreement(git, repo, entries, notes), 30u);
}

// Where the rules answer otherwise than git's own matcher: an unusable set
// is a plain "[" where git matches nothing, "?" and sets take characters
// where git takes bytes, a final backslash stands for itself where git
// matches nothing, and two stars after a character other than "/" are one
// star everywhere where git lets them cross folders after a literal start.
TEST(IgnoreAgreesWithGit, DiffersOnPurpose) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox git;
  const fs::path repo = git.init("game");
  struct Difference {
    PatternCase at;
    bool ours;
  };
  const std::vector<Difference> differences = {
      {{"[ab", "[ab"}, true},     {{"x[[:foo:]]", "x[o]"}, true}, {{"x[a\\", "x[a\\"}, true},
      {{"?", "é"}, true},         {{"??", "é"}, false},           {{"[é]", "é"}, true},
      {{"foo\\", "foo\\"}, true}, {{"a**/b", "ax/y/b"}, false},
  };
  std::vector<PatternCase> cases;
  for (const Difference& d : differences) cases.push_back(d.at);
  std::map<std::string, std::string> notes;
  const std::vector<Entry> entries = lay_out_cases(git, repo, cases, notes);
  const std::vector<bool> theirs = git_leaves_out(git, repo, entries);
  const Ignored ignored(repo);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PatternCase& c = differences[i].at;
    EXPECT_EQ(ignored.leaves_out(entries[i].path, false), differences[i].ours)
        << c.pattern << " on " << c.path;
    EXPECT_NE(theirs[i], differences[i].ours)
        << "git now agrees: " << c.pattern << " on " << c.path;
  }
}

// A new repository with empty files at the paths of a real project, so that
// the tree has its folders and names; the project's own `.gitignore` files
// keep their lines.
fs::path mirrored_game(testing::GitSandbox& git, const fs::path& project) {
  const fs::path repo = git.init("game");
  for (const auto& entry : fs::recursive_directory_iterator(project)) {
    const fs::path target = repo / fs::relative(entry.path(), project);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else if (entry.path().filename() == ".gitignore") {
      fs::copy_file(entry.path(), target);
    } else {
      testing::ScratchFolder::write_file(target, "");
    }
  }
  return repo;
}

void add_files(testing::GitSandbox& git, const fs::path& repo,
               std::initializer_list<std::string_view> paths) {
  for (std::string_view path : paths) git.write(repo, std::string(path), "");
}

// The usual ignore file of Unity projects, as the public collection of
// ignore files has it.
constexpr std::string_view kUnityIgnore =
    R"(# This .gitignore file should be placed at the root of your Unity project directory
/[Ll]ibrary/
/[Tt]emp/
/[Oo]bj/
/[Bb]uild/
/[Bb]uilds/
/[Ll]ogs/
/[Uu]ser[Ss]ettings/

# MemoryCaptures can get excessive in size.
/[Mm]emoryCaptures/

# Recordings can get excessive in size
/[Rr]ecordings/

# Uncomment this line if you wish to ignore the asset store tools plugin
# /[Aa]ssets/AssetStoreTools*

# Autogenerated Jetbrains Rider plugin
/[Aa]ssets/Plugins/Editor/JetBrains*

# Visual Studio cache directory
.vs/

# Gradle cache directory
.gradle/

# Autogenerated VS/MD/Consulo solution and project files
ExportedObj/
.consulo/
*.csproj
*.unityproj
*.sln
*.suo
*.tmp
*.user
*.userprefs
*.pidb
*.booproj
*.svd
*.pdb
*.mdb
*.opendb
*.VC.db

# Unity3D generated meta files
*.pidb.meta
*.pdb.meta
*.mdb.meta

# Unity3D generated file on crash reports
sysinfo.txt

# Builds
*.apk
*.aab
*.unitypackage
*.app

# Crashlytics generated file
crashlytics-build.properties

# Packed Addressables
/[Aa]ssets/[Aa]ddressable[Aa]ssets[Dd]ata/*/*.bin*

# Temporary auto-generated Android Assets
/[Aa]ssets/[Ss]treamingAssets/aa.meta
/[Aa]ssets/[Ss]treamingAssets/aa/*
)";

// The usual ignore file of Godot 4 projects.
constexpr std::string_view kGodotIgnore =
    "# Godot 4+ specific ignores\r\n"
    ".godot/\r\n"
    "/android/\r\n"
    "\r\n"
    "# Godot-specific ignores\r\n"
    ".import/\r\n"
    "export.cfg\r\n"
    "export_presets.cfg\r\n"
    "\r\n"
    "# Imported translations (automatically generated from CSV files)\r\n"
    "*.translation\r\n"
    "\r\n"
    "# Mono-specific ignores\r\n"
    ".mono/\r\n"
    "data_*/\r\n"
    "mono_crash.*.json\r\n";

TEST(IgnoreAgreesWithGit, UnityProjectWithNestedIgnoreFiles) {
  TARNEL_REQUIRE_SHARED_DATA(project, "engines/unity/OldPhysics2D");
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox git;
  const fs::path repo = mirrored_game(git, project);
  git.write(repo, ".gitignore",
            std::string(kUnityIgnore) +
                "\n# Kept on purpose\n!/[Ll]ibrary/keep.txt\n!*.sln.keep\n!Shared.csproj\n");
  git.write(repo, "Assets/.gitignore",
            "\xEF\xBB\xBF*.bak\n!Important.bak\nScenes/**/Backup/\n/Generated/\n*.[Tt][Mm][Pp]\n**/"
            "Cache/**\n");
  git.write(repo, "Assets/Scenes/.gitignore",
            "# scenes keep their temporary "
            "copies\n!*.tmp\n!*.bak\n\\#notes\nlevel?.unity\nJoints/\n!Joints/\n");
  git.write(repo, "Assets/Scripts/Generic/.gitignore", "*\n!*.cs\n!*.meta\n!*/\n");
  git.write(repo, "ProjectSettings/.gitignore",
            "/*.asset\n!ProjectVersion.txt\n!/EditorBuildSettings.asset\n");
  add_files(git, repo,
            {"Library/ArtifactDB",
             "Library/keep.txt",
             "library/Bee/x.o",
             "Temp/UnityLockfile",
             "obj/Debug/a.dll",
             "Logs/AssetImportWorker0.log",
             "UserSettings/Layouts/default.dwlt",
             "Build/game.exe",
             "Builds/android/game.apk",
             "MemoryCaptures/a.snap",
             "Assembly-CSharp.csproj",
             "Shared.csproj",
             "OldPhysics2D.sln",
             "OldPhysics2D.sln.keep",
             ".vs/cache/x",
             ".gradle/7.0/lock",
             "sysinfo.txt",
             "Assets/sysinfo.txt",
             "Assets/Plugins/Editor/JetBrains/Rider.dll",
             "Assets/Plugins/Editor/JetBrainsRider.cs",
             "Assets/Plugins/Editor/Other.cs",
             "Assets/AddressableAssetsData/Android/catalog.bin",
             "Assets/AddressableAssetsData/Android/catalog.json",
             "Assets/AddressableAssetsData/catalog.bin",
             "Assets/StreamingAssets/aa.meta",
             "Assets/StreamingAssets/aa/settings.json",
             "Assets/StreamingAssets/aa/Android/x.bundle",
             "Assets/Sub/Library/x.asset",
             "Assets/old.bak",
             "Assets/Important.bak",
             "Assets/Scenes/old.bak",
             "Assets/Scenes/copy.tmp",
             "Assets/Scenes/copy.TMP",
             "Assets/copy.Tmp",
             "Assets/Scenes/#notes",
             "Assets/Scenes/level1.unity",
             "Assets/Scenes/level10.unity",
             "Assets/Scenes/Joints/Backup/a.unity",
             "Assets/Scenes/Joints/x/Backup/b.unity",
             "Assets/Generated/code.cs",
             "Assets/Scripts/Generated/c.cs",
             "Assets/Cache/a/b",
             "Assets/Scripts/Cache/c",
             "Assets/Scripts/Generic/notes.txt",
             "Assets/Scripts/Generic/Sub/deep.cs",
             "Assets/Scripts/Generic/Sub/deep.txt",
             "Assets/Game.unitypackage",
             "ProjectSettings/Local.asset",
             "ProjectSettings/Packages/x.asset",
             "crashlytics-build.properties",
             "Assets/crashlytics-build.properties/x"});
  const std::size_t left_out = expect_agreement(git, repo, entries_below(repo));
  EXPECT_GT(left_out, 40u);
}

TEST(IgnoreAgreesWithGit, GodotProjectsWithNestedIgnoreFiles) {
  TARNEL_REQUIRE_SHARED_DATA(projects, "engines/godot/2d");
  TARNEL_REQUIRE_TOOL("git");
  testing::GitSandbox git;
  const fs::path repo = mirrored_game(git, projects);
  // The three projects side by side: the one that has its own ignore file
  // keeps it, the others get Godot's usual one, and the folder above them
  // some rules of its own.
  git.write(repo, ".gitignore",
            "*.import\n!icon.svg.import\n/platformer/level/\n**/screenshots/*.png\n");
  git.write(repo, "platformer/.gitignore", std::string(kGodotIgnore));
  git.write(repo, "role_playing_game/.gitignore",
            std::string(kGodotIgnore) + "!/android/\ncombat/**/*.tres\n");
  git.write(repo, "role_playing_game/dialogue/.gitignore",
            "!*.tres\n*.json\n!dialogue_data/*.json\n");
  add_files(
      git, repo,
      {"dodge_the_creeps/.import/a.md5", "dodge_the_creeps/logs/godot.log",
       "dodge_the_creeps/art/logs/x", "platformer/.godot/imported/player.png-1.ctex",
       "platformer/.godot/editor/filesystem_cache8", "platformer/android/build/build.gradle",
       "platformer/player/android/x.gd", "platformer/export.cfg", "platformer/export_presets.cfg",
       "platformer/lang/en.translation", "platformer/data_game/x.dll",
       "platformer/mono_crash.1234.json", "platformer/.mono/temp/x",
       "role_playing_game/android/build/x", "role_playing_game/.godot/uid_cache.bin",
       "role_playing_game/dialogue/dialogue_data/npc.json", "role_playing_game/dialogue/other.json",
       "role_playing_game/dialogue/interface/theme.tres"});
  const std::size_t left_out = expect_agreement(git, repo, entries_below(repo));
  EXPECT_GT(left_out, 20u);
}

}  // namespace
}  // namespace tarnel::ignore
