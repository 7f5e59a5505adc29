/*
 * Turns a list of argument specs into a JSON Schema, and checks sent arguments against that same
 * list. input_schema builds one property per spec; misfit looks up each given name, tests its
 * value with fits and words a refusal through what_it_takes. The schema and the check are separate
 * switches over ArgType, so a new type needs a case in property, fits and what_it_takes alike.
 * Nothing is kept between calls.
 */
#include "mcp/arguments.h"

#include <algorithm>

namespace tarnel::mcp {
namespace {

Json text_type(const ArgSpec& spec) {
  Json type = Json::obj({{"type", "string"}});
  // Without choices no "enum" is set, so the schema admits any string, just as fits does.
  if (spec.choices.empty()) return type;
  Json::Array choices;
  for (std::string_view choice : spec.choices) choices.emplace_back(choice);
  type.set("enum", Json::array(std::move(choices)));
  return type;
}

Json property(const ArgSpec& spec) {
  Json schema;
  switch (spec.type) {
    case ArgType::Text:
      schema = text_type(spec);
      break;
    case ArgType::Switch:
      schema = Json::obj({{"type", "boolean"}});
      break;
    case ArgType::Texts:
      schema = Json::obj({{"type", "array"}, {"items", Json::obj({{"type", "string"}})}});
      break;
    case ArgType::Count:
      schema = Json::obj({{"type", "integer"}, {"minimum", Json::number("0")}});
      break;
  }
  schema.set("description", Json(spec.description));
  return schema;
}

// With choices a, b and c, i = 1 puts a comma before b and i = 2, the last, puts "or" before c:
// "a", "b" or "c". A single choice gets no joiner.
std::string quoted_choices(std::span<const std::string_view> choices) {
  std::string said;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) said += i + 1 == choices.size() ? " or " : ", ";
    said += "\"" + std::string(choices[i]) + "\"";
  }
  return said;
}

// What an argument takes, as a refusal says it.
std::string what_it_takes(const ArgSpec& spec) {
  switch (spec.type) {
    case ArgType::Text:
      return spec.choices.empty() ? "a text" : quoted_choices(spec.choices);
    case ArgType::Switch:
      return "true or false";
    case ArgType::Texts:
      return "a list of texts";
    case ArgType::Count:
      return "a whole number, 0 or more";
  }
  return {};
}

bool fits(const ArgSpec& spec, const Json& value) {
  switch (spec.type) {
    case ArgType::Text: {
      const std::string* text = value.if_string();
      // Choices are compared exactly, case included. The null test comes first because a value
      // that is not a string has no text to compare.
      return text && (spec.choices.empty() || std::ranges::find(spec.choices, *text) != spec.choices.end());
    }
    case ArgType::Switch:
      return value.if_bool() != nullptr;
    case ArgType::Texts: {
      const Json::Array* items = value.if_array();
      // An empty list fits, since all_of holds when there are no items.
      return items && std::ranges::all_of(*items, [](const Json& item) { return item.if_string() != nullptr; });
    }
    case ArgType::Count: {
      auto count = value.as_i64();
      // The sign is tested apart from the number: 0 passes and -1 is refused, in step with the
      // schema's minimum of 0.
      return count && *count >= 0;
    }
  }
  return false;
}

std::string names_of(std::span<const ArgSpec> specs) {
  std::string names;
  for (const ArgSpec& spec : specs) names += (names.empty() ? "" : ", ") + std::string(spec.name);
  return names;
}

}  // namespace

Json input_schema(std::span<const ArgSpec> specs) {
  Json::Object properties;
  Json::Array required;
  for (const ArgSpec& spec : specs) {
    properties.emplace_back(std::string(spec.name), property(spec));
    if (spec.required) required.emplace_back(spec.name);
  }
  Json schema = Json::obj({{"type", "object"}, {"properties", Json::object(std::move(properties))}});
  if (!required.empty()) schema.set("required", Json::array(std::move(required)));
  // Tells the client what misfit enforces: a name outside the specs is refused.
  schema.set("additionalProperties", Json(false));
  return schema;
}

// Reports only the first misfit, taking the given arguments in their own order before looking for
// required ones that are absent.
std::optional<std::string> misfit(std::string_view tool, std::span<const ArgSpec> specs, const Json& arguments) {
  const Json::Object* given = arguments.if_object();
  if (!given) return "The arguments of the \"" + std::string(tool) + "\" tool are an object.";
  for (const auto& [name, value] : *given) {
    auto spec = std::ranges::find(specs, name, &ArgSpec::name);
    if (spec == specs.end()) {
      std::string takes = specs.empty() ? "it takes none" : "it takes " + names_of(specs);
      return "The \"" + std::string(tool) + "\" tool has no argument \"" + name + "\": " + takes + ".";
    }
    if (!fits(*spec, value)) return std::string(spec->name) + " takes " + what_it_takes(*spec) + ".";
  }
  for (const ArgSpec& spec : specs) {
    // Presence is enough here, as the loop above has already checked the value of every argument
    // given.
    if (spec.required && !arguments.get(spec.name)) {
      return "The \"" + std::string(tool) + "\" tool needs " + std::string(spec.name) + ": " + what_it_takes(spec) + ".";
    }
  }
  return std::nullopt;
}

}  // namespace tarnel::mcp
