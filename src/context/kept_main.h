#pragma once
// Which branch is main, when the project file names none, kept in git's
// folder of the game, so that an opening whose refs did not move starts no
// git to ask the remote's HEAD or which of main's usual names name a
// commit.
//
// The key holds the runs (program, arguments, folder, environment), the
// remote, whether it exists, every setting, and the whole bytes of every
// file the answer is read from: packed-refs (by its digest), the remote's
// HEAD, where it leads and every name its short form could be taken for,
// main's usual names and the replacement refs. An answer is kept only
// where the files alone explain it: main's name read from a symbolic HEAD,
// or the first of the usual names that has a ref, none before it having
// one. Any other way of keeping refs (a ref table, a link) leaves the
// question to git.

#include <filesystem>
#include <optional>
#include <string>

#include "git/git.h"

namespace tarnel::context {

class KeptMain {
 public:
  // The key of asking `git` which branch is main of `remote`; nothing when
  // the answer cannot be keyed.
  static std::optional<KeptMain> of(const git::Git& git, const std::filesystem::path& git_folder,
                                    const std::filesystem::path& common_git_folder,
                                    const std::string& remote, bool has_remote,
                                    const std::string& settings);

  std::optional<std::string> kept() const;
  // Keeps `main`, asked since this key was read, when the files alone
  // explain it and did not move meanwhile.
  void keep(const std::string& main) const;

 private:
  struct Key;
  KeptMain(git::Git git, std::filesystem::path git_folder, std::filesystem::path common_git_folder,
           std::string remote, bool has_remote, std::string settings, std::string key,
           std::filesystem::path record);
  std::optional<std::string> key_now() const;

  git::Git git_;
  std::filesystem::path git_folder_;
  std::filesystem::path common_;
  std::string remote_;
  bool has_remote_ = false;
  std::string settings_;
  std::string key_;
  std::filesystem::path record_;
};

inline constexpr const char* kKeptMainFolder = "tarnel-main";

}  // namespace tarnel::context
