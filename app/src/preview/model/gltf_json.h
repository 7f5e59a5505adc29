#pragma once
// Reading numbers out of a glTF document as the preview reader needs them:
// lenient, never failing, with nothing for whatever does not fit.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "json/json.h"

namespace tarnel::app::preview::model::gltf_json {

// A JSON number as a 64-bit float (beyond the range: an infinity or zero).
std::optional<double> number(const Json& value);
std::optional<double> number(const Json* value);
// A number of zero or more as an index: fractions cut off, beyond the
// largest index saturated. Nothing for a missing, negative or other value.
std::optional<std::size_t> index(const Json& object, std::string_view key);
// A child reference: a number, negatives counted as 0.
std::optional<std::size_t> as_reference(const Json& value);
// A member that is an array whose number elements are exactly three.
std::optional<std::array<double, 3>> triple(const Json& object, std::string_view key);
// The element of a member array, or nothing.
const Json* element(const Json& object, std::string_view key, std::size_t at);
// A member's array elements, or an empty list.
const Json::Array& elements(const Json& object, std::string_view key);

}  // namespace tarnel::app::preview::model::gltf_json
