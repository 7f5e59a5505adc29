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
#include <optional>
#include <string>
#include <vector>

#include "process/process.h"
#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "scene/unity/merge.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel::scene;

// The shared data's engine projects, where TARNEL_TEST_DATA points or
// beside the project.
fs::path engines_folder() {
  const char* data = std::getenv("TARNEL_TEST_DATA");
  return (data ? fs::path(data) : fs::path(TARNEL_SOURCE_DIR) / ".." / "shared/data") / "engines";
}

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

// One version and two edits of it, each side changing one place.
struct Versions {
  std::string base, ours, theirs;
};

// Best seconds of reading, writing and merging the versions; nothing, with
// the reason printed, when the merge does not give a file.
template <typename Read, typename Write, typename Merge>
std::optional<Figures> measure(const char* what, int rounds, const Versions& v, Read read, Write write, Merge merge) {
  auto once = merge(bytes_of(v.base), bytes_of(v.ours), bytes_of(v.theirs));
  if (!once || !once->merged()) {
    std::printf("%s: %s\n", what, once ? "the merge gave clashes" : once.error().to_string().c_str());
    return std::nullopt;
  }
  std::size_t sink = 0;
  Figures f;
  f.read = best_seconds(rounds, [&] { sink += read(bytes_of(v.base)); });
  f.write = best_seconds(rounds, [&] { sink += write(); });
  f.merge = best_seconds(rounds, [&] { sink += merge(bytes_of(v.base), bytes_of(v.ours), bytes_of(v.theirs))->merged()->size(); });
  if (sink == 0) std::printf("\n");
  return f;
}

void print(const char* what, const fs::path& file, std::size_t size, const Figures& f) {
  std::printf("%s %s (%zu bytes): read %.1f MB/s, write %.1f MB/s, three-way merge %.1f MB/s\n", what,
              file.filename().c_str(), size, mb_per_s(size, f.read), mb_per_s(size, f.write), mb_per_s(size, f.merge));
}

// Seconds PyYAML takes to load the file's objects (bench/pyyaml_load.py);
// nothing when python3 with PyYAML is not there.
std::optional<double> pyyaml_seconds(const fs::path& file) {
  tarnel::process::Command run;
  run.program = "python3";
  run.arg((fs::path(TARNEL_SOURCE_DIR) / "bench/pyyaml_load.py").string()).arg(file.string());
  auto answer = tarnel::process::capture_watched(run, std::nullopt, {}, {});
  if (!answer || answer->exit_code != 0 || answer->stdout_bytes.empty()) return std::nullopt;
  return std::strtod(answer->stdout_bytes.c_str(), nullptr);
}

// Ours turns off the first active GameObject, theirs the last.
void unity_bench() {
  const fs::path file = largest(engines_folder() / "unity", {".unity"});
  if (file.empty()) {
    std::printf("Unity: shared data not found, skipped\n");
    return;
  }
  Versions v{read_text(file), "", ""};
  v.ours = replaced_at(v.base, v.base.find("m_IsActive: 1"), "m_IsActive: 1", "m_IsActive: 0");
  v.theirs = replaced_at(v.base, v.base.rfind("m_IsActive: 1"), "m_IsActive: 1", "m_IsActive: 0");
  auto doc = unity::parse(bytes_of(v.base));
  if (!doc) {
    std::printf("Unity: %s\n", doc.error().to_string().c_str());
    return;
  }
  auto f = measure(
      "Unity", 5, v, [](auto bytes) { return unity::read_graph(bytes)->entities.size(); },
      [&] { return doc->write().size(); }, unity::merge);
  if (!f) return;
  print("Unity", file, v.base.size(), *f);
  if (auto theirs_seconds = pyyaml_seconds(file)) {
    std::printf("  PyYAML load: %.1f MB/s; ours/PyYAML speed: read %.1fx, merge %.1fx\n",
                mb_per_s(v.base.size(), *theirs_seconds), *theirs_seconds / f->read, *theirs_seconds / f->merge);
  } else {
    std::printf("  python3 with PyYAML not found: no comparison\n");
  }
}

// Ours adds a line to the first node, theirs to the last.
void godot_bench() {
  const fs::path file = largest(engines_folder() / "godot", {".tscn"});
  if (file.empty()) {
    std::printf("Godot: shared data not found, skipped\n");
    return;
  }
  Versions v{read_text(file), "", ""};
  const std::size_t first = v.base.find("\n", v.base.find("[node "));
  const std::size_t last = v.base.find("\n", v.base.rfind("[node "));
  v.ours = v.base.substr(0, first + 1) + "ours_mark = 1\n" + v.base.substr(first + 1);
  v.theirs = v.base.substr(0, last + 1) + "theirs_mark = 2\n" + v.base.substr(last + 1);
  auto doc = godot::parse(bytes_of(v.base));
  if (!doc) {
    std::printf("Godot: %s\n", doc.error().to_string().c_str());
    return;
  }
  auto f = measure(
      "Godot", 10, v, [](auto bytes) { return godot::read_graph(bytes)->entities.size(); },
      [&] { return doc->write()->size(); }, godot::merge);
  if (f) print("Godot", file, v.base.size(), *f);
}

}  // namespace

int main() {
  unity_bench();
  godot_bench();
  return 0;
}
