/*
 * Turns the vertices into view space, fits them to a grid of twice the picture's width and height,
 * and fills depth-tested layers of samples that are then averaged four to a pixel. Marked
 * triangles get a layer of their own, so unmarked ones in front cannot erase them before the two
 * are blended. Whether marks apply at all is settled before the layers are allocated, because the
 * marked layer has no samples otherwise. All working state lives within one call.
 */
#include "app/preview/model/draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace tarnel::app::preview::model {
namespace {

using Rgb = std::array<float, 3>;
using View = std::array<float, 3>;  // X right, Y up, Z towards the viewer

constexpr float kTurnDegrees = -35.0f;
constexpr float kTiltDegrees = 24.0f;
// The length of (-0.42, 0.68, 0.60); dividing by it makes kLight a unit vector, so its product
// with a unit normal is a plain cosine.
constexpr double kLightLength = 0.99939984;
constexpr std::array<double, 3> kLight = {-0.42 / kLightLength, 0.68 / kLightLength,
                                          0.60 / kLightLength};
// The share of the grid that the model's longer side spans: at size 100 the grid is 200 wide, the
// model takes 176 and 12 stay free at each end.
constexpr double kFill = 0.88;
// The three sum to 1, so a shade lies between 0.34 and 1 and cannot overexpose a colour.
constexpr float kAmbient = 0.34f, kDiffuse = 0.52f, kFacing = 0.14f;
constexpr Rgb kDefaultColour = {0.80f, 0.82f, 0.88f};
constexpr Rgb kPaleColour = {0.60f, 0.61f, 0.65f};
// Bounds the work of huge or degenerate models (say, many triangles that
// each cover the whole picture): past it the picture is given up.
constexpr std::uint64_t kSampleTestBudget = std::uint64_t{1} << 31;
constexpr float kUnmarkedWeight = 0.4f;

// Indexed by the value of a Mark, so the rows must keep the enum's order.
constexpr std::array<std::array<std::uint8_t, 3>, marks::kMarkCount> kMarkColours = {{
    {110, 98, 229},  // Changed
    {14, 165, 183},  // Theirs
    {47, 168, 102},  // Added
    {224, 72, 79},   // Removed
    {240, 116, 26},  // Clashing
}};

// Below every finite depth, so the first surface on a sample passes the depth test without a
// special case.
constexpr float kNoDepth = -std::numeric_limits<float>::infinity();

// One depth-tested surface per sample. A zero in `triangle` is also the index of the first
// triangle, so has_surface must be asked before that entry is used.
struct Layer {
  std::vector<float> depth;  // larger is nearer
  std::vector<float> shade;
  std::vector<std::uint32_t> triangle;  // empty unless asked for

  Layer(std::size_t samples, bool with_triangles)
      : depth(samples, kNoDepth), shade(samples, 0.0f), triangle(with_triangles ? samples : 0, 0) {}

  bool has_surface(std::size_t sample) const { return depth[sample] != kNoDepth; }
  Rgb colour(const Rgb& rgb, std::size_t sample) const {
    const float s = shade[sample];
    return {rgb[0] * s, rgb[1] * s, rgb[2] * s};
  }
};

bool finite(const View& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Turns the model about its up axis, then tilts its top towards the viewer: the up vector (0, 1,
// 0) ends near (0, 0.91, 0.41). For a z-up model, z becomes the height and -y the depth, which is
// a rotation and so does not mirror the shape.
std::vector<View> view_space(const Model& model) {
  const float a = kTurnDegrees * std::numbers::pi_v<float> / 180.0f;
  const float b = kTiltDegrees * std::numbers::pi_v<float> / 180.0f;
  const float cos_a = std::cos(a), sin_a = std::sin(a);
  const float cos_b = std::cos(b), sin_b = std::sin(b);
  std::vector<View> view;
  view.reserve(model.vertices.size());
  for (const auto& [x, y, z] : model.vertices) {
    const float d = model.z_up ? -y : z;
    const float e = model.z_up ? z : y;
    const float X = x * cos_a + d * sin_a;
    const float D = d * cos_a - x * sin_a;
    view.push_back({X, e * cos_b - D * sin_b, D * cos_b + e * sin_b});
  }
  return view;
}

// Must come before any lookup in the view list, since a triangle's indices may point past the
// vertices.
bool usable(const Triangle& t, std::size_t vertex_count) {
  return t[0] < vertex_count && t[1] < vertex_count && t[2] < vertex_count;
}

struct Frame {
  double scale = 0, cx = 0, cy = 0, half = 0;

  // Puts the model's middle at the grid's middle. Y is subtracted because rows grow downwards
  // while view Y grows upwards.
  std::array<double, 2> on_grid(const View& v) const {
    return {(v[0] - cx) * scale + half, half - (v[1] - cy) * scale};
  }
};

std::optional<Frame> framing(const Model& model, const std::vector<View>& view, std::uint32_t size) {
  // Only corners of triangles that can be drawn count: a triangle with one
  // infinite corner is never drawn, and its other corners would only shrink
  // the picture (or frame one that stays empty).
  std::vector<bool> used(view.size(), false);
  for (const auto& t : model.triangles) {
    if (!usable(t, view.size())) continue;
    if (!finite(view[t[0]]) || !finite(view[t[1]]) || !finite(view[t[2]])) continue;
    for (auto corner : t) used[corner] = true;
  }
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x;
  double min_y = min_x, max_y = max_x;
  bool any = false;
  for (std::size_t i = 0; i < view.size(); ++i) {
    if (!used[i]) continue;
    any = true;
    min_x = std::min<double>(min_x, view[i][0]);
    max_x = std::max<double>(max_x, view[i][0]);
    min_y = std::min<double>(min_y, view[i][1]);
    max_y = std::max<double>(max_y, view[i][1]);
  }
  if (!any) return std::nullopt;
  const double grid = 2.0 * size;
  const double extent = std::max(max_x - min_x, max_y - min_y);
  // When all used corners fall on one point the extent is zero; the floor keeps the scale finite,
  // and the picture then stays empty.
  return Frame{kFill * grid / std::max(extent, double{std::numeric_limits<float>::min()}),
               (min_x + max_x) / 2, (min_y + max_y) / 2, double(size)};
}

// Whether any triangle's part carries a mark.
bool marked_mode(const Model& model, std::span<const marks::MaybeMark> marks) {
  // Marks that reach no triangle do not count; otherwise the whole model would turn pale with
  // nothing highlighted.
  if (std::none_of(marks.begin(), marks.end(), [](auto m) { return m.has_value(); })) return false;
  const std::size_t n = std::min(model.spot_of.size(), model.triangles.size());
  for (std::size_t t = 0; t < n; ++t) {
    const std::uint32_t spot = model.spot_of[t];
    if (spot < marks.size() && marks[spot]) return true;
  }
  return false;
}

// Goes from triangle to spot to mark. A triangle without a spot, or a spot past the end of
// `marks`, is simply unmarked.
marks::MaybeMark mark_of(const Model& model, std::span<const marks::MaybeMark> marks, std::size_t t) {
  if (t >= model.spot_of.size()) return std::nullopt;
  const std::uint32_t spot = model.spot_of[t];
  return spot < marks.size() ? marks[spot] : std::nullopt;
}

// The budget is shared by all triangles of both layers in one drawing.
struct Raster {
  std::size_t grid = 0;
  std::uint64_t budget = kSampleTestBudget;
};

// Fills the samples that one placed triangle covers; false once the budget
// of sample tests is spent.
bool rasterize(Raster& raster, Layer& layer, const std::array<std::array<double, 2>, 3>& p,
               const std::array<float, 3>& z, double area, float shade, std::uint32_t index) {
  const double last = double(raster.grid - 1);
  // Clamping comes before the conversion to size_t, which is undefined for negative or far too
  // large values.
  auto clamp = [&](double v) { return std::clamp(v, 0.0, last); };
  const auto [min_c, max_c] = std::minmax({p[0][0], p[1][0], p[2][0]});
  const auto [min_r, max_r] = std::minmax({p[0][1], p[1][1], p[2][1]});
  const auto c0 = std::size_t(clamp(std::floor(min_c))), c1 = std::size_t(clamp(std::ceil(max_c)));
  const auto r0 = std::size_t(clamp(std::floor(min_r))), r1 = std::size_t(clamp(std::ceil(max_r)));
  // The cost is the whole bounding box, both ends included: columns 10 to 19 and rows 5 to 9 cost
  // 50. It is charged before the loop, so the limit is never overrun.
  const std::uint64_t tests = std::uint64_t(c1 - c0 + 1) * (r1 - r0 + 1);
  if (raster.budget < tests) return false;
  raster.budget -= tests;

  // Twice the signed area of a, b and the point; the sign tells on which side of the edge the
  // point lies.
  auto edge = [](const std::array<double, 2>& a, const std::array<double, 2>& b, double x, double y) {
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
  };
  const bool keep_triangle = !layer.triangle.empty();
  // The area's sign follows the winding, so dividing by it makes the weights of inside points
  // non-negative for either winding, and back faces are drawn too. The three weights add up to 1.
  const double inverse_area = 1.0 / area;
  for (std::size_t row = r0; row <= r1; ++row) {
    // Samples are taken at cell centres: row 3 is tested at 3.5.
    const double y = double(row) + 0.5;
    for (std::size_t col = c0; col <= c1; ++col) {
      const double x = double(col) + 0.5;
      // Multiplying by the inverse keeps every sign, and zero on an edge.
      const double w0 = edge(p[1], p[2], x, y) * inverse_area;
      const double w1 = edge(p[2], p[0], x, y) * inverse_area;
      const double w2 = edge(p[0], p[1], x, y) * inverse_area;
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      const float depth = float(w0 * z[0] + w1 * z[1] + w2 * z[2]);
      const std::size_t sample = row * raster.grid + col;
      // On equal depth the triangle drawn first stays. Written as a negation, the test also turns
      // away a NaN depth.
      if (!(depth > layer.depth[sample])) continue;
      layer.depth[sample] = depth;
      layer.shade[sample] = shade;
      if (keep_triangle) layer.triangle[sample] = index;
    }
  }
  return true;
}

// The light factor of a triangle, and false for one with no facing.
bool shade_of(const View& a, const View& b, const View& c, float& shade) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double length2 = nx * nx + ny * ny + nz * nz;
  // Rejects collinear corners, whose normal is zero and cannot be normalised, and also NaN and
  // overflowed lengths.
  if (!(length2 > 0) || !std::isfinite(length2)) return false;
  const double length = std::sqrt(length2);
  nx /= length;
  ny /= length;
  nz /= length;
  // Both faces are lit alike: the normal always faces the viewer.
  if (nz < 0) nx = -nx, ny = -ny, nz = -nz;
  const double lit = std::max(nx * kLight[0] + ny * kLight[1] + nz * kLight[2], 0.0);
  // A triangle that squarely faces the viewer has nz = 1 and lit near 0.60, which gives a shade of
  // about 0.79.
  shade = float(kAmbient + kDiffuse * lit + kFacing * nz);
  return true;
}

// Unmarked triangles go to `base` and marked ones to `marked`; without marks, everything is in
// `base`.
struct Layers {
  Layer base;
  Layer marked;
};

bool draw_triangles(const Model& model, const std::vector<View>& view, const Frame& frame,
                    std::span<const marks::MaybeMark> marks, bool marked, Raster& raster, Layers& layers) {
  for (std::size_t i = 0; i < model.triangles.size(); ++i) {
    const Triangle& t = model.triangles[i];
    if (!usable(t, view.size())) continue;
    const View &a = view[t[0]], &b = view[t[1]], &c = view[t[2]];
    if (!finite(a) || !finite(b) || !finite(c)) continue;
    float shade = 0;
    if (!shade_of(a, b, c, shade)) continue;
    const std::array<std::array<double, 2>, 3> p = {frame.on_grid(a), frame.on_grid(b), frame.on_grid(c)};
    const double area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
    // A triangle seen edge-on has no area on the grid, and rasterize divides by the area.
    if (area == 0 || !std::isfinite(area)) continue;
    Layer& layer = marked && mark_of(model, marks, i) ? layers.marked : layers.base;
    if (!rasterize(raster, layer, p, {a[2], b[2], c[2]}, area, shade, std::uint32_t(i))) return false;
  }
  return true;
}

// A weight of zero means background; a smaller weight than 1 makes the pixel more transparent.
struct Contribution {
  Rgb colour{};
  float weight = 0;
};

Rgb mix(const Rgb& a, float wa, const Rgb& b, float wb) {
  return {a[0] * wa + b[0] * wb, a[1] * wa + b[1] * wb, a[2] * wa + b[2] * wb};
}

// Blends the two finished layers into one colour and weight per sample. It holds references, so
// the model and layers must outlive it.
struct Resolver {
  const Model& model;
  std::span<const marks::MaybeMark> marks;
  const Layers& layers;
  bool marked;

  Rgb base_colour(std::size_t sample) const {
    const Layer& base = layers.base;
    Rgb rgb = kDefaultColour;
    // Triangle indices are kept just for models with colours, and a triangle past the end of the
    // colours gets the default one.
    if (!base.triangle.empty() && base.triangle[sample] < model.colours.size()) {
      const Colour& own = model.colours[base.triangle[sample]];
      rgb = {own[0] / 255.0f, own[1] / 255.0f, own[2] / 255.0f};
    }
    return base.colour(rgb, sample);
  }

  // Mostly grey with a trace of the part's own colour, so that unmarked parts recede but can still
  // be told apart.
  Rgb pale(std::size_t sample) const {
    return mix(layers.base.colour(kPaleColour, sample), 0.78f, base_colour(sample), 0.22f);
  }

  Contribution of(std::size_t sample) const {
    const Layer& base = layers.base;
    const bool has_base = base.has_surface(sample);
    if (!marked) return has_base ? Contribution{base_colour(sample), 1.0f} : Contribution{};
    const Layer& over = layers.marked;
    if (over.has_surface(sample)) {
      const auto mark = mark_of(model, marks, over.triangle[sample]);
      // Triangles enter this layer because mark_of found a mark, so the fallback merely satisfies
      // the optional.
      const auto& table = kMarkColours[static_cast<std::size_t>(mark.value_or(marks::Mark::Changed))];
      // Flattens the shading so that mark colours stay recognisable: a shade of 0.34 gives about
      // 0.75, and 1 gives 1.
      const float light = 0.62f + 0.38f * over.shade[sample];
      const Rgb colour = {table[0] / 255.0f * light, table[1] / 255.0f * light, table[2] / 255.0f * light};
      // Marked parts show through whatever is in front of them.
      if (has_base && base.depth[sample] > over.depth[sample]) {
        return {mix(colour, 0.66f, pale(sample), 0.34f), 1.0f};
      }
      return {colour, 1.0f};
    }
    if (has_base) return {pale(sample), kUnmarkedWeight};
    return {};
  }
};

std::uint8_t channel(float value) { return std::uint8_t(std::clamp(value * 255.0f, 0.0f, 255.0f)); }

Image resolve(const Resolver& resolver, std::uint32_t size) {
  Image image{size, std::vector<std::uint8_t>(std::size_t(size) * size * 4, 0)};
  const std::size_t grid = 2 * std::size_t(size);
  for (std::size_t y = 0; y < size; ++y) {
    for (std::size_t x = 0; x < size; ++x) {
      Rgb sum{};
      float weight = 0;
      // The upper left of the pixel's four samples: at size 10, pixel x = 3, y = 1 has samples 46,
      // 47, 66 and 67.
      const std::size_t top = 2 * y * grid + 2 * x;
      for (std::size_t sample : {top, top + 1, top + grid, top + grid + 1}) {
        const Contribution c = resolver.of(sample);
        if (c.weight == 0) continue;
        for (int k = 0; k < 3; ++k) sum[k] += c.colour[k] * c.weight;
        weight += c.weight;
      }
      if (weight == 0) continue;
      std::uint8_t* pixel = &image.rgba[(y * size + x) * 4];
      // Dividing by the summed weight keeps empty samples from darkening edges, as straight alpha
      // needs. With two opaque samples and two empty ones, the colour is the mean of the two and
      // alpha is 127.
      for (int k = 0; k < 3; ++k) pixel[k] = channel(sum[k] / weight);
      pixel[3] = channel(weight * 0.25f);
    }
  }
  return image;
}

}  // namespace

std::optional<Image> draw_within(const Model& model, std::uint32_t size,
                                 std::span<const marks::MaybeMark> marks) {
  // Handled first because the rasterizer computes grid - 1, which would wrap around for an empty
  // grid.
  if (size == 0) return Image{};
  const std::vector<View> view = view_space(model);
  const auto frame = framing(model, view, size);
  if (!frame) return std::nullopt;
  const bool marked = marked_mode(model, marks);
  const std::size_t samples = 4 * std::size_t(size) * size;
  // The base layer needs triangle indices to find colours, the marked layer to find marks; the
  // memory is not spent otherwise.
  Layers layers{Layer(samples, !model.colours.empty()), Layer(marked ? samples : 0, marked)};
  Raster raster{2 * std::size_t(size)};
  // A spent budget discards the partial drawing instead of returning a picture with pieces
  // missing.
  if (!draw_triangles(model, view, *frame, marks, marked, raster, layers)) return std::nullopt;
  return resolve(Resolver{model, marks, layers, marked}, size);
}

}  // namespace tarnel::app::preview::model
