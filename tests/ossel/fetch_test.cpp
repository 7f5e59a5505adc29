// Computer B reading the versions that computer A made and sent: commits,
// tree blocks and chunks fetched only where B lacks them, each checked.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "cas/blake3.h"
#include "context/context.h"
#include "dewrap/deflate.h"
#include "dewrap/zstd.h"
#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/local.h"
#include "ossel/ossel.h"
#include "ossel/two_computers.h"
#include "support/sample_data.h"
#include "support/test_data.h"
#include "tolva_client/packer.h"
#include "tree/fs_block_store.h"

namespace tarnel::ossel {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::sample_bytes;
using tarnel::testing::SampleKind;
using tarnel::testing::tolva_server::Computer;
using tarnel::testing::tolva_server::HostedTeam;
using testing::TwoComputers;
using Bytes = platform::Bytes;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::size_t count_of(const std::vector<std::string>& requests, std::string_view ending) {
  return static_cast<std::size_t>(std::ranges::count_if(
      requests, [&](const std::string& request) { return request.ends_with(ending); }));
}

// A's version of every kind of file a game holds. The containers are
// compressed by the system's own encoders, whose output unwraps to a recipe
// of a few bytes, so that they are stored unwrapped.
class TwoComputersFetch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TEAM(computers_);
    TARNEL_REQUIRE_TOOL("zip");
    TARNEL_REQUIRE_TOOL("cmp");
    a_.emplace(computers_.open_on(computers_.team.a));
    const Bytes text = sample_bytes(SampleKind::Text, 200000, 1);
    files_ = {
        {"empty.txt", {}},
        {"tools/run.sh", text_bytes("#!/bin/sh\necho hi\n")},
        {"art/big.bin", sample_bytes(SampleKind::Mixed, 3 << 20, 2)},
        {"scene.blend", dewrap::zstd::compress_with_options(
                            concat({text_bytes("BLENDER_v400"), text}), dewrap::ZstdOptions{})},
        {"level.tscn", text_bytes("[gd_scene format=3]\n")},
    };
    computers_.scratch.write("src/a.txt", text);
    computers_.scratch.write("src/b.bin", sample_bytes(SampleKind::Binary, 150000, 3));
    ASSERT_TRUE(computers_.scratch.run(
        "cd src && zip -q -X -0 ../game.zip a.txt b.bin && tar cf ../pkg.tar a.txt b.bin"));
    files_["game.zip"] = computers_.scratch.read("game.zip");
    files_["asset.unitypackage"] =
        dewrap::deflate::compress_gzip_with_header(computers_.scratch.read("pkg.tar"), {}, 6);
    commit_ = computers_.save_on_a(*a_, files_);
    ::chmod((a_->folder() / "tools/run.sh").c_str(), 0755);
    commit_ = computers_.save_on_a(*a_, {{"tools/run.sh", files_["tools/run.sh"]}}, commit_);
    ASSERT_TRUE(computers_.team.upload(*a_, commit_));
    computers_.requests();
  }

  // Every file of the version read whole on B and written into B's folder.
  void read_everything_on_b() {
    Ossel b = computers_.open_on(computers_.team.b);
    const cas::Hash32 root = b.tree_root_of(commit_).value();
    const auto files = content::files_under(b, root).value();
    for (const auto& [path, entry] : files) {
      ASSERT_TRUE(entry.is_file()) << path;
      auto bytes = content::read_whole(b, entry.as_file());
      ASSERT_TRUE(bytes) << path << ": " << bytes.error();
      computers_.scratch.write(fs::path("b-game") / path, *bytes);
      specs_[path] = entry.as_file();
    }
  }

  TwoComputers computers_{GetParam()};
  std::optional<Ossel> a_;
  std::map<std::string, Bytes> files_;
  std::map<std::string, cas::FileSpec> specs_;
  cas::Hash32 commit_;
};

TEST_P(TwoComputersFetch, EveryFileOfAsVersionReadsOnBByteForByte) {
  read_everything_on_b();
  ASSERT_EQ(specs_.size(), files_.size());
  for (const auto& [path, spec] : specs_) {
    EXPECT_TRUE(computers_.scratch.run("cmp -s a-game/" + path + " b-game/" + path)) << path;
  }
  for (const char* path : {"game.zip", "asset.unitypackage", "scene.blend"}) {
    EXPECT_TRUE(specs_.at(path).recipe) << path << " is stored unwrapped";
  }
  EXPECT_TRUE(specs_.at("art/big.bin").mapped);
  EXPECT_EQ(specs_.at("tools/run.sh").mode, cas::kModeExecutable);
  EXPECT_EQ(specs_.at("level.tscn").mode, cas::kModePlain);
  EXPECT_FALSE(computers_.requests().empty());

  // Everything is on B now: reading it all again asks the server nothing.
  read_everything_on_b();
  EXPECT_EQ(computers_.requests(), std::vector<std::string>{});
}

// B's folder as joining leaves it opens through the operation context from
// a folder below it, and the version its state stands on reads there as A
// wrote it.
TEST_P(TwoComputersFetch, AJoinedFolderOpensThroughTheContextAndReadsWhereItStands) {
  const Computer& b = computers_.team.b;
  const cas::Hash32 tree = a_->tree_root_of(commit_).value();
  ASSERT_TRUE(computers_.team.make_hosted_folder(b.folder, commit_, tree));
  fs::create_directories(b.folder / "art");
  HostedTeam::use(b);
  context::ContextSetup setup;
  setup.folder = b.folder / "art";
  auto game = context::Context::open(std::move(setup));
  ASSERT_TRUE(game) << game.error();
  ASSERT_TRUE(game->ossel);
  EXPECT_EQ(game->folder, b.folder);
  const Local local = Local::read(game->folder).value();
  ASSERT_EQ(local.tip(), commit_);
  Ossel& handle = *game->ossel;
  const cas::Hash32 root = handle.tree_root_of(local.tip()).value();
  EXPECT_EQ(root, tree);
  for (const auto& [path, bytes] : files_) {
    const cas::FileSpec spec = content::file_at(handle, root, path).value().value();
    EXPECT_EQ(content::read_whole(handle, spec).value(), bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Carriers, TwoComputersFetch, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "PlainHttp"; });

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TEAM(computers_);
    a_.emplace(computers_.open_on(computers_.team.a));
  }
  cas::Hash32 send(const std::map<std::string, Bytes>& files) {
    const cas::Hash32 commit = computers_.save_on_a(*a_, files);
    EXPECT_TRUE(computers_.team.upload(*a_, commit));
    computers_.requests();
    return commit;
  }
  Ossel on_b() { return computers_.open_on(computers_.team.b); }
  std::vector<cas::FileSpec> specs_on(Ossel& handle, const cas::Hash32& commit) {
    std::vector<cas::FileSpec> specs;
    const auto files = content::files_under(handle, handle.tree_root_of(commit).value()).value();
    for (const auto& [path, entry] : files) {
      specs.push_back(entry.as_file());
    }
    return specs;
  }
  // Puts `bytes` under `id` in a pack of its own on the server, as a server
  // that lost or damaged its copy would send them.
  void serve_wrong_bytes(const cas::Hash32& id, const Bytes& bytes) {
    tolva_client::Packer packer;
    ASSERT_TRUE(packer.add(id, bytes));
    auto [pack, data] = std::move(packer).finish();
    ASSERT_TRUE(a_->need_server().value()->put_pack(pack, data));
    computers_.requests();
  }

  TwoComputers computers_;
  std::optional<Ossel> a_;
};

// Ids on disk are what b3sum's key derivation gives for each context.
TEST_F(Fetch, CommitAndBlockIdsAgreeWithB3sum) {
  TARNEL_REQUIRE_TOOL("b3sum");
  const cas::Hash32 commit = send({{"a.txt", text_bytes("a")}});
  Ossel b = on_b();
  const cas::Hash32 root = b.tree_root_of(commit).value();
  ASSERT_TRUE(b.bring_under_one(root));
  const auto b3sum = [&](const char* context, const fs::path& file) {
    return tarnel::testing::shell_output("b3sum --no-names --derive-key " + std::string(context) +
                                         " " + file.string())
        .substr(0, 64);
  };
  EXPECT_EQ(b3sum("tarnel.ossel.commit.v1", commit_cache_path(b.store().root(), commit)),
            commit.to_hex());
  EXPECT_EQ(b3sum("tarnel.ossel.prolly.leaf.v1", b.store().blocks().path_of(root)), root.to_hex());
}

// Unsynced block writes can leave other bytes in a block file after a power
// cut; reading through it fetches the block again and writes over it.
TEST_F(Fetch, ABlockFileWithOtherBytesIsFetchedAgainAndWrittenOver) {
  const cas::Hash32 commit = send({{"a.txt", text_bytes("a")}, {"b.txt", text_bytes("b")}});
  Ossel b = on_b();
  const cas::Hash32 root = b.tree_root_of(commit).value();
  ASSERT_EQ(content::files_under(b, root).value().size(), 2u);
  const fs::path block = b.store().blocks().path_of(root);
  const Bytes good = tarnel::testing::read_file_bytes(block);

  for (int round = 0; round < 2; ++round) {
    computers_.scratch.write(block.lexically_relative(computers_.scratch.path()),
                             Bytes(good.size(), 0));
    computers_.requests();
    Ossel again = on_b();
    if (round == 0) {
      EXPECT_EQ(content::files_under(again, root).value().size(), 2u);
    } else {
      EXPECT_TRUE(again.bring_under_one(root));
    }
    EXPECT_EQ(tarnel::testing::read_file_bytes(block), good);
    EXPECT_FALSE(computers_.requests().empty());
  }
}

TEST_F(Fetch, ChunksAreAskedForOnceAndOnlyWhenMissing) {
  const Bytes shared = sample_bytes(SampleKind::Random, 10000, 9);
  const cas::Hash32 commit =
      send({{"one.bin", shared}, {"two.bin", shared}, {"three.bin", text_bytes("3")}});
  Ossel b = on_b();
  const std::vector<cas::FileSpec> specs = specs_on(b, commit);
  computers_.requests();
  ASSERT_TRUE(b.bring_maps(specs, {}));
  std::size_t ids_asked = 0;
  for (const auto& request : computers_.team.server().seen()) {
    if (request.path.ends_with("/packs/check")) ids_asked += request.body.size() / 32;
  }
  EXPECT_EQ(ids_asked, 2u);  // the shared chunk once, no file map walked
  EXPECT_EQ(count_of(computers_.requests(), "/packs/ranges"), 1u);

  // With every chunk here, no request is made and no key is needed.
  fs::remove(computers_.team.b.home / "tolva.json");
  Ossel keyless = on_b();
  EXPECT_TRUE(keyless.bring_maps(specs, {}));
  EXPECT_TRUE(computers_.requests().empty());
}

// More chunks than one request carries go in several requests at once. One
// the server turns away ends the fetch offline; what the others brought
// stays, and the next fetch asks only for the rest.
TEST_F(Fetch, ChunksOfManyRequestsAllArriveAndAFailedRequestKeepsTheOthers) {
  constexpr std::size_t kCount = 3 * kChunksPerRequest - 50;
  constexpr std::size_t kSize = 300;
  std::map<std::string, Bytes> files;
  for (std::size_t i = 0; i < kCount; ++i) {
    files["many/" + std::to_string(i)] = sample_bytes(SampleKind::Random, kSize, 100 + i);
  }
  const cas::Hash32 commit = send(files);
  Ossel b = on_b();
  const std::vector<cas::FileSpec> specs = specs_on(b, commit);
  computers_.requests();

  computers_.refuse_next("POST", "/packs/ranges", 503, "busy");
  auto cut = b.bring_maps(specs, {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "Could not reach Tarnel.");
  EXPECT_TRUE(b.offline());
  ASSERT_TRUE(b.store().refresh());
  const std::size_t held = static_cast<std::size_t>(std::ranges::count_if(
      specs, [&](const cas::FileSpec& spec) { return b.store().has_chunk(spec.id); }));
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, kCount);
  computers_.requests();

  Ossel again = on_b();
  std::uint64_t reported = 0;
  ASSERT_TRUE(again.bring_maps(specs, [&](std::uint64_t bytes) { reported += bytes; }));
  EXPECT_EQ(reported, (kCount - held) * kSize);
  std::size_t ids_asked = 0;
  for (const auto& request : computers_.team.server().seen()) {
    if (request.path.ends_with("/packs/check")) ids_asked += request.body.size() / 32;
  }
  EXPECT_EQ(ids_asked, kCount - held);
  ASSERT_TRUE(again.store().refresh());
  for (const cas::FileSpec& spec : specs) EXPECT_TRUE(again.store().has_chunk(spec.id));
}

// Blocks of three requests are fetched at once, each batch writing its own:
// a refused batch fails the whole fetch, and the next fetch brings all.
TEST_F(Fetch, BlocksOfSeveralRequestsAllArriveAndARefusedOneFailsTheFetch) {
  constexpr std::size_t kCount = 2 * kBlocksPerRequest + 3;
  tolva_client::Packer packer;
  std::vector<cas::Hash32> ids;
  std::vector<Bytes> blocks;
  for (std::size_t i = 0; i < kCount; ++i) {
    Bytes block = text_bytes("leaf " + std::to_string(i));
    ids.push_back(cas::blake3::domain_hash("tarnel.ossel.prolly.leaf.v1", block));
    ASSERT_TRUE(packer.add(ids.back(), block));
    blocks.push_back(std::move(block));
  }
  auto [pack, data] = std::move(packer).finish();
  ASSERT_TRUE(a_->need_server().value()->put_pack(pack, data));
  computers_.requests();

  Ossel b = on_b();
  computers_.refuse_next("POST", "/packs/ranges", 503, "busy");
  auto refused = fetch_blocks(b, ids);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Could not reach Tarnel.");

  Ossel again = on_b();
  ASSERT_TRUE(fetch_blocks(again, ids));
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_EQ(tarnel::testing::read_file_bytes(again.store().blocks().path_of(ids[i])), blocks[i])
        << i;
  }
}

// The maps of many files are read on several threads at once: among many
// held here, a map that is missing and one whose file holds other bytes are
// fetched, each into its own place, and every file reads back whole.
TEST_F(Fetch, ManyFileMapsHeldTogetherOnlyTheMissingOrWrongOnesFetched) {
  constexpr std::size_t kCount = 140;  // maps of more than one thread's share
  std::map<std::string, Bytes> files;
  for (std::size_t i = 0; i < kCount; ++i) {
    files["maps/" + std::to_string(i)] = sample_bytes(SampleKind::Random, 131100 + i, 500 + i);
  }
  const cas::Hash32 commit = send(files);
  Ossel b = on_b();
  const std::vector<cas::FileSpec> specs = specs_on(b, commit);
  ASSERT_TRUE(b.bring_maps(specs, {}));
  ASSERT_TRUE(std::ranges::all_of(specs, [](const cas::FileSpec& spec) { return spec.mapped; }));

  const fs::path gone = b.store().blocks().path_of(specs[kCount / 3].id);
  const fs::path wrong = b.store().blocks().path_of(specs[kCount - 2].id);
  const Bytes gone_bytes = tarnel::testing::read_file_bytes(gone);
  const Bytes wrong_bytes = tarnel::testing::read_file_bytes(wrong);
  fs::remove(gone);
  computers_.scratch.write(wrong.lexically_relative(computers_.scratch.path()),
                           Bytes(wrong_bytes.size(), 0));
  computers_.requests();

  Ossel again = on_b();
  ASSERT_TRUE(again.bring_maps(specs, {}));
  EXPECT_FALSE(computers_.requests().empty());
  EXPECT_EQ(tarnel::testing::read_file_bytes(gone), gone_bytes);
  EXPECT_EQ(tarnel::testing::read_file_bytes(wrong), wrong_bytes);
  for (const auto& [path, bytes] : files) {
    const auto spec = std::ranges::find_if(
        specs, [&](const cas::FileSpec& each) { return each.size == bytes.size(); });
    ASSERT_NE(spec, specs.end()) << path;
    EXPECT_EQ(content::read_whole(again, *spec).value(), bytes) << path;
  }
}

// The maps are read in the order their blocks lie in on the disk, not in
// the order of the files: among many files, some whose maps are held here
// and some whose maps are not, each file's chunks are those of its own map,
// and every chunk missing is brought before the files are read.
TEST_F(Fetch, MapsHeldAndMissingAmongManyFilesBringEveryFilesChunks) {
  constexpr std::size_t kCount = 140;  // maps of more than one thread's share
  std::map<std::string, Bytes> held;
  std::map<std::string, Bytes> files;
  for (std::size_t i = 0; i < kCount; ++i) {
    Bytes bytes = sample_bytes(SampleKind::Random, 131100 + i, 700 + i);
    if (i % 3 == 0) held["maps/" + std::to_string(i)] = bytes;
    files["maps/" + std::to_string(i)] = std::move(bytes);
  }
  const cas::Hash32 first = send(held);
  Ossel b = on_b();
  ASSERT_TRUE(b.bring_maps(specs_on(b, first), {}));

  const cas::Hash32 second = send(files);
  Ossel again = on_b();
  const auto entries = content::files_under(again, again.tree_root_of(second).value()).value();
  std::vector<cas::FileSpec> specs;
  for (const auto& [path, entry] : entries) specs.push_back(entry.as_file());
  ASSERT_TRUE(std::ranges::all_of(specs, [](const cas::FileSpec& spec) { return spec.mapped; }));
  computers_.requests();
  ASSERT_TRUE(again.bring_maps(specs, {}));
  EXPECT_FALSE(computers_.requests().empty());
  for (const auto& [path, entry] : entries)
    EXPECT_EQ(content::read_whole(again, entry.as_file()).value(), files.at(path)) << path;
  EXPECT_TRUE(computers_.requests().empty());
}

TEST_F(Fetch, ChunksAndBlocksWithWrongBytesAreRefusedAndNotKept) {
  const Bytes content = sample_bytes(SampleKind::Text, 5000, 4);
  const cas::Hash32 commit = computers_.save_on_a(*a_, {{"a.txt", content}});
  const cas::FileSpec spec =
      content::file_at(*a_, a_->tree_root_of(commit).value(), "a.txt").value().value();
  // The server holds other bytes under the chunk's id, and no other copy.
  serve_wrong_bytes(spec.id, sample_bytes(SampleKind::Text, 5000, 5));
  Ossel b = on_b();
  auto chunk = b.bring_maps(std::span(&spec, 1), {});
  ASSERT_FALSE(chunk);
  EXPECT_EQ(
      chunk.error().message(),
      "Chunk " + spec.id.to_hex() + " is not on this computer, and nobody who was asked has it.");
  EXPECT_FALSE(b.store().has_chunk(spec.id));

  const cas::Hash32 root = a_->tree_root_of(commit).value();
  const Bytes node = *a_->store().blocks().get(root).value().value();
  serve_wrong_bytes(root, Bytes(node.rbegin(), node.rend()));
  auto block = b.bring_under_one(root);
  ASSERT_FALSE(block);
  // The server answered, so this is not told as a connection that failed.
  EXPECT_EQ(block.error().message(),
            "Tarnel's server did not send part of this game's history as it was asked for.");
  EXPECT_EQ(block.error().hints().front().find("internet connection"), std::string::npos);
  EXPECT_FALSE(fs::exists(b.store().blocks().path_of(root)));

  // Read through a tree, as laying and combining read: the same words.
  auto read = content::entry_at(b, root, "a.txt");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "Tarnel's server did not send part of this game's history as it was asked for.");
}

TEST_F(Fetch, TreesOfMoreBlocksThanTheLimitAreRefused) {
  std::map<std::string, Bytes> files;
  for (int i = 0; i < 3000; ++i) files["f/" + std::to_string(i)] = text_bytes(std::to_string(i));
  const cas::Hash32 commit = send(files);
  Ossel b = on_b();
  const cas::Hash32 root = b.tree_root_of(commit).value();
  auto refused = b.bring_under(std::span(&root, 1), tree::kTreeLayout, 4);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "This game has more files than Tarnel will read.");
  EXPECT_TRUE(b.bring_under_one(root));
}

// Once offline, a block missing here is not asked for: the tree reports it
// missing without a request.
TEST_F(Fetch, AnOfflineHandleReadsOnlyWhatIsHere) {
  const cas::Hash32 commit = send({{"a.txt", text_bytes("a")}});
  Ossel b = on_b();
  const cas::Hash32 root = b.tree_root_of(commit).value();
  computers_.refuse_next("POST", "/packs/check", 503, "busy");
  auto first = content::files_under(b, root);
  ASSERT_FALSE(first);
  EXPECT_TRUE(b.offline());
  computers_.requests();
  Blocks blocks(b);
  EXPECT_EQ(blocks.get(root).value(), std::nullopt);
  EXPECT_TRUE(computers_.requests().empty());
}

}  // namespace
}  // namespace tarnel::ossel
