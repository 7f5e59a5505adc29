// Every model and place saved by Studio, each in both forms: both read, give
// the same tree, write back (XML byte for byte, binary to the same shape),
// and write the same bytes twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "scene/kind.h"
#include "scene/roblox/document.h"
#include "scene/roblox/same_shape.h"
#include "support/roblox_files.h"
#include "support/scene_triples.h"
#include "support/test_data.h"

namespace tarnel::scene::roblox {
namespace {

struct Case {
  std::filesystem::path dir;
  std::filesystem::path binary, xml;
};

std::vector<Case> all_cases(const std::filesystem::path& root) {
  std::vector<Case> out;
  for (const char* kind : {"models", "places"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / kind)) {
      Case c{entry.path(), {}, {}};
      for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
        const auto ext = file.path().extension();
        if (ext == ".rbxm" || ext == ".rbxl") c.binary = file.path();
        if (ext == ".rbxmx" || ext == ".rbxlx") c.xml = file.path();
      }
      out.push_back(c);
    }
  }
  std::sort(out.begin(), out.end(), [](const Case& a, const Case& b) { return a.dir < b.dir; });
  return out;
}

// Class, name and parent of every thing in depth-first order.
std::vector<std::string> tree_of(const graph::SceneGraph& g) {
  std::vector<std::string> out;
  std::map<graph::EntityId, std::size_t> place;
  for (const graph::Entity* e : g.in_order()) {
    place.emplace(e->id, out.size());
    out.push_back(e->class_name + " " + e->name + " in " + (e->parent ? std::to_string(place.at(*e->parent)) : "-"));
  }
  return out;
}

// Studio saves the selection objects of a place only in the binary form.
graph::SceneGraph without_selections(graph::SceneGraph g) {
  std::vector<graph::EntityId> selections;
  for (const graph::EntityId& id : g.top) {
    const graph::Entity* e = g.get(id);
    if (e->class_name == "Instance" && e->name == "FilteredSelection") selections.push_back(id);
  }
  for (const auto& id : selections) EXPECT_TRUE(g.remove_subtree(id));
  return g;
}

TEST(RobloxRealFiles, BothFormsReadToOneTreeAndWriteBack) {
  TARNEL_REQUIRE_SHARED_DATA(root, "engines/roblox");
  const auto cases = all_cases(root);
  ASSERT_GE(cases.size(), 40u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir.filename().string());
    const Bytes xml_bytes = ::tarnel::testing::read_file_bytes(c.xml);
    const Bytes bin_bytes = ::tarnel::testing::read_file_bytes(c.binary);
    auto xml_doc = Document::parse(xml_bytes);
    ASSERT_TRUE(xml_doc) << xml_doc.error();
    auto bin_doc = Document::parse(bin_bytes);
    ASSERT_TRUE(bin_doc) << bin_doc.error();
    EXPECT_EQ(tree_of(xml_doc->graph), tree_of(without_selections(bin_doc->graph)));

    auto xml_out = xml_doc->write();
    ASSERT_TRUE(xml_out) << xml_out.error();
    EXPECT_TRUE(*xml_out == xml_bytes);

    auto bin_out = bin_doc->write();
    ASSERT_TRUE(bin_out) << bin_out.error();
    auto again = Document::parse(*bin_out);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(same_shape(again->graph, bin_doc->graph));
    EXPECT_EQ(again->file, bin_doc->file);
    auto twice = again->write();
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_TRUE(*twice == *bin_out);
  }
}

// What the scripted edits below work on, where the file has it.
struct Targets {
  std::optional<graph::EntityId> holder;  // gets things added: the first top-level thing
  std::optional<graph::EntityId>
      container;  // renamed: the first thing holding others, a Folder if any
  std::optional<graph::EntityId> inside;  // edited inside it: its first child
  std::optional<graph::EntityId> leaf;    // deleted: the last thing holding nothing
  std::optional<graph::EntityId>
      marked;  // edited elsewhere: a top-level thing outside the leaf's line
  std::optional<std::pair<graph::EntityId, std::string>>
      property;  // deleted: one of a thing's properties
};

bool holds(const graph::SceneGraph& g, const graph::EntityId& outer, const graph::EntityId& id) {
  for (std::optional<graph::EntityId> at = id; at; at = g.get(*at)->parent) {
    if (*at == outer) return true;
  }
  return false;
}

// Things of a class that keeps a column the reader could not decode are
// left alone: the writer refuses to change such a class.
Targets targets_of(const Document& doc) {
  const graph::SceneGraph& g = doc.graph;
  std::set<graph::EntityId> kept;
  for (const Opaque& o : doc.file.opaque) kept.insert(o.ids.begin(), o.ids.end());
  Targets t;
  if (g.top.empty()) return t;
  t.holder = g.top.front();
  const auto things = g.in_order();
  for (const graph::Entity* e : things) {
    if (g.children(e->id).empty()) continue;
    if (!t.container || (e->class_name == "Folder" && g.get(*t.container)->class_name != "Folder"))
      t.container = e->id;
  }
  if (t.container) t.inside = g.children(*t.container).front();
  if (t.inside && kept.contains(*t.inside)) t.container.reset();
  for (const graph::Entity* e : things) {
    if (g.children(e->id).empty() && e->id != t.inside && !kept.contains(e->id)) t.leaf = e->id;
  }
  for (const graph::EntityId& id : g.top) {
    if ((!t.leaf || !holds(g, id, *t.leaf)) && !kept.contains(id)) t.marked = id;
  }
  for (const graph::Entity* e : things) {
    if (e->id == t.leaf || e->props.empty() || kept.contains(e->id)) continue;
    t.property = {e->id, e->props.begin()->first};
    break;
  }
  return t;
}

// Both sides add a Folder holding Zed and Alpha under the holder; with
// `extra`, an Extra after them.
void add_cells(Document& d, const graph::EntityId& holder, bool extra) {
  const graph::EntityId folder("new:Added");
  ASSERT_TRUE(d.graph.add(graph::Entity(folder, "Folder", "Added", holder)));
  for (const char* name : {"Zed", "Alpha", "Extra"}) {
    if (std::string_view(name) == "Extra" && !extra) break;
    ASSERT_TRUE(d.graph.add(
        graph::Entity(graph::EntityId(std::string("new:") + name), "Part", name, folder)));
  }
}

void mark(Document& d, const graph::EntityId& id) {
  testing::set_float(d, id, "TarnelEdit", 2);
}

using Scripted = tarnel::testing::ScriptedEdits<Document>;

// Each edit of one side beside an independent edit of the other.
std::vector<Scripted> scripts_for(const Targets& t) {
  std::vector<Scripted> out;
  if (t.holder) {
    const graph::EntityId h = *t.holder;
    out.push_back({"both add a Folder holding Zed and Alpha, theirs also Extra",
                   [=](Document& d) { add_cells(d, h, false); },
                   [=](Document& d) { add_cells(d, h, true); }, true});
  }
  if (t.leaf && t.marked) {
    const graph::EntityId leaf = *t.leaf, marked = *t.marked;
    out.push_back({"ours deletes a thing, theirs edits another",
                   [=](Document& d) { ASSERT_TRUE(d.graph.remove_subtree(leaf)); },
                   [=](Document& d) { mark(d, marked); }});
  }
  if (t.property && t.marked) {
    const auto [owner, name] = *t.property;
    const graph::EntityId marked = *t.marked;
    out.push_back({"ours deletes a property, theirs edits a thing",
                   [=](Document& d) { ASSERT_TRUE(d.graph.remove_prop(owner, name)); },
                   [=](Document& d) { mark(d, marked); }});
  }
  if (t.container) {
    const graph::EntityId container = *t.container, inside = *t.inside;
    out.push_back({"ours renames a Folder, theirs edits inside it",
                   [=](Document& d) { ASSERT_TRUE(d.graph.rename(container, "Renamed")); },
                   [=](Document& d) { mark(d, inside); }});
  }
  return out;
}

// Every real file in both forms, edited by script on each side: the merge
// holds both edits, which is the three-way rule for each field they touch,
// and whatever neither side touched comes through as it was.
TEST(RobloxRealFiles, ScriptedEditsOfBothSidesMerge) {
  TARNEL_REQUIRE_SHARED_DATA(root, "engines/roblox");
  std::size_t merges = 0;
  for (const Case& c : all_cases(root)) {
    for (const auto& path : {c.xml, c.binary}) {
      SCOPED_TRACE(path.string());
      const Bytes base = ::tarnel::testing::read_file_bytes(path);
      auto doc = Document::parse(base);
      ASSERT_TRUE(doc) << doc.error();
      for (const Scripted& s : scripts_for(targets_of(*doc))) {
        auto r = tarnel::testing::expect_scripted_merge<Document>(
            kind_of(path.string()), base, s,
            [&](const auto& edit) { return testing::edited(base, edit); }, false);
        if (r.merged) {
          EXPECT_TRUE(same_shape(testing::graph_of(*r.merged), testing::graph_of(r.both)))
              << s.what;
        }
        ++merges;
      }
    }
  }
  EXPECT_GE(merges, 200u);
}

}  // namespace
}  // namespace tarnel::scene::roblox
