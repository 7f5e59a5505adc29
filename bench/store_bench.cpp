// The per-user store on real files: a first add of a folder of mixed files,
// a re-add of the same files, and laying them into a fresh folder, each next
// to `cp -r` and `b3sum` of the same files; then adding with 100 Packframes
// already in the store, with its peak memory.
//
// The data size is a parameter: --mb N or TARNEL_BENCH_STORE_MB (default
// 2048). The files go under TARNEL_BENCH_DIR, else the system's temporary
// folder, which must have room for about four times the data.

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "platform/bytes.h"
#include "workspace/store/adding.h"
#include "workspace/store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using Clock = std::chrono::steady_clock;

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

double seconds_of_shell(const std::string& line) {
  auto start = Clock::now();
  if (std::system(line.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", line.c_str());
  return seconds_since(start);
}

std::string quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

void report(const char* what, std::uint64_t bytes, double seconds) {
  std::printf("  %-44s %8.2f s %9.1f MB/s\n", what, seconds,
              static_cast<double>(bytes) / 1e6 / seconds);
}

void ratio(const char* what, double ours, double theirs) {
  std::printf("  %-44s %8.2f (time ours / time theirs)\n", what, ours / theirs);
}

// Adds every file through one Adding, as a save does.
double add_all(workspace::store::Store& store, const std::vector<fs::path>& files,
               std::vector<cas::FileSpec>* specs) {
  auto start = Clock::now();
  auto adding = store.adding();
  for (const fs::path& file : files) {
    auto spec = adding.file(file);
    if (!spec) {
      std::fprintf(stderr, "add failed: %s\n", spec.error().to_string().c_str());
      std::exit(1);
    }
    if (specs) specs->push_back(*spec);
  }
  if (auto finished = std::move(adding).finish(); !finished) {
    std::fprintf(stderr, "finish failed: %s\n", finished.error().to_string().c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

double lay_all(workspace::store::Store& store, const std::vector<fs::path>& files,
               const std::vector<cas::FileSpec>& specs, const fs::path& from, const fs::path& to) {
  auto start = Clock::now();
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::path target = to / fs::relative(files[i], from);
    fs::create_directories(target.parent_path());
    if (auto laid = store.lay_file(specs[i], target); !laid) {
      std::fprintf(stderr, "lay failed: %s\n", laid.error().to_string().c_str());
      std::exit(1);
    }
  }
  return seconds_since(start);
}

// 100 Packframes of 2,000 chunks of 2 KiB each: 200,000 chunks in the index.
void fill_with_packs(workspace::store::Store& store) {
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
int add_in_child(const fs::path& root, const fs::path& list) {
  std::vector<fs::path> files;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) files.push_back(line);
  auto store = workspace::store::Store::open_without_sync(root);
  if (!store) return 1;
  double seconds = add_all(**store, files, nullptr);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%f %ld\n", seconds, usage.ru_maxrss);
  return 0;
}

std::pair<double, long> add_measured(const fs::path& root, const std::vector<fs::path>& files,
                                     const fs::path& work) {
  fs::path list = work / "files.txt";
  std::ofstream out(list);
  for (const auto& file : files) out << file.string() << "\n";
  out.close();
  std::string line = quoted(fs::read_symlink("/proc/self/exe")) + " --add-in-child " +
                     quoted(root) + " " + quoted(list);
  FILE* pipe = ::popen(line.c_str(), "r");
  double seconds = 0;
  long max_kb = 0;
  if (!pipe || std::fscanf(pipe, "%lf %ld", &seconds, &max_kb) != 2)
    std::fprintf(stderr, "the measured add failed\n");
  if (pipe) ::pclose(pipe);
  return {seconds, max_kb};
}

std::uint64_t parse_mb(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--mb") return std::stoull(argv[i + 1]);
  }
  if (const char* env = std::getenv("TARNEL_BENCH_STORE_MB"); env && *env) return std::stoull(env);
  return 2048;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--add-in-child") return add_in_child(argv[2], argv[3]);
  const std::uint64_t total = parse_mb(argc, argv) << 20;
  const char* base_env = std::getenv("TARNEL_BENCH_DIR");
  fs::path base = base_env && *base_env ? fs::path(base_env) : fs::temp_directory_path();

  struct statvfs space {};
  if (::statvfs(base.c_str(), &space) != 0) return 1;
  const std::uint64_t free_bytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  std::printf("store: %llu MiB of mixed files in %s (%llu MiB free)\n",
              static_cast<unsigned long long>(total >> 20), base.c_str(),
              static_cast<unsigned long long>(free_bytes >> 20));
  (void)std::system(("df -h " + quoted(base)).c_str());
  if (free_bytes < 4 * total + (1ull << 30)) {
    std::printf("not enough free space: need about %llu MiB; set TARNEL_BENCH_STORE_MB lower\n",
                static_cast<unsigned long long>((4 * total >> 20) + 1024));
    return 0;
  }

  std::string pattern = (base / "tarnel-store-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  const fs::path game = work / "game";
  auto files = make_game(game, total);
  std::printf("  %zu files\n", files.size());
  (void)std::system("sync");

  auto store = workspace::store::Store::open_without_sync(work / "cas");
  if (!store) return 1;
  std::vector<cas::FileSpec> specs;
  const double first_add = add_all(**store, files, &specs);
  const double re_add = add_all(**store, files, nullptr);
  const double lay = lay_all(**store, files, specs, game, work / "laid");
  const double cp = seconds_of_shell("cp -r " + quoted(game) + " " + quoted(work / "copied"));
  const double b3 =
      seconds_of_shell("find " + quoted(game) + " -type f -print0 | xargs -0 b3sum >/dev/null");
  const double b3_one = seconds_of_shell(
      "find " + quoted(game) + " -type f -print0 | xargs -0 b3sum --num-threads 1 >/dev/null");
  std::printf("  (store opened without sync; clones %s on this file system)\n",
              (*store)->clones_fail() ? "fall back to copies" : "work");
  report("first add", total, first_add);
  report("re-add of the same files", total, re_add);
  report("lay into a fresh folder", total, lay);
  report("cp -r", total, cp);
  report("b3sum (all threads)", total, b3);
  report("b3sum --num-threads 1", total, b3_one);
  ratio("first add / b3sum 1 thread", first_add, b3_one);
  ratio("re-add / b3sum 1 thread", re_add, b3_one);
  ratio("first add / cp -r", first_add, cp);
  ratio("lay / cp -r", lay, cp);

  // Adding with 100 Packframes already in the store, against an empty one.
  std::vector<fs::path> some;
  std::uint64_t some_bytes = 0;
  for (const auto& file : files) {
    if (some_bytes >= std::min<std::uint64_t>(total, 512ull << 20)) break;
    some.push_back(file);
    some_bytes += fs::file_size(file);
  }
  auto empty = workspace::store::Store::open_without_sync(work / "cas-empty");
  auto full = workspace::store::Store::open_without_sync(work / "cas-100");
  if (!empty || !full) return 1;
  fill_with_packs(**full);
  auto [empty_seconds, empty_kb] = add_measured(work / "cas-empty", some, work);
  auto [full_seconds, full_kb] = add_measured(work / "cas-100", some, work);
  std::printf("  adding %llu MiB (%zu files):\n", static_cast<unsigned long long>(some_bytes >> 20),
              some.size());
  std::printf("  %-44s %8.2f s %9.1f MB/s  peak %ld MiB\n", "into an empty store", empty_seconds,
              static_cast<double>(some_bytes) / 1e6 / empty_seconds, empty_kb / 1024);
  std::printf("  %-44s %8.2f s %9.1f MB/s  peak %ld MiB\n", "with 100 packs (200,000 chunks) there",
              full_seconds, static_cast<double>(some_bytes) / 1e6 / full_seconds, full_kb / 1024);

  std::error_code ignored;
  fs::permissions(work, fs::perms::owner_all, fs::perm_options::add, ignored);
  (void)std::system(("chmod -R u+w " + quoted(work) + " && rm -rf " + quoted(work)).c_str());
  return 0;
}
