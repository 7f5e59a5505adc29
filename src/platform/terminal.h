#pragma once
// The terminal a person types at: whether a descriptor is one, opening the
// process's own terminal to ask a question even when its input and output
// are taken, how wide it is, reading one typed line, and pseudo-terminals
// for tests.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/unique_fd.h"

namespace tarnel::platform {

bool is_terminal(int fd);

// The controlling terminal ("/dev/tty"), for reading and writing; an error
// when the process has none (started by a service, or in a session of its
// own). Never becomes the controlling terminal itself.
std::expected<UniqueFd, std::error_code> open_terminal();

// The terminal's width in columns; none when `fd` is no terminal or it does
// not say.
std::optional<unsigned> terminal_columns(int fd);

// One line typed at the terminal, without its line feed; none at the end of
// input (Ctrl-D on an empty line). Reads a byte at a time so that nothing
// typed after the line is taken from whoever reads next.
std::expected<std::optional<std::string>, std::error_code> read_terminal_line(int fd);

// A new pseudo-terminal: the side that plays the person at the keyboard,
// and the device that a program opens as its terminal. For tests.
struct PseudoTerminal {
  UniqueFd person;
  std::filesystem::path device;
};
std::expected<PseudoTerminal, std::error_code> open_pseudo_terminal();

}  // namespace tarnel::platform
