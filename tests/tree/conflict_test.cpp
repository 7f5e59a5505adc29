/*
 * Checks the values a tree entry can hold, a file or a clash of several versions, and the weighted
 * sums behind merges. A merge adds the weights of both sides and takes away those of the base, and
 * a result whose weights add up to one can become an entry again. The helpers build byte forms by
 * hand, without the checks of the real encoder, so that the decoder can be given damaged input.
 * The expected errors are compared in full, so the wording and the order of the decoder's checks
 * are held fixed too.
 */
#include "platform/bytes.h"
#include "tree/conflict.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarnel::tree::conflict {
namespace {

// One number fills the id and is the size, so files with different numbers differ, and a lower
// number sorts first. The recipe repeats the id.
cas::FileSpec file(std::uint8_t fill, bool with_recipe = false) {
  cas::FileSpec spec;
  spec.id.bytes.fill(fill);
  spec.size = fill;
  if (with_recipe) spec.recipe = spec.id;
  return spec;
}

platform::Bytes bytes_of(std::initializer_list<int> head, const std::vector<cas::FileSpec>& specs = {}) {
  platform::Bytes out;
  for (int b : head) out.push_back(static_cast<std::uint8_t>(b));
  for (const auto& s : specs) {
    auto b = s.to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// A clash's byte form from (weight, version) pairs exactly as given.
platform::Bytes clash_bytes(const std::vector<std::pair<int, Version>>& versions) {
  // The form is the clash tag, the number of versions, then for each its weight, the length of its
  // key and the key. Nothing is sorted or checked here, so a test can write forms that break the
  // rules.
  platform::Bytes out = {kClashTag, static_cast<std::uint8_t>(versions.size())};
  for (const auto& [w, v] : versions) {
    auto key = version_key(v);
    // The weight is stored as a signed byte: -1 becomes 0xff.
    out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(w)));
    out.push_back(static_cast<std::uint8_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
  }
  return out;
}

TEST(EntryValue, EncodesAndDecodesEveryValidValue) {
  std::vector<EntryValue> values = {
      EntryValue::file(file(1)),
      EntryValue::file(file(2, true)),
      EntryValue::clash({{-1, std::nullopt}, {1, file(1)}, {1, file(2)}}),
      EntryValue::clash({{2, file(1)}, {-1, file(2, true)}}),
  };
  for (const auto& v : values) {
    auto bytes = v.encode();
    auto back = EntryValue::decode(bytes);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, v);
  }
  // A file takes one tag byte and 45 bytes of its own. A recipe adds a hash of 32, which makes 78.
  EXPECT_EQ(values[0].encode().size(), 46u);
  EXPECT_EQ(values[1].encode().size(), 78u);
}

TEST(EntryValue, DecodeRefusesEachDamagedForm) {
  auto f1 = file(1), f2 = file(2);
  std::vector<std::pair<int, Version>> sixty_five;
  // The weights are one 1 for i = 0, then 32 times 1 and 32 times -1, which add up to 1. The
  // versions are in order as well, so the count of 65 is the one thing wrong.
  for (int i = 0; i < 65; ++i) sixty_five.push_back({i == 0 ? 1 : (i % 2 ? 1 : -1), file(static_cast<std::uint8_t>(i))});
  // The absent version comes first, since it sorts before the files. The two forms made from this
  // one differ from it by a single byte at the end.
  auto good = clash_bytes({{-1, std::nullopt}, {1, f1}, {1, f2}});
  auto extra = good;
  extra.push_back(0);
  auto cut = good;
  cut.pop_back();
  // The clash cases keep to the other rules where they can, so that the error can be put down to
  // one cause. The zero weight, for example, still gives 0 + 1 = 1, and the versions out of order
  // add up to 1 + 1 - 1 = 1.
  struct Case {
    const char* name;
    platform::Bytes bytes;
    const char* error;
  } cases[] = {
      {"empty", {}, "an entry is empty"},
      {"tag 0 of 47 bytes", [&] { auto b = bytes_of({0}, {f1}); b.push_back(0); return b; }(), "an entry is not a file"},
      {"tag 2", {2, 0}, "an entry is of no known kind"},
      {"clash tag alone", {1}, "a clash is cut short"},
      {"one version", clash_bytes({{1, f1}}), "a clash has too few or too many versions"},
      {"65 versions", clash_bytes(sixty_five), "a clash has too few or too many versions"},
      {"weights 1 1", clash_bytes({{1, f1}, {1, f2}}), "a clash does not add up to one version"},
      {"absent second", clash_bytes({{1, f1}, {1, std::nullopt}, {-1, f2}}), "a clash's versions are not in order"},
      {"equal versions", clash_bytes({{1, f1}, {1, f1}, {-1, f2}}), "a clash's versions are not in order"},
      {"zero weight", clash_bytes({{0, f1}, {1, f2}}), "a clash counts a version zero times"},
      {"not a file", [] { platform::Bytes b = {1, 2, 1, 45}; b.resize(49, 0xff); return b; }(), "a clash holds something that is not a file"},
      {"one byte too many", extra, "a clash has bytes after its last version"},
      {"one byte too few", cut, "a clash is cut short"},
  };
  // Shows that the undamaged form is accepted, so the extra and the missing byte are what the
  // decoder refuses.
  ASSERT_TRUE(EntryValue::decode(good).has_value());
  for (const auto& c : cases) {
    auto v = EntryValue::decode(c.bytes);
    ASSERT_FALSE(v.has_value()) << c.name;
    EXPECT_EQ(v.error(), TreeError::corrupt(c.error)) << c.name << ": " << v.error();
  }
}

TEST(ConflictTerm, MergeSumsWeightsInByteFormOrder) {
  auto o = file(5), b = file(3), t = file(9), t2 = file(7);
  // Both sides made the same change: o + o - b. The 2 stays as it is, and b comes first because
  // its byte form is lower (3 before 5).
  auto same_change = ConflictTerm::merge(ConflictTerm::of(o), ConflictTerm::of(o), ConflictTerm::of(b)).value();
  EXPECT_EQ(same_change.pairs, (std::vector<WeightedVersion>{{-1, b}, {2, o}}));
  // One side left the base alone, so t + o - t leaves just o, with weight 1.
  auto undone = ConflictTerm::merge(ConflictTerm::of(t), ConflictTerm::of(o), ConflictTerm::of(t)).value();
  EXPECT_EQ(undone.pairs, (std::vector<WeightedVersion>{{1, o}}));

  // A clash merged again: the two weights of t cancel.
  auto clash = ConflictTerm::merge(ConflictTerm::of(o), ConflictTerm::of(t), ConflictTerm::of(b)).value();
  auto again = ConflictTerm::merge(clash, ConflictTerm::of(t2), ConflictTerm::of(t)).value();
  EXPECT_EQ(again.pairs, (std::vector<WeightedVersion>{{-1, b}, {1, o}, {1, t2}}));
  // Going back to b settles the clash: o + t - b + b - t = o, which is a plain file again.
  auto back = ConflictTerm::merge(clash, ConflictTerm::of(b), ConflictTerm::of(t)).value();
  EXPECT_EQ(EntryValue::from_term(back).value(), EntryValue::file(o));
}

TEST(ConflictTerm, NormalFormLimits) {
  // The limit is 64 versions: 65 are refused, and one fewer is accepted. The weights then add up
  // to 64, so from_terms does not ask for a sum of one. That check belongs to from_term.
  std::vector<ConflictTerm::Triple> many;
  for (int i = 0; i < 65; ++i) {
    Version v = file(static_cast<std::uint8_t>(i));
    many.push_back({version_key(v), 1, v});
  }
  EXPECT_EQ(ConflictTerm::from_terms(many).error(), TreeError::too_many_versions());
  many.pop_back();
  EXPECT_TRUE(ConflictTerm::from_terms(many).has_value());

  Version f = file(1);
  // A weight has to fit the signed byte it is stored in, so 128 and -129 are refused while 127
  // passes.
  for (std::int64_t w : {128, -129}) {
    EXPECT_EQ(ConflictTerm::from_terms({{version_key(f), w, f}}).error(), TreeError::too_many_versions());
  }
  EXPECT_TRUE(ConflictTerm::from_terms({{version_key(f), 127, f}}).has_value());
}

TEST(EntryValue, FromTermNeedsWeightsAddingToOne) {
  // The absent version with weight 1 is a valid result that means no entry, which is not the same
  // as an error. An empty term adds up to 0 and a single version of weight 2 to 2, and both are
  // refused.
  EXPECT_EQ(EntryValue::from_term(ConflictTerm::of(std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(EntryValue::from_term(ConflictTerm{}).error(), TreeError::terms_not_one());
  EXPECT_EQ(EntryValue::from_term(ConflictTerm{{{2, file(1)}}}).error(), TreeError::terms_not_one());
  EXPECT_EQ(EntryValue::term(std::nullopt), ConflictTerm::of(std::nullopt));
}

}  // namespace
}  // namespace tarnel::tree::conflict
