#include "verbs/push.h"

#include "platform/try.h"
#include "text/text.h"

namespace tarnel::verbs {

TarnelResult<Pushed> push_work(context::Context& context, std::string_view work) {
  if (!context.has_remote) return Pushed{};
  std::string ref = "refs/heads/" + std::string(work);
  git::Output output =
      TARNEL_TRY(context.git.run_net({"push", "--quiet", "--set-upstream", context.remote, ref + ":" + ref}));
  return Pushed{std::string(text::trim(output.stderr_text)), output.ok};
}

}  // namespace tarnel::verbs
