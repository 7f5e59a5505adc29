// The coordination-server client against the loopback server: small GETs
// per second through each carrier next to plain curl of the same address,
// and 1 GiB of packs fetched by ranges next to curl of the same ranges from
// the same server. Prints each figure and the ratio of times, ours / curl
// (below 1: ours is faster); the fetches are the medians of
// TARNEL_BENCH_ROUNDS rounds (3 unless set), ours and curl in turn.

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

#include "bench_env.h"
#include "git_bench.h"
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
const std::size_t kTotal = tarnel::bench::bench_bytes();
const int kRounds = tarnel::bench::bench_rounds();

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run(const std::string& line) {
  return std::system(line.c_str());
}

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
  return Tolva(*Address::parse(side.server->link("team", "game")), side.key,
               std::chrono::seconds(60));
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

bool ours_fetch(const Tolva& client, const std::vector<Stored>& list) {
  std::uint64_t bytes = 0;
  auto done = client.each_stored(
      list, [&](const Stored&, std::span<const std::uint8_t> part) { bytes += part.size(); });
  if (!done) std::fprintf(stderr, "fetching failed: %s\n", done.error().to_string().c_str());
  return done && bytes == kTotal;
}

// The bodies of the same ranges requests, one file each, for curl to send.
std::vector<std::filesystem::path> ranges_bodies(const std::vector<Stored>& list,
                                                 const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::size_t at = 0;
  while (at < list.size()) {
    std::string ranges;
    std::uint64_t bytes = 0;
    std::size_t end = at;
    while (end < list.size() && end - at < 1024 &&
           (end == at || bytes + list[end].stored_len <= 16u << 20)) {
      bytes += list[end].stored_len;
      if (!ranges.empty()) ranges += ",";
      ranges += "{\"pack_id\":\"" + list[end].pack_id.to_hex() +
                "\",\"offset\":" + std::to_string(list[end].offset) +
                ",\"length\":" + std::to_string(list[end].stored_len) + "}";
      ++end;
    }
    files.push_back(folder / ("body" + std::to_string(files.size())));
    std::ofstream(files.back()) << "{\"ranges\":[" + ranges + "]}";
    at = end;
  }
  return files;
}

// The same ranges requests, made by the curl program with its output thrown
// away.
bool curl_fetch(const Side& side, const std::vector<std::filesystem::path>& bodies) {
  for (const auto& body : bodies) {
    std::string line = "curl -q -s -o /dev/null -H 'Authorization: Bearer " + side.key +
                       "' -H 'Content-Type: application/json' --data-binary @" + body.string() +
                       " " + side.server->base() + "/v1/projects/team/game/packs/ranges";
    if (run(line) != 0) return false;
  }
  return true;
}

// `ours` and `curl` are rates: the ratio of times is curl's over ours.
void print(const char* what, double ours, double curl, const char* unit) {
  std::printf("%-34s ours %10.1f %s   curl %10.1f %s   time ours/curl %.2f\n", what, ours, unit,
              curl, unit, ours > 0 ? curl / ours : 0.0);
}

}  // namespace

int main() {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarnel-tolva-bench-" + std::to_string(::getpid()));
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
  print("small GET, curl carrier (HTTPS)", ours_per_second(secure), curl_per_second(secure),
        "req/s ");

  // The same packs sent to each side, then fetched back by ranges.
  auto fetch_by_ranges = [&](const Side& side, const char* carrier) {
    Tolva client = client_of(side);
    auto list = client.in_order(send_packs(client));
    if (!list) return false;
    auto bodies = ranges_bodies(*list, folder);
    bool fetched = true;
    auto [ours, curl] =
        tarnel::bench::medians([&] { fetched = ours_fetch(client, *list) && fetched; },
                               [&] { fetched = curl_fetch(side, bodies) && fetched; }, kRounds);
    if (!fetched) return false;
    const double mib = static_cast<double>(kTotal) / (1 << 20);
    std::string what =
        std::string(kTotal == (std::size_t{1} << 30) ? "1 GiB by ranges, " : "by ranges, ") +
        carrier;
    print(what.c_str(), mib / ours, mib / curl, "MiB/s ");
    return true;
  };
  if (!fetch_by_ranges(plain, "plain HTTP") || !fetch_by_ranges(secure, "curl carrier")) return 1;
  std::filesystem::remove_all(folder);
  return 0;
}
