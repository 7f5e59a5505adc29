/*
 * Checks the questions the window's views ask about a game folder and a hosted game's team. Most
 * tests fill a scratch folder with small files and compare the answer: the parts of a scene, the
 * scene files found, whether a file is taken whole, and which files are unsaved. The last one
 * stores a session for a loopback server and follows an invitation from its making to its
 * withdrawal. Failures come back as messages or as a cautious answer, and these are checked too.
 */
#include "app/work/views.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/game_team.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::app::work {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;

// The first node has no parent and is the root. The second has parent ".", which in this format
// means the root itself, so its full path becomes "Level/Door".
constexpr std::string_view kLevel =
    "[gd_scene format=3]\n"
    "\n"
    "[node name=\"Level\" type=\"Node2D\"]\n"
    "\n"
    "[node name=\"Door\" type=\"Sprite2D\" parent=\".\"]\n"
    "position = Vector2(1, 2)\n"
    "visible = false\n";

TEST(SceneObjects, ListsEachPartWithItsClassAndProperties) {
  ScratchFolder folder;
  folder.write("level.tscn", kLevel);
  auto parts = scene_objects(folder.path(), "level.tscn");
  ASSERT_TRUE(parts) << parts.error().message;
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].path, "Level");
  EXPECT_EQ((*parts)[1].path, "Level/Door");
  EXPECT_EQ((*parts)[1].class_name, "Sprite2D");
  EXPECT_EQ((*parts)[1].props, (std::vector<std::string>{"position", "visible"}));
}

TEST(SceneObjects, RefusesWhatItCannotList) {
  ScratchFolder folder;
  folder.write("logo.png", "\x89PNG\r\n");
  folder.write("broken.tscn", "[node name=");
  {
    // One byte past the limit, sparse: the size alone refuses it.
    std::ofstream big(folder / "huge.tscn", std::ios::binary);
    // Seeking to the limit and writing one byte gives a size of kMaxListedScene + 1.
    big.seekp(static_cast<std::streamoff>(kMaxListedScene));
    big.put('\n');
  }
  EXPECT_EQ(scene_objects(folder.path(), "logo.png").error().message, "logo.png is not a scene file.");
  EXPECT_EQ(scene_objects(folder.path(), "huge.tscn").error().message, "huge.tscn is too large to list its parts.");
  EXPECT_TRUE(scene_objects(folder.path(), "gone.tscn").error().message.starts_with("Could not read gone.tscn: "));
  // The text stops inside a node's header, so it can be read but not understood. Only the failure
  // is checked, not its wording.
  EXPECT_FALSE(scene_objects(folder.path(), "broken.tscn"));
}

TEST(SceneFiles, WalksTheGameButNotWhatEnginesMakeAgain) {
  ScratchFolder folder;
  for (const char* path : {"Scenes/Main.unity", "Assets/b.prefab", "a.tscn", "Library/cache.prefab",
                           ".git/x.tscn", ".hidden/y.tscn", "notes.txt", "Sub/Saved/old.tscn"}) {
    folder.write(path, "x");
  }
  // Following this link would list the same scene again as "linked/Main.unity".
  fs::create_directory_symlink(folder / "Scenes", folder / "linked");
  // The order is by byte value, so capitals come before "a.tscn". Sub/Saved is left out although
  // it is not at the top, so such names are skipped deeper down as well.
  EXPECT_EQ(scene_files(folder.path()), (std::vector<std::string>{"Assets/b.prefab", "Scenes/Main.unity", "a.tscn"}));
}

TEST(IsWhole, BinaryFilesThatAreNoScenes) {
  ScratchFolder folder;
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  folder.write("logo.png", std::string("\x89PNG\0\0", 6));
  folder.write("model.glb", std::string("glTF\0\0", 6));
  folder.write("notes.txt", "words");
  EXPECT_TRUE(is_whole(folder.path(), "logo.png"));
  // Also binary, but a .glb file is a scene and so is not treated as whole.
  EXPECT_FALSE(is_whole(folder.path(), "model.glb"));
  EXPECT_FALSE(is_whole(folder.path(), "notes.txt"));
  EXPECT_FALSE(is_whole(folder.path(), "gone.png"));
}

// Both a changed file and one git does not track yet count as unsaved, while same.txt, which git
// does not list, is dropped. In a folder outside git there is no answer, so the candidate is kept
// rather than lost.
TEST(UnsavedAmong, KeepsTheCandidatesGitListsAndAllWhenItCannotSay) {
  TARNEL_REQUIRE_TOOL("git");
  testing::GameTeam team;
  const fs::path ana = team.clone("ana", "Ana");
  team.write(ana, "new.txt", "new\n");
  team.write(ana, "readme.txt", "changed\n");
  EXPECT_EQ(unsaved_among(ana, {"readme.txt", "new.txt", "same.txt"}),
            (std::vector<std::string>{"readme.txt", "new.txt"}));
  const fs::path loose = team.sandbox().root() / "loose";
  fs::create_directories(loose);
  EXPECT_EQ(unsaved_among(loose, {"a.txt"}), std::vector<std::string>{"a.txt"});
}

TEST(Team, TheRosterAndAnInvitationOfAHostedGame) {
  testing::tolva_server::TolvaServer server;
  if (!server.listening()) GTEST_SKIP() << "the test server did not start";
  ScratchFolder home;
  testing::ScopedEnv env;
  env.set("TARNEL_HOME", home.path().string());
  env.unset("TARNEL_TOLVA_LINK");
  const std::string session = server.add_person({"ana", "Ana", "ana@example.com"});
  server.make_game("team", "game", "ana");
  // The session is stored under the server's own base address, where the calls below can find it,
  // and the id is what me() gives back.
  ASSERT_TRUE(tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.id = "ana";
    keys.set_session_at(server.base(), session);
  }));
  EXPECT_EQ(me(), "ana");
  const auto game = *tolva_client::Address::parse(server.link("team", "game"));
  auto invited = invite(game, "");
  ASSERT_TRUE(invited) << invited.error().message;
  auto listed = roster(game);
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->invites.size(), 1u);
  // Uses the id that invite returned, and the roster is then read again to see that the invitation
  // is gone.
  ASSERT_TRUE(take_back_invitation(game, invited->id));
  EXPECT_TRUE(roster(game)->invites.empty());

  EXPECT_FALSE(tolva(home.path())) << "no hosted game here";
}

}  // namespace
}  // namespace tarnel::app::work
