// Two computers of one hosted game, each a network namespace of its own
// with its own loopback coordination server holding the game, linked by
// one wire: `tarnel ddc --lan` on each finds the other by its beacon, and
// what one computer keeps the other brings over the local network.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "cas/blake3.h"
#include "ddc/record.h"
#include "ossel/head.h"
#include "ossel/local.h"
#include "support/built_paths.h"
#include "support/lan_network.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"
#include "workspace/atomic_write.h"
#include "workspace/journal/journal.h"

namespace tarnel::cli {
namespace {

using tarnel::testing::LanNetwork;
using tarnel::testing::NetnsProgram;
using tarnel::testing::ScratchFolder;
using tarnel::testing::tolva_server::TolvaServer;

// 300 KiB, so that its content spans several chunks and a file map.
const std::string kBlob = [] {
  std::string bytes;
  for (std::uint32_t i = 0; bytes.size() < 300 * 1024; ++i) bytes += std::to_string(i * 7919U + 3) + ";";
  return bytes;
}();

std::string blob_hash() {
  return ddc::io_hash(cas::Hash32(
      cas::blake3::hash(std::span(reinterpret_cast<const std::uint8_t*>(kBlob.data()), kBlob.size()))));
}

// A coordination server listening inside the namespace: it is made on a
// thread that joined the namespace, and its sockets stay there.
std::unique_ptr<TolvaServer> server_in(const std::string& ns, std::uint16_t port) {
  std::unique_ptr<TolvaServer> made;
  std::thread([&] {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool joined = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    if (!joined) return;
    TolvaServer::Options options;
    options.port = port;
    made = std::make_unique<TolvaServer>(options);
    // Made alike on both servers, the game has the same key and LAN secret.
    made->make_game("team", "game", "");
  }).join();
  return made;
}

// One computer: its home holding the game's key, and the game's folder as
// a join leaves it.
struct Computer {
  Computer(const std::filesystem::path& root, const tolva_client::Address& game, const std::string& key)
      : home(root / "home"), folder(root / "game") {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(folder);
    tolva_client::Keys keys;
    keys.set_key(game, key);
    EXPECT_TRUE(workspace::write_file_atomically(home / "tolva.json", keys.to_text(), false, 0600));
    EXPECT_TRUE(ossel::write_head(folder, game));
    EXPECT_TRUE(ossel::Local{}.save(folder));
    EXPECT_TRUE(workspace::journal::Journal(folder, cas::Hash32{}).save(true));
  }

  // `tarnel ddc --lan` in the game's folder inside the namespace.
  NetnsProgram serve(const std::string& ns, const std::filesystem::path& said) const {
    const std::string line = "cd " + tarnel::testing::shell_quote(folder.string()) + " && exec " +
                             tarnel::testing::shell_quote(tarnel::testing::tarnel_program().string()) +
                             " ddc --lan --port 0 --unity-port 0 --patience 30";
    return NetnsProgram(ns, {"sh", "-c", line}, {{"TARNEL_HOME", home.string()}}, said);
  }

  std::filesystem::path home;
  std::filesystem::path folder;
};

// The number a statistic has in the JSON of `stats`.
std::optional<std::uint64_t> stat_of(const std::string& stats, const std::string& name) {
  const std::size_t field = stats.find("\"" + name + "\":");
  if (field == std::string::npos) return std::nullopt;
  return std::stoull(stats.substr(field + name.size() + 3));
}

class DdcLan : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_NETNS(); }
  ScratchFolder scratch_;
  LanNetwork net_;
};

TEST_F(DdcLan, ABlobPutOnOneComputerIsALanHitOnTheOther) {
  const std::string ns_a = net_.add_computer();
  const std::string ns_b = net_.add_computer();
  net_.link(ns_a, ns_b);
  auto server_a = server_in(ns_a, 0);
  ASSERT_TRUE(server_a && server_a->listening());
  // The same port in the other namespace, so that both computers write the
  // game's address, and so derive the LAN key, alike.
  auto server_b = server_in(ns_b, server_a->port());
  ASSERT_TRUE(server_b && server_b->listening());
  const auto game = *tolva_client::Address::parse(server_a->link("team", "game"));
  ASSERT_EQ(server_a->game_key("team", "game"), server_b->game_key("team", "game"));
  ASSERT_EQ(server_a->game("team", "game").lan_secret, server_b->game("team", "game").lan_secret);
  const Computer a(scratch_ / "a", game, server_a->game_key("team", "game"));
  const Computer b(scratch_ / "b", game, server_b->game_key("team", "game"));
  scratch_.write("blob", kBlob);

  NetnsProgram served_a = a.serve(ns_a, scratch_ / "a.out");
  const auto port_a = served_a.line_after("  Unreal: http://localhost:", 60);
  ASSERT_TRUE(port_a) << served_a.said();
  EXPECT_NE(served_a.said().find("  Shared with everyone in " + game.to_string() + "."), std::string::npos)
      << served_a.said();
  EXPECT_TRUE(served_a.line_after("  Answering this network at 0.0.0.0:", 1)) << served_a.said();
  // B looks for the game's computers as it starts, when A's beacon already answers.
  NetnsProgram served_b = b.serve(ns_b, scratch_ / "b.out");
  const auto port_b = served_b.line_after("  Unreal: http://localhost:", 60);
  ASSERT_TRUE(port_b) << served_b.said();

  const std::string on_a = "http://localhost:" + *port_a;
  const std::string on_b = "http://localhost:" + *port_b;
  const std::string blob_path = "/api/v1/blobs/ns/" + blob_hash();
  const std::string blob_file = tarnel::testing::shell_quote((scratch_ / "blob").string());
  const std::string got_file = tarnel::testing::shell_quote((scratch_ / "got").string());
  EXPECT_EQ(net_.output_in(ns_a, "curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @" + blob_file + " " +
                                     on_a + blob_path),
            "200");
  const std::string flushed = net_.output_in(ns_a, "curl -s -X POST " + on_a + "/tarnel/flush");
  EXPECT_TRUE(flushed.starts_with("{\"kept\":true")) << flushed;

  // B's first look ends a second after it began; until then B knows
  // nobody. Should a busy machine make it miss A, the next look, a minute
  // later, finds it.
  std::string stats_b;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  for (bool first = true; stat_of(stats_b, "peers").value_or(0) == 0 && std::chrono::steady_clock::now() < give_up;
       first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stats_b = net_.output_in(ns_b, "curl -s " + on_b + "/tarnel/stats");
  }
  ASSERT_EQ(stat_of(stats_b, "peers"), 1u) << stats_b << "\n" << served_b.said();

  EXPECT_EQ(net_.output_in(ns_b, "curl -s -o " + got_file + " -w '%{http_code}' " + on_b + blob_path), "200");
  EXPECT_EQ(scratch_.read("got"), platform::Bytes(kBlob.begin(), kBlob.end()));
  stats_b = net_.output_in(ns_b, "curl -s " + on_b + "/tarnel/stats");
  EXPECT_EQ(stat_of(stats_b, "hits_lan"), 1u) << stats_b;
  EXPECT_EQ(stat_of(stats_b, "hits_tolva"), 0u) << stats_b;
  EXPECT_EQ(stat_of(stats_b, "misses"), 0u) << stats_b;
  // B's look heard its own beacon too, and did not take itself.
  EXPECT_EQ(stat_of(stats_b, "peers"), 1u) << stats_b;
  // B's own server never had it: it came from A.
  EXPECT_EQ(server_b->game("team", "game").cache["ddc"].size(), 0u);

  EXPECT_EQ(served_b.stop(), 0) << served_b.said();
  EXPECT_EQ(served_a.stop(), 0) << served_a.said();
  EXPECT_NE(served_a.said().find("\nStopping.\n"), std::string::npos) << served_a.said();
}

}  // namespace
}  // namespace tarnel::cli
