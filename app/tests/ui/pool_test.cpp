// The background pool: whether work still runs or waits, which decides
// whether the program may take itself apart at quit.
#include "app/ui/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

namespace tarnel::app::ui {
namespace {

// Keeps what the pool posts; nothing runs it.
class KeptLoop final : public MainLoop {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex);
    posted.push_back(std::move(task));
  }
  std::mutex mutex;
  std::vector<std::function<void()>> posted;
};

TEST(Pool, IsIdleOnlyWhenNoWorkRunsOrWaits) {
  KeptLoop loop;
  Pool pool(loop, 1);
  EXPECT_TRUE(pool.idle());
  std::promise<void> started, release;
  auto go = release.get_future().share();
  pool.spawn([&started, go] {
    started.set_value();
    go.wait();
    return 1;
  }, [](int) {});
  pool.spawn([] { return 2; }, [](int) {});
  started.get_future().wait();
  EXPECT_FALSE(pool.idle()) << "one runs, one waits";
  release.set_value();
  for (;;) {
    {
      std::lock_guard lock(loop.mutex);
      if (loop.posted.size() == 2) break;
    }
    std::this_thread::yield();
  }
  // The second result is posted before its job counts as done.
  while (!pool.idle()) std::this_thread::yield();
  EXPECT_TRUE(pool.idle());
}

}  // namespace
}  // namespace tarnel::app::ui
