#pragma once
// Small pieces beside previews: the framed thumbnail box, a sound's
// waveform as bars, the list of scene parts a version changes, and the
// legend of the marks over a preview; also which teammates' live work the
// team section lists as not saved yet.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/element.h"
#include "tolva_client/presence.h"
#include "verbs/who.h"

namespace tarnel::app::dialogs {

// The kinds of preview a file gets.
enum class PreviewKind { Picture, Model, Sound, Thumbnail, Level };

// The icon drawn where there is no picture to show.
std::string_view kind_icon(std::optional<PreviewKind> kind);
// A square box of `side` pixels that never shrinks, framed and rounded,
// holding the kind's icon; appended to `parent`, which is returned.
ui::Element tinted_box(ui::Element parent, const std::string& id, std::optional<PreviewKind> kind, float side);

// True when a teammate's live work is neither this folder's work nor a
// teammate's saved work, so only the live line knows of it.
bool unsaved_elsewhere(const verbs::Status& status, const tolva_client::Presence& presence);

// One stretch of a sound: its lowest and highest sample.
using Slice = std::pair<float, float>;
struct Bar {
  float x = 0, y = 0, width = 2, height = 1;
  friend bool operator==(const Bar&, const Bar&) = default;
};
// The bars of a waveform in bounds of `width` by `height` at (left, top),
// `share` of them shown (a sound's length over the longest shown with it).
std::vector<Bar> waveform_bars(std::span<const Slice> slices, float left, float top, float width, float height,
                               float share);
ui::Element waveform(const std::string& id, std::span<const Slice> slices, float width, float height, float share);

// None for an empty list, also when further names are counted.
std::optional<ui::Element> parts(const std::vector<std::string>& names, std::size_t more, bool clash);

enum class Mark : std::uint8_t { Changed, TheirChange, Added, Removed, Clashing };
// The mark's fixed colour, "#6E62E5" for changed.
std::string_view mark_colour(Mark mark);
std::string mark_text(Mark mark, bool clash);
ui::Element legend(const std::vector<std::pair<Mark, std::size_t>>& marks, bool clash);

}  // namespace tarnel::app::dialogs
