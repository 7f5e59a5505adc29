// One person on two computers, through the built program only: A signs in
// in a browser, B with a code; A begins a game from a Godot project and B
// joins it by its link. A ship B makes is taken back on A, picked up again
// on B, and put straight back on A. Work done on both sides is combined
// where it can be and left in clash where not, judged against git and
// PyYAML; B backs out of the clash, and signing out everywhere on A ends
// B's session too.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"
#include "support/tolva_server/test_ca.h"
#include "support/tolva_server/tolva_server.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ran;
using testing::tolva_server::make_test_ca;
using testing::tolva_server::TestCa;
using testing::tolva_server::TolvaServer;

constexpr std::string_view kUnityScene = "unity/FollowCurve.unity";

// The text with its first `was` made `now`.
std::string edited(std::string text, std::string_view was, std::string_view now) {
  const std::size_t at = text.find(was);
  EXPECT_NE(at, std::string::npos) << was;
  if (at != std::string::npos) text.replace(at, was.size(), now);
  return text;
}

struct Computer {
  fs::path home;
  fs::path folder;
};

fs::path made(const fs::path& folder) {
  fs::create_directories(folder);
  return folder;
}

TolvaServer::Options served_with(const std::optional<TestCa>& ca) {
  TolvaServer::Options options;
  if (ca) {
    options.cert_file = ca->server_cert.string();
    options.key_file = ca->server_key.string();
  }
  return options;
}

// Over plain HTTP, and over HTTPS with a test authority that the program
// and the browser are told to trust.
class TwoComputers : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !ca_) GTEST_SKIP() << "no test certificate authority could be made";
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    server_.add_person({"ana", "Ana", "ana@example.com"}, "phone");
    server_.make_game("team", "game", "ana");
    server_.set_browser_person("ana");
    root_.write("browser", "#!/bin/sh\nexec curl -q -s -L -o /dev/null \"$1\"\n");
    fs::permissions(root_ / "browser", fs::perms::owner_all);
    fs::create_directories(a_.home);
    fs::create_directories(b_.home);
  }

  Ran tarnel(const Computer& on, const std::vector<std::string>& args,
             const std::function<void(std::string_view)>& watch = nullptr) {
    process::Command command =
        testing::tarnel_command(args, fs::exists(on.folder) ? on.folder : root_.path(), on.home);
    command.set_env("TARNEL_BROWSER", (root_ / "browser").string())
        .set_env("TARNEL_NAME", "Ana Lind")
        .remove_env("TARNEL_TOLVA");
    if (ca_) command.set_env("CURL_CA_BUNDLE", ca_->ca_cert.string());
    return testing::run_captured(command, std::nullopt, 300s, watch);
  }

  // B signs in with a code, typed in on the server's page as soon as shown.
  Ran sign_in_by_code(const Computer& on) {
    std::mutex lock;
    std::string approved;
    return tarnel(on, {"login", server_.base(), "--code"}, [&](std::string_view out) {
      const std::size_t at = out.find("WXYZ-");
      if (at == std::string_view::npos || out.find('\n', at) == std::string_view::npos) return;
      std::lock_guard hold(lock);
      if (!approved.empty()) return;
      approved = std::string(out.substr(at, out.find('\n', at) - at));
      server_.approve_device(approved, "ana");
    });
  }

  // Both signed in, A begins "team/jar" from the Godot project and B joins
  // it by the link.
  // The server as the program names it, without its scheme.
  std::string named() const { return server_.base().substr(server_.base().find("//") + 2); }

  void begin_and_join(const fs::path& godot, const std::optional<fs::path>& unity_scene = {}) {
    Ran by_browser = tarnel(a_, {"login", server_.base()});
    ASSERT_EQ(by_browser.status, 0) << by_browser.out << by_browser.err;
    EXPECT_TRUE(by_browser.out.ends_with("✓ Signed in to " + named() + " as Ana.\n"))
        << by_browser.out;
    Ran by_code = sign_in_by_code(b_);
    ASSERT_EQ(by_code.status, 0) << by_code.out << by_code.err;
    EXPECT_TRUE(by_code.out.ends_with("✓ Signed in to " + named() + " as Ana.\n")) << by_code.out;

    fs::copy(godot, a_.folder, fs::copy_options::recursive);
    if (unity_scene) {
      fs::create_directories(a_.folder / "unity");
      fs::copy_file(*unity_scene, a_.folder / kUnityScene);
    }
    // The engine's own ignore lines decide what is the game's.
    fs::remove(a_.folder / ".gitignore");
    root_.write("a/.godot/editor/cache.cfg", "the editor's own");
    Ran began = tarnel(a_, {"join", link_, "--create"});
    ASSERT_EQ(began.status, 0) << began.out << began.err;
    Ran joined = tarnel(b_, {"join", link_, "b"});
    ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
    EXPECT_NE(joined.out.find("✓ Joined jar in " + b_.folder.string() + "."), std::string::npos)
        << joined.out;
  }

  // Whether A's and B's folders hold the same game, what is only a
  // computer's own left out.
  bool alike() {
    return testing::run_shell("cd " + testing::shell_quote(root_.path().string()) +
                              " && diff -r -x .tarnel -x .godot a b") == 0;
  }

  void write(const Computer& on, const std::string& path, std::string_view text) {
    verbs::ossel::desk::testing::write_aged(on.folder / path,
                                            verbs::ossel::desk::testing::bytes_of(text));
  }
  std::string read(const Computer& on, const std::string& path) {
    return platform::read_file(on.folder / path).value_or("(none)");
  }

  testing::ScratchFolder root_;
  std::optional<TestCa> ca_ = GetParam() ? make_test_ca(made(root_ / "ca")) : std::nullopt;
  TolvaServer server_{served_with(ca_)};
  Computer a_{root_ / "a-home", root_ / "a"};
  Computer b_{root_ / "b-home", root_ / "b"};
  std::string link_ = server_.link("team", "jar");
};

TEST_P(TwoComputers, SignInJoinAndTheUndoChain) {
  TARNEL_REQUIRE_SHARED_DATA(godot, "engines/godot/2d/dodge_the_creeps");
  TARNEL_REQUIRE_TOOL("diff");
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_TOOL("git");
  begin_and_join(godot);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(alike());

  // The git twin: the same game, the same ship, and git's own take-back.
  const fs::path twin = root_ / "twin";
  fs::copy(b_.folder, twin, fs::copy_options::recursive);
  fs::remove_all(twin / ".tarnel");
  const std::string in_twin = "cd " + testing::shell_quote(twin.string()) +
                              " && git -c init.defaultBranch=main init -q && git add -A && "
                              "git -c user.name=t -c user.email=t@t commit -qm base";
  ASSERT_EQ(testing::run_shell(in_twin), 0);

  const std::string before = read(b_, "player.gd");
  const std::string changed = edited(before, "speed = 400", "speed = 500");
  Ran started = tarnel(b_, {"start", "faster player"});
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  write(b_, "player.gd", changed);
  write(b_, "art/notes.txt", "a new file\n");
  Ran shipped = tarnel(b_, {"ship"});
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;

  write({{}, twin}, "player.gd", changed);
  write({{}, twin}, "art/notes.txt", "a new file\n");
  ASSERT_EQ(testing::run_shell(
                "cd " + testing::shell_quote(twin.string()) +
                " && git add -A && git -c user.name=t -c user.email=t@t commit -qm ship"
                " && git -c user.name=t -c user.email=t@t revert --no-edit HEAD >/dev/null"),
            0);

  Ran undone = tarnel(a_, {"undo", "1", "--yes"});
  ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
  EXPECT_NE(undone.out.find("✓ Took back \"Faster player\". Main no longer has it."),
            std::string::npos)
      << undone.out;
  EXPECT_NE(undone.out.find("tarnel start ana/faster-player"), std::string::npos) << undone.out;
  Ran a_caught = tarnel(a_, {"catch-up"});
  ASSERT_EQ(a_caught.status, 0) << a_caught.out << a_caught.err;
  EXPECT_EQ(testing::run_shell("diff -r -x .tarnel -x .godot -x .git " +
                               testing::shell_quote(twin.string()) + " " +
                               testing::shell_quote(a_.folder.string())),
            0);

  Ran b_caught = tarnel(b_, {"catch-up"});
  ASSERT_EQ(b_caught.status, 0) << b_caught.out << b_caught.err;
  EXPECT_EQ(read(b_, "player.gd"), before);
  EXPECT_FALSE(fs::exists(b_.folder / "art/notes.txt"));
  Ran picked = tarnel(b_, {"start", "ana/faster-player"});
  ASSERT_EQ(picked.status, 0) << picked.out << picked.err;
  EXPECT_EQ(read(b_, "player.gd"), changed);
  EXPECT_EQ(read(b_, "art/notes.txt"), "a new file\n");

  Ran redone = tarnel(a_, {"undo", "1", "--yes"});
  ASSERT_EQ(redone.status, 0) << redone.out << redone.err;
  Ran a_again = tarnel(a_, {"catch-up"});
  ASSERT_EQ(a_again.status, 0) << a_again.out << a_again.err;
  EXPECT_EQ(read(a_, "player.gd"), changed);
  EXPECT_EQ(read(a_, "art/notes.txt"), "a new file\n");
  // Asked with nobody to answer, undo names main's latest ship and changes nothing.
  Ran latest = tarnel(a_, {"undo", "1"});
  EXPECT_NE(latest.err.find("This takes back \"Redo: Faster player\""), std::string::npos)
      << latest.out << latest.err;
}

TEST_P(TwoComputers, WorkOnBothSidesCombinesClashesAndIsBackedOutOf) {
  TARNEL_REQUIRE_SHARED_DATA(godot, "engines/godot/2d/dodge_the_creeps");
  TARNEL_REQUIRE_SHARED_DATA(unity, "engines/unity/OldPhysics2D/Assets/Scenes/Joints");
  TARNEL_REQUIRE_TOOL("diff");
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_TOOL("git");
  TARNEL_REQUIRE_TOOL("python3");
  begin_and_join(godot, unity / "TargetJoint2D_FollowCurve.unity");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(alike());

  const std::string script = read(b_, "player.gd");
  const std::string scene = read(b_, "main.tscn");
  const std::string unity_scene = read(b_, std::string(kUnityScene));
  const std::string png = read(b_, "art/playerGrey_up1.png");

  // B's side, saved before A ships anything.
  struct Edit {
    std::string path;
    std::string text;
  };
  const std::string b_script =
      edited(edited(script, "speed = 400", "speed = 350"), "$AnimatedSprite2D.play()",
             "$AnimatedSprite2D.play(&\"walk\")");
  const Edit b_edits[] = {
      {"player.gd", b_script},
      {"main.tscn", edited(scene, "position = Vector2(240, 450)", "position = Vector2(240, 400)")},
      {std::string(kUnityScene), edited(unity_scene, "m_Name: Main Camera", "m_Name: Eye")},
      {"art/playerGrey_up1.png", png + "b"},
      {"README.md", read(b_, "README.md") + "Played on B.\n"},
      {"levels/extra/one.txt", "a level\n"},
  };
  ASSERT_EQ(tarnel(b_, {"start", "b side"}).status, 0);
  for (const Edit& edit : b_edits) write(b_, edit.path, edit.text);
  fs::remove(b_.folder / "LICENSE");
  Ran b_saved = tarnel(b_, {"save"});
  ASSERT_EQ(b_saved.status, 0) << b_saved.out << b_saved.err;
  // B's save holds the picture it changed, which would keep A's change of
  // it off main; B lets go, so that the two meet as a clash.
  Ran let_go = tarnel(b_, {"unlock", "art/playerGrey_up1.png"});
  ASSERT_EQ(let_go.status, 0) << let_go.out << let_go.err;

  // A's side, shipped.
  const std::string a_script = edited(edited(script, "speed = 400", "speed = 450"), "\thide()",
                                      "\thide() # until the start");
  const Edit a_edits[] = {
      {"player.gd", a_script},
      {"main.tscn", edited(scene, "wait_time = 0.5", "wait_time = 0.75")},
      {std::string(kUnityScene), edited(unity_scene, "m_Name: Follower", "m_Name: Chaser")},
      {"art/playerGrey_up1.png", png + "a"},
      {"LICENSE", read(a_, "LICENSE") + "Changed on A.\n"},
      {"levels/extra", "a file where B has a folder\n"},
  };
  ASSERT_EQ(tarnel(a_, {"start", "a side"}).status, 0);
  for (const Edit& edit : a_edits) write(a_, edit.path, edit.text);
  fs::remove(a_.folder / "README.md");
  Ran a_shipped = tarnel(a_, {"ship"});
  ASSERT_EQ(a_shipped.status, 0) << a_shipped.out << a_shipped.err;

  // A file where the other made a folder cannot be combined at all.
  Ran refused = tarnel(b_, {"save"});
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_NE(
      refused.err.find("levels/extra is a file in one of the two and a folder in the other, with "
                       "levels/extra/one.txt in it, and it cannot be both."),
      std::string::npos)
      << refused.err;
  EXPECT_EQ(read(b_, "player.gd"), b_script) << "nothing was moved";

  fs::remove_all(b_.folder / "levels");
  Ran clashed = tarnel(b_, {"save"});
  const std::string said = clashed.out + clashed.err;
  const std::string clash_lines[] = {
      "    player.gd: you both changed the same lines",
      "    art/playerGrey_up1.png: this kind of file cannot be combined, so one version has to be "
      "picked",
      "    README.md: you changed it and they deleted it",
      "    LICENSE: you deleted it and they changed it",
  };
  for (const std::string& line : clash_lines)
    EXPECT_NE(said.find(line + "\n"), std::string::npos) << line << "\n" << said;
  for (const char* combined : {"main.tscn", "unity/FollowCurve.unity"})
    EXPECT_EQ(said.find(std::string("    ") + combined + ":"), std::string::npos) << said;

  // The text clash, byte for byte as git's three-way merge writes it.
  root_.write("merge/yours", b_script);
  root_.write("merge/base", script);
  root_.write("merge/theirs", a_script);
  const fs::path merge = root_ / "merge";
  testing::run_shell("cd " + testing::shell_quote(merge.string()) +
                     " && git merge-file -p -L yours -L base -L theirs yours base theirs > merged");
  EXPECT_EQ(read(b_, "player.gd"), platform::read_file(merge / "merged").value());

  // Nodes and objects each side changed are both in.
  const std::string combined_scene = read(b_, "main.tscn");
  EXPECT_NE(combined_scene.find("wait_time = 0.75"), std::string::npos) << combined_scene;
  EXPECT_NE(combined_scene.find("position = Vector2(240, 400)"), std::string::npos)
      << combined_scene;
  const std::string yaml_check =
      "import re, sys, yaml\n"
      "text = open(sys.argv[1]).read()\n"
      "text = re.sub(r'^%.*\\n', '', text, flags=re.M)\n"
      "text = re.sub(r'^--- !u!.*$', '---', text, flags=re.M)\n"
      "names = [d['GameObject']['m_Name'] for d in yaml.safe_load_all(text) if d and 'GameObject' "
      "in d]\n"
      "sys.exit(0 if 'Chaser' in names and 'Eye' in names else 1)\n";
  root_.write("unity_names.py", yaml_check);
  EXPECT_EQ(
      testing::run_shell("python3 " + testing::shell_quote((root_ / "unity_names.py").string()) +
                         " " + testing::shell_quote((b_.folder / kUnityScene).string())),
      0);

  // Backing out leaves B's own saved work as it was before the clash.
  Ran backed = tarnel(b_, {"undo", "clash", "--yes"});
  ASSERT_EQ(backed.status, 0) << backed.out << backed.err;
  EXPECT_NE(backed.out.find("✓ Backed out. Your own saved work is exactly as it was."),
            std::string::npos)
      << backed.out;
  for (const Edit& edit : b_edits) {
    if (edit.path.starts_with("levels/")) continue;
    EXPECT_EQ(read(b_, edit.path), edit.text) << edit.path;
  }
  EXPECT_FALSE(fs::exists(b_.folder / "LICENSE"));

  // Signing out everywhere on A signs B out too.
  Ran out_everywhere = tarnel(a_, {"logout", server_.base(), "--all"});
  ASSERT_EQ(out_everywhere.status, 0) << out_everywhere.err;
  EXPECT_EQ(out_everywhere.out, "✓ Signed out of " + named() + " on every computer.\n");
  Ran signed_out = tarnel(b_, {"catch-up"});
  EXPECT_EQ(signed_out.status, 1) << signed_out.out << signed_out.err;
  EXPECT_NE(signed_out.err.find("tarnel login"), std::string::npos) << signed_out.err;
}

INSTANTIATE_TEST_SUITE_P(Over, TwoComputers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Https" : "Http";
                         });

}  // namespace
}  // namespace tarnel::cli
