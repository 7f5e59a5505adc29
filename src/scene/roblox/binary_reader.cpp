// The binary form read into a Document: strict about the file's structure
// (every length, count and cross reference checked, each fault with its own
// text) and lenient about property values, whose undecodable columns are
// kept as bytes. Counts are checked against the bytes left before anything
// is allocated for them, and three budgets bound the work: the unpacked
// size of all chunks, the number of things and an estimate of memory.

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "cas/blake3.h"
#include "cas/hex.h"
#include "dewrap/lz4.h"
#include "dewrap/zstd.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/columns.h"
#include "scene/roblox/earlier_things.h"
#include "scene/roblox/knit.h"
#include "text/text.h"

namespace tarnel::scene::roblox {

namespace {

using columns::Reader;
using graph::EntityId;
using graph::PropValue;

constexpr const char* kEndsEarly = "a Roblox file that ends early, or a chunk that is not as long as it says";
constexpr const char* kOverBudget = "a scene that would take more than a gigabyte of memory to hold";

SceneError unreadable(std::string text) { return SceneError::unreadable(std::move(text)); }

// One decoded column: a value for each member of its class, in INST order.
struct Column {
  std::string property;
  std::vector<PropValue> values;
  // Per member, whether its value was let go of because the earlier
  // version's thing holds it alike; empty when none was.
  std::vector<bool> held_earlier;
};

struct Class {
  graph::Interned name;
  std::vector<std::uint32_t> members;  // read places, in INST order
  std::unordered_set<std::string> read_names;
  std::vector<Column> columns;  // handed to the things once all are read
  std::uint8_t kind = 0;
};

struct Undecoded {
  std::uint32_t class_number;
  std::string property;
  std::uint8_t type_id;
  Bytes bytes;
};

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The value of the name, looking first where the name stood in the last
// block asked: the things of one class mostly have the same properties.
const PropValue* find_from(const graph::Props& props, const std::string& name, std::size_t& hint) {
  if (hint < props.size() && props.begin()[static_cast<std::ptrdiff_t>(hint)].first == name) {
    return &props.begin()[static_cast<std::ptrdiff_t>(hint)].second;
  }
  auto it = std::lower_bound(props.begin(), props.end(), name,
                             [](const graph::Props::Pair& p, const std::string& n) { return p.first < n; });
  if (it == props.end() || it->first != name) return nullptr;
  hint = static_cast<std::size_t>(it - props.begin());
  return &it->second;
}

std::string hex_of(const Bytes& bytes) {
  std::string out;
  cas::hex::append(out, bytes);
  return out;
}

class BinaryReader {
 public:
  BinaryReader(std::span<const std::uint8_t> data, const EarlierThings* earlier, EarlierThings* gives)
      : data_(data), doc_(Document::make(Form::Binary)), earlier_(earlier), beside_(earlier), gives_(gives) {}

  SceneResult<Document> read() {
    if (data_.size() < binary::kVersionAt ||
        !std::equal(binary::kMagic.begin(), binary::kMagic.end(), data_.begin()) ||
        !std::equal(binary::kSignature.begin(), binary::kSignature.end(), data_.begin() + binary::kMagic.size())) {
      return std::unexpected(unreadable("a file that begins like a Roblox file and then does not go on like one"));
    }
    if (data_.size() < binary::kHeaderLen) return std::unexpected(unreadable(kEndsEarly));
    if (platform::le::load16(data_.data() + binary::kVersionAt) != 0) {
      return std::unexpected(SceneError::not_yet("a Roblox file of a newer version"));
    }
    std::copy_n(data_.begin() + binary::kReservedAt, 8, doc_.reserved.begin());
    // Room for the things the header says there are, as no chunk says how
    // many come after it: growing the vector piece by piece held twice its
    // size while it moved. Only a hint, bounded so that a file that lies
    // cannot make much room for nothing; each INST chunk is checked.
    const std::size_t said = platform::le::load32(data_.data() + binary::kThingsAt);
    things_.reserve(std::min({said, std::size_t{binary::kMaxThings}, data_.size() / binary::kReferentLen}));
    std::size_t p = binary::kHeaderLen;
    for (;;) {
      if (p >= data_.size()) return std::unexpected(unreadable("a Roblox file with no END"));
      auto next = TARNEL_TRY(read_chunk(p));
      if (!next) return finish();
      p = *next;
    }
  }

 private:
  // The offset of the next chunk, or nothing after END.
  SceneResult<std::optional<std::size_t>> read_chunk(std::size_t p) {
    if (data_.size() - p < binary::kChunkHeaderLen) return std::unexpected(unreadable(kEndsEarly));
    binary::ChunkName name;
    std::copy_n(data_.begin() + p, 4, name.begin());
    const std::uint32_t packed = platform::le::load32(data_.data() + p + 4);
    const std::uint32_t unpacked = platform::le::load32(data_.data() + p + 8);
    if (unpacked > allowance_) {
      return std::unexpected(SceneError::over_limit("chunks that unpack to more than 512 MiB"));
    }
    allowance_ -= unpacked;
    const std::size_t length = packed != 0 ? packed : unpacked;
    const std::size_t start = p + binary::kChunkHeaderLen;
    if (length > data_.size() - start) return std::unexpected(unreadable(kEndsEarly));
    const std::span<const std::uint8_t> stored = data_.subspan(start, length);
    const std::size_t next = start + length;

    Bytes unpacked_bytes;
    std::span<const std::uint8_t> payload = stored;
    if (packed != 0) {
      auto out = TARNEL_TRY(unpack(stored, unpacked));
      unpacked_bytes = std::move(out);
      payload = unpacked_bytes;
    } else if (name != binary::kEnd && !mode_) {
      mode_ = binary::kStored;
    }

    Reader r(payload);
    SceneResult<void> done;
    if (name == binary::kMeta) {
      done = read_meta(r);
    } else if (name == binary::kSstr) {
      done = read_sstr(r);
    } else if (name == binary::kInst) {
      done = read_inst(r);
    } else if (name == binary::kProp) {
      done = read_prop(r);
    } else if (name == binary::kPrnt) {
      done = read_prnt(r);
    } else if (name == binary::kEnd) {
      doc_.end_payload.assign(payload.begin(), payload.end());
      doc_.trailing.assign(data_.begin() + static_cast<std::ptrdiff_t>(next), data_.end());
      return std::optional<std::size_t>();
    } else {
      doc_.file.chunks.push_back(KeptChunk{!read_inst_, name, Bytes(payload.begin(), payload.end())});
    }
    if (!done) return std::unexpected(done.error());
    return std::optional<std::size_t>(next);
  }

  SceneResult<Bytes> unpack(std::span<const std::uint8_t> stored, std::uint32_t unpacked) {
    const bool zstd = stored.size() >= 4 && std::equal(binary::kZstdMagic.begin(), binary::kZstdMagic.end(), stored.begin());
    if (!mode_) mode_ = zstd ? binary::kZstd : binary::kLz4;
    if (zstd) {
      auto out = dewrap::zstd::decompress_bounded(stored, unpacked);
      if (!out) return std::unexpected(unreadable("a chunk that does not unpack (" + out.error().to_string() + ")"));
      if (out->size() != unpacked) return std::unexpected(unreadable("a chunk that does not unpack to the length it says"));
      return std::move(*out);
    }
    auto out = dewrap::lz4::decompress_block_with_dict_limit(stored, unpacked, {}, unpacked);
    if (!out) return std::unexpected(unreadable("a chunk that does not unpack (" + out.error().to_string() + ")"));
    return std::move(*out);
  }

  SceneResult<void> read_meta(Reader& r) {
    if (doc_.file.meta) return std::unexpected(unreadable("two META chunks"));
    auto n = r.u32();
    if (!n) return std::unexpected(unreadable(kEndsEarly));
    if (*n > r.left() / binary::kMetaPairMin) {
      return std::unexpected(unreadable("a META chunk that says it holds more than it does"));
    }
    MetaPairs pairs;
    pairs.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto key = r.string();
      if (!key) return std::unexpected(unreadable(kEndsEarly));
      auto value = r.string();
      if (!value) return std::unexpected(unreadable(kEndsEarly));
      pairs.emplace_back(Bytes(key->begin(), key->end()), Bytes(value->begin(), value->end()));
    }
    if (!r.at_end()) return std::unexpected(unreadable("a META chunk with more in it than it says"));
    doc_.file.meta = std::move(pairs);
    return {};
  }

  SceneResult<void> read_sstr(Reader& r) {
    if (doc_.had_shared_chunk) return std::unexpected(unreadable("two SSTR chunks"));
    doc_.had_shared_chunk = true;
    auto version = r.u32();
    if (!version) return std::unexpected(unreadable(kEndsEarly));
    if (*version != 0) return std::unexpected(SceneError::not_yet("shared strings of a newer version"));
    auto n = r.u32();
    if (!n) return std::unexpected(unreadable(kEndsEarly));
    if (*n > r.left() / binary::kSharedEntryMin) {
      return std::unexpected(unreadable("an SSTR chunk that says it holds more than it does"));
    }
    std::map<Bytes, std::size_t> by_hash;
    doc_.shared.reserve(*n);
    for (std::uint32_t i = 0; i < *n; ++i) {
      auto hash = r.take(16);
      if (!hash) return std::unexpected(unreadable(kEndsEarly));
      auto value = r.string();
      if (!value) return std::unexpected(unreadable(kEndsEarly));
      SharedEntry entry{Bytes(hash->begin(), hash->end()), Bytes(value->begin(), value->end())};
      if (std::all_of(entry.key.begin(), entry.key.end(), [](std::uint8_t b) { return b == 0; })) {
        const cas::blake3::Digest digest = cas::blake3::hash(entry.value);
        entry.key.assign(digest.begin(), digest.begin() + 16);
        entry.zero_hash = true;
      }
      auto [it, fresh] = by_hash.try_emplace(entry.key, doc_.shared.size());
      if (!fresh && doc_.shared[it->second].value != entry.value) {
        return std::unexpected(unreadable("two shared strings with one hash"));
      }
      doc_.shared.push_back(std::move(entry));
    }
    if (!r.at_end()) return std::unexpected(unreadable("an SSTR chunk with more in it than it says"));
    return {};
  }

  SceneResult<void> read_inst(Reader& r) {
    if (read_prop_ || read_prnt_) return std::unexpected(unreadable("an INST chunk after the properties have begun"));
    auto number = r.u32();
    auto name = number ? r.string() : std::nullopt;
    if (!name) return std::unexpected(unreadable(kEndsEarly));
    if (!text::is_utf8(as_text(*name))) return std::unexpected(unreadable("a class whose name is not text"));
    auto kind = r.u8();
    if (!kind) return std::unexpected(unreadable(kEndsEarly));
    if (*kind >= 2) return std::unexpected(SceneError::not_yet("an INST chunk of a kind Tarnel does not know"));
    auto n = r.u32();
    if (!n) return std::unexpected(unreadable(kEndsEarly));
    if (*n > r.left() / binary::kReferentLen) {
      return std::unexpected(unreadable("an INST chunk that says it holds more than it does"));
    }
    if (things_.size() + *n > binary::kMaxThings) return std::unexpected(SceneError::over_limit("more than 1,000,000 things"));
    if (std::uint64_t{*n} * binary::kCostPerThing > budget_) return std::unexpected(SceneError::over_limit(kOverBudget));
    budget_ -= std::uint64_t{*n} * binary::kCostPerThing;
    auto referents = r.referents(*n);
    if (!referents) return std::unexpected(unreadable(kEndsEarly));
    if (r.left() != (*kind == 1 ? *n : 0)) return std::unexpected(unreadable("an INST chunk that is not as long as it says"));
    Class cls;
    cls.name = graph::Interned(as_text(*name));
    cls.kind = *kind;
    cls.members.reserve(*n);
    for (std::int32_t referent : *referents) {
      const auto place = static_cast<std::uint32_t>(things_.size());
      if (referent == -1 || !referent_map_.try_emplace(referent, place).second) {
        return std::unexpected(unreadable("two things with one number, or a thing numbered as nothing is"));
      }
      cls.members.push_back(place);
      Loose thing;
      thing.class_name = cls.name;
      thing.note.number = referent;
      thing.note.order = place;
      thing.note.service = *kind;
      things_.push_back(std::move(thing));
    }
    if (!classes_.try_emplace(*number, std::move(cls)).second) {
      return std::unexpected(unreadable("two INST chunks with one number"));
    }
    read_inst_ = true;
    return {};
  }

  SceneResult<void> read_prop(Reader& r) {
    auto number = r.u32();
    if (!number) return std::unexpected(unreadable(kEndsEarly));
    auto cls = classes_.find(*number);
    if (cls == classes_.end()) return std::unexpected(unreadable("a property of a class the file does not have"));
    auto name = r.string();
    if (!name) return std::unexpected(unreadable(kEndsEarly));
    if (!text::is_utf8(as_text(*name))) return std::unexpected(unreadable("a property whose name is not text"));
    auto type_id = r.u8();
    if (!type_id) return std::unexpected(unreadable(kEndsEarly));
    std::string property(as_text(*name));
    if (!cls->second.read_names.insert(property).second) {
      return std::unexpected(unreadable("a property given twice for one class"));
    }
    if (!read_prop_ && earlier_) match_earlier();
    read_prop_ = true;
    const auto& members = cls->second.members;
    if (members.empty()) return {};
    const Bytes raw(r.rest().begin(), r.rest().end());
    columns::ReadContext context{referent_map_, doc_.shared, budget_};
    // Values the earlier version's thing holds alike are let go of as they
    // are made, and marked; counted once the whole column is read.
    std::vector<bool> held;
    std::size_t hint = 0;
    const std::function<bool(std::size_t, const PropValue&)> held_earlier = [&](std::size_t j, const PropValue& v) {
      const graph::Props* e = earlier_at_[members[j]];
      if (!e || unlike_[members[j]] || holds_ref(v)) return false;
      const PropValue* there = find_from(*e, property, hint);
      if (!there || !(*there == v)) return false;
      if (held.empty()) held.assign(members.size(), false);
      held[j] = true;
      return true;
    };
    // A Name becomes the thing's name, so it is always kept.
    if (earlier_ && property != "Name") context.held_elsewhere = &held_earlier;
    auto values = columns::read_column(*type_id, r, members.size(), context);
    if (context.over_budget) return std::unexpected(SceneError::over_limit(kOverBudget));
    if (!values) {
      undecoded_.push_back(Undecoded{*number, std::move(property), *type_id, raw});
      return {};
    }
    // Counted only now: a column that fails late is kept as bytes, not as
    // a property of the things.
    if (context.held_elsewhere) {
      for (std::size_t j = 0; j < members.size(); ++j) {
        if (!held.empty() && held[j]) {
          ++alike_[members[j]];
        } else {
          unlike_[members[j]] = true;
        }
      }
    }
    cls->second.columns.push_back(Column{std::move(property), std::move(*values), std::move(held)});
    return {};
  }

  // Pairs each thing with the earlier version's thing of the same number
  // and class, once that version's reader has given them out. Versions of
  // one file keep their numbers; where they do not, the values compared
  // simply differ.
  void match_earlier() {
    const EarlierThings::Table* table = earlier_->wait();
    if (!table) {
      earlier_ = nullptr;
      return;
    }
    earlier_at_.assign(things_.size(), nullptr);
    alike_.assign(things_.size(), 0);
    unlike_.assign(things_.size(), false);
    for (std::size_t at = 0; at < things_.size(); ++at) {
      earlier_at_[at] = table->find(*things_[at].note.number, things_[at].class_name);
    }
  }

  // This version's blocks for the readers of other versions: those that
  // hold no reference.
  EarlierThings::Table earlier_table() const {
    EarlierThings::Table table;
    table.things.reserve(things_.size());
    for (const auto& [number, cls] : classes_) {
      const auto index = static_cast<std::uint32_t>(table.classes.size());
      table.classes.push_back(cls.name);
      for (std::uint32_t at : cls.members) {
        const Loose& thing = things_[at];
        if (thing.props.empty()) continue;
        if (std::any_of(thing.props.begin(), thing.props.end(), [](const auto& pair) { return holds_ref(pair.second); })) {
          continue;
        }
        table.things.push_back(EarlierThings::Thing{*thing.note.number, index, thing.props});
      }
    }
    return table;
  }

  // Whether the thing at a read place takes the earlier thing's property
  // block whole: every property it has was found there alike, and the
  // earlier thing has no other.
  bool shares_earlier(std::size_t at, std::size_t props) const {
    return !earlier_at_.empty() && earlier_at_[at] && !unlike_[at] && props > 0 && alike_[at] == props &&
           earlier_at_[at]->size() == props;
  }

  // Each thing's properties in one vector of the right size, filled in name
  // order: setting them one column at a time grew and searched it for every
  // value. A column goes once its values have, so that the empty values it
  // leaves never pile up over the class.
  void give_columns(Class& cls, std::vector<Loose>& things) {
    std::sort(cls.columns.begin(), cls.columns.end(),
              [](const Column& a, const Column& b) { return a.property < b.property; });
    // A Name that is text becomes the thing's name, not a property.
    const std::size_t names = static_cast<std::size_t>(std::count_if(
        cls.columns.begin(), cls.columns.end(), [](const Column& c) { return c.property == "Name"; }));
    const std::size_t room = cls.columns.size() - names;
    std::vector<bool> shares(cls.members.size(), false);
    if (!earlier_at_.empty()) {
      for (const Column& column : cls.columns) {
        if (column.property != "Name") continue;
        for (std::size_t i = 0; i < cls.members.size(); ++i) {
          if (!column.values[i].if_text()) unlike_[cls.members[i]] = true;
        }
      }
      for (std::size_t i = 0; i < cls.members.size(); ++i) shares[i] = shares_earlier(cls.members[i], room);
    }
    for (Column& column : cls.columns) {
      std::size_t hint = 0;
      for (std::size_t i = 0; i < cls.members.size(); ++i) {
        Loose& thing = things[cls.members[i]];
        const bool held = !column.held_earlier.empty() && column.held_earlier[i];
        const PropValue& value =
            held ? *find_from(*earlier_at_[cls.members[i]], column.property, hint) : column.values[i];
        if (shares[i]) {
          take_name_and_unique(thing, column.property, value);
        } else {
          give(thing, room, column.property, held ? PropValue(value) : std::move(column.values[i]));
        }
      }
      column = Column{};
    }
    for (std::size_t i = 0; i < cls.members.size(); ++i) {
      if (shares[i]) things[cls.members[i]].props = *earlier_at_[cls.members[i]];
    }
    cls.columns.clear();
  }

  // What a thing takes from its properties besides the properties: its name,
  // and its UniqueId when it has one.
  static bool take_name_and_unique(Loose& thing, const std::string& property, const PropValue& value) {
    if (property == "Name" && value.if_text()) {
      thing.name = *value.if_text();
      return true;
    }
    if (property == "UniqueId") {
      const auto* named = value.if_named();
      const auto* bytes = named && !named->values.empty() ? named->values[0].if_bytes() : nullptr;
      if (bytes && std::any_of(bytes->bytes.begin(), bytes->bytes.end(), [](std::uint8_t b) { return b != 0; })) {
        thing.unique = hex_of(bytes->bytes);
      }
    }
    return false;
  }

  static void give(Loose& thing, std::size_t columns, const std::string& property, PropValue value) {
    if (take_name_and_unique(thing, property, value)) return;
    auto& pairs = thing.props.pairs();
    if (pairs.empty()) pairs.reserve(columns);
    pairs.emplace_back(property, std::move(value));
  }

  SceneResult<void> read_prnt(Reader& r) {
    if (read_prnt_) return std::unexpected(unreadable("two PRNT chunks"));
    read_prnt_ = true;
    auto version = r.u8();
    if (!version) return std::unexpected(unreadable(kEndsEarly));
    if (*version != 0) return std::unexpected(SceneError::not_yet("a PRNT chunk of a newer version"));
    auto n = r.u32();
    if (!n) return std::unexpected(unreadable(kEndsEarly));
    if (*n > r.left() / binary::kParentPairMin) {
      return std::unexpected(unreadable("a PRNT chunk that says it holds more than it does"));
    }
    auto kids = r.referents(*n);
    auto parents = kids ? r.referents(*n) : std::nullopt;
    if (!parents) return std::unexpected(unreadable(kEndsEarly));
    if (!r.at_end() || *n != things_.size()) {
      return std::unexpected(unreadable("a PRNT chunk that does not place every thing once"));
    }
    children_.assign(things_.size(), {});
    std::vector<bool> placed(things_.size(), false);
    for (std::size_t i = 0; i < *n; ++i) {
      auto child = referent_map_.find((*kids)[i]);
      if (child == referent_map_.end()) {
        return std::unexpected(unreadable("a PRNT chunk that places a thing the file does not have"));
      }
      if (placed[child->second]) return std::unexpected(unreadable("a PRNT chunk that places one thing twice"));
      placed[child->second] = true;
      if ((*parents)[i] == -1) {
        tops_.push_back(child->second);
        continue;
      }
      auto parent = referent_map_.find((*parents)[i]);
      if (parent == referent_map_.end()) {
        return std::unexpected(unreadable("a thing inside a thing the file does not have"));
      }
      children_[parent->second].push_back(child->second);
    }
    return {};
  }

  SceneResult<Document> finish() {
    doc_.chunk_mode = mode_.value_or(binary::kLz4);
    if (!read_prnt_) {
      if (!things_.empty()) return std::unexpected(unreadable("a Roblox file that does not say what is inside what"));
      children_.clear();
    }
    for (auto& [number, cls] : classes_) give_columns(cls, things_);
    // Given out before the ids are made, which take longest: the other
    // versions' readers compare their columns meanwhile.
    if (gives_) gives_->give(earlier_table());
    // The chunks are all read, and with them every use of the numbers: let
    // go of before the ids are made, the step that holds the most.
    referent_map_ = {};
    // Knit consumes the things; the places of the read keep each class's ids.
    const std::size_t count = things_.size();
    std::unique_lock<std::mutex> turn;
    if (const EarlierThings* turns = beside_ ? beside_ : gives_) turn = turns->turn_to_make_ids();
    auto knitted = TARNEL_TRY(knit(std::move(things_), tops_, children_));
    if (turn) turn.unlock();
    std::vector<const EntityId*> id_at(count, nullptr);
    for (const auto& [id, note] : knitted.notes) {
      if (note.order && *note.order < id_at.size()) id_at[*note.order] = &id;
    }
    for (Undecoded& u : undecoded_) {
      const Class& cls = classes_.at(u.class_number);
      Opaque opaque{cls.name, {}, std::move(u.property), std::move(u.bytes), cls.kind, u.type_id};
      for (std::uint32_t place : cls.members) {
        if (id_at[place]) opaque.ids.push_back(*id_at[place]);
      }
      doc_.file.opaque.push_back(std::move(opaque));
    }
    doc_.graph = std::move(knitted.graph);
    doc_.notes = std::move(knitted.notes);
    return std::move(doc_);
  }

  std::span<const std::uint8_t> data_;
  Document doc_;
  // Another version of the file, read before, whose property blocks this
  // one shares where its things' properties are the same: a merge holds
  // three versions that differ in few things. Per read place: the earlier
  // thing it is compared with, how many of its columns were found alike
  // there, and whether one was not.
  const EarlierThings* earlier_ = nullptr;
  const EarlierThings* beside_ = nullptr;  // as given, also once `earlier_` went without a table
  EarlierThings* gives_ = nullptr;  // where this version's blocks go for others
  std::vector<const graph::Props*> earlier_at_;
  std::vector<std::uint32_t> alike_;
  std::vector<bool> unlike_;
  std::uint64_t allowance_ = binary::kUnpackAllowance;
  std::uint64_t budget_ = binary::kMemoryBudget;
  std::optional<std::uint8_t> mode_;
  std::vector<Loose> things_;
  std::unordered_map<std::int32_t, std::uint32_t> referent_map_;
  std::map<std::uint32_t, Class> classes_;
  std::vector<std::size_t> tops_;
  std::vector<std::vector<std::size_t>> children_;
  std::vector<Undecoded> undecoded_;
  bool read_inst_ = false;
  bool read_prop_ = false;
  bool read_prnt_ = false;
};

}  // namespace

SceneResult<Document> parse_binary(std::span<const std::uint8_t> bytes, const EarlierThings* beside,
                                   EarlierThings* gives) {
  return BinaryReader(bytes, beside, gives).read();
}

}  // namespace tarnel::scene::roblox
