// Property values encoded into the columns the column reader reads back:
// which type id a value gets (and which values no column can hold), and the
// bytes of a column from the values of a class's things.

#include <algorithm>
#include <bit>
#include <limits>

#include "platform/byte_order.h"
#include "platform/try.h"
#include "scene/roblox/columns.h"

namespace tarnel::scene::roblox::columns {

namespace {

using graph::PropValue;
using Fields = std::vector<PropValue>;
using Values = std::span<const PropValue* const>;

// Both ends are included, and a value of another kind fails rather than being converted.
bool int_in(const PropValue& v, std::int64_t low, std::int64_t high) {
  const std::int64_t* i = v.if_int();
  return i && *i >= low && *i <= high;
}
bool is_i32(const PropValue& v) {
  return int_in(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
}
bool is_f32(const PropValue& v) { return v.if_f32() != nullptr; }
bool is_chars(const PropValue& v) { return v.if_text() || v.if_bytes(); }
bool all_f32(const Fields& f) { return std::all_of(f.begin(), f.end(), is_f32); }
// False for text, even text of the right length.
bool bytes_of(const PropValue& v, std::size_t n) { return v.if_bytes() && v.if_bytes()->bytes.size() == n; }

// The ranges are those the reader can give back for each letter, so the narrowing casts in the
// writers below lose nothing. For 'u', 4294967295 fits, while -1 and 4294967296 do not.
bool fits_letter(const PropValue& v, char letter) {
  switch (letter) {
    case 'f':
    case 'F':
      return is_f32(v);
    case 'i':
      return is_i32(v);
    case 'S':
      return int_in(v, -32768, 32767);
    case 'l':
      return v.if_int() != nullptr;
    case 'u':
      return int_in(v, 0, 4294967295LL);
    default:
      return int_in(v, 0, 255);
  }
}

// Twelve floats, or those and a boolean that is true. A thirteenth field of false is refused,
// because the reader never makes one and frame_floats looks only at the count.
bool is_cframe(const Fields& f) {
  if (f.size() < 12 || !std::all_of(f.begin(), f.begin() + 12, is_f32)) return false;
  if (f.size() == 12) return true;
  return f.size() == 13 && f[12].if_bool() && *f[12].if_bool();
}

// The shape referent_value gives to a number it could not match. number_of reads the integer
// without a test and depends on this check.
bool is_referent_named(const PropValue& v) {
  const auto* n = v.if_named();
  return n && n->name == "Referent" && n->values.size() == 1 && is_i32(n->values[0]);
}

// The gate for named values: the functions that put bytes dereference fields without looking, so
// whatever they assume about count, kind or range has to be settled here. Mode 0 and 1 rows are
// judged letter by letter, the others by type id.
bool passes(const PropType& row, const Fields& f) {
  if (row.mode != 2) {
    if (f.size() != row.letters.size()) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
      if (!fits_letter(f[i], row.letters[i])) return false;
    }
    return true;
  }
  switch (row.id) {
    case id::kCFrame:
      return is_cframe(f);
    case id::kReferent:
      return f.size() == 1 && is_i32(f[0]);
    case id::kNumberSequence:
      // No fields at all also passes, and is written as a sequence of zero keypoints.
      return f.size() % kNumberKeypoint == 0 && all_f32(f);
    case id::kColorSequence:
      return f.size() % kColorKeypoint == 0 && all_f32(f);
    case id::kPhysicalProperties:
      return (f.empty() || f.size() == 5 || f.size() == 6) && all_f32(f);
    case id::kSharedString:
    case id::kUniqueId:
      return f.size() == 1 && bytes_of(f[0], 16);
    case id::kBytecode:
      return f.size() == 1 && f[0].if_bytes();
    case id::kOptionalCFrame:
      return f.empty() || is_cframe(f);
    case id::kFont:
      return f.size() == 4 && is_chars(f[0]) && int_in(f[1], 0, 65535) && int_in(f[2], 0, 255) && is_chars(f[3]);
    case id::kContent:
      // No fields and one empty field are different values: the first is written as kind 0, the
      // second as kind 2 with referent -1.
      return f.empty() ||
             (f.size() == 1 && (f[0].tag() == PropValue::Tag::Empty || is_chars(f[0]) || f[0].if_ref() ||
                                is_referent_named(f[0])));
    default:
      return false;
  }
}

// Only for a value held as named fields. One that may be a compact frame must be asked for
// if_frame first, as frame_floats and is_absent_frame do.
const Fields& fields_of(const PropValue& v) { return v.if_named()->values; }

// A view into the value's own storage, so it lasts no longer than the value. Anything that is
// neither text nor bytes must be kept out by the caller.
std::span<const std::uint8_t> chars_of(const PropValue& v) {
  if (const auto* t = v.if_text()) return {reinterpret_cast<const std::uint8_t*>(t->data()), t->size()};
  return v.if_bytes()->bytes;
}


void put_f32_le(Bytes& out, const PropValue& v) { platform::le::append32(out, std::bit_cast<std::uint32_t>(*v.if_f32())); }

SceneError points_at_nothing() {
  return SceneError::not_yet("a property that points at a thing the scene does not have");
}

// Turns back what referent_value made. A ref is looked up by its id, a Referent gives its stored
// number, and what remains, the empty value, is -1. A ref without a number is an error, not -1, so
// a broken link is not quietly written as no link.
SceneResult<std::int32_t> number_of(const PropValue& v, const WriteContext& context) {
  if (const auto* r = v.if_ref()) {
    auto it = context.numbers.find(r->id);
    if (it == context.numbers.end()) return std::unexpected(points_at_nothing());
    return it->second;
  }
  if (const auto* n = v.if_named()) return static_cast<std::int32_t>(*n->values[0].if_int());
  return -1;
}

// Field `at` of a value; the plain rows hold the value itself.
const PropValue& field(const PropType& row, const PropValue& v, std::size_t at) {
  return row.name.empty() ? v : fields_of(v)[at];
}

// Writes one field across all values; write_column calls it once per letter, which gives the
// field-after-field order read_spread_row expects.
void put_letter_column(Bytes& out, const PropType& row, Values values, std::size_t at) {
  const std::size_t n = values.size();
  const char letter = row.letters[at];
  if (letter == 'f') {
    std::vector<float> floats(n);
    for (std::size_t j = 0; j < n; ++j) floats[j] = *field(row, *values[j], at).if_f32();
    put_f32s(out, floats);
  } else if (letter == 'i' || letter == 'u') {
    std::vector<std::uint32_t> words(n);
    for (std::size_t j = 0; j < n; ++j) {
      const std::int64_t v = *field(row, *values[j], at).if_int();
      // Signed numbers are folded so that small negatives stay small words: 0, -1, 1 become 0, 1,
      // 2. The 'u' letter is stored as it is.
      words[j] = letter == 'i' ? zigzag32(static_cast<std::int32_t>(v)) : static_cast<std::uint32_t>(v);
    }
    put_u32s(out, words);
  } else if (letter == 'l') {
    Bytes big;
    big.reserve(n * 8);
    for (std::size_t j = 0; j < n; ++j) {
      const std::uint64_t z = zigzag64(*field(row, *values[j], at).if_int());
      // Top byte first, so 1 is seven zero bytes and then a 1. The buffer is laid out whole before
      // put_spread, which is told that each value is 8 bytes wide.
      for (int shift = 56; shift >= 0; shift -= 8) big.push_back(static_cast<std::uint8_t>(z >> shift));
    }
    put_spread(out, big, 8);
  } else {
    for (std::size_t j = 0; j < n; ++j) out.push_back(static_cast<std::uint8_t>(*field(row, *values[j], at).if_int()));
  }
}

// Whole values one after another, as read_record_row takes them.
void put_records(Bytes& out, const PropType& row, Values values) {
  for (const PropValue* v : values) {
    const Fields& f = fields_of(*v);
    for (std::size_t i = 0; i < row.letters.size(); ++i) {
      if (row.letters[i] == 'F') {
        put_f32_le(out, f[i]);
      } else {
        // The cast keeps the low 16 bits, so -1 goes out as 65535 and the reader's signed cast
        // brings it back.
        platform::le::append16(out, static_cast<std::uint16_t>(*f[i].if_int()));
      }
    }
  }
}

// A CFrame value's position then rotation, and whether a thirteenth field
// asks for the full matrix; an absent OptionalCFrame is the identity.
struct FrameFloats {
  // Starts at zero, which is also the position an absent frame is written with.
  PropValue::Floats floats{};
  bool full = false;
};

// Brings the three shapes a frame can have to one: a compact frame, which is never full, a value
// without fields, and twelve or thirteen named fields.
FrameFloats frame_floats(const PropValue& v) {
  FrameFloats out;
  if (const PropValue::Floats* floats = v.if_frame()) {
    out.floats = *floats;
    return out;
  }
  const Fields& f = fields_of(v);
  if (f.empty()) {
    const Rotation identity = *rotation_of(2);
    std::copy(identity.begin(), identity.end(), out.floats.begin() + 3);
    return out;
  }
  for (std::size_t i = 0; i < out.floats.size(); ++i) out.floats[i] = *f[i].if_f32();
  // The count alone decides, as is_cframe has let a thirteenth field through only when it is true.
  out.full = f.size() == 13;
  return out;
}

// Per value a rotation record (an id byte, or 0 and nine floats when the
// matrix has no id or a thirteenth field asks for the full matrix), then
// the positions as three float sub-columns.
void write_cframes(Bytes& out, Values values) {
  // Positions are gathered here because they may be written only after the last rotation record.
  std::array<std::vector<float>, 3> position;
  for (auto& axis : position) axis.reserve(values.size());
  for (const PropValue* v : values) {
    const FrameFloats f = frame_floats(*v);
    Rotation r{};
    std::copy(f.floats.begin() + 3, f.floats.end(), r.begin());
    // A full frame does not ask for its id, so the matrix is written out even where the one-byte
    // form exists. This undoes the flag set by read_cframes.
    const auto id = f.full ? std::nullopt : rotation_id(r);
    if (id) {
      out.push_back(*id);
    } else {
      out.push_back(0);
      for (float x : r) platform::le::append32(out, std::bit_cast<std::uint32_t>(x));
    }
    for (std::size_t axis = 0; axis < 3; ++axis) position[axis].push_back(f.floats[axis]);
  }
  for (const auto& axis : position) put_f32s(out, axis);
}

// Whether an OptionalCFrame value is the absent one.
bool is_absent_frame(const PropValue& v) { return !v.if_frame() && fields_of(v).empty(); }

// Sorts the values into kinds, texts and numbers first and writes afterwards, so a ref that cannot
// be resolved returns before a byte is added to the column.
SceneResult<void> put_contents(Bytes& out, Values values, const WriteContext& context) {
  std::vector<std::uint32_t> kinds;
  std::vector<const PropValue*> texts;
  std::vector<std::int32_t> numbers;
  for (const PropValue* v : values) {
    const Fields& f = fields_of(*v);
    if (f.empty()) {
      kinds.push_back(zigzag32(0));
    } else if (is_chars(f[0])) {
      kinds.push_back(zigzag32(1));
      // Pointers into the values, used further down, so no text is copied on the way.
      texts.push_back(&f[0]);
    } else {
      kinds.push_back(zigzag32(2));
      auto number = TARNEL_TRY(number_of(f[0], context));
      numbers.push_back(number);
    }
  }
  put_u32s(out, kinds);
  platform::le::append32(out, static_cast<std::uint32_t>(texts.size()));
  for (const PropValue* t : texts) put_string(out, chars_of(*t));
  platform::le::append32(out, static_cast<std::uint32_t>(numbers.size()));
  put_referents(out, numbers);
  // The closing count, which read_contents requires to be zero.
  platform::le::append32(out, 0);
  return {};
}

// Does not check the shape of the values: each must already suit this row, as type_id_of decides
// it, or the dereferences below fail.
SceneResult<void> put_own_codec(Bytes& out, const PropType& row, Values values, const WriteContext& context) {
  switch (row.id) {
    case id::kString:
      for (const PropValue* v : values) put_string(out, chars_of(*v));
      return {};
    case id::kBool:
      for (const PropValue* v : values) out.push_back(*v->if_bool() ? 1 : 0);
      return {};
    case id::kFloat64:
      for (const PropValue* v : values) platform::le::append64(out, std::bit_cast<std::uint64_t>(*v->if_f64()));
      return {};
    case id::kCFrame:
      write_cframes(out, values);
      return {};
    // All numbers are resolved before any is written, as they go into a single call and one
    // failure must leave the column untouched.
    case id::kReferent: {
      std::vector<std::int32_t> numbers;
      for (const PropValue* v : values) {
        auto number = TARNEL_TRY(number_of(*v, context));
        numbers.push_back(number);
      }
      put_referents(out, numbers);
      return {};
    }
    case id::kNumberSequence:
    case id::kColorSequence: {
      const std::size_t width = row.id == id::kNumberSequence ? kNumberKeypoint : kColorKeypoint;
      for (const PropValue* v : values) {
        // The division is exact because passes accepts only whole keypoints. At a width of 3, six
        // floats give a count of 2.
        platform::le::append32(out, static_cast<std::uint32_t>(fields_of(*v).size() / width));
        for (const PropValue& f : fields_of(*v)) put_f32_le(out, f);
      }
      return {};
    }
    case id::kPhysicalProperties:
      for (const PropValue* v : values) {
        const Fields& f = fields_of(*v);
        // The flag follows from the number of fields, and the reader uses it to know how many
        // floats to take.
        out.push_back(f.empty() ? 0 : f.size() == 5 ? kCustomPhysics : kCustomPhysicsSix);
        for (const PropValue& x : f) put_f32_le(out, x);
      }
      return {};
    case id::kSharedString: {
      std::vector<std::uint32_t> indexes;
      for (const PropValue* v : values) {
        const auto& key = fields_of(*v)[0].if_bytes()->bytes;
        // The index is the entry's place in the file's table, found by key; of equal keys the
        // first is used. A key that is not there is an error, since the reader would refuse an
        // index outside the table.
        auto it = std::find_if(context.shared.begin(), context.shared.end(),
                               [&](const SharedEntry& e) { return e.key == key; });
        if (it == context.shared.end()) {
          return std::unexpected(SceneError::not_yet("a shared string that the file does not hold"));
        }
        indexes.push_back(static_cast<std::uint32_t>(it - context.shared.begin()));
      }
      put_u32s(out, indexes);
      return {};
    }
    case id::kBytecode:
      for (const PropValue* v : values) put_string(out, fields_of(*v)[0].if_bytes()->bytes);
      return {};
    case id::kOptionalCFrame:
      out.push_back(kOptionalCFrameMarker);
      // Absent values still get a frame, the identity, because the frames are stored for all
      // values and only the bytes after the second marker tell which are present.
      write_cframes(out, values);
      out.push_back(kOptionalPresenceMarker);
      for (const PropValue* v : values) out.push_back(is_absent_frame(*v) ? 0 : 1);
      return {};
    case id::kUniqueId: {
      Bytes stored;
      for (const PropValue* v : values) {
        const auto& b = fields_of(*v)[0].if_bytes()->bytes;
        // The reverse of read_unique_ids: value bytes 12 to 15 go first, then 8 to 11, then 0 to
        // 7, and the 16-byte groups are spread together.
        stored.insert(stored.end(), b.begin() + 12, b.end());
        stored.insert(stored.end(), b.begin() + 8, b.begin() + 12);
        stored.insert(stored.end(), b.begin(), b.begin() + 8);
      }
      put_spread(out, stored, 16);
      return {};
    }
    case id::kFont:
      for (const PropValue* v : values) {
        const Fields& f = fields_of(*v);
        put_string(out, chars_of(f[0]));
        platform::le::append16(out, static_cast<std::uint16_t>(*f[1].if_int()));
        out.push_back(static_cast<std::uint8_t>(*f[2].if_int()));
        put_string(out, chars_of(f[3]));
      }
      return {};
    case id::kContent:
      return put_contents(out, values, context);
    default:
      return {};
  }
}

}  // namespace

// A 32-bit little-endian length and then the bytes, with no terminator, so zero bytes inside a
// string survive.
void put_string(Bytes& out, std::span<const std::uint8_t> bytes) {
  platform::le::append32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Chooses the type from the value alone, and answers nothing when no column can hold it. The
// choice has to come before write_column, which does not test the values again.
std::optional<std::uint8_t> type_id_of(const PropValue& value) {
  switch (value.tag()) {
    // An empty value shares the referent type because it stands for no target, and number_of
    // writes it as -1.
    case PropValue::Tag::Empty:
    case PropValue::Tag::Ref:
      return id::kReferent;
    case PropValue::Tag::Bool:
      return id::kBool;
    case PropValue::Tag::Int:
      // A plain integer is only ever offered the 32-bit type: 2147483647 gets it, and 2147483648
      // gets none.
      return is_i32(value) ? std::optional<std::uint8_t>(id::kInt32) : std::nullopt;
    case PropValue::Tag::F32:
      return id::kFloat32;
    case PropValue::Tag::F64:
      return id::kFloat64;
    case PropValue::Tag::Text:
    case PropValue::Tag::Bytes:
      return id::kString;
    case PropValue::Tag::Named: {
      // Which rows take a value depends on the kinds of its fields alone,
      // and every frame's are twelve floats.
      static const Fields kFrameFields(std::tuple_size_v<PropValue::Floats>, PropValue::of_f32(0));
      const PropType* row = find_type(value.named_name());
      // The name finds the row, but the fields must fit as well, so a known name with a wrong
      // field count or range still gets no type.
      if (row && passes(*row, value.if_frame() ? kFrameFields : value.if_named()->values)) return row->id;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// Appends to what is already in the buffer. The pointers must not be null and every value must
// suit the type id. The errors that can come back, an unresolved ref or an unknown shared string,
// arise before the column's first byte, so a failure leaves the buffer as it was.
SceneResult<void> write_column(Bytes& out, std::uint8_t type_id, Values values, const WriteContext& context) {
  const PropType* row = find_type(type_id);
  if (!row) return {};
  if (row->mode == 0) {
    for (std::size_t at = 0; at < row->letters.size(); ++at) put_letter_column(out, *row, values, at);
    return {};
  }
  if (row->mode == 1) {
    put_records(out, *row, values);
    return {};
  }
  return put_own_codec(out, *row, values, context);
}

}  // namespace tarnel::scene::roblox::columns
