/*
 * Tests how a check's pass is written, keyed, stored and found again, from single records up to
 * passes shared through a server. Records come first: a pass is encoded, decoded under its key,
 * and refused when a field, the key or the closing check is wrong. Next come the paths an input
 * covers and the root hash worked out from them. The fixture then drives look and keep over one
 * scratch folder, where a root hash and a fake tool's version stand for the state of the project.
 * Tests change one of these, look again, and see whether the pass still counts.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cas/blake3.h"
#include "ddc/checks/passes.h"
#include "project/tools.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::ddc::checks {
namespace {

using tarnel::testing::ScopedEnv;
using tarnel::testing::ScratchFolder;

// Fills the whole hash with one byte, so hashes are equal exactly when their bytes are.
cas::Hash32 hash_of(std::uint8_t byte) {
  cas::Hash32 hash;
  hash.bytes.fill(byte);
  return hash;
}

// A person's pass: agent and machine keep their defaults, and tests set one of them to get the
// other two kinds. Every call gives equal values, the fixed time included, so keys from separate
// calls can be compared.
Pass a_pass() {
  Pass pass;
  pass.version = "0.1.0";
  pass.platform = "linux-x86_64";
  pass.command = "make test";
  pass.tool_version = "make 4.3";
  pass.person = "Ana";
  pass.root = hash_of(7);
  pass.time = 1700000000;
  return pass;
}

TEST(CheckPass, EncodesAndDecodesEachKindOfAsker) {
  Pass person = a_pass();
  Pass agent = a_pass();
  agent.agent = "Claude";
  Pass machine = a_pass();
  machine.machine = true;
  for (const Pass& pass : {person, agent, machine}) {
    const auto bytes = pass.encode();
    // The key is handed to decode beside the bytes, because a record is accepted only under the
    // key it belongs to.
    EXPECT_EQ(Pass::decode(pass.key(), bytes), pass);
    // Byte 5 holds the kind of asker, which is why the refusal test below edits that position.
    EXPECT_EQ(bytes[5], pass.who());
  }
  // Who ran it is part of the key; their names and the time are not.
  EXPECT_NE(person.key(), agent.key());
  EXPECT_NE(person.key(), machine.key());
  // From an agent's pass one can work out the key a person's pass would have, which lets a lookup
  // for an agent find what a person has already passed.
  EXPECT_EQ(agent.person_key(), person.key());
  Pass renamed = a_pass();
  renamed.person = "Bo";
  renamed.time = 1;
  EXPECT_EQ(renamed.key(), person.key());
}

// Each change is made to a fresh pass, so exactly one field differs from the reference key at a
// time. A new field that affects a check's result belongs in this list.
TEST(CheckPass, WhatChangesTheKey) {
  const cas::Hash32 key = a_pass().key();
  std::vector<std::function<void(Pass&)>> changes = {
      [](Pass& p) { p.version = "0.1.1"; },        [](Pass& p) { p.platform = "linux-aarch64"; },
      [](Pass& p) { p.command = "make check"; },   [](Pass& p) { p.tool_version = "make 4.4"; },
      [](Pass& p) { p.root = hash_of(8); },
  };
  for (const auto& change : changes) {
    Pass changed = a_pass();
    change(changed);
    EXPECT_NE(changed.key(), key);
  }
}

// Re-signs bytes after an edit so that only the edited field is at fault.
std::vector<std::uint8_t> resigned(std::vector<std::uint8_t> bytes) {
  // The last 32 bytes are the check, a hash over all that precedes them. They are cut off before
  // hashing and replaced, so the input must hold at least 32 bytes and any edit to those last
  // bytes is lost.
  bytes.resize(bytes.size() - 32);
  // The domain string must match the one encode uses. Otherwise every edited record would be
  // refused for its check and the field under test would not be reached.
  const cas::Hash32 check = cas::blake3::domain_hash("tarnel.ossel.check.pass.v1", bytes);
  bytes.insert(bytes.end(), check.bytes.begin(), check.bytes.end());
  return bytes;
}

TEST(CheckPass, RecordsThatAreNoPass) {
  const Pass pass = a_pass();
  const auto good = pass.encode();
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bytes;
    cas::Hash32 key;
  };
  // Edits a copy of the good record and signs it again. An edit that adds bytes has to put them
  // before the final 32, as the case with bytes left over does.
  auto with = [&](const std::function<void(std::vector<std::uint8_t>&)>& edit) {
    auto bytes = good;
    edit(bytes);
    return resigned(bytes);
  };
  auto flipped_check = good;
  // This record is not signed again, since that would mend the very bit flipped here.
  flipped_check.back() ^= 1;
  // A person's record whose sixth text (the agent) is not empty.
  auto with_agent_text = good;
  with_agent_text.resize(with_agent_text.size() - 32 - 2);
  with_agent_text.insert(with_agent_text.end(), {1, 0, 'x'});
  std::vector<std::uint8_t> too_long = good;
  // The zeros go in before the check and bring the total to 16,385 bytes whatever the size of the
  // good record: a record of 150 bytes would get 16,235 of them.
  too_long.insert(too_long.end() - 32, 16385 - good.size(), 0);
  const std::vector<Case> cases = {
      {"check does not match", flipped_check, pass.key()},
      {"asked under another key", good, hash_of(1)},
      {"who 3", with([](auto& b) { b[5] = 3; }), pass.key()},
      {"version 2", with([](auto& b) { b[4] = 2; }), pass.key()},
      {"reserved bytes set", with([](auto& b) { b[7] = 1; }), pass.key()},
      {"person with an agent's text", resigned(with_agent_text), pass.key()},
      {"cut short", resigned(std::vector<std::uint8_t>(good.begin(), good.begin() + 60)), pass.key()},
      {"bytes left over", with([](auto& b) { b.insert(b.end() - 32, 0); }), pass.key()},
      {"16,385 bytes", resigned(too_long), pass.key()},
      {"shorter than its check", {1, 2, 3}, pass.key()},
  };
  // A refused record gives an empty result, so callers can treat it like a pass that does not
  // exist.
  for (const Case& c : cases) EXPECT_EQ(Pass::decode(c.key, c.bytes), std::nullopt) << c.what;
}

using Entries = std::vector<std::pair<std::string, tree::conflict::EntryValue>>;

// The number given with a path becomes both the file's content hash and its size, so another
// number means a changed file. The entries keep the order of the list.
Entries entries_of(const std::vector<std::pair<std::string, std::uint8_t>>& files) {
  Entries entries;
  for (const auto& [path, byte] : files) {
    cas::FileSpec spec;
    spec.id = hash_of(byte);
    spec.size = byte;
    entries.emplace_back(path, tree::conflict::EntryValue::file(spec));
  }
  return entries;
}

// An input covers itself and what lies below it, compared by whole path parts. Slashes at its end
// make no difference.
TEST(CheckInputs, WhichPathsAnInputCovers) {
  EXPECT_TRUE(under("src", "src"));
  EXPECT_TRUE(under("src/a.txt", "src//"));
  // A plain prefix comparison would accept this one, as "srcs" begins with "src".
  EXPECT_FALSE(under("srcs/a.txt", "src"));
  EXPECT_FALSE(under("sr", "src"));

  const Entries entries = entries_of({{"README", 1}, {"src/a.txt", 2}, {"srcs/a.txt", 3}});
  EXPECT_EQ(read_by(entries, {"src/"}), std::vector<std::string>{"src/a.txt"});
  // An empty list of inputs reads every entry, here all three.
  EXPECT_EQ(read_by(entries, {}).size(), 3U);

  const auto root = input_root(entries, {"src"});
  ASSERT_TRUE(root);
  EXPECT_EQ(input_root(entries, {"src/"}), root);
  // What lies outside the inputs does not matter; what lies inside does.
  EXPECT_EQ(input_root(entries_of({{"README", 9}, {"src/a.txt", 2}, {"srcs/a.txt", 3}}), {"src"}), root);
  // Only the number of src/a.txt differs from the first list, 4 in place of 2, and that is enough
  // for another root.
  EXPECT_NE(input_root(entries_of({{"README", 1}, {"src/a.txt", 4}, {"srcs/a.txt", 3}}), {"src"}), root);
  // No entry lies under "docs", and one input without entries leaves the whole list without a
  // root, although "src" is there.
  EXPECT_EQ(input_root(entries, {"src", "docs"}), std::nullopt);
  EXPECT_EQ(input_root(entries, {}), std::nullopt);
}

// A folder of kept passes, a tool on PATH whose version the test sets, and
// the checks of a project.
class PassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch_ / "bin");
    set_tool_version("faketool 1.0");
    // The scratch folder goes in front so that faketool is found there, and the old PATH stays
    // behind it because the script still needs its shell and other programs.
    path_.set("PATH", (scratch_ / "bin").string() + ":" + std::string(std::getenv("PATH")));
  }

  void set_tool_version(const std::string& version) {
    // The version is pasted between single quotes in the script, so it must not contain one
    // itself.
    scratch_.write("bin/faketool", "#!/bin/sh\necho '" + version + "'\necho 'second line'\n");
    // Without the execute permission the script could not be run as a tool, so it is set again
    // after each write.
    std::filesystem::permissions(scratch_ / "bin/faketool", std::filesystem::perms::owner_all);
  }

  std::filesystem::path folder() const { return scratch_ / "checks"; }

  // Each call makes a new Passes over the same folder, so a test that keeps and then looks again
  // reads what was stored. The callback ignores the inputs it is given and returns root_ as it
  // stands when called; setting root_ before a look therefore plays the part of changed files.
  Passes look(const std::vector<project::Check>& checks, const Asker& asker = {"Ana", std::nullopt, false},
              std::shared_ptr<const tolva_client::Tolva> client = nullptr) {
    return Passes::look(folder(), std::move(client), checks, asker,
                        [this](const std::vector<std::string>&) { return root_; });
  }

  static std::vector<std::size_t> all_of(const std::vector<project::Check>& checks) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < checks.size(); ++i) indices.push_back(i);
    return indices;
  }

  ScratchFolder scratch_;
  ScopedEnv path_;
  // Empty means that an input is missing from the version being checked.
  std::optional<cas::Hash32> root_ = hash_of(1);
};

TEST_F(PassesTest, APassIsFoundOnEqualInputsOnly) {
  const std::vector<project::Check> checks = {project::Check::command("build", "faketool build", "faketool")};
  look(checks).keep(std::vector<std::size_t>{0});
  auto again = look(checks);
  ASSERT_TRUE(again.known(0));
  EXPECT_EQ(*again.known(0), "Already passed on this: Ana, just now.");

  root_ = hash_of(2);  // an input changed
  EXPECT_FALSE(look(checks).known(0));
  // The root is put back first, so the longer command is the sole difference in the next look.
  root_ = hash_of(1);
  EXPECT_FALSE(look({project::Check::command("build", "faketool build --all", "faketool")}).known(0));
  set_tool_version("faketool 1.1");
  EXPECT_FALSE(look(checks).known(0));
  // With everything as it was the pass is found again, which shows that the misses above did not
  // remove it.
  set_tool_version("faketool 1.0");
  EXPECT_TRUE(look(checks).known(0));
}

TEST_F(PassesTest, WhoseWordCountsForWhom) {
  const std::vector<project::Check> checks = {project::Check::command("build", "faketool build", "faketool")};
  const Asker agent{"Ana", "Claude", false};
  const Asker machine{"Ana", std::nullopt, true};
  const Asker person{"Bo", std::nullopt, false};

  // Who may rely on a pass depends on who made it: the agent's serves that agent, but neither a
  // person nor a build machine.
  look(checks, agent).keep(std::vector<std::size_t>{0});
  EXPECT_EQ(look(checks, agent).known(0), "Already passed on this: Claude for Ana, just now.");
  EXPECT_FALSE(look(checks, person).known(0));
  EXPECT_FALSE(look(checks, machine).known(0));

  look(checks, machine).keep(std::vector<std::size_t>{0});
  EXPECT_EQ(look(checks, machine).known(0), "Already passed on this: Ana, a build machine, just now.");
  EXPECT_FALSE(look(checks, person).known(0));

  // A person's pass serves everybody, and the words follow who made it.
  look(checks, Asker{"Bo\nthe\tbuilder", std::nullopt, false}).keep(std::vector<std::size_t>{0});
  // The agent's and the machine's own passes are still in the folder, yet the person's is the one
  // named to all three.
  for (const Asker& asker : {agent, machine, person}) {
    EXPECT_EQ(look(checks, asker).known(0), "Already passed on this: Bo the builder, just now.");
  }
}

// Checks run in order, and a skipped one must have no check after it that still has to run. With
// the last such check at index 0, indices 1 and 2 are skipped; with it at index 2, nothing is.
TEST_F(PassesTest, OnlyChecksAfterTheLastOneThatMustRunAreSkipped) {
  std::vector<project::Check> checks = {
      project::Check::command("a", "faketool a", "faketool"),
      project::Check::command("b", "faketool b", "faketool"),
      project::Check::command("c", "faketool c", "faketool"),
  };
  look(checks).keep(std::vector<std::size_t>{1, 2});  // only a lacks a pass
  auto passes = look(checks);
  EXPECT_FALSE(passes.known(0));
  EXPECT_TRUE(passes.known(1));
  EXPECT_TRUE(passes.known(2));

  // The passes for b and c from the first part would otherwise still be found.
  std::filesystem::remove_all(folder());
  look(checks).keep(std::vector<std::size_t>{0, 1});  // only c lacks one
  passes = look(checks);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(passes.known(i)) << i;

  // A check that may not be cached never has a pass, and makes those before it run.
  look(checks).keep(all_of(checks));
  checks[1].cache = false;
  passes = look(checks);
  EXPECT_FALSE(passes.has_key(1));
  // The pass for a is in the folder, but b comes after it and must run, so a runs too.
  EXPECT_FALSE(passes.known(0));
  EXPECT_TRUE(passes.known(2));

  // One whose tool is not installed is left out of that rule.
  checks[1] = project::Check::command("b", "no-such-tool-here b", "no-such-tool-here");
  passes = look(checks);
  EXPECT_TRUE(passes.known(0));
  EXPECT_TRUE(passes.known(2));
}

TEST_F(PassesTest, DamagedOrMissingPassesOnlyMeanTheCheckRuns) {
  const std::vector<project::Check> checks = {project::Check::command("build", "faketool build", "faketool")};
  root_ = std::nullopt;  // an input the version lacks
  auto passes = look(checks);
  EXPECT_FALSE(passes.has_key(0));
  // Without a key there is nothing to file the pass under, so keep writes nothing and does not
  // even create the folder.
  std::move(passes).keep(std::vector<std::size_t>{0});
  EXPECT_FALSE(std::filesystem::exists(folder()));

  root_ = hash_of(1);
  look(checks).keep(std::vector<std::size_t>{0});
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) {
    // Appending leaves the original bytes in place and makes every stored file longer than what
    // was written, which must count as no pass at all.
    if (entry.is_regular_file()) std::ofstream(entry.path(), std::ios::app) << "more";
  }
  EXPECT_FALSE(look(checks).known(0));
}

TEST_F(PassesTest, APassKeptOnOneComputerIsFoundOnAnotherThroughTheServer) {
  using tarnel::testing::tolva_server::TolvaServer;
  TolvaServer server;
  ASSERT_TRUE(server.listening());
  const std::string session = server.add_person({"ana", "Ana", "ana@example.com"});
  server.make_game("team", "game", "ana");
  auto address = *tolva_client::Address::parse(server.link("team", "game"));
  // The loopback server marks what a signed-in person puts 1, what a key puts 2.
  auto person = std::make_shared<const tolva_client::Tolva>(address, session);
  auto key = std::make_shared<const tolva_client::Tolva>(address, server.game_key("team", "game"));
  const std::vector<project::Check> checks = {project::Check::command("build", "faketool build", "faketool")};

  look(checks, {"Ana", std::nullopt, false}, person).keep(std::vector<std::size_t>{0});
  // With the local folder gone, the next look can get its answer only from the server.
  std::filesystem::remove_all(folder());
  EXPECT_EQ(look(checks, {"Bo", std::nullopt, false}, key).known(0), "Already passed on this: Ana, just now.");
  // ... and the pass came down to this computer.
  EXPECT_TRUE(look(checks).known(0));

  // A person's pass that a key put counts only for build machines; an
  // agent's pass is not a person's, so it counts whoever put it.
  std::filesystem::remove_all(folder());
  const std::vector<project::Check> other = {project::Check::command("other", "faketool other", "faketool")};
  const std::vector<project::Check> agents = {project::Check::command("agents", "faketool agents", "faketool")};
  look(other, {"Ana", std::nullopt, false}, key).keep(std::vector<std::size_t>{0});
  look(agents, {"Ana", "Claude", false}, key).keep(std::vector<std::size_t>{0});
  // Both passes were also kept locally, where the server's mark would play no part. Removing them
  // makes the four looks below depend on what the server says.
  std::filesystem::remove_all(folder());
  EXPECT_FALSE(look(other, {"Bo", std::nullopt, false}, key).known(0));
  EXPECT_TRUE(look(other, {"Bo", std::nullopt, true}, key).known(0));
  EXPECT_TRUE(look(agents, {"Bo", "Claude", false}, key).known(0));
  EXPECT_FALSE(look(agents, {"Bo", std::nullopt, false}, key).known(0));
}

}  // namespace
}  // namespace tarnel::ddc::checks
