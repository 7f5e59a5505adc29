/*
 * Packs file descriptions and chunk references into fixed little-endian layouts and reads them
 * back, and takes lock targets apart to tell whether two of them collide. Writers and readers
 * share the offsets below, so a change of layout has to reach both directions and the lengths in
 * the header. The hexadecimal form is a thin layer over the byte form, and from_bytes judges its
 * content. The overlap test runs through split_lock_detail and part_within on views into the
 * caller's texts, so nothing is copied.
 */
#include "cas/types.h"

#include <algorithm>

#include "cas/hex.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::cas {
namespace {

// Each offset is the one before plus that field's width: 2 + 8 = 10, 10 + 32 = 42, and 45 + 32 =
// 77, which is kLenWithRecipe.
constexpr std::size_t kModeAt = 0;
constexpr std::size_t kSizeAt = 2;
constexpr std::size_t kIdAt = 10;
constexpr std::size_t kFlagsAt = 42;
constexpr std::size_t kSceneAt = 43;
constexpr std::size_t kReservedAt = 44;
constexpr std::size_t kRecipeAt = 45;
constexpr std::uint8_t kFlagMapped = 1;
constexpr std::uint8_t kFlagRecipe = 2;

// The id fills bytes 0 to 31. The last field ends at 37 + 4 = 41, which is kValueLen.
constexpr std::size_t kChunkLengthAt = 32;
constexpr std::size_t kChunkReservedByteAt = 36;
constexpr std::size_t kChunkReservedU32At = 37;

// Reads 32 bytes without a check of its own; callers test the length first.
Hash32 id_at(const std::uint8_t* in) {
  return Hash32::from_span(std::span<const std::uint8_t, 32>(in, 32));
}

// Slashes inside stay: "/a//b/" becomes "a//b", and "//" becomes empty.
std::string_view trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::optional<std::string_view> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Bytes outside A to Z pass unchanged, so UTF-8 sequences compare byte for byte.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

platform::Bytes FileSpec::to_bytes() const {
  // The zero fill also sets the reserved byte, which from_bytes insists is 0.
  platform::Bytes out(recipe ? kLenWithRecipe : kLen, 0);
  platform::le::store16(out.data() + kModeAt, mode);
  platform::le::store64(out.data() + kSizeAt, size);
  std::copy(id.bytes.begin(), id.bytes.end(), out.begin() + kIdAt);
  out[kFlagsAt] = static_cast<std::uint8_t>((mapped ? kFlagMapped : 0) | (recipe ? kFlagRecipe : 0));
  out[kSceneAt] = scene;
  if (recipe) std::copy(recipe->bytes.begin(), recipe->bytes.end(), out.begin() + kRecipeAt);
  return out;
}

std::optional<FileSpec> FileSpec::from_bytes(std::span<const std::uint8_t> bytes) {
  // The flags decide the full length, so the short form must fit before they can be read.
  if (bytes.size() < kLen) return std::nullopt;
  std::uint8_t flags = bytes[kFlagsAt];
  // The known bits add up to 3, so a larger value carries an unknown bit.
  if (flags > (kFlagMapped | kFlagRecipe) || bytes[kReservedAt] != 0) return std::nullopt;
  bool has_recipe = (flags & kFlagRecipe) != 0;
  // Refuses 45 bytes that announce a recipe as well as 77 that do not.
  if (bytes.size() != (has_recipe ? kLenWithRecipe : kLen)) return std::nullopt;
  FileSpec spec;
  spec.mode = platform::le::load16(bytes.data() + kModeAt);
  spec.size = platform::le::load64(bytes.data() + kSizeAt);
  spec.id = id_at(bytes.data() + kIdAt);
  spec.mapped = (flags & kFlagMapped) != 0;
  spec.scene = bytes[kSceneAt];
  if (has_recipe) spec.recipe = id_at(bytes.data() + kRecipeAt);
  return spec;
}

std::string filespec_to_hex(const FileSpec& spec) {
  std::string text;
  hex::append(text, spec.to_bytes());
  return text;
}

std::optional<FileSpec> filespec_from_hex(std::string_view text) {
  // Bounds the text at 154 digits before memory is set aside for it; other wrong lengths are left
  // to from_bytes.
  if (text.size() % 2 != 0 || text.size() > 2 * FileSpec::kLenWithRecipe) return std::nullopt;
  platform::Bytes bytes(text.size() / 2);
  if (!hex::decode(text, bytes)) return std::nullopt;
  return FileSpec::from_bytes(bytes);
}

Json filespec_to_json(const std::optional<FileSpec>& spec) {
  if (!spec) return Json();
  return Json(filespec_to_hex(*spec));
}

std::array<std::uint8_t, ChunkRef::kValueLen> ChunkRef::to_file_map_value() const {
  std::array<std::uint8_t, kValueLen> out{};
  std::copy(id.bytes.begin(), id.bytes.end(), out.begin());
  platform::le::store32(out.data() + kChunkLengthAt, length);
  out[kChunkReservedByteAt] = reserved_byte;
  platform::le::store32(out.data() + kChunkReservedU32At, reserved_u32);
  return out;
}

std::optional<ChunkRef> ChunkRef::from_file_map_value(std::span<const std::uint8_t> value) {
  if (value.size() != kValueLen) return std::nullopt;
  ChunkRef chunk;
  chunk.id = id_at(value.data());
  chunk.length = platform::le::load32(value.data() + kChunkLengthAt);
  chunk.reserved_byte = value[kChunkReservedByteAt];
  chunk.reserved_u32 = platform::le::load32(value.data() + kChunkReservedU32At);
  return chunk;
}

bool LockSpec::slice_contains(std::span<const LockSpec> locks, const LockSpec& lock) {
  // Equality covers every field, so a lock with the same id but another owner or time does not
  // count.
  return std::find(locks.begin(), locks.end(), lock) != locks.end();
}

std::pair<std::string_view, std::optional<std::string_view>> split_lock_target(
    std::string_view target) {
  std::size_t hash = target.find('#');
  if (hash == std::string_view::npos) return {target, std::nullopt};
  // Trimming works on part and detail as one text: "f#/A/#x" gives "A/#x" here, where
  // split_lock_detail gives "A" and "x". "f#" and "f#/" name the whole file, like "f".
  return {target.substr(0, hash), non_empty(trim_slashes(target.substr(hash + 1)))};
}

LockTargetParts split_lock_detail(std::string_view target) {
  std::size_t first = target.find('#');
  if (first == std::string_view::npos) return {target, std::nullopt, std::nullopt};
  LockTargetParts parts{target.substr(0, first), std::nullopt, std::nullopt};
  std::string_view rest = target.substr(first + 1);
  std::size_t second = rest.find('#');
  // Without a second '#', the count is npos and the part takes all the rest.
  std::string_view part = trim_slashes(rest.substr(0, second));
  // Without a part there is nothing for a detail to belong to.
  if (part.empty()) return parts;
  parts.part = part;
  // The detail is not trimmed and keeps any further '#': "f#A#x#y" has the detail "x#y", while
  // "f#A#" has none.
  if (second != std::string_view::npos) parts.detail = non_empty(rest.substr(second + 1));
  return parts;
}

bool part_within(std::string_view outer, std::string_view inner) {
  if (inner == outer) return true;
  // The slash test keeps "Root2" out of "Root" while "Root/Arm" is inside it; the size test before
  // it keeps the index in range.
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

bool lock_targets_overlap(std::string_view a, std::string_view b) {
  LockTargetParts pa = split_lock_detail(a);
  LockTargetParts pb = split_lock_detail(b);
  if (!same_path(pa.path, pb.path)) return false;
  // A whole file overlaps every part of it.
  if (!pa.part || !pb.part) return true;
  // Two entities collide when either holds the other, so both directions are tried.
  if (!pa.detail && !pb.detail) return part_within(*pa.part, *pb.part) || part_within(*pb.part, *pa.part);
  // An entity covers the properties of everything inside it, but not those of its parents: "f#A"
  // overlaps "f#A/B#x", while "f#A/B" does not overlap "f#A#x".
  if (!pa.detail) return part_within(*pa.part, *pb.part);
  if (!pb.detail) return part_within(*pb.part, *pa.part);
  // Two properties collide only when they are the same one; unlike the path, part and detail
  // compare with case.
  return *pa.part == *pb.part && *pa.detail == *pb.detail;
}

}  // namespace tarnel::cas
