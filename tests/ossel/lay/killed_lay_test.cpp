// Lays of more than a thousand files in a child process killed with SIGKILL, at
// random moments and at each step a lay passes: the next opening's recovery
// and a new lay always leave the folder holding one version whole, with the
// person's unsaved work and own files untouched and no temporary file of the
// dead process left behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "ossel/lay/laying.h"
#include "workspace/atomic_write.h"

namespace tarnel::ossel {
namespace {

using testing::Files;
namespace fs = std::filesystem;

constexpr int kFiles = 1200;
const std::string kEdited = "f/0/file_1.txt";  // a file neither version changes
const std::string kEditedText = "the person's unsaved edit, longer than the file\n";
const std::string kOwnFile = "mine.txt";

std::string path_of(int i) {
  return "f/" + std::to_string(i % 40) + "/file_" + std::to_string(i) + ".txt";
}

Files version_a() {
  Files files;
  for (int i = 0; i < kFiles; ++i) files[path_of(i)] = "a " + std::to_string(i) + "\n";
  return files;
}

// Every third file changed, every fifth removed, a few hundred added.
Files version_b() {
  Files files;
  for (int i = 0; i < kFiles; ++i) {
    if (i % 5 == 0) continue;
    files[path_of(i)] =
        i % 3 == 0 ? "b " + std::to_string(i) + " changed\n" : "a " + std::to_string(i) + "\n";
  }
  for (int i = kFiles; i < kFiles + 300; ++i)
    files[path_of(i)] = "b new " + std::to_string(i) + "\n";
  return files;
}

// What the child does when it is not killed first: lays, then saves the
// folder's state (the commit it stands on) and clears the record, as the
// opening's state save does.
enum class Stop {
  Never,
  Random,
  JournalCopied,
  RecordWritten,
  AmongRemovals,
  AmongWrites,
  BeforeStateSave
};

class KilledLay : public testing::Laying {
 protected:
  void SetUp() override {
    b_ = hosted_.lay(version_b());
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename() != ".tarnel") fs::remove_all(entry.path());
    }
    a_ = hosted_.lay(version_a());
    tip_ = a_;
    write(kEdited, kEditedText);
    write(kOwnFile, "my own notes\n");
  }

  Files expected(const cas::Hash32& root) const {
    Files files = root == a_ ? version_a() : version_b();
    files[kEdited] = kEditedText;
    files[kOwnFile] = "my own notes\n";
    return files;
  }

  fs::path tip_file() const { return folder() / ".tarnel" / "test-tip"; }

  [[noreturn]] void child(const cas::Hash32& target, Stop stop) {
    int removed = 0;
    int written = 0;
    auto watch = [&](LayStep step) {
      const bool now =
          (stop == Stop::JournalCopied && step == LayStep::JournalCopied) ||
          (stop == Stop::RecordWritten && step == LayStep::RecordWritten) ||
          (stop == Stop::AmongRemovals && step == LayStep::Removed && ++removed == 120) ||
          (stop == Stop::AmongWrites && step == LayStep::Written && ++written == 300);
      if (now) ::raise(SIGKILL);
    };
    Journal loaded = journal();
    if (!lay_watched(handle(), loaded, target, {}, FetchProgress(), watch)) ::_exit(2);
    if (stop == Stop::BeforeStateSave) ::raise(SIGKILL);
    if (!workspace::write_file_atomically(tip_file(), target.to_hex(), true)) ::_exit(3);
    Moving::clear(handle());
    ::_exit(0);
  }

  // Runs one lay to `target` in a child, killed as `stop` says (or after
  // `delay` for a random stop); gives whether it was killed.
  bool lay_in_child(const cas::Hash32& target, Stop stop, std::chrono::microseconds delay) {
    const pid_t pid = ::fork();
    if (pid == 0) child(target, stop);
    if (stop == Stop::Random) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      return false;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // The next opening: the commit the saved state names, recovery, and a
  // lay to the target, whose state is then saved.
  void reopen_and_lay(const cas::Hash32& target) {
    if (auto saved = platform::read_file(tip_file())) tip_ = cas::Hash32::from_hex(*saved).value();
    Journal loaded = journal();
    ASSERT_TRUE(recover_from_cut_lay(handle(), loaded, tip_)) << "recovering";
    EXPECT_TRUE(temp_files().empty()) << temp_files().front();
    EXPECT_FALSE(has_record());
    const cas::Hash32 standing = journal().base();
    ASSERT_TRUE(standing == a_ || standing == b_);
    EXPECT_EQ(folder_files(), expected(standing)) << "one version whole";

    ASSERT_TRUE(lay(target)) << lay(target).error();
    Moving::clear(handle());
    tip_ = target;
    fs::remove(tip_file());
    EXPECT_EQ(folder_files(), expected(target));
  }

  cas::Hash32 a_, b_, tip_;
};

TEST_F(KilledLay, AtEachStepOfTheLay) {
  const std::vector<std::pair<const char*, Stop>> stops = {
      {"after journal-before", Stop::JournalCopied},    {"after moving", Stop::RecordWritten},
      {"among removals", Stop::AmongRemovals},          {"among writes", Stop::AmongWrites},
      {"before the state save", Stop::BeforeStateSave},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(lay_in_child(b_, stop, {}));
    reopen_and_lay(b_);
    ASSERT_TRUE(lay(a_));
    Moving::clear(handle());
    tip_ = a_;
  }
}

TEST_F(KilledLay, AtRandomMoments) {
  // A whole lay sets the scale of the moments.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(lay_in_child(b_, Stop::Never, {}));
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  reopen_and_lay(a_);

  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::int64_t> moment(0, whole.count() * 6 / 5);
  int killed = 0;
  for (int round = 0; round < 6; ++round) {
    const cas::Hash32 target = round % 2 == 0 ? b_ : a_;
    killed += lay_in_child(target, Stop::Random, std::chrono::microseconds(moment(random))) ? 1 : 0;
    reopen_and_lay(target);
  }
  EXPECT_GT(killed, 0);
}

}  // namespace
}  // namespace tarnel::ossel
