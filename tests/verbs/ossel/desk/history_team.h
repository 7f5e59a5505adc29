#pragma once
// A game's history for the walks' and the push's tests: commits of every
// kind made with the backend's own writers, on A (sent to the loopback
// server, refs moved with the client's swaps) or on B's own handle, with
// TARNEL_HOME put back on B after each of A's steps so that a Desk open on
// B keeps working as B.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/commit.h"
#include "ossel/content.h"
#include "verbs/ossel/desk/desk_team.h"

namespace tarnel::verbs::ossel::desk::testing {

using Files = std::map<std::string, platform::Bytes>;
using tarnel::ossel::CommitKind;

inline platform::Bytes bytes_of(std::string_view text) {
  return platform::Bytes(text.begin(), text.end());
}

// A small file that reads as a PNG picture, so that it needs holding.
inline platform::Bytes picture(std::string_view words) {
  platform::Bytes bytes = bytes_of("\x89PNG\r\n");
  bytes.push_back(0);
  bytes.insert(bytes.end(), words.begin(), words.end());
  return bytes;
}

// The lines an operation said, one a line, for a failure's message.
inline std::string all_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A commit of main: no base, `number` counting main's commits.
inline Commit main_commit(CommitKind kind, std::vector<cas::Hash32> parents, std::uint64_t number,
                          std::string author, std::string message) {
  Commit commit;
  commit.kind = kind;
  commit.parents = std::move(parents);
  commit.number = number;
  commit.author = std::move(author);
  commit.message = std::move(message);
  return commit;
}

// A ship of the work `name` to main: main's previous head, then the work's
// commit it took.
inline Commit ship_of(std::string name, std::vector<cas::Hash32> parents, std::uint64_t number,
                      std::string author, std::string message) {
  Commit commit = main_commit(CommitKind::Ship, std::move(parents), number, std::move(author),
                              std::move(message));
  commit.work = std::move(name);
  return commit;
}

// A save of the work `name` begun from `base`.
inline Commit save_of(std::string name, const cas::Hash32& base, std::vector<cas::Hash32> parents,
                      std::string title = {}) {
  Commit commit;
  commit.kind = CommitKind::Save;
  commit.work = std::move(name);
  commit.base = base;
  commit.parents = std::move(parents);
  commit.title = std::move(title);
  commit.author = "Ana";
  commit.message = "Saved";
  return commit;
}

class HistoryTeam : public DeskTeam {
 public:
  explicit HistoryTeam(bool tls = false) : DeskTeam(tls) {
    computers.env.set("TARNEL_NAME", "Bea Fisher");
  }

  // The files written into the handle's folder and stored over the tree of
  // `tree_from` (or over nothing) make the tree of `commit`, which goes
  // into the handle's commit cache; gives its id.
  cas::Hash32 record(tarnel::ossel::Ossel& handle, Commit commit, const Files& files,
                     std::optional<cas::Hash32> tree_from) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) {
      computers.scratch.write(handle.folder().lexically_relative(computers.scratch.path()) / path,
                              bytes);
      paths.push_back(path);
    }
    auto stored = tarnel::ossel::content::store_files(handle, paths);
    EXPECT_TRUE(stored) << stored.error();
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    for (const auto& file : stored.value_or(std::vector<tarnel::ossel::content::StoredFile>{}))
      specs[file.path] = file.spec;
    const cas::Hash32 start =
        tree_from ? handle.tree_root_of(*tree_from).value() : TwoComputers::empty_tree(handle);
    auto root = tarnel::ossel::content::write_entries(handle, start, specs, commit.clashes);
    EXPECT_TRUE(root) << root.error();
    commit.tree_root = root.value_or(cas::Hash32{});
    auto id = Commit::store(handle, commit);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(cas::Hash32{});
  }

  // The same on A, with the commit and its content sent to the server.
  cas::Hash32 commit_on_a(Commit commit, const Files& files, std::optional<cas::Hash32> tree_from) {
    tarnel::ossel::Ossel a = computers.open_on(computers.team.a);
    const cas::Hash32 id = record(a, std::move(commit), files, tree_from);
    EXPECT_TRUE(tarnel::testing::tolva_server::HostedTeam::upload(a, id));
    back_on_b();
    return id;
  }

  // A moves `ref` from `old` to `now` for `work` (a ship when the ref is
  // main and a work is named) with the owner `owner`.
  void move_ref(const std::string& ref, std::optional<cas::Hash32> old, const cas::Hash32& now,
                std::optional<std::string> work = std::nullopt, std::string owner = "Ana") {
    tarnel::ossel::Ossel a = computers.open_on(computers.team.a);
    tolva_client::SwapRequest request;
    request.ref_name = ref;
    request.owner = std::move(owner);
    request.expected_old = old;
    request.new_commit = now;
    request.work = std::move(work);
    auto client = a.need_server();
    EXPECT_TRUE(client) << client.error();
    if (client) {
      auto swapped = (*client)->swap(request);
      EXPECT_TRUE(swapped &&
                  std::holds_alternative<tolva_client::SwapOutcome::Swapped>(swapped->value))
          << ref;
    }
    back_on_b();
  }

  void back_on_b() { tarnel::testing::tolva_server::HostedTeam::use(computers.team.b); }

  tarnel::testing::tolva_server::TolvaServer& server() { return computers.team.server(); }
};

}  // namespace tarnel::verbs::ossel::desk::testing
