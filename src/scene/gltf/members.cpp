/*
 * Walks the JSON of one glTF object and turns it into properties, carrying the path of member
 * names that led to each value. That path, with the list the object belongs to, decides whether a
 * value is plain data or a place in another list. Places are range-checked against the entry
 * counts and held as temporary "list/index" references, which are swapped for real ids once the
 * table of ids is filled. Numbers keep a typed form only if that form gives back their exact text.
 */
#include "scene/gltf/members.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/try.h"
#include "scene/graph/replace_all.h"

namespace tarnel::scene::gltf {

namespace {

using graph::PropValue;

// Indexed by GltfList, as is kClasses below, so the order of both tables must follow the enum.
constexpr std::string_view kMembers[kListCount] = {
    "buffers", "bufferViews", "accessors", "images", "samplers", "textures", "materials",
    "cameras", "meshes",      "nodes",     "skins",  "animations", "scenes",
};
constexpr std::string_view kClasses[kListCount] = {
    "buffer", "bufferView", "accessor", "image", "sampler", "texture", "material",
    "camera", "mesh",       "node",     "skin",  "animation", "scene",
};

// Matches a path step by step: a name, "[]" for a list place, "*" for any name.
bool matches(const SegPath& path, std::initializer_list<std::string_view> pattern) {
  // Lengths must agree, so a pattern never matches just the start of a longer path, and path[i++]
  // below stays in range.
  if (path.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view want : pattern) {
    const Seg& seg = path[i++];
    if (want == "[]") {
      if (seg.name) return false;
    } else if (!seg.name || (want != "*" && *seg.name != want)) {
      return false;
    }
  }
  return true;
}

// Materials hold textures at many depths, in extensions too, so the last two steps decide instead
// of a full path: "pbrMetallicRoughness", "baseColorTexture", "index" is a texture reference.
std::optional<std::size_t> materials_ref(const SegPath& path) {
  if (path.size() < 2) return std::nullopt;
  const Seg& last = path.back();
  const Seg& before = path[path.size() - 2];
  if (last.name && *last.name == "index" && before.name && before.name->ends_with("Texture")) return kTextures;
  return std::nullopt;
}

std::optional<std::uint64_t> read_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Rejects overflow, trailing characters and empty text. Leading zeros and one plus sign still
  // pass, so a caller that needs the exact spelling has to compare it, as canonical_index does.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

}  // namespace

// The list must be below kListCount; kTopLevel is a source number and has no row in either table.
std::string_view list_member(std::size_t list) { return kMembers[list]; }

// The pointer looks into `members` and is valid only as long as that object is unchanged.
const Json* json_member(const Json::Object& members, std::string_view name) {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}
std::string_view list_class(std::size_t list) { return kClasses[list]; }

std::optional<std::size_t> ref_target(std::size_t source, const SegPath& p) {
  switch (source) {
    case kBufferViews:
      if (matches(p, {"buffer"}) || matches(p, {"extensions", "EXT_meshopt_compression", "buffer"})) return kBuffers;
      return std::nullopt;
    case kAccessors:
      if (matches(p, {"bufferView"}) || matches(p, {"sparse", "indices", "bufferView"}) ||
          matches(p, {"sparse", "values", "bufferView"})) {
        return kBufferViews;
      }
      return std::nullopt;
    case kImages:
      if (matches(p, {"bufferView"})) return kBufferViews;
      return std::nullopt;
    case kTextures:
      if (matches(p, {"sampler"})) return kSamplers;
      if (matches(p, {"source"})) return kImages;
      // Each of these extensions names an image of its own beside the plain source, so one texture
      // can refer to several images.
      for (std::string_view ext : {"EXT_texture_webp", "EXT_texture_avif", "MSFT_texture_dds", "KHR_texture_basisu"}) {
        if (matches(p, {"extensions", ext, "source"})) return kImages;
      }
      return std::nullopt;
    case kMaterials:
      return materials_ref(p);
    case kMeshes:
      if (matches(p, {"primitives", "[]", "material"})) return kMaterials;
      if (matches(p, {"primitives", "[]", "indices"}) || matches(p, {"primitives", "[]", "attributes", "*"}) ||
          matches(p, {"primitives", "[]", "targets", "[]", "*"})) {
        return kAccessors;
      }
      // The attributes inside the Draco extension are ids within the compressed data, not
      // accessors, so they stay plain numbers.
      if (matches(p, {"primitives", "[]", "extensions", "KHR_draco_mesh_compression", "bufferView"})) {
        return kBufferViews;
      }
      if (matches(p, {"primitives", "[]", "extensions", "KHR_materials_variants", "mappings", "[]", "material"})) {
        return kMaterials;
      }
      return std::nullopt;
    case kNodes:
      if (matches(p, {"camera"})) return kCameras;
      if (matches(p, {"mesh"})) return kMeshes;
      if (matches(p, {"skin"})) return kSkins;
      // Nodes refer to their own list, so these references can be resolved only after the whole
      // list has its ids.
      if (matches(p, {"children", "[]"})) return kNodes;
      if (matches(p, {"extensions", "EXT_mesh_gpu_instancing", "attributes", "*"})) return kAccessors;
      return std::nullopt;
    case kSkins:
      if (matches(p, {"skeleton"}) || matches(p, {"joints", "[]"})) return kNodes;
      if (matches(p, {"inverseBindMatrices"})) return kAccessors;
      return std::nullopt;
    case kAnimations:
      if (matches(p, {"samplers", "[]", "input"}) || matches(p, {"samplers", "[]", "output"})) return kAccessors;
      if (matches(p, {"channels", "[]", "target", "node"})) return kNodes;
      return std::nullopt;
    case kScenes:
      if (matches(p, {"nodes", "[]"})) return kNodes;
      return std::nullopt;
    case kTopLevel:
      if (matches(p, {"scene"})) return kScenes;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> canonical_index(const Json& value) {
  const auto* number = value.if_number();
  if (!number) return std::nullopt;
  auto n = read_decimal(number->text);
  // Writing the number back shows whether the text was canonical: "007" reads as 7 but prints as
  // "7", so it is refused, as are "1.0" and "-1".
  if (!n || std::to_string(*n) != number->text) return std::nullopt;
  return n;
}

SceneResult<std::size_t> ref_index(std::size_t target, const Json& value, const EntryCounts& counts) {
  auto n = canonical_index(value);
  // With 3 meshes, 2 is accepted and 3 is an error. A count of 0 refuses every reference to that
  // list.
  if (n && *n < counts[target]) return static_cast<std::size_t>(*n);
  return std::unexpected(SceneError::unreadable(value.to_string() + " is not the place of one of the " +
                                                std::to_string(counts[target]) + " " +
                                                std::string(list_member(target))));
}

std::string escape_member_name(std::string_view name) {
  // Names without either character, the usual case, are copied as they are.
  if (name.find_first_of("%.") == std::string_view::npos) return std::string(name);
  std::string out;
  for (char c : name) {
    if (c == '%') {
      out += "%25";
    } else if (c == '.') {
      out += "%2E";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_member_name(std::string_view segment) {
  // The order matters. The name "a%2Eb" is escaped as "a%252Eb"; undoing "%25" first would yield
  // "a%2Eb" and then wrongly "a.b".
  return graph::replace_all(graph::replace_all(segment, "%2E", "."), "%25", "%");
}

std::string temp_ref(std::size_t list, std::size_t index) {
  return std::to_string(list) + "/" + std::to_string(index);
}

std::optional<graph::EntityId> resolve_ref(std::string_view text, const IdTable& ids) {
  // Ids that start with a class name fail here or at the decimal check, even "node:a/b", so
  // resolving a value again leaves them alone. "9/4" is entry 4 of the nodes.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto list = read_decimal(text.substr(0, slash));
  auto index = read_decimal(text.substr(slash + 1));
  if (!list || !index || *list >= kListCount || !ids[*list] || *index >= ids[*list]->size()) return std::nullopt;
  return (*ids[*list])[*index];
}

void resolve_refs(PropValue& value, const IdTable& ids) {
  value.each_ref_mut([&](graph::EntityId& id) {
    // A reference that does not resolve keeps its text, so this can run while the table is only
    // partly filled.
    if (auto real = resolve_ref(id.text(), ids)) id = *real;
  });
}

// `d` must be finite: "inf" and "nan" have no exponent for the std::stoi below to read.
std::string shortest_decimal(double d) {
  // The shortest digits come in scientific form; they are then written out
  // positionally, so 1e300 gives a 1 and 300 zeros, not the double's exact value.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return {};
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const int exponent = std::stoi(std::string(sci.substr(e + 1)));
  std::string out;
  if (mantissa.starts_with('-')) {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // Dropping the point leaves the bare digits: 12.5 arrives as "1.25e+01", so digits is "125" and
  // exponent is 1.
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // The value is 0.digits times 10^(exponent + 1).
  const long point = static_cast<long>(exponent) + 1;
  // For 0.00125, digits is "125" and point is -2, which gives "0." then "00" then "125".
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // For 1500, digits is "15" and point is 4, so two zeros follow. For -0.0, digits is "0" and
    // point is 1, so none do and the result is "-0".
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // For 12.5, point is 2 and splits "125" into "12" and "5".
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

PropValue number_value(std::string_view text) {
  std::int64_t i = 0;
  auto [iend, iec] = std::from_chars(text.data(), text.data() + text.size(), i);
  // Comparing the text sends "-0" on to the double branch, since the integer 0 would lose its
  // sign.
  if (iec == std::errc() && iend == text.data() + text.size() && std::to_string(i) == text) {
    return PropValue::of_int(i);
  }
  double d = 0;
  auto [dend, dec] = std::from_chars(text.data(), text.data() + text.size(), d);
  // std::isfinite has to come before shortest_decimal, which cannot take an infinity or a NaN.
  // "0.5" passes the comparison, while "1.0" and "1e3" do not, as they would print as "1" and
  // "1000".
  if (dec == std::errc() && dend == text.data() + text.size() && std::isfinite(d) && shortest_decimal(d) == text) {
    return PropValue::of_f64(d);
  }
  // Also takes integers too large for 64 bits whose digits a double cannot give back, such as
  // 9223372036854775808.
  return PropValue::named("number", {PropValue::text(std::string(text))});
}

SceneResult<PropValue> value_from_json(std::size_t source, SegPath& path, const Json& value,
                                       const EntryCounts& counts) {
  // Asked before the kind of the value is looked at, so a null or a string where a place belongs
  // is an error and not plain data.
  if (auto target = ref_target(source, path)) {
    auto index = TARNEL_TRY(ref_index(*target, value, counts));
    return PropValue::ref(graph::EntityId(temp_ref(*target, index)));
  }
  switch (value.kind()) {
    case Json::Kind::Null:
      return PropValue::empty();
    case Json::Kind::Bool:
      return PropValue::of_bool(*value.if_bool());
    case Json::Kind::Number:
      return number_value(value.if_number()->text);
    case Json::Kind::String:
      return PropValue::text(*value.if_string());
    case Json::Kind::Array: {
      PropValue::List items;
      items.reserve(value.if_array()->size());
      // One nameless step serves all the elements, because paths do not record which place they
      // went through.
      path.push_back(Seg{});
      for (const Json& e : *value.if_array()) {
        auto v = value_from_json(source, path, e, counts);
        if (!v) return v;
        items.push_back(std::move(*v));
      }
      path.pop_back();
      return PropValue::list(std::move(items));
    }
    case Json::Kind::Object: {
      PropValue::Map pairs;
      for (const auto& [name, member] : *value.if_object()) {
        path.push_back(Seg{name});
        auto v = value_from_json(source, path, member, counts);
        // An error returns with the step still on the path, so a path is not to be used again
        // after a failure.
        if (!v) return v;
        path.pop_back();
        pairs.emplace_back(name, std::move(*v));
      }
      return PropValue::map(std::move(pairs));
    }
  }
  return PropValue::empty();
}

namespace {

SceneResult<void> flatten_into(std::size_t source, const Json::Object& members,
                               std::span<const std::string_view> excluded, const EntryCounts& counts,
                               const std::string& prefix, SegPath& path, std::vector<graph::Props::Pair>& out) {
  for (const auto& [name, value] : members) {
    // Exclusion applies to the outermost members only: the nested call passes an empty list, so a
    // deeper member of the same name is kept.
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    std::string prop = prefix + escape_member_name(name);
    // The path takes the raw name, which ref_target compares, while the property name takes the
    // escaped one. {"a": {"b.c": 1}} becomes "a.b%2Ec" with the path "a", "b.c".
    path.push_back(Seg{name});
    const auto* object = value.if_object();
    // An empty object has no members to carry its name, so it is stored as an empty map;
    // flattening it would make it vanish. Arrays are not flattened either, and objects inside them
    // stay maps.
    if (object && !object->empty()) {
      auto nested = flatten_into(source, *object, {}, counts, prop + ".", path, out);
      if (!nested) return nested;
    } else {
      auto v = TARNEL_TRY(value_from_json(source, path, value, counts));
      out.emplace_back(std::move(prop), std::move(v));
    }
    path.pop_back();
  }
  return {};
}

}  // namespace

SceneResult<graph::Props> flatten_members(std::size_t source, const Json::Object& members,
                                          std::span<const std::string_view> excluded, const EntryCounts& counts) {
  std::vector<graph::Props::Pair> pairs;
  SegPath path;
  TARNEL_TRY(flatten_into(source, members, excluded, counts, "", path, pairs));
  graph::Props props;
  // Reached only when the whole walk succeeded, so a bad reference yields an error and no partial
  // properties.
  for (auto& [name, value] : pairs) props.set(std::move(name), std::move(value));
  return props;
}

}  // namespace tarnel::scene::gltf
