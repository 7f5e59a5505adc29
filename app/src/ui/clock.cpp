#include "app/ui/clock.h"

#include <glib.h>

namespace tarnel::app::ui {

namespace {

struct Pending {
  std::function<void()> task;
  GSource* source = nullptr;
};

gboolean fire(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  auto task = std::move(pending->task);
  pending->task = nullptr;
  if (task) task();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  g_source_unref(pending->source);
  delete pending;
}

}  // namespace

Timer SteadyClock::after(Millis delay, std::function<void()> task) {
  auto* pending = new Pending{std::move(task)};
  GSource* source = g_timeout_source_new(static_cast<guint>(delay.count() < 0 ? 0 : delay.count()));
  pending->source = source;  // the pending task's own reference, dropped with it
  g_source_set_callback(source, fire, pending, drop);
  g_source_attach(source, loop_.context());
  // The handle holds a reference of its own, so cancelling after the timer
  // fired touches a live (destroyed) source, never freed memory.
  g_source_ref(source);
  return Timer([source] {
    g_source_destroy(source);
    g_source_unref(source);
  });
}

Timer ManualClock::after(Millis delay, std::function<void()> task) {
  Key key{now_ + delay, next_++};
  timers_->emplace(key, std::move(task));
  std::weak_ptr<std::map<Key, std::function<void()>>> timers = timers_;
  return Timer([timers, key] {
    if (auto live = timers.lock()) live->erase(key);
  });
}

void ManualClock::advance(Millis by) {
  const Instant until = now_ + by;
  while (!timers_->empty() && timers_->begin()->first.first <= until) {
    auto first = timers_->begin();
    now_ = first->first.first;
    auto task = std::move(first->second);
    timers_->erase(first);
    task();
  }
  now_ = until;
}

}  // namespace tarnel::app::ui
