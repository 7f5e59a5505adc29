// The walk over what drawing would do. The renderer keeps no tree of its
// own that it shows, so the walk reads the document the way the renderer
// draws it: groups that need a layer of their own (opacity, clip path,
// mask, filter, blend mode, isolation) cost a canvas-sized layer each, as
// the renderer allocates them, and filters, clip paths, masks, patterns
// and pictures add their own pixels on top while the layer is open.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/preview/svg_cost/geometry.h"
#include "app/preview/svg_cost/raster_size.h"
#include "app/preview/svg_cost/svg_cost.h"
#include "app/preview/svg_cost/xml.h"

namespace tarnel::app::preview::svg_cost {

namespace {

// A flat charge per visited node, taken from the same budget as pixels, so that a great many nodes
// that draw nothing still run it out.
constexpr std::uint64_t per_node = 64;

struct Canvas {
  std::uint64_t width = 0, height = 0;
  std::uint64_t area() const { return sat_mul(width, height); }
};

// Skipped when met as children. Clip paths, masks, patterns, filters and symbols are costed where
// something refers to them instead.
constexpr std::array not_drawn{"defs",  "clipPath", "mask",     "pattern", "marker", "symbol",   "linearGradient",
                               "radialGradient", "filter", "title", "desc", "metadata", "script", "style"};
constexpr std::array shapes{"path", "rect", "circle", "ellipse", "line", "polyline", "polygon"};
// A "switch" is costed for all of its children, not for the one that would be chosen.
constexpr std::array groups{"g", "a", "switch", "svg"};

template <std::size_t N>
bool among(const std::array<const char*, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> url_of(const xmlNode* n, std::string_view name) {
  const auto value = property(n, name);
  if (!value) return std::nullopt;
  const auto at = value->find("url(");
  if (at == std::string::npos) return std::nullopt;
  return named(std::string_view(*value).substr(at + 4));
}

bool hidden(const xmlNode* n) {
  const auto display = property(n, "display");
  const auto visibility = property(n, "visibility");
  return (display && *display == "none") || (visibility && (*visibility == "hidden" || *visibility == "collapse"));
}

// Missing properties stand for their defaults, and an opacity that is no number counts as 1. A
// clip path or mask needs a layer as soon as it names an id, whether or not that id exists.
bool needs_layer(const xmlNode* n) {
  if (const auto o = property(n, "opacity"); o && number_of(*o).value_or(1) < 1) return true;
  if (url_of(n, "clip-path") || url_of(n, "mask") || property(n, "filter").value_or("none") != "none") return true;
  if (property(n, "mix-blend-mode").value_or("normal") != "normal") return true;
  return property(n, "isolation").value_or("auto") == "isolate";
}

// Keeps two limits apart. budget_ is the total work and is never given back; `layers` is the
// number of pixels held open at once, passed by value so that a layer closes when its call
// returns. Two sibling groups with opacity on a 100 by 100 canvas spend 20000 of the budget but
// hold 10000 at a time; nested, they hold 20000. stack_ lists the references being drawn, and
// whoever follows a target pushes it first and pops it afterwards.
class Drawing {
 public:
  Drawing(const xmlDoc* doc) : index_(id_index(doc)), budget_(drawing_budget) {}

  bool children_fit(const xmlNode* parent, const Affine& t, Canvas canvas, std::uint64_t layers) {
    for (const xmlNode* c = parent->children; c != nullptr; c = c->next) {
      if (!is_svg(c) || among(not_drawn, name_of(c))) continue;
      if (!budget_.take(per_node)) return false;
      if (!node_fits(c, t, canvas, layers)) return false;
    }
    return true;
  }

 private:
  // Takes the first element with the id. An unknown id, a loop and too deep a nesting all give
  // null, which callers treat as nothing to draw rather than as a failure.
  const xmlNode* target(const std::string& id) {
    const auto found = index_.find(id);
    if (found == index_.end() || found->second.empty()) return nullptr;
    const xmlNode* n = found->second.front();
    // A reference back into what is being drawn is not drawn again.
    if (std::find(stack_.begin(), stack_.end(), n) != stack_.end() || stack_.size() >= most_nested_references)
      return nullptr;
    return n;
  }

  const xmlNode* href_target(const xmlNode* n) {
    const xmlAttr* href = attribute(n, "href");
    if (href == nullptr) return nullptr;
    const std::string v(trimmed(value_of(href)));
    if (v.empty() || v.front() != '#') return nullptr;
    return target(v.substr(1));
  }

  bool node_fits(const xmlNode* n, const Affine& t, Canvas canvas, std::uint64_t layers) {
    const std::string_view name = name_of(n);
    // The element's transform works inside that of its parent, so `own` maps the element's units
    // straight to device pixels.
    const Affine own = t.then(transform_of(property(n, "transform").value_or("")));
    if (among(groups, name)) return group_fits(n, n, own, canvas, layers);
    if (name == "use") {
      const xmlNode* used = href_target(n);
      if (used == nullptr) return true;
      // On the stack before the content is walked, so that content naming this same element again
      // finds no target.
      stack_.push_back(used);
      // x and y shift the content inside the "use" element's own transform, so they are scaled
      // along with it.
      const Affine placed = own.then(translation(number_attribute(n, "x", 0), number_attribute(n, "y", 0)));
      // The "use" supplies opacity, clip, mask and filter, and the element it names supplies the
      // content.
      const bool ok = group_fits(n, used, placed, canvas, layers, true);
      stack_.pop_back();
      return ok;
    }
    if (name == "text") return text_fits(n, own, canvas, layers);
    if (among(shapes, name)) return shape_fits(n, own, canvas, layers);
    if (name == "image") return image_fits(n, own, canvas, layers);
    return true;
  }

  // A group's content: its own children, or the one element a "use" draws
  // (the children of a symbol or nested svg it names).
  bool content_fits(const xmlNode* content, bool single, const Affine& t, Canvas canvas, std::uint64_t layers) {
    // A symbol must be opened here: node_fits does not know its name and would count it as drawing
    // nothing.
    if (!single || name_of(content) == "symbol") return children_fit(content, t, canvas, layers);
    if (!budget_.take(per_node)) return false;
    return node_fits(content, t, canvas, layers);
  }

  bool group_fits(const xmlNode* n, const xmlNode* content, const Affine& t, Canvas canvas, std::uint64_t layers,
                  bool single = false) {
    // A hidden element ends here, before its layer or its content costs anything.
    if (hidden(n)) return true;
    if (!needs_layer(n)) return content_fits(content, single, t, canvas, layers);
    const Canvas layer{std::min(canvas.width, sat_mul(canvas.width, 5)), std::min(canvas.height, sat_mul(canvas.height, 5))};
    const std::uint64_t f = layer.area();
    const std::uint64_t open = sat_add(layers, f);
    // The peak is tested with the new layer included, and the layer's pixels are also paid for as
    // work.
    if (open > most_layer_pixels || !budget_.take(f)) return false;
    // The content is walked with the layer counted as open, since it is drawn into it; filters,
    // clip path and mask are then costed on top of that same layer.
    if (!content_fits(content, single, t, layer, open)) return false;
    if (!filters_fit(n, t, layer, open)) return false;
    if (!chain_fits(n, "clip-path", t, layer, open, f, 1)) return false;
    return chain_fits(n, "mask", t, layer, open, f, 2);
  }

  bool filters_fit(const xmlNode* n, const Affine& t, Canvas layer, std::uint64_t open) {
    const auto value = property(n, "filter");
    if (!value) return true;
    for (auto at = value->find("url("); at != std::string::npos; at = value->find("url(", at + 4)) {
      const auto id = named(std::string_view(*value).substr(at + 4));
      const xmlNode* filter = id ? target(*id) : nullptr;
      if (filter == nullptr) continue;
      // Starts again from the open layers for each filter, so results of one filter are not
      // counted as held during the next.
      std::uint64_t running = open;
      for (const xmlNode* p = filter->children; p != nullptr; p = p->next) {
        if (!is_svg(p) || !name_of(p).starts_with("fe")) continue;
        if (!budget_.take(per_node)) return false;
        // The result of each primitive is counted as kept until the filter ends: three primitives
        // on a layer of 10000 pixels that is itself open reach 40000.
        running = sat_add(running, layer.area());
        if (running > most_layer_pixels) return false;
        // primitive_cost is work per pixel, so it is multiplied by the area; the running total
        // above counts memory and leaves it out.
        if (!budget_.take(sat_mul(layer.area(), primitive_cost(p, t, layer)))) return false;
        if (name_of(p) == "feImage") {
          if (const xmlNode* drawn = href_target(p)) {
            stack_.push_back(drawn);
            // node_fits does not charge for the node itself, so the flat cost is taken here, as
            // children_fit does for children.
            const bool ok = budget_.take(per_node) && node_fits(drawn, t, layer, running);
            stack_.pop_back();
            if (!ok) return false;
          }
        }
      }
    }
    return true;
  }

  // Work per layer pixel, at least 8 whatever the attributes say.
  static std::uint64_t primitive_cost(const xmlNode* p, const Affine& t, Canvas layer) {
    const std::string_view name = name_of(p);
    std::uint64_t c = 8;
    if (name == "feTurbulence") {
      // Five octaves cost 160 per pixel. The clamp keeps negative and huge values within what the
      // conversion to an integer can hold.
      c = sat_mul(32, static_cast<std::uint64_t>(std::clamp(number_attribute(p, "numOctaves", 1), 0.0, 1e9)));
    } else if (name == "feMorphology") {
      std::string radius = "0";
      if (const xmlAttr* r = attribute(p, "radius")) radius = value_of(r);
      std::string_view rest = radius;
      const double rx = number_of(rest).value_or(0);
      const auto space = rest.find_first_of(" ,");
      // A single number serves for both directions, and so does the first when the second cannot
      // be read.
      const double ry = space == std::string_view::npos ? rx : number_of(rest.substr(space + 1)).value_or(rx);
      const auto scaled = [](double r, double s) {
        const double v = std::ceil(std::abs(r) * s);
        // Huge radii become 2^40 before the conversion could overflow, and NaN or nothing becomes
        // 0.
        return v >= 1e12 ? std::uint64_t{1} << 40 : static_cast<std::uint64_t>(v > 0 ? v : 0);
      };
      // The window is twice the radius in device pixels, but no larger than the layer: radius 2 at
      // scale 1 costs 2 x 4 x 4 = 32 per pixel on a layer of at least 4 by 4.
      c = sat_mul(2, sat_mul(std::min(sat_mul(2, scaled(rx, t.x_scale())), layer.width),
                             std::min(sat_mul(2, scaled(ry, t.y_scale())), layer.height)));
    } else if (name == "feConvolveMatrix") {
      std::string order = "3";
      if (const xmlAttr* o = attribute(p, "order")) order = value_of(o);
      std::string_view rest = order;
      const double ox = number_of(rest).value_or(3);
      const auto space = rest.find_first_of(" ,");
      const double oy = space == std::string_view::npos ? ox : number_of(rest.substr(space + 1)).value_or(ox);
      const auto whole = [](double v) { return static_cast<std::uint64_t>(std::clamp(v, 0.0, 1e9)); };
      // An order of 3 costs 4 x 3 x 3 = 36 per pixel.
      c = sat_mul(4, sat_mul(whole(ox), whole(oy)));
    }
    return std::max<std::uint64_t>(c, 8);
  }

  // The clip path or mask of a group and each one named inside it, the
  // k-th holding `share` x k layers beyond the group's own.
  bool chain_fits(const xmlNode* n, std::string_view what, const Affine& t, Canvas layer, std::uint64_t open,
                  std::uint64_t f, std::uint64_t share) {
    // Links of the chain leave stack_ before the next one is looked up, so target() would not
    // notice a chain that returns to an earlier link; this list ends it.
    std::vector<const xmlNode*> followed;
    const xmlNode* at = n;
    for (std::uint64_t k = 1;; ++k) {
      const auto id = url_of(at, what);
      const xmlNode* next = id ? target(*id) : nullptr;
      if (next == nullptr || std::find(followed.begin(), followed.end(), next) != followed.end()) return true;
      followed.push_back(next);
      // With open and f both 10000, the first clip path reaches 20000 and the first mask 30000; a
      // mask named by that mask reaches 50000.
      const std::uint64_t total = sat_add(open, sat_mul(sat_mul(share, k), f));
      if (total > most_layer_pixels || !budget_.take(sat_add(f, per_node))) return false;
      const Affine inner = t.then(transform_of(property(next, "transform").value_or("")));
      stack_.push_back(next);
      const bool ok = children_fit(next, inner, layer, total);
      stack_.pop_back();
      if (!ok) return false;
      // The next link is what this clip path or mask names on itself; those named by its children
      // are met in the walk above.
      at = next;
    }
  }

  bool shape_fits(const xmlNode* n, const Affine& t, Canvas canvas, std::uint64_t layers) {
    if (hidden(n)) return true;
    const auto box = shape_box(n);
    // Without a box there is no area to charge, and a layer or paint is not considered either.
    if (!box) return true;
    if (needs_layer(n)) {
      // A shape with its own opacity, clip, mask or filter is drawn as a
      // group holding it.
      const Canvas layer{canvas.width, canvas.height};
      const std::uint64_t open = sat_add(layers, layer.area());
      if (open > most_layer_pixels || !budget_.take(layer.area())) return false;
      if (!filters_fit(n, t, layer, open) || !chain_fits(n, "clip-path", t, layer, open, layer.area(), 1) ||
          !chain_fits(n, "mask", t, layer, open, layer.area(), 2))
        return false;
      // The shape's layer stays open while its paints are drawn, so pattern tiles below are added
      // on top of it.
      layers = open;
    }
    const DeviceSize size = device_size(*box, t, canvas.width, canvas.height);
    // Charged for the whole bounding box, not for the outline's true area.
    if (!budget_.take(sat_mul(size.width, size.height))) return false;
    for (const char* paint : {"fill", "stroke"}) {
      const auto id = url_of(n, paint);
      const xmlNode* pattern = id ? target(*id) : nullptr;
      // Paints other than patterns allocate no tile and add nothing here.
      if (pattern == nullptr || name_of(pattern) != "pattern") continue;
      if (!pattern_fits(pattern, *box, t, layers)) return false;
    }
    return true;
  }

  // The tile is a canvas of its own, sized by the pattern and not limited to the canvas it is
  // painted on, so a huge tile can fail however small the shape is.
  bool pattern_fits(const xmlNode* pattern, const Box& box, const Affine& t, std::uint64_t layers) {
    const Affine m = t.then(transform_of(property(pattern, "patternTransform").value_or("")));
    const double sx = m.x_scale(), sy = m.y_scale();
    double w = number_attribute(pattern, "width", 0), h = number_attribute(pattern, "height", 0);
    const xmlAttr* units = attribute(pattern, "patternUnits");
    // Unless the units are userSpaceOnUse, width and height are fractions of the shape's box: 0.25
    // of a box 200 wide is 50 units, or 100 pixels at scale 2.
    if (units == nullptr || value_of(units) != "userSpaceOnUse") {
      w *= box.x1 - box.x0;
      h *= box.y1 - box.y0;
    }
    const auto side = [](double v) -> std::uint64_t {
      const double r = std::round(v);
      // The negation sends NaN to 0 as well, and the bound below keeps the conversion under 2^64.
      if (!(r > 0)) return 0;
      return r >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(r);
    };
    const Canvas tile{side(w * sx), side(h * sy)};
    const std::uint64_t open = sat_add(layers, tile.area());
    if (open > most_layer_pixels || !budget_.take(tile.area())) return false;
    stack_.push_back(pattern);
    // The content is measured in the tile's own space, so only the scale of the transform carries
    // over, not its rotation or shift.
    const bool ok = children_fit(pattern, scaling(sx, sy), tile, open);
    stack_.pop_back();
    return ok;
  }

  bool text_fits(const xmlNode* n, const Affine& t, Canvas canvas, std::uint64_t layers) {
    if (hidden(n)) return true;
    // Its outlines: about 0.6 of the font size a character across and
    // 1.2 down, from where the text begins.
    const double size = number_of(property(n, "font-size").value_or("16")).value_or(16);
    std::uint64_t characters = 0;
    for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
      // xmlStrlen counts bytes, so text beyond ASCII is taken as wider than its number of
      // characters.
      if (c->type == XML_TEXT_NODE && c->content) characters += xmlStrlen(c->content);
    }
    const double x = number_attribute(n, "x", 0), y = number_attribute(n, "y", 0);
    // Five characters at size 10 give a box 30 wide and 12 high, from 10 above the baseline to 2
    // below it.
    const Box box{x, y - size, x + 0.6 * size * static_cast<double>(characters), y + 0.2 * size};
    const DeviceSize outline = device_size(box, t, canvas.width, canvas.height);
    if (!budget_.take(sat_mul(outline.width, outline.height))) return false;
    // The text element is then treated as a group, which adds the layer, filters, clip path and
    // mask it may ask for.
    return group_fits(n, n, t, canvas, layers);
  }

  bool image_fits(const xmlNode* n, const Affine& t, Canvas canvas, std::uint64_t layers) {
    (void)t;
    if (hidden(n)) return true;
    const xmlAttr* href = attribute(n, "href");
    if (href == nullptr) return true;
    const auto size = raster_size(value_of(href));
    // A picture whose size cannot be told from its href adds nothing beyond the flat node cost.
    if (!size) return true;
    const std::uint64_t a = sat_mul(size->width, size->height);
    if (sat_add(layers, a) > most_layer_pixels) return false;
    // Pays for the picture's own pixels and once for the canvas: 2000 by 1000 on a 500 by 500
    // canvas takes 2250000. Its pixels also had to fit beside the open layers.
    return budget_.take(sat_add(a, canvas.area()));
  }

  Index index_;
  Budget budget_;
  std::vector<const xmlNode*> stack_;
};

}  // namespace

bool drawing_fits(const xmlDoc* doc, std::uint64_t width, std::uint64_t height, double scale) {
  const xmlNode* root = xmlDocGetRootElement(doc);
  if (root == nullptr) return false;
  Drawing drawing(doc);
  // The root's view box maps its user units onto the document's own size.
  Affine t = scaling(scale, scale);
  if (const xmlAttr* box = attribute(root, "viewBox")) {
    const std::string text = value_of(box);
    std::string_view rest = text;
    double v[4] = {};
    int found = 0;
    // Stops at the first part that is no number; with fewer than four found, the view box is
    // ignored and the plain scale stays.
    for (; found < 4; ++found) {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == ',')) rest.remove_prefix(1);
      const auto n = number_of(rest.substr(0, rest.find_first_of(" ,")));
      if (!n) break;
      v[found] = *n;
      const auto next = rest.find_first_of(" ,");
      rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next);
    }
    // A missing width or height falls back to that of the view box, making that ratio 1.
    const double own_w = number_attribute(root, "width", v[2]), own_h = number_attribute(root, "height", v[3]);
    if (found == 4 && v[2] > 0 && v[3] > 0) {
      // The smaller ratio lets the whole view box fit: "0 0 24 24" in a 48 by 96 document gives 2,
      // and with a scale of 3 one user unit covers 6 pixels.
      const double fit = std::min(own_w / v[2], own_h / v[3]);
      // The shift is innermost, so the corner of the view box moves to the origin before anything
      // is scaled.
      if (std::isfinite(fit) && fit > 0) t = t.then(scaling(fit, fit)).then(translation(-v[0], -v[1]));
    }
  }
  return drawing.children_fit(root, t, {width, height}, 0);
}

}  // namespace tarnel::app::preview::svg_cost
