#pragma once
// A certificate authority made for one test with the openssl program, and a
// server certificate it signed for localhost and 127.0.0.1. Clients trust it
// through CURL_CA_BUNDLE.

#include <filesystem>
#include <optional>

namespace tarnel::testing::tolva_server {

struct TestCa {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// Makes the files in `folder`; nothing when openssl fails.
std::optional<TestCa> make_test_ca(const std::filesystem::path& folder);

}  // namespace tarnel::testing::tolva_server
