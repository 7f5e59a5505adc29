// Property columns decoded into values. A column that does not decode
// exactly (a fault in a codec, a wrong count or marker, bytes left over) is
// no error: the reader answers nothing and the file keeps the column's bytes.

#include <string>

#include "platform/bytes.h"
#include "scene/roblox/columns.h"
#include "text/text.h"

namespace tarnel::scene::roblox::columns {

namespace {

using graph::EntityId;
using graph::PropValue;
using Values = std::vector<PropValue>;
using Fields = std::vector<PropValue>;

// The one way out for a column that does not match its codec. Callers return it at the first
// mismatch and drop the values made so far, so a column is decoded whole or not at all.
std::optional<Values> fail() { return std::nullopt; }

// Takes a cost from the budget shared through the context. The comparison comes before the
// subtraction so the budget cannot run below zero: with 100 left, a cost of 100 leaves 0, while
// 120 is refused and leaves the 100 in place. The over_budget flag lets a caller tell this refusal
// from a column that is malformed.
bool charge(ReadContext& context, std::uint64_t cost) {
  if (cost > context.budget) {
    context.over_budget = true;
    return false;
  }
  context.budget -= cost;
  return true;
}

// One whole sub-column of a mode 0 row.
std::optional<Fields> letter_column(Reader& r, char letter, std::size_t n) {
  Fields out;
  out.reserve(n);
  switch (letter) {
    case 'f': {
      auto v = r.f32s(n);
      if (!v) return std::nullopt;
      for (float f : *v) out.push_back(PropValue::of_f32(f));
      break;
    }
    case 'i': {
      auto v = r.i32s(n);
      if (!v) return std::nullopt;
      for (std::int32_t i : *v) out.push_back(PropValue::of_int(i));
      break;
    }
    case 'l': {
      auto v = r.i64s(n);
      if (!v) return std::nullopt;
      for (std::int64_t i : *v) out.push_back(PropValue::of_int(i));
      break;
    }
    // Widened to a 64-bit integer, so 4294967295 stays positive instead of turning into -1.
    case 'u': {
      auto v = r.u32s(n);
      if (!v) return std::nullopt;
      for (std::uint32_t u : *v) out.push_back(PropValue::of_int(u));
      break;
    }
    // Every letter not named above is one raw byte a value, giving 0 to 255, the range fits_letter
    // allows for it on the way out.
    default: {
      auto v = r.take(n);
      if (!v) return std::nullopt;
      for (std::uint8_t b : *v) out.push_back(PropValue::of_int(b));
    }
  }
  return out;
}

// The bytes hold field after field, not value after value, so this turns the table on its side.
// With two letters and three values, the first sub-column has the first field of all three, the
// second has the second, and fields[1] ends up with the middle entry of each.
std::optional<Values> read_spread_row(const PropType& row, Reader& r, std::size_t n) {
  // A plain type is its one sub-column: no fields to gather.
  if (row.name.empty()) return letter_column(r, row.letters.front(), n);
  std::vector<Fields> fields(n);
  for (Fields& f : fields) f.reserve(row.letters.size());
  for (char letter : row.letters) {
    auto column = letter_column(r, letter, n);
    if (!column) return fail();
    for (std::size_t j = 0; j < n; ++j) fields[j].push_back(std::move((*column)[j]));
  }
  Values out;
  out.reserve(n);
  for (Fields& f : fields) out.push_back(PropValue::named(std::string(row.name), std::move(f)));
  return out;
}

// Unlike a spread row, each value's fields lie together here, so values are read one by one and a
// short read can stop in the middle of a value.
std::optional<Values> read_record_row(const PropType& row, Reader& r, std::size_t n) {
  Values out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    Fields f;
    f.reserve(row.letters.size());
    for (char letter : row.letters) {
      if (letter == 'F') {
        auto v = r.f32();
        if (!v) return fail();
        f.push_back(PropValue::of_f32(*v));
      } else {
        auto v = r.u16();
        if (!v) return fail();
        // The cast restores the sign of the 16 stored bits: 65535 becomes -1, and 32767 stays as
        // it is.
        f.push_back(PropValue::of_int(static_cast<std::int16_t>(*v)));
      }
    }
    out.push_back(PropValue::named(std::string(row.name), std::move(f)));
  }
  return out;
}

// Reads n strings lying one after another and lets the caller decide what value each becomes;
// kString and kBytecode differ only in that step.
template <typename Make>
std::optional<Values> each_string(Reader& r, std::size_t n, Make make) {
  Values out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto s = r.string();
    if (!s) return fail();
    out.push_back(make(*s));
  }
  return out;
}

// A CFrame column as its floats, each value's fields made only when asked:
// a column of fields made all at once would hold a dozen values a thing.
struct CFrames {
  std::vector<Rotation> rotations;
  std::array<std::vector<float>, 3> position;
  // Set only for a matrix that was written out in full although a rotation id exists for it.
  std::vector<bool> full;

  // Position first, then the nine rotation floats, then the optional flag. The writer's is_cframe
  // and frame_floats rely on this order.
  Fields fields(std::size_t j) const {
    Fields f;
    f.reserve(full[j] ? 13 : 12);
    for (const auto& axis : position) f.push_back(PropValue::of_f32(axis[j]));
    for (float v : rotations[j]) f.push_back(PropValue::of_f32(v));
    // Kept as a full matrix when written again, as the file had it.
    if (full[j]) f.push_back(PropValue::of_bool(true));
    return f;
  }
  // The value as `fields` would make it, without making the fields.
  PropValue value(std::string_view name, std::size_t j) const {
    // The compact frame has room for twelve floats and no flag, so a full matrix has to be kept as
    // named fields.
    if (full[j]) return PropValue::named(std::string(name), fields(j));
    PropValue::Floats floats;
    for (std::size_t axis = 0; axis < position.size(); ++axis) floats[axis] = position[axis][j];
    std::copy(rotations[j].begin(), rotations[j].end(), floats.begin() + 3);
    return PropValue::frame(name, floats);
  }
};

// All rotation records come first, one per value, and the positions follow as three float columns.
// A record is an id byte, with nine floats after it when the id is 0. An id that rotation_of does
// not know fails the column, as there is no matrix to stand for it.
std::optional<CFrames> read_cframes(Reader& r, std::size_t n) {
  CFrames out;
  out.rotations.resize(n);
  out.full.assign(n, false);
  for (std::size_t j = 0; j < n; ++j) {
    auto id = r.u8();
    if (!id) return std::nullopt;
    if (*id == 0) {
      for (float& f : out.rotations[j]) {
        auto v = r.f32();
        if (!v) return std::nullopt;
        f = *v;
      }
      // A matrix that has an id would be written back as that single id byte, changing the column,
      // so it is flagged. One without an id is written in full in any case and needs no flag.
      out.full[j] = rotation_id(out.rotations[j]).has_value();
    } else {
      auto rot = rotation_of(*id);
      if (!rot) return std::nullopt;
      out.rotations[j] = *rot;
    }
  }
  for (auto& axis : out.position) {
    auto v = r.f32s(n);
    if (!v) return std::nullopt;
    axis = std::move(*v);
  }
  return out;
}

// False when the context carries no callback. Otherwise the callback gets the value's position in
// the column, and a true answer makes the callers put an empty-constructed PropValue in its place.
bool held_elsewhere(const ReadContext& context, std::size_t j, const PropValue& value) {
  return context.held_elsewhere && (*context.held_elsewhere)(j, value);
}

// The fields of a frame at the origin with rotation id 2, the same frame the writer stores for an
// absent OptionalCFrame.
Fields identity_cframe() {
  Fields f(3, PropValue::of_f32(0.0f));
  const Rotation identity = *rotation_of(2);
  for (float v : identity) f.push_back(PropValue::of_f32(v));
  return f;
}

std::optional<Values> read_sequence(const PropType& row, Reader& r, std::size_t n, std::size_t width,
                                    ReadContext& context) {
  Values out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto k = r.u32();
    // Checked once here, which is why the floats below are taken without a test. With a width of 3
    // and 36 bytes left, at most 3 keypoints pass. Dividing the bytes left, rather than
    // multiplying the count, keeps a huge count from overflowing.
    if (!k || *k > r.left() / (4 * width)) return fail();
    // The charge in read_column is made before any keypoint count is known, so each sequence pays
    // for its own fields, and does so before memory is reserved for them.
    if (!charge(context, std::uint64_t{*k} * width * kCostPerSequenceField)) return fail();
    Fields f;
    f.reserve(*k * width);
    for (std::size_t i = 0; i < *k * width; ++i) f.push_back(PropValue::of_f32(*r.f32()));
    out.push_back(PropValue::named(std::string(row.name), std::move(f)));
  }
  return out;
}

// A flag byte per value says how many floats follow: none, five or six. The flag itself is not
// kept, since the writer finds it again from the number of fields; any other flag therefore has to
// fail.
std::optional<Values> read_physical(Reader& r, std::size_t n) {
  Values out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto flag = r.u8();
    if (!flag) return fail();
    std::size_t floats = 0;
    if (*flag == kCustomPhysics) {
      floats = 5;
    } else if (*flag == kCustomPhysicsSix) {
      floats = 6;
    } else if (*flag != 0) {
      return fail();
    }
    Fields f;
    f.reserve(floats);
    for (std::size_t i = 0; i < floats; ++i) {
      auto v = r.f32();
      if (!v) return fail();
      f.push_back(PropValue::of_f32(*v));
    }
    out.push_back(PropValue::named("PhysicalProperties", std::move(f)));
  }
  return out;
}

std::optional<Values> read_optional_cframes(Reader& r, std::size_t n) {
  // An optional without a value never equals the marker, so a reader that has run out fails here
  // just as a wrong byte does.
  if (r.u8() != kOptionalCFrameMarker) return fail();
  auto frames = read_cframes(r, n);
  if (!frames || r.u8() != kOptionalPresenceMarker) return fail();
  const Fields identity = identity_cframe();
  Values out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto present = r.u8();
    Fields fields = frames->fields(j);
    if (present == 1) {
      out.push_back(PropValue::named("OptionalCFrame", std::move(fields)));
    } else if (present == 0 && fields == identity) {
      out.push_back(PropValue::named("OptionalCFrame", {}));
    } else {
      return fail();
    }
  }
  return out;
}

// The stored order has the last part first. Stored bytes numbered 0 to 15 come out as 8 to 15,
// then 4 to 7, then 0 to 3; put_own_codec does the reverse.
std::optional<Values> read_unique_ids(Reader& r, std::size_t n) {
  auto raw = r.spread16(n);
  if (!raw) return fail();
  Values out;
  out.reserve(n);
  for (const auto& b : *raw) {
    platform::Bytes bytes(b.begin() + 8, b.end());
    bytes.insert(bytes.end(), b.begin() + 4, b.begin() + 8);
    bytes.insert(bytes.end(), b.begin(), b.begin() + 4);
    out.push_back(PropValue::named("UniqueId", {PropValue::bytes(std::move(bytes))}));
  }
  return out;
}

// Each font is stored whole: family, 16-bit weight, style byte, face. The fields keep that order,
// and the writer picks them by position.
std::optional<Values> read_fonts(Reader& r, std::size_t n) {
  Values out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    auto family = r.string();
    if (!family) return fail();
    auto weight = r.u16();
    auto style = r.u8();
    auto face = r.string();
    if (!weight || !style || !face) return fail();
    out.push_back(PropValue::named("Font", {text_or_bytes(*family), PropValue::of_int(*weight),
                                           PropValue::of_int(*style), text_or_bytes(*face)}));
  }
  return out;
}

// The kinds come first, then the texts and the referents in two lists of their own, each with its
// count. A value holds no index, so its entry is found by counting. For kinds 1, 0, 2, 1 there
// must be two texts and one referent, and the last value takes the second text.
std::optional<Values> read_contents(Reader& r, std::size_t n, const ReadContext& context) {
  auto kinds = r.i32s(n);
  if (!kinds) return fail();
  std::size_t uris = 0;
  std::size_t objects = 0;
  for (std::int32_t k : *kinds) {
    if (k == 1) ++uris;
    if (k == 2) ++objects;
    if (k < 0 || k > 2) return fail();
  }
  // The stored counts must agree with the kinds, which keeps next_text and next_ref within their
  // lists below.
  if (r.u32() != uris) return fail();
  std::vector<std::span<const std::uint8_t>> texts;
  for (std::size_t i = 0; i < uris; ++i) {
    auto s = r.string();
    if (!s) return fail();
    texts.push_back(*s);
  }
  if (r.u32() != objects) return fail();
  auto refs = r.referents(objects);
  // A third count closes the column. Only zero is accepted, as the writer puts nothing else there.
  if (!refs || r.u32() != 0u) return fail();
  Values out;
  out.reserve(n);
  std::size_t next_text = 0;
  std::size_t next_ref = 0;
  for (std::int32_t k : *kinds) {
    Fields f;
    if (k == 1) f.push_back(text_or_bytes(texts[next_text++]));
    if (k == 2) f.push_back(referent_value((*refs)[next_ref++], context.referents));
    out.push_back(PropValue::named("Content", std::move(f)));
  }
  return out;
}

std::optional<Values> read_own_codec(const PropType& row, Reader& r, std::size_t n, ReadContext& context) {
  switch (row.id) {
    case id::kString:
      return each_string(r, n, [](auto s) { return text_or_bytes(s); });
    case id::kBool: {
      auto bytes = r.take(n);
      if (!bytes) return fail();
      Values out;
      out.reserve(n);
      for (std::uint8_t b : *bytes) {
        // The writer knows only 0 and 1, so another byte could not be written back as it was.
        if (b > 1) return fail();
        out.push_back(PropValue::of_bool(b == 1));
      }
      return out;
    }
    case id::kFloat64: {
      Values out;
      out.reserve(n);
      for (std::size_t j = 0; j < n; ++j) {
        auto v = r.f64();
        if (!v) return fail();
        out.push_back(PropValue::of_f64(*v));
      }
      return out;
    }
    case id::kCFrame: {
      auto frames = read_cframes(r, n);
      if (!frames) return fail();
      Values out;
      out.reserve(n);
      for (std::size_t j = 0; j < n; ++j) {
        PropValue value = frames->value("CFrame", j);
        out.push_back(held_elsewhere(context, j, value) ? PropValue() : std::move(value));
      }
      return out;
    }
    case id::kReferent: {
      auto refs = r.referents(n);
      if (!refs) return fail();
      Values out;
      out.reserve(n);
      for (std::int32_t ref : *refs) out.push_back(referent_value(ref, context.referents));
      return out;
    }
    case id::kNumberSequence:
      return read_sequence(row, r, n, kNumberKeypoint, context);
    case id::kColorSequence:
      return read_sequence(row, r, n, kColorKeypoint, context);
    case id::kPhysicalProperties:
      return read_physical(r, n);
    case id::kSharedString: {
      auto indexes = r.u32s(n);
      if (!indexes) return fail();
      Values out;
      out.reserve(n);
      for (std::uint32_t i : *indexes) {
        // An index is good only for this file's table, so the value keeps the entry's key and the
        // writer looks the index up anew.
        if (i >= context.shared.size()) return fail();
        out.push_back(PropValue::named("SharedString", {PropValue::bytes(context.shared[i].key)}));
      }
      return out;
    }
    case id::kBytecode:
      // Kept as bytes even when they happen to be valid UTF-8, since the writer's passes accepts
      // nothing else for this type.
      return each_string(r, n, [](auto s) {
        return PropValue::named("Bytecode", {PropValue::bytes(platform::Bytes(s.begin(), s.end()))});
      });
    case id::kOptionalCFrame:
      return read_optional_cframes(r, n);
    case id::kUniqueId:
      return read_unique_ids(r, n);
    case id::kFont:
      return read_fonts(r, n);
    case id::kContent:
      return read_contents(r, n, context);
    default:
      return fail();
  }
}

}  // namespace

// Bytes that are not UTF-8 stay bytes rather than being repaired, so a string goes back out
// unchanged. The writer takes both forms for the same column.
PropValue text_or_bytes(std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text::is_utf8(view)) return PropValue::text(std::string(view));
  return PropValue::bytes(platform::Bytes(bytes.begin(), bytes.end()));
}

// The map is asked before -1 is treated as no target. With a map of 7 to 12, 7 becomes a ref to
// "12", -1 becomes empty, and 9 is kept as a Referent holding 9, so number_of can write the same
// number again.
PropValue referent_value(std::int32_t referent, const std::unordered_map<std::int32_t, std::uint32_t>& map) {
  if (auto it = map.find(referent); it != map.end()) return PropValue::ref(EntityId(std::to_string(it->second)));
  if (referent == -1) return PropValue::empty();
  return PropValue::named("Referent", {PropValue::of_int(referent)});
}

std::optional<std::vector<PropValue>> read_column(std::uint8_t type_id, Reader& reader, std::size_t n,
                                                  ReadContext& context) {
  const PropType* row = find_type(type_id);
  // A count larger than the bytes left is refused before anything of size n is reserved.
  if (!row || reader.left() < n) return fail();
  std::uint64_t estimate = 0;
  // The whole column is paid for before it is decoded: 1000 values at a cost of 48 take 48000,
  // plus the bytes left on rows that set costs_bytes. A sum that overflows counts as over budget.
  if (__builtin_mul_overflow(std::uint64_t{n}, std::uint64_t{row->cost}, &estimate) ||
      (row->costs_bytes && __builtin_add_overflow(estimate, std::uint64_t{reader.left()}, &estimate)) ||
      !charge(context, estimate)) {
    // Set here as well because an overflow skips the call to charge, which would have set it.
    context.over_budget = true;
    return fail();
  }
  std::optional<Values> values;
  if (row->mode == 0) {
    values = read_spread_row(*row, reader, n);
  } else if (row->mode == 1) {
    values = read_record_row(*row, reader, n);
  } else {
    values = read_own_codec(*row, reader, n, context);
  }
  if (!values || values->size() != n || !reader.at_end()) return fail();
  // CFrames, the largest values of most places, were asked about as they
  // were made; the others are asked here, a column at a time.
  if (context.held_elsewhere && row->id != id::kCFrame) {
    for (std::size_t j = 0; j < n; ++j) {
      // The value is emptied, not removed, so the column still has n entries and each index still
      // means the same thing.
      if (held_elsewhere(context, j, (*values)[j])) (*values)[j] = PropValue();
    }
  }
  return values;
}

}  // namespace tarnel::scene::roblox::columns
