#pragma once
// The ends a long-lived git talks to us through: a pipe for what it says,
// and for what it reads a socket rather than a pipe, so that writing to a
// git that has gone is an error of the call, never a SIGPIPE for the whole
// program.

#include <expected>
#include <string_view>
#include <system_error>

#include "error/error.h"
#include "git/git.h"
#include "platform/unique_fd.h"
#include "process/process.h"

namespace tarnel::git {

struct ChildEnds {
  platform::UniqueFd ours;
  platform::UniqueFd theirs;
};

// A pipe git writes into (`theirs`) and we read from (`ours`).
std::expected<ChildEnds, std::error_code> pipe_to_us();
// A socket pair: we write into `ours`, git reads `theirs`.
std::expected<ChildEnds, std::error_code> socket_to_them();
// Writes all of `bytes` to the socket, over interruptions and short writes.
std::error_code send_all(int fd, std::string_view bytes);

// A long-lived git that we write questions to (`input`, a socket) and read
// answers from (`output`); its error output is discarded. Dropping it, or
// moving another over it, closes both ends, which ends git even when it is
// blocked writing what nobody reads, and waits for it.
class BatchChild {
 public:
  // Starts git with `args` in the handle's folder with its settings.
  static TarnelResult<BatchChild> start(const Git& git, const Args& args);

  BatchChild(BatchChild&&) noexcept = default;
  BatchChild& operator=(BatchChild&& other) noexcept;
  BatchChild(const BatchChild&) = delete;
  BatchChild& operator=(const BatchChild&) = delete;
  ~BatchChild();

  platform::UniqueFd input;  // reset once a write to git has failed
  platform::UniqueFd output;

 private:
  BatchChild(process::Child child, platform::UniqueFd input, platform::UniqueFd output);
  void close();

  process::Child child_;
};

}  // namespace tarnel::git
