// How the sign-in panel, the account dialog and the new-game and adopt
// dialogs look: the folder row, the account line, the team chooser and the
// account dialog's lists.
#include "app/look/look.h"

namespace tarnel::app::look {

namespace {

constexpr std::string_view rules = R"css(
.k-box.folder-line { height: 32px; min-height: 32px; flex: 1 1 0; min-width: 0; padding: 0 12px; gap: 8px;
  flex-wrap: nowrap; align-items: center; box-sizing: border-box; border-radius: 8px; border: 1px solid var(--border);
  background: color-mix(in srgb, var(--muted-background) 50%, transparent); }
.k-text.shrink, .k-box.shrink { min-width: 0; }
.k-box.home { gap: 16px; }
.k-box.home-account { gap: 12px; flex-wrap: nowrap; align-items: center; }
.k-box.home-who { gap: 2px; flex: 1 1 0; min-width: 0; }
.k-text.strong { font-weight: 600; }
.k-box.teams { gap: 8px; flex-wrap: wrap; }
.k-box.account-list { border-radius: 8px; border: 1px solid var(--border); gap: 0; }
.k-box.account-row { padding: 8px 12px; gap: 12px; flex-wrap: nowrap; align-items: center; }
.k-box.account-row + .k-box.account-row { border-top: 1px solid var(--border); }
.k-box.game-form { padding-top: 4px; gap: 16px; font-size: 14px; }
.k-box.account-view { padding-top: 8px; gap: 16px; font-size: 14px; min-height: 120px; }
.k-text.fixed { flex-shrink: 0; }
.k-icon[data-icon=monitor]::before { content: "\25AD"; }
)css";

}  // namespace

std::string_view game_dialog_rules() { return rules; }

}  // namespace tarnel::app::look
