#pragma once
// The connector of the application's live line: plain TCP as the core
// dials it, or TLS 1.2/1.3 over it with this computer's trust roots, so
// that the line reaches a real coordination server. The reader and the
// writer of one connection may run on two threads at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tolva_client/live.h"

namespace tarnel::app::dial {

// How long a read waits for a silent server before it gives up; the live
// line then pings, and ends the line when the next read times out too.
inline constexpr std::chrono::milliseconds kSilence = std::chrono::seconds(25);
// Connecting, the handshake and every write.
inline constexpr std::chrono::milliseconds kConnectLimit = std::chrono::seconds(10);

// A PEM file of certificate authorities trusted besides this computer's,
// for tests that run their own: the variable names the file.
inline constexpr std::string_view kTestCaVariable = "TARNEL_TEST_CA";

struct Options {
  std::chrono::milliseconds silence = kSilence;
};

enum class Fault {
  NotAServerName = 1,   // invalid input
  NoCertificates,       // the trust store held nothing usable
  EndedWithoutTls,      // the socket closed with the TLS stream still open
  WroteNothing,         // the socket took no bytes
};
std::error_code make_error_code(Fault fault);

// Whether TLS can take the text as a server's name: an IP address, or a DNS
// name of letters, digits, "-" and "_".
bool is_server_name(std::string_view host);

// The connector: `tolva_client::dial` without TLS, our own TLS with it.
std::expected<tolva_client::Connection, std::error_code> dial(std::string_view host,
                                                              std::uint16_t port, bool secure);
std::expected<tolva_client::Connection, std::error_code> dial_with(std::string_view host,
                                                                   std::uint16_t port, bool secure,
                                                                   const Options& options);

// The certificates a process trusts: the system bundle ($SSL_CERT_FILE, or
// OpenSSL's default file), then the test variable's file.
std::vector<std::filesystem::path> trust_files();

// TLS settings trusting the certificates of `files`; the failure text when
// none of them holds one. Public for tests: the process's own settings
// are made once, from trust_files().
class Settings;
std::expected<std::shared_ptr<const Settings>, std::string> trusting(
    const std::vector<std::filesystem::path>& files);

}  // namespace tarnel::app::dial

template <>
struct std::is_error_code_enum<tarnel::app::dial::Fault> : std::true_type {};
