#include "ossel/lay/roll_back.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ossel/commit.h"
#include "ossel/lay/laying.h"
#include "platform/atomic_file.h"
#include "workspace/atomic_write.h"

namespace tarnel::ossel {
namespace {

using testing::Files;
namespace fs = std::filesystem;

class RollBack : public testing::Laying {
 protected:
  // A lay that finished but whose folder state was never saved: the record
  // and the journal copy are still there, and the commit is still at A.
  void lay_without_saving_state(const cas::Hash32& root) {
    ASSERT_TRUE(lay(root)) << lay(root).error();
  }
};

const Files kA = {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}, {"c.txt", "charlie\n"},
                  {"d.txt", "delta\n"}, {"e.txt", "echo\n"},  {"gone/deep/g.txt", "golf\n"}};
const Files kB = {{"a.txt", "ALPHA\n"}, {"b.txt", "BRAVO\n"}, {"c.txt", "CHARLIE\n"},
                  {"d.txt", "DELTA\n"}, {"e.txt", "ECHO\n"},  {"new/deep/n.txt", "new\n"}};

TEST_F(RollBack, ALayFailingOnItsThirdOfFiveFilesIsPutBackAtOnce) {
  const cas::Hash32 a = hosted_.lay(kA);
  const cas::Hash32 b = with_mode(version_of(kB), "c.txt", cas::kModeSymlink);
  ASSERT_FALSE(lay(b));
  EXPECT_EQ(folder_files(), kA);
  EXPECT_FALSE(has_record());
  EXPECT_FALSE(has_journal_copy());
  Journal back = journal();
  EXPECT_EQ(back.base(), a);
  EXPECT_TRUE(handle().changes(back, a)->empty());
  EXPECT_FALSE(fs::exists(folder() / "new"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(RollBack, TheOpeningPutsBackALayWhoseStateWasNotSaved) {
  const cas::Hash32 a = hosted_.lay(kA);
  const cas::Hash32 b = version_of(kB);
  lay_without_saving_state(b);
  write("a.txt", "edited after the lay\n");

  ASSERT_TRUE(recover(a)) << recover(a).error();
  Files expected = kA;
  expected["a.txt"] = "edited after the lay\n";  // no lay put that there
  EXPECT_EQ(folder_files(), expected);
  EXPECT_FALSE(fs::exists(folder() / "new")) << "a new file's folders go with it";
  EXPECT_FALSE(has_record());
  EXPECT_FALSE(has_journal_copy());
  Journal back = journal();
  EXPECT_EQ(back.base(), a);
  EXPECT_EQ(testing::HostedFolder::paths_of(handle().changes(back, a).value()),
            std::vector<std::string>{"a.txt"});
}

TEST_F(RollBack, OneRollBackUndoesTwoLaysCutShort) {
  const cas::Hash32 a = hosted_.lay(kA);
  lay_without_saving_state(version_of(kB));
  lay_without_saving_state(version_of({{"a.txt", "third\n"}, {"z.txt", "zulu\n"}}));
  ASSERT_EQ(read_state_file(handle())->to.size(), 2u);
  ASSERT_TRUE(recover(a));
  EXPECT_EQ(folder_files(), kA);
  EXPECT_EQ(journal().base(), a);
}

TEST_F(RollBack, AFinishedLayIsOnlyCleared) {
  hosted_.lay(kA);
  const cas::Hash32 b = version_of(kB);
  lay_without_saving_state(b);
  ASSERT_TRUE(recover(b));
  EXPECT_EQ(folder_files(), kB);
  EXPECT_FALSE(has_record());
  EXPECT_FALSE(has_journal_copy());
}

TEST_F(RollBack, AClashFileMadeByTheLayIsRecognisedThroughLaid) {
  const cas::Hash32 a = hosted_.lay({{"art.png", "base"}, {"notes.txt", "one\ntwo\n"}});
  const std::vector<Clash> clashes =
      art_and_notes_clashes("one\ntwo\n", "one\nmine\n", "one\ntheirs\n");
  ASSERT_TRUE(lay(content::write_entries(handle(), a, {}, clashes).value(), clashes));
  ASSERT_NE(*read("notes.txt"), "one\ntwo\n");

  ASSERT_TRUE(recover(a));
  EXPECT_EQ(folder_files(), (Files{{"art.png", "base"}, {"notes.txt", "one\ntwo\n"}}));
}

// Without the journal's copy the journal as loaded is used: what it records
// as laid stays, and nothing is lost.
TEST_F(RollBack, AMissingJournalCopyKeepsWhatTheJournalRecords) {
  const cas::Hash32 a = hosted_.lay(kA);
  lay_without_saving_state(version_of(kB));
  fs::remove(journal_before_path(handle()));
  ASSERT_TRUE(recover(a));
  EXPECT_EQ(folder_files(), kB);
  EXPECT_FALSE(has_record());
}

TEST_F(RollBack, ARecordThatDoesNotReadIsClearedWithoutRollingBack) {
  const std::vector<std::string> texts = {
      "not json",
      R"({"from":"00","to":[]})",
      R"({"from":")" + std::string(64, '0') + R"(","to":["xyz"]})",
  };
  const cas::Hash32 a = hosted_.lay(kA);
  lay_without_saving_state(version_of(kB));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(workspace::write_file_atomically(Moving::path(handle()), text, false));
    ASSERT_TRUE(recover(a));
    EXPECT_FALSE(has_record());
    EXPECT_EQ(folder_files(), kB);
  }
}

// The old file's content is nowhere to be had (this computer has no key for
// the server): the roll back stops with the one message, the step's own
// words as details, and leaves the record for the next try.
TEST_F(RollBack, AFailedStepIsToldAsAnInterruptedLay) {
  const cas::Hash32 a = hosted_.lay(kA);
  lay_without_saving_state(version_of(kB));
  auto before = Journal::load_file(folder(), journal_before_path(handle())).value();
  cas::FileSpec lost = before.files().at("a.txt").spec;
  lost.id.bytes[0] ^= 0xff;
  ASSERT_TRUE(before.record("a.txt", lost, before.files().at("a.txt").stamp));
  ASSERT_TRUE(
      workspace::write_file_atomically(journal_before_path(handle()), before.encode(), true));
  // The folder must hold what the lay put there for the path to be put back.
  auto back = recover(a);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message(),
            "Tarnel was stopped while it was changing this folder's files, and they could not be "
            "put back yet.");
  EXPECT_EQ(back.error().hints(),
            std::vector<std::string>{"Make sure the folder can be written to and that no other "
                                     "program has its files open, then try again."});
  EXPECT_FALSE(back.error().details().empty());
  EXPECT_TRUE(has_record());
  EXPECT_TRUE(has_journal_copy());
  EXPECT_EQ(*read("a.txt"), "ALPHA\n") << "nothing is removed before its old file is at hand";
}

TEST(InterruptedLay, KeepsOnlyTheStepsMessageAsDetails) {
  const TarnelError step =
      TarnelError("disk full").hint("free space").details("deep").kind(ErrorKind::Broken);
  const TarnelError told = interrupted_lay(step);
  EXPECT_EQ(told.details(), "disk full");
  EXPECT_EQ(told.kind(), ErrorKind::Ordinary);
  EXPECT_EQ(told.hints().size(), 1u);
}

pid_t a_process_that_is_gone() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A save, lay or state write killed between writing a file and putting it
// in place leaves a temporary file; the next opening removes those of any
// file whose writer is gone, and nothing else.
TEST_F(RollBack, TheOpeningRemovesTemporaryFilesOfWritersThatDied) {
  hosted_.lay(kA);
  const std::string gone = std::to_string(a_process_that_is_gone());
  const std::string mine = std::to_string(::getpid());
  const std::string living = std::to_string(::getppid());
  const std::vector<std::string> removed = {
      ".file." + gone + ".3.0c1f2e3d.tmp", ".journal." + gone + ".0.0c1f2e3d.tmp",
      ".state." + gone + ".7.0c1f2e3d.tmp", ".notes." + gone + ".0.0c1f2e3d.tmp"};
  const std::vector<std::string> kept = {
      ".file." + mine + ".3.0c1f2e3d.tmp",     // this process, mid-write
      ".state." + living + ".3.0c1f2e3d.tmp",  // another living process
      "." + gone + ".3.0c1f2e3d.tmp",          // no file name before the process
      ".state." + gone + ".x.0c1f2e3d.tmp",
      ".state.-1.3.0c1f2e3d.tmp",
      ".state.0.3.0c1f2e3d.tmp",
      ".state.12x.3.0c1f2e3d.tmp",
      "state." + gone + ".3.0c1f2e3d.tmp",
      ".state." + gone + ".3.0c1f2e3d.tmp.kept",
      "file.tmp"};
  // The commit cache of the per-user store is written the same way.
  const fs::path cache = commit_cache_path(handle().store().root(), cas::Hash32{}).parent_path();
  fs::create_directories(cache);
  const std::string record(62, '0');
  for (const auto& name : removed) write(".tarnel/" + name, "x");
  for (const auto& name : kept) write(".tarnel/" + name, "x");
  std::ofstream(cache / ("." + record + "." + gone + ".0.0c1f2e3d.tmp")) << "x";
  std::ofstream(cache / ("." + record + "." + living + ".0.0c1f2e3d.tmp")) << "x";
  ASSERT_TRUE(recover(journal().base()));
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder() / ".tarnel" / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder() / ".tarnel" / name)) << name;
  EXPECT_FALSE(fs::exists(cache / ("." + record + "." + gone + ".0.0c1f2e3d.tmp")));
  EXPECT_TRUE(fs::exists(cache / ("." + record + "." + living + ".0.0c1f2e3d.tmp")));
}

}  // namespace
}  // namespace tarnel::ossel
