#include "git/object_names.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "git/memo.h"
#include "git/object_id.h"
#include "platform/os_error.h"
#include "platform/try.h"

namespace tarnel::git {
namespace {

const Args kBatchCheck{"cat-file", "--batch-check=%(objectname)"};

// What one write asks is answered in at most this many bytes, or in one
// name's own length and a word more: less than any pipe holds, so that git
// never waits for us to read while we still write.
constexpr std::size_t kWriteLen = 4096;
constexpr std::size_t kReadLen = 8192;

// The longest answer to `name`: an id (of SHA-256 at most) and its line
// feed, or the name repeated with why it names nothing (" ambiguous").
std::size_t longest_answer(const std::string& name) {
  constexpr std::size_t kId = 64 + 1, kWhy = 12;
  return std::max(kId, name.size() + kWhy);
}

TarnelError stopped_answering() {
  return TarnelError("Something went wrong running \"git " + kBatchCheck.front() + "\".")
      .details("git stopped answering.");
}

}  // namespace

TarnelResult<ObjectNames> ObjectNames::start(const Git& git) {
  return ObjectNames(git, TARNEL_TRY(BatchChild::start(git, kBatchCheck)));
}

ObjectNames::ObjectNames(const Git& git, BatchChild child) : git_(git), child_(std::move(child)) {}

TarnelResult<std::string> ObjectNames::read_line() {
  std::string line;
  for (;;) {
    const std::string_view rest = std::string_view(buffer_).substr(taken_);
    const std::size_t lf = rest.find('\n');
    line.append(rest.substr(0, lf));
    if (lf != std::string_view::npos) {
      taken_ += lf + 1;
      return line;
    }
    buffer_.resize(kReadLen);
    taken_ = 0;
    ssize_t got = -1;
    do {
      got = ::read(child_.output.get(), buffer_.data(), kReadLen);
    } while (got < 0 && errno == EINTR);
    buffer_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (got < 0) return std::unexpected(TarnelError::from(platform::last_error()));
    if (got == 0) return std::unexpected(stopped_answering());
  }
}

TarnelResult<void> ObjectNames::ask_run(const std::vector<std::string>& names, const std::vector<std::size_t>& batched,
                                        std::size_t from, std::size_t to,
                                        std::vector<std::optional<std::string>>& found) {
  std::string request;
  for (std::size_t at = from; at < to; ++at) request += names[batched[at]] + "\n";
  if (!child_.input.valid()) return std::unexpected(stopped_answering());
  if (std::error_code error = send_all(child_.input.get(), request)) {
    child_.input.reset();
    return std::unexpected(stopped_answering());
  }
  Memo* memo = git_.memo();
  for (std::size_t at = from; at < to; ++at) {
    // One line a name, in order: its id, or the name and why it names nothing.
    std::string line = TARNEL_TRY(read_line());
    const std::string& name = names[batched[at]];
    if (is_object_id(line)) found[batched[at]] = std::move(line);
    if (memo) memo->learn(name, found[batched[at]]);
  }
  return {};
}

TarnelResult<std::vector<std::optional<std::string>>> ObjectNames::ask(const std::vector<std::string>& names) {
  std::vector<std::optional<std::string>> found(names.size());
  std::vector<std::size_t> batched;
  Memo* memo = git_.memo();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto known = memo ? memo->object(names[i]) : std::nullopt) {
      found[i] = std::move(*known);
    } else if (names[i].find('\n') != std::string::npos) {
      found[i] = TARNEL_TRY(git_.try_some({"rev-parse", "-q", "--verify", names[i]}));
    } else {
      batched.push_back(i);
    }
  }
  std::size_t from = 0;
  while (from < batched.size()) {
    std::size_t to = from;
    std::size_t answers = 0;
    do {
      answers += longest_answer(names[batched[to]]);
      ++to;
    } while (to < batched.size() && answers + longest_answer(names[batched[to]]) <= kWriteLen);
    TARNEL_TRY(ask_run(names, batched, from, to, found));
    from = to;
  }
  return found;
}

}  // namespace tarnel::git
