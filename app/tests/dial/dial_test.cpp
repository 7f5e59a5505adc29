// The dialler against `openssl s_server` on loopback, with certificates made
// for this run: one authority the process trusts through the test variable,
// and server certificates good, expired, for another name, or from an
// authority nobody trusts.

#include "app/dial/dial.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/tcp.h"
#include "support/processes.h"
#include "support/scratch_folder.h"

namespace tarnel::app::dial {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tarnel::testing::BackgroundProgram;
using tarnel::testing::ScratchFolder;
using tarnel::testing::shell_quote;

// Starts with a space because it is appended straight to a command. Without -nodes the keys would
// be encrypted and openssl would ask for a passphrase.
constexpr std::string_view kEc = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// The authorities and server certificates, made once for the whole program
// because the process reads its trust roots once.
class Certificates : public ::testing::Environment {
 public:
  // The authorities come first because each server certificate is signed with an authority's
  // files. Only ca.pem goes into the variable, so what "stranger" signs leads to no trusted root.
  // The variable has to be set before the first dial with TLS.
  void SetUp() override {
    folder_ = std::make_unique<ScratchFolder>();
    authority("ca");
    authority("stranger");
    server("good", "ca", "DNS:localhost,IP:127.0.0.1", "2");
    server("expired", "ca", "DNS:localhost,IP:127.0.0.1", "-1");
    server("other_name", "ca", "DNS:other.example", "2");
    server("untrusted", "stranger", "DNS:localhost,IP:127.0.0.1", "2");
    ::setenv(std::string(kTestCaVariable).c_str(), (folder() / "ca.pem").c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

  // Valid only between SetUp and TearDown, since it dereferences the folder.
  static const fs::path& folder() { return folder_->path(); }
  static bool made() { return made_; }

 private:
  // One failed command is remembered for the whole program. Later commands still run, and each
  // Dial test then stops at its check of made().
  void run(const std::string& line) {
    if (!folder_->run(line + " >/dev/null 2>&1")) made_ = false;
  }
  // A self-signed certificate. The CA and keyCertSign extensions are what let it act as the issuer
  // of others.
  void authority(const std::string& name) {
    run("openssl req -x509" + std::string(kEc) + " -keyout " + name + ".key -out " + name +
        ".pem -days 2 -subj '/CN=" + name + "' -addext 'basicConstraints=critical,CA:TRUE'"
        " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  }
  // `days` -1 makes a certificate whose time is already over.
  void server(const std::string& name, const std::string& ca, const std::string& names,
              const std::string& days) {
    // Names go into an extension file because signing a request does not copy the request's own
    // extensions by default. The subject "tarnel test" matches no host dialled here, so only these
    // names can make a certificate fit.
    folder_->write(name + ".ext", "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\n");
    run("openssl req" + std::string(kEc) + " -keyout " + name + ".key -out " + name +
        ".csr -subj '/CN=tarnel test'");
    run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
        ".key -CAcreateserial -out " + name + ".pem -days " + days + " -extfile " + name + ".ext");
  }

  static inline std::unique_ptr<ScratchFolder> folder_;
  static inline bool made_ = true;
};

// Runs during static initialisation, so the environment is registered before the tests start. The
// framework takes ownership and deletes it.
const auto* const certificates = ::testing::AddGlobalTestEnvironment(new Certificates);

// Binding to port 0 lets the system pick a port. The listener is closed on return, which leaves
// the port open for a server to take but does not reserve it. Gives 0 when binding fails.
std::uint16_t free_port() {
  auto listener = platform::TcpListener::bind("127.0.0.1", 0);
  return listener ? listener->port() : 0;
}

// `openssl s_server` answering each line with the line reversed.
class TlsServer {
 public:
  TlsServer(const std::string& certificate, const std::string& version,
            const std::string& address = "127.0.0.1")
      : port_(free_port()) {
    process::Command command;
    command.program = "openssl";
    command.args = {"s_server", "-accept", address + ":" + std::to_string(port_),
                    "-cert", (Certificates::folder() / (certificate + ".pem")).string(),
                    "-key", (Certificates::folder() / (certificate + ".key")).string(),
                    version, "-rev", "-alpn", "http/1.1"};
    said_ = scratch_ / "said";
    program_.emplace(command, said_);
    // Waits up to 500 times 10 ms, 5 seconds in all, and then returns without an error. Callers
    // must therefore check ready() before they dial.
    for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
  }
  ~TlsServer() { stop(); }

  // s_server prints ACCEPT once it listens. The text stays in the file, so this remains true after
  // the server has been stopped.
  bool ready() const {
    return tarnel::testing::read_file_text(said_).find("ACCEPT") != std::string::npos;
  }
  std::uint16_t port() const { return port_; }
  // Gone at once, as a crashed server is: the socket closes without a word
  // of TLS.
  void stop() {
    // The destructor calls this again after a test has stopped the server itself, so a second call
    // must do nothing.
    if (!program_) return;
    program_->signal(SIGKILL);
    (void)program_->wait();
    program_.reset();
  }

 private:
  ScratchFolder scratch_;
  fs::path said_;
  std::uint16_t port_;
  std::optional<BackgroundProgram> program_;
};

// Gives the error code of the write, which is false on success; that is why the tests assert false
// on it.
std::error_code write_text(tolva_client::Connection& connection, std::string_view text) {
  return connection.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Reads until a line feed.
std::expected<std::string, std::error_code> read_line(tolva_client::Connection& connection) {
  std::string line;
  std::array<std::uint8_t, 64> chunk{};
  // The loop looks only at the end of the text, so a chunk that ends inside a second line keeps it
  // reading. An end of the stream gives back what has come so far, without a line feed.
  while (!line.ends_with('\n')) {
    auto got = connection.reader->read(chunk);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    line.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
  return line;
}

class Dial : public ::testing::Test {
 protected:
  // Asked before the certificates are checked, because without openssl none could have been made.
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("openssl");
    ASSERT_TRUE(Certificates::made());
  }
};

TEST_F(Dial, SpeaksTls12And13WithATrustedServer) {
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    for (const char* host : {"localhost", "127.0.0.1"}) {
      SCOPED_TRACE(std::string(version) + " " + host);
      TlsServer server("good", version);
      ASSERT_TRUE(server.ready());
      auto connection = dial(host, server.port(), true);
      ASSERT_TRUE(connection) << connection.error().message();
      ASSERT_FALSE(write_text(*connection, "hello\n"));
      auto answer = read_line(*connection);
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_EQ(*answer, "olleh\n");
      // A long write crosses many records and the socket's buffers; the
      // server answers line by line.
      std::string lines;
      // 100 lines of 1000 bytes make 100000 bytes, at least 7 TLS records of at most 16384. Each
      // line repeats a single letter, so it reads the same after the server has reversed it.
      for (int i = 0; i < 100; ++i) lines += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
      ASSERT_FALSE(write_text(*connection, lines));
      std::string back;
      std::array<std::uint8_t, 4096> chunk{};
      while (back.size() < lines.size()) {
        auto got = connection->reader->read(chunk);
        ASSERT_TRUE(got) << got.error().message();
        // A read of 0 bytes is the end of the stream; without this check an early close would keep
        // the loop going for ever.
        ASSERT_GT(*got, 0u);
        back.append(reinterpret_cast<const char*>(chunk.data()), *got);
      }
      EXPECT_EQ(back.size(), lines.size());
      EXPECT_EQ(back.substr(0, 1000), std::string(999, 'a') + "\n");
    }
  }
}

TEST_F(Dial, RefusesServersItCannotTrust) {
  struct Case {
    const char* certificate;
    const char* host;
    const char* words;
  };
  const Case cases[] = {
      {"expired", "localhost", "certificate has expired"},
      {"other_name", "localhost", "mismatch"},
      {"good", "127.0.0.2", "mismatch"},  // the address is not among the certificate's
      {"untrusted", "localhost", "unable to get local issuer certificate"},
  };
  for (const Case& c : cases) {
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
      SCOPED_TRACE(std::string(c.certificate) + " " + version);
      // The server listens on the very address that is dialled, so the connection succeeds and the
      // refusal comes from the certificate. Making a std::string compares the text rather than two
      // pointers.
      TlsServer server(c.certificate, version, c.host == std::string("localhost") ? "127.0.0.1" : c.host);
      ASSERT_TRUE(server.ready());
      auto connection = dial(c.host, server.port(), true);
      ASSERT_FALSE(connection);
      EXPECT_NE(connection.error().message().find(c.words), std::string::npos) << connection.error().message();
    }
  }
}

TEST_F(Dial, ASilentServerTimesTheReadOutWhileWritesGoOn) {
  EXPECT_EQ(kSilence, 25s) << "what the live line's pings are timed by";
  EXPECT_EQ(Options{}.silence, kSilence);
  TlsServer server("good", "-tls1_3");
  ASSERT_TRUE(server.ready());
  auto connection = dial_with("localhost", server.port(), true, Options{300ms});
  ASSERT_TRUE(connection) << connection.error().message();

  // The reader waits on the socket without the lock: the write gets
  // through, and the server's answer is what the reader then gets.
  auto reading = std::async(std::launch::async, [&] { return read_line(*connection); });
  // Gives the reader time to block first, yet stays well under the 300 ms after which its read
  // would time out.
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(write_text(*connection, "abc\n"));
  auto answer = reading.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "cba\n");

  auto started = std::chrono::steady_clock::now();
  std::array<std::uint8_t, 16> chunk{};
  auto silent = connection->reader->read(chunk);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(platform::is_timeout(silent.error())) << silent.error().message();
  // The bound is a little under the 300 ms asked for, to leave room for timer differences. A read
  // that failed at once would not pass it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_FALSE(write_text(*connection, "still\n")) << "a time-out does not end the line";
}

TEST_F(Dial, HangingUpOrAVanishedServerEndsABlockedRead) {
  TlsServer server("good", "-tls1_3");
  ASSERT_TRUE(server.ready());
  auto connection = dial("localhost", server.port(), true);
  ASSERT_TRUE(connection) << connection.error().message();
  auto reading = std::async(std::launch::async, [&] {
    std::array<std::uint8_t, 16> chunk{};
    return connection->reader->read(chunk);
  });
  std::this_thread::sleep_for(100ms);
  connection->shut();
  // This connection uses the default silence of 25 seconds, so a read that ends within 5 was ended
  // by shut and not by its time-out.
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);

  TlsServer other("good", "-tls1_2");
  ASSERT_TRUE(other.ready());
  auto second = dial("localhost", other.port(), true);
  ASSERT_TRUE(second) << second.error().message();
  // The killed server sends no TLS closing message. The read must report that as an error, since 0
  // bytes would make a cut-off answer look like a complete one.
  other.stop();
  std::array<std::uint8_t, 16> chunk{};
  auto ended = second->reader->read(chunk);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), make_error_code(Fault::EndedWithoutTls));
}

TEST_F(Dial, RefusesWhatIsNoServersNameBeforeConnecting) {
  // "x_y!" fails for its exclamation mark, as an underscore is accepted below. An IPv6 address is
  // taken bare, not in brackets.
  for (const char* host : {"", "bad host", "a..b", "-x.example", "x_y!", "[::1]"}) {
    auto connection = dial(host, 443, true);
    ASSERT_FALSE(connection) << host;
    EXPECT_EQ(connection.error(), make_error_code(Fault::NotAServerName)) << host;
    EXPECT_EQ(connection.error().message(), "not a server's name");
    // The dialler's own code also compares equal to the standard condition, so callers can test
    // for it without knowing Fault.
    EXPECT_EQ(connection.error(), std::errc::invalid_argument);
  }
  for (const char* host : {"localhost", "tolva.example.", "a-b.c_d.example", "::1", "10.0.0.1"}) {
    EXPECT_TRUE(is_server_name(host)) << host;
  }
}

TEST_F(Dial, WithoutTlsIsTheCoresPlainConnector) {
  // Nothing listens on this port any more, so both connectors fail, and the same error from each
  // shows that they take the same way.
  const std::uint16_t closed = free_port();
  auto ours = dial("127.0.0.1", closed, false);
  auto core = tolva_client::dial("127.0.0.1", closed, false);
  ASSERT_FALSE(ours);
  ASSERT_FALSE(core);
  EXPECT_EQ(ours.error(), core.error());
}

TEST(Trusting, NeedsAtLeastOneCertificate) {
  ScratchFolder folder;
  folder.write("empty.pem", "");
  folder.write("junk.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
  // An empty, an unreadable and a missing file are each passed over. It becomes an error only
  // because no certificate is left at the end.
  auto none = trusting({folder / "empty.pem", folder / "junk.pem", folder / "missing.pem"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "this computer has no certificates to know a server by");
  EXPECT_TRUE(trusting(trust_files())) << "this computer's own store";
}

}  // namespace
}  // namespace tarnel::app::dial
