/*
 * Reads a file's bytes into a Document and measures how its text was laid out. parse looks at the
 * first bytes: a container goes through parse_glb, which walks the chunks with read_chunk and
 * copies the binary data out, while anything else is taken as text. Both paths end in
 * Document::from_text, which checks the encoding, parses, bounds the nesting and records the
 * layout.
 */
#include "scene/gltf/document.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/try.h"
#include "scene/gltf/glb_format.h"
#include "text/text.h"

namespace tarnel::scene::gltf {

namespace {

SceneError chunk_error() { return SceneError::unreadable("a chunk says it is longer than the file"); }

bool is_glb(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), glb::kMagic, 4) == 0;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

SceneResult<Document> parse_glb(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8 || platform::le::load32(bytes.data() + 4) != glb::kVersion) {
    return std::unexpected(SceneError::not_yet("a .glb that is not version 2"));
  }
  // The declared length has to equal the size exactly, so a cut-off file and one with bytes
  // appended are both refused.
  if (bytes.size() < glb::kHeaderLen || platform::le::load32(bytes.data() + 8) != bytes.size()) {
    return std::unexpected(SceneError::unreadable("the .glb is not as long as it says it is"));
  }
  auto json = TARNEL_TRY(read_chunk(bytes, glb::kHeaderLen));
  if (json.type != glb::kJsonChunk) {
    return std::unexpected(SceneError::unreadable("the first chunk of the .glb is not its JSON"));
  }
  GlbParts parts;
  std::size_t p = json.next;
  if (p < bytes.size()) {
    auto second = TARNEL_TRY(read_chunk(bytes, p));
    // BIN data is taken only from the chunk directly after the JSON. A second chunk of another
    // type leaves p in front of it, so it goes into rest whole, header included.
    if (second.type == glb::kBinChunk) {
      parts.bin = Bytes(second.data.begin(), second.data.end());
      p = second.next;
    }
  }
  parts.rest.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.end());
  // Checks the framing of the later chunks without interpreting them. Each step passes at least an
  // 8-byte header, so the loop ends, and 1 to 7 stray bytes at the end are an error.
  for (std::size_t at = p; at < bytes.size();) {
    auto chunk = TARNEL_TRY(read_chunk(bytes, at));
    at = chunk.next;
  }
  return Document::from_text(as_text(json.data), std::move(parts));
}

bool is_tail_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

SceneResult<Document> parse(std::span<const std::uint8_t> bytes) {
  if (is_glb(bytes)) return parse_glb(bytes);
  return Document::from_text(as_text(bytes), std::nullopt);
}

SceneResult<Chunk> read_chunk(std::span<const std::uint8_t> bytes, std::size_t offset) {
  const std::size_t size = bytes.size();
  // The offset is compared first because the unsigned subtraction would wrap for one past the end.
  if (offset > size || size - offset < glb::kChunkHeaderLen) return std::unexpected(chunk_error());
  const std::uint32_t length = platform::le::load32(bytes.data() + offset);
  const std::uint32_t type = platform::le::load32(bytes.data() + offset + 4);
  const std::size_t start = offset + glb::kChunkHeaderLen;
  // With 20 bytes and offset 12, start is 20 and only length 0 passes, giving empty data and next
  // 20.
  if (size - start < length) return std::unexpected(chunk_error());
  return Chunk{bytes.subspan(start, length), type, start + length};
}

SceneResult<Document> Document::from_text(std::string_view text, std::optional<GlbParts> glb) {
  if (!text::is_utf8(text)) return std::unexpected(SceneError::unreadable("it is not text"));
  auto json = Json::parse(text);
  if (!json) return std::unexpected(SceneError::unreadable(json.error()));
  if (!json->if_object()) return std::unexpected(SceneError::unreadable("it is not a glTF object"));
  if (json_depth(*json) > kMaxJsonDepth) return std::unexpected(SceneError::over_limit("values inside each other"));
  // Reads the parsed value, so it has to run before json is moved into the Document.
  auto source = SourceText::of(text, *json);
  return Document{std::move(*json), Style::of(text), std::move(glb), std::move(source)};
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  if (const auto* a = value.if_array()) {
    for (const Json& e : *a) deepest = std::max(deepest, json_depth(e));
  } else if (const auto* o = value.if_object()) {
    for (const auto& [name, v] : *o) deepest = std::max(deepest, json_depth(v));
  }
  return deepest + 1;
}

Style Style::of(std::string_view text) {
  Style s;
  std::size_t end = text.size();
  while (end > 0 && is_tail_space(text[end - 1])) --end;
  const std::string_view trimmed = text.substr(0, end);
  s.tail = std::string(text.substr(end));
  // A second line that starts without white space gives an empty indent, which is not the same as
  // no indent.
  if (std::size_t lf = trimmed.find('\n'); lf != std::string_view::npos) {
    std::size_t run = lf + 1;
    while (run < trimmed.size() && (trimmed[run] == ' ' || trimmed[run] == '\t')) ++run;
    s.indent = std::string(trimmed.substr(lf + 1, run - lf - 1));
  }
  s.newline = trimmed.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  // The first colon and the first comma outside strings decide for the whole text: {"a": 1,"b":2}
  // gives ": " and ",".
  bool in_string = false, colon_seen = false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (in_string) {
      // Steps over the escaped character, so that \" does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    const bool space_after = i + 1 < trimmed.size() && trimmed[i + 1] == ' ';
    if (c == '"') {
      in_string = true;
    } else if (c == ':' && !colon_seen) {
      colon_seen = true;
      const bool space_before = i > 0 && trimmed[i - 1] == ' ';
      s.colon = !space_after ? ":" : space_before ? " : " : ": ";
    } else if (c == ',') {
      s.comma = space_after ? ", " : ",";
      break;
    }
  }
  s.ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return s;
}

}  // namespace tarnel::scene::gltf
