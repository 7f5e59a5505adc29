#pragma once
// A game's maker who releases the way a person does: a hosted game whose
// project file builds by copying a folder the test names, begun with
// `tarnel join` and released with `tarnel ship --release`, both through the
// built program on the maker's own computer.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::testing {

class ReleasingMaker {
 public:
  // `session` is the maker's, from the server's add_person; the game must
  // exist and have no main yet. Everything is kept below `root`.
  ReleasingMaker(tolva_server::TolvaServer& server, std::filesystem::path root, std::string org,
                 std::string game, const std::string& session);

  // Releases the folder's files, of which "run.sh" starts the build, to
  // `channel`; begins the game first on first use. The program's outcome.
  Ran release(const std::filesystem::path& build, std::string_view channel = "live");
  // Runs the program with `args` in the maker's game folder.
  Ran run(const std::vector<std::string>& args) const;

  // Whether "live" may be played without a key; read by the first release.
  bool is_public = true;

 private:
  Ran tarnel(const std::vector<std::string>& args, const std::filesystem::path& build);

  tolva_server::TolvaServer& server_;
  std::filesystem::path home_;
  std::filesystem::path folder_;
  std::string org_;
  std::string game_;
  bool begun_ = false;
};

}  // namespace tarnel::testing
