/*
 * Finds the thumbnail table in a package without parsing the package header, then turns it into a
 * picture and a caption. Each 32-bit value near the start is tried as the table's offset, and a
 * candidate is accepted only when its entries read and their blocks fill the space up to the table
 * exactly. The accepted entries are then searched for the first picture that decodes, while the
 * caption comes from the first entry's class name. Each step returns nothing on malformed input,
 * which simply moves the search to the next candidate.
 */
#include "app/preview/kept/unreal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/messages/messages.h"
#include "app/preview/kept/bytes.h"
#include "app/preview/kept/decode.h"

namespace tarnel::app::preview::kept::unreal {
namespace {

// The first byte carries the length mark and the top bits, and each later byte carries six more.
// Surrogates must be joined before the call, since a lone one would be encoded as it is.
void append_utf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | code >> 6);
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | code >> 12);
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | code >> 18);
    text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `count` includes the closing zero and must be at least 1, because the last byte is read without
// a check for an empty span; text_at turns away a length of 0.
std::optional<Text> ascii_text(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t count) {
  if (from > bytes.size() || bytes.size() - from < count) return std::nullopt;
  auto body = bytes.subspan(from, count);
  if (body.back() != 0) return std::nullopt;
  Text text;
  for (std::uint8_t byte : body.first(count - 1)) {
    if (byte < 32 || byte > 126) return std::nullopt;
    text.text += static_cast<char>(byte);
  }
  text.end = from + count;
  return text;
}

// `units` counts 16-bit units including the closing zero and must be at least 1. The room left is
// halved rather than `units` doubled, so the comparison itself cannot overflow.
std::optional<Text> utf16_text(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t units) {
  if (from > bytes.size() || (bytes.size() - from) / 2 < units) return std::nullopt;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint16_t>(bytes[from + 2 * i] | bytes[from + 2 * i + 1] << 8);
  };
  if (unit(units - 1) != 0) return std::nullopt;
  Text text;
  for (std::size_t i = 0; i + 1 < units; ++i) {
    const std::uint16_t first = unit(i);
    if (first >= 0xDC00 && first <= 0xDFFF) return std::nullopt;
    if (first >= 0xD800 && first <= 0xDBFF) {
      // The last unit is the closing zero, so a high surrogate needs its partner before that one.
      if (i + 2 >= units) return std::nullopt;
      const std::uint16_t second = unit(i + 1);
      if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment below steps
      // over the second half of the pair.
      append_utf8(text.text, 0x10000 + ((first - 0xD800u) << 10) + (second - 0xDC00u));
      ++i;
      continue;
    }
    append_utf8(text.text, first);
  }
  text.end = from + 2 * units;
  return text;
}

// What is kept of one table entry: the class name for the caption, and where its block lies.
// `block` is an offset from the start of the file, while `size` leaves out the 12-byte header.
struct Entry {
  std::string class_name;
  std::size_t block = 0;  // the 12-byte header, then the picture
  std::size_t size = 0;
  std::size_t end = 0;  // where the next entry begins
};

// One table entry at `at`, with its block checked against the bytes.
std::optional<Entry> entry_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  auto class_name = text_at(bytes, at);
  if (!class_name) return std::nullopt;
  // The object name is read only to learn where the block offset after it begins.
  auto object_name = text_at(bytes, class_name->end);
  if (!object_name) return std::nullopt;
  auto block = i32_at(bytes, object_name->end);
  if (!block || *block < 0) return std::nullopt;
  const auto start = static_cast<std::size_t>(*block);
  // Room for the 12-byte header is proved first, so that the subtraction in the size check below
  // cannot wrap.
  if (start > bytes.size() || bytes.size() - start < 12) return std::nullopt;
  auto size = i32_at(bytes, start + 8);
  if (!size || *size < 0 || bytes.size() - start - 12 < static_cast<std::size_t>(*size)) return std::nullopt;
  // The entry ends after the 4-byte block offset that follows the object name.
  return Entry{std::move(class_name->text), start, static_cast<std::size_t>(*size), object_name->end + 4};
}

// The table at `table`, when every entry reads, the blocks lie back to back
// and the table begins where the last block ends.
std::optional<std::vector<Entry>> table_at(std::span<const std::uint8_t> bytes, std::size_t table) {
  auto count = u32_at(bytes, table);
  if (!count || *count < 1 || *count > kMostEntries) return std::nullopt;
  std::vector<Entry> entries;
  std::size_t at = table + 4;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto entry = entry_at(bytes, at);
    if (!entry) return std::nullopt;
    if (!entries.empty()) {
      const auto& last = entries.back();
      // A block at 100 with 50 bytes of picture must be followed by one at 100 + 12 + 50 = 162.
      if (entry->block != last.block + 12 + last.size) return std::nullopt;
    }
    at = entry->end;
    entries.push_back(std::move(*entry));
  }
  const auto& last = entries.back();
  // If that block was the last, the table itself must begin at 162. This ties the entries to the
  // candidate offset and keeps chance matches out.
  if (last.block + 12 + last.size != table) return std::nullopt;
  return entries;
}

// Needs at least 12 bytes, which `read` has checked; with fewer than 4 the subtraction would wrap.
// The search tries every byte position, aligned or not, and the first table that holds wins.
std::optional<std::vector<Entry>> find_table(std::span<const std::uint8_t> bytes) {
  const std::size_t end = std::min(bytes.size() - 4, kSearchEnd);
  for (std::size_t j = 8; j <= end; ++j) {
    const std::uint32_t u = *u32_at(bytes, j);
    // The table must lie after the field that points to it, and offsets with the top bit set would
    // be negative as signed values. An offset past the end is refused by table_at.
    if (u <= j || u >= 0x80000000u) continue;
    if (auto entries = table_at(bytes, u)) return entries;
  }
  return std::nullopt;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return is_lower(c) || is_upper(c); }

// An entry that is neither PNG nor JPEG, or does not decode, is passed over rather than ending the
// search, so the picture may belong to a later entry than the caption does.
std::optional<Picture> first_picture(std::span<const std::uint8_t> bytes, const std::vector<Entry>& entries) {
  for (const auto& entry : entries) {
    auto data = bytes.subspan(entry.block + 12, entry.size);
    std::optional<Picture> picture;
    if (is_png(data)) {
      picture = decode_png(data);
    } else if (is_jpeg(data)) {
      picture = decode_jpeg(data);
    }
    if (!picture) continue;
    // The editor stores the thumbnail's colours in blue, green, red order.
    for (std::size_t i = 0; i + 2 < picture->pixels.size(); i += 3) std::swap(picture->pixels[i], picture->pixels[i + 2]);
    return picture;
  }
  return std::nullopt;
}

}  // namespace

// The length is held to -1024 to 1024 before it is negated, so the negation cannot overflow. A
// length of 6 takes 6 bytes, and -6 takes 12. The body starts after the 4-byte length.
std::optional<Text> text_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  auto length = i32_at(bytes, at);
  if (!length || *length == 0 || *length > kLongestText || *length < -kLongestText) return std::nullopt;
  if (*length > 0) return ascii_text(bytes, at + 4, static_cast<std::size_t>(*length));
  return utf16_text(bytes, at + 4, static_cast<std::size_t>(-*length));
}

// Closing dots and slashes go first, since cutting after the last separator would otherwise leave
// an empty name.
std::string caption(std::string_view class_name) {
  while (!class_name.empty() && (class_name.back() == '.' || class_name.back() == '/')) class_name.remove_suffix(1);
  if (auto cut = class_name.find_last_of("./"); cut != std::string_view::npos) class_name.remove_prefix(cut + 1);
  if (class_name == "World") return messages::word("preview.level");
  std::string words;
  for (std::size_t i = 0; i < class_name.size(); ++i) {
    const char c = class_name[i];
    if (i > 0) {
      const char before = class_name[i - 1];
      // A space goes before a capital that follows a small letter and before a digit that follows
      // a letter, so "Texture2D" becomes "Texture 2D"; runs of capitals stay together.
      if ((is_upper(c) && is_lower(before)) || (is_digit(c) && is_letter(before))) words += ' ';
    }
    words += c;
  }
  return words;
}

std::optional<Found> read(std::span<const std::uint8_t> bytes) {
  // The 12-byte minimum also guarantees that find_table has a whole field to read at offset 8.
  if (bytes.size() < 12 || std::memcmp(bytes.data(), kTag, 4) != 0) return std::nullopt;
  auto entries = find_table(bytes);
  if (!entries) return std::nullopt;
  // A package whose table holds but whose pictures do not decode still gives its caption, with no
  // image.
  return Found{first_picture(bytes, *entries), caption(entries->front().class_name)};
}

}  // namespace tarnel::app::preview::kept::unreal
