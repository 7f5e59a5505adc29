// Joining or beginning a hosted game in a folder, filling a folder in, and
// letting a teammate in with a link that works once.

#include <filesystem>
#include <string>
#include <vector>

#include "cli/in_game.h"
#include "cli/runners.h"
#include "ossel/head.h"
#include "ossel/joining.h"
#include "text/text.h"
#include "verbs/fill_in_large_files.h"
#include "verbs/ossel/join/join.h"
#include "verbs/ossel/migrate/migrate.h"
#include "verbs/ossel/team/roles.h"
#include "verbs/ossel/team/team.h"
#include "verbs/ossel/team/time_left.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
namespace join = verbs::ossel::join;
namespace team = verbs::ossel::team;
using join::JoinSummary;

// A file typed for --accept, as a path from the top of the folder being
// begun; one outside it stays as typed and matches nothing.
std::vector<std::string> accepted_in(const fs::path& folder,
                                     const std::vector<std::string>& typed) {
  std::vector<std::string> allowed;
  std::error_code failed;
  const fs::path top = fs::absolute(folder, failed).lexically_normal();
  for (const std::string& path : typed) {
    const fs::path relative = fs::absolute(path, failed).lexically_normal().lexically_relative(top);
    const bool inside = !failed && !relative.empty() && *relative.begin() != "..";
    allowed.push_back(inside ? relative.generic_string() : path);
  }
  return allowed;
}

// The files of a joined game are laid once the folder is a game: a join
// cut short keeps what it laid, and `tarnel fill-in` lays the rest.
Exit fill_joined(Terminal& terminal, const fs::path& folder) {
  context::ContextSetup setup = terminal.setup();
  setup.folder = folder;
  auto game = context::Context::open(std::move(setup));
  if (!game) return finish(terminal, game);
  auto filled = verbs::fill_in_large_files(*game);
  if (filled) return Exit::Done;
  terminal.complain(
      std::move(filled.error())
          .hint("The folder is in the game now: tarnel fill-in, run in it, lays the files "
                "still missing."));
  return Exit::Failed;
}

}  // namespace

Exit run_join(const Invocation& call, Terminal& terminal) {
  join::JoinRequest request;
  request.link = call.operands.at(0);
  request.folder = call.operands.size() > 1 ? fs::path(call.operands[1]) : fs::current_path();
  request.allowed = accepted_in(request.folder, call.values("--accept"));
  request.create = call.has("--create");
  auto joined = join::join(request);
  if (!joined) return finish(terminal, joined);
  if (!joined->summary.began) {
    if (Exit filled = fill_joined(terminal, joined->summary.folder); filled != Exit::Done)
      return filled;
  }
  for (const std::string& line : join::say_joined(joined->summary, joined->address))
    terminal.say(line);
  return Exit::Done;
}

// A join cut short before the folder became a game is joined again first,
// and its files then laid as in any joined folder.
TarnelResult<void> carry_on_unfinished_join(Terminal& terminal) {
  std::error_code failed;
  const fs::path here = fs::current_path(failed);
  if (failed) return std::unexpected(TarnelError::from(failed));
  const auto folder = tarnel::ossel::find_unfinished_join(here);
  if (!folder) return {};
  const JoinSummary joined = TARNEL_TRY(join::carry_on_join(*folder));
  const auto game = tarnel::ossel::read_head(joined.folder);
  if (game) terminal.say("• Carried on joining " + game->game + " here, where it was cut short.");
  return {};
}

Exit run_fill_in(const Invocation&, Terminal& terminal) {
  if (auto carried = carry_on_unfinished_join(terminal); !carried) return finish(terminal, carried);
  return in_any_game(terminal, [&](context::Context& game) -> TarnelResult<void> {
    const verbs::large::Placed placed = TARNEL_TRY(verbs::fill_in_large_files(game));
    if (!placed.placed.empty())
      game.out("✓ Laid " + text::plural(placed.placed.size(), "file") + ". Every file is here.");
    return {};
  });
}

Exit run_migrate_ossel(const Invocation& call, Terminal& terminal) {
  const std::string& link = call.operands.at(0);
  auto move = [&](context::Context& game) {
    return verbs::ossel::migrate::migrate(game, link, call.has("--yes"), call.has("--create"));
  };
  // Agreed beforehand, the move asks nothing that its lines must wait for:
  // each is shown as it is said, also to a script reading them.
  if (call.has("--yes")) return in_any_game(terminal, move);
  return in_game_confirming(terminal, move, HostedGames::Too);
}

Exit run_invite(const Invocation& call, Terminal& terminal) {
  return in_any_game(terminal, [&](context::Context& game) -> TarnelResult<void> {
    if (!game.ossel) {
      return std::unexpected(
          TarnelError("This game is kept in git: whoever its repository lets in is in its team.")
              .hint("Invite them where the repository is kept, such as on GitHub."));
    }
    team::InviteArgs args;
    args.role = call.operands.empty() ? std::string() : call.operands[0];
    args.email = call.value("--email");
    args.guest = call.has("--guest");
    const team::Invitation invitation = TARNEL_TRY(team::invite(game.ossel->game(), args));
    const std::string place = invitation.game ? game.ossel->game().org + "/" + *invitation.game
                                              : "the team " + game.ossel->game().org;
    const std::string only =
        invitation.email ? ", for " + *invitation.email + " alone" : std::string();
    game.out("✓ This link lets one person into " + place + " as " + team::a_role(invitation.role) +
             only + ". It works once, for " + team::time_left(invitation.expires) + ":");
    game.out("  " + invitation.link);
    return {};
  });
}

}  // namespace tarnel::cli
