// `tarnel mcp` on a hosted game, run as the built program on two computers
// of the loopback server: Bea's agent starts, saves and asks to ship, Ana
// sees the work as an agent's, a person ships it, and the agent takes the
// ship back but may not put agent-made work back; a person's save runs
// beside the agent's ship while its checks run.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/process.h"
#include "json/json.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/mcp_session.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::mcp_call;
using testing::McpServed;
using verbs::ossel::desk::testing::bytes_of;
using verbs::ossel::desk::testing::CommitKind;
using verbs::ossel::desk::testing::HistoryTeam;
using verbs::ossel::desk::testing::main_commit;

class HostedAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"level.txt", bytes_of("one\ntwo\nthree\n")}}, std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    join_a();
    team_.join_b_with_files(m0_);
  }

  void join_a() {
    const fs::path folder = team_.computers.team.a.folder;
    const cas::Hash32 tree = team_.computers.open_on(team_.computers.team.a).tree_root_of(m0_).value();
    fs::remove_all(folder);
    fs::create_directories(folder / ".tarnel");
    ASSERT_TRUE(team_.computers.team.make_hosted_folder(folder, m0_, tree));
    team_.back_on_b();
  }

  process::Command on_b(const std::vector<std::string>& args) {
    process::Command command =
        testing::tarnel_command(args, team_.b_folder(), team_.computers.team.b.home);
    command.set_env("TARNEL_NAME", "Bea Fisher");
    return command;
  }
  testing::Ran on_a(const std::vector<std::string>& args) {
    process::Command command =
        testing::tarnel_command(args, team_.computers.team.a.folder, team_.computers.team.a.home);
    command.set_env("TARNEL_NAME", "Ana Lind");
    return testing::run_captured(command, std::nullopt, 300s);
  }
  // Bea's agent: the server on her folder, given these calls.
  McpServed agent(const std::vector<std::string>& calls) {
    McpServed served = McpServed::from(testing::run_captured(on_b({"mcp"}), testing::mcp_input(calls), 300s));
    EXPECT_EQ(served.ran.status, 0) << served.ran.err;
    return served;
  }
  // The id the agent is told to confirm with.
  static std::string confirm_id(const std::string& said) {
    std::string id = testing::mcp_confirm_id(said);
    EXPECT_FALSE(id.empty()) << said;
    return id;
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
};

TEST_F(HostedAgent, TheAgentsWorkWaitsForAPersonAndIsNotPutBackByTheAgent) {
  verbs::ossel::desk::testing::write_aged(team_.b_folder() / "jar.txt", bytes_of("a jar\n"));
  McpServed working = agent({mcp_call(1, "start", R"({"name":"cookie jar"})"),
                             mcp_call(2, "save", R"({"message":"Make a jar"})"), mcp_call(3, "ship")});
  ASSERT_FALSE(working.is_error(1)) << working.said(1) << working.error(1)->to_string();
  ASSERT_FALSE(working.is_error(2)) << working.said(2) << working.error(2)->to_string();
  ASSERT_TRUE(working.is_error(3)) << working.said(3);
  EXPECT_EQ(working.error(3)->get("kind")->as_i64(), 8);
  EXPECT_NE(working.error(3)->get("hints")->to_string().find(R"(the \"ship\" tool with looked: true)"),
            std::string::npos)
      << working.error(3)->to_string();

  testing::Ran who = on_a({"who"});
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("agent"), std::string::npos) << who.out;

  testing::Ran shipped = testing::run_captured(on_b({"ship", "--looked"}), std::nullopt, 300s);
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;

  McpServed asked = agent({mcp_call(4, "undo")});
  EXPECT_EQ(asked.outcome(4), R"({"done":false,"needs_confirmation":true})") << asked.said(4);
  McpServed undone = agent({mcp_call(5, "undo", R"({"which":")" + confirm_id(asked.said(4)) + R"(","confirm":true})")});
  ASSERT_FALSE(undone.is_error(5)) << undone.said(5) << undone.error(5)->to_string();

  // Taking the undo back would put the agent's work back on main: refused
  // before anything is asked.
  McpServed put_back = agent({mcp_call(6, "undo")});
  ASSERT_TRUE(put_back.is_error(6)) << put_back.said(6);
  EXPECT_EQ(put_back.error(6)->get("kind")->as_i64(), 8) << put_back.error(6)->to_string();
  EXPECT_NE(put_back.error(6)->get("hints")->to_string().find("Ask the user to look it over"), std::string::npos)
      << put_back.error(6)->to_string();
}

// A check that marks that it runs and waits for the go-ahead.
constexpr std::string_view kWaitingCheck =
    "touch \"$SHIP_MARK\"\n"
    "while [ ! -f \"$SHIP_GO\" ]; do sleep 0.05; done\n";

// A team whose main holds that check, with B joined and its files laid.
class HostedAgentBeside : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    const cas::Hash32 m0 = team_.ship_on_a(
        {{"level.txt", bytes_of("one\n")},
         {"tarnel.json", bytes_of(R"({"checks": [{"name": "Build", "run": "sh check.sh"}]})")},
         {"check.sh", bytes_of(kWaitingCheck)}});
    team_.join_b_with_files(m0);
  }

  fs::path folder() const { return team_.computers.team.b.folder; }
  fs::path mark() const { return team_.computers.scratch.path() / "checking"; }
  fs::path go() const { return team_.computers.scratch.path() / "go"; }

  // Tarnel on B, its checks told where to mark and what to wait for.
  process::Command tarnel(const std::vector<std::string>& args) const {
    process::Command command = testing::tarnel_command(args, folder(), team_.computers.team.b.home);
    command.set_env("TARNEL_NAME", "Bea Fisher")
        .set_env("SHIP_MARK", mark().string())
        .set_env("SHIP_GO", go().string());
    return command;
  }

  // The agent starts a work on B and saves a new file in it.
  McpServed agent_saves_a_jar() const {
    verbs::ossel::desk::testing::write_aged(folder() / "jar.txt", bytes_of("a jar\n"));
    return McpServed::from(
        testing::run_captured(tarnel({"mcp"}),
                              testing::mcp_input({mcp_call(1, "start", R"({"name":"cookie jar"})"),
                                                  mcp_call(2, "save", R"({"message":"Jar"})")}),
                              300s));
  }

  verbs::ossel::desk::testing::DeskTeam team_;
};

// The agent's call does not hold the folder while a ship's checks run: a
// person's save in the same folder runs beside it, and both finish.
TEST_F(HostedAgentBeside, APersonsSaveRunsBesideTheAgentsShipWhileItsChecksRun) {
  McpServed started = agent_saves_a_jar();
  ASSERT_FALSE(started.is_error(2)) << started.said(2);

  testing::Ran shipping;
  std::thread agent([&] {
    shipping = testing::run_captured(tarnel({"mcp"}), testing::mcp_input({mcp_call(3, "ship", R"({"looked":true})")}),
                                     300s);
  });
  for (int i = 0; i < 6000 && !fs::exists(mark()); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(mark()));
  verbs::ossel::desk::testing::write_aged(folder() / "lid.txt", bytes_of("a lid\n"));
  testing::Ran saved = testing::run_captured(tarnel({"save", "-m", "A lid"}), std::nullopt, 300s);
  const bool still_checking = !fs::exists(go());
  testing::ScratchFolder::write_file(go(), "");
  agent.join();

  EXPECT_EQ(saved.status, 0) << saved.out << saved.err;
  EXPECT_TRUE(still_checking);
  McpServed shipped = McpServed::from(shipping);
  EXPECT_TRUE(shipped.answer(3)) << shipping.out << shipping.err;
  EXPECT_FALSE(shipped.is_error(3)) << shipped.said(3);
  EXPECT_NE(shipped.said(3).find("• More was changed here while the checks ran. Checking again with that in."),
            std::string::npos)
      << shipped.said(3);
  EXPECT_NE(shipped.said(3).find("✓ Shipped \"Cookie jar\" to main (2 files)."), std::string::npos) << shipped.said(3);
}

// The official SDK's client (tests/support/mcp_client.js) on the server
// that `base` would run, making the steps of `calls`, with `options`.
std::optional<Json> sdk_run(process::Command base, const std::string& calls, const std::string& options = "{}") {
  base.program = "/bin/sh";
  base.args = {"-c", "exec node \"$0\" \"$@\"", (testing::source_dir() / "tests" / "support" / "mcp_client.js").string(),
               testing::tarnel_program().string(), calls, options};
  base.set_env("NODE_PATH", testing::node_tools_dir()->string() + "/node_modules");
  testing::Ran ran = testing::run_captured(base, std::nullopt, 300s);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  auto out = Json::parse(ran.out);
  EXPECT_TRUE(out.has_value()) << ran.out;
  if (!out) return std::nullopt;
  return *out;
}

// A person asked through the client looks the agent's work over: a yes
// ships it, and the server takes the ship as looked over.
TEST_F(HostedAgent, APersonAskedThroughTheClientLetsTheAgentsWorkShip) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  verbs::ossel::desk::testing::write_aged(team_.b_folder() / "jar.txt", bytes_of("a jar\n"));
  McpServed working =
      agent({mcp_call(1, "start", R"({"name":"cookie jar"})"), mcp_call(2, "save", R"({"message":"Make a jar"})")});
  ASSERT_FALSE(working.is_error(2)) << working.said(2);
  auto out = sdk_run(on_b({}), R"([{"name":"ship","arguments":{}}])", R"({"elicit":"accept"})");
  ASSERT_TRUE(out);
  const Json& result = (*out->get("results")->if_array())[0];
  EXPECT_FALSE(*result.get("isError")->if_bool()) << result;
  EXPECT_NE(result.get("content")->to_string().find("Shipped"), std::string::npos) << result;
  const Json::Array& asked = *out->get("asked")->if_array();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].as_str()->ends_with("Have you looked it over?")) << asked[0];
  testing::Ran who = on_a({"who"});
  EXPECT_NE(who.out.find("Cookie jar"), std::string::npos) << who.out;
}

// The official SDK's client cancels the agent's ship while its checks run:
// the ship stops before main moves on the server, and the work stays saved.
TEST_F(HostedAgentBeside, AShipCancelledWhileItsChecksRunLeavesMainOnTheServerUntouched) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  McpServed started = agent_saves_a_jar();
  ASSERT_FALSE(started.is_error(2)) << started.said(2);
  const tolva_client::Address& game = team_.computers.team.address();
  const cas::Hash32 main_before =
      team_.computers.team.server().game(game.org, game.game).refs.at("refs/main");

  const std::string calls = R"([{"name":"ship","arguments":{"looked":true},"cancelWhen":)" +
                            Json(mark().string()).to_string() + R"(,"release":)" +
                            Json(go().string()).to_string() + "}]";
  auto out = sdk_run(tarnel({}), calls);
  ASSERT_TRUE(out);
  EXPECT_TRUE((*out->get("results")->if_array())[0].get("cancelled")) << out->to_string();

  EXPECT_EQ(team_.computers.team.server().game(game.org, game.game).refs.at("refs/main"),
            main_before);
  testing::Ran who = testing::run_captured(tarnel({"who"}), std::nullopt, 300s);
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("Not shipped yet: jar.txt"), std::string::npos) << who.out;
}

}  // namespace
}  // namespace tarnel::cli
