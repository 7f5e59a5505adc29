/*
 * Turns the release facts into the panel and builds the bodies of the release and mirror dialogs.
 * draw_releases makes the head and then one channel_row per channel; each row asks web_address_of
 * whether it gets a browser button and running_from whether its put-back button is busy.
 * Everything is computed from the arguments at each call, with nothing remembered between draws.
 * The row index ends the ids within a row, so ids belong to a position in the list and not to a
 * channel.
 */
#include "app/dialogs/releases.h"

#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/words/words.h"
#include "text/text.h"

namespace tarnel::app::dialogs {

using messages::word;

std::string target_label(std::string_view target) {
  if (target == "web") return word("release.web");
  if (target == "any") return word("release.any");
  if (target == "macos") return "macOS";
  if (target == "windows") return "Windows";
  if (target == "linux") return "Linux";
  // An unknown target is shown under its own name, so a new one still appears without a label
  // here.
  return std::string(target);
}

std::string target_list(const std::vector<std::string>& targets) {
  std::vector<std::string> labels;
  for (const auto& target : targets) labels.push_back(target_label(target));
  // The labels are made first, so the limit of 6 applies to the words people read.
  return words::file_list(labels, 6);
}

// Joins the parts as server/team/game; without an address the text is empty.
std::string address_text(const std::optional<GameAddress>& address) {
  return address ? address->server + "/" + address->team + "/" + address->game : std::string();
}

std::optional<std::string> web_address_of(const ReleaseFacts& facts, const Channel& channel) {
  // The callback is tested as well as the address, because calling an empty std::function throws.
  if (!facts.address || !facts.web_address) return std::nullopt;
  // Compares the raw target names, not their labels. Only "web" counts, so a channel whose sole
  // target is "any" gets no browser button.
  if (std::ranges::find(channel.targets, "web") == channel.targets.end()) return std::nullopt;
  // The callback may still return nothing, so passing both checks above does not promise an
  // address.
  return facts.web_address(*facts.address, channel.name);
}

namespace {

ui::Element heading(const std::string& id, std::string title, std::size_t count) {
  ui::Element head = ui::row(id, {ui::text(id + "-title", std::move(title)).cls("heading")}).cls("row tight");
  // A count of zero gets no pill, leaving an empty list with just its title.
  if (count) head.child(ui::text(id + "-count", std::to_string(count)).cls("pill xs muted"));
  return head;
}

ui::Element channel_row(const ReleaseFacts& facts, const Channel& channel, std::size_t i) {
  const std::string n = std::to_string(i);
  // The same is_public flag chooses this text, the globe or lock icon and the badge's class, which
  // keeps the three in agreement.
  const std::string who = word(channel.is_public ? "release.anyone" : "release.with_key");
  ui::Element badge = ui::box("release-badge-" + n, {ui::icon("release-badge-icon-" + n, channel.is_public ? "globe" : "lock")})
                          .cls(channel.is_public ? "badge good" : "badge");
  ui::Element buttons = ui::row("release-buttons-" + n, {ui::button("play-release-" + n, word("release.play"))
                                                             .attr("icon", "play")
                                                             .cls("outline small")});
  // The address is only tested here to decide whether the button exists; it is not stored in the
  // element, so whoever handles the click has to work it out again.
  if (auto web = web_address_of(facts, channel)) {
    buttons.child(ui::button("open-release-" + n, word("release.open")).attr("icon", "globe").cls("outline small"));
  }
  // This id is used for the button and for the running check below, and put_back_question builds
  // the same one from the row's position. Changing its form in one place would break the match.
  const std::string put_back = "put-back-" + n;
  ui::Element back = ui::button(put_back, "↶")
                         .attr("icon", "undo")
                         .attr("tip", word(channel.has_build_before ? "release.put_back" : "release.take_down"))
                         .attr("label", word("release.put_back_spoken", {{"channel", channel.name}}))
                         .cls("ghost xs");
  // The callback is optional: when it is not set, no button is shown as busy.
  if (facts.running_from && facts.running_from(put_back)) back.cls("ghost xs busy").disabled();
  buttons.child(std::move(back));
  return ui::row("release-row-" + n,
                 {std::move(badge),
                  ui::column("release-words-" + n,
                             {ui::text("release-name-" + n, channel.name).cls("heading ellipsis"),
                              ui::text("release-build-" + n,
                                       word("release.build", {{"number", std::to_string(channel.number + 1)},
                                                              {"by", channel.by},
                                                              {"when", words::ago(channel.when)}}))
                                  .cls("xs muted"),
                              ui::text("release-for-" + n, word("release.for", {{"targets", target_list(channel.targets)},
                                                                                {"who", who}}))
                                  .cls("xs muted"),
                              ui::text("release-play-command-" + n, channel.play).cls("xs muted mono"), std::move(buttons)})
                      .cls("column grow")})
      .cls("row list-row");
}

}  // namespace

ui::Element draw_releases(const ReleaseFacts& facts) {
  ui::Element release = ui::button("release", word("release.release")).attr("icon", "rocket").cls("outline small");
  if (facts.running_from && facts.running_from("release")) release.cls("outline small busy").disabled();
  // Absent targets disable the button whether or not a release is running. A list that is present
  // but empty does not disable it.
  if (!facts.targets) release.disabled();
  ui::Element rows = ui::column("releases-rows").cls("column card");
  // Channels are drawn even when the targets are absent, since that affects only the button and
  // the empty text.
  for (std::size_t i = 0; i < facts.channels.size(); ++i) rows.child(channel_row(facts, facts.channels[i], i));
  if (facts.channels.empty()) {
    rows.child(ui::column("releases-empty",
                          {ui::icon("releases-empty-icon", "rocket"),
                           ui::text("releases-empty-text", facts.targets ? word("release.none_yet", {{"channel", "live"}})
                                                                          : word("release.not_set_up"))
                               .cls("faint small")})
                   .cls("column centred empty"));
  }
  return ui::column("releases", {ui::row("releases-head", {heading("releases-heading", word("release.heading"), facts.channels.size()),
                                                           std::move(release)})
                                     .cls("row spread"),
                                 std::move(rows)})
      .cls("column releases");
}

// The channel is the field's starting text. Absent targets are treated as an empty list, so the
// dialog can be drawn without them.
ui::Element release_question(const std::optional<std::vector<std::string>>& targets, const std::string& channel) {
  return ui::column(
             "release-question",
             {ui::text(
                  "release-about",
                  word("release.about",
                       {{"targets", target_list(targets.value_or(std::vector<std::string>{}))}}))
                  .cls("muted"),
              labelled_field("release-field", word("release.channel"),
                             {ui::input("release-channel", channel).focus(),
                              faint_note("release-channel-note", word("release.channel_about"))}),
              button_row("release-buttons",
                         {ui::button("release-not-now", word("common.not_now")).cls("outline"),
                          ui::button("release-it", word("release.go"))
                              .attr("icon", "rocket")
                              .cls("primary")})})
      .cls("column dialog-body small");
}

ui::Element mirror_question(const std::string& address, bool mirrored) {
  ui::Element buttons = button_row("mirror-buttons", {ui::button("mirror-not-now", word("common.not_now")).cls("outline")});
  // The stop button is offered only for a game that is already mirrored, and sits between "not
  // now" and the main button.
  if (mirrored) buttons.child(ui::button("mirror-off", word("mirror.stop")).cls("outline"));
  // An address of nothing but white space counts as empty here, while the input below shows the
  // text untrimmed.
  buttons.child(ui::button("mirror-it", word("mirror.go")).cls("primary").disabled(text::trim(address).empty()));
  return ui::column("mirror-question",
                    {ui::text("mirror-about", word("mirror.about")).cls("muted"),
                     ui::input("mirror-address", address).focus(), std::move(buttons)})
      .cls("column dialog-body small");
}

}  // namespace tarnel::app::dialogs
