/*
 * Checks that a client counts as having a machine key by its key's prefix alone, and that an error
 * or a null client in its place gives false.
 */
#include "verbs/ossel/ship/machine_key.h"

#include <gtest/gtest.h>

#include "tolva_client/keys.h"

namespace tarnel::verbs::ossel::ship {
namespace {

std::shared_ptr<const tolva_client::Tolva> client_with(std::string key) {
  // The address stays empty, as only the key matters to these tests.
  return std::make_shared<const tolva_client::Tolva>(tolva_client::Address{}, std::move(key));
}

TEST(MachineKeyTest, OnlyAClientWithABuildMachinesKeyUsesOne) {
  const std::string prefix(tolva_client::kMachineKeyPrefix);
  EXPECT_TRUE(uses_machine_key(client_with(prefix + "abc123")));
  EXPECT_FALSE(uses_machine_key(client_with("person-key")));
  EXPECT_FALSE(uses_machine_key(client_with("")));
  EXPECT_FALSE(uses_machine_key(std::unexpected(TarnelError("No key."))));
  EXPECT_FALSE(uses_machine_key(std::shared_ptr<const tolva_client::Tolva>()));
}

}  // namespace
}  // namespace tarnel::verbs::ossel::ship
