// glTF models changed on two computers of a hosted game, combined by the
// built program's `tarnel save` on one of them: a node named on one side
// and something else on the other combines into a file the validator
// accepts, holding exactly the nodes both made; both naming one node is one
// clash, worded as the naming it is, and the folder's copy of the clash is
// still the model with one node, named as here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "platform/file_io.h"
#include "support/built_paths.h"
#include "support/gltf_node_texts.h"
#include "support/gltf_samples.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"
#include "verbs/ossel/desk/desk_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::node_texts;
using verbs::ossel::desk::testing::DeskTeam;

using NodeEdit = std::function<void(Json&)>;

Json::Array& nodes_of(Json& top) { return *top.get("nodes")->if_array(); }

NodeEdit name_node(std::size_t node, std::string name) {
  return [=](Json& top) { nodes_of(top)[node].set("name", Json::str(name)); };
}

NodeEdit rename_node(std::string from, std::string to) {
  return [=](Json& top) {
    for (Json& n : nodes_of(top)) {
      const Json* name = n.get("name");
      if (name && name->if_string() && *name->if_string() == from) n.set("name", Json::str(to));
    }
  };
}

// A new node, last in the list, inside `parent`.
NodeEdit add_child(std::size_t parent, std::string name) {
  return [=](Json& top) {
    Json::Array& nodes = nodes_of(top);
    nodes.push_back(Json::object({{"name", Json::str(name)}}));
    Json& holder = nodes[parent];
    if (!holder.get("children")) holder.set("children", Json::array());
    holder.get("children")->if_array()->push_back(Json::number(std::to_string(nodes.size() - 1)));
  };
}

NodeEdit then(NodeEdit first, NodeEdit second) {
  return [=](Json& top) {
    first(top);
    second(top);
  };
}

struct Case {
  std::string what;
  std::string folder, model;  // under engines/gltf; every file of the folder goes into the game
  NodeEdit here, there;       // B's edit, and the one A ships
  std::string clash;          // the end of the one clash line; empty when the two combine
};

std::vector<Case> cases() {
  return {
      {"both name the box's unnamed node", "core/BoxTextured_glTF", "BoxTextured.gltf", name_node(1, "SameB"),
       name_node(1, "SameA"), "/SameB: both changed name."},
      {"one names the box's node and adds a child beside it, the other names the holder and adds another",
       "core/Box_glTF", "Box.gltf", then(name_node(0, "RootB"), add_child(0, "ChildB")),
       then(name_node(1, "Box"), add_child(0, "ChildA")), ""},
      {"both rename the camera's holder", "functions", "many-cubes.gltf", rename_node("camera", "CamC"),
       rename_node("camera", "CamA"), "/CamC: both changed name."},
  };
}

std::map<std::string, platform::Bytes> files_of(const fs::path& folder, const std::string& model) {
  std::map<std::string, platform::Bytes> files;
  const std::string stem = fs::path(model).stem().string();
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // The model and what it names; a folder of many models gives only these.
    if (name == model || name.starts_with(stem)) files[name] = tarnel::testing::read_file_bytes(entry.path());
  }
  for (const char* shared : {"CesiumLogoFlat.png"}) {
    if (fs::exists(folder / shared)) files[shared] = tarnel::testing::read_file_bytes(folder / shared);
  }
  return files;
}

platform::Bytes bytes_of(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

TEST(HostedGltfCombine, NodesAreCombinedByWhatTheyAre) {
  TARNEL_REQUIRE_SHARED_DATA(data, "engines/gltf");
  TARNEL_REQUIRE_NODE_TOOL(validator, "gltf-validator");
  const tarnel::testing::GltfTools tools(*tarnel::testing::node_tools_dir());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    DeskTeam team;
    if (!team.ready()) GTEST_SKIP() << "the test server did not start";
    const std::map<std::string, platform::Bytes> files = files_of(data / c.folder, c.model);
    const platform::Bytes& model = files.at(c.model);
    auto base = Json::parse(std::string(model.begin(), model.end()));
    ASSERT_TRUE(base);
    const cas::Hash32 first = team.ship_on_a(files);
    team.join_b_with_files(first);

    auto run = [&](const std::vector<std::string>& args) {
      process::Command command = tarnel::testing::tarnel_command(args, team.b_folder(), team.computers.team.b.home);
      return tarnel::testing::run_captured(command, std::nullopt, std::chrono::seconds(120));
    };
    tarnel::testing::Ran started = run({"start", "b side"});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    Json here = *base;
    c.here(here);
    tarnel::testing::ScratchFolder::write_file(team.b_folder() / c.model, here.to_string());
    Json there = *base;
    c.there(there);
    tarnel::testing::tolva_server::HostedTeam::use(team.computers.team.a);
    team.ship_on_a({{c.model, bytes_of(there.to_string())}}, first);
    tarnel::testing::tolva_server::HostedTeam::use(team.computers.team.b);

    tarnel::testing::Ran saved = run({"save"});
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    const std::string said = saved.out + saved.err;
    EXPECT_EQ(said.find("both moved"), std::string::npos) << said;
    EXPECT_EQ(said.find("deleted"), std::string::npos) << said;

    const std::string folder_copy = platform::read_file(team.b_folder() / c.model).value_or("");
    auto combined = Json::parse(folder_copy);
    ASSERT_TRUE(combined) << folder_copy;
    EXPECT_EQ(tools.validate(team.b_folder() / c.model), "");
    if (c.clash.empty()) {
      EXPECT_EQ(said.find(c.model + ":"), std::string::npos) << said;
      Json both = *base;
      c.here(both);
      c.there(both);
      EXPECT_EQ(node_texts(*combined), node_texts(both));
      continue;
    }
    // One clash line under the file, worded as a naming; the folder holds
    // the model as here, its nodes neither doubled nor lost.
    const std::size_t at = said.find("    " + c.model + ": ");
    ASSERT_NE(at, std::string::npos) << said;
    const std::size_t line = said.find('\n', at) + 1;
    const std::string clash_line = said.substr(line, said.find('\n', line) - line);
    EXPECT_TRUE(clash_line.starts_with("      ") && clash_line.ends_with(c.clash)) << said;
    EXPECT_FALSE(said.substr(said.find('\n', line) + 1).starts_with("      ")) << "one clash only\n" << said;
    EXPECT_EQ(node_texts(*combined), node_texts(here));
  }
}

}  // namespace
}  // namespace tarnel::cli
