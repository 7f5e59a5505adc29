/*
 * Runs two long jobs for the dialogs and handles what they say in the same way: each line is
 * passed on at once and also kept for the result. When a job fails, just the problem comes back
 * and the kept lines are dropped, so a caller that wants them even then must listen while the job
 * runs.
 */
#include "app/server/move.h"

#include "app/server/made.h"
#include "play/play.h"
#include "text/text.h"
#include "verbs/ossel/migrate/migrate.h"

namespace tarnel::app::server {

Or<std::vector<std::string>> move_onto(const std::filesystem::path& folder, const tolva_client::Address& address,
                                       Sender sender) {
  // Asked before the context is opened, so a taken name ends the move before it has begun.
  if (auto free = must_be_free(address); !free) return std::unexpected(free.error());
  std::vector<std::string> said;
  context::ContextSetup setup;
  setup.folder = folder;
  setup.out = [&](std::string_view line) {
    if (sender) sender(line);
    said.emplace_back(line);
  };
  setup.mode = context::Mode::Window;
  auto ctx = context::Context::open(std::move(setup));
  if (!ctx) return std::unexpected(Problem::from(ctx.error()));
  // The dialog asked already: both of the move's questions are answered yes.
  auto moved = verbs::ossel::migrate::migrate(*ctx, link_of(address), true, true);
  if (!moved) return std::unexpected(Problem::from(moved.error()));
  return said;
}

Or<Played> play(std::string_view game, std::string_view channel, Sender say,
                std::function<void(const std::optional<context::Progress>&)> progress,
                std::function<void()> started) {
  Played played;
  play::PlayRequest request;
  request.game = std::string(text::trim(game));
  // A blank channel is left unset instead of being sent as empty text: " beta " asks for "beta", "
  // " for no channel.
  if (auto trimmed = text::trim(channel); !trimmed.empty()) request.channel = std::string(trimmed);
  play::PlayCallbacks callbacks;
  callbacks.say = [&](std::string_view line) {
    played.said.emplace_back(line);
    if (say) say(line);
  };
  callbacks.progress = std::move(progress);
  callbacks.started = std::move(started);
  auto ended = play::play_game(request, callbacks);
  if (!ended) return std::unexpected(Problem::from(ended.error()));
  // A nonzero exit code is still a result here, not a `Problem`.
  played.exit_code = *ended;
  return played;
}

}  // namespace tarnel::app::server
