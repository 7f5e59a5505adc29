#include "inspect/inspect.h"

#include "text/text.h"

namespace tarnel::inspect {

std::vector<Problem> inspect(const Inspection& inspection, const Files& files) {
  if (!inspection.engine) return names(files);
  std::vector<Problem> problems;
  for (const std::string& folder : inspection.project_folders) {
    std::vector<Problem> found = check_engine_sidecars(*inspection.engine, folder, files);
    problems.insert(problems.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
  }
  return problems;
}

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The path as it reads, but a line break, another control character or a
// byte that starts no character written as an escape: a name must not
// break a problem's line in two or show as something it is not.
std::string escaped(std::string_view path) {
  std::string out;
  for (std::size_t at = 0; at < path.size();) {
    const text::Utf8Char read = text::char_at(path, at);
    if (!read.valid) {
      constexpr std::string_view kDigits = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(path[at]);
      out += "\\x";
      out.push_back(kDigits[byte >> 4]);
      out.push_back(kDigits[byte & 0xF]);
      ++at;
      continue;
    }
    if (read.c == '\n') {
      out += "\\n";
    } else if (read.c == '\t') {
      out += "\\t";
    } else if (read.c == '\r') {
      out += "\\r";
    } else if (is_control(read.c) || text::is_bidi_control(read.c)) {
      text::append_escape(out, read.c);
    } else {
      out += path.substr(at, read.length);
    }
    at += read.length;
  }
  return out;
}

}  // namespace

std::string shown(std::string_view path, bool is_folder) {
  const std::string text = escaped(path);
  return is_folder ? text + "/" : text;
}

}  // namespace tarnel::inspect
