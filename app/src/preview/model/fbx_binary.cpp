// The binary form. After the 27-byte header (magic, two bytes, a 32-bit
// version) come nodes: an end offset, a property count and the byte length
// of the properties (32-bit each before version 7500, 64-bit from it), a
// one-byte name length and the name, the properties, then children up to
// the end offset. A node whose end offset is 0 ends a list.

#include <cstring>

#include "app/preview/model/fbx_record.h"
#include "dewrap/deflate.h"

namespace tarnel::app::preview::model::fbx_reader {
namespace {

// The length is given by hand so that the view keeps its closing zero byte; built from the bare
// literal it would stop before it, at 20 characters.
constexpr std::string_view kMagic{"Kaydara FBX Binary  \0", 21};
constexpr std::size_t kHeader = 27;
constexpr std::uint32_t kWideOffsetsFrom = 7500;

// Failure passes up through each parent and discards them all, while EndOfList only closes the
// child list it stands in. At the top level both stop the reading.
struct Failure {};
struct EndOfList {};
using Read = std::variant<Record, EndOfList, Failure>;

// A cursor over the whole file. at_ stays at or below bytes_.size(), which the subtractions in
// fixed() and take() rely on; the caller must therefore pass at least kHeader bytes.
class BinaryReader {
 public:
  BinaryReader(std::span<const std::uint8_t> bytes, bool wide) : bytes_(bytes), wide_(wide), at_(kHeader) {}

  bool more() const { return at_ < bytes_.size(); }

  Read record(std::size_t depth) {
    std::uint64_t end = 0, count = 0, length = 0;
    std::uint8_t name_length = 0;
    // The fixed part is read whole even for a closing record, so the cursor ends up behind it: 13
    // bytes with narrow offsets, 25 with wide ones. The length is read only to get past it, since
    // decoding the properties finds their end.
    if (!offset(end) || !offset(count) || !offset(length) || !fixed(name_length)) return Failure{};
    Record record;
    if (!take_text(name_length, record.name)) return Failure{};
    if (end == 0) return EndOfList{};
    // An end before the cursor would send the reader backwards and could make it loop. The depth
    // test bounds the recursion: 32 is still read, 33 fails.
    if (depth > kMaxDepth || end > bytes_.size() || end < at_) return Failure{};
    const NodeWant want = want_of(record.name);
    // The count comes from the file, so nothing is reserved for it. Each property takes at least
    // its type byte, so an inflated count fails when the data runs out.
    for (std::uint64_t i = 0; i < count; ++i) {
      auto value = property(want);
      if (!value) return Failure{};
      record.values.push_back(std::move(*value));
    }
    while (at_ < end) {
      Read child = this->record(depth + 1);
      if (std::holds_alternative<Failure>(child)) return Failure{};
      if (std::holds_alternative<EndOfList>(child)) break;
      record.children.push_back(std::move(std::get<Record>(child)));
    }
    // A property or child that ran past this node's end makes the node fail. If a closing record
    // came early, the jump to the end steps over what is left.
    if (at_ > end) return Failure{};
    at_ = end;
    return record;
  }

 private:
  template <typename T>
  bool fixed(T& out) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    // Values lie at arbitrary offsets, so they are copied out instead of being read through a cast
    // pointer.
    std::memcpy(&out, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }

  bool offset(std::uint64_t& out) {
    if (wide_) return fixed(out);
    std::uint32_t narrow = 0;
    if (!fixed(narrow)) return false;
    out = narrow;
    return true;
  }

  bool take(std::size_t n, std::span<const std::uint8_t>& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.subspan(at_, n);
    at_ += n;
    return true;
  }

  bool take_text(std::size_t n, std::string& out) {
    std::span<const std::uint8_t> raw;
    if (!take(n, raw)) return false;
    out.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
    return true;
  }

  template <typename T>
  std::optional<Value> number() {
    T v;
    if (!fixed(v)) return std::nullopt;
    if constexpr (std::is_floating_point_v<T>) {
      return value_of(double(v));
    } else {
      return value_of(std::int64_t(v));
    }
  }

  std::optional<Value> text_property() {
    std::uint32_t length = 0;
    std::span<const std::uint8_t> raw;
    if (!fixed(length) || !take(length, raw)) return std::nullopt;
    // The bytes are taken before the length is judged, so the cursor is past a long text and the
    // node stays readable. 256 bytes are kept, 257 become Other.
    if (raw.size() > kLongestText) return value_of(Other{});
    return value_of(std::string(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }

  // Elements decoded little-endian into doubles or 64-bit integers.
  template <typename Element, typename List>
  static List decode(std::span<const std::uint8_t> raw, std::size_t count) {
    List list(count);
    for (std::size_t i = 0; i < count; ++i) {
      Element e;
      // Not checked here: array() has made sure that raw holds count elements.
      std::memcpy(&e, raw.data() + i * sizeof(Element), sizeof(Element));
      list[i] = typename List::value_type(e);
    }
    return list;
  }

  template <typename Element, typename List>
  std::optional<Value> array(bool wanted) {
    std::uint32_t count = 0, encoding = 0, length = 0;
    std::span<const std::uint8_t> raw;
    if (!fixed(count) || !fixed(encoding) || !fixed(length) || !take(length, raw)) return std::nullopt;
    // The stored bytes are already behind the cursor, so an unwanted array is neither inflated nor
    // charged to the budget.
    if (!wanted) return value_of(List{});
    // Charged before anything is allocated, and shared by the wanted arrays of the whole file. It
    // also keeps the size below small: at most 48,000,000 times 8 bytes.
    if (count > numbers_left_) return std::nullopt;
    numbers_left_ -= count;
    const std::size_t size = std::size_t(count) * sizeof(Element);
    platform::Bytes inflated;
    if (encoding == 1) {
      auto out = dewrap::deflate::decompress_zlib_with_dict(raw, std::nullopt, size);
      if (!out) return std::nullopt;
      inflated = std::move(*out);
      // raw now points into inflated, which is declared outside this block so that it lives until
      // decode() has run.
      raw = inflated;
    }
    if (raw.size() < size) return std::nullopt;
    return value_of(decode<Element, List>(raw, count));
  }

  std::optional<Value> property(NodeWant want) {
    char type = 0;
    if (!fixed(type)) return std::nullopt;
    switch (type) {
      case 'C': return number<std::uint8_t>();
      case 'Y': return number<std::int16_t>();
      case 'I': return number<std::int32_t>();
      case 'L': return number<std::int64_t>();
      case 'F': return number<float>();
      case 'D': return number<double>();
      case 'S':
      case 'R': return text_property();
      // The type letter picks the list, not the wanted kind: a wanted node with an 'i' array gets
      // Ints even where Floats were asked for.
      case 'f': return array<float, Floats>(want != NodeWant::None);
      case 'd': return array<double, Floats>(want != NodeWant::None);
      case 'i': return array<std::int32_t, Ints>(want != NodeWant::None);
      case 'l': return array<std::int64_t, Ints>(want != NodeWant::None);
      case 'b': {
        auto skipped = array<std::uint8_t, Ints>(false);
        if (!skipped) return std::nullopt;
        return value_of(Other{});
      }
      // The length of an unknown type is unknown too, so it cannot be stepped over.
      default: return std::nullopt;
    }
  }

  std::span<const std::uint8_t> bytes_;
  bool wide_;
  std::size_t at_;
  std::size_t numbers_left_ = kNumberBudget;
};

}  // namespace

bool is_binary(std::span<const std::uint8_t> bytes) {
  // More than 20 bytes means at least the 21 that memcmp reads.
  return bytes.size() > 20 && std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) == 0;
}

std::optional<std::vector<Record>> read_binary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeader) return std::nullopt;
  std::uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 23, sizeof version);
  BinaryReader reader(bytes, version >= kWideOffsetsFrom);
  std::vector<Record> nodes;
  while (reader.more()) {
    Read node = reader.record(0);
    if (!std::holds_alternative<Record>(node)) break;
    nodes.push_back(std::move(std::get<Record>(node)));
  }
  return nodes;
}

}  // namespace tarnel::app::preview::model::fbx_reader
