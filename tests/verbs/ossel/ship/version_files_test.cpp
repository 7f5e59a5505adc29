/*
 * Checks what version_files reads out of a recorded commit: its paths, its folders and, when
 * asked, the guids inside its .meta files. The first test records one commit on m0_ that holds a
 * readable guid beside several files whose guid must be left out, then reads it with and without
 * guids. The second passes texts that are no commit id and expects a refusal.
 */
#include "verbs/ossel/ship/version_files.h"

#include <gtest/gtest.h>

#include "ossel/content.h"
#include "verbs/ossel/ship/ship_team.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using testing::bytes_of;
using testing::open_desk;

class VersionFilesTest : public testing::ShipTeam {};

TEST_F(VersionFilesTest, ListsEveryPathAndTheGuidsOfSmallWholeMetaFilesOnly) {
  desk::Desk desk = open_desk(*context_);
  // The text opens with a proper guid line and is padded to one byte past kMaxMetaLen, so its size
  // is what keeps the guid out.
  std::string big = "guid: toolarge\n";
  big.resize(kMaxMetaLen + 1, 'x');
  const auto b = team_.b_folder().lexically_relative(team_.computers.scratch.path());
  team_.computers.scratch.write(b / "mine.meta", std::string_view("guid: mine\n"));
  team_.computers.scratch.write(b / "theirs.meta", std::string_view("guid: theirs\n"));
  // Both sides are stored first because the clash refers to them by spec. The size check matters:
  // with a single entry, front() and back() would be the same side.
  auto side = tarnel::ossel::content::store_files(desk.ossel, std::vector<std::string>{"mine.meta", "theirs.meta"});
  ASSERT_TRUE(side && side->size() == 2);
  // Assets/d.meta exists in the commit as a clash alone. Its path must still be listed, but
  // neither side's guid may be, as there is no single whole file to read it from.
  tarnel::ossel::Clash clash;
  clash.path = "Assets/d.meta";
  clash.kind = ClashKind::Uncombinable;
  clash.mine = side->front().spec;
  clash.theirs = side->back().spec;
  testing::Commit commit = testing::save_of(std::string(testing::kWork), m0_, {m0_});
  commit.clashes = {clash};
  const cas::Hash32 id = team_.record(desk.ossel, commit,
                                      {{"Assets/a.meta", bytes_of("fileFormatVersion: 2\nguid:  0123abc  \nx: 1\n")},
                                       {"Assets/b.meta", bytes_of("fileFormatVersion: 2\n")},
                                       {"Assets/big.meta", bytes_of(big)},
                                       {"Assets/c.txt", bytes_of("guid: notmeta\n")}},
                                      m0_);

  auto files = version_files(desk.ossel, id.to_hex(), true);
  ASSERT_TRUE(files) << files.error();
  for (const char* path : {"Assets/a.meta", "Assets/b.meta", "Assets/big.meta", "Assets/c.txt", "Assets/d.meta",
                           "level.txt", "code.lua"}) {
    EXPECT_TRUE(files->has_file(path)) << path;
  }
  EXPECT_TRUE(files->has_folder("Assets"));
  using Guids = std::map<std::string, std::string, std::less<>>;
  // The spaces around the value in a.meta are trimmed. b.meta has no guid line, and c.txt has one
  // but is no .meta file.
  EXPECT_EQ(files->guids(), (Guids{{"Assets/a.meta", "0123abc"}}));

  auto without = version_files(desk.ossel, id.to_hex(), false);
  ASSERT_TRUE(without) << without.error();
  EXPECT_TRUE(without->guids().empty());
  EXPECT_EQ(without->files(), files->files());
}

TEST_F(VersionFilesTest, ATextThatIsNoCommitIdIsRefused) {
  desk::Desk desk = open_desk(*context_);
  // A commit id is the full hex of a 32-byte hash, 64 digits. "0123" is hex but too short, "main"
  // names a ref, and "zz" is not hex.
  for (std::string_view text : {"", "main", "0123", std::string_view("zz").data()}) {
    auto files = version_files(desk.ossel, text, false);
    ASSERT_FALSE(files) << text;
    EXPECT_EQ(files.error().message(), "A commit is not named as one.");
    EXPECT_EQ(files.error().kind(), ErrorKind::Broken);
  }
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
