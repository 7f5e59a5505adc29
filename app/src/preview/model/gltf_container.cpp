// The .glb container and the document's buffers. Layout of a .glb: "glTF",
// version and total length (neither read), then chunks from byte 12, each a
// 4-byte little-endian data length, a 4-byte type and the data, with no
// padding assumed between them.

#include <algorithm>

#include "app/preview/model/gltf_json.h"
#include "app/preview/model/gltf_state.h"
#include "text/text.h"

namespace tarnel::app::preview::model::gltf_reader {
namespace {

constexpr std::size_t kGlbHeader = 12;
constexpr std::size_t kMinGlb = 20;
constexpr std::size_t kChunkHeader = 8;

std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view tag) {
  return bytes.size() >= tag.size() && std::equal(tag.begin(), tag.end(), bytes.begin());
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<platform::Bytes> data_uri(std::string_view uri) {
  const auto comma = uri.find(',', 5);
  if (comma == std::string_view::npos) return std::nullopt;
  return decode_base64(uri.substr(comma + 1));
}

}  // namespace

std::optional<Container> open_container(std::span<const std::uint8_t> bytes) {
  if (!starts_with(bytes, "glTF")) return Container{text::utf8_lossy(as_text(bytes)), std::nullopt};
  if (bytes.size() < kMinGlb) return std::nullopt;
  std::optional<std::span<const std::uint8_t>> json;
  std::optional<platform::Bytes> bin;
  std::size_t at = kGlbHeader;
  while (bytes.size() - at >= kChunkHeader) {
    const std::size_t length = u32_at(bytes, at);
    const auto type = bytes.subspan(at + 4, 4);
    const std::size_t data = at + kChunkHeader;
    if (length > bytes.size() - data) return std::nullopt;
    const auto chunk = bytes.subspan(data, length);
    if (starts_with(type, "JSON")) json = chunk;
    if (starts_with(type, "BIN") && type[3] == 0) {
      bin = platform::Bytes(chunk.begin(), chunk.end());
    }
    at = data + length;
  }
  if (!json) return std::nullopt;
  return Container{text::utf8_lossy(as_text(*json)), std::move(bin)};
}

platform::Bytes decode_base64(std::string_view text) {
  platform::Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const int v = base64_value(c);
    if (v < 0) continue;
    bits = (bits << 6) | std::uint32_t(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(std::uint8_t(bits >> held));
    }
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(char(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool load_buffers(Gltf& state, std::optional<platform::Bytes> bin, const Fetch& fetch) {
  std::size_t left = kBufferBudget;
  for (const Json& entry : gltf_json::elements(state.root, "buffers")) {
    std::optional<platform::Bytes> buffer;
    const Json* uri = entry.get("uri");
    const std::string* text = uri ? uri->if_string() : nullptr;
    if (text && text->size() > 4 && text->starts_with("data:")) {
      buffer = data_uri(*text);
    } else if (text) {
      if (fetch) buffer = fetch(text::utf8_lossy(percent_decode(*text)));
    } else {
      // Only the first buffer without a reference gets the binary chunk.
      buffer = std::move(bin);
      bin.reset();
    }
    if (buffer) {
      if (buffer->size() > left) return false;
      left -= buffer->size();
    }
    state.buffers.push_back(std::move(buffer));
  }
  return true;
}

}  // namespace tarnel::app::preview::model::gltf_reader
