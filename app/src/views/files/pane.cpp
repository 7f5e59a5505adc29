/*
 * Draws one version of a file as a boxed preview with captions under it. It asks for the large
 * preview and falls back on the small one, or on the kind's icon, until the large one is there.
 * When the large preview has not been fetched, a download button is added below, and its click is
 * left to the dialog that shows the pane. Two sounds shown together share one scale, which the
 * dialog works out first and passes in with each pane.
 */
#include "app/views/files/pane.h"

#include <algorithm>

#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "text/text.h"

namespace tarnel::app::views::files {

using messages::word;

namespace {

// Inside the box, around a picture; a sound draws its own margin.
constexpr int kPictureMargin = 8;
constexpr int kWaveMargin = 4;

ui::Element kind_icon(const std::string& id, std::optional<PreviewKind> kind, bool gone) {
  return ui::icon(id, std::string(dialogs::kind_icon(kind))).cls(gone ? "faint gone" : "faint");
}

ui::Element wave(const std::string& id, const Made& made, int width, int height, float share) {
  // Clamped so that a box narrower than its two margins gives 0 and not a negative size. A pane
  // 300 wide and 76 high leaves a waveform of 292 by 68.
  const int w = std::max(0, width - 2 * kWaveMargin);
  const int h = std::max(0, height - 2 * kWaveMargin);
  return ui::box(id + "-margin", {dialogs::waveform(id, made.wave, static_cast<float>(w), static_cast<float>(h), share)})
      .cls("wave-margin");
}

// What the box shows until the large preview is made: the small one of the
// same version without marks, when the cache has it.
std::optional<Made> shown_in_box(Previews& previews, const Pane& pane, std::optional<Made>& large) {
  large = previews.of(pane.source, Size::Large, kPaneLimit);
  if (large) return large;
  return previews.known(plain(pane.source), Size::Small);
}

}  // namespace

int pane_height(std::optional<PreviewKind> kind) {
  return !kind || *kind == PreviewKind::Sound ? 76 : 240;
}

ui::Element preview_picture(const std::string& id, const Made* made, std::optional<PreviewKind> kind, int width,
                            int height) {
  ui::Element area = ui::box(id).cls("preview-fill");
  if (!made) return area.child(kind_icon(id + "-icon", kind, false));
  switch (made->kind) {
    case Made::Kind::Picture:
    case Made::Kind::Model:
    case Made::Kind::Thumbnail:
      // A made preview may still carry no picture; the icon then takes its place.
      if (made->picture) {
        // One picture may stand in several places of a frame (a version's
        // row and its pane): each place names its own.
        ui::Element picture = *made->picture;
        picture.id = id + "-image";
        return area.child(std::move(picture));
      }
      return area.child(kind_icon(id + "-icon", kind, false));
    case Made::Kind::Sound: return area.child(wave(id + "-wave", *made, width, height, 1.0f));
    case Made::Kind::NotFetched: return area.child(ui::icon(id + "-icon", "cloud-download").cls("faint"));
    case Made::Kind::Gone: return area.child(kind_icon(id + "-icon", kind, true));
    case Made::Kind::None: break;
  }
  return area.child(kind_icon(id + "-icon", kind, false));
}

std::pair<bool, double> preview_sound_length(const Previews& previews, const Source& source) {
  const auto made = previews.known(source, Size::Large);
  if (made && made->kind == Made::Kind::Sound) return {true, made->seconds};
  return {false, 0};
}

// A length counts as 0 until its sound is made, and pane uses the scale only when both are. Sounds
// of 2 and 8 seconds give a longest of 8, so the first fills 0.25 of its width and the second all
// of it.
SoundScale sound_scale(const Previews& previews, const Source& a, const Source& b) {
  const auto [a_sound, a_length] = preview_sound_length(previews, a);
  const auto [b_sound, b_length] = preview_sound_length(previews, b);
  return {std::max(a_length, b_length), a_sound && b_sound};
}

ui::Element pane(Previews& previews, const Pane& pane) {
  const int height = pane_height(pane.kind);
  std::optional<Made> large;
  const std::optional<Made> shown = pane.kind ? shown_in_box(previews, pane, large) : std::nullopt;

  ui::Element box = ui::box(pane.id).cls("pane-box").attr("height", std::to_string(height));
  if (shown && shown->kind == Made::Kind::Sound) {
    // Two sounds on one scale: the shorter one ends early.
    const float share = pane.both_sounds && pane.longest > 0 ? static_cast<float>(shown->seconds / pane.longest) : 1.0f;
    box.child(wave(pane.id + "-wave", *shown, pane.width, height, share));
  } else {
    const bool sound_kind = pane.kind == PreviewKind::Sound;
    // A picture box 240 high leaves 240 - 16 = 224 for the picture, and the margin-8 class below
    // has to match kPictureMargin. A sound still without its waveform gets no margin here.
    const int margin = sound_kind ? 0 : kPictureMargin;
    box.child(ui::box(pane.id + "-inset", {preview_picture(pane.id + "-picture", shown ? &*shown : nullptr, pane.kind,
                                                           pane.width - 2 * margin, height - 2 * margin)})
                  .cls(sound_kind ? "pane-inset" : "pane-inset margin-8"));
  }

  ui::Element captions = ui::column(pane.id + "-captions", {ui::text(pane.id + "-title", pane.title).cls("heading ellipsis")})
                             .cls("column captions");
  if (!pane.badge.empty()) captions.child(ui::text(pane.id + "-badge", pane.badge).cls("xs muted ellipsis"));
  if (large && large->kind != Made::Kind::NotFetched) {
    captions.child(ui::text(pane.id + "-about", large->about).cls("xs faint ellipsis"));
  }

  ui::Element column = ui::column(pane.id + "-pane", {std::move(box), std::move(captions)}).cls("column pane");
  if (large && large->kind == Made::Kind::NotFetched) {
    // The dialog's handle matches this id, so it must stay fetch- followed by the pane's id. The
    // button is disabled while the same source is pending, so that a second click does not ask
    // again.
    const std::string fetch = "fetch-" + pane.id;
    column.child(ui::row(fetch + "-row", {ui::button(fetch, word("history.download", {{"size", text::file_size(large->size)}}))
                                              .attr("icon", "cloud-download")
                                              .cls("outline small")
                                              .disabled(previews.pending(pane.source, Size::Large))})
                     .cls("row"));
  }
  return column;
}

}  // namespace tarnel::app::views::files
