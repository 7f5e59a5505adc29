// The make-this-folder-a-game dialog on real folders: the engine found in
// the folder, files that look private kept only when the person says so,
// the address a hosted game would get, and what Enter does.
#include "app/views/games/adopt_game.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/events.h"
#include "support/scratch_folder.h"
#include "support/tree.h"
#include "views/games/fixture.h"

namespace tarnel::app::views::games {
namespace {

namespace fs = std::filesystem;
using events::click;
using events::key;
using events::typed;
using testing::ScratchFolder;
using tree::disabled;
using tree::has;
using tree::words_of;

// Drives the adopt dialog with click, typing and key events, then reads back the frame it draws
// and the files on disk. A test fills a real folder under parent() before open(), which makes the
// dialog with the fixture's calls, puts it in host.shown and settles, so what the dialog looked up
// at the start has been applied when it returns. Work that a click on adopt or adopt-anyway starts
// waits for another settle(); until then the dialog is busy.
class AdoptDialog : public GameDialog {
 protected:
  fs::path folder(const std::string& name) {
    const fs::path made = parent() / name;
    fs::create_directories(made);
    return made;
  }
  // A test that needs an account sets `account` before this, because the look-up answers with
  // whatever it holds when it runs.
  std::shared_ptr<AdoptGame> open(const fs::path& where) {
    auto view = AdoptGame::make(host, setup, kServer, where, calls());
    host.shown.push_back(view);
    settle();
    return view;
  }
  static void put(const fs::path& file, std::string_view content) {
    fs::create_directories(file.parent_path());
    ScratchFolder::write_file(file, content);
  }
  // The sandbox's git knows nobody, so a git game is not ready until both fields are filled in.
  // Call it after the click on kept-on-git.
  void sign(AdoptGame& view) {
    view.handle(typed("adopt-your-name", "Ada"));
    view.handle(typed("adopt-your-email", "ada@example.com"));
  }
};

TEST_F(AdoptDialog, TheEngineOfTheFoldersOneProjectIsChosen) {
  const fs::path unity = folder("Jar");
  put(unity / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.1f1\n");
  fs::create_directories(unity / "Assets");
  // engine() is a position, not a name: 0 is what the Unity project settings give. An empty
  // optional would mean that no engine was chosen.
  EXPECT_EQ(open(unity)->engine(), std::optional<std::size_t>(0));

  const fs::path both = folder("Both");
  // The projects lie one level down, a Godot one in a and a Unity one in b, so the search has to
  // look into subfolders to see the conflict.
  put(both / "a" / "project.godot", "config_version=5\n");
  put(both / "b" / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.1f1\n");
  fs::create_directories(both / "b" / "Assets");
  auto two = open(both);
  EXPECT_EQ(two->engine(), std::nullopt) << "two engines: the person picks";
  EXPECT_EQ(open(folder("Empty"))->engine(), std::nullopt);
  // With git chosen and the identity given, the engine is the one thing lacking, so the next check
  // can fail for no other reason.
  two->handle(click("kept-on-git"));
  sign(*two);
  EXPECT_FALSE(two->ready());
  two->handle(click("engine-other"));
  EXPECT_TRUE(two->ready());
}

TEST_F(AdoptDialog, PrivateLookingFilesAreKeptOnlyWhenAsked) {
  const fs::path jar = folder("Jar");
  put(jar / "level.txt", "one\n");
  put(jar / ".env", "SECRET=1\n");
  auto view = open(jar);
  view->handle(click("engine-godot"));
  view->handle(click("kept-on-git"));
  EXPECT_TRUE(tree::find(view->frame().body, "adopt-your-name")->attrs.empty() ||
              !tree::find(view->frame().body, "adopt-your-name")->attrs.contains("focus"))
      << "the dialog opened on the hosted backend: nothing took the keyboard";
  sign(*view);
  view->handle(click("adopt"));
  settle();
  ASSERT_TRUE(view->problem());
  auto drawn = view->frame().body;
  EXPECT_EQ(words_of(drawn, "adopt-problem-hint-0"),
            "If they should stay private, add their names to the folder's .gitignore file first.");
  EXPECT_FALSE(has(drawn, "adopt-problem-hint-1"));
  ASSERT_TRUE(has(drawn, "adopt-anyway"));
  EXPECT_EQ(ui::repeated_ids(drawn), std::vector<std::string>{});
  EXPECT_EQ(words_of(drawn, "adopt-anyway"), "Keep them in the game");
  EXPECT_FALSE(fs::exists(jar / ".git")) << "a refused first version leaves the folder as it was";
  // -A lists names that begin with a dot too, so a leftover .git or settings file would show up
  // here.
  EXPECT_EQ(team_.sh(jar, "ls -A | sort"), ".env\nlevel.txt\n");

  // Enter in the identity acts as Make it a game: refused again.
  view->handle(key("adopt-your-email", "Enter"));
  // Pressing Enter again is no consent: the same refusal comes back and nothing is opened.
  settle();
  EXPECT_TRUE(host.opened.empty());
  ASSERT_TRUE(has(view->frame().body, "adopt-anyway"));

  view->handle(click("adopt-anyway"));
  // Drawn before settle(), while the make is still waiting to run, so this is the busy frame.
  const auto making = view->frame().body;
  EXPECT_TRUE(disabled(making, "adopt-not-now"));
  // Holds if the button is gone or if it is drawn disabled.
  EXPECT_FALSE(has(making, "adopt-anyway") && !disabled(making, "adopt-anyway")) << "no second make while busy";
  settle();
  EXPECT_EQ(host.opened, std::vector<fs::path>{jar});
  EXPECT_EQ(team_.sh(jar, "git log --format=%s%n%an"), "Begin Jar\nAda\n");
  // ls-files names what git tracks, so this shows that .env went into the first version and was
  // not merely left on disk.
  EXPECT_NE(team_.sh(jar, "git ls-files").find(".env"), std::string::npos);
}

TEST_F(AdoptDialog, ANewChoiceHidesTheOfferToKeepThem) {
  const fs::path jar = folder("Jar");
  put(jar / ".env", "SECRET=1\n");
  auto view = open(jar);
  view->handle(click("engine-godot"));
  view->handle(click("kept-on-git"));
  sign(*view);
  view->handle(click("adopt"));
  settle();
  ASSERT_TRUE(has(view->frame().body, "adopt-anyway"));
  view->handle(click("engine-unity"));
  EXPECT_FALSE(has(view->frame().body, "adopt-anyway"));
  EXPECT_FALSE(fs::exists(jar / ".git"));
}

TEST_F(AdoptDialog, TheAddressComesFromTheFoldersName) {
  account = owner_of({"team"});
  auto named = open(folder("Old Jar"));
  named->handle(click("engine-godot"));
  EXPECT_EQ(words_of(named->frame().body, "adopt-address"), "It will be at tolva.example.com/team/old-jar.");
  EXPECT_TRUE(named->ready());

  auto signs = open(folder("+++"));
  signs->handle(click("engine-godot"));
  EXPECT_EQ(words_of(signs->frame().body, "adopt-address"),
            "A game's address is made of its folder's name, which has no letter or digit in it. Give the folder "
            "another name first.");
  EXPECT_FALSE(signs->ready());
  signs->handle(click("kept-on-git"));
  sign(*signs);
  EXPECT_TRUE(signs->ready()) << "in git the folder's name does not matter";
}

}  // namespace
}  // namespace tarnel::app::views::games
