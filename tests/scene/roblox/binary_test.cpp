// The binary form: files built chunk by chunk to reach every refusal of the
// reader, and documents written back in the layout they were read in.
#include <gtest/gtest.h>

#include "dewrap/lz4.h"
#include "dewrap/zstd.h"
#include "platform/byte_order.h"
#include "scene/roblox/binary_format.h"
#include "scene/roblox/columns.h"
#include "scene/roblox/document.h"
#include "scene/roblox/stored_chunk.h"

namespace tarnel::scene::roblox {
namespace {

using graph::Entity;
using graph::EntityId;
using graph::PropValue;
namespace le = platform::le;

Bytes header(std::uint16_t version = 0) {
  Bytes out(binary::kMagic.begin(), binary::kMagic.end());
  out.insert(out.end(), binary::kSignature.begin(), binary::kSignature.end());
  le::append16(out, version);
  out.resize(binary::kHeaderLen, 0);
  return out;
}

void put(Bytes& out, std::string_view text) {
  le::append32(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

Bytes end_chunk() { return stored(std::string_view("END\0", 4), {'<', '/', 'r', 'o', 'b', 'l', 'o', 'x', '>'}); }

Bytes inst(std::uint32_t number, std::string_view name, std::vector<std::int32_t> referents, std::uint8_t kind = 0) {
  Bytes p;
  le::append32(p, number);
  put(p, name);
  p.push_back(kind);
  le::append32(p, static_cast<std::uint32_t>(referents.size()));
  columns::put_referents(p, referents);
  if (kind == 1) p.insert(p.end(), referents.size(), 1);
  return stored("INST", p);
}

Bytes prop(std::uint32_t number, std::string_view name, std::uint8_t type, const Bytes& column) {
  Bytes p;
  le::append32(p, number);
  put(p, name);
  p.push_back(type);
  p.insert(p.end(), column.begin(), column.end());
  return stored("PROP", p);
}

Bytes names(std::vector<std::string_view> list) {
  Bytes out;
  for (auto n : list) put(out, n);
  return out;
}

Bytes prnt(std::vector<std::int32_t> children, std::vector<std::int32_t> parents) {
  Bytes p = {0};
  le::append32(p, static_cast<std::uint32_t>(children.size()));
  columns::put_referents(p, children);
  columns::put_referents(p, parents);
  return stored("PRNT", p);
}

Bytes file(std::vector<Bytes> chunks, Bytes head = header()) {
  for (const Bytes& c : chunks) head.insert(head.end(), c.begin(), c.end());
  return head;
}

// Two Folders A and B, B inside A.
Bytes two_folders(std::vector<Bytes> before = {}, std::vector<Bytes> after = {}) {
  std::vector<Bytes> chunks = before;
  chunks.push_back(inst(0, "Folder", {3, 5}));
  chunks.push_back(prop(0, "Name", 0x01, names({"A", "B"})));
  chunks.push_back(prnt({5, 3}, {3, -1}));
  chunks.insert(chunks.end(), after.begin(), after.end());
  chunks.push_back(end_chunk());
  return file(chunks);
}

std::string error_of(const Bytes& bytes) {
  auto doc = Document::parse(bytes);
  return doc ? "" : doc.error().to_string();
}

Document parsed(const Bytes& bytes) {
  auto doc = Document::parse(bytes);
  EXPECT_TRUE(doc) << doc.error();
  return doc ? std::move(*doc) : Document::make(Form::Binary);
}

Bytes written(const Document& doc) {
  auto out = doc.write();
  EXPECT_TRUE(out) << out.error();
  return out ? std::move(*out) : Bytes{};
}

const std::string kEndsEarly =
    "The scene cannot be read: a Roblox file that ends early, or a chunk that is not as long as it says.";

TEST(RobloxBinaryRead, TheSmallestFileAndTheHeader) {
  const Document empty = parsed(file({stored(std::string_view("END\0", 4), {})}));
  EXPECT_TRUE(empty.graph.entities.empty());
  EXPECT_EQ(empty.chunk_mode, 1);
  EXPECT_TRUE(empty.end_payload.empty());

  Bytes odd = header();
  odd[16] = 7;  // the counts are not read
  odd[24] = 0xAB;
  odd[31] = 0xCD;
  const Document kept = parsed(file({end_chunk()}, odd));
  EXPECT_EQ(kept.reserved[0], 0xAB);
  EXPECT_EQ(written(kept).at(31), 0xCD);

  const Bytes head = header();
  Bytes bad_signature = header();
  bad_signature[9] = 0;
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(binary::kMagic.begin(), binary::kMagic.end()),
       "The scene cannot be read: a file that begins like a Roblox file and then does not go on like one."},
      {bad_signature, "The scene cannot be read: a file that begins like a Roblox file and then does not go on like one."},
      {header(), "The scene cannot be read: a Roblox file with no END."},
      {Bytes(head.begin(), head.begin() + 20), kEndsEarly},
      {file({Bytes(15, 'x')}), kEndsEarly},
      {file({end_chunk()}, header(1)), "Tarnel cannot read this yet: a Roblox file of a newer version."},
      {file({stored("KEEP", Bytes(4, 0))}), "The scene cannot be read: a Roblox file with no END."},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(error_of(bytes), text) << bytes.size();
  Bytes past = file({stored("KEEP", Bytes(8, 0))});
  past.resize(past.size() - 1);
  EXPECT_EQ(error_of(past), kEndsEarly);
}

Bytes claiming(std::uint32_t packed, std::uint32_t unpacked, Bytes payload) {
  Bytes c = {'K', 'E', 'E', 'P'};
  le::append32(c, packed);
  le::append32(c, unpacked);
  le::append32(c, 0);
  c.insert(c.end(), payload.begin(), payload.end());
  return c;
}

TEST(RobloxBinaryRead, ChunksThatDoNotUnpack) {
  constexpr std::uint32_t kAllowance = 512u << 20;
  EXPECT_EQ(error_of(file({claiming(4, kAllowance + 1, {1, 2, 3, 4})})),
            "The scene has more than Tarnel will read: chunks that unpack to more than 512 MiB.");
  // The allowance is for all chunks together.
  EXPECT_EQ(error_of(file({stored("KEEP", Bytes(16, 0)), claiming(4, kAllowance - 15, {1, 2, 3, 4})})),
            "The scene has more than Tarnel will read: chunks that unpack to more than 512 MiB.");
  // Three bytes that begin like Zstandard are an LZ4 block.
  EXPECT_EQ(error_of(file({claiming(3, 8, {0x28, 0xB5, 0x2F}), end_chunk()})).substr(0, 56),
            "The scene cannot be read: a chunk that does not unpack (");
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes frame = dewrap::zstd::compress_with_options(five, dewrap::ZstdOptions{});
  EXPECT_EQ(error_of(file({claiming(static_cast<std::uint32_t>(frame.size()), 6, frame), end_chunk()})),
            "The scene cannot be read: a chunk that does not unpack to the length it says.");
  EXPECT_EQ(error_of(file({claiming(static_cast<std::uint32_t>(frame.size()), 4, frame), end_chunk()})).substr(0, 56),
            "The scene cannot be read: a chunk that does not unpack (");
}

TEST(RobloxBinaryRead, TheFilesCompressionKind) {
  const Bytes five = {1, 2, 3, 4, 5};
  Bytes lz4 = {'K', 'E', 'E', 'P'};
  const Bytes block = dewrap::lz4::compress_roblox_chunk_payload(five);
  lz4.insert(lz4.end(), block.begin(), block.end());
  Bytes zstd = {'K', 'E', 'E', 'P'};
  const Bytes frame = dewrap::zstd::compress_with_options(five, dewrap::ZstdOptions{});
  le::append32(zstd, static_cast<std::uint32_t>(frame.size()));
  le::append32(zstd, 5);
  le::append32(zstd, 0);
  zstd.insert(zstd.end(), frame.begin(), frame.end());
  EXPECT_EQ(parsed(file({lz4, stored("KEEP", five), end_chunk()})).chunk_mode, 1);
  EXPECT_EQ(parsed(file({zstd, lz4, end_chunk()})).chunk_mode, 2);
  EXPECT_EQ(parsed(file({stored("KEEP", five), zstd, end_chunk()})).chunk_mode, 0);
  EXPECT_EQ(parsed(file({zstd, end_chunk()})).file.chunks[0].payload, five);
}

Bytes meta(std::uint32_t count, std::vector<std::string_view> strings, Bytes extra = {}) {
  Bytes p;
  le::append32(p, count);
  for (auto s : strings) put(p, s);
  p.insert(p.end(), extra.begin(), extra.end());
  return stored("META", p);
}

Bytes sstr(std::vector<std::pair<Bytes, std::string_view>> entries, std::uint32_t version = 0) {
  Bytes p;
  le::append32(p, version);
  le::append32(p, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [hash, value] : entries) {
    p.insert(p.end(), hash.begin(), hash.end());
    put(p, value);
  }
  return stored("SSTR", p);
}

TEST(RobloxBinaryRead, Refusals) {
  const Bytes h1(16, 1);
  Bytes kind_two = inst(0, "Folder", {1});
  kind_two[16 + 4 + 4 + 6] = 2;
  const std::pair<Bytes, std::string> cases[] = {
      {file({meta(0, {}), meta(0, {}), end_chunk()}), "two META chunks"},
      {file({meta(1, {"k"}), end_chunk()}), "a META chunk that says it holds more than it does"},
      {file({meta(1, {"k", "v"}, {0}), end_chunk()}), "a META chunk with more in it than it says"},
      {file({sstr({}), sstr({}), end_chunk()}), "two SSTR chunks"},
      {file({sstr({}, 1), end_chunk()}), "shared strings of a newer version"},
      {file({sstr({{h1, "a"}, {h1, "b"}}), end_chunk()}), "two shared strings with one hash"},
      {file({inst(0, "F", {1}), prop(0, "X", 0x02, {0}), inst(1, "G", {2}), end_chunk()}),
       "an INST chunk after the properties have begun"},
      {file({inst(0, "\xff", {1}), end_chunk()}), "a class whose name is not text"},
      {file({kind_two, end_chunk()}), "an INST chunk of a kind Tarnel does not know"},
      {file({stored("INST", [] { Bytes p(4, 0); put(p, "F"); p.push_back(0); le::append32(p, 2); p.resize(p.size() + 4); return p; }()),
             end_chunk()}),
       "an INST chunk that says it holds more than it does"},
      {file({[] {
              Bytes c = inst(0, "F", {1}, 1);  // a service class without its marker
              c.pop_back();
              c[8] -= 1;
              return c;
            }(),
             end_chunk()}),
       "an INST chunk that is not as long as it says"},
      {file({[] {
              Bytes c = inst(0, "F", {1});  // a plain class with one byte more
              c.push_back(1);
              c[8] += 1;
              return c;
            }(),
             end_chunk()}),
       "an INST chunk that is not as long as it says"},
      {file({inst(0, "F", {-1}), end_chunk()}), "two things with one number, or a thing numbered as nothing is"},
      {file({inst(0, "F", {1, 1}), end_chunk()}), "two things with one number, or a thing numbered as nothing is"},
      {file({inst(0, "F", {1}), inst(0, "G", {2}), end_chunk()}), "two INST chunks with one number"},
      {file({prop(0, "X", 0x02, {0}), inst(0, "F", {1}), end_chunk()}), "a property of a class the file does not have"},
      {file({inst(0, "F", {1}), prop(0, "\xff", 0x02, {0}), end_chunk()}), "a property whose name is not text"},
      {file({inst(0, "F", {}), prop(0, "X", 0x02, {}), prop(0, "X", 0x02, {}), end_chunk()}),
       "a property given twice for one class"},
      {file({prnt({}, {}), prnt({}, {}), end_chunk()}), "two PRNT chunks"},
      {file({stored("PRNT", {1, 0, 0, 0, 0}), end_chunk()}), "a PRNT chunk of a newer version"},
      {file({stored("PRNT", {0, 1, 0, 0, 0}), end_chunk()}), "a PRNT chunk that says it holds more than it does"},
      {file({inst(0, "F", {1, 2}), prnt({1}, {-1}), end_chunk()}), "a PRNT chunk that does not place every thing once"},
      {file({inst(0, "F", {1}), prnt({9}, {-1}), end_chunk()}), "a PRNT chunk that places a thing the file does not have"},
      {file({inst(0, "F", {1, 2}), prnt({1, 1}, {-1, -1}), end_chunk()}), "a PRNT chunk that places one thing twice"},
      {file({inst(0, "F", {1}), prnt({1}, {9}), end_chunk()}), "a thing inside a thing the file does not have"},
      {file({inst(0, "F", {1}), end_chunk()}), "a Roblox file that does not say what is inside what"},
      {file({inst(0, "F", {1}), prnt({1}, {1}), end_chunk()}), "things that are inside each other"},
  };
  for (const auto& [bytes, text] : cases) {
    const std::string error = error_of(bytes);
    EXPECT_NE(error.find(text), std::string::npos) << text << " / " << error;
  }
  // A thing count past the limit, across two classes.
  EXPECT_EQ(error_of(file({inst(0, "F", {7}), stored("INST", [] {
                             Bytes p(4, 0);
                             p[0] = 1;
                             put(p, "G");
                             p.push_back(0);
                             le::append32(p, 1'000'000);
                             p.resize(p.size() + 4'000'000);
                             return p;
                           }())})),
            "The scene has more than Tarnel will read: more than 1,000,000 things.");
}

TEST(RobloxBinaryRead, WhatIsAcceptedAndKept) {
  const Bytes h1(16, 1);
  const Document doc = parsed(two_folders({meta(1, {"k", "v"}), sstr({{h1, "a"}, {h1, "a"}}), stored("KEEP", {1})},
                                          {stored("LATE", {2})}));
  EXPECT_EQ(doc.file.meta->size(), 1u);
  EXPECT_EQ(doc.shared.size(), 2u);  // the same hash and bytes twice
  ASSERT_EQ(doc.file.chunks.size(), 2u);
  EXPECT_TRUE(doc.file.chunks[0].before_first_inst);
  EXPECT_FALSE(doc.file.chunks[1].before_first_inst);
  const Entity& a = *doc.graph.get(doc.graph.top[0]);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(doc.graph.get(doc.graph.children(a.id)[0])->name, "B");

  // Service markers are counted, not read; a class of no things takes a property.
  Bytes service = inst(0, "Lighting", {4}, 1);
  service.back() = 7;
  const Document services = parsed(file({service, inst(1, "Lighting", {5}), inst(2, "Empty", {}),
                                         prop(2, "X", 0x02, {}), prop(0, "Name", 0x01, names({"\xff"})),
                                         prnt({4, 5}, {-1, -1}), end_chunk()}));
  EXPECT_EQ(services.graph.entities.size(), 2u);
  const Entity& lit = *services.graph.get(services.graph.top[0]);
  EXPECT_EQ(lit.name, "Lighting");  // a Name that is not text stays a property
  EXPECT_EQ(*lit.props.find("Name"), PropValue::bytes({0xff}));
  EXPECT_EQ(roblox_note_of(services, lit.id)->service, 1);

  // Data after END is not read and comes back as it was.
  Bytes trailing = two_folders();
  const Bytes after = stored("INST", {1, 2, 3});
  trailing.insert(trailing.end(), after.begin(), after.end());
  const Document kept = parsed(trailing);
  EXPECT_EQ(kept.trailing, after);
  const Bytes back = written(kept);
  EXPECT_TRUE(std::equal(after.begin(), after.end(), back.end() - static_cast<std::ptrdiff_t>(after.size())));
}

TEST(RobloxBinaryRead, UnhashedSharedStringsAreKeyedByTheirBytes) {
  const Bytes zero(16, 0);
  const Document doc = parsed(file({sstr({{zero, "one"}, {zero, "two"}, {zero, "one"}}), end_chunk()}));
  ASSERT_EQ(doc.shared.size(), 3u);
  EXPECT_NE(doc.shared[0].key, doc.shared[1].key);
  EXPECT_EQ(doc.shared[0].key, doc.shared[2].key);
  EXPECT_TRUE(doc.shared[0].zero_hash);
  const Document again = parsed(written(doc));
  EXPECT_EQ(again.shared, doc.shared);
}

// The chunks of a written file: name and whether it was compressed.
std::vector<std::pair<std::string, bool>> chunks_of(const Bytes& bytes) {
  std::vector<std::pair<std::string, bool>> out;
  std::size_t p = binary::kHeaderLen;
  while (p + binary::kChunkHeaderLen <= bytes.size()) {
    std::string name(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.begin() + static_cast<std::ptrdiff_t>(p + 4));
    if (name.back() == 0) name.pop_back();
    const std::uint32_t packed = le::load32(&bytes[p + 4]);
    const std::uint32_t unpacked = le::load32(&bytes[p + 8]);
    out.emplace_back(name, packed != 0);
    p += binary::kChunkHeaderLen + (packed ? packed : unpacked);
    if (name == "END") break;
  }
  return out;
}

TEST(RobloxBinaryWrite, ANewDocument) {
  Document doc = Document::make(Form::Binary);
  ASSERT_TRUE(doc.graph.add(Entity(EntityId("x"), "Folder", "Stuff", std::nullopt)));
  const Bytes out = written(doc);
  EXPECT_EQ(le::load32(&out[16]), 1u);
  EXPECT_EQ(le::load32(&out[20]), 1u);
  EXPECT_EQ(Bytes(out.begin() + 24, out.begin() + 32), Bytes(8, 0));
  EXPECT_EQ(chunks_of(out), (std::vector<std::pair<std::string, bool>>{
                                {"INST", true}, {"PROP", true}, {"PRNT", true}, {"END", false}}));
  const Document back = parsed(out);
  const Entity& e = *back.graph.get(back.graph.top[0]);
  EXPECT_EQ(e.name, "Stuff");
  EXPECT_EQ(roblox_note_of(back, e.id)->number, 0);
  EXPECT_EQ(back.end_payload, (Bytes{'<', '/', 'r', 'o', 'b', 'l', 'o', 'x', '>'}));

  doc.chunk_mode = 2;
  EXPECT_EQ(parsed(written(doc)).chunk_mode, 2);
  // Empty payloads are stored in every mode.
  Document empty = Document::make(Form::Binary);
  empty.had_shared_chunk = true;
  empty.file.meta = MetaPairs{};
  const Bytes nothing = written(empty);
  EXPECT_EQ(chunks_of(nothing)[0], (std::pair<std::string, bool>{"META", true}));  // its count is a payload
  EXPECT_EQ(chunks_of(nothing)[2], (std::pair<std::string, bool>{"PRNT", true}));
  EXPECT_EQ(parsed(nothing).had_shared_chunk, true);
}

TEST(RobloxBinaryWrite, AFileReadKeepsItsLayout) {
  // Classes out of name order, META, a kept chunk before INST and one after.
  const Bytes in = file({meta(1, {"k", "v"}), stored("KEEP", {1}), inst(0, "Zed", {10, 4}), inst(1, "Alpha", {7}),
                         prop(0, "Name", 0x01, names({"Z1", "Z2"})), prop(1, "Name", 0x01, names({"A"})),
                         prnt({10, 4, 7}, {-1, -1, -1}), stored("LATE", {2}), end_chunk()});
  const Document doc = parsed(in);
  const Bytes out = written(doc);
  EXPECT_EQ(chunks_of(out), (std::vector<std::pair<std::string, bool>>{{"META", false},
                                                                        {"KEEP", false},
                                                                        {"INST", false},
                                                                        {"INST", false},
                                                                        {"PROP", false},
                                                                        {"PROP", false},
                                                                        {"PRNT", false},
                                                                        {"LATE", false},
                                                                        {"END", false}}));
  const Document back = parsed(out);
  EXPECT_EQ(back.file, doc.file);
  for (const auto& [id, note] : doc.notes) {
    EXPECT_EQ(roblox_note_of(back, id)->number, note.number);
  }
  // Alpha's INST now comes first, and Zed keeps its things' order 10, 4.
  EXPECT_EQ(roblox_note_of(back, back.graph.top[2])->order, 0u);
  EXPECT_EQ(roblox_note_of(back, back.graph.top[0])->order, 1u);
  EXPECT_EQ(written(back), out);
}

// A thing gives up its number to an earlier thing with the same one, and to
// a dangling referent that holds it; the numbers given anew count on from
// the largest there is.
TEST(RobloxBinaryWrite, NumbersHeldElsewhereAreGivenAnew) {
  Document doc = parsed(file({inst(0, "Part", {1, 2}), prnt({1, 2}, {-1, -1}), end_chunk()}));
  const EntityId first = doc.graph.top[0];
  const PropValue link = PropValue::named("Referent", {PropValue::of_int(2)});
  ASSERT_TRUE(doc.graph.set_prop(first, "Link", link));
  const Note first_note = *roblox_note_of(doc, first);
  Entity copy(EntityId("copy"), "Part", "Part", std::nullopt);
  copy.props.set("Link", link);
  doc.notes[copy.id] = first_note;
  ASSERT_TRUE(doc.graph.add(std::move(copy), 0));  // before the thing it copies
  const Document back = parsed(written(doc));
  std::vector<std::int32_t> numbers;
  for (const EntityId& id : back.graph.top) numbers.push_back(*roblox_note_of(back, id)->number);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 3, 4}));
}

TEST(RobloxBinaryWrite, ClassesNamesAndNumbers) {
  Document doc = parsed(file({inst(0, "Part", {1, 2}), prnt({1, 2}, {-1, -1}), end_chunk()}));
  const EntityId first = doc.graph.top[0];
  const EntityId second = doc.graph.top[1];
  EXPECT_TRUE(roblox_note_of(doc, first)->unnamed);
  // Unnamed things get no Name column; a different set of properties makes
  // a class of its own with the same name.
  ASSERT_TRUE(doc.graph.set_prop(second, "Anchored", PropValue::of_bool(true)));
  ASSERT_TRUE(doc.graph.set_prop(first, "Link", PropValue::named("Referent", {PropValue::of_int(3)})));
  Entity added(EntityId("new"), "Part", "Part", std::nullopt);
  added.props.set("Link", PropValue::named("Referent", {PropValue::of_int(3)}));
  ASSERT_TRUE(doc.graph.add(std::move(added)));
  Entity copy(EntityId("copy"), "Part", "Part", std::nullopt);
  copy.props.set("Anchored", PropValue::of_bool(false));
  doc.notes[copy.id] = *roblox_note_of(doc, second);  // a number already taken
  ASSERT_TRUE(doc.graph.add(std::move(copy)));
  const Bytes out = written(doc);
  // Link alone; Anchored alone (the copy carries the note of an unnamed
  // thing); Link and Name for the new thing, which no file left unnamed.
  const auto written_chunks = chunks_of(out);
  EXPECT_EQ(std::count(written_chunks.begin(), written_chunks.end(), std::pair<std::string, bool>{"INST", false}), 3);
  const Document back = parsed(out);
  std::vector<std::int32_t> numbers;
  for (const EntityId& id : back.graph.top) numbers.push_back(*roblox_note_of(back, id)->number);
  // 1 and 2 kept, 3 is held by the dangling referent: the new things get 4 and 5.
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 2, 4, 5}));
  for (const EntityId& id : back.graph.top) {
    EXPECT_EQ(back.graph.get(id)->props.find("Name"), nullptr);
    EXPECT_EQ(back.graph.get(id)->name, "Part");
  }
  EXPECT_EQ(*back.graph.get(back.graph.top[0])->props.find("Link"), PropValue::named("Referent", {PropValue::of_int(3)}));
  ASSERT_TRUE(doc.graph.rename(first, "Renamed"));
  const Document renamed = parsed(written(doc));
  EXPECT_EQ(renamed.graph.get(renamed.graph.top[0])->name, "Renamed");
}

// Things of one class that stand together share a class chunk only when
// every column matches: a neighbour differing in one type, one property or
// its Name column gets a class of its own, and every value comes back.
TEST(RobloxBinaryWrite, NeighboursOfOneClassShareAChunkOnlyWithTheSameColumns) {
  struct Thing {
    std::vector<std::pair<std::string, PropValue>> props;
    bool unnamed = false;
  };
  const PropValue yes = PropValue::of_bool(true);
  const PropValue half = PropValue::of_f32(0.5f);
  struct Case {
    const char* what;
    std::vector<Thing> things;
    int classes;
  };
  const Case cases[] = {
      {"alike", {{{{"Anchored", yes}, {"Zeta", half}}}, {{{"Anchored", yes}, {"Zeta", half}}}}, 1},
      {"one type differs", {{{{"Anchored", yes}}}, {{{"Anchored", half}}}}, 2},
      {"one property more", {{{{"Anchored", yes}}}, {{{"Anchored", yes}, {"Zeta", half}}}}, 2},
      {"one fewer, before Name", {{{{"Anchored", yes}, {"Zeta", half}}}, {{{"Zeta", half}}}}, 2},
      {"one keeps no name", {{{{"Anchored", yes}}}, {{{"Anchored", yes}}, true}}, 2},
      {"a Name property where the other has a name", {{{{"Anchored", yes}}}, {{{"Anchored", yes}, {"Name", PropValue::bytes({0xFF})}}}}, 1},
      {"back to the first", {{{{"Anchored", yes}}}, {{{"Zeta", half}}}, {{{"Anchored", yes}}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Document doc = Document::make(Form::Binary);
    for (std::size_t i = 0; i < c.things.size(); ++i) {
      const EntityId id("t" + std::to_string(i));
      Entity e(id, "Part", c.things[i].unnamed ? "Part" : "Part" + std::to_string(i), std::nullopt);
      for (const auto& [name, value] : c.things[i].props) e.props.set(name, value);
      ASSERT_TRUE(doc.graph.add(std::move(e)));
      if (c.things[i].unnamed) doc.notes[id].unnamed = true;
    }
    const Bytes out = written(doc);
    const auto chunks = chunks_of(out);
    EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const auto& chunk) { return chunk.first == "INST"; }),
              c.classes);
    const Document back = parsed(out);
    ASSERT_EQ(back.graph.top.size(), c.things.size());
    for (std::size_t i = 0; i < c.things.size(); ++i) {
      const Entity& e = *back.graph.get(back.graph.top[i]);
      const auto& wanted = c.things[i].props;
      const bool named_by_property = std::any_of(wanted.begin(), wanted.end(), [](const auto& p) { return p.first == "Name"; });
      if (!named_by_property) {
        EXPECT_EQ(e.name, c.things[i].unnamed ? "Part" : "Part" + std::to_string(i));
      }
      ASSERT_EQ(e.props.size(), wanted.size()) << i;
      for (const auto& [name, value] : wanted) {
        const PropValue* got = e.props.find(name);
        ASSERT_NE(got, nullptr) << i << " " << name;
        EXPECT_EQ(*got, value) << i << " " << name;
      }
    }
  }
}

TEST(RobloxBinaryWrite, Refusals) {
  Document doc = parsed(two_folders());
  const EntityId b = doc.graph.children(doc.graph.top[0])[0];
  Document bad = doc;
  ASSERT_TRUE(bad.graph.set_prop(b, "Big", PropValue::of_int(std::int64_t{1} << 31)));
  EXPECT_EQ(bad.write().error().to_string(),
            "Tarnel cannot read this yet: A/B: a Roblox file written as bytes cannot hold what Big is.");
  Document lost = doc;
  ASSERT_TRUE(lost.graph.set_prop(b, "To", PropValue::ref(EntityId("gone"))));
  EXPECT_EQ(lost.write().error().to_string(),
            "Tarnel cannot read this yet: a property that points at a thing the scene does not have.");

  // A column the reader kept as bytes goes back only onto the same things.
  Document opaque = parsed(file({inst(0, "F", {1, 2}), prop(0, "Odd", 0x0F, {9, 9}), prnt({1, 2}, {-1, -1}), end_chunk()}));
  ASSERT_EQ(opaque.file.opaque.size(), 1u);
  EXPECT_EQ(parsed(written(opaque)).file.opaque, opaque.file.opaque);
  ASSERT_TRUE(opaque.graph.remove_subtree(opaque.graph.top[1]));
  EXPECT_EQ(opaque.write().error().to_string(),
            "Tarnel cannot read this yet: a property of a kind Tarnel does not know, on a class whose instances were "
            "added to, deleted or changed.");

  // A graph that names a parent it does not hold (a settled scene handed in
  // by a caller) is refused, not written and not thrown over.
  Document orphan = doc;
  orphan.graph.entities.at(b).parent = EntityId("gone");
  EXPECT_EQ(orphan.write().error().to_string(), "Nothing in the scene has the id gone.");
}

TEST(RobloxFile, TheBytesChooseTheForm) {
  const std::string magic = "<roblox!";
  EXPECT_EQ(error_of(Bytes(magic.begin(), magic.end())),
            "The scene cannot be read: a file that begins like a Roblox file and then does not go on like one.");
  EXPECT_EQ(error_of(Bytes(magic.begin(), magic.end() - 1)),
            "The scene cannot be read: a Roblox file that ends in the middle of a tag.");
  EXPECT_EQ(parsed(two_folders()).form, Form::Binary);
  const std::string xml = "<roblox version=\"4\"></roblox>";
  EXPECT_EQ(parsed(Bytes(xml.begin(), xml.end())).form, Form::Xml);
  EXPECT_EQ(written(parsed(Bytes(xml.begin(), xml.end()))), Bytes(xml.begin(), xml.end()));
}

}  // namespace
}  // namespace tarnel::scene::roblox
