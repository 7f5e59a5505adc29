#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/text.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {
namespace {

struct LockRefCase {
  char32_t c;
  const char* name;
};
#include "verbs/locks/lock_ref_table.inc"

std::string utf8(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// Every cased character of Unicode 16.0 names the lock ref that the
// database's own full lower-casing gives.
TEST(LockRef, LowerCasesByOneUnicodeVersion) {
  std::size_t wrong = 0;
  for (const LockRefCase& entry : kLockRefCases) {
    std::string target = "Assets/" + utf8(entry.c) + ".png";
    if (lock_ref(target) != std::string(kLockRefPrefix) + entry.name) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(entry.c) << " names another lock";
      if (++wrong == 10) break;
    }
  }
}

TEST(LockRef, TargetsThatDifferInCaseShareOneRef) {
  EXPECT_EQ(lock_ref("assets/Jar.rbxm"), lock_ref("ASSETS/jar.RBXM"));
  EXPECT_EQ(lock_ref("Ä/Ω.png"), lock_ref("ä/ω.png"));
  EXPECT_NE(lock_ref("assets/jar.rbxm"), lock_ref("assets/jar2.rbxm"));
  // Bytes that are not UTF-8 keep their own lock.
  EXPECT_NE(lock_ref("a\xff.png"), lock_ref("a\xfe.png"));
  EXPECT_EQ(lock_ref("x").size(), kLockRefPrefix.size() + 40);
}

}  // namespace
}  // namespace tarnel::verbs::locks
