// Walking a build's output folder: which files are programs, what is left
// out or refused, and which file of an app bundle is started.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cas/types.h"
#include "support/scratch_folder.h"
#include "verbs/ossel/release/walk_output.h"

namespace tarnel::verbs::ossel::release {
namespace {

namespace fs = std::filesystem;
using tarnel::testing::ScratchFolder;

project::ReleaseTarget target(std::string name, std::string launch) {
  project::ReleaseTarget made;
  made.name = std::move(name);
  made.output = "out";
  made.launch = std::move(launch);
  return made;
}

class WalkingOutput : public ::testing::Test {
 protected:
  void file(const std::string& path, std::string_view bytes, bool executable = false) {
    scratch_.write(fs::path("out") / path, bytes);
    if (executable) fs::permissions(scratch_ / "out" / path, fs::perms::owner_exec, fs::perm_options::add);
  }
  FoundList walk(const project::ReleaseTarget& of) {
    FoundList found;
    auto walked = walk_output(of, scratch_ / "out", "", found);
    EXPECT_TRUE(walked) << walked.error();
    return found;
  }
  ScratchFolder scratch_;
};

TEST_F(WalkingOutput, AFileIsAProgramWhenItHasAnExecuteBitAndBeginsLikeOne) {
  struct Case {
    std::string name;
    std::string bytes;
    bool executable;
    std::uint16_t mode;
  };
  const std::vector<Case> cases = {
      {"elf", "\x7f" "ELF\x02", true, cas::kModeExecutable},
      {"script", "#!/bin/sh\n", true, cas::kModeExecutable},
      {"windows", "MZ", true, cas::kModeExecutable},
      {"macho", std::string("\xfe\xed\xfa\xcf", 4), true, cas::kModeExecutable},
      {"macho-swapped", std::string("\xcf\xfa\xed\xfe", 4), true, cas::kModeExecutable},
      {"universal", std::string("\xca\xfe\xba\xbe", 4), true, cas::kModeExecutable},
      {"macho-cut-short", std::string("\xfe\xed\xfa", 3), true, cas::kModePlain},
      {"text", "echo hi\n", true, cas::kModePlain},
      {"one-byte", "#", true, cas::kModePlain},
      {"elf-without-bit", "\x7f" "ELF", false, cas::kModePlain},
  };
  for (const Case& one : cases) file(one.name, one.bytes, one.executable);
  file("._elf", "\x7f" "ELF", true);
  file(".DS_Store", "x");
  const FoundList found = walk(target("linux", "elf"));
  ASSERT_EQ(found.size(), cases.size()) << "macOS's own files are left out";
  for (const Case& one : cases) {
    const auto at = std::ranges::find(found, one.name, &Found::path);
    ASSERT_NE(at, found.end()) << one.name;
    EXPECT_EQ(at->mode, one.mode) << one.name;
  }
}

TEST_F(WalkingOutput, PipesAndTheGameFoldersOwnStateAreRefused) {
  file("index.html", "x");
  ASSERT_EQ(::mkfifo((scratch_ / "out/pipe").c_str(), 0600), 0);
  FoundList found;
  auto piped = walk_output(target("web", "index.html"), scratch_ / "out", "", found);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().message(), "Not released: in the web build, \"pipe\" is neither a file nor a link.");
  fs::remove(scratch_ / "out/pipe");
  for (const std::string name : {".tarnel/head", "data/.GIT/config", "data/.git"}) {
    fs::remove_all(scratch_ / "out/data");
    fs::remove_all(scratch_ / "out/.tarnel");
    file(name, "x");
    found.clear();
    auto refused = walk_output(target("web", "index.html"), scratch_ / "out", "", found);
    ASSERT_FALSE(refused) << name;
    EXPECT_TRUE(refused.error().message().ends_with("is kept out of every game.")) << refused.error().message();
  }
}

TEST_F(WalkingOutput, AnAppBundleStartsTheProgramItsInfoPlistNames) {
  struct Case {
    std::string_view name;
    std::vector<std::string> programs;
    std::string plist;  // empty: none
    std::optional<std::string> launch;
  };
  const std::string jar = "<key>CFBundleExecutable</key>\n<string>Jar</string>";
  const std::vector<Case> cases = {
      {"named by its Info.plist", {"Game", "Jar"}, jar, "Game.app/Contents/MacOS/Jar"},
      {"named after the bundle", {"Game", "Helper"}, "", "Game.app/Contents/MacOS/Game"},
      {"the only program", {"Runner"}, "", "Game.app/Contents/MacOS/Runner"},
      {"two and no fitting name", {"One", "Two"}, "", std::nullopt},
      {"an Info.plist naming none of them", {"One", "Two"}, jar, std::nullopt},
  };
  for (const Case& one : cases) {
    fs::remove_all(scratch_ / "out");
    for (const std::string& program : one.programs) file("Game.app/Contents/MacOS/" + program, "#!/bin/sh\n");
    file("Game.app/Contents/Resources/icon.png", "png");
    if (!one.plist.empty()) file("Game.app/Contents/Info.plist", one.plist);
    const project::ReleaseTarget bundle = target("macos", "Game.app");
    EXPECT_EQ(launch_path(bundle, scratch_ / "out", walk(bundle)), one.launch) << one.name;
  }
}

TEST_F(WalkingOutput, ALaunchThatIsALinkIsNothingToStart) {
  file("real.html", "x");
  fs::create_symlink("real.html", scratch_ / "out/index.html");
  const project::ReleaseTarget web = target("web", "index.html");
  const FoundList found = walk(web);
  EXPECT_EQ(launch_path(web, scratch_ / "out", found), std::nullopt);
  const auto link = std::ranges::find(found, std::string("index.html"), &Found::path);
  ASSERT_NE(link, found.end());
  EXPECT_EQ(link->mode, cas::kModeSymlink);
  EXPECT_EQ(link->link_target, "real.html");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::release
