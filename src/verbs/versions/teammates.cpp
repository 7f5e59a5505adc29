#include "verbs/versions/teammates.h"

#include "git/named_objects.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/versions/history.h"
#include "verbs/work.h"

namespace tarnel::verbs::versions {
namespace {

struct RemoteBranch {
  std::string ref;  // full name
  std::string tip;
  std::string work;
};

TarnelResult<std::vector<RemoteBranch>> remote_branches(context::Context& context) {
  std::string prefix = "refs/remotes/" + context.remote + "/";
  std::vector<std::string> lines =
      TARNEL_TRY(context.git.lines({"for-each-ref", "--format=%(refname)%09%(objectname)", prefix}));
  std::vector<RemoteBranch> branches;
  for (const std::string& line : lines) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string ref = line.substr(0, tab);
    branches.push_back({ref, line.substr(tab + 1), ref.substr(std::min(prefix.size(), ref.size()))});
  }
  return branches;
}

struct LastTouch {
  std::string author;
  std::int64_t when = 0;
};

// The latest commit of the work that changed the file, else the work's tip.
TarnelResult<LastTouch> last_touch(context::Context& context, const RemoteBranch& branch, const std::string& base,
                                   std::string_view path) {
  std::string answer = TARNEL_TRY(context.git.out_with(
      {"log", "-1", "--format=%an%x09%ct", base + ".." + branch.ref, "--", std::string(path)}, literal_paths()));
  if (answer.empty()) answer = TARNEL_TRY(context.git.out_with({"log", "-1", "--format=%an%x09%ct", branch.ref}));
  std::size_t tab = answer.find('\t');
  if (tab == std::string::npos) return LastTouch{};
  return LastTouch{answer.substr(0, tab), read_seconds(text::trim(answer.substr(tab + 1)))};
}

// A teammate's branch whose file differs from main's, with the file's
// object there and, once known, where the branch left main.
struct Candidate {
  const RemoteBranch* branch;
  std::optional<std::string> theirs;
  std::string base;
};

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

std::string in_commit(std::string_view revision, std::string_view path) {
  return std::string(revision) + ":" + std::string(path);
}

// The branches whose file is not main's, with the file's object in each;
// main's and every branch's file are looked up in one run.
TarnelResult<std::vector<Candidate>> differing_from_main(context::Context& context,
                                                         const std::vector<RemoteBranch>& branches,
                                                         std::string_view path) {
  std::vector<std::string> names{in_commit(context.main_ref, path)};
  for (const RemoteBranch& branch : branches) names.push_back(in_commit(branch.ref, path));
  std::vector<std::optional<std::string>> objects = TARNEL_TRY(git::named_objects(context.git, names));
  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    if (objects[i + 1] != objects[0]) candidates.push_back({&branches[i], objects[i + 1], {}});
  }
  return candidates;
}

}  // namespace

TarnelResult<std::vector<Version>> teammates_versions(context::Context& context, std::string_view path,
                                                      const std::optional<std::string>& branch) {
  std::vector<RemoteBranch> branches = TARNEL_TRY(remote_branches(context));
  std::erase_if(branches, [&](const RemoteBranch& remote) {
    return remote.work == "HEAD" || remote.work == context.main || remote.work == branch;
  });
  std::vector<Candidate> candidates = TARNEL_TRY(differing_from_main(context, branches, path));
  std::vector<Candidate> left;
  for (Candidate& candidate : candidates) {
    auto base = TARNEL_TRY(context.git.try_some({"merge-base", context.main_ref, candidate.branch->ref}));
    if (!base || *base == candidate.branch->tip) continue;
    candidate.base = std::move(*base);
    left.push_back(std::move(candidate));
  }
  std::vector<std::string> names;
  for (const Candidate& candidate : left) names.push_back(in_commit(candidate.base, path));
  std::vector<std::optional<std::string>> base_objects = TARNEL_TRY(git::named_objects(context.git, names));
  AgentSettings agents;
  if (!left.empty()) agents = TARNEL_TRY(agent_settings(context.git));
  std::vector<Version> versions;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (left[i].theirs == base_objects[i]) continue;
    const RemoteBranch& remote = *left[i].branch;
    LastTouch touch = TARNEL_TRY(last_touch(context, remote, left[i].base, path));
    std::string agent = TARNEL_TRY(agent_of(context, remote.work, remote.ref, agents, true));
    versions.push_back(teammate_version(left[i], base_objects[i], touch, agent));
  }
  sort_newest_first(versions);
  return versions;
}

}  // namespace tarnel::verbs::versions
