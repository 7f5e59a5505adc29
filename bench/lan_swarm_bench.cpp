// Swarm fetching 1 GiB of stored chunks from one peer over a veth pair
// between two network namespaces, next to curl of a 1 GiB file from nginx
// over the same pair; again with 20 ms of delay each way, by netem where
// the kernel has it and otherwise by delay_line (built beside this: two TUN
// devices joined by a program that holds every packet 20 ms), which both
// fetches then go through alike. Prints the medians of TARNEL_BENCH_ROUNDS
// rounds (3 unless set), the ratio of times ours / curl (below 1: ours is
// faster) and iperf3's figure for the link as the ceiling, with and without
// the delay, and the processor time a fetch took on both sides, ours (this
// process: asker and peer server) and curl's and nginx's. Needs root, ip,
// nginx, curl and iperf3; says what is missing and stops. TARNEL_BENCH_MIB
// makes the fetch smaller while trying things out.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_env.h"
#include "git_bench.h"
#include "lan/peer_server.h"
#include "lan/swarm.h"
#include "workspace/store/batch.h"
#include "workspace/store/store.h"

namespace {

using namespace tarnel;

constexpr std::size_t kChunk = 1 << 20;
const std::size_t kTotal = tarnel::bench::bench_bytes();
const int kRounds = tarnel::bench::bench_rounds();

const std::string kServerIp = "198.18.200.2";
const std::string kAskerIp = "198.18.200.1";
// The delay line's devices: large enough that a gigabyte is some 16,000
// packets, which a program copying them one by one keeps up with.
constexpr int kLineMtu = 65535;

int run(const std::string& line) { return std::system(line.c_str()); }

std::string output_of(const std::string& line) {
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
  }
  return out;
}

// Runs `body` on a thread of its own that has entered the namespace: the
// sockets it makes live there.
void in_namespace(const std::string& ns, const std::function<void()>& body) {
  std::thread([&] {
    int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
      std::fprintf(stderr, "cannot enter the namespace %s\n", ns.c_str());
      std::exit(1);
    }
    ::close(fd);
    body();
  }).join();
}

struct Pair {
  std::string server_ns, asker_ns;
  Pair() {
    std::string tag = std::to_string(::getpid());
    server_ns = "tlbs" + tag;
    asker_ns = "tlba" + tag;
    run("ip netns add " + server_ns + " && ip netns add " + asker_ns);
    run("ip link add tlbx" + tag + " type veth peer name tlby" + tag);
    run("ip link set tlbx" + tag + " netns " + server_ns + " name vs");
    run("ip link set tlby" + tag + " netns " + asker_ns + " name va");
    run("ip netns exec " + server_ns + " sh -c 'ip link set lo up; ip addr add " + kServerIp +
        "/24 dev vs; ip link set vs up'");
    run("ip netns exec " + asker_ns + " sh -c 'ip link set lo up; ip addr add " + kAskerIp +
        "/24 dev va; ip link set va up'");
  }
  ~Pair() {
    stop_delay_line();
    run("ip netns del " + server_ns + " 2>/dev/null");
    run("ip netns del " + asker_ns + " 2>/dev/null");
  }
  // 20 ms each way where the kernel has netem.
  bool netem() {
    return run("ip netns exec " + server_ns + " tc qdisc replace dev vs root netem delay 20ms 2>/dev/null") == 0 &&
           run("ip netns exec " + asker_ns + " tc qdisc replace dev va root netem delay 20ms 2>/dev/null") == 0;
  }
  // 20 ms each way by the delay line in place of the veth pair, the same
  // addresses on its two TUN devices, so that the servers listening on them
  // serve on.
  bool delay_line(const std::filesystem::path& program) {
    if (!std::filesystem::exists(program)) return false;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    run("ip -n " + server_ns + " link del vs");
    const std::vector<std::string> words = {program.string(), server_ns, "ts", kServerIp, asker_ns, "ta",
                                            kAskerIp, "20", std::to_string(kLineMtu)};
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
    const bool spawned = ::posix_spawn(&line_pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    // The line says "ready" once both devices are up, or ends.
    char said[6] = {};
    const bool up = spawned && ::read(ready[0], said, 5) == 5 && std::string(said) == "ready";
    ::close(ready[0]);
    if (!spawned) line_pid = -1;
    return up;
  }
  void stop_delay_line() {
    if (line_pid <= 0) return;
    ::kill(line_pid, SIGTERM);
    ::waitpid(line_pid, nullptr, 0);
    line_pid = -1;
  }
  pid_t line_pid = -1;
};

// The same random megabytes as chunks in the store and as one file for nginx.
std::vector<cas::ChunkRef> fill(workspace::store::Store& store, const std::filesystem::path& file) {
  std::vector<cas::ChunkRef> refs;
  std::mt19937_64 random(7);
  std::vector<std::uint8_t> chunk(kChunk);
  std::ofstream out(file, std::ios::binary);
  auto batch = store.batch(cas::packframe::Transform::Raw);
  for (std::size_t done = 0; done < kTotal; done += kChunk) {
    for (std::size_t i = 0; i < kChunk; i += 8) {
      std::uint64_t word = random();
      std::memcpy(chunk.data() + i, &word, 8);
    }
    auto id = batch.add(std::nullopt, chunk);
    if (!id) {
      std::fprintf(stderr, "storing failed: %s\n", id.error().to_string().c_str());
      std::exit(1);
    }
    refs.push_back(cas::ChunkRef{*id, static_cast<std::uint32_t>(kChunk)});
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
  }
  if (!std::move(batch).finish()) std::exit(1);
  return refs;
}

void start_nginx(const Pair& pair, const std::filesystem::path& folder) {
  std::ofstream conf(folder / "nginx.conf");
  conf << "worker_processes 1;\npid " << (folder / "nginx.pid").string() << ";\nerror_log "
       << (folder / "nginx.err").string() << ";\nevents {}\nhttp {\n  access_log off;\n  sendfile on;\n"
       << "  client_body_temp_path " << folder.string() << ";\n  proxy_temp_path " << folder.string()
       << ";\n  fastcgi_temp_path " << folder.string() << ";\n  uwsgi_temp_path " << folder.string()
       << ";\n  scgi_temp_path " << folder.string() << ";\n  server {\n    listen " << kServerIp
       << ":8080;\n    root " << (folder / "www").string() << ";\n  }\n}\n";
  conf.close();
  run("ip netns exec " + pair.server_ns + " nginx -c " + (folder / "nginx.conf").string() + " -p " + folder.string());
}

// `-O 1` leaves out the first second, which under a delay is slow start.
// Each measure on a port of its own: a server of the last one may not have
// let its port go yet.
double iperf3_gbits(const Pair& pair, const std::string& how_long = "-t 3") {
  static int measures = 0;
  const std::string port = " -p " + std::to_string(5201 + measures++);
  run("ip netns exec " + pair.server_ns + " iperf3 -s -1 -D -B " + kServerIp + port);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string said = output_of("ip netns exec " + pair.asker_ns + " iperf3 -c " + kServerIp + port + " " +
                               how_long + " -f g");
  // The receiver's line: "... 3.00 sec  X GBytes  Y Gbits/sec  receiver".
  auto at = said.rfind("receiver");
  if (at == std::string::npos) return 0;
  auto line_start = said.rfind('\n', at);
  std::string line = said.substr(line_start + 1, at - line_start - 1);
  auto unit = line.find("Gbits/sec");
  if (unit == std::string::npos) return 0;
  auto number_start = line.rfind(' ', unit - 2);
  return std::atof(line.substr(number_start + 1, unit - number_start - 2).c_str());
}

// ping's average round trip in milliseconds, 0 without ping.
double ping_ms(const Pair& pair) {
  std::string said = output_of("ip netns exec " + pair.asker_ns + " ping -q -c 5 -i 0.2 " + kServerIp + " 2>/dev/null");
  // "rtt min/avg/max/mdev = 40.5/40.7/40.8/0.1 ms"
  auto at = said.find(" = ");
  if (at == std::string::npos) return 0;
  auto slash = said.find('/', at);
  return slash == std::string::npos ? 0 : std::atof(said.c_str() + slash + 1);
}

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The processor time of nginx's workers so far, from /proc.
double nginx_cpu_seconds(const std::filesystem::path& pid_file) {
  std::ifstream pid_in(pid_file);
  std::string master;
  pid_in >> master;
  std::ifstream children_in("/proc/" + master + "/task/" + master + "/children");
  std::string child;
  double total = 0;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  while (children_in >> child) {
    std::ifstream stat_in("/proc/" + child + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_in)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: utime and stime are
    // the 12th and 13th of them.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    double user = 0, system = 0;
    fields >> user >> system;
    total += (user + system) / ticks;
  }
  return total;
}

// Processor time over the timed runs of a fetch, the warm-up left out.
struct CpuTally {
  int runs = -1;
  double seconds = 0;
  void add(double spent) {
    if (++runs > 0) seconds += spent;
  }
  double per_run() const { return runs > 0 ? seconds / runs : 0; }
};

void print(const char* what, double ours, double curl) {
  double mb = static_cast<double>(kTotal) / 1e6;
  std::printf("%-32s ours %7.3f s (%7.1f MB/s)   curl %7.3f s (%7.1f MB/s)   time ours/curl %.2f\n", what,
              ours, mb / ours, curl, mb / curl, ours / curl);
}

}  // namespace

int main() {
  for (const char* tool : {"ip", "nginx", "curl", "iperf3"}) {
    if (run(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) {
      std::printf("lan_swarm_bench: %s is missing; nothing timed\n", tool);
      return 0;
    }
  }
  if (::geteuid() != 0) {
    std::printf("lan_swarm_bench: network namespaces need root; nothing timed\n");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarnel-lan-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "www");
  Pair pair;

  auto store = workspace::store::Store::open_without_sync(folder / "cas");
  if (!store) return 1;
  std::vector<cas::ChunkRef> refs = fill(**store, folder / "www" / "big.bin");
  start_nginx(pair, folder);

  auto key = std::make_shared<lan::KeyHolder>(lan::LanKey{});
  std::optional<lan::PeerServer> server;
  in_namespace(pair.server_ns, [&] {
    auto started = lan::PeerServer::start(*store, platform::SocketAddress::v4({198, 18, 200, 2}, 7000), key);
    if (started) server.emplace(std::move(*started));
  });
  if (!server) {
    std::fprintf(stderr, "the peer server did not start\n");
    return 1;
  }

  CpuTally ours_cpu, curl_cpu, nginx_cpu;
  auto swarm_fetch = [&] {
    const double cpu_before = cpu_seconds(RUSAGE_SELF);
    in_namespace(pair.asker_ns, [&] {
      lan::Swarm swarm(key);
      swarm.add_peer(server->local());
      std::uint64_t got = 0;
      auto left = swarm.each_chunk(refs, [&](const platform::SocketAddress&, const cas::Hash32&,
                                             std::span<const std::uint8_t> bytes) {
        got += bytes.size();
        return workspace::WorkspaceResult<void>();
      });
      if (!left || !left->empty() || got != kTotal) std::fprintf(stderr, "the fetch came back short\n");
    });
    ours_cpu.add(cpu_seconds(RUSAGE_SELF) - cpu_before);
  };
  auto curl_fetch = [&] {
    const double curl_before = cpu_seconds(RUSAGE_CHILDREN);
    const double nginx_before = nginx_cpu_seconds(folder / "nginx.pid");
    run("ip netns exec " + pair.asker_ns + " curl -s -o /dev/null http://" + kServerIp + ":8080/big.bin");
    curl_cpu.add(cpu_seconds(RUSAGE_CHILDREN) - curl_before);
    nginx_cpu.add(nginx_cpu_seconds(folder / "nginx.pid") - nginx_before);
  };

  const std::string size = std::to_string(kTotal >> 20) + " MiB";
  auto [ours, curl] = tarnel::bench::medians(swarm_fetch, curl_fetch, kRounds);
  print((size + " over a veth pair").c_str(), ours, curl);
  std::printf("%-32s ours %.2f s (asker and peer server)   curl %.2f s + nginx %.2f s\n",
              "processor time a fetch", ours_cpu.per_run(), curl_cpu.per_run(), nginx_cpu.per_run());
  // The ceiling of the pair as the first figure had it, before any delay.
  const double ceiling = iperf3_gbits(pair);
  const std::string late = size + ", 20 ms each way";
  const std::filesystem::path line = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "delay_line";
  std::optional<double> late_ceiling, late_spread_ceiling;
  bool delayed = true;
  if (pair.netem()) {
    std::printf("%-32s by netem on both ends of the veth pair\n", late.c_str());
  } else if (pair.delay_line(line)) {
    std::printf("%-32s by delay_line (no netem here): two TUN devices, MTU %d\n", late.c_str(), kLineMtu);
  } else {
    std::printf("%-32s left out: this kernel has no netem, and %s did not start\n", late.c_str(),
                line.c_str());
    delayed = false;
  }
  if (delayed) {
    if (double round_trip = ping_ms(pair); round_trip > 0) {
      std::printf("%-32s ping %.1f ms round trip\n", late.c_str(), round_trip);
    }
    ours_cpu = curl_cpu = nginx_cpu = CpuTally{};
    auto [ours_late, curl_late] = tarnel::bench::medians(swarm_fetch, curl_fetch, kRounds);
    print(late.c_str(), ours_late, curl_late);
    std::printf("%-32s ours %.2f s (asker and peer server)   curl %.2f s + nginx %.2f s\n",
                "processor time a fetch", ours_cpu.per_run(), curl_cpu.per_run(), nginx_cpu.per_run());
    late_ceiling = iperf3_gbits(pair, "-t 5 -O 1");
    // Through a delay one stream is held to what its sender may keep
    // unacknowledged; Swarm spreads a turn over several.
    late_spread_ceiling = iperf3_gbits(pair, "-t 5 -O 1 -P " + std::to_string(lan::kConnectionsPerPeer));
  }
  std::printf("%-32s iperf3 %.2f Gbit/s (the ceiling, without delay)\n", "the pair itself", ceiling);
  if (late_ceiling) {
    std::printf("%-32s iperf3 %.2f Gbit/s (the ceiling, 20 ms each way)\n", "the delayed link", *late_ceiling);
    std::printf("%-32s iperf3 %.2f Gbit/s over %zu streams, as many as Swarm opens to a peer\n",
                "the delayed link", *late_spread_ceiling, lan::kConnectionsPerPeer);
  }
  std::printf("load average: %s", output_of("cat /proc/loadavg").c_str());

  in_namespace(pair.server_ns, [&] { server.reset(); });
  run("kill $(cat " + (folder / "nginx.pid").string() + ") 2>/dev/null; sleep 0.5");
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
