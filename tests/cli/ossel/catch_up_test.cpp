// `tarnel catch-up` in a hosted game folder: the built program brings in
// what a teammate shipped, laying it over the folder's files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "ossel/local.h"
#include "platform/file_io.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/desk/desk_team.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using verbs::ossel::desk::testing::DeskTeam;
using verbs::ossel::desk::testing::open_desk;

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

class HostedCatchUp : public ::testing::TestWithParam<bool> {
 protected:
  HostedCatchUp() : team_(GetParam()) {}

  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    first_ = team_.ship_on_a({{"level.txt", bytes_of("one\n")}, {"art/old.png", bytes_of("old")}});
    team_.join_b_with_files(first_);
  }

  testing::Ran catch_up() {
    process::Command command;
    command.program = testing::tarnel_program();
    command.args = {"catch-up"};
    command.in_folder(team_.b_folder()).set_env("TARNEL_HOME", team_.computers.team.b.home.string());
    if (auto bundle = team_.computers.team.ca_bundle()) command.set_env("CURL_CA_BUNDLE", bundle->string());
    process::Limits limits;
    limits.total = 120s;
    auto ran = process::capture_watched(command, std::nullopt, limits, {});
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
    if (!ran) return {};
    return {std::move(ran->stdout_bytes), std::move(ran->stderr_bytes), ran->exit_code};
  }

  std::string b_text(const std::string& path) {
    auto read = platform::read_file(team_.b_folder() / path);
    return read ? *read : "<none>";
  }

  DeskTeam team_;
  cas::Hash32 first_;
};

TEST_P(HostedCatchUp, BringsInWhatATeammateShippedAndThenHasNothingMore) {
  const cas::Hash32 second =
      team_.ship_on_a({{"level.txt", bytes_of("two\n")}, {"tools/run.sh", bytes_of("#!/bin/sh\n")}}, first_);

  testing::Ran ran = catch_up();
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("Files"), std::string::npos) << ran.out;
  EXPECT_EQ(b_text("level.txt"), "two\n");
  EXPECT_EQ(b_text("tools/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(b_text("art/old.png"), "old");
  struct stat status{};
  ASSERT_EQ(::stat((team_.b_folder() / "level.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);

  // The folder now stands on main: nothing comes in twice.
  auto local = ossel::Local::read(team_.b_folder());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->at, second);
  EXPECT_EQ(local->main, second);
  testing::Ran again = catch_up();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "• You already have everything that has shipped.\n");
}

TEST_P(HostedCatchUp, AnUnsavedEditOfAShippedFileStopsItWithNothingMoved) {
  team_.ship_on_a({{"level.txt", bytes_of("two\n")}}, first_);
  team_.computers.scratch.write(team_.b_folder().lexically_relative(team_.computers.scratch.path()) / "level.txt",
                                "mine\n");
  testing::Ran ran = catch_up();
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.err.find("level.txt"), std::string::npos) << ran.err;
  EXPECT_EQ(b_text("level.txt"), "mine\n");
  EXPECT_EQ(ossel::Local::read(team_.b_folder())->at, first_);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HostedCatchUp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace tarnel::cli
