// The dialogs' frames and the small pure pieces inside them: titles and
// widths, what a click chooses, waveform bars, the release panel's words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "app/dialogs/choices.h"
#include "app/dialogs/frames.h"
#include "app/dialogs/leaving.h"
#include "app/dialogs/look_over.h"
#include "app/dialogs/pieces.h"
#include "app/dialogs/releases.h"
#include "app/dialogs/ship.h"
#include "app/dialogs/thumb.h"

namespace tarnel::app::dialogs {
namespace {

// The widths that follow the window fit a margin of 32 and a cap: 600 - 32 = 568 for FileHistory,
// which stops at 640, and 700 - 32 = 668 for a wide Ship, which stops at 760. HoldScene keeps its
// 540 even in a window of 300.
TEST(Frames, WidthsFollowTheWindowAndWhatTheDialogShows) {
  const struct {
    Dialog dialog;
    WidthFacts facts;
    int width;
  } cases[] = {
      {Dialog::FileHistory, {.window_width = 600, .previewed = true}, 568},
      {Dialog::FileHistory, {.window_width = 600, .previewed = false}, 568},
      {Dialog::FileHistory, {.window_width = 2000, .previewed = true}, 640},
      {Dialog::Clash, {.window_width = 2000, .previewed = false}, 820},
      {Dialog::Ship, {.window_width = 2000, .wide = false}, 440},
      {Dialog::Ship, {.window_width = 700, .wide = true}, 668},
      {Dialog::Ship, {.window_width = 2000, .wide = true}, 760},
      {Dialog::HoldScene, {.window_width = 300}, 540},
      {Dialog::Team, {}, 520},
      {Dialog::Leaving, {}, 360},
      {Dialog::Mirror, {}, 440},
  };
  // The dialog is printed as a number because a scoped enum has no stream output of its own.
  for (const auto& c : cases) EXPECT_EQ(width_of(c.dialog, c.facts), c.width) << static_cast<int>(c.dialog);
}

TEST(Frames, TitlesNameTheFileByItsLastPart) {
  // HoldScene has a general title for when no file is known, and names the file once has_file is
  // set. FileHistory goes by the file alone.
  EXPECT_EQ(title_of(Dialog::HoldScene), "Hold part of a scene");
  EXPECT_EQ(title_of(Dialog::HoldScene, {.file = "Levels/Town.tscn", .has_file = true}), "Hold part of Town.tscn");
  EXPECT_EQ(title_of(Dialog::HoldScene, {.file = "Town.tscn", .has_file = true}), "Hold part of Town.tscn");
  EXPECT_EQ(title_of(Dialog::FileHistory, {.file = "Art/hero.png"}), "hero.png");
  EXPECT_EQ(title_of(Dialog::Team, {.team = "owls"}), "The team owls");
  EXPECT_EQ(title_of(Dialog::Move), "Move to Tarnel Ossel");
  EXPECT_EQ(leave_title("saving"), "Still saving…");
  EXPECT_EQ(leave_title("dancing"), "leaving.dancing") << "a missing key shows itself";
}

// The second argument says whether the dialog's view is working. For the dialogs in the first list
// that blocks closing; those in the second can be closed all the same.
TEST(Frames, OnlyTheGameDialogsStayWhileTheirViewWorks) {
  for (const Dialog dialog : {Dialog::Adopt, Dialog::NewGame, Dialog::Join, Dialog::Move, Dialog::Play}) {
    EXPECT_FALSE(closable(dialog, true));
    EXPECT_TRUE(closable(dialog, false));
  }
  for (const Dialog dialog : {Dialog::Ship, Dialog::Clash, Dialog::Account, Dialog::Team}) EXPECT_TRUE(closable(dialog, true));
}

TEST(HoldChoices, APropertyAndTheWholeObjectAroundItAreNeverBothChosen) {
  // A target is written as file, object path and property with "#" between them. Leaving out the
  // property means the whole object, and leaving out the object means the whole file.
  const std::string f = "Town.tscn";
  Chosen chosen{"Town.tscn#Root/Tree"};
  toggle_prop(chosen, f, "Root/Tree/Branch", "Leaves");
  EXPECT_EQ(chosen, (Chosen{"Town.tscn#Root/Tree/Branch#Leaves"})) << "the ancestor's whole target goes";
  // The second toggle only takes the property away again. The ancestor's target that the first
  // toggle removed does not come back.
  toggle_prop(chosen, f, "Root/Tree/Branch", "Leaves");
  EXPECT_TRUE(chosen.empty());

  // The middle entry is Root/Tree written with extra slashes, so it counts as the object around
  // the new property and goes. A "#" inside a property's name is stored as %23, which keeps it
  // apart from the separators.
  chosen = {"Town.tscn#Root/Tree2", "Town.tscn#/Root/Tree/", "Town.tscn"};
  toggle_prop(chosen, f, "Root/Tree", "Bark#1");
  EXPECT_EQ(chosen, (Chosen{"Town.tscn", "Town.tscn#Root/Tree2", "Town.tscn#Root/Tree#Bark%231"}))
      << "Tree2 is no ancestor, slashes around a part are trimmed, a whole file stays";

  chosen = {"Town.tscn#Root/Tree#Leaves", "Town.tscn#Root/Tree/Branch", "Town.tscn#Root/Tree2"};
  // Choosing a whole object removes its own properties and the objects below it. Root/Tree2 merely
  // starts with the same letters and stays.
  toggle_whole(chosen, f, "Root/Tree");
  EXPECT_EQ(chosen, (Chosen{"Town.tscn#Root/Tree", "Town.tscn#Root/Tree2"}));
  // Choosing Branch does not remove Root/Tree, so for a moment both are chosen. Overlap is thus
  // possible between whole objects, but not between an object and a property inside it.
  toggle_whole(chosen, f, "Root/Tree/Branch");
  toggle_whole(chosen, f, "Root/Tree");
  EXPECT_EQ(chosen, (Chosen{"Town.tscn#Root/Tree/Branch", "Town.tscn#Root/Tree2"}))
      << "an object chosen after its ancestor stays when the ancestor goes";
  // An empty property name is stored as %00, so that the target still has its third part and is
  // not taken for the whole object.
  toggle_prop(chosen, f, "Root", "");
  EXPECT_TRUE(chosen.contains("Town.tscn#Root#%00"));
}

TEST(RoleChoices, AClickTurnsIntoARoleOrNothing) {
  const std::vector<std::string> offered{"owner", "maker", "player"};
  // The flags stand for the offered roles by position. Only a pressed role that differs from the
  // current one counts as a change.
  EXPECT_EQ(member_role(offered, {false, false, true}, "maker"), "player");
  EXPECT_EQ(member_role(offered, {false, true, false}, "maker"), std::nullopt) << "the current role starts nothing";
  EXPECT_EQ(member_role(offered, {false, false, false}, "maker"), std::nullopt);
  // The answer is a number here, 0 for owner and 1 for maker, where member_role gives the role's
  // name.
  EXPECT_EQ(invitation_role({"owner", "maker", "player"}, {true, false, false}), 0u);
  EXPECT_EQ(invitation_role({"owner", "boss", "player"}, {false, true, false}), 1u) << "an unknown name is maker";
  EXPECT_EQ(invitation_role({"owner", "maker", "player"}, {false, false, false}), std::nullopt);
  // Clicking the selected object again clears the selection, while clicking another one replaces
  // it.
  EXPECT_EQ(select_object(std::nullopt, "Root/A"), "Root/A");
  EXPECT_EQ(select_object(std::string("Root/A"), "Root/A"), std::nullopt);
  EXPECT_EQ(select_object(std::string("Root/A"), "Root/B"), "Root/B");
}

TEST(Waveform, BarsFitTheWidthAndTheShare) {
  const std::vector<Slice> loud(10, {-0.5f, 0.5f});
  const struct {
    float width, share;
    std::size_t bars;
  } cases[] = {
      {1, 1, 0}, {2, 1, 1}, {29, 1, 10}, {29, 0.5f, 5}, {29, 0, 1}, {29, -3, 1},
      {29, std::numeric_limits<float>::quiet_NaN(), 1}, {29, 7, 10}, {29, 0.25f, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(waveform_bars(loud, 0, 0, c.width, 40, c.share).size(), c.bars) << c.width << " " << c.share;
  }
  EXPECT_TRUE(waveform_bars({}, 0, 0, 100, 40, 1).empty());

  const auto half = waveform_bars(loud, 10, 0, 29, 40, 0.5f);
  const auto full = waveform_bars(loud, 10, 0, 29, 40, 1);
  EXPECT_EQ(half.front().x, full.front().x) << "a shorter sound starts at the same left edge";
  // In a box 40 high the middle is at 20. A slice from -0.5 to 0.5 reaches 10 to each side of it,
  // so the bar starts at 10 and is 20 high.
  EXPECT_EQ(full.front().y, 10);
  EXPECT_EQ(full.front().height, 20);

  // Silence would give bars of no height, so they are kept at 1. Centred on 20, such a bar starts
  // at 19.5.
  const std::vector<Slice> silent(4, {0.0f, 0.0f});
  for (const Bar& bar : waveform_bars(silent, 0, 0, 29, 40, 1)) {
    EXPECT_EQ(bar.height, 1);
    EXPECT_EQ(bar.y, 19.5f) << "a 1 px line through the middle";
  }
  // Samples beyond -1 and 1 are held at those limits, so the bars fill the box and never leave it.
  const std::vector<Slice> clipped(2, {-3.0f, 5.0f});
  for (const Bar& bar : waveform_bars(clipped, 0, 0, 29, 40, 1)) {
    EXPECT_EQ(bar.y, 0);
    EXPECT_EQ(bar.height, 40);
  }
  // Five slices over ten bars: each bar has one, neighbours repeat them.
  std::vector<Slice> five;
  // The peaks rise from 0.2 to 1.0. Bars 0 and 1 both show the first slice and bar 2 the second,
  // hence equal heights followed by a step up.
  for (int i = 0; i < 5; ++i) five.push_back({0.0f, 0.2f * static_cast<float>(i + 1)});
  const auto spread = waveform_bars(five, 0, 0, 29, 40, 1);
  ASSERT_EQ(spread.size(), 10u);
  EXPECT_EQ(spread[0].height, spread[1].height);
  EXPECT_LT(spread[1].height, spread[2].height);
}

TEST(Pieces, PartsListAndLegend) {
  EXPECT_FALSE(parts({}, 4, false)) << "an empty list draws nothing, also with more counted";
  const auto three = parts({"A", "B", "C"}, 0, false);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->children.at(0).children.size(), 3u);
  // The count of what is left out becomes one more line after the listed names.
  const auto more = parts({"A", "B", "C"}, 2, true);
  EXPECT_EQ(more->children.at(0).children.back().text, "and 2 more");
  // The flag changes the wording of the same mark: "Mine" with it, "Changed" without.
  EXPECT_EQ(mark_text(Mark::Changed, true), "Mine");
  EXPECT_EQ(mark_text(Mark::Changed, false), "Changed");
  EXPECT_EQ(mark_colour(Mark::Clashing), "#F0741A");
  // In each entry of the legend, child 1 holds the word and child 2 the count.
  const auto drawn = legend({{Mark::Added, 3}, {Mark::TheirChange, 1}}, true);
  EXPECT_EQ(drawn.children.at(1).children.at(1).text, "Theirs");
  EXPECT_EQ(drawn.children.at(0).children.at(2).text, "3");
}

TEST(Pieces, TheLiveWorkNeitherOursNorSavedIsUnsavedElsewhere) {
  verbs::Status status;
  status.branch = "ada/castle";
  verbs::TeamWork saved;
  saved.branch = "bea/bridge";
  status.team.push_back(saved);
  const auto presence = [](std::string work) {
    tolva_client::Presence p;
    p.work = std::move(work);
    return p;
  };
  EXPECT_FALSE(unsaved_elsewhere(status, presence("ada/castle")));
  EXPECT_FALSE(unsaved_elsewhere(status, presence("bea/bridge")));
  EXPECT_TRUE(unsaved_elsewhere(status, presence("Bea/Bridge"))) << "works compare byte for byte";
  // Without a branch of our own, the same work no longer counts as ours, and as the team has not
  // saved it either, it is unsaved elsewhere.
  status.branch.reset();
  EXPECT_TRUE(unsaved_elsewhere(status, presence("ada/castle")));
  // The box is added to the row as a child. With nothing as its third argument it falls back to
  // the file icon, and the size comes out as text because attributes are strings.
  ui::Element row = tinted_box(ui::row("r"), "box", std::nullopt, 36);
  ASSERT_EQ(row.children.size(), 1u);
  EXPECT_EQ(row.children[0].attrs.at("width"), "36");
  EXPECT_EQ(row.children[0].children.at(0).children.at(0).attrs.at("icon"), "file");
}

TEST(Pieces, GameDialogSections) {
  GameFormFacts facts{.form = GameForm::Adopt, .kept_on = KeptOn::Git, .stranger = true};
  ui::Element body = ui::column("body");
  // The section is appended to the body it is given. That is why the second call below is judged
  // by the count staying at 1.
  who_are_you(body, facts);
  ASSERT_EQ(body.children.size(), 1u);
  EXPECT_EQ(body.children[0].children.at(1).id, "adopt-your-name");
  facts.kept_on = KeptOn::Ossel;
  who_are_you(body, facts);
  EXPECT_EQ(body.children.size(), 1u) << "kept on the server, nobody signs with git";
  EXPECT_EQ(kept_on_clicked({false, false}), std::nullopt);
  EXPECT_EQ(kept_on_clicked({false, true}), KeptOn::Git);
  // A total of 0 gives a full bar instead of a division by zero, and progress beyond the total is
  // held at 100.
  EXPECT_EQ(bar_value(5, 0), 100);
  EXPECT_EQ(bar_value(50, 10), 100);
  EXPECT_EQ(bar_value(5, 10), 50);
  ui::Element join = ui::column("join");
  join_how_far(join, 7, std::nullopt, "Downloading large files: 7 B");
  ASSERT_EQ(join.children.size(), 1u);
  EXPECT_EQ(join.children[0].children.size(), 1u) << "without a total, only the line";
  // While the game is being made, the choice of engine is still drawn but none of its toggles can
  // be pressed.
  facts.making = true;
  ui::Element engines = ui::column("e");
  engine_choice(engines, facts);
  for (const auto& toggle : engines.children.at(0).children.at(1).children) EXPECT_TRUE(toggle.attrs.contains("disabled"));
  // "setup-github" begins with the same letters as "setup-git", so the id has to be compared as a
  // whole.
  EXPECT_FALSE(setup_row_bordered("setup-git"));
  EXPECT_TRUE(setup_row_bordered("setup-github"));
  // The second argument takes the mark away even when the names match, and names are compared with
  // regard to case.
  EXPECT_TRUE(team_marked(std::string("owls"), false, "owls"));
  EXPECT_FALSE(team_marked(std::string("owls"), true, "owls"));
  EXPECT_FALSE(team_marked(std::string("owls"), false, "Owls"));
}

TEST(Releases, TheWordsOfTheReleasePanel) {
  EXPECT_EQ(target_label("web"), "browsers");
  EXPECT_EQ(target_label("any"), "any computer");
  EXPECT_EQ(target_label("macos"), "macOS");
  // A target without words of its own is shown by the name it came with.
  EXPECT_EQ(target_label("switch"), "switch");
  Channel beta;
  beta.name = "beta";
  beta.number = 0;
  // None of the seven is "web", so this channel also serves as the case without an address to open
  // in a browser.
  beta.targets = {"a", "b", "c", "d", "e", "f", "g"};
  Channel live;
  live.name = "live";
  live.targets = {"web"};
  live.has_build_before = true;
  ReleaseFacts facts{.channels = {beta, live}, .address = GameAddress{"https://tolva", "owls", "castle"},
                     .targets = std::vector<std::string>{"web"}};
  // Addresses come from a function in the facts. Any answer will do here, as only the presence of
  // the button is checked.
  facts.web_address = [](const GameAddress&, std::string_view channel) { return std::optional(std::string(channel)); };
  const ui::Element panel = draw_releases(facts);
  // Flattens the whole panel into one string of ids, texts and attributes, so the checks do not
  // depend on how the elements are nested. An id is followed by "=", which lets "put-back-1="
  // match that id and not a longer one.
  const std::string shown = [&] {
    std::string all;
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      all += e.id + "=" + e.text + "|";
      for (const auto& [name, value] : e.attrs) all += name + ":" + value + "|";
      for (const auto& child : e.children) walk(child);
    };
    walk(panel);
    return all;
  }();
  EXPECT_NE(shown.find("Build 1, by"), std::string::npos) << "a record's number 0 is build 1";
  EXPECT_NE(shown.find("1 more"), std::string::npos) << "seven targets list six";
  EXPECT_EQ(shown.find("open-release-0"), std::string::npos) << "no web target, no browser";
  EXPECT_NE(shown.find("open-release-1"), std::string::npos);
  // This tip comes from beta, which has no build before it to return to; the next one comes from
  // live, which has.
  EXPECT_NE(shown.find("tip:Take the channel down"), std::string::npos);
  EXPECT_NE(shown.find("tip:Put back the build before"), std::string::npos);
  EXPECT_NE(shown.find("put-back-1="), std::string::npos);
  // An empty function stands for having no web addresses. The answer is then nothing, although
  // live has a web target.
  facts.web_address = {};
  EXPECT_FALSE(web_address_of(facts, live)) << "off the default server there is no web address";

  ReleaseFacts none;
  const std::string empty = draw_releases(none).children.at(1).children.at(0).children.at(1).text;
  EXPECT_EQ(empty, "tarnel.json does not say how the game is built yet: see Releasing in the docs.");
  EXPECT_TRUE(draw_releases(none).children.at(0).children.at(1).attrs.contains("disabled"));
  EXPECT_EQ(draw_releases(none).children.at(0).children.at(0).children.size(), 1u) << "no count beside the heading";
}

TEST(Releases, MirrorIsOnlyForAnAddressAndStopOnlyWhileMirrored) {
  // Takes the last button of the question's button row. The lambda returns a copy, which is needed
  // because the bodies passed to it are temporaries.
  const auto mirror_button = [](const ui::Element& body) { return body.children.at(2).children.back(); };
  // Spaces alone count as no address, while an address with a space before it is accepted.
  EXPECT_TRUE(mirror_button(mirror_question("   ", false)).attrs.contains("disabled"));
  EXPECT_FALSE(mirror_button(mirror_question(" x", false)).attrs.contains("disabled"));
  EXPECT_EQ(mirror_question("x", false).children.at(2).children.size(), 2u);
  // The button that stops the mirror goes in before the last one, so the confirming button stays
  // at the end of the row.
  EXPECT_EQ(mirror_question("x", true).children.at(2).children.at(1).id, "mirror-off");
  EXPECT_EQ(release_question(std::nullopt, "").children.at(0).text,
            "Tarnel builds what has shipped () and puts the build on a channel. Players get it the next time they play.");
}

// The ids of the elements in `body` that take the keyboard when shown.
std::vector<std::string> taking_focus(const ui::Element& body) {
  // Walks the tree depth first, an element before its children. Having the attribute is enough;
  // its value is not looked at.
  std::vector<std::string> ids;
  if (body.attrs.contains("focus")) ids.push_back(body.id);
  for (const auto& child : body.children)
    std::ranges::move(taking_focus(child), std::back_inserter(ids));
  return ids;
}

TEST(Releases, EachQuestionPutsTheKeyboardInItsOwnInput) {
  const struct {
    const char* what;
    ui::Element body;
    const char* input;
  } cases[] = {
      {"ship", ship_question({.ship_message = "A gate"}), "ship-title"},
      // The release's channel, drawn once it is ticked, leaves the keyboard
      // where the person is typing.
      {"ship and release",
       ship_question({.ship_message = "A gate", .release_too = true, .release_setting = true}),
       "ship-title"},
      {"release", release_question(std::nullopt, "beta"), "release-channel"},
      {"mirror", mirror_question("", false), "mirror-address"},
  };
  // Comparing with a list of exactly one id fails both when no input takes the keyboard and when a
  // second one competes for it.
  for (const auto& c : cases)
    EXPECT_EQ(taking_focus(c.body), std::vector<std::string>{c.input}) << c.what;
}

TEST(Confirmations, WhatEachAsksAndQueues) {
  Channel first;
  first.name = "live";
  // The number ends up in asked_by, the id of the button the question came from. As the channel
  // has no build before, the confirming button offers to take it down.
  const Confirm down = put_back_question(2, first);
  EXPECT_EQ(down.title, "Put live back?");
  EXPECT_EQ(down.ok, "Take it down");
  EXPECT_EQ(down.asked_by, "put-back-2");
  EXPECT_EQ(std::get<work::PuttingBack>(down.action).channel, "live");
  // Letting go of one's own hold gives no question; only taking a file from someone else has to be
  // confirmed.
  EXPECT_FALSE(let_go_question("held-0", {.target = "a.png", .holder = "Bea", .holder_work = "Bridge", .own = true}));
  const auto away = let_go_question("held-0", {.target = "a.png", .holder = "Bea", .holder_work = "Bridge"});
  ASSERT_TRUE(away);
  EXPECT_EQ(away->title, "Take a.png away from Bea?");
  EXPECT_EQ(away->about, "Bea holds it for \"Bridge\". Their changes to it may have to be redone.")
      << "the quoted title is part of the words, not their end";
  // Without something to replace there is nothing to ask. When there is, the queued action carries
  // the replace flag, so the answer is not lost on the way to the work.
  EXPECT_FALSE(replace_question("Art/a.png", "v1", false));
  const auto replace = replace_question("Art/a.png", "v1", true);
  ASSERT_TRUE(replace);
  EXPECT_TRUE(std::get<work::BringingBack>(replace->action).replace);
  EXPECT_EQ(back_out_question().asked_by, "back-out");
}

TEST(LookOver, TheBoxHeightAndTheRuleForShipping) {
  // The three heights fit the window's height less 430, held between 160 and 380: 700 gives 270,
  // while 500 would give 70 and 1000 would give 570.
  EXPECT_EQ(look_over_height(500), 160);
  EXPECT_EQ(look_over_height(1000), 380);
  EXPECT_EQ(look_over_height(700), 270);
  // The first two flags decide whether the rule applies at all. Once both are set, shipping needs
  // the third flag, a finished comparison and the last flag unset. Each refusal below breaks just
  // one of these conditions.
  EXPECT_TRUE(may_ship(false, true, false, Compared::Absent, false)) << "no status: nothing holds it";
  EXPECT_TRUE(may_ship(true, false, false, Compared::Absent, false));
  EXPECT_FALSE(may_ship(true, true, true, Compared::Running, false));
  EXPECT_FALSE(may_ship(true, true, false, Compared::Finished, false));
  EXPECT_FALSE(may_ship(true, true, true, Compared::Finished, true)) << "the folder moved on";
  EXPECT_TRUE(may_ship(true, true, true, Compared::Finished, false));
  EXPECT_FALSE(draw_look_over({.files = {"a.gd"}})) << "no agent, no panel, whatever files are listed";
}

}  // namespace
}  // namespace tarnel::app::dialogs
