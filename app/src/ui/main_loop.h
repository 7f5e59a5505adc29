#pragma once
// Work handed to the UI thread. Everything that touches entities or the
// window runs there; other threads post to it.

#include <functional>

typedef struct _GMainContext GMainContext;

namespace tarnel::app::ui {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `task` on the UI thread, after what was posted before it. Safe
  // from any thread.
  virtual void post(std::function<void()> task) = 0;
};

// The GLib main context's loop: GTK's own when given the default context.
class GlibLoop final : public MainLoop {
 public:
  explicit GlibLoop(GMainContext* context = nullptr);
  ~GlibLoop() override;
  GlibLoop(const GlibLoop&) = delete;
  GlibLoop& operator=(const GlibLoop&) = delete;

  void post(std::function<void()> task) override;
  GMainContext* context() const { return context_; }
  // Runs the context until `done` answers true, for tests and the
  // application's own waits; never from inside a posted task.
  void run_until(const std::function<bool()>& done);

 private:
  GMainContext* context_;
};

}  // namespace tarnel::app::ui
