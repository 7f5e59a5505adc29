#pragma once
// The glTF files of the shared test data, and the node tools that make
// edited versions and check written files: found under $TARNEL_NODE_TOOLS,
// else build/node-tools (a folder with node_modules inside, which
// scripts/lib/setup.sh fills).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::testing {

// Every .gltf and .glb under engines/gltf, sorted.
std::vector<std::filesystem::path> gltf_samples(const std::filesystem::path& gltf_dir);

// The path of a tool in node_modules/.bin, or nothing.
std::optional<std::filesystem::path> node_tool(const std::string& name);
// The folder holding node_modules, or nothing.
std::optional<std::filesystem::path> node_tools_dir();

// The node scripts beside the test support code, run with the node tools
// found in `tools` (the folder holding node_modules).
class GltfTools {
 public:
  explicit GltfTools(const std::filesystem::path& tools);
  // Writes `in` with one of gltf_edit.js's edits made to `out`.
  bool edit(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& edit,
            const std::string& arg = "") const;
  // Empty when the validator finds no error, else its report.
  std::string validate(const std::filesystem::path& file) const;

 private:
  std::string modules_;
};

}  // namespace tarnel::testing

// Sets `var` to the tool's path, or skips the test (fails it under CI).
#define TARNEL_REQUIRE_NODE_TOOL(var, name)                                              \
  std::filesystem::path var;                                                             \
  do {                                                                                   \
    auto tarnel_tool_ = ::tarnel::testing::node_tool(name);                              \
    if (!tarnel_tool_) {                                                                 \
      if (::tarnel::testing::running_in_ci()) FAIL() << "node tool missing: " << (name); \
      GTEST_SKIP() << "node tool not found (scripts/lib/setup.sh installs it): " << (name); \
    }                                                                                    \
    var = *tarnel_tool_;                                                                 \
  } while (0)
