/*
 * Puts an operation's lines, errors, progress and questions on the streams, or keeps them in a
 * capture. The progress line shares the screen with everything else, so each write erases it
 * first, and a said line draws it again afterwards. Said lines and errors pass through
 * text::plain, while raw bytes go out as they are. Between hold_lines and release_lines, said
 * lines only gather in memory.
 */
#include "cli/terminal.h"

#include "cli/progress_line.h"
#include "platform/file_io.h"
#include "platform/terminal.h"
#include "text/text.h"

namespace tarnel::cli {
namespace {

// Back to the start of the line, and everything to its right erased.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Questions come from an operation and may name files from outside: the
// terminal sees them without control characters, as it sees said lines.
std::string prompt_of(std::string_view question) { return text::plain(question); }

// Case and surrounding blanks do not matter: " Yes " is a yes. Everything else, an empty answer
// included, is not.
bool means_yes(std::string_view answer) {
  const std::string word = text::lower(text::trim(answer));
  return word == "y" || word == "yes";
}

}  // namespace

std::string complaint_text(const TarnelError& error) {
  std::string said = text::plain(error.message()) + "\n";
  // Blank details add nothing, where indenting them would leave an empty line before the hints.
  if (!text::trim(error.details()).empty()) said += text::indent(text::plain(text::trim(error.details()))) + "\n";
  for (const std::string& hint : error.hints()) said += text::plain(hint) + "\n";
  return said;
}

Terminal::Terminal(Streams streams)
    : streams_(streams), output_is_terminal_(!streams.capture && platform::is_terminal(streams.out)) {
  // A capture returns before any descriptor is looked at. When opening the terminal fails, tty_
  // stays invalid and can_ask() says no, so the failure needs no report of its own.
  if (streams_.capture || !platform::is_terminal(streams_.in)) return;
  if (auto tty = streams_.open_terminal()) tty_ = std::move(*tty);
}

Terminal::~Terminal() {
  // Lines still held when the terminal goes away are written to standard output rather than lost.
  if (held_) release_lines(false);
  clear_progress();
}

context::ContextSetup Terminal::setup() {
  context::ContextSetup setup;
  setup.mode = streams_.capture ? streams_.capture->mode : context::Mode::CommandLine;
  setup.out = [this](std::string_view line) { say(line); };
  // A capture never gets `ask`, only the caller's own confirm, which may itself be empty.
  if (streams_.capture) {
    setup.progress = streams_.capture->progress;
    setup.confirm = streams_.capture->confirm;
    setup.cancelled = streams_.capture->cancelled;
    return setup;
  }
  setup.progress = [this](const std::optional<context::Progress>& report) { show_progress(report); };
  if (can_ask()) {
    setup.ask = [this](std::string_view question) { return ask(question); };
    setup.confirm = [this](std::string_view question) { return confirm(question); };
  }
  return setup;
}

void Terminal::say(std::string_view line) {
  // Holding is tested before the capture, so held lines reach a capture's text only on release.
  if (held_) {
    *held_ += text::plain(line) + "\n";
    return;
  }
  if (streams_.capture) {
    streams_.capture->said += text::plain(line) + "\n";
    return;
  }
  // A copy, because clear_progress empties drawn_. The said line takes the erased line's place,
  // and its newline leaves a fresh row for the progress to be drawn on.
  const std::string progress = drawn_;
  clear_progress();
  (void)platform::write_all(streams_.out, text::plain(line) + "\n");
  if (!progress.empty()) draw(progress);
}

void Terminal::write_raw(std::string_view bytes) {
  if (streams_.capture) {
    streams_.capture->said += bytes;
    return;
  }
  clear_progress();
  (void)platform::write_all(streams_.out, bytes);
}

void Terminal::write_raw_error(std::string_view bytes) {
  if (streams_.capture) {
    streams_.capture->said += bytes;
    return;
  }
  clear_progress();
  (void)platform::write_all(streams_.err, bytes);
}

void Terminal::hold_lines() {
  if (!held_) held_.emplace();
}

void Terminal::release_lines(bool refused) {
  if (!held_) return;
  // The lines were made plain and ended with newlines when they were said, so they go out raw. In
  // a capture both ways append to the same text, and `refused` makes no difference.
  std::string lines = std::move(*held_);
  held_.reset();
  refused ? write_raw_error(lines) : write_raw(lines);
}

// Errors are not held with the lines: one reported before release_lines comes out ahead of them.
void Terminal::complain(const TarnelError& error) {
  if (streams_.capture) {
    streams_.capture->complaints.push_back(error);
    return;
  }
  clear_progress();
  (void)platform::write_all(streams_.err, complaint_text(error));
}

void Terminal::show_progress(const std::optional<context::Progress>& report) {
  if (!output_is_terminal_) return;
  if (!report) {
    clear_progress();
    return;
  }
  // 80 stands in when the width cannot be read; the line is then cut to 79.
  const std::size_t columns = platform::terminal_columns(streams_.out).value_or(80);
  // One column short of the width: a line that fills the last column moves
  // some terminals' cursor onto the next line.
  draw(progress_line(*report, columns > 1 ? columns - 1 : columns));
}

std::optional<std::string> Terminal::ask(std::string_view question) {
  // The question goes to the terminal itself, not to standard output, so redirected output does
  // not contain it.
  clear_progress();
  (void)platform::write_all(tty_.get(), prompt_of(question));
  auto answer = platform::read_terminal_line(tty_.get());
  if (!answer) return std::nullopt;
  return *answer;
}

std::uint8_t Terminal::confirm(std::string_view question) {
  clear_progress();
  (void)platform::write_all(tty_.get(), prompt_of(question) + " [y/N] ");
  auto answer = platform::read_terminal_line(tty_.get());
  // A failed read and a read that gave no line both count as no, so nothing is agreed to without a
  // typed yes.
  if (!answer || !*answer) return context::kNo;
  return means_yes(**answer) ? context::kYes : context::kNo;
}

void Terminal::clear_progress() {
  // drawn_ is filled only when the output is a terminal, so this test keeps the erase sequence out
  // of files and pipes.
  if (drawn_.empty()) return;
  (void)platform::write_all(streams_.out, kEraseLine);
  drawn_.clear();
}

void Terminal::draw(const std::string& line) {
  (void)platform::write_all(streams_.out, std::string(kEraseLine) + line);
  drawn_ = line;
}

}  // namespace tarnel::cli
