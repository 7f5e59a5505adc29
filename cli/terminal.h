#pragma once
// The command line's side of an operation's context: lines go to standard
// output, questions to the person at the terminal, and progress is drawn
// on one line that each new report draws over.
//
// Questions are asked only when the standard input is a terminal and the
// process has one to open; otherwise the context gets no way to ask, and
// each operation answers as it does when nobody can be asked. Progress is
// drawn only when the standard output is a terminal, so that output taken
// into a file or a pipe holds the operation's lines alone.
//
// One terminal serves one operation at a time; it must outlive the
// contexts it sets up.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "context/context.h"
#include "platform/terminal.h"
#include "platform/unique_fd.h"

namespace tarnel::cli {

// What a terminal keeps of one operation in place of writing it, for a
// caller that is no person at a terminal (an agent's tool call): nothing is
// asked but what the caller can put to a person, lines and errors are kept
// in order, progress goes to the caller.
struct Capture {
  context::Mode mode = context::Mode::Agent;
  std::string said;                      // every line said and byte written, in order
  std::vector<TarnelError> complaints;   // every error reported, in order
  std::function<void(const std::optional<context::Progress>&)> progress;  // may be empty
  std::function<std::uint8_t(std::string_view)> confirm;                  // may be empty
  std::function<bool()> cancelled;                                        // may be empty
};

// The descriptors a terminal writes to and looks at, and how it opens the
// terminal to ask through: the standard ones and the process's own
// terminal, unless a test hands it others. With a capture, none of them.
struct Streams {
  int in = 0;
  int out = 1;
  int err = 2;
  std::function<std::expected<platform::UniqueFd, std::error_code>()> open_terminal = platform::open_terminal;
  Capture* capture = nullptr;  // must outlive the terminal
};

// An error as a person reads it: the message, the details indented, then
// each hint, one a line.
std::string complaint_text(const TarnelError& error);

class Terminal {
 public:
  // Looks at the streams and opens the terminal, when there is one.
  explicit Terminal(Streams streams = {});
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal();

  // A command-line context's callbacks, for the current folder.
  context::ContextSetup setup();

  void say(std::string_view line);
  // Bytes to standard output as they are, for a command whose output is a file.
  void write_raw(std::string_view bytes);
  // The same to the error output: for help shown because a command was wrong.
  void write_raw_error(std::string_view bytes);
  void complain(const TarnelError& error);
  void show_progress(const std::optional<context::Progress>& report);
  std::optional<std::string> ask(std::string_view question);
  std::uint8_t confirm(std::string_view question);

  bool can_ask() const { return tty_.valid(); }

  // Lines said from now on wait until release_lines: for an operation whose
  // outcome decides whether what it said was a report or a refusal.
  void hold_lines();
  // The held lines to the error output for a refusal, else to standard
  // output; lines are said as they come again.
  void release_lines(bool refused);

 private:
  void clear_progress();
  void draw(const std::string& line);

  Streams streams_;
  platform::UniqueFd tty_;
  bool output_is_terminal_ = false;
  std::string drawn_;  // the progress line on the screen, empty when none
  std::optional<std::string> held_;  // lines said while held
};

}  // namespace tarnel::cli
