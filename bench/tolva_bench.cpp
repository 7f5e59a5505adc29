// The coordination-server client against the loopback server: small GETs
// per second through each carrier next to plain curl of the same address,
// and 1 GiB of packs fetched by ranges next to curl of the same bytes.
// Prints each figure and the ratio ours / curl (above 1: ours is faster).

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "support/tolva_server/test_ca.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/packer.h"
#include "tolva_client/send.h"
#include "tolva_client/tolva.h"

namespace {

using namespace tarnel;
using namespace tarnel::tolva_client;
using Clock = std::chrono::steady_clock;
using testing::tolva_server::TolvaServer;

constexpr int kSmallGets = 200;
constexpr std::size_t kChunk = 1 << 20;
// TARNEL_BENCH_MIB makes the fetch smaller while trying things out.
const std::size_t kTotal = [] {
  const char* mib = std::getenv("TARNEL_BENCH_MIB");
  return (mib && *mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
}();

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::string& line) { return std::system(line.c_str()); }

struct Side {
  std::unique_ptr<TolvaServer> server;
  std::string key;
};

Side start(TolvaServer::Options options) {
  options.remember = false;
  Side side{std::make_unique<TolvaServer>(options), ""};
  side.server->add_person({"ana", "Ana", "ana@example.com"});
  side.server->make_game("team", "game", "ana");
  side.key = side.server->game_key("team", "game");
  return side;
}

Tolva client_of(const Side& side) {
  return Tolva(*Address::parse(side.server->link("team", "game")), side.key, std::chrono::seconds(60));
}

double ours_per_second(const Side& side) {
  Tolva client = client_of(side);
  auto begun = Clock::now();
  for (int i = 0; i < kSmallGets; ++i) {
    if (!request_at(client, "GET", "/state", {}, std::nullopt)) return 0;
  }
  return kSmallGets / seconds_since(begun);
}

double curl_per_second(const Side& side) {
  std::string line = "curl -q -s -o /dev/null -H 'Authorization: Bearer " + side.key + "' " +
                     side.server->base() + "/v1/projects/team/game/state";
  auto begun = Clock::now();
  for (int i = 0; i < kSmallGets; ++i) {
    if (run(line) != 0) return 0;
  }
  return kSmallGets / seconds_since(begun);
}

// 1 GiB of random 1 MiB chunks in packs of at most 64 MiB, sent once.
std::vector<cas::Hash32> send_packs(const Tolva& client) {
  std::mt19937_64 random(7);
  std::vector<cas::Hash32> ids;
  Packer packer;
  platform::Bytes chunk(kChunk);
  auto flush = [&] {
    auto [id, pack] = std::move(packer).finish();
    if (auto put = client.put_pack(id, pack); !put) {
      std::fprintf(stderr, "a pack was refused: %s\n", put.error().to_string().c_str());
    }
    packer = Packer();
  };
  for (std::size_t sent = 0; sent < kTotal; sent += kChunk) {
    for (std::size_t i = 0; i < kChunk; i += 8) {
      std::uint64_t word = random();
      std::memcpy(chunk.data() + i, &word, 8);
    }
    cas::Hash32 id = cas::packframe::chunk_id(chunk);
    if (!packer.add(id, chunk)) {
      flush();
      packer.add(id, chunk);
    }
    ids.push_back(id);
  }
  flush();
  return ids;
}

double ours_fetch_mib_per_second(const Tolva& client, const std::vector<Stored>& list) {
  std::uint64_t bytes = 0;
  auto begun = Clock::now();
  auto done = client.each_stored(list, [&](const Stored&, std::span<const std::uint8_t> part) { bytes += part.size(); });
  if (!done) {
    std::fprintf(stderr, "fetching failed: %s\n", done.error().to_string().c_str());
    return 0;
  }
  return static_cast<double>(bytes) / (1 << 20) / seconds_since(begun);
}

// The same ranges requests, made by the curl program with its output thrown
// away.
double curl_fetch_mib_per_second(const Side& side, const std::vector<Stored>& list,
                                 const std::filesystem::path& folder) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  while (at < list.size()) {
    std::string ranges;
    std::uint64_t bytes = 0;
    std::size_t end = at;
    while (end < list.size() && end - at < 1024 && (end == at || bytes + list[end].stored_len <= 16u << 20)) {
      bytes += list[end].stored_len;
      if (!ranges.empty()) ranges += ",";
      ranges += "{\"pack_id\":\"" + list[end].pack_id.to_hex() + "\",\"offset\":" + std::to_string(list[end].offset) +
                ",\"length\":" + std::to_string(list[end].stored_len) + "}";
      ++end;
    }
    bodies.push_back("{\"ranges\":[" + ranges + "]}");
    at = end;
  }
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::ofstream(folder / ("body" + std::to_string(i))) << bodies[i];
  }
  auto begun = Clock::now();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    std::string line = "curl -q -s -o /dev/null -H 'Authorization: Bearer " + side.key +
                       "' -H 'Content-Type: application/json' --data-binary @" +
                       (folder / ("body" + std::to_string(i))).string() + " " + side.server->base() +
                       "/v1/projects/team/game/packs/ranges";
    if (run(line) != 0) return 0;
  }
  return static_cast<double>(kTotal) / (1 << 20) / seconds_since(begun);
}

void print(const char* what, double ours, double curl, const char* unit) {
  std::printf("%-34s ours %10.1f %s   curl %10.1f %s   ratio %.2f\n", what, ours, unit, curl, unit,
              curl > 0 ? ours / curl : 0.0);
}

}  // namespace

int main() {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tarnel-tolva-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto ca = testing::tolva_server::make_test_ca(folder);
  if (!ca) {
    std::fprintf(stderr, "openssl could not make a test CA\n");
    return 1;
  }
  ::setenv("CURL_CA_BUNDLE", ca->ca_cert.c_str(), 1);
  ::setenv("TMPDIR", folder.c_str(), 1);
  Side plain = start({});
  TolvaServer::Options tls_options;
  tls_options.cert_file = ca->server_cert.string();
  tls_options.key_file = ca->server_key.string();
  Side secure = start(tls_options);

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  print("small GET, plain HTTP carrier", ours_per_second(plain), curl_per_second(plain), "req/s ");
  print("small GET, curl carrier (HTTPS)", ours_per_second(secure), curl_per_second(secure), "req/s ");

  // The same packs sent to each side, then fetched back by ranges.
  auto fetch_by_ranges = [&](const Side& side, const char* carrier) {
    Tolva client = client_of(side);
    auto list = client.in_order(send_packs(client));
    if (!list) return false;
    std::string what = std::string(kTotal == (std::size_t{1} << 30) ? "1 GiB by ranges, " : "by ranges, ") + carrier;
    print(what.c_str(), ours_fetch_mib_per_second(client, *list), curl_fetch_mib_per_second(side, *list, folder),
          "MiB/s ");
    return true;
  };
  if (!fetch_by_ranges(plain, "plain HTTP") || !fetch_by_ranges(secure, "curl carrier")) return 1;
  std::filesystem::remove_all(folder);
  return 0;
}
