#pragma once
// The dialog that holds parts of a scene for the work in progress: whole
// objects, or single properties of one, so that teammates can go on with
// the rest. It lists one scene's objects (reading the scene off the UI
// thread), marks what is held already, and hands what is chosen to the
// window's work queue as one holding; it changes nothing itself.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/dialogs/choices.h"
#include "app/views/hold/filter.h"
#include "app/views/hold/held.h"
#include "app/views/host/host.h"
#include "app/work/views.h"
#include "verbs/locks/lock.h"

namespace tarnel::app::views::hold {

struct Loading {};
// A scene's objects with their filter, made together off the UI thread.
struct Listed {
  std::vector<work::SceneObject> objects;
  Filter filter;
};
using Objects = std::variant<Loading, Listed, work::Problem>;

class HoldScene final : public DialogView, public std::enable_shared_from_this<HoldScene> {
 public:
  struct Given {
    std::filesystem::path folder;
    // Opened from a file's row: that scene alone.
    std::optional<std::string> file;
    // The holds of the window's last look; the dialog never asks again.
    std::vector<verbs::locks::Lock> locks;
    // The work in progress of this folder, if any.
    std::optional<std::string> work_name;
  };

  // Starts listing the scene files, or reading the given one.
  static std::shared_ptr<HoldScene> make(Host& host, Given given);

  ui::DialogFrame frame() override;
  bool handle(const ui::Event& event) override;

  void pick_scene(std::size_t index);
  void toggle_whole(std::string_view file, std::string_view object);
  void toggle_prop(std::string_view file, std::string_view object, std::string_view prop);
  HeldMark held_state(std::string_view target) const;
  // Closes the dialog and hands the chosen targets, in byte order, to the
  // window; nothing while nothing is chosen.
  void hold_chosen();
  ui::Element render() const;

  const Objects& objects() const { return objects_; }
  const std::optional<std::vector<std::string>>& scenes() const { return scenes_; }
  std::size_t scene() const { return scene_; }
  const dialogs::Chosen& chosen() const { return chosen_; }
  const std::optional<std::string>& open_object() const { return open_object_; }

 private:
  HoldScene(Host& host, Given given);
  void list_scenes();
  void load_scene(std::string file);
  void took(const std::string& file, Objects result);
  std::string chosen_file() const;
  ui::Element draw_body() const;
  ui::Element draw_object(std::size_t index, const std::string& file, const work::SceneObject& object) const;
  bool clicked(const std::string& id);

  Host& host_;
  Objects objects_{Loading{}};
  std::filesystem::path folder_;
  std::vector<verbs::locks::Lock> locks_;
  std::optional<std::vector<std::string>> scenes_;
  std::optional<std::string> open_object_;
  std::optional<std::string> work_name_;
  std::string filter_;
  std::size_t scene_ = 0;
  dialogs::Chosen chosen_;
  bool one_file_ = false;
};

}  // namespace tarnel::app::views::hold
