// `tarnel ship --release` and `tarnel undo --release` on a hosted game, run
// as the built program on two computers: both release to one channel at
// once from builds made by real commands (a C compiler's program, a web
// folder, a macOS app bundle); the channel ends with both builds chained,
// the last one read back through the core equals its computer's output
// byte for byte, and taking releases back walks down the chain.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cas/types.h"
#include "ossel/content.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/history_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verbs::ossel::desk::testing::bytes_of;
using verbs::ossel::desk::testing::CommitKind;
using verbs::ossel::desk::testing::HistoryTeam;
using verbs::ossel::desk::testing::main_commit;

// All three targets name the same build command, so a single run of build.sh has to fill
// build/linux, build/web and build/macos. Each launch path is relative to its target's output
// folder.
constexpr std::string_view kProject = R"({"release": {"targets": {
  "linux": {"build": "sh build.sh", "output": "build/linux", "launch": "game"},
  "web": {"build": "sh build.sh", "output": "build/web", "launch": "index.html"},
  "macos": {"build": "sh build.sh", "output": "build/macos", "launch": "Game.app"}}}})";

// Each computer's build says who made it, so that the two differ; both
// builds have begun before either ends, so both releases race.
constexpr std::string_view kBuild = R"sh(set -e
rm -rf build
mkdir -p build/linux build/web/img build/macos/Game.app/Contents/MacOS
cc -o build/linux/game game.c
cp index.html build/web/index.html
printf '%s\n' "$TARNEL_NAME" > build/web/by.txt
printf '\000\001\002' > build/web/img/dot.bin
ln -s index.html build/web/start.html
touch build/web/.DS_Store
cp Info.plist build/macos/Game.app/Contents/Info.plist
printf '#!/bin/sh\necho jar\n' > build/macos/Game.app/Contents/MacOS/Jar
touch "$RELEASE_MEET/$(printf '%s' "$TARNEL_NAME" | tr ' ' _)"
n=0
while [ "$(ls "$RELEASE_MEET" | wc -l)" -lt 2 ] && [ "$n" -lt 400 ]; do sleep 0.05; n=$((n+1)); done
)sh";

// The launch entry for macos names only the bundle, and CFBundleExecutable is what ties it to
// Contents/MacOS/Jar. build.sh writes Jar without making it executable, so the executable mode
// expected in the release can't come from the disk.
constexpr std::string_view kPlist =
    "<plist><dict><key>CFBundleName</key><string>Game</string>"
    "<key>CFBundleExecutable</key><string>Jar</string></dict></plist>\n";

// Equality covers the mode as well as the bytes, so a lost executable bit or a symlink stored as a
// plain copy fails the map comparison. For a symlink, bytes holds the link's target text.
struct Stored {
  std::uint16_t mode = 0;
  std::string bytes;
  friend bool operator==(const Stored&, const Stored&) = default;
};

class HostedReleaseCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    // The .gitignore keeps build/ out of versions, yet the release must still carry what lies
    // there.
    m0_ = team_.commit_on_a(main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
                            {{"tarnel.json", bytes_of(kProject)},
                             {".gitignore", bytes_of("build/\n")},
                             {"build.sh", bytes_of(kBuild)},
                             {"game.c", bytes_of("int main(void) { return 0; }\n")},
                             {"index.html", bytes_of("<html>jar</html>\n")},
                             {"Info.plist", bytes_of(kPlist)}},
                            std::nullopt);
    // main goes from no value to m0_ before either computer joins, since both joins start from
    // that commit.
    team_.move_ref("refs/main", std::nullopt, m0_);
    // Making main wrote its files into A's folder: A joins afresh.
    fs::remove_all(team_.computers.team.a.folder);
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.a);
    team_.join_with_files(team_.computers.team.a, m0_);
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    team_.join_b_with_files(m0_);
  }

  process::Command command(const std::vector<std::string>& args, const fs::path& folder, const fs::path& home,
                           std::string_view name) {
    process::Command command = testing::tarnel_command(args, folder, home);
    // build.sh turns the name into a marker file in the shared meet_ folder, "Ana Lind" becoming
    // Ana_Lind, and waits until two markers are there. The two names must differ: with one name
    // there would be one marker, and each build would sit out its full 400 waits of 0.05 s, about
    // 20 s.
    command.set_env("TARNEL_NAME", std::string(name))
        .set_env("RELEASE_MEET", meet_.path().string());
    return command;
  }
  testing::Ran on_b(const std::vector<std::string>& args) {
    return run(command(args, team_.b_folder(), team_.computers.team.b.home, "Bea Fisher"));
  }
  testing::Ran on_a(const std::vector<std::string>& args) {
    return run(command(args, team_.computers.team.a.folder, team_.computers.team.a.home, "Ana Lind"));
  }
  static testing::Ran run(const process::Command& command) {
    // The limit of 300 s is well above the 20 s or so that a build may spend waiting for the other
    // computer.
    return testing::run_captured(command, std::nullopt, 300s);
  }

  // Asks the server rather than a local copy, so it sees what both computers did. A channel that
  // was never released, or was taken down, has no ref and gives nullopt.
  std::optional<cas::Hash32> channel(std::string_view name) {
    const auto refs = team_.server().game("team", "game").refs;
    const auto found = refs.find("refs/releases/" + std::string(name));
    if (found == refs.end()) return std::nullopt;
    return found->second;
  }

  // What a computer's build left, as a release holds it: mode and bytes by
  // name, macOS's own files left out, the program to start marked one.
  static std::map<std::string, Stored> built(const fs::path& folder) {
    std::map<std::string, Stored> files;
    for (const std::string target : {"linux", "web", "macos"}) {
      const fs::path top = folder / "build" / target;
      for (auto at = fs::recursive_directory_iterator(top); at != fs::recursive_directory_iterator(); ++at) {
        // Names start with the target, as in "web/img/dot.bin", so the three output folders share
        // one map without clashing and match the paths in the release's tree.
        const std::string name = target + "/" + at->path().lexically_relative(top).string();
        if (at->path().filename() == ".DS_Store") continue;
        // The symlink test must come first: is_regular_file follows links, so web/start.html would
        // otherwise be recorded as a second copy of index.html.
        if (at->is_symlink()) {
          files[name] = {cas::kModeSymlink, fs::read_symlink(at->path()).string()};
        } else if (at->is_regular_file()) {
          // The mode is chosen by name and not read from disk, because Jar has no executable bit
          // there. The two names are the programs that the linux and macos targets launch.
          const bool program = name == "linux/game" || name == "macos/Game.app/Contents/MacOS/Jar";
          files[name] = {program ? cas::kModeExecutable : cas::kModePlain, platform::read_file(at->path()).value()};
        }
      }
    }
    return files;
  }

  // The build a release commit names, read through the core on B's home.
  std::map<std::string, Stored> released(const cas::Hash32& commit) {
    // The context owns the core that ossel refers to, so it has to stay alive until the last file
    // is read.
    context::Context context = team_.open_b();
    tarnel::ossel::Ossel& ossel = *context.ossel;
    std::map<std::string, Stored> files;
    const cas::Hash32 root = ossel.tree_root_of(commit).value();
    const auto entries = tarnel::ossel::content::files_under(ossel, root).value();
    for (const auto& [path, entry] : entries) {
      // Symlinks take this path too: their mode is in the spec and their content is the target
      // text, which is the form built() gives them.
      const cas::FileSpec& spec = entry.as_file();
      const platform::Bytes bytes = tarnel::ossel::content::read_whole(ossel, spec).value();
      files[path] = {spec.mode, std::string(bytes.begin(), bytes.end())};
    }
    return files;
  }

  // Returns a copy, so the commit stays usable after the context opened here is gone.
  tarnel::ossel::Commit commit(const cas::Hash32& id) {
    context::Context context = team_.open_b();
    return context.ossel->commit(id).value();
  }

  HistoryTeam team_;
  cas::Hash32 m0_;
  tarnel::testing::ScratchFolder meet_;
};

TEST_F(HostedReleaseCommand, TwoComputersReleaseAtOnceAndTakingBackWalksDownTheChain) {
  testing::Ran from_a;
  // A runs on its own thread while B runs on this one, since each build waits for the other's
  // marker. The join comes before the first ASSERT: from_a is not complete until then, and a
  // failed ASSERT would return with the thread still joinable, which ends the whole test program.
  std::thread a([&] { from_a = on_a({"ship", "--release", "beta"}); });
  testing::Ran from_b = on_b({"ship", "--release", "beta"});
  a.join();
  ASSERT_EQ(from_a.status, 0) << from_a.out << from_a.err;
  ASSERT_EQ(from_b.status, 0) << from_b.out << from_b.err;
  for (const testing::Ran* ran : {&from_a, &from_b}) {
    EXPECT_NE(ran->out.find("✓ Built linux ("), std::string::npos) << ran->out;
    EXPECT_EQ(ran->out.find("✓ Built web"), std::string::npos) << "one command for three targets runs once";
    // The seven files are linux/game, four in web (index.html, by.txt, img/dot.bin, start.html)
    // and two in Game.app (Info.plist, Jar). web/.DS_Store is not counted.
    EXPECT_NE(ran->out.find("✓ Released Game to beta (7 files).\n  People with a key to the game can play it: "),
              std::string::npos)
        << ran->out;
  }

  const cas::Hash32 last = channel("beta").value();
  const tarnel::ossel::Commit latest = commit(last);
  // A release's first parent is the commit on main it was built from, and its second, if there is
  // one, is the release before it. The size is asserted because parents[1] is read next.
  ASSERT_EQ(latest.parents.size(), 2u) << "the later release chains onto the earlier one";
  const cas::Hash32 first = latest.parents[1];
  EXPECT_EQ(latest.parents[0], m0_);
  EXPECT_EQ(latest.number, 1u);
  EXPECT_EQ(commit(first).number, 0u);
  EXPECT_EQ(commit(first).parents, std::vector<cas::Hash32>{m0_});
  // Either computer may win the race, so the test only asks that the two links come from different
  // people.
  EXPECT_NE(commit(first).author, latest.author);

  // web/by.txt holds the builder's name, so the two outputs differ and the last release can only
  // match the folder of the computer that made it.
  const fs::path winner = latest.author == "Ana Lind" ? team_.computers.team.a.folder : team_.b_folder();
  const std::map<std::string, Stored> expected = built(winner);
  // Makes sure the walk really found the bundle's program, so that two maps both lacking it can't
  // pass as equal.
  ASSERT_TRUE(expected.contains("macos/Game.app/Contents/MacOS/Jar"));
  EXPECT_EQ(released(last), expected);
  EXPECT_EQ(expected.at("web/start.html"), (Stored{cas::kModeSymlink, "index.html"}));

  // A takes back the last release whoever made it. The first undo moves the channel to the earlier
  // build; that one has only m0_ as a parent, so the second undo has no build to return to and
  // removes the ref.
  testing::Ran back = on_a({"undo", "--release", "beta", "--yes"});
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  EXPECT_EQ(back.out, "✓ beta is back at the build before.\n");
  EXPECT_EQ(channel("beta"), first);
  testing::Ran down = on_a({"undo", "--release", "beta", "--yes"});
  ASSERT_EQ(down.status, 0) << down.out << down.err;
  EXPECT_EQ(down.out, "✓ beta is down.\n");
  EXPECT_EQ(channel("beta"), std::nullopt);
}

TEST_F(HostedReleaseCommand, OptionsThatDoNotGoWithAReleaseAreAWrongCommand) {
  // Each entry has at least two arguments, which the failure message below relies on when it
  // prints args[0] and args[1].
  const std::vector<std::vector<std::string>> wrong = {
      {"ship", "--force"},
      {"ship", "--release", "beta", "-m", "Title"},
      {"undo", "1", "--release", "beta"},
      {"undo", "--looked"},
  };
  for (const auto& args : wrong) {
    testing::Ran ran = on_b(args);
    EXPECT_EQ(ran.status, 2) << args[0] << " " << args[1] << ": " << ran.err;
  }
  // The refused ship named this channel, so a missing ref shows that it stopped before releasing
  // anything.
  EXPECT_EQ(channel("beta"), std::nullopt);
}

}  // namespace
}  // namespace tarnel::cli
