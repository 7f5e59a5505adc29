#pragma once
// The pieces that show versions of a file in the clash and history
// dialogs: one version's preview pane, the picture area it shares with the
// small thumbnails, and the length of a version's sound, by which two
// sounds are drawn on one time scale.

#include <optional>
#include <string>
#include <utility>

#include "app/ui/element.h"
#include "app/views/files/previews.h"

namespace tarnel::app::views::files {

struct Pane {
  std::string id{};
  Source source{};
  std::string title{};
  std::string badge{};  // empty: none
  std::optional<PreviewKind> kind{};
  // The longer of the two sounds shown together, and whether both are made.
  double longest = 0;
  bool both_sounds = false;
  // How wide the pane's box is drawn, in pixels: the waveform's bars are
  // laid out for it.
  int width = 300;
};

// The pane's box height by the file's preview kind.
int pane_height(std::optional<PreviewKind> kind);

ui::Element pane(Previews& previews, const Pane& pane);

// What a preview shows in a box that fills its place; none, or a preview
// not made yet, shows the kind's icon.
ui::Element preview_picture(const std::string& id, const Made* made, std::optional<PreviewKind> kind, int width,
                            int height);

// Whether the source's large preview is a made sound, and its length.
std::pair<bool, double> preview_sound_length(const Previews& previews, const Source& source);

// The two panes' shared scale: the longer length, and whether both are sounds.
struct SoundScale {
  double longest = 0;
  bool both = false;
};
SoundScale sound_scale(const Previews& previews, const Source& a, const Source& b);

}  // namespace tarnel::app::views::files
