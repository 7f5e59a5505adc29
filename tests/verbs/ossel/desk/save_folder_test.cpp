#include "verbs/ossel/desk/save_folder.h"

#include <gtest/gtest.h>

#include <set>

#include "ossel/content.h"
#include "platform/file_io.h"
#include "support/scene_text.h"
#include "support/test_data.h"
#include "tree/oplog.h"
#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"
#include "verbs/ossel/desk/record.h"
#include "workspace/keep/needs.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using testing::DeskTeam;
using testing::open_desk;
using testing::text_of;

constexpr std::string_view kWork = "bo/fix-the-level";

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

FolderSave with_message(std::string message) {
  FolderSave save;
  save.message = std::move(message);
  return save;
}
FolderSave with_risky(RiskyFiles risky) {
  FolderSave save;
  save.risky = std::move(risky);
  return save;
}
FolderSave keeping(std::optional<std::string> side, std::vector<std::string> files = {}) {
  FolderSave save;
  save.keep = std::move(side);
  save.files = std::move(files);
  return save;
}

class SaveFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    team_.computers.env.set("TARNEL_NAME", "Bo Brand");
    main_ = team_.ship_on_a(main_files());
    team_.join_b(main_);
    open();
    testing::lay_by_hand(*desk_, desk_->standing(), {});
    testing::start_work(*desk_, std::string(kWork), "Fix the level");
  }

  virtual std::map<std::string, platform::Bytes> main_files() {
    return {{"level.txt", bytes_of("one\ntwo\nthree\nfour\nfive\n")},
            {"scripts/player.gd", bytes_of("extends Node\n")},
            {"docs/notes.md", bytes_of("notes\n")},
            {"keys/.env", bytes_of("SHARED=1\n")}};
  }

  void open() {
    desk_.reset();
    context_.emplace(team_.open_b());
    desk_.emplace(open_desk(*context_));
  }

  void write(const std::string& path, std::string_view text) {
    testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }
  std::string read(const std::string& path) {
    return platform::read_file(team_.b_folder() / path).value_or("<none>");
  }

  // The folder as it stood on main with the work just started, the named
  // files it never had gone.
  void back_to_main(const std::vector<std::string>& added) {
    for (const std::string& path : added) std::filesystem::remove(team_.b_folder() / path);
    desk_->local.works.clear();
    desk_->local.work.reset();
    testing::lay_by_hand(*desk_, desk_->ossel.tree_root_of(main_).value(), {});
    testing::start_work(*desk_, std::string(kWork), "Fix the level");
  }

  TarnelResult<FolderSaved> save(FolderSave save = {}) { return save_folder(*desk_, kWork, save); }
  FolderSaved saved(FolderSave save = {}) {
    auto made = this->save(std::move(save));
    EXPECT_TRUE(made) << made.error();
    return made.value_or(FolderSaved{});
  }

  Commit head() { return desk_->head_commit().value(); }

  // The version's files by path, each read whole.
  std::map<std::string, std::string> files_of(const cas::Hash32& root) {
    std::map<std::string, std::string> files;
    auto entries = tarnel::ossel::content::files_under(desk_->ossel, root);
    EXPECT_TRUE(entries) << entries.error();
    for (auto& [path, entry] : entries.value_or(decltype(entries)::value_type{})) {
      if (entry.is_file())
        files[path] = text_of(tarnel::ossel::content::read_whole(desk_->ossel, entry.as_file()).value());
    }
    return files;
  }
  // The folder's files by path, the state folder left out.
  std::map<std::string, std::string> folder_files() {
    std::map<std::string, std::string> files;
    for (auto it = std::filesystem::recursive_directory_iterator(team_.b_folder()); it != decltype(it)(); ++it) {
      const std::string path = it->path().lexically_relative(team_.b_folder()).generic_string();
      if (path == ".tarnel") {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file()) files[path] = read(path);
    }
    return files;
  }

  DeskTeam team_;
  cas::Hash32 main_;
  std::optional<context::Context> context_;
  std::optional<Desk> desk_;
};

TEST_F(SaveFolderTest, ChangesBecomeOneSaveWhoseTreeIsTheFolder) {
  write("level.txt", "one\ntwo\nTHREE\nfour\nfive\n");
  write("art/sky blue.txt", "blue\n");
  std::filesystem::remove(team_.b_folder() / "docs/notes.md");

  FolderSaved result = saved(with_message("  Brighter sky\nand a louder level  "));
  EXPECT_TRUE(result.saved);
  EXPECT_EQ(result.title, "Brighter sky");
  EXPECT_EQ(result.line, std::nullopt);
  EXPECT_EQ(result.files, 3u);

  const Commit save = head();
  EXPECT_EQ(save.kind, CommitKind::Save);
  EXPECT_EQ(save.message, "Brighter sky\nand a louder level");
  EXPECT_EQ(save.parents, std::vector<cas::Hash32>{main_});
  EXPECT_EQ(save.work, std::string(kWork));
  EXPECT_EQ(save.title, "Fix the level");
  EXPECT_EQ(save.author, "Bo Brand");
  EXPECT_EQ(save.base, main_);
  EXPECT_EQ(save.saved_by, std::nullopt);
  EXPECT_TRUE(save.clashes.empty());
  const std::set<std::string> targets(save.modified_targets.begin(), save.modified_targets.end());
  EXPECT_EQ(targets, (std::set<std::string>{"art/sky blue.txt", "docs/notes.md", "level.txt"}));

  // Read back byte for byte, the tree is exactly the folder.
  EXPECT_EQ(files_of(save.tree_root), folder_files());
  EXPECT_EQ(desk_->standing(), save.tree_root);
  EXPECT_EQ(desk_->work_named(kWork).value()->head, desk_->local.tip());
}

TEST_F(SaveFolderTest, NothingChangedMakesNoSave) {
  const std::string state_before = read(".tarnel/state");
  FolderSaved result = saved(with_message("Nothing"));
  EXPECT_EQ(result, FolderSaved{});
  EXPECT_EQ(desk_->local.tip(), main_);
  EXPECT_EQ(desk_->work_named(kWork).value()->head, std::nullopt);
  EXPECT_EQ(read(".tarnel/state"), state_before);

  // Nor does a second call after a save.
  write("level.txt", "changed\n");
  ASSERT_TRUE(saved().saved);
  const cas::Hash32 first = desk_->local.tip();
  EXPECT_FALSE(saved().saved);
  EXPECT_EQ(desk_->local.tip(), first);
}

TEST_F(SaveFolderTest, TheSaveSurvivesAReopen) {
  write("level.txt", "changed\n");
  write("new/thing.txt", "thing\n");
  ASSERT_TRUE(saved(with_message("Keep it")).saved);
  const cas::Hash32 id = desk_->local.tip();
  const cas::Hash32 root = head().tree_root;

  open();
  EXPECT_EQ(desk_->local.work, std::string(kWork));
  EXPECT_EQ(desk_->work_named(kWork).value()->head, id);
  EXPECT_EQ(desk_->standing(), root);
  auto changes = desk_->ossel.changes(desk_->journal, root);
  ASSERT_TRUE(changes) << changes.error();
  EXPECT_TRUE(changes->empty());
  EXPECT_EQ(desk_->journal.files().count("new/thing.txt"), 1u);

  auto kept = workspace::keep::Needs::read(desk_->ossel.store().root(), team_.b_folder());
  ASSERT_TRUE(kept);
  EXPECT_NE(std::ranges::find(kept->commits, id), kept->commits.end());

  auto log = tree::oplog::OpLog::open(tarnel::ossel::Local::path(team_.b_folder(), "log"));
  ASSERT_TRUE(log);
  auto last = log->head();
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->verb, "save");
}

TEST_F(SaveFolderTest, AnEmptyMessageIsMadeFromTheChanges) {
  write("a.txt", "a\n");
  write("b/b.txt", "b\n");
  EXPECT_EQ(saved(with_message(" \t ")).title, "Add a.txt, b.txt");
  std::filesystem::remove(team_.b_folder() / "a.txt");
  write("level.txt", "other\n");
  EXPECT_EQ(saved().title, "Update a.txt, level.txt");
}

TEST_F(SaveFolderTest, AnAgentsSaveNamesTheAgent) {
  context_->agent = "Helper";
  write("level.txt", "by the agent\n");
  ASSERT_TRUE(saved().saved);
  EXPECT_EQ(head().saved_by, "Helper");
  EXPECT_EQ(head().agent, "Helper");
  EXPECT_EQ(desk_->work_named(kWork).value()->agent, "Helper");
}

TEST_F(SaveFolderTest, NewFilesThatLookPrivateAreRefusedAllowedOrLeftOut) {
  write(".env", "TOKEN=secret\n");
  write("certs/server.PEM", "-----BEGIN\n");
  write("config/.env.example", "TOKEN=\n");
  // A file that already had a version is never risky, whatever its name.
  write("keys/.env", "SHARED=2\n");

  auto refused = save(with_risky(risky_files::Allowed{{".env"}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Not saved yet: 2 new files should probably not be shared.\n"
            "    .env: looks like it holds passwords or keys\n"
            "    certs/server.PEM: looks like it holds passwords or keys");
  EXPECT_EQ(refused.error().kind(), ErrorKind::PrivateFiles);
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{
                "If they should stay private, add their names to the .gitignore file and save again.",
                "If they really belong in the project: tarnel save --force"}));
  ASSERT_TRUE(refused.error().data());
  const auto* data = std::get_if<error_data::RiskyFiles>(&*refused.error().data());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->paths, (std::vector<std::string>{".env", "certs/server.PEM"}));
  EXPECT_EQ(desk_->local.tip(), main_);

  struct Case {
    std::string name;
    RiskyFiles risky;
    std::set<std::string> saved;
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {"allowed", risky_files::Allowed{{".env", "certs/server.PEM"}}, {".env", "certs/server.PEM"}, {}},
      {"all", risky_files::All{}, {".env", "certs/server.PEM"}, {}},
      {"left out", risky_files::LeftOut{}, {}, {".env", "certs/server.PEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    back_to_main({".env", "certs/server.PEM", "config/.env.example"});
    write(".env", "TOKEN=secret\n");
    write("certs/server.PEM", "-----BEGIN\n");
    write("config/.env.example", "TOKEN=\n");
    write("keys/.env", "SHARED=2\n");
    FolderSaved result = saved(with_risky(c.risky));
    ASSERT_TRUE(result.saved);
    const auto files = files_of(head().tree_root);
    EXPECT_EQ(files.at("keys/.env"), "SHARED=2\n");
    EXPECT_TRUE(files.contains("config/.env.example"));
    for (const std::string& path : c.saved) EXPECT_TRUE(files.contains(path)) << path;
    for (const std::string& path : c.left) {
      EXPECT_FALSE(files.contains(path)) << path;
      EXPECT_EQ(read(path), path == ".env" ? "TOKEN=secret\n" : "-----BEGIN\n");
    }
    // What was left out is still there to save.
    auto changes = desk_->ossel.changes(desk_->journal, head().tree_root);
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->size(), c.left.size());
  }
}

TEST_F(SaveFolderTest, ASideIsRefusedUnlessItIsMineOrTheirsAndThereIsAClash) {
  write("level.txt", "changed\n");
  struct Case {
    std::optional<std::string> keep;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"both", "Say which version to keep: \"mine\" or \"theirs\"."},
           {"", "Say which version to keep: \"mine\" or \"theirs\"."},
           {"theirs", "There is no clash to settle right now, so there is nothing to choose between."},
       }) {
    auto refused = save(keeping(c.keep));
    ASSERT_FALSE(refused) << *c.keep;
    EXPECT_EQ(refused.error().message(), c.message);
  }
  EXPECT_EQ(desk_->local.tip(), main_);
}

TEST_F(SaveFolderTest, TheFolderMustStillBeOnTheWork) {
  write("level.txt", "changed\n");
  desk_->local.work = "bo/other";
  auto refused = save();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("This folder was turned to another piece of work"));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::desk
