#include "verbs/push.h"

#include "platform/try.h"
#include "text/text.h"
#include "verbs/large/upload.h"

namespace tarnel::verbs {

TarnelResult<Pushed> push_work(context::Context& context, std::string_view work) {
  if (!context.has_remote) return Pushed{};
  constexpr std::string_view kLeft =
      "What was saved stays on this computer; the next save backs it up.";
  TARNEL_TRY(context.stop_if_cancelled(kLeft));
  if (auto refused = TARNEL_TRY(large::upload(context, work))) return Pushed{*refused, false};
  // The large files sent so far are of no harm without the branch that
  // names them.
  TARNEL_TRY(context.stop_if_cancelled(kLeft));
  std::string branch = "refs/heads/" + std::string(work);
  git::Output output =
      TARNEL_TRY(context.git.run_net({"push", "--quiet", "--set-upstream", context.remote, branch + ":" + branch}));
  return Pushed{std::string(text::trim(output.stderr_text)), output.ok};
}

}  // namespace tarnel::verbs
