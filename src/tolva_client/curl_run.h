#pragma once
// One run of the curl program for the curl carrier: its config on standard
// input, so that the key is never on a command line, its error output kept,
// and what it writes watched while it runs. curl holds an answer that
// announces no length (one read to the end of the stream, or chunked) to no
// size at all, so a file or the output pipe that grows past its cap stops
// curl and its group at once, before the disk or the memory fills.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/bytes.h"
#include "process/process.h"

namespace tarnel::tolva_client {

// A file curl writes, the most it may hold, and the phrase of the refusal
// when it holds more.
struct CappedFile {
  std::filesystem::path path;
  std::uint64_t cap = 0;
  std::string_view too_long;
};

// The output file curl writes the body into, when it is a pipe (a FIFO made
// in its place): read as curl writes it, straight onto `body`, and held to
// `cap` exactly. A body written to a file lands on disk and is read back,
// over and over while it grows; through a pipe it is copied once on its way.
struct CurlOutput {
  int fd = -1;  // the pipe's reading end, opened non-blocking before curl starts
  std::uint64_t cap = 0;
  std::string_view too_long;
  platform::Bytes* body = nullptr;
  // Once, before the first bytes are added to `body`, and after bytes were
  // added to it; on the calling thread.
  std::function<void()> on_first;
  std::function<void()> on_more;
};

struct CurlRun {
  std::optional<std::int32_t> exit_code;     // absent when a signal ended curl
  bool timed_out = false;                    // stopped at the time limit
  std::optional<std::string_view> too_long;  // stopped at a cap: its phrase
  std::string said;                          // standard error, its first 64 KiB
};

// Runs `command` with `config` as its standard input until it ends, `limit`
// passes, one of `files` passes its cap or `output`, when given, passes its
// cap. `output` is drained until curl ends, and to its end after that unless
// a cap stopped curl. The error is the operating system's, also when the
// program cannot be started.
std::expected<CurlRun, std::error_code> run_curl(const process::Command& command,
                                                 std::string_view config,
                                                 std::span<const CappedFile> files,
                                                 CurlOutput* output, process::Duration limit);

}  // namespace tarnel::tolva_client
