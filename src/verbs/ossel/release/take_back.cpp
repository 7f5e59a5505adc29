/*
 * Moves a channel one build back, or takes it down when it holds its first build. The channel is
 * read from the server, the person is told what will happen and asked where needed, and the ref is
 * swapped against the very build that was shown. Unlike a release, a lost swap is not tried again,
 * because the agreement was about that build. Going back repeatedly walks the chain of second
 * parents until the channel is down.
 */
#include "verbs/ossel/release/take_back.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ossel/commit.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/error.h"
#include "verbs/ossel/release/channel_name.h"
#include "verbs/ossel/release/looked.h"
#include "verbs/ossel/release/publish.h"
#include "verbs/ossel/release/refusal.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::release {
namespace {

using tarnel::ossel::Commit;
using tolva_client::SwapOutcome;

// Channel names listed in the hint when the one asked for is not there.
constexpr std::size_t kChannelsNamed = 12;

// Release commits have the main commit first and the channel's earlier build second: one parent
// means a first build, two mean there is one to go back to.
bool has_build_before(const Commit& build) { return build.parents.size() >= 2; }

// A commit without a release record counts as private.
bool is_public(const Commit& build) { return build.release && build.release->is_public; }

std::string what_happens(std::string_view channel, const Commit& build) {
  const std::string age = text::ago(build.when);
  if (has_build_before(build)) return std::string(channel) + " goes back to the build before the one from " + age + ".";
  return std::string(channel) + " is taken down: the build from " + age +
         " is its first, and nobody can play it after this.";
}

// Whether to go on; an answer of no has said so already.
TarnelResult<bool> agreed(context::Context& context, std::string_view channel, const Commit& build, bool looked,
                          bool yes) {
  // An agent's yes does not count for a person. With an agent, looked false and yes true, the
  // question is still asked if the context can show one, and refused with an error if not. Once
  // looked is true, or without an agent, yes skips the question.
  const bool needs_person = context.agent && !looked;
  if (needs_person && !context.can_confirm()) {
    return std::unexpected(not_agreed_error(context, *context.agent, channel));
  }
  if (!needs_person && yes) return true;
  context.out("• " + what_happens(channel, build));
  const std::uint8_t answer = context.confirm("Go ahead?");
  if (answer == context::kYes) return true;
  if (answer == context::kNo) {
    context.out("Nothing was changed.");
    return false;
  }
  // An agent that reached the question had a person's look already.
  const std::string name(channel);
  // Reached when the answer was neither yes nor no, so this is an error that names the command to
  // go ahead with, and not the quiet end that a no gives.
  return std::unexpected(TarnelError("Nothing was changed.")
                             .hint("To go ahead: " + context.cmd("undo", "--release " + name + " --yes",
                                                                  "release: \"" + name + "\", looked: true, confirm: true")));
}

// The build before, made public or private as the channel's build is, so
// that taking back never changes who may play the channel.
TarnelResult<cas::Hash32> build_before(tarnel::ossel::Ossel& ossel, const tolva_client::Tolva& client,
                                       const SigningName& signer, const Commit& build) {
  // The caller must have checked has_build_before; with a single parent this would read past the
  // end.
  const cas::Hash32 before_id = build.parents[1];
  Commit before = TARNEL_TRY(ossel.commit(before_id));
  // When the flags agree, the old commit itself goes back on the channel and nothing new is
  // stored.
  if (is_public(before) == is_public(build)) return before_id;
  if (before.release) before.release->is_public = is_public(build);
  // The copy keeps its parents and number and changes only who made it, when, the public flag and
  // the packs. Kept parents let a further undo step back from it, and the kept number lets raced
  // see that the channel was put back.
  before.packs.clear();
  before.author = signer.name;
  before.email = signer.email;
  before.when = now_secs();
  const cas::Hash32 copy = TARNEL_TRY(Commit::store(ossel, before));
  // The server gets the copy before the swap names it as the channel's new build.
  if (!TARNEL_TRY(ossel.offline_or_error(client.put_commit(copy, before.json())))) {
    return std::unexpected(tolva_client::offline_error());
  }
  return copy;
}

TarnelError nothing_on(std::string_view channel, const tolva_client::State& state) {
  TarnelError error("Nothing is on " + std::string(channel) + ".");
  // A game with no channels at all gets the bare sentence, as there is nothing to list.
  if (state.releases.empty()) return error;
  std::vector<std::string> names;
  for (const auto& [name, id] : state.releases) names.push_back(name);
  return std::move(error).hint("The channels of this game: " + text::file_list(names, kChannelsNamed));
}

}  // namespace

TarnelResult<void> take_back(context::Context& context, std::string_view channel, bool looked, bool yes) {
  if (!context.ossel) return std::unexpected(TarnelError("Releases need Tarnel Ossel."));
  if (auto refused = not_a_channel_name(channel)) return std::unexpected(std::move(*refused));
  const SigningName signer = TARNEL_TRY(signing_name(context));
  tarnel::ossel::Ossel& ossel = *context.ossel;
  const auto client = TARNEL_TRY(ossel.need_server());
  const auto state = TARNEL_TRY(ossel.offline_or_error(client->state()));
  if (!state) return std::unexpected(tolva_client::offline_error());
  const auto on = state->releases.find(std::string(channel));
  if (on == state->releases.end()) return std::unexpected(nothing_on(channel, *state));
  const cas::Hash32 current = on->second;
  const Commit build = TARNEL_TRY(ossel.commit(current));
  // Nothing is stored or sent before this point, so a no leaves both the store and the server
  // untouched.
  if (!TARNEL_TRY(agreed(context, channel, build, looked, yes))) return {};

  // Stays none for a first build, which publish_channel takes as the order to take the channel
  // down.
  std::optional<cas::Hash32> next;
  if (has_build_before(build)) next = TARNEL_TRY(build_before(ossel, *client, signer, build));
  // Expecting current makes the swap fail if somebody moved the channel while the question was
  // open. Looked is sent as true since agreed has settled that by now, and no packs go along.
  const SwapOutcome outcome = TARNEL_TRY(publish_channel(context, ossel, *client, channel, current, next, true, {}));
  if (std::holds_alternative<SwapOutcome::Swapped>(outcome.value)) {
    context.out("✓ " + std::string(channel) + " is " + (next ? "back at the build before." : "down."));
    return {};
  }
  // The server can still ask for a person; the refusal then names the agent it reports, which need
  // not be the one in this context.
  if (const auto* person = std::get_if<SwapOutcome::LookedRequired>(&outcome.value)) {
    return std::unexpected(not_agreed_error(context, person->agent, channel));
  }
  return std::unexpected(channel_swap_error(channel, outcome));
}

}  // namespace tarnel::verbs::ossel::release
