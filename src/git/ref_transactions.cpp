#include "git/ref_transactions.h"

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "git/child_ends.h"
#include "git/memo.h"
#include "platform/os_error.h"
#include "platform/try.h"
#include "platform/unique_fd.h"
#include "process/alongside.h"
#include "text/text.h"

namespace tarnel::git {
namespace {

using platform::UniqueFd;

// What git answers once a transaction is in: every command of it is
// acknowledged on a line of its own, the commit last.
constexpr std::string_view kCommitted = "commit: ok\n";
constexpr std::string_view kAborted = "abort: ok\n";
constexpr std::size_t kReadPiece = 4096;

Args update_ref_args() {
  return {"update-ref", "--stdin"};
}

// One read into `into`; at the end of the stream, or when it fails, the
// descriptor is closed.
void read_some(UniqueFd& fd, std::string& into) {
  char piece[kReadPiece];
  ssize_t got = ::read(fd.get(), piece, sizeof piece);
  if (got < 0 && errno == EINTR) return;
  if (got <= 0) {
    fd.reset();
    return;
  }
  into.append(piece, static_cast<std::size_t>(got));
}

}  // namespace

// The open git process, its three streams, and what it has said so far.
class RefTransactions::Run {
 public:
  static std::expected<std::unique_ptr<Run>, std::error_code> start(const Git& git) {
    ChildEnds input = TARNEL_TRY(socket_to_them());
    ChildEnds output = TARNEL_TRY(pipe_to_us());
    ChildEnds errors = TARNEL_TRY(pipe_to_us());
    // Each transaction is heard on its own, for the refs it names: the
    // command is built on a handle that keeps no answers, so that starting
    // the run forgets nothing.
    Git unheard = git;
    unheard.keep_answers(false);
    process::Child child =
        TARNEL_TRY(process::Child::start(unheard.command(update_ref_args()), input.theirs.get(),
                                         output.theirs.get(), errors.theirs.get()));
    return std::unique_ptr<Run>(new Run(std::move(child), std::move(input.ours),
                                        std::move(output.ours), std::move(errors.ours)));
  }

  // Sends one transaction and waits for git's word on it: true once it is
  // committed, false when git ended first.
  std::expected<bool, std::error_code> commit(std::string_view lines) {
    if (!send("start\n" + std::string(lines) + "prepare\ncommit\n")) return false;
    return answered(kCommitted);
  }

  // Sends what goes to git; false when git is gone.
  bool send(std::string_view commands) {
    if (!input_.valid()) return false;
    if (!send_all(input_.get(), commands)) return true;
    input_.reset();
    return false;
  }

  // As send, taking in what git says meanwhile, so that git never waits
  // for us to read while we wait for it to read.
  bool send_hearing(std::string_view commands) {
    while (!commands.empty() && input_.valid()) {
      pollfd watched[3] = {
          {input_.get(), POLLOUT, 0}, {output_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}};
      if (::poll(watched, 3, -1) < 0) {
        if (errno == EINTR) continue;
        input_.reset();
        break;
      }
      if (watched[2].revents != 0) read_some(errors_, complained_);
      if (watched[1].revents != 0) read_some(output_, said_);
      if (watched[0].revents == 0) continue;
      // Neither room nor a reader: git has gone.
      if ((watched[0].revents & POLLOUT) == 0) {
        input_.reset();
        break;
      }
      ssize_t sent =
          ::send(input_.get(), commands.data(), commands.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        commands.remove_prefix(static_cast<std::size_t>(sent));
      } else if (errno != EAGAIN && errno != EINTR) {
        input_.reset();
      }
    }
    return commands.empty();
  }

  // Waits until git's word on the transaction is `last`: true once it
  // is, false when git ended first.
  std::expected<bool, std::error_code> answered(std::string_view last) {
    while (output_.valid()) {
      if (said_.ends_with(last)) {
        said_.clear();
        complained_.clear();
        return true;
      }
      TARNEL_TRY(read_either());
    }
    return false;
  }

  // Closes git's input, which ends it (dropping a transaction left open),
  // and gives what it said and how it ended.
  std::expected<Output, std::error_code> end() {
    input_.reset();
    while (output_.valid() || errors_.valid()) TARNEL_TRY(read_either());
    process::ExitStatus status = TARNEL_TRY(process::wait(child_));
    Output output;
    output.stdout_text = text::utf8_lossy(said_);
    output.stderr_text = text::utf8_lossy(complained_);
    output.code = status.code();
    output.ok = output.code == 0;
    return output;
  }

 private:
  Run(process::Child child, UniqueFd input, UniqueFd output, UniqueFd errors)
      : child_(std::move(child)),
        input_(std::move(input)),
        output_(std::move(output)),
        errors_(std::move(errors)) {}

  // Waits until either output has bytes or ends, and takes them: a hook may
  // fill the error output while the transaction is still unanswered.
  std::expected<void, std::error_code> read_either() {
    pollfd watched[2] = {{output_.get(), POLLIN, 0}, {errors_.get(), POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) return {};
      return std::unexpected(platform::last_error());
    }
    if (watched[1].revents != 0) read_some(errors_, complained_);
    if (watched[0].revents != 0) read_some(output_, said_);
    return {};
  }

  process::Child child_;
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd errors_;
  std::string said_;
  std::string complained_;
};

RefTransactions::RefTransactions(Git git) : git_(std::move(git)) {}

RefTransactions::~RefTransactions() {
  (void)sent();
  if (run_) (void)run_->end();
}

TarnelResult<void> RefTransactions::apply(std::string_view lines) {
  if (!run_) {
    auto started = Run::start(git_);
    if (!started) return std::unexpected(start_failure(started.error()));
    run_ = std::move(*started);
  }
  // Each transaction moves refs while the one run goes on: heard before,
  // and again once it is in, since an answer kept meanwhile may predate it.
  if (Memo* memo = git_.memo()) memo->hear_updates(lines);
  auto committed = run_->commit(lines);
  if (Memo* memo = git_.memo()) memo->hear_updates(lines);
  return ended_refused(committed);
}

void RefTransactions::begin(std::string_view lines) {
  begun_ = lines;
  if (!run_) {
    auto started = Run::start(git_);
    // Met again, in apply's words, when the transaction is finished.
    if (!started) return;
    run_ = std::move(*started);
  }
  if (Memo* memo = git_.memo()) memo->hear_updates(lines);
  // git reads thousands of lines slower than they are written, so they are
  // handed over on a thread of their own.
  sending_.emplace([run = run_.get(), commands = "start\n" + begun_ + "prepare\n"] {
    return run->send_hearing(commands);
  });
}

bool RefTransactions::sent() {
  if (!sending_) return true;
  bool sent = sending_->take();
  sending_.reset();
  return sent;
}

TarnelResult<void> RefTransactions::finish() {
  std::string lines = std::exchange(begun_, {});
  if (!run_) return apply(lines);
  auto committed = sent() && run_->send("commit\n") ? run_->answered(kCommitted) : false;
  if (Memo* memo = git_.memo()) memo->hear_updates(lines);
  return ended_refused(committed);
}

TarnelResult<void> RefTransactions::drop() {
  begun_.clear();
  if (!run_) return {};
  return ended_refused(sent() && run_->send("abort\n") ? run_->answered(kAborted) : false);
}

// Nothing once git answered as asked; else git refused, or could not be
// talked to, and either way its words come with its end.
TarnelResult<void> RefTransactions::ended_refused(std::expected<bool, std::error_code> answered) {
  if (answered && *answered) return {};
  auto ended = run_->end();
  run_.reset();
  if (!answered) return std::unexpected(start_failure(answered.error()));
  if (!ended) return std::unexpected(start_failure(ended.error()));
  return std::unexpected(Git::failure(update_ref_args(), *ended));
}

}  // namespace tarnel::git
