#pragma once
// One run of the curl program for the curl carrier: its config on standard
// input, so that the key is never on a command line, its error output kept,
// and what it writes watched while it runs. curl holds an answer that
// announces no length (one read to the end of the stream, or chunked) to no
// size at all, so a file or the output pipe that grows past its cap stops
// curl and its group at once, before the disk or the memory fills.

#include <cstddef>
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
#include "platform/unique_fd.h"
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

// A request body that curl reads from a pipe (a FIFO made in its upload
// file's place), written as curl takes it. Closing the writing end once all
// is written is what ends the body for curl, so the pipe must be unable to
// hold all of it: only then has curl surely opened it by that time.
struct CurlBody {
  platform::UniqueFd fd;  // the writing end, non-blocking; invalid for no body
  std::span<const std::uint8_t> unsent;
};

struct CurlRun {
  std::optional<std::int32_t> exit_code;     // absent when a signal ended curl
  bool timed_out = false;                    // stopped at the time limit
  std::optional<std::string_view> too_long;  // stopped at a cap: its phrase
  std::string said;                          // standard error, its first 64 KiB
  // In a run of several transfers, how many ended before this one: the
  // transfer this run's outcome belongs to.
  std::size_t index = 0;
};

// Every transfer but the last of a run that carries several ends with this
// line on curl's error output (the config's "write-out" setting), followed
// by the transfer's exit code and a newline: curl goes on with the next
// transfer whatever became of one, and its own exit status tells only of
// the last. The error output is unbuffered, so the line comes as the
// transfer ends, after what curl said about it.
inline constexpr std::string_view kTransferEnded = "\ntarnel-transfer-ended ";

// Told of each transfer that ended before the last one, in order, once its
// output is drained: its outcome as if it had been a run of its own. Gives
// whether curl is to go on; on the calling thread.
using TransferEnded = std::function<bool(CurlRun ended)>;

// Runs `command` with `config` as its standard input until it ends, `limit`
// passes, one of `files` passes its cap or the output of the transfer under
// way passes its cap. `outputs` holds one output per transfer, in order:
// each is drained until its transfer ends, and the last to its end after
// curl ends unless a cap stopped curl. `bodies`, one per transfer or none,
// are fed while their transfer is under way, and closed when it ends.
// `ended` hears of every transfer before the last (none with one output);
// the limit counts from the end of the transfer before. The result is the
// outcome of the transfer under way when curl ended. The error is the
// operating system's, also when the program cannot be started.
std::expected<CurlRun, std::error_code> run_curl(const process::Command& command,
                                                 std::string_view config,
                                                 std::span<const CappedFile> files,
                                                 std::span<CurlOutput> outputs,
                                                 std::span<CurlBody> bodies,
                                                 const TransferEnded& ended,
                                                 process::Duration limit);

}  // namespace tarnel::tolva_client
