/*
 * Builds the list of teammates' unshipped versions of one file. The listing of the remote's refs
 * is parsed into branches, and those whose file equals main's are dropped at once. For the rest,
 * the walk or git tells where the branch left main, and a branch whose file is still as it was
 * there is dropped too. What remains is given an author, a time and an agent, taken from the walk
 * where it knew the work and from further git runs where it did not. The settings are shared
 * through TeammatesAhead, so they are waited for at most once.
 */
#include "verbs/versions/teammates.h"

#include "platform/try.h"
#include "text/text.h"
#include "verbs/versions/history.h"
#include "verbs/versions/work_walk.h"
#include "verbs/work.h"

namespace tarnel::verbs::versions {
namespace {

// Left at its defaults, an empty author and time 0, when git's answer holds no tab.
struct LastTouch {
  std::string author;
  std::int64_t when = 0;
};

// git's answer "{author}\t{time}", read.
LastTouch read_touch(std::string_view answer) {
  // "Ana\t1700000000" gives the author "Ana" and the time 1700000000.
  std::size_t tab = answer.find('\t');
  if (tab == std::string_view::npos) return LastTouch{};
  return LastTouch{std::string(answer.substr(0, tab)), read_seconds(text::trim(answer.substr(tab + 1)))};
}

// The latest commit of the work that changed the file, else the work's tip.
TarnelResult<LastTouch> last_touch(context::Context& context, const RemoteBranch& branch, const std::string& base,
                                   std::string_view path) {
  // The range base..ref leaves out commits main already had when the work began, and "--" keeps
  // the path from being read as a revision. %x09 writes the tab that read_touch splits at.
  std::string answer = TARNEL_TRY(context.git.out_with(
      {"log", "-1", "--format=%an%x09%ct", base + ".." + branch.ref, "--", std::string(path)}, literal_paths()));
  if (answer.empty()) answer = TARNEL_TRY(context.git.out_with({"log", "-1", "--format=%an%x09%ct", branch.ref}));
  return read_touch(answer);
}

// A teammate's branch whose file differs from main's, with the file's
// object there and, once known, where the branch left main; `straight`
// when the walk knew the work's shape.
struct Candidate {
  // Points into the caller's list of branches, which must stay in place while candidates are in
  // use.
  const RemoteBranch* branch;
  std::optional<std::string> theirs;
  std::string base;
  std::optional<StraightWork> straight;
};

// A missing file becomes an empty object id; `deleted` is set from the branch having no file, not
// from the empty text.
Version teammate_version(const Candidate& candidate, const std::optional<std::string>& base_object,
                         const LastTouch& touch, const std::string& agent) {
  const RemoteBranch& branch = *candidate.branch;
  Version version;
  version.commit = branch.tip;
  version.short_id = short_id(branch.tip);
  version.title = text::humanize(branch.work);
  version.author = touch.author;
  version.when = touch.when;
  version.object = candidate.theirs.value_or("");
  version.before = base_object.value_or("");
  if (!agent.empty()) version.agent = agent;
  version.work = branch.work;
  version.deleted = !candidate.theirs;
  version.kind = VersionKind::Teammate;
  return version;
}

// Needs objects.theirs to be as long as `branches`, index for index. A file missing on one side
// only counts as a difference; one missing on both does not.
std::vector<Candidate> differing_from_main(const std::vector<RemoteBranch>& branches, const FileObjects& objects) {
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    if (objects.theirs[i] != objects.main) candidates.push_back({&branches[i], objects.theirs[i], {}, {}});
  }
  return candidates;
}

// Where the candidate left main, from the walk, or from git for a work the
// walk cannot answer for; false when it has not left main at all.
TarnelResult<bool> find_base(context::Context& context, const WorkWalk& walk, Candidate& candidate) {
  const RemoteBranch& branch = *candidate.branch;
  // Only refs that name a commit were given to the walk as tips, so a tag goes straight to git.
  Fork fork = branch.commit ? walk.fork_of(branch.tip) : Fork(AskGit{});
  if (std::holds_alternative<InMain>(fork)) return false;
  if (auto* straight = std::get_if<StraightWork>(&fork)) {
    // The base is copied out first, because the next line moves the whole work away.
    candidate.base = straight->base;
    candidate.straight = std::move(*straight);
    return true;
  }
  // No common commit, or a common commit that is the tip itself, means there is no work to show:
  // in the second case main already holds the whole branch.
  auto base = TARNEL_TRY(context.git.try_some({"merge-base", context.main_ref, branch.ref}));
  if (!base || *base == branch.tip) return false;
  candidate.base = std::move(*base);
  return true;
}

// For a straight work the walk's author and time are joined in the form git's log would answer, so
// read_touch reads both and no git run is needed.
TarnelResult<LastTouch> touch_of(context::Context& context, const Candidate& candidate, std::string_view path) {
  if (!candidate.straight) return last_touch(context, *candidate.branch, candidate.base, path);
  std::string answer = candidate.straight->author + "\t" + candidate.straight->time;
  return read_touch(text::trim_end(answer));
}

// The commits already walked tell the agent only when the work is straight and the settings hold
// no entry for it; otherwise agent_of is asked with the ref and the settings.
TarnelResult<std::string> agent_for(context::Context& context, const Candidate& candidate,
                                    const AgentSettings& agents) {
  const RemoteBranch& branch = *candidate.branch;
  if (!candidate.straight || agents.contains(branch.work)) {
    return agent_of(context, branch.work, branch.ref, agents, true);
  }
  return agent_along(*candidate.straight);
}

// Revision "abc" and path "src/a.txt" give "abc:src/a.txt", git's name for a file in a commit.
std::string in_commit(std::string_view revision, std::string_view path) {
  return std::string(revision) + ":" + std::string(path);
}

}  // namespace

// The replacement refs are in the listing because it also keys the kept walk; remote_branches_in
// passes over them by their prefix.
git::Args remote_refs_args(const context::Context& context) {
  return {"for-each-ref", "--format=%(refname)%09%(objectname)%09%(objecttype)",
          "refs/remotes/" + context.remote + "/", "refs/replace/"};
}

TarnelResult<std::vector<std::string>> remote_refs(const context::Context& context) {
  return context.git.lines(remote_refs_args(context));
}

// With remote "origin", the line "refs/remotes/origin/fix<TAB>abc<TAB>commit" gives tip "abc",
// work "fix" and commit true. A line without a type still gives a branch, with commit false, so
// git is asked about it instead of the walk.
std::vector<RemoteBranch> remote_branches_in(const context::Context& context, const std::vector<std::string>& lines) {
  std::string prefix = "refs/remotes/" + context.remote + "/";
  std::vector<RemoteBranch> branches;
  for (const std::string& line : lines) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || !line.starts_with(prefix)) continue;
    std::size_t type_tab = line.find('\t', tab + 1);
    std::string ref = line.substr(0, tab);
    std::string tip = line.substr(tab + 1, type_tab == std::string::npos ? std::string::npos : type_tab - tab - 1);
    bool commit = type_tab != std::string::npos && line.substr(type_tab + 1) == "commit";
    // Taken before `ref` is moved into the list below.
    std::string work = ref.substr(prefix.size());
    if (work == "HEAD" || work == context.main) continue;
    branches.push_back({std::move(ref), std::move(tip), std::move(work), commit});
  }
  return branches;
}

TarnelResult<std::vector<RemoteBranch>> remote_branches(const context::Context& context) {
  return remote_branches_in(context, TARNEL_TRY(remote_refs(context)));
}

SettingsRead settings_of_listing(std::string listing) {
  SettingsRead read;
  // The entries are read while the listing is still here; the next line moves it away.
  read.agents = agent_settings_of(git::read_config_entries(listing));
  read.listing = std::move(listing);
  return read;
}

TarnelResult<SettingsRead> read_settings(const git::Git& git) {
  git::Output output = TARNEL_TRY(git.run({"config", "-z", "--list"}));
  // A git that ran but failed gives no listing and no agents instead of an error.
  if (!output.ok) return SettingsRead{};
  return settings_of_listing(std::move(output.stdout_text));
}

std::vector<RemoteBranch> teammates_branches(std::vector<RemoteBranch> branches,
                                             const std::optional<std::string>& branch) {
  // Without a branch of the folder's own the comparison is false for every entry, and nothing is
  // removed.
  std::erase_if(branches, [&](const RemoteBranch& remote) { return remote.work == branch; });
  return branches;
}

TarnelResult<std::vector<Version>> teammates_versions(context::Context& context, std::string_view path,
                                                      const std::vector<RemoteBranch>& branches,
                                                      const FileObjects& objects, LookNames& names_asked,
                                                      TeammatesAhead& ahead) {
  std::vector<Candidate> candidates = differing_from_main(branches, objects);
  std::vector<std::string> tips;
  for (const Candidate& candidate : candidates) {
    if (candidate.branch->commit) tips.push_back(candidate.branch->ref);
  }
  // The settings key the kept walk, and are waited for only when it is
  // looked for or kept. Settings that could not be read leave the walk
  // unkept, and are told only where the agents are read.
  auto listing = [&]() -> std::optional<std::string> {
    const TarnelResult<SettingsRead>& read = ahead.settings_read();
    return read ? read->listing : std::nullopt;
  };
  WorkWalk walk = TARNEL_TRY(ahead.walk.read(tips, ahead.refs, listing));
  std::vector<Candidate> left;
  for (Candidate& candidate : candidates) {
    if (TARNEL_TRY(find_base(context, walk, candidate))) left.push_back(std::move(candidate));
  }
  // One name for each work left, in the same order, so that base_objects[i] answers for left[i]
  // below.
  std::vector<std::string> names;
  for (const Candidate& candidate : left) names.push_back(in_commit(candidate.base, path));
  std::vector<std::optional<std::string>> base_objects = TARNEL_TRY(names_asked.ask(names));
  AgentSettings agents;
  if (!left.empty()) {
    const TarnelResult<SettingsRead>& read = ahead.settings_read();
    if (!read) return std::unexpected(read.error());
    agents = read->agents;
  }
  std::vector<Version> versions;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Here main changed the file and the work did not: with A at the base, B on main and A on the
    // branch, the branch differs from main but has nothing of its own to show. Skipping it first
    // also saves the runs for author and agent.
    if (left[i].theirs == base_objects[i]) continue;
    LastTouch touch = TARNEL_TRY(touch_of(context, left[i], path));
    std::string agent = TARNEL_TRY(agent_for(context, left[i], agents));
    versions.push_back(teammate_version(left[i], base_objects[i], touch, agent));
  }
  sort_newest_first(versions);
  return versions;
}

}  // namespace tarnel::verbs::versions
