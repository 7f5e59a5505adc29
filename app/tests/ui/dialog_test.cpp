// The dialog layer: which way each dialog may be closed, the hook that
// runs however it closes, Enter, and alerts.
#include <gtest/gtest.h>

#include "app/ui/dialog.h"

namespace tarnel::app::ui {
namespace {

// Leaves the type at its default, so only the id decides what the layer does with it.
Event click(std::string id) {
  Event event;
  event.id = std::move(id);
  return event;
}
// The key's name travels in value, while id names the element that had the focus. The default id
// belongs to no dialog, as when a key is pressed in an ordinary input.
Event key(std::string name, std::string id = "some-input") {
  Event event;
  event.type = Event::Type::Key;
  event.id = std::move(id);
  event.value = std::move(name);
  return event;
}

// The closures given to the layer capture this, so a fixture has to stay where it was made while
// dialogs are open.
struct Fixture {
  DialogLayer layer;
  int closed = 0;
  bool busy = false;
  void open_one(OkHandler ok = {}) {
    layer.open(
        [this] {
          DialogFrame frame;
          frame.title = "A dialog";
          frame.body = text("body", "words");
          // All three flags are read from busy each time the frame is built, so a test can lock or
          // free a dialog that is already open.
          frame.close_button = frame.escape_closes = frame.outside_closes = !busy;
          return frame;
        },
        {.on_ok = std::move(ok), .on_close = [this] { ++closed; }});
  }
};

TEST(DialogLayer, EachWayOfClosingRunsTheHookOnceAndABusyDialogStays) {
  // Each way gets a fresh fixture, so the dialog's ids start with dialog-0 every time.
  const Event ways[] = {key("Escape"), click("dialog-0-backdrop"), click("dialog-0-close")};
  for (const Event& way : ways) {
    SCOPED_TRACE(way.id + way.value);
    Fixture f;
    f.open_one();
    f.busy = true;
    // True means the event was consumed, not that something closed: a busy dialog swallows it.
    EXPECT_TRUE(f.layer.handle(way));
    EXPECT_EQ(f.layer.size(), 1u) << "a busy dialog is not dismissed";
    const auto drawn = f.layer.render();
    ASSERT_TRUE(drawn);
    // The path goes to the dialog, past its backdrop at 0 to the panel at 1, then to the panel's
    // header. One child there is the title alone.
    EXPECT_EQ(drawn->children.at(0).children.at(1).children.at(0).children.size(), 1u) << "and shows no close button";
    f.busy = false;
    // Nothing is drawn between freeing the dialog and this event, so the layer must ask for the
    // frame anew instead of trusting the one it last drew.
    EXPECT_TRUE(f.layer.handle(way));
    EXPECT_TRUE(f.layer.empty());
    EXPECT_EQ(f.closed, 1);
  }
}

TEST(DialogLayer, OnlyTheTopmostDialogAnswers) {
  Fixture f;
  f.open_one();
  f.open_one();
  // The click is consumed although it closes nothing, so it doesn't reach the window behind
  // either.
  EXPECT_TRUE(f.layer.handle(click("dialog-0-close")));
  EXPECT_EQ(f.layer.size(), 2u) << "the one beneath cannot be closed from under the top one";
  EXPECT_TRUE(f.layer.handle(key("Escape")));
  EXPECT_EQ(f.layer.size(), 1u);
  const auto drawn = f.layer.render();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->children.at(0).children.at(0).attrs.at("class"), "backdrop dim");
  EXPECT_FALSE(f.layer.handle(click("save"))) << "the window's own ids pass through";
}

TEST(DialogLayer, EnterClosesOnlyWhenTheOkHandlerSaysSo) {
  Fixture kept;
  kept.open_one(&kept_up);
  EXPECT_FALSE(kept.layer.handle(key("Enter"))) << "the input's own Enter still runs";
  EXPECT_EQ(kept.layer.size(), 1u);
  Fixture plain;
  // With no OK handler the layer has nothing to ask, so it returns false and leaves the dialog
  // open.
  plain.open_one();
  EXPECT_FALSE(plain.layer.handle(key("Enter")));
  EXPECT_EQ(plain.layer.size(), 1u) << "without a handler Enter belongs to the input";
  Fixture closing;
  // A handler returning true closes the dialog, and Enter then counts as consumed.
  closing.open_one([] { return true; });
  EXPECT_TRUE(closing.layer.handle(key("Enter")));
  EXPECT_TRUE(closing.layer.empty());
}

TEST(DialogLayer, AnAlertsOkRunsOnceAfterItClosesAndCancelRunsNothing) {
  for (const bool ok : {true, false}) {
    DialogLayer layer;
    int confirmed = 0;
    // The callback looks at the layer itself, which proves the order: close first, then confirm. A
    // callback that opens another dialog therefore starts from an empty layer.
    layer.alert({.title = "Sure?", .description = "It goes.", .ok_label = "Yes", .cancel_label = "Cancel",
                 .on_ok = [&] {
                   ++confirmed;
                   EXPECT_TRUE(layer.empty()) << "the alert is gone before its work is asked for";
                 }});
    EXPECT_TRUE(layer.handle(click(ok ? "dialog-0-ok" : "dialog-0-cancel")));
    EXPECT_TRUE(layer.empty());
    EXPECT_EQ(confirmed, ok ? 1 : 0);
  }
  DialogLayer layer;
  int confirmed = 0;
  layer.alert({.title = "Sure?", .description = "", .ok_label = "Yes", .cancel_label = "No", .on_ok = [&] { ++confirmed; }});
  EXPECT_TRUE(layer.handle(key("Enter")));
  EXPECT_EQ(confirmed, 1) << "Enter is the alert's OK";
}

TEST(DialogLayer, ADialogClosedBySerialIsFoundWhereverItStands) {
  DialogLayer layer;
  int closed = 0;
  // The serial returned by open stays with this dialog when another is put on top. The second
  // close with it returns false and doesn't run the hook again, so closed stays at 1.
  const auto first = layer.open([] { return DialogFrame{.title = "first", .body = text("b0", "")}; }, {.on_close = [&] { ++closed; }});
  layer.open([] { return DialogFrame{.title = "second", .body = text("b1", "")}; });
  EXPECT_TRUE(layer.close(first));
  EXPECT_FALSE(layer.close(first));
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(layer.size(), 1u);
  EXPECT_EQ(layer.render()->children.at(0).children.at(1).children.at(0).children.at(0).text, "second");
}

}  // namespace
}  // namespace tarnel::app::ui
