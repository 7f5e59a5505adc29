#pragma once
// What every opening asks git before the game's own work, its version,
// where the game is and every setting, kept in git's folder of the game,
// so that an opening whose answers cannot have changed starts no git for
// them.
//
// The key holds everything those answers are read from: the program's
// file, the whole runs (arguments, folder, environment, every GIT_
// variable, HOME and XDG_CONFIG_HOME), the folders from where git starts
// up to the top, none of which may hold a ".git" or look like a bare
// repository before the top and all on one file system, and the digest of
// the whole bytes of every settings file git may read. The repository must
// look as git wants it (HEAD, objects and refs there, folders owned by this
// user).
// Anything git might read or decide besides leaves the answers to git,
// asked every time as before: an include in the settings, a ".git" file
// (a worktree or submodule), a variable that moves git's files or gives
// settings (GIT_DIR, GIT_CONFIG_PARAMETERS, ...), an extension of the
// repository format, a program that is not one binary. Answers are kept
// only when the key read before git ran is read again after it.
//
// A kept answer is only ever a shortcut: a record that cannot be read, is
// damaged or was written for another key is passed over, and a failure to
// keep one is ignored.

#include <filesystem>
#include <optional>
#include <string>

#include "git/git.h"

namespace tarnel::context {

struct OpeningAnswers {
  std::string version;   // what "git --version" wrote, trimmed
  std::string places;    // what the question of where the game is wrote
  std::string settings;  // what "config -z --list" wrote
};

class KeptOpening {
 public:
  // The key of opening `folder` with `probe`, whose question of where the
  // game is takes `places_args`; nothing when the answers cannot be keyed.
  static std::optional<KeptOpening> of(const git::Git& probe, const std::filesystem::path& folder,
                                       const git::Args& places_args);

  // The answers kept for this key, if any read back whole.
  std::optional<OpeningAnswers> kept() const;
  // Keeps `answers`, asked since this key was read, when nothing they are
  // read from moved meanwhile and they are of a kind that may be kept.
  void keep(const OpeningAnswers& answers) const;

  // What the key is made of, for tests: equal keys name the same answers.
  const std::string& key() const { return key_; }
  const std::filesystem::path& record() const { return record_; }

 private:
  KeptOpening(git::Git probe, std::filesystem::path folder, git::Args places_args, std::string key,
              std::filesystem::path record);

  git::Git probe_;
  std::filesystem::path folder_;
  git::Args places_args_;
  std::string key_;
  std::filesystem::path record_;
};

// The folder the records are kept in, under git's folder of the game.
inline constexpr const char* kKeptOpeningFolder = "tarnel-opening";
// At most this many records are kept, one for each way of opening.
inline constexpr std::size_t kKeptOpenings = 8;

}  // namespace tarnel::context
