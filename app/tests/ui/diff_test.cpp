/*
 * Checks that the patches computed between two element trees turn a page showing the first into
 * one showing exactly the second. Patches are applied to a PageModel, and its mounted tree is
 * compared with the wanted one, both for small hand-written cases and for random trees made from a
 * seed. Other tests cover child lists that copies share until one is changed, and Screen, which
 * keeps the last accepted tree and refuses one with repeated ids. The rest covers the JSON that
 * patches travel as, the events read back from the page, and a few element builders.
 */
#include "app/ui/diff.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <utility>

#include "app/ui/screen.h"
#include "support/page_model.h"

namespace tarnel::app::ui {
namespace {

using testing::PageModel;

// Shows `before`, then `after`, on a model of the page, and checks that
// the page then holds `after`.
std::vector<Patch> shown_after(const Element& before, const Element& after) {
  PageModel page;
  // Diffing from null mounts the whole first tree, so the second diff is applied to a page that
  // really holds before.
  EXPECT_TRUE(page.apply(diff(nullptr, before))) << page.fault();
  auto patches = diff(&before, after);
  EXPECT_TRUE(page.apply(patches)) << page.fault();
  // Compares the full list of mounted roots, so an old root left beside the new one fails too.
  EXPECT_EQ(page.mounted(), std::vector<Element>{after});
  return patches;
}

std::vector<Patch::Op> ops(const std::vector<Patch>& patches) {
  std::vector<Patch::Op> out;
  for (const auto& patch : patches) out.push_back(patch.op);
  return out;
}

// Each row's text comes from its id, so two lists differ only in which rows they have and in what
// order.
Element list(std::vector<std::string> ids) {
  Element root = column("root");
  for (auto& id : ids) root.child(text(id, "row " + id));
  return root;
}

TEST(Diff, SmallestPatchesForEachChange) {
  using Op = Patch::Op;
  struct Case {
    const char* what;
    Element before, after;
    std::vector<Op> expected;
  };
  // The expected operations show what may be patched in place. Going from a, b, c to c, a, b takes
  // one Move, since a and b keep their order. A changed kind or a new parent can't be patched, so
  // it costs a Remove and a Create, with the Remove first because both carry the same id.
  const Case cases[] = {
      {"nothing changed", list({"a", "b"}), list({"a", "b"}), {}},
      {"a text", column("root", {text("a", "one")}), column("root", {text("a", "two")}), {Op::Text}},
      {"an attribute set and one dropped", column("root", {button("b", "Go").cls("primary")}),
       column("root", {button("b", "Go").attr("tip", "Ships it")}), {Op::SetAttr, Op::RemoveAttr}},
      {"a row added at the end", list({"a", "b"}), list({"a", "b", "c"}), {Op::Create}},
      {"a row added at the front", list({"a", "b"}), list({"c", "a", "b"}), {Op::Create}},
      {"a row removed", list({"a", "b", "c"}), list({"a", "c"}), {Op::Remove}},
      {"the last row brought to the front", list({"a", "b", "c"}), list({"c", "a", "b"}), {Op::Move}},
      {"the first row sent to the end", list({"a", "b", "c"}), list({"b", "c", "a"}), {Op::Move}},
      {"a kind changed under a kept id", column("root", {text("x", "Save")}),
       column("root", {button("x", "Save")}), {Op::Remove, Op::Create}},
      {"another root", column("root"), column("other"), {Op::Remove, Op::Create}},
      {"an id moved to another parent", column("root", {column("l", {text("x", "1")}), column("r")}),
       column("root", {column("l"), column("r", {text("x", "1")})}), {Op::Remove, Op::Create}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the kinds of operation are compared here; that they carry the right content is checked
    // by shown_after.
    EXPECT_EQ(ops(shown_after(c.before, c.after)), c.expected);
  }
}

TEST(Diff, FirstFrameCreatesTheRootUnderTheMount) {
  // One Create carries the whole subtree, and its empty parent stands for the mount point.
  auto patches = diff(nullptr, list({"a"}));
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].op, Patch::Op::Create);
  EXPECT_EQ(patches[0].parent, "");
  EXPECT_EQ(patches[0].node, list({"a"}));
}

// Random trees changed at random: whatever the change, the patches make
// the page hold exactly the new tree.
class RandomTrees {
 public:
  // All choices are drawn from this one generator, so a failing seed repeats its run. Adding or
  // reordering a draw changes the trees that every seed gives.
  explicit RandomTrees(unsigned seed) : random_(seed) {}

  Element tree() {
    Element root = column("root");
    // The depth of 3 counts down with each nested box, so elements lie at most four levels below
    // the root, and boxes on the last level stay empty.
    fill(root, 3);
    return root;
  }

  // Takes the tree by value, so the caller's tree stays as the one to diff against. Several
  // changes may hit the same element or undo one another.
  Element changed(Element tree) {
    const int changes = pick(1, 6);
    for (int i = 0; i < changes; ++i) change_somewhere(tree);
    return tree;
  }

 private:
  // Both ends are included and low must not exceed high, so callers rule out empty lists before
  // asking for an index up to size - 1.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  Element leaf() {
    // The counter never goes back, so a new element can't repeat the id of an earlier one, even of
    // one since removed.
    std::string id = "e" + std::to_string(next_id_++);
    switch (pick(0, 3)) {
      case 0: return text(id, "words " + std::to_string(pick(0, 3)));
      case 1: return button(id, "press");
      case 2: return input(id, "", "type here");
      default: return column(id);
    }
  }

  void fill(Element& parent, int depth) {
    // A count of zero is allowed, so a tree may be a bare root.
    const int count = pick(0, 5);
    for (int i = 0; i < count; ++i) {
      Element child = leaf();
      if (child.kind == Kind::Box && depth > 0) fill(child, depth - 1);
      parent.children.push_back(std::move(child));
    }
  }

  // Lists the element itself, if it is a box, before those below it. The root is always a box, so
  // a call on it never gives an empty list. The pointers lead into the child lists and hold only
  // until one of those lists changes.
  std::vector<Element*> boxes(Element& element) {
    std::vector<Element*> out;
    if (element.kind == Kind::Box) out.push_back(&element);
    for (auto& child : element.children) {
      auto more = boxes(child);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }

  void change_somewhere(Element& root) {
    auto all = boxes(root);
    change_in(*all[pick(0, static_cast<int>(all.size()) - 1)], root);
  }

  // A box reached from the root through boxes picked at random; only the
  // lists on the way are made the copy's own.
  Element& box_on_a_path(Element& root) {
    Element* at = &root;
    for (;;) {
      std::vector<std::size_t> inner;
      // Reading through as_const looks for boxes without making this list the copy's own; that
      // happens only on the step below, for the child really entered.
      const Children& kids = std::as_const(*at).children;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (kids[i].kind == Kind::Box) inner.push_back(i);
      }
      // Stops where no box lies deeper, or else with a chance of one in four at each step, so
      // changes land at every depth, the root included.
      if (inner.empty() || pick(0, 3) == 0) return *at;
      at = &at->children[inner[static_cast<std::size_t>(pick(0, static_cast<int>(inner.size()) - 1))]];
    }
  }

  // Picks evenly among all descendants, leaving out the element itself; null when it has no
  // children. The result points into the tree, so it must be used before the tree is changed.
  const Element* any_below(const Element& element) {
    std::vector<const Element*> all;
    std::function<void(const Element&)> walk = [&](const Element& e) {
      for (const auto& child : e.children) {
        all.push_back(&child);
        walk(child);
      }
    };
    walk(element);
    return all.empty() ? nullptr : all[static_cast<std::size_t>(pick(0, static_cast<int>(all.size()) - 1))];
  }

 public:
  // One change along one path from the root, as a frame that reuses most of
  // the last one makes: every list off that path stays shared with `tree`.
  Element changed_along_a_path(const Element& tree) {
    Element out = tree;
    change_in(box_on_a_path(out), out);
    return out;
  }

  // `tree` with an id it already holds given once more, in one of the ways
  // a drawing could: a new element, a kept subtree placed twice, or a
  // sibling's id.
  Element with_a_repeated_id(const Element& tree) {
    Element out = tree;
    const Element* some = any_below(out);
    // A bare root has no id below it to repeat, so the tree comes back unchanged and still valid.
    // Callers must check for repeats instead of assuming one.
    if (!some) return out;
    switch (pick(0, 2)) {
      case 0: {
        // The id is copied before box_on_a_path runs, because that walk and the push may replace
        // the list some points into.
        Element twin = text(some->id, "twin");
        box_on_a_path(out).children.push_back(std::move(twin));
        break;
      }
      case 1: {
        // Copies the whole subtree first, so every id in it is repeated. Being a copy, it can even
        // be placed inside the subtree it came from.
        Element again = *some;
        box_on_a_path(out).children.push_back(std::move(again));
        break;
      }
      default: {
        Element& box = box_on_a_path(out);
        box.children.push_back(leaf());
        box.children.push_back(leaf());
        // The two leaves just added are the last two children; the final one takes the id of the
        // one before it. Neither was in the earlier tree, so the repeat lies entirely among new
        // elements.
        box.children.back().id = box.children[box.children.size() - 2].id;
      }
    }
    return out;
  }

 private:
  // Makes one random change that keeps ids unique: new elements come from leaf, and moved ones are
  // taken out before they are put back. It may also change nothing, for instance when an empty box
  // is asked to erase.
  void change_in(Element& box, Element& root) {
    auto& kids = box.children;
    // For an empty box this is 0 and points at nothing, so each case that uses it checks for
    // children first.
    const int at = kids.empty() ? 0 : pick(0, static_cast<int>(kids.size()) - 1);
    switch (pick(0, 6)) {
      // The place may equal the size, which inserts at the end.
      case 0: kids.insert(kids.begin() + (kids.empty() ? 0 : pick(0, static_cast<int>(kids.size()))), leaf()); break;
      case 1: if (!kids.empty()) kids.erase(kids.begin() + at); break;
      case 2: std::shuffle(kids.begin(), kids.end(), random_); break;
      case 3: if (!kids.empty()) kids[at].text += "!"; break;
      case 4: if (!kids.empty()) kids[at].attrs.empty() ? (void)kids[at].cls("c") : kids[at].attrs.clear(); break;
      // Turns Text into Button and anything else into Text under the same id. A box changed this
      // way keeps its children, so non-box elements with children occur too.
      case 5: if (!kids.empty()) kids[at].kind = kids[at].kind == Kind::Text ? Kind::Button : Kind::Text; break;
      default: {
        // Into another box elsewhere, unless that box is inside it.
        if (kids.empty() || kids[at].kind == Kind::Box) break;
        // Only non-boxes get this far, so the element can't be moved into itself. It is taken out
        // and erased before the boxes are gathered, since erasing shifts its siblings and would
        // leave earlier pointers at the wrong elements. The box it left may be picked again, which
        // sends it to the end.
        Element moved = std::move(kids[at]);
        kids.erase(kids.begin() + at);
        auto targets = boxes(root);
        targets[pick(0, static_cast<int>(targets.size()) - 1)]->children.push_back(std::move(moved));
      }
    }
  }

  std::mt19937 random_;
  int next_id_ = 0;
};

TEST(Diff, AnyChangeOfARandomTreeIsShownExactly) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    RandomTrees trees(seed);
    Element before = trees.tree();
    Element after = trees.changed(before);
    // Guards the generator: if a change repeated an id, the tree would be no fair input for diff.
    ASSERT_TRUE(repeated_ids(after).empty());
    shown_after(before, after);
  }
}

// A copy of a tree that shares no list with it.
Element unshared(const Element& element) {
  // The plain copy still shares its child list, so the children are rebuilt from the bottom up and
  // then replace it.
  Element copy = element;
  std::vector<Element> children;
  for (const auto& child : element.children) children.push_back(unshared(child));
  copy.children = std::move(children);
  return copy;
}

TEST(Diff, PassingOverSharedSubtreesSendsTheSamePatches) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    RandomTrees trees(seed);
    Element before = trees.tree();
    Element after = trees.changed_along_a_path(before);
    const auto patches = shown_after(before, after);
    // These trees equal the first pair but share no list, so diff has to compare them in full.
    // Equal patches show that passing over a shared list only saves work and never changes the
    // outcome.
    const Element before_alone = unshared(before);
    const auto unshared_patches = diff(&before_alone, unshared(after));
    EXPECT_EQ(patches, unshared_patches);
    EXPECT_EQ(to_json(patches).to_string(), to_json(unshared_patches).to_string());
  }
}

TEST(Diff, ACopyIsItsOwnOnceChanged) {
  const Element original = column("root", {column("a", {text("a1", "one"), text("a2", "two")}), text("b", "three")});
  struct Case {
    const char* what;
    std::function<void(Element&)> change;
  };
  // Each case writes by another route: push, nested index, iterator, insert, erase, clear and
  // assignment. Two take their position from the const list while it is still shared, so the write
  // must carry that position over to the copy's own list.
  const Case cases[] = {
      {"a child added", [](Element& e) { e.children.push_back(text("c", "new")); }},
      {"a grandchild's text", [](Element& e) { e.children[0].children[1].text = "changed"; }},
      {"through an iterator", [](Element& e) { e.children.begin()->id = "z"; }},
      {"inserted before a place read first",
       [](Element& e) { e.children.insert(std::as_const(e.children).begin() + 1, text("m", "middle")); }},
      {"erased", [](Element& e) { e.children[0].children.erase(std::as_const(e.children[0].children).begin()); }},
      {"emptied", [](Element& e) { e.children.clear(); }},
      {"given a new list", [](Element& e) { e.children = {text("only", "one")}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Element copy = original;
    // Without sharing at the start, the checks below would pass even if writes never separated the
    // lists.
    EXPECT_TRUE(copy.children.shares(original.children));
    c.change(copy);
    EXPECT_NE(copy, original);
    // The expected tree is built afresh, since a saved copy of original would share its lists and
    // change along with them.
    EXPECT_EQ(original, unshared(column("root", {column("a", {text("a1", "one"), text("a2", "two")}), text("b", "three")})));
    shown_after(original, copy);
  }
}

// The page's ids are counted from what each frame changed: any tree with a
// repeated id is still refused, the page keeps what it held, and the next
// good frame patches from there.
TEST(Screen, RefusesEveryRepeatedIdWhileCountingOnlyWhatChanged) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    RandomTrees trees(seed);
    Screen screen;
    PageModel page;
    Element shown = trees.tree();
    ASSERT_TRUE(page.apply(*screen.show(shown)));
    for (int frame = 0; frame < 12; ++frame) {
      SCOPED_TRACE(frame);
      // Frames 2, 5, 8 and 11 try a repeated id, so good frames come both before and after each
      // refusal.
      const bool repeat = frame % 3 == 2;
      Element next = repeat ? trees.with_a_repeated_id(shown) : trees.changed_along_a_path(shown);
      // Worked out from the tree, not taken from repeat, since a bare root comes back without any
      // repeat.
      const bool unique = repeated_ids(next).empty();
      auto patches = screen.show(next);
      ASSERT_EQ(patches.has_value(), unique);
      if (!patches) {
        // After a refusal shown stays as it was, so the next frame is built from the tree the page
        // still holds.
        EXPECT_EQ(screen.shown(), shown);
        continue;
      }
      ASSERT_TRUE(page.apply(*patches)) << page.fault();
      ASSERT_EQ(page.mounted(), std::vector<Element>{next});
      shown = next;
    }
  }
}

TEST(Screen, SendsOnlyWhatChangedAndRefusesRepeatedIds) {
  Screen screen;
  auto first = screen.show(list({"a", "b"}));
  ASSERT_TRUE(first);
  EXPECT_EQ(ops(*first), std::vector<Patch::Op>{Patch::Op::Create});
  auto second = screen.show(list({"a", "b"}));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());

  // The refusal returns no patches at all, unlike the empty list for an unchanged tree.
  EXPECT_FALSE(screen.show(column("root", {text("a", "1"), text("a", "2")})));
  EXPECT_EQ(screen.shown(), list({"a", "b"})) << "a refused tree leaves the page's copy as it was";

  // Once the last tree is forgotten, an equal one is created in full again, as a page that lost
  // its content needs.
  screen.forget();
  auto reloaded = screen.show(list({"a", "b"}));
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(ops(*reloaded), std::vector<Patch::Op>{Patch::Op::Create});
}

TEST(Patches, TextFromOutsideTravelsAsJsonStringsOnly) {
  // Holds markup, both kinds of quote, a backslash and the U+2028 line separator. It must come
  // back unchanged from a round trip through JSON, as text and as an attribute.
  const std::string hostile = "<img src=x onerror=alert(1)>\"'\\\u2028";
  auto json = to_json(diff(nullptr, column("root", {text("t", hostile).attr("tip", hostile)})));
  auto back = Json::parse(json.to_string());
  ASSERT_TRUE(back);
  const Json& node = *(*back->if_array())[0].get("node");
  const Json& child = (*node.get("children")->if_array())[0];
  EXPECT_EQ(child.get("text")->as_str(), hostile);
  EXPECT_EQ(child.get("attrs")->get("tip")->as_str(), hostile);
  EXPECT_EQ(child.get("kind")->as_str(), "text");
}

TEST(Events, ReadFromThePageOrRefused) {
  struct Case {
    const char* message;
    std::optional<Event> expected;
  };
  // A click needs no value but an input does. A resize value must be a number in range: 900 is
  // read, while -1, an empty value and 99999999 are refused.
  const Case cases[] = {
      {R"({"type":"click","id":"save"})", Event{Event::Type::Click, "save", "", false}},
      {R"({"type":"input","id":"message","value":"A jar"})", Event{Event::Type::Input, "message", "A jar", false}},
      {R"({"type":"key","id":"","value":"s","control":true})", Event{Event::Type::Key, "", "s", true}},
      {R"({"type":"resize","id":"","value":"900"})", Event{Event::Type::Resize, "", "900", false}},
      {R"({"type":"resize","id":"","value":"-1"})", std::nullopt},
      {R"({"type":"resize","id":"","value":""})", std::nullopt},
      {R"({"type":"resize","id":"","value":"99999999"})", std::nullopt},
      {R"({"type":"input","id":"message"})", std::nullopt},
      {R"({"type":"drag","id":"x"})", std::nullopt},
      {R"({"id":"x"})", std::nullopt},
      {R"(["click"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(read_event(c.message), c.expected);
  }
}

TEST(Elements, BuildersAndInitials) {
  EXPECT_EQ(initials("Ada Lovelace"), "AL");
  EXPECT_EQ(initials("  bo  "), "B");
  // Takes the first two words, not the first and last, and upper-cases letters beyond ASCII.
  EXPECT_EQ(initials("émile zola king"), "ÉZ");
  EXPECT_EQ(initials(""), "");
  Element tip = tooltip("tip", "Saves your work", button("save", "Save"));
  ASSERT_EQ(tip.children.size(), 1u);
  EXPECT_EQ(tip.attrs.at("tip"), "Saves your work");
  EXPECT_EQ(avatar("who", "Ada Lovelace").text, "AL");
  // An id used on two levels counts as repeated and is listed once.
  EXPECT_EQ(repeated_ids(column("r", {text("a", ""), column("b", {text("a", "")})})), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace tarnel::app::ui
