#pragma once
// A hosted game with ships to take back, for the undo's tests: A began
// main at m0 (a door and a window) and shipped "Fix the door" (s1, the work
// ana/door) on top; B joined at s1 with its files and signs as Bea Fisher.
// A makes later commits of main with the backend's own writers; B runs the
// undo through a real Context.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "ossel/local.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/history_team.h"
#include "verbs/ossel/who/recent_ships.h"
#include "verbs/pick_ship.h"

namespace tarnel::verbs::ossel::undo::testing {

using desk::testing::bytes_of;
using desk::testing::CommitKind;
using desk::testing::Files;
using desk::testing::HistoryTeam;
using desk::testing::main_commit;
using desk::testing::save_of;
using desk::testing::ship_of;
using tarnel::ossel::Commit;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::Request;

inline constexpr std::string_view kOldDoor = "door\nframe\nhinge\n";
inline constexpr std::string_view kNewDoor = "red door\nframe\nhinge\n";

class UndoTeam : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    m0_ = team_.commit_on_a(
        main_commit(CommitKind::Begin, {}, 1, "Ana", "Begin"),
        {{"door.txt", bytes_of(kOldDoor)}, {"window.txt", bytes_of("window\n")}}, std::nullopt);
    team_.move_ref("refs/main", std::nullopt, m0_);
    s1_ = ship_on_main(ship_of("ana/door", {m0_}, 2, "Ana Lind", "Fix the door"),
                       {{"door.txt", bytes_of(kNewDoor)}});
    team_.join_b_with_files(s1_);
  }

  // A commits on top of main and moves main to it; gives its id.
  cas::Hash32 ship_on_main(Commit commit, const Files& files) {
    const cas::Hash32 parent = commit.parents.front();
    // What the list of recent ships names as changed.
    if (commit.modified_targets.empty()) {
      for (const auto& [path, bytes] : files) commit.modified_targets.push_back(path);
    }
    const cas::Hash32 id = team_.commit_on_a(std::move(commit), files, parent);
    team_.move_ref("refs/main", parent, id);
    return id;
  }

  // A fresh context on B for each operation, as each run of the program has.
  context::Context& open_b(context::Mode mode = context::Mode::CommandLine) {
    context_.reset();
    context_.emplace(team_.open_b(mode));
    team_.lines.clear();
    return *context_;
  }

  // The same with a person to ask, who answers `answer`; `asked` runs as
  // the question is asked.
  context::Context& open_b_asking(std::uint8_t answer, std::function<void()> asked = {},
                                  context::Mode mode = context::Mode::CommandLine) {
    context_.reset();
    tarnel::testing::tolva_server::HostedTeam::use(team_.computers.team.b);
    team_.lines.clear();
    context::ContextSetup setup;
    setup.folder = team_.b_folder();
    setup.mode = mode;
    setup.out = [this](std::string_view line) { team_.lines.emplace_back(line); };
    setup.confirm = [this, answer, asked](std::string_view question) {
      team_.lines.push_back("? " + std::string(question));
      if (asked) asked();
      return answer;
    };
    auto opened = context::Context::open(std::move(setup));
    EXPECT_TRUE(opened) << opened.error();
    context_.emplace(std::move(opened).value());
    return *context_;
  }

  tolva_client::State server_state() {
    const auto game = team_.server().game(team_.computers.team.address().org,
                                          team_.computers.team.address().game);
    tolva_client::State state;
    for (const auto& [ref, id] : game.refs) {
      if (ref == "refs/main") state.main_commit = id;
      if (ref.starts_with("refs/works/")) state.works[ref.substr(11)] = id;
    }
    return state;
  }
  cas::Hash32 server_main() { return server_state().main_commit.value(); }

  // The files of a version, read as B.
  std::map<std::string, std::string> files_of(const cas::Hash32& commit) {
    context::Context context = team_.open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    return desk::testing::texts_under(desk.ossel, desk.ossel.tree_root_of(commit).value());
  }
  Commit commit_of(const cas::Hash32& id) {
    context::Context context = team_.open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    return desk.ossel.commit(id).value();
  }

  // The swaps of `ref` that B asked for, as sent.
  std::vector<Json> swaps_of(std::string_view ref) {
    std::vector<Json> swaps;
    for (const Request& request : team_.server().seen()) {
      if (request.method != "POST" || request.path.find("/cas-ref") == std::string::npos) continue;
      auto body = Json::parse(request.body_text());
      if (body && body->get("ref_name") && *body->get("ref_name")->if_string() == ref)
        swaps.push_back(*body);
    }
    return swaps;
  }

  // The next `times` swaps answer `code`.
  void swaps_answer(const std::string& code, int times) {
    Fault fault;
    fault.method = "POST";
    fault.path_contains = "/cas-ref";
    fault.status = 409;
    fault.code = code;
    fault.times = times;
    team_.server().fail_next(fault);
  }

  // B's local state changed by `change` and saved, as an operation saves it.
  template <typename Change>
  void change_b_state(Change change) {
    context::Context context = team_.open_b();
    desk::Desk desk = desk::testing::open_desk(context);
    change(desk);
    ASSERT_TRUE(desk.save_local_state("test"));
  }

  tarnel::ossel::Local local_of_b() { return tarnel::ossel::Local::read(team_.b_folder()).value(); }

  bool said(std::string_view line) const {
    return std::ranges::find(team_.lines, line) != team_.lines.end();
  }
  bool said_part(std::string_view part) const {
    return std::ranges::any_of(
        team_.lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
  }
  std::string all_lines() const { return desk::testing::all_lines(team_.lines); }

  static std::string short_of(const cas::Hash32& id) { return id.to_hex().substr(0, 7); }

  HistoryTeam team_;
  cas::Hash32 m0_;
  cas::Hash32 s1_;
  std::optional<context::Context> context_;
};

}  // namespace tarnel::verbs::ossel::undo::testing
