/*
 * Finds the glTF sample files and the node tools, and runs node scripts on models through the
 * shell. node_tools_dir() picks the folder that node_tool() searches, and GltfTools takes such a
 * folder and hands its node_modules to each script. A missing tool comes back as nullopt, left to
 * the caller to act on.
 */
#include "support/gltf_samples.h"
#include "support/built_paths.h"

#include <cstdlib>

#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::testing {

std::vector<std::filesystem::path> gltf_samples(const std::filesystem::path& gltf_dir) {
  return files_with_extensions(gltf_dir, {".gltf", ".glb"});
}

std::optional<std::filesystem::path> node_tools_dir() {
  std::vector<std::filesystem::path> roots;
  // An empty variable counts as unset; a folder it names without node_modules falls through to the
  // build folder.
  if (const char* env = std::getenv("TARNEL_NODE_TOOLS"); env && *env) roots.emplace_back(env);
  roots.push_back(source_dir() / "build" / "node-tools");
  for (const auto& root : roots) {
    if (std::filesystem::is_directory(root / "node_modules")) return root;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> node_tool(const std::string& name) {
  auto root = node_tools_dir();
  if (!root) return std::nullopt;
  auto tool = *root / "node_modules" / ".bin" / name;
  if (std::filesystem::exists(tool)) return tool;
  // A library without a command of its own (the validator) is run through
  // the script beside this file.
  if (std::filesystem::is_directory(*root / "node_modules" / name)) return *root / "node_modules" / name;
  return std::nullopt;
}

namespace {

std::string script(const std::string& name) {
  return shell_quote((source_dir() / "tests" / "support" / name).string());
}

}  // namespace

GltfTools::GltfTools(const std::filesystem::path& tools) : modules_((tools / "node_modules").string()) {}

bool GltfTools::edit(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& edit,
                     const std::string& arg) const {
  // NODE_PATH lets the scripts, which lie outside the tools folder, load its packages. The edit
  // name goes in unquoted, so it has to be one plain shell word.
  return run_shell("NODE_PATH=" + shell_quote(modules_) + " node " + script("gltf_edit.js") + " " +
                   shell_quote(in.string()) + " " + shell_quote(out.string()) + " " + edit + " " + shell_quote(arg) +
                   " >/dev/null 2>&1") == 0;
}

std::string GltfTools::validate(const std::filesystem::path& file) const {
  const std::string line = "NODE_PATH=" + shell_quote(modules_) + " node " + script("gltf_validate.js") + " " +
                           shell_quote(file.string()) + " 2>&1";
  const std::string report = shell_output(line);
  // The colon and space keep ": 10 errors" from matching. Output without the phrase, such as
  // node's own error message, is returned whole.
  return report.find(": 0 errors") != std::string::npos ? "" : report;
}

}  // namespace tarnel::testing
