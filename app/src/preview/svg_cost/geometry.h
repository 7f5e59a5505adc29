#pragma once
// Just enough SVG geometry for the drawing walk: transforms, lengths and
// the bounding boxes of shapes in user units.

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarnel::app::preview::svg_cost {

// x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Affine then(const Affine& inner) const;  // this applied after inner
  double x_scale() const;                  // the length of the first column
  double y_scale() const;                  // of the second
};

Affine scaling(double sx, double sy);
Affine translation(double x, double y);
// The transform a "transform" attribute gives (identity when absent or broken).
Affine transform_of(std::string_view text);

struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return !(x1 > x0) && !(y1 > y0); }
};

// A leading number of a length or attribute text; nothing when there is none.
std::optional<double> number_of(std::string_view text);
// A number attribute, or `otherwise`.
double number_attribute(const xmlNode* n, std::string_view name, double otherwise);

// The bounding box of a shape in its own user units (control points
// included for curves), or nothing for an element that draws no shape.
std::optional<Box> shape_box(const xmlNode* n);

struct DeviceSize {
  std::uint64_t width = 0, height = 0;
};
// A box taken through a transform, rounded up and clamped to the limits.
DeviceSize device_size(const Box& box, const Affine& t, std::uint64_t most_width, std::uint64_t most_height);

}  // namespace tarnel::app::preview::svg_cost
