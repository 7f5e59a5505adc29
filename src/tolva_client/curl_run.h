#pragma once
// One run of the curl program for the curl carrier: its config on standard
// input, so that the key is never on a command line, its error output kept,
// and the files it writes watched while it runs. curl holds an answer that
// announces no length (one read to the end of the stream, or chunked) to no
// size at all, so a file that grows past its cap stops curl and its group at
// once, before the disk fills.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "process/process.h"

namespace tarnel::tolva_client {

// A file curl writes, the most it may hold, and the phrase of the refusal
// when it holds more.
struct CappedFile {
  std::filesystem::path path;
  std::uint64_t cap = 0;
  std::string_view too_long;
};

struct CurlRun {
  std::optional<std::int32_t> exit_code;     // absent when a signal ended curl
  bool timed_out = false;                    // stopped at the time limit
  std::optional<std::string_view> too_long;  // stopped at a file's cap: its phrase
  std::string said;                          // standard error, its first 64 KiB
};

// Runs `command` with `config` as its standard input until it ends, `limit`
// passes or one of `files` passes its cap. `on_tick`, when given, runs on
// the calling thread every 100 ms while curl runs and once more after it
// ended, unless a cap stopped it. The error is the operating system's, also
// when the program cannot be started.
std::expected<CurlRun, std::error_code> run_curl(const process::Command& command,
                                                 std::string_view config,
                                                 std::span<const CappedFile> files,
                                                 process::Duration limit,
                                                 const std::function<void()>& on_tick);

}  // namespace tarnel::tolva_client
