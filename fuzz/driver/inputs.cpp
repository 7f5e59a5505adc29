/*
 * Turns the paths of the command line into the bytes a run starts from. Folders are walked and
 * files taken as they are into one sorted list, which is then read; a single named file switches
 * the whole run to replay, including files found under folders. The sizes of the seeds also give
 * the default limit on mutated inputs.
 */
#include "inputs.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace tarnel::fuzz::driver {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMinMaxLen = 4096;

std::optional<Bytes> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void add_files_under(const std::string& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  // The error_code overloads keep a failure from throwing; an error in opening or stepping ends
  // the walk with the files found so far.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
}

}  // namespace

std::optional<Inputs> gather(const std::vector<std::string>& paths) {
  std::vector<fs::path> seed_files;
  bool any_file = false;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      add_files_under(path, seed_files);
    } else if (fs::is_regular_file(path, ec)) {
      any_file = true;
      seed_files.emplace_back(path);
    } else {
      std::fprintf(stderr, "fuzz driver: no file or folder %s\n", path.c_str());
      return std::nullopt;
    }
  }
  // Directory order is unspecified, and the mutation loop picks seeds by index, so -seed could not
  // repeat a run without this sort.
  std::sort(seed_files.begin(), seed_files.end());
  Inputs inputs;
  for (const auto& file : seed_files) {
    auto bytes = read_file(file);
    if (!bytes) {
      std::fprintf(stderr, "fuzz driver: cannot read %s\n", file.c_str());
      return std::nullopt;
    }
    if (any_file) inputs.replay.push_back(file.string());
    inputs.seeds.push_back(std::move(*bytes));
  }
  // Small inputs first: a fault that a short input shows is quickest to read.
  if (!any_file) {
    std::stable_sort(inputs.seeds.begin(), inputs.seeds.end(),
                     [](const Bytes& a, const Bytes& b) { return a.size() < b.size(); });
  }
  return inputs;
}

std::size_t largest_size(const std::vector<Bytes>& seeds) {
  std::size_t largest = 0;
  for (const auto& s : seeds) largest = std::max(largest, s.size());
  return largest;
}

std::size_t default_max_len(const std::vector<Bytes>& seeds) {
  // A largest seed of 1000 bytes gives 4096, one of 10,000 gives 20,000, and one of 3,000,000
  // gives 1,048,576.
  return std::max(kMinMaxLen, std::min(kMaxMaxLen, 2 * largest_size(seeds)));
}

}  // namespace tarnel::fuzz::driver
