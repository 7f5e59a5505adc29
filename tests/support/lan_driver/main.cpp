// tarnel-lan-driver: one side of the local-network peer protocol as its own
// program, so that tests can run each side inside a network namespace of its
// own, over its own TARNEL_HOME.
//
//   serve    --listen ADDR --key HEX|none [--beacon IFADDR]
//   lie      --listen ADDR --key HEX --mode wrong-byte|out-of-order|wrong-block
//   fetch    --key HEX --peer ADDR... [--chunks FILE] [--blocks FILE]
//            [--deadline-ms N] [--grace-ms N]
//   beacon   --port N [--interface IPV4]
//   discover --ms N [--interface IPV4]
//   relay    --listen ADDR --to ADDR --mode own|pass [--keep FILE]
//            (a program without the key between askers and a member, on
//            the listening port and the one above it, to the member's same
//            two: it passes each connection's proofs along, then asks a
//            question of its own and says how many bytes came back for it
//            ("own"), or passes everything on, keeping what the member
//            sent in FILE ("pass"))
//   prove    --key HEX --nonce HEX       (the asker's 48 bytes, as hex)
//   seal     --key HEX --nonce HEX --number N --data HEX
//            (the asker's record number N of the data, as hex, on the
//            connection whose answerer sent that nonce and whose asker
//            proved as `prove` does)
//
// serve, lie and beacon print what they listen on and run until SIGTERM or
// SIGINT. Every line is flushed as it is written.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cas/hash32.h"
#include "lan/beacon.h"
#include "lan/chunk_cache.h"
#include "lan/discover.h"
#include "lan/lan_key.h"
#include "lan/peer_server.h"
#include "lan/swarm.h"
#include "lan/wire.h"
#include "platform/tcp_address.h"
#include "platform/udp.h"
#include "support/lying_peer.h"
#include "support/stream_reads.h"
#include "workspace/store/batch.h"
#include "workspace/store/store.h"

namespace {

using namespace tarnel;
using tarnel::testing::read_up_to;
using workspace::store::Store;

struct Options {
  std::multimap<std::string, std::string> values;
  std::optional<std::string> one(const std::string& name) const {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    auto [from, to] = values.equal_range(name);
    for (auto at = from; at != to; ++at) out.push_back(at->second);
    return out;
  }
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "tarnel-lan-driver: %s\n", why.c_str());
  std::exit(2);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex_of(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::vector<std::uint8_t> bytes_of_hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::shared_ptr<lan::KeyHolder> key_from(const Options& options) {
  auto text = options.one("key");
  if (!text || *text == "none") return std::make_shared<lan::KeyHolder>();
  auto key = cas::Hash32::from_hex(*text);
  if (!key) fail("a key is 64 hexadecimal digits");
  return std::make_shared<lan::KeyHolder>(key->bytes);
}

platform::SocketAddress address_from(const Options& options, const std::string& name) {
  auto text = options.one(name);
  auto address = text ? platform::SocketAddress::parse(*text) : std::nullopt;
  if (!address) fail("--" + name + " wants an address and port");
  return *address;
}

platform::Ipv4 interface_from(const Options& options) {
  auto text = options.one("interface").value_or(options.one("beacon").value_or("0.0.0.0"));
  auto address = platform::parse_ipv4(text);
  if (!address) fail("an interface is an IPv4 address");
  return *address;
}

std::shared_ptr<Store> open_home_store() {
  auto home = workspace::store::tarnel_home();
  if (!home) fail("TARNEL_HOME is not set");
  auto store = Store::open_without_sync(*home / "cas");
  if (!store) fail("the store does not open: " + store.error().to_string());
  return *store;
}

// Blocks the ending signals on every thread, then waits for one.
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void wait_for_end(const sigset_t& set) {
  int signal = 0;
  sigwait(&set, &signal);
}

int serve(const Options& options, const sigset_t& signals) {
  auto server = lan::PeerServer::start(
      open_home_store(), address_from(options, "listen"), key_from(options),
      [](const workspace::WorkspaceError& error) { say("ended: " + error.to_string()); });
  if (!server) fail("the server does not start: " + server.error().to_string());
  std::optional<lan::Beacon> beacon;
  if (options.one("beacon")) {
    auto started = lan::Beacon::start_on(server->local().port(), interface_from(options));
    if (!started) fail("the beacon does not start: " + started.error().to_string());
    beacon.emplace(std::move(*started));
  }
  say("serving " + server->local().to_string());
  if (beacon) say("instance " + beacon->instance());
  wait_for_end(signals);
  return 0;
}

int lie(const Options& options, const sigset_t& signals) {
  auto store = open_home_store();
  auto key = key_from(options)->get();
  if (!key) fail("a liar needs the key");
  std::string mode = options.one("mode").value_or("wrong-byte");
  auto listener = platform::bind_to(address_from(options, "listen"));
  if (!listener) fail("cannot listen");
  say("serving " + platform::local_address(*listener)->to_string());
  std::thread([&listener, store, key, mode] {
    for (;;) {
      auto stream = listener->accept();
      if (!stream) return;
      std::thread(testing::lie_to, std::move(*stream), store, *key, mode).detach();
    }
  }).detach();
  wait_for_end(signals);
  return 0;
}

std::vector<std::string> lines_of(const std::optional<std::string>& path) {
  std::vector<std::string> out;
  if (!path) return out;
  std::ifstream in(*path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

int fetch(const Options& options) {
  auto store = open_home_store();
  std::optional<lan::Clock::duration> grace;
  if (auto ms = options.one("grace-ms")) grace = std::chrono::milliseconds(std::stol(*ms));
  lan::Swarm swarm(key_from(options), grace);
  for (const std::string& text : options.all("peer")) {
    auto peer = platform::SocketAddress::parse(text);
    if (!peer) fail("a peer is an address and port");
    swarm.add_peer(*peer);
  }
  if (auto ms = options.one("deadline-ms"))
    swarm.until(lan::Clock::now() + std::chrono::milliseconds(std::stol(*ms)));

  std::vector<cas::ChunkRef> chunks;
  for (const std::string& line : lines_of(options.one("chunks"))) {
    cas::ChunkRef ref;
    ref.id = *cas::Hash32::from_hex(line.substr(0, 64));
    ref.length = static_cast<std::uint32_t>(std::stoul(line.substr(65)));
    chunks.push_back(ref);
  }
  std::vector<cas::Hash32> blocks;
  for (const std::string& line : lines_of(options.one("blocks")))
    blocks.push_back(*cas::Hash32::from_hex(line));

  auto batch = store->batch(cas::packframe::Transform::Raw);
  auto started = lan::Clock::now();
  auto left_chunks =
      swarm.each_chunk(chunks, [&](const platform::SocketAddress&, const cas::Hash32& id,
                                   std::span<const std::uint8_t> bytes) {
        // The store checks the bytes against the id once more.
        auto added = batch.add(id, bytes);
        if (!added) return workspace::WorkspaceResult<void>(std::unexpected(added.error()));
        return workspace::WorkspaceResult<void>();
      });
  if (!left_chunks) fail("fetching chunks failed: " + left_chunks.error().to_string());
  auto elapsed = std::chrono::duration<double>(lan::Clock::now() - started).count();
  auto left_blocks =
      swarm.each_block(blocks, [&](const platform::SocketAddress&, const cas::Hash32& id,
                                   std::span<const std::uint8_t> bytes) {
        auto put = store->blocks().put(id, bytes);
        if (!put)
          return workspace::WorkspaceResult<void>(
              std::unexpected(workspace::WorkspaceError::from_tree(put.error())));
        return workspace::WorkspaceResult<void>();
      });
  if (!left_blocks) fail("fetching blocks failed: " + left_blocks.error().to_string());
  if (auto finished = std::move(batch).finish(); !finished)
    fail("storing failed: " + finished.error().to_string());

  lan::Report report = swarm.report();
  say("chunks_delivered " + std::to_string(report.chunks_delivered));
  say("blocks_delivered " + std::to_string(report.blocks_delivered));
  say("chunks_left " + std::to_string(left_chunks->size()));
  say("blocks_left " + std::to_string(left_blocks->size()));
  say("short_of_time " + std::to_string(report.short_of_time ? 1 : 0));
  for (const auto& refused : report.refusals) {
    say("refused " + refused.peer.to_string() + " " + refused.id.to_hex() + " " + refused.reason);
  }
  for (const auto& peer : report.unreachable) say("unreachable " + peer.to_string());
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "chunk_seconds %.6f", elapsed);
  say(seconds);
  return 0;
}

// Copies one direction until `from` ends, handing what passed to `keep`.
void pass_on(const platform::TcpStream& from, const platform::TcpStream& to,
             const std::function<void(std::span<const std::uint8_t>)>& keep) {
  std::uint8_t room[65536];
  for (;;) {
    auto n = from.read(room);
    if (!n || *n == 0) break;
    if (keep) keep(std::span(room, *n));
    if (to.write_all(std::span(room, *n))) break;
  }
  to.shut_writing();
}

struct Relaying {
  platform::SocketAddress member;
  bool own = true;
  std::mutex kept_mutex;
  std::optional<std::ofstream> kept;
};

void relay_one(platform::TcpStream asker, platform::SocketAddress member, Relaying& relaying) {
  auto dialled = platform::connect_to(member, std::chrono::seconds(2));
  if (!dialled) return;
  (void)asker.set_read_timeout(std::chrono::milliseconds(5000));
  (void)dialled->set_read_timeout(std::chrono::milliseconds(5000));
  auto nonce = read_up_to(*dialled, 16);
  (void)asker.write_all(nonce);
  auto proof = read_up_to(asker, 48);
  (void)dialled->write_all(proof);
  auto member_proof = read_up_to(*dialled, 32);
  (void)asker.write_all(member_proof);
  if (member_proof.size() != 32) return;
  say("proofs passed " + member.to_string());
  if (relaying.own) {
    // What a member would answer a question in the clear: the blocks and
    // chunks of the game, were it taken.
    lan::Message own{lan::AskBlocks{{cas::Hash32{}}}};
    (void)dialled->write_all(own.encode());
    std::uint64_t came = 0;
    std::uint8_t room[65536];
    while (auto n = dialled->read(room)) {
      if (*n == 0) break;
      came += *n;
    }
    say("for itself " + std::to_string(came) + " bytes");
    return;
  }
  std::thread up([&] { pass_on(asker, *dialled, {}); });
  pass_on(*dialled, asker, [&](std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(relaying.kept_mutex);
    relaying.kept->write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::streamsize>(bytes.size()));
    relaying.kept->flush();
  });
  up.join();
}

int relay(const Options& options, const sigset_t& signals) {
  const platform::SocketAddress listen = address_from(options, "listen");
  Relaying relaying;
  relaying.member = address_from(options, "to");
  relaying.own = options.one("mode").value_or("own") == "own";
  if (!relaying.own)
    relaying.kept.emplace(options.one("keep").value_or("/dev/null"), std::ios::binary);
  std::vector<std::unique_ptr<platform::TcpListener>> listeners;
  for (std::uint16_t step = 0; step < 2; ++step) {
    auto listener =
        platform::bind_to(listen.with_port(static_cast<std::uint16_t>(listen.port() + step)));
    if (!listener) fail("cannot listen");
    listeners.push_back(std::make_unique<platform::TcpListener>(std::move(*listener)));
  }
  for (std::uint16_t step = 0; step < 2; ++step) {
    const platform::SocketAddress member =
        relaying.member.with_port(static_cast<std::uint16_t>(relaying.member.port() + step));
    std::thread([listener = listeners[step].get(), member, &relaying] {
      for (;;) {
        auto stream = listener->accept();
        if (!stream) return;
        std::thread(relay_one, std::move(*stream), member, std::ref(relaying)).detach();
      }
    }).detach();
  }
  say("relaying " + listen.to_string() + " to " + relaying.member.to_string());
  wait_for_end(signals);
  // The threads still hold the listeners and the kept file: the process
  // ends without undoing them.
  std::fflush(stdout);
  std::_Exit(0);
}

int beacon(const Options& options, const sigset_t& signals) {
  auto port = options.one("port");
  if (!port) fail("--port is needed");
  auto started =
      lan::Beacon::start_on(static_cast<std::uint16_t>(std::stoul(*port)), interface_from(options));
  if (!started) fail("the beacon does not start: " + started.error().to_string());
  say("instance " + started->instance());
  wait_for_end(signals);
  return 0;
}

int discover(const Options& options) {
  auto ms = std::chrono::milliseconds(std::stol(options.one("ms").value_or("1000")));
  auto heard = lan::discover_on(ms, interface_from(options));
  if (!heard) fail("discovery failed: " + heard.error().to_string());
  for (const auto& one : *heard) say("heard " + one.instance + " " + one.address.to_string());
  say("done");
  return 0;
}

// The nonce `prove` and `seal` take as the asker's, and the answerer's
// from --nonce.
struct Nonces {
  lan::Nonce answerer{};
  lan::Nonce asker{};
};

Nonces nonces_from(const Options& options) {
  auto nonce = bytes_of_hex(options.one("nonce").value_or(""));
  if (nonce.size() != 16) fail("a --nonce is 16 bytes");
  Nonces nonces;
  std::copy(nonce.begin(), nonce.end(), nonces.answerer.begin());
  nonces.asker.fill(0x42);
  return nonces;
}

int prove(const Options& options) {
  auto key = key_from(options)->get();
  if (!key) fail("prove wants --key");
  Nonces nonces = nonces_from(options);
  lan::Proof proof = lan::proof_of(*key, lan::Role::Asker, nonces.answerer, nonces.asker);
  say(hex_of(nonces.asker) + hex_of(proof));
  return 0;
}

int seal(const Options& options) {
  auto key = key_from(options)->get();
  if (!key) fail("seal wants --key");
  Nonces nonces = nonces_from(options);
  const std::uint64_t number = std::stoull(options.one("number").value_or("0"));
  lan::Channel channel =
      lan::channel_for(lan::connection_key(*key, nonces.answerer, nonces.asker), lan::Role::Asker);
  // Records before it are sealed and dropped, so that this one bears its number.
  platform::Bytes record;
  const std::uint8_t filler = 0;
  for (std::uint64_t i = 0; i < number; ++i) channel.out.seal(std::span(&filler, 1), record);
  record.clear();
  const auto data = bytes_of_hex(options.one("data").value_or(""));
  for (std::size_t at = 0; at < data.size(); at += lan::kMaxRecordLen) {
    channel.out.seal(std::span(data).subspan(at, std::min(lan::kMaxRecordLen, data.size() - at)),
                     record);
  }
  say(hex_of(record));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("which side? serve, lie, fetch, beacon, discover or prove");
  Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (!name.starts_with("--")) fail("options come as --name value");
    options.values.emplace(name.substr(2), argv[i + 1]);
  }
  sigset_t signals = ending_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::string side = argv[1];
  if (side == "serve") return serve(options, signals);
  if (side == "lie") return lie(options, signals);
  if (side == "relay") return relay(options, signals);
  if (side == "fetch") return fetch(options);
  if (side == "beacon") return beacon(options, signals);
  if (side == "discover") return discover(options);
  if (side == "prove") return prove(options);
  if (side == "seal") return seal(options);
  fail("no such side: " + side);
}
