#include "verbs/ossel/migrate/trailers.h"

#include <vector>

#include "text/text.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

// The message's lines: cut at line feeds, without a carriage return that
// stands before a line feed; a line feed at the very end starts no line.
std::vector<std::string_view> lines_of(std::string_view message) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < message.size() || lines.empty()) {
    const std::size_t lf = message.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(message.substr(start));
      break;
    }
    std::string_view line = message.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> trailer(std::string_view message, std::string_view key) {
  const std::vector<std::string_view> lines = lines_of(message);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->starts_with(key) || !line->substr(key.size()).starts_with(": ")) continue;
    const std::string_view value = text::trim(line->substr(key.size() + 2));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::string pieces_in_progress(std::uint64_t count) {
  return text::plural(count, "piece") + " of work in progress";
}

}  // namespace tarnel::verbs::ossel::migrate
