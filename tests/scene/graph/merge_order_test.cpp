#include "scene/graph/merge_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "support/scene_builders.h"
#include "scene/unity/merge_order.h"

namespace tarnel::scene::graph {
namespace {

using testing::id_list;
using L = std::vector<std::string>;

std::vector<EntityId> ids(const L& texts) {
  std::vector<EntityId> out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

L texts(const std::vector<EntityId>& list) {
  L out;
  for (const auto& id : list) out.push_back(id.str());
  return out;
}

TEST(GraphMergeOrder, Cases) {
  struct Case {
    L present, base, ours, theirs, result;
    bool reordered;
  };
  const Case cases[] = {
      {{}, {"a"}, {"a"}, {"a"}, {}, false},
      {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, false},
      {{"a", "b", "c"}, {"a", "b", "c"}, {"c", "a", "b"}, {"a", "b", "c"}, {"c", "a", "b"}, false},
      {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, {"c", "a", "b"}, {"c", "a", "b"}, false},
      {{"a", "b", "c"}, {"a", "b", "c"}, {"b", "a", "c"}, {"a", "c", "b"}, {"b", "a", "c"}, true},
      {{"a", "b", "x", "y"},
       {"a", "b"},
       {"a", "x", "b"},
       {"a", "b", "y"},
       {"a", "x", "b", "y"},
       false},
      {{"a", "m2", "m1", "k1"},
       {"a"},
       {"a", "m2", "m1"},
       {"a", "k1"},
       {"a", "k1", "m2", "m1"},
       false},
      {{"a", "m2", "m1", "w1"},
       {"a"},
       {"a", "m2", "m1"},
       {"a", "w1"},
       {"a", "m2", "m1", "w1"},
       false},
      {{"a", "b", "z"}, {"a", "b"}, {"z", "a", "b"}, {"a", "b", "z"}, {"z", "a", "b"}, false},
      {{"a", "b", "p", "q"},
       {"a", "b"},
       {"a", "b", "q", "p"},
       {"a", "b", "p", "q"},
       {"a", "b", "p", "q"},
       false},
      {{"a", "b", "lost"}, {"a", "b"}, {"a", "b"}, {"b", "a"}, {"b", "a", "lost"}, false},
      {{"a", "b", "lost"}, {"a"}, {"a", "b"}, {"a", "b"}, {"a", "b", "lost"}, false},
      // Ids both sides added keep the order both gave them, and what one side
      // added beside them stays where that side put it.
      {{"Zed", "Alpha", "Extra"},
       {},
       {"Zed", "Alpha"},
       {"Zed", "Alpha", "Extra"},
       {"Zed", "Alpha", "Extra"},
       false},
      {{"Zed", "Alpha", "Extra"},
       {},
       {"Zed", "Alpha", "Extra"},
       {"Zed", "Alpha"},
       {"Zed", "Alpha", "Extra"},
       false},
      {{"Zed", "Alpha", "Extra"},
       {},
       {"Zed", "Alpha"},
       {"Extra", "Zed", "Alpha"},
       {"Extra", "Zed", "Alpha"},
       false},
      {{"x", "L3", "L1", "L2"},
       {"x"},
       {"x", "L3", "L1"},
       {"x", "L3", "L1", "L2"},
       {"x", "L3", "L1", "L2"},
       false},
      {{"a", "m", "z"}, {"a"}, {"a", "m", "z"}, {"a", "z"}, {"a", "m", "z"}, false},
      {{"a", "b", "c", "d"},
       {"a", "d"},
       {"d", "b", "a", "c"},
       {"a", "d", "b", "c"},
       {"d", "b", "a", "c"},
       false},
      // Both reordered: ours' order of the shared ids, and what both added
      // stays in the order both gave it, at the earlier place.
      {{"a", "b", "c", "e", "g"},
       {"a", "b", "c"},
       {"b", "a", "c", "e", "g"},
       {"e", "g", "a", "c", "b"},
       {"e", "g", "b", "a", "c"},
       true},
  };
  for (const Case& c : cases) {
    MergedOrder m = merge_order(ids(c.present), ids(c.base), ids(c.ours), ids(c.theirs));
    EXPECT_EQ(texts(m.order), c.result) << ::testing::PrintToString(c.ours) << ::testing::PrintToString(c.theirs);
    EXPECT_EQ(m.both_reordered, c.reordered) << ::testing::PrintToString(c.ours);
  }
}

// Random lists of up to nine ids: whatever the sides did, every id comes out
// once, a side that kept the base's order gives the other side's order, and
// two ids that both sides hold in one order come out in that order.
TEST(GraphMergeOrder, KeepsWhatBothSidesAgreeOn) {
  std::mt19937 random(20240611);
  const L names = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  auto some = [&] {
    L out;
    for (const auto& n : names) {
      if (random() % 3 != 0) out.push_back(n);
    }
    std::shuffle(out.begin(), out.end(), random);
    return out;
  };
  auto holds = [](const L& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) != list.end();
  };
  auto at = [](const L& list, const std::string& x) {
    return std::find(list.begin(), list.end(), x) - list.begin();
  };
  for (int round = 0; round < 4000; ++round) {
    L base = some(), ours = some(), theirs = some();
    const int kept = static_cast<int>(random() % 3);
    if (kept == 0) ours = base;
    if (kept == 1) theirs = base;
    L present = kept == 0 ? theirs : ours;
    for (const auto& n : theirs) {
      if (kept == 2 && !holds(present, n)) present.push_back(n);
    }
    const L got = texts(merge_order(ids(present), ids(base), ids(ours), ids(theirs)).order);
    const std::string seen = ::testing::PrintToString(base) + ::testing::PrintToString(ours) +
                             ::testing::PrintToString(theirs);
    ASSERT_EQ(got.size(), present.size()) << seen;
    if (kept == 0) {
      ASSERT_EQ(got, theirs) << seen;
    } else if (kept == 1) {
      ASSERT_EQ(got, ours) << seen;
    }
    for (const auto& x : present) {
      ASSERT_TRUE(holds(got, x)) << seen;
      for (const auto& y : present) {
        if (!holds(ours, x) || !holds(ours, y) || !holds(theirs, x) || !holds(theirs, y)) continue;
        if (at(ours, x) < at(ours, y) && at(theirs, x) < at(theirs, y)) {
          ASSERT_LT(at(got, x), at(got, y)) << seen;
        }
      }
    }
  }
}

// The agreed order of ids both sides added, by its plain definition: of
// the ids that no id left before them on both sides holds back, the
// smallest goes next.
L agreed_by_definition(const L& ours, const L& theirs) {
  L left = ours, out;
  while (!left.empty()) {
    std::size_t pick = left.size();
    for (std::size_t i = 0; i < left.size(); ++i) {
      const auto before_in_theirs = [&](const std::string& x) {
        return std::find(theirs.begin(), theirs.end(), x) < std::find(theirs.begin(), theirs.end(), left[i]);
      };
      const bool held = std::any_of(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(i), before_in_theirs);
      if (!held && (pick == left.size() || left[i] < left[pick])) pick = i;
    }
    out.push_back(left[pick]);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return out;
}

// Both sides add the same ids under a parent, each in its own order: the
// order merged is the definition's, from a few ids to many thousands (where
// a walk per id picked would take minutes), with orders near each other and
// far apart.
TEST(GraphMergeOrder, IdsBothSidesAddedFollowTheAgreedOrder) {
  std::mt19937 random(20261217);
  for (const std::size_t n : {2, 3, 5, 8, 13, 60}) {
    for (int round = 0; round < 60; ++round) {
      L ours;
      for (std::size_t i = 0; i < n; ++i) ours.push_back("n" + std::to_string(random() % 1000) + "." + std::to_string(i));
      L theirs = ours;
      std::shuffle(ours.begin(), ours.end(), random);
      if (round % 2 == 0) {
        for (std::size_t swaps = 0; swaps < 3; ++swaps) std::swap(theirs[random() % n], theirs[random() % n]);
      } else {
        std::shuffle(theirs.begin(), theirs.end(), random);
      }
      const L got = texts(merge_order(ids(ours), {}, ids(ours), ids(theirs)).order);
      ASSERT_EQ(got, agreed_by_definition(ours, theirs))
          << ::testing::PrintToString(ours) << ::testing::PrintToString(theirs);
    }
  }
  L ours, theirs;
  for (std::size_t i = 0; i < 60'000; ++i) ours.push_back("k" + std::to_string(i));
  theirs.assign(ours.rbegin(), ours.rend());
  const L got = texts(merge_order(ids(ours), {}, ids(ours), ids(theirs)).order);
  L sorted = ours;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(got, sorted);  // the sides agree on no pair, so ids go smallest first
}

TEST(UnityMergeOrder, Cases) {
  using O = std::optional<L>;
  struct Case {
    O base, ours, theirs;
    L result;
    std::string rejected;
  };
  const Case cases[] = {
      {{}, {}, {}, {}, ""},
      {L{"A"}, {}, {}, {}, ""},
      {{}, L{"A", "x"}, {}, {"A", "x"}, ""},
      {{}, L{"A", "x"}, L{"A", "y"}, {"A", "x", "y"}, ""},
      {L{"A", "B"}, L{"A", "B", "x"}, L{"A", "y", "B"}, {"A", "y", "B", "x"}, ""},
      {L{"A", "B"}, L{"A", "x", "B"}, L{"A", "y", "B"}, {"A", "x", "y", "B"}, ""},
      {L{"A", "B"}, L{"x", "A", "B"}, L{"y", "A", "B"}, {"x", "y", "A", "B"}, ""},
      {L{"A", "B", "C"}, L{"A", "B", "C", "x"}, L{"C", "B", "A"}, {"A", "B", "C", "x"}, ""},
      {L{"A", "B", "C"}, L{"A", "B", "C"}, L{"C", "B", "A", "q"}, {"C", "B", "A"}, "q"},
      {L{"A", "B"}, L{"A", "p", "A", "B"}, L{"A", "y", "B"}, {"A", "p", "y", "A", "B"}, ""},
      {L{"A"}, L{"A", "x"}, L{"A", "z", "y"}, {"A", "x", "y"}, "z"},
      {L{"A", "B", "C"}, L{"A", "C"}, L{"A", "B", "C", "y"}, {"A", "B", "C", "y"}, ""},
      {L{"A", "B", "C"}, L{"A", "C"}, L{"A", "B", "C", "y"}, {"A", "C", "y"}, "B"},
  };
  for (const Case& c : cases) {
    L got = unity::merge_order(c.base, c.ours, c.theirs, [&](const std::string& k) { return k != c.rejected; });
    EXPECT_EQ(got, c.result) << ::testing::PrintToString(c.ours) << " / " << ::testing::PrintToString(c.theirs);
  }
}

}  // namespace
}  // namespace tarnel::scene::graph
