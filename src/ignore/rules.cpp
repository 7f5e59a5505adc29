#include "ignore/rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>

#include "ignore/code_points.h"
#include "platform/bytes.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "text/text.h"

namespace tarnel::ignore {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the line's trailing spaces begin. A backslash escapes the character
// after it: an escaped space stays, while in "\\ " the backslash escapes a
// backslash and the space goes.
std::size_t end_without_trailing_spaces(std::u32string_view line) {
  std::optional<std::size_t> spaces_from;
  for (std::size_t at = 0; at < line.size(); ++at) {
    if (line[at] == U' ') {
      if (!spaces_from) spaces_from = at;
      continue;
    }
    if (line[at] == U'\\') ++at;
    spaces_from.reset();
  }
  return spaces_from.value_or(line.size());
}

std::optional<Rule> parse_line(std::u32string_view line) {
  if (line.empty() || line.front() == U'#') return std::nullopt;
  Rule rule;
  if (line.front() == U'!') {
    rule.negated = true;
    line.remove_prefix(1);
  }
  line = line.substr(0, end_without_trailing_spaces(line));
  if (line.ends_with(U'/')) {
    rule.dir_only = true;
    line.remove_suffix(1);
  }
  rule.anchored = line.find(U'/') != std::u32string_view::npos;
  if (line.starts_with(U'/')) line.remove_prefix(1);
  // "/" and "//" leave nothing: no path would match.
  if (line.empty()) return std::nullopt;
  rule.pattern = line;
  rule.glob = Glob::compile(line);
  return rule;
}

}  // namespace

std::vector<Rule> parse_rules(std::string_view bytes) {
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  std::vector<Rule> rules;
  for (std::string_view line : text::split(bytes, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto rule = parse_line(code_points(line))) rules.push_back(std::move(*rule));
  }
  return rules;
}

std::vector<Rule> read_rules(const std::filesystem::path& path) {
  // Opened without following a link and without waiting on a pipe; what
  // was opened is then what is checked, so nothing can be swapped in
  // between the look and the read.
  platform::UniqueFd file(platform::open_retrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  if (!file.valid()) return {};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (static_cast<std::uint64_t>(info.st_size) > kMostRulesFileBytes) return {};
  platform::Bytes bytes;
  if (platform::read_up_to(file.get(), kMostRulesFileBytes + 1, bytes)) return {};
  if (bytes.size() > kMostRulesFileBytes) return {};
  return parse_rules(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarnel::ignore
