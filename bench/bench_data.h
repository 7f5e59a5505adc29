#pragma once
// Benchmark inputs: made-up data of every shape a codec meets and files
// read from the system, text (C headers) and binaries (files of /usr/bin),
// a few MiB each. Files are taken in sorted order so runs on one machine
// compare. A reporter prints ours' time over each reference's at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::bench {

using Bytes = platform::Bytes;

inline Bytes gather_files(const std::filesystem::path& root, std::size_t want, bool recurse,
                          const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  auto consider = [&](const std::filesystem::directory_entry& e) {
    if (!e.is_regular_file(ec)) return;
    if (!extensions.empty() &&
        std::find(extensions.begin(), extensions.end(), e.path().extension().string()) == extensions.end()) {
      return;
    }
    paths.push_back(e.path());
  };
  if (recurse) {
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      consider(*it);
    }
  } else {
    for (const auto& e : std::filesystem::directory_iterator(root, ec)) consider(e);
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  for (const auto& p : paths) {
    if (out.size() >= want) break;
    std::ifstream in(p, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t take = std::min(file.size(), std::min<std::size_t>(want - out.size(), 1u << 20));
    out.insert(out.end(), file.begin(), file.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return out;
}

// An output buffer for a reference codec, left unfilled as ours are: filling
// a compress bound on every call would charge the reference for work ours
// never does.
inline Bytes unfilled_bytes(std::size_t n) {
  Bytes out;
  out.resize_for_overwrite(n);
  return out;
}

inline Bytes random_bytes(std::size_t n) {
  Bytes out(n);
  std::uint64_t s = 0x1234567;
  for (auto& b : out) {
    s += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ull;
    b = static_cast<std::uint8_t>((z ^ (z >> 27)) >> 24);
  }
  return out;
}

// Stretches of text, vertex-like records, noise (already compressed data)
// and runs, in pieces of 4 KiB to 1 MiB, as a game's files hold; `state` is
// the generator's start (not 0).
inline Bytes game_mix(std::size_t size, std::uint64_t state) {
  static const char* const kWords[] = {"mesh ", "texture ", "player ", "{\n", "}\n", "  ", "0.5, ", "door "};
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    std::size_t end = out.size() + std::min<std::size_t>(4096 + next() % (1u << 20), size - out.size());
    switch (next() % 4) {
      case 0:
        while (out.size() < end) {
          for (const char* w = kWords[next() % 8]; *w && out.size() < end; ++w) out.push_back(*w);
        }
        break;
      case 1: {
        auto x = static_cast<std::uint32_t>(next());
        while (out.size() < end) {
          x += static_cast<std::uint32_t>(next() % 16);
          for (int b = 0; b < 4 && out.size() < end; ++b) out.push_back(static_cast<std::uint8_t>(x >> (8 * b)));
        }
        break;
      }
      case 2:
        while (out.size() < end) out.push_back(static_cast<std::uint8_t>(next()));
        break;
      default:
        out.resize(end, static_cast<std::uint8_t>(next()));
    }
  }
  return out;
}

struct DataSet {
  std::string name;
  Bytes bytes;
};

// `block` repeated to `n` bytes: long matches at one distance.
inline Bytes repeated(const Bytes& block, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = block[i % block.size()];
  return out;
}

// Every kind of data the codecs meet: incompressible (stored blocks,
// literal runs), one byte repeated (runs at distance 1), a block repeated
// (long far matches), a short period (overlapping copies at distance 7),
// text, machine code, and all of them one after another.
inline const std::vector<DataSet>& data_sets() {
  static const std::vector<DataSet> sets = [] {
    std::vector<DataSet> s;
    s.push_back({"random", random_bytes(4u << 20)});
    s.push_back({"random1m", random_bytes(1u << 20)});
    s.push_back({"zeros", Bytes(8u << 20, 0)});
    s.push_back({"zeros1m", Bytes(1u << 20, 0)});
    s.push_back({"block16k", repeated(random_bytes(16u << 10), 4u << 20)});
    s.push_back({"period7", repeated({'t', 'a', 'r', 'n', 'e', 'l', '\n'}, 4u << 20)});
    s.push_back({"text", gather_files("/usr/include", 4u << 20, true, {".h"})});
    s.push_back({"binary", gather_files("/usr/bin", 4u << 20, false, {})});
    Bytes mixed;
    for (const char* part : {"text", "binary", "random1m", "zeros1m", "period7"}) {
      const auto& bytes = std::find_if(s.begin(), s.end(), [&](const DataSet& d) { return d.name == part; })->bytes;
      mixed.insert(mixed.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 2u << 20)));
    }
    s.push_back({"mixed", std::move(mixed)});
    return s;
  }();
  return sets;
}

// Throughput over the original bytes and compressed size / original size.
inline void set_counters(benchmark::State& state, std::size_t original, std::size_t compressed) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * original));
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(original);
}

// Times `decode()`, which returns false when it fails, on a stream of
// `compressed` bytes that holds `original` bytes.
template <typename Decode>
void register_decode(const std::string& name, std::size_t original, std::size_t compressed, const char* failure,
                     Decode decode) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      if (!decode()) state.SkipWithError(failure);
    }
    set_counters(state, original, compressed);
  });
}

// Times `encode()`, which returns the compressed bytes of `original` bytes.
template <typename Encode>
void register_encode(const std::string& name, std::size_t original, Encode encode) {
  benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
    std::size_t size = 0;
    for (auto _ : state) {
      auto out = encode();
      size = out.size();
      benchmark::DoNotOptimize(out);
    }
    set_counters(state, original, size);
  });
}

// Collects bytes/second of benchmarks named "<what>/<who>/<data>", keeps
// the median of repeated runs (--benchmark_repetitions, interleaved with
// --benchmark_enable_random_interleaving) and prints, for each "ours" run,
// ours' time over each reference's on the same data: above 1 is slower.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speeds_[run.run_name.str()].push_back(it->second.value);
      auto ratio = run.counters.find("ratio");
      if (ratio != run.counters.end()) ratio_[run.run_name.str()] = ratio->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> speed;
    for (auto& [name, runs] : speeds_) {
      std::sort(runs.begin(), runs.end());
      speed[name] = runs[runs.size() / 2];
    }
    std::printf("\n%-24s %-11s %10s %10s %8s   %9s %9s\n", "operation/data", "reference", "ours MB/s", "ref MB/s",
                "time", "ours size", "ref size");
    for (const auto& [name, ours] : speed) {
      const auto parts = split(name);
      if (parts.size() != 3 || parts[1] != "ours") continue;
      for (const auto& [other, theirs] : speed) {
        const auto o = split(other);
        if (o.size() != 3 || o[1] == "ours" || o[0] != parts[0] || o[2] != parts[2]) continue;
        std::printf("%-24s %-11s %10.1f %10.1f %8.2f", (parts[0] + "/" + parts[2]).c_str(), o[1].c_str(),
                    ours / 1e6, theirs / 1e6, theirs / ours);
        if (ratio_.count(name) && ratio_.count(other)) std::printf("   %9.4f %9.4f", ratio_[name], ratio_[other]);
        std::printf("\n");
      }
    }
  }

 private:
  static std::vector<std::string> split(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t slash; (slash = name.find('/', from)) != std::string::npos; from = slash + 1) {
      parts.push_back(name.substr(from, slash - from));
    }
    parts.push_back(name.substr(from));
    return parts;
  }

  std::map<std::string, std::vector<double>> speeds_;
  std::map<std::string, double> ratio_;
};

inline int run_with_ratios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tarnel::bench
