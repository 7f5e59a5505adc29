/*
 * Wraps each task in a GLib source that runs it once and owns it until the source is destroyed.
 */
#include "app/ui/main_loop.h"

#include <glib.h>

#include <memory>

namespace tarnel::app::ui {

namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call `drop_task`, which frees the task.
  return G_SOURCE_REMOVE;
}

void drop_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GlibLoop::GlibLoop(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GlibLoop::~GlibLoop() { g_main_context_unref(context_); }

void GlibLoop::post(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; at the default one, tasks take turns with ordinary
  // events and keep their posting order.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, held, drop_task);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void GlibLoop::run_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(context_, TRUE);
}

}  // namespace tarnel::app::ui
