#pragma once
// A file the "read" tool reads, given a part at a time so that each answer
// fits what a client takes: the part asked for, the file's size, and how to
// ask for the rest. Text comes as text; bytes that are not UTF-8 come as an
// embedded resource with their type, never as text.

#include <string_view>

#include "json/json.h"
#include "mcp/server.h"

namespace tarnel::cli {

// The most bytes of a file one answer gives.
inline constexpr std::size_t kReadPartBytes = std::size_t{256} << 10;

// The part of `bytes`, the whole file, that the tool's arguments (file,
// version, offset, length) ask for.
mcp::CallResult read_part(std::string_view bytes, const Json& arguments);

}  // namespace tarnel::cli
