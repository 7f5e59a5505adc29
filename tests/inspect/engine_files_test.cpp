/*
 * Checks the problems that check_engine_sidecars finds from a list of paths, with no game on disk:
 * generated folders saved in git, missing or left-over sidecar files, and GUIDs used twice. Each
 * problem has a key that names its kind and path, a text and a hint. The tests compare whole lists
 * of keys, so the order of the problems counts as well, and check the wording on a few. inspect
 * gives the problems of several project folders as one list.
 */
#include <gtest/gtest.h>

#include "support/problem_lists.h"

#include "inspect/inspect.h"

namespace tarnel::inspect {
namespace {

using testing::keys_of;

// Reduces the problems to their keys, in the order found; an empty folder means the project is at
// the top of the repository.
std::vector<std::string> keys(Engine engine, std::string_view folder, const Files& files) {
  return keys_of(check_engine_sidecars(engine, folder, files));
}

// A generated folder is one problem however many files it holds, and its case does not matter:
// game/library matches Library, with the text keeping the spelling found. Place does matter:
// Intermediate counts inside the plugin folder Plugins/Foo, but Saved below Content is ordinary
// content.
TEST(EngineFiles, SavedGeneratedFoldersOfEachEngine) {
  auto problems = check_engine_sidecars(Engine::Unity, "", Files::of_paths({"Library/one.asset", "Assets.meta"}));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].key, "generated:Library");
  EXPECT_EQ(problems[0].text, "Library/ is saved in git (1 file).");
  EXPECT_EQ(problems[0].hint,
            "Unity makes that folder again by itself, and copies saved in git clash on every computer. "
            "Add it to .gitignore, then take it out of git with: git rm -r --cached <folder>");
  EXPECT_EQ(check_engine_sidecars(Engine::Unity, "game", Files::of_paths({"game/library/a", "game/library/b/c"}))
                .at(0)
                .text,
            "game/library/ is saved in git (2 files).");
  EXPECT_EQ(keys(Engine::Unreal, "", Files::of_paths({"Saved/x", "Plugins/Foo/Foo.uplugin",
                                                     "Plugins/Foo/Intermediate/y", "Content/Saved/z"})),
            (std::vector<std::string>{"generated:Saved", "generated:Plugins/Foo/Intermediate"}));
  EXPECT_EQ(keys(Engine::Godot, "", Files::of_paths({".godot/imported/x", "project.godot"})),
            std::vector<std::string>{"generated:.godot"});
  EXPECT_TRUE(keys(Engine::Roblox, "", Files::of_paths({"Library/x", "Temp/y"})).empty());
}

// Hidden names, names ending in a tilde, CVS and .tmp in either case are passed over with all they
// hold, so those files need no .meta. Folders need one as well: Assets/Art has it and
// Assets/Sounds does not. ProjectSettings lies outside Assets and needs none. Left-over files come
// first in the list, then files without a .meta, then folders.
TEST(EngineFiles, UnityMetaFiles) {
  Files files = Files::of_paths({
      "Assets/Art.meta", "Assets/Art/hero.png", "Assets/Art/hero.png.meta",
      "Assets/x.png",                                     // no .meta
      "Assets/Old.png.meta",                              // left over
      "Assets/.hidden/x.png", "Assets/x.png~/y", "Assets/CVS/x.png", "Assets/Backup.TMP/x.png",
      "Assets/Sounds/a.wav", "Assets/Sounds/a.wav.meta",  // folder Sounds has no .meta
      "ProjectSettings/ProjectSettings.asset",
  });
  EXPECT_EQ(keys(Engine::Unity, "", files),
            (std::vector<std::string>{"left:Assets/Old.png.meta", "meta:Assets/x.png", "meta:Assets/Sounds"}));
  auto problems = check_engine_sidecars(Engine::Unity, "", files);
  EXPECT_EQ(problems[0].text, "Assets/Old.png.meta is left over: Assets/Old.png is not in the game.");
  EXPECT_EQ(problems[2].text, "Assets/Sounds/ has no .meta file.");
}

// Three .meta files share the GUID aaaa, but only the two under Assets clash; the third belongs to
// a package folder, which is a scope of its own. The key holds the GUID and both paths, so another
// pair would be another problem.
TEST(EngineFiles, UnityGuidsArePerScope) {
  Files files = Files::of_paths({"Assets/a.png", "Assets/a.png.meta", "Assets/b.png", "Assets/b.png.meta",
                                 "Packages/com.studio.tools/package.json",
                                 "Packages/com.studio.tools/package.json.meta",
                                 "Packages/com.studio.tools/c.cs", "Packages/com.studio.tools/c.cs.meta",
                                 "Packages/manifest.json", "Packages/deep/inner/package.json"})
                    .with_guids_of({{"Assets/a.png.meta", "aaaa"},
                                    {"Assets/b.png.meta", "aaaa"},
                                    {"Packages/com.studio.tools/c.cs.meta", "aaaa"}});
  auto problems = check_engine_sidecars(Engine::Unity, "", files);
  // Must stop the test on a mismatch, because problems[0] is read next.
  ASSERT_EQ(keys_of(problems), std::vector<std::string>{"guid:aaaa:Assets/a.png.meta:Assets/b.png.meta"});
  EXPECT_EQ(problems[0].text, "Assets/a.png.meta and Assets/b.png.meta have the same GUID, aaaa.");
}

// A .png needs its .import in any case, while a .txt needs one only once another .txt has it. In
// the same way player.gd.uid makes enemy.gd need a .uid. A .gdignore takes its whole folder out,
// so addons/tool.png is not reported, and .godot/x.png counts only towards the generated folder.
TEST(EngineFiles, GodotSidecars) {
  Files files = Files::of_paths({
      "project.godot", "icon.png",                     // needs .import from the start
      "notes.txt",                                     // not unless another .txt has one
      "player.gd", "player.gd.uid", "enemy.gd",        // one .uid makes every .gd need one
      "a.png.import",                                  // left over
      "addons/.gdignore", "addons/tool.png",           // ignored folder
      ".godot/x.png",
  });
  auto problems = check_engine_sidecars(Engine::Godot, "", files);
  EXPECT_EQ(keys_of(problems), (std::vector<std::string>{"generated:.godot", "left:a.png.import",
                                                         "import:icon.png", "uid:enemy.gd"}));
  EXPECT_EQ(problems[1].hint,
            "A .import with nothing beside it is left from a file that was deleted, or is not saved "
            "because .gitignore leaves it out. Delete the .import, or save the file.");
  EXPECT_EQ(problems[2].text, "icon.png has no .import file.");
  EXPECT_EQ(problems[3].text, "enemy.gd has no .uid file.");

  // Here data.txt.import exists, so notes.txt, fine in the list above, now lacks its .import.
  Files txt = Files::of_paths({"project.godot", "notes.txt", "data.txt", "data.txt.import"});
  EXPECT_EQ(keys(Engine::Godot, "", txt), std::vector<std::string>{"import:notes.txt"});
}

// The problems come in the order of the folders given, and their keys carry the folder, so the
// same problem in two projects stays apart.
TEST(EngineFiles, AnInspectionJoinsItsProjectFolders) {
  Files files = Files::of_paths({"one/Library/x", "two/Temp/y", "one/Assets.meta"});
  auto problems = inspect(Inspection::of_engine(Engine::Unity, {"one", "two"}), files);
  EXPECT_EQ(keys_of(problems), (std::vector<std::string>{"generated:one/Library", "generated:two/Temp"}));
  // The name depends on the engine alone, so an inspection without folders has it too.
  EXPECT_EQ(Inspection::of_engine(Engine::Unity, {}).name(), "Unity files");
  EXPECT_EQ(Inspection::file_names().name(), "File names");
}

}  // namespace
}  // namespace tarnel::inspect
