// What version names mean on a hosted game, and the history read through
// a server that cannot answer commits in batches.

#include <gtest/gtest.h>

#include <string>

#include "verbs/ossel/desk/history_team.h"
#include "verbs/ossel/versions/history.h"
#include "verbs/ossel/versions/names.h"

namespace tarnel::verbs::ossel::versions {
namespace {

using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Main is m0, m1, m2; B stands on m2, which is all the folder knows.
class VersionNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"), {{"a.txt", bytes_of("0\n")}},
                            std::nullopt);
    m1_ = team_.commit_on_a(main_commit(CommitKind::Ship, {m0_}, 2, "Ana", "One"), {{"a.txt", bytes_of("1\n")}}, m0_);
    m2_ = team_.commit_on_a(main_commit(CommitKind::Ship, {m1_}, 3, "Ana", "Two"), {{"a.txt", bytes_of("2\n")}}, m1_);
    team_.move_ref("refs/main", std::nullopt, m2_);
    team_.join_b(m2_);
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
  cas::Hash32 m1_;
  cas::Hash32 m2_;
};

TEST_F(VersionNames, NameTheTipItsFirstParentsAndWhatTheFolderKnows) {
  context::Context context = team_.open_b();
  Ossel& ossel = *context.ossel;
  const cas::Hash32 unknown = cas::Hash32::from_hex(std::string(64, 'e')).value();
  struct Case {
    std::string name;
    std::optional<cas::Hash32> names;
  };
  const std::vector<Case> cases = {
      {"HEAD", m2_},
      {"HEAD^", m1_},
      {"HEAD^^", m0_},
      {"HEAD^^^", std::nullopt},  // m0 has no parent
      {"HEAD" + std::string(100000, '^'), std::nullopt},
      {"^", std::nullopt},
      {"", std::nullopt},
      {"head", std::nullopt},
      {"abc", std::nullopt},
      {m2_.to_hex().substr(0, 3), std::nullopt},  // too short to be a prefix
      {upper(m2_.to_hex().substr(0, 6)), m2_},
      {m2_.to_hex().substr(0, 10) + "^", m1_},
      {upper(m1_.to_hex()), m1_},
      {m1_.to_hex().substr(0, 8), std::nullopt},  // in the history, but no commit the folder knows
      {std::string(64, 'e'), unknown},            // a full id is taken unchecked
      {m2_.to_hex().substr(0, 6) + "g", std::nullopt},
  };
  for (const Case& one : cases) {
    auto named = commit_named(ossel, one.name);
    ASSERT_TRUE(named) << one.name.substr(0, 20) << ": " << named.error();
    EXPECT_EQ(*named, one.names) << one.name.substr(0, 20);
  }
}

TEST_F(VersionNames, AFilesVersionIsItsEntryInThatCommit) {
  context::Context context = team_.open_b();
  Ossel& ossel = *context.ossel;
  auto in_m1 = file_in_version(ossel, "HEAD^", "a.txt");
  ASSERT_TRUE(in_m1) << in_m1.error();
  ASSERT_TRUE(*in_m1);
  EXPECT_EQ(tarnel::ossel::content::read_whole(ossel, **in_m1).value(), bytes_of("1\n"));
  for (const std::string name : {"HEAD^", ":1", ":2", ":3", ":4", ":22"}) {
    auto none = file_in_version(ossel, name, name == "HEAD^" ? "b.txt" : "a.txt");
    ASSERT_TRUE(none) << name << ": " << none.error();
    EXPECT_FALSE(*none) << name;  // no such file there, or no clash at the folder's tip
  }
  // A mode of its own is no new version.
  cas::FileSpec spec = **in_m1;
  const std::string plain = entry_hex(spec);
  spec.mode = 0100755;
  EXPECT_EQ(entry_hex(spec), plain);
  EXPECT_EQ(entry_hex(std::nullopt), "");
}

TEST_F(VersionNames, AServerWithoutBatchesOfCommitsIsReadOneByOne) {
  tarnel::testing::tolva_server::Fault older;
  older.path_contains = "/commits/along";
  older.status = 404;
  older.code = "not_found";
  older.times = 100;
  team_.server().fail_next(older);
  context::Context context = team_.open_b();
  auto listed = history(context, "a.txt");
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> ids;
  for (const auto& version : listed->versions) ids.push_back(version.commit);
  EXPECT_EQ(ids, (std::vector<std::string>{m2_.to_hex(), m1_.to_hex(), m0_.to_hex()}));
  EXPECT_TRUE(listed->versions.front().in_folder);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::versions
