/*
 * Builds a one-hunk diff of two texts in memory. Both are cleaned, cut into lines and turned into
 * numbers through one shared map, so that line_diff compares integers instead of strings. Its
 * flags mark the lines found on one side only, and a walk over both sides writes them out between
 * the common lines.
 */
#include "verbs/versions/line_compare.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/text.h"
#include "tree/line_diff.h"

namespace tarnel::verbs::versions {
namespace {

// Lines keep their line feed; the last may have none.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Equal lines get equal numbers, in the order they first come.
std::vector<std::uint32_t> numbered(const std::vector<std::string_view>& lines,
                                    std::unordered_map<std::string_view, std::uint32_t>& numbers) {
  std::vector<std::uint32_t> out;
  out.reserve(lines.size());
  for (std::string_view line : lines) {
    // The map's size is taken before the insertion, so numbers start at 0. For "a b" against "a
    // c", line by line, the sides become 0 1 and 0 2.
    auto [at, added] = numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size()));
    out.push_back(at->second);
  }
  return out;
}

void write_line(std::string& out, char mark, std::string_view line) {
  out.push_back(mark);
  out.append(line);
  if (!line.ends_with('\n')) out.append("\n\\ No newline at end of file\n");
}

std::string hunk_header(std::size_t first, std::size_t second) {
  return "@@ -" + std::to_string(first == 0 ? 0 : 1) + "," + std::to_string(first) + " +" +
         std::to_string(second == 0 ? 0 : 1) + "," + std::to_string(second) + " @@\n";
}

}  // namespace

Compared compare_texts(std::string_view first_bytes, std::string_view second_bytes) {
  const std::string first = without_carriage_returns(text::utf8_lossy(first_bytes));
  const std::string second = without_carriage_returns(text::utf8_lossy(second_bytes));
  if (first == second) return compared::Same{};
  const std::vector<std::string_view> a = lines_of(first);
  const std::vector<std::string_view> b = lines_of(second);
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  const std::vector<std::uint32_t> a_numbers = numbered(a, numbers);
  const std::vector<std::uint32_t> b_numbers = numbered(b, numbers);
  const tree::conflict::LineFlags flags = tree::conflict::line_diff(a_numbers, b_numbers);

  std::string out = hunk_header(a.size(), b.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    // Removed lines are tried first, so a changed line shows its "-" before its "+". An unflagged
    // line in `a` waits until the flagged ones in `b` are written, which keeps the common lines
    // paired.
    if (i < a.size() && flags.a[i]) {
      write_line(out, '-', a[i++]);
    } else if (j >= b.size()) {
      break;
    } else if (flags.b[j]) {
      write_line(out, '+', b[j++]);
    } else if (i >= a.size()) {
      break;
    } else {
      write_line(out, ' ', b[j]);
      ++i;
      ++j;
    }
  }
  return compared::Diff{std::move(out)};
}

}  // namespace tarnel::verbs::versions
