// A program that cleans up on signals as the tarnel program does, and in
// between does what its arguments say, for the tests that interrupt it:
//
//   run <shell line>   runs the line with a private temporary folder named
//                      in PROBE_FOLDER; ends with the line's exit code
//   get <address>      asks the server of an https:// address for its path;
//                      ends with 0 when an answer came

#include <cstdio>
#include <string>
#include <string_view>

#include "process/process.h"
#include "process/signals.h"
#include "temp/temp.h"
#include "tolva_client/send.h"
#include "tolva_client/server.h"

namespace {

using namespace tarnel;

int run(const std::string& line) {
  auto folder = temp::TempDir::create("tarnel-probe-");
  if (!folder) return 2;
  auto ran = process::capture_watched(
      process::shell(line).set_env("PROBE_FOLDER", folder->path().string()), std::nullopt, {}, {});
  if (!ran) return 2;
  std::fwrite(ran->stderr_bytes.data(), 1, ran->stderr_bytes.size(), stderr);
  return ran->exit_code.value_or(2);
}

int get(std::string_view address) {
  std::size_t path = address.find('/', address.find("//") + 2);
  tolva_client::Server server(std::string(address.substr(0, path)), "");
  auto reply = tolva_client::send_request(server, "GET", address.substr(path), {}, std::nullopt);
  if (!reply) std::fprintf(stderr, "%s\n", reply.error().to_string().c_str());
  return reply ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto failed = process::clean_up_on_signals()) {
    std::fprintf(stderr, "no clean-up on signals: %s\n", failed.message().c_str());
    return 2;
  }
  std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode == "run") return run(argv[2]);
  if (mode == "get") return get(argv[2]);
  std::fprintf(stderr, "usage: %s run <shell line> | get <address>\n", argv[0]);
  return 2;
}
