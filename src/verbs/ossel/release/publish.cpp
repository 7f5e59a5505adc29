/*
 * Sends one compare-and-swap of a channel's ref to the server and hands back the outcome
 * uninterpreted. Both publish_release and take_back move channels through here, so the name check
 * and the signing name apply to each of them. A mismatch or a demand for a look is an outcome,
 * while a build no longer kept and being offline are errors.
 */
#include "verbs/ossel/release/publish.h"

#include <string>

#include "platform/try.h"
#include "verbs/ossel/release/channel_name.h"
#include "verbs/signing.h"

namespace tarnel::verbs::ossel::release {

std::string channel_ref(std::string_view channel) { return "refs/releases/" + std::string(channel); }

TarnelResult<tolva_client::SwapOutcome> publish_channel(context::Context& context, tarnel::ossel::Ossel& ossel,
                                                        const tolva_client::Tolva& client,
                                                        std::string_view channel,
                                                        const std::optional<cas::Hash32>& expected_old,
                                                        const std::optional<cas::Hash32>& new_commit, bool looked,
                                                        std::vector<cas::Hash32> packs) {
  // The name becomes part of a ref on the server and of the build's web
  // address: one that is no plain name never leaves this computer.
  if (auto refused = not_a_channel_name(channel)) return std::unexpected(std::move(*refused));
  const SigningName signer = TARNEL_TRY(signing_name(context));
  tolva_client::SwapRequest request;
  request.ref_name = channel_ref(channel);
  request.owner = signer.name;
  request.packs = std::move(packs);
  request.agent = context.agent;
  request.expected_old = expected_old;
  request.new_commit = new_commit;
  request.looked = looked;
  auto swapped = client.swap(request);
  // Tested before offline_or_error below, so that a build that is gone gets its own words and a
  // hint of its own.
  if (!swapped && swapped.error().is_gone()) {
    return std::unexpected(TarnelError("That build is no longer kept.")
                               .hint("Release it again from the version it was made from."));
  }
  // Two layers are peeled here: an error returns at once, and an empty answer means that the
  // server was not reached.
  auto answer = TARNEL_TRY(ossel.offline_or_error(std::move(swapped)));
  if (!answer) return std::unexpected(tolva_client::offline_error());
  return std::move(*answer);
}

}  // namespace tarnel::verbs::ossel::release
