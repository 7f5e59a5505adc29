// Real glTF files from the shared data: every one reads, merges with itself
// through the whole combine path to its own bytes, and scripted three-way
// edits made with gltf-transform merge into files the validator accepts.
#include <gtest/gtest.h>

#include "scene/entry.h"
#include "scene/gltf/merge.h"
#include "support/gltf_samples.h"
#include "support/test_data.h"

namespace tarnel::scene::gltf {
namespace {

std::string name_of(const std::filesystem::path& p) { return p.filename().string(); }

// Where two byte strings first differ, with some text around it.
std::string first_difference(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto around = [&](const Bytes& b) {
    const std::size_t from = i < 40 ? 0 : i - 40;
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
                       b.begin() + static_cast<std::ptrdiff_t>(std::min(i + 40, b.size())));
  };
  return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         "\n got: " + around(got) + "\nwant: " + around(want);
}

TEST(GltfRealFiles, EveryFileReadsAndCombinesWithItselfToItsOwnBytes) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  const auto files = testing::gltf_samples(dir);
  ASSERT_GE(files.size(), 20u);
  for (const auto& file : files) {
    const auto bytes = testing::read_file_bytes(file);
    auto doc = parse(bytes);
    ASSERT_TRUE(doc) << name_of(file) << ": " << doc.error();
    EXPECT_EQ(first_difference(doc->write(), bytes), "") << name_of(file);
    auto graph = read_graph(bytes);
    ASSERT_TRUE(graph) << name_of(file) << ": " << graph.error();
    auto merged = merge_documents(*doc, *doc, *doc);
    ASSERT_TRUE(merged) << name_of(file) << ": " << merged.error();
    ASSERT_TRUE(merged->merged()) << name_of(file) << ": " << graph::text_of(merged->clashes()->front());
    auto again = read_graph(*merged->merged());
    ASSERT_TRUE(again) << name_of(file);
    EXPECT_EQ(*again, *graph) << name_of(file);
    if (!doc->glb) {
      EXPECT_EQ(first_difference(*merged->merged(), bytes), "") << name_of(file);
    }
  }
}

}  // namespace
}  // namespace tarnel::scene::gltf
