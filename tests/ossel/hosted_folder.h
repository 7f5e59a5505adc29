#pragma once
// A hosted game folder on this computer alone, as joining leaves it: `head`
// names the game, versions are written into the per-user store under a
// scratch home, and the journal records the files laid from one of them.
// No server is needed while everything read is in the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/head.h"
#include "ossel/ossel.h"
#include "platform/file_status.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "tree/prolly_tree.h"
#include "workspace/journal/journal.h"

namespace tarnel::ossel::testing {

class HostedFolder {
 public:
  HostedFolder() {
    env_.set("TARNEL_HOME", (scratch_ / "home").string());
    env_.unset("TARNEL_TOLVA_LINK");
    scratch_.make_folder("game/.tarnel");
    const auto game = tolva_client::Address::parse("tarnel://tolva.example/team/game");
    EXPECT_TRUE(write_head(folder(), *game));
    auto opened = Ossel::open(folder());
    EXPECT_TRUE(opened) << opened.error();
    handle_.emplace(std::move(*opened));
    Blocks blocks(*handle_);
    empty_ = tree::ProllyTree(blocks, tree::kTreeLayout).empty().value();
  }

  Ossel& handle() { return *handle_; }
  std::filesystem::path folder() const { return scratch_ / "game"; }
  const cas::Hash32& empty_tree() const { return empty_; }
  tarnel::testing::ScratchFolder& scratch() { return scratch_; }

  void write(const std::string& path, std::string_view text) {
    scratch_.write(std::filesystem::path("game") / path, text);
  }
  void remove(const std::string& path) { std::filesystem::remove_all(folder() / path); }

  // Stores the folder's files at `paths` and gives their specs by path.
  std::map<std::string, std::optional<cas::FileSpec>> stored(const std::vector<std::string>& paths) {
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    auto files = content::store_files(*handle_, paths);
    EXPECT_TRUE(files) << files.error();
    for (const content::StoredFile& file : files.value_or(std::vector<content::StoredFile>{}))
      specs[file.path] = file.spec;
    return specs;
  }

  // `root` with the files changed: text for a file, nothing to remove it.
  cas::Hash32 version(const std::map<std::string, std::optional<std::string>>& files,
                      std::optional<cas::Hash32> root = std::nullopt) {
    // Written into a side folder so that the game folder is left alone.
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    for (const auto& [path, text] : files) {
      if (!text) {
        specs[path] = std::nullopt;
        continue;
      }
      scratch_.write(std::filesystem::path("side") / path, *text);
      specs[path] = spec_of_side(path);
    }
    auto written = content::write_entries(*handle_, root.value_or(empty_), specs, {});
    EXPECT_TRUE(written) << written.error();
    return written.value_or(empty_);
  }

  // Writes the files into the folder, stores them as a version and records
  // them in a new journal standing on it, long enough ago that no entry is
  // racy; gives the version's root.
  cas::Hash32 lay(const std::map<std::string, std::string>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, text] : files) {
      write(path, text);
      paths.push_back(path);
    }
    auto stored_files = content::store_files(*handle_, paths).value();
    std::map<std::string, std::optional<cas::FileSpec>> specs;
    for (const auto& file : stored_files) specs[file.path] = file.spec;
    const cas::Hash32 root = content::write_entries(*handle_, empty_, specs, {}).value();
    workspace::journal::Journal journal(folder(), root);
    journal.set_clock([] { return workspace::journal::wall_clock_ns() + 60'000'000'000; });
    for (const auto& file : stored_files) EXPECT_TRUE(journal.record(file.path, file.spec, file.stamp));
    EXPECT_TRUE(journal.save(false));
    return root;
  }

  workspace::journal::Journal journal() {
    auto loaded = handle_->journal();
    EXPECT_TRUE(loaded) << loaded.error();
    return std::move(loaded).value_or(workspace::journal::Journal(folder(), empty_));
  }

  // The folder's changes, failing the test on an error.
  std::vector<Change> changes(workspace::journal::Journal& journal, const cas::Hash32& root) {
    auto found = handle_->changes(journal, root);
    EXPECT_TRUE(found) << found.error();
    return found.value_or(std::vector<Change>{});
  }
  static std::vector<std::string> paths_of(const std::vector<Change>& changes) {
    std::vector<std::string> paths;
    for (const Change& change : changes) paths.push_back(change.path);
    return paths;
  }

 private:
  std::optional<cas::FileSpec> spec_of_side(const std::string& path) {
    auto side = Ossel::open_shared_store(scratch_ / "side", handle_->game());
    auto files = content::store_files(*side, std::vector<std::string>{path});
    EXPECT_TRUE(files && files->size() == 1);
    if (!files || files->empty()) return std::nullopt;
    return files->front().spec;
  }

  tarnel::testing::ScratchFolder scratch_;
  tarnel::testing::ScopedEnv env_;
  std::optional<Ossel> handle_;
  cas::Hash32 empty_;
};

}  // namespace tarnel::ossel::testing
