/*
 * Turns the bytes of an STL or OBJ file into a Model of vertices and index triples. stl() picks
 * the binary reader by size arithmetic alone; otherwise it reads lines of words through
 * text_lines, as obj() does. Both text readers share read_vertex, and a vertex line with too few
 * words refuses the whole file. STL triangles each take three new vertices, while OBJ faces index
 * the vertices read so far, so there the order of lines matters.
 */
#include "app/preview/model/stl_obj.h"

#include <charconv>
#include <cstring>

#include "app/preview/model/geometry.h"
#include "app/preview/model/text_lines.h"
#include "text/text.h"

namespace tarnel::app::preview::model {
namespace {

// Binary STL: an 80-byte header (not read), a 4-byte facet count, then 50
// bytes a facet: a normal (ignored), three corners of three 32-bit floats,
// and 2 bytes of attributes (ignored). All little-endian.
constexpr std::size_t kStlHeader = 84;
constexpr std::size_t kStlFacet = 50;
constexpr std::size_t kStlMaxFacets = 6'000'000;

// Built from single bytes, so neither the host's byte order nor the alignment of `at` matters. The
// caller must ensure that four bytes are there.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

float f32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint32_t raw = u32_at(bytes, at);
  float value;
  std::memcpy(&value, &raw, sizeof value);
  return value;
}

// The size must match the facet count exactly: two facets need 84 + 2 * 50 = 184 bytes. This match
// is also what keeps the reads in binary_stl within the input.
bool is_binary_stl(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kStlHeader) return false;
  const std::size_t facets = u32_at(bytes, 80);
  return (bytes.size() - kStlHeader) % kStlFacet == 0 && (bytes.size() - kStlHeader) / kStlFacet == facets;
}

std::optional<Model> binary_stl(std::span<const std::uint8_t> bytes, Model model) {
  const std::size_t facets = u32_at(bytes, 80);
  if (facets > kStlMaxFacets) return std::nullopt;
  model.vertices.reserve(3 * facets);
  model.triangles.reserve(facets);
  for (std::size_t f = 0; f < facets; ++f) {
    // The 12 skips the normal, so the corners of facet 1 start at 84 + 50 + 12 = 146.
    const std::size_t corners = kStlHeader + f * kStlFacet + 12;
    const auto k = std::uint32_t(model.vertices.size());
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t at = corners + 12 * c;
      model.vertices.push_back({f32_at(bytes, at), f32_at(bytes, at + 4), f32_at(bytes, at + 8)});
    }
    model.triangles.push_back({k, k + 1, k + 2});
  }
  return model;
}

// Three number words after the statement word; false when there are fewer.
bool read_vertex(const std::vector<std::string_view>& words, Model& model) {
  if (words.size() < 4) return false;
  model.vertices.push_back(
      {text_lines::number_word(words[1]), text_lines::number_word(words[2]), text_lines::number_word(words[3])});
  return true;
}

std::optional<Model> text_stl(std::span<const std::uint8_t> bytes, Model model) {
  std::string storage;
  const std::string_view text = text_lines::as_utf8(bytes, storage);
  const bool read = text_lines::for_each_line(text, [&](const std::vector<std::string_view>& words) {
    if (words.empty() || words[0] != "vertex") return true;
    return read_vertex(words, model) && model.vertices.size() <= kMaxVertices;
  });
  if (!read) return std::nullopt;
  // Vertices are grouped purely by order, whatever facet lines stood between them. With seven
  // vertices, two triangles are made and the last vertex belongs to none.
  for (std::uint32_t i = 0; i + 2 < model.vertices.size(); i += 3) model.triangles.push_back({i, i + 1, i + 2});
  return model;
}

// The vertex part of a face word ("7", "7/2", "-1//3") as a signed number.
std::optional<std::int64_t> face_number(std::string_view word) {
  word = word.substr(0, word.find('/'));
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.starts_with('+')) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// A corner that is unreadable or names no vertex read so far is skipped, and the face goes on with
// the others. With 8 vertices, "1" gives index 0, "-1" gives 7 and "-9" is dropped.
void read_face(const std::vector<std::string_view>& words, Model& model) {
  const auto count = std::int64_t(model.vertices.size());
  std::vector<std::uint32_t> corners;
  for (std::size_t w = 1; w < words.size(); ++w) {
    const auto v = face_number(words[w]);
    if (!v) continue;
    // Counting from 1; negative counts back from the last vertex read.
    const std::int64_t at = *v >= 1 ? *v - 1 : count + *v;
    if (*v == 0 || at < 0 || at >= count) continue;
    corners.push_back(std::uint32_t(at));
  }
  fan(model.triangles, corners);
}

}  // namespace

std::optional<Model> stl(std::span<const std::uint8_t> bytes) {
  Model model;
  model.z_up = true;
  if (is_binary_stl(bytes)) return binary_stl(bytes, std::move(model));
  return text_stl(bytes, std::move(model));
}

std::optional<Model> obj(std::span<const std::uint8_t> bytes) {
  Model model;
  std::string storage;
  const std::string_view text = text_lines::as_utf8(bytes, storage);
  const bool read = text_lines::for_each_line(text, [&](const std::vector<std::string_view>& words) {
    if (!words.empty() && words[0] == "v" && !read_vertex(words, model)) return false;
    if (!words.empty() && words[0] == "f") read_face(words, model);
    // Checked after every line, so an oversized file stops early instead of being read to its end.
    return !model.over_limits();
  });
  if (!read) return std::nullopt;
  return model;
}

}  // namespace tarnel::app::preview::model
