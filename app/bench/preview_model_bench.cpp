// A 6,000,000-triangle model at the large preview size (1280 px), time and
// peak memory, in two rows:
//   - draw: a wavy surface of 3,000,000 vertices built in memory, drawn
//     with no marks and with a third of it marked;
//   - stl: the same triangles as a 300 MB binary STL (every facet with its
//     own corners, so 18,000,000 vertices), read by model::read and drawn.
// Peak memory is the process's high-water resident size (ru_maxrss) after
// each step, and the growth that step caused. There is no reference tool
// for this row; the figures are printed as they are. The best of
// TARNEL_BENCH_RUNS runs (3 by default) is shown for each time.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"

using namespace tarnel::app::preview;

namespace {

constexpr std::uint32_t kSize = 1280;
constexpr std::uint32_t kSide = 1733;  // 2 x 1732^2 = 5,999,648 triangles, topped up below

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int runs() {
  const char* text = std::getenv("TARNEL_BENCH_RUNS");
  const int n = text ? std::atoi(text) : 3;
  return std::max(n, 1);
}

double best_seconds(const std::function<void()>& step) {
  double best = 1e300;
  for (int i = 0; i < runs(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

model::Model surface() {
  model::Model m;
  m.vertices.reserve(std::size_t(kSide) * kSide);
  for (std::uint32_t z = 0; z < kSide; ++z) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const float u = float(x) / kSide, v = float(z) / kSide;
      m.vertices.push_back({u, 0.1f * std::sin(20 * u) * std::cos(17 * v), v});
    }
  }
  m.triangles.reserve(6'000'000);
  for (std::uint32_t z = 0; z + 1 < kSide; ++z) {
    for (std::uint32_t x = 0; x + 1 < kSide; ++x) {
      const std::uint32_t a = z * kSide + x, b = a + 1, c = a + kSide, d = c + 1;
      m.triangles.push_back({a, b, d});
      m.triangles.push_back({a, d, c});
    }
  }
  while (m.triangles.size() < 6'000'000) m.triangles.push_back(m.triangles[m.triangles.size() % 1000]);
  return m;
}

void row(const char* name, double seconds, long before_kib) {
  const long after = peak_kib();
  std::printf("%-34s %8.3f s   peak %7.1f MB (+%.1f MB)\n", name, seconds, after / 1024.0,
              (after - before_kib) / 1024.0);
}

std::vector<std::uint8_t> stl_of(const model::Model& m) {
  std::vector<std::uint8_t> out(84 + 50 * m.triangles.size(), 0);
  const auto count = std::uint32_t(m.triangles.size());
  std::memcpy(&out[80], &count, 4);
  std::size_t at = 84;
  for (const auto& t : m.triangles) {
    at += 12;
    for (auto corner : t) {
      std::memcpy(&out[at], m.vertices[corner].data(), 12);
      at += 12;
    }
    at += 2;
  }
  return out;
}

}  // namespace

int main() {
  long before = peak_kib();
  const model::Model m = surface();
  row("build 6,000,000 triangles", 0, before);

  before = peak_kib();
  std::optional<model::Image> image;
  const double plain = best_seconds([&] { image = model::draw_within(m, kSize, {}); });
  if (!image) return 1;
  row("draw at 1280 px", plain, before);

  model::Model marked = m;
  for (std::size_t t = 0; t < marked.triangles.size(); ++t) marked.spot_of.push_back(t % 3 == 0 ? 0 : 1);
  marked.spots = {marks::Spot::of_word("a"), marks::Spot::of_word("b")};
  const std::vector<marks::MaybeMark> marks = {marks::Mark::Changed, std::nullopt};
  before = peak_kib();
  const double with_marks = best_seconds([&] { image = model::draw_within(marked, kSize, marks); });
  if (!image) return 1;
  row("draw at 1280 px, a third marked", with_marks, before);
  marked = {};

  const std::vector<std::uint8_t> stl = stl_of(m);
  before = peak_kib();
  std::optional<model::Model> read;
  const double reading = best_seconds([&] { read = model::read("stl", stl, nullptr, false); });
  if (!read) return 1;
  row("read a 300 MB binary STL", reading, before);
  before = peak_kib();
  const double drawing = best_seconds([&] { image = model::draw_within(*read, kSize, {}); });
  if (!image) return 1;
  row("draw it at 1280 px", drawing, before);
  return 0;
}
