/*
 * Runs the dialog in which a person picks objects and properties of a scene to hold. Scene files
 * are listed and read in background jobs, whose results come back as closures that touch the view
 * only if it still exists. The view then moves from no scene list, through Loading, to Listed or a
 * Problem, and render draws whichever state it finds. Element ids carry indices into the full
 * object list; clicked turns them back into objects, and the chosen targets gather in chosen_
 * until hold_chosen hands them to the host.
 */
#include "app/views/hold/hold_scene.h"

#include <cstdlib>

#include "app/dialogs/frames.h"
#include "app/dialogs/problem_block.h"
#include "app/dialogs/ship.h"
#include "app/messages/messages.h"
#include "app/ui/kit.h"
#include "app/words/words.h"

namespace tarnel::app::views::hold {

namespace {

using messages::word;

// "hold-prop-3-1": the object's index and the property's.
std::optional<std::pair<std::size_t, std::size_t>> prop_numbers(std::string_view id) {
  constexpr std::string_view prefix = "hold-prop-";
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = id.substr(prefix.size());
  // The first dash after the prefix parts the numbers: "3-1" gives object 3 and property 1.
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto object = ui::row_number(rest.substr(0, dash));
  const auto prop = ui::row_number(rest.substr(dash + 1));
  if (!object || !prop) return std::nullopt;
  return std::pair{*object, *prop};
}

// The filter must be built before the objects are moved away. It keeps its own texts and indices,
// not pointers into the vector, so it stays valid after the move.
Listed listed(std::vector<work::SceneObject> objects) {
  Filter filter(objects);
  return Listed{std::move(objects), std::move(filter)};
}

ui::Element centred(ui::Element inside) { return ui::box(inside.id + "-centred", {std::move(inside)}).cls("centred hold-centred"); }

ui::Element badge(std::string id, std::string words, std::string_view tone) {
  return ui::text(std::move(id), std::move(words)).cls("pill xs hold-badge " + std::string(tone));
}

}  // namespace

HoldScene::HoldScene(Host& host, Given given)
    : host_(host),
      folder_(std::move(given.folder)),
      locks_(std::move(given.locks)),
      work_name_(std::move(given.work_name)) {
  // A given file becomes the whole scene list at once, with scene_ at 0, so took accepts its
  // result without any listing.
  if (given.file) {
    scenes_ = std::vector<std::string>{*given.file};
    one_file_ = true;
  }
}

// Work starts only after the shared pointer exists: weak_from_this called in the constructor would
// give an empty pointer, and each result would be dropped. The file is copied out first because
// given is moved into the view.
std::shared_ptr<HoldScene> HoldScene::make(Host& host, Given given) {
  std::optional<std::string> file = given.file;
  std::shared_ptr<HoldScene> view(new HoldScene(host, std::move(given)));
  if (file) {
    view->load_scene(*file);
  } else {
    view->list_scenes();
  }
  return view;
}

void HoldScene::list_scenes() {
  std::weak_ptr<HoldScene> weak = weak_from_this();
  // The job works on its own copy of the folder and leaves the view alone; only the closure it
  // returns touches the view. The weak pointer lets the dialog close while the listing runs.
  host_.executor().background([weak, folder = folder_]() -> ui::Apply {
    auto found = std::make_shared<std::vector<std::string>>(work::scene_files(folder));
    return [weak, found] {
      auto view = weak.lock();
      if (!view) return;
      view->scenes_ = std::move(*found);
      // scene_ is still 0 here, as pick_scene refuses to move while there is no list, so the first
      // file is the one took will expect.
      if (!view->scenes_->empty()) view->load_scene(view->scenes_->front());
      view->host_.redraw();
    };
  });
}

// Forgets the open object and the choices along with the old list, so chosen_ holds targets of one
// scene at a time.
void HoldScene::load_scene(std::string file) {
  objects_ = Loading{};
  open_object_.reset();
  chosen_.clear();
  std::weak_ptr<HoldScene> weak = weak_from_this();
  host_.executor().background([weak, folder = folder_, file = std::move(file)]() -> ui::Apply {
    auto read = work::scene_objects(folder, file);
    // The filter is built here too, still in the background. A failed read becomes the Problem
    // that draw_body shows in place of the list.
    auto result = std::make_shared<Objects>(read ? Objects(listed(std::move(*read))) : Objects(std::move(read.error())));
    return [weak, file, result] {
      if (auto view = weak.lock()) view->took(file, std::move(*result));
    };
  });
}

void HoldScene::took(const std::string& file, Objects result) {
  // A result for a scene no longer chosen is dropped: a quick switch never
  // shows the objects of the one before.
  if (!scenes_ || scene_ >= scenes_->size() || (*scenes_)[scene_] != file) return;
  open_object_.reset();
  // Chooses the card to open at first: the first object with properties whose whole is not held,
  // else the first with properties, else the first of all. With Root without properties, A held
  // and B free, B opens; were B held too, it would be A.
  if (const auto* list = std::get_if<Listed>(&result)) {
    const work::SceneObject* first_free = nullptr;
    const work::SceneObject* first_with_props = nullptr;
    for (const auto& object : list->objects) {
      if (object.props.empty()) continue;
      if (!first_with_props) first_with_props = &object;
      if (!held_state(dialogs::whole_target(file, object.path)).held()) {
        first_free = &object;
        break;
      }
    }
    const work::SceneObject* open = first_free ? first_free : first_with_props;
    if (!open && !list->objects.empty()) open = &list->objects.front();
    // The open object is remembered by a copy of its path, so it does not depend on the list that
    // is moved below.
    if (open) open_object_ = open->path;
  }
  objects_ = std::move(result);
  host_.redraw();
}

void HoldScene::pick_scene(std::size_t index) {
  // Picking the current scene again does nothing, which keeps the choices made in it.
  if (index == scene_ || !scenes_ || index >= scenes_->size()) return;
  // The index moves before the load, since took compares a result's file with the one at scene_.
  scene_ = index;
  load_scene((*scenes_)[index]);
  host_.redraw();
}

// Toggles whatever it is given. Whether the part is held must be asked before, as clicked does;
// the same goes for toggle_prop.
void HoldScene::toggle_whole(std::string_view file, std::string_view object) {
  dialogs::toggle_whole(chosen_, file, object);
  host_.redraw();
}

void HoldScene::toggle_prop(std::string_view file, std::string_view object, std::string_view prop) {
  dialogs::toggle_prop(chosen_, file, object, prop);
  host_.redraw();
}

HeldMark HoldScene::held_state(std::string_view target) const {
  return hold::held_state(locks_, work_name_, target);
}

void HoldScene::hold_chosen() {
  // Enter in the filter also leads here, past the disabled button, so the empty case needs its own
  // test.
  if (chosen_.empty()) return;
  // Taken into locals before the close below, after which the members may be gone.
  std::vector<std::string> targets(chosen_.begin(), chosen_.end());
  Host& host = host_;
  // Closing lets go of this view: nothing of it is touched afterwards.
  host.close(*this);
  host.run_from_button("hold", work::Holding{std::move(targets)});
}

// Empty while no scene is listed. Once objects are listed it names their scene, as took has
// checked the two against each other.
std::string HoldScene::chosen_file() const {
  return scenes_ && scene_ < scenes_->size() ? (*scenes_)[scene_] : std::string();
}

ui::DialogFrame HoldScene::frame() {
  ui::DialogFrame frame;
  const std::string file = one_file_ ? chosen_file() : std::string();
  frame.title = dialogs::title_of(dialogs::Dialog::HoldScene, {.file = file, .has_file = one_file_});
  frame.width = dialogs::width_of(dialogs::Dialog::HoldScene);
  frame.body = render();
  return frame;
}

ui::Element HoldScene::render() const {
  ui::Element column = ui::column("hold-scene-dialog", {ui::text("hold-scene-about", word("hold_scene.about")).cls("muted")})
                           .cls("column dialog-body hold-scene");
  // The scene buttons are worth drawing only where there is a choice: at least two scenes, and no
  // file fixed by the caller.
  if (scenes_ && !one_file_ && scenes_->size() >= 2) {
    ui::Element buttons = ui::row("pick-scene-row").cls("row hold-wrap");
    for (std::size_t i = 0; i < scenes_->size(); ++i) {
      buttons.child(ui::button("pick-scene-" + std::to_string(i), (*scenes_)[i]).cls(i == scene_ ? "small chosen-tone" : "small outline"));
    }
    column.child(dialogs::labelled_field("hold-scene-scenes", word("hold_scene.scene"), {std::move(buttons)}));
  }
  // The keyboard is the filter's when the dialog opens.
  column.child(ui::input("scene-filter", filter_, word("hold_scene.filter_placeholder")).focus());
  column.child(draw_body());
  ui::Element footer = ui::row("hold-scene-footer").cls("row hold-footer");
  // With nothing chosen the count stays in the footer as an empty text, under the same id.
  footer.child(chosen_.empty() ? ui::text("hold-scene-count", "").cls("muted small hold-count")
                               : ui::text("hold-scene-count", words::counted("hold_scene.selected", chosen_.size()))
                                     .cls("muted small hold-count"));
  footer.child(ui::button("hold-scene-cancel", word("common.not_now")).cls("outline"));
  footer.child(ui::button("hold-scene-go", word("hold_scene.go")).attr("icon", "lock").cls("primary").disabled(chosen_.empty()));
  column.child(std::move(footer));
  return column;
}

// The order of the tests matters. scenes_ must be known before it is read, and the empty list must
// come before Loading: objects_ starts as Loading and no load begins without a scene, so a folder
// with none would otherwise show a spinner for good.
ui::Element HoldScene::draw_body() const {
  if (!scenes_) return centred(ui::spinner("hold-scene-listing"));
  if (scenes_->empty()) return centred(ui::text("hold-scene-none", word("hold_scene.no_scenes")).cls("faint"));
  if (std::holds_alternative<Loading>(objects_)) return centred(ui::spinner("hold-scene-loading"));
  if (const auto* problem = std::get_if<work::Problem>(&objects_)) {
    return dialogs::problem_block("hold-scene-problem", *problem);
  }
  // The other two alternatives have returned above, so this get cannot throw.
  const Listed& list = std::get<Listed>(objects_);
  const std::vector<std::size_t> shown = list.filter.passing(filter_);
  if (shown.empty()) return centred(ui::text("hold-scene-no-matches", word("hold_scene.no_matches")).cls("faint"));
  ui::Element cards = ui::scroll("hold-scene-list").cls("hold-list");
  const std::string file = chosen_file();
  // The index is the object's place in the full list, not among the matches, so a click finds the
  // right object whatever the filter shows.
  for (const std::size_t index : shown) cards.child(draw_object(index, file, list.objects[index]));
  return cards;
}

ui::Element HoldScene::draw_object(std::size_t index, const std::string& file, const work::SceneObject& object) const {
  const std::string n = std::to_string(index);
  const std::string whole = dialogs::whole_target(file, object.path);
  const std::string own_props = whole + "#";
  const bool whole_chosen = chosen_.contains(whole);
  std::size_t props_chosen = 0;
  // Counts this object's chosen properties without walking the whole set. Targets are sorted, so
  // those beginning with the object's target and "#" stand together: lower_bound finds the first
  // and the loop stops at the first that differs. The "#" keeps out objects whose paths merely
  // begin the same.
  for (auto it = chosen_.lower_bound(own_props); it != chosen_.end() && it->starts_with(own_props); ++it) ++props_chosen;
  const bool open = open_object_ == object.path;

  ui::Element header = ui::button("scene-obj-" + n, "");
  header.children = {ui::icon("scene-obj-" + n + "-chevron", open ? "chevron-down" : "chevron-right").cls("faint"),
                                ui::text("scene-obj-" + n + "-path", words::plain_node_path(object.path)).cls("strong cut"),
                     ui::text("scene-obj-" + n + "-class", object.class_name).cls("faint small")};
  header.cls("hold-head");
  // A choice of the whole object is shown in place of the property count.
  if (whole_chosen) {
    header.child(badge("scene-obj-" + n + "-chosen", word("hold_scene.whole"), "chosen-tone"));
  } else if (props_chosen > 0) {
    header.child(badge("scene-obj-" + n + "-chosen", words::counted("hold_scene.selected", props_chosen), "chosen-tone"));
  }
  const HeldMark whole_mark = held_state(whole);
  if (whole_mark.kind == HeldMark::Kind::Here) {
    header.child(badge("scene-obj-" + n + "-held", word("hold_scene.held_here"), "muted-tone"));
  } else if (whole_mark.kind == HeldMark::Kind::By) {
    header.child(badge("scene-obj-" + n + "-held", word("hold_scene.held_by", {{"holder", whole_mark.holder}}), "held-tone"));
  }

  ui::Element card = ui::column("scene-card-" + n, {std::move(header)})
                         .cls(whole_chosen || props_chosen > 0 ? "hold-card chosen-border" : "hold-card");
  // A closed card ends here, so the locks are gone through for each property only on the open one.
  if (!open) return card;
  ui::Element parts = ui::row("scene-parts-" + n).cls("row hold-parts");
  parts.child(ui::button("hold-whole-" + n, word("hold_scene.whole"))
                  .attr("icon", "lock")
                  .cls(whole_chosen ? "xs chosen-tone" : "xs outline")
                  .disabled(whole_mark.held()));
  for (std::size_t p = 0; p < object.props.size(); ++p) {
    const std::string& prop = object.props[p];
    const std::string target = dialogs::prop_target(file, object.path, prop);
    // Each property is asked by itself: this work's hold on one property marks that property but
    // not the object around it.
    const HeldMark mark = held_state(target);
    std::string label = prop;
    if (mark.kind == HeldMark::Kind::Here) label += " (" + word("hold_scene.held_here") + ")";
    if (mark.kind == HeldMark::Kind::By) label += " (" + mark.holder + ")";
    parts.child(ui::button("hold-prop-" + n + "-" + std::to_string(p), std::move(label))
                    .cls(chosen_.contains(target) ? "xs chosen-tone" : "xs outline")
                    .disabled(mark.held()));
  }
  card.child(std::move(parts));
  return card;
}

bool HoldScene::handle(const ui::Event& event) {
  if (event.id == "scene-filter") {
    if (event.type == ui::Event::Type::Input) {
      // Only the drawn list changes. Parts chosen earlier stay chosen while the filter hides them,
      // and are held with the rest.
      filter_ = event.value;
      host_.redraw();
      return true;
    }
    if (event.type == ui::Event::Type::Key && event.value == "Enter") {
      hold_chosen();
      return true;
    }
    return false;
  }
  if (event.type != ui::Event::Type::Click) return false;
  return clicked(event.id);
}

bool HoldScene::clicked(const std::string& id) {
  if (id == "hold-scene-cancel") {
    host_.close(*this);
    return true;
  }
  if (id == "hold-scene-go") {
    hold_chosen();
    return true;
  }
  if (auto index = ui::number_after(id, "pick-scene-")) {
    pick_scene(*index);
    return true;
  }
  // Null while the scene loads or after it failed. The object and property clicks below are then
  // still taken as handled, but change nothing.
  const auto* list = std::get_if<Listed>(&objects_);
  const std::string file = chosen_file();
  if (auto index = ui::number_after(id, "scene-obj-")) {
    if (list && *index < list->objects.size()) {
      open_object_ = dialogs::select_object(open_object_, list->objects[*index].path);
      host_.redraw();
    }
    return true;
  }
  // A held part's button is drawn disabled; a click that comes anyway
  // chooses nothing.
  if (auto index = ui::number_after(id, "hold-whole-")) {
    if (list && *index < list->objects.size()) {
      const std::string& object = list->objects[*index].path;
      if (!held_state(dialogs::whole_target(file, object)).held()) toggle_whole(file, object);
    }
    return true;
  }
  if (auto numbers = prop_numbers(id)) {
    const auto [object, prop] = *numbers;
    // Both numbers are checked against the present list before use, since an id is only text and
    // may name an object or property that this list lacks.
    if (list && object < list->objects.size() && prop < list->objects[object].props.size()) {
      const auto& chosen = list->objects[object];
      if (!held_state(dialogs::prop_target(file, chosen.path, chosen.props[prop])).held()) {
        toggle_prop(file, chosen.path, chosen.props[prop]);
      }
    }
    return true;
  }
  return false;
}

}  // namespace tarnel::app::views::hold
