/*
 * Builds the JSON object of a merged entity from its flat properties. Fields::from_props turns the
 * dotted names into a tree, and emit_map walks it recursively, with the same object of the three
 * versions alongside to settle member order, while json_from converts the values at the leaves.
 * References become list places through index_, which therefore has to be filled before any value
 * holding one is written. Contradictions collect in clashes_ and the walk continues; a value JSON
 * cannot express ends it with an error.
 */
#include "scene/gltf/emit.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/try.h"
#include "scene/gltf/members.h"
#include "scene/gltf/outline.h"
#include "scene/graph/part_path.h"
#include "scene/unity/merge_order.h"

namespace tarnel::scene::gltf {

namespace {

using graph::PropValue;

// A missing object gives nullopt rather than an empty list, so the ordering can tell a version
// without the object from one where it is empty.
std::optional<std::vector<std::string>> names_of(const Json::Object* object) {
  if (!object) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(object->size());
  for (const auto& [name, _] : *object) names.push_back(name);
  return names;
}

// Splits before unescaping, so a dot that unescaping brings back stays inside its segment. There
// is always at least one segment: an empty name gives one empty string.
std::vector<std::string> split_dots(std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    out.push_back(unescape_member_name(name.substr(start, dot == std::string_view::npos ? name.npos : dot - start)));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace

SceneError cannot_hold() { return SceneError::not_yet("a combined scene that a glTF file cannot hold as it is"); }

Fields Fields::from_props(const graph::Props& props) {
  Fields root;
  for (const auto& [name, value] : props) {
    if (name == kBytesProp) continue;
    Fields* node = &root;
    for (const std::string& segment : split_dots(name)) node = &node->members[segment];
    // Points into props, which must outlive the tree. Properties "a" and "a.b" together leave node
    // a with both a value and members, which emit_map reports as a clash.
    node->own_value = &value;
  }
  return root;
}

void Combine::clash(const graph::Entity& entity, const std::string& key) {
  clashes_.push_back(graph::conflict::BothChanged{graph::path_of(merged_, entity.id), key, std::nullopt,
                                                  std::nullopt, std::nullopt, entity.id});
}

SceneResult<Json::Object> Combine::emit_map(const graph::Entity& entity, const Fields& fields,
                                            const Versions& versions, Members extra, const std::string& prefix) {
  auto has_extra = [&](const std::string& name) {
    return std::any_of(extra.begin(), extra.end(), [&](const auto& m) { return m.first == name; });
  };
  std::vector<std::string> order = unity::merge_order(
      names_of(versions[0]), names_of(versions[1]), names_of(versions[2]),
      [&](const std::string& name) { return fields.members.contains(name) || has_extra(name); });
  const std::set<std::string> in_order(order.begin(), order.end());
  // Names the merged order did not place follow it: first properties in byte order, then computed
  // members, sorted so that the caller's order in extra has no effect.
  for (const auto& [name, _] : fields.members) {
    if (!in_order.contains(name)) order.push_back(name);
  }
  std::vector<std::string> computed;
  for (const auto& [name, _] : extra) {
    if (!in_order.contains(name) && !fields.members.contains(name)) computed.push_back(name);
  }
  std::sort(computed.begin(), computed.end());
  order.insert(order.end(), computed.begin(), computed.end());

  Json::Object out;
  for (const std::string& name : order) {
    // Escaped and prefixed, the key has the form of a property name again: prefix "extras." and
    // member "a" give "extras.a".
    const std::string key = prefix + escape_member_name(name);
    auto x = std::find_if(extra.begin(), extra.end(), [&](const auto& m) { return m.first == name; });
    auto f = fields.members.find(name);
    const Fields* field = f == fields.members.end() ? nullptr : &f->second;
    if (x != extra.end()) {
      // The value is moved out before the erase, which invalidates x.
      Json value = std::move(x->second);
      extra.erase(x);
      // A computed member may replace only an absent property or an empty list without nested
      // members. Beside anything else it is a clash, and the member is left out of the object.
      const PropValue::List* own_list = field && field->own_value ? field->own_value->if_list() : nullptr;
      if (!field || (field->members.empty() && own_list && own_list->empty())) {
        out.emplace_back(name, std::move(value));
      } else {
        clash(entity, key);
      }
      continue;
    }
    if (!field) continue;
    if (field->own_value && field->members.empty()) {
      auto value = TARNEL_TRY(json_from(*field->own_value));
      out.emplace_back(name, std::move(value));
    } else if (!field->own_value && !field->members.empty()) {
      Versions inner{};
      // A version where this member is missing or not an object passes null down and so has no say
      // in the inner order.
      for (std::size_t v = 0; v < 3; ++v) {
        const Json* member = versions[v] ? json_member(*versions[v], name) : nullptr;
        inner[v] = member ? member->if_object() : nullptr;
      }
      auto object = TARNEL_TRY(emit_map(entity, *field, inner, {}, key + "."));
      out.emplace_back(name, Json::object(std::move(object)));
    } else {
      // The name is both a value and an object, as when "extras" and "extras.a" are both set. Null
      // holds the place so that later members are still checked for clashes.
      clash(entity, key);
      out.emplace_back(name, Json::null());
    }
  }
  return out;
}

SceneResult<Json> Combine::json_from(const PropValue& value) const {
  using Tag = PropValue::Tag;
  switch (value.tag()) {
    case Tag::Empty:
      return Json::null();
    case Tag::Bool:
      return Json(*value.if_bool());
    case Tag::Int:
      return Json::number(std::to_string(*value.if_int()));
    case Tag::F64: {
      const double d = *value.if_f64();
      // JSON has no text for infinities or NaN. Each break in this switch leads to the refusal at
      // the end.
      if (!std::isfinite(d)) break;
      return Json::number(shortest_decimal(d));
    }
    case Tag::Text:
      return Json(*value.if_text());
    case Tag::Ref: {
      auto it = index_.find(value.if_ref()->id);
      // An entry without a place in a written list has no number to be referred to by.
      if (it == index_.end()) break;
      return Json(it->second);
    }
    case Tag::List: {
      Json::Array items;
      items.reserve(value.if_list()->size());
      for (const PropValue& item : *value.if_list()) {
        auto j = json_from(item);
        if (!j) return j;
        items.push_back(std::move(*j));
      }
      return Json::array(std::move(items));
    }
    case Tag::Map: {
      Json::Object members;
      for (const auto& [key, item] : *value.if_map()) {
        auto j = json_from(item);
        if (!j) return j;
        members.emplace_back(key, std::move(*j));
      }
      return Json::object(std::move(members));
    }
    case Tag::Named: {
      const auto& record = *value.if_named();
      // A number kept as text is written with its own digits, so "1.50" stays "1.50". It is parsed
      // first because text that is not a JSON number would spoil the document.
      if (record.name != "number" || record.values.size() != 1 || !record.values[0].if_text()) break;
      const std::string& text = *record.values[0].if_text();
      auto parsed = Json::parse(text);
      if (!parsed || !parsed->if_number()) break;
      return Json::number(text);
    }
    case Tag::F32:
    case Tag::Bytes:
      break;
  }
  return std::unexpected(cannot_hold());
}

}  // namespace tarnel::scene::gltf
