#pragma once
// A hosted game whose main holds real scene files of four engines, for the
// tests of holding and letting go: B's folder has joined it with a piece of
// work in progress; A, the teammate, holds things through the server's own
// requests or, once joined too, through a folder of its own with a work.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "support/scoped_env.h"
#include "support/test_data.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"

namespace tarnel::verbs::ossel::locks::testing {

using desk::testing::DeskTeam;
using tarnel::testing::tolva_server::Computer;
using tarnel::testing::tolva_server::HostedTeam;

// One engine's scene in the game, and three of its parts: `part` holds
// `inside`; `apart` is neither inside `part` nor around it.
struct EngineScene {
  std::string engine;
  std::string path;    // in the game
  std::string source;  // below the shared data's engines folder
  std::string part;
  std::string inside;
  std::string apart;
};

inline const std::vector<EngineScene>& engine_scenes() {
  static const std::vector<EngineScene> scenes = {
      {"Godot", "levels/main.tscn", "godot/2d/dodge_the_creeps/main.tscn", "Main/MobPath",
       "Main/MobPath/MobSpawnLocation", "Main/HUD"},
      {"Unity", "levels/Box.unity", "unity/OldPhysics2D/Assets/Scenes/Colliders/BoxCollider2D.unity", "Boxes/Box1",
       "Boxes/Box1/BoxCollider2D", "Ground"},
      {"Roblox", "places/baseplate.rbxl", "roblox/places/baseplate-566/binary.rbxl", "Workspace",
       "Workspace/Baseplate", "Lighting"},
      {"glTF", "models/knight.glb", "gltf/cli/chr_knight.glb", "scenes/AuxScene",
       "scenes/AuxScene/node~8cb97ef4~0", "materials/material~99d44d37~0"},
  };
  return scenes;
}

inline bool said(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

inline platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

class LockTeam {
 public:
  // B's person signs as "Bo"; A's locks carry "Ana".
  explicit LockTeam(bool tls = false) : team(tls) { env.set("TARNEL_NAME", "Bo"); }

  // Nothing when the server did not start or the engine files are absent.
  std::optional<std::string> not_ready() {
    if (!team.ready()) return "the test server did not start";
    auto data = tarnel::testing::shared_data_dir();
    if (!data || !std::filesystem::exists(*data / "engines")) return "the shared engine files are absent";
    engines = *data / "engines";
    return std::nullopt;
  }

  // Ships the scenes with a few plain files on A, and joins B with the
  // work "bo/sword" ("Sword") in progress.
  void ship_and_join() {
    std::map<std::string, platform::Bytes> files = {
        {"notes.txt", bytes_of("plans\n")},
        {"art/sky.png", bytes_of(std::string("\x89PNG\r\n\x1a\n\0\0\0", 11))},
        {"docs/a.txt", bytes_of("a\n")},
        {"docs/b.md", bytes_of("# b\n")},
        {"levels/broken.tscn", bytes_of("[gd_scene format=3]\n[node name=\"A\" parent=\"Nowhere\"]\n")},
    };
    for (const EngineScene& scene : engine_scenes()) {
      files[scene.path] = tarnel::testing::read_file_bytes(engines / scene.source);
    }
    main = team.ship_on_a(files);
    team.join_b_with_files(main);
    begin_work(team.computers.team.b, "bo/sword", "Sword");
  }

  // Joins A's folder too (its files are there already), with the work
  // "ana/player" ("Player") in progress.
  void join_a() {
    tarnel::ossel::Ossel a = team.computers.open_on(team.computers.team.a);
    const cas::Hash32 tree = a.tree_root_of(main).value();
    ASSERT_TRUE(team.computers.team.make_hosted_folder(a_folder(), main, tree));
    begin_work(team.computers.team.a, "ana/player", "Player");
  }

  // A context on a computer's folder that keeps what the operation says
  // and answers each question with `answer`.
  context::Context open(const Computer& computer, context::Mode mode = context::Mode::CommandLine,
                        std::optional<std::uint8_t> answer = std::nullopt) {
    HostedTeam::use(computer);
    context::ContextSetup setup;
    setup.folder = computer.folder;
    setup.mode = mode;
    setup.out = [this](std::string_view line) { lines.emplace_back(line); };
    if (answer) {
      setup.confirm = [this, answer](std::string_view question) {
        lines.push_back("? " + std::string(question));
        return *answer;
      };
    }
    auto opened = context::Context::open(std::move(setup));
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();
  }
  context::Context open_b(context::Mode mode = context::Mode::CommandLine,
                          std::optional<std::uint8_t> answer = std::nullopt) {
    return open(team.computers.team.b, mode, answer);
  }

  // The teammate's work "ana/player" takes locks through the server alone.
  void a_holds(const std::vector<std::string>& targets) {
    tarnel::ossel::Ossel a = team.computers.open_on(team.computers.team.a);
    auto client = a.need_server();
    ASSERT_TRUE(client) << client.error();
    auto reply = (*client)->lock("ana/player", "Ana", false, targets);
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_TRUE(std::holds_alternative<tolva_client::LockReply::Locks>(reply->value));
  }

  // The game's locks as the server holds them now.
  std::vector<cas::LockSpec> server_locks() {
    tarnel::ossel::Ossel a = team.computers.open_on(team.computers.team.a);
    auto client = a.need_server();
    EXPECT_TRUE(client) << client.error();
    if (!client) return {};
    auto state = (*client)->state();
    EXPECT_TRUE(state) << state.error();
    return state ? state->locks : std::vector<cas::LockSpec>{};
  }

  std::vector<std::string> server_targets() {
    std::vector<std::string> targets;
    for (const cas::LockSpec& lock : server_locks()) targets.push_back(lock.work + " " + lock.target);
    std::sort(targets.begin(), targets.end());
    return targets;
  }

  std::filesystem::path a_folder() const { return team.computers.team.a.folder; }

  tarnel::testing::ScopedEnv env;
  DeskTeam team;
  std::filesystem::path engines;
  cas::Hash32 main;
  std::vector<std::string> lines;

 private:
  void begin_work(const Computer& computer, const std::string& name, const std::string& title) {
    HostedTeam::use(computer);
    context::ContextSetup setup;
    setup.folder = computer.folder;
    auto context = context::Context::open(std::move(setup));
    ASSERT_TRUE(context) << context.error();
    desk::Desk desk = desk::testing::open_desk(*context);
    desk::testing::start_work(desk, name, title);
  }
};

}  // namespace tarnel::verbs::ossel::locks::testing
