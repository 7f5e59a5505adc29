// The protocol side of the tool server: what each kind of message is
// answered, bad ones included, and that the session goes on after each;
// cancellation and progress; arguments checked against a tool's list.

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/line_reader.h"
#include "mcp/result.h"
#include "mcp/server.h"
#include "platform/file_io.h"

namespace tarnel::mcp {
namespace {

constexpr std::string_view kSides[] = {"mine", "theirs"};
// One argument of each type, one of them with a fixed choice. None is required, so the schema
// listed for this tool has no "required" entry and a call without arguments is valid.
constexpr ArgSpec kArgs[] = {
    {"message", ArgType::Text, "What it is about."},
    {"keep", ArgType::Text, "Which side.", kSides},
    {"force", ArgType::Switch, "Even so."},
    {"files", ArgType::Texts, "Which files."},
};
// The last field makes the argument required; the empty braces before it mean that any text will
// do.
constexpr ArgSpec kNamed[] = {{"name", ArgType::Text, "A name.", {}, true}};

// A call that holds until the test lets it through, and tells whether it
// saw itself cancelled there.
class Gate {
 public:
  // Counts the arrival before waiting, so a test can tell that the call is inside. Whether it was
  // cancelled is asked after the gate opens: a cancellation handed in while the call was held is
  // therefore seen, and turns "done" to false.
  CallResult pass(const Caller& caller) {
    std::unique_lock lock(lock_);
    ++reached_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    const bool cancelled = caller.cancelled();
    return outcome_result(cancelled ? "stopped\n" : "passed\n", Json::obj({{"done", Json(!cancelled)}}));
  }
  // The count covers all arrivals so far and does not go down when a call leaves. There is no time
  // limit: if too few calls arrive, the test hangs here.
  void wait_until_reached(int times = 1) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return reached_ >= times; });
  }
  // The gate stays open from then on, so calls that arrive later pass without waiting.
  void open() {
    std::scoped_lock lock(lock_);
    open_ = true;
    changed_.notify_all();
  }
  int reached() {
    std::scoped_lock lock(lock_);
    return reached_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int reached_ = 0;
  bool open_ = false;
};

// A session with six small tools, whose outgoing lines are gathered in sent_ instead of being
// written anywhere. Tests either use send, which waits until the calls have ended, or put together
// with wait_for, which lets them act while a call is still held.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : session_(ServerInfo{"tarnel", "1.0", "Ask first."}, tools(), [this](const std::string& line) {
          // Calls may send from other threads than the test's, so the list is locked here and
          // wherever a call may still be running; the notice wakes wait_for.
          std::scoped_lock lock(sent_lock_);
          sent_.push_back(line);
          sent_changed_.notify_all();
        }) {}
  // A test that fails while a call is held must not leave it held forever.
  ~SessionTest() override { gate_.open(); }

  // Builds the list afresh each time, so that a test can give it to a session of its own. The
  // calls hold on to this fixture and must not outlive it.
  std::vector<Tool> tools() {
    Tool save;
    save.name = "save";
    save.description = "Save.";
    save.args = kArgs;
    save.output_schema = output_schema();
    save.call = [this](const Json& arguments, const Caller& caller) {
      {
        // The lock covers just the recording, so it is not held while progress is sent.
        std::scoped_lock lock(calls_lock_);
        calls_.push_back(arguments);
      }
      // Empty when there is nobody to tell, so it has to be tested before it is called.
      if (caller.progress) caller.progress({1, 2, "half"});
      return outcome_result("Saved.\n", Json::obj({{"done", Json(true)}}));
    };
    Tool start;
    start.name = "start";
    start.args = kNamed;
    start.output_schema = output_schema();
    start.call = [](const Json&, const Caller&) { return outcome_result("", Json::obj({{"done", Json(true)}})); };
    Tool gate;
    gate.name = "gate";
    gate.output_schema = output_schema();
    // Read when the list is built: a later change of the flag does not reach a session that
    // already has its tools.
    gate.read_only = read_only_gate_;
    gate.call = [this](const Json&, const Caller& caller) { return gate_.pass(caller); };
    Tool ask;
    ask.name = "ask";
    ask.output_schema = output_schema();
    ask.call = [](const Json&, const Caller& caller) {
      if (!caller.ask_person) return outcome_result("nobody\n", Json::obj({{"done", Json(false)}}));
      // The person's answer is used as an index, so these texts must stand in the order of its
      // enumerators.
      const char* said[] = {"yes\n", "no\n", "nothing\n"};
      return outcome_result(said[static_cast<int>(caller.ask_person("Have you looked it over?"))],
                            Json::obj({{"done", Json(true)}}));
    };
    Tool loud;
    loud.name = "loud";
    loud.output_schema = output_schema();
    loud.call = [](const Json&, const Caller&) {
      // The middle is 3 MiB of one letter, enough to push the answer over its bound, with a marker
      // line at each end that shows which part was kept.
      std::string said = "the start\n" + std::string(3u << 20, 'w') + "\nthe end\n";
      return outcome_result(said, Json::obj({{"done", Json(true)}}));
    };
    Tool bytes;
    bytes.name = "bytes";
    bytes.output_schema = output_schema();
    bytes.read_only = true;
    bytes.call = [](const Json&, const Caller&) {
      CallResult result = outcome_result("All of it.\n", Json::obj({{"done", Json(true)}}));
      // The length is given because the bytes contain a NUL: without it the string would stop
      // after 8 bytes, and the last two, 0x00 and 0xFF, would be lost.
      result.blob = Blob{"tarnel:a.png", "image/png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10)};
      return result;
    };
    // save has to stay first: the listing test looks at entry 0.
    return {save, start, gate, ask, loud, bytes};
  }

  // Every line sent for this one once the calls it began have ended, parsed.
  std::vector<Json> send(std::string_view text, bool too_long = false) {
    // The order matters: older lines go first, then the message is handled, then its calls are
    // waited for, so what is left is what this message caused. Not to be used while a call is held
    // at the gate, as the wait would not end.
    clear_sent();
    session_.handle(Line{std::string(text), too_long});
    session_.wait_for_calls();
    return sent_lines();
  }
  void clear_sent() {
    std::scoped_lock lock(sent_lock_);
    sent_.clear();
  }
  std::vector<Json> sent_lines() {
    std::scoped_lock lock(sent_lock_);
    std::vector<Json> parsed;
    for (const std::string& line : sent_) {
      // Messages are parted by line feeds, so one inside a message would break it in two for the
      // client. A line that does not parse fails the test and is left out of the result.
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
      auto json = Json::parse(line);
      EXPECT_TRUE(json.has_value()) << line;
      if (json) parsed.push_back(*json);
    }
    return parsed;
  }
  // More or fewer answers than one fail the test, but it goes on: with several the first is
  // returned, with none an empty value.
  Json only_answer(std::string_view text, bool too_long = false) {
    auto answers = send(text, too_long);
    EXPECT_EQ(answers.size(), 1u) << text;
    return answers.empty() ? Json() : answers.front();
  }
  // Uses id 0, which tests that gather every answer will find among them. The capabilities are
  // pasted in as JSON text.
  void initialize(std::string_view capabilities = "{}") {
    Json answer = only_answer(
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":)" +
        std::string(capabilities) + R"(,"clientInfo":{"name":"t","version":"1"}}})");
    ASSERT_TRUE(answer.get("result")) << answer;
  }
  // Hands a line in without waiting for the calls it begins.
  void put(std::string_view text) { session_.handle(Line{std::string(text), false}); }
  // The first message sent so far that `matches`, waited for.
  Json wait_for(const std::function<bool(const Json&)>& matches) {
    std::unique_lock lock(sent_lock_);
    std::optional<Json> found;
    // Goes through all the lines again at each notice, and through those already there at the
    // start, so an answer that came early is not missed. It also means that an old line may match:
    // clear_sent first where that could happen. Like the gate, it waits without a limit.
    sent_changed_.wait(lock, [&] {
      for (const std::string& line : sent_) {
        auto json = Json::parse(line);
        if (json && matches(*json)) {
          found = *json;
          return true;
        }
      }
      return false;
    });
    return *found;
  }
  // The id is compared as JSON text, so a string id is passed with its quotes and a number
  // without. Messages with a method are left out, since a request from the server carries an id
  // too. The id is copied because the function returned outlives the view.
  static std::function<bool(const Json&)> answer_to(std::string_view id) {
    return [id = std::string(id)](const Json& message) {
      return message.get("id") && message.get("id")->to_string() == id && !message.get("method");
    };
  }
  // Gives 0 when the answer has no error or no code, which none of the expected codes equals.
  static std::int64_t code_of(const Json& answer) {
    const Json* error = answer.get("error");
    return error && error->get("code") ? error->get("code")->as_i64().value_or(0) : 0;
  }

  std::mutex sent_lock_;
  std::condition_variable sent_changed_;
  std::vector<std::string> sent_;
  std::mutex calls_lock_;
  std::vector<Json> calls_;
  Gate gate_;
  bool read_only_gate_ = false;
  // Declared last on purpose. Its construction calls tools(), which reads read_only_gate_, and its
  // calls use the gate, the locks and the lists, so all of these must exist before it and be
  // destroyed after it.
  Session session_;
};

TEST_F(SessionTest, InitializeAgreesOnARevisionAndGivesTheInstructions) {
  struct Case {
    std::string asked;
    std::string agreed;
  };
  // A revision the server knows is given back as asked; for 1999-01-01 it offers 2025-11-25
  // instead of failing.
  for (const Case& c :
       {Case{"2025-06-18", "2025-06-18"}, Case{"2025-11-25", "2025-11-25"}, Case{"1999-01-01", "2025-11-25"}}) {
    // Each case needs a new session, because a second initialize on the same one is refused.
    Session fresh(ServerInfo{"tarnel", "1.0", "Ask first."}, {},
                  [&](const std::string& line) { sent_.push_back(line); });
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
  // The line with the bytes 0xFF 0xFE is well-formed JSON but for its encoding, and counts as a
  // parse error. A batch, another protocol version, a null id, a second initialize and an overlong
  // line are invalid requests. An unknown tool and a missing tool name are faults in the
  // parameters, not an unknown method.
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
    // A ping after each bad line shows that the session still answers.
    EXPECT_TRUE(only_answer(R"({"jsonrpc":"2.0","id":"after","method":"ping"})").get("result")) << c.line;
  }
  // None of the bad lines may have got as far as running a tool.
  EXPECT_TRUE(calls_.empty());
  // Notifications, known or not, and responses are answered with nothing.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").empty());
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","method":"notifications/whatever"})").empty());
  // This answers a question that was not asked; it is dropped without an error.
  EXPECT_TRUE(send(R"({"jsonrpc":"2.0","id":3,"result":{}})").empty());
}

TEST_F(SessionTest, ArgumentsThatDoNotFitAreAFailedCallNamingTheArgument) {
  initialize();
  struct Case {
    std::string tool;
    std::string arguments;
    std::string said;
  };
  // Every way an argument can fail to fit: not among the choices, of the wrong type, a list with
  // one wrong entry, an unknown name, no object at all, and a required one left out.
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
    Json answer =
        only_answer(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) +
                    R"(,"method":"tools/call","params":{"name":")" + c.tool + R"(","arguments":)" + c.arguments + "}}");
    // These come back as a result marked isError, not as a protocol error, with the same sentence
    // in two places: bare in the structured part, and with a line feed in the text.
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
  // Compared as text, so the order of the keys counts too: properties follow kArgs, and
  // additionalProperties is false because unknown arguments are refused.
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
  // The tool gets just what was sent, in the same order, with nothing filled in for the arguments
  // left out.
  EXPECT_EQ(calls_[0].to_string(), R"({"keep":"mine","files":["a b"]})");
  // What was said stands twice, as text and in the structured part, so that a client which reads
  // just one of them still gets it.
  EXPECT_EQ(called.get("result")->to_string(),
            R"({"content":[{"type":"text","text":"Saved.\n"}],)"
            R"("structuredContent":{"said":"Saved.\n","outcome":{"done":true}},"isError":false})");
}

TEST_F(SessionTest, ProgressGoesToTheTokenBeforeTheAnswer) {
  initialize();
  auto lines =
      send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"save","_meta":{"progressToken":"p1"}}})");
  // One notification and one answer, in that order: progress that came after the answer would
  // refer to a call already over.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0].to_string(),
      R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":"p1","progress":1,"total":2,"message":"half"}})");
  EXPECT_EQ(lines[1].get("id")->as_i64(), 3);
  // Without a token, no notification.
  EXPECT_EQ(send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"save"}})").size(), 1u);
}

TEST_F(SessionTest, WhileACallRunsPingsCancellationsAndBadMessagesAreAnswered) {
  initialize();
  // put, not send: the call does not end until the gate opens, so waiting for it here would hang.
  put(R"({"jsonrpc":"2.0","id":"held","method":"tools/call","params":{"name":"gate"}})");
  gate_.wait_until_reached();
  // The call is held until every answer below has come.
  clear_sent();
  put(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_TRUE(wait_for(answer_to(R"("p")")).get("result"));
  put("not JSON");
  // A line that is not JSON has no id to answer to, so this looks for the first message with an
  // error instead.
  EXPECT_EQ(code_of(wait_for([](const Json& m) { return m.get("error") != nullptr; })), kParseError);
  put(R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})");
  EXPECT_TRUE(wait_for(answer_to(R"("list")")).get("result"));
  // A second call that changes nothing does not wait behind the first.
  put(R"({"jsonrpc":"2.0","id":"read","method":"tools/call","params":{"name":"bytes"}})");
  EXPECT_TRUE(wait_for(answer_to(R"("read")")).get("result"));
  // Still just the one arrival, so the answers above came while the first call was being held.
  EXPECT_EQ(gate_.reached(), 1);
  put(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"held","reason":"no"}})");
  // Opened after the cancellation, so the call does run to its end; the loop below checks that its
  // result is not sent all the same.
  gate_.open();
  session_.wait_for_calls();
  for (const Json& line : sent_lines())
    EXPECT_NE(line.get("id") ? line.get("id")->to_string() : "", R"("held")") << line;
}

TEST_F(SessionTest, ACancelledCallIsToldAndUnansweredAndOneWaitingItsTurnNeverRuns) {
  initialize();
  put(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"gate"}})");
  gate_.wait_until_reached();
  // Calls that change the game take turns: these wait for the first.
  put(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"save","arguments":{"message":"later"}}})");
  put(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"save","arguments":{"message":"last"}}})");
  put(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  put(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  // Cancelling what is not under way is let be.
  put(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  {
    // The first call is still at the gate, so neither save may have run, whether cancelled or not.
    std::scoped_lock lock(calls_lock_);
    EXPECT_TRUE(calls_.empty()) << "saves ran before the held call ended";
  }
  gate_.open();
  session_.wait_for_calls();
  std::vector<std::string> answered;
  for (const Json& line : sent_lines()) {
    if (line.get("id") && line.get("result")) answered.push_back(line.get("id")->to_string());
  }
  // 0 is the answer to initialize, which was not cleared away. Call 1 was cancelled while running
  // and call 2 while waiting its turn, so of the three just 3 is answered.
  EXPECT_EQ(answered, (std::vector<std::string>{"0", "3"}));
  // The one call recorded is "last": call 2 was taken out of the queue, not run with its answer
  // held back.
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].to_string(), R"({"message":"last"})");
}

TEST_F(SessionTest, ACallThatOnlyReadsRunsBesideOneThatChanges) {
  // Set before tools() is called below. The fixture's own session was built with the flag off,
  // which is why this test makes another.
  read_only_gate_ = true;
  Session session(ServerInfo{"tarnel", "1.0", ""}, tools(), [&](const std::string& line) {
    std::scoped_lock lock(sent_lock_);
    sent_.push_back(line);
    sent_changed_.notify_all();
  });
  session.handle(Line{R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"});
  session.handle(Line{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"gate"}})"});
  session.handle(Line{R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"gate"}})"});
  // Neither call can leave before the gate opens, so two arrivals mean that both are inside at
  // once. If they took turns, the second would not come and this wait would not end.
  gate_.wait_until_reached(2);
  gate_.open();
  session.finish();
  EXPECT_EQ(gate_.reached(), 2);
}

TEST_F(SessionTest, TheSameIdTwiceAtOnceIsRefused) {
  initialize();
  put(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"gate"}})");
  gate_.wait_until_reached();
  clear_sent();
  // The arguments are valid and the tool is another one, so the id still in use is the one reason
  // to refuse. The held call has sent nothing yet, so the answer found for "x" is the refusal.
  put(R"({"jsonrpc":"2.0","id":"x","method":"tools/call","params":{"name":"start","arguments":{"name":"a"}}})");
  EXPECT_EQ(code_of(wait_for(answer_to(R"("x")"))), kInvalidRequest);
  gate_.open();
}

TEST_F(SessionTest, NumericIdsOfAnyFormAreAnsweredAsGiven) {
  initialize();
  // An id has to come back as it was written: read as a number and printed again, 1e2 could become
  // 100 and the client would not know its own id. Each is tried with a ping and with a tool call,
  // which is answered once the call has ended.
  for (std::string id : {"1.5", "1e2", "-3", "0.25E-1"}) {
    Json answer = only_answer(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    EXPECT_TRUE(answer.get("result")) << id;
    EXPECT_EQ(answer.get("id")->to_string(), id);
    auto called = send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"save"}})");
    ASSERT_EQ(called.size(), 1u);
    EXPECT_EQ(called[0].get("id")->to_string(), id);
  }
}

TEST_F(SessionTest, AClientThatElicitsIsAskedAndTheAnswerReachesTheCall) {
  initialize(R"({"elicitation":{}})");
  struct Case {
    std::string response;  // to the question, with its id filled in
    std::string said;
  };
  // Just accept and decline are answers; a cancelled question and a client's error both count as
  // no answer, and the call goes on with "nothing".
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":ID,"result":{"action":"accept","content":{}}})", "yes\n"},
      {R"({"jsonrpc":"2.0","id":ID,"result":{"action":"decline"}})", "no\n"},
      {R"({"jsonrpc":"2.0","id":ID,"result":{"action":"cancel"}})", "nothing\n"},
      {R"({"jsonrpc":"2.0","id":ID,"error":{"code":-32601,"message":"no"}})", "nothing\n"},
  };
  int call = 10;
  for (const Case& c : cases) {
    // Without this, wait_for would find the question of the round before and the response would go
    // to the wrong id.
    clear_sent();
    const std::string id = std::to_string(++call);
    put(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":"ask"}})");
    Json asked =
        wait_for([](const Json& m) { return m.get("method") && m.get("method")->as_str() == "elicitation/create"; });
    EXPECT_EQ(asked.get("params")->get("message")->as_str(), "Have you looked it over?");
    EXPECT_EQ(asked.get("params")->get("requestedSchema")->get("type")->as_str(), "object");
    std::string response = c.response;
    // ID stands without quotes in the responses, because the question's id is put in as JSON text
    // and brings its own if it is a string.
    response.replace(response.find("ID"), 2, asked.get("id")->to_string());
    // An answer to a question never asked is dropped.
    put(R"({"jsonrpc":"2.0","id":"tarnel-ask-0","result":{"action":"accept"}})");
    // The stray acceptance went in just before. Had it been taken for this question, the decline
    // case would say yes.
    put(response);
    Json answer = wait_for(answer_to(id));
    EXPECT_EQ(answer.get("result")->get("structuredContent")->get("said")->as_str(), c.said) << c.response;
  }
  // A call cancelled while the person is asked gives the question up.
  clear_sent();
  put(R"({"jsonrpc":"2.0","id":20,"method":"tools/call","params":{"name":"ask"}})");
  Json asked =
      wait_for([](const Json& m) { return m.get("method") && m.get("method")->as_str() == "elicitation/create"; });
  put(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":20}})");
  Json withdrawn =
      wait_for([](const Json& m) { return m.get("method") && m.get("method")->as_str() == "notifications/cancelled"; });
  // What is withdrawn is the server's own question, so the id is that of the question and not 20,
  // the id of the call.
  EXPECT_EQ(withdrawn.get("params")->get("requestId")->to_string(), asked.get("id")->to_string());
  // Returns although nobody answered the question, so the cancellation has freed the waiting call.
  session_.wait_for_calls();
}

TEST_F(SessionTest, AClientThatDoesNotElicitGivesTheCallNobodyToAsk) {
  // The second entry does name elicitation, but just for the url mode; that does not count as
  // being able to ask, while the empty object in the test above does.
  for (std::string capabilities : {"{}", R"({"elicitation":{"url":{}}})", R"({"sampling":{}})"}) {
    Session session(ServerInfo{"tarnel", "1.0", ""}, tools(), [&](const std::string& line) {
      std::scoped_lock lock(sent_lock_);
      sent_.push_back(line);
    });
    clear_sent();
    session.handle(Line{
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":)" +
        capabilities + "}}"});
    session.handle(Line{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ask"}})"});
    // Waits for the call to end, so that both lines are there to be read: the answer to initialize
    // and then the call's.
    session.finish();
    auto lines = sent_lines();
    ASSERT_EQ(lines.size(), 2u) << capabilities;
    EXPECT_EQ(lines[1].get("result")->get("structuredContent")->get("said")->as_str(), "nobody\n") << capabilities;
  }
}

TEST_F(SessionTest, AnAnswerStaysUnderTheBoundKeepingTheEndOfWhatWasSaid) {
  initialize();
  clear_sent();
  session_.handle(Line{R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"loud"}})"});
  session_.wait_for_calls();
  std::scoped_lock lock(sent_lock_);
  ASSERT_EQ(sent_.size(), 1u);
  // The bound is on the whole line as sent, with the text in it twice and the JSON around it, so
  // the raw line is measured and not the parsed text.
  EXPECT_LE(sent_[0].size(), kMaxAnswerBytes);
  Json answer = *Json::parse(sent_[0]);
  const std::string said(*answer.get("result")->get("structuredContent")->get("said")->as_str());
  EXPECT_TRUE(said.ends_with("\nthe end\n"));
  // The start is what gets cut, and a note in its place says so; "the start" is gone, while the
  // marker at the end is kept in both copies.
  EXPECT_TRUE(said.starts_with("[The first ")) << said.substr(0, 80);
  EXPECT_TRUE((*answer.get("result")->get("content")->if_array())[0].get("text")->as_str()->ends_with("the end\n"));
}

TEST_F(SessionTest, BytesComeAsAnEmbeddedResourceInBase64) {
  initialize();
  Json answer = only_answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"bytes"}})");
  const Json::Array& content = *answer.get("result")->get("content")->if_array();
  ASSERT_EQ(content.size(), 2u);
  // The resource comes before the text. The ten bytes become sixteen characters, and the "A/w=="
  // at the end holds the NUL and 0xFF, so nothing was cut at the NUL.
  EXPECT_EQ(
      content[0].to_string(),
      R"({"type":"resource","resource":{"uri":"tarnel:a.png","mimeType":"image/png","blob":"iVBORw0KGgoA/w=="}})");
  EXPECT_EQ(content[1].get("text")->as_str(), "All of it.\n");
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
  // The writing end is closed by now; while it was open, the reader would wait for more after the
  // last line instead of finding the end.
  LineReader reader(ends[0], bound);
  while (auto line = reader.next()) lines.push_back(*line);
  ::close(ends[0]);
  return lines;
}

TEST(LineReader, SplitsLinesDropsThoseTooLongAndKeepsALastOneWithoutALineFeed) {
  const std::string long_line(40, 'x');
  // Seven lines go in against a bound of 32 and six come out: the carriage return is taken off
  // "one", the empty line is skipped, and each overlong line gives a single entry marked too_long,
  // the one of 80 characters as well as the one of 40.
  auto lines = lines_of("one\r\n\ntwo\n" + long_line + "\nthree\n" + long_line + long_line + "\nlast", 32);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_TRUE(lines[2].too_long);
  EXPECT_EQ(lines[3].text, "three");
  EXPECT_TRUE(lines[4].too_long);
  EXPECT_EQ(lines[5].text, "last");
  EXPECT_FALSE(lines[5].too_long);

  // Too long and cut off by the end of the input, without a line feed: still reported, not lost.
  // An empty input gives no line at all, rather than an empty one.
  auto cut = lines_of(long_line, 32);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].too_long);
  EXPECT_TRUE(lines_of("", 32).empty());
}

}  // namespace
}  // namespace tarnel::mcp
