/*
 * Answers a request for part of a file's bytes with a sentence, a JSON record of what was read,
 * and the content itself. read_part clips the wanted range to the file and the part limit, and for
 * text shortens it further through text_length. The content goes out as text when both the file
 * and the part are valid UTF-8, otherwise as a blob with a URI and a type taken from the file's
 * extension.
 */
#include "cli/read_part.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "mcp/result.h"
#include "text/text.h"

namespace tarnel::cli {
namespace {

// A part of text as JSON may take up to six bytes for one (a control
// character); a part longer than this once written is halved.
constexpr std::size_t kTextBudget = std::size_t{512} << 10;

// Empty means the argument is absent, so the caller picks the default; a value that isn't an
// integer counts as 0. A negative one turns into a huge size, which read_part refuses as an offset
// and clips as a length.
std::optional<std::size_t> count_of(const Json& arguments, std::string_view name) {
  const Json* value = arguments.get(name);
  if (!value) return std::nullopt;
  return static_cast<std::size_t>(value->as_i64().value_or(0));
}

// UTF-8 continuation bytes have the form 10xxxxxx. The end of the bytes is a boundary, not the
// inside of a character.
bool inside_character(std::string_view bytes, std::size_t at) {
  return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp3", "audio/mpeg"},
      {".glb", "model/gltf-binary"},
      {".zip", "application/zip"},
      {".pdf", "application/pdf"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".woff2", "font/woff2"},
      {".mp4", "video/mp4"},
  }};
  std::string extension(text::extname(path));
  // Lowers ASCII letters only, so ".PNG" matches ".png".
  std::ranges::transform(extension, extension.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

// Each byte outside the unreserved and the path's slashes as %XX.
std::string uri_escaped(std::string_view text) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Made unsigned first, since a negative char would index outside kHex. A space, 0x20, becomes
    // %20.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += c;
      continue;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

// The longest part from `offset` up to `length` bytes that ends where a
// character does and fits the budget once written.
std::size_t text_length(std::string_view bytes, std::size_t offset, std::size_t length) {
  for (;;) {
    std::size_t end = offset + length;
    while (end > offset && inside_character(bytes, end)) --end;
    length = end - offset;
    // Measures the part as written JSON, not as raw bytes. 100,000 control characters take about
    // 600,000 bytes, over the budget of 524,288, so the next round tries 50,000.
    if (length == 0 || Json(bytes.substr(offset, length)).to_string().size() <= kTextBudget) return length;
    length /= 2;
  }
}

}  // namespace

mcp::CallResult read_part(std::string_view bytes, const Json& arguments) {
  const std::string file = *arguments.get("file")->if_string();
  const Json* version = arguments.get("version");
  const std::size_t size = bytes.size();
  const std::size_t offset = count_of(arguments, "offset").value_or(0);
  // An offset equal to the size is allowed and reads nothing. Refusing larger ones keeps size -
  // offset below from wrapping round.
  if (offset > size) {
    return mcp::error_result(
        {}, TarnelError("offset is past the end of " + file + ", which is " + text::plural(size, "byte") + " long."));
  }
  std::size_t length =
      std::min({count_of(arguments, "length").value_or(kReadPartBytes), kReadPartBytes, size - offset});
  // Judged on the whole file, so a stretch of plain ASCII inside a binary file still goes out as a
  // blob.
  const bool file_is_text = text::is_utf8(bytes);
  if (file_is_text) length = text_length(bytes, offset, length);
  const std::string_view part = bytes.substr(offset, length);
  const std::size_t end = offset + length;

  std::string said = length == size ? "All of " + file + ", " + text::plural(size, "byte") + "."
                                    : "Bytes " + std::to_string(offset) + " to " + std::to_string(end) + " of " + file +
                                          ", which is " + text::plural(size, "byte") + " long.";
  Json read = Json::obj({{"size", Json(size)}, {"offset", Json(offset)}, {"length", Json(length)}});
  // The end is exclusive: after bytes 0 to 40 of 100, the next read starts at 40 with no gap or
  // overlap. next_offset is set only while something remains.
  if (end < size) {
    std::string again = "file: " + Json(file).to_string();
    // Repeated in the hint so that the next part is asked of the same version.
    if (version) again += ", version: " + version->to_string();
    said += " For the rest: the \"read\" tool with " + again + ", offset: " + std::to_string(end) + ".";
    read.set("next_offset", Json(end));
  }
  mcp::CallResult result =
      mcp::outcome_result(said + "\n", Json::obj({{"done", Json(true)}, {"read", std::move(read)}}));
  // The part is tested again because the given offset may fall inside a character; such a part
  // goes out as a blob.
  if (file_is_text && text::is_utf8(part)) {
    result.content_text = std::string(part);
    return result;
  }
  std::string uri = "tarnel:" + uri_escaped(file);
  if (version && version->if_string()) uri += "?version=" + uri_escaped(*version->if_string());
  result.blob = mcp::Blob{std::move(uri), std::string(mime_type(file)), std::string(part)};
  return result;
}

}  // namespace tarnel::cli
