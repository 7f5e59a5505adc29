#include "verbs/commit.h"

#include "platform/try.h"
#include "text/text.h"
#include "verbs/names.h"

namespace tarnel::verbs {

TarnelResult<Committed> commit_all_with(context::Context& context, std::string_view message,
                                        const CommitOptions& options) {
  std::vector<git::StatusEntry> entries = TARNEL_TRY(context.git.status_entries());
  if (entries.empty()) return Committed{};
  std::vector<large::Adding> plan = TARNEL_TRY(large::plan(context, entries));
  TARNEL_TRY(refuse_risky_files(context, entries, plan, options));
  TARNEL_TRY(large::write_attributes(context, plan));
  TARNEL_TRY(context.git.out_with({"add", "-A"}));
  if (TARNEL_TRY(context.git.run({"diff", "--cached", "--quiet"})).ok) return Committed{};
  std::vector<std::string> staged = TARNEL_TRY(context.git.zlist({"diff", "--cached", "--name-only", "-z"}));
  std::string title(text::trim(message));
  if (title.empty()) title = "Update " + std::string(text::basename(staged.front()));
  git::Args args = {"commit", "--quiet", "-m", title};
  if (context.agent) {
    args.push_back("--trailer");
    args.push_back("Tarnel-Agent: " + *context.agent);
  }
  git::Output committed = TARNEL_TRY(context.git.run(args));
  if (!committed.ok) return std::unexpected(TarnelError("Could not save your changes.").details(committed.complaint()));
  return Committed{true, title.substr(0, title.find('\n')), staged.size(), std::move(plan)};
}

TarnelResult<void> refuse_risky_files(context::Context&, const std::vector<git::StatusEntry>&,
                                      const std::vector<large::Adding>&, const CommitOptions&) {
  return {};
}

TarnelResult<std::string> ensure_git_identity(context::Context& context) {
  auto name = TARNEL_TRY(context.git.try_some({"config", "user.name"}));
  auto email = TARNEL_TRY(context.git.try_some({"config", "user.email"}));
  if (!name || !email) {
    return std::unexpected(TarnelError("Git does not know who you are yet, so it cannot sign your changes."));
  }
  return first_word_slug(*name).value_or("me");
}

}  // namespace tarnel::verbs
