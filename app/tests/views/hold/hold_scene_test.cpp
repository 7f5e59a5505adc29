// The hold-scene dialog, driven by its element ids over a window that
// records what it is asked: what it lists, what it marks as held, how the
// choices narrow each other and what it hands to the work queue.
#include "app/views/hold/hold_scene.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/views/hold/filter.h"
#include "app/views/hold/held.h"
#include "support/events.h"
#include "support/fake_host.h"
#include "support/scratch_folder.h"
#include "support/tree.h"

namespace tarnel::app::views::hold {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using views_testing::FakeHost;
using tree::disabled;
using tree::find;

// A castle whose names need escaping in a hold target: a "/" in a name,
// a "#" in a property's.
constexpr std::string_view kCastle =
    "[gd_scene format=3]\n\n"
    "[node name=\"Castle\" type=\"Node2D\"]\n\n"
    "[node name=\"Gate\" type=\"Sprite2D\" parent=\".\"]\n"
    "position = Vector2(1, 2)\n"
    "visible = false\n\n"
    "[node name=\"Knob\" type=\"Sprite2D\" parent=\"Gate\"]\n"
    "scale = Vector2(1, 1)\n\n"
    "[node name=\"Tower\" type=\"Camera2D\" parent=\".\"]\n"
    "zoom = Vector2(2, 2)\n";

// The root is object 0 and the well, with a single property, is object 1. Ids such as
// "hold-prop-1-0" therefore exist for this scene as well as for the castle, which lets a test
// reuse them after switching.
constexpr std::string_view kTown =
    "[gd_scene format=3]\n\n"
    "[node name=\"Town\" type=\"Node2D\"]\n\n"
    "[node name=\"Well\" type=\"Sprite2D\" parent=\".\"]\n"
    "modulate = Color(1, 1, 1, 1)\n";

// Fills just the three fields these tests set and leaves the others at their defaults. The work
// decides whether a hold counts as this dialog's own or a teammate's; the owner is the name
// expected in the marks.
verbs::locks::Lock hold_of(std::string target, std::string work, std::string owner = "Ben") {
  verbs::locks::Lock held;
  held.target = std::move(target);
  held.work = std::move(work);
  held.owner = std::move(owner);
  return held;
}

ui::Event click(std::string id) { return events::click(std::move(id)); }

// Ties one dialog to its scratch folder and recording host. Write the scene files before settle(),
// because queued jobs read them. Members go in reverse order, so this reference to the view is
// dropped before the host and the folder.
struct Dialog {
  ScratchFolder game;
  FakeHost host;
  std::shared_ptr<HoldScene> view;

  Dialog() { host.open_folder = game.path(); }
  // Without a file the dialog first lists the game's scenes. The default work name makes a lock
  // for "ana/gate" this work's own hold, and a lock for another work, such as "ben/x", a
  // teammate's.
  void open(std::optional<std::string> file, std::vector<verbs::locks::Lock> locks = {},
            std::optional<std::string> work = "ana/gate") {
    view = HoldScene::make(host, {.folder = game.path(), .file = std::move(file), .locks = std::move(locks),
                                  .work_name = std::move(work)});
    // The view comes straight from make, so the test itself adds it to the host's record of shown
    // dialogs.
    host.shown.push_back(view);
  }
  // Also runs jobs that other jobs queue: opened for the whole game, one call covers both the
  // scene listing and the load of the first scene.
  void settle() { host.jobs.settle(); }
  // Requires a finished, successful load: std::get throws while the view is loading or shows a
  // problem, and at() throws for an index past the end. Tests where the load itself is in question
  // check for Listed first.
  const work::SceneObject& object(std::size_t i) const { return std::get<Listed>(view->objects()).objects.at(i); }
};

TEST(HoldScene, OpenedForOneFileListsItAtOnceWithoutAChooser) {
  Dialog dialog;
  dialog.game.write("levels/castle.tscn", kCastle);
  dialog.game.write("levels/town.tscn", kTown);
  dialog.open("levels/castle.tscn");
  EXPECT_EQ(dialog.view->frame().title, "Hold part of castle.tscn");
  EXPECT_EQ(dialog.view->frame().width, 540);
  // No job has run yet, so this is the state before the objects are read.
  EXPECT_TRUE(find(dialog.view->render(), "hold-scene-loading"));
  // The tree is kept in a variable because the element found below is a pointer into it and is
  // used after this statement.
  const ui::Element first = dialog.view->render();
  const auto* filter = find(first, "scene-filter");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->attrs.contains("focus")) << "the keyboard goes to the filter as the dialog opens";
  dialog.settle();
  const ui::Element drawn = dialog.view->render();
  // A second scene is in the folder, yet no chooser appears, because the dialog was opened for a
  // named file.
  EXPECT_FALSE(find(drawn, "pick-scene-0"));
  // Objects are numbered from 0 in file order: Castle 0, Gate 1, Knob 2, Tower 3. Finding 3 shows
  // that the list reaches the last object.
  EXPECT_TRUE(find(drawn, "scene-obj-3"));
  // The first object with properties is open: the castle has none.
  EXPECT_EQ(dialog.view->open_object(), "Castle/Gate");
  // Nothing has been chosen yet, so there is nothing to hold.
  EXPECT_TRUE(disabled(drawn, "hold-scene-go"));
}

TEST(HoldScene, ForTheGameItListsTheScenesAndShowsAChooserOnlyForTwoOrMore) {
  // Covers zero, one and two scenes, the counts on either side of the point where the chooser
  // appears.
  struct Case {
    std::vector<std::pair<std::string, std::string_view>> files;
    bool chooser;
    const char* body;  // what stands where the objects would
  };
  const Case cases[] = {
      {{}, false, "hold-scene-none"},
      {{{"a/castle.tscn", kCastle}}, false, "hold-scene-list"},
      {{{"a/castle.tscn", kCastle}, {"b/town.tscn", kTown}}, true, "hold-scene-list"},
  };
  for (const Case& c : cases) {
    Dialog dialog;
    for (const auto& [path, text] : c.files) dialog.game.write(path, text);
    // Present in every case to show that other files are not counted: the first case must still
    // report no scenes, and the second must still have no chooser.
    dialog.game.write("notes.txt", "not a scene");
    dialog.open(std::nullopt);
    EXPECT_EQ(dialog.view->frame().title, "Hold part of a scene");
    // Without a file the first wait is for the list of scenes, which has its own element, distinct
    // from the one for loading a scene's objects.
    EXPECT_TRUE(find(dialog.view->render(), "hold-scene-listing"));
    dialog.settle();
    const ui::Element drawn = dialog.view->render();
    // The second entry is the one to look for, since it can exist only when at least two scenes
    // are offered.
    EXPECT_EQ(find(drawn, "pick-scene-1") != nullptr, c.chooser) << c.files.size();
    EXPECT_TRUE(find(drawn, c.body)) << c.files.size();
    EXPECT_TRUE(disabled(drawn, "hold-scene-go"));
  }
}

TEST(HoldScene, SwitchingScenesWhileOneLoadsShowsOnlyTheNewOneAndEmptiesTheChoice) {
  Dialog dialog;
  dialog.game.write("a/castle.tscn", kCastle);
  dialog.game.write("b/town.tscn", kTown);
  dialog.open(std::nullopt);
  dialog.host.jobs.run_job();  // the scene files; the castle's load now waits
  ASSERT_EQ(dialog.host.jobs.jobs(), 1u);
  // Switching does not take the older load out of the queue; it adds a second one behind it. The
  // jobs run oldest first, so the castle's result arrives while the town is the picked scene.
  dialog.view->handle(click("pick-scene-1"));
  ASSERT_EQ(dialog.host.jobs.jobs(), 2u);
  dialog.host.jobs.run_job();  // the castle's objects come late
  // Had the late result been accepted, the castle's objects would now be listed under the town's
  // name.
  EXPECT_TRUE(std::holds_alternative<Loading>(dialog.view->objects()));
  dialog.host.jobs.run_job();
  ASSERT_TRUE(std::holds_alternative<Listed>(dialog.view->objects()))
      << std::get<work::Problem>(dialog.view->objects()).message;
  EXPECT_EQ(dialog.object(0).path, "Town");

  // Chooses the well's only property, so that there is a choice to lose when the scene changes.
  dialog.view->handle(click("hold-prop-1-0"));
  EXPECT_EQ(dialog.view->chosen().size(), 1u);
  dialog.view->handle(click("pick-scene-0"));
  // Checked before the castle has loaded again: the choice is emptied by the switch itself, not by
  // the arrival of the new objects.
  EXPECT_TRUE(dialog.view->chosen().empty());
  dialog.settle();
  EXPECT_EQ(dialog.object(0).path, "Castle");
}

TEST(HoldScene, WholeObjectsAndPropertiesNarrowEachOther) {
  Dialog dialog;
  dialog.game.write("castle.tscn", kCastle);
  dialog.open("castle.tscn");
  dialog.settle();
  // The gate's card is already open, being the first object with properties, so its buttons can be
  // clicked without opening the row.
  auto& view = *dialog.view;
  using Chosen = dialogs::Chosen;
  // Gate's two properties, then the whole gate: only the whole is left.
  view.handle(click("hold-prop-1-0"));
  view.handle(click("hold-prop-1-1"));
  // A target is the file, the object's path and, for a property, its name, joined by "#". Property
  // 0 is position and property 1 is visible.
  EXPECT_EQ(view.chosen(), (Chosen{"castle.tscn#Castle/Gate#position", "castle.tscn#Castle/Gate#visible"}));
  EXPECT_TRUE(find(view.render(), "scene-obj-1-chosen"));
  // The whole object covers its own properties, so keeping them beside it would ask for the same
  // parts twice.
  view.handle(click("hold-whole-1"));
  EXPECT_EQ(view.chosen(), (Chosen{"castle.tscn#Castle/Gate"}));
  // The knob inside the chosen gate, whole: both stay.
  view.handle(click("scene-obj-2"));
  view.handle(click("hold-whole-2"));
  EXPECT_EQ(view.chosen(), (Chosen{"castle.tscn#Castle/Gate", "castle.tscn#Castle/Gate/Knob"}));
  // One property of the knob drops the whole knob and the gate above it.
  view.handle(click("hold-prop-2-0"));
  // The narrowing goes upwards through the parents: choosing scale on the knob removes both
  // "Castle/Gate/Knob" and "Castle/Gate", since either would still cover more than that property.
  EXPECT_EQ(view.chosen(), (Chosen{"castle.tscn#Castle/Gate/Knob#scale"}));
  // Clicking a chosen button again removes that target alone.
  view.handle(click("hold-whole-2"));
  // The click before this one chose the whole knob in place of its scale. This one takes the knob
  // out again, and the replaced scale does not come back, so the choice ends up empty.
  view.handle(click("hold-whole-2"));
  EXPECT_TRUE(view.chosen().empty());
  // A row click opens its card and closes the other; again closes it.
  EXPECT_EQ(view.open_object(), "Castle/Gate/Knob");
  view.handle(click("scene-obj-2"));
  EXPECT_FALSE(view.open_object());
  // A closed card's buttons are not drawn at all, rather than drawn and disabled.
  EXPECT_FALSE(find(view.render(), "hold-whole-2"));
}

// The two kinds of hold follow different rules. A teammate's hold marks a target when either one
// contains the other, so holding the door also blocks the whole root. This work's own hold marks
// just what it covers, so the root stays free to take.
TEST(HoldScene, HeldMarksFollowWhoseHoldCoversWhat) {
  using Kind = HeldMark::Kind;
  // The locks written "L.TSCN" and "L.tscn" must still match this name, so the file part is
  // compared without regard to case.
  const std::string f = "l.tscn";
  struct Case {
    const char* what;
    verbs::locks::Lock lock;
    std::vector<std::pair<std::string, Kind>> marks;
  };
  // Near misses matter here. "Root/Doormat" begins with "Root/Door" but is not inside it, so
  // matching must stop at a "/" and not at any common prefix. "Root#name" stays free under a hold
  // on the door, because a property of the root does not contain its children.
  const Case cases[] = {
      {"a teammate holds the whole file", hold_of("L.TSCN", "ben/x"),
       {{f + "#Root", Kind::By}, {f + "#Root/Door#color", Kind::By}}},
      {"a teammate holds the door",
       hold_of(f + "#Root/Door", "ben/x"),
       {{f + "#Root/Door", Kind::By}, {f + "#Root/Door#color", Kind::By}, {f + "#Root/Door/Knob", Kind::By},
        {f + "#Root", Kind::By}, {f + "#Root#name", Kind::Free}, {f + "#Root/Wall", Kind::Free}}},
      {"a teammate holds the door's colour",
       hold_of(f + "#Root/Door#color", "ben/x"),
       {{f + "#Root/Door#color", Kind::By}, {f + "#Root/Door", Kind::By}, {f + "#Root", Kind::By},
        {f + "#Root/Door#size", Kind::Free}}},
      {"this work holds the door",
       hold_of(f + "#Root/Door", "ana/gate"),
       {{f + "#Root/Door", Kind::Here}, {f + "#Root/Door#color", Kind::Here}, {f + "#Root/Door/Knob", Kind::Here},
        {f + "#Root", Kind::Free}, {f + "#Root/Doormat", Kind::Free}}},
      {"this work holds the door's colour",
       hold_of(f + "#Root/Door#color", "ana/gate"),
       {{f + "#Root/Door#color", Kind::Here}, {f + "#Root/Door", Kind::Free}, {f + "#Root/Door#size", Kind::Free}}},
      {"this work holds the file, in other letters", hold_of("L.tscn", "ana/gate"), {{f + "#Root/Door#size", Kind::Here}}},
  };
  for (const Case& c : cases) {
    for (const auto& [target, kind] : c.marks) {
      // The lock stands alone in the list, so the mark can come from no other hold.
      const HeldMark mark = held_state({c.lock}, std::string("ana/gate"), target);
      EXPECT_EQ(mark.kind, kind) << c.what << ": " << target;
      if (kind == Kind::By) {
        EXPECT_EQ(mark.holder, "Ben");
      }
    }
  }
  // With no work in progress, even this work's hold is a teammate's.
  EXPECT_EQ(held_state({hold_of(f + "#Root", "ana/gate", "Ana")}, std::nullopt, f + "#Root").kind, Kind::By);
  // A teammate's overlap wins over this work's cover.
  EXPECT_EQ(held_state({hold_of(f, "ana/gate"), hold_of(f + "#Root", "ben/x")}, std::string("ana/gate"), f + "#Root"),
            (HeldMark{Kind::By, "Ben"}));
}

TEST(HoldScene, HeldPartsAreDisabledAndNotChosenByAStrayClick) {
  Dialog dialog;
  dialog.game.write("castle.tscn", kCastle);
  // Two kinds of overlap: a single property of the gate, and the tower as a whole. The gate is
  // then blocked as a whole while its position remains free.
  dialog.open("castle.tscn", {hold_of("castle.tscn#Castle/Gate#visible", "ben/x"), hold_of("castle.tscn#Castle/Tower", "ben/x")});
  dialog.settle();
  // The gate is held in part: the first free object with properties opens.
  EXPECT_EQ(dialog.view->open_object(), "Castle/Gate/Knob");
  // The gate's card was skipped on opening, so it has to be opened by hand before its buttons can
  // be looked at.
  dialog.view->handle(click("scene-obj-1"));
  const ui::Element drawn = dialog.view->render();
  EXPECT_TRUE(disabled(drawn, "hold-whole-1"));
  EXPECT_FALSE(disabled(drawn, "hold-prop-1-0"));
  EXPECT_TRUE(disabled(drawn, "hold-prop-1-1"));
  // The button names the holder, so it is clear why it is disabled.
  EXPECT_EQ(find(drawn, "hold-prop-1-1")->text, "visible (Ben)");
  EXPECT_EQ(find(drawn, "scene-obj-1-held")->text, "Held by Ben");
  // The events go straight to the view, past the disabled state of the buttons, so the handler
  // itself has to refuse held targets.
  dialog.view->handle(click("hold-whole-1"));
  dialog.view->handle(click("hold-prop-1-1"));
  EXPECT_TRUE(dialog.view->chosen().empty());
}

TEST(HoldScene, HoldHandsTheChosenTargetsInByteOrderAndCloses) {
  Dialog dialog;
  // Names a hold target must carry escaped: "/", "#" and "%".
  dialog.game.write("Levels/inn.gltf",
                    R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)"
                    R"({"name":"Inn","children":[1,2]},{"name":"Sign/Post","translation":[1,2,3],"scale":[1,1,2]},)"
                    R"({"name":"50%#off"}]})");
  dialog.open("Levels/inn.gltf");
  dialog.settle();
  ASSERT_TRUE(std::holds_alternative<Listed>(dialog.view->objects()))
      << std::get<work::Problem>(dialog.view->objects()).message;
  // The paths are copied into strings and the expected targets are built from them. That way the
  // test fixes the escaped endings without spelling out the parts of the path before "/Inn".
  const std::string post = dialog.object(5).path, sale = dialog.object(6).path;
  // The "/" in the name becomes %2F, so it cannot be taken for a step down to a child. In the next
  // name "%" becomes %25 and "#" becomes %23.
  ASSERT_TRUE(post.ends_with("/Inn/Sign%2FPost")) << post;
  ASSERT_TRUE(sale.ends_with("/Inn/50%25%23off")) << sale;
  // Properties are listed in sorted order, not in the order of the file, where translation comes
  // first. The button indices below depend on this: 1 is scale and 2 is translation.
  ASSERT_EQ(dialog.object(5).props, (std::vector<std::string>{"name", "scale", "translation"}));
  dialog.view->handle(events::key("scene-filter", "Enter"));
  EXPECT_TRUE(dialog.host.closed.empty()) << "nothing chosen: Enter does nothing";
  dialog.view->handle(click("scene-obj-5"));
  // The parts are clicked in the reverse of the expected order, translation, then scale, then the
  // other object, so the order handed over cannot be the order of the clicks.
  dialog.view->handle(click("hold-prop-5-2"));
  dialog.view->handle(click("hold-prop-5-1"));
  dialog.view->handle(click("scene-obj-6"));
  dialog.view->handle(click("hold-whole-6"));
  EXPECT_EQ(find(dialog.view->render(), "hold-scene-count")->text, "3 parts selected");
  // The same key that did nothing before now acts as the hold button, because something is chosen.
  dialog.view->handle(events::key("scene-filter", "Enter"));
  ASSERT_EQ(dialog.host.handed.size(), 1u);
  EXPECT_EQ(dialog.host.handed[0].first, "hold");
  const auto* holding = std::get_if<work::Holding>(&dialog.host.handed[0].second);
  ASSERT_TRUE(holding);
  // Sorted by bytes, "50%25%23off" comes before "Sign%2FPost", since "5" is 0x35 and "S" is 0x53.
  // Within the post, "#scale" comes before "#translation".
  EXPECT_EQ(holding->targets, (std::vector<std::string>{"Levels/inn.gltf#" + sale, "Levels/inn.gltf#" + post + "#scale",
                                                        "Levels/inn.gltf#" + post + "#translation"}));
  EXPECT_EQ(dialog.host.closed.size(), 1u);
}

TEST(HoldScene, ARefusedHoldOnlyClosesAndNotNowHandsNothing) {
  // The flag picks both the queue's state and the button. A busy queue refuses the hold, so
  // nothing is recorded as handed over. A free queue would take it, so an empty record there shows
  // that cancelling never offered it.
  for (const bool busy : {true, false}) {
    Dialog dialog;
    dialog.game.write("castle.tscn", kCastle);
    dialog.host.queue_busy = busy;
    dialog.open("castle.tscn");
    dialog.settle();
    dialog.view->handle(click("hold-whole-1"));
    dialog.view->handle(click(busy ? "hold-scene-go" : "hold-scene-cancel"));
    EXPECT_EQ(dialog.host.closed.size(), 1u);
    EXPECT_TRUE(dialog.host.handed.empty());
  }
}

TEST(HoldScene, AProblemReadingTheSceneShowsInItsBlock) {
  Dialog dialog;
  // The text breaks off inside a heading, so reading the objects fails.
  dialog.game.write("broken.tscn", "[node name=");
  dialog.open("broken.tscn");
  dialog.settle();
  const ui::Element drawn = dialog.view->render();
  EXPECT_TRUE(find(drawn, "hold-scene-problem"));
  EXPECT_FALSE(find(drawn, "hold-scene-list"));
  // With no objects listed there is no card to open, and the hold button below has nothing to act
  // on.
  EXPECT_FALSE(dialog.view->open_object());
  EXPECT_TRUE(disabled(drawn, "hold-scene-go"));
}

TEST(HoldScene, AResultAfterTheDialogClosedIsDropped) {
  Dialog dialog;
  dialog.game.write("castle.tscn", kCastle);
  dialog.open("castle.tscn");
  // Cancelled while the scene's load is still queued, so its result arrives after the close.
  dialog.view->handle(click("hold-scene-cancel"));
  std::weak_ptr<HoldScene> weak = dialog.view;
  dialog.view.reset();
  // The test has let go of its own reference, so expiry proves that neither the host nor the
  // queued job keeps the closed dialog alive.
  EXPECT_TRUE(weak.expired());
  // Counted after the close, so a redraw caused by the late result would be the only thing to
  // raise it.
  const std::size_t redraws = dialog.host.redraws;
  dialog.settle();
  EXPECT_EQ(dialog.host.redraws, redraws);
}

TEST(HoldScene, TheFilterNarrowsTheCardsButNotTheirProperties) {
  Dialog dialog;
  dialog.game.write("castle.tscn", kCastle);
  dialog.open("castle.tscn");
  dialog.settle();
  // The spaces around the word and its capitals are ignored, so this finds "Castle/Gate/Knob".
  dialog.view->handle(events::typed("scene-filter", "  KNOB "));
  ui::Element drawn = dialog.view->render();
  EXPECT_TRUE(find(drawn, "scene-obj-2"));
  // The gate is hidden although the knob inside it matches: a match brings in what is below an
  // object, not its parents.
  EXPECT_FALSE(find(drawn, "scene-obj-1"));
  dialog.view->handle(events::typed("scene-filter", "dragon"));
  EXPECT_TRUE(find(dialog.view->render(), "hold-scene-no-matches"));
}

TEST(HoldFilter, MatchesPathClassOrPropertyInAnyCaseAndStopsAtTwoHundred) {
  std::vector<work::SceneObject> objects = {
      {"Level/MainCamera", "Node3D", {"fov"}},
      {"Level/Light", "CameraRig", {}},
      {"Level/Rig", "Node3D", {"follow_camera"}},
      {"Level/Cam%2FA", "Node3D", {}},  // "Cam/A" as people read it
      {"Level/Lamp", "Node3D", {"came"}},
      {"Level/Wall", "Node3D", {"a", "m"}},  // no match across words
  };
  const Filter filter(objects);
  // Each of the first five passes by a different route: its path, its class, its property
  // "follow_camera", its unescaped path and its property "came". The wall's separate "a" and "m"
  // do not add up to a match.
  EXPECT_EQ(filter.passing("  cAm "), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(filter.passing("cam/a"), std::vector<std::size_t>{3});
  EXPECT_EQ(filter.passing("am"), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // A line break in the typed text must not match across two neighbouring properties.
  EXPECT_TRUE(filter.passing("a\nm").empty());
  // The length of 5 keeps the final zero byte in the typed text, so it differs from "wall" and
  // must not find "Level/Wall".
  EXPECT_EQ(filter.passing(std::string("wall\0", 5)), std::vector<std::size_t>{});
  // An empty filter passes everything up to the limit, and six objects are well below it.
  EXPECT_EQ(filter.passing("").size(), objects.size());
  EXPECT_TRUE(Filter(std::vector<work::SceneObject>{}).passing("").empty());

  // Listed under their parents, an object passes with what is inside it;
  // one whose parent is not just above it still passes by its own path.
  const Filter tree(std::vector<work::SceneObject>{{"Root", "Node", {}},
                                                   {"Root/Arm", "Node", {}},
                                                   {"Root/Arm/Hand", "Node", {}},
                                                   {"Root/Leg", "Bone", {}},
                                                   {"Other", "Node", {}},
                                                   {"Root/Arm/Finger", "Node", {}},
                                                   {"Root/Arm", "Node", {"bone"}}});
  // Object 5 comes after "Other", away from its parent, and passes because its own path contains
  // "arm". Object 6 repeats the path of object 1 and is listed separately.
  EXPECT_EQ(tree.passing("arm"), (std::vector<std::size_t>{1, 2, 5, 6}));
  // The closing "/" leaves out the arm itself, at 1 and 6, and passes just what is inside it.
  EXPECT_EQ(tree.passing("root/arm/"), (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(tree.passing("ROOT"), (std::vector<std::size_t>{0, 1, 2, 3, 5, 6}));
  // Object 1 has the same path as object 6 but lacks its "bone" property, so a property counts for
  // its own entry and not for another with an equal path.
  EXPECT_EQ(tree.passing("bone"), (std::vector<std::size_t>{3, 6})) << "by class or property, once each";
  // More than three objects contain an "o", so the second argument cuts the result to the first
  // three in list order.
  EXPECT_EQ(tree.passing("o", 3), (std::vector<std::size_t>{0, 1, 2}));

  std::vector<work::SceneObject> many;
  for (int i = 0; i < 300; ++i) many.push_back({"Root/Tree" + std::to_string(i), "Node3D", {}});
  const auto first = Filter(many).passing("tree");
  // With 300 matches the default limit applies. The result is the first 200 in list order, indices
  // 0 to 199, not some other selection.
  ASSERT_EQ(first.size(), kShownMatches);
  EXPECT_EQ(first.front(), 0u);
  EXPECT_EQ(first.back(), 199u);
}

}  // namespace
}  // namespace tarnel::app::views::hold
