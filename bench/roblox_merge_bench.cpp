// Three-way merges of Roblox binary places, next to only unpacking the same
// chunks with liblz4 and libzstd: the largest baseplate of the shared data
// and a generated place of 500,000 things, each side changing 1% of them.
// Throughput is the bytes of one version of the file per second; peak
// memory is the process's resident high-water mark during the merge.

#include <lz4.h>
#include <malloc.h>
#include <time.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/byte_order.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/merge.h"

namespace {

using namespace tarnel::scene;
using roblox::Bytes;
using roblox::Document;
using graph::Entity;
using graph::EntityId;
using graph::PropValue;

// 5,000 Models of 99 Parts in a Workspace: 500,001 things. TARNEL_BENCH_MODELS
// sets another count of Models.
std::size_t kModels = 5'000;
constexpr std::size_t kPartsPerModel = 99;

// Processor time of this process: on a busy machine the wall clock also
// counts the time others ran.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The resident high-water mark, reset by writing 5 to clear_refs once the
// heap has handed back what earlier steps freed.
void reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

double mb_per_s(std::size_t bytes, double s) { return double(bytes) / 1e6 / s; }

// The chunks of a file unpacked: what reading it must produce.
std::size_t unpacked_size(const Bytes& file) {
  std::size_t total = 0;
  std::size_t p = roblox::binary::kHeaderLen;
  while (p + roblox::binary::kChunkHeaderLen <= file.size()) {
    const std::uint32_t packed = tarnel::platform::le::load32(&file[p + 4]);
    const std::uint32_t unpacked = tarnel::platform::le::load32(&file[p + 8]);
    total += unpacked;
    p += roblox::binary::kChunkHeaderLen + (packed ? packed : unpacked);
  }
  return total;
}

Bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes edited(const Bytes& file, auto edit) {
  auto doc = Document::parse(file);
  edit(*doc);
  return *doc->write();
}

struct Chunk {
  std::span<const std::uint8_t> packed;
  std::uint32_t unpacked;
};

std::vector<Chunk> compressed_chunks(const Bytes& file) {
  std::vector<Chunk> out;
  std::size_t p = roblox::binary::kHeaderLen;
  while (p + roblox::binary::kChunkHeaderLen <= file.size()) {
    const std::uint32_t packed = tarnel::platform::le::load32(&file[p + 4]);
    const std::uint32_t unpacked = tarnel::platform::le::load32(&file[p + 8]);
    const std::size_t start = p + roblox::binary::kChunkHeaderLen;
    if (packed) out.push_back({std::span(file).subspan(start, packed), unpacked});
    if (std::equal(roblox::binary::kEnd.begin(), roblox::binary::kEnd.end(), file.begin() + std::ptrdiff_t(p))) break;
    p = start + (packed ? packed : unpacked);
  }
  return out;
}

// Unpacks every compressed chunk of the file once, as reading it must; one
// decompression context for all chunks, as a reader would keep.
double unpack_all(const Bytes& file, int rounds) {
  const auto chunks = compressed_chunks(file);
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> zstd(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::size_t checksum = 0;
  const double s = seconds([&] {
    for (int r = 0; r < rounds; ++r) {
      for (const Chunk& c : chunks) {
        std::unique_ptr<char[]> out(new char[c.unpacked]);
        const bool is_zstd = c.packed.size() >= 4 && c.packed[0] == 0x28 && c.packed[1] == 0xB5;
        const std::size_t n =
            is_zstd ? ZSTD_decompressDCtx(zstd.get(), out.get(), c.unpacked, c.packed.data(), c.packed.size())
                    : std::size_t(LZ4_decompress_safe(reinterpret_cast<const char*>(c.packed.data()), out.get(),
                                                      int(c.packed.size()), int(c.unpacked)));
        checksum += n;
      }
    }
  });
  if (checksum == 0) std::printf("  (nothing unpacked)\n");
  return s / rounds;
}

struct Versions {
  Bytes base, ours, theirs;
};

// Rates over the unpacked bytes of one version, for the merge and the codecs alike.
void report(const char* what, const Versions& v, const Bytes& zstd_base, int rounds) {
  reset_peak();
  const double before = peak_mib();
  // A line to start a profiler at: what comes before is making the inputs.
  std::printf("%s: merging\n", what);
  bool failed = false;
  const double cpu_start = cpu_now();
  const double s = seconds([&] {
                     for (int r = 0; r < rounds && !failed; ++r) {
                       auto m = roblox::merge(v.base, v.ours, v.theirs);
                       failed = !m || !m->merged();
                       if (!m) std::printf("  merge failed: %s\n", m.error().to_string().c_str());
                       if (m && !m->merged()) std::printf("  merge clashed\n");
                     }
                   }) /
                   rounds;
  const double cpu = (cpu_now() - cpu_start) / rounds;
  const double peak = peak_mib();
  if (failed) return;
  const std::size_t unpacked = unpacked_size(v.base);
  const double merge_rate = mb_per_s(unpacked, s);
  const double lz4_rate = mb_per_s(unpacked, unpack_all(v.base, rounds));
  const double zstd_rate = mb_per_s(unpacked, unpack_all(zstd_base, rounds));
  std::printf("%s: %.2f MB per version, %.2f MB unpacked (%.2f MB as Zstandard)\n", what, double(v.base.size()) / 1e6,
              double(unpacked) / 1e6, double(zstd_base.size()) / 1e6);
  std::printf("  three-way merge: %.3f s (processor %.3f s), %.2f MB/s; peak memory %.0f MiB (%.0f MiB before)\n", s,
              cpu, merge_rate, peak, before);
  std::printf("  unpacking the same chunks: liblz4 %.1f MB/s, libzstd %.1f MB/s\n", lz4_rate, zstd_rate);
  std::printf("  ratio merge/liblz4 %.5f, merge/libzstd %.5f\n", merge_rate / lz4_rate, merge_rate / zstd_rate);
}

Bytes as_zstd(const Bytes& file) {
  auto doc = Document::parse(file);
  doc->chunk_mode = roblox::binary::kZstd;
  return *doc->write();
}

void baseplate() {
  const auto path = std::filesystem::path(TARNEL_SOURCE_DIR) / ".." / "shared/data/engines/roblox/places/baseplate-566/binary.rbxl";
  if (!std::filesystem::exists(path)) {
    std::printf("baseplate: shared data not found, skipped\n");
    return;
  }
  Versions v;
  v.base = read_file(path);
  auto change = [&](std::string_view name, std::string_view prop, PropValue value) {
    return edited(v.base, [&](Document& d) {
      for (const auto& [id, e] : d.graph.entities) {
        if (e.name == name) (void)d.graph.set_prop(id, std::string(prop), value);
      }
    });
  };
  v.ours = change("Baseplate", "Transparency", PropValue::of_f32(0.25f));
  v.theirs = change("SpawnLocation", "Transparency", PropValue::of_f32(0.5f));
  report("baseplate-566", v, as_zstd(v.base), 200);
}

// Positions spread over a few thousand studs, never twice the same.
float scatter() {
  static std::uint64_t state = 0x9E3779B97F4A7C15ull;
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return float(state >> 40) / float(1 << 12);
}

// A Workspace holding Models of Parts, all named alike as in Studio.
Bytes generated_place() {
  std::vector<Entity> list;
  list.reserve(kModels * (kPartsPerModel + 1) + 1);
  list.emplace_back(EntityId("ws"), "Workspace", "Workspace", std::nullopt);
  for (std::size_t m = 0; m < kModels; ++m) {
    const EntityId model("m" + std::to_string(m));
    list.emplace_back(model, "Model", "Model", EntityId("ws"));
    for (std::size_t p = 0; p < kPartsPerModel; ++p) {
      Entity part(EntityId("p" + std::to_string(m) + "." + std::to_string(p)), "Part", "Part", model);
      std::vector<PropValue> frame = {PropValue::of_f32(scatter()), PropValue::of_f32(scatter()),
                                      PropValue::of_f32(scatter())};
      for (float r : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) frame.push_back(PropValue::of_f32(r));
      // As much of a Part as the reader's memory estimate lets half a
      // million of them hold (about 2,000 bytes each of its gigabyte).
      part.props.set("Anchored", PropValue::of_bool(true));
      part.props.set("CFrame", PropValue::named("CFrame", std::move(frame)));
      part.props.set("Transparency", PropValue::of_f32(0));
      list.push_back(std::move(part));
    }
  }
  Document doc = Document::make(roblox::Form::Binary);
  doc.graph = *graph::SceneGraph::build(std::move(list));
  return *doc.write();
}

// 1% of the Parts, a different 1% for each seed.
Bytes changed(const Bytes& base, std::size_t seed, float value) {
  return edited(base, [&](Document& d) {
    std::size_t n = 0;
    for (const Entity* e : d.graph.in_order()) {
      if (e->class_name == "Part" && n++ % 100 == seed) (void)d.graph.set_prop(e->id, "Transparency", PropValue::of_f32(value));
    }
  });
}

void large_place() {
  Versions v;
  const double make = seconds([&] {
    v.base = generated_place();
    v.ours = changed(v.base, 3, 0.25f);
    v.theirs = changed(v.base, 7, 0.5f);
  });
  std::printf("generated place: %zu things, made and edited in %.1f s\n", kModels * (kPartsPerModel + 1) + 1, make);
  report("generated place", v, as_zstd(v.base), 1);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (const char* models = std::getenv("TARNEL_BENCH_MODELS")) kModels = std::stoul(models);
  baseplate();
  large_place();
  return 0;
}
