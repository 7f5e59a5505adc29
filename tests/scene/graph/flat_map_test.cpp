/*
 * Checks a flat map against std::map, which serves as the model of correct behaviour. Random
 * operations go to both maps, and their results and full contents are compared after each step.
 * Fixed cases then cover bulk renames, bulk inserts and lookup of an absent key. The last test
 * compares a search that resumes from an earlier position with one over the whole map.
 */
#include "scene/graph/flat_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "scene/graph/entity_id.h"

namespace tarnel::scene::graph {
namespace {

using Flat = FlatMap<EntityId, std::string>;
using Tree = std::map<EntityId, std::string>;

// Writes entries in the order the map walks them, so two equal dumps mean equal contents and equal
// order. The overload for the tree uses the same format, which lets the two be compared directly.
std::string dump(const Flat& flat) {
  std::string out;
  for (const auto& [k, v] : flat) out += std::string(k.text()) + "=" + v + ";";
  return out;
}
std::string dump(const Tree& tree) {
  std::string out;
  for (const auto& [k, v] : tree) out += std::string(k.text()) + "=" + v + ";";
  return out;
}

// Keys that share long prefixes, so that ordering goes past the ids' inline
// heads, and a small key space, so that operations often meet present keys.
EntityId key_of(std::mt19937& rng) {
  // Seven stems with six digits give 42 possible keys, so a run of 400 steps keeps coming back to
  // the same ones.
  static const char* const stems[] = {"", "a", "ab", "abcdefgh", "abcdefghi", "abcdefgh\x01", "z"};
  const std::string stem = stems[rng() % std::size(stems)];
  return EntityId(stem + std::to_string(rng() % 6));
}

// Every map operation the graph and its callers use, drawn at random and
// applied to a tree map beside: same results, same contents in the same
// order, after every step.
TEST(FlatMap, BehavesAsATreeMapUnderRandomOperations) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    // The generator yields the same sequence for the same seed, so the seed and step in the trace
    // are enough to repeat a failure.
    std::mt19937 rng(seed);
    Flat flat;
    Tree tree;
    for (int step = 0; step < 400; ++step) {
      const EntityId k = key_of(rng);
      const std::string v = std::to_string(step);
      const int op = static_cast<int>(rng() % 12);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " op " + std::to_string(op));
      switch (op) {
        // Adding to the value tests both halves of the operator: an absent key starts from an
        // empty string, and a present one keeps its old text in front.
        case 0: flat[k] += v; tree[k] += v; break;
        case 1: {
          auto [fi, fm] = flat.try_emplace(k, v);
          auto [ti, tm] = tree.try_emplace(k, v);
          EXPECT_EQ(fm, tm);
          // On a present key both maps keep the old value, so this also shows that the returned
          // position leads to the kept entry.
          EXPECT_EQ(fi->second, ti->second);
          break;
        }
        case 2: EXPECT_EQ(flat.emplace(k, v).second, tree.emplace(k, v).second); break;
        case 3: EXPECT_EQ(flat.insert_or_assign(k, v).second, tree.insert_or_assign(k, v).second); break;
        case 4: EXPECT_EQ(flat.erase(k), tree.erase(k)); break;
        case 5: {
          auto fi = flat.find(k);
          auto ti = tree.find(k);
          // This has to stop the test on a mismatch, because the branch below reads through both
          // iterators after checking only one against its end.
          ASSERT_EQ(fi == flat.end(), ti == tree.end());
          if (fi != flat.end()) {
            EXPECT_EQ(fi->second, ti->second);
            auto fn = flat.erase(fi);
            auto tn = tree.erase(ti);
            ASSERT_EQ(fn == flat.end(), tn == tree.end());
            if (fn != flat.end()) { EXPECT_EQ(fn->first, tn->first); }
          }
          break;
        }
        case 6: {
          auto fi = flat.lower_bound(k);
          auto ti = tree.lower_bound(k);
          ASSERT_EQ(fi == flat.end(), ti == tree.end());
          if (fi != flat.end()) { EXPECT_EQ(fi->first, ti->first); }
          break;
        }
        case 7: {
          EXPECT_EQ(flat.contains(k), tree.contains(k));
          EXPECT_EQ(flat.count(k), tree.count(k));
          if (tree.contains(k)) { EXPECT_EQ(flat.at(k), tree.at(k)); }
          break;
        }
        case 8: {
          // Append walks keys upwards; out of order it must still insert.
          flat.append(k, v);
          // The model uses emplace, so appending a key that is already present must leave its
          // value alone.
          tree.emplace(k, v);
          break;
        }
        case 9: {
          std::vector<Flat::value_type> many;
          for (int i = 0; i < 4; ++i) many.emplace_back(key_of(rng), v + "." + std::to_string(i));
          // The tree is filled first because the next call moves the vector away. Emplacing in
          // order lets the first of repeated keys win, which the bulk insert must match.
          for (const auto& [mk, mv] : many) tree.emplace(mk, mv);
          flat.insert_many(std::move(many));
          break;
        }
        case 10: {
          const EntityId to = key_of(rng);
          std::map<EntityId, EntityId> renames{{k, to}};
          flat.rename_keys(renames);
          // The entry leaves the tree before it returns under its new key. If that key is taken,
          // the insert does nothing and the moved value is lost. An absent k changes nothing.
          if (auto node = tree.extract(k)) {
            node.key() = to;
            tree.insert(std::move(node));
          }
          break;
        }
        case 11: {
          auto fv = flat.extract(k);
          auto tv = tree.extract(k);
          ASSERT_EQ(fv.has_value(), !tv.empty());
          if (fv) { EXPECT_EQ(*fv, tv.mapped()); }
          break;
        }
      }
      // A mismatch ends the test at once, since every later step would only repeat the same
      // difference.
      ASSERT_EQ(dump(flat), dump(tree));
      ASSERT_EQ(flat.size(), tree.size());
      ASSERT_EQ(flat.empty(), tree.empty());
    }
    flat.clear();
    EXPECT_TRUE(flat.empty());
  }
}

// Renames that chain and swap: each key leaves before any arrives.
TEST(FlatMap, RenamesTakeEveryKeyOutBeforeAnyComesBack) {
  const EntityId a("a"), b("b"), c("c"), d("d");
  struct Case {
    const char* what;
    std::map<EntityId, EntityId> renames;
    std::string want;
  };
  // In the swap, A and B are both lifted out before either lands, so neither finds its new key
  // occupied. In the chain, A goes to b, B to c and C to d. When a is renamed to c, which stays in
  // place, c keeps C and A is dropped.
  const std::vector<Case> cases = {
      {"swap", {{a, b}, {b, a}}, "a=B;b=A;c=C;"},
      {"chain", {{a, b}, {b, c}, {c, d}}, "b=A;c=B;d=C;"},
      {"absent from", {{d, a}}, "a=A;b=B;c=C;"},
      {"onto one present", {{a, c}}, "b=B;c=C;"},
  };
  for (const Case& test : cases) {
    Flat flat;
    flat.append(a, "A");
    flat.append(b, "B");
    flat.append(c, "C");
    flat.rename_keys(test.renames);
    EXPECT_EQ(dump(flat), test.want) << test.what;
  }
}

TEST(FlatMap, InsertManyKeepsWhatIsPresentAndTheFirstOfRepeats) {
  Flat flat;
  flat.append(EntityId("b"), "old");
  // The value "old" survives against "2", and of the two entries for c the earlier "1" wins. The
  // input is unsorted, yet the map comes out in key order.
  flat.insert_many({{EntityId("c"), "1"}, {EntityId("b"), "2"}, {EntityId("a"), "3"}, {EntityId("c"), "4"}});
  EXPECT_EQ(dump(flat), "a=3;b=old;c=1;");
}

TEST(FlatMap, AtRefusesAnAbsentKey) {
  Flat flat;
  flat.append(EntityId("a"), "A");
  EXPECT_THROW((void)flat.at(EntityId("b")), std::out_of_range);
  EXPECT_EQ(flat.at(EntityId("a")), "A");
}

// A walk with ascending keys, each search starting where the last ended,
// lands where a search of the whole map does: present keys, absent ones,
// keys past the end, long steps and short.
TEST(FlatMap, LowerBoundFromAWalkFindsWhatTheWholeSearchFinds) {
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    Flat flat;
    // This counts insertion attempts, not entries, because repeated keys add nothing. Zero leaves
    // the map empty, so a walk over an empty map is covered too.
    const std::size_t n = rng() % 300;
    for (std::size_t i = 0; i < n; ++i) flat.try_emplace(key_of(rng), "v");
    std::vector<EntityId> walk;
    for (std::size_t i = rng() % 60; i > 0; --i) walk.push_back(key_of(rng));
    // The walk must ascend, because each search begins at the last result and a smaller key could
    // lie behind it.
    std::sort(walk.begin(), walk.end());
    const Flat& map = flat;
    auto from = map.begin();
    for (const EntityId& key : walk) {
      // The result becomes the next starting point. A repeated key has to land on the same
      // position again, and once the end is reached the remaining searches start from there.
      from = map.lower_bound_from(from, key);
      ASSERT_EQ(from - map.begin(), map.lower_bound(key) - map.begin()) << "seed " << seed << " key " << key;
    }
  }
}

}  // namespace
}  // namespace tarnel::scene::graph
