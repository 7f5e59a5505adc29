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
  for (std::uint32_t i = 0; bytes.size() < 300 * 1024; ++i)
    bytes += std::to_string(i * 7919U + 3) + ";";
  return bytes;
}();

std::string blob_hash() {
  return ddc::io_hash(cas::Hash32(cas::blake3::hash(
      std::span(reinterpret_cast<const std::uint8_t*>(kBlob.data()), kBlob.size()))));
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
  Computer(const std::filesystem::path& root, const tolva_client::Address& game,
           const std::string& key)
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
    const std::string line =
        "cd " + tarnel::testing::shell_quote(folder.string()) + " && exec " +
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

// The port of the peer server a set-up line names, the one --peer takes
// ("  Answering this network at 0.0.0.0:P.").
std::uint16_t peer_port_of(const std::string& answering) {
  return static_cast<std::uint16_t>(std::stoul(answering));
}

std::string driver() {
  return tarnel::testing::lan_driver_program().string();
}

class DdcLan : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_NETNS(); }

  // The coordination servers of A's and B's namespaces, holding one game
  // alike, and that game's address.
  void make_servers(const std::string& ns_a, const std::string& ns_b) {
    server_a_ = server_in(ns_a, 0);
    ASSERT_TRUE(server_a_ && server_a_->listening());
    server_b_ = server_in(ns_b, server_a_->port());
    ASSERT_TRUE(server_b_ && server_b_->listening());
    game_ = *tolva_client::Address::parse(server_a_->link("team", "game"));
  }

  // Puts `bytes` into the cache at `on` and sends it to the game's server.
  void put_and_flush(const std::string& ns, const std::string& on, const std::string& name,
                     const std::string& bytes) {
    scratch_.write(name, bytes);
    const std::string file = tarnel::testing::shell_quote((scratch_ / name).string());
    EXPECT_EQ(net_.output_in(ns, "curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @" +
                                     file + " " + on + blob_path_of(bytes)),
              "200");
    const std::string flushed = net_.output_in(ns, "curl -s -X POST " + on + "/tarnel/flush");
    EXPECT_TRUE(flushed.starts_with("{\"kept\":true")) << flushed;
  }

  // Waits, up to the next look a minute later, until `on` knows `peers` peers.
  std::string stats_once_peers(const std::string& ns, const std::string& on, std::uint64_t peers) {
    std::string stats;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (stat_of(stats, "peers").value_or(0) < peers &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stats = net_.output_in(ns, "curl -s " + on + "/tarnel/stats");
    }
    return stats;
  }

  static std::string blob_path_of(const std::string& bytes) {
    return "/api/v1/blobs/ns/" +
           ddc::io_hash(cas::Hash32(cas::blake3::hash(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))));
  }

  ScratchFolder scratch_;
  LanNetwork net_;
  std::unique_ptr<TolvaServer> server_a_;
  std::unique_ptr<TolvaServer> server_b_;
  tolva_client::Address game_;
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
  EXPECT_NE(served_a.said().find("  Shared with everyone in " + game.to_string() + "."),
            std::string::npos)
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
  EXPECT_EQ(net_.output_in(ns_a, "curl -s -o /dev/null -w '%{http_code}' -X PUT --data-binary @" +
                                     blob_file + " " + on_a + blob_path),
            "200");
  const std::string flushed = net_.output_in(ns_a, "curl -s -X POST " + on_a + "/tarnel/flush");
  EXPECT_TRUE(flushed.starts_with("{\"kept\":true")) << flushed;

  // B's first look ends a second after it began; until then B knows
  // nobody. Should a busy machine make it miss A, the next look, a minute
  // later, finds it.
  std::string stats_b;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  for (bool first = true;
       stat_of(stats_b, "peers").value_or(0) == 0 && std::chrono::steady_clock::now() < give_up;
       first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stats_b = net_.output_in(ns_b, "curl -s " + on_b + "/tarnel/stats");
  }
  ASSERT_EQ(stat_of(stats_b, "peers"), 1u) << stats_b << "\n" << served_b.said();

  EXPECT_EQ(
      net_.output_in(ns_b, "curl -s -o " + got_file + " -w '%{http_code}' " + on_b + blob_path),
      "200");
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

// B's only link leads to a program without the key, announced by a beacon
// of its own, that relays to member A: B takes it in, as it passes A's
// proofs on. Asking questions of its own, the relay gets nothing back;
// passing everything on, it carries A's answers to B sealed, so B gets the
// blob and the relay none of its bytes.
TEST_F(DdcLan, AKeylessRelayBetweenTwoMembersGetsNothingOfTheGame) {
  const std::string ns_a = net_.add_computer();
  const std::string ns_b = net_.add_computer();
  const std::string ns_r = net_.add_computer();
  const auto to_relay = net_.link(ns_b, ns_r);
  const auto to_member = net_.link(ns_r, ns_a);
  make_servers(ns_a, ns_b);
  const Computer a(scratch_ / "a", game_, server_a_->game_key("team", "game"));
  NetnsProgram served_a = a.serve(ns_a, scratch_ / "a.out");
  const auto port_a = served_a.line_after("  Unreal: http://localhost:", 60);
  ASSERT_TRUE(port_a) << served_a.said();
  const auto answering = served_a.line_after("  Answering this network at 0.0.0.0:", 1);
  ASSERT_TRUE(answering) << served_a.said();
  put_and_flush(ns_a, "http://localhost:" + *port_a, "blob", kBlob);
  const std::string member = to_member.right_ip + ":" + std::to_string(peer_port_of(*answering));
  const std::string relay_at = to_relay.right_ip + ":7000";
  NetnsProgram beacon(ns_r,
                      {driver(), "beacon", "--port", "7000", "--interface", to_relay.right_ip}, {},
                      scratch_ / "beacon.out");
  ASSERT_TRUE(beacon.line_after("instance ", 30)) << beacon.said();

  struct Case {
    const char* mode;
    bool gets_blob;
  };
  for (const Case& c : {Case{"own", false}, Case{"pass", true}}) {
    SCOPED_TRACE(c.mode);
    const std::string name = std::string("b-") + c.mode;
    const auto kept = scratch_ / (name + ".kept");
    NetnsProgram relay(ns_r,
                       {driver(), "relay", "--listen", relay_at, "--to", member, "--mode", c.mode,
                        "--keep", kept.string()},
                       {}, scratch_ / (name + ".relay"));
    ASSERT_TRUE(relay.line_after("relaying ", 30)) << relay.said();
    const Computer b(scratch_ / name, game_, server_b_->game_key("team", "game"));
    NetnsProgram served_b = b.serve(ns_b, scratch_ / (name + ".out"));
    const auto port_b = served_b.line_after("  Unreal: http://localhost:", 60);
    ASSERT_TRUE(port_b) << served_b.said();
    const std::string on_b = "http://localhost:" + *port_b;
    std::string stats_b = stats_once_peers(ns_b, on_b, 1);
    ASSERT_EQ(stat_of(stats_b, "peers"), 1u) << stats_b << "\n"
                                             << served_b.said() << "\n"
                                             << relay.said();

    const std::string got_file =
        tarnel::testing::shell_quote((scratch_ / (name + ".got")).string());
    const std::string status = net_.output_in(
        ns_b, "curl -s -o " + got_file + " -w '%{http_code}' " + on_b + blob_path_of(kBlob));
    stats_b = net_.output_in(ns_b, "curl -s " + on_b + "/tarnel/stats");
    EXPECT_EQ(served_b.stop(), 0) << served_b.said();
    relay.stop();
    const std::string said = relay.said();
    EXPECT_NE(said.find("proofs passed"), std::string::npos) << said;
    if (c.gets_blob) {
      EXPECT_EQ(status, "200");
      EXPECT_EQ(scratch_.read(name + ".got"), platform::Bytes(kBlob.begin(), kBlob.end()));
      EXPECT_EQ(stat_of(stats_b, "hits_lan"), 1u) << stats_b;
      const platform::Bytes passed = scratch_.read(name + ".kept");
      EXPECT_GT(passed.size(), kBlob.size()) << "A's answers went through the relay";
      for (std::size_t at : {std::size_t{0}, kBlob.size() / 2, kBlob.size() - 64}) {
        const auto window = std::span(reinterpret_cast<const std::uint8_t*>(kBlob.data()) + at, 64);
        EXPECT_EQ(std::ranges::search(passed, window).begin(), passed.end())
            << "the blob crossed in the clear";
      }
    } else {
      EXPECT_NE(status, "200");
      EXPECT_EQ(stat_of(stats_b, "hits_lan"), 0u) << stats_b;
      EXPECT_NE(said.find("for itself 0 bytes"), std::string::npos) << said;
      for (std::size_t at = said.find("for itself "); at != std::string::npos;
           at = said.find("for itself ", at + 1)) {
        EXPECT_EQ(said.substr(at, 18), "for itself 0 bytes") << said;
      }
    }
  }
  EXPECT_EQ(served_a.stop(), 0) << served_a.said();
}

// A second address on member A's wire, a stranger, announces forty
// instances where nothing of the game listens. B takes in none of them,
// and A, which proves the key, answers every one of B's lookups.
TEST_F(DdcLan, AFloodOfAnnouncementsLeavesTheTeammateAnsweringEveryLookup) {
  const std::string ns_a = net_.add_computer();
  const std::string ns_b = net_.add_computer();
  const auto link = net_.link(ns_b, ns_a);
  const std::string stranger_ip = link.right_ip.substr(0, link.right_ip.rfind('.')) + ".77";
  ASSERT_EQ(net_.run_in(ns_a, "ip addr add " + stranger_ip + "/24 dev " + link.right_dev), 0);
  make_servers(ns_a, ns_b);
  NetnsProgram flood(ns_a,
                     {"/usr/bin/python3",
                      (tarnel::testing::source_dir() / "tests" / "lan" / "mdns_flood.py").string(),
                      stranger_ip, "40", "7000"},
                     {}, scratch_ / "flood.out");
  ASSERT_TRUE(flood.line_after("flooding", 30)) << flood.said();
  const Computer a(scratch_ / "a", game_, server_a_->game_key("team", "game"));
  NetnsProgram served_a = a.serve(ns_a, scratch_ / "a.out");
  const auto port_a = served_a.line_after("  Unreal: http://localhost:", 60);
  ASSERT_TRUE(port_a) << served_a.said();
  const std::string on_a = "http://localhost:" + *port_a;
  std::vector<std::string> blobs;
  for (int i = 0; i < 4; ++i) {
    blobs.push_back(std::to_string(i) + ":" +
                    kBlob.substr(0, 100000 + 1000 * static_cast<std::size_t>(i)));
    put_and_flush(ns_a, on_a, "blob" + std::to_string(i), blobs.back());
  }

  const Computer b(scratch_ / "b", game_, server_b_->game_key("team", "game"));
  NetnsProgram served_b = b.serve(ns_b, scratch_ / "b.out");
  const auto port_b = served_b.line_after("  Unreal: http://localhost:", 60);
  ASSERT_TRUE(port_b) << served_b.said();
  const std::string on_b = "http://localhost:" + *port_b;
  std::string stats_b = stats_once_peers(ns_b, on_b, 1);
  ASSERT_EQ(stat_of(stats_b, "peers"), 1u) << stats_b << "\n" << served_b.said();
  EXPECT_NE(flood.said().find("answered"), std::string::npos) << "B heard the flood";
  for (const std::string& blob : blobs) {
    EXPECT_EQ(
        net_.output_in(ns_b, "curl -s -o /dev/null -w '%{http_code}' " + on_b + blob_path_of(blob)),
        "200");
  }
  stats_b = net_.output_in(ns_b, "curl -s " + on_b + "/tarnel/stats");
  EXPECT_EQ(stat_of(stats_b, "hits_lan"), 4u) << stats_b;
  EXPECT_EQ(stat_of(stats_b, "hits_tolva"), 0u) << stats_b;
  EXPECT_EQ(stat_of(stats_b, "peers"), 1u) << stats_b;
  EXPECT_EQ(served_b.stop(), 0) << served_b.said();
  EXPECT_EQ(served_a.stop(), 0) << served_a.said();
}

}  // namespace
}  // namespace tarnel::cli
