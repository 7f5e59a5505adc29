/*
 * Picks the lightest form that keeps a name one shell argument: bare, then double quotes, then
 * project::shell_quote when a character would still act inside double quotes.
 */
#include "context/shell_words.h"

#include <algorithm>

#include "project/shell.h"

namespace tarnel::context {
namespace {

bool read_inside_double_quotes(char c) {
  return c == '$' || c == '`' || c == '\\' || c == '"' || c == '!' || c == '\n';
}

bool taken_as_it_is(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_./,:@%+").find(c) != std::string_view::npos;
}

}  // namespace

std::string quoted_word(std::string_view name) {
  if (std::ranges::any_of(name, read_inside_double_quotes)) return project::shell_quote(name);
  return "\"" + std::string(name) + "\"";
}

std::string shell_word(std::string_view name) {
  // all_of also holds for an empty name, which written bare would vanish from the command line;
  // quoted, it stays an argument.
  if (!name.empty() && std::ranges::all_of(name, taken_as_it_is)) return std::string(name);
  return quoted_word(name);
}

}  // namespace tarnel::context
