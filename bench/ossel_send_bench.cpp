// Sending a new version of a hosted game over HTTPS: 20,000 files, 1 GiB in
// all, kept on computer A and sent whole to an empty server (what it lacks
// asked for, read from the store, packed and uploaded, then the commit).
// The reference is the same files through `zstd -3` piped to `curl -T` to
// the same server, in uploads of 64 MiB as ours are: the cost of moving
// the bytes with a quick compression on the way.
// Prints both times and ours / reference (at most 1: sending costs no more
// than moving the bytes).
//
// TARNEL_BENCH_MIB and TARNEL_BENCH_ROUNDS as in hosted_bench.h;
// TARNEL_BENCH_PLAIN runs both over plain HTTP.

#include <unistd.h>

#include "hosted_bench.h"
#include "tolva_client/tolva.h"

namespace {

using namespace tarnel;
using namespace tarnel::bench::hosted;

// A server of its own for each round, so that each sending finds it empty.
std::unique_ptr<HostedTeam> fresh_server(const fs::path& folder, std::size_t round, bool tls) {
  const fs::path root = folder / ("round-" + std::to_string(round));
  fs::create_directories(root);
  auto team = std::make_unique<HostedTeam>(root, tls, false);
  if (!team->ready()) {
    std::fprintf(stderr, "the test server did not start (openssl?)\n");
    std::exit(1);
  }
  if (team->ca_bundle()) ::setenv("CURL_CA_BUNDLE", team->ca_bundle()->c_str(), 1);
  return team;
}

double send_from_a(ossel::Ossel& a, HostedTeam& server, const cas::Hash32& head) {
  const tolva_client::Tolva client(server.address(), server.key());
  const auto begun = Clock::now();
  auto packs = a.send_work(client, head, std::nullopt);
  const double taken = seconds_since(begun);
  if (!packs || packs->empty()) {
    std::fprintf(stderr, "sending failed: %s\n",
                 packs ? "nothing was sent" : packs.error().error().message().c_str());
    std::exit(1);
  }
  return taken;
}

double zstd_to_curl(HostedTeam& server, const fs::path& game_folder) {
  const std::string url = server.server().base() + "/v1/projects/team/game/reference";
  const std::string line = "tar -cf - -C '" + game_folder.string() +
                           "' assets | zstd -3 -q -c | split -b 64M --filter=\"curl -q -s -o "
                           "/dev/null -H 'Authorization: Bearer " +
                           server.key() + "' -T - " + url + "\"";
  const auto begun = Clock::now();
  if (std::system(line.c_str()) != 0) {
    std::fprintf(stderr, "zstd or curl failed\n");
    std::exit(1);
  }
  return seconds_since(begun);
}

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("tarnel-ossel-send-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::unsetenv("TARNEL_TOLVA_LINK");
  const bool tls = std::getenv("TARNEL_BENCH_PLAIN") == nullptr;
  HostedTeam maker(folder, tls);
  if (!maker.ready()) {
    std::fprintf(stderr, "the test server did not start (openssl?)\n");
    return 1;
  }
  const cas::Hash32 head = make_version_on_a(maker);
  ossel::Ossel a = must(ossel::Ossel::open_shared_store(maker.a.folder, maker.address()), "opening A");

  std::vector<double> ours;
  std::vector<double> reference;
  for (std::size_t round = 0; round < rounds(); ++round) {
    std::unique_ptr<HostedTeam> server = fresh_server(folder, round, tls);
    ours.push_back(send_from_a(a, *server, head));
    reference.push_back(zstd_to_curl(*server, maker.a.folder));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "sending %zu MiB in %zu files over %s: ours %.2f s, zstd -3 | curl -T %.2f s, "
      "ours/reference %.2f\n",
      total_bytes() >> 20, kFiles, tls ? "HTTPS" : "plain HTTP", median(ours), median(reference),
      median(ours) / median(reference));
  fs::remove_all(folder);
  return 0;
}
