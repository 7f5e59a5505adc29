// The per-user store on real files, each next to its reference:
//   - a first add of a folder of mixed files on every core, with its peak
//     memory, against `tar -c` of the files piped to `zstd -3 -T0` into one
//     file (and against the same add on one thread, which must write the
//     very same Packframes);
//   - laying the files into a fresh folder against `cp -r`, and on an XFS
//     image that clones (when this runs as root with mkfs.xfs), laying from
//     the store's whole-file cache against `cp -r --reflink=always`;
//   - adding with 100 Packframes already in the store.
//
// The data size is a parameter: --mb N or TARNEL_BENCH_STORE_MB (default
// 2048); --rounds N or TARNEL_BENCH_STORE_ROUNDS (default 3) repeats every
// timing, each pair back to back, and reports medians. --lay-only adds the
// files once and times only the lays (each round printed with the load), for
// profiling a lay and for comparing builds round by round; with
// TARNEL_BENCH_STORE_PERF=FILE its first lay is recorded by `perf record -g`
// into FILE. The files go under
// TARNEL_BENCH_DIR, else the system's temporary folder, which must have room
// for about five times the data (the XFS image takes four more).

#include <signal.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_data.h"
#include "platform/bytes.h"
#include "workspace/store/adding.h"
#include "workspace/store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using Clock = std::chrono::steady_clock;
using workspace::store::Store;

// A small fast generator for sizes and filler.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13, state_ ^= state_ >> 7, state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

// Many small files and a few large ones, as a game folder holds.
std::vector<fs::path> make_game(const fs::path& folder, std::uint64_t total) {
  std::vector<fs::path> files;
  Rng rng(7);
  std::uint64_t made = 0;
  for (int i = 0; made < total; ++i) {
    std::uint64_t pick = rng.next() % 100;
    std::uint64_t size = pick < 70   ? 1024 + rng.next() % (256 << 10)
                         : pick < 95 ? (1 << 20) + rng.next() % (8 << 20)
                                     : (16 << 20) + rng.next() % (48 << 20);
    size = std::min(size, total - made);
    fs::path path =
        folder / ("dir" + std::to_string(i % 37)) / ("asset" + std::to_string(i) + ".bin");
    fs::create_directories(path.parent_path());
    auto bytes = bench::game_mix(size, (1000 + i) * 0x9E3779B97F4A7C15ull + 1);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    files.push_back(path);
    made += size;
  }
  return files;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string quoted(const fs::path& path) {
  std::string text = "'";
  text += path.string();
  text += "'";
  return text;
}

bool shell(const std::string& line) {
  if (std::system(line.c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", line.c_str());
  return false;
}

double seconds_of_shell(const std::string& line) {
  auto start = Clock::now();
  shell(line);
  return seconds_since(start);
}

void remove_tree(const fs::path& path) {
  // Laid and cached files have no write bits; their folders do.
  (void)std::system(("rm -rf " + quoted(path)).c_str());
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string load_now() {
  double load[3] = {0, 0, 0};
  if (::getloadavg(load, 3) != 3) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
  return text;
}

void report(const char* what, std::uint64_t bytes, double seconds) {
  std::printf("  %-48s %8.2f s %9.1f MB/s\n", what, seconds,
              static_cast<double>(bytes) / 1e6 / seconds);
}

void ratio(const char* what, double ours, double theirs, const char* goal) {
  std::printf("  %-48s %8.2f  %s\n", what, ours / theirs, goal);
}

[[noreturn]] void fail(const char* what, const workspace::WorkspaceError& error) {
  std::fprintf(stderr, "%s failed: %s\n", what, error.to_string().c_str());
  std::exit(1);
}

std::vector<cas::FileSpec> add_all(Store& store, const std::vector<fs::path>& files,
                                   std::size_t workers) {
  auto adding = store.adding();
  adding.set_workers(workers);
  std::vector<cas::FileSpec> specs;
  for (auto& spec : adding.files(files)) {
    if (!spec) fail("add", spec.error());
    specs.push_back(*spec);
  }
  if (auto finished = std::move(adding).finish(); !finished) fail("finish", finished.error());
  return specs;
}

// How many files the last lay wrote or copied rather than cloned.
std::size_t last_lay_written = 0;

double lay_all(Store& store, const std::vector<fs::path>& files,
               const std::vector<cas::FileSpec>& specs, const fs::path& from, const fs::path& to) {
  std::vector<workspace::store::Laying> laying;
  for (std::size_t i = 0; i < files.size(); ++i) {
    laying.push_back({specs[i], to / fs::relative(files[i], from)});
    fs::create_directories(laying.back().destination.parent_path());
  }
  auto start = Clock::now();
  last_lay_written = 0;
  for (auto& laid : store.lay_files(laying, std::thread::hardware_concurrency())) {
    if (!laid) fail("lay", laid.error());
    last_lay_written += *laid;
  }
  return seconds_since(start);
}

// 100 Packframes of 2,000 chunks of 2 KiB each: 200,000 chunks in the index.
void fill_with_packs(Store& store) {
  for (int pack = 0; pack < 100; ++pack) {
    auto batch = store.batch(cas::packframe::Transform::Raw);
    platform::Bytes chunk(2048);
    Rng rng(50000 + pack);
    for (int i = 0; i < 2000; ++i) {
      for (auto& byte : chunk) byte = static_cast<std::uint8_t>(rng.next());
      if (!batch.add(std::nullopt, chunk)) std::exit(1);
    }
    if (!std::move(batch).finish()) std::exit(1);
  }
}

// Run in a process of its own so that its peak memory is its own.
int add_in_child(const fs::path& root, const fs::path& list, std::size_t workers) {
  std::vector<fs::path> files;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) files.push_back(line);
  auto store = Store::open_without_sync(root);
  if (!store) return 1;
  auto start = Clock::now();
  add_all(**store, files, workers);
  double seconds = seconds_since(start);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
};

Measured add_measured(const fs::path& root, const std::vector<fs::path>& files,
                      const fs::path& work, std::size_t workers) {
  fs::path list = work / "files.txt";
  std::ofstream out(list);
  for (const auto& file : files) out << file.string() << "\n";
  out.close();
  std::string line = quoted(fs::read_symlink("/proc/self/exe")) + " --add-in-child " +
                     quoted(root) + " " + quoted(list) + " " + std::to_string(workers);
  FILE* pipe = ::popen(line.c_str(), "r");
  Measured measured;
  if (!pipe || std::fscanf(pipe, "%lf %ld", &measured.seconds, &measured.peak_kib) != 2)
    std::fprintf(stderr, "the measured add failed\n");
  if (pipe) ::pclose(pipe);
  return measured;
}

std::uint64_t parse_number(int argc, char** argv, const char* flag, const char* variable,
                           std::uint64_t fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == flag) return std::stoull(argv[i + 1]);
  }
  if (const char* env = std::getenv(variable); env && *env) return std::stoull(env);
  return fallback;
}

// Removes what a timing made last time, so that it starts afresh.
void fresh(std::initializer_list<fs::path> paths) {
  for (const fs::path& path : paths) remove_tree(path);
  (void)std::system("sync");
}

// Runs the timings one after another, `rounds` times, and gives the median
// of each: a busy machine slows the partners of a pair alike.
std::vector<double> medians(std::size_t rounds,
                            const std::vector<std::function<double()>>& timings) {
  std::vector<std::vector<double>> seconds(timings.size());
  for (std::size_t round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < timings.size(); ++i) seconds[i].push_back(timings[i]());
  }
  std::vector<double> result;
  for (auto& each : seconds) result.push_back(median(each));
  return result;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An XFS image with reflink on, loop-mounted under `work`; false (with the
// reason printed) where this cannot be done.
bool mount_xfs(const fs::path& work, std::uint64_t size, fs::path& mount_point) {
  if (::geteuid() != 0 || std::system("command -v mkfs.xfs >/dev/null 2>&1") != 0) {
    std::printf("  (no XFS image: it needs root and mkfs.xfs)\n");
    return false;
  }
  const fs::path image = work / "xfs.img";
  mount_point = work / "xfs";
  fs::create_directories(mount_point);
  if (!shell("truncate -s " + std::to_string(size) + " " + quoted(image) +
             " && mkfs.xfs -q -m reflink=1 " + quoted(image) +
             " >/dev/null 2>&1 && mount -o loop " + quoted(image) + " " + quoted(mount_point))) {
    std::printf("  (no XFS image: mounting was refused here)\n");
    return false;
  }
  return true;
}

struct XfsTimes {
  double cold = 0;     // whole-file cache made, then cloned
  double warm = 0;     // cloned from the cache
  double copy = 0;     // cp -r --reflink=never: every byte written, as the cache is
  double reflink = 0;  // cp -r --reflink=always
};

XfsTimes time_on_xfs(const fs::path& volume, const fs::path& game,
                     const std::vector<fs::path>& files, std::size_t rounds) {
  const fs::path there = volume / "game";
  shell("cp -r " + quoted(game) + " " + quoted(there));
  std::vector<fs::path> moved;
  for (const auto& file : files) moved.push_back(there / fs::relative(file, game));
  auto store = Store::open_without_sync(volume / "cas");
  if (!store) fail("open on XFS", store.error());
  const auto specs = add_all(**store, moved, std::thread::hardware_concurrency());
  const fs::path laid = volume / "laid";
  const fs::path copied = volume / "copied";
  auto cold = [&] {
    fresh({laid, volume / "cas" / "files"});
    fs::create_directories(volume / "cas" / "files");
    return lay_all(**store, moved, specs, there, laid);
  };
  auto warm = [&] {
    fresh({laid});
    return lay_all(**store, moved, specs, there, laid);
  };
  auto copy = [&] {
    fresh({copied});
    return seconds_of_shell("cp -r --reflink=never " + quoted(there) + " " + quoted(copied));
  };
  auto reflink = [&] {
    fresh({copied});
    return seconds_of_shell("cp -r --reflink=always " + quoted(there) + " " + quoted(copied));
  };
  auto times = medians(rounds, {cold, warm, copy, reflink});
  if ((*store)->clones_fail()) std::printf("  (clones fell back to copies on the XFS image)\n");
  return {times[0], times[1], times[2], times[3]};
}

}  // namespace

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == flag) return true;
  }
  return false;
}

// `perf record -g` of this process alone (not of the cp runs) while it
// lives, into `file`, when a file is named.
class Profiled {
 public:
  explicit Profiled(const char* file) {
    if (!file) return;
    const std::string line = "perf record -q -g -F 499 -o " + quoted(file) + " -p " +
                             std::to_string(::getpid()) + " >/dev/null 2>&1 & echo $!";
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
      if (std::fscanf(pipe, "%d", &perf_) != 1) perf_ = -1;
      ::pclose(pipe);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // perf attaches
  }
  ~Profiled() {
    if (perf_ <= 0) return;
    ::kill(perf_, SIGINT);
    while (::kill(perf_, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Profiled(const Profiled&) = delete;
  Profiled& operator=(const Profiled&) = delete;

 private:
  int perf_ = -1;
};

// Each round's lay and cp -r printed as it ends, with the load then: the
// figures of a shared machine mean little without it. The first lay is
// compared with the files it was laid from.
void lay_rounds_only(const fs::path& work, const fs::path& game, const std::vector<fs::path>& files,
                     std::size_t rounds, std::uint64_t total, const char* perf_file) {
  auto store = Store::open_without_sync(work / "cas");
  if (!store) fail("open", store.error());
  const auto specs = add_all(**store, files, std::max(1u, std::thread::hardware_concurrency()));
  (void)std::system("sync");
  std::vector<double> lays;
  std::vector<double> cps;
  for (std::size_t round = 0; round < rounds; ++round) {
    fresh({work / "laid"});
    double seconds = 0;
    {
      Profiled profiled(round == 0 ? perf_file : nullptr);
      seconds = lay_all(**store, files, specs, game, work / "laid");
    }
    lays.push_back(seconds);
    const std::size_t written = last_lay_written;
    if (round == 0 && !shell("diff -rq " + quoted(game) + " " + quoted(work / "laid"))) {
      std::printf("  the laid files differ from those added\n");
      std::exit(1);
    }
    fresh({work / "copied"});
    cps.push_back(seconds_of_shell("cp -r " + quoted(game) + " " + quoted(work / "copied")));
    std::printf("  round %zu: lay %.3f s (%zu of %zu files written), cp -r %.3f s, ratio %.2f, "
                "load %s\n",
                round + 1, lays.back(), written, files.size(), cps.back(),
                lays.back() / cps.back(), load_now().c_str());
    std::fflush(stdout);
  }
  report("lay into a fresh folder", total, median(lays));
  report("cp -r", total, median(cps));
  ratio("lay / cp -r", median(lays), median(cps), "goal <= 1.5");
  remove_tree(work);
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--add-in-child")
    return add_in_child(argv[2], argv[3], std::stoull(argv[4]));
  const std::uint64_t total = parse_number(argc, argv, "--mb", "TARNEL_BENCH_STORE_MB", 2048) << 20;
  const std::size_t rounds = std::max<std::uint64_t>(
      1, parse_number(argc, argv, "--rounds", "TARNEL_BENCH_STORE_ROUNDS", 3));
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());

  struct statvfs space {};
  if (::statvfs(base.c_str(), &space) != 0) return 1;
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  std::printf("store: %llu MiB of mixed files in %s (%llu MiB free), %zu cores, load %s\n",
              static_cast<unsigned long long>(total >> 20), base.c_str(),
              static_cast<unsigned long long>(free_bytes >> 20), cores, load_now().c_str());
  (void)std::system(("df -h " + quoted(base)).c_str());
  if (free_bytes < 5 * total + (1ull << 30)) {
    std::printf("not enough free space: need about %llu MiB; set TARNEL_BENCH_STORE_MB lower\n",
                static_cast<unsigned long long>((5 * total >> 20) + 1024));
    return 0;
  }

  std::string pattern = (base / "tarnel-store-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  const fs::path game = work / "game";
  auto files = make_game(game, total);
  std::printf("  %zu files, medians of %zu rounds\n", files.size(), rounds);
  (void)std::system("sync");
  if (has_flag(argc, argv, "--lay-only")) {
    lay_rounds_only(work, game, files, rounds, total, std::getenv("TARNEL_BENCH_STORE_PERF"));
    return 0;
  }

  // The first add, on every core and on one, against tar | zstd.
  Measured all_cores;
  Measured one_thread;
  auto times = medians(
      rounds, {[&] {
                 fresh({work / "cas"});
                 return (all_cores = add_measured(work / "cas", files, work, cores)).seconds;
               },
               [&] {
                 fresh({work / "cas-one"});
                 return (one_thread = add_measured(work / "cas-one", files, work, 1)).seconds;
               },
               [&] {
                 fresh({work / "out.tar.zst"});
                 return seconds_of_shell("tar -c -C " + quoted(game) + " . | zstd -q -3 -T0 -o " +
                                         quoted(work / "out.tar.zst"));
               }});
  const double first_add = times[0];
  const double first_add_one = times[1];
  const double tar_zstd = times[2];
  const bool same_packs =
      names_in(work / "cas" / "packs") == names_in(work / "cas-one" / "packs") &&
      names_in(work / "cas" / "index") == names_in(work / "cas-one" / "index");
  remove_tree(work / "cas-one");
  remove_tree(work / "out.tar.zst");

  auto store = Store::open_without_sync(work / "cas");
  if (!store) fail("open", store.error());
  auto start = Clock::now();
  const auto specs = add_all(**store, files, cores);
  const double re_add = seconds_since(start);
  const double b3_one = seconds_of_shell(
      "find " + quoted(game) + " -type f -print0 | xargs -0 b3sum --num-threads 1 >/dev/null");

  // Laying into a fresh folder of this file system, against cp -r.
  times = medians(
      rounds, {[&] {
                 fresh({work / "laid"});
                 return lay_all(**store, files, specs, game, work / "laid");
               },
               [&] {
                 fresh({work / "copied"});
                 return seconds_of_shell("cp -r " + quoted(game) + " " + quoted(work / "copied"));
               }});
  const double lay = times[0];
  const double cp = times[1];
  const bool cloned_here = !(*store)->clones_fail();
  remove_tree(work / "laid");
  remove_tree(work / "copied");
  store->reset();
  remove_tree(work / "cas");

  std::optional<XfsTimes> xfs;
  fs::path volume;
  if (mount_xfs(work, 4 * total + (512ull << 20), volume)) {
    // On a thread of its own: a thread that read a store keeps that store's
    // open packs until it ends, which would keep the volume busy.
    std::thread([&] { xfs = time_on_xfs(volume, game, files, rounds); }).join();
    (void)std::system(("umount " + quoted(volume)).c_str());
    remove_tree(work / "xfs.img");
  }

  std::printf("  load now %s\n", load_now().c_str());
  std::printf("  %-48s %8.2f s %9.1f MB/s  peak %ld MiB\n", "first add, every core", first_add,
              static_cast<double>(total) / 1e6 / first_add, all_cores.peak_kib / 1024);
  std::printf("  %-48s %8.2f s %9.1f MB/s  peak %ld MiB\n", "first add, one thread", first_add_one,
              static_cast<double>(total) / 1e6 / first_add_one, one_thread.peak_kib / 1024);
  std::printf("  (the same Packframes and segments both ways: %s)\n", same_packs ? "yes" : "NO");
  report("tar -c | zstd -3 -T0", total, tar_zstd);
  report("re-add of the same files", total, re_add);
  report("b3sum --num-threads 1", total, b3_one);
  std::printf("  (clones %s in %s)\n", cloned_here ? "work" : "fall back to copies", base.c_str());
  report("lay into a fresh folder", total, lay);
  report("cp -r", total, cp);
  if (xfs) {
    report("XFS: lay, whole-file cache made first", total, xfs->cold);
    report("XFS: lay from the whole-file cache", total, xfs->warm);
    report("XFS: cp -r --reflink=never", total, xfs->copy);
    report("XFS: cp -r --reflink=always", total, xfs->reflink);
  }
  std::printf("  ratios (time ours / time theirs):\n");
  ratio("first add / tar -c | zstd -3 -T0", first_add, tar_zstd, "goal <= 1.0");
  ratio("first add / b3sum 1 thread", first_add, b3_one, "");
  ratio("first add, every core / one thread", first_add, first_add_one, "");
  ratio("lay / cp -r", lay, cp, "goal <= 1.5");
  if (xfs) {
    ratio("XFS: lay from the cache / cp -r --reflink=always", xfs->warm, xfs->reflink,
          "goal <= 1.0");
    ratio("XFS: lay, cache made first / cp -r --reflink=never", xfs->cold, xfs->copy, "");
  }

  // Adding with 100 Packframes already in the store, against an empty one.
  std::vector<fs::path> some;
  std::uint64_t some_bytes = 0;
  for (const auto& file : files) {
    if (some_bytes >= std::min<std::uint64_t>(total, 512ull << 20)) break;
    some.push_back(file);
    some_bytes += fs::file_size(file);
  }
  auto empty = Store::open_without_sync(work / "cas-empty");
  auto full = Store::open_without_sync(work / "cas-100");
  if (!empty || !full) return 1;
  fill_with_packs(**full);
  auto into_empty = add_measured(work / "cas-empty", some, work, cores);
  auto into_full = add_measured(work / "cas-100", some, work, cores);
  std::printf("  adding %llu MiB (%zu files):\n", static_cast<unsigned long long>(some_bytes >> 20),
              some.size());
  std::printf("  %-48s %8.2f s %9.1f MB/s  peak %ld MiB\n", "into an empty store",
              into_empty.seconds, static_cast<double>(some_bytes) / 1e6 / into_empty.seconds,
              into_empty.peak_kib / 1024);
  std::printf("  %-48s %8.2f s %9.1f MB/s  peak %ld MiB\n", "with 100 packs (200,000 chunks) there",
              into_full.seconds, static_cast<double>(some_bytes) / 1e6 / into_full.seconds,
              into_full.peak_kib / 1024);

  remove_tree(work);
  return 0;
}
