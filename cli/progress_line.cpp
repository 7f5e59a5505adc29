#include "cli/progress_line.h"

#include <algorithm>

#include "text/text.h"

namespace tarnel::cli {

namespace {

// At most `columns` bytes, never cutting a UTF-8 sequence in two.
std::string fitted(std::string line, std::size_t columns) {
  if (line.size() <= columns) return line;
  std::size_t cut = columns;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  line.resize(cut);
  return line;
}

}  // namespace

std::string progress_line(const context::Progress& report, std::size_t columns) {
  if (!report.step.empty()) return fitted(report.step, columns);
  std::string line = report.sending ? "Sending large files: " : "Fetching large files: ";
  line += std::to_string(report.files_done) + " of " + text::plural(report.files_total, "file") + ", " +
          text::file_size(report.bytes_done);
  if (report.total && *report.total > 0) {
    const long double share = static_cast<long double>(report.bytes_done) / static_cast<long double>(*report.total);
    const auto percent = static_cast<unsigned>(std::min<long double>(100, share * 100));
    line += " of " + text::file_size(*report.total) + " (" + std::to_string(percent) + "%)";
  }
  // Every byte of the line is ASCII, so cutting anywhere keeps it whole.
  if (line.size() > columns) line.resize(columns);
  return line;
}

}  // namespace tarnel::cli
