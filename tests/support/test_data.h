#pragma once
// Where the shared public test data lives, and how a test reacts when it is
// absent: skipped with a message locally, a failure under CI=true.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::testing {

// The shared data folder: $TARNEL_TEST_DATA, else ../shared/data beside the
// project's root. Nothing when it does not exist.
std::optional<std::filesystem::path> shared_data_dir();

platform::Bytes read_file_bytes(const std::filesystem::path& path);
// Every regular file below `dir` whose extension (".tscn") is one of those
// given, sorted.
std::vector<std::filesystem::path> files_with_extensions(const std::filesystem::path& dir,
                                                         std::initializer_list<std::string_view> extensions);
std::string read_file_text(const std::filesystem::path& path);

bool running_in_ci();

}  // namespace tarnel::testing

// Sets `var` to the path of `sub` inside the shared data folder, or skips the
// test (fails it under CI) when that is not there.
#define TARNEL_REQUIRE_SHARED_DATA(var, sub)                                               \
  std::filesystem::path var;                                                               \
  do {                                                                                     \
    auto tarnel_dir_ = ::tarnel::testing::shared_data_dir();                               \
    if (!tarnel_dir_ || !std::filesystem::exists(*tarnel_dir_ / (sub))) {                  \
      if (::tarnel::testing::running_in_ci()) FAIL() << "shared test data missing: " << (sub); \
      GTEST_SKIP() << "shared test data not found: " << (sub);                             \
    }                                                                                      \
    var = *tarnel_dir_ / (sub);                                                            \
  } while (0)
