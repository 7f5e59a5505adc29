#include "verbs/ossel/ship/machine_key.h"

#include <gtest/gtest.h>

namespace tarnel::verbs::ossel::ship {
namespace {

TEST(MachineKeyTest, OnlyAKeyThatBeginsWithTheWholePrefixIsABuildMachines) {
  const std::string prefix(kMachineKeyPrefix);
  EXPECT_TRUE(is_machine_key(prefix));
  EXPECT_TRUE(is_machine_key(prefix + "abc123"));
  EXPECT_FALSE(is_machine_key(prefix.substr(0, 5)));
  EXPECT_FALSE(is_machine_key("x" + prefix));
  EXPECT_FALSE(is_machine_key(""));
  EXPECT_FALSE(uses_machine_key(std::unexpected(TarnelError("No key."))));
  EXPECT_TRUE(uses_machine_key(std::make_shared<const tolva_client::Tolva>(
      tolva_client::Address{}, prefix + "k")));
  EXPECT_FALSE(uses_machine_key(std::make_shared<const tolva_client::Tolva>(tolva_client::Address{}, "person-key")));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
