#pragma once
// Entities: state that lives on the UI thread, owned through `Entity`
// handles and reached from tasks and timers through `WeakEntity`, so that
// late work for a closed view finds nothing instead of freed memory.
// `notify` tells the entity's observers that it changed; they run at once,
// on the UI thread, in the order they began observing.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnel::app::ui {

template <class T>
class WeakEntity;

// Dropping it ends an observation.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
  ~Subscription() {
    if (end_) end_();
  }
  Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      if (end_) end_();
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

 private:
  std::function<void()> end_;
};

namespace detail {

template <class T>
struct Slot {
  template <class... Args>
  explicit Slot(Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
  std::size_t next_observer = 0;
  std::vector<std::pair<std::size_t, std::function<void()>>> observers;
};

}  // namespace detail

template <class T>
class Entity {
 public:
  template <class... Args>
  static Entity make(Args&&... args) {
    return Entity(std::make_shared<detail::Slot<T>>(std::forward<Args>(args)...));
  }

  T& operator*() const { return slot_->value; }
  T* operator->() const { return &slot_->value; }
  T& get() const { return slot_->value; }

  WeakEntity<T> downgrade() const { return WeakEntity<T>(slot_); }

  // Changes the entity and tells its observers.
  template <class Change>
  decltype(auto) update(Change change) const {
    if constexpr (std::is_void_v<std::invoke_result_t<Change&, T&>>) {
      change(slot_->value);
      notify();
    } else {
      auto result = change(slot_->value);
      notify();
      return result;
    }
  }

  void notify() const {
    // A copy: an observer may start or end observations while this runs.
    auto observers = slot_->observers;
    for (auto& [id, observer] : observers) observer();
  }

  Subscription observe(std::function<void()> observer) const {
    const std::size_t id = slot_->next_observer++;
    slot_->observers.emplace_back(id, std::move(observer));
    std::weak_ptr<detail::Slot<T>> weak = slot_;
    return Subscription([weak, id] {
      if (auto slot = weak.lock()) {
        std::erase_if(slot->observers, [id](const auto& entry) { return entry.first == id; });
      }
    });
  }

  long holders() const { return slot_.use_count(); }
  friend bool operator==(const Entity& a, const Entity& b) { return a.slot_ == b.slot_; }

 private:
  friend class WeakEntity<T>;
  explicit Entity(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;

  std::optional<Entity<T>> upgrade() const {
    if (auto slot = slot_.lock()) return Entity<T>(std::move(slot));
    return std::nullopt;
  }
  bool alive() const { return !slot_.expired(); }

  // Changes the entity when it still lives; false when it is gone.
  template <class Change>
  bool update(Change change) const {
    auto entity = upgrade();
    if (!entity) return false;
    entity->update(std::move(change));
    return true;
  }

 private:
  friend class Entity<T>;
  explicit WeakEntity(std::weak_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
  std::weak_ptr<detail::Slot<T>> slot_;
};

}  // namespace tarnel::app::ui
