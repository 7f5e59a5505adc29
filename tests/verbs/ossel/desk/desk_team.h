#pragma once
// Two computers of one hosted game for the Desk's tests: A makes versions
// and moves main on the loopback server with the client's own requests; B
// is a hosted folder that joined at some commit of main, opened through a
// real Context as every operation opens it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "ossel/content.h"
#include "ossel/local.h"
#include "ossel/send.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/hosted_team.h"
#include "ossel/two_computers.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::desk::testing {

using tarnel::ossel::testing::TwoComputers;

class DeskTeam {
 public:
  explicit DeskTeam(bool tls = false) : computers(tls) {}

  bool ready() const { return computers.ready(); }

  // A commits the files on top of `parent` (or of nothing), sends the
  // version and moves main from `parent` to it; gives the commit's id.
  cas::Hash32 ship_on_a(const std::map<std::string, platform::Bytes>& files,
                        std::optional<cas::Hash32> parent = std::nullopt) {
    tarnel::ossel::Ossel a = computers.open_on(computers.team.a);
    const cas::Hash32 id = computers.save_on_a(a, files, parent);
    EXPECT_TRUE(tarnel::testing::tolva_server::HostedTeam::upload(a, id));
    move_ref("refs/main", parent, id);
    return id;
  }

  // Stores the commit `record` made by the computer of `handle`, its tree
  // `start`'s tree with `files` written into the handle's folder (text) or
  // removed (nothing), and sends it with its version; gives its id.
  static cas::Hash32 commit_files(tarnel::ossel::Ossel& handle,
                                  const std::map<std::string, std::optional<std::string>>& files,
                                  const cas::Hash32& start, tarnel::ossel::Commit record) {
    std::vector<std::string> written;
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    for (const auto& [path, text] : files) {
      const std::filesystem::path place = handle.folder() / path;
      if (!text) {
        std::filesystem::remove(place);
        specs[path] = std::nullopt;
        continue;
      }
      std::filesystem::create_directories(place.parent_path());
      tarnel::testing::ScratchFolder::write_file(place, *text);
      written.push_back(path);
    }
    auto stored = tarnel::ossel::content::store_files(handle, written);
    EXPECT_TRUE(stored) << stored.error();
    for (const auto& file : stored.value_or(std::vector<tarnel::ossel::content::StoredFile>{}))
      specs[file.path] = file.spec;
    auto root = tarnel::ossel::content::write_entries(handle, handle.tree_root_of(start).value(), specs, {});
    EXPECT_TRUE(root) << root.error();
    record.tree_root = root.value_or(cas::Hash32{});
    if (record.author.empty()) record.author = "Ana";
    if (record.message.empty()) record.message = "Files";
    // Sent as a computer sends its saves: only what the server lacks.
    auto client = handle.need_server();
    EXPECT_TRUE(client) << client.error();
    if (!client) return cas::Hash32{};
    auto id = tarnel::ossel::send::send_commit(handle, **client, record);
    EXPECT_TRUE(id) << id.error().error();
    return id.value_or(cas::Hash32{});
  }

  // Moves `ref` on the server from `old` (none: a new ref) to `id`.
  void move_ref(const std::string& ref, std::optional<cas::Hash32> old, const cas::Hash32& id) {
    tarnel::ossel::Ossel a = computers.open_on(computers.team.a);
    tolva_client::SwapRequest request;
    request.ref_name = ref;
    request.owner = "Ana";
    request.expected_old = old;
    request.new_commit = id;
    if (ref.starts_with("refs/works/")) request.work = ref.substr(11);
    auto client = a.need_server();
    ASSERT_TRUE(client) << client.error();
    auto swapped = (*client)->swap(request);
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_TRUE(std::holds_alternative<tolva_client::SwapOutcome::Swapped>(swapped->value));
  }

  // B's folder as joining leaves it at `main` (no files laid), with
  // TARNEL_HOME on B's home from now on.
  void join_b(const cas::Hash32& main) {
    tarnel::ossel::Ossel a = computers.open_on(computers.team.a);
    const cas::Hash32 tree = a.tree_root_of(main).value();
    tarnel::testing::tolva_server::HostedTeam::use(computers.team.b);
    std::filesystem::create_directories(b_folder() / ".tarnel");
    EXPECT_TRUE(computers.team.make_hosted_folder(b_folder(), main, tree));
  }

  // The computer's folder as joining leaves it once the game's files are
  // laid: the journal first stands on no files, then main's version is laid
  // over it. TARNEL_HOME is on the computer's home from now on.
  void join_with_files(const tarnel::testing::tolva_server::Computer& computer, const cas::Hash32& main) {
    tarnel::ossel::Ossel a = computers.open_on(computers.team.a);
    const cas::Hash32 tree = a.tree_root_of(main).value();
    std::filesystem::create_directories(computer.folder / ".tarnel");
    ASSERT_TRUE(computers.team.make_hosted_folder(computer.folder, main, tree));
    {
      tarnel::ossel::Ossel handle = computers.open_on(computer);
      ASSERT_TRUE(workspace::journal::Journal(computer.folder, TwoComputers::empty_tree(handle)).save(true));
    }
    context::ContextSetup setup;
    setup.folder = computer.folder;
    auto context = context::Context::open(std::move(setup));
    ASSERT_TRUE(context) << context.error();
    auto desk = open_hosted_game(*context);
    ASSERT_TRUE(desk) << desk.error();
    auto laid = desk->lay_with_progress(tree, {});
    ASSERT_TRUE(laid) << laid.error();
    ASSERT_TRUE(desk->save_local_state("join"));
  }

  void join_b_with_files(const cas::Hash32& main) { join_with_files(computers.team.b, main); }

  // A context on B's folder that keeps what the operation says and the
  // progress it reports.
  context::Context open_b(context::Mode mode = context::Mode::CommandLine) {
    tarnel::testing::tolva_server::HostedTeam::use(computers.team.b);
    context::ContextSetup setup;
    setup.folder = b_folder();
    setup.mode = mode;
    setup.out = [this](std::string_view line) { lines.emplace_back(line); };
    setup.progress = [this](const std::optional<context::Progress>& report) {
      progress.push_back(report);
    };
    auto opened = context::Context::open(std::move(setup));
    EXPECT_TRUE(opened) << opened.error();
    return std::move(opened).value();
  }

  std::filesystem::path b_folder() const { return computers.team.b.folder; }

  TwoComputers computers;
  std::vector<std::string> lines;
  std::vector<std::optional<context::Progress>> progress;
};

// Every file of the version `root` with its bytes as text.
inline std::map<std::string, std::string> texts_under(tarnel::ossel::Ossel& handle, const cas::Hash32& root) {
  std::map<std::string, std::string> files;
  const auto entries = tarnel::ossel::content::files_under(handle, root).value();
  for (const auto& [path, entry] : entries) {
    if (!entry.is_file()) continue;
    const platform::Bytes bytes = tarnel::ossel::content::read_whole(handle, entry.as_file()).value();
    files[path] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

// Opens a Desk, failing the test when it cannot.
inline Desk open_desk(context::Context& context) {
  auto desk = open_hosted_game(context);
  EXPECT_TRUE(desk) << desk.error();
  return std::move(desk).value();
}

}  // namespace tarnel::verbs::ossel::desk::testing
