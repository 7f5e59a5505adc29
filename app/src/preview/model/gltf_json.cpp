/*
 * Turns loosely typed JSON members into numbers, indices, triples and list elements without
 * throwing on a wrong type. The numeric helpers all go through `number`, which parses the
 * literal's text and falls back to an infinity or zero when a double cannot hold it. Indices then
 * pass through `whole`, which makes the cast to an integer well defined. Missing lists become one
 * shared empty list, so callers can loop without testing for null.
 */
#include "app/preview/model/gltf_json.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarnel::app::preview::model::gltf_json {
namespace {

// What a number beyond the 64-bit range means: its sign, and whether it is
// large (an infinity) or small (zero).
double out_of_range(std::string_view text) {
  // `from_chars` reports overflow and underflow with the same error, so the text has to tell them
  // apart: "-1e400" gives minus infinity and "1e-400" gives zero.
  const bool negative = !text.empty() && text.front() == '-';
  const auto exponent = text.find_first_of("eE");
  bool tiny = false;
  if (exponent != std::string_view::npos) {
    tiny = exponent + 1 < text.size() && text[exponent + 1] == '-';
  } else {
    const std::string_view digits = negative ? text.substr(1) : text;
    // Without an exponent, only a literal starting with 0, such as 0.000...1, can be too small; a
    // long run of other digits is too large.
    tiny = digits.starts_with("0");
  }
  const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  return negative ? -magnitude : magnitude;
}

// Has static lifetime because `elements` returns a reference to it.
const Json::Array kNoElements;

}  // namespace

std::optional<double> number(const Json& value) {
  const auto* text = value.if_number();
  if (!text) return std::nullopt;
  const std::string_view digits = text->text;
  double parsed = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (error == std::errc::result_out_of_range) return out_of_range(digits);
  if (error != std::errc{}) return std::nullopt;
  return parsed;
}

std::optional<double> number(const Json* value) {
  if (!value) return std::nullopt;
  return number(*value);
}

namespace {

std::size_t whole(double v) {
  constexpr double kLargest = double(std::numeric_limits<std::size_t>::max());
  // With a 64-bit size_t the limit rounds up to 2^64 as a double, so equality must saturate too.
  // The negated test also catches NaN, and casting either value would be undefined.
  if (!(v < kLargest)) return std::numeric_limits<std::size_t>::max();
  return std::size_t(v);
}

}  // namespace

std::optional<std::size_t> index(const Json& object, std::string_view key) {
  const auto v = number(object.get(key));
  if (!v || !(*v >= 0)) return std::nullopt;
  return whole(*v);
}

std::optional<std::size_t> as_reference(const Json& value) {
  const auto v = number(value);
  if (!v) return std::nullopt;
  // Unlike `index`, a negative number is kept as 0, so the reference still takes its place.
  return *v >= 0 ? whole(*v) : 0;
}

std::optional<std::array<double, 3>> triple(const Json& object, std::string_view key) {
  const Json* member = object.get(key);
  const auto* list = member ? member->if_array() : nullptr;
  if (!list) return std::nullopt;
  std::array<double, 3> values{};
  std::size_t found = 0;
  for (const Json& element : *list) {
    const auto v = number(element);
    // Elements that are not numbers are passed over, so [1, "a", 2, 3] gives 1, 2, 3, while a
    // fourth number voids the whole triple.
    if (!v) continue;
    if (found == 3) return std::nullopt;
    values[found++] = *v;
  }
  if (found != 3) return std::nullopt;
  return values;
}

const Json* element(const Json& object, std::string_view key, std::size_t at) {
  const auto& list = elements(object, key);
  return at < list.size() ? &list[at] : nullptr;
}

const Json::Array& elements(const Json& object, std::string_view key) {
  const Json* member = object.get(key);
  const auto* list = member ? member->if_array() : nullptr;
  return list ? *list : kNoElements;
}

}  // namespace tarnel::app::preview::model::gltf_json
