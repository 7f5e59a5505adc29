// tolva-server: the loopback coordination server of the tests, as a program
// that a person can point tarnel at. It makes one person and one game and
// prints how to reach them, then serves until its standard input ends.
//
//   tolva-server [--port N] [--tls CERT KEY]

#include <cstdio>
#include <iostream>
#include <string>

#include "support/tolva_server/tolva_server.h"

int main(int argc, char** argv) {
  using namespace tarnel::testing::tolva_server;
  TolvaServer::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
    } else if (arg == "--tls" && i + 2 < argc) {
      options.cert_file = argv[++i];
      options.key_file = argv[++i];
    } else {
      std::cerr << "usage: tolva-server [--port N] [--tls CERT KEY]\n";
      return 2;
    }
  }
  TolvaServer server(options);
  if (!server.listening()) {
    std::cerr << "tolva-server: cannot listen\n";
    return 1;
  }
  std::string session = server.add_person({"me", "Me", "me@example.com"});
  server.make_game("team", "game", "me");
  server.set_browser_person("me");
  std::cout << "server   " << server.base() << "\n"
            << "game     " << server.link("team", "game") << "#" << server.game_key("team", "game") << "\n"
            << "session  " << session << "\n"
            << "Serving until standard input ends." << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
