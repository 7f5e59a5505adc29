#pragma once
// Two computers of one hosted game for the hosted backend's tests: the
// loopback coordination server (plain HTTP, or HTTPS through curl with a
// test CA), two homes whose keys files hold the game's key, and two game
// folders. Versions are made on A with the backend's own writers and sent
// with the client's own requests; B starts empty.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/blocks.h"
#include "ossel/commit.h"
#include "ossel/content.h"
#include "ossel/ossel.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/hosted_team.h"
#include "tree/prolly_tree.h"

namespace tarnel::ossel::testing {

using tarnel::testing::ScopedEnv;
using tarnel::testing::ScratchFolder;
using tarnel::testing::tolva_server::Computer;
using tarnel::testing::tolva_server::Fault;
using tarnel::testing::tolva_server::HostedTeam;

class TwoComputers {
 public:
  explicit TwoComputers(bool tls = false) : team(prepared(tls)) {
    if (auto bundle = team.ca_bundle()) env.set("CURL_CA_BUNDLE", bundle->string());
    HostedTeam::use(team.a);
  }

  bool ready() const { return team.ready(); }

  // A handle for the computer's folder, with TARNEL_HOME pointing at its
  // home from now on.
  Ossel open_on(const Computer& computer) {
    HostedTeam::use(computer);
    auto handle = Ossel::open_shared_store(computer.folder, team.address());
    EXPECT_TRUE(handle) << handle.error();
    return std::move(*handle);
  }

  // Writes the files into A's folder, stores them, and makes a commit of
  // them on top of `parent` (or of nothing); gives its id.
  cas::Hash32 save_on_a(Ossel& a, const std::map<std::string, platform::Bytes>& files,
                        std::optional<cas::Hash32> parent = std::nullopt) {
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) {
      scratch.write(a.folder().lexically_relative(scratch.path()) / path, bytes);
      paths.push_back(path);
    }
    auto stored = content::store_files(a, paths);
    EXPECT_TRUE(stored) << stored.error();
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    for (const content::StoredFile& file : stored.value_or(std::vector<content::StoredFile>{})) {
      specs[file.path] = file.spec;
    }
    cas::Hash32 start = parent ? a.tree_root_of(*parent).value() : empty_tree(a);
    auto root = content::write_entries(a, start, specs, {});
    EXPECT_TRUE(root) << root.error();
    Commit commit;
    commit.tree_root = root.value_or(cas::Hash32{});
    if (parent) commit.parents.push_back(*parent);
    commit.author = "Ana";
    commit.message = "Files";
    auto id = Commit::store(a, commit);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(cas::Hash32{});
  }

  static cas::Hash32 empty_tree(Ossel& handle) {
    Blocks blocks(handle);
    return tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  }

  // The next request of `method` to a path holding `path_part` is answered
  // with `status` and the error code instead.
  void refuse_next(std::string method, std::string path_part, std::uint16_t status,
                   std::string code) {
    Fault fault;
    fault.method = std::move(method);
    fault.path_contains = std::move(path_part);
    fault.status = status;
    fault.code = std::move(code);
    team.server().fail_next(fault);
  }

  // Requests the server saw since the last call, by path.
  std::vector<std::string> requests() {
    std::vector<std::string> paths;
    for (const auto& request : team.server().seen())
      paths.push_back(request.method + " " + request.path);
    team.server().forget_seen();
    return paths;
  }

  ScratchFolder scratch;
  ScopedEnv env;
  HostedTeam team;

 private:
  HostedTeam prepared(bool tls) {
    env.set("TMPDIR", scratch.path().string());
    env.set("TARNEL_HOME", (scratch / "nobody").string());
    env.unset("TARNEL_TOLVA_LINK");
    env.unset("CURL_CA_BUNDLE");
    return HostedTeam(scratch.path(), tls);
  }
};

}  // namespace tarnel::ossel::testing

#define TARNEL_REQUIRE_TEAM(computers)                                   \
  do {                                                                   \
    if (!(computers).ready()) FAIL() << "the test server did not start"; \
  } while (0)
