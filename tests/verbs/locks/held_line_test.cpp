// The line that names a lock in the way: its age when the lock's time is
// one a lock can have, nothing about it otherwise.
#include "verbs/locks/in_the_way.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnel::verbs::locks {
namespace {

TEST(HeldLine, TellsTheAgeOnlyOfATimeALockCanHave) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  struct Case {
    std::string what;
    std::int64_t taken;
    std::string line;
  };
  const Case cases[] = {
      {"ten minutes ago", now - 600, "Ben holds rock.png for \"Big rock\" (taken 10 minutes ago)"},
      {"no time given", 0, "Ben holds rock.png for \"Big rock\""},
      {"before 1970", -5, "Ben holds rock.png for \"Big rock\""},
      {"a clock set to 1999", 915'148'800, "Ben holds rock.png for \"Big rock\""},
  };
  for (const Case& c : cases) {
    Lock lock;
    lock.owner = "Ben";
    lock.target = "rock.png";
    lock.work = "ben/big-rock";
    lock.acquired_unix_secs = c.taken;
    EXPECT_EQ(held_line(lock), c.line) << c.what;
  }
}

}  // namespace
}  // namespace tarnel::verbs::locks
