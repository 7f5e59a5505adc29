// git's credential helper for the Secret Service, so that the GitHub
// sign-in is kept in the user's keyring and never in a plain file. git
// runs it as "git-credential-tarnel-secret get|store|erase" with the
// credential's "key=value" lines on standard input.

#include <iostream>
#include <string>
#include <string_view>

#include "secret_store.h"

namespace {

using tarnel::app::credential::Entry;

Entry read_request(std::istream& in) {
  Entry entry;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "protocol") entry.protocol = std::move(value);
    if (key == "host") entry.host = std::move(value);
    if (key == "username") entry.username = std::move(value);
    if (key == "password") entry.password = std::move(value);
  }
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: git-credential-tarnel-secret get|store|erase\n";
    return 2;
  }
  const std::string_view action = argv[1];
  const Entry request = read_request(std::cin);
  // Without a protocol and host there is nothing to file it under; git
  // then goes on to its other helpers.
  if (request.protocol.empty() || request.host.empty()) return 0;
  if (action == "get") {
    if (auto found = tarnel::app::credential::find(request)) {
      std::cout << "username=" << found->username << "\npassword=" << found->password << "\n";
    }
    return 0;
  }
  if (action == "store") {
    if (request.password.empty()) return 0;
    if (!tarnel::app::credential::keep(request)) {
      std::cerr << "The keyring did not take the sign-in.\n";
      return 1;
    }
    return 0;
  }
  if (action == "erase") {
    if (!tarnel::app::credential::forget(request)) {
      std::cerr << "The keyring did not let go of the sign-in.\n";
      return 1;
    }
    return 0;
  }
  return 0;  // actions git may add later are not ours to refuse
}
