/*
 * Decides whether an agent's work may ship by asking a person, and builds the refusal when no
 * answer comes. check_looked_over gathers the changed files and passes them to ask_looked_over,
 * which prints the summary line and puts the question. Yes and no come back as values, while the
 * lack of an answer becomes an error made by nobody_looked.
 */
#include "verbs/looked_over.h"

#include "platform/try.h"
#include "text/text.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

TarnelError nobody_looked(const context::Context& context, std::string_view agent, const std::string& changes) {
  TarnelError refusal =
      TarnelError("Not shipped: " + std::string(agent) + " made this work, and nobody has looked it over yet.")
          .kind(ErrorKind::NeedsPerson);
  if (!changes.empty()) refusal = std::move(refusal).hint(changes);
  if (context.mode == context::Mode::Agent) {
    refusal = std::move(refusal).hint("Show the user what changed. Once they have looked it over and want it shipped: " +
                                      context.cmd("ship", "--looked", "looked: true") +
                                      ". Do not pass it on your own judgement.");
  } else {
    refusal = std::move(refusal).hint("Look it over, then: " + context.cmd("ship", "--looked", "looked: true"));
  }
  return std::move(refusal).hint("Nothing was shipped, and " + context.main + " is untouched.");
}

}  // namespace

TarnelResult<LookedOver> ask_looked_over(context::Context& context, std::string_view agent,
                                         const std::vector<std::string>& files) {
  // An empty list leaves `changes` empty, and both the line before the question and the refusal
  // then leave that sentence out.
  std::string changes = files.empty() ? std::string() : "It changes " + text::file_list(files, kNamedFiles) + ".";
  // Asking first tells apart a caller that can answer from one that cannot;
  // the question is only put once the person has been told whose work it is.
  std::uint8_t answer = context::kNobodyToAsk;
  if (context.can_confirm()) {
    std::string line = "• " + text::capitalize(agent) + " made this work.";
    if (!changes.empty()) line += " " + changes;
    context.out(line);
    answer = context.confirm("Have you looked it over?");
  }
  if (answer == context::kYes) return LookedOver::GoOn;
  if (answer == context::kNo) {
    context.out("Nothing was shipped.");
    return LookedOver::Declined;
  }
  // Reached with kNobodyToAsk, the starting value that stands when can_confirm is false, and with
  // any other answer that is neither yes nor no.
  return std::unexpected(nobody_looked(context, agent, changes));
}

TarnelResult<LookedOver> check_looked_over(context::Context& context, std::string_view agent) {
  // A failure to read the work returns here, before anything is asked.
  MyWork work = TARNEL_TRY(my_work(context));
  return ask_looked_over(context, agent, work.changed);
}

}  // namespace tarnel::verbs
