// The browser sign-in's listener, spoken to with real curl, and the code
// exchange behind it against the loopback server.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "account/browser_sign_in.h"
#include "account/computer_name.h"
#include "account/proof.h"
#include "account/url_text.h"
#include "platform/tcp.h"
#include "process/process.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::account {
namespace {

using namespace std::chrono_literals;
using testing::tolva_server::Fault;
using testing::tolva_server::TolvaServer;
using tolva_client::SignedIn;

using Look = TarnelResult<std::optional<SignedIn>>;

// What a client of the listener saw, and the first look that did more than
// wait (none when every look waited).
struct Exchanged {
  std::string answer;
  // Peeled layer by layer: empty when no look ended the sign-in, else an error or a session, so
  // the SignedIn itself is ***ended.
  std::optional<Look> ended;
};

// Each test gets a server that knows one person, a home folder of its own and a sign-in already
// begun, whose listener answers only while a test calls look().
class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a failed assertion in SetUp keeps the test body from running, so the tests may
    // dereference begun_ without asking.
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    env_.set("TARNEL_HOME", home_.path().string());
    server_.add_person({"ana", "Ana", "ana@example.com"});
    // Lets the sign-in page hand out a code for Ana at once, with nobody there to type anything.
    server_.set_browser_person("ana");
    auto begun = account::begin(server_.base());
    ASSERT_TRUE(begun) << begun.error();
    begun_.emplace(std::move(*begun));
  }

  // Runs `client` on a thread of its own while the listener is looked at
  // every 10 ms, until the client is done or a look ends the sign-in.
  template <typename Client>
  Exchanged while_looking(Client client) {
    Exchanged seen;
    // Set only after the answer is stored. It is read between looks, so a look still under way
    // when the client ends has its result kept all the same.
    std::atomic<bool> done{false};
    std::thread other([&] {
      seen.answer = client();
      done = true;
    });
    while (!done) {
      Look look = begun_->look();
      // Goes on only while a look succeeds with no session: an error and a session both end the
      // loop.
      if (!look || *look) {
        seen.ended = std::move(look);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    // Needed on both ways out of the loop: destroying a thread that was not joined ends the
    // process, and `answer` may be read only once its writer is done. After a look that ended the
    // sign-in nobody serves the listener, so the client has to finish by itself.
    other.join();
    return seen;
  }

  // -q comes first, where curl wants it, to keep a user's own curl settings out; -i puts the
  // status line and headers into the output, so answers can be compared byte for byte. curl gives
  // up after 20 s, before the 30 s given to the process run out.
  Exchanged curl(std::vector<std::string> args) {
    return while_looking([&] {
      process::Command command;
      command.program = "curl";
      command.args = {"-q", "-s", "-i", "--max-time", "20"};
      command.args.insert(command.args.end(), args.begin(), args.end());
      auto ran = process::capture_apart(command, 30s);
      return ran ? ran->stdout_bytes : std::string("curl did not run");
    });
  }

  // The query goes in as it stands, so a caller must encode what needs encoding.
  std::string callback(std::string_view query) const {
    return begun_->redirect + "?" + std::string(query);
  }

  // A real code from the sign-in page, for this sign-in's challenge.
  std::string code_from_page() {
    process::Command command;
    command.program = "curl";
    // Without -L curl does not follow the redirect but prints its target through -w, so the code
    // is read here and the listener never sees this request.
    command.args = {"-q", "-s", "-o", "/dev/null", "-w", "%{redirect_url}", begun_->page};
    auto ran = process::capture_apart(command, 30s);
    if (!ran) return "";
    const std::string& location = ran->stdout_bytes;
    const std::size_t at = location.find("code=");
    if (at == std::string::npos) return "";
    return location.substr(at + 5, location.find('&', at) - at - 5);
  }

  // The whole answer, headers in their order, as the tests compare it for equality.
  static std::string bare(std::string_view status) {
    return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
  // `query` brings its own "?", and is empty when the browser brought a code and no error.
  std::string sent_on(std::string_view query) const {
    return "HTTP/1.1 302 Found\r\nLocation: " + server_.base() + "/login/done" + std::string(query) +
           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  }

  // Members are destroyed from the last up: the listener in begun_ goes before the server, and
  // env_ before the folder its variable names.
  TolvaServer server_;
  testing::ScratchFolder home_;
  testing::ScopedEnv env_;
  std::optional<Begun> begun_;
};

TEST_F(BrowserSignIn, BuildsThePageWithAChallengeOfItsOwnVerifier) {
  const Begun& begun = *begun_;
  EXPECT_EQ(begun.state.size(), 32u);
  EXPECT_EQ(begun.verifier.size(), 43u);
  EXPECT_EQ(begun.redirect, "http://127.0.0.1:" + std::to_string(begun.listener.port()) + "/callback");
  // Compared as one string, so the order of the parameters counts as well. The page carries only
  // the challenge; the verifier itself must not appear in it.
  EXPECT_EQ(begun.page, server_.base() + "/login?redirect_uri=" + percent_encode(begun.redirect) +
                            "&code_challenge=" + challenge_for(begun.verifier) +
                            "&code_challenge_method=S256&state=" + begun.state + "&computer=" +
                            percent_encode(computer_name()));
  // The first listener is still open while this one begins, so the two cannot share a port.
  auto other = account::begin(server_.base());
  ASSERT_TRUE(other);
  EXPECT_NE(other->state, begun.state);
  EXPECT_NE(other->verifier, begun.verifier);
  EXPECT_NE(other->listener.port(), begun.listener.port());
}

// Follows a sign-in from the page to the stored session. The three assertions on `ended` go one
// layer deeper each, and each must hold before the next dereference.
TEST_F(BrowserSignIn, SendsTheBrowserOnAndExchangesTheCodeForASession) {
  TARNEL_REQUIRE_TOOL("curl");
  const std::string code = code_from_page();
  ASSERT_FALSE(code.empty());
  Exchanged seen = curl({callback("code=" + code + "&state=" + begun_->state)});
  EXPECT_EQ(seen.answer, sent_on(""));
  ASSERT_TRUE(seen.ended);
  ASSERT_TRUE(*seen.ended) << seen.ended->error();
  ASSERT_TRUE(**seen.ended);
  const SignedIn& session = ***seen.ended;
  EXPECT_EQ(session.person, (tolva_client::Person{"ana", "Ana", "ana@example.com"}));

  // Keeping and loading again shows that the session is found under the server's address, and the
  // call to me() that the server accepts its token.
  ASSERT_TRUE(keep(server_.base(), session));
  const auto keys = tolva_client::Keys::load();
  EXPECT_EQ(keys.session_at(server_.base()), session.token);
  EXPECT_EQ(keys.name, "Ana");
  EXPECT_TRUE(tolva_client::Server(server_.base(), session.token).me());
}

TEST_F(BrowserSignIn, RefusesAWrongStateAndStillTakesTheRightOneAfter) {
  TARNEL_REQUIRE_TOOL("curl");
  const std::string& state = begun_->state;
  std::string one_changed = state;
  // Picks a last character that surely differs, 'B' when it was 'A', so the length stays the same
  // and only the content is wrong.
  one_changed.back() = one_changed.back() == 'A' ? 'B' : 'A';
  // One character changed, one too many, one too few and none at all: comparing only a common
  // prefix, or only lengths, would let one of them through.
  for (const std::string& wrong : {one_changed, state + "A", state.substr(1), std::string()}) {
    Exchanged seen = curl({callback("code=stolen&state=" + wrong)});
    EXPECT_EQ(seen.answer, bare("400 Bad Request")) << wrong;
    // A wrong state must leave the sign-in waiting, as the same listener has to take the right one
    // at the end of this test.
    EXPECT_FALSE(seen.ended) << wrong;
  }
  Exchanged no_state = curl({callback("code=stolen")});
  EXPECT_EQ(no_state.answer, bare("400 Bad Request"));
  // These carry the right state where it matters, but by the wrong method or to the wrong path;
  // "/callbacks" would pass a check that looks only at how the path begins.
  for (const std::vector<std::string>& elsewhere :
       {std::vector<std::string>{"-X", "POST", callback("code=x&state=" + state)},
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(begun_->listener.port()) + "/"},
        std::vector<std::string>{"http://127.0.0.1:" + std::to_string(begun_->listener.port()) +
                                 "/callbacks?state=" + state}}) {
    Exchanged seen = curl(elsewhere);
    EXPECT_EQ(seen.answer, bare("404 Not Found")) << elsewhere.back();
    EXPECT_FALSE(seen.ended);
  }
  const std::string code = code_from_page();
  // State comes before code here, the other way round from the requests above, so the order of the
  // parameters must not matter.
  Exchanged right = curl({callback("state=" + state + "&code=" + code)});
  EXPECT_EQ(right.answer, sent_on(""));
  ASSERT_TRUE(right.ended && *right.ended && **right.ended) << (right.ended && !*right.ended ? right.ended->error().message() : "");
}

TEST_F(BrowserSignIn, EndsWithTheErrorTheBrowserBroughtBack) {
  TARNEL_REQUIRE_TOOL("curl");
  struct Case {
    // Sent without the state, which the loop adds; `location` is only the query that the final
    // page is given.
    std::string query;
    std::string location;
    std::string message;
    std::string details;
  };
  // access_denied has a message of its own and no details. An empty value counts as absent, so
  // "error=&code=" ends like a request with neither. The last one is decoded, '+' to a space and
  // %21 to '!', for the details, and encoded anew for the browser, where the space becomes %20.
  const Case cases[] = {
      // The error wins over a code that came with it.
      {"error=access_denied&code=abc", "?error=access_denied",
       "Nobody signed in, so this computer was not signed in.", ""},
      {"", "?error=invalid_request", "This computer was not signed in.", "invalid_request"},
      {"error=&code=", "?error=invalid_request", "This computer was not signed in.", "invalid_request"},
      {"error=server+broke%21", "?error=server%20broke%21", "This computer was not signed in.", "server broke!"},
  };
  // All cases go through the same sign-in: after an error its listener can still be looked at and
  // answers the next request.
  for (const Case& c : cases) {
    // The "&" is left out for an empty query, so that case sends the state alone.
    Exchanged seen = curl({callback(c.query + (c.query.empty() ? "" : "&") + "state=" + begun_->state)});
    EXPECT_EQ(seen.answer, sent_on(c.location)) << c.query;
    ASSERT_TRUE(seen.ended) << c.query;
    ASSERT_FALSE(*seen.ended) << c.query;
    EXPECT_EQ(seen.ended->error().message(), c.message);
    EXPECT_EQ(seen.ended->error().details(), c.details);
    EXPECT_TRUE(seen.ended->error().hints().empty());
  }
}

// The browser is sent on just as after a success, since its answer does not depend on how the
// exchange went; only the look reports the failure.
TEST_F(BrowserSignIn, SaysWhyTheServerDidNotTakeTheCode) {
  TARNEL_REQUIRE_TOOL("curl");
  struct Case {
    std::uint16_t status;
    std::string code;
    std::string message;
    std::vector<std::string> hints;
  };
  const Case cases[] = {
      {400, "invalid_grant",
       "Tarnel did not take what the browser brought back, so this computer was not signed in.",
       {"Try again: tarnel login"}},
      {400, "access_denied", "This computer was not let in.", {}},
      {400, "expired_token", "The code was not used in time, so this computer was not signed in.",
       {"Try again: tarnel login --code"}},
      {503, "", "Could not reach Tarnel.",
       {"Check your internet connection and try again. Your work is saved on this computer."}},
  };
  // The refusal is set up before each request and meets the exchange's POST, so the made-up code
  // "abc" is never what decides the outcome.
  for (const Case& c : cases) {
    Fault refusal;
    refusal.method = "POST";
    refusal.path_contains = "/login/token";
    refusal.status = c.status;
    refusal.code = c.code;
    server_.fail_next(refusal);
    Exchanged seen = curl({callback("code=abc&state=" + begun_->state)});
    EXPECT_EQ(seen.answer, sent_on("")) << c.code;
    ASSERT_TRUE(seen.ended && !*seen.ended) << c.code;
    EXPECT_EQ(seen.ended->error().message(), c.message);
    EXPECT_EQ(seen.ended->error().hints(), c.hints);
  }
  // The listener is a temporary, closed at the end of this statement, so its port was free a
  // moment ago and nobody listens there: the connection fails, where the 503 above was an answer.
  begun_->server = "http://127.0.0.1:" + std::to_string(platform::TcpListener::bind("127.0.0.1", 0)->port());
  Exchanged unreachable = curl({callback("code=abc&state=" + begun_->state)});
  ASSERT_TRUE(unreachable.ended && !*unreachable.ended);
  EXPECT_EQ(unreachable.ended->error().message(), "Could not reach Tarnel.");
  EXPECT_FALSE(unreachable.ended->error().details().empty());
}

// Writes `request` in pieces with a pause after each, and gives whatever
// came back before the listener closed the connection.
std::string trickle(std::uint16_t port, const std::vector<std::string>& pieces,
                    std::chrono::milliseconds pause) {
  auto stream = platform::TcpStream::connect("127.0.0.1", port, 5s);
  if (!stream) return "could not connect";
  stream->set_timeouts(10s, 10s);
  for (const std::string& piece : pieces) {
    // A true result is an error. The listener may close before all is sent, so this only stops the
    // writing and still reads what came back.
    if (stream->write_all(piece)) break;
    std::this_thread::sleep_for(pause);
  }
  std::string back;
  std::array<std::uint8_t, 512> buffer{};
  for (;;) {
    auto got = stream->read(buffer);
    // A failed read, a reset or a timeout among them, ends the reading just as a closed connection
    // does.
    if (!got || *got == 0) break;
    back.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return back;
}

// The three clients use one listener in turn, so the last also shows that the two dropped before
// it did no harm.
TEST_F(BrowserSignIn, DropsASlowOrOversizedRequestUnansweredAndGoesOn) {
  TARNEL_REQUIRE_TOOL("curl");
  const std::uint16_t port = begun_->listener.port();
  // A valid request but for the blank line that ends its headers, so nothing except time or size
  // can be held against it.
  const std::string right = "GET /callback?code=x&state=" + begun_->state + " HTTP/1.1\r\nHost: a\r\n";
  const auto started = std::chrono::steady_clock::now();
  // The blank line goes out only at 2.4 s, after two pauses of 1.2 s; the empty answer means that
  // the listener had stopped waiting by then.
  Exchanged slow = while_looking([&] { return trickle(port, {right, "X-Slow: 1\r\n", "\r\n"}, 1200ms); });
  EXPECT_EQ(slow.answer, "");
  EXPECT_FALSE(slow.ended);
  // A connection lost at the first write would give an empty answer too, but after one pause at
  // the latest; 2 s take at least two.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

  // 16384 letters and 9 more bytes of header, so this line alone is past the limit, whatever came
  // before it.
  const std::string padding = "X-Pad: " + std::string(16384, 'p') + "\r\n";
  Exchanged large = while_looking([&] { return trickle(port, {right, padding, "\r\n"}, 50ms); });
  EXPECT_EQ(large.answer.find("HTTP/1.1"), std::string::npos);
  EXPECT_FALSE(large.ended);

  // Just under the limit is still read, and the sign-in goes on.
  const std::string good = "GET /callback?code=" + code_from_page() + "&state=" + begun_->state +
                           " HTTP/1.1\r\nHost: a\r\n";
  // Only measured, never sent: its 11 bytes are the fixed part of the header and the blank line.
  // With a `good` of 150 bytes, 16384 - 150 - 11 = 16223 letters are added, and 150 + 7 + 16223 +
  // 4 is 16384 again.
  const std::string filler = "X-Pad: \r\n\r\n";
  const std::string head = good + "X-Pad: " + std::string(16384 - good.size() - filler.size(), 'p') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 16384u);
  Exchanged fits = while_looking([&] { return trickle(port, {head}, 0ms); });
  EXPECT_EQ(fits.answer, sent_on(""));
  ASSERT_TRUE(fits.ended && *fits.ended && **fits.ended)
      << (fits.ended && !*fits.ended ? fits.ended->error().message() : "no session");
}

// The second session comes with an empty person, which must not wipe out the name and id kept with
// the first; the tokens stand side by side, one for each server.
TEST_F(BrowserSignIn, KeepsWhoIsKnownWhenTheSessionNamesNobody) {
  ASSERT_TRUE(keep("https://one.example", {"first", {"ana", "Ana", "ana@example.com"}}));
  ASSERT_TRUE(keep("https://two.example", {"second", {}}));
  const auto keys = tolva_client::Keys::load();
  EXPECT_EQ(keys.id, "ana");
  EXPECT_EQ(keys.name, "Ana");
  EXPECT_EQ(keys.session_at("https://one.example"), "first");
  EXPECT_EQ(keys.session_at("https://two.example"), "second");
}

TEST_F(BrowserSignIn, GivesUpOnceTheTenMinutesHavePassed) {
  // Moves the deadline into the past instead of waiting for it; no client connects, so the look
  // has to notice the time by itself.
  begun_->deadline = std::chrono::steady_clock::now() - 1s;
  auto look = begun_->look();
  ASSERT_FALSE(look);
  EXPECT_EQ(look.error().message(), "Nobody signed in within ten minutes, so this computer was not signed in.");
  EXPECT_EQ(look.error().hints(), std::vector<std::string>{"Try again: tarnel login"});
}

}  // namespace
}  // namespace tarnel::account
