// The three-way scene merge on a scene of 1,000,000 entities with 1% changed
// on each side (time and peak memory), and reading and writing the largest
// glTF sample next to `gltf-transform copy` of it.

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bytes.h"
#include "scene/gltf/merge.h"
#include "scene/graph/merge.h"

namespace {

using namespace tarnel::scene;
using graph::Entity;
using graph::EntityId;
using graph::PropValue;

// Indexes that are multiples of kPerParent become the groups, so 1,000,000 / 1,000 gives 1,000
// folders with 999 parts each.
constexpr std::size_t kEntities = 1'000'000;
constexpr std::size_t kPerParent = 1'000;

// This is a high-water mark that never falls, counted in KiB on Linux. The difference between two
// readings therefore shows only growth above the earlier peak, not memory in use.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Processor time of this process: on a busy machine the wall clock also
// counts the time others ran.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <typename F>
double seconds(F&& f) {
  // The steady clock cannot jump when the system time is set. Whatever f returns is dropped, so
  // callers hand results out through captured references.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Groups of 1,000 under 1,000 parents, each thing with a position, a name
// and a reference to its neighbour, like objects of a large level.
graph::SceneGraph level() {
  std::vector<Entity> list;
  list.reserve(kEntities);
  for (std::size_t i = 0; i < kEntities; ++i) {
    const bool group = i % kPerParent == 0;
    std::optional<EntityId> parent;
    // Entity 2345 gets parent e2000, since 2345 % 1000 is 345, and the name Thing345. Names repeat
    // from group to group; only the ids are unique.
    if (!group) parent = EntityId("e" + std::to_string(i - i % kPerParent));
    Entity e(EntityId("e" + std::to_string(i)), group ? "Folder" : "Part", "Thing" + std::to_string(i % kPerParent),
             parent);
    e.props.set("position", PropValue::list({PropValue::of_f64(double(i)), PropValue::of_f64(0), PropValue::of_f64(1)}));
    e.props.set("visible", PropValue::of_bool(true));
    if (!group) e.props.set("next", PropValue::ref(EntityId("e" + std::to_string(i - i % kPerParent))));
    list.push_back(std::move(e));
  }
  return *graph::SceneGraph::build(std::move(list));
}

// Changes 1% of the things, a different 1% for each seed.
void change(graph::SceneGraph& g, std::size_t seed) {
  // Seeds 3 and 7 touch 3, 103, 203... and 7, 107, 207..., 10,000 entities each with none in
  // common. Different seeds below 100 keep the sets apart, and a nonzero one also misses the
  // folders, whose indexes are multiples of 100.
  for (std::size_t i = seed; i < kEntities; i += 100) {
    (void)g.set_prop(EntityId("e" + std::to_string(i)), "visible", PropValue::of_bool(false));
  }
}

tarnel::platform::Bytes read_file(const std::filesystem::path& p) {
  // A default-made iterator marks the end of the stream, so a file that cannot be opened gives
  // empty bytes rather than an error.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void merge_bench() {
  // Read before any graph exists, so that what the process already used is subtracted from both
  // later readings.
  const long before = peak_rss_kib();
  graph::SceneGraph base = level();
  graph::SceneGraph ours = base, theirs = base;
  change(ours, 3);
  change(theirs, 7);
  // Taken after both sides are changed, so the cost of the edits and any temporary peak of
  // building the graphs count as input, not as merge.
  const long inputs = peak_rss_kib();
  graph::SceneMergeResult result;
  const double cpu_start = cpu_now();
  const double t = seconds([&] { result = graph::merge_scene_with(base, ours, theirs, false); });
  const double cpu = cpu_now() - cpu_start;
  const long after = peak_rss_kib();
  std::printf("scene merge: %zu entities, 1%% changed on each side: %.2f s (processor %.2f s), %zu clashes\n",
              kEntities, t, cpu, result.conflicts.size());
  // Growth of 102,400 KiB prints as 100 MiB and about 105 bytes per entity. A merge that stays
  // under the earlier peak shows 0.
  std::printf("  peak memory: three input graphs %.0f MiB, merge adds %.0f MiB (%.0f bytes per entity)\n",
              double(inputs - before) / 1024, double(after - inputs) / 1024,
              double(after - inputs) * 1024 / double(kEntities));
  // The goal is 1 s, so the seconds themselves are the ratio.
  std::printf("  peak over the inputs: %.2f (goal 1.5); time over the goal of 1 s: %.2f\n",
              double(after - before) / double(inputs - before), t);
}

void gltf_bench() {
  const auto sample = std::filesystem::path(TARNEL_SOURCE_DIR) / ".." / "shared/data/engines/gltf/functions/many-cubes.gltf";
  if (!std::filesystem::exists(sample)) {
    std::printf("glTF: sample not found, skipped\n");
    return;
  }
  // Read once outside the timings, so our figures leave out the disk, while the tool's runs
  // include it.
  const auto bytes = read_file(sample);
  constexpr int kRounds = 10;
  std::size_t written = 0;
  const double ours = seconds([&] {
                        for (int i = 0; i < kRounds; ++i) {
                          auto doc = gltf::parse(bytes);
                          auto sides = gltf::read_graph(bytes);
                          written += doc->write().size() + sides->entities.size();
                        }
                      }) / kRounds;
  // A single run, not an average, and its time includes parsing. One document serves as all three
  // inputs.
  const double combine = seconds([&] {
                           auto doc = gltf::parse(bytes);
                           auto m = gltf::merge_documents(*doc, *doc, *doc);
                           written += m->merged()->size();
                         });
  std::printf("glTF %s (%zu bytes): read, outline and write %.1f ms; full self-merge %.1f ms\n",
              sample.filename().c_str(), bytes.size(), ours * 1000, combine * 1000);
  const auto tool = std::filesystem::path(TARNEL_SOURCE_DIR) / "build/node-tools/node_modules/.bin/gltf-transform";
  if (!std::filesystem::exists(tool)) {
    std::printf("  gltf-transform not installed (scripts/test installs it): no comparison\n");
    return;
  }
  const auto out = std::filesystem::temp_directory_path() / "tarnel-bench-copy.gltf";
  const std::string line = tool.string() + " copy '" + sample.string() + "' '" + out.string() + "' >/dev/null 2>&1";
  // A failed run is reported but its time still counts in the average.
  const double theirs = seconds([&] {
                          for (int i = 0; i < 3; ++i) {
                            if (std::system(line.c_str()) != 0) std::printf("  gltf-transform failed\n");
                          }
                        }) / 3;
  std::filesystem::remove(out);
  std::filesystem::remove(out.parent_path() / "many-cubes.bin");
  std::printf("  gltf-transform copy: %.1f ms (a whole node process); ours/theirs time: read+write %.3f, self-merge %.3f\n",
              theirs * 1000, ours / theirs, combine / theirs);
}

}  // namespace

int main() {
  // This has to come first: the peak never falls, so memory used by the glTF part would hide the
  // merge's growth.
  merge_bench();
  gltf_bench();
  return 0;
}
