#pragma once
// What an SVG would cost to draw, measured over its parsed XML before the
// renderer sees it, so that a small file cannot ask for unbounded work or
// memory: a walk that follows every reference the way the renderer does,
// and a walk that adds up the pixels drawing would touch and the layers it
// would hold at once.

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::preview::svg_cost {

inline constexpr std::uint64_t document_budget = 1ull << 20;
inline constexpr unsigned most_depth = 256;
inline constexpr std::size_t most_nested_references = 32;
inline constexpr std::uint64_t drawing_budget = 1ull << 31;
inline constexpr std::uint64_t most_layer_pixels = 1ull << 27;

inline constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";

// The paint and marker references an element passes to its children.
struct Paints {
  std::optional<std::string> fill, stroke, marker_start, marker_mid, marker_end;
  friend bool operator==(const Paints&, const Paints&) = default;
};

// An element's paints (inherited ones overridden by its own) and the other
// ids it refers to, in the order met.
struct Says {
  Paints paints;
  std::vector<std::string> references;
};

Says says(const xmlNode* element, const Paints& inherited);
// The id inside one "url(" reference, given the text after "url(";
// nothing for a reference into another file.
std::optional<std::string> named(std::string_view after_url);
// How many vertices a shape has, by the length of its path or points.
std::uint64_t vertices(const xmlNode* element);
// One element's share of the document budget.
std::uint64_t node_cost(const xmlNode* element);

// True when following every reference of the document stays within the
// budget, the depth limit and the limit on nested references.
bool document_fits(const xmlDoc* doc);

// True when drawing the document at `width` x `height` pixels, scaled by
// `scale` from its own units, stays within the drawing budget and never
// holds more than the layer limit in pixels at once.
bool drawing_fits(const xmlDoc* doc, std::uint64_t width, std::uint64_t height, double scale);

}  // namespace tarnel::app::preview::svg_cost
