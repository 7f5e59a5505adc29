// The hold dialog's two costs. Its filter runs on the UI thread at every
// keystroke, over every object of the scene, so its budget is one frame at
// 60 Hz (16 ms): the counters give the ratio of ours to it, on a generated
// scene of a million objects. Listing a scene's objects runs in the
// background; it is timed on the largest Unity and Godot scenes of the
// shared data next to reading the scene graph alone (from bytes in memory),
// which it is built on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/views/hold/filter.h"
#include "app/work/views.h"
#include "scene/entry.h"
#include "scene/kind.h"

namespace {

namespace fs = std::filesystem;
using namespace tarnel;
using Clock = std::chrono::steady_clock;

constexpr double kFrameMs = 16;

// A world of zones of props, as a large open level is, every object
// listed depth first under its parent: a million objects, a few of them
// cameras.
const std::vector<app::work::SceneObject>& million() {
  static const auto objects = [] {
    std::vector<app::work::SceneObject> out;
    out.reserve(1'000'000);
    out.push_back({.path = "World", .class_name = "Node3D", .props = {"position"}});
    for (int zone = 0; out.size() < 1'000'000; ++zone) {
      const std::string zone_path = "World/Zone" + std::to_string(zone);
      out.push_back({.path = zone_path, .class_name = "Node3D", .props = {"position", "visible"}});
      for (int i = 0; i < 999 && out.size() < 1'000'000; ++i) {
        const bool camera = out.size() % 50'000 == 7;
        out.push_back({.path = zone_path + "/" + (camera ? "Camera" : "Rock") + std::to_string(i),
                       .class_name = camera ? "Camera3D" : "MeshInstance3D",
                       .props = {"mesh", "position", "rotation", "scale", "visible"}});
      }
    }
    return out;
  }();
  return objects;
}

const app::views::hold::Filter& million_filter() {
  static const app::views::hold::Filter filter(million());
  return filter;
}

// What the filter holds after each keystroke of a word, and a word that
// matches nothing, which reads every object.
constexpr const char* kTyped[] = {"c", "ca", "cam", "came", "camer", "camera", "zqxj"};

void HoldFilterKeystroke(benchmark::State& state) {
  const auto& filter = million_filter();
  const char* typed = kTyped[state.range(0)];
  std::size_t shown = 0;
  const auto started = Clock::now();
  for (auto _ : state) {
    const auto passing = filter.passing(typed);
    shown = passing.size();
    benchmark::DoNotOptimize(passing.data());
  }
  const double took_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  state.SetLabel(std::string("\"") + typed + "\"");
  state.counters["frame_ms"] = kFrameMs;
  state.counters["ours_over_frame"] = took_ms / static_cast<double>(state.iterations()) / kFrameMs;
  state.counters["shown"] = static_cast<double>(shown);
}

// Folding a million objects' words, once per scene read (in the background).
void HoldFilterBuild(benchmark::State& state) {
  const auto& objects = million();
  for (auto _ : state) {
    app::views::hold::Filter filter(objects);
    benchmark::DoNotOptimize(&filter);
  }
}

fs::path engines_folder() {
  const char* data = std::getenv("TARNEL_TEST_DATA");
  return (data ? fs::path(data) : fs::path(TARNEL_SOURCE_DIR) / ".." / "shared/data") / "engines";
}

fs::path largest(const fs::path& dir, std::string_view extension) {
  fs::path best;
  std::uintmax_t size = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != extension || !it->is_regular_file()) continue;
    if (it->file_size() > size) {
      size = it->file_size();
      best = it->path();
    }
  }
  return best;
}

// Ours and the reference take turns in each iteration, so that the
// machine's load weighs on both alike.
void SceneObjects(benchmark::State& state, std::string_view engine, std::string_view extension) {
  const fs::path folder = engines_folder() / engine;
  const fs::path file = largest(folder, extension);
  if (file.empty()) return state.SkipWithError("the shared data's engine projects are not there");
  const std::string relative = fs::relative(file, folder).generic_string();
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::uint8_t kind = scene::kind_of(relative);
  std::size_t listed = 0;
  double ours_ms = 0, graph_ms = 0;
  for (auto _ : state) {
    auto started = Clock::now();
    auto objects = app::work::scene_objects(folder, relative);
    ours_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (!objects) return state.SkipWithError(objects.error().message.c_str());
    listed = objects->size();
    benchmark::DoNotOptimize(objects->data());
    started = Clock::now();
    auto graph = scene::read_graph(kind, bytes);
    graph_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    benchmark::DoNotOptimize(&graph);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.SetLabel(relative);
  state.counters["objects"] = static_cast<double>(listed);
  state.counters["ours_ms"] = ours_ms / runs;
  state.counters["read_graph_ms"] = graph_ms / runs;
  state.counters["ours_over_read_graph"] = ours_ms / graph_ms;
}

BENCHMARK(HoldFilterKeystroke)->DenseRange(0, std::size(kTyped) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(HoldFilterBuild)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SceneObjects, unity, "unity/OldPhysics2D", ".unity")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SceneObjects, godot, "godot/2d", ".tscn")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
