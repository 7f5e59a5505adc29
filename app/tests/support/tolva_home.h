#pragma once
// The loopback coordination server, with a home of the test's own where the
// keys are kept, and no server or game link taken from the environment.

#include <filesystem>

#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tolva_server/tolva_server.h"

namespace tarnel::app::views_testing {

struct TolvaHome {
  TolvaHome() {
    env.unset("TARNEL_TOLVA");
    env.unset("TARNEL_TOLVA_LINK");
    env.set("TARNEL_HOME", (root / "home").string());
    std::filesystem::create_directories(root / "home");
  }

  tarnel::testing::tolva_server::TolvaServer tolva;
  tarnel::testing::ScratchFolder root;
  tarnel::testing::ScopedEnv env;
};

}  // namespace tarnel::app::views_testing
