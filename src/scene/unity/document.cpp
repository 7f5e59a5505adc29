/*
 * Reads the bytes of a Unity scene into a list of objects and stops with an error at the first
 * thing it cannot take. Line ends are made uniform, spaces after the last line end are set aside,
 * and the rest is cut into lines. One cursor then walks the lines, taking a header and the body
 * after it for each object. Class numbers and fileIDs are accepted only in the spelling that
 * writing them gives.
 */
#include "scene/unity/document.h"

#include <algorithm>
#include <charconv>

#include "platform/try.h"
#include "scene/unity/format.h"
#include "text/text.h"

namespace tarnel::scene::unity {

namespace {

// The text with every CR LF made LF, and whether it had them; nothing when
// line ends are mixed or a CR stands alone.
SceneResult<std::pair<std::string, bool>> uniform_line_ends(std::string_view text) {
  if (text.find('\r') == std::string_view::npos) return std::pair(std::string(text), false);
  std::string out;
  out.reserve(text.size());
  std::size_t crs = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      ++crs;
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
    }
    out += text[i];
  }
  const auto lfs = static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n'));
  // Each CR LF left only its LF, so the CRs counted must equal the LFs kept. "a\r\nb\n" has one CR
  // and two LFs and is refused; a CR still in out stood alone.
  if (out.find('\r') != std::string::npos || lfs != crs) {
    return std::unexpected(SceneError::not_yet("lines that do not all end the same way"));
  }
  return std::pair(std::move(out), true);
}

std::optional<std::uint32_t> parse_class(std::string_view text) {
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number written back must match the text, so "007" is refused: it reads as 7.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || text[0] == '+' ||
      std::to_string(value) != text) {
    return std::nullopt;
  }
  return value;
}

struct Header {
  std::uint32_t class_id;
  std::int64_t file_id;
  bool stripped;
};

std::optional<Header> read_header(std::string_view raw) {
  if (!raw.starts_with(kObjectStart)) return std::nullopt;
  const std::string_view rest = raw.substr(kObjectStart.size());
  const std::size_t amp = rest.find(" &");
  // For "--- !u!1 &100 stripped", rest is "1 &100 stripped"; the class number is "1", and the id
  // is "100" once the mark is cut off.
  if (amp == std::string_view::npos) return std::nullopt;
  std::string_view id = rest.substr(amp + 2);
  const bool stripped = id.size() >= kStripped.size() && raw.ends_with(kStripped);
  if (stripped) id.remove_suffix(kStripped.size());
  auto class_id = parse_class(rest.substr(0, amp));
  auto file_id = parse_file_id(id);
  if (!class_id || !file_id || *file_id == 0) return std::nullopt;
  return Header{*class_id, *file_id, stripped};
}

}  // namespace

std::optional<std::int64_t> parse_file_id(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || file_id_text(value) != text) {
    return std::nullopt;
  }
  return value;
}

std::string file_id_text(std::int64_t id) { return std::to_string(id); }

SceneResult<Document> parse(std::span<const std::uint8_t> bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text::is_utf8(raw)) return std::unexpected(SceneError::unreadable("it is not text"));
  auto uniform = TARNEL_TRY(uniform_line_ends(raw));
  // This views the string in uniform, which must stay alive and unchanged until parsing ends.
  std::string_view text = uniform.first;
  const std::size_t last_lf = text.rfind('\n');
  const std::string_view tail = last_lf == std::string_view::npos ? text : text.substr(last_lf + 1);
  if (last_lf == std::string_view::npos || tail.find_first_not_of(' ') != std::string_view::npos) {
    return std::unexpected(SceneError::unreadable("its last line is cut short"));
  }
  text.remove_suffix(tail.size());
  std::vector<Line> lines;
  // Text ends in LF here, so find always meets one; otherwise lf would be npos, lf + 1 would wrap
  // to 0 and the loop would start over.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lf = text.find('\n', start);
    lines.push_back(Line::of(text.substr(start, lf - start)));
    start = lf + 1;
  }
  if (lines.size() < 2 || lines[0].raw != kYamlLine || lines[1].raw != kTagLine) {
    return std::unexpected(SceneError::unreadable("it does not begin as a Unity scene does"));
  }
  Document doc;
  doc.crlf = uniform.second;
  doc.tail = tail;
  LineCursor cursor{lines, 2};
  while (!cursor.at_end()) {
    auto header = read_header(cursor.peek().raw);
    // The cursor counts from 0, so 1 is added to give the line number an editor shows.
    if (!header) return std::unexpected(SceneError::unreadable("line " + std::to_string(cursor.next + 1) + " does not begin an object"));
    ++cursor.next;
    auto body = TARNEL_TRY(read_unity_yaml(cursor, 0, std::nullopt, 0));
    // Exactly one top-level member is needed, since its name becomes the class name and its node
    // the fields.
    if (body.size() != 1) {
      return std::unexpected(SceneError::unreadable("the object " + file_id_text(header->file_id) +
                                                    " is not one class and its fields"));
    }
    Member& member = body.front();
    doc.objects.push_back(Object{header->class_id, header->file_id, header->stripped, std::move(member.name),
                                 std::move(member.node)});
  }
  return doc;
}

}  // namespace tarnel::scene::unity
