#pragma once
// A tool's arguments as data: each one's name, type and meaning, from which
// come both the schema a client is shown and the check of what it sends.
// Nothing outside the list is taken.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/json.h"

namespace tarnel::mcp {

enum class ArgType { Text, Switch, Texts, Count };  // Count: a whole number, 0 or more

struct ArgSpec {
  std::string_view name;
  ArgType type = ArgType::Text;
  std::string_view description;
  std::span<const std::string_view> choices = {};  // the texts it takes; any when empty
  bool required = false;
};

// The JSON Schema of an object with these arguments as its properties.
Json input_schema(std::span<const ArgSpec> specs);

// Nothing when the arguments fit; else what does not, naming the argument
// and what it takes.
std::optional<std::string> misfit(std::string_view tool, std::span<const ArgSpec> specs, const Json& arguments);

}  // namespace tarnel::mcp
