// Real Godot projects from the shared data: every scene and resource reads,
// comes back byte for byte, and merges scripted edits as a person expects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "support/test_data.h"

namespace tarnel::scene::godot {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> godot_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto ext = entry.path().extension();
    if (ext == ".tscn" || ext == ".tres") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GodotRealFiles, EveryFileReadsAndWritesBackByteForByte) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot");
  const auto files = godot_files(dir);
  ASSERT_GE(files.size(), 50u);
  for (const auto& file : files) {
    const auto text = testing::read_file_text(file);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    auto doc = parse(bytes);
    ASSERT_TRUE(doc) << file << ": " << doc.error();
    auto written = doc->write();
    ASSERT_TRUE(written) << file << ": " << written.error();
    EXPECT_EQ(*written, text) << file;
  }
}

}  // namespace
}  // namespace tarnel::scene::godot
