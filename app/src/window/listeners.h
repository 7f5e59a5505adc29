#pragma once
// What a click on an element of the last frame does, by element id: the
// listeners drawn with this frame, and those that came with the rows it
// took unchanged from the frame before (kept with each row, not copied).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnel::app::window {

class Listeners {
 public:
  using Map = std::map<std::string, std::function<void()>, std::less<>>;

  std::function<void()>& operator[](const std::string& id) { return own_[id]; }
  // What a click on `id` does; none when nothing listens for it.
  const std::function<void()>* find(std::string_view id) const;
  void clear();
  // The listeners a kept row was drawn with, for as long as this frame.
  void keep(std::shared_ptr<const Map> row);
  // Runs `draw`, giving back the listeners it set rather than keeping them.
  template <class Draw>
  std::shared_ptr<const Map> apart(Draw&& draw) {
    Map others = std::exchange(own_, {});
    std::forward<Draw>(draw)();
    auto drawn = std::make_shared<const Map>(std::exchange(own_, std::move(others)));
    return drawn;
  }

 private:
  Map own_;
  std::vector<std::shared_ptr<const Map>> kept_;
};

inline const std::function<void()>* Listeners::find(std::string_view id) const {
  if (auto found = own_.find(id); found != own_.end()) return &found->second;
  for (const auto& row : kept_) {
    if (auto found = row->find(id); found != row->end()) return &found->second;
  }
  return nullptr;
}

inline void Listeners::clear() {
  own_.clear();
  kept_.clear();
}

inline void Listeners::keep(std::shared_ptr<const Map> row) {
  if (row && !row->empty()) kept_.push_back(std::move(row));
}

}  // namespace tarnel::app::window
