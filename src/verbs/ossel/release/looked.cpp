/*
 * Guards a release that an agent drives, and words the refusals for a missing look or agreement.
 * confirm_looked asks a person where the context can show a question and otherwise gives back the
 * error of unlooked_error. The other two functions only build errors, whose hint depends on
 * whether the reader is an agent or someone at a command line.
 */
#include "verbs/ossel/release/looked.h"

#include <string>

#include "text/text.h"

namespace tarnel::verbs::ossel::release {

// False has two meanings, which release tells apart by context.agent: no agent, so nothing was
// asked and the release goes on, or a person who did not say yes, which ends it.
TarnelResult<bool> confirm_looked(context::Context& context) {
  if (!context.agent) return false;
  if (context.mode != context::Mode::Window || !context.can_confirm()) {
    return std::unexpected(unlooked_error(context, *context.agent));
  }
  context.out("• " + text::capitalize(*context.agent) + " is making this build.");
  if (context.confirm("Have you looked over what is in it?") == context::kYes) return true;
  context.out("Nothing was released.");
  return false;
}

TarnelError unlooked_error(const context::Context& context, std::string_view who) {
  const std::string why = std::string(who) + " made this build, and nobody has looked over what is in it yet";
  return TarnelError("Not released: " + why + ".")
      .hint(context.mode == context::Mode::Agent ? "Show the user what is in it. Do not pass it on your own judgement."
                                                 : "Look it over, then: tarnel ship --looked --release <channel>")
      .kind(ErrorKind::NeedsPerson);
}

TarnelError not_agreed_error(const context::Context& context, std::string_view change, std::string_view channel) {
  return TarnelError("Nothing was changed: " + std::string(change) + " would change what is on " +
                     std::string(channel) + ", and nobody has agreed to that yet.")
      .hint(context.mode == context::Mode::Agent
                ? std::string("Ask the user. Do not pass it on your own judgement.")
                : "Once someone has: tarnel undo --release " + std::string(channel) + " --looked --yes")
      .kind(ErrorKind::NeedsPerson);
}

}  // namespace tarnel::verbs::ossel::release
