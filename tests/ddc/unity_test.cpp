/*
 * Speaks the Unity cache protocol with a running server over bare TCP and compares the answers
 * byte for byte. A test usually sends its whole script in one write (version, puts, gets and a
 * closing "q") and then reads until the server closes. Puts go over a connection of their own that
 * is read to its end before another one asks for the items, which keeps the order certain. The
 * last test runs Unity's own cache server and client library to check that both sides agree.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "platform/tcp.h"
#include "server_fixture.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
#include "support/processes.h"
#include "support/scratch_folder.h"

namespace tarnel::ddc {
namespace {

using tarnel::testing::ScratchFolder;

// Sizes travel as exactly 16 lowercase hex digits with leading zeros, so 3 becomes
// "0000000000000003"; the 17th character is the closing zero of snprintf.
std::string hex16(std::uint64_t n) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(n));
  return digits;
}

class UnityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(scratch_ / "folder");
    server_.emplace(scratch_ / "folder", scratch_ / "home");
  }

  // The ten-second timeouts bound each read and write, so a server that neither answers nor closes
  // makes a test fail instead of hanging it.
  platform::TcpStream connect() {
    auto stream = platform::TcpStream::connect("127.0.0.1", static_cast<std::uint16_t>(server_->unity_port()),
                                               std::chrono::seconds(5));
    EXPECT_TRUE(stream);
    (void)stream->set_timeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    return std::move(*stream);
  }

  // Gives back fewer than n bytes when the stream ends or a read fails, so callers see a short
  // string and not an error.
  static std::string read_n(const platform::TcpStream& stream, std::size_t n) {
    std::string out;
    std::vector<std::uint8_t> buffer(65536);
    while (out.size() < n) {
      // Never asks for more than is still wanted, so whatever follows the n bytes stays in the
      // stream.
      auto got = stream.read(std::span(buffer).first(std::min(buffer.size(), n - out.size())));
      if (!got || *got == 0) break;
      out.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    return out;
  }

  // The limit of 1 GiB is just larger than any answer read here. It returns when the server
  // closes, so the script sent before must end in "q" or in something that makes the server close.
  static std::string read_to_end(const platform::TcpStream& stream) { return read_n(stream, 1 << 30); }

  // A whole transaction with one item. For kind 'a' and "abc" it is "ts", guid, hash,
  // "pa0000000000000003abc", "te". The guid and hash have no length of their own in the stream and
  // must be 16 bytes each.
  static std::string put(std::string_view guid, std::string_view hash, char kind, std::string_view bytes) {
    return "ts" + std::string(guid) + std::string(hash) + "p" + kind + hex16(bytes.size()) + std::string(bytes) + "te";
  }

  // Declared before server_ and so destroyed after it: the folders are still there while the
  // server shuts down.
  ScratchFolder scratch_;
  std::optional<testing::ServerRun> server_;
};

TEST_F(UnityTest, HandshakeVersions) {
  // Two digits or eight, in either case, are taken as a version, and the answer has eight digits.
  // Nothing follows "fe" here, so the server has to answer without waiting for more. A version it
  // does not speak gets zeros.
  for (const auto& [sent, answer] : std::vector<std::pair<std::string, std::string>>{
           {"fe", "000000fe"}, {"FE", "000000fe"}, {"000000fe", "000000fe"}, {"000000ff", "00000000"}}) {
    auto stream = connect();
    ASSERT_FALSE(stream.write_all(sent));
    EXPECT_EQ(read_n(stream, 8), answer) << sent;
  }
}

TEST_F(UnityTest, PutThenGetInOrderWithMisses) {
  const std::string guid(16, 'G'), hash(16, 'H'), other(16, 'O');
  {
    auto stream = connect();
    ASSERT_FALSE(stream.write_all("000000fe" + put(guid, hash, 'a', "abc") + put(guid, hash, 'i', "info") + "q"));
    // Puts are not answered, so the version is all that comes back. Reading to the end also waits
    // until the server is done with the connection.
    EXPECT_EQ(read_to_end(stream), "000000fe");
  }
  auto stream = connect();
  ASSERT_FALSE(stream.write_all("fega" + guid + hash + "gr" + guid + hash + "gi" + guid + hash + "ga" + other + hash + "q"));
  // A hit is "+", kind, size, guid, hash and bytes; a miss is "-", kind, guid and hash, with no
  // size. The answers come in the order of the gets, with misses in their places.
  EXPECT_EQ(read_to_end(stream), "000000fe+a" + hex16(3) + guid + hash + "abc" + "-r" + guid + hash + "+i" + hex16(4) +
                                     guid + hash + "info" + "-a" + other + hash);
}

TEST_F(UnityTest, ALaterTransactionReplacesOnlyItsKinds) {
  const std::string guid(16, 'g'), hash(16, 'h');
  {
    auto stream = connect();
    // The same kind twice in one transaction: the later "2" wins. The info items that follow come
    // in transactions of their own and must leave kind 'a' alone.
    const std::string two_a = "ts" + guid + hash + "pa" + hex16(1) + "1" + "pa" + hex16(1) + "2" + "te";
    ASSERT_FALSE(stream.write_all("fe" + two_a + put(guid, hash, 'i', "first") + put(guid, hash, 'i', "second") + "q"));
    read_to_end(stream);
  }
  auto stream = connect();
  ASSERT_FALSE(stream.write_all("fega" + guid + hash + "gi" + guid + hash + "q"));
  EXPECT_EQ(read_to_end(stream),
            "000000fe+a" + hex16(1) + guid + hash + "2" + "+i" + hex16(6) + guid + hash + "second");
}

TEST_F(UnityTest, FaultsEndTheConnectionWithoutAWord) {
  const std::string guid(16, 'g'), hash(16, 'h');
  // In order: an end without a start, a put outside a transaction, a size with a letter that is no
  // hex digit, a size of 2^31 + 1, an unknown command, and a get of an unknown kind.
  for (const std::string& fault : std::vector<std::string>{"te", "pa" + hex16(1) + "x", "ts" + guid + hash + "pa" + std::string(15, '0') + "z",
                                   "ts" + guid + hash + "pa" + hex16(2147483649ULL), "zz", "gx" + guid + hash}) {
    auto stream = connect();
    // The get after the fault is the probe: had the server read on, its "-a" answer would follow
    // the version.
    ASSERT_FALSE(stream.write_all("fe" + fault + "ga" + guid + hash));
    EXPECT_EQ(read_to_end(stream), "000000fe") << fault;
  }
  // Nothing of them was kept.
  auto stream = connect();
  ASSERT_FALSE(stream.write_all("fega" + guid + hash + "q"));
  EXPECT_EQ(read_to_end(stream), "000000fe-a" + guid + hash);
}

TEST_F(UnityTest, AnEmptyTransactionKeepsNothing) {
  const std::string guid(16, 'e'), hash(16, 'f');
  auto stream = connect();
  // A start directly followed by its end is no fault, unlike an end alone: the connection goes on
  // and answers the get with a miss.
  ASSERT_FALSE(stream.write_all("fets" + guid + hash + "tega" + guid + hash + "q"));
  EXPECT_EQ(read_to_end(stream), "000000fe-a" + guid + hash);
}

TEST_F(UnityTest, GetsNeverReadHoldBoundedMemoryAndOthersAreServed) {
  const std::string guid(16, 'u'), hash(16, 'v');
  const std::string item(65536, 'x');
  {
    auto stream = connect();
    ASSERT_FALSE(stream.write_all("fe" + put(guid, hash, 'a', item) + "q"));
    read_to_end(stream);
  }
  const std::uint64_t before = testing::resident_bytes();
  // 32,769 gets of 64 KiB each, 2 GiB of answers that the asker never reads.
  std::string gets = "fe";
  // Each get is 34 bytes, so about 1.1 MB of requests ask for 2,147,549,184 bytes, just past 2^31.
  for (int i = 0; i < 32769; ++i) gets += "ga" + guid + hash;
  std::optional<platform::TcpStream> greedy = connect();
  ASSERT_FALSE(greedy->write_all(gets));
  // Gives the server time to take up the gets and fill whatever it is willing to hold; measured at
  // once, the growth might not show yet.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(testing::resident_bytes(), before + (64u << 20));
  auto other = connect();
  ASSERT_FALSE(other.write_all("fega" + guid + hash + "q"));
  // 8 for the version, 2 for "+a", 16 for the size, 32 for guid and hash, then the item: 65,594
  // bytes. The greedy connection is still open meanwhile.
  EXPECT_EQ(read_to_end(other).size(), 8u + 2 + 16 + 32 + item.size());
  greedy.reset();
}

TEST_F(UnityTest, TheSixtyFifthConnectionIsClosedWithoutAWord) {
  std::vector<platform::TcpStream> open;
  // None of them sends anything, so connections that are merely open count towards the limit.
  for (int i = 0; i < 64; ++i) open.push_back(connect());
  // Taken in the order they came: this one after all 64.
  auto over = connect();
  ASSERT_FALSE(over.write_all(std::string_view("fe")));
  EXPECT_EQ(read_to_end(over), "");
  open.clear();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The server notices the 64 closed connections in its own time, so new ones are tried until one
  // is answered. One that is still refused reads as empty, and a failed write to it does not
  // matter.
  while (std::chrono::steady_clock::now() < give_up) {
    auto stream = connect();
    (void)stream.write_all(std::string_view("feq"));
    if (read_to_end(stream) == "000000fe") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "service did not resume";
}

// Unity's own cache server, run from the node tools, on a port of its own.
class ReferenceServer {
 public:
  ReferenceServer(const std::filesystem::path& modules, const std::filesystem::path& scratch) {
    {
      // The system picks a free port, and the block closes the listener again so that the node
      // program can bind that number, which it must be given at its start.
      auto free = platform::TcpListener::bind("127.0.0.1", 0);
      EXPECT_TRUE(free);
      if (free) port_ = free->port();
    }
    const std::filesystem::path server = modules / "unity-cache-server";
    said_ = scratch / "reference.log";
    process::Command command;
    command.program = "/usr/bin/env";
    command.args = {"node", (server / "main.js").string(), "-p", std::to_string(port_), "-P",
                    (scratch / "reference-cache").string()};
    program_.emplace(command.in_folder(scratch)
                         .set_env("NODE_CONFIG_DIR", (server / "config").string()),
                     said_);
    // Reads the whole log anew every 50 ms, for about 15 seconds at most, until the ready line
    // appears; connecting before that could fail.
    for (int tries = 0; tries < 300; ++tries) {
      std::ifstream log(said_);
      std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      if (text.find("Cache Server ready") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the reference server did not start";
  }
  // Waits for the program to end, so it no longer writes into the scratch folder when the fixture
  // removes that.
  ~ReferenceServer() {
    program_->signal(SIGTERM);
    program_->wait();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::filesystem::path said_;
  std::optional<tarnel::testing::BackgroundProgram> program_;
};

// The mode goes into the shell command unquoted and must stay a plain word. Errors are part of the
// returned text, so a failing script shows its reason in the comparison.
std::string oracle(const std::filesystem::path& modules, const std::string& mode, int port) {
  const auto script = tarnel::testing::source_dir() / "tests" / "ddc" / "unity_oracle.js";
  return tarnel::testing::shell_output("node " + tarnel::testing::shell_quote(script.string()) + " " +
                                       tarnel::testing::shell_quote(modules.string()) + " " + mode + " " +
                                       std::to_string(port) + " 2>&1");
}

TEST_F(UnityTest, UnitysOwnClientAndServerAgreeWithUs) {
  TARNEL_REQUIRE_NODE_TOOL(tool, "unity-cache-server");
  const std::filesystem::path modules = *tarnel::testing::node_tools_dir() / "node_modules";
  ReferenceServer reference(modules, scratch_.path());
  // The client library puts items from 1 byte to 16 MiB and gets them back
  // pipelined with a miss: first against the reference, so the script is
  // known to be right, then against us.
  EXPECT_EQ(oracle(modules, "client", reference.port()), "ok\n");
  EXPECT_EQ(oracle(modules, "client", server_->unity_port()), "ok\n");
  // One recorded stream, answered byte for byte alike.
  const std::string theirs = oracle(modules, "stream", reference.port());
  // Two short error messages could be equal as well; asking for more than 10,000 bytes makes sure
  // that a real stream of answers is compared.
  EXPECT_GT(theirs.size(), 10000u);
  EXPECT_EQ(oracle(modules, "stream", server_->unity_port()), theirs);
}

}  // namespace
}  // namespace tarnel::ddc
