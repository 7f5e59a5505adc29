#pragma once
// A hosted game folder on this computer alone with the gutter written for
// it, for the git view's tests: versions are stored in the per-user store,
// the folder's files laid long enough ago that git trusts their status, the
// journal and the folder's state standing on the version, and git run in a
// home of its own with no system or global settings.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git_bridge/project.h"
#include "ossel/commit.h"
#include "ossel/hosted_folder.h"
#include "ossel/local.h"
#include "platform/file_status.h"
#include "support/file_stamps.h"
#include "support/git_sandbox.h"
#include "support/processes.h"

namespace tarnel::git_bridge::testing {

namespace fs = std::filesystem;

class GutterFolder {
 public:
  // Writes the files (long ago), stores them as a version whose record says
  // `message`, records them in the journal and stands the folder on it.
  // `work`: the piece of work in progress, if any; `links`: paths among
  // `files` that the version keeps as symbolic links, their text being the
  // link's target, and that stand as such links in the folder. Gives the
  // version's id.
  cas::Hash32 stand_on(const std::map<std::string, std::string>& files, const std::string& message = "Files",
                       const std::optional<std::string>& work = std::nullopt,
                       const std::set<std::string>& links = {}) {
    std::vector<std::string> paths;
    for (const auto& [path, text] : files) {
      // A link left by the last version is not written through.
      if (links.contains(path)) fs::remove(hosted.folder() / path);
      write_aged(path, text);
      paths.push_back(path);
    }
    auto stored = ossel::content::store_files(hosted.handle(), paths);
    EXPECT_TRUE(stored) << stored.error();
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    for (const auto& file : stored.value_or(std::vector<ossel::content::StoredFile>{})) specs[file.path] = file.spec;
    for (const std::string& link : links) {
      specs[link]->mode = cas::kModeSymlink;
      fs::remove(hosted.folder() / link);
      fs::create_symlink(files.at(link), hosted.folder() / link);
    }
    const cas::Hash32 root = ossel::content::write_entries(hosted.handle(), hosted.empty_tree(), specs, {}).value();
    workspace::journal::Journal journal(hosted.folder(), root);
    for (const auto& file : stored.value_or(std::vector<ossel::content::StoredFile>{})) {
      EXPECT_TRUE(journal.record(file.path, file.spec, file.stamp));
    }
    EXPECT_TRUE(journal.save(false));
    ossel::Commit record;
    record.tree_root = root;
    record.author = "Ana Lind";
    record.email = "ana@example.com";
    record.when = 1700000000;
    record.message = message;
    const cas::Hash32 id = ossel::Commit::store(hosted.handle(), record).value();
    ossel::Local local;
    local.main = id;
    local.at = id;
    if (work) {
      local.work = *work;
      ossel::Work record_of_work;
      record_of_work.title = "Work";
      record_of_work.base = id;
      local.works[*work] = record_of_work;
    }
    EXPECT_TRUE(local.save(hosted.folder()));
    return id;
  }

  // The file's bytes, its time set half a minute back so that git, which
  // compares whole seconds, does not take the status as too fresh to trust.
  void write_aged(const std::string& path, std::string_view text) {
    hosted.write(path, text);
    fs::last_write_time(hosted.folder() / path, fs::file_time_type::clock::now() - std::chrono::seconds(30));
  }

  void project_ok() {
    auto projected = project(hosted.handle());
    ASSERT_TRUE(projected) << projected.error();
  }

  // A git command run in the game folder; its output.
  std::string git(const std::string& command) { return sandbox.sh(hosted.folder(), "git " + command); }

  fs::path folder() const { return hosted.folder(); }
  fs::path git_folder() const { return hosted.folder() / ".git"; }

  tarnel::testing::GitSandbox sandbox;  // first, so that the folder's TARNEL_HOME wins
  ossel::testing::HostedFolder hosted;
};

}  // namespace tarnel::git_bridge::testing
