#pragma once
// The log of a file's versions on the team's main, kept beside git's own
// files so that looking at the file again does not run it again while main
// stays where it was.
//
// The log starts from main's commit and reads nothing but commits, trees,
// the replacement refs and git's settings; commits never change under their
// ids. A record is found without git, so that no log need begin while the
// look waits for git to say what main is: by the run (walk_cache.h's
// run_key) and the commit main names on disk, whatever the remote's other
// refs. Once main moves, the next look runs the log beside its other
// questions and keeps it afresh. A record is used only once git's own
// answers agree with every piece of its key: main's commit, the replacement
// refs and the settings. A guess that was wrong costs the log run late,
// never a wrong list.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "git/git.h"
#include "verbs/versions/walk_cache.h"

namespace tarnel::verbs::versions {

// What git's answers say the log depends on besides the run.
struct MainListSeen {
  std::string main_commit;   // what main's name resolves to
  std::string replacements;  // the "refs/replace/" lines of the remote_refs listing
  std::string settings;      // "git config -z --list"
};

// The log of `args` (with `options`) from main kept for the next look; made
// before the log would begin. Nothing is kept where main is not one of the
// remote's branches or git could see other parents than commits name.
class KeptMainList {
 public:
  KeptMainList(const context::Context& context, const git::Args& args, const git::RunOptions& options);

  // Whether a record was found for main's commit as it is on disk: the log
  // then need not begin until found() says the record does not stand.
  bool found_ahead() const { return found_.has_value(); }
  // The log the record holds, when it was kept under exactly `seen`.
  std::optional<std::string> found(const MainListSeen& seen) const;

  // What stands on disk before the log runs and after it ended, so that a
  // log seen under moving refs is not kept.
  struct Watch {
    std::optional<std::string> refs;         // refs_on_disk
    std::optional<std::string> main_commit;  // main's commit on disk
  };
  Watch watch() const;
  // Keeps `log`, which ran between `before` and `after`, when nothing moved
  // meanwhile and main was `seen.main_commit` all along. Failures are ignored.
  void keep(const MainListSeen& seen, const Watch& before, const Watch& after, std::string_view log) const;

 private:
  const context::Context* context_;  // only while the look lasts
  std::filesystem::path folder_;
  std::optional<WalkKey> run_;
  std::optional<std::string> found_;  // the record's bytes, read back unchecked
};

// The commit id that `ref` names in the files of git's folder `common`,
// without git: the loose ref, else its line in packed-refs. Nothing for a
// symbolic ref, a ref store of another kind or anything that does not read.
std::optional<std::string> ref_on_disk(const std::filesystem::path& common, std::string_view ref);

// The lines of a remote_refs listing ("name<TAB>id<TAB>type") that name
// replacement refs, each ending in a line feed.
std::string replacement_lines(const std::vector<std::string>& listing);

// A packed-refs file larger than this is not read (a very large team's is a
// few megabytes).
inline constexpr std::size_t kLargestPackedRefs = std::size_t{256} << 20;

// At most this many logs are kept.
inline constexpr std::size_t kKeptMainLists = 64;

}  // namespace tarnel::verbs::versions
