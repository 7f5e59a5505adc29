// The protocol side of the tool server: what each kind of message is
// answered, bad ones included, and that the session goes on after each;
// cancellation and progress; arguments checked against a tool's list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "mcp/line_reader.h"
#include "mcp/result.h"
#include "mcp/server.h"
#include "platform/file_io.h"

namespace tarnel::mcp {
namespace {

constexpr std::string_view kSides[] = {"mine", "theirs"};
constexpr ArgSpec kArgs[] = {
    {"message", ArgType::Text, "What it is about."},
    {"keep", ArgType::Text, "Which side.", kSides},
    {"force", ArgType::Switch, "Even so."},
    {"files", ArgType::Texts, "Which files."},
};
constexpr ArgSpec kNamed[] = {{"name", ArgType::Text, "A name.", {}, true}};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : session_(ServerInfo{"tarnel", "1.0", "Ask first."}, tools(), [this](const std::string& line) {
                    sent_.push_back(line);
                  }) {}

  std::vector<Tool> tools() {
    Tool save;
    save.name = "save";
    save.description = "Save.";
    save.args = kArgs;
    save.output_schema = output_schema();
    save.call = [this](const Json& arguments, const ProgressSink& progress) {
      calls_.push_back(arguments);
      if (progress) progress({1, 2, "half"});
      if (cancel_while_running_) session_.cancel(Json::number("7"));
      return outcome_result("Saved.\n", Json::obj({{"done", Json(true)}}));
    };
    Tool start;
    start.name = "start";
    start.args = kNamed;
    start.output_schema = output_schema();
    start.call = [](const Json&, const ProgressSink&) { return outcome_result("", Json::obj({{"done", Json(true)}})); };
    return {save, start};
  }

  // Every line sent for this one, parsed.
  std::vector<Json> send(std::string_view text, bool too_long = false) {
    sent_.clear();
    session_.handle(Line{std::string(text), too_long});
    std::vector<Json> parsed;
    for (const std::string& line : sent_) {
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      auto json = Json::parse(line);
      EXPECT_TRUE(json.has_value()) << line;
      if (json) parsed.push_back(*json);
    }
    return parsed;
  }
  Json only_answer(std::string_view text, bool too_long = false) {
    auto answers = send(text, too_long);
    EXPECT_EQ(answers.size(), 1u) << text;
    return answers.empty() ? Json() : answers.front();
  }
  void initialize() {
    Json answer = only_answer(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_TRUE(answer.get("result")) << answer;
  }
  static std::int64_t code_of(const Json& answer) {
    const Json* error = answer.get("error");
    return error && error->get("code") ? error->get("code")->as_i64().value_or(0) : 0;
  }

  std::vector<std::string> sent_;
  std::vector<Json> calls_;
  bool cancel_while_running_ = false;
  Session session_;
};

TEST_F(SessionTest, InitializeAgreesOnARevisionAndGivesTheInstructions) {
  struct Case {
    std::string asked;
    std::string agreed;
  };
  for (const Case& c : {Case{"2025-06-18", "2025-06-18"}, Case{"2025-11-25", "2025-11-25"},
                        Case{"1999-01-01", "2025-11-25"}}) {
    Session fresh(ServerInfo{"tarnel", "1.0", "Ask first."}, {}, [&](const std::string& line) { sent_.push_back(line); });
    sent_.clear();
    fresh.handle(Line{R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":")" + c.asked +
                          R"(","capabilities":{}}})"});
    ASSERT_EQ(sent_.size(), 1u);
    Json answer = *Json::parse(sent_[0]);
    EXPECT_EQ(answer.get("id")->as_str(), "a");
    const Json& result = *answer.get("result");
    EXPECT_EQ(result.get("protocolVersion")->as_str(), c.agreed);
    EXPECT_EQ(result.get("instructions")->as_str(), "Ask first.");
    EXPECT_EQ(result.get("serverInfo")->get("name")->as_str(), "tarnel");
    EXPECT_TRUE(result.get("capabilities")->get("tools"));
  }
}

TEST_F(SessionTest, BadMessagesGetTheProtocolsAnswerAndTheSessionGoesOn) {
  // Before initialize, only a ping is answered.
  EXPECT_EQ(code_of(only_answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")), kInvalidRequest);
  EXPECT_TRUE(only_answer(R"({"jsonrpc":"2.0","id":2,"method":"ping"})").get("result"));
  initialize();

  struct Case {
    std::string line;
    std::int64_t code;
    bool too_long = false;
  };
  const Case cases[] = {
      {"this is not JSON", kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"params\":{\"x\":\"\xff\xfe\"}}", kParseError},
      {R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])", kInvalidRequest},
      {R"({"jsonrpc":"1.0","id":5,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})", kMethodNotFound},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"paint"}})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})", kInvalidParams},
      {R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})", kInvalidRequest},
      {"", kInvalidRequest, true},
  };
  for (const Case& c : cases) {
    Json answer = only_answer(c.line, c.too_long);
    EXPECT_EQ(code_of(answer), c.code) << c.line << " → " << answer;
    EXPECT_TRUE(only_answer(R"({"jsonrpc":"2.0","id":"after","method":"ping"})").get("result")) << c.line;
  }
  EXPECT_TRUE(calls_.empty());
  // Notifications, known or not, and responses are answered with nothing.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").empty());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/whatever"})").empty());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":3,"result":{}})").empty());
}

TEST_F(SessionTest, ArgumentsThatDoNotFitAreAFailedCallNamingTheArgument) {
  initialize();
  struct Case {
    std::string tool;
    std::string arguments;
    std::string said;
  };
  const Case cases[] = {
      {"save", R"({"keep":"both"})", "keep takes \"mine\" or \"theirs\"."},
      {"save", R"({"force":"yes"})", "force takes true or false."},
      {"save", R"({"message":3})", "message takes a text."},
      {"save", R"({"files":["a",1]})", "files takes a list of texts."},
      {"save", R"({"colour":"red"})",
       "The \"save\" tool has no argument \"colour\": it takes message, keep, force, files."},
      {"save", R"("just text")", "The arguments of the \"save\" tool are an object."},
      {"start", R"({})", "The \"start\" tool needs name: a text."},
  };
  int id = 10;
  for (const Case& c : cases) {
    Json answer = only_answer(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                              R"(,"method":"tools/call","params":{"name":")" + c.tool + R"(","arguments":)" +
                              c.arguments + "}}");
    const Json* result = answer.get("result");
    ASSERT_TRUE(result) << answer;
    EXPECT_EQ(result->get("isError")->if_bool() ? *result->get("isError")->if_bool() : false, true);
    EXPECT_EQ(result->get("structuredContent")->get("error")->get("message")->as_str(), c.said) << c.arguments;
    EXPECT_EQ((*result->get("content")->if_array())[0].get("text")->as_str(), c.said + "\n");
  }
  EXPECT_TRUE(calls_.empty());
}

TEST_F(SessionTest, ListsToolsWithSchemasAndCallsOneWithItsArguments) {
  initialize();
  Json listed = only_answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const Json& save = (*listed.get("result")->get("tools")->if_array())[0];
  EXPECT_EQ(save.get("name")->as_str(), "save");
  EXPECT_EQ(save.get("inputSchema")->to_string(),
            R"({"type":"object","properties":{"message":{"type":"string","description":"What it is about."},)"
            R"("keep":{"type":"string","enum":["mine","theirs"],"description":"Which side."},)"
            R"("force":{"type":"boolean","description":"Even so."},)"
            R"("files":{"type":"array","items":{"type":"string"},"description":"Which files."}},)"
            R"("additionalProperties":false})");
  EXPECT_EQ(save.get("outputSchema")->get("type")->as_str(), "object");

  Json called = only_answer(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"save","arguments":{"keep":"mine","files":["a b"]}}})");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].to_string(), R"({"keep":"mine","files":["a b"]})");
  EXPECT_EQ(called.get("result")->to_string(),
            R"({"content":[{"type":"text","text":"Saved.\n"}],)"
            R"("structuredContent":{"said":"Saved.\n","outcome":{"done":true}},"isError":false})");
}

TEST_F(SessionTest, ProgressGoesToTheTokenBeforeTheAnswer) {
  initialize();
  auto lines = send(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"save","_meta":{"progressToken":"p1"}}})");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].to_string(),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p1","progress":1,"total":2,"message":"half"}})");
  EXPECT_EQ(lines[1].get("id")->as_i64(), 3);
  // Without a token, no notification.
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"save"}})").size(), 1u);
}

TEST_F(SessionTest, ACancelledCallIsNotRunOrItsAnswerIsDropped) {
  initialize();
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})").empty());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"save"}})").empty());
  EXPECT_TRUE(calls_.empty()) << "cancelled before it began";

  cancel_while_running_ = true;
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"save"}})").empty());
  EXPECT_EQ(calls_.size(), 1u) << "ran to its end";
  EXPECT_TRUE(only_answer(R"({"jsonrpc":"2.0","id":8,"method":"ping"})").get("result"));
}

TEST(CancelledRequest, FindsTheIdOfACancellationOnly) {
  EXPECT_EQ(cancelled_request(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"x"}})"),
            std::optional<Json>(Json("x")));
  EXPECT_EQ(cancelled_request(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"s":"notifications/cancelled"}})"),
            std::nullopt);
  EXPECT_EQ(cancelled_request("notifications/cancelled"), std::nullopt);
}

// The lines of a pipe that a writer fills and closes.
std::vector<Line> lines_of(const std::string& input, std::size_t bound) {
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  std::vector<Line> lines;
  // Small enough for the pipe's buffer, so that one thread can do both.
  EXPECT_LT(input.size(), 60000u);
  (void)platform::write_all(ends[1], input);
  ::close(ends[1]);
  LineReader reader(ends[0], bound);
  while (auto line = reader.next()) lines.push_back(*line);
  ::close(ends[0]);
  return lines;
}

TEST(LineReader, SplitsLinesDropsThoseTooLongAndKeepsALastOneWithoutALineFeed) {
  const std::string long_line(40, 'x');
  auto lines = lines_of("one\r\n\ntwo\n" + long_line + "\nthree\n" + long_line + long_line + "\nlast", 32);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_TRUE(lines[2].too_long);
  EXPECT_EQ(lines[3].text, "three");
  EXPECT_TRUE(lines[4].too_long);
  EXPECT_EQ(lines[5].text, "last");
  EXPECT_FALSE(lines[5].too_long);

  auto cut = lines_of(long_line, 32);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].too_long);
  EXPECT_TRUE(lines_of("", 32).empty());
}

}  // namespace
}  // namespace tarnel::mcp
