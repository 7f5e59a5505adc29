/*
 * Plays a maker by writing a small project into a folder and running the program there with a home
 * folder of its own. The constructor stores the session, the first release writes the project and
 * joins the game, and later releases go straight to shipping. The build script stays the same
 * throughout; the folder to copy reaches it through the environment variable RELEASE_FROM.
 */
#include "support/releasing_maker.h"

#include <fstream>

#include "support/scoped_env.h"
#include "tolva_client/keys.h"

namespace tarnel::testing {

namespace fs = std::filesystem;

namespace {

// The build is the folder named by RELEASE_FROM, copied as it is, links
// and program bits included.
constexpr std::string_view kBuild = R"sh(set -e
rm -rf build/linux
mkdir -p build
cp -a "$RELEASE_FROM" build/linux
)sh";

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The text is cut right after "public": so the value can follow, either ["live"] or an empty list,
// and then the two braces still open.
std::string project(bool is_public) {
  return std::string(R"({"release": {"targets": {"linux": {"build": "sh build.sh", "output": "build/linux", "launch": "run.sh"}}, "public": )") +
         (is_public ? R"(["live"])" : "[]") + "}}\n";
}

}  // namespace

// Keeps a reference to `server`, which must outlive this object. The game folder is not made here
// but by the first file that `release` writes.
ReleasingMaker::ReleasingMaker(tolva_server::TolvaServer& server, fs::path root, std::string org, std::string game,
                               const std::string& session)
    : server_(server), home_(root / "maker-home"), folder_(root / "maker-game"), org_(std::move(org)),
      game_(std::move(game)) {
  fs::create_directories(home_);
  // The keys are updated in the test's own process, so the home must be set in this environment
  // before that call.
  ScopedEnv env;
  env.set("TARNEL_HOME", home_.string());
  (void)tolva_client::Keys::update(
      [&](tolva_client::Keys& keys) { keys.set_session_at(server_.base(), session); });
}

Ran ReleasingMaker::run(const std::vector<std::string>& args) const {
  return run_captured(tarnel_command(args, folder_, home_), std::nullopt, std::chrono::seconds(300));
}

Ran ReleasingMaker::tarnel(const std::vector<std::string>& args, const fs::path& build) {
  process::Command command = tarnel_command(args, folder_, home_);
  // The path is made absolute against the test's working directory, because the script runs from
  // another one.
  command.set_env("RELEASE_FROM", fs::absolute(build).string()).set_env("TARNEL_NAME", "Ana");
  return run_captured(command, std::nullopt, std::chrono::seconds(300));
}

Ran ReleasingMaker::release(const fs::path& build, std::string_view channel) {
  if (!begun_) {
    write(folder_ / "tarnel.json", project(is_public));
    write(folder_ / ".gitignore", "build/\n");
    write(folder_ / "build.sh", kBuild);
    // When joining fails, its outcome is returned and `begun_` stays false, so the next release
    // writes the files and joins again.
    Ran began = tarnel({"join", server_.link(org_, game_)}, build);
    if (began.status != 0) return began;
    begun_ = true;
  }
  return tarnel({"ship", "--release", std::string(channel)}, build);
}

}  // namespace tarnel::testing
