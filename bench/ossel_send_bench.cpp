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

#include "hosted_bench.h"
#include "ossel/send.h"
#include "tolva_client/tolva.h"

namespace {

using namespace tarnel;
using namespace tarnel::bench::hosted;

double send_from_a(ossel::Ossel& a, HostedTeam& server, const cas::Hash32& head) {
  const tolva_client::Tolva client(server.address(), server.key());
  const auto begun = Clock::now();
  auto packs = ossel::send::send_work(a, client, head, std::nullopt);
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
  const fs::path folder = bench_folder("tarnel-ossel-send-bench");
  std::unique_ptr<HostedTeam> started = started_team(folder);
  HostedTeam& maker = *started;
  const cas::Hash32 head = make_version_on_a(maker);
  ossel::Ossel a = must(ossel::Ossel::open_shared_store(maker.a.folder, maker.address()), "opening A");

  std::vector<double> ours;
  std::vector<double> reference;
  for (std::size_t round = 0; round < rounds(); ++round) {
    // A server of its own for each round, so that each sending finds it
    // empty.
    std::unique_ptr<HostedTeam> server =
        started_team(folder / ("round-" + std::to_string(round)), false);
    ours.push_back(send_from_a(a, *server, head));
    reference.push_back(zstd_to_curl(*server, maker.a.folder));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf(
      "sending %zu MiB in %zu files over %s: ours %.2f s, zstd -3 | curl -T %.2f s, "
      "ours/reference %.2f\n",
      total_bytes() >> 20, kFiles, over_tls() ? "HTTPS" : "plain HTTP", median(ours), median(reference),
      median(ours) / median(reference));
  fs::remove_all(folder);
  return 0;
}
