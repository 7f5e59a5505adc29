#pragma once
// The work branch and what the folder's work is: a piece of work is a local
// branch other than main, with a copy of the same name on the remote. The
// small readers here are shared by every operation on a git-kept game:
// fetching the remote with its lock refs, whether a work has shipped, what
// the folder's work changes, commit trailers and the agent that made a work.
//
// Commit trailers the system writes: Tarnel-Branch (ship and lock commits),
// Tarnel-Agent (commits an agent made), Tarnel-Undo (take-backs) and
// Tarnel-Lock (lock commits).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "git/config_entries.h"
#include "git/git.h"

namespace tarnel::verbs {

// The folder's work in progress.
struct MyWork {
  // "HEAD", or a commit that also holds the unsaved changes of tracked
  // files as "git stash create" records them (verbs/unsaved_commit.h).
  std::string tip;
  std::vector<std::string> changed;    // what the work changes compared with main, saved or not
  std::vector<std::string> new_files;  // untracked files
  std::vector<std::string> unsaved;    // every path git's status lists
};

// The branch HEAD is on; nothing when HEAD is detached.
TarnelResult<std::optional<std::string>> current_branch(const git::Git& git);

// Fetches the remote with its lock refs ("--prune" also removes branches
// and lock refs the remote no longer has). Whether the remote was reached;
// false without a remote, and for a remote that is down or too slow, which
// no caller treats as an error by itself. A fetch that could not write what
// it brought (a full disk, a git folder that takes no writes) is the error
// that says so.
TarnelResult<bool> fetch_remote(context::Context& context);
// The same with a handle and the remote's name of the caller's own, for a
// fetch run on another thread.
TarnelResult<bool> fetch_remote(const git::Git& git, const std::string& remote);

// Whether the work has shipped: it carries a shipped mark that counts, and
// its remote copy is gone, is in HEAD, or is already in main. False while
// git is in the middle of an operation.
TarnelResult<bool> work_has_shipped(context::Context& context, std::string_view work);
// The same, with what git is in the middle of as the caller already knows
// it (`busy`, as Git::busy answered it).
TarnelResult<bool> work_has_shipped(context::Context& context, std::string_view work,
                                    const std::optional<std::string>& busy);

// The same, for a caller that is not in the middle of one of git's
// operations and has just read HEAD's commit and whether the work's remote
// copy and main name commits.
struct WorkRefs {
  std::string head;
  bool copy_exists = false;
  bool main_exists = false;
};
TarnelResult<bool> work_has_shipped(context::Context& context, std::string_view work, const WorkRefs& refs);

// The piece of work in progress in the folder, which is what holds locks:
// the branch HEAD is on, unless HEAD is detached, on main, or on a work
// that has shipped.
TarnelResult<std::optional<std::string>> work_in_progress(context::Context& context);

// The commit the main ref names, or nothing.
TarnelResult<std::optional<std::string>> main_commit(const context::Context& context);

TarnelResult<MyWork> my_work(context::Context& context);
// The same, with the folder's status entries as the caller knows them.
TarnelResult<MyWork> my_work(context::Context& context, const std::vector<git::StatusEntry>& entries);

// The value of the trailer `key` in the commit; empty when it has none.
TarnelResult<std::string> trailer_value(const git::Git& git, std::string_view commit, std::string_view key);

// The agent that made the work: its branch setting, else the first
// Tarnel-Agent trailer among its commits that main lacks; empty for none.
TarnelResult<std::string> agent_of(context::Context& context, std::string_view work, std::string_view tip);

// The first non-empty value, trimmed, in Tarnel-Agent trailer values as
// "%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)" writes them, a
// line a commit; empty for none.
std::string first_agent_value(std::string_view trailers);

// Every work's agent setting, read in one run: work to agent, as agent_of
// reads each (the last value, trailing white space dropped; an empty one
// counts as none).
using AgentSettings = std::map<std::string, std::string, std::less<>>;
TarnelResult<AgentSettings> agent_settings(const git::Git& git);
// The same, out of settings already read (any of them; only works' agent
// settings count).
AgentSettings agent_settings_of(const std::vector<git::ConfigEntry>& entries);
// agent_of for a caller that asks it of many works: the settings as
// agent_settings read them, and whether main exists as the caller knows it.
TarnelResult<std::string> agent_of(context::Context& context, std::string_view work, std::string_view tip,
                                   const AgentSettings& settings, bool main_exists);

}  // namespace tarnel::verbs
