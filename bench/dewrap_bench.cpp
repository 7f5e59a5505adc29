// Unwrapping and rebuilding a large real zip archive, next to Info-ZIP's
// `unzip -t` reading the same archive. The archive is made once with
// `zip -1` from the system's shared libraries: about 255 MiB of content,
// about 100 MiB of archive, under the 256 MiB limit of stored containers.
// Peak memory is the process's maximum resident size after the step, less
// what it held before (the peak is reset first); unwrapping holds the input, the canonical stream and
// the recipe's kept compressed bytes, so it must stay within input +
// canonical + input (plus slack for the allocator and the running entry).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dewrap/containers.h"

namespace {

namespace fs = std::filesystem;
using tarnel::dewrap::Bytes;

constexpr std::size_t kContentTarget = 255ull << 20;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr std::size_t kSlack = 64ull << 20;

struct Archive {
  fs::path folder;
  fs::path path;
  Bytes bytes;
  std::size_t content = 0;
  ~Archive() {
    std::error_code ignored;
    if (!folder.empty()) fs::remove_all(folder, ignored);
  }
};

std::size_t max_rss_bytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

// Lowers the process's peak resident size to what it holds now, so that the
// next step's peak is its own and not an earlier step's.
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Files of the system's library folder in name order until the target.
std::vector<fs::path> pick_files(std::size_t& total) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr/lib", fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) > 20000) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  std::vector<fs::path> picked;
  total = 0;
  for (const fs::path& f : files) {
    const std::size_t size = fs::file_size(f, ec);
    if (ec || total + size > kContentTarget) continue;
    total += size;
    picked.push_back(f);
  }
  return picked;
}

const Archive& archive() {
  static const Archive a = [] {
    Archive out;
    out.folder = fs::temp_directory_path() / "tarnel-dewrap-bench";
    fs::create_directories(out.folder);
    out.path = out.folder / "big.zip";
    const fs::path list = out.folder / "list.txt";
    {
      std::ofstream l(list);
      for (const fs::path& f : pick_files(out.content)) l << f.string() << "\n";
    }
    fs::remove(out.path);
    const std::string command = "zip -q -1 '" + out.path.string() + "' -@ < '" + list.string() + "'";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "zip failed\n");
    std::ifstream in(out.path, std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(in), {});
    std::fprintf(stderr, "archive: %.1f MiB holding %.1f MiB\n", out.bytes.size() / kMiB, out.content / kMiB);
    return out;
  }();
  return a;
}

void report(benchmark::State& state, std::size_t input, std::size_t peak_growth, std::size_t bound) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input));
  state.counters["input_MiB"] = input / kMiB;
  state.counters["peak_growth_MiB"] = peak_growth / kMiB;
  state.counters["bound_MiB"] = bound / kMiB;
  if (peak_growth > bound) state.SkipWithError("peak memory above input + canonical + input");
}

void BM_ZipUnwrap(benchmark::State& state) {
  const Archive& a = archive();
  if (a.bytes.empty()) return state.SkipWithError("no archive");
  std::size_t growth = 0, canonical = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const std::size_t before = max_rss_bytes();
    auto d = tarnel::dewrap::dewrap_checked("big.zip", a.bytes, tarnel::dewrap::kMaxContainerBytes);
    growth = std::max(growth, max_rss_bytes() - before);
    if (!d) return state.SkipWithError(d.error().to_string().c_str());
    canonical = d->canonical.size();
    benchmark::DoNotOptimize(d->canonical.data());
  }
  state.counters["canonical_MiB"] = canonical / kMiB;
  report(state, a.bytes.size(), growth, a.bytes.size() * 2 + canonical + kSlack);
}

void BM_ZipRewrap(benchmark::State& state) {
  const Archive& a = archive();
  if (a.bytes.empty()) return state.SkipWithError("no archive");
  auto d = tarnel::dewrap::dewrap_checked("big.zip", a.bytes, tarnel::dewrap::kMaxContainerBytes);
  if (!d) return state.SkipWithError(d.error().to_string().c_str());
  const auto recipe = tarnel::dewrap::DewrapRecipe::from_bytes(d->recipe.to_bytes());
  if (!recipe) return state.SkipWithError("recipe did not read back");
  std::size_t growth = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const std::size_t before = max_rss_bytes();
    auto rebuilt = tarnel::dewrap::rewrap(d->canonical, *recipe);
    growth = std::max(growth, max_rss_bytes() - before);
    if (!rebuilt || *rebuilt != a.bytes) return state.SkipWithError("rebuild not exact");
  }
  state.counters["recipe_MiB"] = d->recipe.to_bytes().size() / kMiB;
  report(state, a.bytes.size(), growth, a.bytes.size() + kSlack);
}

// Info-ZIP testing the archive (inflate and CRC of every entry), timed as a
// child process.
void BM_UnzipTest(benchmark::State& state) {
  const Archive& a = archive();
  if (a.bytes.empty()) return state.SkipWithError("no archive");
  const std::string command = "unzip -tqq '" + a.path.string() + "' > /dev/null";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return state.SkipWithError("unzip -t failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.bytes.size()));
  state.counters["input_MiB"] = a.bytes.size() / kMiB;
}

BENCHMARK(BM_ZipUnwrap)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ZipRewrap)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_UnzipTest)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
