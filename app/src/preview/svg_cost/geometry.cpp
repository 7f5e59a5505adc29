/*
 * Turns SVG transform text and shape attributes into numbers and boxes, and sizes a box in whole
 * pixels. shape_box reads an element's attributes or walks its path data into a box in the shape's
 * own units, transform_of folds a transform list into one Affine, and device_size takes a box
 * through such a matrix and clamps its sides. Malformed text ends parsing early instead of raising
 * an error.
 */
#include "app/preview/svg_cost/geometry.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "app/preview/svg_cost/xml.h"

namespace tarnel::app::preview::svg_cost {

// Matrix product with this on the left, so `m` acts on a point first: translation(10,
// 0).then(scaling(2, 2)) takes x = 3 to 3 * 2 + 10 = 16.
Affine Affine::then(const Affine& m) const {
  return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d, b * m.c + d * m.d, a * m.e + c * m.f + e,
          b * m.e + d * m.f + f};
}
double Affine::x_scale() const { return std::hypot(a, b); }
double Affine::y_scale() const { return std::hypot(c, d); }

Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

namespace {

// Reads the numbers of a list separated by blanks and commas; stops at
// anything else and leaves `text` there.
std::vector<double> numbers(std::string_view& text, std::size_t most = 1u << 30) {
  std::vector<double> out;
  while (out.size() < most) {
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) || text.front() == ','))
      text.remove_prefix(1);
    double v = 0;
    // from_chars skips no blanks itself, hence the loop above. It stops at the first character
    // that cannot continue the number, so "10-5" gives 10 and then -5 without a separator.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end == text.data()) break;
    out.push_back(v);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  }
  return out;
}

}  // namespace

std::optional<double> number_of(std::string_view text) {
  text = trimmed(text);
  // from_chars rejects a leading plus, so it is dropped here. Text after the number is ignored:
  // "12px" gives 12.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
  return v;
}

double number_attribute(const xmlNode* n, std::string_view name, double otherwise) {
  const xmlAttr* a = attribute(n, name);
  if (a == nullptr) return otherwise;
  return number_of(value_of(a)).value_or(otherwise);
}

Affine transform_of(std::string_view text) {
  Affine t;
  while (true) {
    text = trimmed(text);
    while (!text.empty() && text.front() == ',') text = trimmed(text.substr(1));
    const auto open = text.find('(');
    if (open == std::string_view::npos) return t;
    const std::string_view name = trimmed(text.substr(0, open));
    text.remove_prefix(open + 1);
    const auto close = text.find(')');
    if (close == std::string_view::npos) return t;
    std::string_view args = text.substr(0, close);
    text.remove_prefix(close + 1);
    const std::vector<double> v = numbers(args);
    const auto arg = [&](std::size_t i, double otherwise) { return i < v.size() ? v[i] : otherwise; };
    Affine m;
    // A matrix without exactly six numbers leaves `m` as identity, as an unknown name does, and
    // the rest of the list still counts.
    if (name == "matrix" && v.size() == 6) {
      m = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate") {
      m = translation(arg(0, 0), arg(1, 0));
    } else if (name == "scale") {
      m = scaling(arg(0, 1), arg(1, arg(0, 1)));
    } else if (name == "rotate") {
      const double r = arg(0, 0) * std::numbers::pi / 180;
      const Affine turn{std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
      // Turns about the given point by moving it to the origin and back: rotate(90 10 0) takes
      // (12, 0) to (2, 0), then (0, 2), then (10, 2).
      m = translation(arg(1, 0), arg(2, 0)).then(turn).then(translation(-arg(1, 0), -arg(2, 0)));
    } else if (name == "skewX") {
      m = {1, 0, std::tan(arg(0, 0) * std::numbers::pi / 180), 1, 0, 0};
    } else if (name == "skewY") {
      m = {1, std::tan(arg(0, 0) * std::numbers::pi / 180), 0, 1, 0, 0};
    }
    // Later entries act on a point earlier: "translate(10) scale(2)" gives x' = 2x + 10.
    t = t.then(m);
  }
}

namespace {

// Grows a box around points. It starts inside out, so the first point sets all four sides and
// result() can tell when none came; a single point still gives a box. A NaN coordinate changes
// nothing, which relies on the current side being the first argument of std::min and std::max.
struct Extent {
  Box box{INFINITY, INFINITY, -INFINITY, -INFINITY};
  void add(double x, double y) {
    box.x0 = std::min(box.x0, x);
    box.y0 = std::min(box.y0, y);
    box.x1 = std::max(box.x1, x);
    box.y1 = std::max(box.y1, y);
  }
  std::optional<Box> result() const {
    if (!(box.x1 >= box.x0) || !(box.y1 >= box.y0)) return std::nullopt;
    return box;
  }
};

// Every point a path's commands reach, control points included.
std::optional<Box> path_box(std::string_view d) {
  Extent ext;
  double x = 0, y = 0, sx = 0, sy = 0;
  char command = 0;
  while (true) {
    while (!d.empty() && (std::isspace(static_cast<unsigned char>(d.front())) || d.front() == ',')) d.remove_prefix(1);
    if (d.empty()) break;
    // Without a new letter the last command repeats, so "L1 1 2 2" is two lines.
    if (std::isalpha(static_cast<unsigned char>(d.front()))) {
      command = d.front();
      d.remove_prefix(1);
      if (command == 'z' || command == 'Z') {
        x = sx;
        y = sy;
        continue;
      }
    }
    const bool rel = std::islower(static_cast<unsigned char>(command));
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    const std::size_t take = up == 'H' || up == 'V' ? 1 : up == 'C' ? 6 : up == 'S' || up == 'Q' ? 4 : up == 'A' ? 7 : 2;
    const std::size_t before = d.size();
    const std::vector<double> v = numbers(d, take);
    if (v.size() != take || d.size() == before) break;
    const double bx = rel ? x : 0, by = rel ? y : 0;
    switch (up) {
      case 'H': x = bx + v[0]; break;
      case 'V': y = by + v[0]; break;
      case 'A':
        // The arc lies within its radii of both ends.
        ext.add(x - std::abs(v[0]), y - std::abs(v[1]));
        ext.add(x + std::abs(v[0]), y + std::abs(v[1]));
        x = bx + v[5];
        y = by + v[6];
        ext.add(x - std::abs(v[0]), y - std::abs(v[1]));
        ext.add(x + std::abs(v[0]), y + std::abs(v[1]));
        break;
      default:
        // Relative pairs all count from the point where the command began, so x and y change only
        // after the loop: "c 1 2 3 4 5 6" from (10, 10) adds (11, 12), (13, 14) and (15, 16).
        for (std::size_t i = 0; i + 1 < take; i += 2) ext.add(bx + v[i], by + v[i + 1]);
        x = bx + v[take - 2];
        y = by + v[take - 1];
    }
    ext.add(x, y);
    if (up == 'M') {
      // Further pairs after a move are lines. Switching the command keeps them from shifting the
      // subpath start, to which z returns: "M0 0 10 0 10 10z" ends at (0, 0).
      sx = x;
      sy = y;
      command = rel ? 'l' : 'L';
    }
  }
  return ext.result();
}

}  // namespace

std::optional<Box> shape_box(const xmlNode* n) {
  const std::string_view name = name_of(n);
  const auto num = [&](std::string_view a) { return number_attribute(n, a, 0); };
  if (name == "rect") return Box{num("x"), num("y"), num("x") + num("width"), num("y") + num("height")};
  if (name == "circle") {
    const double r = std::abs(num("r"));
    return Box{num("cx") - r, num("cy") - r, num("cx") + r, num("cy") + r};
  }
  if (name == "ellipse") {
    const double rx = std::abs(num("rx")), ry = std::abs(num("ry"));
    return Box{num("cx") - rx, num("cy") - ry, num("cx") + rx, num("cy") + ry};
  }
  if (name == "line") {
    return Box{std::min(num("x1"), num("x2")), std::min(num("y1"), num("y2")), std::max(num("x1"), num("x2")),
               std::max(num("y1"), num("y2"))};
  }
  if (name == "polyline" || name == "polygon") {
    const xmlAttr* a = attribute(n, "points");
    if (a == nullptr) return std::nullopt;
    const std::string text = value_of(a);
    // `text` must stay a named string, because `view` points into it while numbers() reads.
    std::string_view view = text;
    const std::vector<double> v = numbers(view);
    Extent ext;
    for (std::size_t i = 0; i + 1 < v.size(); i += 2) ext.add(v[i], v[i + 1]);
    return ext.result();
  }
  if (name == "path") {
    const xmlAttr* a = attribute(n, "d");
    if (a == nullptr) return std::nullopt;
    return path_box(value_of(a));
  }
  return std::nullopt;
}

DeviceSize device_size(const Box& box, const Affine& t, std::uint64_t most_width, std::uint64_t most_height) {
  Extent ext;
  // Under rotation or skew any corner can become the outermost, so all four are mapped: a 10 x 10
  // box turned by 45 degrees spans about 14.14 and gives 15 x 15.
  for (double x : {box.x0, box.x1})
    for (double y : {box.y0, box.y1}) ext.add(t.a * x + t.c * y + t.e, t.b * x + t.d * y + t.f);
  const auto r = ext.result();
  if (!r || !std::isfinite(r->x1 - r->x0) || !std::isfinite(r->y1 - r->y0)) return {};
  const auto side = [](double v, std::uint64_t most) -> std::uint64_t {
    const double up = std::ceil(v);
    if (!(up > 0)) return 0;
    // Compared before the cast, because converting a double beyond the integer's range is
    // undefined.
    if (up >= static_cast<double>(most)) return most;
    return static_cast<std::uint64_t>(up);
  };
  return {side(r->x1 - r->x0, most_width), side(r->y1 - r->y0, most_height)};
}

}  // namespace tarnel::app::preview::svg_cost
