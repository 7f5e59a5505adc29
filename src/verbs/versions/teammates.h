#pragma once
// The file's versions in teammates' pieces of work that have not shipped:
// one per remote branch whose file differs from main's and from where the
// branch left main.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "git/object_names.h"
#include "process/alongside.h"
#include "verbs/versions/look_names.h"
#include "verbs/versions/version.h"
#include "verbs/versions/work_walk.h"
#include "verbs/work.h"

namespace tarnel::verbs::versions {

// A teammate's branch on the remote.
struct RemoteBranch {
  std::string ref;  // full name
  std::string tip;  // the object the ref names
  std::string work;
  bool commit = false;  // the ref names a commit, not a tag
};

// The remote's refs and the replacement refs, as "name<TAB>id<TAB>type"
// lines in one listing; and the run that lists them.
TarnelResult<std::vector<std::string>> remote_refs(const context::Context& context);
git::Args remote_refs_args(const context::Context& context);
// The remote's branches in that listing other than HEAD and main, in the
// listing's order.
std::vector<RemoteBranch> remote_branches_in(const context::Context& context, const std::vector<std::string>& lines);
// The same, listed now.
TarnelResult<std::vector<RemoteBranch>> remote_branches(const context::Context& context);
// Those of them other than the folder's own `branch`.
std::vector<RemoteBranch> teammates_branches(std::vector<RemoteBranch> branches,
                                             const std::optional<std::string>& branch);

// What the history already read in one run: the file's object on main and
// on each branch, in the branches' order.
struct FileObjects {
  std::optional<std::string> main;
  std::vector<std::optional<std::string>> theirs;
};

// git's settings as listed in one run: whole, to key the walk by, when
// the listing ended well; and the works' agent settings among them.
struct SettingsRead {
  std::optional<std::string> listing;
  AgentSettings agents;
};
TarnelResult<SettingsRead> read_settings(const git::Git& git);

// The settings read from a listing "config -z --list" gave.
SettingsRead settings_of_listing(std::string listing);

// What the history begins before it knows whether teammates' works need
// it, so that git works on it meanwhile: the walk of the remote's branches
// (made first, before the refs are listed), the settings, whose agent
// settings count once there are works to ask them of, and the remote's refs
// as listed once they are. Settings the operation listed already come as
// taken, with nothing begun.
struct TeammatesAhead {
  EveryBranchWalk walk;
  std::optional<process::Alongside<TarnelResult<SettingsRead>>> settings;
  std::string refs;
  std::optional<TarnelResult<SettingsRead>> settings_taken{};

  // The settings, waited for the first time they are asked and kept for
  // whoever asks after.
  TarnelResult<SettingsRead>& settings_read() {
    if (!settings_taken) settings_taken.emplace(settings->take());
    return *settings_taken;
  }
};

// Newest first; main must exist. The file where each work left main is
// asked of `names`.
TarnelResult<std::vector<Version>> teammates_versions(context::Context& context, std::string_view path,
                                                      const std::vector<RemoteBranch>& branches,
                                                      const FileObjects& objects, LookNames& names,
                                                      TeammatesAhead& ahead);

}  // namespace tarnel::verbs::versions
