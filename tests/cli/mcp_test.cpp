// The built tarnel program serving the operations to an AI agent over the
// Model Context Protocol, on pipes, on a git-kept game: Ana's folder, where
// her agent works, and Ben's clone of the same bare remote.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/mcp_session.h"
#include "support/tarnel_program.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

using testing::mcp_call;
using Served = testing::McpServed;

class McpProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    for (const char* name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL"}) {
      sandbox().env().unset(name);
    }
    sandbox().sh(ana(), "git config user.name Ana && git config user.email ana@example.com");
    sandbox().sh(game_.remote(), "git symbolic-ref HEAD refs/heads/main");
    ben_ = game_.clone("ben");
    sandbox().sh(ben_, "git config user.name Ben && git config user.email ben@example.com");
  }
  testing::GitSandbox& sandbox() { return game_.sandbox(); }
  const fs::path& ana() const { return game_.game(); }
  std::string remote(const std::string& line) { return sandbox().sh(game_.remote(), line); }

  // The server in `folder` (Ana's), initialized, given `lines`, to the end
  // of its input.
  Served serve(const std::vector<std::string>& lines, const std::optional<fs::path>& folder = {}) {
    return serve_input(testing::mcp_input(lines), folder);
  }
  // The same with the input as it is, which may end in the middle of a line.
  Served serve_input(const std::string& input, const std::optional<fs::path>& folder = {}) {
    Served served = Served::from(game_.run({"mcp"}, folder, input));
    EXPECT_EQ(served.ran.status, 0) << served.ran.err;
    return served;
  }
  // Everything a bad message must leave alone: the folder, and the refs here
  // and on the remote.
  std::string state() {
    return sandbox().sh(ana(), "git status --porcelain=v1 --untracked-files=all; git for-each-ref") +
           remote("git for-each-ref");
  }

  testing::TarnelGame game_{testing::tarnel_program()};
  fs::path ben_;
};

TEST_F(McpProgram, AnAgentsWorkShipsOnceAPersonLookedAndTheAgentTakesItBackWhenConfirmed) {
  sandbox().write(ana(), "jar.txt", "a jar\n");
  Served working = serve({mcp_call(1, "start", R"({"name":"cookie jar"})"), mcp_call(2, "save", R"({"message":"Make a jar"})")});
  ASSERT_FALSE(working.is_error(1)) << working.said(1) << working.ran.err;
  ASSERT_FALSE(working.is_error(2)) << working.said(2);
  EXPECT_EQ(working.outcome(2), R"({"done":true})");

  Ran who = game_.run({"who"}, ben_);
  ASSERT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("agent"), std::string::npos) << who.out;

  Served refused = serve({mcp_call(3, "ship", R"({"message":"Cookie jar"})")});
  ASSERT_TRUE(refused.is_error(3));
  const Json* error = refused.error(3);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->get("kind")->as_i64(), 8);
  EXPECT_NE(error->get("hints")->to_string().find(R"(the \"ship\" tool with looked: true)"), std::string::npos)
      << error->to_string();
  EXPECT_NE(remote("git log -1 --format=%s main"), "Cookie jar\n");

  Ran shipped = game_.run({"ship", "--looked", "-m", "Cookie jar"});
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;
  EXPECT_EQ(remote("git show main:jar.txt"), "a jar\n");
  EXPECT_NE(remote("git log --format='%(trailers:key=Tarnel-Agent,valueonly)' main").find("an agent"), std::string::npos);
  const std::string shipped_main = remote("git rev-parse main");
  const std::string ship = shipped_main.substr(0, shipped_main.find('\n'));

  Served asked = serve({mcp_call(4, "undo")});
  EXPECT_TRUE(asked.is_error(4));
  const std::string words = asked.said(4);
  const std::string id = testing::mcp_confirm_id(words);
  ASSERT_GE(id.size(), 4u) << words;
  EXPECT_TRUE(ship.starts_with(id)) << words;
  EXPECT_EQ(asked.outcome(4), R"({"done":false,"needs_confirmation":true})");
  EXPECT_EQ(remote("git rev-parse main"), shipped_main);

  Served undone = serve({mcp_call(5, "undo", R"({"which":")" + id + R"(","confirm":true})")});
  ASSERT_FALSE(undone.is_error(5)) << undone.said(5) << undone.error(5)->to_string();
  EXPECT_EQ(remote("git rev-parse main~1"), shipped_main);
  // The tree git's own revert gives.
  sandbox().sh(ben_, "git fetch -q && git checkout -q --detach " + ship + " && git revert --no-edit $(git rev-parse -q --verify " +
                         ship + "^2 >/dev/null && echo -m 1) " + ship + " >/dev/null");
  EXPECT_EQ(remote("git rev-parse main^{tree}"), sandbox().sh(ben_, "git rev-parse HEAD^{tree}"));
}

TEST_F(McpProgram, LettingGoOfATeammatesHoldSaysToAskTheUserFirst) {
  sandbox().write(ana(), "jar.txt", "a jar\n");
  sandbox().commit_all(ana(), "A jar");
  sandbox().sh(ana(), "git push -q origin main");
  sandbox().sh(ben_, "git pull -q && git checkout -q -b ben/jar");
  Ran held = game_.run({"lock", "jar.txt"}, ben_);
  ASSERT_EQ(held.status, 0) << held.err;
  const std::string locks = remote("git for-each-ref refs/tarnel/locks/");

  Served served = serve({mcp_call(1, "start", R"({"name":"lid"})"), mcp_call(2, "unlock", R"({"files":["jar.txt"]})"),
                         mcp_call(3, "lock", R"({"files":["README.md"]})"), mcp_call(4, "who"),
                         mcp_call(5, "unlock", R"({"files":["README.md"]})")});
  EXPECT_TRUE(served.is_error(2));
  EXPECT_NE(served.said(2).find("Ask the user first: this takes a file away from a teammate."), std::string::npos)
      << served.said(2);
  EXPECT_NE(served.said(2).find("confirm: true"), std::string::npos) << served.said(2);
  EXPECT_NE(served.said(4).find("jar.txt"), std::string::npos) << served.said(4);
  EXPECT_FALSE(served.is_error(3)) << served.said(3) << served.error(3)->to_string();
  EXPECT_FALSE(served.is_error(5)) << served.said(5);
  EXPECT_EQ(remote("git for-each-ref refs/tarnel/locks/"), locks) << "Ben's hold stays, Ana's came and went";
}

TEST_F(McpProgram, BadInputIsAnsweredAndChangesNothing) {
  sandbox().write(ana(), "jar.txt", "a jar\n");
  const std::string before = state();
  const std::string too_long(5u << 20, 'x');
  std::string input;
  for (const std::string& line : std::vector<std::string>{
           R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",  // before initialize
          testing::mcp_opening().substr(0, testing::mcp_opening().find('\n')),
          "not json at all",
          R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])",
          R"({"jsonrpc":"2.0","id":3,"method":"prompts/list"})",
          mcp_call(4, "paint"),
          mcp_call(5, "save", R"({"message":7})"),
          mcp_call(6, "save", R"({"colour":"red"})"),
          mcp_call(7, "save", R"({"keep":"both"})"),
          "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/call\",\"params\":{\"name\":\"save\",\"arguments\":{\"message\":\"\xc3\x28\"}}}",
          R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"save","arguments":{"mess)" + too_long,
          R"({"jsonrpc":"2.0","id":10,"method":"ping"})",
       }) {
    input += line + "\n";
  }
  // The input ends in the middle of a call.
  Served served = serve_input(input + R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"who","argu)");
  auto code = [&](int id) { return served.answer(id) ? served.answer(id)->get("error")->get("code")->as_i64() : 0; };
  EXPECT_EQ(code(1), -32600);
  EXPECT_EQ(code(3), -32601);
  EXPECT_EQ(code(4), -32602);
  for (int id : {5, 6, 7}) EXPECT_TRUE(served.is_error(id)) << id;
  EXPECT_EQ(served.error(5)->get("message")->as_str(), "message takes a text.");
  EXPECT_EQ(served.error(7)->get("message")->as_str(), "keep takes \"mine\" or \"theirs\".");
  EXPECT_TRUE(served.answer(10) && served.answer(10)->get("result"));
  EXPECT_FALSE(served.answer(11));
  // Not JSON, the batch, the bad UTF-8, the overlong line and the cut one:
  // answered with no id.
  std::vector<std::int64_t> unnamed;
  for (const Json& message : served.messages) {
    if (message.get("id") && message.get("id")->is_null()) unnamed.push_back(*message.get("error")->get("code")->as_i64());
  }
  EXPECT_EQ(unnamed, (std::vector<std::int64_t>{-32700, -32600, -32700, -32600, -32700}));
  EXPECT_EQ(state(), before);
}

TEST_F(McpProgram, AFilesVersionsAreListedAndBroughtBackInTheToolsWords) {
  sandbox().write(ana(), "jar.txt", "a jar\n");
  sandbox().commit_all(ana(), "A jar");
  sandbox().write(ana(), "jar.txt", "a broken jar\n");
  Served served = serve({mcp_call(1, "history", R"({"file":"jar.txt"})"),
                         mcp_call(2, "bring_back", R"({"file":"jar.txt","version":"HEAD"})"),
                         mcp_call(3, "bring_back", R"({"file":"jar.txt","version":"HEAD","replace":true})"),
                         mcp_call(4, "read", R"({"file":"jar.txt"})")});
  EXPECT_NE(served.said(1).find(R"(Bring one back with: the "bring_back" tool with file: "jar.txt", version: "<id>")"),
            std::string::npos)
      << served.said(1);
  ASSERT_TRUE(served.is_error(2));
  EXPECT_NE(served.error(2)->get("hints")->to_string().find(
                R"(Or replace them: the \"bring_back\" tool with file: \"jar.txt\", version: \"HEAD\", replace: true)"),
            std::string::npos)
      << served.error(2)->to_string();
  EXPECT_FALSE(served.is_error(3)) << served.said(3);
  EXPECT_EQ(served.said(4), "a jar\n");
}

TEST_F(McpProgram, ACancelledCallIsNeverAnsweredAndTheServerGoesOn) {
  sandbox().write(ana(), "jar.txt", "a jar\n");
  Served served = serve({mcp_call(1, "start", R"({"name":"jar"})"),
                         R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
                         R"({"jsonrpc":"2.0","id":2,"method":"ping"})", mcp_call(3, "who")});
  EXPECT_FALSE(served.answer(1));
  EXPECT_TRUE(served.answer(2) && served.answer(2)->get("result"));
  EXPECT_FALSE(served.is_error(3)) << served.said(3);
}

TEST_F(McpProgram, ChecksAndHooksPrintingToStandardOutputNeverReachTheProtocol) {
  sandbox().write(ana(), "tarnel.json", "{\"checks\":[{\"name\":\"Noise\",\"run\":\"echo check noise\"}]}\n");
  sandbox().commit_all(ana(), "Checks");
  sandbox().sh(ana(), "git push -q origin main");
  sandbox().write(ana(), ".git/hooks/pre-commit", "#!/bin/sh\necho hook noise\n");
  sandbox().write(ana(), ".git/hooks/post-commit", "#!/bin/sh\necho hook noise after\n");
  sandbox().sh(ana(), "chmod +x .git/hooks/pre-commit .git/hooks/post-commit");
  sandbox().write(ana(), "jar.txt", "a jar\n");
  Served served = serve(
      {mcp_call(1, "start", R"({"name":"jar"})"), mcp_call(2, "save", R"({"message":"Jar"})"),
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"ship","arguments":{"looked":true},)"
       R"("_meta":{"progressToken":"shipping"}}})"});
  EXPECT_FALSE(served.is_error(2)) << served.said(2);
  EXPECT_FALSE(served.is_error(3)) << served.said(3) << served.ran.err;
  // The ship's steps went to its token, numbered upward, before its answer.
  std::vector<std::string> steps;
  std::int64_t last = 0;
  for (const Json& message : served.messages) {
    if (message.get("id") && message.get("id")->as_i64() == 3) break;
    if (!message.get("method") || message.get("method")->as_str() != "notifications/progress") continue;
    const Json& params = *message.get("params");
    EXPECT_EQ(params.get("progressToken")->as_str(), "shipping");
    EXPECT_GT(params.get("progress")->as_i64(), last);
    last = params.get("progress")->as_i64().value_or(last);
    steps.emplace_back(*params.get("message")->as_str());
  }
  EXPECT_NE(std::ranges::find(steps, "Running the checks: 0 of 2 done"), steps.end()) << served.ran.out;
  EXPECT_EQ(served.ran.out.find("noise"), std::string::npos) << served.ran.out;
  EXPECT_EQ(remote("git show main:jar.txt"), "a jar\n");
}

TEST_F(McpProgram, ListsTheToolsWithTheirSchemasAndTheInstructions) {
  Served served = serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
  const Json* initialized = served.answer(0);
  ASSERT_TRUE(initialized);
  EXPECT_EQ(initialized->get("result")->get("protocolVersion")->as_str(), "2025-06-18");
  EXPECT_NE(initialized->get("result")->get("instructions")->as_str()->find("Do not pass it on your own judgement."),
            std::string::npos);
  std::vector<std::string> names;
  for (const Json& tool : *served.result(1).get("tools")->if_array()) {
    names.emplace_back(*tool.get("name")->as_str());
    EXPECT_TRUE(tool.get("outputSchema")) << names.back();
    const Json& annotations = *tool.get("annotations");
    const bool destructive = *annotations.get("destructiveHint")->if_bool();
    EXPECT_EQ(destructive, names.back() == "ship" || names.back() == "undo" || names.back() == "unlock") << names.back();
    if (names.back() == "who") {
      EXPECT_TRUE(*annotations.get("readOnlyHint")->if_bool());
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"who", "save", "catch_up", "ship", "start", "undo", "lock", "unlock",
                                             "history", "compare", "read", "bring_back"}));
}

TEST_F(McpProgram, TheOfficialSdkClientTakesEveryAnswer) {
  TARNEL_REQUIRE_NODE_TOOL(sdk, "@modelcontextprotocol/sdk");
  sandbox().write(ana(), "jar.txt", "a jar\n");
  const std::string calls =
      R"([{"name":"start","arguments":{"name":"cookie jar"}},{"name":"save","arguments":{"message":"Make a jar"}},)"
      R"({"name":"ship","arguments":{}},{"name":"who"},{"name":"save","arguments":{"keep":"both"}},)"
      R"({"name":"history","arguments":{"file":"jar.txt"}}])";
  const std::string modules = testing::node_tools_dir()->string() + "/node_modules";
  const std::string script = (testing::source_dir() / "tests" / "support" / "mcp_client.js").string();
  const std::string printed =
      sandbox().sh(ana(), "NODE_PATH=" + testing::shell_quote(modules) + " node " + testing::shell_quote(script) + " " +
                              testing::shell_quote(testing::tarnel_program().string()) + " " +
                              testing::shell_quote(calls));
  auto out = Json::parse(printed);
  ASSERT_TRUE(out.has_value()) << printed;
  EXPECT_EQ(out->get("server")->get("name")->as_str(), "tarnel");
  EXPECT_EQ(out->get("tools")->if_array()->size(), 12u);
  const Json::Array& results = *out->get("results")->if_array();
  ASSERT_EQ(results.size(), 6u);
  auto failed = [&](std::size_t i) { return *results[i].get("isError")->if_bool(); };
  EXPECT_FALSE(failed(0)) << results[0];
  EXPECT_FALSE(failed(1)) << results[1];
  EXPECT_TRUE(failed(2));
  EXPECT_EQ(results[2].get("structuredContent")->get("error")->get("kind")->as_i64(), 8);
  EXPECT_FALSE(failed(3));
  EXPECT_TRUE(failed(4));
  EXPECT_FALSE(failed(5)) << results[5];
}

}  // namespace
}  // namespace tarnel::cli
