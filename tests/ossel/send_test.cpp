// Sending saves from computer A to the loopback server: only what the server
// lacks goes, in packs ordered chunks, file maps, trees; bad local content
// and server refusals stop it before anything wrong is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "cas/packframe.h"
#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "ossel/send.h"
#include "ossel/two_computers.h"
#include "support/sample_data.h"
#include "tree/conflict.h"
#include "tree/prolly_tree.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using testing::TwoComputers;
using tolva_client::SwapOutcome;
using tolva_client::SwapRequest;
using Bytes = platform::Bytes;
using Ids = std::vector<cas::Hash32>;

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Removes the old file first, so a new one is made in its place. Removing a path that doesn't
// exist is no error, so this also puts back a block that a test deleted.
void replace_file(const fs::path& path, const Bytes& bytes) {
  fs::remove(path);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Matches by the start of the request, so "PUT" counts every upload and a longer start counts
// those to one path.
std::size_t count_of(const std::vector<std::string>& requests, std::string_view start) {
  return static_cast<std::size_t>(std::ranges::count_if(
      requests, [&](const std::string& request) { return request.starts_with(start); }));
}

// What one piece of an uploaded pack is.
enum class Piece { Chunk, MapBlock, TreeBlock };

// One entry of an uploaded pack. Chunks and empty blocks have the level -1.
struct Uploaded {
  Piece piece;
  cas::Hash32 id;
  int level;  // a block's first byte
};

// Gives each test a loopback server with its team and an open handle on computer A. The helpers
// look at the sending from both ends: from the packs the server holds, and from the requests it
// got. Reading the requests also clears them, so tests call requests() just before the step they
// want to watch.
class Sending : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TEAM(computers_);
    // The handle can be opened only once the team is there, so it is kept in an optional and
    // filled here.
    a_.emplace(computers_.open_on(computers_.team.a));
    client_ = a_->need_server().value();
  }

  Ossel& a() { return *a_; }
  const Tolva& client() { return *client_; }

  // The pieces of the packs, in upload order, told apart by which layout
  // names them.
  std::vector<Uploaded> pieces_of(const Ids& packs) {
    // This is a copy of the server's game as it is now, so the references to pack bytes below stay
    // valid, but later uploads don't show in it.
    const auto game = computers_.team.server().game("team", "game");
    std::vector<Uploaded> pieces;
    for (const cas::Hash32& pack : packs) {
      const Bytes& bytes = game.packs.at(pack);
      // The whole pack is passed as its own tail, so the directory is sure to be in it. Reading
      // the variant as a directory throws if the tail turned out to be something else.
      auto tail = cas::packframe::read_tail(bytes, bytes.size(), pack).value();
      for (const auto& entry : std::get<cas::packframe::PackDirectory>(tail).entries) {
        pieces.push_back(classify(entry.id));
      }
    }
    return pieces;
  }

  Uploaded classify(const cas::Hash32& id) {
    // Goes by A's block store and not by the pack: an id that A doesn't have as a block is taken
    // to be a chunk. This works for packs that A sent itself.
    auto block = a().store().blocks().get(id).value();
    if (!block) return {Piece::Chunk, id, -1};
    const int level = (*block)->empty() ? -1 : (*block)->front();
    // A block's id depends on the layout it was made under. If hashing the bytes under the file
    // map layout gives the id back, it is a file map block, otherwise a tree block.
    const bool map = cas::same_id(tree::kFileMapLayout.node_id(**block), id);
    return {map ? Piece::MapBlock : Piece::TreeBlock, id, level};
  }

  void expect_sent_once_in_order(const Ids& packs,
                                 const std::vector<std::optional<send::SendReport>>& reports,
                                 std::uint64_t files);

  std::vector<std::string> pack_puts() {
    std::vector<std::string> puts;
    for (const std::string& request : computers_.requests()) {
      if (request.starts_with("PUT /v1/projects/team/game/packs/")) puts.push_back(request);
    }
    return puts;
  }

  // Points the work's ref at head and names the packs that were sent for it. A refusal by the
  // server comes back as one of the outcomes, so value() throws only if the call itself failed.
  SwapOutcome swap_work(const cas::Hash32& head, const Ids& packs) {
    SwapRequest request;
    request.ref_name = "refs/works/ana/sending";
    request.owner = "Ana";
    request.packs = packs;
    request.work = "ana/sending";
    request.new_commit = head;
    return client().swap(request).value();
  }

  // Makes a commit over a tree that already exists, for the kinds that save_on_a doesn't make. It
  // brings no new files of its own.
  cas::Hash32 commit_of(const cas::Hash32& tree, CommitKind kind, Ids parents) {
    Commit commit;
    commit.kind = kind;
    commit.tree_root = tree;
    commit.parents = std::move(parents);
    commit.author = "Ana";
    commit.message = std::string(commit_kind_text(kind));
    return Commit::store(a(), commit).value();
  }

  cas::Hash32 root_of(const cas::Hash32& commit) { return a().tree_root_of(commit).value(); }

  // Declared first, so it is destroyed last: the client and the handle are gone before the server
  // and the folders they use.
  TwoComputers computers_;
  std::optional<Ossel> a_;
  std::shared_ptr<const Tolva> client_;
};

// A 3 MiB file kept as a file map, the same bytes again at another path, a
// second large file sharing most of its chunks, an empty file and a small
// one.
std::map<std::string, Bytes> game_files() {
  const Bytes big = sample_bytes(SampleKind::Mixed, 3 << 20, 7);
  // Begins with the same 3 MiB and adds 300000 bytes at the end, so the chunks of the common front
  // are the same in both files and need to go just once.
  Bytes bigger = big;
  const Bytes tail = sample_bytes(SampleKind::Binary, 300000, 8);
  bigger.insert(bigger.end(), tail.begin(), tail.end());
  return {{"art/big.bin", big},       {"art/copy.bin", big},        {"art/bigger.bin", bigger},
          {"empty.txt", {}},          {"notes.txt", text_bytes("hello\n")}};
}

using Reports = std::vector<std::optional<send::SendReport>>;

// Each piece once, chunks before file-map blocks before tree blocks, leaves
// first; one report per pack with the bytes so far, then the end.
void Sending::expect_sent_once_in_order(const Ids& packs, const Reports& reports,
                                        std::uint64_t files) {
  const std::vector<Uploaded> pieces = pieces_of(packs);
  // An insert that finds the id already there returns false, so this fails for a piece that is in
  // two packs or twice in one.
  std::set<cas::Hash32> distinct;
  for (const Uploaded& piece : pieces) EXPECT_TRUE(distinct.insert(piece.id).second);
  // The rank compares the kind first, in the order of the enumerators, and then the level. A chunk
  // is (0, -1) and comes before any file map block (1, n), which comes before any tree block (2,
  // n); within one kind the lower level goes first. Changing the order of Piece would change what
  // this checks.
  auto rank = [](const Uploaded& piece) { return std::pair(static_cast<int>(piece.piece), piece.level); };
  EXPECT_TRUE(std::ranges::is_sorted(pieces, {}, rank));
  // Without these two checks the order would hold trivially for packs that have chunks alone.
  EXPECT_TRUE(std::ranges::any_of(pieces, [](const Uploaded& p) { return p.piece == Piece::MapBlock; }));
  EXPECT_TRUE(std::ranges::any_of(pieces, [](const Uploaded& p) { return p.piece == Piece::TreeBlock; }));

  // One report for each pack and an empty one at the end.
  ASSERT_EQ(reports.size(), packs.size() + 1);
  const auto game = computers_.team.server().game("team", "game");
  std::uint64_t pack_bytes = 0;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    // The bytes add up over the packs: with packs of 60 and 10 bytes the reports say 60 and then
    // 70. The file count is the full number from the first report on.
    pack_bytes += game.packs.at(packs[i]).size();
    EXPECT_EQ(reports[i], (send::SendReport{files, pack_bytes}));
  }
  EXPECT_FALSE(reports.back());
}

TEST_F(Sending, AVersionGoesOnceChunksThenFileMapsThenTreesLeavesFirst) {
  const cas::Hash32 save = computers_.save_on_a(a(), game_files());
  computers_.requests();
  Reports reports;
  const auto packs = send::send_trees(a(), client(), Ids{root_of(save)}, {},
                                    [&](const auto& report) { reports.push_back(report); });
  ASSERT_TRUE(packs) << packs.error().error();
  ASSERT_EQ(packs->size(), 1u);
  // Three files hold bytes (the copy is the same file, the empty one none).
  expect_sent_once_in_order(*packs, reports, 3);

  // Sent again, the server holds the root: one question, nothing uploaded.
  computers_.requests();
  // The earlier packs are not mentioned to the call; it learns from the server that nothing is
  // missing and returns no pack ids.
  EXPECT_EQ(send::send_trees(a(), client(), Ids{root_of(save)}, {}).value(), Ids{});
  const auto requests = computers_.requests();
  EXPECT_EQ(count_of(requests, "POST"), requests.size());
  EXPECT_EQ(count_of(requests, "PUT"), 0u);
}

// More than one pack's worth: each upload runs while the next pack fills.
TEST_F(Sending, ContentPastOnePackGoesInSeveralPacksInOrder) {
  // 70 MiB of random bytes don't compress, so the content can't shrink into a single pack.
  const cas::Hash32 save = computers_.save_on_a(
      a(), {{"huge.bin", sample_bytes(SampleKind::Random, 70 << 20, 3)},
            {"notes.txt", text_bytes("hello\n")}});
  Reports reports;
  const auto packs = send::send_trees(a(), client(), Ids{root_of(save)}, {},
                                    [&](const auto& report) { reports.push_back(report); });
  ASSERT_TRUE(packs) << packs.error().error();
  ASSERT_EQ(packs->size(), 2u);
  expect_sent_once_in_order(*packs, reports, 2);
}

// A stop asked for between packs ends the sending there: the packs sent
// so far stay, and the rest is never uploaded.
TEST_F(Sending, AStopBetweenPacksEndsTheSendingWithItsError) {
  const cas::Hash32 save = computers_.save_on_a(
      a(), {{"huge.bin", sample_bytes(SampleKind::Random, 70 << 20, 4)}, {"notes.txt", text_bytes("hello\n")}});
  int asked = 0;
  // Agrees the first time and refuses the second. Since it is asked before each pack, the first
  // pack goes up and the second doesn't, which is why asked ends at 2 with one PUT.
  const send::SendStop stop = [&]() -> TarnelResult<void> {
    if (++asked == 1) return {};
    return std::unexpected(TarnelError("Stopped."));
  };
  computers_.requests();
  const auto packs = send::send_trees(a(), client(), Ids{root_of(save)}, {}, {}, stop);
  ASSERT_FALSE(packs);
  // A stop keeps its own error and is not reported as being offline, so a caller can tell the two
  // apart.
  EXPECT_FALSE(packs.error().is_offline());
  EXPECT_EQ(packs.error().error().message(), "Stopped.");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(count_of(computers_.requests(), "PUT"), 1u) << "one pack went before the stop";
  // Sent again with no stop, the rest goes.
  const auto rest = send::send_trees(a(), client(), Ids{root_of(save)}, {});
  ASSERT_TRUE(rest) << rest.error().error();
  EXPECT_FALSE(rest->empty());
}

TEST_F(Sending, AfterTheFreshnessRuleFiresBlocksGoAgainButHeldChunksDoNot) {
  const cas::Hash32 save = computers_.save_on_a(a(), game_files());
  const Ids first = send::send_trees(a(), client(), Ids{root_of(save)}, {}).value();
  // Counts the file map and tree blocks of the first sending. The second one must send exactly
  // that many pieces, with no chunk among them.
  const std::size_t blocks = std::ranges::count_if(
      pieces_of(first), [](const Uploaded& p) { return p.piece != Piece::Chunk; });

  // Moves the time of the last question back by 259201 seconds, which is three days and one
  // second. The client then answers the swap with SendAgain, since what it knew of the server is
  // too old to rely on.
  client().freshness().asked_at.store(tolva_client::now_secs() - 259201);
  SwapRequest request;
  request.ref_name = "refs/works/ana/sending";
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::SendAgain>(client().swap(request)->value));

  const Ids again = send::send_trees(a(), client(), Ids{root_of(save)}, {}).value();
  const std::vector<Uploaded> pieces = pieces_of(again);
  EXPECT_EQ(pieces.size(), blocks);
  EXPECT_TRUE(std::ranges::none_of(pieces, [](const Uploaded& p) { return p.piece == Piece::Chunk; }));
  // The second sending has asked the server afresh, so there is a known time here again.
  EXPECT_NE(client().freshness().asked_at.load(), tolva_client::kUnknown);
}

TEST_F(Sending, ClashSidesAndExtraFilesAreListedOnce) {
  const cas::Hash32 save = computers_.save_on_a(
      a(), {{"a.txt", text_bytes("mine\n")}, {"b.txt", text_bytes("theirs\n")},
            {"c.txt", text_bytes("base\n")}, {"draft.txt", text_bytes("draft\n")}});
  const cas::Hash32 root = root_of(save);
  auto spec = [&](std::string_view path) { return content::file_at(a(), root, path).value().value(); };
  // The clash holds both sides with weight 1 and the base with weight -1, so the weights add up to
  // 1. All three versions need their content on the server, the base included.
  std::vector<tree::conflict::WeightedVersion> sides{
      {1, spec("a.txt")}, {1, spec("b.txt")}, {-1, spec("c.txt")}};
  // Puts the versions in the order of their encoded bytes before the clash is encoded.
  std::ranges::sort(sides, {}, [](const auto& side) { return side.version->to_bytes(); });
  Blocks blocks(a());
  tree::TreeBuilder builder(blocks, tree::kTreeLayout);
  const Bytes a_value = tree::conflict::EntryValue::file(spec("a.txt")).encode();
  const Bytes clash_value = tree::conflict::EntryValue::clash(sides).encode();
  // The tree has a.txt twice: as a plain entry here, and as one side of the clash at x.txt below.
  ASSERT_TRUE(builder.add(text_bytes("a.txt"), a_value));
  ASSERT_TRUE(builder.add(text_bytes("x.txt"), clash_value));
  const cas::Hash32 clashed = builder.finish().value();

  std::optional<send::SendReport> last;
  // The draft is in no tree and goes only because it is listed here. The other one is in the tree
  // already and must not be counted again.
  const std::vector<cas::FileSpec> extra{spec("draft.txt"), spec("a.txt")};
  // The last report is empty, so it is skipped to keep the final numbers.
  const Ids packs = send::send_trees(a(), client(), Ids{clashed}, extra,
                                   [&](const auto& report) { if (report) last = report; })
                        .value();
  ASSERT_TRUE(last);
  // The four files are a, b, c and draft. The first of them is reached three ways, as an entry, as
  // a clash side and as an extra, but counts once. Each is a few bytes long and so makes one
  // chunk, which gives the four chunks below.
  EXPECT_EQ(last->files, 4u);
  EXPECT_EQ(std::ranges::count_if(pieces_of(packs),
                                  [](const Uploaded& p) { return p.piece == Piece::Chunk; }),
            4);
}

TEST_F(Sending, ACommitNamesThePacksSentForIt) {
  const cas::Hash32 save = computers_.save_on_a(a(), {{"a.txt", text_bytes("one\n")}});
  Commit commit = a().commit(save).value();
  commit.kind = CommitKind::Ship;
  commit.parents = {save};
  // Starts with a pack that was not sent for this commit. Sending replaces the list in the
  // caller's commit with the packs that really went.
  commit.packs = {cas::Hash32{}};
  const cas::Hash32 id = send::send_commit(a(), client(), commit).value();
  EXPECT_EQ(commit.packs.size(), 1u);
  // The id is made after the packs are filled in, so it matches the commit as it is now and not as
  // it was passed in. A's cache and the server must both hold that same JSON.
  EXPECT_EQ(id, commit_id(commit.json()));
  EXPECT_EQ(Commit::read_cached(a(), id), commit.json());
  EXPECT_EQ(computers_.team.server().game("team", "game").commits.at(id), commit.json());

  // The same tree again needs nothing new.
  commit.message = "again";
  const cas::Hash32 again = send::send_commit(a(), client(), commit).value();
  // The tree is on the server already, so the list from the first sending is cleared and not
  // carried over.
  EXPECT_EQ(commit.packs, Ids{});
  EXPECT_EQ(Commit::decode(*Commit::read_cached(a(), again))->packs, Ids{});
}

// main: begin <- ship; the work: begin <- w1 <- w2, then a combine of w2
// and the ship, then w3 on top.
class SendingWork : public Sending {
 protected:
  void SetUp() override {
    Sending::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Without this check the
    // lines below would use a handle that was never opened.
    if (HasFatalFailure()) return;
    begin_ = commit_of(TwoComputers::empty_tree(a()), CommitKind::Begin, {});
    const cas::Hash32 shipped = computers_.save_on_a(a(), {{"main.txt", text_bytes("main\n")}});
    ship_ = commit_of(root_of(shipped), CommitKind::Ship, {begin_});
    w1_ = computers_.save_on_a(a(), {{"w1.txt", text_bytes("one\n")}}, begin_);
    w2_ = computers_.save_on_a(a(), {{"w2.txt", sample_bytes(SampleKind::Mixed, 200000, 9)}}, w1_);
    // Uses the tree of w2 again, so this commit adds no content, only a second parent that leads
    // to main's ship.
    combined_ = commit_of(root_of(w2_), CommitKind::Combine, {w2_, ship_});
    w3_ = computers_.save_on_a(a(), {{"w3.txt", text_bytes("three\n")}}, combined_);
    // Clears the requests made while setting up, so that the tests see just their own.
    computers_.requests();
  }

  // The commits put, in order.
  Ids commits_put() {
    Ids put;
    for (const std::string& request : computers_.requests()) {
      const std::string prefix = "PUT /v1/projects/team/game/commits/";
      // What follows the prefix is the commit id in hex. Collecting the ids clears the requests,
      // so a second call gives only the commits put since.
      if (request.starts_with(prefix)) put.push_back(*cas::Hash32::from_hex(request.substr(prefix.size())));
    }
    return put;
  }

  cas::Hash32 begin_, ship_, w1_, w2_, combined_, w3_;
};

TEST_F(SendingWork, SavesGoOldestFirstAsCachedAndStopAtMainsShips) {
  // The last argument is where the server's ref stands. Without one, the walk goes from w3 back
  // through the parents until it meets main's commits.
  const Ids packs = send::send_work(a(), client(), w3_, std::nullopt).value();
  // Parents go before their children. The walk finds them newest first, so this shows that they
  // were put in order before sending.
  EXPECT_EQ(commits_put(), (Ids{w1_, w2_, combined_, w3_}));
  const auto game = computers_.team.server().game("team", "game");
  for (const cas::Hash32& id : {w1_, w2_, combined_, w3_})
    EXPECT_EQ(game.commits.at(id), *Commit::read_cached(a(), id));
  // The ship and the begin are left for main and not sent with the work, and the swap below
  // succeeds all the same.
  EXPECT_FALSE(game.commits.contains(ship_));
  EXPECT_FALSE(game.commits.contains(begin_));
  EXPECT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(swap_work(w3_, packs).value));

  // A second push: every save asked about again, no pack.
  EXPECT_EQ(send::send_work(a(), client(), w3_, std::nullopt).value(), Ids{});
  EXPECT_EQ(count_of(computers_.requests(), "PUT /v1/projects/team/game/packs/"), 0u);
  // Up to where the server's ref stands: nothing at all.
  EXPECT_EQ(send::send_work(a(), client(), w3_, w3_).value(), Ids{});
  EXPECT_EQ(computers_.requests(), std::vector<std::string>{});
}

TEST_F(SendingWork, ASwapMissingAParentLosesNothingAndTheNextSendCompletesIt) {
  // Says that the server's ref is at the combine, which the server doesn't have. The sending
  // believes it and puts w3 alone, so the swap finds a parent missing.
  const Ids packs = send::send_work(a(), client(), w3_, combined_).value();
  EXPECT_EQ(commits_put(), Ids{w3_});
  const SwapOutcome refused = swap_work(w3_, packs);
  ASSERT_TRUE(std::holds_alternative<SwapOutcome::Missing>(refused.value));
  EXPECT_EQ(std::get<SwapOutcome::Missing>(refused.value).message, "A parent commit is missing");

  const Ids rest = send::send_work(a(), client(), w3_, std::nullopt).value();
  EXPECT_EQ(commits_put(), (Ids{w1_, w2_, combined_, w3_}));
  // The swap names the packs of both sendings: the second didn't repeat content that the first had
  // already brought to the server.
  Ids all = packs;
  all.insert(all.end(), rest.begin(), rest.end());
  ASSERT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(swap_work(w3_, all).value));

  Ossel b = computers_.open_on(computers_.team.b);
  const cas::Hash32 root = b.tree_root_of(w3_).value();
  // Reads a file that w2 brought in through the tree of w3, so it shows that the content of the
  // older saves arrived as well.
  const cas::FileSpec w2_file = content::file_at(b, root, "w2.txt").value().value();
  EXPECT_EQ(content::read_whole(b, w2_file).value(), sample_bytes(SampleKind::Mixed, 200000, 9));
}

TEST_F(SendingWork, SavesMissingFromTheCacheEndTheWalkAlongTheirLine) {
  // With w1 gone from the cache the walk can't go past w2 on that line. This is not an error: w2
  // and what comes after it still go, in order.
  fs::remove(commit_cache_path(a().store().root(), w1_));
  EXPECT_TRUE(send::send_work(a(), client(), w3_, std::nullopt));
  EXPECT_EQ(commits_put(), (Ids{w2_, combined_, w3_}));
}

// Saves that name each other as parents cannot be put in order.
TEST(ParentsFirst, OrdersByPassesAndRefusesALoop) {
  // Builds ids that differ in their first byte, which is all the ordering needs to tell them
  // apart.
  auto id = [](std::uint8_t n) {
    cas::Hash32 hash{};
    hash.bytes[0] = n;
    return hash;
  };
  // A parent that isn't among the saves. It holds nothing back, as there is nothing to wait for.
  const cas::Hash32 outside = id(9);
  // The order is given as positions in saves, not as ids.
  struct Case {
    std::vector<send::Waiting> saves;
    std::vector<std::size_t> order;  // empty: refused
  };
  // In the third case the first pass leaves position 0 waiting for its parent id 1, then takes
  // positions 1 and 2; the second pass takes 0, which gives 1, 2, 0. In the last case save 1 could
  // go, but 2 and 3 wait for each other, and that refuses the whole list.
  const std::vector<Case> cases{
      {{}, {}},
      {{{id(1), {outside}}, {id(2), {id(1)}}}, {0, 1}},
      {{{id(2), {id(1)}}, {id(1), {outside}}, {id(3), {}}}, {1, 2, 0}},
      {{{id(1), {id(2)}}, {id(2), {id(1)}}}, {}},
      {{{id(1), {}}, {id(2), {id(3)}}, {id(3), {id(2)}}}, {}},
  };
  for (const Case& c : cases) {
    auto order = send::parents_first(c.saves);
    // An empty order means a refusal only when there were saves to put in order. With no saves at
    // all, an empty order is the right answer.
    if (c.order.empty() && !c.saves.empty()) {
      ASSERT_FALSE(order);
      EXPECT_EQ(order.error().message(), "The saves of this work lead back to themselves.");
    } else {
      EXPECT_EQ(order.value(), c.order);
    }
  }
}

// Bad local content fails with its own words before any pack goes.
TEST_F(Sending, BadLocalContentSendsNoPack) {
  const cas::Hash32 save = computers_.save_on_a(a(), game_files());
  const cas::Hash32 root = root_of(save);
  const fs::path blocks_folder = a().store().blocks().folder();
  // A block's file is found under a folder named by the first two hex digits, with the other 62 as
  // the file name.
  auto block_path = [&](const cas::Hash32& id) {
    const std::string hex = id.to_hex();
    return blocks_folder / hex.substr(0, 2) / hex.substr(2);
  };

  // A file map whose only leaf holds 10 bytes.
  Blocks blocks(a());
  tree::TreeBuilder builder(blocks, tree::kFileMapLayout);
  // The value is 10 bytes, too short to hold a 32-byte hash, so it can't name a chunk. The block
  // itself is well formed and stored under its right id, so the damage shows only when the map's
  // entries are read.
  ASSERT_TRUE(builder.add(Bytes(8, 0), Bytes(10, 1)));
  cas::FileSpec not_a_map;
  not_a_map.id = builder.finish().value();
  not_a_map.size = 10;
  not_a_map.mapped = true;
  // A file whose one chunk has an id that nothing was stored under.
  cas::FileSpec nowhere;
  nowhere.id.bytes[0] = 1;
  nowhere.size = 10;

  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<cas::FileSpec> extra;
    std::string words;
  };
  // Taken before the first case spoils the block, as it is what every round is mended with.
  const Bytes root_bytes = **a().store().blocks().get(root).value();
  const std::vector<Case> cases{
      {"block not its id",
       [&] { replace_file(block_path(root), text_bytes("not the block")); },
       {},
       "The block stored as " + root.to_hex() + " is not what that name stands for."},
      {"block missing", [&] { fs::remove(block_path(root)); }, {},
       "Part of this game's history is not on this computer, and Tarnel's server could not be "
       "asked for it."},
      {"file map leaf not a chunk", [] {}, {not_a_map},
       "Damaged data: a file map holds something that is not a chunk."},
      {"chunk missing", [] {}, {nowhere},
       "Chunk " + nowhere.id.to_hex() + " is not on this computer, and nobody who was asked has it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases damage the tree's root block on disk. The other two leave the tree whole
    // and bring the trouble in through the extra files.
    c.spoil();
    computers_.requests();
    auto sent = send::send_trees(a(), client(), Ids{root}, c.extra);
    ASSERT_FALSE(sent);
    // Trouble with local content is not reported as being offline, not even where the words say
    // that the server could not be asked.
    EXPECT_FALSE(sent.error().is_offline());
    EXPECT_EQ(sent.error().error().message(), c.words);
    EXPECT_EQ(pack_puts(), std::vector<std::string>{});
    // Puts the root block back after every case, so that the next one fails for its own reason and
    // not for this one's.
    replace_file(block_path(root), root_bytes);
  }
}

TEST_F(Sending, ServerRefusalsAreOfflineOrErrors) {
  struct Case {
    std::uint16_t status;
    bool offline;
  };
  int n = 0;
  // Here 503, 429 and 500 count as not reaching the server, while 501 and 400 are errors in their
  // own right. A status of 500 or more is therefore not enough by itself to mean offline.
  for (const Case& c : {Case{503, true}, Case{429, true}, Case{500, true}, Case{501, false},
                        Case{400, false}}) {
    SCOPED_TRACE(c.status);
    // The number makes the text new in every round, so there is always something to upload and the
    // refusal of the next pack is really met.
    const cas::Hash32 save =
        computers_.save_on_a(a(), {{"f.txt", text_bytes("file " + std::to_string(++n))}});
    computers_.refuse_next("PUT", "/packs/", c.status, "refused");
    auto sent = send::send_trees(a(), client(), Ids{root_of(save)}, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().is_offline(), c.offline);
    // The offline cases share one message whatever the server said. For the others only the kind
    // of failure is checked.
    if (c.offline) {
      EXPECT_EQ(sent.error().error().message(), "Could not reach Tarnel.");
    }
  }
}

// The parameter chooses the carrier: true for HTTPS, false for plain HTTP. It is needed to build
// the computers, so the test makes its own and doesn't use the Sending fixture.
class SendingCarriers : public ::testing::TestWithParam<bool> {};

// The main path through the real curl over HTTPS as well as plain HTTP: a
// work sent, swapped and read back whole on B.
TEST_P(SendingCarriers, AWorkSentFromAReadsWholeOnB) {
  TwoComputers computers(GetParam());
  TARNEL_REQUIRE_TEAM(computers);
  Ossel a = computers.open_on(computers.team.a);
  const auto files = game_files();
  const cas::Hash32 first = computers.save_on_a(a, files);
  // Changes one file on top of the first save, so the large files are reached through the head's
  // tree although this save didn't touch them.
  const cas::Hash32 head = computers.save_on_a(a, {{"notes.txt", text_bytes("changed\n")}}, first);
  std::shared_ptr<const Tolva> client = a.need_server().value();
  const auto packs = send::send_work(a, *client, head, std::nullopt);
  ASSERT_TRUE(packs) << packs.error().error();
  SwapRequest request;
  request.ref_name = "refs/works/ana/sending";
  request.packs = *packs;
  request.new_commit = head;
  ASSERT_TRUE(std::holds_alternative<SwapOutcome::Swapped>(client->swap(request)->value));
  computers.requests();
  // No ref is given, so the saves are gone through again, but the server has all their content and
  // no pack goes up.
  EXPECT_EQ(send::send_work(a, *client, head, std::nullopt).value(), Ids{});
  EXPECT_EQ(count_of(computers.requests(), "PUT /v1/projects/team/game/packs/"), 0u);

  Ossel b = computers.open_on(computers.team.b);
  const cas::Hash32 root = b.tree_root_of(head).value();
  for (const auto& [path, bytes] : files) {
    // The second save changed this file, so its first bytes are no longer what the head holds.
    if (path == "notes.txt") continue;
    const auto spec = content::file_at(b, root, path).value().value();
    EXPECT_EQ(content::read_whole(b, spec).value(), bytes) << path;
  }
}

// Names the two runs after their carrier, so a failure shows which one it came from.
INSTANTIATE_TEST_SUITE_P(Carriers, SendingCarriers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "PlainHttp"; });

}  // namespace
}  // namespace tarnel::ossel
