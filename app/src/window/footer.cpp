// The footer: what runs, with its progress, or where the folder stands;
// the program's version and the look-again button. Also the block of said
// lines that several sections show.
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/window/companion.h"
#include "app/window/notice.h"
#include "app/words/words.h"
#include "text/text.h"

namespace tarnel::app::window {

using messages::word;

namespace {

// Views rather than single characters, because each sign takes several bytes in UTF-8; marked()
// cuts off the sign's whole size.
constexpr std::string_view kCheck = "\u2713", kCross = "\u2717", kBullet = "\u2022";

std::string_view without_leading_space(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
  return line;
}

// A dot in a tone: "accent", "good", "warning".
ui::Element dot(std::string id, const char* tone) { return ui::box(std::move(id)).cls(std::string("dot ") + tone); }

}  // namespace

// Strips leading blanks, then compares the start of the line with each sign. "  ! Disk full" gives
// Warning with the words "Disk full"; a line without a sign gives None and keeps its words, though
// its leading blanks are gone too.
Marked marked(std::string_view line) {
  line = without_leading_space(line);
  const std::pair<std::string_view, Marked::Mark> marks[] = {
      {kCheck, Marked::Mark::Done}, {kCross, Marked::Mark::Failed}, {"!", Marked::Mark::Warning}, {kBullet, Marked::Mark::Info}};
  for (const auto& [sign, mark] : marks) {
    if (line.starts_with(sign)) return {mark, std::string(without_leading_space(line.substr(sign.size())))};
  }
  return {Marked::Mark::None, std::string(line)};
}

// Splits each text into lines and gives every line an element of its own: plain text when marked()
// finds no sign, otherwise a row with the icon and tone of its mark.
ui::Element notice_card(const std::string& id, const std::vector<std::string>& texts) {
  ui::Element card = ui::column(id).cls("column notice-card");
  std::size_t n = 0;
  for (const auto& said : texts) {
    for (auto line : text::split(said, '\n')) {
      // The number runs on across all texts, not per text, so ids stay unique within the card: two
      // texts of two lines each give 0 to 3.
      const std::string i = std::to_string(n++);
      const Marked shown = marked(line);
      if (shown.mark == Marked::Mark::None) {
        card.child(ui::text(id + "-line-" + i, shown.words).cls("notice-plain"));
        continue;
      }
      // Both tables are indexed by the number of Marked::Mark, so their entries must keep the
      // enum's order. The blank first slot belongs to None, which has already taken the branch
      // above.
      static constexpr const char* icons[] = {"", "check", "circle-x", "triangle-alert", "info"};
      static constexpr const char* tones[] = {"", "good", "bad", "warning", "muted"};
      const auto at = static_cast<std::size_t>(shown.mark);
      card.child(ui::row(id + "-line-" + i, {ui::icon(id + "-mark-" + i, icons[at]).cls(std::string("mark ") + tones[at]),
                                             ui::text(id + "-text-" + i, shown.words).cls("grow")})
                     .cls("row notice-line"));
    }
  }
  return card;
}

// Without an agent the element passes through unwrapped. The tooltip's id is built in its own
// statement because the element is moved in the call after it, and arguments have no fixed order
// of evaluation.
ui::Element made_with(ui::Element element, const std::optional<std::string>& agent) {
  if (!agent) return element;
  std::string id = element.id + "-made-with";
  return ui::tooltip(std::move(id), word("common.made_with", {{"agent", *agent}}), std::move(element));
}

// Picks one thing for the left side: the action under way if there is one, otherwise the standing
// read from the last look. With neither, the row stays empty. The pointer to the shown action goes
// into state_ and is used within this call only.
ui::Element Companion::draw_footer() const {
  ui::Element standing = ui::row("standing").cls("row standing");
  // A request asked for during a quiet look shows at once.
  const work::Action* shown = nullptr;
  if (!state_.queue.empty() && state_.running && is_quiet(*state_.running)) {
    shown = &state_.queue.front();
  } else if (state_.running) {
    shown = &*state_.running;
  }
  if (shown) {
    standing.child(ui::spinner("doing-spinner"));
    standing.child(ui::text("doing", word("doing.line", {{"doing", work::doing(*shown)}}))
                       .cls(state_.progress ? "fixed" : "grow"));
    // Figures appear only while the report names no step. The bar needs more: a known total, and a
    // report that is not about sending.
    if (const auto& report = state_.progress; report && report->step.empty()) {
      if (!report->sending && report->total) {
        // A total of zero counts as finished, which also avoids dividing by zero. 30 of 120 bytes
        // gives 25; 130 of 120 would give about 108, so the bar is capped at 100.
        const double percent = *report->total == 0 ? 100.0 : 100.0 * static_cast<double>(report->bytes_done) /
                                                                  static_cast<double>(*report->total);
        standing.child(ui::box("how-far", {ui::progress_bar("how-far-bar", std::min(percent, 100.0))}).cls("how-far"));
      }
      standing.child(ui::text("how-far-said", words::figures(*report)).cls("fixed nowrap"));
    }
  } else if (state_.look) {
    const verbs::Status& look = *state_.look;
    // The first match wins, so a folder that is offline and also behind is shown as offline, and
    // the green dot is left for a connected, online folder with nothing behind.
    if (!state_.connected) {
      standing.child(ui::icon("standing-mark", "hard-drive").cls("small"));
      standing.child(ui::text("footer-state", word("footer.local")).cls("grow"));
    } else if (!look.online) {
      standing.child(ui::icon("standing-mark", "cloud-off").cls("small warning"));
      standing.child(ui::text("footer-state", word(state_.hosted ? "footer.offline_ossel" : "footer.offline")).cls("grow"));
    } else if (!look.behind.empty()) {
      standing.child(dot("standing-mark", "accent"));
      standing.child(ui::text("footer-state", words::counted("footer.behind", look.behind.size())).cls("grow"));
    } else {
      standing.child(dot("standing-mark", "good"));
      standing.child(ui::text("footer-state", word("footer.up_to_date")).cls("grow"));
    }
  }
  ui::Element look = ui::button("look", "").attr("icon", "refresh").attr("label", word("footer.look")).cls("ghost icon-only");
  if (is_running_from("look")) look.cls("ghost icon-only busy").disabled().child(ui::spinner("look-spinner"));
  look.disabled(!state_.folder);
  // The button is moved into its tooltip here, so whatever is to be set on `look` has to be set
  // before this statement.
  ui::Element right = ui::row("footer-right", {ui::text("version", "Tarnel " + std::string(work::own_version())).cls("faint"),
                                               ui::key_tooltip("look-tip", word("footer.look"),
                                                               keys::keystroke_for(keys::Action::LookAgain), std::move(look))})
                          .cls("row fixed");
  return ui::row("footer", {std::move(standing), std::move(right)}).cls("row footer");
}

}  // namespace tarnel::app::window
