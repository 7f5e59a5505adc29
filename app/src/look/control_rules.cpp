// How the controls look. Every button, input and bar is drawn from the
// theme's colours alone: a control left to the engine's own look is drawn
// in the desktop toolkit's colours, which know nothing of the page's
// theme (a white box in a dark window, pale grey behind white words).
#include "app/look/look.h"

namespace tarnel::app::look {

namespace {

constexpr std::string_view controls = R"css(
:root { color-scheme: light; }
@media (prefers-color-scheme: dark) { :root { color-scheme: dark; } }
button, input, select, textarea, progress { -webkit-appearance: none; appearance: none; margin: 0;
  font: inherit; color: inherit; }
.k-button { font: inherit; border-radius: 8px; padding: 6px 12px; border: 1px solid var(--border);
  background: var(--secondary-background); color: var(--secondary-foreground); cursor: default; }
/* The states below are as weak as a plain hover (:where adds nothing), so
   a kind's own background, a ghost's or a tile's, still wins over them. */
.k-button:hover:where(:not(:disabled)) { background: var(--secondary-hover-background); }
.k-button:active:where(:not(:disabled)) { background: var(--secondary-active-background); }
.k-button.primary { background: var(--primary-background); color: var(--primary-foreground); border-color: transparent; }
.k-button.primary:hover:where(:not(:disabled)) { background: var(--primary-hover-background); }
.k-button.primary:active:where(:not(:disabled)) { background: var(--primary-active-background); }
/* A control that cannot be used now says so in both modes alike. */
.k-button:disabled, .k-input:disabled { opacity: 0.5; }
.k-button:focus { outline: none; }
.k-button:focus-visible { outline: 2px solid var(--ring); outline-offset: 1px; }
.k-input { font: inherit; border-radius: 8px; padding: 6px 8px; border: 1px solid var(--input-border);
  background: var(--popover-background); color: var(--popover-foreground); caret-color: var(--caret);
  -webkit-user-select: text; }
.k-input::placeholder { color: var(--muted-foreground); opacity: 1; }
.k-input:focus { outline: 2px solid var(--ring); outline-offset: -1px; border-color: var(--ring); }
.k-progress { border: none; border-radius: 3px; overflow: hidden; background: var(--muted-background); }
.k-progress::-webkit-progress-bar { background: var(--muted-background); border-radius: 3px; }
.k-progress::-webkit-progress-value { background: var(--primary-background); border-radius: 3px; }
::-webkit-scrollbar { width: 10px; height: 10px; background: var(--scrollbar-background); }
::-webkit-scrollbar-thumb { border-radius: 5px; background: var(--scrollbar-thumb-background); }
::-webkit-scrollbar-thumb:hover { background: var(--scrollbar-thumb-hover-background); }
::-webkit-scrollbar-corner { background: transparent; }
)css";

}  // namespace

std::string_view control_rules() {
  return controls;
}

}  // namespace tarnel::app::look
