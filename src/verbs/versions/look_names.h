#pragma once
// What names name for one look at a file's history (git/object_names.h),
// kept beside git's own files, so that a look whose refs did not move
// starts no cat-file.
//
// A look asks names of refs ("HEAD:<path>", "<branch>:<path>", main's
// commit) and of commits by id. Their answers depend on the refs named, the
// replacement refs, the settings, the run and objects, which never change
// under their ids. The key holds all but the objects: the run, the settings
// as listed, HEAD's file, its branch's file and every file the remote's refs
// are read from (kept_refs_listing.h's remote_ref_files); it is read as the
// look begins and again once it has asked everything, and what was asked is
// kept only when the two agree. A record answers the names it holds in the
// order they were asked; the first name it does not hold starts git, which
// answers the rest. Where HEAD or main does not name a plain ref on disk,
// nothing is kept.
//
// Movable; used from one thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/object_names.h"

namespace tarnel::verbs::versions {

class LookNames {
 public:
  // For a look at `path`; `settings` is what "git config -z --list" lists on
  // the look's handle, and without it nothing is kept or read. git starts at
  // once unless a record may answer.
  static TarnelResult<LookNames> start(const context::Context& context, const std::string& path,
                                       const std::optional<std::string>& settings);

  // As git::ObjectNames::ask.
  TarnelResult<std::vector<std::optional<std::string>>> ask(const std::vector<std::string>& names);

  // Once everything is asked: keeps what was asked when the key, read
  // again, still stands, and gives what is left to do off the look's
  // thread, letting git go. Failures are ignored.
  std::function<void()> finish();

 private:
  LookNames() = default;
  TarnelResult<std::optional<std::string>> ask_git(const std::string& name);
  TarnelResult<void> start_git();

  const context::Context* context_ = nullptr;
  std::string run_;
  std::string settings_;
  std::string record_name_;
  std::optional<std::string> key_;  // nothing when nothing is kept
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;  // the record's, in order
  bool following_ = false;  // still answering from the record
  std::optional<git::ObjectNames> git_;
  std::vector<std::pair<std::string, std::optional<std::string>>> asked_;
  bool failed_ = false;
};

// At most this many looks' names are kept.
inline constexpr std::size_t kKeptLookNames = 64;

}  // namespace tarnel::verbs::versions
