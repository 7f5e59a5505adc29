/*
 * Builds the openssl commands for a short-lived authority and a server certificate, and runs them
 * through the shell in the given folder.
 */
#include "support/tolva_server/test_ca.h"

#include <fstream>

#include <cstdlib>

namespace tarnel::testing::tolva_server {

std::optional<TestCa> make_test_ca(const std::filesystem::path& folder) {
  std::string dir = folder.string();
  dir.insert(0, 1, '\'');
  dir += '\'';
  {
    // The inner block closes the file, so its text is on disk before openssl reads it.
    std::ofstream ext(folder / "server.ext");
    ext << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
           "extendedKeyUsage=serverAuth\n"
           "basicConstraints=CA:FALSE\n";
  }
  std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string line =
      "cd " + dir + " && openssl req -x509 " + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Tarnel Test CA'"
      " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'"
      " && openssl req " + ec + " -keyout server.key -out server.csr -subj '/CN=localhost'"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext";
  // The parentheses make the redirect cover the whole chain; its "&&" links stop at the first
  // failure, which gives a nonzero result.
  if (std::system(("(" + line + ") >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  return TestCa{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

}  // namespace tarnel::testing::tolva_server
