// Reading a version of a binary file beside an earlier one: the document is
// exactly what reading it alone gives, and only things whose properties are
// all the earlier thing's share its block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/byte_order.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/columns.h"
#include "scene/roblox/document.h"
#include "scene/roblox/stored_chunk.h"
#include "scene/roblox/earlier_things.h"
#include "scene/roblox/knit.h"
#include "support/test_data.h"

namespace tarnel::scene::roblox {
namespace {

using graph::Entity;
using graph::PropValue;
namespace le = platform::le;

Document read(const Bytes& bytes) {
  auto doc = Document::parse(bytes);
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : Document::make(Form::Binary);
}

Document read_beside(const Bytes& bytes, const Document& earlier) {
  auto doc = Document::parse_beside(bytes, earlier);
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : Document::make(Form::Binary);
}

bool one_block(const Entity& a, const Entity& b) {
  return !a.props.empty() && !b.props.empty() && &*a.props.begin() == &*b.props.begin();
}

// Everything a reader makes of a file, compared between two readings.
void expect_same_reading(const Document& alone, const Document& beside) {
  EXPECT_TRUE(alone.graph == beside.graph);
  ASSERT_EQ(alone.notes.size(), beside.notes.size());
  for (auto a = alone.notes.begin(), b = beside.notes.begin(); a != alone.notes.end(); ++a, ++b) {
    EXPECT_EQ(a->first, b->first);
    EXPECT_EQ(a->second.number, b->second.number);
    EXPECT_EQ(a->second.order, b->second.order);
    EXPECT_EQ(a->second.unnamed, b->second.unnamed);
  }
  EXPECT_TRUE(alone.file == beside.file);
}

// Things of the later document that share their block with the earlier
// thing of their number (ids change with names, numbers do not).
std::size_t shared_with(const Document& earlier, const Document& later) {
  std::map<std::int32_t, const Entity*> by_number;
  for (const auto& [id, note] : earlier.notes) {
    if (note.number) by_number.emplace(*note.number, earlier.graph.get(id));
  }
  std::size_t n = 0;
  for (const auto& [id, note] : later.notes) {
    auto there = note.number ? by_number.find(*note.number) : by_number.end();
    const Entity* e = later.graph.get(id);
    if (there != by_number.end() && there->second && e && one_block(*there->second, *e)) ++n;
  }
  return n;
}

bool holds_no_ref(const Entity& e) {
  return std::none_of(e.props.begin(), e.props.end(), [](const auto& p) { return holds_ref(p.second); });
}

// The first thing without references with a float property, and that
// property's name.
std::optional<std::pair<graph::EntityId, std::string>> some_float(const Document& doc) {
  for (const auto& [id, e] : doc.graph.entities) {
    if (!holds_no_ref(e)) continue;
    for (const auto& [name, value] : e.props) {
      if (value.if_f32()) return std::pair{id, name};
    }
  }
  return std::nullopt;
}

// Real files, each version made from the base by an edit as an editor saving
// it would: the edited thing holds its own block, the others share.
TEST(RobloxReadBeside, VersionsOfRealFilesReadAsAlone) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/roblox");
  auto files = ::tarnel::testing::files_with_extensions(dir, {".rbxm", ".rbxl"});
  ASSERT_FALSE(files.empty());
  struct Edit {
    const char* what;
    std::function<void(Document&)> edit;
    bool changes_one;
  };
  const Edit edits[] = {
      {"nothing", [](Document&) {}, false},
      {"a float", [](Document& d) {
         if (auto at = some_float(d)) {
           ASSERT_TRUE(d.graph.set_prop(at->first, at->second, PropValue::of_f32(1234.5f)));
         }
       }, true},
      {"a property taken away", [](Document& d) {
         if (auto at = some_float(d)) {
           ASSERT_TRUE(d.graph.remove_prop(at->first, at->second));
         }
       }, true},
  };
  for (const auto& path : files) {
    const Bytes base_bytes = ::tarnel::testing::read_file_bytes(path);
    const Document base = read(base_bytes);
    std::size_t refless = 0;
    for (const auto& [id, e] : base.graph.entities) {
      if (!e.props.empty() && holds_no_ref(e)) ++refless;
    }
    for (const Edit& edit : edits) {
      SCOPED_TRACE(path.string() + ", changed: " + edit.what);
      Document doc = read(base_bytes);
      edit.edit(doc);
      // Some files cannot be written with a property taken away (a column
      // of a kind not understood must keep its things as they were).
      auto version_bytes = doc.write();
      if (!version_bytes) continue;
      const Bytes& version = *version_bytes;
      const Document alone = read(version);
      const Document beside = read_beside(version, base);
      expect_same_reading(alone, beside);
      const bool changed = edit.changes_one && some_float(base);
      EXPECT_EQ(shared_with(base, beside), refless - (changed ? 1 : 0));
    }
  }
}

// A file built chunk by chunk: one class, Part, of two things numbered 1
// and 2, with the columns given.
Bytes prop_chunk(std::string_view name, std::uint8_t type, const Bytes& column) {
  Bytes p;
  le::append32(p, 0);
  columns::put_string(p, name);
  p.push_back(type);
  p.insert(p.end(), column.begin(), column.end());
  return stored("PROP", p);
}

struct Column {
  std::string_view name;
  std::uint8_t type;
  Bytes bytes;
};

Bytes two_parts(const std::vector<Column>& columns, const std::string& class_name = "Part") {
  Bytes out(binary::kMagic.begin(), binary::kMagic.end());
  out.insert(out.end(), binary::kSignature.begin(), binary::kSignature.end());
  out.resize(binary::kHeaderLen, 0);
  auto add = [&](const Bytes& chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); };
  Bytes inst;
  le::append32(inst, 0);
  columns::put_string(inst, class_name);
  inst.push_back(0);
  le::append32(inst, 2);
  columns::put_referents(inst, std::vector<std::int32_t>{1, 2});
  add(stored("INST", inst));
  for (const Column& c : columns) add(prop_chunk(c.name, c.type, c.bytes));
  Bytes prnt = {0};
  le::append32(prnt, 2);
  columns::put_referents(prnt, std::vector<std::int32_t>{1, 2});
  columns::put_referents(prnt, std::vector<std::int32_t>{-1, -1});
  add(stored("PRNT", prnt));
  add(stored(std::string_view("END\0", 4), {'<', '/', 'r', 'o', 'b', 'l', 'o', 'x', '>'}));
  return out;
}

Bytes floats(float a, float b) {
  Bytes out;
  columns::put_f32s(out, std::vector<float>{a, b});
  return out;
}

// Two CFrames at the given x, turned as the identity; `extra` bytes after
// the column make it one the reader keeps as bytes, found only at its end.
Bytes cframes(float x1, float x2, std::size_t extra = 0) {
  Bytes out = {0x02, 0x02};
  columns::put_f32s(out, std::vector<float>{x1, x2});
  columns::put_f32s(out, std::vector<float>{0, 0});
  columns::put_f32s(out, std::vector<float>{0, 0});
  out.insert(out.end(), extra, 0);
  return out;
}

Bytes texts(std::string_view a, std::string_view b) {
  Bytes out;
  columns::put_string(out, a);
  columns::put_string(out, b);
  return out;
}

Bytes unique_ids(std::uint8_t a, std::uint8_t b) {
  // 16 bytes a thing spread over 16 planes: only the last byte differs.
  Bytes out(32, 0);
  out[30] = a;
  out[31] = b;
  return out;
}

// The earlier file in every case: two Parts A and B at x 1 and 2, seen through.
const std::vector<Column> kEarlier = {{"Name", 0x01, texts("A", "B")},
                                      {"CFrame", 0x10, cframes(1, 2)},
                                      {"Transparency", 0x04, floats(0.5f, 0.5f)}};

TEST(RobloxReadBeside, OnlyThingsAlikeInEveryPropertyShare) {
  const Document earlier = read(two_parts(kEarlier));
  struct Case {
    const char* what;
    Bytes later;
    std::size_t shared;  // of the two things
  };
  const Case cases[] = {
      {"the same file", two_parts(kEarlier), 2},
      {"the second moved", two_parts({kEarlier[0], {"CFrame", 0x10, cframes(1, 7)}, kEarlier[2]}), 1},
      {"renamed: names are no property", two_parts({{"Name", 0x01, texts("C", "D")}, kEarlier[1], kEarlier[2]}), 2},
      {"a property more", two_parts({kEarlier[0], kEarlier[1], kEarlier[2], {"Z", 0x04, floats(0, 0)}}), 0},
      {"a property fewer", two_parts({kEarlier[0], kEarlier[1]}), 0},
      // Found undecodable only after its values were compared alike: the
      // column stays bytes, so the things lack a property the earlier have.
      {"a CFrame column kept as bytes", two_parts({kEarlier[0], {"CFrame", 0x10, cframes(1, 2, 1)}, kEarlier[2]}), 0},
      {"a name that is not text", two_parts({{"Name", 0x01, texts("A", "\xff")}, kEarlier[1], kEarlier[2]}), 1},
      {"the same numbers of another class", two_parts(kEarlier, "Wedge"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Document alone = read(c.later);
    const Document beside = read_beside(c.later, earlier);
    expect_same_reading(alone, beside);
    EXPECT_EQ(shared_with(earlier, beside), c.shared);
  }
}

// A thing sharing its block still takes its id from its UniqueId, which the
// reader finds among the values it let go of.
TEST(RobloxReadBeside, ASharingThingKeepsItsUniqueId) {
  std::vector<Column> columns = kEarlier;
  columns.push_back({"UniqueId", 0x1F, unique_ids(7, 9)});
  const Bytes bytes = two_parts(columns);
  const Document earlier = read(bytes);
  const Document beside = read_beside(bytes, earlier);
  expect_same_reading(read(bytes), beside);
  EXPECT_EQ(shared_with(earlier, beside), 2u);
  for (const auto& [id, e] : beside.graph.entities) EXPECT_TRUE(id.text().starts_with("u:")) << id;
}

// Blocks that hold a reference are never shared: the same number names
// another thing in another file.
TEST(RobloxReadBeside, ReferencesAreNeverShared) {
  Bytes refs;
  columns::put_referents(refs, std::vector<std::int32_t>{2, 1});
  std::vector<Column> columns = kEarlier;
  columns.push_back({"Target", 0x13, refs});
  const Bytes bytes = two_parts(columns);
  const Document earlier = read(bytes);
  const Document beside = read_beside(bytes, earlier);
  expect_same_reading(read(bytes), beside);
  EXPECT_EQ(shared_with(earlier, beside), 0u);
}

// A reader waiting for blocks that never come goes on without them, and a
// later giving changes nothing.
TEST(RobloxReadBeside, AClosedGiverLeavesReadersAlone) {
  const Bytes bytes = two_parts(kEarlier);
  EarlierThings things;
  things.close();
  things.give(EarlierThings::of(read(bytes)));
  EXPECT_EQ(things.wait(), nullptr);
  auto doc = Document::parse(bytes, &things, nullptr);
  ASSERT_TRUE(doc) << doc.error();
  expect_same_reading(read(bytes), *doc);
}

}  // namespace
}  // namespace tarnel::scene::roblox
