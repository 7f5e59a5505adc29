// The .glb container and the document's buffers. Layout of a .glb: "glTF",
// version and total length (neither read), then chunks from byte 12, each a
// 4-byte little-endian data length, a 4-byte type and the data, with no
// padding assumed between them.

#include <algorithm>

#include "app/preview/model/gltf_json.h"
#include "app/preview/model/gltf_state.h"
#include "text/encoded.h"
#include "text/text.h"

namespace tarnel::app::preview::model::gltf_reader {
namespace {

constexpr std::size_t kGlbHeader = 12;
// Room for the 12-byte header and one 8-byte chunk header. A smaller file cannot hold a chunk, and
// refusing it early keeps the first subtraction in the chunk loop from wrapping.
constexpr std::size_t kMinGlb = 20;
constexpr std::size_t kChunkHeader = 8;

// Does no bounds check: the caller must know that four bytes are left at `at`.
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

std::optional<platform::Bytes> data_uri(std::string_view uri) {
  // The search starts at 5 because the caller has already matched the five characters "data:".
  const auto comma = uri.find(',', 5);
  if (comma == std::string_view::npos) return std::nullopt;
  const auto bytes = text::base64_decoded(uri.substr(comma + 1));
  return platform::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

std::optional<Container> open_container(std::span<const std::uint8_t> bytes) {
  if (!starts_with(bytes, "glTF")) return Container{text::utf8_lossy(as_text(bytes)), std::nullopt};
  if (bytes.size() < kMinGlb) return std::nullopt;
  std::optional<std::span<const std::uint8_t>> json;
  std::optional<platform::Bytes> bin;
  std::size_t at = kGlbHeader;
  // `at` never passes the end, since each chunk is checked to fit before the step, so the unsigned
  // subtraction cannot wrap. Fewer than 8 trailing bytes are ignored.
  while (bytes.size() - at >= kChunkHeader) {
    const std::size_t length = u32_at(bytes, at);
    const auto type = bytes.subspan(at + 4, 4);
    const std::size_t data = at + kChunkHeader;
    // Compared with what is left rather than added to `data`. In a 30-byte file the first chunk's
    // data starts at 20, so a length of 10 passes and 11 is refused.
    if (length > bytes.size() - data) return std::nullopt;
    const auto chunk = bytes.subspan(data, length);
    // A later chunk of the same type replaces the earlier one, and unknown types are stepped over.
    if (starts_with(type, "JSON")) json = chunk;
    // The tag compares three characters only, so the fourth byte, a zero, is tested on its own.
    if (starts_with(type, "BIN") && type[3] == 0) {
      bin = platform::Bytes(chunk.begin(), chunk.end());
    }
    at = data + length;
  }
  if (!json) return std::nullopt;
  return Container{text::utf8_lossy(as_text(*json)), std::move(bin)};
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
      if (fetch) buffer = fetch(text::utf8_lossy(text::percent_decoded(*text)));
    } else {
      // Only the first buffer without a reference gets the binary chunk.
      buffer = std::move(bin);
      // Moving from an optional leaves it engaged, so without the reset a second buffer lacking a
      // reference would count as present but empty.
      bin.reset();
    }
    if (buffer) {
      // The budget is shared by all buffers of the document, not granted to each.
      if (buffer->size() > left) return false;
      left -= buffer->size();
    }
    // Pushed even when nothing was loaded, so that positions in `buffers` keep matching those in
    // the document's list.
    state.buffers.push_back(std::move(buffer));
  }
  return true;
}

}  // namespace tarnel::app::preview::model::gltf_reader
