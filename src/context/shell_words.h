#pragma once
// Names that came from outside (names of work, of files, of teammates) as
// words of a command line in a hint. A person pastes such a hint into a
// shell, so the name must arrive whole as one argument and run nothing.
// Quoting does not stop a name such as "-rf" or "--help" from reading as an
// option: a hint puts its options first and "--" before the names of files.

#include <string>
#include <string_view>

namespace tarnel::context {

// The name in double quotes, as hints write a name ("cookie jar"); in
// single quotes for the POSIX shell instead when it holds a character that
// the shell reads inside double quotes: "$", a backquote, "\", a double
// quote, "!" (history in an interactive shell) or a line feed.
std::string quoted_word(std::string_view name);

// The name bare when the shell takes every character of it as it is
// (letters, digits, bytes beyond ASCII and "-_./,:@%+"); otherwise as
// quoted_word gives it. For names that hints write bare, such as a branch
// or a file whose name holds no blank.
std::string shell_word(std::string_view name);

}  // namespace tarnel::context
