#pragma once
// Where this checkout is and where the build put the programs the tests run.
// The build hands these paths to built_paths.cpp alone: a path on every
// test's compile line would make each test a compiler-cache miss in a clone
// in another folder.

#include <filesystem>

namespace tarnel::testing {

// The project's root folder.
std::filesystem::path source_dir();
// The built tarnel program.
std::filesystem::path tarnel_program();
// The program that cleans up on signals as tarnel does (tests/process/signal_probe.cpp).
std::filesystem::path signal_probe_program();
// The library that kills tarnel at its n-th change of a folder
// (tests/support/kill_at).
std::filesystem::path kill_at_library();
// One side of the local-network peer protocol per run (tests/support/lan_driver).
std::filesystem::path lan_driver_program();

}  // namespace tarnel::testing
