// A reply as it goes on the wire: its head byte for byte, however long its
// headers are, with or without its body.

#include "ddc/http/reply.h"

#include <gtest/gtest.h>

#include "ddc/cache.h"
#include "ddc/local_cache.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc::http {
namespace {

// Keeps what is written; a write takes at most `most` bytes, so that a head
// is seen to go out in pieces too.
class Captured final : public Wire {
 public:
  explicit Captured(std::size_t most) : most_(most) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t>) override { return 0; }
  std::expected<std::size_t, std::error_code> write(std::span<const std::uint8_t> bytes) override {
    const std::size_t n = std::min(bytes.size(), most_);
    sent.append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
  }
  std::error_code wait(std::optional<std::chrono::milliseconds>, std::optional<std::chrono::milliseconds>) override {
    return {};
  }
  void hang_up(Direction) override {}

  std::string sent;

 private:
  std::size_t most_;
};

class HttpReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_ = local_cache(scratch_.path());
    ASSERT_TRUE(cache_);
  }

  std::string sent(const Reply& reply, bool head_only, bool keep_alive, std::size_t most = 1 << 20) {
    Captured wire(most);
    EXPECT_TRUE(write_reply(wire, *cache_, reply, head_only, keep_alive));
    return wire.sent;
  }

  testing::ScratchFolder scratch_;
  std::shared_ptr<Cache> cache_;
};

constexpr std::string_view kAlways =
    "X-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: same-origin\r\nCache-Control: no-store\r\n";

// Heads of every length around what fits without the heap, and far over.
TEST_F(HttpReplyTest, HeadsOfAnyLengthGoOutWhole) {
  const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\nX-Long: ";
  const std::string end = "\r\n" + std::string(kAlways) + "Connection: keep-alive\r\n\r\n";
  const std::size_t fits = 1024 - start.size() - end.size();
  for (std::size_t length : {std::size_t{0}, fits - 1, fits, fits + 1, fits + 2, std::size_t{5000}}) {
    Reply reply = Reply::with(200, "text/plain", "hello");
    std::string value(length, '\0');
    for (std::size_t i = 0; i < length; ++i) value[i] = static_cast<char>('a' + i % 26);
    reply.headers.emplace_back("X-Long", value);
    const std::string head = start + value + end;
    EXPECT_EQ(sent(reply, false, true), head + "hello") << length;
    EXPECT_EQ(sent(reply, false, true, 7), head + "hello") << length;
    // A HEAD answer states the length and sends nothing after its head.
    EXPECT_EQ(sent(reply, true, true), head) << length;
  }
}

TEST_F(HttpReplyTest, StatusLengthAndConnectionLines) {
  struct Case {
    Reply reply;
    bool keep_alive;
    std::string head;
  };
  const std::vector<Case> cases = {
      {Reply::with(204, "", ""), true, "HTTP/1.1 204 No Content\r\n" + std::string(kAlways) + "Connection: keep-alive\r\n\r\n"},
      {Reply::refused(refused::kHeadTooLong), false,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 42\r\nContent-Type: text/plain; charset=utf-8\r\n" +
           std::string(kAlways) + "Connection: close\r\n\r\na request's head is no longer than 16 KiB\n"},
      {Reply::with(299, "", std::string(123456, 'x')), true,
       "HTTP/1.1 299 Answer\r\nContent-Length: 123456\r\n" + std::string(kAlways) + "Connection: keep-alive\r\n\r\n" +
           std::string(123456, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(sent(c.reply, false, c.keep_alive), c.head) << c.head.substr(0, 40);
}

}  // namespace
}  // namespace tarnel::ddc::http
