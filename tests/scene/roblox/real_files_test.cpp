// Every model and place saved by Studio, each in both forms: both read, give
// the same tree, write back (XML byte for byte, binary to the same shape),
// and write the same bytes twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "scene/roblox/document.h"
#include "scene/roblox/same_shape.h"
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
    const Bytes xml_bytes = testing::read_file_bytes(c.xml);
    const Bytes bin_bytes = testing::read_file_bytes(c.binary);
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

}  // namespace
}  // namespace tarnel::scene::roblox
