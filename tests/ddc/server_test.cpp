/*
 * Drives a whole cache server from outside: most tests start a ServerRun on a scratch folder and
 * home, send requests through the curl program, and compare body and status as one exact string.
 * The usual path is to write a body to a scratch file, name it by its hash, PUT it, POST to
 * /tarnel/flush so that it reaches the store under home, and GET it back. What a test shares
 * between servers is the home folder, so a second server on it shows what was really kept. Wording
 * and line ends of replies are part of what is checked, so a changed message fails here.
 */
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "ddc/options.h"
#include "ddc/record.h"
#include "platform/tcp.h"
#include "server_fixture.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc {
namespace {

using tarnel::testing::ScratchFolder;
using tarnel::testing::shell_output;
using tarnel::testing::shell_quote;

// The digest becomes a Hash32 and io_hash turns that into the text used in URLs. The bytes are
// viewed in place, not copied. Where a test needs a hash that fits no body, it writes 40 equal
// digits instead.
std::string blake_io_hash(std::string_view bytes) {
  return io_hash(cas::Hash32(cas::blake3::hash(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))));
}

// "status body" of a curl request.
std::string curl(const std::string& arguments) {
  // The status comes after the body and one space, so an empty body gives " 204", and a body sent
  // to a file with -o leaves " 200". A refusal that ends in a line break reads "...\n 404". The
  // arguments go to a shell as they are, so callers must quote paths and headers.
  return shell_output("curl -s -w ' %{http_code}' " + arguments);
}

// Each test gets a scratch folder of its own, so nothing kept by one is found by the next. Only
// folder() is made beforehand; what lies under home() is left to the server. Servers are locals of
// the test bodies and so end before scratch_ does.
class ServerTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  std::filesystem::path folder() const { return scratch_ / "folder"; }
  std::filesystem::path home() const { return scratch_ / "home"; }
  void SetUp() override { std::filesystem::create_directories(folder()); }
};

TEST(DdcOptions, MessagesOfTheParser) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    // Set where the command line itself is not understood, an unknown option or one without its
    // value; a value that is merely out of range or malformed explains itself and gets no hint.
    bool hint;
  };
  // Both spellings, "--port 70000" and "--unity-port=-1", must end in the same kind of message. In
  // the last case --wat is not taken as the address of --lan but refused as an option in its own
  // right.
  const std::vector<Case> cases = {
      {{"--ports=1"}, "Tarnel does not know what to do with --ports=1.", true},
      {{"--port"}, "Say what --port is to be.", true},
      {{"--port", "70000"}, "70000 is not a port: those are numbers up to 65535.", false},
      {{"--unity-port=-1"}, "-1 is not a port: those are numbers up to 65535.", false},
      {{"--patience", "0"}, "0 is not a number of seconds from 1 to 60.", false},
      {{"--patience=61"}, "61 is not a number of seconds from 1 to 60.", false},
      {{"--peer", "192.168.1.20"}, "192.168.1.20 is not an address and a port, such as 192.168.1.20:40100.", false},
      {{"--lan=somewhere"}, "somewhere is not an address of this computer.", false},
      {{"--lan", "--wat"}, "Tarnel does not know what to do with --wat.", true},
  };
  for (const Case& c : cases) {
    auto parsed = parse_options(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), c.message);
    // The whole list is compared, so a case without the hint must carry no hints at all.
    EXPECT_EQ(parsed.error().hints(), c.hint ? std::vector<std::string>{"See: tarnel ddc --help"} : std::vector<std::string>{});
  }
  auto defaults = parse_options({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, 8577);
  EXPECT_EQ(defaults->unity_port, 8578);
  EXPECT_EQ(defaults->unity_namespace, "default");
  EXPECT_EQ(defaults->patience, std::chrono::seconds(3));
  EXPECT_FALSE(defaults->lan);
  std::vector<std::string> args = {"--patience", "60", "--patience=60", "--lan", "--peer", "[::1]:5", "--peer=10.0.0.1:7", "--port=1", "--port", "2"};
  auto taken = parse_options(args);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->patience, std::chrono::seconds(60));
  EXPECT_EQ(taken->lan, "0.0.0.0");
  EXPECT_EQ(taken->peers.size(), 2u);
  EXPECT_EQ(taken->port, 2);
}

TEST_F(ServerTest, SaysWhereItServesOnThePortsItGot) {
  testing::ServerRun server(folder(), home());
  auto lines = server.lines();
  // The checks below reach lines[8], so a shorter greeting has to end the test here instead of
  // being read past its end.
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0], "✓ Serving what Unreal and Unity make of the game's files.");
  EXPECT_EQ(lines[1], "  This folder is not a game on Tarnel Ossel, so what is kept stays on this computer.");
  EXPECT_NE(server.port(), 0);
  EXPECT_NE(server.unity_port(), 0);
  EXPECT_EQ(lines[4], "      -UE-CloudDataCacheHost=http://localhost:" + std::to_string(server.port()));
  EXPECT_EQ(lines[8], "      m_CacheServerEndpoint: 127.0.0.1:" + std::to_string(server.unity_port()));
  // A folder that is no game still gets a place of its own under home, named no-game.
  EXPECT_TRUE(std::filesystem::exists(home() / "ddc" / "no-game" / "lock"));
  // The whole list is compared: stopping says this one line and nothing else.
  EXPECT_EQ(server.stop(), std::vector<std::string>{"Stopping."});
}

TEST_F(ServerTest, WithLanItSaysWhereItAnswersAndStopsAnsweringAtTheEnd) {
  testing::ServerRun server(folder(), home(),
                            {"--port", "0", "--unity-port", "0", "--lan=127.0.0.1", "--peer", "127.0.0.1:9"});
  auto lines = server.lines();
  ASSERT_GE(lines.size(), 10u);
  const std::string prefix = "  Answering this network at 127.0.0.1:";
  // With --lan a line about the network stands at index 2. It has to be asserted, not just
  // expected, since the port is cut out of it next.
  ASSERT_TRUE(lines[2].starts_with(prefix) && lines[2].ends_with(".")) << lines[2];
  // stoi stops at the first character that is no digit, so the full stop that ends the line needs
  // no trimming: "40100." gives 40100.
  const auto port = static_cast<std::uint16_t>(std::stoi(lines[2].substr(prefix.size())));
  EXPECT_EQ(lines[3], "  Unreal: http://localhost:" + std::to_string(server.port()));
  // The address said is the one --peer takes: the peer server's, with the
  // question listener at the port after it.
  for (const std::uint16_t at : {port, static_cast<std::uint16_t>(port + 1)}) {
    EXPECT_TRUE(platform::TcpStream::connect("127.0.0.1", at, std::chrono::milliseconds(2000))) << at;
  }
  EXPECT_NE(curl(server.url("/tarnel/stats")).find("\"peers\":1"), std::string::npos);
  EXPECT_EQ(server.stop(), std::vector<std::string>{"Stopping."});
  // Both listeners must be gone once stop() has returned, not some time after.
  for (const std::uint16_t at : {port, static_cast<std::uint16_t>(port + 1)}) {
    EXPECT_FALSE(platform::TcpStream::connect("127.0.0.1", at, std::chrono::milliseconds(2000))) << at;
  }
}

TEST_F(ServerTest, ATakenPortNamesItsOption) {
  // Port 0 lets the system choose a free one. The listener lives to the end of the test, so the
  // port stays taken for both servers tried below.
  auto taken = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(taken);
  const std::string port = std::to_string(taken->port());
  // One option at a time gets the taken port and the other gets 0, so the hint has to name the
  // option that was really at fault.
  for (const auto& [args, option] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--port", port, "--unity-port", "0"}, "--port"}, {{"--port", "0", "--unity-port", port}, "--unity-port"}}) {
    testing::ServerRun server(folder(), home(), args);
    auto result = server.result();
    // Two layers: the outer value tells whether the server has a result at all, the inner one
    // whether that result is a success or an error.
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().message(), "Something is using port " + port + " of this computer already.");
    EXPECT_EQ(result->error().hints(),
              std::vector<std::string>{"If that is not another tarnel ddc, choose a port: tarnel ddc " + option + " 0"});
  }
}

TEST_F(ServerTest, BlobsGoInAndComeBackByteExactAcrossARestart) {
  // 3,145,728 equal bytes between two different ends, 3,145,745 in all, so a lost, doubled or
  // shifted edge changes the comparison.
  const std::string body = "derived data " + std::string(3 << 20, 'x') + " end";
  scratch_.write("blob", body);
  const std::string hash = blake_io_hash(body);
  const std::string file = shell_quote((scratch_ / "blob").string());
  const std::string back = shell_quote((scratch_ / "back").string());
  {
    testing::ServerRun server(folder(), home());
    EXPECT_EQ(curl("-X PUT --data-binary @" + file + " " + server.url("/api/v1/blobs/ns/" + hash)),
              "{\"identifier\":\"" + hash + "\"} 200");
    // The same bytes under a hash that is not theirs: the server must work out the hash itself
    // instead of believing the URL.
    EXPECT_EQ(curl("-X PUT --data-binary @" + file + " " + server.url("/api/v1/blobs/ns/" + std::string(40, '0'))),
              "its bytes are not the ones its hash is of\n 400");
    EXPECT_EQ(curl("-o " + back + " " + server.url("/api/v1/blobs/ns/" + hash)), " 200");
    // A left of 0 says that nothing still waits to be written. Without this the restart below
    // could come before the blob is in the store.
    EXPECT_EQ(curl("-X POST " + server.url("/tarnel/flush")), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  }
  // The first server ended with the block above, so its memory cannot answer any more; the bytes
  // have to come from what lies under home.
  testing::ServerRun again(folder(), home());
  EXPECT_EQ(curl("-o " + back + " " + again.url("/api/v1/blobs/ns/" + hash)), " 200");
  // The sizes come first because they print as two numbers when they differ; the full comparison
  // after it gives just true or false and does not spill megabytes into the log.
  EXPECT_EQ(scratch_.read("back").size(), body.size());
  EXPECT_TRUE(std::ranges::equal(scratch_.read("back"), body));
  // HEAD must tell the length of the body as it was put, however the store holds it. HTTP ends
  // header lines with a carriage return, which tr takes out before the comparison.
  EXPECT_EQ(shell_output("curl -sI " + again.url("/api/v1/blobs/ns/" + hash) + " | grep -i content-length | tr -d '\\r'"),
            "Content-Length: " + std::to_string(body.size()) + "\n");
  EXPECT_EQ(curl(again.url("/api/v1/blobs/ns/" + std::string(40, 'a'))), "nothing is kept there\n 404");
}

// The files of the user's chunk store and their bytes, as a count of each.
std::pair<std::size_t, std::uintmax_t> store_files(const std::filesystem::path& home) {
  std::size_t files = 0;
  std::uintmax_t bytes = 0;
  // Counts what lies directly in the two folders and does not go deeper. The iterator throws when
  // a folder is missing, so call this only once the store has made them.
  for (const char* folder : {"packs", "index"}) {
    for (const auto& entry : std::filesystem::directory_iterator(home / "cas" / folder)) {
      ++files;
      bytes += entry.file_size();
    }
  }
  return {files, bytes};
}

// A body refused for its hash is large enough to have been flushed several
// times over had its chunks gone to the store as they came.
TEST_F(ServerTest, ABodyRefusedForItsHashLeavesTheStoreAsItWas) {
  // A fixed seed gives the same bytes on every run. Random bytes do not get smaller by compression
  // and hold no repeated chunks, which the check of the store's growth at the end of this test
  // relies on.
  std::mt19937 random(11);
  std::string body(24 << 20, '\0');
  for (char& c : body) c = static_cast<char>(random());
  scratch_.write("body", body);
  const std::string hash = blake_io_hash(body);
  const std::string other(40, '0');
  const std::string file = shell_quote((scratch_ / "body").string());
  const std::string back = shell_quote((scratch_ / "back").string());
  struct Case {
    std::string what;
    // Curl's options with the route as the last word, without host and port, because the cases are
    // written down before the server has started and its port is known.
    std::string put;
  };
  const std::vector<Case> refused = {
      {"a blob under another hash", "-X PUT --data-binary @" + file + " /api/v1/blobs/ns/" + other},
      {"a reference named by another hash",
       "-X PUT -H 'Content-Type: application/octet-stream' -H 'X-Jupiter-IoHash: " + other +
           "' --data-binary @" + file + " /api/v1/refs/ns/bucket/" + std::string(40, '1')},
  };
  testing::ServerRun server(folder(), home());
  const std::string flush = "-X POST " + server.url("/tarnel/flush");
  // Flushed before counting, so that nothing still waiting from the start can land in the store
  // later and be blamed on a refused body.
  ASSERT_EQ(curl(flush), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  const auto before = store_files(home());
  for (const Case& c : refused) {
    // Splits at the last space: "... @file /api/v1/blobs/ns/00" gives the options and the route,
    // and server.url() completes the route. This holds as long as no route contains a space.
    const auto at = c.put.rfind(' ');
    EXPECT_EQ(curl(c.put.substr(0, at) + " " + server.url(c.put.substr(at + 1))),
              "its bytes are not the ones its hash is of\n 400")
        << c.what;
    // Anything the refused body had left in memory would be written by this flush, so the count
    // after it also catches chunks that were merely waiting.
    EXPECT_EQ(curl(flush), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200") << c.what;
    EXPECT_EQ(store_files(home()), before) << c.what;
  }
  // Nor may the refused bytes be found under the hash they were wrongly sent with.
  EXPECT_EQ(curl(server.url("/api/v1/blobs/ns/" + other)), "nothing is kept there\n 404");

  // The same bytes under their own hash, right after, are kept whole.
  EXPECT_EQ(curl("-X PUT --data-binary @" + file + " " + server.url("/api/v1/blobs/ns/" + hash)),
            "{\"identifier\":\"" + hash + "\"} 200");
  EXPECT_EQ(curl(flush), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  // Shows that store_files does see a body when one is kept, so the equal counts above mean
  // something. The growth exceeds 25,165,824 bytes because noise is not made smaller and the store
  // adds bookkeeping of its own.
  EXPECT_GT(store_files(home()).second, before.second + body.size());
  EXPECT_EQ(curl("-o " + back + " " + server.url("/api/v1/blobs/ns/" + hash)), " 200");
  const platform::Bytes got = scratch_.read("back");
  EXPECT_TRUE(std::string(got.begin(), got.end()) == body);
}

// Every way a blob's bytes leave: from memory before a flush, then from
// the store the first time (proving each chunk) and again (from places
// proven before: noise straight from its pack, text decoded), in one piece
// of memory or chunk by chunk.
TEST_F(ServerTest, BlobsComeBackByteExactEveryTimeFromEveryPlace) {
  std::mt19937 random(7);
  std::string noise(3 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string text;
  while (text.size() < (3u << 20)) text += "derived data line " + std::to_string(text.size()) + "\n";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The small cases are the first 300,000 bytes of the large ones: they begin alike but have
  // hashes of their own, so each is put and fetched as a separate blob.
  const Case cases[] = {
      {"noise", noise},
      {"text", text},
      {"small noise", noise.substr(0, 300000)},
      {"small text", text.substr(0, 300000)},
  };
  testing::ServerRun server(folder(), home());
  // Checks GET and HEAD together, working out the hash from the bytes, so it can be called at any
  // stage; the second argument just names that stage in a failure.
  auto get_all = [&](const Case& c, const std::string& when) {
    const std::string hash = blake_io_hash(c.bytes);
    const std::string back = (scratch_ / "back").string();
    EXPECT_EQ(curl("-o " + shell_quote(back) + " " + server.url("/api/v1/blobs/ns/" + hash)), " 200") << when;
    const platform::Bytes got = scratch_.read("back");
    EXPECT_TRUE(std::string(got.begin(), got.end()) == c.bytes) << c.name << " " << when;
    EXPECT_EQ(shell_output("curl -sI " + server.url("/api/v1/blobs/ns/" + hash) +
                           " | grep -i content-length | tr -d '\\r'"),
              "Content-Length: " + std::to_string(c.bytes.size()) + "\n")
        << c.name << " " << when;
  };
  for (const Case& c : cases) {
    scratch_.write("blob", c.bytes);
    const std::string hash = blake_io_hash(c.bytes);
    EXPECT_EQ(curl("-X PUT --data-binary @" + shell_quote((scratch_ / "blob").string()) + " " +
                   server.url("/api/v1/blobs/ns/" + hash)),
              "{\"identifier\":\"" + hash + "\"} 200");
    get_all(c, "before the flush");
  }
  EXPECT_EQ(curl("-X POST " + server.url("/tarnel/flush")), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  // Each round fetches all four blobs before any is fetched again, so a repeated read comes after
  // reads of the others. Round 0 is the first from the store.
  for (int time = 0; time < 3; ++time) {
    for (const Case& c : cases) get_all(c, "stored, time " + std::to_string(time));
  }
}

// Replies sent straight from a pack file must not take the server down
// with them when the client goes halfway through.
TEST_F(ServerTest, ClientsLeavingInTheMiddleOfALargeReplyLeaveTheServerServing) {
  std::mt19937 random(11);
  std::string noise(4 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  scratch_.write("blob", noise);
  const std::string hash = blake_io_hash(noise);
  const std::string path = "/api/v1/blobs/ns/" + hash;
  testing::ServerRun server(folder(), home());
  ASSERT_EQ(curl("-X PUT --data-binary @" + shell_quote((scratch_ / "blob").string()) + " " + server.url(path)),
            "{\"identifier\":\"" + hash + "\"} 200");
  ASSERT_EQ(curl("-X POST " + server.url("/tarnel/flush")), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  const std::string back = shell_quote((scratch_ / "back").string());
  // Each round first fetches the blob whole, which also proves that the server outlived the client
  // that left in the round before.
  for (int leaver = 0; leaver < 4; ++leaver) {
    ASSERT_EQ(curl("-o " + back + " " + server.url(path)), " 200");
    // A bare socket instead of curl, because the test itself has to decide when to close.
    auto stream = platform::TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(server.port()),
                                               std::chrono::seconds(5));
    ASSERT_TRUE(stream);
    (void)stream->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    // write_all returns an error when it fails, so false is success. The Host line must name
    // localhost, since a foreign name is turned away with 403 before any blob is sent.
    ASSERT_FALSE(stream->write_all("GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                                   "\r\n\r\n"));
    std::vector<std::uint8_t> some(4096);
    // At most 4,096 of 4,194,304 bytes are taken. Waiting for them makes sure that the reply has
    // begun before the stream closes at the end of the round.
    ASSERT_TRUE(stream->read(some));
    // Closed with most of the reply unread: the server's next write fails.
  }
  // The last leaver has no round after it, so this fetch stands in for one, and the bytes are
  // compared as well.
  EXPECT_EQ(curl("-o " + back + " " + server.url(path)), " 200");
  const platform::Bytes got = scratch_.read("back");
  EXPECT_TRUE(std::string(got.begin(), got.end()) == noise);
}

TEST_F(ServerTest, OwnRoutes) {
  testing::ServerRun server(folder(), home());
  EXPECT_TRUE(curl(server.url("/tarnel/stats")).starts_with("{\"hits_here\":0,"));
  // Right paths with the wrong method, then paths that are too short, too long or unknown. All
  // give 404, so a GET cannot set off a flush.
  for (const std::string& request : {"-I " + server.url("/tarnel/stats"), server.url("/tarnel/flush"),
                                     "-X POST " + server.url("/tarnel/stats"), server.url("/tarnel"),
                                     server.url("/tarnel/stats/x"), server.url("/tarnel/anything")}) {
    const std::string got = curl(request);
    EXPECT_TRUE(got.ends_with(" 404")) << request << ": " << got;
  }
  // Paths are told apart by case: a capital T is enough to miss the route.
  EXPECT_EQ(curl(server.url("/Tarnel/stats")), "nothing is called that here\n 404");
  EXPECT_EQ(curl(server.url("/healthz")), "Healthy 200");
  EXPECT_EQ(curl("-H 'Host: otherhost' " + server.url("/healthz")),
            "only programs on this computer are answered, by its own name\n 403");
  // An Origin header is refused whatever it names, even localhost itself.
  EXPECT_EQ(curl("-H 'Origin: http://localhost' " + server.url("/healthz")), "pages in a browser are not answered\n 403");
}

// A listener on 127.0.0.1 is reachable by every account of the computer;
// only this user's programs may put into the team's cache.
TEST_F(ServerTest, AnotherAccountsProgramsAreTurnedAway) {
  // Changing to another user id needs root, so under an ordinary account there is nothing to run
  // and the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as another account here";
  testing::ServerRun server(folder(), home());
  const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups curl -s -w ' %{http_code}' ";
  EXPECT_EQ(shell_output(as_nobody + server.url("/healthz")),
            "only programs of the account that runs this cache are answered\n 403");
  // The same request from the server's own account is answered, so the refusal above was about the
  // account and not about the route.
  EXPECT_EQ(curl(server.url("/healthz")), "Healthy 200");
  // Bash opens the Unity port through /dev/tcp, sends the version "fe" and counts the bytes that
  // come back. An accepted client would get eight; none at all means it was turned away in
  // silence. The timeout ends the wait should the connection stay open.
  const std::string unity =
      "setpriv --reuid=65534 --regid=65534 --clear-groups bash -c " +
      shell_quote("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(server.unity_port()) +
                  "; printf fe >&3; timeout 5 cat <&3 | wc -c");
  EXPECT_EQ(shell_output(unity), "0\n");
}

TEST_F(ServerTest, KeyedValuesKeepTheirContentType) {
  testing::ServerRun server(folder(), home());
  const std::string hash = blake_io_hash("abc");
  EXPECT_EQ(curl("-X PUT --data-binary abc " + server.url("/api/v1/blobs/ns/" + hash)), "{\"identifier\":\"" + hash + "\"} 200");
  // The parameter after the semicolon is dropped: "text/x-thing; charset=x" comes back as
  // "text/x-thing". The transactionId is the hash of the value, the same one the blob has.
  EXPECT_EQ(curl("-X PUT -H 'Content-Type: text/x-thing; charset=x' --data-binary abc " + server.url("/api/v1/ddc/b/k")),
            "{\"transactionId\":\"" + hash + "\"} 200");
  // Headers and body both go to the output, and grep leaves the two headers; their order is part
  // of the comparison.
  EXPECT_EQ(shell_output("curl -s -D - " + server.url("/api/v1/ddc/b/k") + " | tr -d '\\r' | grep -i -e '^content-type' -e '^x-jupiter'"),
            "Content-Type: text/x-thing\nX-Jupiter-IoHash: " + hash + "\n");
  EXPECT_EQ(curl("-X DELETE " + server.url("/api/v1/ddc/b/k")), " 204");
  EXPECT_EQ(curl(server.url("/api/v1/ddc/b/k")), "nothing is kept there\n 404");
}

TEST_F(ServerTest, TwoServersOnOneHomeShareTheLedger) {
  // Both servers run at the same time on one home, so neither may shut the other out.
  testing::ServerRun first(folder(), home());
  testing::ServerRun second(folder(), home());
  const std::string hash = blake_io_hash("abc");
  EXPECT_EQ(curl("-X PUT --data-binary abc " + first.url("/api/v1/blobs/ns/" + hash)), "{\"identifier\":\"" + hash + "\"} 200");
  EXPECT_EQ(curl("-X POST " + first.url("/tarnel/flush")), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  // The second server was never sent this blob and has to find it through the shared store, after
  // the first has flushed. The key below goes the other way.
  EXPECT_EQ(curl(second.url("/api/v1/blobs/ns/" + hash)), "abc 200");
  EXPECT_EQ(curl("-X PUT --data-binary abc " + second.url("/api/v1/ddc/b/k")), "{\"transactionId\":\"" + hash + "\"} 200");
  EXPECT_EQ(curl("-X POST " + second.url("/tarnel/flush")), "{\"kept\":true,\"left\":0,\"given_up\":0}\n 200");
  EXPECT_EQ(curl(first.url("/api/v1/ddc/b/k")), "abc 200");
}

TEST_F(ServerTest, UnrealRoutesFromOneTableThroughPythonsClient) {
  testing::ServerRun server(folder(), home());
  const std::string script = (tarnel::testing::source_dir() / "tests" / "ddc" / "unreal_routes.py").string();
  // Errors are sent to the same output, so a Python traceback shows up in the failed comparison
  // instead of being lost.
  EXPECT_EQ(shell_output("python3 " + shell_quote(script) + " " + std::to_string(server.port()) + " " +
                         blake_io_hash("abc") + " 2>&1"),
            "ok\n");
}

TEST_F(ServerTest, ReferencesWaitingForTheirBlobsAreBounded) {
  testing::ServerRun server(folder(), home());
  const std::string script = (tarnel::testing::source_dir() / "tests" / "ddc" / "unreal_waiting.py").string();
  // The script is told the bound: 1024 references may wait, and the answer after them is a 503,
  // not a longer queue.
  EXPECT_EQ(shell_output("python3 " + shell_quote(script) + " " + std::to_string(server.port()) + " 1024 2>&1"),
            "1024 waiting\n503 too many references wait for their blobs\n");
}

}  // namespace
}  // namespace tarnel::ddc
