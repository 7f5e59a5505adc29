// The built tarnel program serving the operations to an AI agent over the
// Model Context Protocol, on pipes, on a git-kept game: Ana's folder, where
// her agent works, and Ben's clone of the same bare remote.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/mcp_session.h"
#include "support/tarnel_program.h"
#include "text/encoded.h"
#include "cli/read_part.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

using testing::mcp_call;
using Served = testing::McpServed;

// Tests drive the server in two ways. serve() hands over the whole input at once and reads what
// came back after the server ended, which suits fixed conversations. sdk() runs a live client that
// can cancel, answer questions or wait in the middle of a call. gate() and hook() hold an
// operation at a known point for that client.
class McpProgram : public ::testing::Test {
 public:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    // Git prefers these variables to the configured names, so they are removed to let Ana and Ben
    // commit as themselves.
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
    // The server is expected to end with status 0 when its input ends, whatever the messages were,
    // so tests with bad input check that too.
    Served served = Served::from(game_.run({"mcp"}, folder, input));
    EXPECT_EQ(served.ran.status, 0) << served.ran.err;
    return served;
  }
  // Everything a bad message must leave alone: the folder, and the refs here
  // and on the remote.
  std::string state() {
    // Listing untracked files one by one shows a new file even inside a folder that is itself
    // untracked. The ref listings include the hashes, so a branch or a lock that moved shows as
    // well.
    return sandbox().sh(ana(), "git status --porcelain=v1 --untracked-files=all; git for-each-ref") +
           remote("git for-each-ref");
  }

  // The official SDK's client on the server in Ana's folder, making the
  // steps of `calls` (tests/support/mcp_client.js), with `options`.
  Json sdk(const std::string& calls, const std::string& options = "{}") {
    // The script lives in the source tree and the SDK in a separate tools folder, so NODE_PATH
    // tells node where to find the modules.
    const std::string modules = testing::node_tools_dir()->string() + "/node_modules";
    const std::string script = (testing::source_dir() / "tests" / "support" / "mcp_client.js").string();
    const std::string printed = sandbox().sh(
        ana(), "NODE_PATH=" + testing::shell_quote(modules) + " node " + testing::shell_quote(script) + " " +
                   testing::shell_quote(testing::tarnel_program().string()) + " " + testing::shell_quote(calls) + " " +
                   testing::shell_quote(options));
    auto out = Json::parse(printed);
    // An ASSERT cannot be used in a function that returns a value, so output that does not parse
    // is recorded as a failure and an empty Json is returned.
    EXPECT_TRUE(out.has_value()) << printed;
    return out ? *out : Json();
  }

  // A hook or check that holds the operation running it the first time:
  // it makes its "reached" file, then waits for its "go" file. With
  // `only_if`, a shell test on the hook's input, it holds only when that
  // passes. The step that a client cancels at it, as JSON members.
  std::string gate(const std::string& name, const std::string& only_if = "") {
    const fs::path folder = sandbox().root() / "gates";
    fs::create_directories(folder);
    const std::string reached = (folder / (name + ".reached")).string();
    const std::string go = (folder / (name + ".go")).string();
    // Once the "reached" file exists the gate lets everything through, so a later commit or push
    // in the same test is not held. The only_if test comes before that file is made, so input that
    // does not match leaves the gate unused.
    std::string script = "#!/bin/sh\n[ -e '" + reached + "' ] && exit 0\n";
    if (!only_if.empty()) script += only_if + " || exit 0\n";
    script += ": > '" + reached + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.05; done\nexit 0\n";
    const fs::path path = folder / (name + ".sh");
    sandbox().write(folder, name + ".sh", script);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    gate_paths_[name] = path;
    // The result is two members without braces, such as
    // "cancelWhen":"/x/commit.reached","release":"/x/commit.go", to be placed inside a step's
    // object. Turning the paths into Json first gives them their quotes and escapes.
    return R"("cancelWhen":)" + Json(reached).to_string() + R"(,"release":)" + Json(go).to_string();
  }
  // gate() has to have run for this name already; an unknown name would be added to the map with
  // an empty path.
  const fs::path& gate_path(const std::string& name) { return gate_paths_[name]; }
  void hook(const fs::path& repo_hooks, const std::string& hook_name, const std::string& gate_name) {
    fs::create_directories(repo_hooks);
    // exec puts the gate in the hook's place, so it reads the hook's standard input, which an
    // only_if test needs, and its exit status becomes the hook's.
    sandbox().write(repo_hooks, hook_name, "#!/bin/sh\nexec '" + gate_path(gate_name).string() + "'\n");
    fs::permissions(repo_hooks / hook_name, fs::perms::owner_all, fs::perm_options::add);
  }
  std::string sh_ana(const std::string& line) { return sandbox().sh(ana(), line); }
  // Ana's folder and branches, and the remote's branches: what a cancel must
  // leave as it was, or as the finished operation leaves it.
  std::string refs_and_folder() {
    return sh_ana("git status --porcelain=v1 --untracked-files=all; git for-each-ref refs/heads; git worktree list "
                  "--porcelain | grep -c '^worktree'") +
           remote("git for-each-ref refs/heads");
  }

  testing::TarnelGame game_{testing::tarnel_program()};
  fs::path ben_;
  std::map<std::string, fs::path> gate_paths_;
};

// The work passes between agent and person: the agent saves, its ship is refused until somebody
// has looked, the person ships from the command line, and the agent's undo first asks and then
// acts. The remote's main is compared between the steps to show which of them moved it.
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
  // The hints are searched as JSON text, where inner quotes are escaped, so the expected text has
  // backslashes before its quotes.
  EXPECT_NE(error->get("hints")->to_string().find(R"(the \"ship\" tool with looked: true)"), std::string::npos)
      << error->to_string();
  EXPECT_NE(remote("git log -1 --format=%s main"), "Cookie jar\n");

  Ran shipped = game_.run({"ship", "--looked", "-m", "Cookie jar"});
  ASSERT_EQ(shipped.status, 0) << shipped.out << shipped.err;
  EXPECT_EQ(remote("git show main:jar.txt"), "a jar\n");
  EXPECT_NE(remote("git log --format='%(trailers:key=Tarnel-Agent,valueonly)' main").find("an agent"), std::string::npos);
  const std::string shipped_main = remote("git rev-parse main");
  // rev-parse ends its answer with a newline, which is cut here so that the hash can be compared
  // and put into a command.
  const std::string ship = shipped_main.substr(0, shipped_main.find('\n'));

  Served asked = serve({mcp_call(4, "undo")});
  EXPECT_TRUE(asked.is_error(4));
  const std::string words = asked.said(4);
  // The unconfirmed undo names the ship by a short id. It must be at least 4 characters and the
  // start of the shipped commit's hash, and it is then passed back as `which`, so the confirmed
  // call undoes the ship that was asked about.
  const std::string id = testing::mcp_confirm_id(words);
  ASSERT_GE(id.size(), 4u) << words;
  EXPECT_TRUE(ship.starts_with(id)) << words;
  EXPECT_EQ(asked.outcome(4), R"({"done":false,"needs_confirmation":true})");
  EXPECT_EQ(remote("git rev-parse main"), shipped_main);

  Served undone = serve({mcp_call(5, "undo", R"({"which":")" + id + R"(","confirm":true})")});
  ASSERT_FALSE(undone.is_error(5)) << undone.said(5) << undone.error(5)->to_string();
  // The old main is now the parent of the new one, so the undo was added on top and history was
  // not rewritten.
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
  // Ben's clone was made in SetUp, before the jar existed, so he has to pull before he can hold
  // it.
  sandbox().sh(ben_, "git pull -q && git checkout -q -b ben/jar");
  Ran held = game_.run({"lock", "jar.txt"}, ben_);
  ASSERT_EQ(held.status, 0) << held.err;
  // The listing includes object hashes, so the comparison at the end would notice Ben's lock being
  // replaced by a new one as well as removed.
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
  // This is 5 * 1048576 = 5242880 bytes, put inside one message to make a line longer than the
  // server accepts.
  const std::string too_long(5u << 20, 'x');
  std::string input;
  // The order of these lines matters. The first comes before initialize, the initialize line
  // follows so that the rest reach an initialized server, and the answers without an id are
  // compared further down in the order they were sent.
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
  // The lambda gives 0 when there is no answer with that id, so a missing answer fails the
  // comparison instead of following a null pointer.
  auto code = [&](int id) { return served.answer(id) ? served.answer(id)->get("error")->get("code")->as_i64() : 0; };
  EXPECT_EQ(code(1), -32600);
  EXPECT_EQ(code(3), -32601);
  EXPECT_EQ(code(4), -32602);
  // A wrong type, an unknown argument and a value outside the allowed ones come back as failed
  // tool results, which the agent can read, while an unknown tool (id 4) is a protocol error.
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
  // In order these are text that is not JSON (-32700), the batch (-32600), bytes that are not
  // UTF-8 (-32700), the overlong line (-32600) and the call cut off by the end of input (-32700).
  // In the UTF-8 case \xc3 opens a two-byte character and \x28 cannot continue it.
  EXPECT_EQ(unnamed, (std::vector<std::int64_t>{-32700, -32600, -32700, -32600, -32700}));
  EXPECT_EQ(state(), before);
}

TEST_F(McpProgram, AFilesVersionsAreListedAndBroughtBackInTheToolsWords) {
  sandbox().write(ana(), "jar.txt", "a jar\n");
  sandbox().commit_all(ana(), "A jar");
  sandbox().write(ana(), "jar.txt", "a broken jar\n");
  // The file has an unsaved change, "a broken jar", which bringing back HEAD would overwrite. The
  // second call is therefore refused with a hint, and the third, with replace: true, goes through.
  Served served = serve({mcp_call(1, "history", R"({"file":"jar.txt"})"),
                         mcp_call(2, "bring_back", R"({"file":"jar.txt","version":"HEAD"})"),
                         mcp_call(3, "bring_back", R"({"file":"jar.txt","version":"HEAD","replace":true})")});
  EXPECT_NE(served.said(1).find(R"(Bring one back with: the "bring_back" tool with file: "jar.txt", version: "<id>")"),
            std::string::npos)
      << served.said(1);
  ASSERT_TRUE(served.is_error(2));
  EXPECT_NE(served.error(2)->get("hints")->to_string().find(
                R"(Or replace them: the \"bring_back\" tool with file: \"jar.txt\", version: \"HEAD\", replace: true)"),
            std::string::npos)
      << served.error(2)->to_string();
  EXPECT_FALSE(served.is_error(3)) << served.said(3);
  // A call that reads runs beside those that change: the read waits for
  // the answer of the bring-back.
  Served read = serve({mcp_call(4, "read", R"({"file":"jar.txt"})")});
  EXPECT_EQ((*read.result(4).get("content")->if_array())[0].get("text")->as_str(), "a jar\n");
  EXPECT_EQ(read.said(4), "All of jar.txt, 6 bytes.\n");
}

// The cancel follows the start directly in the input. By the protocol a cancelled request gets no
// answer, so id 1 must be missing while the ping and the later who are answered as usual.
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
  // The protocol runs on standard output, so a single stray line from a child process would break
  // the stream for the client. The check and both hooks print on purpose.
  sandbox().write(ana(), "tarnel.json", "{\"checks\":[{\"name\":\"Noise\",\"run\":\"echo check noise\"}]}\n");
  sandbox().commit_all(ana(), "Checks");
  sandbox().sh(ana(), "git push -q origin main");
  sandbox().write(ana(), ".git/hooks/pre-commit", "#!/bin/sh\necho hook noise\n");
  sandbox().write(ana(), ".git/hooks/post-commit", "#!/bin/sh\necho hook noise after\n");
  // Git skips a hook that is not executable, and the test would then pass without any hook having
  // printed.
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
    // Reading stops at the ship's answer, so a progress message that arrived after it would not be
    // counted among the steps.
    if (message.get("id") && message.get("id")->as_i64() == 3) break;
    if (!message.get("method") || message.get("method")->as_str() != "notifications/progress") continue;
    const Json& params = *message.get("params");
    EXPECT_EQ(params.get("progressToken")->as_str(), "shipping");
    EXPECT_GT(params.get("progress")->as_i64(), last);
    last = params.get("progress")->as_i64().value_or(last);
    steps.emplace_back(*params.get("message")->as_str());
  }
  EXPECT_NE(std::ranges::find(steps, "Running the checks: 0 of 2 done"), steps.end()) << served.ran.out;
  // The search is for lower-case "noise", the word in the printed lines. The check's own name is
  // "Noise", so it may appear in messages without failing this.
  EXPECT_EQ(served.ran.out.find("noise"), std::string::npos) << served.ran.out;
  EXPECT_EQ(remote("git show main:jar.txt"), "a jar\n");
}

TEST_F(McpProgram, ListsTheToolsWithTheirSchemasAndTheInstructions) {
  Served served = serve({R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"});
  // The opening that serve() sends first carries the initialize request, whose answer has id 0.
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
  // The comparison includes the order. A tool that is added, removed or moved changes this list,
  // and a change in their number also changes the count of 12 in the SDK client's test.
  EXPECT_EQ(names, (std::vector<std::string>{"who", "save", "catch_up", "ship", "start", "undo", "lock", "unlock",
                                             "history", "compare", "read", "bring_back"}));
}

TEST_F(McpProgram, TheOfficialSdkClientTakesEveryAnswer) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  sandbox().write(ana(), "jar.txt", "a jar\n");
  // The steps mix successes and failures in one connection: the ship fails because nobody has
  // looked, and the second save because "both" is no value of keep. The who and the history after
  // them must still succeed.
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
  // Every tool that changes anything says what a cancel can still leave done.
  for (const auto& [name, description] : *out->get("descriptions")->if_object()) {
    const bool reads = name == "who" || name == "history" || name == "compare" || name == "read";
    EXPECT_EQ(description.as_str()->find("Cancelled") != std::string::npos, !reads) << name << ": " << description;
  }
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

// Each operation, cancelled by the client while a hook or check holds it,
// either stopped at its last safe point with nothing half-done or, past
// it, finished; and the next run of the command line goes on from there.
struct CancelCase {
  std::string name;
  std::function<std::string(McpProgram&)> arrange;  // gives the steps, as JSON
  // Runs after the client has ended. main_before is the remote's main as it was once arrange had
  // finished, so pushes made while arranging are already in it.
  std::function<void(McpProgram&, const std::string& main_before)> check;
};

// GoogleTest calls this to print a parameter; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

// The list is built when the tests are registered, before any fixture exists, so the cases take
// the fixture as an argument and do their work later. They capture by copy because the helper
// lambdas are locals that are gone by then.
std::vector<CancelCase> cancel_cases() {
  // Writes the file but returns just the start step, with a trailing comma. Each case appends its
  // own save, because some put the gate on the save and others on the ship after it.
  auto start_and_save = [](McpProgram& t) {
    t.sandbox().write(t.ana(), "jar.txt", "a jar\n");
    return std::string(R"({"name":"start","arguments":{"name":"jar"}},)");
  };
  auto person_ships_jar = [](McpProgram& t) {
    t.sandbox().write(t.ana(), "jar.txt", "a jar\n");
    // The work is made and shipped from the command line, so it counts as a person's and ships
    // without --looked.
    for (std::vector<std::string> args : {std::vector<std::string>{"start", "jar"}, {"save", "-m", "Jar"},
                                          {"ship", "-m", "Cookie jar"}}) {
      Ran ran = t.game_.run(args);
      ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
    }
  };
  auto ana_hooks = [](McpProgram& t) { return t.ana() / ".git" / "hooks"; };
  // The remote is a bare repository, so its hooks folder is at the top rather than under .git.
  auto remote_hooks = [](McpProgram& t) { return t.game_.remote() / "hooks"; };
  return {
      {"save before its backup",
       [=](McpProgram& t) {
         std::string steps = start_and_save(t);
         std::string gated = t.gate("commit");
         t.hook(ana_hooks(t), "pre-commit", "commit");
         return "[" + steps + R"({"name":"save","arguments":{"message":"Make a jar"},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string&) {
         // The hook holds the commit before anything is pushed. The cancel lets that commit finish
         // but stops the backup, so the work is on this computer and not on the remote. The save
         // that follows needs no message, since pushing is all that is left.
         EXPECT_EQ(t.sh_ana("git log -1 --format=%s ana/jar"), "Make a jar\n") << "the save stays on this computer";
         EXPECT_EQ(t.remote("git for-each-ref refs/heads/ana/jar"), "") << "nothing left this computer";
         EXPECT_EQ(t.sh_ana("git status --porcelain"), "");
         Ran saved = t.game_.run({"save"});
         ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
         EXPECT_EQ(t.remote("git rev-parse ana/jar"), t.sh_ana("git rev-parse ana/jar")) << "the next save backs it up";
       }},
      {"save while its backup is on its way",
       [=](McpProgram& t) {
         std::string steps = start_and_save(t);
         std::string gated = t.gate("receive");
         // A pre-receive hook runs on the remote during the push. By then the save is past the
         // point where it can stop, so both sides must end on the same commit.
         t.hook(remote_hooks(t), "pre-receive", "receive");
         return "[" + steps + R"({"name":"save","arguments":{"message":"Make a jar"},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string&) {
         EXPECT_EQ(t.remote("git rev-parse ana/jar"), t.sh_ana("git rev-parse ana/jar"));
         EXPECT_EQ(t.remote("git show ana/jar:jar.txt"), "a jar\n");
       }},
      {"ship while its checks run",
       [=](McpProgram& t) {
         // The gate comes first because tarnel.json has to name its script. The checks are
         // committed and pushed to main before the work starts, so they are already part of main
         // when it is recorded as the state to keep.
         std::string gated = t.gate("check");
         t.sandbox().write(t.ana(), "tarnel.json",
                         "{\"checks\":[{\"name\":\"Slow\",\"run\":\"sh " + t.gate_path("check").string() + "\"}]}\n");
         t.sandbox().commit_all(t.ana(), "Checks");
         t.sandbox().sh(t.ana(), "git push -q origin main");
         std::string steps = start_and_save(t);
         return "[" + steps + R"({"name":"save","arguments":{"message":"Make a jar"}},)" +
                R"({"name":"ship","arguments":{"looked":true},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string& before) {
         EXPECT_EQ(t.remote("git rev-parse main"), before) << "main is untouched";
         EXPECT_EQ(t.sh_ana("git rev-parse --abbrev-ref HEAD"), "ana/jar\n");
         EXPECT_EQ(t.sh_ana("git status --porcelain"), "");
       }},
      {"ship while main is on its way",
       [=](McpProgram& t) {
         std::string steps = start_and_save(t);
         // Git gives pre-receive a line of old hash, new hash and ref name for each ref. The
         // save's backup to ana/jar passes through the same hook, so the gate looks for a line
         // ending in refs/heads/main and lets other pushes by.
         std::string gated = t.gate("main", "grep -q ' refs/heads/main$'");
         t.hook(remote_hooks(t), "pre-receive", "main");
         return "[" + steps + R"({"name":"save","arguments":{"message":"Make a jar"}},)" +
                R"({"name":"ship","arguments":{"looked":true},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string&) {
         EXPECT_EQ(t.remote("git show main:jar.txt"), "a jar\n");
         EXPECT_EQ(t.sh_ana("git rev-parse HEAD"), t.remote("git rev-parse main")) << "the folder moved up to main";
         EXPECT_EQ(t.remote("git for-each-ref refs/heads/ana/jar"), "") << "the shipped work's branch went";
       }},
      {"undo before main moves",
       [=](McpProgram& t) {
         // The person's save and ship run before the hook is installed. In the other order their
         // own commit would stop at the gate, and no client would be there to release it.
         person_ships_jar(t);
         std::string gated = t.gate("revert");
         t.hook(ana_hooks(t), "pre-commit", "revert");
         return R"([{"name":"undo","arguments":{"which":")" + t.remote("git rev-parse --short=8 main").substr(0, 8) +
                R"(","confirm":true},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string& before) {
         EXPECT_EQ(t.remote("git rev-parse main"), before);
         // One remaining "worktree" entry is Ana's own folder, so a temporary worktree left behind
         // by the cancelled undo would make this 2.
         EXPECT_EQ(t.sh_ana("git worktree list --porcelain | grep -c '^worktree'"), "1\n") << "no worktree is left";
       }},
      {"undo while main is on its way",
       [=](McpProgram& t) {
         person_ships_jar(t);
         // Installed after the person's ship for the same reason as above: that ship also pushes
         // main and would be held.
         std::string gated = t.gate("undo-main", "grep -q ' refs/heads/main$'");
         t.hook(remote_hooks(t), "pre-receive", "undo-main");
         return R"([{"name":"undo","arguments":{"which":")" + t.remote("git rev-parse --short=8 main").substr(0, 8) +
                R"(","confirm":true},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string&) {
         EXPECT_EQ(t.remote("git log -1 --format=%s main"), "Undo: Cookie jar\n");
         EXPECT_FALSE(t.sandbox().try_sh(t.game_.remote(), "git cat-file -e main:jar.txt"));
         EXPECT_EQ(t.sh_ana("git worktree list --porcelain | grep -c '^worktree'"), "1\n");
       }},
      {"catch_up while it fetches",
       [=](McpProgram& t) {
         t.sandbox().write(t.ben_, "lid.txt", "a lid\n");
         t.sandbox().commit_all(t.ben_, "A lid");
         t.sandbox().sh(t.ben_, "git push -q origin HEAD:main");
         std::string gated = t.gate("fetch");
         // remote.origin.uploadpack is the command git runs on the remote's side of a fetch.
         // Putting the gate before git-upload-pack holds the fetch before any objects arrive. The
         // path is quoted twice, once for the shell that sets the value and once for the shell
         // that runs it.
         t.sandbox().sh(t.ana(), "git config remote.origin.uploadpack " +
                                 testing::shell_quote("'" + t.gate_path("fetch").string() + "' && git-upload-pack"));
         return R"([{"name":"catch_up","arguments":{},)" + gated + "}]";
       },
       [=](McpProgram& t, const std::string&) {
         EXPECT_FALSE(fs::exists(t.ana() / "lid.txt")) << "nothing was brought in";
         EXPECT_NE(t.sh_ana("git rev-parse HEAD"), t.remote("git rev-parse main"));
         // The setting is removed so that the catch-up from the command line fetches in the
         // ordinary way.
         t.sandbox().sh(t.ana(), "git config --unset remote.origin.uploadpack");
         Ran caught = t.game_.run({"catch-up"});
         ASSERT_EQ(caught.status, 0) << caught.out << caught.err;
         EXPECT_TRUE(fs::exists(t.ana() / "lid.txt"));
       }},
  };
}

class McpCancel : public McpProgram, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(McpCancel, StopsAtASafePointOrFinishes) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  const CancelCase& c = GetParam();
  // This must come before main is read, since several cases push to main while arranging.
  const std::string steps = c.arrange(*this);
  const std::string before = remote("git rev-parse main");
  Json out = sdk(steps);
  const Json::Array& results = *out.get("results")->if_array();
  ASSERT_FALSE(results.empty());
  EXPECT_TRUE(results.back().get("cancelled")) << results.back();
  // The earlier steps are the ground for the cancelled one, so each must have succeeded. Writing i
  // + 1 < size leaves out the last result, which was cancelled and is checked above.
  for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_FALSE(*results[i].get("isError")->if_bool()) << results[i];
  c.check(*this, before);
  Ran who = game_.run({"who"});
  EXPECT_EQ(who.status, 0) << who.out << who.err;
}

INSTANTIATE_TEST_SUITE_P(EachOperation, McpCancel, ::testing::ValuesIn(cancel_cases()),
                         [](const ::testing::TestParamInfo<CancelCase>& info) {
                           std::string name;
                           // Test names may hold letters, digits and underscores, so "ship while
                           // its checks run" becomes ship_while_its_checks_run. The cast is needed
                           // because std::isalnum is undefined for negative char values.
                           for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_F(McpProgram, AReadComesInPartsThatFitAndBytesComeAsAResource) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  std::string big;
  for (int line = 0; big.size() < (std::size_t{11} << 19); ++line) big += "line " + std::to_string(line) + " é\n";
  sandbox().write(ana(), "big.txt", big);
  // The length is given because the data has zero bytes, at which a plain string literal would be
  // cut short.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
  sandbox().write(ana(), "pic.png", png);
  // The last 10 bytes are the six digits of the last line's number, a space, the two bytes of "é"
  // and the newline, so this offset falls on the start of a character.
  const std::string rest = std::to_string(big.size() - 10);
  Json out = sdk(R"([{"name":"read","arguments":{"file":"big.txt"}},)"
                 R"({"name":"read","arguments":{"file":"big.txt","offset":)" + rest + R"(}},)"
                 R"({"name":"read","arguments":{"file":"big.txt","offset":3,"length":5}},)"
                 R"({"name":"read","arguments":{"file":"pic.png"}},)"
                 R"({"name":"read","arguments":{"file":"big.txt","offset":99999999}},)"
                 R"({"name":"who"}])");
  const Json::Array& results = *out.get("results")->if_array();
  ASSERT_EQ(results.size(), 6u);
  auto content = [&](std::size_t i) -> const Json::Array& { return *results[i].get("content")->if_array(); };
  auto read = [&](std::size_t i) -> const Json& {
    return *results[i].get("structuredContent")->get("outcome")->get("read");
  };

  const std::string first(*content(0)[0].get("text")->as_str());
  EXPECT_LE(first.size(), kReadPartBytes);
  EXPECT_TRUE(big.starts_with(first));
  EXPECT_EQ(read(0).get("size")->as_i64(), static_cast<std::int64_t>(big.size()));
  // The next offset counts bytes, not characters, and equals the length of the part just sent, so
  // a client can carry on without a gap or an overlap.
  EXPECT_EQ(read(0).get("next_offset")->as_i64(), static_cast<std::int64_t>(first.size()));
  const std::string told(*content(0)[1].get("text")->as_str());
  EXPECT_NE(told.find("offset: " + std::to_string(first.size())), std::string::npos) << told;
  EXPECT_EQ(results[0].get("structuredContent")->get("said")->as_str(), told) << "the file's text is sent once";

  EXPECT_EQ(content(1)[0].get("text")->as_str(), big.substr(big.size() - 10));
  EXPECT_FALSE(read(1).get("next_offset"));
  // Five bytes would end inside the "é": the part ends before it.
  EXPECT_EQ(content(2)[0].get("text")->as_str(), big.substr(3, 4));
  // Bytes 3 to 6 are "e 0 " and byte 7 is the first half of "é". The part therefore has 4 bytes,
  // and the next one starts at 3 + 4 = 7.
  EXPECT_EQ(read(2).get("next_offset")->as_i64(), 7);

  const Json& resource = *content(3)[0].get("resource");
  EXPECT_EQ(content(3)[0].get("type")->as_str(), "resource");
  EXPECT_EQ(resource.get("mimeType")->as_str(), "image/png");
  // Base64 carries the bytes that JSON text could not, and decoding must give back the same 18,
  // zero bytes included.
  const auto decoded = text::base64_decoded(*resource.get("blob")->as_str());
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), png);

  EXPECT_TRUE(*results[4].get("isError")->if_bool());
  EXPECT_FALSE(*results[5].get("isError")->if_bool()) << "the connection holds after every answer";
}

TEST_F(McpProgram, AClientThatCanAskThePersonAsksThemAndActsOnTheirAnswer) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  struct Case {
    std::string answer;
    bool shipped;
    std::string said;  // in the ship's answer
  };
  const Case cases[] = {
      {"accept", true, "✓ Shipped"},
      {"decline", false, "Nothing was shipped."},
      {"cancel", false, "Nothing was shipped, and main is untouched."},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each round uses a new name, so the file checked on main cannot have come from an earlier
    // ship.
    const std::string work = "jar" + std::to_string(++round);
    sandbox().write(ana(), work + ".txt", "a jar\n");
    Served working = serve({mcp_call(1, "start", R"({"name":")" + work + R"("})"),
                            mcp_call(2, "save", R"({"message":"Make a jar"})")});
    ASSERT_FALSE(working.is_error(2)) << working.said(2);
    Json out = sdk(R"([{"name":"ship","arguments":{}}])", R"({"elicit":")" + c.answer + R"("})");
    const Json& result = (*out.get("results")->if_array())[0];
    const std::string text = result.get("content")->to_string();
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    // try_sh tells whether the command succeeded, and cat-file -e succeeds when the file exists on
    // main, so this is compared directly with whether the round should ship.
    EXPECT_EQ(sandbox().try_sh(game_.remote(), "git cat-file -e main:" + work + ".txt"), c.shipped);
    const Json::Array& asked = *out.get("asked")->if_array();
    ASSERT_EQ(asked.size(), 1u);
    const std::string question(*asked[0].as_str());
    EXPECT_TRUE(question.ends_with("Have you looked it over?")) << question;
    EXPECT_NE(question.find("An agent made this work. It changes " + work + ".txt."), std::string::npos) << question;
    // Work that did not ship leaves the folder on its branch, so it goes back to main for the next
    // start.
    if (!c.shipped) sh_ana("git checkout -q main");
  }

  // Undo asks its own question, and a yes takes the ship back with no
  // confirm from the agent.
  const std::string shipped = remote("git rev-parse main");
  Json out = sdk(R"([{"name":"undo","arguments":{}}])", R"({"elicit":"accept"})");
  const Json& undone = (*out.get("results")->if_array())[0];
  EXPECT_FALSE(*undone.get("isError")->if_bool()) << undone;
  EXPECT_TRUE(out.get("asked")->if_array()->at(0).as_str()->ends_with("Go ahead?")) << out.get("asked")->to_string();
  EXPECT_EQ(remote("git rev-parse main~1"), shipped);

  // A client that cannot ask gets the refusal that says how to go on.
  Json plain = sdk(R"([{"name":"undo","arguments":{}}])");
  EXPECT_TRUE(plain.get("asked")->if_array()->empty());
  EXPECT_NE((*plain.get("results")->if_array())[0].to_string().find("confirm: true"), std::string::npos);
}

TEST_F(McpProgram, APingAndAReadingCallAreAnsweredWhileAnotherCallWaits) {
  TARNEL_REQUIRE_NODE_TOOL(sdk_client, "@modelcontextprotocol/sdk");
  sandbox().write(ana(), "jar.txt", "a jar\n");
  // The returned members are dropped here, because they would make the client cancel. The step
  // below uses the same two files in "held" and "release" instead, so their paths are put together
  // again from the gate's name.
  gate("commit");
  hook(ana() / ".git" / "hooks", "pre-commit", "commit");
  const fs::path folder = sandbox().root() / "gates";
  const std::string reached = Json((folder / "commit.reached").string()).to_string();
  const std::string go = Json((folder / "commit.go").string()).to_string();
  // The hook holds the save until the ping and the read are answered; were
  // they kept behind it, this would never end.
  Json out = sdk(R"([{"name":"start","arguments":{"name":"jar"}},{"name":"save","arguments":{"message":"Jar"},)"
                 R"("held":{"reached":)" + reached + R"(,"then":[{"ping":true},)"
                 R"({"name":"read","arguments":{"file":"jar.txt"}}]},"release":)" + go + "}]");
  const Json& save = (*out.get("results")->if_array())[1];
  ASSERT_TRUE(save.get("meanwhile")) << save;
  const Json::Array& meanwhile = *save.get("meanwhile")->if_array();
  ASSERT_EQ(meanwhile.size(), 2u);
  EXPECT_TRUE(meanwhile[0].get("pinged"));
  EXPECT_EQ(meanwhile[1].get("content")->if_array()->at(0).get("text")->as_str(), "a jar\n");
  // Once released, the held save must still finish normally, so answering the other calls did not
  // disturb it.
  EXPECT_FALSE(*save.get("result")->get("isError")->if_bool()) << save;
}

}  // namespace
}  // namespace tarnel::cli
