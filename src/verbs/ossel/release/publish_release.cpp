/*
 * Turns a checked build into a release commit and moves the channel to it. Each attempt reads the
 * channel from the server, lets raced refuse when others changed it in a way that matters, sends
 * the commit, and swaps the ref against the id just read. A lost swap starts over from the read,
 * since the new commit's second parent and number depend on what the channel holds. Other outcomes
 * end the loop with a message or an error.
 */
#include "verbs/ossel/release/publish_release.h"

#include <utility>
#include <variant>
#include <vector>

#include "ossel/commit.h"
#include "ossel/send.h"
#include "platform/try.h"
#include "text/text.h"
#include "tolva_client/error.h"
#include "verbs/ossel/release/channel_name.h"
#include "verbs/ossel/release/looked.h"
#include "verbs/ossel/release/publish.h"
#include "verbs/ossel/release/refusal.h"
#include "verbs/ossel/ship/machine_key.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::release {
namespace {

using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;
using tolva_client::SwapOutcome;

// The channel as this attempt found it.
struct OnChannel {
  // None when the server has no such channel; the swap then expects to find none.
  std::optional<cas::Hash32> id;
  // Set exactly when id is, because read_channel fills both or fails.
  std::optional<Commit> commit;
};

TarnelResult<OnChannel> read_channel(tarnel::ossel::Ossel& ossel, const tolva_client::Tolva& client,
                                     const std::string& channel) {
  // Asked of the server on every attempt; an answer from before a lost swap would only lose again.
  const auto state = TARNEL_TRY(ossel.offline_or_error(client.state()));
  if (!state) return std::unexpected(tolva_client::offline_error());
  OnChannel on;
  if (auto found = state->releases.find(channel); found != state->releases.end()) {
    on.id = found->second;
    on.commit = TARNEL_TRY(ossel.commit(found->second));
  }
  return on;
}

// Equal files are not enough: the release record must match too, so a build whose record differs
// still goes out as a new commit.
bool same_build(const Commit& current, const Publish& publish) {
  return current.tree_root == publish.tree_root && current.release && *current.release == publish.record;
}

// Nothing when the build may replace what the channel has now.
TarnelResult<std::optional<TarnelError>> raced(tarnel::ossel::Ossel& ossel, const OnChannel& on,
                                               const Publish& publish) {
  const std::string& channel = publish.record.channel;
  if (!on.commit) {
    // No build now and none when the release began is a first release. One then and none now means
    // that it was taken down meanwhile.
    if (!publish.expected) return std::nullopt;
    return not_released_error(channel + " was taken down while the game was being built")
        .hint("To put it up again, release it again.");
  }
  // The first parent of a release commit is the main commit it was built from, so the two ships
  // can be compared by number. With the channel's build from ship 12 and this one from ship 10, 12
  // > 10 refuses; equal numbers pass, which allows a second release of the same main.
  if (!on.commit->parents.empty()) {
    const Commit shipped = TARNEL_TRY(ossel.commit(on.commit->parents.front()));
    const Commit built = TARNEL_TRY(ossel.commit(publish.main));
    if (shipped.number > built.number) {
      return not_released_error(channel + " has a build of a later ship by now")
          .hint("Release it again: what has shipped since comes in first.");
    }
  }
  // release_commit gives each build the number of the one before plus one, and take_back keeps the
  // number of the build it returns to. If the release began with build 5 on the channel and finds
  // build 4 there, 4 < 5 shows that it was put back.
  if (publish.expected) {
    const Commit expected = TARNEL_TRY(ossel.commit(*publish.expected));
    if (on.commit->number < expected.number) {
      return not_released_error(channel + " was put back to an earlier build while the game was being built")
          .hint("If it is to have this one all the same, release it again.");
    }
  }
  return std::nullopt;
}

// The order of parents is a rule that others read by position: raced takes the first as the main
// commit, and take_back takes the second as the build to go back to. A channel's first build has
// one parent and number 0.
Commit release_commit(const context::Context& context, const SigningName& signer, const OnChannel& on,
                      const Publish& publish) {
  Commit commit;
  commit.kind = CommitKind::Release;
  commit.tree_root = publish.tree_root;
  commit.parents = {publish.main};
  if (on.id) commit.parents.push_back(*on.id);
  commit.title = text::humanize(context.ossel->game().game);
  commit.author = signer.name;
  commit.email = signer.email;
  commit.agent = context.agent;
  commit.message = "Release to " + publish.record.channel;
  commit.when = now_secs();
  commit.number = on.commit ? on.commit->number + 1 : 0;
  commit.release = publish.record;
  return commit;
}

TarnelError nobody_looked(const context::Context& context, const std::string& agent) {
  // A build machine's key cannot vouch for a person, so the usual hint to repeat the command with
  // --looked would not help there.
  if (!ship::uses_machine_key(context.ossel->tolva())) return unlooked_error(context, agent);
  return not_released_error(agent + " made this build, and nobody has looked over what is in it yet")
      .hint("This computer asks with a build machine's key, which cannot say that a person looked. Somebody who "
            "is signed in ships it, with: tarnel ship --looked")
      .kind(ErrorKind::NeedsPerson);
}

void say_released(context::Context& context, const Publish& publish) {
  const std::string& channel = publish.record.channel;
  context.out("✓ Released " + text::humanize(context.ossel->game().game) + " to " + channel + " (" +
              text::plural(publish.files, "file") + ").");
  context.out(std::string("  ") + (publish.record.is_public ? "Anyone" : "People with a key to the game") +
              " can play it: " + play_command(context.ossel->game(), channel));
}

}  // namespace

TarnelResult<void> publish_release(context::Context& context, const Publish& publish) {
  if (!context.ossel) {
    return std::unexpected(TarnelError("This game is not on Tarnel Ossel.").kind(ErrorKind::Broken));
  }
  tarnel::ossel::Ossel& ossel = *context.ossel;
  const auto client = TARNEL_TRY(ossel.need_server());
  const SigningName signer = TARNEL_TRY(signing_name(context));
  const std::string& channel = publish.record.channel;
  // The loop has no end condition of its own; each pass returns or continues, and the attempt
  // check below bounds it.
  for (int attempt = 1;; ++attempt) {
    const OnChannel on = TARNEL_TRY(read_channel(ossel, *client, channel));
    if (auto refused = TARNEL_TRY(raced(ossel, on, publish))) return std::unexpected(std::move(*refused));
    if (on.commit && same_build(*on.commit, publish)) {
      context.out("• " + channel + " has this very build already.");
      return {};
    }
    Commit commit = release_commit(context, signer, on, publish);
    auto sent = tarnel::ossel::send::send_commit(ossel, *client, commit);
    if (!sent) return std::unexpected(sent.error().error());
    // The swap expects on.id, the build this attempt read, and not publish.expected, which may be
    // hours old. The packs are taken from the commit after sending, as release_commit sets none.
    const SwapOutcome outcome =
        TARNEL_TRY(publish_channel(context, ossel, *client, channel, on.id, *sent, publish.looked, commit.packs));
    if (std::holds_alternative<SwapOutcome::Swapped>(outcome.value)) {
      say_released(context, publish);
      return {};
    }
    const bool lost = std::holds_alternative<SwapOutcome::Mismatch>(outcome.value) ||
                      std::holds_alternative<SwapOutcome::SendAgain>(outcome.value);
    // With kPublishAttempts at 4, attempts 1 to 3 go round again and a fourth loss falls through
    // to the error.
    if (lost && attempt < kPublishAttempts) continue;
    if (lost) {
      return std::unexpected(not_released_error("others kept releasing to " + channel + " at the same moment")
                                 .hint("Try again in a moment."));
    }
    if (const auto* looked = std::get_if<SwapOutcome::LookedRequired>(&outcome.value)) {
      return std::unexpected(nobody_looked(context, looked->agent));
    }
    return std::unexpected(channel_swap_error(channel, outcome));
  }
}

}  // namespace tarnel::verbs::ossel::release
