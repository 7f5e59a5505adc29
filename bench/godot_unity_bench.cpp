// Reading, merging and writing the largest Unity scene and the largest
// Godot scene of the shared data, in MB/s of one version's bytes, next to
// PyYAML (with libyaml) loading the same Unity file.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "scene/unity/merge.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel::scene;

const fs::path kData = fs::path(TARNEL_SOURCE_DIR) / ".." / "shared/data/engines";

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

fs::path largest(const fs::path& dir, std::initializer_list<std::string_view> extensions) {
  fs::path best;
  std::uintmax_t size = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
    if (e.file_size() > size) {
      size = e.file_size();
      best = e.path();
    }
  }
  return best;
}

// The best of several rounds, in seconds.
template <typename F>
double best_seconds(int rounds, F&& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double mb_per_s(std::size_t bytes, double seconds) { return double(bytes) / 1e6 / seconds; }

std::string replaced_at(std::string text, std::size_t at, std::string_view from, std::string_view to) {
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct Figures {
  double read = 0, write = 0, merge = 0;
};

void print(const char* what, const fs::path& file, std::size_t size, const Figures& f) {
  std::printf("%s %s (%zu bytes): read %.1f MB/s, write %.1f MB/s, three-way merge %.1f MB/s\n", what,
              file.filename().c_str(), size, mb_per_s(size, f.read), mb_per_s(size, f.write), mb_per_s(size, f.merge));
}

// Seconds PyYAML takes to load the file's objects, Unity's tags resolved,
// the best of five; nothing when python3 with PyYAML is not there.
std::optional<double> pyyaml_seconds(const fs::path& file) {
  const std::string script =
      "import re, sys, time, yaml\n"
      "L = getattr(yaml, 'CSafeLoader', yaml.SafeLoader)\n"
      "L.add_multi_constructor('tag:unity3d.com,2011:', lambda l, s, n: l.construct_mapping(n, deep=True))\n"
      "t = open(sys.argv[1], encoding='utf-8').read()\n"
      "t = re.sub(r'^--- !u!(\\d+) &(-?\\d+)( stripped)?$', r'--- !<tag:unity3d.com,2011:\\1> &\\2', t, flags=re.M)\n"
      "best = 1e9\n"
      "for _ in range(5):\n"
      "    s = time.perf_counter(); list(yaml.load_all(t, Loader=L)); best = min(best, time.perf_counter() - s)\n"
      "print(best)\n";
  const fs::path script_file = fs::temp_directory_path() / "tarnel-bench-pyyaml.py";
  std::ofstream(script_file) << script;
  const std::string line = "python3 '" + script_file.string() + "' '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return std::nullopt;
  char buffer[64] = {};
  const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  const int status = pclose(pipe);
  fs::remove(script_file);
  if (!got || status != 0) return std::nullopt;
  return std::strtod(buffer, nullptr);
}

void unity_bench() {
  const fs::path file = largest(kData / "unity", {".unity"});
  if (file.empty()) {
    std::printf("Unity: shared data not found, skipped\n");
    return;
  }
  const std::string base = read_text(file);
  const std::string ours = replaced_at(base, base.find("m_IsActive: 1"), "m_IsActive: 1", "m_IsActive: 0");
  const std::string theirs = replaced_at(base, base.rfind("m_IsActive: 1"), "m_IsActive: 1", "m_IsActive: 0");
  auto doc = unity::parse(bytes_of(base));
  if (!doc) {
    std::printf("Unity: %s\n", doc.error().to_string().c_str());
    return;
  }
  std::size_t sink = 0;
  Figures f;
  f.read = best_seconds(5, [&] { sink += unity::read_graph(bytes_of(base))->entities.size(); });
  f.write = best_seconds(5, [&] { sink += doc->write().size(); });
  f.merge = best_seconds(3, [&] { sink += unity::merge(bytes_of(base), bytes_of(ours), bytes_of(theirs))->merged()->size(); });
  print("Unity", file, base.size(), f);
  if (auto theirs_seconds = pyyaml_seconds(file)) {
    std::printf("  PyYAML load: %.1f MB/s; ours/PyYAML speed: read %.1fx, merge %.1fx\n", mb_per_s(base.size(), *theirs_seconds),
                *theirs_seconds / f.read, *theirs_seconds / f.merge);
  } else {
    std::printf("  python3 with PyYAML not found: no comparison\n");
  }
  if (sink == 0) std::printf("\n");
}

void godot_bench() {
  const fs::path file = largest(kData / "godot", {".tscn"});
  if (file.empty()) {
    std::printf("Godot: shared data not found, skipped\n");
    return;
  }
  const std::string base = read_text(file);
  const std::size_t first = base.find("\n", base.find("[node "));
  const std::size_t last = base.find("\n", base.rfind("[node "));
  const std::string ours = base.substr(0, first + 1) + "ours_mark = 1\n" + base.substr(first + 1);
  const std::string theirs = base.substr(0, last + 1) + "theirs_mark = 2\n" + base.substr(last + 1);
  auto doc = godot::parse(bytes_of(base));
  if (!doc) {
    std::printf("Godot: %s\n", doc.error().to_string().c_str());
    return;
  }
  std::size_t sink = 0;
  Figures f;
  f.read = best_seconds(10, [&] { sink += godot::read_graph(bytes_of(base))->entities.size(); });
  f.write = best_seconds(10, [&] { sink += doc->write()->size(); });
  f.merge = best_seconds(5, [&] {
    auto m = godot::merge(bytes_of(base), bytes_of(ours), bytes_of(theirs));
    sink += m && m->merged() ? m->merged()->size() : 0;
  });
  print("Godot", file, base.size(), f);
  if (sink == 0) std::printf("\n");
}

}  // namespace

int main() {
  unity_bench();
  godot_bench();
  return 0;
}
