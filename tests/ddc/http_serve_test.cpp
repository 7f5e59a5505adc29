// One HTTP connection end to end, as raw bytes on a socket: bodies sized
// and chunked, 100-continue, replies kept alive or closed, and the head
// limits.

#include <gtest/gtest.h>

#include "cas/blake3.h"
#include "ddc/record.h"
#include "platform/tcp.h"
#include "server_fixture.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc {
namespace {

using tarnel::testing::ScratchFolder;

class HttpServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch_ / "folder");
    server_.emplace(scratch_ / "folder", scratch_ / "home");
    host_ = "Host: localhost:" + std::to_string(server_->port()) + "\r\n";
  }

  platform::TcpStream connect() {
    auto stream = platform::TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(server_->port()),
                                               std::chrono::seconds(5));
    EXPECT_TRUE(stream);
    (void)stream->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    return std::move(*stream);
  }

  // Everything the server sends until it closes.
  std::string exchange(const std::string& request) {
    auto stream = connect();
    EXPECT_FALSE(stream.write_all(request));
    stream.shut_writing();
    return read_all(stream);
  }

  static std::string read_all(const platform::TcpStream& stream) {
    std::string out;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      auto got = stream.read(buffer);
      if (!got || *got == 0) return out;
      out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
  }

  // One reply of a connection kept alive: its head and the body it states.
  static std::string read_reply(const platform::TcpStream& stream, std::string& pending) {
    std::vector<std::uint8_t> buffer(65536);
    auto more = [&] {
      auto got = stream.read(buffer);
      if (!got || *got == 0) return false;
      pending.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
      return true;
    };
    std::size_t end = 0;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return std::exchange(pending, {});
    }
    const std::size_t at = pending.find("Content-Length: ");
    const std::size_t length = at < end ? std::stoul(pending.substr(at + 16)) : 0;
    while (pending.size() < end + 4 + length) {
      if (!more()) return std::exchange(pending, {});
    }
    std::string reply = pending.substr(0, end + 4 + length);
    pending.erase(0, reply.size());
    return reply;
  }

  static std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ScratchFolder scratch_;
  std::optional<testing::ServerRun> server_;
  std::string host_;
};

TEST_F(HttpServeTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  const std::string put = "PUT /api/v1/ddc/b/k HTTP/1.1\r\n" + host_ + "Content-Length: 3\r\n\r\nabc";
  const std::string chunked = "PUT /api/v1/ddc/b/c HTTP/1.1\r\n" + host_ +
                              "Transfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n" + std::string(26, 'z') +
                              "\r\n2\r\nyy\r\n0\r\nX-Trailer: t\r\n\r\n";
  const std::string get = "GET /api/v1/ddc/b/c HTTP/1.1\r\n" + host_ + "\r\n";
  const std::string head = "HEAD /api/v1/ddc/b/k HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n";
  const std::string replies = exchange(put + chunked + get + head);
  EXPECT_EQ(count(replies, "HTTP/1.1 200 OK\r\n"), 4u) << replies;
  EXPECT_NE(replies.find("Content-Length: 28\r\n"), std::string::npos);
  EXPECT_NE(replies.find(std::string(26, 'z') + "yy"), std::string::npos);
  // The HEAD answer states the length and sends nothing after its head.
  EXPECT_TRUE(replies.ends_with("Content-Length: 3\r\nContent-Type: application/octet-stream\r\n"
                                "X-Jupiter-IoHash: 6437b3ac38465133ffb63b75273a8db548c55846\r\n"
                                "X-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\n"
                                "Cache-Control: no-store\r\nConnection: close\r\n\r\n"))
      << replies;
}

TEST_F(HttpServeTest, ContinueIsSentOnlyWhenTheRouteReadsTheBody) {
  auto stream = connect();
  ASSERT_FALSE(stream.write_all("PUT /api/v1/ddc/b/e HTTP/1.1\r\n" + host_ +
                                "Content-Length: 3\r\nExpect: 100-Continue\r\n\r\n"));
  std::vector<std::uint8_t> buffer(25);
  auto got = stream.read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got)),
            "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_FALSE(stream.write_all(std::string_view("abc")));
  stream.shut_writing();
  EXPECT_TRUE(read_all(stream).starts_with("HTTP/1.1 200 OK\r\n"));
  // A route that reads no body: no 100 Continue, and the connection closes.
  const std::string replies = exchange("GET /healthz HTTP/1.1\r\n" + host_ + "Content-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_TRUE(replies.starts_with("HTTP/1.1 200 OK\r\n")) << replies;
  EXPECT_NE(replies.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(HttpServeTest, RepliesCloseWhenTheyMust) {
  EXPECT_NE(exchange("GET /healthz HTTP/1.0\r\n" + host_ + "\r\n").find("Connection: close\r\n\r\nHealthy"),
            std::string::npos);
  // 100 KiB of a body the route does not read.
  const std::string unread = exchange("POST /healthz HTTP/1.1\r\n" + host_ + "Content-Length: 102400\r\n\r\n" +
                                      std::string(102400, 'u') + "GET /healthz HTTP/1.1\r\n" + host_ + "\r\n");
  EXPECT_EQ(count(unread, "HTTP/1.1 "), 1u) << unread;
  EXPECT_NE(unread.find("Connection: close\r\n"), std::string::npos);
  const std::string deleted = exchange("DELETE /api/v1/ddc/b/d HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n");
  EXPECT_TRUE(deleted.starts_with("HTTP/1.1 204 No Content\r\n")) << deleted;
  EXPECT_EQ(deleted.find("Content-Length"), std::string::npos);
}

TEST_F(HttpServeTest, HostileHeadsAndBodiesAreRefused) {
  std::string exactly = "GET /healthz HTTP/1.1\r\n" + host_ + "X-Pad: ";
  exactly += std::string(16384 - exactly.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(exactly.size(), 16384u);
  EXPECT_TRUE(exchange(exactly).starts_with("HTTP/1.1 200 OK\r\n"));
  std::string longer = exactly;
  longer.insert(30, "p");
  EXPECT_TRUE(exchange(longer).starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
  const std::string nine_digits = exchange("PUT /api/v1/ddc/b/n HTTP/1.1\r\n" + host_ +
                                           "Transfer-Encoding: chunked\r\n\r\n100000000\r\n" + std::string(100, 'x'));
  EXPECT_TRUE(nine_digits.starts_with("HTTP/1.1 400 Bad Request\r\n")) << nine_digits;
  EXPECT_NE(nine_digits.find("it ended before all of it had come\n"), std::string::npos);
  const std::string huge = exchange("PUT /api/v1/ddc/b/h HTTP/1.1\r\n" + host_ + "Content-Length: 2147483649\r\n\r\n");
  EXPECT_TRUE(huge.starts_with("HTTP/1.1 413 Content Too Large\r\n")) << huge;
  // Nothing was kept of them.
  EXPECT_TRUE(exchange("GET /api/v1/ddc/b/n HTTP/1.1\r\n" + host_ + "\r\n").starts_with("HTTP/1.1 404"));
  EXPECT_EQ(server_->stop(), std::vector<std::string>{"Stopping."});
}

// What a request that breaks a rule of the head gets over the wire: the
// refusal, and the connection closed.
TEST_F(HttpServeTest, RefusalsOfTheHeadOnTheWire) {
  std::string headers65 = host_;
  for (int i = 1; i < 65; ++i) headers65 += "X-" + std::to_string(i) + ": v\r\n";
  std::string target2048;
  for (int i = 0; i < 4; ++i) target2048 += "/" + std::string(511, 'k');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /api/../healthz HTTP/1.1\r\n" + host_ + "\r\n", "400 Bad Request\r\n"},
      {"GET /api/%2e%2e/healthz HTTP/1.1\r\n" + host_ + "\r\n", "400 Bad Request\r\n"},
      {"GET /api/%2E/healthz HTTP/1.1\r\n" + host_ + "\r\n", "400 Bad Request\r\n"},
      {"GET //healthz HTTP/1.1\r\n" + host_ + "\r\n", "400 Bad Request\r\n"},
      {"GET /api//v1/status HTTP/1.1\r\n" + host_ + "\r\n", "400 Bad Request\r\n"},
      {"GET " + target2048 + "k HTTP/1.1\r\n" + host_ + "\r\n", "414 URI Too Long\r\n"},
      {"GET /healthz HTTP/1.1\r\nHost: example.com:" + std::to_string(server_->port()) + "\r\n\r\n",
       "403 Forbidden\r\n"},
      {"GET /healthz HTTP/1.1\r\n" + host_ + "Origin: https://example.com\r\n\r\n", "403 Forbidden\r\n"},
      {"GET /healthz HTTP/1.1\r\n" + headers65 + "\r\n", "431 Request Header Fields Too Large\r\n"},
      {"PUT /api/v1/ddc/b/k HTTP/1.1\r\n" + host_ + "Content-Length: 2147483649\r\n\r\n", "413 Content Too Large\r\n"},
  };
  for (const auto& [request, status] : cases) {
    // A good request after it on the same connection is never answered.
    const std::string got = exchange(request + "GET /healthz HTTP/1.1\r\n" + host_ + "\r\n");
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + status)) << request.substr(0, 80) << "\n" << got;
    EXPECT_EQ(count(got, "HTTP/1.1 "), 1u) << request.substr(0, 80);
  }
  EXPECT_TRUE(exchange("GET " + target2048 + " HTTP/1.1\r\n" + host_ + "\r\n").starts_with("HTTP/1.1 404"));
}

// A compressed buffer that names another hash is refused on its header,
// long before the gigabyte it announces has come.
TEST_F(HttpServeTest, ACompressedBlobNamingAnotherHashIsRefusedOnItsHeader) {
  std::string header(64, '\0');
  header[0] = '\xB7';
  header[1] = '\x75';
  header[2] = '\x63';
  header[3] = '\x62';
  header.replace(32, 20, std::string(20, '\x11'));
  auto stream = connect();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(stream.write_all("PUT /api/v1/compressed-blobs/ns/" + std::string(40, '2') + " HTTP/1.1\r\n" + host_ +
                                "Content-Length: 1000000000\r\n\r\n" + header));
  const std::string got = read_all(stream);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 400 Bad Request\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\nthat is not a compressed buffer of that hash\n")) << got;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST_F(HttpServeTest, TheConnectionOverTheLimitIsTurnedAwayAndServiceResumes) {
  const std::string health = "GET /healthz HTTP/1.1\r\n" + host_ + "\r\n";
  const std::uint64_t before = testing::heap_bytes();
  std::vector<platform::TcpStream> slow;
  // Slowloris: each holds a thread with a head that never ends.
  for (int i = 0; i < 256; ++i) {
    slow.push_back(connect());
    EXPECT_FALSE(slow.back().write_all("GET /healthz HTTP/1.1\r\n" + host_ + "X-Slow: "));
  }
  // Connections are accepted in the order they came, so this one is taken
  // after all 256 whenever the accepting thread gets to it.
  EXPECT_EQ(exchange(health), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  for (auto& stream : slow) EXPECT_FALSE(stream.write_all(std::string_view("a")));
  // A read buffer each, and no more.
  EXPECT_LT(testing::heap_bytes(), before + (64u << 20));
  slow.clear();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    if (exchange(health).starts_with("HTTP/1.1 200 OK\r\n")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "service did not resume";
}

// Between requests a connection waits without a thread of its own, and
// whatever has to wait inside a request keeps one: heads that never end
// and replies nobody reads, on more connections than the few threads that
// serve the waiting ones, never hold up anyone else's answers, and every
// answer is the bytes that were put, before and after they are flushed.
TEST_F(HttpServeTest, SlowClientsNeverHoldUpTheOthers) {
  std::string value(1048576, '\0');
  std::uint32_t state = 7;
  for (char& c : value) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::string path = "/api/v1/blobs/ns/" + io_hash(cas::Hash32(cas::blake3::hash(
      std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()))));
  const std::string get = "GET " + path + " HTTP/1.1\r\n" + host_ + "\r\n";
  ASSERT_TRUE(exchange("PUT " + path + " HTTP/1.1\r\n" + host_ + "Content-Length: 1048576\r\n" +
                       "Connection: close\r\n\r\n" + value)
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  std::vector<platform::TcpStream> slow;
  for (int i = 0; i < 48; ++i) {
    slow.push_back(connect());
    EXPECT_FALSE(slow.back().write_all("GET /healthz HTTP/1.1\r\n" + host_ + "X-Slow: "));
  }
  std::string eight_gets;
  for (int i = 0; i < 8; ++i) eight_gets += get;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(connect());
    EXPECT_FALSE(slow.back().write_all(eight_gets));
  }
  std::vector<platform::TcpStream> kept;
  std::vector<std::string> pending(4);
  for (int i = 0; i < 4; ++i) kept.push_back(connect());
  for (int round = 0; round < 3; ++round) {
    if (round == 1) {
      ASSERT_TRUE(exchange("POST /tarnel/flush HTTP/1.1\r\n" + host_ + "Connection: close\r\n\r\n")
                      .starts_with("HTTP/1.1 200 OK\r\n"));
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      ASSERT_FALSE(kept[i].write_all(get));
      const std::string reply = read_reply(kept[i], pending[i]);
      ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
      ASSERT_TRUE(reply.ends_with("\r\n\r\n" + value)) << "round " << round << ", connection " << i;
    }
  }
}

// Stopping the server ends the connections that wait between requests.
TEST_F(HttpServeTest, StoppingEndsTheWaitingConnections) {
  auto stream = connect();
  ASSERT_FALSE(stream.write_all("GET /healthz HTTP/1.1\r\n" + host_ + "\r\n"));
  std::string pending;
  ASSERT_TRUE(read_reply(stream, pending).starts_with("HTTP/1.1 200 OK\r\n"));
  server_->stop();
  std::vector<std::uint8_t> buffer(64);
  auto got = stream.read(buffer);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, 0u);
}

}  // namespace
}  // namespace tarnel::ddc
