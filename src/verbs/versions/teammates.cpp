#include "verbs/versions/teammates.h"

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

TarnelResult<std::optional<Version>> teammate_version(context::Context& context, const RemoteBranch& branch,
                                                      std::string_view path,
                                                      const std::optional<std::string>& main_object) {
  auto theirs = TARNEL_TRY(object_at(context, branch.ref, path));
  if (theirs == main_object) return std::nullopt;
  auto base = TARNEL_TRY(context.git.try_some({"merge-base", context.main_ref, branch.ref}));
  if (!base || *base == branch.tip) return std::nullopt;
  auto base_object = TARNEL_TRY(object_at(context, *base, path));
  if (theirs == base_object) return std::nullopt;
  LastTouch touch = TARNEL_TRY(last_touch(context, branch, *base, path));
  std::string agent = TARNEL_TRY(agent_of(context, branch.work, branch.ref));

  Version version;
  version.commit = branch.tip;
  version.short_id = short_id(branch.tip);
  version.title = text::humanize(branch.work);
  version.author = touch.author;
  version.when = touch.when;
  version.object = theirs.value_or("");
  version.before = base_object.value_or("");
  if (!agent.empty()) version.agent = agent;
  version.work = branch.work;
  version.deleted = !theirs;
  version.kind = VersionKind::Teammate;
  return version;
}

}  // namespace

TarnelResult<std::vector<Version>> teammates_versions(context::Context& context, std::string_view path,
                                                      const std::optional<std::string>& branch) {
  auto main_object = TARNEL_TRY(object_at(context, context.main_ref, path));
  std::vector<Version> versions;
  std::vector<RemoteBranch> branches = TARNEL_TRY(remote_branches(context));
  for (const RemoteBranch& remote : branches) {
    if (remote.work == "HEAD" || remote.work == context.main || remote.work == branch) continue;
    auto version = TARNEL_TRY(teammate_version(context, remote, path, main_object));
    if (version) versions.push_back(std::move(*version));
  }
  sort_newest_first(versions);
  return versions;
}

}  // namespace tarnel::verbs::versions
