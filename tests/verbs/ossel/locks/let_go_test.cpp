// Letting go in a hosted game, against the loopback coordination server:
// this work's own holds go at once, a teammate's only after a warning and a
// yes, or when named by id with the confirmation given.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "verbs/locks/let_go.h"
#include "verbs/ossel/locks/hold.h"
#include "verbs/ossel/locks/lock_team.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using testing::LockTeam;
using testing::said;
using verbs::locks::Unlocked;

// B's folder does the letting go, for its own locks and for Ana's. The tests tell the two apart by
// whether a question or a warning is printed.
class HostedLetGo : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = team_.not_ready()) GTEST_SKIP() << *why;
    team_.ship_and_join();
  }

  void b_holds(std::vector<std::string> files) {
    context::Context context = team_.open_b();
    auto held = lock(context, {std::move(files)});
    ASSERT_TRUE(held) << held.error();
    // Lines printed while locking are cleared, so a test that compares the whole output sees only
    // what the letting go says.
    team_.lines.clear();
  }

  TarnelResult<Unlocked> unlock_on_b(std::vector<std::string> files, bool confirm = false,
                                     context::Mode mode = context::Mode::CommandLine,
                                     std::optional<std::uint8_t> answer = std::nullopt) {
    // Without an answer the context gets no confirm callback, so a test that expects a question
    // has to pass kYes or kNo.
    context::Context context = team_.open_b(mode, answer);
    return unlock(context, {std::move(files), confirm});
  }

  std::string id_of(const std::string& target) {
    // The ids come from the server's list, so the lock must still be held when this is called.
    // When it is not, the test fails here and an empty id is returned.
    for (const cas::LockSpec& lock : team_.server_locks()) {
      if (lock.target == target) return lock.id;
    }
    ADD_FAILURE() << "nobody holds " << target;
    return {};
  }

  LockTeam team_;
};

TEST_F(HostedLetGo, ThisWorksOwnHoldGoesWithoutAQuestion) {
  b_holds({"levels/main.tscn#Main/HUD", "notes.txt"});
  // A blank entry counts as none, and the hint then lists what the work holds, so that the user
  // can pick from it.
  auto blank = unlock_on_b({" "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Say which files to let go.");
  EXPECT_EQ(blank.error().hints(),
            std::vector<std::string>{"The work in this folder holds: levels/main.tscn#Main/HUD, notes.txt"});

  auto unlocked = unlock_on_b({"levels/main.tscn#Main/HUD"});
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(unlocked->let_go, std::vector<std::string>{"levels/main.tscn#Main/HUD"});
  EXPECT_TRUE(unlocked->others.empty());
  EXPECT_EQ(team_.lines, std::vector<std::string>{"✓ Let go of levels/main.tscn#Main/HUD. Other work can hold it now."});
  // Only the named lock goes; the work's other hold stays.
  EXPECT_EQ(team_.server_targets(), std::vector<std::string>{"bo/sword notes.txt"});
}

TEST_F(HostedLetGo, ATeammatesHoldNamedByItsPathIsWarnedOfAndAsked) {
  team_.a_holds({"levels/main.tscn#Main/MobPath"});
  // The confirmation is given, but the lock is named by its path, so the question is asked all the
  // same. The answer no is a result and not an error: nothing is let go, and the lock is still
  // listed under others.
  auto refused = unlock_on_b({"levels/main.tscn#Main/MobPath"}, true, context::Mode::CommandLine, context::kNo);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_TRUE(refused->let_go.empty());
  EXPECT_FALSE(refused->needs_confirmation);
  ASSERT_EQ(refused->others.size(), 1u);
  EXPECT_TRUE(said(team_.lines, "Ana holds levels/main.tscn#Main/MobPath for \"Ana/player\"") ||
              said(team_.lines, "Ana holds levels/main.tscn#Main/MobPath for"));
  EXPECT_TRUE(said(team_.lines, "  That work is not on the server: it has shipped, or nothing was ever saved on it."));
  EXPECT_TRUE(said(team_.lines, "Letting it go means anyone can change it. If that work is still changing it, "
                                "somebody's changes will have to be redone."));
  EXPECT_EQ(team_.lines.back(), "Nothing was changed.");
  EXPECT_EQ(team_.server_targets().size(), 1u);

  // Once the work has a save on the server, the warning says when.
  team_.team.move_ref("refs/works/ana/player", std::nullopt, team_.main);
  team_.lines.clear();
  // Naming the whole scene reaches the lock on a part inside it, so Main/MobPath goes although
  // only the file was named.
  auto yes = unlock_on_b({"levels/main.tscn"}, false, context::Mode::CommandLine, context::kYes);
  ASSERT_TRUE(yes) << yes.error();
  EXPECT_TRUE(said(team_.lines, "  That work was last saved "));
  EXPECT_EQ(yes->let_go, std::vector<std::string>{"levels/main.tscn#Main/MobPath"});
  EXPECT_TRUE(said(team_.lines, "✓ Ana no longer holds levels/main.tscn#Main/MobPath for "));
  EXPECT_TRUE(team_.server_locks().empty());
}

TEST_F(HostedLetGo, AnAgentIsToldHowToGoAheadByIdAndThenTheIdLetsGo) {
  team_.a_holds({"levels/main.tscn#Main/MobPath"});
  // The id is read while Ana still holds the lock; the text the agent is shown is checked against
  // its first seven characters.
  const std::string id = id_of("levels/main.tscn#Main/MobPath");
  // An agent cannot be asked a question, so the call succeeds with needs_confirmation set and
  // leaves the lock alone. As above, confirm has no effect on a lock named by path.
  auto asked = unlock_on_b({"levels/main.tscn#Main/MobPath"}, true, context::Mode::Agent);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_TRUE(asked->needs_confirmation);
  EXPECT_TRUE(said(team_.lines, "files: [\"" + id.substr(0, 7) + "\"], confirm: true"));
  EXPECT_TRUE(said(team_.lines, "  Ask the user first: this takes something away from a teammate."));
  EXPECT_TRUE(said(team_.lines, "  An id names one exact lock, so nothing is let go if it changes hands in the "
                                "meantime."));
  EXPECT_EQ(team_.server_locks().size(), 1u);

  team_.lines.clear();
  // Seven characters of the id are enough to name the lock. With confirm set it goes at once, and
  // the warning is not repeated.
  auto by_id = unlock_on_b({id.substr(0, 7)}, true, context::Mode::Agent);
  ASSERT_TRUE(by_id) << by_id.error();
  EXPECT_EQ(by_id->let_go, std::vector<std::string>{"levels/main.tscn#Main/MobPath"});
  EXPECT_FALSE(said(team_.lines, "Letting"));
  EXPECT_TRUE(team_.server_locks().empty());
}

TEST_F(HostedLetGo, AWholeSceneLetsGoOfItsPartsAndObjectDotPropertyOfThatProperty) {
  // Ana's two locks and B's two are all in place first, so each step below also shows which locks
  // it leaves alone.
  team_.a_holds({"levels/main.tscn#Main/MobPath", "levels/main.tscn#Main/ColorRect#anchor_right"});
  b_holds({"levels/main.tscn#Main/HUD", "notes.txt"});

  // The dot form names the same target as the "#" form that the lock is stored under. Only that
  // property goes, and Main/MobPath stays held.
  auto property = unlock_on_b({"levels/main.tscn#Main/ColorRect.anchor_right"}, false, context::Mode::CommandLine,
                              context::kYes);
  ASSERT_TRUE(property) << property.error();
  EXPECT_EQ(property->let_go, std::vector<std::string>{"levels/main.tscn#Main/ColorRect#anchor_right"});

  // One entry can let go of locks of several works: B's own Main/HUD and, after the yes, Ana's
  // Main/MobPath. notes.txt is another file and stays.
  auto whole = unlock_on_b({"levels/main.tscn"}, false, context::Mode::CommandLine, context::kYes);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->let_go, (std::vector<std::string>{"levels/main.tscn#Main/HUD", "levels/main.tscn#Main/MobPath"}));
  EXPECT_EQ(team_.server_targets(), std::vector<std::string>{"bo/sword notes.txt"});
}

TEST_F(HostedLetGo, EntriesThatNameNoLockAndLocksThatChangedAreRefused) {
  b_holds({"notes.txt"});
  const std::string id = id_of("notes.txt");
  // Three characters of a real id are too few to name a lock. A lock on a whole file is not found
  // by a part of it either, so notes.txt#x names nothing although notes.txt is held.
  for (const std::string& entry : {id.substr(0, 3), std::string("levels/main.tscn#Main/HUD"), std::string("zzzz"),
                                   std::string("notes.txt#x")}) {
    auto refused = unlock_on_b({entry});
    ASSERT_FALSE(refused) << entry;
    EXPECT_EQ(refused.error().message(), "Nobody holds \"" + entry + "\".");
  }

  // The server turns down the request itself, as when the locks changed after they were read. The
  // call reports this and does not try again, and the lock remains.
  team_.team.computers.refuse_next("DELETE", "/locks", 409, "locks_changed");
  auto changed = unlock_on_b({"notes.txt"});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "Could not let go: the locks changed a moment ago.");
  EXPECT_EQ(team_.server_targets(), std::vector<std::string>{"bo/sword notes.txt"});

  // Here the read of the locks fails, before there is anything to ask the server to remove, and
  // the message differs from the one above.
  team_.team.computers.refuse_next("GET", "/state", 503, "unavailable");
  auto offline = unlock_on_b({"notes.txt"});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message(), "Could not reach Tarnel, so nothing was let go.");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::locks
