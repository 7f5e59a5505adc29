#pragma once
// A temporary folder in which tests run real tools (zip, gzip, zstd,
// ImageMagick) and read what they wrote. Removed with its contents when
// dropped.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/test_data.h"

namespace tarnel::testing {

class ToolFolder {
 public:
  ToolFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnel-dewrap-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ToolFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ToolFolder(const ToolFolder&) = delete;
  ToolFolder& operator=(const ToolFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Runs a shell line inside the folder; true when it exited 0.
  bool run(const std::string& line) const {
    const std::string full = "cd '" + path_.string() + "' && (" + line + ") >/dev/null 2>&1";
    return std::system(full.c_str()) == 0;
  }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << text;
  }
  std::vector<std::uint8_t> read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  static bool has_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tarnel::testing

// Skips the test when a tool is missing (fails it under CI, where the
// machine's setup must install it).
#define TARNEL_REQUIRE_TOOL(tool)                                                  \
  do {                                                                             \
    if (!::tarnel::testing::ToolFolder::has_tool(tool)) {                          \
      if (::tarnel::testing::running_in_ci()) FAIL() << "tool missing: " << (tool);      \
      GTEST_SKIP() << "tool not found: " << (tool);                                \
    }                                                                              \
  } while (0)
