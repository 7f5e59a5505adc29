// Any bytes as a marked comparison over a small drawn model: things with
// parents, spots shared between both sides, and triangles whose corners and
// parts may point anywhere. Marks::of must give one mark per spot, and the
// renderer must draw or refuse without reading outside its inputs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "app/preview/marks/marks.h"
#include "app/preview/model/draw.h"

using namespace tarnel::app::preview;

namespace {

struct Input {
  std::span<const std::uint8_t> bytes;
  std::uint8_t next() {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes.front();
    bytes = bytes.subspan(1);
    return b;
  }
  float real() {
    std::uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw |= std::uint32_t(next()) << (8 * i);
    float f;
    std::memcpy(&f, &raw, sizeof f);
    return f;
  }
};

marks::Spot spot(std::uint8_t n) { return marks::Spot::child(std::nullopt, n % 8, ""); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  marks::Marks side;
  for (int n = in.next() % 16; n > 0; --n) {
    const std::uint8_t parent = in.next();
    side.things.push_back({spot(in.next()), parent < 32 ? std::optional<std::size_t>(parent % 20) : std::nullopt,
                           bool(in.next() & 1), marks::from_byte(in.next() % 6)});
  }
  model::Model drawn;
  for (int n = in.next() % 8; n > 0; --n) drawn.spots.push_back(spot(in.next()));
  for (int n = in.next() % 12; n > 0; --n) drawn.vertices.push_back({in.real(), in.real(), in.real()});
  for (int n = in.next() % 8; n > 0; --n) {
    drawn.triangles.push_back({in.next() % 14u, in.next() % 14u, in.next() % 14u});
    if (in.next() & 1) drawn.spot_of.push_back(in.next() % 10u);
  }
  drawn.z_up = in.next() & 1;
  const auto marked = side.of(drawn.spots);
  if (marked.size() != drawn.spots.size()) std::abort();
  model::draw_within(drawn, 1 + in.next() % 24, marked);
  return 0;
}
