/*
 * Checks how a shortage on the computer (disk room, a disk that takes no changes, open files,
 * memory) is recognised and told to the user. Words go through shortage_in and error numbers
 * through shortage_of; shortage_error turns a known kind into a TarnelError, while told_plainly
 * takes an existing error and either retells it as a shortage or hands it back equal. The
 * shortages are made up from text and error codes, so no disk has to be full.
 */
#include "verbs/shortage.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;

TEST(Shortages, AreReadFromTheSystemsWordsInAnyCaseAndFromErrorNumbers) {
  struct Case {
    std::string text;
    std::optional<Shortage> shortage;
  };
  // Four wordings lead to Room, in mixed case and with the telling words at the start, middle or
  // end. The last two must give nothing: an unreachable host is no shortage, and "too large to
  // read whole" speaks of one file's size.
  const std::vector<Case> cases = {
      {"error: unable to write file m_level.txt: No space left on device", Shortage::Room},
      {"write /x/.git/lfs/tmp/obj: no space left on device", Shortage::Room},
      {"fatal: sha1 file '.git/index.lock' write error. Out of diskspace", Shortage::Room},
      {"Disk quota exceeded", Shortage::Room},
      {"Unable to create '/g/.git/index.lock': Read-only file system.", Shortage::ReadOnly},
      {"fatal: Too many open files", Shortage::OpenFiles},
      {"fatal error: runtime: out of memory", Shortage::Memory},
      {"fatal: unable to access 'https://example.com/': Could not resolve host", std::nullopt},
      {"That file is too large to read whole.", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(shortage_in(c.text), c.shortage) << c.text;
  EXPECT_EQ(shortage_of(std::make_error_code(std::errc::no_space_on_device)), Shortage::Room);
  EXPECT_EQ(shortage_of(std::make_error_code(std::errc::read_only_file_system)),
            Shortage::ReadOnly);
  EXPECT_EQ(shortage_of(std::make_error_code(std::errc::too_many_files_open)), Shortage::OpenFiles);
  // A refused permission stays apart from ReadOnly, though both stop a write.
  EXPECT_EQ(shortage_of(std::make_error_code(std::errc::permission_denied)), std::nullopt);
}

// Git LFS under a memory limit once printed a Go stack dump of 250 lines
// after the one that matters.
TEST(Shortages, KeepOnlyAFewLinesOfTheSystemsWordsAndTheOneThatNamesTheShortage) {
  // The telling line comes second, so keeping just the start of the text would not be enough.
  std::string dump =
      "Something went wrong running \"git add\".\nfatal error: runtime: out of memory\n";
  for (int line = 0; line < 250; ++line)
    dump += "goroutine " + std::to_string(line) + " [running]:\n";
  TarnelError told =
      told_plainly(std::vector<fs::path>{"/games/cave"},
                   TarnelError("Something went wrong running \"git add\".").details(dump));
  EXPECT_EQ(told.message(), "This computer ran out of memory.");
  // The opening line and the 250 goroutine lines are gone; the ellipsis on a line of its own marks
  // the cut.
  EXPECT_EQ(told.details(), "fatal error: runtime: out of memory\n\u2026");
  EXPECT_EQ(told.kind(), ErrorKind::Broken);

  TarnelError short_text = shortage_error(Shortage::Room, std::vector<fs::path>{"/games/cave"},
                                          "No space left on device");
  // A text that fits is kept whole, with no ellipsis.
  EXPECT_EQ(short_text.details(), "No space left on device");
}

TEST(Shortages, NameTheFolderThatRanOut) {
  testing::ScratchFolder scratch;
  const std::vector<fs::path> folders = {scratch.path()};
  TarnelError full = shortage_error(Shortage::Room, folders, "No space left on device");
  EXPECT_EQ(full.message(), "There is not enough room on this computer's disk.");
  EXPECT_EQ(full.hints(),
            std::vector<std::string>{"The disk that holds \"" + scratch.path().string() +
                                     "\" is full. Make some room on it, then try again."});
  TarnelError read_only = shortage_error(Shortage::ReadOnly, folders, "Read-only file system");
  // Here the folder is named in the message itself, while a full disk names it in the hint.
  EXPECT_EQ(read_only.message(), "Tarnel cannot write to \"" + scratch.path().string() +
                                     "\": its disk takes no changes.");
}

TEST(Shortages, LeaveOtherErrorsAndErrorsThatSayItAlreadyAsTheyWere) {
  const std::vector<fs::path> folders = {"/games/cave"};
  // The details do say "out of memory", but they belong to a failed check, whose message, data and
  // kind must survive.
  TarnelError check = TarnelError("The checks did not pass.")
                          .details("build: fatal error: out of memory")
                          .data(error_data::FailedChecks{{"build"}})
                          .kind(ErrorKind::CheckFailed);
  EXPECT_EQ(told_plainly(folders, check), check);
  TarnelError offline = TarnelError("Could not reach GitHub.").details("Could not resolve host");
  EXPECT_EQ(told_plainly(folders, offline), offline);
  // The message is already the one for Room; telling it again would lose the hint about 3 MB.
  TarnelError said = TarnelError("There is not enough room on this computer's disk.")
                         .hint("Bringing the latest in needs about 3 MB.")
                         .details("No space left on device");
  EXPECT_EQ(told_plainly(folders, said), said);
}

}  // namespace
}  // namespace tarnel::verbs
