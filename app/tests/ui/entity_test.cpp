/*
 * Checks shared entities, work passed between threads and timers. An entity lives as long as a
 * strong handle to it does, while weak handles and subscriptions must cope with its end or their
 * own. Posted work and pool results run only while the loop runs, so these tests set up their
 * state first and then call run_until. ManualClock moves time by hand to make timer order exact,
 * and SteadyClock is tried with short real waits on a GLib loop.
 */
#include "app/ui/entity.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <thread>

#include "app/ui/clock.h"
#include "app/ui/main_loop.h"
#include "app/ui/pool.h"

namespace tarnel::app::ui {
namespace {

struct Counter {
  int value = 0;
};

TEST(Entity, WeakHandlesFindNothingOnceTheEntityIsGone) {
  WeakEntity<Counter> weak;
  {
    auto counter = Entity<Counter>::make();
    weak = counter.downgrade();
    EXPECT_TRUE(weak.update([](Counter& c) { c.value = 3; }));
    EXPECT_EQ(counter->value, 3);
    EXPECT_EQ(counter.holders(), 1) << "a weak handle keeps nothing alive";
  }
  // The only strong handle ended with the block, so update returns false without calling the
  // function.
  EXPECT_FALSE(weak.alive());
  EXPECT_FALSE(weak.upgrade());
  EXPECT_FALSE(weak.update([](Counter& c) { c.value = 4; }));
}

TEST(Entity, ObserversHearEachUpdateUntilTheirSubscriptionEnds) {
  auto counter = Entity<Counter>::make();
  std::vector<int> heard;
  auto first = counter.observe([&] { heard.push_back(counter->value); });
  {
    // Observers run in the order they subscribed, giving 1 then -1. This one ends with the block,
    // so the second update adds only 2.
    auto second = counter.observe([&] { heard.push_back(-counter->value); });
    counter.update([](Counter& c) { c.value = 1; });
  }
  counter.update([](Counter& c) { c.value = 2; });
  EXPECT_EQ(heard, (std::vector<int>{1, -1, 2}));
  EXPECT_EQ(counter.update([](Counter& c) { return c.value * 10; }), 20);
}

TEST(Entity, AnObserverMayEndItsOwnSubscription) {
  auto counter = Entity<Counter>::make();
  int calls = 0;
  // Declared before observe so that the callback can reach it. Assigning an empty one ends the
  // subscription while its own callback is running, which the entity must survive.
  Subscription subscription;
  subscription = counter.observe([&] {
    ++calls;
    subscription = Subscription();
  });
  counter.notify();
  counter.notify();
  EXPECT_EQ(calls, 1);
}

TEST(Tasks, PostedWorkRunsOnTheLoopInOrder) {
  GlibLoop loop(g_main_context_new());
  g_main_context_unref(loop.context());  // the loop holds its own reference
  std::vector<int> ran;
  std::thread other([&] { loop.post([&] { ran.push_back(2); }); });
  // Joining first fixes the order of the two posts. Nothing runs before run_until, so ran is
  // touched only on this thread.
  other.join();
  loop.post([&] { ran.push_back(3); });
  loop.run_until([&] { return ran.size() == 2; });
  EXPECT_EQ(ran, (std::vector<int>{2, 3}));
}

TEST(Tasks, PoolResultsComeBackOnTheUiThreadAndSkipAGoneEntity) {
  GlibLoop loop(g_main_context_new());
  g_main_context_unref(loop.context());
  Pool pool(loop, 2);
  const auto ui_thread = std::this_thread::get_id();

  auto kept = Entity<Counter>::make();
  // Held in an optional so that the test can let the entity go while its work is still under way.
  std::optional<Entity<Counter>> dropped = Entity<Counter>::make();
  WeakEntity<Counter> dropped_weak = dropped->downgrade();
  bool ran_on_ui = false;
  int arrived = 0;
  std::thread::id worker;

  pool.spawn([&] { worker = std::this_thread::get_id(); return 41; },
             [&, weak = kept.downgrade()](int value) {
               ran_on_ui = std::this_thread::get_id() == ui_thread;
               weak.update([value](Counter& c) { c.value = value + 1; });
               ++arrived;
             });
  pool.spawn([] { return 7; }, [&, weak = dropped_weak](int value) {
    EXPECT_FALSE(weak.update([value](Counter& c) { c.value = value; }));
    ++arrived;
  });
  // Results are delivered only inside run_until, so the entity is gone before its result arrives,
  // however fast the worker was.
  dropped.reset();
  // Waits for both results, which may come in either order. The callback for the gone entity still
  // runs; only its update does nothing.
  loop.run_until([&] { return arrived == 2; });
  EXPECT_TRUE(ran_on_ui);
  EXPECT_NE(worker, ui_thread);
  EXPECT_EQ(kept->value, 42);
}

TEST(Timers, ManualClockRunsDueTimersInDeadlineOrder) {
  ManualClock clock;
  std::vector<std::string> fired;
  Timer late = clock.after(Millis(500), [&] { fired.push_back("late"); });
  Timer early = clock.after(Millis(100), [&] { fired.push_back("early"); });
  // Shares its deadline with early and must run after it, because it was started later.
  Timer same = clock.after(Millis(100), [&] { fired.push_back("same"); });
  Timer cancelled = clock.after(Millis(50), [&] { fired.push_back("cancelled"); });
  cancelled.cancel();
  const Instant start = clock.now();
  // Stops one millisecond short of 500, so late must still be waiting.
  clock.advance(Millis(499));
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "same"}));
  clock.advance(Millis(1));
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "same", "late"}));
  EXPECT_EQ(clock.now() - start, Millis(500));
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(Timers, ATimerStartedByATimerRunsWhenItsTimeComes) {
  ManualClock clock;
  std::vector<long> at;
  const Instant start = clock.now();
  // Lives outside the callback because dropping a Timer cancels it; a local one would never fire.
  Timer inner;
  Timer outer = clock.after(Millis(100), [&] {
    at.push_back(std::chrono::duration_cast<Millis>(clock.now() - start).count());
    inner = clock.after(Millis(100), [&] { at.push_back(std::chrono::duration_cast<Millis>(clock.now() - start).count()); });
  });
  // One step covers both deadlines. Each callback sees the clock at its own deadline, so the inner
  // timer is due at 100 + 100 = 200, not at 1100.
  clock.advance(Millis(1000));
  EXPECT_EQ(at, (std::vector<long>{100, 200}));
}

TEST(Timers, DroppingTheHandleCancelsUnlessDetached) {
  ManualClock clock;
  int fired = 0;
  { Timer dropped = clock.after(Millis(10), [&] { ++fired; }); }
  // Adds 10 where the dropped timer adds 1, so the sum tells which ran: 10 is the detached one
  // alone, 11 would be both.
  clock.after(Millis(10), [&] { fired += 10; }).detach();
  clock.advance(Millis(20));
  EXPECT_EQ(fired, 10);
}

TEST(Timers, SteadyClockTimersRunOnTheLoopAndCanBeCancelled) {
  GlibLoop loop(g_main_context_new());
  g_main_context_unref(loop.context());
  SteadyClock clock(loop);
  bool cancelled_ran = false;
  bool ran = false;
  // Due well before the 20 ms timer, so it would have run by the time the loop stops if cancelling
  // had failed.
  Timer cancelled = clock.after(Millis(5), [&] { cancelled_ran = true; });
  cancelled.cancel();
  const Instant start = clock.now();
  Timer timer = clock.after(Millis(20), [&] { ran = true; });
  loop.run_until([&] { return ran; });
  // Only a lower bound is checked, as a real loop may wake late.
  EXPECT_GE(clock.now() - start, Millis(20));
  EXPECT_FALSE(cancelled_ran);
  timer.cancel();  // after it fired: harmless
}

}  // namespace
}  // namespace tarnel::app::ui
