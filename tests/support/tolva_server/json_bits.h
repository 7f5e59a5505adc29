#pragma once
// Reading request bodies in the test server's routes.

#include <string>
#include <string_view>

#include "json/json.h"
#include "support/tolva_server/http.h"

namespace tarnel::testing::tolva_server {

// The body as JSON; null when it is not.
inline Json parsed_body(const Request& request) {
  auto value = Json::parse(request.body_text());
  return value ? *value : Json();
}

// A member's string value, or the empty text.
inline std::string text_of(const Json& object, std::string_view key) {
  const Json* value = object.get(key);
  return value && value->if_string() ? *value->if_string() : std::string();
}

}  // namespace tarnel::testing::tolva_server
