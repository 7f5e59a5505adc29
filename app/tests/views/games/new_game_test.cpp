// The new-game dialog: when Create may act, the notes it shows, and games
// made on real folders: in git (the first version, its pin and the
// engine's files), refused (the folder as it was), and while one is made.
#include "app/views/games/new_game.h"

#include <gtest/gtest.h>

#include "platform/file_io.h"
#include "support/events.h"
#include "support/tree.h"
#include "views/games/fixture.h"

namespace tarnel::app::views::games {
namespace {

namespace fs = std::filesystem;
using events::click;
using events::key;
using events::typed;
using tree::disabled;
using tree::has;
using tree::words_of;

// Fills in the new-game dialog through events and checks when it is ready, what it draws and what
// a make leaves on real folders. open() gives the dialog parent() as the place for the game and
// settles its first look-ups; a make started later stays queued until the test calls settle(),
// which lets a test look at the busy dialog in between. Drawing is not neutral: the first frame
// hands the keyboard to the name field, so tests that compare frames must count how often they
// call body().
class NewGameDialog : public GameDialog {
 protected:
  // Takes the calls as an argument so that a test can replace one of them, as
  // CreateWaitsForAWholeForm does with is_stranger.
  std::shared_ptr<NewGame> open(Calls with) {
    auto view = NewGame::make(host, setup, kServer, parent(), std::move(with));
    host.shown.push_back(view);
    settle();
    return view;
  }
  std::shared_ptr<NewGame> open() { return open(calls()); }
  ui::Element body(NewGame& view) { return view.frame().body; }
};

TEST_F(NewGameDialog, CreateWaitsForAWholeForm) {
  account = owner_of({"castle-team"});
  Calls known = calls();
  // Git counts as knowing the person, so the git rows need no identity and ready() depends only on
  // the name, the engine and, when hosted, the address.
  known.is_stranger = [](const fs::path&) { return false; };
  struct Case {
    const char* what;
    const char* name;
    std::optional<const char*> engine;  // a toggle's id
    bool git;
    bool ready;
    const char* where_note;
  };
  // Each row is one form. " Castle " is ready and its note says "Castle", so the blanks around a
  // name are cut; "?!" is a good enough folder name for the note but leaves no letter or digit for
  // an address, so the hosted form is not ready.
  const Case cases[] = {
      {"a name of blanks is no name", "   ", "engine-godot", true, false, "Tarnel makes a folder with the game's name there and"},
      {"no engine yet", "Castle", std::nullopt, true, false, "Tarnel makes the folder \"Castle\" there and keeps"},
      {"Other is an engine like any", " Castle ", "engine-other", true, true, "Tarnel makes the folder \"Castle\" there and keeps"},
      {"hosted, with a team and an address", "Castle", "engine-unity", false, true, "Tarnel makes the folder \"Castle\" there."},
      {"hosted, a name that makes no address", "?!", "engine-unity", false, false, "Tarnel makes the folder \"?!\" there."},
      {"hosted, unnamed", "", "engine-unity", false, false, "Tarnel makes a folder with the game's name there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = open(known);
    view->handle(typed("game-name", c.name));
    // A row without an engine clicks none, which leaves the dialog as it opened.
    if (c.engine) view->handle(click(*c.engine));
    if (c.git) view->handle(click("kept-on-git"));
    EXPECT_EQ(view->ready(), c.ready);
    const auto drawn = body(*view);
    EXPECT_EQ(disabled(drawn, "make-game"), !c.ready);
    // Only the start is compared; the rest of the note is printed if the check fails.
    EXPECT_TRUE(words_of(drawn, "game-where-note").starts_with(c.where_note)) << words_of(drawn, "game-where-note");
    // The account panel belongs to the hosted backend and goes away once git is chosen.
    EXPECT_EQ(has(drawn, "home"), !c.git);
    EXPECT_EQ(ui::repeated_ids(drawn), std::vector<std::string>{});
  }
  auto view = open(known);
  view->handle(typed("game-name", "?!"));
  EXPECT_EQ(words_of(body(*view), "game-address"),
            "A game's address is made of its name, so the name needs a letter or a digit in it.");
  // "My Castle" gives my-castle, in the one team the account owns.
  view->handle(typed("game-name", "My Castle"));
  EXPECT_EQ(words_of(body(*view), "game-address"), "It will be at tolva.example.com/castle-team/my-castle.");
}

TEST_F(NewGameDialog, TheNameTakesTheKeyboardOnTheFirstFrameOnly) {
  auto view = open();
  // open() draws nothing, so this is the dialog's first frame and the body() call below makes the
  // second.
  const auto first = body(*view);
  EXPECT_TRUE(tree::find(first, "game-name")->attrs.contains("focus"));
  EXPECT_FALSE(tree::find(body(*view), "game-name")->attrs.contains("focus"));
}

TEST_F(NewGameDialog, AGitGameIsMadeSignedAndOpened) {
  auto view = open();
  view->handle(typed("game-name", "  Castle "));
  view->handle(click("engine-godot"));
  view->handle(click("kept-on-git"));
  ASSERT_TRUE(view->stranger()) << "the sandbox's git knows nobody";
  EXPECT_TRUE(has(body(*view), "game-who"));
  EXPECT_FALSE(view->ready());
  view->handle(key("game-name", "Enter"));
  // Counts the jobs waiting to run, so it is read before any settle().
  EXPECT_EQ(host.jobs.jobs(), 0u) << "Enter with the form incomplete does nothing";

  view->handle(typed("game-your-name", "Ada"));
  view->handle(typed("game-your-email", "ada@example.com"));
  view->handle(key("game-your-email", "Enter"));
  ASSERT_TRUE(view->busy());
  EXPECT_EQ(host.activities, std::vector<std::string>{"making"});
  // The make is queued but has not run, so this frame shows the dialog at work.
  const auto frame = view->frame();
  EXPECT_FALSE(frame.close_button || frame.escape_closes || frame.outside_closes) << "not dismissable while making";
  EXPECT_TRUE(disabled(frame.body, "game-not-now"));
  EXPECT_TRUE(has(frame.body, "make-game-spinner"));
  // Both clicks come while the make is waiting: neither may queue a second one or close the dialog
  // under the first.
  view->handle(click("make-game"));
  view->handle(click("game-not-now"));
  EXPECT_EQ(host.jobs.jobs(), 1u) << "one make at a time";
  EXPECT_TRUE(host.closed.empty());

  settle();
  // Typed as "  Castle ", the folder is named without the blanks.
  const fs::path made = parent() / "Castle";
  EXPECT_EQ(host.opened, std::vector<fs::path>{made});
  EXPECT_EQ(host.closed.size(), 1u);
  EXPECT_TRUE(host.activities.empty());
  EXPECT_EQ(team_.sh(made, "git log --format=%s%n%an"), "Begin Castle\nAda\n");
  // The full list of tracked files: one more or one fewer in the first version fails here.
  EXPECT_EQ(team_.sh(made, "git ls-files"), ".gitattributes\n.gitignore\n.tarnel-version\n");
  EXPECT_EQ(platform::read_file(made / ".gitignore").value_or(""), engine::gitignore(Engine::Godot));
  // With merge=binary git keeps the current copy and reports a conflict instead of mixing lines of
  // both sides into the file.
  EXPECT_NE(platform::read_file(made / ".gitattributes").value_or("").find("merge=binary"), std::string::npos);
}

TEST_F(NewGameDialog, AFailedMakeLeavesTheFolderAndKeepsTheForm) {
  // The game's folder is already there with a file in it, so the make has to be refused without
  // touching that file.
  fs::create_directories(parent() / "Castle");
  team_.write(parent() / "Castle", "notes.txt", "mine\n");
  auto view = open();
  view->handle(typed("game-name", "Castle"));
  view->handle(click("engine-unity"));
  view->handle(click("kept-on-git"));
  view->handle(typed("game-your-name", "Ada"));
  view->handle(typed("game-your-email", "ada@example.com"));
  view->handle(click("make-game"));
  settle();
  ASSERT_TRUE(view->problem());
  auto drawn = body(*view);
  EXPECT_EQ(words_of(drawn, "game-problem-message"), "There is already a \"Castle\" in that folder.");
  EXPECT_EQ(words_of(drawn, "game-problem-hint-0"),
            "Give the game another name, or open that folder instead if it is the game.");
  EXPECT_TRUE(host.opened.empty());
  EXPECT_TRUE(host.closed.empty());
  EXPECT_TRUE(host.activities.empty());
  EXPECT_EQ(team_.sh(parent() / "Castle", "ls -A"), "notes.txt\n");
  EXPECT_FALSE(view->busy());
  // The form is still whole, so the person can change the name and try again without retyping the
  // rest.
  EXPECT_TRUE(view->ready()) << "every field kept its value";

  view->handle(typed("game-name", "Castles"));
  EXPECT_TRUE(view->problem()) << "typing keeps the problem";
  view->handle(click("engine-godot"));
  EXPECT_FALSE(view->problem()) << "another engine puts it away";
}

TEST_F(NewGameDialog, TheFolderQuestionAndTheKeptChoiceLookAtGitAgain) {
  auto view = open();
  view->handle(click("kept-on-git"));
  EXPECT_TRUE(view->stranger());

  // Cancelled: nothing changes, not even the problem or the frame.
  body(*view);  // the first frame, which hands out the keyboard
  const auto before = body(*view);
  // No folder answer is queued yet, so the question comes back as cancelled.
  view->handle(click("game-where"));
  EXPECT_EQ(host.prompts, std::vector<std::string>{"Put the game here"});
  EXPECT_EQ(body(*view), before);

  host.folder_answers.push_back(team_.clone("bo", "Bo"));
  view->handle(click("game-where"));
  // No settle() is needed: git is asked while the click is handled.
  EXPECT_FALSE(view->stranger()) << "that clone's git knows Bo";
  EXPECT_EQ(view->folder(), team_.sandbox().root() / "bo");

  view->handle(click("kept-on-ossel"));
  EXPECT_FALSE(view->stranger());
  EXPECT_FALSE(has(body(*view), "game-who"));
  // Back to the folder where git knows nobody. The hosted backend hides that until git is chosen
  // again, and an answer remembered from Bo's clone would then be wrong.
  host.folder_answers.push_back(parent());
  view->handle(click("game-where"));
  EXPECT_FALSE(view->stranger()) << "on the hosted backend nobody needs to be known";
  view->handle(click("kept-on-git"));
  EXPECT_TRUE(view->stranger()) << "asked again for the folder now chosen";
}

TEST_F(NewGameDialog, AResultForADialogGoneIsDropped) {
  auto view = open();
  view->handle(typed("game-name", "Castle"));
  view->handle(click("engine-godot"));
  view->handle(click("kept-on-git"));
  view->handle(typed("game-your-name", "Ada"));
  view->handle(typed("game-your-email", "ada@example.com"));
  view->handle(click("make-game"));
  // The window's list and the test's own pointer both hold the dialog, so both must let go before
  // the job runs; with either left, the dialog would still be there to take the answer.
  host.shown.clear();
  view.reset();
  settle();
  EXPECT_TRUE(host.opened.empty());
}

}  // namespace
}  // namespace tarnel::app::views::games
