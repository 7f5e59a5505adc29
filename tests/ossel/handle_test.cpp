/*
 * Checks how a handle on a game folder is opened and how it behaves once the server fails it.
 * Opening reads the head file for the game's address, and find climbs from a folder to the nearest
 * one with such a file. Handles under one TARNEL_HOME share a single store, so the tests point
 * that variable into a scratch folder before opening anything. The last group scripts the server's
 * refusals and counts requests to tell an unreachable server from one that answered with an error.
 */
#include "ossel/ossel.h"

#include <gtest/gtest.h>

#include "ossel/find.h"
#include "ossel/head.h"
#include "ossel/two_computers.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "workspace/store/batch.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ScopedEnv;
using tarnel::testing::ScratchFolder;
using testing::TwoComputers;

constexpr const char* kLink = "tarnel://tolva.example/team/game";

class Heads : public ::testing::Test {
 protected:
  // The home must be set before a handle is opened, because the store is placed under it.
  void SetUp() override { env_.set("TARNEL_HOME", (scratch_ / "home").string()); }
  TarnelResult<Ossel> open_with_head(const std::string& text) {
    scratch_.write("game/.tarnel/head", text);
    return Ossel::open(scratch_ / "game");
  }
  ScratchFolder scratch_;
  ScopedEnv env_;
};

TEST_F(Heads, AHeadThatDoesNotReadIsRefusedInItsOwnWords) {
  const std::string newer = "This game was set up by a newer Tarnel than this one.";
  const std::string no_game =
      (scratch_ / "game/.tarnel/head").string() + " does not say which game this is.";
  // A format that is not the number 1, be it 2, the text "1" or none at all, is answered as newer,
  // even with a good address. Only with format 1 does the game field decide the message.
  const struct {
    std::string head;
    std::string message;
  } cases[] = {
      {std::string("{\"format\": 2, \"game\": \"") + kLink + "\"}", newer},
      {std::string("{\"format\": \"1\", \"game\": \"") + kLink + "\"}", newer},
      {std::string("{\"game\": \"") + kLink + "\"}", newer},
      {"not json", no_game},
      {"{\"format\": 1}", no_game},
      {"{\"format\": 1, \"game\": 5}", no_game},
      {"{\"format\": 1, \"game\": \"not an address\"}", no_game},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.head);
    auto opened = open_with_head(each.head);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), each.message);
    EXPECT_FALSE(opened.error().hints().empty());
  }
}

TEST_F(Heads, AKeyInTheHeadIsDroppedAndAMissingHeadIsAnIoError) {
  auto opened =
      open_with_head(std::string("{\"format\":1,\"game\":\"") + kLink + "#secret-key\"}\n");
  ASSERT_TRUE(opened) << opened.error();
  // Whatever follows the # in the address is left behind on reading, and the head still opens.
  EXPECT_FALSE(opened->game().key);
  EXPECT_EQ(opened->game().to_string(), tolva_client::Address::parse(kLink)->to_string());

  auto missing = Ossel::open(scratch_ / "elsewhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Broken);
}

TEST_F(Heads, WrittenHeadsReadBackWithoutTheKey) {
  auto address = *tolva_client::Address::parse(std::string(kLink) + "#secret-key");
  ASSERT_TRUE(write_head(scratch_ / "new", address));
  // to_string() leaves the key out. If it did not, the comparison after this one would fail, since
  // reading a head drops the key.
  EXPECT_EQ(tarnel::testing::read_file_text(head_path(scratch_ / "new")),
            "{\"format\":1,\"game\":\"" + address.to_string() + "\"}\n");
  EXPECT_EQ(read_head(scratch_ / "new").value().to_string(), address.to_string());
}

TEST(Find, TheNearestFolderWhoseStateHoldsAHeadFile) {
  ScratchFolder scratch;
  scratch.write("game/.tarnel/head", "{}");
  scratch.make_folder("game/assets/deep");
  scratch.make_folder("other/.tarnel/head");  // a folder named head does not count
  // The head holds only {}, which names no game, so find goes by the file being there and not by
  // what it says.
  EXPECT_EQ(find(scratch / "game"), scratch / "game");
  EXPECT_EQ(find(scratch / "game/assets/deep"), scratch / "game");
  EXPECT_EQ(find(scratch / "other"), std::nullopt);
  // A second head closer to the starting folder now wins over the one in game.
  scratch.write("game/assets/.tarnel/head", "{}");
  EXPECT_EQ(find(scratch / "game/assets/deep"), scratch / "game/assets");
}

TEST(SharedStore, HandlesOfOneHomeShareOneStoreThatSeesWhatOthersAdded) {
  ScratchFolder scratch;
  ScopedEnv env;
  env.set("TARNEL_HOME", (scratch / "home").string());
  const auto game = *tolva_client::Address::parse(kLink);
  auto first = Ossel::open_shared_store(scratch / "one", game);
  ASSERT_TRUE(first) << first.error();

  // Another process: its own opening of the same store root.
  auto other = workspace::store::Store::open_at(scratch / "home/cas", true);
  ASSERT_TRUE(other);
  const platform::Bytes chunk = {1, 2, 3, 4};
  auto batch = (*other)->batch(cas::packframe::Transform::Raw);
  const cas::Hash32 id = batch.add(std::nullopt, chunk).value();
  ASSERT_TRUE(std::move(batch).finish());
  // The first handle's store does not notice by itself what another opening of the same root has
  // added.
  EXPECT_FALSE(first->store().has_chunk(id));

  // Opening again hands back the same store object, brought up to date on the way, so the first
  // handle sees the chunk from here on as well.
  auto second = Ossel::open_shared_store(scratch / "two", game);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(&first->store(), &second->store());
  EXPECT_TRUE(second->store().has_chunk(id));

  // Sharing goes by home folder, not by process: another TARNEL_HOME gets a store of its own.
  env.set("TARNEL_HOME", (scratch / "elsewhere").string());
  auto third = Ossel::open_shared_store(scratch / "three", game);
  ASSERT_TRUE(third);
  EXPECT_NE(&first->store(), &third->store());
}

TEST(SharedStore, NoHomeFolderIsRefused) {
  ScopedEnv env;
  // With both variables gone there is no place for the store, and opening returns an error.
  env.unset("TARNEL_HOME");
  env.unset("HOME");
  auto opened = Ossel::open_shared_store("/nowhere", *tolva_client::Address::parse(kLink));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "This computer does not say where a person's own folder is.");
}

class OfflineRule : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TEAM(computers_); }
  TwoComputers computers_;
  // 64 hex digits make the 32 bytes of a well-formed id. No such commit has to exist, as the tests
  // have the request refused.
  const cas::Hash32 some_commit_ = cas::Hash32::from_hex(std::string(64, 'a')).value();
};

// An overloaded server counts as unreachable: the handle asks nothing more
// for the rest of the operation.
TEST_F(OfflineRule, Http503MakesTheHandleOfflineWithNoLaterRequest) {
  Ossel b = computers_.open_on(computers_.team.b);
  computers_.refuse_next("GET", "/commits/", 503, "busy");
  auto first = b.commit(some_commit_);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "Could not reach Tarnel.");
  EXPECT_TRUE(b.offline());
  // requests() hands over what came in since it was last asked. One request is taken here, so the
  // empty list further down means the second commit() sent nothing.
  EXPECT_EQ(computers_.requests().size(), 1u);

  auto again = b.commit(some_commit_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Could not reach Tarnel.");
  EXPECT_TRUE(computers_.requests().empty());
  // Being offline is no error for server(): the result holds a value, and that value is null.
  EXPECT_FALSE(b.server().value());
}

TEST_F(OfflineRule, Http501IsAnErrorAndLeavesTheHandleOnline) {
  Ossel b = computers_.open_on(computers_.team.b);
  computers_.refuse_next("GET", "/commits/", 501, "not_implemented");
  auto answer = b.commit(some_commit_);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Tarnel's server did not accept that.");
  EXPECT_FALSE(b.offline());
  EXPECT_TRUE(b.server().value());
}

TEST_F(OfflineRule, WithoutAKeyTheServerIsNeededInVainAsSignedOut) {
  Ossel b = computers_.open_on(computers_.team.b);
  fs::remove(computers_.team.b.home / "tolva.json");
  // The key file went after the handle was opened, so the key is looked up when the server is
  // needed. Unlike the offline case, server() itself fails here.
  for (auto result : {b.need_server(), b.server()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "This computer is not signed in, and has no key to this game.");
    EXPECT_EQ(result.error().kind(), ErrorKind::SignIn);
  }
  EXPECT_FALSE(b.offline());
  EXPECT_TRUE(computers_.requests().empty());
}

}  // namespace
}  // namespace tarnel::ossel
